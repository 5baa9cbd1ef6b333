// The Preferences dialog through its real check box, link buttons and keys: the
// move-aside opt-out stored at each toggle (and only then), the shortcut list
// read from the shortcut table, the help links with their fallback line, and its
// pictures.

#include "gui/dialogs/confirm_removal.h"
#include "gui/dialogs/link_fallback.h"
#include "gui/dialogs/preferences_dialog.h"
#include "gui/settings.h"
#include "gui/shortcuts.h"

#include "support/gui/announcements.h"
#include "support/gui/modal_answerer.h"
#include "support/gui/render_shot.h"
#include "support/gui/whole_texts.h"
#include "support/link_handler.h"
#include "support/settings_sandbox.h"

#include <QApplication>
#include <QCheckBox>
#include <QFrame>
#include <QGridLayout>
#include <QKeySequence>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

using namespace mervak;
using test::ModalAnswerer;

namespace {

// The label in `row` and `column` of the shortcut list's grid.
QLabel* grid_label(QFrame* list, int row, int column) {
    // A missing layout, a layout of another kind, an empty cell and a cell holding something other
    // than a label all end as nullptr here, so the caller can check the result instead of crashing
    // on it.
    auto* grid = qobject_cast<QGridLayout*>(list->layout());
    QLayoutItem* item = grid ? grid->itemAtPosition(row, column) : nullptr;
    return item ? qobject_cast<QLabel*>(item->widget()) : nullptr;
}

} // namespace

// Each slot is one test, and a slot whose name ends in _data supplies the rows for the slot of the
// same name. The dialogs under test are modal in some tests and merely shown in others. A modal
// one blocks until it is closed, so its answerer has to exist before the dialog opens.
class TestPreferencesDialog : public QObject {
    Q_OBJECT
    test::SettingsSandbox sandbox_;

private Q_SLOTS:
    void initTestCase() { test::start_like_the_program(); }
    // Runs before every test and every data row. Without it the opt-out that
    // each_toggle_is_stored_at_once leaves behind would suppress the confirmation that the next
    // test has to answer.
    void init() { test::SettingsSandbox::clear(); }

    // The box says "ask" while the stored flag says "skip", so the tick is the inverse of the
    // flag. A missing key counts as not opted out, hence ticked.
    void the_box_mirrors_the_stored_opt_out_data() {
        QTest::addColumn<QVariant>("stored"); // invalid: nothing stored
        QTest::addColumn<bool>("ticked");
        QTest::newRow("nothing stored") << QVariant() << true;
        QTest::newRow("opted out") << QVariant(true) << false;
        QTest::newRow("opted back in") << QVariant(false) << true;
    }
    void the_box_mirrors_the_stored_opt_out() {
        QFETCH(QVariant, stored);
        QFETCH(bool, ticked);
        // The invalid value of the first row must not be written, because the test later expects
        // the key to be still absent.
        if (stored.isValid()) {
            settings().setValue(SKIP_REMOVE_CONFIRM_KEY, stored);
        }
        // Set on the last line of the check, so it stays false if the dialog never opened or if a
        // comparison inside the lambda failed. Such a failure returns from the lambda only, not
        // from the test.
        bool seen = false;
        ModalAnswerer answerer(ModalAnswerer::with(
            [&](QWidget* w) {
                auto* box = qobject_cast<PreferencesDialog*>(w)->ask_before_moving();
                QCOMPARE(box->text(), QString("Ask before moving duplicates aside"));
                QCOMPARE(box->isChecked(), ticked);
                seen = true;
            },
            ModalAnswerer::click("Close")));
        open_preferences(nullptr);
        QVERIFY(seen);
        // Opening and closing without a toggle writes nothing.
        QCOMPARE(settings().contains(SKIP_REMOVE_CONFIRM_KEY), stored.isValid());
        // A dialog that rewrote the key with another value would still pass the contains() check,
        // so the value is compared as well.
        if (stored.isValid()) {
            QCOMPARE(settings().value(SKIP_REMOVE_CONFIRM_KEY), stored);
        }
    }

