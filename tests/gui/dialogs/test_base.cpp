// The dialog badge and the dialog frame: sizes at each zoom, the badge's ring
// and glyph, and the frame's layout, tone, height fit, focus and buttons.

#include "gui/dialogs/base.h"
#include "gui/settings.h"
#include "gui/theme/loader.h"
#include "gui/theme/palette.h"
#include "gui/theme/scale.h"

#include "gui/screen_geometry.h"

#include "support/gui/held_keys.h"
#include "support/gui/modal_answerer.h"
#include "support/gui/render_shot.h"
#include "support/gui/whole_texts.h"
#include "support/gui/widget_pixels.h"
#include "support/settings_sandbox.h"

#include <QApplication>
#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

using namespace mervak;

namespace {

// Each channel may differ by 2, which leaves room for rounding in painting: 200 matches 198 to 202
// but not 203. Alpha isn't compared, so a caller that cares must test it first, as pixels_of does.
bool near_colour(const QColor& seen, const QColor& wanted) {
    return qAbs(seen.red() - wanted.red()) <= 2 && qAbs(seen.green() - wanted.green()) <= 2 &&
           qAbs(seen.blue() - wanted.blue()) <= 2;
}

// Opaque pixels of `image` whose colour is `colour`.
int pixels_of(const QImage& image, const QColor& colour) {
    int n = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // The comparison adds 1 or 0. Pixels with an alpha of 200 or less are left out, so
            // thin antialiased shapes count fewer pixels than they touch, and the tests ask for a
            // modest minimum rather than an exact number.
            n += c.alpha() > 200 && near_colour(c, colour);
        }
    }
    return n;
}

// The bar is found by its object name, so renaming it in the dialog breaks each test that goes
// through here or through logo_of.
QFrame* title_bar_of(MervakDialog& dialog) {
    return dialog.findChild<QFrame*>(QStringLiteral("dialogTitleBar"));
}

// The logo is recognised as the title bar's label without an object name; the caption has one.
// Naming the logo, or putting another unnamed label before it, changes what this returns.
QLabel* logo_of(MervakDialog& dialog) {
    for (QLabel* label : title_bar_of(dialog)->findChildren<QLabel*>()) {
        if (label->objectName().isEmpty()) {
            return label;
        }
    }
    return nullptr;
}

// This is the outer layout with the margins. The body layout has a spacing of its own, 12 against
// 14 at zoom 1.0, so the two must not be mixed up.
QLayout* content_layout_of(MervakDialog& dialog) {
    return dialog.findChild<QWidget*>(QStringLiteral("dialogContent"))->layout();
}

// Records the reason of every focus-in of one widget.
class FocusReasons : public QObject {
public:
    // Qt drops an event filter when the filter object is destroyed, so this can live on the stack
    // beside the dialog it watches.
    explicit FocusReasons(QWidget* widget) { widget->installEventFilter(this); }
    // The list grows over several shows and is never cleared, so a test compares its counts with
    // the number of shows so far.
    QList<Qt::FocusReason> reasons;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::FocusIn) {
            reasons << static_cast<QFocusEvent*>(event)->reason();
        }
        // Returning false passes the event on; the widget still has to take the focus and draw its
        // ring.
        return false;
    }
};

// Counts calls of the virtual reject(), which tells a close button that goes through it from one
// that merely hides the window. The call is forwarded so that exec() still ends.
class CountingRejects : public MervakDialog {
public:
    CountingRejects() : MervakDialog(QStringLiteral("Counting")) {}
    int rejects = 0;
    void reject() override {
        ++rejects;
        MervakDialog::reject();
    }
};

// A subclass whose fit raises a body widget's minimum first, as a chooser fits
// its list to the screen.
class RaisingFit : public MervakDialog {
public:
    RaisingFit() : MervakDialog(QStringLiteral("Raising")) {}
    // While this is null the fit is the plain one; a test that wants the raise sets it before the
    // dialog is shown.
    QWidget* raised = nullptr;
    int measured_low = 0;
    void fit_height_to_content() override {
        if (raised != nullptr) {
            // The layouts are first measured with a minimum of 40, so they hold figures for it
            // when the minimum jumps to 300. The base fit that follows must work with 300, without
            // an explicit invalidate after the second change.
            raised->setMinimumHeight(40);
            layout()->invalidate();
            // Kept so that the test can prove this measuring really took place.
            measured_low = layout()->totalMinimumHeightForWidth(width());
            raised->setMinimumHeight(300);
        }
        MervakDialog::fit_height_to_content();
    }
};

// Column 0 at half height lies on the frame's border, well away from the rounded corners, where
// the image is transparent.
QColor left_border_colour(MervakDialog& dialog) {
    const QImage image = dialog.grab().toImage();
    return image.pixelColor(0, image.height() / 2);
}

} // namespace

