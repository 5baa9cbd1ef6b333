// The multi-folder list: one written form per folder, removal and clearing with
// their button states and signals, drops with the drag-over look, and the
// whole road through "Select Directories…" and the real picker.

#include "file_organizer/multi_directory_picker.h"
#include "gui/theme/scale.h"
#include "gui/widgets/card.h"
#include "gui/widgets/directory_drop.h"
#include "gui/widgets/directory_selector.h"

#include "support/fixtures.h"
#include "support/gui/animation_clock.h"
#include "support/gui/drag_events.h"
#include "support/gui/modal_answerer.h"
#include "support/gui/render_shot.h"
#include "support/settings_sandbox.h"

#include <QFileInfo>
#include <QGraphicsOpacityEffect>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <functional>

using namespace mervak;
using namespace mervak::test;

namespace {

// Drives a DirectorySelector through its buttons, its list widget and synthetic drag events, then
// compares the stored folders, the visible rows, the button states and the number of
// directories_changed signals. Table-driven tests come in pairs: a slot ending in _data fills the
// columns, and the slot of the same name runs once per row. The real folders and the file used for
// drops and the picker live in one temporary tree filled before the first test. Signal spies are
// attached after the starting list is set, because setting it signals too. Tests that can open a
// dialog create their ModalAnswerer before the step that opens it.
QStringList rows(const DirectorySelector& selector) {
    QStringList out;
    for (int i = 0; i < selector.list_widget()->count(); ++i) {
        out << selector.list_widget()->item(i)->text();
    }
    return out;
}

// A button counts as dimmed only while an opacity effect is installed, switched on and at 0.3. An
// effect that stays installed but is disabled therefore reads as not dimmed, and so does a button
// with no effect.
bool dimmed(QPushButton* button) {
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(button->graphicsEffect());
    return effect != nullptr && effect->isEnabled() && qFuzzyCompare(effect->opacity(), 0.3);
}

using Operation = std::function<void(DirectorySelector&)>;

} // namespace

// Lets QVariant carry the std::function, which addColumn and QFETCH need for the "operation"
// column. The macro specialises a Qt template, so it has to stand at global scope, outside the
// unnamed namespace.
Q_DECLARE_METATYPE(Operation)

class TestDirectorySelector : public QObject {
    Q_OBJECT
    SettingsSandbox settings_;
    TempTree tree_;
    // Set once in initTestCase and only read afterwards. file_ is a plain file, the entry a drop
    // must not add.
    QString photos_, music_, file_;

private Q_SLOTS:
    // Qt Test runs this once before the other slots, so the tests can rely on both folders and the
    // file being on disk.
    void initTestCase() {
        start_like_the_program();
        photos_ = tree_.mkdir(QStringLiteral("Photos"));
        music_ = tree_.mkdir(QStringLiteral("Music"));
        file_ = tree_.write(QStringLiteral("notes.txt"), "x");
    }

    void a_new_selector_is_empty_with_only_select_enabled() {
        DirectorySelector selector;
        QVERIFY(selector.get_directories().isEmpty());
        QCOMPARE(selector.select_btn()->text(), QStringLiteral("Select Directories…"));
        QCOMPARE(selector.remove_btn()->text(), QStringLiteral("Remove Selected"));
        QCOMPARE(selector.remove_btn()->toolTip(), QStringLiteral("Remove Selected (Delete)"));
        QCOMPARE(selector.clear_btn()->text(), QStringLiteral("Clear All"));
        QVERIFY(selector.select_btn()->isEnabled());
        // Remove needs a selected row and Clear needs at least one row; a new selector has
        // neither.
        QVERIFY(!selector.remove_btn()->isEnabled());
        QVERIFY(!selector.clear_btn()->isEnabled());
        QVERIFY(selector.acceptDrops());
        // The list refuses drops itself, so a drag over it is offered to its parent, the selector,
        // which accepts them.
        QVERIFY(!selector.list_widget()->acceptDrops());
        // Asks isHidden and not isVisible: the selector was never shown, so isVisible would be
        // false for each child and prove nothing about the prompt.
        QVERIFY(selector.drop_prompt()->isHidden());
        QCOMPARE(selector.list_widget()->minimumHeight(), px(WELL_MIN_HEIGHT));
        QCOMPARE(selector.list_widget()->maximumHeight(), px(WELL_MAX_HEIGHT));
    }

