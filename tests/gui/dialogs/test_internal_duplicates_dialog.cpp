// The move-aside chooser and its sets: the last unticked copy locks, the bulk
// operations (keep by rule, in a folder, invert), the keyboard and the tooltips,
// names drawn as written, and what each button leaves behind.

#include "gui/dialogs/internal_duplicates_dialog.h"
#include "gui/screen_geometry.h"
#include "gui/settings.h"
#include "gui/theme/scale.h"
#include "utils/executor.h"
#include "utils/text_format.h"

#include "support/gui/chooser_checks.h"
#include "support/gui/duplicate_sets.h"
#include "support/gui/modal_answerer.h"
#include "support/gui/render_shot.h"
#include "support/settings_sandbox.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QHelpEvent>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QToolTip>

#include <algorithm>
#include <functional>
#include <memory>

using namespace mervak;
using mervak::test::choose_folder;
using mervak::test::click_copy;
using mervak::test::close_by_title_bar;
using mervak::test::file_info;
using mervak::test::folder_entries;
using mervak::test::menu_entry;
using mervak::test::ModalAnswerer;
using mervak::test::ticks;

namespace {

// Given as c, a, b but shown as a, b, c, so the modification times read 9.0, 1.0, 3.0 down the
// rows: the newest copy is row 0 and the oldest row 1. The tick patterns in the tests count rows
// in that shown order, not in the order given here.
const FileInfoList THREE{file_info("/c/z.txt", 3.0), file_info("/a/z.txt", 9.0),
                         file_info("/b/z.txt", 1.0)};

// Sets of 2, 3 and 4 copies (9 in all); /shared holds a copy of the first two only.
DuplicateSets nine_copies() {
    // The times are chosen so that the rules pick different copies. Newest keeps /x/two, /x/three
    // and /y/four; oldest keeps /shared/two, /y/three and /x/b/four. Either way 1 + 2 + 3 = 6
    // copies get ticked, the number the count line and the confirmation tests expect.
    DuplicateSets sets;
    sets[QStringLiteral("h2")] = {file_info("/shared/two.txt", 5.0), file_info("/x/two.txt", 7.0)};
    sets[QStringLiteral("h3")] = {file_info("/y/three.txt", 1.0),
                                  file_info("/shared/three.txt", 2.0),
                                  file_info("/x/three.txt", 3.0)};
    sets[QStringLiteral("h4")] = {file_info("/x/a/four.txt", 4.0), file_info("/x/b/four.txt", 1.0),
                                  file_info("/y/four.txt", 9.0), file_info("/z/four.txt", 2.0)};
    return sets;
}

// The key "abc" is what the heading later shows as the content hash, so a test that reads that
// text depends on it.
DuplicateSets one_set(const FileInfoList& copies) {
    DuplicateSets sets;
    sets[QStringLiteral("abc")] = copies;
    return sets;
}

// A chooser on screen, as the tab opens it.
struct Shown {
    // Events are processed once after show() so that the list is laid out before a test asks for a
    // row's rectangle or clicks in it. The view and the model are reached through the dialog, so
    // neither pointer nor reference may outlive this object.
    explicit Shown(const DuplicateSets& sets) : dialog(sets) {
        dialog.show();
        QCoreApplication::processEvents();
    }
    DuplicateSetsView* view() const { return dialog.sets_view(); }
    DuplicateSetsModel& model() const { return *dialog.sets_model(); }
    InternalDuplicatesDialog dialog;
};

// Clicks the copies whose tick differs from the pattern ("x" ticked, "." not).
void tick_by_hand(Shown& shown, int set, const QString& pattern) {
    // Works from left to right and clicks only where the tick differs, so a pattern can be laid
    // over an earlier one: from "xx." to ".x." it clicks copy 0 alone. A locked copy counts as
    // unticked and takes no click, so a pattern that ticks the whole set cannot be reached, nor
    // one that needs a locked copy ticked before another is freed.
    for (int i = 0; i < pattern.size(); ++i) {
        if ((pattern[i] == u'x') != shown.model().is_ticked(set, i)) {
            click_copy(shown.view(), set, i);
        }
    }
}

using Outcome = std::tuple<int, QStringList, bool>;

// A result large enough for the pool: 1,500 sets of 2 to 4 copies spread over 160
// folders (one with a "&"), each set given out of display order.
DuplicateSets spread_sets() {
    // Set i has 2 + i % 3 copies, 4,500 in all. The steps of 53 put the copies of one set in
    // different folders: set 115 starts at 805 % 160 = 5, the folder with the "&", and goes on to
    // 58 and 111. Since 7 and 160 share no factor, the first 160 sets already touch every folder.
    // Prepending reverses the copies, so set 0 is given as f053 before f000. The number is padded
    // to three digits so that code-point order is also number order.
    DuplicateSets sets;
    for (int i = 0; i < 1500; ++i) {
        FileInfoList copies;
        for (int c = 0; c < 2 + i % 3; ++c) {
            const int folder = (i * 7 + c * 53) % 160;
            const QString name = folder == 5
                                     ? QStringLiteral("/lib/R&D %1").arg(folder)
                                     : QStringLiteral("/lib/f%1").arg(folder, 3, 10, QChar(u'0'));
            copies.prepend(file_info(name + QStringLiteral("/n%1.txt").arg(i), 1.0 + c));
        }
        sets[QStringLiteral("h%1").arg(i)] = copies;
    }
    return sets;
}

// What folder entries chosen one after the other leave ticked, worked out apart
// from the chooser: in every set, the last of `folders` that directly holds a copy
// keeps its first copy there (in code-point order) and ticks every other; a set
// without a copy in any of them stays unticked. Set by set, in display order.
QStringList ticked_by_folders(const DuplicateSets& sets, const QStringList& folders) {
    // The sort comes first because `kept` is an iterator into `paths` and must stay valid until
    // the last loop. Each folder that holds a copy overwrites `kept`, just as a later menu choice
    // overrides an earlier one: with copies in /a, /b and /c and the folders {/a, /c}, it moves
    // from /a to /c, and the copies in /a and /b are ticked. Only the part before the last slash
    // is compared, so "/x/a/four.txt" counts for "/x/a" and not for "/x".
    QStringList ticked;
    for (const auto& [hash, copies] : sets) {
        QStringList paths;
        for (const DuplicateFileInfo& copy : copies) {
            paths << copy.path;
        }
        std::stable_sort(paths.begin(), paths.end(), code_point_less);
        auto kept = paths.end();
        for (const QString& folder : folders) {
            const auto here = std::find_if(paths.begin(), paths.end(), [&](const QString& path) {
                return path.left(path.lastIndexOf(u'/')) == folder;
            });
            if (here != paths.end()) {
                kept = here;
            }
        }
        if (kept == paths.end()) {
            continue;
        }
        for (const QString& path : paths) {
            if (path != *kept) {
                ticked << path;
            }
        }
    }
    return ticked;
}

} // namespace