    void each_toggle_is_stored_at_once() {
        // Holds what the settings contain after each toggle while the dialog is still open.
        // Starting ticked, Space unticks and stores true, the first click ticks and stores false,
        // the second click unticks and stores true. If storing waited for the close, the first
        // entry would be an invalid variant, which reads as false and fails.
        QList<QVariant> while_open;
        {
            // The surrounding block ends this answerer before the next one is created below, so
            // only one is waiting for dialogs at a time.
            ModalAnswerer answerer(ModalAnswerer::with(
                [&](QWidget* w) {
                    auto* box = qobject_cast<PreferencesDialog*>(w)->ask_before_moving();
                    QVERIFY(box->hasFocus());            // the initial focus, by Tab
                    QTest::keyClick(box, Qt::Key_Space); // unticked: stop asking
                    while_open << settings().value(SKIP_REMOVE_CONFIRM_KEY);
                    QTest::mouseClick(box, Qt::LeftButton); // ticked again: ask
                    while_open << settings().value(SKIP_REMOVE_CONFIRM_KEY);
                    QTest::mouseClick(box, Qt::LeftButton);
                    while_open << settings().value(SKIP_REMOVE_CONFIRM_KEY);
                },
                ModalAnswerer::key(Qt::Key_Escape))); // rejecting undoes nothing
            open_preferences(nullptr);
        }
        // Checked before the entries are indexed, since a failed check inside the lambda leaves
        // the list shorter than three.
        QCOMPARE(while_open.size(), 3);
        QCOMPARE(while_open[0].toBool(), true);
        QCOMPARE(while_open[1].toBool(), false);
        QCOMPARE(while_open[2].toBool(), true);
        QVERIFY(skip_remove_confirm());

        // The move-aside confirmation now is skipped, without a dialog.
        ModalAnswerer none(ModalAnswerer::reject());
        // The answerer would reject any dialog that appeared, which would turn the result into
        // false. True together with a count of zero therefore means that the confirmation was
        // granted without asking.
        QVERIFY(confirm_removal(nullptr, "Move duplicates aside from:", {"/data"}));
        QCOMPARE(none.count(), 0);
    }

    // Follows the flag in the other direction: the confirmation's own check box sets it,
    // Preferences shows and clears it, and the confirmation then asks again.
    void the_confirmations_opt_out_shows_unticked() {
        {
            ModalAnswerer answerer(ModalAnswerer::with(
                [](QWidget* w) { w->findChild<QCheckBox*>("dialogOptOut")->click(); },
                ModalAnswerer::click("Yes")));
            QVERIFY(confirm_removal(nullptr, "Move duplicates aside from:", {"/data"}));
        }
        // Starts at the value the test does not expect, so the check below also fails if the
        // lambda never ran.
        bool ticked = true;
        {
            ModalAnswerer answerer(ModalAnswerer::with(
                [&](QWidget* w) {
                    auto* box = qobject_cast<PreferencesDialog*>(w)->ask_before_moving();
                    ticked = box->isChecked();
                    box->click(); // and the way back
                },
                ModalAnswerer::key(Qt::Key_Return)));
            open_preferences(nullptr);
        }
        QVERIFY(!ticked);
        QVERIFY(!skip_remove_confirm());
        // Answering "No" gives false, and the count of one shows that this answer came from a
        // dialog that was really shown again.
        ModalAnswerer asked(ModalAnswerer::click("No"));
        QVERIFY(!confirm_removal(nullptr, "Move duplicates aside from:", {"/data"}));
        QCOMPARE(asked.count(), 1);
    }

