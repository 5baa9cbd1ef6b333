#pragma once

// Answers modal dialogs in widget tests so that nothing blocks: a timer finds the
// active modal widget, records what it shows and answers it with the next answer
// queued (or the default one). Each showing of a dialog is answered once, both
// those run in a loop of their own (exec) and those opened without (open). A
// showing counts in `seen` from the moment its answer is given.

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>

namespace mervak::test {

class ModalAnswerer : public QObject {
public:
    using Answer = std::function<void(QWidget* modal)>;

    // What one modal showed when it was answered.
    struct Seen {
        QString class_name;
        QString object_name;
        QString title;
        QStringList texts;   // every visible label's text, in widget order
        QStringList buttons; // every visible button's (or menu entry's) text, '&' removed
        QPointer<QWidget> widget;
        QPointer<QWidget> parent; // the modal's parent widget when it was answered
        bool contains(const QString& fragment) const;
    };

    // `fallback` answers every modal once the queue is empty; `reject` by default.
    explicit ModalAnswerer(Answer fallback = reject(), int interval_ms = 10);
    ~ModalAnswerer() override;

    // Queues the answer for the next modal that appears.
    ModalAnswerer& then(Answer answer);

    // Also answers open popup menus (a context menu's exec), before any modal.
    ModalAnswerer& answer_popups(bool on = true);

    QList<Seen> seen;
    int count() const { return static_cast<int>(seen.size()); }
    // The last modal seen; an empty record when none was.
    Seen last() const { return seen.isEmpty() ? Seen{} : seen.back(); }

    static Answer reject();
    static Answer accept();
    // Clicks the visible button whose text, without '&', equals `text`.
    static Answer click(const QString& text);
    // Presses `key` where the keyboard focus is (the dialog itself when nothing
    // in it has the focus), as a user's key press would arrive.
    static Answer key(Qt::Key key);
    // Runs `before` on the dialog (tick a box, fill a field), then `answer`.
    static Answer with(std::function<void(QWidget*)> before, Answer answer);
    // Chooses the menu entry whose text, without '&', equals `text`.
    static Answer choose(const QString& text);

    // Every visible label's text under `w`, in widget order.
    static QStringList visible_texts(QWidget* w);
    static QStringList visible_buttons(QWidget* w);

private:
    void poll();

    QTimer timer_;
    QList<Answer> queue_;
    Answer fallback_;
    // The modals answered in their current showing, with the answer count at the
    // time, so a dialog that a nested box returned to can be told apart.
    struct Answered {
        QPointer<QWidget> widget;
        int at = 0;
        std::shared_ptr<bool> hidden; // set by the widget's hide event
        bool returned_to = false;     // seen up again after a nested answer
    };
    QList<Answered> answered_;
    bool answer_popups_ = false;
};

} // namespace mervak::test
