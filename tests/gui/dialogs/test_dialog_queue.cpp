// Dialogs that open by themselves wait for the one the user is answering: with
// nothing open they open at once; over a message box, two nested ones or a
// popup menu they wait until the last has closed; they open in the order they
// came, and one whose owner has gone never opens.

#include "gui/dialogs/dialog_queue.h"
#include "gui/dialogs/message_box.h"

#include "support/gui/modal_answerer.h"
#include "support/gui/render_shot.h"
#include "support/settings_sandbox.h"

#include <QApplication>
#include <QMenu>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <memory>
#include <stdexcept>

using namespace mervak;
using test::ModalAnswerer;

namespace {

// What ran, and whether a dialog was open when it did.
struct Openings {
    QStringList ran;
    QList<bool> over_a_dialog;
    std::function<void()> opening(const QString& name) {
        return [this, name] {
            ran << name;
            over_a_dialog << a_dialog_is_open();
        };
    }
};

// A few turns of the event loop: whatever was posted has run.
void let_the_loop_turn() {
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::processEvents();
    }
}

} // namespace

class TestDialogQueue : public QObject {
    Q_OBJECT
    test::SettingsSandbox sandbox_;
    std::unique_ptr<QWidget> window_;

private Q_SLOTS:
    void initTestCase() {
        test::start_like_the_program();
        window_ = std::make_unique<QWidget>();
        window_->resize(600, 400);
        window_->show();
        QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
    }
    void cleanupTestCase() { window_.reset(); }

    void with_nothing_open_it_opens_at_once() {
        Openings seen;
        QVERIFY(!a_dialog_is_open());
        open_when_no_dialog_is_open(window_.get(), seen.opening("chooser"));
        QCOMPARE(seen.ran, QStringList{"chooser"});
    }

    // Handed over while one or two message boxes are open (the second opened
    // from the first), it opens only once the last of them has closed.
    void it_waits_for_the_boxes_the_user_is_answering_data() {
        QTest::addColumn<int>("boxes");
        QTest::newRow("one box") << 1;
        QTest::newRow("a box over a box") << 2;
    }
    void it_waits_for_the_boxes_the_user_is_answering() {
        QFETCH(int, boxes);
        Openings seen;
        bool handed_over = false;
        QStringList still_open; // titles of the boxes up when each was answered
        const auto hand_over_then_close = [&](QWidget* box) {
            if (!handed_over) {
                handed_over = true;
                open_when_no_dialog_is_open(window_.get(), seen.opening("chooser"));
            }
            // The result came while the box was up: nothing opens yet.
            let_the_loop_turn();
            QCOMPARE(seen.ran, QStringList());
            still_open << box->windowTitle();
            ModalAnswerer::click("OK")(box);
        };
        ModalAnswerer answers(ModalAnswerer::click("OK"));
        if (boxes == 2) {
            // The first box opens the second; the second is answered first.
            answers.then([&](QWidget* first) {
                QTimer::singleShot(0, first,
                                   [&] { show_warning(window_.get(), "Second", "Second box"); });
            });
            answers.then(hand_over_then_close);
            answers.then(hand_over_then_close);
        } else {
            answers.then(hand_over_then_close);
        }
        show_warning(window_.get(), "First", "First box");
        QTRY_COMPARE(seen.ran, QStringList{"chooser"});
        QCOMPARE(seen.over_a_dialog, QList<bool>{false});
        QCOMPARE(still_open.size(), boxes);
    }

    void it_waits_for_an_open_popup_menu() {
        Openings seen;
        QMenu menu(window_.get());
        menu.addAction("Entry");
        menu.popup(window_->mapToGlobal(QPoint(20, 20)));
        QTRY_VERIFY(QApplication::activePopupWidget() == &menu);
        open_when_no_dialog_is_open(window_.get(), seen.opening("chooser"));
        let_the_loop_turn();
        QVERIFY(seen.ran.isEmpty());
        menu.close();
        QTRY_COMPARE(seen.ran, QStringList{"chooser"});
    }

    // In the order they came; one whose owner went while it waited never opens.
    void they_open_in_order_while_their_owners_live() {
        Openings seen;
        auto owner = std::make_unique<QObject>();
        ModalAnswerer answers;
        answers.then([&](QWidget* box) {
            open_when_no_dialog_is_open(window_.get(), seen.opening("first"));
            open_when_no_dialog_is_open(owner.get(), seen.opening("owner gone"));
            open_when_no_dialog_is_open(window_.get(), seen.opening("second"));
            owner.reset();
            ModalAnswerer::click("OK")(box);
        });
        show_warning(window_.get(), "Busy", "Busy");
        QTRY_COMPARE(seen.ran, (QStringList{"first", "second"}));
        let_the_loop_turn();
        QCOMPARE(seen.ran, (QStringList{"first", "second"}));
    }

    // A waiting one that opens a box of its own holds the next back until that
    // box is answered too.
    void one_that_opens_a_box_holds_the_next() {
        Openings seen;
        QStringList order;
        ModalAnswerer answers(ModalAnswerer::click("OK"));
        answers.then([&](QWidget* box) {
            open_when_no_dialog_is_open(window_.get(), [&] {
                order << "chooser opens";
                show_info(window_.get(), "Chooser", "Chooser");
                order << "chooser closed";
            });
            open_when_no_dialog_is_open(window_.get(), [&] {
                order << "next";
                seen.over_a_dialog << a_dialog_is_open();
            });
            ModalAnswerer::click("OK")(box);
        });
        show_warning(window_.get(), "Busy", "Busy");
        QTRY_COMPARE(order, (QStringList{"chooser opens", "chooser closed", "next"}));
        QCOMPARE(seen.over_a_dialog, QList<bool>{false});
        QCOMPARE(answers.count(), 2);
    }

    // What one throws is kept in: the next still opens.
    void a_failing_one_is_kept_in() {
        Openings seen;
        ModalAnswerer answers;
        answers.then([&](QWidget* box) {
            open_when_no_dialog_is_open(window_.get(),
                                        [] { throw std::runtime_error("no chooser"); });
            open_when_no_dialog_is_open(window_.get(), seen.opening("next"));
            ModalAnswerer::click("OK")(box);
        });
        show_warning(window_.get(), "Busy", "Busy");
        QTRY_COMPARE(seen.ran, QStringList{"next"});
    }
};

QTEST_MAIN(TestDialogQueue)
#include "test_dialog_queue.moc"