    void shortcut_list_is_the_shortcut_table() {
        QFrame* list = PreferencesDialog::shortcut_list();
        QCOMPARE(list->objectName(), QString("shortcutList"));
        QCOMPARE(list->focusPolicy(), Qt::TabFocus);
        QCOMPARE(list->accessibleName(), QString("Keyboard shortcuts"));
        auto* grid = qobject_cast<QGridLayout*>(list->layout());
        QVERIFY(grid);
        // The table length is written here, in the loop bound below and as index 7 of the "Exit"
        // row. A shortcut added or removed has to be carried through to all of them, and to the
        // literal rows checked after the loop if their positions move.
        QCOMPARE(grid->rowCount(), 8);
        // The description column takes the spare width, which pushes the keys to the right edge.
        QCOMPARE(grid->columnStretch(0), 1);

        // Row for row the table the menus take their keys from, each with its
        // first key sequence as the platform writes it.
        QStringList spoken;
        for (int row = 0; row < 8; ++row) {
            const Shortcut* shortcut = ALL_SHORTCUTS[row];
            QLabel* name = grid_label(list, row, 0);
            QLabel* keys = grid_label(list, row, 1);
            // Both labels are checked before use. The direct look-ups after the loop rely on this,
            // as they read cells that have already passed here.
            QVERIFY(name && keys);
            QCOMPARE(name->text(), shortcut->description);
            QCOMPARE(name->objectName(), QString("dialogBody"));
            const QString native =
                QKeySequence(shortcut->keys.first()).toString(QKeySequence::NativeText);
            QCOMPARE(keys->text(), native);
            QCOMPARE(keys->objectName(), QString("shortcutKeys"));
            // Alignment is a set of flags that may also carry a vertical part, so the right-hand
            // flag is tested by itself rather than by equality.
            QVERIFY(grid->itemAtPosition(row, 1)->alignment() & Qt::AlignRight);
            // The additions bind tighter than the stream operator, so each row adds one entry,
            // such as "Zoom In Ctrl++".
            spoken << shortcut->description + ' ' + native;
        }
        QCOMPARE(grid_label(list, 0, 0)->text(), QString("Preferences"));
        QCOMPARE(grid_label(list, 7, 0)->text(), QString("Exit"));
        // The second sequences of the zoom keys are not shown; Delete is "Del" here.
        QCOMPARE(grid_label(list, 1, 1)->text(), QString("Ctrl++"));
        QCOMPARE(grid_label(list, 2, 1)->text(), QString("Ctrl+-"));
        QCOMPARE(grid_label(list, 6, 1)->text(), QString("Del"));
        QCOMPARE(list->accessibleDescription(), spoken.join(", "));
        // The doubled comma is correct: the first is the comma key of "Ctrl+,", and the second
        // comes from the separator between entries.
        QVERIFY(list->accessibleDescription().startsWith("Preferences Ctrl+,, Zoom In Ctrl++, "));
        QVERIFY(list->accessibleDescription().endsWith(", Exit Ctrl+Q"));
        // The list was made without a parent, so no other object deletes it.
        delete list;
    }

    void each_link_button_opens_its_own_link_data() {
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("fallback");
        QTest::newRow("site") << 0 << "Mervak website"
                              << "https://mervak.example"
                              << "Couldn't open your browser. Go to mervak.example.";
        QTest::newRow("privacy") << 1 << "Privacy Policy"
                                 << "https://mervak.example/privacy"
                                 << "Couldn't open your browser. Go to mervak.example/privacy.";
        QTest::newRow("terms") << 2 << "Terms of Service"
                               << "https://mervak.example/terms"
                               << "Couldn't open your browser. Go to mervak.example/terms.";
        QTest::newRow("mail") << 3 << "Email support@mervak.example"
                              << "mailto:support@mervak.example"
                              << "Couldn't open your email app. Write to support@mervak.example.";
    }
    void each_link_button_opens_its_own_link() {
        QFETCH(int, index);
        QFETCH(QString, caption);
        QFETCH(QString, url);
        QFETCH(QString, fallback);
        // Constructed with false, the handler records each target and reports that it could not be
        // opened, which is what brings up the fallback line.
        test::RecordingLinkHandler handler(false);
        test::AnnouncementRecorder announced;
        PreferencesDialog dialog;
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        // Guards the index taken from the data row on the next line.
        QCOMPARE(dialog.link_buttons().size(), 4);
        QPushButton* button = dialog.link_buttons()[index];
        QCOMPARE(button->text(), caption);
        QCOMPARE(button->objectName(), QString("siteLink"));
        QCOMPARE(button->cursor().shape(), Qt::PointingHandCursor);
        QTest::mouseClick(button, Qt::LeftButton);
        // Comparing the whole list shows that one click makes exactly one attempt, and that no
        // other button's link is opened.
        QCOMPARE(handler.targets, QStringList{url});
        // A widget counts as visible only when its window is shown too, which is why the dialog is
        // shown before the click.
        QVERIFY(dialog.link_fallback()->isVisible());
        QCOMPARE(dialog.link_fallback()->text(), fallback);
        // The recorder was in place before the dialog was built, so anything announced while it
        // opened would show up here as an extra message.
        QCOMPARE(announced.messages(), QStringList{fallback});
    }

