// Folder drag-and-drop: which drags may hover, what a drop yields, the drag-over
// look on a manual animation clock, the glyph cache, and the one-line field.

#include "gui/theme/palette.h"
#include "gui/theme/scale.h"
#include "gui/widgets/card.h"
#include "gui/widgets/directory_drop.h"
#include "platform/path_rules.h"

#include "support/fixtures.h"
#include "support/gui/animation_clock.h"
#include "support/gui/drag_events.h"
#include "support/gui/modal_answerer.h"
#include "support/gui/render_shot.h"
#include "support/gui/whole_texts.h"
#include "support/settings_sandbox.h"

#include <QFile>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include <memory>

using namespace mervak;
using namespace mervak::test;

// As data columns these types must be known to Qt's meta-type system before addColumn and QFETCH
// name them.
Q_DECLARE_METATYPE(Qt::DropAction)
Q_DECLARE_METATYPE(Qt::DropActions)
Q_DECLARE_METATYPE(Qt::KeyboardModifiers)

namespace {

// A drop target inside a card, with a prompt that replaces a list, and a second
// input with its own button in the same card.
struct CardScene {
    // The widgets made with new below become children of this card through the layouts, so the
    // card deletes them at the end of a test.
    Card card{QStringLiteral("Folders")};
    QWidget* target = new QWidget;
    QPushButton* own_button = new QPushButton(QStringLiteral("Select Directories…"));
    QPushButton* other_button = new QPushButton(QStringLiteral("Browse…"));
    QLabel* list = new QLabel(QStringLiteral("list"));
    DropPrompt* prompt = new DropPrompt;
    // Has no value until the constructor sets it, because it needs the prompt, the list and their
    // places in the card first.
    DragActiveState* state;

    // Builds the whole tree before the state, and shows the card at the end: isVisible() is false
    // for any child of a hidden window, so the look checks below would mean nothing without
    // show().
    CardScene() {
        auto* layout = new QVBoxLayout(target);
        layout->addWidget(own_button);
        layout->addWidget(list);
        layout->addWidget(prompt);
        card.body()->addWidget(target);
        auto* other = new QWidget;
        auto* row = new QHBoxLayout(other);
        row->addWidget(other_button);
        card.body()->addWidget(other);
        state = new DragActiveState(target, prompt->drift(), prompt, list);
        card.resize(400, 300);
        card.show();
    }

    // Reads how far the fade has come from the prompt's graphics effect. The cast is unchecked, so
    // the prompt must carry an opacity effect when this is called.
    double opacity() const {
        return static_cast<QGraphicsOpacityEffect*>(prompt->graphicsEffect())->opacity();
    }
    // Not the plain opposite of look_cleared(): a half-switched scene, such as one with both
    // prompt and list visible, fails both checks.
    bool look_shown() const {
        return target->property(DRAG_ACTIVE_PROPERTY).toBool() && prompt->isVisible() &&
               !list->isVisible();
    }
    // Also looks at the card's own property, so a look that was cleared on the target but left on
    // the card is caught.
    bool look_cleared() const {
        return !target->property(DRAG_ACTIVE_PROPERTY).toBool() && !prompt->isVisible() &&
               list->isVisible() && !card.property(DRAG_ACTIVE_PROPERTY).toBool();
    }
};

// The effect must be switched on as well as set to 0.3, because a disabled effect keeps its
// opacity value but does not draw with it.
bool dimmed(QPushButton* button) {
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(button->graphicsEffect());
    return effect != nullptr && effect->isEnabled() && qFuzzyCompare(effect->opacity(), 0.3);
}

// Accepts both a button that has no effect and one whose effect is switched off, since clearing
// the look leaves a disabled effect in place.
bool undimmed(QPushButton* button) {
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(button->graphicsEffect());
    return effect == nullptr || !effect->isEnabled();
}

} // namespace

class TestDirectoryDrop : public QObject {
    Q_OBJECT
    SettingsSandbox settings_;
    // One temporary tree serves every test. Its two folders and one file are made once in
    // initTestCase(), so a test must not remove or rename them.
    TempTree tree_;
    QString folder_a_, folder_b_, file_;

private Q_SLOTS:
    void initTestCase() {
        start_like_the_program();
        folder_a_ = tree_.mkdir(QStringLiteral("Photos"));
        folder_b_ = tree_.mkdir(QStringLiteral("Music"));
        file_ = tree_.write(QStringLiteral("notes.txt"), "x");
    }

    // QTest runs this after every test and data row, even a failed one, so a zoom set halfway
    // through a test does not leak into the next.
    void cleanup() { theme_at_zoom(1.0); }

    // ------------------------------------------------------------ hovering

