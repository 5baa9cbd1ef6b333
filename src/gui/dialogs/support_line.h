#pragma once

// The security-support line of the update and About dialogs.

#include <QChar>
#include <QString>

class QWidget;

namespace mervak {

class HintLine;

inline constexpr QChar NO_BREAK_SPACE{0x00A0};

// The support month in English whatever the system's language: "September 2031".
QString support_until_month();

// "Security updates until <month> · 5 years from each major release", every
// space a no-break space but the one after the middle dot, so that the line
// wraps only there.
QString support_line_text();

// A new hint line holding that text: no margin, left-packed, object name
// "supportLine", its label word-wrapped. The caller owns it.
HintLine* support_line(QWidget* parent = nullptr);

} // namespace mervak
