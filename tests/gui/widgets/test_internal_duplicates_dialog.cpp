// The move-aside chooser and its set frames: the last unticked copy locks, the bulk
// operations (keep by rule, in a folder, invert) and what each button leaves behind.

#include "gui/settings.h"
#include "gui/theme/scale.h"
#include "gui/widgets/internal_duplicates_dialog.h"

#include "support/gui/duplicate_sets.h"
#include "support/gui/modal_answerer.h"
#include "support/gui/render_shot.h"
#include "support/settings_sandbox.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>
#include <QToolButton>

#include <memory>

using namespace mervak;
using mervak::test::close_by_title_bar;
using mervak::test::file_info;
using mervak::test::menu_entry;
using mervak::test::ModalAnswerer;

namespace {

// The set's tick states, row by row, as "x" (ticked) and "." (unticked).
QString ticks(const DuplicateSet& set) {
    QString out;
    for (const auto& pair : set.checkboxes) {
        out += pair.first->isChecked() ? u'x' : u'.';
    }
    return out;
}

// The locked row (disabled, hint shown), -1 for none; fails on a second lock.
int locked_row(const DuplicateSet& set) {
    int locked = -1;
    for (int i = 0; i < set.checkboxes.size(); ++i) {
        const bool disabled = !set.checkboxes[i].first->isEnabled();
        const bool hinted = set.hints()[i]->isVisibleTo(&set);
        if (disabled != hinted) {
            return -2; // a hint without a lock, or the other way round
        }
        if (disabled) {
            if (locked != -1) {
                return -3;
            }
            locked = i;
        }
    }
    return locked;
}

void tick_by_hand(DuplicateSet& set, const QString& pattern) {
    for (int i = 0; i < pattern.size(); ++i) {
        if ((pattern[i] == u'x') != set.checkboxes[i].first->isChecked()) {
            set.checkboxes[i].first->click();
        }
    }
}

const FileInfoList THREE{file_info("/c/z.txt", 3.0), file_info("/a/z.txt", 9.0),
                         file_info("/b/z.txt", 1.0)};

// Sets of 2, 3 and 4 copies (9 in all); /shared holds a copy of the first two only.
DuplicateSets nine_copies() {
    DuplicateSets sets;
    sets[QStringLiteral("h2")] = {file_info("/shared/two.txt", 5.0), file_info("/x/two.txt", 7.0)};
    sets[QStringLiteral("h3")] = {file_info("/y/three.txt", 1.0),
                                  file_info("/shared/three.txt", 2.0),
                                  file_info("/x/three.txt", 3.0)};
    sets[QStringLiteral("h4")] = {file_info("/x/a/four.txt", 4.0), file_info("/x/b/four.txt", 1.0),
                                  file_info("/y/four.txt", 9.0), file_info("/z/four.txt", 2.0)};
    return sets;
}

using Outcome = std::tuple<int, QStringList, bool>;

} // namespace

