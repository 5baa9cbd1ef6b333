// A held key as an X server sends it: repeats as release + press pairs of one
// time stamp, flagged as repeats only sometimes. The judge tells a repeat by the
// flag, the stamps and the repeat interval; a dialog or a menu that shows under a
// held key answers nothing until the key is pressed again; a key held on a
// dialog answers it once and not the question it opens; a view that changes
// under a key forgets it. A person's own quick presses still answer, a tap's
// release that went beneath the question included, and text typed or held in a
// field is never held back.

#include "gui/dialogs/base.h"
#include "gui/dialogs/held_keys.h"
#include "gui/widgets/duplicate_set_rules.h"

#include "support/gui/held_keys.h"
#include "support/settings_sandbox.h"

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>
#include <QSet>
#include <QTest>
#include <QVBoxLayout>

#include <utility>

using namespace mervak;

namespace {

// How a held key's repeats come, one of the rows' kinds.
enum class Repeats {
    Flagged,
    SameStamp,
    AdjacentStamp,
    WithinInterval,
    PressesAlone,
    ReleasesElsewhere
};

// The repeat interval at the toolkit's default rate of 30 a second.
constexpr int INTERVAL_MS = 33;
// As far apart as an X server's repeats at its default rate.
constexpr quint64 REPEAT_MS = 40;

// `times` repeats of `key`, the first at `time`; returns the time after them.
quint64 send_repeats(Repeats kind, Qt::Key key, quint64 time, int times,
                     Qt::KeyboardModifiers mods = Qt::NoModifier) {
    for (int i = 0; i < times; ++i, time += REPEAT_MS) {
        switch (kind) {
        case Repeats::Flagged:
            test::send_stamped_key(false, key, time, true, mods);
            test::send_stamped_key(true, key, time, true, mods);
            break;
        case Repeats::SameStamp:
            test::stamped_repeat(key, time, time, mods);
            break;
        case Repeats::AdjacentStamp:
            test::stamped_repeat(key, time, time + 1, mods);
            break;
        case Repeats::WithinInterval:
            test::stamped_repeat(key, time, time + INTERVAL_MS - 3, mods);
            break;
        case Repeats::PressesAlone:
            // Each press within the interval of the one before, no release between.
            test::send_stamped_key(true, key, time, false, mods);
            test::send_stamped_key(true, key, time + INTERVAL_MS - 3, false, mods);
            break;
        case Repeats::ReleasesElsewhere:
            // Each pair's release went to the window beneath the one in front.
            test::send_release_elsewhere(key, time);
            test::send_stamped_key(true, key, time, false, mods);
            break;
        }
    }
    return time;
}

// The presses that `times` repeats of that kind make.
int presses_of(Repeats kind, int times) {
    return kind == Repeats::PressesAlone ? 2 * times : times;
}

constexpr std::pair<const char*, Repeats> REPEAT_KINDS[] = {
    {"flagged repeats", Repeats::Flagged},
    {"unflagged pairs, one stamp", Repeats::SameStamp},
    {"unflagged pairs, adjacent stamps", Repeats::AdjacentStamp},
    {"unflagged pairs within the interval", Repeats::WithinInterval},
    {"unflagged presses within the interval", Repeats::PressesAlone},
    {"unflagged pairs whose releases went beneath", Repeats::ReleasesElsewhere}};

void add_repeat_rows() {
    for (const auto& [name, kind] : REPEAT_KINDS) {
        QTest::newRow(name) << int(kind);
    }
}

struct Answers {
    int yes = 0;
    int no = 0;
    int closed = 0; // by a button or by Escape
};

// A question with "No" and the default "Yes", counting its answers.
MervakDialog* question(const QString& title, Answers& answers, QWidget* parent = nullptr) {
    auto* dialog = new MervakDialog(title, parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    QPushButton* no = dialog->add_ghost_button(QStringLiteral("&No"));
    QPushButton* yes = dialog->add_primary_button(QStringLiteral("&Yes"));
    QObject::connect(no, &QPushButton::clicked, dialog, [dialog, &answers] {
        ++answers.no;
        dialog->reject();
    });
    QObject::connect(yes, &QPushButton::clicked, dialog, [dialog, &answers] {
        ++answers.yes;
        dialog->accept();
    });
    QObject::connect(dialog, &QDialog::finished, dialog, [&answers] { ++answers.closed; });
    return dialog;
}

// The key that types `c` in the rows' texts.
Qt::Key key_of(QChar c) {
    return c == u' ' ? Qt::Key_Space : Qt::Key(Qt::Key_A + (c.unicode() - u'a'));
}

// Types `text` key by key, one key every `ms_a_key` milliseconds from `time`,
// each held for half of that; returns the time after the last.
quint64 type_stamped(const QString& text, int ms_a_key, quint64 time) {
    for (const QChar c : text) {
        test::send_stamped_key(true, key_of(c), time, false);
        test::send_stamped_key(false, key_of(c), time + quint64(ms_a_key / 2), false);
        time += quint64(ms_a_key);
    }
    return time;
}

} // namespace

class TestHeldKeys : public QObject {
    Q_OBJECT
    quint64 clock_ = 1000000;