    // The "listed" texts go in through set_directories and the "added" texts through
    // add_directories. The "windows" flag picks the path rules, so both sets of rules run on
    // whatever platform builds the test.
    void additions_skip_other_forms_of_listed_folders_data() {
        QTest::addColumn<bool>("windows");
        QTest::addColumn<QStringList>("listed");
        QTest::addColumn<QStringList>("added");
        QTest::addColumn<QStringList>("expected");
        // Ignoring case, separator style and the trailing separator, c:/data/ is C:\Data, so
        // nothing is added and the listed spelling stays.
        QTest::newRow("another case and separator, trailing separator")
            << true << QStringList{R"(C:\Data)"} << QStringList{"c:/data/"}
            << QStringList{R"(C:\Data)"};
        QTest::newRow("a repeat within one batch: the first form wins")
            << true << QStringList{} << QStringList{R"(D:\Photos)", R"(d:\photos)"}
            << QStringList{R"(D:\Photos)"};
        // D:/A/../B reduces to D:\B, which makes the second entry a repeat. The reduced form
        // serves only for comparing: the row keeps the text as it was given, dots included.
        QTest::newRow("dot-dot forms share a key")
            << true << QStringList{} << QStringList{"D:/A/../B", R"(D:\B)"}
            << QStringList{"D:/A/../B"};
        QTest::newRow("a share with and without its trailing separator")
            << true << QStringList{} << QStringList{R"(\\server\share\)", R"(\\server\share)"}
            << QStringList{R"(\\server\share\)"};
        // set_directories does not look for repeats, so both spellings of D:\A stay. The addition
        // then skips D:\A and appends only E:\, which gives three rows.
        QTest::newRow("set as given keeps both, a later repeat is skipped")
            << true << QStringList{R"(D:\A)", R"(d:\a)"} << QStringList{R"(D:\A)", R"(E:\)"}
            << QStringList{R"(D:\A)", R"(d:\a)", R"(E:\)"};
        QTest::newRow("new folders are appended in the given order")
            << true << QStringList{R"(C:\Z)"} << QStringList{R"(C:\B)", R"(C:\A)"}
            << QStringList{R"(C:\Z)", R"(C:\B)", R"(C:\A)"};
        // Under POSIX rules /a/photos differs from /a/Photos and is appended, while /a/Photos/
        // differs only by its trailing separator and is skipped.
        QTest::newRow("POSIX letter case names two folders")
            << false << QStringList{"/a/Photos"} << QStringList{"/a/photos", "/a/Photos/"}
            << QStringList{"/a/Photos", "/a/photos"};
        // Both texts reduce to /a/b, so only the first is kept, again as written.
        QTest::newRow("POSIX dot parts and doubled separators")
            << false << QStringList{} << QStringList{"/a//b/./", "/a/c/../b"}
            << QStringList{"/a//b/./"};
    }

    void additions_skip_other_forms_of_listed_folders() {
        QFETCH(bool, windows);
        QFETCH(QStringList, listed);
        QFETCH(QStringList, added);
        QFETCH(QStringList, expected);
        // The rules are passed in explicitly; the other tests construct the selector without them
        // and get its default.
        DirectorySelector selector(nullptr, windows ? PathRules::windows() : PathRules::posix());
        selector.set_directories(listed);
        QCOMPARE(selector.get_directories(), listed); // set takes the texts unchanged
        QSignalSpy changed(&selector, &DirectorySelector::directories_changed);
        selector.add_directories(added);
        QCOMPARE(changed.count(), 1); // also when nothing was new
        QCOMPARE(selector.get_directories(), expected);
        // The stored list and the visible rows are compared separately, so the two cannot drift
        // apart unnoticed.
        QCOMPARE(rows(selector), expected);
        QCOMPARE(selector.clear_btn()->isEnabled(), !expected.isEmpty());
    }

    // Appending to the returned list must leave the selector at /x. Otherwise a caller could
    // change the folders without a signal and without new rows.
    void get_directories_hands_out_a_copy() {
        DirectorySelector selector;
        selector.set_directories({QStringLiteral("/x")});
        QStringList copy = selector.get_directories();
        copy << QStringLiteral("/y");
        QCOMPARE(selector.get_directories(), QStringList{QStringLiteral("/x")});
    }

