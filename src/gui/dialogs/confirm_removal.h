#pragma once

// The gate every Move Duplicates run passes before it scans anything: the user
// confirms the run, and may turn the question off for good.

#include <QString>
#include <QStringList>

class QWidget;

namespace mervak {

// True when the run may go ahead. Returns true at once, without a dialog, while
// the stored opt-out is on. Otherwise asks ("No" has the focus, "Yes" is the
// default button); only "Yes" with "Don’t show this again" ticked stores the
// opt-out. `lead` says what the run will do (it may hold line breaks and
// folders); `directories` are shown one a line, each exactly as given.
bool confirm_removal(QWidget* parent, const QString& lead, const QStringList& directories);

} // namespace mervak