    // A time stamp well after every one used before, as the server's clock runs on.
    quint64 later() { return clock_ += 10000; }

private Q_SLOTS:
    void init() {
        // What a key did in the row before is long past.
        later();
    }

    // One judge, events in order; the last press's verdict.
    void the_judge_tells_a_repeat_by_flag_stamps_and_interval_data() {
        QTest::addColumn<QString>("events"); // "P|R key time [f]" separated by ';'
        QTest::addColumn<bool>("repeat");
        QTest::newRow("a first press") << "P 1 100" << false;
        QTest::newRow("a flagged press") << "P 1 100 f" << true;
        QTest::newRow("a pair at one stamp") << "P 1 50;R 1 100;P 1 100" << true;
        QTest::newRow("a pair at adjacent stamps") << "P 1 50;R 1 100;P 1 101" << true;
        QTest::newRow("a press within the interval of its release")
            << "P 1 50;R 1 100;P 1 130" << true;
        QTest::newRow("a press within the interval of a press") << "P 1 100;P 1 120" << true;
        QTest::newRow("a press of a key already down") << "P 1 100;P 1 760" << true;
        QTest::newRow("a press long after a press whose release went elsewhere")
            << "P 1 100;P 1 5000" << false;
        QTest::newRow("a person's press after its release") << "P 1 100;R 1 160;P 1 230" << false;
        QTest::newRow("a press after a pause") << "P 1 100;R 1 900;P 1 1500" << false;
        QTest::newRow("another key's release at the press's stamp")
            << "P 2 50;R 2 100;P 1 100" << false;
        QTest::newRow("no stamps: the flag alone") << "P 1 0;R 1 0;P 1 0" << false;
        QTest::newRow("no stamps, flagged") << "P 1 0;R 1 0 f;P 1 0 f" << true;
        QTest::newRow("a stamp before the last") << "R 1 500;P 1 100" << false;
        QTest::newRow("one press delivered again keeps its verdict")
            << "R 1 100;P 1 100;P 1 100" << true;
        QTest::newRow("a new press delivered again keeps its verdict")
            << "R 1 100;P 1 900;P 1 900" << false;
        // "E": a release the window system sent where no event came of it.
        QTest::newRow("a tap's release seen only elsewhere, then a person's press")
            << "P 1 100;E 1 105;P 1 500" << false;
        QTest::newRow("a tap's release told before its press was judged")
            << "E 1 105;P 1 100;P 1 500" << false;
        QTest::newRow("a pair whose release went elsewhere") << "P 1 100;E 1 760;P 1 760" << true;
        QTest::newRow("a pair at adjacent stamps whose release went elsewhere")
            << "P 1 100;E 1 760;P 1 761" << true;
        QTest::newRow("a press within the interval of a release seen elsewhere")
            << "P 1 100;E 1 105;P 1 130" << true;
        QTest::newRow("a release elsewhere at the press's own stamp came before it")
            << "P 1 100;E 1 100;P 1 500" << true;
        QTest::newRow("a release elsewhere after the press judged")
            << "E 1 900;P 1 100;P 1 500" << true;
        QTest::newRow("another key's release elsewhere") << "P 1 100;E 2 105;P 1 500" << true;
    }
    void the_judge_tells_a_repeat_by_flag_stamps_and_interval() {
        QFETCH(QString, events);
        KeyRepeatJudge judge(INTERVAL_MS);
        bool verdict = false;
        for (const QString& text : events.split(QLatin1Char(';'))) {
            const QStringList parts = text.split(QLatin1Char(' '));
            if (parts[0] == QStringLiteral("E")) {
                judge.released_elsewhere(parts[1].toInt(), parts[2].toULongLong());
                continue;
            }
            const KeyStroke stroke{.press = parts[0] == QStringLiteral("P"),
                                   .key = parts[1].toInt(),
                                   .time = parts[2].toULongLong(),
                                   .flagged_repeat = parts.size() > 3};
            const bool judged = judge.is_repeat(stroke);
            if (stroke.press) {
                verdict = judged;
            } else {
                QVERIFY(!judged);
            }
        }
        QTEST(verdict, "repeat");
    }

