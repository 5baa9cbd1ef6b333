/*
 * Routes screen-reader messages through one replaceable function shared by the whole process.
 * While none is installed, messages go straight to Qt's accessibility layer.
 */
#include "gui/dialogs/announce.h"

#include "utils/guarded.h"

#include <QAccessible>
#include <QLoggingCategory>
#include <QWidget>

#include <utility>

namespace mervak {

namespace {

Q_LOGGING_CATEGORY(lc, "Mervak.gui.dialogs.announce")

Announcer& installed_announcer() {
    // Starts empty, which selects the default route. Returned by reference, so a replacement is
    // seen by the next announcement.
    static Announcer announcer;
    return announcer;
}

} // namespace

void post_polite_announcement(QObject* target, const QString& message) {
    if (target == nullptr) {
        return;
    }
#if QT_VERSION >= QT_VERSION_CHECK(6, 8, 0)
    QAccessibleAnnouncementEvent event(target, message);
    event.setPoliteness(QAccessible::AnnouncementPoliteness::Polite);
    QAccessible::updateAccessibility(&event);
#else
    // The event below carries no text, so the description has to be in place before it is sent. A
    // target that is not a widget gets the event alone.
    if (auto* widget = qobject_cast<QWidget*>(target)) {
        widget->setAccessibleDescription(message);
    }
    QAccessibleEvent event(target, QAccessible::DescriptionChanged);
    QAccessible::updateAccessibility(&event);
#endif
}

void announce_politely(QObject* target, const QString& message) {
    const Announcer& announcer = installed_announcer();
    if (!announcer) {
        post_polite_announcement(target, message);
        return;
    }
    // Called from slots: an announcer's failure is logged, never thrown on.
    guarded(lc, "Announcement", [&] { announcer(target, message); });
}

Announcer replace_announcer(Announcer announcer) {
    // Handing the returned value back later restores the earlier state, even an empty one.
    return std::exchange(installed_announcer(), std::move(announcer));
}

} // namespace mervak