    void accepts_drags_that_carry_local_paths_data() {
        QTest::addColumn<QList<QUrl>>("urls");
        QTest::addColumn<Qt::DropActions>("offered");
        QTest::addColumn<Qt::KeyboardModifiers>("keys");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<Qt::DropAction>("action");

        const auto web = QUrl(QStringLiteral("https://example.org/folder"));
        // The path need not exist: while a drag hovers, a local URL is enough, and whether it
        // names a folder is settled at the drop.
        const auto file = QUrl::fromLocalFile(QStringLiteral("/no/such/file.txt"));
        const Qt::DropActions all = ALL_ACTIONS;
        QTest::newRow("web link only")
            << QList<QUrl>{web} << all << Qt::KeyboardModifiers() << false << Qt::IgnoreAction;
        QTest::newRow("no url") << QList<QUrl>{} << all << Qt::KeyboardModifiers() << false
                                << Qt::IgnoreAction;
        QTest::newRow("a file, never looked up")
            << QList<QUrl>{file} << all << Qt::KeyboardModifiers() << true << Qt::CopyAction;
        QTest::newRow("a web link, then a file")
            << QList<QUrl>{web, file} << all << Qt::KeyboardModifiers() << true << Qt::CopyAction;
        // Shift proposes a move; the source must never be told its folders moved.
        QTest::newRow("Shift still copies")
            << QList<QUrl>{file} << all << Qt::KeyboardModifiers(Qt::ShiftModifier) << true
            << Qt::CopyAction;
        // Without copy on offer the answer is a link, even though Shift is held and a move is
        // offered too.
        QTest::newRow("no copy offered: a link")
            << QList<QUrl>{file} << Qt::DropActions(Qt::MoveAction | Qt::LinkAction)
            << Qt::KeyboardModifiers(Qt::ShiftModifier) << true << Qt::LinkAction;
        // The action column counts only for accepted rows, so the value given in a refused row is
        // not compared.
        QTest::newRow("only a move offered: refused")
            << QList<QUrl>{file} << Qt::DropActions(Qt::MoveAction) << Qt::KeyboardModifiers()
            << false << Qt::MoveAction;
    }

    void accepts_drags_that_carry_local_paths() {
        QFETCH(QList<QUrl>, urls);
        QFETCH(Qt::DropActions, offered);
        QFETCH(Qt::KeyboardModifiers, keys);
        QFETCH(bool, accepted);
        QFETCH(Qt::DropAction, action);

        // The events keep only a pointer to this data, so it has to live longer than both of them.
        QMimeData data;
        data.setUrls(urls);
        for (int pass = 0; pass < 2; ++pass) { // enter, then move
            // QDragEnterEvent derives from QDragMoveEvent, so one pointer type can hold either and
            // both kinds go through the same checks.
            std::unique_ptr<QDragMoveEvent> event;
            if (pass == 0) {
                event = std::make_unique<QDragEnterEvent>(QPoint(2, 2), offered, &data,
                                                          Qt::LeftButton, keys);
            } else {
                event = std::make_unique<QDragMoveEvent>(QPoint(2, 2), offered, &data,
                                                         Qt::LeftButton, keys);
            }
            // Starts from a refused event, so an accepted one afterwards can only be the work of
            // the call under test.
            event->ignore();
            QCOMPARE(accept_folder_drag(event.get()), accepted);
            QCOMPARE(event->isAccepted(), accepted);
            if (accepted) {
                QCOMPARE(event->dropAction(), action);
            }
        }
    }

    // The return value and the event's flag differ here on purpose. False means "no folder drag",
    // while the flag stays as it was, so a field can run its base handler first and still take
    // dragged text.
    void a_text_drag_is_left_as_the_base_handler_left_it() {
        QMimeData data;
        data.setText(QStringLiteral("/tmp"));
        QDragEnterEvent event(QPoint(1, 1), ALL_ACTIONS, &data, Qt::LeftButton, Qt::NoModifier);
        event.acceptProposedAction(); // as a text field's own handler does
        QVERIFY(!accept_folder_drag(&event));
        QVERIFY(event.isAccepted());
    }

    // ------------------------------------------------------------- dropping

    void a_drop_yields_its_folders_data() {
        // Rows hold placeholders that the test replaces with real paths: {A} and {B} are folders,
        // {F} is a file, {L} is a link to {A}, and {D} is a link whose target does not exist.
        QTest::addColumn<QStringList>("dropped");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("two folders and a file, in drop order")
            << QStringList{"{B}", "{F}", "{A}"} << QStringList{"{B}", "{A}"};
        QTest::newRow("the same folder twice stays twice")
            << QStringList{"{A}", "{A}"} << QStringList{"{A}", "{A}"};
        QTest::newRow("trailing and doubled separators, dot parts")
            << QStringList{"{A}//", "{B}/./"} << QStringList{"{A}", "{B}"};
        // Followed only to decide that it is a folder: the result is the path of the link itself,
        // not that of its target.
        QTest::newRow("a link to a folder is followed") << QStringList{"{L}"} << QStringList{"{L}"};
        QTest::newRow("a dangling link is no folder")
            << QStringList{"{D}", "{A}"} << QStringList{"{A}"};
        QTest::newRow("the root keeps its separator") << QStringList{"/"} << QStringList{"/"};
    }