    // A key already down when the question shows (its press, and for some rows
    // the release of its first repeat, went to the window beneath) answers
    // nothing however its repeats come; the same key pressed afresh answers.
    void a_key_held_from_before_the_show_answers_nothing_data() {
        QTest::addColumn<int>("repeats");
        QTest::addColumn<int>("key");
        QTest::addColumn<bool>("split_pair");
        for (const auto& [key, name] :
             {std::pair{Qt::Key_Return, "Return, "}, std::pair{Qt::Key_Escape, "Escape, "},
              std::pair{Qt::Key_Space, "Space, "}}) {
            for (const auto& [what, kind] : REPEAT_KINDS) {
                QTest::addRow("%s%s", name, what) << int(kind) << int(key) << false;
            }
        }
        QTest::newRow("Return, the show between a pair's release and press")
            << int(Repeats::SameStamp) << int(Qt::Key_Return) << true;
        QTest::newRow("Escape, the show between a pair's release and press")
            << int(Repeats::SameStamp) << int(Qt::Key_Escape) << true;
    }
    void a_key_held_from_before_the_show_answers_nothing() {
        QFETCH(int, repeats);
        QFETCH(int, key);
        QFETCH(bool, split_pair);
        const auto k = Qt::Key(key);
        QWidget beneath;
        auto* field = new QLineEdit(&beneath);
        beneath.show();
        QVERIFY(QTest::qWaitForWindowActive(&beneath));
        field->setFocus();
        quint64 t = later();
        test::send_stamped_key(true, k, t, false); // lands in the window beneath
        t += 660;
        quint64 pair_at = t;
        if (split_pair) {
            test::send_stamped_key(false, k, t, false);
            t += REPEAT_MS;
        }

        Answers answers;
        QPointer<MervakDialog> dialog = question(QStringLiteral("Question"), answers);
        if (k == Qt::Key_Space) {
            // Space presses the focused button, not the default.
            dialog->set_initial_focus(dialog->findChild<QPushButton*>("dialogPrimary"));
        }
        dialog->open();
        QVERIFY(QTest::qWaitForWindowActive(dialog));
        if (split_pair) {
            test::send_stamped_key(true, k, pair_at, false);
        }
        t = send_repeats(Repeats(repeats), k, t, 25);
        test::send_stamped_key(false, k, t, false);
        QCoreApplication::processEvents();
        QVERIFY(dialog && dialog->isVisible());
        QCOMPARE(answers.closed, 0);
        for (auto* button : dialog->findChildren<QPushButton*>()) {
            QVERIFY(!button->isDown());
        }

        // Pressed afresh after a pause: it answers at once.
        t += 400;
        test::send_stamped_key(true, k, t, false);
        test::send_stamped_key(false, k, t + 80, false);
        QTRY_VERIFY(dialog.isNull() || !dialog->isVisible());
        QCOMPARE(answers.closed, 1);
        QCOMPARE(answers.yes, k == Qt::Key_Escape ? 0 : 1);
    }