    // Each row pairs a starting list with one operation and the number of signals it must cause.
    // Operations that rebuild the list signal even when the result is the same; removing with
    // nothing selected is the one case that stays silent.
    void every_change_signals_once_data() {
        QTest::addColumn<QStringList>("listed");
        QTest::addColumn<Operation>("operation");
        QTest::addColumn<int>("signals");
        const QStringList two{"/a", "/b"};
        QTest::newRow("add an empty batch")
            << two << Operation([](DirectorySelector& s) { s.add_directories({}); }) << 1;
        // /a/ is another form of the listed /a, so the list stays at two folders, yet the signal
        // still fires once.
        QTest::newRow("add only listed folders")
            << two << Operation([](DirectorySelector& s) { s.add_directories({"/a/"}); }) << 1;
        QTest::newRow("clear an empty list")
            << QStringList{} << Operation([](DirectorySelector& s) { s.clear_all(); }) << 1;
        QTest::newRow("Clear All")
            << two << Operation([](DirectorySelector& s) { s.clear_btn()->click(); }) << 1;
        // The lambda captures the list by value because it runs later, in the test slot, when this
        // function's local variable is gone.
        QTest::newRow("set the same list")
            << two << Operation([two](DirectorySelector& s) { s.set_directories(two); }) << 1;
        QTest::newRow("remove with no row selected")
            << two << Operation([](DirectorySelector& s) { s.remove_selected(); }) << 0;
        // Making row 0 current also selects it, which enables the button. click() on a disabled
        // button does nothing, so the expected signal also proves that the button was enabled.
        QTest::newRow("remove a selected row") << two << Operation([](DirectorySelector& s) {
            s.list_widget()->setCurrentRow(0);
            s.remove_btn()->click();
        }) << 1;
    }

    void every_change_signals_once() {
        QFETCH(QStringList, listed);
        QFETCH(Operation, operation);
        QFETCH(int, signals);
        DirectorySelector selector;
        selector.set_directories(listed);
        QSignalSpy changed(&selector, &DirectorySelector::directories_changed);
        operation(selector);
        QCOMPARE(changed.count(), signals);
    }

    void clearing_empties_the_list_and_its_buttons() {
        DirectorySelector selector;
        selector.set_directories({QStringLiteral("/a"), QStringLiteral("/b")});
        // Selecting a row first makes the later check meaningful: Remove has to go from enabled to
        // disabled because its row vanished.
        selector.list_widget()->setCurrentRow(1);
        QVERIFY(selector.remove_btn()->isEnabled());
        selector.clear_btn()->click();
        QVERIFY(selector.get_directories().isEmpty());
        QCOMPARE(selector.list_widget()->count(), 0);
        QVERIFY(!selector.remove_btn()->isEnabled());
        QVERIFY(!selector.clear_btn()->isEnabled());
    }

    // "current" is the row expected after the removal: the same index if a row moved up into it,
    // otherwise the new last row, and -1 when the list is empty. Removing row 1 of three leaves /c
    // at index 1; removing row 2 falls back to index 1.
    void removing_selects_the_row_that_took_its_place_data() {
        QTest::addColumn<QStringList>("listed");
        QTest::addColumn<int>("removed");
        QTest::addColumn<QStringList>("left");
        QTest::addColumn<int>("current");
        const QStringList three{"/a", "/b", "/c"};
        QTest::newRow("the middle row") << three << 1 << QStringList{"/a", "/c"} << 1;
        QTest::newRow("the last row") << three << 2 << QStringList{"/a", "/b"} << 1;
        QTest::newRow("the first row") << three << 0 << QStringList{"/b", "/c"} << 0;
        QTest::newRow("the only row") << QStringList{"/a"} << 0 << QStringList{} << -1;
        // Removal goes by row and not by text: taking out each match of /a would leave only /b.
        // Here one /a stays and /b moves up into row 1.
        QTest::newRow("one of two equal texts")
            << QStringList{"/a", "/a", "/b"} << 1 << QStringList{"/a", "/b"} << 1;
    }

    void removing_selects_the_row_that_took_its_place() {
        QFETCH(QStringList, listed);
        QFETCH(int, removed);
        QFETCH(QStringList, left);
        QFETCH(int, current);
        DirectorySelector selector;
        selector.set_directories(listed);
        selector.show();
        selector.list_widget()->setFocus();
        selector.list_widget()->setCurrentRow(removed);
        QTest::keyClick(selector.list_widget(), Qt::Key_Delete);
        QCOMPARE(selector.get_directories(), left);
        QCOMPARE(rows(selector), left);
        QCOMPARE(selector.list_widget()->currentRow(), current);
        QCOMPARE(selector.remove_btn()->isEnabled(), current >= 0);
        QCOMPARE(selector.clear_btn()->isEnabled(), !left.isEmpty());
        // currentRow alone does not show that the row is selected too. A second key press that
        // removes one more folder does: after the middle row goes, two are left, then one.
        if (current >= 0) { // Delete again keeps removing
            QTest::keyClick(selector.list_widget(), Qt::Key_Delete);
            QCOMPARE(selector.get_directories().size(), left.size() - 1);
        }
    }