    void a_drop_yields_its_folders() {
        QFETCH(QStringList, dropped);
        QFETCH(QStringList, expected);
        const QString link = tree_.symlink(folder_a_, QStringLiteral("link_to_photos"));
        const QString dangling =
            tree_.symlink(tree_.path(QStringLiteral("gone")), QStringLiteral("dangling"));
        // Takes the list by value and changes the copy. It is used on the dropped and on the
        // expected list, so both sides hold the same real paths.
        const auto expand = [&](QStringList texts) {
            for (QString& t : texts) {
                t.replace(QStringLiteral("{A}"), folder_a_)
                    .replace(QStringLiteral("{B}"), folder_b_)
                    .replace(QStringLiteral("{F}"), file_)
                    .replace(QStringLiteral("{L}"), link)
                    .replace(QStringLiteral("{D}"), dangling);
            }
            return texts;
        };
        ModalAnswerer answerer;
        QWidget target;
        const auto data = local_paths(expand(dropped));
        // Shift makes the source propose a move. The next check confirms that, so the copy action
        // found after the call must have been set by the call.
        QDropEvent event(QPointF(1, 1), ALL_ACTIONS, data.get(), Qt::LeftButton, Qt::ShiftModifier);
        QCOMPARE(event.proposedAction(), Qt::MoveAction);
        QCOMPARE(dropped_directories(&event, &target), expand(expected));
        QVERIFY(event.isAccepted());
        QCOMPARE(event.dropAction(), Qt::CopyAction);
        QCoreApplication::processEvents(); // a posted warning would run (and be answered) here
        QCOMPARE(answerer.count(), 0);
    }

    void a_drop_of_files_only_warns_after_the_drop_returned() {
        ModalAnswerer answerer;
        QWidget target;
        target.show();
        // Both paths are local, but one is a file and the other does not exist. Neither yields a
        // folder, and together they lead to a single warning.
        const auto data = local_paths({file_, tree_.path(QStringLiteral("missing.txt"))});
        QDropEvent event(QPointF(1, 1), ALL_ACTIONS, data.get(), Qt::LeftButton, Qt::NoModifier);
        QVERIFY(dropped_directories(&event, &target).isEmpty());
        QVERIFY(event.isAccepted());
        QCOMPARE(event.dropAction(), Qt::CopyAction);
        // Nothing modal ran inside the drop: the drag source was free at once.
        QCOMPARE(answerer.count(), 0);
        // Keeps the event loop running until the warning has been opened and answered. It could
        // not appear earlier because it is queued by the drop and not run inside it.
        QTRY_COMPARE(answerer.count(), 1);
        const ModalAnswerer::Seen seen = answerer.last();
        QCOMPARE(seen.title, QStringLiteral("Not a Folder"));
        QVERIFY(seen.contains(QStringLiteral("Only folders can be dropped here.")));
        QVERIFY(seen.contains(QStringLiteral(
            "Drop the folder that holds your files instead of the files themselves.")));
        QCOMPARE(seen.parent.data(), &target);
    }

    // Differs from a drop of files: with no local path at all the event stays refused, so the
    // source learns that nothing was taken, and no warning follows.
    void a_drop_without_local_paths_is_not_taken() {
        ModalAnswerer answerer;
        QWidget target;
        const auto data = urls({QUrl(QStringLiteral("https://example.org/a"))});
        QDropEvent event(QPointF(1, 1), ALL_ACTIONS, data.get(), Qt::LeftButton, Qt::NoModifier);
        event.ignore();
        QVERIFY(dropped_directories(&event, &target).isEmpty());
        QVERIFY(!event.isAccepted());
        QCoreApplication::processEvents(); // a posted warning would run (and be answered) here
        QCOMPARE(answerer.count(), 0);
    }

    // ------------------------------------------------------ glyph and drift

    void glyphs_render_from_svg_at_the_zoom_and_are_cached() {
        // Starts with an empty cache, so the first call really has to render the picture.
        clear_glyph_cache();
        const QPixmap first = glyph_pixmap(QString::fromLatin1(PROMPT_GLYPH_ASSET), 30);
        QVERIFY2(!first.isNull(), "the svg image plug-in must load");
        QCOMPARE(first.deviceIndependentSize().toSize(), QSize(30, 30));
        // Equal cache keys mean the very same pixmap came back, not just one that looks alike.
        QCOMPARE(glyph_pixmap(QString::fromLatin1(PROMPT_GLYPH_ASSET), 30).cacheKey(),
                 first.cacheKey());
        theme_at_zoom(1.5);
        // The size asked for is the design size, so the same request gives 30 × 1.5 = 45 pixels
        // here. The picture kept from zoom 1.0 must not be handed out again.
        const QPixmap zoomed = glyph_pixmap(QString::fromLatin1(PROMPT_GLYPH_ASSET), 30);
        QCOMPARE(zoomed.deviceIndependentSize().toSize(), QSize(45, 45));
        theme_at_zoom(2.0);
        QCOMPARE(glyph_pixmap(QString::fromLatin1(FIELD_GLYPH_ASSET), FIELD_GLYPH_PX)
                     .deviceIndependentSize()
                     .toSize(),
                 QSize(30, 30));
    }