    void the_fallback_line_follows_the_last_attempt() {
        test::RecordingLinkHandler handler(false);
        bool checked = false;
        ModalAnswerer answerer(ModalAnswerer::with(
            [&](QWidget* w) {
                auto* dialog = qobject_cast<PreferencesDialog*>(w);
                // The height without the fallback line. The dialog has to grow while the line
                // shows and come back to exactly this height once it is hidden.
                const int quiet_height = dialog->height();
                LinkFallbackLine* line = dialog->link_fallback();
                QVERIFY(line->isHidden());

                // Two failures in a row, mail and then privacy. The second sentence must replace
                // the first, not be appended to it or shown in a second line widget.
                QTest::mouseClick(dialog->link_buttons()[3], Qt::LeftButton);
                QTest::mouseClick(dialog->link_buttons()[1], Qt::LeftButton);
                // Only the second sentence, on one line of the dialog.
                QCOMPARE(line->text(),
                         QString("Couldn't open your browser. Go to mervak.example/privacy."));
                QCOMPARE(dialog->findChildren<LinkFallbackLine*>().size(), 1);
                QVERIFY(dialog->height() > quiet_height);

                // From here on the handler reports success, so the next click has to clear the
                // message left by the failed attempts.
                handler.answer = true;
                QTest::mouseClick(dialog->link_buttons()[2], Qt::LeftButton);
                QVERIFY(line->isHidden());
                QCOMPARE(dialog->height(), quiet_height);
                QCOMPARE(handler.targets.last(), QString("https://mervak.example/terms"));
                checked = true;
            },
            ModalAnswerer::click("Close")));
        open_preferences(nullptr);
        QVERIFY(checked);
    }

    void links_follow_the_address_settings() {
        settings().setValue(WEB_SITE_KEY, "tools.test");
        settings().setValue(SUPPORT_MAILBOX_KEY, "help@tools.test");
        test::RecordingLinkHandler handler(false);
        PreferencesDialog dialog;
        dialog.show();
        for (QPushButton* button : dialog.link_buttons()) {
            QTest::mouseClick(button, Qt::LeftButton);
        }
        QCOMPARE(handler.targets,
                 QStringList({"https://tools.test", "https://tools.test/privacy",
                              "https://tools.test/terms", "mailto:help@tools.test"}));
        QCOMPARE(dialog.link_buttons()[3]->text(), QString("Email help@tools.test"));
        // The mail button was clicked last, so its sentence is the one left standing.
        QCOMPARE(dialog.link_fallback()->text(),
                 QString("Couldn't open your email app. Write to help@tools.test."));
    }

    void frame_layout_and_keys() {
        PreferencesDialog dialog;
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QCOMPARE(dialog.windowTitle(), QString("Preferences"));
        QCOMPARE(dialog.width(), 480);
        QVERIFY(dialog.close_action()->isDefault());
        QCOMPARE(dialog.close_action()->objectName(), QString("dialogGhost"));
        QCOMPARE(ModalAnswerer::visible_buttons(&dialog).filter("Close").size(), 1);
        // The sections, top to bottom, with the gap before the second and third.
        QStringList sections;
        QList<int> tops;
        // findChildren follows the object tree, not the screen, so the order of the names proves
        // nothing about the layout. The top edges, mapped into the dialog's coordinates, are
        // collected to check that separately.
        for (QLabel* label : dialog.findChildren<QLabel*>("sectionLabel")) {
            sections << label->text();
            tops << label->mapTo(&dialog, QPoint()).y();
        }
        QCOMPARE(sections, QStringList({"CONFIRMATIONS", "KEYBOARD SHORTCUTS", "HELP"}));
        QVERIFY(tops[0] < tops[1] && tops[1] < tops[2]);
        QWidget* list = dialog.findChild<QFrame*>("shortcutList");
        const int box_bottom = dialog.ask_before_moving()->mapTo(&dialog, QPoint()).y() +
                               dialog.ask_before_moving()->height();
        QVERIFY(tops[1] - box_bottom >= 12 + 10); // body spacing plus the section gap
        QVERIFY(list->mapTo(&dialog, QPoint()).y() > tops[1]);
        QVERIFY(dialog.link_buttons()[0]->mapTo(&dialog, QPoint()).y() > tops[2]);
        // Link buttons keep their own width at the left.
        QVERIFY(dialog.link_buttons()[0]->width() < dialog.width() / 2);

        // Enter closes through "Close" even with the box focused.
        ModalAnswerer answerer(ModalAnswerer::key(Qt::Key_Return));
        PreferencesDialog modal;
        // exec() returns only after the answerer has pressed Return. The result has to be
        // Accepted, whereas Escape would reject.
        QCOMPARE(modal.exec(), int(QDialog::Accepted));
    }