// Tests of the sets themselves, as the model holds them and the view draws them. Most build a
// dialog from made-up sets, act by click, key or rule, and read the result back from the tick
// pattern, the count label and selected_paths(). The limits that decide where copies are put in
// order belong to the whole process, so a test that changes one restores it through a scope guard,
// which also runs when a failed check returns early.
class TestInternalDuplicatesDialog : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init() { set_ui_scale(1.0); }

    void the_last_unticked_copy_locks() {
        // Given with /b first, but row 0 is /a/x: clicks and patterns go by the sorted rows.
        Shown shown(one_set({file_info("/b/x"), file_info("/a/x")}));
        QSignalSpy changes(&shown.model(), &DuplicateSetsModel::choice_changed);
        QCOMPARE(ticks(shown.model(), 0), QStringLiteral(".."));
        QVERIFY(shown.view()->lock_hint_rect(0, 1).isEmpty());
        click_copy(shown.view(), 0, 0);
        QCOMPARE(changes.size(), 1);
        QCOMPARE(ticks(shown.model(), 0), QStringLiteral("xL"));
        QVERIFY(!shown.view()->lock_hint_rect(0, 1).isEmpty());
        QCOMPARE(shown.model().copy_index(0, 1).data(Qt::AccessibleDescriptionRole).toString(),
                 QStringLiteral("— one copy must remain"));
        QCOMPARE(shown.dialog.count_label->text(), QStringLiteral("1 of 2 files selected"));
        // A locked copy takes no click.
        click_copy(shown.view(), 0, 1);
        QCOMPARE(ticks(shown.model(), 0), QStringLiteral("xL"));
        QCOMPARE(changes.size(), 1);
        // Unticking copy 0 leaves two unticked copies, so neither is the last one any more: the
        // lock on copy 1 goes and its hint rectangle is empty again. This is the second change;
        // the click on the locked copy counted for none.
        click_copy(shown.view(), 0, 0);
        QCOMPARE(changes.size(), 2);
        QCOMPARE(ticks(shown.model(), 0), QStringLiteral(".."));
        QVERIFY(shown.view()->lock_hint_rect(0, 1).isEmpty());
        QCOMPARE(shown.dialog.selected_paths(), QStringList());
    }

    void three_copies_lock_and_release() {
        Shown shown(one_set(THREE));
        // Ticking two of three leaves /c/z.txt as the last unticked copy, and it locks. Going on
        // to ".x." needs one click, on copy 0, and that alone frees the locked row.
        tick_by_hand(shown, 0, QStringLiteral("xx."));
        QCOMPARE(ticks(shown.model(), 0), QStringLiteral("xxL"));
        QCOMPARE(shown.dialog.selected_paths(), (QStringList{"/a/z.txt", "/b/z.txt"}));
        tick_by_hand(shown, 0, QStringLiteral(".x."));
        QCOMPARE(ticks(shown.model(), 0), QStringLiteral(".x."));
    }

    void a_set_of_one_copy_is_locked_at_once() {
        // The only copy is also the last unticked one, so it is locked before anything has been
        // clicked.
        Shown shown(one_set({file_info("/a/x")}));
        QCOMPARE(ticks(shown.model(), 0), QStringLiteral("L"));
        QCOMPARE(shown.dialog.count_label->text(), QStringLiteral("0 of 1 files selected"));
    }

    void bulk_operations_keep_one_copy_data() {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("after");
        // Rows: /a/z.txt (9.0), /b/z.txt (1.0), /c/z.txt (3.0); "L" is the locked copy.
        QTest::newRow("keep newest") << "..."
                                     << "newest"
                                     << "Lxx";
        // A rule replaces the ticks that were there. The oldest copy is /b/z.txt with 1.0, so the
        // tick on /a stays, /c gains one, and /b becomes the locked copy.
        QTest::newRow("keep oldest over ticks") << "x.."
                                                << "oldest"
                                                << "xLx";
        QTest::newRow("keep in a folder") << "..."
                                          << "/c"
                                          << "xxL";
        QTest::newRow("a folder without a copy changes nothing") << "x.."
                                                                 << "/d"
                                                                 << "x..";
        QTest::newRow("a subfolder is not the folder") << "x.."
                                                       << "/c/z"
                                                       << "x..";
        // Inverting an unticked set would tick every copy and leave none behind, so such a set
        // stays as it is.
        QTest::newRow("invert with nothing ticked") << "..."
                                                    << "invert"
                                                    << "...";
        // Two ticked copies become one: the locked /c/z.txt takes the tick, and with two copies
        // unticked no lock is needed.
        QTest::newRow("invert releases the lock") << "xx."
                                                  << "invert"
                                                  << "..x";
        QTest::newRow("invert one of three") << ".x."
                                             << "invert"
                                             << "xLx";
    }
    // Any operation name other than the three known words is taken as a folder path. The spies are
    // set up after the ticks made by hand, so they count the bulk operation alone. They expect one
    // signal each even in the rows where the ticks stay as they were, such as a folder without a
    // copy.
    void bulk_operations_keep_one_copy() {
        QFETCH(QString, before);
        QFETCH(QString, operation);
        QFETCH(QString, after);
        Shown shown(one_set(THREE));
        tick_by_hand(shown, 0, before);
        DuplicateSetsModel& model = shown.model();
        QSignalSpy changes(&model, &DuplicateSetsModel::choice_changed);
        QSignalSpy repaints(&model, &QAbstractItemModel::dataChanged);
        if (operation == QLatin1String("newest")) {
            model.keep_in_every_set(KeepRule::NEWEST);
        } else if (operation == QLatin1String("oldest")) {
            model.keep_in_every_set(KeepRule::OLDEST);
        } else if (operation == QLatin1String("invert")) {
            model.invert_every_set();
        } else {
            model.keep_in_every_set_in_folder(operation);
        }
        QCOMPARE(ticks(model, 0), after);
        // A bulk operation is one change: one repaint, one recount.
        QCOMPARE(changes.size(), 1);
        QCOMPARE(repaints.size(), 1);
    }

    // In a pair one tick locks the other copy. Inverting swaps the two in one step, from "xL" to
    // "Lx", without passing through a state where both are ticked, which clicks could not do
    // without unticking first.
    void invert_moves_the_lock_in_a_pair() {
        Shown shown(one_set({file_info("/a/x"), file_info("/b/x")}));
        tick_by_hand(shown, 0, QStringLiteral("x."));
        shown.dialog.invert_every_set();
        QCOMPARE(ticks(shown.model(), 0), QStringLiteral("Lx"));
    }

    void rows_follow_code_points_and_the_rules_see_that_order() {
        // Equal lengths: the shortest-path rule keeps the earliest row, the capital.
        Shown shown(one_set({file_info("/x/b"), file_info("/x/B"), file_info("/x/a")}));
        const DuplicateSetsModel& model = shown.model();
        QCOMPARE(model.copy_index(0, 0).data(DuplicateSetsModel::PATH_ROLE).toString(),
                 QStringLiteral("/x/B"));
        QCOMPARE(model.copy_index(0, 1).data().toString(), QStringLiteral("/x/a"));
        shown.dialog.keep_in_every_set(KeepRule::SHORTEST_PATH);
        QCOMPARE(shown.dialog.selected_paths(), (QStringList{"/x/a", "/x/b"}));
    }

    void empty_copies_and_names_show_as_written() {
        // A size of 0 marks both copies as empty. The mark "(empty)" belongs to the displayed text
        // only; PATH_ROLE gives the bare path, so code that needs the file must read that role and
        // not the text of the row.
        Shown shown(
            one_set({file_info("/p/<b>bold.txt", 1.0, 0), file_info("/q/<b>bold.txt", 1.0, 0)}));
        const DuplicateSetsModel& model = shown.model();
        const QModelIndex heading = model.heading_index(0);
        QCOMPARE(heading.data().toString(), QStringLiteral("<b>bold.txt · 0.0 B · 2 files"));
        QCOMPARE(heading.data(Qt::AccessibleDescriptionRole).toString(),
                 QStringLiteral("Content hash: abc"));
        QCOMPARE(model.index(heading.row() + 1).data().toString(),
                 QStringLiteral("Select the copies to move (includes empty files):"));
        const QModelIndex copy = model.copy_index(0, 0);
        QCOMPARE(copy.data().toString(), QStringLiteral("/p/<b>bold.txt (empty)"));
        QCOMPARE(copy.data(DuplicateSetsModel::PATH_ROLE).toString(),
                 QStringLiteral("/p/<b>bold.txt"));
        // The tooltip is escaped, so the tags show rather than bold the text.
        const QString tooltip = copy.data(Qt::ToolTipRole).toString();
        QVERIFY(tooltip.contains(QStringLiteral("Full path: /p/&lt;b&gt;bold.txt")));
        QVERIFY(tooltip.contains(QStringLiteral("Size: 0.0 B")));
        // Drawn with the theme's look of a set frame and its parts.
        const DuplicateSetsView* view = shown.view();
        QCOMPARE(view->card_look()->objectName(), QStringLiteral("duplicateSet"));
        QCOMPARE(view->heading_look()->objectName(), QStringLiteral("setHeading"));
        QCOMPARE(view->heading_look()->textFormat(), Qt::PlainText);
        QCOMPARE(view->count_look()->objectName(), QStringLiteral("setCount"));
        QCOMPARE(view->button_look()->objectName(), QStringLiteral("setFile"));
        QVERIFY(qobject_cast<QCheckBox*>(view->button_look()) != nullptr);
        QCOMPARE(view->hint_look()->objectName(), QStringLiteral("lockNote"));
    }

    void a_copy_without_a_size_is_not_empty() {
        // A missing size and a size of zero are two different cases. Without a size, the row has
        // no "(empty)" mark and the count line does not mention empty files, though the tooltip
        // still prints 0.0 B. Row 1 of the model is the count line, right after the heading of the
        // first set.
        Shown shown(one_set({file_info("/a", 1.0, std::nullopt), file_info("/b")}));
        const DuplicateSetsModel& model = shown.model();
        QCOMPARE(model.copy_index(0, 0).data().toString(), QStringLiteral("/a"));
        QCOMPARE(model.copy_index(0, 0).data(Qt::ToolTipRole).toString(),
                 QStringLiteral("Full path: /a\nSize: 0.0 B"));
        QCOMPARE(model.index(1).data().toString(), QStringLiteral("Select the copies to move:"));
    }

    void ampersands_show_as_written_and_untick_nothing() {
        Shown shown(one_set({file_info("/data/Tom&Jerry/a.txt"), file_info("/data/R&&D/a.txt")}));
        const DuplicateSetsModel& model = shown.model();
        // Row order: "/data/R&&D/…" before "/data/Tom&Jerry/…".
        QCOMPARE(model.copy_index(0, 1).data().toString(), QStringLiteral("/data/Tom&Jerry/a.txt"));
        // The button drawing shows a doubled "&" as one: each is doubled for it.
        const QFontMetrics metrics(shown.view()->button_look()->font());
        // The width of 10000 leaves ample room for these paths, so the result shows the doubling
        // alone. Every single "&" is doubled, whatever stands beside it: "R&&D" has two and ends
        // up with four.
        QCOMPARE(
            DuplicateSetsView::button_text(QStringLiteral("/data/Tom&Jerry/a.txt"), metrics, 10000),
            QStringLiteral("/data/Tom&&Jerry/a.txt"));
        QCOMPARE(DuplicateSetsView::button_text(QStringLiteral("/data/R&&D/a.txt"), metrics, 10000),
                 QStringLiteral("/data/R&&&&D/a.txt"));
        // No button of the chooser answers to Alt and a letter of a name.
        for (const QAbstractButton* button : shown.dialog.findChildren<QAbstractButton*>()) {
            QVERIFY2(QKeySequence::mnemonic(button->text()).isEmpty(), qPrintable(button->text()));
        }
        // The Alt keys are sent to the window itself, as a shortcut would arrive. If "Tom&Jerry"
        // reached a button undoubled, its "&J" would make Alt+J press that button and tick a copy;
        // the unchanged pattern and count show that nothing of the kind happens.
        shown.dialog.activateWindow();
        QTest::keyClick(&shown.dialog, Qt::Key_J, Qt::AltModifier);
        QTest::keyClick(&shown.dialog, Qt::Key_D, Qt::AltModifier);
        QCoreApplication::processEvents();
        QCOMPARE(ticks(model, 0), QStringLiteral(".."));
        QCOMPARE(shown.dialog.count_label->text(), QStringLiteral("0 of 2 files selected"));
        mervak::test::save_render(&shown.dialog, QStringLiteral("internal_duplicates_ampersands"),
                                  1.0);
    }

    void long_and_broken_names_wrap_as_the_label_would() {
        // The phrase has 17 characters, so twenty of them and ".txt" make a name of 344, too long
        // for one line of the heading. Set h3 covers the other way to a second line, a line break
        // inside the name.
        const QString long_name = QStringLiteral("a long file name ").repeated(20) + ".txt";
        DuplicateSets sets;
        sets[QStringLiteral("h1")] = {file_info("/a/short.txt"), file_info("/b/short.txt")};
        sets[QStringLiteral("h2")] = {file_info("/a/" + long_name), file_info("/b/" + long_name)};
        sets[QStringLiteral("h3")] = {file_info("/a/two\nlines.txt"),
                                      file_info("/b/two\nlines.txt")};
        Shown shown(sets);
        DuplicateSetsView* view = shown.view();
        const DuplicateSetsModel& model = shown.model();
        // A real QLabel with the same font and word wrap serves as the measure: the heading is
        // drawn by the view without a label of its own, yet must come out as tall as a label of
        // that width would.
        QLabel label;
        label.setWordWrap(true);
        label.setFont(view->heading_look()->font());
        const auto heading_height = [&](int set) {
            const QModelIndex heading = model.heading_index(set);
            const QRect text =
                view->layout_line(model.position(heading.row()), view->visualRect(heading)).content;
            // The count line comes below the whole heading.
            [&] {
                QVERIFY(view->visualRect(model.index(heading.row() + 1)).top() > text.bottom());
            }();
            label.setText(heading.data().toString());
            // QCOMPARE and QVERIFY leave the function with a plain return, which does not compile
            // in a lambda that returns an int. Hence the small void lambdas around them: a failure
            // is recorded against the test, and the height is still returned.
            [&] { QCOMPARE(text.height(), label.heightForWidth(text.width())); }();
            return text.height();
        };
        const int one_line = heading_height(0);
        QCOMPARE(one_line, view->metrics().one_line_heading);
        QVERIFY(heading_height(1) > 2 * one_line);
        // The name is short, so it is the line break in it that makes the heading taller; a
        // drawing that ran both parts together would stay at one line.
        QVERIFY(heading_height(2) > one_line);
    }

    void the_keyboard_moves_between_copies_and_ticks() {
        Shown shown(nine_copies());
        // Focus is given with the Tab reason, as a keyboard user would bring it. The keys then
        // start from the first copy, with no click before them.
        shown.view()->setFocus(Qt::TabFocusReason);
        // The first copy becomes current: Space ticks it.
        QTest::keyClick(shown.view(), Qt::Key_Space);
        QCOMPARE(ticks(shown.model(), 0), QStringLiteral("xL"));
        // Down passes over the locked copy, the next heading and count line.
        QTest::keyClick(shown.view(), Qt::Key_Down);
        QTest::keyClick(shown.view(), Qt::Key_Space);
        QCOMPARE(ticks(shown.model(), 1), QStringLiteral("x.."));
        // End goes to the last copy of the last set, /z/four.txt, and Home back to
        // /shared/two.txt, where Space takes the first tick off again. That leaves one tick in the
        // second set and one in the third, the 2 of 9 in the count.
        QTest::keyClick(shown.view(), Qt::Key_End);
        QTest::keyClick(shown.view(), Qt::Key_Space);
        QCOMPARE(ticks(shown.model(), 2), QStringLiteral("...x"));
        QTest::keyClick(shown.view(), Qt::Key_Home);
        QTest::keyClick(shown.view(), Qt::Key_Space);
        QCOMPARE(ticks(shown.model(), 0), QStringLiteral(".."));
        QCOMPARE(shown.dialog.count_label->text(), QStringLiteral("2 of 9 files selected"));
        // Typing a letter jumps nowhere and ticks nothing.
        QTest::keyClicks(shown.view(), QStringLiteral("x/"));
        QCOMPARE(shown.view()->currentIndex(), shown.model().copy_index(0, 0));
    }

    void tooltips_show_over_headings_and_copies() {
        Shown shown(nine_copies());
        DuplicateSetsView* view = shown.view();
        // Sends the help event straight to the viewport, with the local and the matching global
        // position, so no hover delay has to pass. It returns an empty string when no tooltip is
        // up, which lets a missing one fail the comparison instead of showing the text of an
        // earlier one.
        const auto tooltip_at = [view](const QPoint& at) {
            QHelpEvent event(QEvent::ToolTip, at, view->viewport()->mapToGlobal(at));
            QCoreApplication::sendEvent(view->viewport(), &event);
            return QToolTip::isVisible() ? QToolTip::text() : QString();
        };
        const QRect heading = view->visualRect(shown.model().heading_index(1));
        QCOMPARE(tooltip_at(view->hit_area(shown.model().heading_index(1), heading).center()),
                 QStringLiteral("Content hash: h3"));
        // Copy 0 of the second set is /shared/three.txt, though the set was given with
        // /y/three.txt first.
        QCOMPARE(tooltip_at(view->copy_rect(1, 0).center()),
                 QStringLiteral("Full path: /shared/three.txt\nSize: 10.0 B"));
    }

    void a_rule_before_the_copies_are_in_order_covers_every_set() {
        // Given out of display order, with paths of one length: the rule's tie goes
        // to the first copy in display order ("/a/…"), never the first given.
        DuplicateSets sets;
        // The numbers are padded with spaces to five places, so "/a/    7" and "/a/ 2999" are
        // equally long and every set is a tie. Keeping the first copy in the order given would
        // keep /c and leave /a ticked.
        for (int i = 0; i < 3000; ++i) {
            sets[QStringLiteral("h%1").arg(i)] = {file_info(QStringLiteral("/c/%1").arg(i, 5)),
                                                  file_info(QStringLiteral("/a/%1").arg(i, 5)),
                                                  file_info(QStringLiteral("/b/%1").arg(i, 5))};
        }
        InternalDuplicatesDialog dialog(sets);
        dialog.show(); // no turn of the event loop yet: the sets are not all in order
        QVERIFY(!dialog.sets_model()->in_order());
        // The rule may not work on sets still out of order, so this call has to finish the
        // ordering before it picks: in_order() is false just before it and true just after, with
        // no event handled in between.
        dialog.keep_in_every_set(KeepRule::SHORTEST_PATH);
        QVERIFY(dialog.sets_model()->in_order());
        QStringList expected;
        // The paths are expected set by set in the order the sets were inserted, h9 before h10.
        // Sorting the sets by key as text would put h10 before h2 and break this comparison.
        for (int i = 0; i < 3000; ++i) {
            expected << QStringLiteral("/b/%1").arg(i, 5) << QStringLiteral("/c/%1").arg(i, 5);
        }
        QCOMPARE(dialog.selected_paths(), expected);
        QCOMPARE(dialog.count_label->text(), QStringLiteral("6000 of 9000 files selected"));
    }

    // An emoji is one code point in two UTF-16 units: "/a/🎄🎄🎄xx/" and
    // "/b/xxxxx/" are both 9 code points long (the first row wins the tie),
    // "/c/xxxxxx/" 10, though the first is the longest in units. Whether the
    // lengths come with the sets made ahead, from the pool or from the window,
    // the rule counts code points.
    void the_shortest_path_counts_code_points_data() {
        QTest::addColumn<QString>("way");
        QTest::newRow("made ahead") << "ahead";
        QTest::newRow("on the pool") << "pool";
        QTest::newRow("here") << "here";
    }
    // Counted in UTF-16 units the three folders measure 12, 9 and 10, so a rule that took the
    // length of the string would keep /b instead of /a. The number at the end of the path is the
    // same within a set and does not affect the choice.
    void the_shortest_path_counts_code_points() {
        QFETCH(QString, way);
        const QString tree = QStringLiteral("/a/🎄🎄🎄");
        DuplicateSets sets;
        for (int i = 0; i < 2000; ++i) {
            sets[QStringLiteral("h%1").arg(i)] = {file_info(QStringLiteral("/c/xxxxxx/%1").arg(i)),
                                                  file_info(tree + QStringLiteral("xx/%1").arg(i)),
                                                  file_info(QStringLiteral("/b/xxxxx/%1").arg(i))};
        }
        const auto restore = qScopeGuard([] {
            DuplicateSetsModel::set_background_copies_for_testing(
                DuplicateSetsModel::BACKGROUND_COPIES);
        });
        // The limit is set before the dialog is built. With 1 << 30, far above the 6,000 copies
        // here, the work stays with the window; with 0 the set is large enough for the pool. In
        // the "ahead" row the prepared result is handed over as well.
        DuplicateSetsModel::set_background_copies_for_testing(way == "here" ? 1 << 30 : 0);
        InternalDuplicatesOptions options;
        if (way == "ahead") {
            options.prepared = DuplicateSetsModel::prepare(sets);
        }
        InternalDuplicatesDialog dialog(sets, nullptr, options);
        dialog.show();
        dialog.keep_in_every_set(KeepRule::SHORTEST_PATH);
        QStringList expected;
        for (int i = 0; i < 2000; ++i) {
            expected << QStringLiteral("/b/xxxxx/%1").arg(i)
                     << QStringLiteral("/c/xxxxxx/%1").arg(i);
            // Asks the rule directly about the copies in display order, so a wrong pick by the
            // rule can be told from a wrong length stored in the model.
            QCOMPARE(kept_index(dialog.sets_model()->copies(i), KeepRule::SHORTEST_PATH), 0);
        }
        QCOMPARE(dialog.selected_paths(), expected);
    }

    // The move is asked for right after the rule, before any turn of the event loop. The newest
    // copy is /z with 2.0, so /y is ticked in every set, and all 3,000 of those paths must be
    // handed back. The answerer is built before on_move_selected() so that it is there when the
    // question appears.
    void the_confirmation_before_the_copies_are_in_order_moves_every_ticked_copy() {
        DuplicateSets sets;
        for (int i = 0; i < 3000; ++i) {
            sets[QStringLiteral("h%1").arg(i)] = {file_info(QStringLiteral("/z/%1").arg(i), 2.0),
                                                  file_info(QStringLiteral("/y/%1").arg(i), 1.0)};
        }
        InternalDuplicatesDialog dialog(sets);
        dialog.show();
        dialog.keep_in_every_set(KeepRule::NEWEST);
        ModalAnswerer answerer(ModalAnswerer::click(QStringLiteral("Yes")));
        dialog.on_move_selected();
        QStringList expected;
        for (int i = 0; i < 3000; ++i) {
            expected << QStringLiteral("/y/%1").arg(i);
        }
        // The confirmation opens without a loop of its own; "Yes" then accepts.
        QTRY_COMPARE(dialog.result(), int(QDialog::Accepted));
        QCOMPARE(answerer.count(), 1);
        QCOMPARE(dialog.get_files_to_move(), expected);
    }

    void a_result_comes_the_same_every_way_data() {
        QTest::addColumn<QString>("way");
        QTest::newRow("worked out as it opens") << "here";
        QTest::newRow("worked out on a pooled thread") << "pool";
        QTest::newRow("made ahead on the worker's thread") << "ahead";
        QTest::newRow("made ahead from other sets") << "other";
    }
    // Runs the same sets through four ways of preparing them and expects the same folders, copies
    // and ticks from each. In the "other" row the prepared result belongs to the nine copies, not
    // to these sets, so the dialog must not show what it was handed.
    void a_result_comes_the_same_every_way() {
        QFETCH(QString, way);
        const DuplicateSets sets = spread_sets();
        const auto restore = qScopeGuard([] {
            DuplicateSetsModel::set_background_copies_for_testing(
                DuplicateSetsModel::BACKGROUND_COPIES);
        });
        DuplicateSetsModel::set_background_copies_for_testing(way == "here" ? 1 << 30 : 0);
        InternalDuplicatesOptions options;
        if (way == "ahead") {
            options.prepared = DuplicateSetsModel::prepare(sets);
        } else if (way == "other") {
            options.prepared = DuplicateSetsModel::prepare(nine_copies());
        }
        InternalDuplicatesDialog dialog(sets, nullptr, options);
        dialog.show();
        // The first sets are shown in display order whatever has arrived.
        QCOMPARE(dialog.sets_model()->copies(0).first().path, QStringLiteral("/lib/f000/n0.txt"));
        FolderMenu* folders = folder_menu(dialog.keep_rules_button);
        QTRY_VERIFY(folders->listed());
        // "R" comes before "f" in code-point order, so the folder with the "&" heads the list and
        // the padded f000 to f159 follow, without f005, whose number the "&" folder took.
        QStringList expected_folders{QStringLiteral("/lib/R&D 5")};
        for (int f = 0; f < 160; ++f) {
            if (f != 5) {
                expected_folders << QStringLiteral("/lib/f%1").arg(f, 3, 10, QChar(u'0'));
            }
        }
        QCOMPARE(folders->entries(), expected_folders);
        QVERIFY(dialog.sets_model()->in_order());
        for (int set = 0; set < dialog.sets_model()->set_count(); ++set) {
            const FileInfoList& copies = dialog.sets_model()->copies(set);
            QVERIFY(std::is_sorted(copies.begin(), copies.end(), [](const auto& a, const auto& b) {
                return code_point_less(a.path, b.path);
            }));
        }
        // The first folder is chosen through the menu and the second by a direct call, on top of
        // the ticks already there. A set with no copy in f017 keeps what the first choice gave it,
        // which is why the second expectation lists both folders in the order of choosing.
        QVERIFY(choose_folder(dialog.keep_rules_button->menu(), QStringLiteral("/lib/R&D 5")));
        QCOMPARE(dialog.selected_paths(), ticked_by_folders(sets, {QStringLiteral("/lib/R&D 5")}));
        dialog.keep_in_every_set_in_folder(QStringLiteral("/lib/f017"));
        QCOMPARE(dialog.selected_paths(), ticked_by_folders(sets, {QStringLiteral("/lib/R&D 5"),
                                                                   QStringLiteral("/lib/f017")}));
    }

    void a_large_result_worked_out_in_parts_comes_as_in_one() {
        const DuplicateSets sets = spread_sets();
        const auto restore = qScopeGuard([] {
            DuplicateSetsModel::set_copies_per_part_for_testing(
                DuplicateSetsModel::COPIES_PER_PART);
        });
        // The whole result is prepared while the part size still has its usual value, and the
        // split one after it is lowered to 97. Swapping these steps would compare two results made
        // in the same way.
        InternalDuplicatesOptions whole;
        whole.prepared = DuplicateSetsModel::prepare(sets);
        DuplicateSetsModel::set_copies_per_part_for_testing(97); // a thread each, up to 8
        InternalDuplicatesOptions parts;
        parts.prepared = DuplicateSetsModel::prepare(sets);
        InternalDuplicatesDialog one(sets, nullptr, whole);
        InternalDuplicatesDialog split(sets, nullptr, parts);
        QCOMPARE(split.sets_model()->folders(), one.sets_model()->folders());
        for (int set = 0; set < one.sets_model()->set_count(); ++set) {
            QCOMPARE(split.sets_model()->copies(set), one.sets_model()->copies(set));
        }
        // Every copy keeps its own folder, date and length across the joins.
        const auto same_ticks = [&](const std::function<void(InternalDuplicatesDialog&)>& act) {
            act(one);
            act(split);
            return split.selected_paths() == one.selected_paths() &&
                   !one.selected_paths().isEmpty();
        };
        QVERIFY(same_ticks([](auto& d) { d.keep_in_every_set(KeepRule::NEWEST); }));
        QVERIFY(same_ticks([](auto& d) { d.keep_in_every_set(KeepRule::OLDEST); }));
        QVERIFY(same_ticks([](auto& d) { d.keep_in_every_set(KeepRule::SHORTEST_PATH); }));
        for (const QString& folder : one.sets_model()->folders()) {
            QVERIFY(same_ticks([&](auto& d) { d.keep_in_every_set_in_folder(folder); }));
        }
        // Every copy lies in one of the listed folders, so by the end of the loop each set has
        // been settled by a folder and nothing remains of the three rules. The last folder in the
        // list that holds a copy decides: set 0 has copies in f000 and f053, so it keeps f053 and
        // ticks f000.
        QCOMPARE(split.selected_paths(), ticked_by_folders(sets, one.sets_model()->folders()));
    }

    void a_chooser_closed_while_its_copies_are_ordered_is_told_nothing() {
        // Closed at once, again and again, so that the closing meets the work in
        // the background not yet begun, under way and done: the late index goes
        // to nobody, and the copies still ordered are freed off the window.
        const DuplicateSets sets = spread_sets();
        const auto restore = qScopeGuard([] {
            DuplicateSetsModel::set_background_copies_for_testing(
                DuplicateSetsModel::BACKGROUND_COPIES);
        });
        DuplicateSetsModel::set_background_copies_for_testing(0);
        for (int round = 0; round < 20; ++round) {
            auto dialog = std::make_unique<InternalDuplicatesDialog>(sets);
            // Every other round handles events first, so half of the dialogs are destroyed
            // straight after they are built and half after a turn in which results may have come
            // in.
            if (round % 2 == 1) {
                QCoreApplication::processEvents();
            }
            dialog.reset();
        }
        // The order matters. The work has to end before the posted events are sent, because a
        // result that comes late may be posted only then; sending first would miss it. After that,
        // a fresh dialog must still give full and correct ticks.
        wait_for_work_in_background();
        wait_for_work_left_elsewhere();
        QCoreApplication::sendPostedEvents();
        InternalDuplicatesDialog after(sets);
        after.keep_in_every_set_in_folder(QStringLiteral("/lib/f017"));
        QCOMPARE(after.selected_paths(), ticked_by_folders(sets, {QStringLiteral("/lib/f017")}));
    }

    void a_rule_before_the_pool_is_done_waits_for_it_or_takes_it_over() {
        const DuplicateSets sets = spread_sets();
        const auto restore = qScopeGuard([] {
            DuplicateSetsModel::set_background_copies_for_testing(
                DuplicateSetsModel::BACKGROUND_COPIES);
        });
        DuplicateSetsModel::set_background_copies_for_testing(0);
        // Many times, so that the rule meets the work not yet begun, under way and done.
        for (int round = 0; round < 20; ++round) {
            InternalDuplicatesDialog dialog(sets);
            dialog.keep_in_every_set_in_folder(QStringLiteral("/lib/f017"));
            QCOMPARE(dialog.selected_paths(),
                     ticked_by_folders(sets, {QStringLiteral("/lib/f017")}));
            QVERIFY(dialog.sets_model()->has_folders());
        }
    }

    // Checks that the cost of a large result does not grow with its sets: 15,000 copies give the
    // dialog no more widgets than three do, and one tick repaints from the heading of its set down
    // to its last copy and nothing beyond.
    void a_large_result_builds_what_is_on_screen_only() {
        DuplicateSets sets;
        for (int i = 0; i < 5000; ++i) {
            sets[QStringLiteral("h%1").arg(i)] = {file_info(QStringLiteral("/a/%1").arg(i)),
                                                  file_info(QStringLiteral("/b/%1").arg(i)),
                                                  file_info(QStringLiteral("/c/%1").arg(i))};
        }
        Shown shown(sets);
        // As many widgets as for one set: the sets are drawn, not built.
        Shown small(one_set(THREE));
        QCOMPARE(shown.dialog.findChildren<QWidget*>().size(),
                 small.dialog.findChildren<QWidget*>().size());
        // A tick repaints its own set and recounts once.
        QSignalSpy repaints(&shown.model(), &QAbstractItemModel::dataChanged);
        QSignalSpy changes(&shown.model(), &DuplicateSetsModel::choice_changed);
        click_copy(shown.view(), 2, 1);
        QCOMPARE(changes.size(), 1);
        QCOMPARE(repaints.size(), 1);
        QCOMPARE(repaints[0][0].value<QModelIndex>(), shown.model().heading_index(2));
        QCOMPARE(repaints[0][1].value<QModelIndex>(), shown.model().copy_index(2, 2));
        QCOMPARE(shown.dialog.count_label->text(), QStringLiteral("1 of 15000 files selected"));
        // A rule over every set is one change too.
        shown.dialog.keep_in_every_set(KeepRule::NEWEST);
        QCOMPARE(changes.size(), 2);
        QCOMPARE(repaints.size(), 2);
        QCOMPARE(shown.dialog.count_label->text(), QStringLiteral("10000 of 15000 files selected"));
        // The last set is reached by scrolling, and ticks there as anywhere.
        click_copy(shown.view(), 4999, 1);
        QCOMPARE(ticks(shown.model(), 4999), QStringLiteral("..x"));
    }
};