    // Entry i of the key list belongs to size i + 1. After sizes 1 to 16 fill the cache, size 1 is
    // used again, which leaves size 2 as the oldest, so size 17 takes its place.
    void the_glyph_cache_forgets_the_least_recently_used() {
        clear_glyph_cache();
        const QString asset = QString::fromLatin1(FIELD_GLYPH_ASSET);
        QList<qint64> keys;
        for (int size = 1; size <= GLYPH_CACHE_CAPACITY; ++size) {
            keys << glyph_pixmap(asset, size).cacheKey();
        }
        QCOMPARE(glyph_pixmap(asset, 1).cacheKey(), keys[0]); // used again: now the newest
        glyph_pixmap(asset, GLYPH_CACHE_CAPACITY + 1);        // the 17th pushes out size 2
        QCOMPARE(glyph_pixmap(asset, 1).cacheKey(), keys[0]);
        QCOMPARE(glyph_pixmap(asset, 3).cacheKey(), keys[2]);
        // Asked for last, because this miss puts size 2 back into the cache and pushes out another
        // entry, which would upset the checks above.
        QVERIFY(glyph_pixmap(asset, 2).cacheKey() != keys[1]);
    }

    void the_glyph_cache_empties_when_the_event_loop_ends() {
        const QString asset = QString::fromLatin1(PROMPT_GLYPH_ASSET);
        // It does not matter whether this call renders or finds a stored picture; the next line
        // only needs the key to be stable before the loop runs.
        const qint64 before = glyph_pixmap(asset, CARD_GLYPH_PX).cacheKey();
        QCOMPARE(glyph_pixmap(asset, CARD_GLYPH_PX).cacheKey(), before);
        // Pixmaps must not outlive the application: the cache lets go at quit.
        QTimer::singleShot(0, qApp, &QCoreApplication::quit);
        // Returns as soon as the queued quit is handled. The new key afterwards shows that the
        // glyph had to be rendered again.
        QCoreApplication::exec();
        QVERIFY(glyph_pixmap(asset, CARD_GLYPH_PX).cacheKey() != before);
    }

    void a_missing_picture_gives_an_empty_glyph_and_paints_without_it() {
        clear_glyph_cache();
        QVERIFY(glyph_pixmap(QStringLiteral("no_such_picture.svg"), 30).isNull());
        DropPrompt prompt;
        prompt.resize(300, 130);
        QVERIFY(!prompt.grab().isNull());
    }

    void placeholder_colour_is_faint_text_at_half_alpha() {
        QColor expected = qcolor(QStringLiteral("text_faint"));
        expected.setAlpha(128);
        QCOMPARE(placeholder_colour(), expected);
    }

    // One loop takes 2200 ms: from -3 down to 1 in the first 1100 and back up in the second.
    // Negative offsets lie higher, since y grows downwards.
    void the_drift_runs_between_three_up_and_one_down() {
        AnimationClock clock;
        QWidget host;
        GlyphDrift drift(&host);
        QCOMPARE(drift.offset(), DRIFT_TOP);
        drift.start();
        clock.advance_by(0);
        QCOMPARE(drift.offset(), -3.0);
        clock.advance_by(550);
        // Halfway down, only the range is checked, so the test does not fix the shape of the
        // easing curve.
        QVERIFY(drift.offset() > -3.0 && drift.offset() < 1.0);
        clock.advance_by(550);
        QCOMPARE(drift.offset(), 1.0);
        clock.advance_by(1100);
        QCOMPARE(drift.offset(), -3.0); // a new loop begins where the last one did
        clock.advance_by(300);
        // Some way into the second loop, so that a restart would show as a jump back to -3.
        const double at_300 = drift.offset();
        drift.start(); // already running: keeps its phase
        clock.advance_by(0);
        QCOMPARE(drift.offset(), at_300);
        drift.stop();
        drift.start(); // a fresh start begins a new loop at the top
        clock.advance_by(0);
        QCOMPARE(drift.offset(), -3.0);
    }