    void delete_does_nothing_in_a_disabled_selector() {
        DirectorySelector selector;
        selector.set_directories({QStringLiteral("/a")});
        selector.list_widget()->setCurrentRow(0);
        // Disabling the selector disables its child list as well, although the list still has a
        // current row that Delete could act on.
        selector.setEnabled(false);
        QSignalSpy pressed(selector.list_widget(), &DirectoryList::delete_pressed);
        QKeyEvent del(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier);
        // Sends the event straight to the list, whichever widget has the focus, so the silence
        // comes from the disabled state and not from a key that went elsewhere.
        QCoreApplication::sendEvent(selector.list_widget(), &del);
        QCOMPARE(pressed.count(), 0);
        QCOMPARE(selector.get_directories(), QStringList{QStringLiteral("/a")});
    }

    // Compares pictures, since the placeholder is painted and not a row. All three grabs are taken
    // at one selector size, so a difference comes from the contents.
    void an_empty_list_paints_the_placeholder() {
        DirectorySelector selector;
        selector.resize(400, 170);
        selector.show();
        DirectoryList* list = selector.list_widget();
        const QImage empty = list->grab().toImage();
        selector.set_directories({QStringLiteral("/a")});
        // With the row hidden, the row's own text cannot account for the difference between the
        // two pictures; what remains is the missing placeholder.
        selector.list_widget()->item(0)->setHidden(true); // a row, but nothing drawn for it
        const QImage with_row = list->grab().toImage();
        QVERIFY(empty != with_row);
        selector.clear_all();
        // Clearing has to bring back the same pixels as the never-filled list, with no trace of
        // the former row.
        QCOMPARE(list->grab().toImage(), empty);
    }

    // ---------------------------------------------------------------- drops

    void a_drop_appends_its_new_folders_in_drop_order() {
        // Answers a warning if one should appear, so that a wrong one shows up as a count above 0
        // and does not leave the test waiting in a dialog.
        ModalAnswerer answerer;
        DirectorySelector selector;
        selector.show();
        selector.set_directories({music_});
        QSignalSpy changed(&selector, &DirectorySelector::directories_changed);
        // Four entries give one addition: the file is no folder, music_ is already listed, and the
        // last photos_ repeats the first. The new row reads photos_ without the slash it was
        // dropped with.
        const auto data = local_paths({photos_ + "/", file_, music_, photos_});
        // Over the list: the list takes no drops, the selector does.
        QVERIFY(send_drag_enter(selector.list_widget(), data.get(), Qt::ShiftModifier).accepted);
        QVERIFY(selector.drag_active());
        // Shift commonly asks for a move, which makes the check for a copy below a real one.
        const DragAnswer drop = send_drop(selector.list_widget(), data.get(), Qt::ShiftModifier);
        QVERIFY(drop.accepted);
        QCOMPARE(drop.action, Qt::CopyAction); // never a move: the source keeps its folders
        QCOMPARE(selector.get_directories(), (QStringList{music_, photos_}));
        // One signal covers the whole drop, not one for each entry.
        QCOMPARE(changed.count(), 1);
        QCoreApplication::processEvents(); // a posted warning would run (and be answered) here
        QCOMPARE(answerer.count(), 0);
    }

    void a_drop_clears_the_look_before_the_rows_change() {
        AnimationClock clock;
        ModalAnswerer answerer;
        Card card(QStringLiteral("Folders"));
        // Not deleted here: adding it to the card's body makes it part of the card's widget tree,
        // and the card destroys it.
        auto* selector = new DirectorySelector;
        card.body()->addWidget(selector);
        card.show();
        // Starts as true so that the test also fails if the signal never comes and the lambda
        // never runs.
        bool look_during_rebuild = true;
        // The lambda runs inside the emission, so it records the state at the moment of the
        // change. Checking after send_drop returns would miss a look that was cleared too late.
        connect(selector, &DirectorySelector::directories_changed, this, [&] {
            look_during_rebuild = selector->drag_active() ||
                                  !selector->list_widget()->isVisible() ||
                                  selector->drop_prompt()->isVisible() ||
                                  card.property(DRAG_ACTIVE_PROPERTY).toBool();
        });
        const auto data = local_paths({photos_});
        send_drag_enter(selector, data.get());
        clock.advance_by(40); // mid fade-in
        send_drop(selector, data.get());
        QVERIFY(!look_during_rebuild);
        QCOMPARE(selector->get_directories(), QStringList{photos_});
    }