class TestInternalDuplicatesDialog : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void the_last_unticked_copy_locks() {
        int changes = 0;
        DuplicateSet set(QStringLiteral("abc"), {file_info("/b/x"), file_info("/a/x")},
                         [&] { ++changes; });
        QCOMPARE(changes, 1); // construction reports once
        QCOMPARE(ticks(set), QStringLiteral(".."));
        QCOMPARE(locked_row(set), -1);
        set.checkboxes[0].first->click();
        QCOMPARE(changes, 2);
        QCOMPARE(locked_row(set), 1);
        QCOMPARE(set.hints()[1]->text(), QStringLiteral("— one copy must remain"));
        // A locked box takes no click.
        set.checkboxes[1].first->click();
        QCOMPARE(ticks(set), QStringLiteral("x."));
        set.checkboxes[0].first->click();
        QCOMPARE(changes, 3);
        QCOMPARE(locked_row(set), -1);
        QCOMPARE(set.selected_paths(), QStringList());
    }

    void three_copies_lock_and_release() {
        DuplicateSet set(QStringLiteral("abc"), THREE, {});
        tick_by_hand(set, QStringLiteral("xx."));
        QCOMPARE(locked_row(set), 2);
        QCOMPARE(set.selected_paths(), (QStringList{"/a/z.txt", "/b/z.txt"}));
        tick_by_hand(set, QStringLiteral(".x."));
        QCOMPARE(locked_row(set), -1);
    }

    void bulk_operations_keep_one_copy_data() {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("after");
        QTest::addColumn<int>("locked");
        // Rows: /a/z.txt (9.0), /b/z.txt (1.0), /c/z.txt (3.0).
        QTest::newRow("keep newest") << "..."
                                     << "newest"
                                     << ".xx" << 0;
        QTest::newRow("keep oldest over ticks") << "x.."
                                                << "oldest"
                                                << "x.x" << 1;
        QTest::newRow("keep in a folder") << "..."
                                          << "/c"
                                          << "xx." << 2;
        QTest::newRow("a folder without a copy changes nothing") << "x.."
                                                                 << "/d"
                                                                 << "x.." << -1;
        QTest::newRow("a subfolder is not the folder") << "x.."
                                                       << "/c/z"
                                                       << "x.." << -1;
        QTest::newRow("invert with nothing ticked") << "..."
                                                    << "invert"
                                                    << "..." << -1;
        QTest::newRow("invert releases the lock") << "xx."
                                                  << "invert"
                                                  << "..x" << -1;
        QTest::newRow("invert one of three") << ".x."
                                             << "invert"
                                             << "x.x" << 1;
    }
    void bulk_operations_keep_one_copy() {
        QFETCH(QString, before);
        QFETCH(QString, operation);
        QFETCH(QString, after);
        QFETCH(int, locked);
        int changes = 0;
        DuplicateSet set(QStringLiteral("abc"), THREE, [&] { ++changes; });
        tick_by_hand(set, before);
        changes = 0;
        if (operation == QLatin1String("newest")) {
            set.keep_by_rule(KeepRule::NEWEST);
        } else if (operation == QLatin1String("oldest")) {
            set.keep_by_rule(KeepRule::OLDEST);
        } else if (operation == QLatin1String("invert")) {
            set.invert();
        } else {
            set.keep_in_folder(operation);
        }
        QCOMPARE(ticks(set), after);
        QCOMPARE(locked_row(set), locked);
        QCOMPARE(changes, 0); // the chooser recounts once for a whole pass
    }

    void invert_moves_the_lock_in_a_pair() {
        DuplicateSet set(QStringLiteral("abc"), {file_info("/a/x"), file_info("/b/x")}, {});
        tick_by_hand(set, QStringLiteral("x."));
        set.invert();
        QCOMPARE(ticks(set), QStringLiteral(".x"));
        QCOMPARE(locked_row(set), 0);
    }

    void rows_follow_code_points_and_the_rules_see_that_order() {
        // Equal lengths: the shortest-path rule keeps the earliest row, the capital.
        DuplicateSet set(QStringLiteral("abc"),
                         {file_info("/x/b"), file_info("/x/B"), file_info("/x/a")}, {});
        QCOMPARE(set.checkboxes[0].second, QStringLiteral("/x/B"));
        QCOMPARE(set.checkboxes[1].second, QStringLiteral("/x/a"));
        set.keep_by_rule(KeepRule::SHORTEST_PATH);
        QCOMPARE(set.selected_paths(), (QStringList{"/x/a", "/x/b"}));
    }

    void empty_copies_and_names_show_as_written() {
        DuplicateSet set(QStringLiteral("e3b0"),
                         {file_info("/p/<b>bold.txt", 1.0, 0), file_info("/q/<b>bold.txt", 1.0, 0)},
                         {});
        QCOMPARE(set.objectName(), QStringLiteral("duplicateSet"));
        auto* heading = set.findChild<QLabel*>(QStringLiteral("setHeading"));
        auto* count = set.findChild<QLabel*>(QStringLiteral("setCount"));
        QVERIFY(heading && count);
        QCOMPARE(heading->text(), QStringLiteral("<b>bold.txt · 0.0 B · 2 files"));
        QCOMPARE(heading->textFormat(), Qt::PlainText);
        QCOMPARE(heading->accessibleDescription(), QStringLiteral("Content hash: e3b0"));
        QCOMPARE(count->text(),
                 QStringLiteral("Select the copies to move (includes empty files):"));
        QCheckBox* box = set.checkboxes[0].first;
        QCOMPARE(box->objectName(), QStringLiteral("setFile"));
        QCOMPARE(box->text(), QStringLiteral("/p/<b>bold.txt (empty)"));
        QCOMPARE(set.checkboxes[0].second, QStringLiteral("/p/<b>bold.txt"));
        // The tooltip is escaped, so the tags show rather than bold the text.
        QVERIFY(box->toolTip().contains(QStringLiteral("Full path: /p/&lt;b&gt;bold.txt")));
        QVERIFY(box->toolTip().contains(QStringLiteral("Size: 0.0 B")));
        QCOMPARE(set.hints()[0]->objectName(), QStringLiteral("lockNote"));
    }

    void a_copy_without_a_size_is_not_empty() {
        DuplicateSet set(QStringLiteral("h"), {file_info("/a", 1.0, std::nullopt), file_info("/b")},
                         {});
        QCOMPARE(set.checkboxes[0].first->text(), QStringLiteral("/a"));
        QCOMPARE(set.checkboxes[0].first->toolTip(), QStringLiteral("Full path: /a\nSize: 0.0 B"));
        QCOMPARE(set.findChild<QLabel*>(QStringLiteral("setCount"))->text(),
                 QStringLiteral("Select the copies to move:"));
    }
};