    void the_prompt_keeps_the_well_height_at_every_zoom() {
        for (double zoom : {1.0, 1.5}) {
            theme_at_zoom(zoom);
            DropPrompt prompt;
            QCOMPARE(prompt.objectName(), QStringLiteral("dropPrompt"));
            // The prompt asks for the full well height and may be squeezed down to the minimum.
            // The zoom is set before the prompt is built, so this says nothing about a prompt that
            // already exists when the zoom changes.
            QCOMPARE(prompt.sizeHint().height(), px(WELL_MAX_HEIGHT));
            QCOMPARE(prompt.minimumHeight(), px(WELL_MIN_HEIGHT));
            QCOMPARE(prompt.maximumHeight(), px(WELL_MAX_HEIGHT));
            QCOMPARE(prompt.glyph().deviceIndependentSize().toSize(),
                     QSize(px(CARD_GLYPH_PX), px(CARD_GLYPH_PX)));
        }
    }

    // ----------------------------------------------------- drag-over state

    void entering_shows_the_look_and_fades_the_prompt_in() {
        // The clock is made before the scene, so time in the animations passes only through
        // advance_by() and the opacities below can be exact.
        AnimationClock clock;
        CardScene s;
        QVERIFY(!s.prompt->isVisible());
        QVERIFY(!s.state->active());
        s.state->enter();
        QVERIFY(s.state->active());
        QVERIFY(s.look_shown());
        QVERIFY(s.card.property(DRAG_ACTIVE_PROPERTY).toBool());
        QVERIFY(s.card.label()->property(DRAG_ACTIVE_PROPERTY).toBool());
        QVERIFY(dimmed(s.own_button));
        // This button is outside the drop target, so the dimming reaches across the whole card.
        QVERIFY(dimmed(s.other_button)); // every push button of the card
        QCOMPARE(s.prompt->drift()->state(), QAbstractAnimation::Running);
        clock.advance_by(0);
        QCOMPARE(s.opacity(), 0.0);
        // The fade-in is linear over 90 ms, so 45 ms gives exactly 0.5.
        clock.advance_by(45);
        QCOMPARE(s.opacity(), 0.5);
        clock.advance_by(45);
        QCOMPARE(s.opacity(), 1.0);

        s.state->enter(); // shown already: nothing restarts
        // A restarted fade would stand at 10 / 90, about 0.11, instead of 1.0.
        clock.advance_by(10);
        QCOMPARE(s.opacity(), 1.0);
    }

    // The fade-out takes 140 ms, so 70 ms gives 0.5. The look is a single switch at the end:
    // property, prompt, list and buttons stay in the drag-over state until the opacity has reached
    // zero.
    void leaving_fades_out_then_clears() {
        AnimationClock clock;
        CardScene s;
        s.state->enter();
        clock.advance_by(90);
        s.state->leave();
        QVERIFY(!s.state->active()); // false at once, although the look still shows
        QVERIFY(s.look_shown());
        clock.advance_by(70);
        QCOMPARE(s.opacity(), 0.5);
        QVERIFY(s.look_shown());
        s.state->leave(LeaveMode::Immediate); // fading out already: ignored
        QVERIFY(s.look_shown());
        clock.advance_by(70);
        QVERIFY(s.look_cleared());
        QVERIFY(!s.card.label()->property(DRAG_ACTIVE_PROPERTY).toBool());
        QVERIFY(undimmed(s.own_button));
        QVERIFY(undimmed(s.other_button));
        // The drift runs on through the fade-out and stops only with the clearing, so the glyph
        // does not freeze while it is still visible.
        QCOMPARE(s.prompt->drift()->state(), QAbstractAnimation::Stopped);
    }

    // The danger is the end of the old fade-out, which would clear a look that is wanted again. It
    // would come 140 ms after leave(); the test re-enters at 100 ms and checks at 160 ms, and
    // again much later.
    void coming_back_during_the_fade_out_never_clears() {
        AnimationClock clock;
        CardScene s;
        s.state->enter();
        clock.advance_by(90);
        clock.advance_by(500);
        // The drift stands at 90 + 500 = 590 ms here. From leave() to the later check another 100
        // + 0 + 60 + 30 = 190 ms pass, and the drift must have counted all of them.
        const int drift_time = s.prompt->drift()->currentTime();
        s.state->leave();
        clock.advance_by(100);
        s.state->enter();
        QVERIFY(s.look_shown());
        clock.advance_by(0);
        QCOMPARE(s.opacity(), 0.0); // fades in again from nothing
        clock.advance_by(60);       // past the end of the abandoned fade-out
        QVERIFY(s.look_shown());
        clock.advance_by(30);
        QCOMPARE(s.opacity(), 1.0);
        QCOMPARE(s.prompt->drift()->currentTime(), drift_time + 190); // no jump
        clock.advance_by(500);
        QVERIFY(s.look_shown());
    }

