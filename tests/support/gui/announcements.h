#pragma once

// Records polite announcements instead of posting them (the offscreen platform
// has no active accessibility layer to receive them), for as long as it lives.

#include "gui/dialogs/announce.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

namespace mervak::test {

class AnnouncementRecorder {
public:
    struct Announcement {
        QPointer<QObject> target;
        QString message;
        bool target_visible = false; // whether a widget target showed when announced
    };

    AnnouncementRecorder() {
        previous_ = replace_announcer([this](QObject* target, const QString& message) {
            auto* widget = qobject_cast<QWidget*>(target);
            announcements.append({target, message, widget != nullptr && widget->isVisible()});
        });
    }
    ~AnnouncementRecorder() { replace_announcer(previous_); }
    AnnouncementRecorder(const AnnouncementRecorder&) = delete;
    AnnouncementRecorder& operator=(const AnnouncementRecorder&) = delete;

    QList<Announcement> announcements;
    QStringList messages() const {
        QStringList out;
        for (const Announcement& a : announcements) {
            out << a.message;
        }
        return out;
    }

private:
    Announcer previous_;
};

} // namespace mervak::test
