// A key held down on a real X server, through XTEST (xdotool keydown, the
// server's own key repeat for a while, keyup): the server sends the repeats as
// release + press pairs that the toolkit flags only sometimes. Return held on
// the move chooser presses "Move Selected Aside" and leaves "Confirm Move"
// unanswered: nothing moves; Return held on File > Revert Moves… opens the
// dialog and reverts nothing; Return held on the update offer presses "Install
// now" once and not "Try again" in the failure that follows; Escape held
// through an analysis leaves the chooser open. And a person's keys count: a
// quick tap on "Move Selected Aside", whose release the server sends to the
// chooser beneath "Confirm Move", then a second press, moves; keys held or typed
// quickly in the folder picker's path and in "Filter folders" reach the field
// whole; a held Tab cycles through the picker. Run by tests/support/run_on_xvfb.

#include "gui/main_window.h"

// Before the panels: their headers hold the strip by a guarded pointer.
#include "gui/widgets/inline_progress.h"

#include "file_organizer/multi_directory_picker.h"
#include "gui/dialogs/internal_duplicates_dialog.h"
#include "gui/dialogs/update_dialog.h"
#include "gui/panels/move_duplicates_panel.h"
#include "gui/widgets/directory_selector.h"
#include "gui/widgets/duplicate_set_rules.h"
#include "gui/widgets/primary_button.h"
#include "move_history/move_history.h"

#include "support/fixtures.h"
#include "support/gui/main_window_fakes.h"
#include "support/gui/modal_answerer.h"
#include "support/gui/render_shot.h"
#include "support/gui/update_fakes.h"
#include "support/settings_sandbox.h"
#include "support/update_fixtures.h"

#include <QAbstractButton>
#include <QAbstractNativeEventFilter>
#include <QAction>
#include <QApplication>
#include <QFile>
#include <QHash>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>

#include <cstring>
#include <functional>

using namespace mervak;
using mervak::test::ModalAnswerer;