    // The length of the fade-out does not depend on where it starts: from 0.5 it still takes 140
    // ms, so 70 ms gives 0.25 and not zero.
    void leaving_during_the_fade_in_fades_out_from_where_it_was() {
        AnimationClock clock;
        CardScene s;
        s.state->enter();
        clock.advance_by(45);
        QCOMPARE(s.opacity(), 0.5);
        s.state->leave();
        clock.advance_by(0);
        QCOMPARE(s.opacity(), 0.5);
        clock.advance_by(70);
        QCOMPARE(s.opacity(), 0.25); // the full 140 ms from 0.5
        QVERIFY(s.look_shown());
        clock.advance_by(70);
        QVERIFY(s.look_cleared());
    }

    void an_immediate_leave_clears_at_once() {
        AnimationClock clock;
        CardScene s;
        s.state->enter();
        clock.advance_by(30);
        s.state->leave(LeaveMode::Immediate);
        QVERIFY(s.look_cleared());
        QVERIFY(undimmed(s.own_button));
        // Longer than both the fade-in of 90 ms and the fade-out of 140 ms, so an animation that
        // was left running would have had time to bring the look back.
        clock.advance_by(200);
        QVERIFY(s.look_cleared());
        s.state->leave(); // idle: nothing
        QVERIFY(s.look_cleared());
    }

    // The prompt and the list are optional. With nothing to fade, even a plain leave() clears at
    // once, and the missing card must do no harm.
    void a_target_without_prompt_switches_at_once_outside_any_card() {
        AnimationClock clock;
        QWidget target;
        QPushButton button(QStringLiteral("near"), &target);
        GlyphDrift drift(&target);
        DragActiveState state(&target, &drift);
        state.enter();
        QVERIFY(target.property(DRAG_ACTIVE_PROPERTY).toBool());
        QCOMPARE(drift.state(), QAbstractAnimation::Running);
        QVERIFY(undimmed(&button)); // no card: nothing dimmed
        state.leave();
        QVERIFY(!state.active());
        QVERIFY(!target.property(DRAG_ACTIVE_PROPERTY).toBool());
        QCOMPARE(drift.state(), QAbstractAnimation::Stopped);
    }

    // The effect pointer is compared because Qt deletes a widget's old effect when a new one is
    // set; a replaced effect would leave this pointer dangling.
    void dimming_keeps_a_buttons_own_opacity_effect() {
        AnimationClock clock;
        CardScene s;
        auto* own = new QGraphicsOpacityEffect(s.other_button);
        own->setOpacity(0.6);
        s.other_button->setGraphicsEffect(own);
        s.state->enter();
        QCOMPARE(s.other_button->graphicsEffect(), own);
        QVERIFY(own->isEnabled());
        // Stays at the button's own 0.6 and is not lowered to 0.3, which is why dimmed() is not
        // used here.
        QCOMPARE(own->opacity(), 0.6);
        s.state->leave(LeaveMode::Immediate);
        // Clearing switches off the opacity effect it finds on the button, including one it did
        // not make.
        QVERIFY(!own->isEnabled());
        // A button met first while the look clears still gets its effect, off.
        auto* late = new QPushButton(QStringLiteral("late"));
        s.card.body()->addWidget(late);
        s.state->enter();
        s.state->leave(LeaveMode::Immediate);
        QVERIFY(qobject_cast<QGraphicsOpacityEffect*>(late->graphicsEffect()) != nullptr);
        QVERIFY(undimmed(late));
    }

    // -------------------------------------------------- the one-line field

    void the_field_placeholder_has_the_empty_lists_shade() {
        Card card(QStringLiteral("Copy To"));
        auto* field = new DirectoryDropLineEdit;
        card.body()->addWidget(field);
        card.show(); // polished by the style sheet
        QCOMPARE(field->palette().color(QPalette::PlaceholderText), placeholder_colour());
        const auto data = local_paths({folder_a_});
        send_drag_enter(field, data.get()); // restyled for the drag-over look
        send_drag_leave(field);
        // Checked a second time because restyling can reset a palette: the placeholder colour has
        // to survive both the entry and the end of the look.
        QCOMPARE(field->palette().color(QPalette::PlaceholderText), placeholder_colour());
    }

    void the_field_takes_the_first_dropped_folder() {
        ModalAnswerer answerer;
        DirectoryDropLineEdit field;
        QCOMPARE(field.placeholderText(), QStringLiteral("Select or drop folder…"));
        QVERIFY(field.acceptDrops());
        field.setText(QStringLiteral("typed"));
        // Two folders and a file: the first folder in drop order wins, and its trailing separator
        // is gone from the text.
        const auto data = local_paths({folder_b_ + "/", folder_a_, file_});
        QVERIFY(send_drag_enter(&field, data.get()).accepted);
        QVERIFY(field.drag_active());
        // Shift proposes a move, yet the field answers with a copy, as the shared drop function
        // does.
        const DragAnswer drop = send_drop(&field, data.get(), Qt::ShiftModifier);
        QVERIFY(drop.accepted);
        QCOMPARE(drop.action, Qt::CopyAction);
        QVERIFY(!field.drag_active());
        QCOMPARE(field.text(), folder_b_);

        // The file comes first this time, so the field must take the first folder and not simply
        // the first path.
        const auto mixed = local_paths({file_, folder_a_});
        QVERIFY(drag_and_drop(&field, mixed.get()).accepted);
        QCOMPARE(field.text(), folder_a_);
        QCoreApplication::processEvents();
        QCOMPARE(answerer.count(), 0);
    }