// Tests of the dialog around the sets: the menu, the count line, the texts, the size, and the
// result of each way out. Where a test calls exec(), which blocks until the dialog closes, the
// answers are queued in a ModalAnswerer beforehand, one for each window expected. The windows it
// has met are then read from `seen` in the order they opened.
class TestInternalDuplicatesChooser : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The scale belongs to the whole process, and the size tests set it to 1.5. Resetting it
    // before each test and each data row keeps one zoom from reaching the next.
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
        // Inverting the newest choice ticks the three copies it had kept, one in each set, so the
        // count goes from 6 to 9 - 6 = 3.
        menu_entry(dialog.keep_rules_button->menu(), QStringLiteral("&Invert selection"))
            ->trigger();
        QCOMPARE(dialog.count_label->text(), QStringLiteral("3 of 9 files selected"));
        QCOMPARE(dialog.selected_paths(),
                 (QStringList{"/x/two.txt", "/x/three.txt", "/y/four.txt"}));
        // A hand tick recounts at once.
        dialog.show();
        // The dialog has to be on screen before a copy is clicked, since the click goes by the
        // copy's place in the view. It adds /x/a/four.txt to the inverted choice, which makes 4.
        click_copy(dialog.sets_view(), 2, 0);
        QCOMPARE(dialog.count_label->text(), QStringLiteral("4 of 9 files selected"));
    }

    void a_folder_entry_changes_only_the_sets_with_a_copy_there() {
        InternalDuplicatesDialog dialog(nine_copies());
        QVERIFY(menu_entry(dialog.keep_rules_button->menu(),
                           QStringLiteral("Keep &copies in a folder")) != nullptr);
        // Only folders that directly hold a copy are listed, in code-point order and each one
        // once, though /shared and /x hold several copies. /x/a and /x/b stand beside /x as
        // entries of their own.
        QCOMPARE(folder_entries(dialog.keep_rules_button->menu()),
                 (QStringList{"/shared", "/x", "/x/a", "/x/b", "/y", "/z"}));
        dialog.show();
        // The set of four has no copy in /shared, so this tick must survive the choice of that
        // folder. The pair adds one tick and the set of three adds two, which with this one makes
        // the 4 of the count line.
        click_copy(dialog.sets_view(), 2, 3); // /z/four.txt in the set of four
        QVERIFY(choose_folder(dialog.keep_rules_button->menu(), QStringLiteral("/shared")));
        QCOMPARE(dialog.selected_paths(),
                 (QStringList{"/x/two.txt", "/x/three.txt", "/y/three.txt", "/z/four.txt"}));
        QCOMPARE(dialog.count_label->text(), QStringLiteral("4 of 9 files selected"));
    }

    void each_way_out_leaves_its_outcome_data() {
        QTest::addColumn<bool>("between");
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("question");
        QTest::addColumn<Outcome>("expected");
        // The copies that the newest rule ticks, and so the ones handed back to be moved; the
        // copies that stay where they are do not appear in the list.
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
        // Skip and Cancel Run both reject the dialog and move nothing. The `skipped` flag is the
        // one difference between their outcomes, so whoever runs the dialog must read it to tell
        // them apart.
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
        // Ticks are made before every way out. The rows that expect an empty list thus show that
        // leaving the dialog drops a selection that was really there, and not just that nothing
        // had been ticked.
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
        // A row with a question meets two windows, the chooser and the confirmation; any other row
        // meets the chooser alone. The count also catches a confirmation that comes up where none
        // is expected.
        QCOMPARE(answerer.count(), question.isEmpty() ? 1 : 2);
        QCOMPARE(answerer.seen[0].title, QStringLiteral("Internal Duplicates Detected"));
        const QStringList buttons = answerer.seen[0].buttons;
        // The mode decides which ways out are offered: Skip and Cancel Run between directories,
        // Leave As Is otherwise. Neither mode shows the buttons of the other.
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
        // The four windows in order are the chooser, the question answered with No, the chooser
        // again and the question answered with Yes. The third step counts the ticks before it
        // presses the button, so it would notice if No had cleared them. A failed check there
        // leaves only the small lambda, but still fails the test.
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

    // Asking to move with nothing ticked brings up a message in place of the confirmation. Once it
    // is answered the chooser is met a third time, and closing it by the title bar gives a plain
    // rejection with no files and no skip.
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
        // Two ticks out of four leave two copies unticked, so no lock gets in the way: 617 times 2
        // is 1,234 of 5,000. The number is above a thousand so that a group separator, as in
        // "1,234", would show in the count line or in the question. The ticks go straight to the
        // model, with no need to show the dialog.
        for (int i = 0; i < 617; ++i) {
            dialog.sets_model()->toggle(i, 0);
            dialog.sets_model()->toggle(i, 1);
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
        // Only the body and heading labels are gathered, by object name, so the count line stays
        // out. The texts are compared as a list, so their order counts too: heading, introduction,
        // the note for two directories if it applies, then the summary of what was skipped. Plain
        // text format lets the "<b>" in the second row's summary show as written.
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
        // The braces matter: with round brackets around DuplicateSets() this line would declare a
        // function, not build a dialog.
        InternalDuplicatesDialog dialog{DuplicateSets()};
        QCOMPARE(dialog.count_label->text(), QStringLiteral("0 of 0 files selected"));
        QVERIFY(menu_entry(dialog.keep_rules_button->menu(),
                           QStringLiteral("Keep &copies in a folder")) != nullptr);
        // The entry for folders stays in the menu even without any sets; it just lists nothing.
        QVERIFY(folder_entries(dialog.keep_rules_button->menu()).isEmpty());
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
        // Sixty lines of summary leave no space for the list, so its minimum stops at 120 instead
        // of shrinking away. At zoom 1.5 the bounds are 120 and 320 times 1.5, that is 180 and
        // 480.
        QTest::newRow("no room at all") << 1.0 << 60 << 120 << 120;
    }
    void the_sets_list_fits_the_screen() {
        QFETCH(double, zoom);
        QFETCH(int, summary_lines);
        QFETCH(int, low);
        QFETCH(int, high);
        // The scale is set before the dialog is built, and the dialog is measured only after
        // show(), when the list has been fitted to the screen. The dialog as a whole must stay
        // within the 800 pixels.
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
        // If a second show started from the height already reduced, the list would lose more each
        // time the dialog was opened. An equal minimum after hiding and showing rules that out.
        QCOMPARE(dialog.sets_scroll()->minimumHeight(), minimum);
    }

    // The list as tall as its minimum, whatever it holds: the dialog opens as tall
    // as its content, and the list ends above the footer's buttons.
    void the_dialog_holds_its_whole_content_data() {
        QTest::addColumn<double>("zoom");
        QTest::addColumn<int>("set_count");
        QTest::addColumn<bool>("between");
        // Two zooms, two numbers of sets and both modes make eight rows.
        for (double zoom : {1.0, 1.5}) {
            for (int sets : {1, 3}) {
                for (bool between : {false, true}) {
                    QTest::addRow("zoom %.1f, %d set(s)%s", zoom, sets, between ? ", between" : "")
                        << zoom << sets << between;
                }
            }
        }
    }
    void the_dialog_holds_its_whole_content() {
        QFETCH(double, zoom);
        QFETCH(int, set_count);
        QFETCH(bool, between);
        // The helper is given a function that builds the dialog from the sets it passes in, and
        // answers with a description of what does not fit. An empty string means that everything
        // does, and any other text becomes the failure message.
        const QString fault =
            mervak::test::chooser_fit_fault(zoom, set_count, [&](const DuplicateSets& sets) {
                return std::make_unique<InternalDuplicatesDialog>(
                    sets, nullptr,
                    InternalDuplicatesOptions{.between_directories = between, .skip_summary = {}});
            });
        QVERIFY2(fault.isEmpty(), qPrintable(fault));
    }

    void render_with_ticks_and_locks_with_every_text_whole() {
        // The first function builds a fresh dialog and the second brings it into the state to be
        // drawn. The skip summary and the mode for two directories are both switched on, so the
        // picture includes the optional texts too.
        mervak::test::render_chooser_at_every_zoom(
            QStringLiteral("internal_duplicates_dialog"),
            [] {
                return std::make_unique<InternalDuplicatesDialog>(
                    mervak::test::picture_sets(true), nullptr,
                    InternalDuplicatesOptions{
                        .between_directories = true,
                        .skip_summary = QStringLiteral("Skipped 3 files on the ignore list.")});
            },
            [](InternalDuplicatesDialog& dialog) {
                // The dialog is shown first because the clicks need the rows laid out, and hidden
                // again so that the next show fits it anew.
                dialog.show();
                click_copy(dialog.sets_view(), 0, 0); // a lock in the first set
                click_copy(dialog.sets_view(), 0, 1);
                click_copy(dialog.sets_view(), 1, 0); // one ticked, two free
                // Opened afresh, as the tab opens it: fitted to the screen, at the top.
                dialog.hide();
                dialog.sets_view()->scrollToTop();
            });
    }
};

// Written out by hand because QTEST_MAIN runs a single test object and there are two here. The
// sandbox is built before the application and so is destroyed after it, which keeps the settings
// redirected for the application's whole life.
int main(int argc, char** argv) {
    mervak::test::SettingsSandbox sandbox;
    QApplication app(argc, argv);
    mervak::test::start_like_the_program();
    TestInternalDuplicatesDialog frames;
    TestInternalDuplicatesChooser chooser;
    // A single "|" evaluates both sides, so the second class runs even when the first has
    // failures; "||" would skip it. Each call returns nonzero on failure, and a nonzero value from
    // either side makes the exit code nonzero.
    return QTest::qExec(&frames, argc, argv) | QTest::qExec(&chooser, argc, argv);
}

#include "test_internal_duplicates_dialog.moc"