namespace {

constexpr int RUN_TIMEOUT_MS = 30000;

// How a held key comes: the server's own repeats, or release + press pairs
// made through XTEST a moment apart, which the toolkit cannot flag as repeats
// (the pairs that the server's repeats become whenever the toolkit reads the
// release before its press has arrived).
enum class Hold { ServerRepeats, UnflaggedPairs };

// Runs `script`, shell commands that send keys through XTEST; `done` runs,
// wherever the program's loop then is, once the script ended and every event
// it made has been handled.
void send_keys(const QString& script, std::function<void()> done) {
    auto* xdotool = new QProcess(qApp);
    QObject::connect(xdotool, &QProcess::finished, qApp, [xdotool, done = std::move(done)] {
        xdotool->deleteLater();
        // The server's last events reach the program before the answer of a
        // request made after them.
        QCoreApplication::processEvents();
        QTest::qWait(50);
        done();
    });
    xdotool->start(QStringLiteral("sh"), {QStringLiteral("-c"), script});
}

// Holds `key` (an X key name) down for 1.5 s, then lets it up; `done` runs
// once the key is up and every event it made has been handled.
void hold_key(Hold how, const QString& key, std::function<void()> done) {
    const QString script =
        how == Hold::ServerRepeats
            ? QStringLiteral("xdotool keydown %1 && sleep 1.5; xdotool keyup %1")
            : QStringLiteral("xdotool keydown %1 && sleep 0.3 && for i in $(seq 25); do "
                             "xdotool keyup --delay 0 %1 keydown --delay 0 %1; sleep 0.04; "
                             "done; xdotool keyup %1");
    send_keys(script.arg(key), std::move(done));
}

// Two taps of `key`, each held exactly `hold_ms` (xdotool's own pause), the
// second pressed `gap_ms` after the first's release, or as soon after as the
// file `shown` exists: a person presses again once the question is there to
// answer, and a press sent before its window has the keyboard would go to the
// window beneath, which no program could answer with.
QString two_taps(const QString& key, int hold_ms, int gap_ms, const QString& shown) {
    const QString tap = QStringLiteral("xdotool keydown --delay 0 %1 sleep %2 keyup --delay 0 %1")
                            .arg(key, QString::number(hold_ms / 1000.0, 'f', 3));
    // Put together without arg(): the shell's own % formats would be taken for markers.
    return tap + QStringLiteral(" && up=$(date +%s%N) && while [ ! -e '") + shown +
           QStringLiteral("' ]; do sleep 0.002; done && left=$(( ") + QString::number(gap_ms) +
           QStringLiteral(" - ($(date +%s%N) - up) / 1000000 )) && if [ \"$left\" -gt 0 ]; then "
                          "sleep \"0.$(printf %03d \"$left\")\"; fi && ") +
           tap;
}

void add_hold_rows() {
    QTest::addColumn<int>("how");
    QTest::newRow("the server's repeats") << int(Hold::ServerRepeats);
    QTest::newRow("unflagged pairs") << int(Hold::UnflaggedPairs);
}

// Waits until `window` has the X server's keyboard focus.
bool take_the_keyboard(QWidget* window) {
    window->activateWindow();
    return QTest::qWaitForWindowActive(window);
}

// Counts the key presses that reach each window, by its title: a hold that
// never reached the dialog under test would prove nothing.
class KeyCounter : public QObject {
public:
    KeyCounter() { qApp->installEventFilter(this); }
    ~KeyCounter() override { qApp->removeEventFilter(this); }
    KeyCounter(const KeyCounter&) = delete;
    KeyCounter& operator=(const KeyCounter&) = delete;
    // The server's time stamps of the presses that reached each window, and of
    // those among them that the toolkit did not flag as repeats.
    QHash<QString, QSet<quint64>> presses;
    QHash<QString, QSet<quint64>> unflagged;
    // Those that reached each widget first (the focus widget), by key.
    QHash<QPair<const QObject*, int>, QSet<quint64>> at_widget;
    int reached(const QString& title) const { return int(presses.value(title).size()); }
    int reached(const QObject* widget, int key) const {
        return int(at_widget.value({widget, key}).size());
    }
    QString told() const {
        QStringList out;
        for (auto it = presses.begin(); it != presses.end(); ++it) {
            out << QStringLiteral("%1: %2 presses, %3 not flagged")
                       .arg(it.key())
                       .arg(it.value().size())
                       .arg(unflagged.value(it.key()).size());
        }
        return out.join(QStringLiteral("; "));
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::KeyPress && watched->isWidgetType()) {
            const QString title = static_cast<QWidget*>(watched)->window()->windowTitle();
            auto* key = static_cast<QKeyEvent*>(event);
            presses[title].insert(key->timestamp());
            if (!key->isAutoRepeat()) {
                unflagged[title].insert(key->timestamp());
            }
            at_widget[{watched, key->key()}].insert(key->timestamp());
        }
        return false;
    }
};

// The key events as the server sent them, whichever window they went to, for
// the log: what the taps and the keys typed really were.
class ServerKeys : public QAbstractNativeEventFilter {
public:
    ServerKeys() { qApp->installNativeEventFilter(this); }
    ~ServerKeys() override { qApp->removeNativeEventFilter(this); }
    ServerKeys(const ServerKeys&) = delete;
    ServerKeys& operator=(const ServerKeys&) = delete;
    QStringList events;
    QString told() const { return events.join(QStringLiteral(", ")); }

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        if (type != QByteArrayLiteral("xcb_generic_event_t")) {
            return false;
        }
        const auto* bytes = static_cast<const unsigned char*>(message);
        const int kind = bytes[0] & 0x7f;
        if (kind == 2 || kind == 3) {
            quint32 time = 0;
            std::memcpy(&time, bytes + 4, sizeof time);
            if (first_ == 0) {
                first_ = time;
            }
            events << QStringLiteral("%1 %2 at +%3 ms")
                          .arg(kind == 2 ? QStringLiteral("press") : QStringLiteral("release"))
                          .arg(bytes[1])
                          .arg(time - first_);
        }
        return false;
    }

private:
    quint32 first_ = 0;
};

QAbstractButton* button_of(QWidget* dialog, const QString& text) {
    for (QAbstractButton* b : dialog->findChildren<QAbstractButton*>()) {
        if (b->text() == text && b->isVisible()) {
            return b;
        }
    }
    return nullptr;
}

QWidget* top_modal() {
    return QApplication::activeModalWidget();
}

QString top_title() {
    return top_modal() != nullptr ? top_modal()->windowTitle() : QString();
}