    void the_field_keeps_its_text_after_a_drop_of_files_only() {
        ModalAnswerer answerer;
        DirectoryDropLineEdit field;
        field.show();
        field.setText(QStringLiteral("kept"));
        const auto data = local_paths({file_});
        // Hovering is accepted although the drop will bring no folder, since the drag-over check
        // does not look at the disk.
        QVERIFY(send_drag_enter(&field, data.get()).accepted);
        // Accepted too, but the text stays as it was: an empty result means "change nothing", not
        // "clear the field".
        QVERIFY(send_drop(&field, data.get()).accepted);
        QTRY_COMPARE(answerer.count(), 1);
        QCOMPARE(answerer.last().title, QStringLiteral("Not a Folder"));
        QCOMPARE(field.text(), QStringLiteral("kept"));
    }

    void the_field_treats_dragged_text_as_any_field_does() {
        DirectoryDropLineEdit field;
        field.show();
        const auto data = plain_text(QStringLiteral("dragged"));
        QVERIFY(send_drag_enter(&field, data.get()).accepted); // the base field wants text
        // An accepted drag is not the same as an active one: text is taken by the base field, and
        // the folder prompt must not cover it.
        QVERIFY(!field.drag_active());
        QVERIFY(send_drag_move(&field, data.get()).accepted);
        QVERIFY(!field.drag_active());
        send_drop(&field, data.get());
        QCOMPARE(field.text(), QStringLiteral("dragged"));
    }

    void the_field_ignores_a_drop_of_web_links() {
        ModalAnswerer answerer;
        DirectoryDropLineEdit field;
        field.setText(QStringLiteral("kept"));
        auto data = urls({QUrl(QStringLiteral("https://example.org/x"))});
        // The data offers its link as text as well. A plain line edit would insert that text, so
        // the unchanged content below shows that the drop was not passed on to the base field.
        data->setText(QStringLiteral("https://example.org/x"));
        send_drag_enter(&field, data.get());
        QVERIFY(!field.drag_active());
        QVERIFY(!send_drop(&field, data.get()).accepted);
        QCOMPARE(field.text(), QStringLiteral("kept"));
        QCoreApplication::processEvents();
        QCOMPARE(answerer.count(), 0);
    }

    void the_field_hides_its_text_behind_the_prompt_while_hovered() {
        Card card(QStringLiteral("Copy To"));
        auto* field = new DirectoryDropLineEdit;
        auto* browse = new QPushButton(QStringLiteral("Browse…"));
        auto* row = new QHBoxLayout;
        row->addWidget(field, 1);
        row->addWidget(browse);
        card.body()->addLayout(row);
        card.resize(460, 120);
        card.show();
        field->setText(QStringLiteral("/srv/data"));
        // Taken after the text is set, so it can serve twice: the hovered field must differ from
        // it, and the field after the drag must match it again.
        const QImage before = field->grab().toImage();
        const auto data = local_paths({folder_a_});
        send_drag_enter(field, data.get());
        QVERIFY(field->drag_active());
        QVERIFY(card.property(DRAG_ACTIVE_PROPERTY).toBool());
        QVERIFY(dimmed(browse));
        // Dimming works through an opacity effect alone, so the button is not disabled.
        QVERIFY(browse->isEnabled());
        QVERIFY(field->grab().toImage() != before);
        send_drag_leave(field);
        QVERIFY(!field->drag_active());
        QVERIFY(undimmed(browse));
        QCOMPARE(field->text(), QStringLiteral("/srv/data"));
        QCOMPARE(field->grab().toImage(), before);
    }