    // Return pressed on a dialog whose "Yes" opens a question, as "Move
    // Selected Aside" opens "Confirm Move", and held: the dialog is answered
    // once, by the press, and the question stays unanswered however the repeats
    // come. A person's second press, as quick as a person presses, does answer it.
    void a_key_held_on_a_dialog_answers_it_once_and_not_its_question_data() {
        QTest::addColumn<int>("repeats");
        add_repeat_rows();
    }
    void a_key_held_on_a_dialog_answers_it_once_and_not_its_question() {
        QFETCH(int, repeats);
        Answers first;
        Answers second;
        QPointer<MervakDialog> chooser = question(QStringLiteral("Chooser"), first);
        QPointer<MervakDialog> confirm;
        QObject::connect(chooser->findChild<QPushButton*>("dialogPrimary"), &QPushButton::clicked,
                         [&] {
                             confirm = question(QStringLiteral("Confirm"), second);
                             confirm->open();
                         });
        chooser->open();
        QVERIFY(QTest::qWaitForWindowActive(chooser));

        quint64 t = later();
        test::send_stamped_key(true, Qt::Key_Return, t, false);
        QCOMPARE(first.yes, 1);
        QVERIFY(confirm);
        QVERIFY(QTest::qWaitForWindowActive(confirm));
        t = send_repeats(Repeats(repeats), Qt::Key_Return, t + 660, 25);
        test::send_stamped_key(false, Qt::Key_Return, t, false);
        QCoreApplication::processEvents();
        QVERIFY(confirm && confirm->isVisible());
        QCOMPARE(second.closed, 0);
        QCOMPARE(first.yes + first.no, 1);

        test::send_stamped_key(true, Qt::Key_Return, t + 70, false);
        test::send_stamped_key(false, Qt::Key_Return, t + 140, false);
        QTRY_VERIFY(confirm.isNull() || !confirm->isVisible());
        QCOMPARE(second.yes, 1);
    }

