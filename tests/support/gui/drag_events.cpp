#include "support/gui/drag_events.h"

#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QWidget>

namespace mervak::test {

namespace {

template <typename Event> DragAnswer deliver(QWidget* widget, Event& event) {
    DragAnswer answer;
    answer.proposed = event.proposedAction();
    QCoreApplication::sendEvent(widget, &event);
    answer.accepted = event.isAccepted();
    answer.action = event.dropAction();
    return answer;
}

} // namespace

std::unique_ptr<QMimeData> local_paths(const QStringList& paths) {
    QList<QUrl> list;
    for (const QString& p : paths) {
        list.append(QUrl::fromLocalFile(p));
    }
    return urls(list);
}

std::unique_ptr<QMimeData> urls(const QList<QUrl>& list) {
    auto data = std::make_unique<QMimeData>();
    data->setUrls(list);
    return data;
}

std::unique_ptr<QMimeData> plain_text(const QString& text) {
    auto data = std::make_unique<QMimeData>();
    data->setText(text);
    return data;
}

DragAnswer send_drag_enter(QWidget* widget, const QMimeData* data, Qt::KeyboardModifiers keys,
                           Qt::DropActions offered, QPoint at) {
    QDragEnterEvent event(at, offered, data, Qt::LeftButton, keys);
    return deliver(widget, event);
}

DragAnswer send_drag_move(QWidget* widget, const QMimeData* data, Qt::KeyboardModifiers keys,
                          Qt::DropActions offered, QPoint at) {
    QDragMoveEvent event(at, offered, data, Qt::LeftButton, keys);
    return deliver(widget, event);
}

void send_drag_leave(QWidget* widget) {
    QDragLeaveEvent event;
    QCoreApplication::sendEvent(widget, &event);
}

DragAnswer send_drop(QWidget* widget, const QMimeData* data, Qt::KeyboardModifiers keys,
                     Qt::DropActions offered, QPoint at) {
    QDropEvent event(QPointF(at), offered, data, Qt::LeftButton, keys);
    return deliver(widget, event);
}

DragAnswer drag_and_drop(QWidget* widget, const QMimeData* data, Qt::KeyboardModifiers keys,
                         Qt::DropActions offered) {
    send_drag_enter(widget, data, keys, offered);
    send_drag_move(widget, data, keys, offered);
    return send_drop(widget, data, keys, offered);
}

} // namespace mervak::test
