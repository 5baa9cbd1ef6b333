#include "gui/dialogs/link_fallback.h"

#include "gui/dialogs/announce.h"
#include "gui/settings.h"
#include "platform/desktop.h"
#include "utils/guarded.h"

#include <QDir>
#include <QLoggingCategory>
#include <QUrl>

namespace mervak {

namespace {
Q_LOGGING_CATEGORY(lc, "Mervak.gui.dialogs.link_fallback")
} // namespace

QString no_email_app_text() {
    return QStringLiteral("Couldn't open your email app. Write to ") + support_mailbox() + u'.';
}

const QString NO_EMAIL_APP_FOR_FEATURE_REQUEST =
    QStringLiteral("Couldn't open your email app. Use the address and subject shown above.");

bool open_in_desktop(const QString& url) {
    const QUrl link(url);
    if (!link.isValid() || link.scheme().isEmpty()) {
        return false;
    }
    const QString target = link.isLocalFile() ? QDir::toNativeSeparators(link.toLocalFile())
                                              : link.toString(QUrl::FullyEncoded);
    // Called from click handlers: a failure is an unopened link, never a throw.
    bool opened = false;
    guarded(lc, "Opening a link", [&] { opened = platform::open_link(target.toStdString()); });
    return opened;
}

bool open_folder_in_desktop(const QString& folder) {
    if (folder.isEmpty()) {
        return false;
    }
    return open_in_desktop(QUrl::fromLocalFile(folder).toString(QUrl::FullyEncoded));
}

LinkFallbackLine::LinkFallbackLine() {
    setObjectName(QStringLiteral("dialogBody"));
    setWordWrap(true);
    setTextFormat(Qt::PlainText);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setFocusPolicy(Qt::StrongFocus);
    hide();
}

bool LinkFallbackLine::open(const QString& url, const QString& message_if_unopenable,
                            const LinkOpener& opener) {
    bool opened = false;
    // Called from click handlers: an opener that throws has not opened the link.
    guarded(lc, "Opening a link", [&] { opened = opener ? opener(url) : false; });
    if (!opened) {
        qCWarning(lc, "Could not open %s", qUtf8Printable(url));
        setText(message_if_unopenable);
        announce_politely(this, message_if_unopenable);
    }
    setVisible(!opened);
    return opened;
}

} // namespace mervak
