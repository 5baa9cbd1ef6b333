#pragma once

// Opening a web or mail link with the desktop's handler, and the selectable line
// a dialog shows when no handler takes it, saying where to go instead.

#include <QLabel>
#include <QString>

#include <functional>

namespace mervak {

// "Couldn't open your email app. Write to " + the support mailbox + ".": read
// from its setting at every call, so it names the address the mail link used.
QString no_email_app_text();
// For the Request-a-Feature dialog, which shows address and subject itself.
extern const QString NO_EMAIL_APP_FOR_FEATURE_REQUEST;

using LinkOpener = std::function<bool(const QString& url)>;

// Asks the desktop to open `url` (a link with a scheme: "https:", "mailto:",
// "file:"; a file link reaches the handler as the local path). True when a
// handler took it. Empty and scheme-less texts open nothing.
bool open_in_desktop(const QString& url);

// Opens a local folder (or file) in the desktop's file manager or its handler.
bool open_folder_in_desktop(const QString& folder);

// Hidden until a link fails to open; then shows the dialog's message as plain,
// selectable text, reachable by Tab, and announces it politely.
class LinkFallbackLine : public QLabel {
    Q_OBJECT
public:
    LinkFallbackLine();

    // Tries `url` with `opener`. On failure: logs "Could not open <url>", shows
    // `message_if_unopenable`, announces it (before the line shows). On success:
    // hides the line, keeping its old text. Returns what the opener answered; an
    // opener that throws counts as a failure. The owner refits its height after.
    bool open(const QString& url, const QString& message_if_unopenable,
              const LinkOpener& opener = open_in_desktop);
};

} // namespace mervak