    void a_typed_folder_must_be_a_full_path_data() {
        QTest::addColumn<bool>("windows");
        QTest::addColumn<QString>("typed");
        // The problem travels as an int because the enum is not declared as a meta-type in this
        // file; the test casts its result the same way.
        QTest::addColumn<int>("problem");
        const int none = int(TypedFolderProblem::None);
        const int tilde = int(TypedFolderProblem::Tilde);
        const int not_full = int(TypedFolderProblem::NotFull);
        QTest::newRow("posix root") << false << "/" << none;
        QTest::newRow("posix folder") << false << "/home/ada/out" << none;
        QTest::newRow("posix tilde") << false << "~/out" << tilde;
        QTest::newRow("posix tilde alone") << false << "~" << tilde;
        QTest::newRow("posix user tilde") << false << "~ada/out" << tilde;
        QTest::newRow("posix relative") << false << "out" << not_full;
        QTest::newRow("posix dot") << false << "./out" << not_full;
        QTest::newRow("posix dot dot") << false << "../out" << not_full;
        // On POSIX a backslash is an ordinary character in a name, so this text has no leading
        // separator and counts as relative.
        QTest::newRow("posix a backslash is a name") << false << "\\server\\share" << not_full;
        QTest::newRow("windows drive root") << true << "C:\\" << none;
        QTest::newRow("windows folder") << true << "D:\\Photos\\2024" << none;
        QTest::newRow("windows forward slashes") << true << "d:/photos" << none;
        // The doubled backslashes are C++ escapes; the typed text is \\server\share\out.
        QTest::newRow("windows share") << true << "\\\\server\\share\\out" << none;
        QTest::newRow("windows share root") << true << "\\\\server\\share" << none;
        QTest::newRow("windows tilde") << true << "~\\out" << tilde;
        // On Windows this means "out" inside the current folder of drive C, so it depends on the
        // process and is not a full path. The two rows after it leave such a gap as well.
        QTest::newRow("windows drive relative") << true << "C:out" << not_full;
        QTest::newRow("windows bare drive") << true << "C:" << not_full;
        QTest::newRow("windows rooted, no drive") << true << "\\out" << not_full;
        QTest::newRow("windows relative") << true << "out\\copies" << not_full;
    }
    void a_typed_folder_must_be_a_full_path() {
        QFETCH(bool, windows);
        QFETCH(QString, typed);
        QFETCH(int, problem);
        // The rules are passed in instead of taken from the running system, so the Windows rows
        // can be checked on any platform.
        const PathRules& rules = windows ? PathRules::windows() : PathRules::posix();
        QCOMPARE(int(typed_folder_problem(typed, rules)), problem);
    }

    void a_typed_folder_that_is_not_full_is_refused_with_a_warning() {
        QWidget parent;
        // The warning opens inside the call here, unlike the one after a drop, so the answerer has
        // to be in place beforehand or the call would wait for a click.
        ModalAnswerer answers(ModalAnswerer::click(QStringLiteral("OK")));
        QVERIFY(!typed_folder_is_usable(&parent, QStringLiteral("~/out")));
        QCOMPARE(answers.count(), 1);
        QCOMPARE(answers.last().title, QStringLiteral("Full path needed"));
        QVERIFY(answers.last().contains(
            QStringLiteral("A path that starts with \"~\" is not read as your home folder.")));
        QCOMPARE(answers.last().parent.data(), &parent);
        QVERIFY(!typed_folder_is_usable(&parent, QStringLiteral("out")));
        QCOMPARE(answers.count(), 2);
        QVERIFY(answers.last().contains(QStringLiteral("The path is not a full path.")));
        // The typed text is repeated in the message and followed by what to do about it.
        QVERIFY(answers.last().contains(QStringLiteral(
            "out\n\nType the folder\u2019s full path, or choose it with Browse\u2026")));
        QVERIFY(typed_folder_is_usable(&parent, QStringLiteral("/")));
        // The count has not moved, so a full path passes without any dialog.
        QCOMPARE(answers.count(), 2);
    }

    void renders_with_every_text_whole() {
        // The callback captures this for the shared folder path. Card and field are built anew for
        // each zoom, so the first picture shows an empty field.
        for_each_zoom([this](double zoom) {
            Card card(QStringLiteral("Copy To"));
            auto* field = new DirectoryDropLineEdit;
            auto* browse = new QPushButton(QStringLiteral("Browse…"));
            auto* row = new QHBoxLayout;
            row->setSpacing(10);
            row->addWidget(field, 1);
            row->addWidget(browse);
            card.body()->addLayout(row);
            card.resize(px(520), card.sizeHint().height());
            card.setFocus(); // no field or button shows its focus look in the pictures
            const QImage empty = save_render(&card, QStringLiteral("drop_field_empty"), zoom);
            VERIFY_TEXTS_WHOLE(&card);
            field->setText(folder_a_);
            save_render(&card, QStringLiteral("drop_field_filled"), zoom);
            VERIFY_TEXTS_WHOLE(&card);
            const auto data = local_paths({folder_a_});
            send_drag_enter(field, data.get());
            const QRect field_before = field->geometry();
            const QImage drag_over =
                save_render(&card, QStringLiteral("drop_field_drag_over"), zoom);
            VERIFY_TEXTS_WHOLE(&card);
            // The drag-over look shows, and moves nothing.
            QVERIFY(drag_over != empty);
            QCOMPARE(field->geometry(), field_before);
            // Ends the hover, so the field is no longer in its drag-over state when the card is
            // destroyed.
            send_drop(field, data.get());
        });
    }
};

QTEST_MAIN(TestDirectoryDrop)
#include "test_directory_drop.moc"