    // A quick tap of Return on a dialog whose "Yes" opens a question: the
    // tap's release goes to the dialog beneath the question, where the toolkit
    // gives it to no widget, and only the window system's own event shows it.
    // The person's second press, however soon, answers the question.
    // The window system's events reach the watcher before the toolkit
    // delivers them, so the release of a key never seen may come before its
    // press: it waits for the press.
    void a_tap_whose_release_went_beneath_lets_the_next_press_answer_data() {
        QTest::addColumn<int>("hold_ms");
        QTest::addColumn<int>("gap_ms");
        QTest::addColumn<bool>("release_first");
        for (const int hold : {5, 80}) {
            for (const int gap : {100, 400, 700}) {
                QTest::addRow("held %d ms, pressed again %d ms later", hold, gap)
                    << hold << gap << false;
            }
        }
        QTest::newRow("a new key's release told before its press, again 100 ms later")
            << 5 << 100 << true;
    }
    void a_tap_whose_release_went_beneath_lets_the_next_press_answer() {
        QFETCH(int, hold_ms);
        QFETCH(int, gap_ms);
        QFETCH(bool, release_first);
        // A key code no event has carried yet, for the release told first.
        static quint32 unseen_code = 200;
        const quint32 code = release_first ? unseen_code++ : 0;
        Answers first;
        Answers second;
        QPointer<MervakDialog> chooser = question(QStringLiteral("Chooser"), first);
        QPointer<MervakDialog> confirm;
        QObject::connect(chooser->findChild<QPushButton*>("dialogPrimary"), &QPushButton::clicked,
                         [&] {
                             confirm = question(QStringLiteral("Confirm"), second);
                             confirm->open();
                         });
        chooser->open();
        QVERIFY(QTest::qWaitForWindowActive(chooser));

        const quint64 t = later();
        if (release_first) {
            test::send_release_elsewhere(Qt::Key_Return, t + quint64(hold_ms), code);
        }
        test::send_stamped_key(true, Qt::Key_Return, t, false, Qt::NoModifier, code);
        QCOMPARE(first.yes, 1);
        QVERIFY(confirm);
        if (!release_first) {
            test::send_release_elsewhere(Qt::Key_Return, t + quint64(hold_ms), code);
        }
        QVERIFY(QTest::qWaitForWindowActive(confirm));
        const quint64 again = t + quint64(hold_ms + gap_ms);
        test::send_stamped_key(true, Qt::Key_Return, again, false, Qt::NoModifier, code);
        test::send_stamped_key(false, Qt::Key_Return, again + quint64(hold_ms), false,
                               Qt::NoModifier, code);
        QTRY_VERIFY(confirm.isNull() || !confirm->isVisible());
        QCOMPARE(second.yes, 1);
        QCOMPARE(first.closed, 1);
    }

    // A key held in a dialog's text field types, or takes away, as anywhere,
    // however its repeats come: the watcher holds back only keys that answer.
    void a_held_key_repeats_in_a_dialogs_text_field_data() {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("repeats");
        for (const auto& [key, name] :
             {std::pair{Qt::Key_Space, "Space, "}, std::pair{Qt::Key_Backspace, "Backspace, "},
              std::pair{Qt::Key_A, "A, "}}) {
            for (const auto& [what, kind] : REPEAT_KINDS) {
                QTest::addRow("%s%s", name, what) << int(key) << int(kind);
            }
        }
    }
    void a_held_key_repeats_in_a_dialogs_text_field() {
        QFETCH(int, key);
        QFETCH(int, repeats);
        const auto k = Qt::Key(key);
        constexpr int TIMES = 25;
        Answers answers;
        QPointer<MervakDialog> dialog = question(QStringLiteral("Path"), answers);
        const auto gone = qScopeGuard([&] { delete dialog.data(); });
        auto* field = new QLineEdit(QString(80, u'x'));
        dialog->body()->addWidget(field);
        dialog->set_initial_focus(field);
        dialog->open();
        QVERIFY(QTest::qWaitForWindowActive(dialog));
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(field));
        field->end(false);

        quint64 t = later();
        test::send_stamped_key(true, k, t, false);
        t = send_repeats(Repeats(repeats), k, t + 660, TIMES);
        test::send_stamped_key(false, k, t, false);
        const int presses = 1 + presses_of(Repeats(repeats), TIMES);
        if (k == Qt::Key_Backspace) {
            QCOMPARE(field->text(), QString(80 - presses, u'x'));
        } else {
            QCOMPARE(field->text(),
                     QString(80, u'x') + QString(presses, k == Qt::Key_A ? u'a' : u' '));
        }
        QVERIFY(dialog && dialog->isVisible());
        QCOMPARE(answers.closed, 0);
    }

