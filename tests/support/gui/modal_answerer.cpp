#include "support/gui/modal_answerer.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QLabel>
#include <QMenu>
#include <QTest>
#include <QTimer>

#include <algorithm>

namespace mervak::test {

namespace {

QString without_mnemonic(QString text) {
    text.replace(QStringLiteral("&&"), QStringLiteral("\x01"));
    text.remove(u'&');
    text.replace(u'\x01', u'&');
    return text;
}

// Watches one answered dialog so that a second showing of the same object is
// answered again.
class HideWatch : public QObject {
public:
    HideWatch(QObject* parent, std::shared_ptr<bool> flag)
        : QObject(parent), flag_(std::move(flag)) {}
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Hide) {
            *flag_ = true;
        }
        return false;
    }

private:
    std::shared_ptr<bool> flag_;
};

} // namespace

bool ModalAnswerer::Seen::contains(const QString& fragment) const {
    if (title.contains(fragment)) {
        return true;
    }
    for (const QString& t : texts) {
        if (t.contains(fragment)) {
            return true;
        }
    }
    return false;
}

ModalAnswerer::ModalAnswerer(Answer fallback, int interval_ms) : fallback_(std::move(fallback)) {
    timer_.setInterval(interval_ms);
    connect(&timer_, &QTimer::timeout, this, [this] { poll(); });
    timer_.start();
}

ModalAnswerer::~ModalAnswerer() {
    timer_.stop();
}

ModalAnswerer& ModalAnswerer::then(Answer answer) {
    queue_.append(std::move(answer));
    return *this;
}

QStringList ModalAnswerer::visible_texts(QWidget* w) {
    QStringList out;
    for (QLabel* label : w->findChildren<QLabel*>()) {
        if (label->isVisibleTo(w) && !label->text().isEmpty()) {
            out << label->text();
        }
    }
    return out;
}

ModalAnswerer& ModalAnswerer::answer_popups(bool on) {
    answer_popups_ = on;
    return *this;
}

QStringList ModalAnswerer::visible_buttons(QWidget* w) {
    QStringList out;
    if (auto* menu = qobject_cast<QMenu*>(w)) {
        for (QAction* action : menu->actions()) {
            if (action->isVisible() && !action->isSeparator()) {
                out << without_mnemonic(action->text());
            }
        }
        return out;
    }
    for (QAbstractButton* b : w->findChildren<QAbstractButton*>()) {
        if (b->isVisibleTo(w) && !b->text().isEmpty()) {
            out << without_mnemonic(b->text());
        }
    }
    return out;
}

void ModalAnswerer::poll() {
    QWidget* popup = answer_popups_ ? QApplication::activePopupWidget() : nullptr;
    QWidget* modal = popup != nullptr ? popup : QApplication::activeModalWidget();
    if (modal == nullptr || !modal->isVisible()) {
        return;
    }
    // A modal answered in this showing is answered again only when a nested
    // dialog was answered since and an answer is queued for it: the fallback never
    // lands on a dialog that is on its way to closing.
    answered_.erase(std::remove_if(answered_.begin(), answered_.end(),
                                   [](const Answered& a) { return a.widget.isNull(); }),
                    answered_.end());
    auto mark = std::find_if(answered_.begin(), answered_.end(),
                             [modal](const Answered& a) { return a.widget == modal; });
    if (mark != answered_.end() && !*mark->hidden) {
        const bool nested_since = mark->at < count();
        if (!nested_since || queue_.isEmpty()) {
            return;
        }
        // The nested box may have closed inside the pass of its own event loop
        // that ran this poll; its owner may still be about to close itself. Only
        // a dialog still up at the next poll is waiting for an answer.
        if (!mark->returned_to) {
            mark->returned_to = true;
            return;
        }
    }
    if (mark == answered_.end()) {
        answered_.append(Answered{modal, 0, std::make_shared<bool>(false)});
        mark = answered_.end() - 1;
        modal->installEventFilter(new HideWatch(modal, mark->hidden));
    }
    *mark->hidden = false;
    mark->returned_to = false;
    mark->at = count() + 1;

    Seen s;
    s.class_name = QString::fromLatin1(modal->metaObject()->className());
    s.object_name = modal->objectName();
    s.title = modal->windowTitle();
    s.texts = visible_texts(modal);
    s.buttons = visible_buttons(modal);
    s.widget = modal;
    s.parent = modal->parentWidget();

    Answer answer = queue_.isEmpty() ? fallback_ : queue_.takeFirst();
    // Answer outside the timer's own call so that a nested event loop started by
    // the answer cannot re-enter this poll. It is counted as it is answered: a
    // dialog opened without a loop of its own leaves the test's own waiting
    // free meanwhile, and a test that sees the count sees the answer given.
    const QPointer<QWidget> target(modal);
    QTimer::singleShot(0, this, [this, target, answer, s] {
        seen.append(s);
        if (target) {
            answer(target);
        }
    });
}