class TestInternalDuplicatesChooser : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init() { set_ui_scale(1.0); }

    void the_count_line_follows_the_select_menu() {
        InternalDuplicatesDialog dialog(nine_copies());
        QCOMPARE(dialog.count_label->text(), QStringLiteral("0 of 9 files selected"));
        QCOMPARE(dialog.count_label->objectName(), QStringLiteral("dialogFooterNote"));
        // Nothing ticked: inverting changes nothing.
        menu_entry(dialog.keep_rules_button->menu(), QStringLiteral("&Invert selection"))
            ->trigger();
        QCOMPARE(dialog.count_label->text(), QStringLiteral("0 of 9 files selected"));
        menu_entry(dialog.keep_rules_button->menu(), QStringLiteral("Keep &newest (modified)"))
            ->trigger();
        QCOMPARE(dialog.count_label->text(), QStringLiteral("6 of 9 files selected"));
        QCOMPARE(dialog.selected_paths(),
                 (QStringList{"/shared/two.txt", "/shared/three.txt", "/y/three.txt",
                              "/x/a/four.txt", "/x/b/four.txt", "/z/four.txt"}));
        menu_entry(dialog.keep_rules_button->menu(), QStringLiteral("&Invert selection"))
            ->trigger();
        QCOMPARE(dialog.count_label->text(), QStringLiteral("3 of 9 files selected"));
        QCOMPARE(dialog.selected_paths(),
                 (QStringList{"/x/two.txt", "/x/three.txt", "/y/four.txt"}));
        // A hand tick recounts at once.
        dialog.sets[2]->checkboxes[0].first->click();
        QCOMPARE(dialog.count_label->text(), QStringLiteral("4 of 9 files selected"));
    }

    void a_folder_entry_changes_only_the_sets_with_a_copy_there() {
        InternalDuplicatesDialog dialog(nine_copies());
        QMenu* folders =
            menu_entry(dialog.keep_rules_button->menu(), QStringLiteral("Keep &copies in a folder"))
                ->menu();
        QStringList listed;
        for (QAction* action : folders->actions()) {
            listed << action->text();
        }
        QCOMPARE(listed, (QStringList{"/shared", "/x", "/x/a", "/x/b", "/y", "/z"}));
        dialog.sets[2]->checkboxes[3].first->click(); // /z/four.txt in the set of four
        menu_entry(dialog.keep_rules_button->menu(), QStringLiteral("/shared"))->trigger();
        QCOMPARE(dialog.selected_paths(),
                 (QStringList{"/x/two.txt", "/x/three.txt", "/y/three.txt", "/z/four.txt"}));
        QCOMPARE(dialog.count_label->text(), QStringLiteral("4 of 9 files selected"));
    }

    void each_way_out_leaves_its_outcome_data() {
        QTest::addColumn<bool>("between");
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("question");
        QTest::addColumn<Outcome>("expected");
        const QStringList kept{"/shared/two.txt", "/shared/three.txt", "/y/three.txt",
                               "/x/a/four.txt",   "/x/b/four.txt",     "/z/four.txt"};
        const int rejected = QDialog::Rejected;
        QTest::newRow("leave as is") << false << "Leave As Is"
                                     << "" << Outcome{rejected, {}, false};
        QTest::newRow("close, one folder set") << false << "✕"
                                               << "" << Outcome{rejected, {}, false};
        QTest::newRow("escape, one folder set") << false << "Escape"
                                                << "" << Outcome{rejected, {}, false};
        QTest::newRow("move, yes") << false << "Move Selected Aside"
                                   << "Yes" << Outcome{QDialog::Accepted, kept, false};
        QTest::newRow("cancel run") << true << "Cancel Run"
                                    << "" << Outcome{rejected, {}, false};
        QTest::newRow("skip") << true << "Skip"
                              << "" << Outcome{rejected, {}, true};
        QTest::newRow("close against a reference") << true << "✕"
                                                   << "" << Outcome{rejected, {}, false};
        QTest::newRow("move against a reference, yes")
            << true << "Move Selected Aside"
            << "Yes" << Outcome{QDialog::Accepted, kept, false};
    }
    void each_way_out_leaves_its_outcome() {
        QFETCH(bool, between);
        QFETCH(QString, button);
        QFETCH(QString, question);
        QFETCH(Outcome, expected);
        InternalDuplicatesDialog dialog(nine_copies(), nullptr,
                                        {.between_directories = between, .skip_summary = {}});
        ModalAnswerer answerer;
        const auto tick_newest = [&dialog](QWidget*) {
            dialog.keep_in_every_set(KeepRule::NEWEST);
        };
        if (button == QLatin1String("✕")) {
            answerer.then(ModalAnswerer::with(
                tick_newest, [&dialog](QWidget*) { dialog.close_button()->click(); }));
        } else if (button == QLatin1String("Escape")) {
            answerer.then(ModalAnswerer::with(
                tick_newest, [](QWidget* w) { QTest::keyClick(w, Qt::Key_Escape); }));
        } else {
            answerer.then(ModalAnswerer::with(tick_newest, ModalAnswerer::click(button)));
        }
        if (!question.isEmpty()) {
            answerer.then(ModalAnswerer::click(question));
        }
        QCOMPARE(dialog.exec(), std::get<0>(expected));
        QCOMPARE(dialog.get_files_to_move(), std::get<1>(expected));
        QCOMPARE(dialog.skipped, std::get<2>(expected));
        QCOMPARE(answerer.count(), question.isEmpty() ? 1 : 2);
        QCOMPARE(answerer.seen[0].title, QStringLiteral("Internal Duplicates Detected"));
        const QStringList buttons = answerer.seen[0].buttons;
        QCOMPARE(buttons.contains(QStringLiteral("Skip")), between);
        QCOMPARE(buttons.contains(QStringLiteral("Cancel Run")), between);
        QCOMPARE(buttons.contains(QStringLiteral("Leave As Is")), !between);
        if (!question.isEmpty()) {
            QCOMPARE(answerer.seen[1].title, QStringLiteral("Confirm Move"));
            QVERIFY(answerer.seen[1].contains(
                QStringLiteral("Move 6 file(s) to the 'duplicates' folder?")));
            QVERIFY(answerer.seen[1].contains(QStringLiteral(
                "The files stay on disk — they are moved, not deleted, so you can restore them.")));
        }
    }

    void no_in_the_question_keeps_the_ticks_and_asks_again() {
        InternalDuplicatesDialog dialog(nine_copies());
        const auto tick_oldest = [&dialog](QWidget*) {
            dialog.keep_in_every_set(KeepRule::OLDEST);
        };
        ModalAnswerer answerer;
        answerer
            .then(ModalAnswerer::with(tick_oldest,
                                      ModalAnswerer::click(QStringLiteral("Move Selected Aside"))))
            .then(ModalAnswerer::click(QStringLiteral("No")))
            .then(ModalAnswerer::with(
                [&dialog](QWidget*) { QCOMPARE(dialog.selected_paths().size(), 6); },
                ModalAnswerer::click(QStringLiteral("Move Selected Aside"))))
            .then(ModalAnswerer::click(QStringLiteral("Yes")));
        QCOMPARE(dialog.exec(), int(QDialog::Accepted));
        QCOMPARE(answerer.count(), 4);
        QCOMPARE(answerer.seen[3].title, QStringLiteral("Confirm Move"));
        QCOMPARE(dialog.get_files_to_move().size(), 6);
    }

    void moving_nothing_says_so_and_stays_open() {
        InternalDuplicatesDialog dialog(nine_copies());
        ModalAnswerer answerer;
        answerer.then(ModalAnswerer::click(QStringLiteral("Move Selected Aside")))
            .then(ModalAnswerer::click(QStringLiteral("OK")))
            .then(close_by_title_bar);
        QCOMPARE(dialog.exec(), int(QDialog::Rejected));
        QCOMPARE(answerer.count(), 3);
        QCOMPARE(answerer.seen[1].title, QStringLiteral("No Files Selected"));
        QCOMPARE(answerer.seen[2].title, QStringLiteral("Internal Duplicates Detected"));
        QVERIFY(answerer.seen[1].contains(QStringLiteral("No files were selected to move.")));
        QVERIFY(dialog.get_files_to_move().isEmpty());
        QVERIFY(!dialog.skipped);
    }

    void counts_are_plain_digits() {
        DuplicateSets sets;
        // 1,250 sets of four copies; two ticked in 617 of them.
        for (int i = 0; i < 1250; ++i) {
            FileInfoList copies;
            for (const char* folder : {"/a/", "/b/", "/c/", "/d/"}) {
                copies << file_info(QString::fromLatin1(folder) + QString::number(i));
            }
            sets[QStringLiteral("h%1").arg(i)] = copies;
        }
        InternalDuplicatesDialog dialog(sets);
        for (int i = 0; i < 617; ++i) {
            dialog.sets[i]->checkboxes[0].first->setChecked(true);
            dialog.sets[i]->checkboxes[1].first->setChecked(true);
        }
        QCOMPARE(dialog.count_label->text(), QStringLiteral("1234 of 5000 files selected"));
        ModalAnswerer answerer;
        answerer.then(ModalAnswerer::click(QStringLiteral("Move Selected Aside")))
            .then(ModalAnswerer::click(QStringLiteral("No")))
            .then(close_by_title_bar);
        QCOMPARE(dialog.exec(), int(QDialog::Rejected));
        QCOMPARE(answerer.count(), 3);
        QVERIFY(dialog.get_files_to_move().isEmpty());
        QVERIFY(answerer.seen[1].contains(
            QStringLiteral("Move 1234 file(s) to the 'duplicates' folder?")));
    }

    void texts_show_by_mode_data() {
        QTest::addColumn<bool>("between");
        QTest::addColumn<QString>("summary");
        QTest::newRow("one folder set, nothing skipped") << false << QString();
        QTest::newRow("against a reference, with skips")
            << true
            << "Skipped 2 files on the ignore list and Mervak's duplicates folder (/a/<b>).";
    }
    void texts_show_by_mode() {
        QFETCH(bool, between);
        QFETCH(QString, summary);
        InternalDuplicatesDialog dialog(nine_copies(), nullptr,
                                        {.between_directories = between, .skip_summary = summary});
        QStringList texts;
        for (QLabel* label : dialog.findChildren<QLabel*>()) {
            if (label->objectName() == QLatin1String("dialogBody") ||
                label->objectName() == QLatin1String("dialogHeading")) {
                texts << label->text();
                QCOMPARE(label->textFormat(), Qt::PlainText);
            }
        }
        QStringList expected{QStringLiteral("Duplicate files with the same content detected"),
                             InternalDuplicatesDialog::INTRO};
        if (between) {
            expected << InternalDuplicatesDialog::BETWEEN_NOTE;
        }
        if (!summary.isEmpty()) {
            expected << summary;
        }
        QCOMPARE(texts, expected);
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Internal Duplicates Detected"));
        QCOMPARE(dialog.keep_rules_button->accessibleName(),
                 QStringLiteral("Select: choose which copy to keep in every set"));
        QCOMPARE(dialog.sets_scroll()->objectName(), QStringLiteral("setsScroll"));
        QCOMPARE(dialog.sets_scroll()->widget()->objectName(), QStringLiteral("setsHost"));
        QCOMPARE(dialog.sets_scroll()->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
        QCOMPARE(dialog.sets_scroll()->focusPolicy(), Qt::NoFocus);
    }

    void an_empty_map_opens_with_nothing_to_move() {
        InternalDuplicatesDialog dialog{DuplicateSets()};
        QCOMPARE(dialog.count_label->text(), QStringLiteral("0 of 0 files selected"));
        QVERIFY(
            menu_entry(dialog.keep_rules_button->menu(), QStringLiteral("Keep &copies in a folder"))
                ->menu()
                ->actions()
                .isEmpty());
        ModalAnswerer answerer;
        answerer.then(ModalAnswerer::click(QStringLiteral("Move Selected Aside")))
            .then(ModalAnswerer::click(QStringLiteral("OK")))
            .then(close_by_title_bar);
        QCOMPARE(dialog.exec(), int(QDialog::Rejected));
        QCOMPARE(answerer.seen[1].title, QStringLiteral("No Files Selected"));
    }

    void the_sets_list_fits_the_screen_data() {
        QTest::addColumn<double>("zoom");
        QTest::addColumn<int>("summary_lines");
        QTest::addColumn<int>("low");
        QTest::addColumn<int>("high");
        // The offscreen screen is 800 pixels tall.
        QTest::newRow("ample room") << 1.0 << 0 << 320 << 320;
        QTest::newRow("zoom 1.5") << 1.5 << 0 << 180 << 480;
        QTest::newRow("no room at all") << 1.0 << 60 << 120 << 120;
    }
    void the_sets_list_fits_the_screen() {
        QFETCH(double, zoom);
        QFETCH(int, summary_lines);
        QFETCH(int, low);
        QFETCH(int, high);
        set_ui_scale(zoom);
        QStringList lines;
        for (int i = 0; i < summary_lines; ++i) {
            lines << QStringLiteral("Skipped line %1").arg(i);
        }
        InternalDuplicatesDialog dialog(
            nine_copies(), nullptr,
            {.between_directories = false, .skip_summary = lines.join(u'\n')});
        dialog.show();
        const int minimum = dialog.sets_scroll()->minimumHeight();
        QVERIFY2(minimum >= low && minimum <= high, qPrintable(QString::number(minimum)));
        QVERIFY(dialog.height() <= 800);
        dialog.hide();
        // The next show fits again from the design value.
        dialog.show();
        QCOMPARE(dialog.sets_scroll()->minimumHeight(), minimum);
    }

    void render_with_ticks_and_locks() {
        mervak::test::for_each_zoom([](double zoom) {
            DuplicateSets sets;
            sets[QStringLiteral("9f2c4e1a")] = {
                file_info("/home/ada/Pictures/Trips/2019 Lisbon/IMG_2041.jpg", 2.0, 4718592),
                file_info("/home/ada/Pictures/Backup/IMG_2041.jpg", 1.0, 4718592),
                file_info(
                    "/home/ada/Pictures/Trips/2019 Lisbon/Day 3 - Belém and the riverside walk/"
                    "Edited exports for the family album/IMG_2041.jpg",
                    3.0, 4718592)};
            sets[QStringLiteral("5b7d0c33")] = {
                file_info("/home/ada/Documents/budget.xlsx", 3.0, 20480),
                file_info("/home/ada/Documents/Old/budget copy.xlsx", 1.0, 20480),
                file_info("/home/ada/Desktop/budget.xlsx", 2.0, 20480)};
            sets[QStringLiteral("e3b0c442")] = {file_info("/home/ada/notes/empty.txt", 1.0, 0),
                                                file_info("/home/ada/notes/old/empty.txt", 2.0, 0)};
            InternalDuplicatesDialog dialog(
                sets, nullptr,
                {.between_directories = true,
                 .skip_summary = QStringLiteral("Skipped 3 files on the ignore list.")});
            dialog.sets[0]->checkboxes[0].first->click(); // a lock in the first set
            dialog.sets[0]->checkboxes[1].first->click();
            dialog.sets[1]->checkboxes[0].first->click(); // one ticked, two free
            mervak::test::save_render(&dialog, QStringLiteral("internal_duplicates_dialog"), zoom);
        });
    }
};

int main(int argc, char** argv) {
    mervak::test::SettingsSandbox sandbox;
    QApplication app(argc, argv);
    mervak::test::start_like_the_program();
    TestInternalDuplicatesDialog frames;
    TestInternalDuplicatesChooser chooser;
    return QTest::qExec(&frames, argc, argv) | QTest::qExec(&chooser, argc, argv);
}

#include "test_internal_duplicates_dialog.moc"