    void a_dialog_capped_by_the_screen_scrolls() {
        // At this zoom the dialog is taller than the test screen.
        test::theme_at_zoom(1.5);
        test::RecordingLinkHandler handler(false);
        PreferencesDialog dialog;
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        // The available geometry leaves out areas the desktop reserves, such as a task bar, and
        // the dialog is expected to fill that height exactly.
        const QRect screen = dialog.screen()->availableGeometry();
        QCOMPARE(dialog.height(), screen.height());
        // The footer stays whole inside the dialog.
        QPushButton* close = dialog.close_action();
        QVERIFY(dialog.rect().contains(QRect(close->mapTo(&dialog, QPoint()), close->size())));
        // A layout that is short of room can squeeze a widget below its size hint. The position
        // check above would not notice that, so the height is checked as well.
        QVERIFY(close->height() >= close->sizeHint().height());

        auto* area = dialog.findChild<QScrollArea*>();
        QVERIFY(area);
        // The scroll bar can appear only after further layout events have been handled, so this
        // retries instead of looking once.
        QTRY_VERIFY(area->verticalScrollBar()->isVisible());
        QTest::mouseClick(dialog.link_buttons()[3], Qt::LeftButton);
        LinkFallbackLine* line = dialog.link_fallback();
        // Visible means only not hidden. A line scrolled out of sight would pass, which is why its
        // rectangle is compared with the viewport below.
        QVERIFY(line->isVisible());
        // Scrolled far enough to show the line.
        const QRect in_view(line->mapTo(area->viewport(), QPoint()), line->size());
        // The rectangle is in viewport coordinates, so a negative y, or a bottom edge past the
        // viewport's height, means the line is cut off. The message prints it as x,y and width by
        // height.
        QVERIFY2(area->viewport()->rect().contains(in_view),
                 qPrintable(QString("%1,%2 %3x%4")
                                .arg(in_view.x())
                                .arg(in_view.y())
                                .arg(in_view.width())
                                .arg(in_view.height())));
        // Every link keeps its full height even so.
        for (QPushButton* button : dialog.link_buttons()) {
            QVERIFY(button->height() >= button->sizeHint().height());
        }
        // init() resets the settings but not the zoom, so it is put back here for the tests that
        // follow.
        test::theme_at_zoom(1.0);
    }

    void pictures_with_every_text_whole() {
        test::RecordingLinkHandler handler(false);
        test::for_each_zoom([](double zoom) {
            // A new dialog for each zoom, so the first picture never contains the fallback line
            // that the click below brings up.
            PreferencesDialog dialog;
            test::save_render(&dialog, "preferences_dialog", zoom);
            VERIFY_TEXTS_WHOLE(&dialog);
            QTest::mouseClick(dialog.link_buttons()[3], Qt::LeftButton);
            test::save_render(&dialog, "preferences_dialog_no_mail_app", zoom);
            VERIFY_TEXTS_WHOLE(&dialog);
        });
    }
};

// The generated main creates the application object before the test object. The moc output is
// included below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TestPreferencesDialog)
#include "test_preferences_dialog.moc"