    // Text typed quickly, the same key twice within a repeat interval of its
    // release (two spaces, two letters), reaches a dialog's field and a menu's
    // filter whole: the filter then shows only the folder with both spaces.
    void text_typed_quickly_reaches_the_field_whole_data() {
        QTest::addColumn<bool>("in_menu");
        QTest::addColumn<int>("ms_a_key");
        for (const int ms : {1, 10, 30}) {
            QTest::addRow("a dialog's field, %d ms a key", ms) << false << ms;
            QTest::addRow("a menu's filter, %d ms a key", ms) << true << ms;
        }
    }
    void text_typed_quickly_reaches_the_field_whole() {
        QFETCH(bool, in_menu);
        QFETCH(int, ms_a_key);
        const QString typed = QStringLiteral("aall  bbb");
        Answers answers;
        QPointer<MervakDialog> dialog = question(QStringLiteral("Path"), answers);
        auto* field = new QLineEdit;
        dialog->body()->addWidget(field);
        dialog->set_initial_focus(field);
        dialog->open();
        QVERIFY(QTest::qWaitForWindowActive(dialog));
        const QStringList folders{QStringLiteral("/music/aall bbb"),
                                  QStringLiteral("/music/aall  bbb"),
                                  QStringLiteral("/music/other")};
        FolderMenu menu(QStringLiteral("Keep &copies in a folder"), dialog, [](const QString&) {});
        QLineEdit* into = field;
        if (in_menu) {
            menu.set_folders(folders);
            menu.popup(dialog->mapToGlobal(QPoint(10, 10)));
            QTRY_VERIFY(QApplication::activePopupWidget() == &menu);
            menu.filter_field()->setFocus();
            into = menu.filter_field();
        }
        QCOMPARE(test::where_keys_land(), static_cast<QWidget*>(into));

        type_stamped(typed, ms_a_key, later());
        QCOMPARE(into->text(), typed);
        if (in_menu) {
            QCOMPARE(menu.entries(), QStringList{folders[1]});
            menu.hide();
        }
        QCOMPARE(answers.closed, 0);
    }