class TestBase : public QObject {
    Q_OBJECT
    test::SettingsSandbox sandbox_;

private Q_SLOTS:
    void initTestCase() { test::start_like_the_program(); }
    // Some tests leave the scale at 1.5. Going back to 1.0 before each one lets the others use
    // plain design pixels.
    void init() { test::theme_at_zoom(1.0); }

    // ---------------------------------------------------------------- badge

    void badge_size_and_glyph_follow_the_zoom_data() {
        QTest::addColumn<double>("zoom");
        QTest::addColumn<int>("design");
        QTest::addColumn<int>("side");
        QTest::addColumn<int>("glyph");
        QTest::newRow("default 1.0") << 1.0 << DIALOG_BADGE_SIZE << 30 << 15;
        QTest::newRow("default 1.5") << 1.5 << DIALOG_BADGE_SIZE << 45 << 22;
        // The glyph is half the side with the fraction cut off: 26 × 1.5 = 39, and 39 / 2 = 19.5
        // gives 19. Rounding to even would give 20, so this row tells the two apart.
        QTest::newRow("26 at 1.5") << 1.5 << 26 << 39 << 19;
        QTest::newRow("26 at 1.0") << 1.0 << 26 << 26 << 13;
    }
    void badge_size_and_glyph_follow_the_zoom() {
        QFETCH(double, zoom);
        QFETCH(int, design);
        QFETCH(int, side);
        // The scale is set before the badge is built, so this covers the size taken at
        // construction.
        set_ui_scale(zoom);
        DialogBadge badge(QStringLiteral("?"), QStringLiteral("accent"), design);
        QCOMPARE(badge.size(), QSize(side, side));
        // The glyph size comes from the height in real pixels, which is already zoomed;
        // multiplying by the zoom again would count it twice.
        QTEST(DialogBadge::glyph_pixel_size(badge.height()), "glyph");
    }

    void badge_ring_lies_inside_the_widget() {
        DialogBadge badge(QString(), QStringLiteral("accent"));
        const QImage image = test::paint_alone(&badge);
        const int mid = image.height() / 2;
        // The stroke spans 0 to 1.5: the edge pixel is fully covered, the next half,
        // the one after untouched. A ring not inset would lose its outer half.
        for (const QPoint& edge : {QPoint(0, mid), QPoint(image.width() - 1, mid), QPoint(mid, 0),
                                   QPoint(mid, image.height() - 1)}) {
            QVERIFY2(image.pixelColor(edge).alpha() > 230,
                     qPrintable(QStringLiteral("%1,%2").arg(edge.x()).arg(edge.y())));
        }
        // Half covered means an alpha of about 128. The range from 60 to 200 leaves room for
        // antialiasing and still excludes an empty or a full pixel.
        QVERIFY(image.pixelColor(1, mid).alpha() > 60);
        QVERIFY(image.pixelColor(1, mid).alpha() < 200);
        QCOMPARE(image.pixelColor(3, mid).alpha(), 0);
        // An empty glyph draws the ring alone, not filled.
        QCOMPARE(image.pixelColor(mid, mid).alpha(), 0);
        // The ring's middle line has a diameter of about 28.5, so it is some 90 pixels round. 40
        // leaves room for the partly covered ones that pixels_of skips.
        QVERIFY(pixels_of(image, qcolor("accent")) > 40);
    }

    void badge_set_appearance_repaints_in_the_new_colour() {
        DialogBadge badge(QStringLiteral("?"), QStringLiteral("accent"));
        const QImage before = test::paint_alone(&badge);
        QVERIFY(pixels_of(before, qcolor("accent")) > 40);
        // With no danger pixels before the change, those found after it can only come from
        // set_appearance.
        QCOMPARE(pixels_of(before, qcolor("danger")), 0);

        badge.set_appearance(QStringLiteral("!"), QStringLiteral("danger"));
        QCOMPARE(badge.glyph(), QStringLiteral("!"));
        QCOMPARE(badge.color_key(), QStringLiteral("danger"));
        QCOMPARE(badge.size(), QSize(30, 30));
        const QImage after = test::paint_alone(&badge);
        QCOMPARE(pixels_of(after, qcolor("accent")), 0);
        QVERIFY(pixels_of(after, qcolor("danger")) > 40);
        // The glyph is drawn at the centre.
        QVERIFY(after.pixelColor(15, 13).alpha() > 0 || after.pixelColor(15, 11).alpha() > 0);
    }

