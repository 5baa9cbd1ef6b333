#pragma once

// Polite screen-reader announcements: spoken after whatever the reader is saying,
// never interrupting it. The link fallback line and the update dialog use them.

#include <QString>

#include <functional>

class QObject;

namespace mervak {

using Announcer = std::function<void(QObject* target, const QString& message)>;

// Posts `message` on behalf of `target` (usually the widget it concerns) through
// the installed announcer. Nothing checks first whether a screen reader runs.
void announce_politely(QObject* target, const QString& message);

// What the accessibility layer is told: the announcement event where Qt has one
// (6.8 on); before that, the message becomes the target widget's accessible
// description and a description change is posted, which readers pick up.
void post_polite_announcement(QObject* target, const QString& message);

// Installs the announcer announce_politely uses (tests record); an empty one puts
// post_polite_announcement back. Returns the one it replaced. GUI thread only.
Announcer replace_announcer(Announcer announcer);

} // namespace mervak