    void a_drop_of_files_only_rebuilds_unchanged_then_warns() {
        ModalAnswerer answerer;
        DirectorySelector selector;
        selector.show();
        selector.set_directories({music_});
        QSignalSpy changed(&selector, &DirectorySelector::directories_changed);
        const auto data = local_paths({file_});
        // The drop is accepted although it holds no folder: whether entries are folders is sorted
        // out afterwards, and the list is rebuilt with the same single row.
        QVERIFY(drag_and_drop(&selector, data.get()).accepted);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(selector.get_directories(), QStringList{music_});
        QCOMPARE(answerer.count(), 0);
        // The count is still 0 when the drop has returned, because the warning waits for the event
        // loop. QTRY_COMPARE runs that loop until the dialog has been answered or the wait times
        // out.
        QTRY_COMPARE(answerer.count(), 1);
        QCOMPARE(answerer.last().title, QStringLiteral("Not a Folder"));
        QCOMPARE(answerer.last().parent.data(), &selector);
    }

    // Both kinds carry something that resembles a location, but neither holds a URL of a local
    // file.
    void drags_without_local_paths_are_refused_data() {
        QTest::addColumn<bool>("web");
        QTest::newRow("plain text") << false;
        QTest::newRow("a web link") << true;
    }

    void drags_without_local_paths_are_refused() {
        QFETCH(bool, web);
        DirectorySelector selector;
        selector.show();
        // The text may well name an existing folder, yet it is refused: a path counts only when it
        // comes as a local URL.
        const auto data = web ? urls({QUrl(QStringLiteral("https://example.org/a"))})
                              : plain_text(QStringLiteral("/tmp"));
        QSignalSpy changed(&selector, &DirectorySelector::directories_changed);
        QVERIFY(!send_drag_enter(&selector, data.get()).accepted);
        QVERIFY(!selector.drag_active());
        QVERIFY(selector.drop_prompt()->isHidden());
        send_drop(&selector, data.get()); // reaches nobody after a refused enter
        QCOMPARE(changed.count(), 0);
    }

    // Follows one drag through enter, fade-in, leave and fade-out, moving the animation by hand.
    // The order matters: some parts switch at once, others only when the fade-out has finished.
    void the_drag_over_look_washes_the_card_and_swaps_list_and_prompt() {
        AnimationClock clock;
        Card card(QStringLiteral("Folders"));
        auto* selector = new DirectorySelector;
        auto* browse = new QPushButton(QStringLiteral("Browse…"));
        card.body()->addWidget(selector);
        card.body()->addWidget(browse);
        card.show();
        // Both sizes are taken before the drag as the measure for the checks below, so the card
        // has to be shown and laid out by now.
        const QSize card_size = card.size();
        const QSize well = selector->list_widget()->size();
        const auto data = local_paths({file_}); // a file still shows the look
        send_drag_enter(selector, data.get());
        QVERIFY(selector->drag_active());
        // The same property is set on the selector and on the card around it, so both have to be
        // reset later.
        QVERIFY(selector->property(DRAG_ACTIVE_PROPERTY).toBool());
        QVERIFY(card.property(DRAG_ACTIVE_PROPERTY).toBool());
        QVERIFY(selector->list_widget()->isHidden());
        QVERIFY(selector->drop_prompt()->isVisible());
        // browse belongs to the card and not to the selector, so the dimming has to reach buttons
        // beside the selector too.
        for (QPushButton* b :
             {selector->select_btn(), selector->remove_btn(), selector->clear_btn(), browse}) {
            QVERIFY(dimmed(b));
        }
        QVERIFY(!selector->remove_btn()->isEnabled()); // dimmed, not re-enabled
        clock.advance_by(90);
        QCOMPARE(selector->drop_prompt()->size(), well); // the well keeps its height
        // Leaving clears drag_active at once, but the prompt keeps the list's place until the
        // fade-out is through. Code that asks whether a drag is on must not go by which of the two
        // is visible.
        send_drag_leave(selector);
        QVERIFY(!selector->drag_active());
        QVERIFY(selector->list_widget()->isHidden()); // until the fade-out ends
        clock.advance_by(140);
        QVERIFY(selector->list_widget()->isVisible());
        QVERIFY(selector->drop_prompt()->isHidden());
        QVERIFY(!card.property(DRAG_ACTIVE_PROPERTY).toBool());
        QVERIFY(!dimmed(browse));
        QCOMPARE(card.size(), card_size); // list and prompt never both asked for room
    }