ModalAnswerer::Answer ModalAnswerer::reject() {
    return [](QWidget* w) {
        if (auto* d = qobject_cast<QDialog*>(w)) {
            d->reject();
        } else {
            w->close();
        }
    };
}

ModalAnswerer::Answer ModalAnswerer::accept() {
    return [](QWidget* w) {
        if (auto* d = qobject_cast<QDialog*>(w)) {
            d->accept();
        } else {
            w->close();
        }
    };
}

ModalAnswerer::Answer ModalAnswerer::click(const QString& text) {
    return [text](QWidget* w) {
        const QPointer<QWidget> modal(w);
        const auto find = [&]() -> QAbstractButton* {
            if (modal.isNull()) {
                return nullptr;
            }
            for (QAbstractButton* b : modal->findChildren<QAbstractButton*>()) {
                if (b->isVisibleTo(modal) && b->isEnabled() &&
                    without_mnemonic(b->text()) == text) {
                    return b;
                }
            }
            return nullptr;
        };
        // A dialog that fills itself in after it has shown (the revert list
        // once the history is read, the picker's "Add" once a typed folder is
        // looked up) gets a moment to offer the button.
        QAbstractButton* button = find();
        if (button == nullptr && QTest::qWaitFor([&] { return find() != nullptr; }, 5000)) {
            button = find();
        }
        if (button != nullptr) {
            button->click();
            return;
        }
        if (modal.isNull()) {
            return;
        }
        qWarning("ModalAnswerer: no enabled button \"%s\" in %s; rejecting", qPrintable(text),
                 modal->metaObject()->className());
        reject()(modal);
    };
}

ModalAnswerer::Answer ModalAnswerer::key(Qt::Key key) {
    return [key](QWidget* w) {
        QWidget* focus = QApplication::focusWidget();
        QTest::keyClick(focus != nullptr && focus->window() == w ? focus : w, key);
    };
}

ModalAnswerer::Answer ModalAnswerer::with(std::function<void(QWidget*)> before, Answer answer) {
    return [before = std::move(before), answer = std::move(answer)](QWidget* w) {
        before(w);
        answer(w);
    };
}

ModalAnswerer::Answer ModalAnswerer::choose(const QString& text) {
    return [text](QWidget* w) {
        if (auto* menu = qobject_cast<QMenu*>(w)) {
            for (QAction* action : menu->actions()) {
                if (action->isVisible() && without_mnemonic(action->text()) == text) {
                    // The keyboard path: it triggers the entry and closes the menu.
                    menu->setActiveAction(action);
                    QTest::keyClick(menu, Qt::Key_Return);
                    return;
                }
            }
        }
        qWarning("ModalAnswerer: no menu entry \"%s\" in %s; closing", qPrintable(text),
                 w->metaObject()->className());
        w->close();
    };
}

} // namespace mervak::test