    // Tab held in a dialog moves the focus on at every repeat, over the
    // buttons as over the field.
    void a_held_tab_moves_the_focus_at_every_repeat_data() {
        QTest::addColumn<int>("repeats");
        add_repeat_rows();
    }
    void a_held_tab_moves_the_focus_at_every_repeat() {
        QFETCH(int, repeats);
        constexpr int TIMES = 12;
        Answers answers;
        QPointer<MervakDialog> dialog = question(QStringLiteral("Path"), answers);
        auto* field = new QLineEdit;
        dialog->body()->addWidget(field);
        dialog->set_initial_focus(field);
        dialog->open();
        QVERIFY(QTest::qWaitForWindowActive(dialog));
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(field));
        int moves = 0;
        QSet<QWidget*> visited;
        const auto counting =
            connect(qApp, &QApplication::focusChanged, this, [&](QWidget*, QWidget* now) {
                ++moves;
                visited.insert(now);
            });
        quint64 t = later();
        test::send_stamped_key(true, Qt::Key_Tab, t, false);
        t = send_repeats(Repeats(repeats), Qt::Key_Tab, t + 660, TIMES);
        test::send_stamped_key(false, Qt::Key_Tab, t, false);
        disconnect(counting);
        QCOMPARE(moves, 1 + presses_of(Repeats(repeats), TIMES));
        // Every one of them: the field and both buttons.
        QCOMPARE(visited.size(), qsizetype(3));
        QCOMPARE(answers.closed, 0);
        dialog->reject();
    }

    // A quick double press by a person, release to press as quick as a person
    // lifts and presses a key: the first press answers the dialog, the second
    // its question.
    void a_quick_double_press_answers_both_dialogs() {
        Answers first;
        Answers second;
        QPointer<MervakDialog> chooser = question(QStringLiteral("Chooser"), first);
        QPointer<MervakDialog> confirm;
        QObject::connect(chooser->findChild<QPushButton*>("dialogPrimary"), &QPushButton::clicked,
                         [&] {
                             confirm = question(QStringLiteral("Confirm"), second);
                             confirm->open();
                         });
        chooser->open();
        QVERIFY(QTest::qWaitForWindowActive(chooser));
        const quint64 t = later();
        test::send_stamped_key(true, Qt::Key_Return, t, false);
        QVERIFY(confirm);
        QVERIFY(QTest::qWaitForWindowActive(confirm));
        test::send_stamped_key(false, Qt::Key_Return, t + 50, false);
        test::send_stamped_key(true, Qt::Key_Return, t + 100, false);
        test::send_stamped_key(false, Qt::Key_Return, t + 150, false);
        QTRY_VERIFY(confirm.isNull() || !confirm->isVisible());
        QCOMPARE(first.yes, 1);
        QCOMPARE(second.yes, 1);
    }

    // Space pressed on a button whose view then changes (the update dialog's
    // offer turning into its failure): the release clicks nothing in the new
    // view and the button comes up; a fresh Space clicks it.
    // Keys held when the application lost the keyboard count as up: their
    // releases went to another program, and the next press is new.
    void a_key_down_when_the_application_lost_the_keyboard_counts_as_up() {
        KeyRepeatJudge judge(INTERVAL_MS);
        QVERIFY(!judge.is_repeat({.press = true, .key = 1, .time = 100, .flagged_repeat = false}));
        judge.forget_keys_down();
        QVERIFY(!judge.is_repeat({.press = true, .key = 1, .time = 900, .flagged_repeat = false}));
        QVERIFY(judge.is_repeat({.press = true, .key = 1, .time = 1500, .flagged_repeat = false}));
    }

    void a_view_that_changes_under_a_key_forgets_it() {
        MervakDialog dialog(QStringLiteral("Update"));
        QPushButton* button = dialog.add_primary_button(QStringLiteral("Install now"));
        int clicks = 0;
        QObject::connect(button, &QPushButton::clicked, &dialog, [&] { ++clicks; });
        dialog.set_initial_focus(button);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(button));

        quint64 t = later();
        test::send_stamped_key(true, Qt::Key_Space, t, false);
        QVERIFY(button->isDown());
        button->setText(QStringLiteral("Try again"));
        forget_keys_down(&dialog);
        QVERIFY(!button->isDown());
        t = send_repeats(Repeats::SameStamp, Qt::Key_Space, t + 660, 10);
        test::send_stamped_key(false, Qt::Key_Space, t, false);
        QCOMPARE(clicks, 0);

        test::send_stamped_key(true, Qt::Key_Space, t + 300, false);
        test::send_stamped_key(false, Qt::Key_Space, t + 380, false);
        QCOMPARE(clicks, 1);
    }

    // A menu that opens under a held Return (a key down before it showed)
    // takes no entry from its repeats; a fresh Return takes the current one.
    void a_menu_shown_under_a_held_key_takes_no_entry_data() {
        QTest::addColumn<int>("repeats");
        add_repeat_rows();
    }
    void a_menu_shown_under_a_held_key_takes_no_entry() {
        QFETCH(int, repeats);
        QWidget window;
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        quint64 t = later();
        test::send_stamped_key(true, Qt::Key_Return, t, false);
        QMenu menu(&window);
        int taken = 0;
        QAction* entry = menu.addAction(QStringLiteral("Keep the newest"));
        QObject::connect(entry, &QAction::triggered, &menu, [&] { ++taken; });
        menu.popup(window.mapToGlobal(QPoint(10, 10)));
        QTRY_VERIFY(QApplication::activePopupWidget() == &menu);
        menu.setActiveAction(entry);
        t = send_repeats(Repeats(repeats), Qt::Key_Return, t + 660, 25);
        test::send_stamped_key(false, Qt::Key_Return, t, false);
        QCoreApplication::processEvents();
        QCOMPARE(taken, 0);
        QVERIFY(menu.isVisible());

        test::send_stamped_key(true, Qt::Key_Return, t + 300, false);
        QCOMPARE(taken, 1);
        test::send_stamped_key(false, Qt::Key_Return, t + 380, false);
    }
};

int main(int argc, char** argv) {
    mervak::test::SettingsSandbox sandbox;
    QApplication app(argc, argv);
    TestHeldKeys test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_held_keys.moc"