    // ------------------------------------------------------------ the picker

    void select_directories_adds_what_the_picker_returns() {
        // A folder inside the listed photos_. It must still be added, since only another form of
        // the same folder counts as a repeat.
        const QString sub = tree_.mkdir(QStringLiteral("Photos/2024"));
        ModalAnswerer answerer;
        // The answers are used in the order they are queued: the first dialog gets sub and Add,
        // the second gets music_ and Cancel. They have to be in place before the click, which
        // returns only after the dialog has closed.
        answerer
            .then(ModalAnswerer::with(
                [&](QWidget* dialog) {
                    dialog->findChild<QLineEdit*>()->setText(sub); // selects it
                },
                ModalAnswerer::click(QStringLiteral("Add"))))
            .then(ModalAnswerer::with(
                [&](QWidget* dialog) { dialog->findChild<QLineEdit*>()->setText(music_); },
                ModalAnswerer::click(QStringLiteral("Cancel"))));
        DirectorySelector selector;
        selector.set_directories({photos_});
        selector.show();
        QSignalSpy changed(&selector, &DirectorySelector::directories_changed);
        selector.select_btn()->click();
        QCOMPARE(answerer.count(), 1);
        QCOMPARE(answerer.last().title, QStringLiteral("Add Folders"));
        QCOMPARE(answerer.last().parent.data(), &selector);
        QCOMPARE(selector.get_directories(), (QStringList{photos_, sub}));
        QCOMPARE(changed.count(), 1);

        // music_ was typed before Cancel, so a selector that took the picker's text regardless of
        // the button would show a third folder here.
        selector.select_btn()->click(); // Cancel: nothing changes, nothing fires
        QCOMPARE(answerer.count(), 2);
        QCOMPARE(selector.get_directories(), (QStringList{photos_, sub}));
        QCOMPARE(changed.count(), 1);
        QVERIFY(QFileInfo(sub).isDir()); // picking touches nothing on disk
    }

    void renders() {
        // The card is built anew for each zoom, inside the callback, so the sizes from px are
        // worked out at that zoom.
        for_each_zoom([this](double zoom) {
            AnimationClock clock;
            Card card(QStringLiteral("Move Duplicates Aside From"));
            auto* selector = new DirectorySelector;
            card.body()->addWidget(selector);
            // The last two texts hold markup and an ampersand, which the row has to show as plain
            // characters and not interpret.
            selector->set_directories({photos_, music_, QStringLiteral("/srv/share/<b>x</b>"),
                                       QStringLiteral("/home/ana/Documents/Scans & Receipts")});
            // The height is read after the rows are in, so the hint already accounts for the
            // filled list.
            card.resize(px(560), card.sizeHint().height());
            card.setFocus(); // no field or button shows its focus look in the pictures
            QCOMPARE(selector->list_widget()->item(2)->text(),
                     QStringLiteral("/srv/share/<b>x</b>"));
            save_render(&card, QStringLiteral("folder_list"), zoom);
            const auto data = local_paths({photos_});
            send_drag_enter(selector, data.get());
            clock.advance_by(90);
            clock.advance_by(400); // the glyph part-way through its drift
            save_render(&card, QStringLiteral("folder_list_drag_over"), zoom);
            send_drag_leave(selector);
            // Lets the fade-out finish before the list is cleared; until then the prompt stands in
            // the list's place and would be in the picture of the empty list.
            clock.advance_by(140);
            selector->clear_all();
            save_render(&card, QStringLiteral("folder_list_empty"), zoom);
        });
    }
};

// Creates the application object and runs the slots. The class is declared in a .cpp file, so its
// generated moc code has to be included below it.
QTEST_MAIN(TestDirectorySelector)
#include "test_directory_selector.moc"