// The widget under test of a text-field row: the folder picker's path field, or
// "Filter folders" of a folder menu popped up over the picker.
QLineEdit* field_of(const QString& field, MultiDirectoryPicker& picker, FolderMenu& menu,
                    const QStringList& folders) {
    if (field == QStringLiteral("the picker's path")) {
        picker.path_input()->setFocus();
        return picker.path_input();
    }
    menu.set_folders(folders);
    menu.popup(picker.mapToGlobal(QPoint(40, 40)));
    if (!QTest::qWaitFor([&] { return QApplication::activePopupWidget() == &menu; })) {
        return nullptr;
    }
    menu.filter_field()->setFocus();
    return menu.filter_field();
}

// Photos in pairs, each content twice: `sets` duplicate sets.
void write_pairs(test::TempTree& t, int sets) {
    for (int i = 0; i < sets; ++i) {
        const QByteArray body = "photo " + QByteArray::number(i);
        t.write(QStringLiteral("photos/%1.jpg").arg(i), body);
        t.write(QStringLiteral("photos/copies/%1.jpg").arg(i), body);
    }
}

} // namespace

class TestHeldKeysOnXvfb : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() {
        if (QGuiApplication::platformName() != QStringLiteral("xcb")) {
            QSKIP("needs a real X server: run through tests/support/run_on_xvfb");
        }
        if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty()) {
            QSKIP("needs xdotool to hold a key through XTEST (scripts/setup installs it)");
        }
        test::start_like_the_program();
    }

    void init() { test::SettingsSandbox::clear(); }

    // Return pressed on the move chooser and held: the press takes "Move
    // Selected Aside", whose "Confirm Move" opens under the held key; its
    // repeats and its release answer nothing there, and nothing moves.
    void return_held_on_the_move_chooser_moves_nothing_data() { add_hold_rows(); }
    void return_held_on_the_move_chooser_moves_nothing() {
        QFETCH(int, how);
        test::PerUserFolders per_user;
        test::TempTree t;
        write_pairs(t, 20);
        const auto before = t.snapshot();
        test::MainWindowFakes fakes;
        MainWindow window(fakes.services());
        window.show();
        QVERIFY(take_the_keyboard(&window));
        MoveDuplicatesPanel* move = window.move_panel();
        window.tabs()->setCurrentWidget(move);
        move->dirs_to_clean()->set_directories({t.path("photos")});

        KeyCounter keys;
        bool held = false;
        QString top_after_hold;
        bool chooser_up = false;
        bool moved_nothing = false;
        ModalAnswerer answers([&](QWidget* modal) {
            auto* chooser = qobject_cast<InternalDuplicatesDialog*>(modal);
            if (chooser == nullptr) {
                if (!held && modal->windowTitle() != QStringLiteral("Confirm Move")) {
                    button_of(modal, QStringLiteral("Yes"))->click();
                }
                return; // "Confirm Move" waits for the held key
            }
            held = true;
            chooser->keep_in_every_set(KeepRule::SHORTEST_PATH);
            if (!take_the_keyboard(chooser)) {
                chooser->reject();
                return;
            }
            const QPointer<InternalDuplicatesDialog> watched(chooser);
            hold_key(Hold(how), QStringLiteral("Return"), [&, watched] {
                top_after_hold = top_title();
                chooser_up = watched && watched->isVisible();
                moved_nothing = t.snapshot() == before;
                // Leave as a person would: No, then Cancel.
                while (top_modal() != nullptr && top_modal() != watched.data()) {
                    qobject_cast<QDialog*>(top_modal())->reject();
                    QCoreApplication::processEvents();
                }
                if (watched) {
                    watched->reject();
                }
            });
        });
        QTest::mouseClick(move->move_button(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(held && !move->run().under_way(), RUN_TIMEOUT_MS);
        QVERIFY(answers.count() >= 2);
        qInfo("%s", qPrintable(keys.told()));
        QCOMPARE(top_after_hold, QStringLiteral("Confirm Move"));
        QVERIFY(keys.reached(QStringLiteral("Confirm Move")) > 5);
        QVERIFY(chooser_up);
        QVERIFY(moved_nothing);
        QCOMPARE(t.snapshot(), before);
    }

    // Return tapped on the move chooser (held exactly 5 or 80 ms): the press
    // takes "Move Selected Aside" and "Confirm Move" opens at once, so the
    // release goes to the chooser beneath it, which the toolkit gives no keys.
    // The person's second press, 100 to 700 ms later, answers "Yes": the copies
    // move.
    void a_second_press_after_a_tap_answers_confirm_move_data() {
        QTest::addColumn<int>("hold_ms");
        QTest::addColumn<int>("gap_ms");
        for (const int hold : {5, 80}) {
            for (const int gap : {100, 400, 700}) {
                QTest::addRow("held %d ms, pressed again %d ms later", hold, gap) << hold << gap;
            }
        }
    }
    void a_second_press_after_a_tap_answers_confirm_move() {
        QFETCH(int, hold_ms);
        QFETCH(int, gap_ms);
        constexpr int SETS = 5;
        test::PerUserFolders per_user;
        test::TempTree t;
        write_pairs(t, SETS);
        test::MainWindowFakes fakes;
        MainWindow window(fakes.services());
        window.show();
        QVERIFY(take_the_keyboard(&window));
        MoveDuplicatesPanel* move = window.move_panel();
        window.tabs()->setCurrentWidget(move);
        move->dirs_to_clean()->set_directories({t.path("photos")});

        KeyCounter keys;
        ServerKeys server;
        const QTemporaryDir marks;
        const QString shown = marks.filePath(QStringLiteral("shown"));
        bool tapped = false;
        bool keys_done = false;
        QString top_after_keys;
        ModalAnswerer answers([&](QWidget* modal) {
            auto* chooser = qobject_cast<InternalDuplicatesDialog*>(modal);
            if (chooser == nullptr) {
                if (!tapped) {
                    button_of(modal, QStringLiteral("Yes"))->click();
                } else if (keys_done) {
                    qobject_cast<QDialog*>(modal)->reject();
                } else if (modal->windowTitle() == QStringLiteral("Confirm Move") &&
                           QTest::qWaitForWindowActive(modal)) {
                    // Up and given the keyboard by the program itself.
                    QFile(shown).open(QIODevice::WriteOnly);
                }
                return; // "Confirm Move" is the keys' to answer
            }
            tapped = true;
            chooser->keep_in_every_set(KeepRule::SHORTEST_PATH);
            if (!take_the_keyboard(chooser)) {
                chooser->reject();
                return;
            }
            send_keys(two_taps(QStringLiteral("Return"), hold_ms, gap_ms, shown), [&] {
                keys_done = true;
                top_after_keys = top_title();
                while (top_modal() != nullptr) {
                    qobject_cast<QDialog*>(top_modal())->reject();
                    QCoreApplication::processEvents();
                }
            });
        });
        QTest::mouseClick(move->move_button(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(keys_done && !move->run().under_way(), RUN_TIMEOUT_MS);
        qInfo("server: %s", qPrintable(server.told()));
        qInfo("%s", qPrintable(keys.told()));
        QVERIFY(tapped);
        QCOMPARE(keys.reached(QStringLiteral("Confirm Move")), 1);
        QCOMPARE(top_after_keys, QString());
        for (int i = 0; i < SETS; ++i) {
            QVERIFY2(t.exists(QStringLiteral("photos/duplicates/copies/%1.jpg").arg(i)),
                     qPrintable(QString::number(i)));
            QVERIFY(!t.exists(QStringLiteral("photos/copies/%1.jpg").arg(i)));
        }
    }

    // A key held in the folder picker's path field or in "Filter folders"
    // types (or takes away) at every repeat that reaches the field, as in any
    // text field: no space, letter or Backspace is held back.
    void a_held_key_repeats_in_a_dialogs_text_field_data() {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("key");
        QTest::addColumn<int>("how");
        for (const char* field : {"the picker's path", "Filter folders"}) {
            for (const char* key : {"space", "BackSpace", "a"}) {
                QTest::addRow("%s, %s, the server's repeats", field, key)
                    << QString::fromLatin1(field) << QString::fromLatin1(key)
                    << int(Hold::ServerRepeats);
            }
            QTest::addRow("%s, space, unflagged pairs", field)
                << QString::fromLatin1(field) << QStringLiteral("space")
                << int(Hold::UnflaggedPairs);
        }
    }
    void a_held_key_repeats_in_a_dialogs_text_field() {
        QFETCH(QString, field);
        QFETCH(QString, key);
        QFETCH(int, how);
        MultiDirectoryPicker picker;
        picker.open();
        QVERIFY(take_the_keyboard(&picker));
        FolderMenu menu(QStringLiteral("Keep &copies in a folder"), &picker, [](const QString&) {});
        QLineEdit* into = field_of(field, picker, menu, {QStringLiteral("/music/a b")});
        QVERIFY(into != nullptr);
        const QString before(60, u'x');
        into->setText(before);
        into->end(false);
        QTRY_VERIFY(QApplication::focusWidget() == into);

        KeyCounter keys;
        bool key_up = false;
        hold_key(Hold(how), key, [&] { key_up = true; });
        QVERIFY(QTest::qWaitFor([&] { return key_up; }, RUN_TIMEOUT_MS));
        const int code = key == QStringLiteral("space")       ? int(Qt::Key_Space)
                         : key == QStringLiteral("BackSpace") ? int(Qt::Key_Backspace)
                                                              : int(Qt::Key_A);
        const int presses = keys.reached(into, code);
        qInfo("%d presses reached the field; %s", presses, qPrintable(keys.told()));
        QVERIFY(presses > 5);
        if (code == Qt::Key_Backspace) {
            QCOMPARE(into->text(), before.left(before.size() - presses));
        } else {
            QCOMPARE(into->text(), before + QString(presses, code == Qt::Key_A ? u'a' : u' '));
        }
        menu.hide();
        picker.reject();
    }

    // "aall  bbb" typed at 1, 10 and 30 ms a key, each key held half of that:
    // both spaces and both letters of each pair reach the field. Return then
    // takes the folder with both spaces, not its one-space twin: the picker
    // selects it (no "Folder not found"), the menu keeps the copies in it.
    void text_typed_quickly_reaches_the_field_whole_data() {
        QTest::addColumn<QString>("field");
        QTest::addColumn<int>("ms_a_key");
        for (const char* field : {"the picker's path", "Filter folders"}) {
            for (const int ms : {1, 10, 30}) {
                QTest::addRow("%s, %d ms a key", field, ms) << QString::fromLatin1(field) << ms;
            }
        }
    }
    void text_typed_quickly_reaches_the_field_whole() {
        QFETCH(QString, field);
        QFETCH(int, ms_a_key);
        const QString typed = QStringLiteral("aall  bbb");
        test::TempTree t;
        const QString twin = t.mkdir(QStringLiteral("aall bbb"));
        const QString wanted = t.mkdir(typed);
        MultiDirectoryPicker picker;
        picker.open();
        QStringList warnings;
        ModalAnswerer answers([&](QWidget* modal) {
            if (modal != &picker) {
                warnings << modal->windowTitle();
                qobject_cast<QDialog*>(modal)->reject();
            }
        });
        QVERIFY(take_the_keyboard(&picker));
        QStringList chosen;
        FolderMenu menu(QStringLiteral("Keep &copies in a folder"), &picker,
                        [&chosen](const QString& folder) { chosen << folder; });
        QLineEdit* into = field_of(field, picker, menu, {twin, wanted});
        QVERIFY(into != nullptr);
        const bool path = into == picker.path_input();
        const QString start = path ? t.root() + u'/' : QString();
        into->setText(start);
        into->end(false);
        QTRY_VERIFY(QApplication::focusWidget() == into);

        ServerKeys server;
        QString text_before_return;
        bool keys_done = false;
        // Return once the text is in: the field's own answer to it.
        QObject::connect(into, &QLineEdit::textChanged, into, [&](const QString& now) {
            if (now == start + typed) {
                text_before_return = now;
            }
        });
        // xdotool's delay is two keys' time: it types a key every half of it.
        send_keys(QStringLiteral("xdotool type --delay %1 '%2' && sleep 0.2 && "
                                 "xdotool key --delay 0 Return")
                      .arg(2 * ms_a_key)
                      .arg(typed),
                  [&] { keys_done = true; });
        QVERIFY(QTest::qWaitFor([&] { return keys_done; }, RUN_TIMEOUT_MS));
        qInfo("server: %s", qPrintable(server.told()));
        QCOMPARE(text_before_return, start + typed);
        if (path) {
            QCOMPARE(into->text(), start + typed);
            QTRY_VERIFY(!picker.checking_path());
            QCOMPARE(warnings, QStringList());
            QCOMPARE(picker.selected_directories(), QStringList{wanted});
        } else {
            QCOMPARE(chosen, QStringList{wanted});
        }
        QVERIFY(picker.isVisible());
        menu.hide();
        picker.reject();
    }

    // Tab held in the folder picker moves the focus at every repeat that
    // reaches it, through the path field, the tree and "Cancel" again and again.
    void a_held_tab_cycles_through_the_picker_data() { add_hold_rows(); }
    void a_held_tab_cycles_through_the_picker() {
        QFETCH(int, how);
        MultiDirectoryPicker picker;
        picker.open();
        QVERIFY(take_the_keyboard(&picker));
        picker.path_input()->setFocus();
        QTRY_VERIFY(QApplication::focusWidget() == picker.path_input());
        QAbstractButton* cancel = button_of(&picker, QStringLiteral("Cancel"));
        QVERIFY(cancel != nullptr);

        KeyCounter keys;
        int moves = 0;
        QSet<QWidget*> visited;
        const auto counting =
            connect(qApp, &QApplication::focusChanged, this, [&](QWidget*, QWidget* now) {
                ++moves;
                visited.insert(now);
            });
        bool key_up = false;
        hold_key(Hold(how), QStringLiteral("Tab"), [&] { key_up = true; });
        QVERIFY(QTest::qWaitFor([&] { return key_up; }, RUN_TIMEOUT_MS));
        disconnect(counting);
        int presses = 0;
        for (QWidget* widget :
             {static_cast<QWidget*>(picker.path_input()), static_cast<QWidget*>(picker.tree()),
              static_cast<QWidget*>(cancel)}) {
            presses += keys.reached(widget, Qt::Key_Tab);
        }
        qInfo("%d Tab presses, %d focus moves; %s", presses, moves, qPrintable(keys.told()));
        QVERIFY(presses > 5);
        QCOMPARE(moves, presses);
        QVERIFY(visited.contains(cancel));
        QVERIFY(visited.contains(picker.tree()));
        QVERIFY(visited.contains(picker.path_input()));
        picker.reject();
    }

    // Escape held from the main window through the analysis: the chooser
    // shows under it and stays open; nothing moves.
    void escape_held_through_the_analysis_leaves_the_chooser_open_data() { add_hold_rows(); }
    void escape_held_through_the_analysis_leaves_the_chooser_open() {
        QFETCH(int, how);
        test::PerUserFolders per_user;
        test::TempTree t;
        write_pairs(t, 20);
        const auto before = t.snapshot();
        test::MainWindowFakes fakes;
        MainWindow window(fakes.services());
        window.show();
        QVERIFY(take_the_keyboard(&window));
        MoveDuplicatesPanel* move = window.move_panel();
        window.tabs()->setCurrentWidget(move);
        move->dirs_to_clean()->set_directories({t.path("photos")});

        KeyCounter keys;
        bool key_up = false;
        QPointer<QWidget> chooser;
        hold_key(Hold(how), QStringLiteral("Escape"), [&] { key_up = true; });
        // The key is down in the main window once its first press got there.
        QVERIFY(QTest::qWaitFor([&] { return keys.reached(window.windowTitle()) > 0; },
                                RUN_TIMEOUT_MS));
        ModalAnswerer answers([&](QWidget* modal) {
            if (qobject_cast<InternalDuplicatesDialog*>(modal) == nullptr) {
                button_of(modal, QStringLiteral("Yes"))->click();
                return;
            }
            chooser = modal;
            // The chooser sees the rest of the hold; then it must still be up.
            QVERIFY(QTest::qWaitFor([&] { return key_up; }, RUN_TIMEOUT_MS));
            QVERIFY(modal->isVisible());
            qobject_cast<QDialog*>(modal)->reject();
        });
        QTest::mouseClick(move->move_button(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(key_up && !move->run().under_way(), RUN_TIMEOUT_MS);
        QVERIFY2(!chooser.isNull() || answers.count() > 0, "no chooser showed");
        QCOMPARE(answers.last().class_name, QStringLiteral("mervak::InternalDuplicatesDialog"));
        qInfo("%s", qPrintable(keys.told()));
        QVERIFY(keys.reached(answers.last().title) > 5);
        QCOMPARE(t.snapshot(), before);
    }

    // Return pressed on File > Revert Moves… and held: the dialog opens under
    // it and its list comes; nothing is reverted.
    void return_held_on_revert_moves_reverts_nothing_data() { add_hold_rows(); }
    void return_held_on_revert_moves_reverts_nothing() {
        QFETCH(int, how);
        test::PerUserFolders per_user;
        test::TempTree t;
        write_pairs(t, 5);
        test::MainWindowFakes fakes;
        MainWindow window(fakes.services());
        window.show();
        QVERIFY(take_the_keyboard(&window));
        MoveDuplicatesPanel* move = window.move_panel();
        window.tabs()->setCurrentWidget(move);
        move->dirs_to_clean()->set_directories({t.path("photos")});
        {
            ModalAnswerer answers([](QWidget* modal) {
                if (auto* chooser = qobject_cast<InternalDuplicatesDialog*>(modal)) {
                    chooser->keep_in_every_set(KeepRule::SHORTEST_PATH);
                    button_of(modal, QStringLiteral("Move Selected Aside"))->click();
                    return;
                }
                button_of(modal, QStringLiteral("Yes"))->click();
            });
            QTest::mouseClick(move->move_button(), Qt::LeftButton);
            QTRY_VERIFY_WITH_TIMEOUT(!move->run().under_way(), RUN_TIMEOUT_MS);
        }
        const auto moved = t.snapshot();
        QVERIFY(t.exists("photos/duplicates/copies/0.jpg"));

        QMenu* file = window.findChild<QMenuBar*>()->actions()[0]->menu();
        QAction* revert = file->actions()[0];
        QVERIFY(revert->text().contains(QStringLiteral("Revert Moves")));
        file->popup(window.mapToGlobal(QPoint(20, 20)));
        QTRY_VERIFY(QApplication::activePopupWidget() == file);
        file->setActiveAction(revert);
        KeyCounter keys;
        bool key_up = false;
        QString shown;
        bool stayed = false;
        ModalAnswerer answers([&](QWidget* modal) {
            shown = modal->windowTitle();
            QVERIFY(QTest::qWaitFor([&] { return key_up; }, RUN_TIMEOUT_MS));
            stayed = modal->isVisible() && !move->run().under_way() && t.snapshot() == moved;
            qobject_cast<QDialog*>(modal)->reject();
        });
        hold_key(Hold(how), QStringLiteral("Return"), [&] { key_up = true; });
        QTRY_VERIFY_WITH_TIMEOUT(key_up && answers.count() == 1 && top_modal() == nullptr,
                                 RUN_TIMEOUT_MS);
        QCOMPARE(shown, QStringLiteral("Revert Moves"));
        qInfo("%s", qPrintable(keys.told()));
        QVERIFY(keys.reached(shown) > 5);
        QVERIFY(stayed);
        QVERIFY(!move->run().under_way());
        QCOMPARE(t.snapshot(), moved);
        QVERIFY(!list_runs().first().is_reverted());
    }

    // Return held on the update offer: the press takes "Install now"; the
    // download fails at once and the failure's "Try again" shows under the held
    // key, which presses it no more: one download, nothing installed.
    void return_held_on_the_update_offer_installs_nothing_data() { add_hold_rows(); }
    void return_held_on_the_update_offer_installs_nothing() {
        QFETCH(int, how);
        test::UpdateFakes fakes;
        fakes.download_script = [](test::FakeDownload& w) {
            w.then([](test::FakeDownload& d) {
                Q_EMIT d.download_failed(DownloadFailure{FailureKind::NETWORK, 0, 1000, QString(),
                                                         QStringLiteral("/tmp")});
            });
        };
        const UpdateManifest offer{QStringLiteral("9.0.0"),
                                   QStringLiteral("https://127.0.0.1/mervak-setup.exe"),
                                   QString(64, u'a'),
                                   1000,
                                   {}};
        UpdateDialog dialog(nullptr, offer, fakes.services());
        dialog.show();
        QVERIFY(take_the_keyboard(&dialog));
        QCOMPARE(dialog.primary_button()->text(), QStringLiteral("Install now"));
        KeyCounter keys;
        bool key_up = false;
        hold_key(Hold(how), QStringLiteral("Return"), [&] { key_up = true; });
        QVERIFY(QTest::qWaitFor([&] { return key_up; }, RUN_TIMEOUT_MS));
        qInfo("%s", qPrintable(keys.told()));
        QVERIFY(keys.reached(dialog.windowTitle()) > 5);
        QCOMPARE(int(fakes.downloads.size()), 1);
        QVERIFY(fakes.launched.isEmpty());
        QVERIFY(dialog.isVisible());
        QCOMPARE(dialog.primary_button()->text(), QStringLiteral("Try again"));
    }
};

int main(int argc, char** argv) {
    mervak::test::SettingsSandbox sandbox;
    QApplication app(argc, argv);
    TestHeldKeysOnXvfb test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_held_keys_on_xvfb.moc"
