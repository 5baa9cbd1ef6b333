#pragma once

// Synthesised drag-and-drop, delivered to a real widget through the
// application as the window system would deliver it: enter, moves, leave, drop,
// with the source's offered actions and the keys held (Shift makes the proposed
// action a move). As in a real drag, an enter goes to the widget or the nearest
// ancestor that takes drops, and moves and the drop go only to the widget that
// accepted the enter: a drop after a refused enter reaches nobody.

#include <QList>
#include <QMimeData>
#include <QPoint>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <memory>

class QWidget;

namespace mervak::test {

// Drag contents: file URLs of local paths, other URLs (web links), plain text.
std::unique_ptr<QMimeData> local_paths(const QStringList& paths);
std::unique_ptr<QMimeData> urls(const QList<QUrl>& urls);
std::unique_ptr<QMimeData> plain_text(const QString& text);

inline constexpr Qt::DropActions ALL_ACTIONS = Qt::CopyAction | Qt::MoveAction | Qt::LinkAction;

// What the widget answered.
struct DragAnswer {
    bool accepted = false;
    Qt::DropAction action = Qt::IgnoreAction; // the drop action the widget set
    Qt::DropAction proposed = Qt::IgnoreAction;
};

DragAnswer send_drag_enter(QWidget* widget, const QMimeData* data,
                           Qt::KeyboardModifiers keys = Qt::NoModifier,
                           Qt::DropActions offered = ALL_ACTIONS, QPoint at = {4, 4});
DragAnswer send_drag_move(QWidget* widget, const QMimeData* data,
                          Qt::KeyboardModifiers keys = Qt::NoModifier,
                          Qt::DropActions offered = ALL_ACTIONS, QPoint at = {6, 6});
void send_drag_leave(QWidget* widget);
DragAnswer send_drop(QWidget* widget, const QMimeData* data,
                     Qt::KeyboardModifiers keys = Qt::NoModifier,
                     Qt::DropActions offered = ALL_ACTIONS, QPoint at = {6, 6});

// Enter, one move, then the drop, all with the same keys; the drop's answer.
DragAnswer drag_and_drop(QWidget* widget, const QMimeData* data,
                         Qt::KeyboardModifiers keys = Qt::NoModifier,
                         Qt::DropActions offered = ALL_ACTIONS);

} // namespace mervak::test