    // A colour key the palette lacks must leave out both the ring and the glyph, so every pixel is
    // checked rather than a sample.
    void badge_with_an_unknown_token_paints_nothing() {
        DialogBadge badge(QStringLiteral("!"), QStringLiteral("no_such_badge_token"));
        const QImage image = test::paint_alone(&badge);
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                QCOMPARE(image.pixelColor(x, y).alpha(), 0);
            }
        }
    }

    // A row of every badge, as dialogs show them: each a whole square of its size
    // with its glyph inked about its centre, none over another.
    void badge_row_renders_every_badge_whole() {
        test::for_each_zoom([](double zoom) {
            QWidget row;
            // The row takes the dialog frame's object name, so style rules for that name apply to
            // it, and the attribute lets a plain widget paint a styled background.
            row.setObjectName(QStringLiteral("dialogFrame"));
            row.setAttribute(Qt::WA_StyledBackground);
            auto* layout = new QHBoxLayout(&row);
            layout->setContentsMargins(16, 16, 16, 16);
            layout->setSpacing(14);
            layout->addWidget(new DialogBadge(QStringLiteral("!"), QStringLiteral("danger")));
            for (const char* glyph : {"?", "◆", "+", "✓"}) {
                layout->addWidget(
                    new DialogBadge(QString::fromUtf8(glyph), QStringLiteral("accent")));
            }
            // Keep this badge last: the loop below takes the last index to be the one with the
            // design size of 26.
            layout->addWidget(new DialogBadge(QStringLiteral("?"), QStringLiteral("accent"), 26));
            apply_scale(&row);
            test::save_render(&row, QStringLiteral("dialog_badge"), zoom);
            // The children come in the order they were added, so neighbours in this list are
            // neighbours in the row.
            const QList<DialogBadge*> badges = row.findChildren<DialogBadge*>();
            QCOMPARE(badges.size(), 6);
            for (qsizetype i = 0; i < badges.size(); ++i) {
                DialogBadge* badge = badges[i];
                const int side = i == badges.size() - 1 ? px(26) : px(DIALOG_BADGE_SIZE);
                QCOMPARE(badge->size(), QSize(side, side));
                QVERIFY(row.rect().contains(badge->geometry()));
                if (i > 0) {
                    // right() is the last column inside a rectangle, so a strict comparison means
                    // that two badges share no pixel column.
                    QVERIFY(badges[i - 1]->geometry().right() < badge->geometry().left());
                }
                // The glyph's ink (the ring aside) covers the badge's centre region.
                const QImage image = test::paint_alone(badge);
                // For a side of 30 this is the square from 10 to 19 in both directions. The ring
                // stays within the outermost pixels, so ink found here belongs to the glyph. The
                // loops run to bottom() and right() inclusive, because those still lie inside.
                const QRect centre(side / 3, side / 3, side / 3, side / 3);
                int inked = 0;
                for (int y = centre.top(); y <= centre.bottom(); ++y) {
                    for (int x = centre.left(); x <= centre.right(); ++x) {
                        inked += image.pixelColor(x, y).alpha() > 0 ? 1 : 0;
                    }
                }
                QVERIFY2(inked > 0, qPrintable(badge->glyph()));
            }
        });
    }

    // ---------------------------------------------------------------- frame

    void frame_is_a_frameless_modal_window() {
        MervakDialog dialog(QStringLiteral("Confirm Move Aside"));
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Confirm Move Aside"));
        QVERIFY(dialog.isModal());
        // An exact comparison, so an extra window hint fails as much as a missing one.
        QCOMPARE(dialog.windowFlags(), Qt::Dialog | Qt::FramelessWindowHint);
        QVERIFY(dialog.testAttribute(Qt::WA_TranslucentBackground));
        QCOMPARE(title_bar_of(dialog)->findChild<QLabel*>(QStringLiteral("dialogTitle"))->text(),
                 QStringLiteral("Confirm Move Aside"));
        QCOMPARE(dialog.close_button()->objectName(), QStringLiteral("windowControl"));
        QCOMPARE(dialog.close_button()->text(), QStringLiteral("✕"));
        // Without a focus policy the button can't be reached by Tab and takes no focus from the
        // footer buttons when clicked.
        QCOMPARE(dialog.close_button()->focusPolicy(), Qt::NoFocus);
        QVERIFY(!dialog.close_button()->property("role").isValid());
    }

    void only_the_frame_paints_so_its_corners_stay_round() {
        MervakDialog dialog(QStringLiteral("Corners"));
        dialog.add_text(QStringLiteral("Body"));
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        const QImage image = dialog.grab().toImage();
        // A background painted by the dialog itself would fill these corner pixels; only a
        // transparent window with a rounded frame inside leaves them at 0, while the centre is
        // opaque.
        QCOMPARE(image.pixelColor(0, 0).alpha(), 0);
        QCOMPARE(image.pixelColor(image.width() - 1, image.height() - 1).alpha(), 0);
        QCOMPARE(image.pixelColor(image.width() / 2, image.height() / 2).alpha(), 255);
    }

    void geometry_follows_the_zoom_data() {
        QTest::addColumn<double>("built_at");
        QTest::addColumn<double>("shown_at");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("bar");
        QTest::addColumn<QSize>("close");
        QTest::addColumn<int>("logo");
        QTest::addColumn<int>("margin");
        QTest::addColumn<int>("content_spacing");
        QTest::addColumn<int>("body_spacing");
        QTest::addColumn<int>("icon");
        QTest::newRow("1.0") << 1.0 << 1.0 << 440 << 44 << QSize(30, 26) << 17 << 22 << 14 << 12
                             << 9;
        // 17 × 1.5 = 25.5 and 13.5 go to the even 26 and 14.
        QTest::newRow("1.5") << 1.5 << 1.5 << 660 << 66 << QSize(45, 39) << 26 << 33 << 21 << 18
                             << 14;
        // The zoom at the first show decides. This row expects the same figures as 1.5 throughout,
        // and the next one the same as 1.0, so a size frozen at construction fails in one
        // direction or the other.
        QTest::newRow("built at 1.0, first shown at 1.5")
            << 1.0 << 1.5 << 660 << 66 << QSize(45, 39) << 26 << 33 << 21 << 18 << 14;
        QTest::newRow("built at 1.5, first shown at 1.0")
            << 1.5 << 1.0 << 440 << 44 << QSize(30, 26) << 17 << 22 << 14 << 12 << 9;
    }
    void geometry_follows_the_zoom() {
        QFETCH(double, built_at);
        QFETCH(double, shown_at);
        set_ui_scale(built_at);
        MervakDialog dialog(QStringLiteral("Zoom"));
        dialog.add_text(QStringLiteral("Body text"));
        dialog.add_ghost_button(QStringLiteral("No"));
        QPushButton* yes = dialog.add_primary_button(QStringLiteral("Yes"));
        // The scale changes when every part already exists but nothing has been shown yet, so the
        // show has to size all of them again.
        set_ui_scale(shown_at);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));

        QTEST(dialog.width(), "width");
        QTEST(title_bar_of(dialog)->height(), "bar");
        QTEST(dialog.close_button()->size(), "close");
        QFETCH(int, logo);
        QCOMPARE(logo_of(dialog)->size(), QSize(logo, logo));
        // The device-independent size divides by the pixel ratio, so the check also holds on a
        // dense screen. It shows that the picture was made anew for this size and not just its
        // label resized.
        QCOMPARE(logo_of(dialog)->pixmap().deviceIndependentSize().toSize(), QSize(logo, logo));
        QFETCH(int, margin);
        QCOMPARE(content_layout_of(dialog)->contentsMargins(),
                 QMargins(margin, margin, margin, margin));
        QTEST(content_layout_of(dialog)->spacing(), "content_spacing");
        QTEST(dialog.body()->spacing(), "body_spacing");
        QFETCH(int, icon);
        QCOMPARE(yes->iconSize(), QSize(icon, icon));
    }

    void a_long_text_makes_it_taller_never_wider() {
        MervakDialog dialog(QStringLiteral("Long"));
        dialog.add_heading(QStringLiteral("Heading"));
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        const int short_height = dialog.height();
        // The dialog is hidden while the text goes in. Nothing here asks for a fit, so the second
        // show must do it by itself.
        dialog.hide();

        dialog.add_text(QStringLiteral("word ").repeated(200));
        dialog.show();
        QCOMPARE(dialog.width(), 440);
        QVERIFY(dialog.height() > short_height + 100);
        QVERIFY(dialog.height() <= available_screen_geometry(&dialog).height());
    }

    void never_taller_than_the_available_screen() {
        MervakDialog dialog(QStringLiteral("Very long"));
        for (int i = 0; i < 80; ++i) {
            dialog.add_text(QStringLiteral("Line %1 of a body far taller than the screen.").arg(i));
        }
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        const int available = available_screen_geometry(&dialog).height();
        // This makes sure that the content really wants more than the screen offers; otherwise the
        // equality below would prove nothing about the limit.
        QVERIFY(dialog.heightForWidth(dialog.width()) > available);
        QCOMPARE(dialog.height(), available);
    }

    // A change inside the dialog reaches the layouts above it only through posted
    // events; a fit that runs before they do must still count it.
    void the_fit_counts_a_change_made_just_before_it_data() {
        QTest::addColumn<QString>("change");
        QTest::newRow("a line shown in an open dialog") << QStringLiteral("shown line");
        QTest::newRow("a minimum raised by the subclass's fit") << QStringLiteral("minimum");
        QTest::newRow("a minimum raised after a measure") << QStringLiteral("measured");
    }
    // Each row makes the content taller by another route: a label shown in an open dialog, a
    // minimum raised inside the fit, and a minimum raised after the layouts have been measured. In
    // each case the height is read before the event loop runs again.
    void the_fit_counts_a_change_made_just_before_it() {
        QFETCH(QString, change);
        RaisingFit dialog;
        dialog.add_heading(QStringLiteral("Heading"));
        dialog.add_text(QStringLiteral("A body text long enough to wrap onto a second line in a "
                                       "dialog of the default width, and a third."));
        QLabel* late = dialog.add_text(QStringLiteral("A line that appears later."));
        // A hidden label takes no room in a layout, so it adds height only once the first row
        // shows it.
        late->hide();
        auto* list = new QScrollArea;
        list->setWidget(new QLabel(QStringLiteral("A list")));
        list->setMinimumHeight(40);
        dialog.body()->addWidget(list, 1);
        dialog.add_primary_button(QStringLiteral("OK"));
        if (change == QStringLiteral("minimum")) {
            // Set before the show, so that the fit made by showing the dialog already goes through
            // the raise.
            dialog.raised = list;
        }
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        if (change == QStringLiteral("shown line")) {
            // There is no event processing between these two calls, so the layouts above haven't
            // yet been told of the new line by a posted event.
            late->show();
            dialog.fit_height_to_content();
        } else if (change == QStringLiteral("measured")) {
            // The call matters for what it leaves behind: asking for a height makes the layouts
            // compute and keep their figures, which the next line then makes out of date.
            QVERIFY(dialog.heightForWidth(dialog.width()) > 0);
            list->setMinimumHeight(300);
            dialog.fit_height_to_content();
        }
        if (change == QStringLiteral("minimum")) {
            QVERIFY(dialog.measured_low > 0);
        }
        // This has to be read before the events run, since they could correct the height and hide
        // a fit that came out wrong.
        const int fitted = dialog.height();
        // Once the posted events have run, the layouts know the content's height.
        QCoreApplication::processEvents();
        // Handling the first round can post new layout requests further up, and a second round
        // delivers those.
        QCoreApplication::processEvents();
        QCOMPARE(fitted, dialog.heightForWidth(dialog.width()));
        // The settled layouts must not have moved the dialog either, so the user sees no jump
        // after the fit.
        QCOMPARE(dialog.height(), fitted);
    }

    void tone_from_construction_and_set_tone() {
        MervakDialog dialog(QStringLiteral("Failed"), nullptr, DEFAULT_DIALOG_WIDTH,
                            DialogTone::Danger);
        QCOMPARE(dialog.frame()->property(TONE_PROPERTY), QVariant(QStringLiteral("danger")));
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        const QColor danger = left_border_colour(dialog);

        dialog.set_tone(QStringLiteral("neutral"));
        QCOMPARE(dialog.frame()->property(TONE_PROPERTY), QVariant(QStringLiteral("neutral")));
        const QColor neutral = left_border_colour(dialog);
        QVERIFY(danger != neutral); // restyled without reopening
        QVERIFY(danger.red() > danger.green());

        // Any text is taken; without a rule the frame shows its untoned look.
        dialog.set_tone(QStringLiteral("no such tone"));
        // The neutral colour serves as the untoned look here, so an unknown tone must give exactly
        // that and not keep the danger colour from before.
        QCOMPARE(left_border_colour(dialog), neutral);
        // set_tone takes the enum as well as a text, and going back to danger must restore the
        // very first colour.
        dialog.set_tone(DialogTone::Danger);
        QCOMPARE(left_border_colour(dialog), danger);
    }

    void initial_focus_at_every_show_with_the_tab_reason() {
        MervakDialog dialog(QStringLiteral("Focus"));
        dialog.body()->addWidget(new QLineEdit);
        QPushButton* no = dialog.add_ghost_button(QStringLiteral("No"));
        QPushButton* yes = dialog.add_primary_button(QStringLiteral("Yes"));
        // The ghost button is chosen because the primary is the default; focus on it can't come
        // about by chance.
        dialog.set_initial_focus(no);
        FocusReasons focus(no);
        QWidget elsewhere;
        for (int round = 1; round <= 2; ++round) {
            dialog.show();
            QVERIFY(QTest::qWaitForWindowActive(&dialog));
            QTRY_COMPARE(QApplication::focusWidget(), no);
            // Each show adds exactly one focus-in with the Tab reason, so the count is 1 after the
            // first round and 2 after the second.
            QCOMPARE(focus.reasons.count(Qt::TabFocusReason), round);
            QVERIFY(!focus.reasons.contains(Qt::MouseFocusReason));
            // The keyboard-focus ring: the focused ghost's edge takes the accent.
            const QColor edge = no->grab().toImage().pixelColor(no->width() / 2, 0);
            // The pixel is the middle of the button's top edge. A margin of 40 of green over red
            // tells the accent from a grey edge, whose channels lie close together.
            QVERIFY2(edge.green() > edge.red() + 40, qPrintable(edge.name()));
            QVERIFY(!yes->hasFocus());
            dialog.hide();
            // The offscreen platform keeps a hidden window focused; another
            // window takes the activation as a desktop would.
            elsewhere.show();
            elsewhere.activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(&elsewhere));
        }
    }

    void without_initial_focus_the_frame_moves_none() {
        MervakDialog dialog(QStringLiteral("Focus"));
        auto* field = new QLineEdit;
        dialog.body()->addWidget(field);
        dialog.add_ghost_button(QStringLiteral("Cancel"));
        // Qt remembers a focus set before the window is shown and applies it on activation. The
        // frame must leave that alone when set_initial_focus was never called.
        field->setFocus(); // the caller's own choice stands
        dialog.show();
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        QTRY_COMPARE(QApplication::focusWidget(), field);
    }

    void close_button_runs_the_subclass_reject() {
        CountingRejects dialog;
        // The answerer must be in place before exec(), which blocks until the click has closed the
        // dialog.
        test::ModalAnswerer answerer(test::ModalAnswerer::click(QStringLiteral("✕")));
        QCOMPARE(dialog.exec(), int(QDialog::Rejected));
        // Exactly one call: none would mean that the button bypasses the override, two that
        // closing runs it twice.
        QCOMPARE(dialog.rejects, 1);
        QCOMPARE(answerer.count(), 1);
    }

    void not_closable_hides_the_button_and_escape_still_rejects() {
        MervakDialog dialog(QStringLiteral("Busy"));
        dialog.add_ghost_button(QStringLiteral("Keep"));
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        auto* caption = title_bar_of(dialog)->findChild<QLabel*>(QStringLiteral("dialogTitle"));
        const QRect caption_before = caption->geometry();
        dialog.set_closable(false);
        // Let any new layout happen first, or the unchanged caption below would only show that
        // nothing had run yet.
        QCoreApplication::processEvents();
        QVERIFY(!dialog.close_button()->isVisible());
        // The caption keeps its place, so the title doesn't shift when the close button
        // disappears.
        QCOMPARE(caption->geometry(), caption_before);
        // The dialog is open without a loop of its own, so it is hidden before exec() shows it
        // again as a modal one.
        dialog.hide();

        test::ModalAnswerer answerer([](QWidget* w) { QTest::keyClick(w, Qt::Key_Escape); });
        QCOMPARE(dialog.exec(), int(QDialog::Rejected));
        QCOMPARE(answerer.count(), 1);
    }

    void a_left_press_on_the_title_bar_moves_a_right_press_does_not_data() {
        QTest::addColumn<bool>("shown");
        QTest::addColumn<int>("button");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("left, shown") << true << int(Qt::LeftButton) << true;
        QTest::newRow("right, shown") << true << int(Qt::RightButton) << false;
        // Moving the window needs its native handle, which doesn't exist before the first show;
        // the press must then be left unaccepted.
        QTest::newRow("left, no native window yet") << false << int(Qt::LeftButton) << false;
    }
    void a_left_press_on_the_title_bar_moves_a_right_press_does_not() {
        QFETCH(bool, shown);
        QFETCH(int, button);
        MervakDialog dialog(QStringLiteral("Move me"));
        if (shown) {
            dialog.show();
            QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        }
        QCOMPARE(dialog.windowHandle() != nullptr, shown);
        QFrame* bar = title_bar_of(dialog);
        const QPointF at(bar->width() / 2.0, bar->height() / 2.0);
        // The event is built by hand because the test has to look at it after delivery, which the
        // QTest mouse helpers don't allow.
        QMouseEvent press(QEvent::MouseButtonPress, at, bar->mapToGlobal(at),
                          Qt::MouseButton(button), Qt::MouseButton(button), Qt::NoModifier);
        // Qt events start out accepted. With the flag cleared first, an accepted press afterwards
        // means that a handler took it.
        press.setAccepted(false);
        QCoreApplication::sendEvent(bar, &press);
        QTEST(press.isAccepted(), "accepted");
    }

    // A key already down when the dialog shows (its press went to the window
    // beneath) answers nothing however long it is held: its repeats press no
    // default, no focused button, no mnemonic and no Escape, and its release
    // clicks nothing. The same key pressed afresh then answers as it always has.
    void a_held_key_answers_nothing_until_pressed_again_data() {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<bool>("focus_no");
        QTest::addColumn<int>("fresh_result");
        const int none = int(Qt::NoModifier);
        QTest::newRow("Return: the default button")
            << int(Qt::Key_Return) << none << false << int(QDialog::Accepted);
        QTest::newRow("keypad Enter: the default button")
            << int(Qt::Key_Enter) << int(Qt::KeypadModifier) << false << int(QDialog::Accepted);
        // With No focused, Return goes to that button and not to the primary, so the fresh press
        // rejects here where the first row accepts.
        QTest::newRow("Return: the focused button")
            << int(Qt::Key_Return) << none << true << int(QDialog::Rejected);
        QTest::newRow("Space: the focused button")
            << int(Qt::Key_Space) << none << true << int(QDialog::Rejected);
        QTest::newRow("Escape") << int(Qt::Key_Escape) << none << false << int(QDialog::Rejected);
        // No has the focus, so an accepted result can only come from the mnemonic and not from the
        // focused button.
        QTest::newRow("Alt+Y: the mnemonic of Yes")
            << int(Qt::Key_Y) << int(Qt::AltModifier) << true << int(QDialog::Accepted);
    }
    void a_held_key_answers_nothing_until_pressed_again() {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(bool, focus_no);
        QFETCH(int, fresh_result);
        const auto k = Qt::Key(key);
        const auto mods = Qt::KeyboardModifiers(modifiers);

        QWidget beneath;
        auto* field = new QLineEdit(&beneath);
        beneath.show();
        QVERIFY(QTest::qWaitForWindowActive(&beneath));
        field->setFocus();
        test::press_key(k, mods); // lands in the window beneath

        MervakDialog dialog(QStringLiteral("Question"));
        QPushButton* no = dialog.add_ghost_button(QStringLiteral("&No"));
        QPushButton* yes = dialog.add_primary_button(QStringLiteral("&Yes"));
        int clicks = 0;
        // Both buttons count their clicks and close the dialog, so a held key that gets through
        // shows up as a click, as a closed dialog or as both.
        QObject::connect(no, &QPushButton::clicked, &dialog, [&] {
            ++clicks;
            dialog.reject();
        });
        QObject::connect(yes, &QPushButton::clicked, &dialog, [&] {
            ++clicks;
            dialog.accept();
        });
        if (focus_no) {
            dialog.set_initial_focus(no);
        }
        // open() returns at once, unlike exec(), so the test itself can go on sending keys to the
        // dialog.
        dialog.open();
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        // The keys must really reach the dialog from here on; if they still went to the window
        // beneath, the checks for no answer would pass for the wrong reason.
        QCOMPARE(test::where_keys_land()->window(), static_cast<QWidget*>(&dialog));

        // Twenty repeats and the release stand for a key held well past the show. The press
        // belonging to them went to the other window, so none of them may count.
        test::repeat_key(k, 20, mods);
        test::release_key(k, mods);
        QCoreApplication::processEvents();
        QVERIFY(dialog.isVisible());
        QCOMPARE(clicks, 0);
        // A mnemonic holds its button down for a moment before the click.
        QVERIFY(!yes->isDown());
        QVERIFY(!no->isDown());

        test::press_key(k, mods);
        // Repeats also follow the fresh press, which must still answer only once.
        test::repeat_key(k, 5, mods);
        test::release_key(k, mods);
        QTRY_VERIFY(!dialog.isVisible());
        QCOMPARE(dialog.result(), fresh_result);
        // Escape rejects without clicking a button, so 0 is right for that row; for the others a
        // second click would be one too many.
        QVERIFY(clicks <= 1);
    }

    void footer_order_and_default_button() {
        MervakDialog dialog(QStringLiteral("Question"));
        QCheckBox* opt_out = dialog.add_opt_out(QStringLiteral("Don’t show this again"));
        QPushButton* no = dialog.add_ghost_button(QStringLiteral("No"));
        QPushButton* yes = dialog.add_primary_button(QStringLiteral("Yes"));
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));

        QVERIFY(!opt_out->isChecked());
        QCOMPARE(opt_out->objectName(), QStringLiteral("dialogOptOut"));
        QCOMPARE(no->objectName(), QStringLiteral("dialogGhost"));
        QCOMPARE(yes->objectName(), QStringLiteral("dialogPrimary"));
        QVERIFY(yes->isDefault());
        QVERIFY(!no->isDefault());
        QVERIFY(no->icon().isNull());
        QVERIFY(!yes->icon().isNull());
        // Check box at the left margin, then free space, then No, Yes at the right end.
        const auto left_of = [](QWidget* w) { return w->mapTo(w->window(), QPoint()).x(); };
        // One pixel of frame border and the content margin of 22 put the check box at 23. The same
        // sum counted from the right edge places the end of Yes at 440 - 23 = 417.
        QCOMPARE(left_of(opt_out), 1 + 22);
        // The 40 pixels show that there is free space between the check box and the buttons, more
        // than ordinary spacing would give.
        QVERIFY(left_of(opt_out) + opt_out->width() + 40 < left_of(no));
        QVERIFY(left_of(no) + no->width() <= left_of(yes));
        QCOMPARE(left_of(yes) + yes->width(), dialog.width() - 1 - 22);
    }

    void body_labels_are_plain_unless_asked() {
        MervakDialog dialog(QStringLiteral("Texts"));
        QLabel* heading = dialog.add_heading(QStringLiteral("<b>x</b>"));
        // A path may hold characters that look like markup. The plain format shows them as they
        // are, where Qt's automatic detection could take them for tags and drop them from view.
        QLabel* body = dialog.add_text(QStringLiteral("/home/ada/<b>x</b>"));
        QLabel* emphasis = dialog.add_text(QStringLiteral("Sure?"), TextEmphasis::Emphasised);
        QLabel* rich =
            dialog.add_text(QStringLiteral("— one<br>— two"), TextEmphasis::Normal, Qt::RichText);
        QCOMPARE(heading->objectName(), QStringLiteral("dialogHeading"));
        QCOMPARE(body->objectName(), QStringLiteral("dialogBody"));
        QCOMPARE(emphasis->objectName(), QStringLiteral("dialogEmphasis"));
        QCOMPARE(heading->textFormat(), Qt::PlainText);
        QCOMPARE(body->textFormat(), Qt::PlainText);
        QCOMPARE(rich->textFormat(), Qt::RichText);
        for (QLabel* label : {heading, body, emphasis, rich}) {
            QVERIFY(label->wordWrap());
            // indexOf gives -1 for a widget that isn't in the layout, so this proves that each
            // label went into the body itself.
            QCOMPARE(dialog.body()->indexOf(label) >= 0, true);
        }
    }

    void set_button_role_both_ways() {
        MervakDialog dialog(QStringLiteral("Roles"));
        QPushButton* button = dialog.add_primary_button(QStringLiteral("Install"));
        QPushButton* other = dialog.add_ghost_button(QStringLiteral("Later"));
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        // Row 3 in the middle column lies below the button's edge and above its caption, so it
        // shows the face colour.
        const QColor primary_face = button->grab().toImage().pixelColor(button->width() / 2, 3);

        set_button_role(button, ButtonRole::Ghost);
        QCOMPARE(button->objectName(), QStringLiteral("dialogGhost"));
        QVERIFY(button->icon().isNull());
        QVERIFY(!button->isDefault());
        // The icon is gone but its size stays set, so a button made primary again needs no new
        // size.
        QCOMPARE(button->iconSize(), QSize(9, 9));
        // Restyled at once: it now looks like the other ghost button.
        const QColor ghost_face = button->grab().toImage().pixelColor(button->width() / 2, 3);
        QVERIFY(ghost_face != primary_face);
        // The comparison is with a button that was built as a ghost, so a leftover of the primary
        // style would show.
        QCOMPARE(ghost_face, other->grab().toImage().pixelColor(other->width() / 2, 3));

        set_button_role(other, ButtonRole::Primary);
        QCOMPARE(other->objectName(), QStringLiteral("dialogPrimary"));
        QVERIFY(!other->icon().isNull());
        // The default passes to the button that has just become primary, as the first one gave it
        // up above.
        QVERIFY(other->isDefault());
    }

    // The icon holds a picture for each mode, so a button shows the muted one just by being
    // disabled. (9, 9) is the middle of the 18 pixel picture, well inside the diamond.
    void disabled_primary_shows_the_muted_diamond() {
        const QIcon icon = primary_button_icon();
        const QImage normal = icon.pixmap(QSize(18, 18), QIcon::Normal).toImage();
        const QImage disabled = icon.pixmap(QSize(18, 18), QIcon::Disabled).toImage();
        QVERIFY(near_colour(normal.pixelColor(9, 9), qcolor("accent")));
        QVERIFY(near_colour(disabled.pixelColor(9, 9), qcolor("text_faint")));
    }

    void frame_renders_with_every_text_whole() {
        // A neutral dialog with every kind of body text, an opt-out and a focused
        // primary; a danger-toned one without its close button and with a
        // disabled primary.
        test::for_each_zoom([](double zoom) {
            MervakDialog dialog(QStringLiteral("Preferences"));
            dialog.add_heading(QStringLiteral("Confirm before moving duplicates"));
            dialog.add_text(QStringLiteral("Mervak asks before every Move Duplicates run. "
                                           "Turn this off to start runs at once."));
            dialog.add_text(QStringLiteral("Changes apply at once."), TextEmphasis::Emphasised);
            dialog.add_opt_out(QStringLiteral("Don’t show this again"));
            dialog.add_ghost_button(QStringLiteral("Cancel"));
            QPushButton* save = dialog.add_primary_button(QStringLiteral("Save"));
            // With the primary focused, the picture also shows the focus ring and lets the text
            // check see the button in that state.
            dialog.set_initial_focus(save);
            test::save_render(&dialog, QStringLiteral("dialog_frame"), zoom);
            VERIFY_TEXTS_WHOLE(&dialog);

            MervakDialog failed(QStringLiteral("Update"), nullptr, DEFAULT_DIALOG_WIDTH,
                                DialogTone::Danger);
            failed.add_heading(QStringLiteral("The installer didn’t open"));
            failed.add_text(QStringLiteral("Nothing was changed on this computer."));
            failed.add_ghost_button(QStringLiteral("Close"));
            failed.add_primary_button(QStringLiteral("Install"))->setEnabled(false);
            // The close button goes before the picture is taken, so the render and the text check
            // cover the title bar without it.
            failed.set_closable(false);
            test::save_render(&failed, QStringLiteral("dialog_frame_danger"), zoom);
            VERIFY_TEXTS_WHOLE(&failed);
        });
    }
};

// The moc file has to come after the class in this source file, as Q_OBJECT is used here and not
// in a header.
QTEST_MAIN(TestBase)
#include "test_base.moc"
