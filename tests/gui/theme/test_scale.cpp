/*
 * Checks how design sizes become pixels at a given zoom, as single numbers, in style sheet text
 * and in whole widget trees. set_ui_scale() sets the zoom, px() rounds one value with it, and
 * scale_qss() does the same for the px lengths in a text. Setters such as set_scaled_fixed_width()
 * apply a size at once and record the design value on the widget; apply_scale() later walks the
 * tree and works the sizes out again from such records. Existing widgets therefore follow a new
 * zoom only after the next apply_scale().
 */
#include "gui/settings.h"
#include "gui/theme/loader.h"
#include "gui/theme/scale.h"
#include "gui/theme/typography.h"

#include "support/settings_sandbox.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

using namespace mervak;

namespace {

QMargins margins(const QLayout* layout) {
    return layout->contentsMargins();
}

} // namespace

class TestScale : public QObject {
    Q_OBJECT
    test::SettingsSandbox sandbox_;

private Q_SLOTS:
    // Qt Test calls init() before each test and each data row. Removing the stored zoom brings
    // px() back to 1.0, so no test inherits the zoom of the one before it.
    void init() { settings().remove(UI_SCALE_KEY); }

    void px_table_data() {
        QTest::addColumn<double>("design");
        QTest::addColumn<double>("zoom");
        QTest::addColumn<int>("pixels");
        const double zooms[] = {0.7, 1.0, 1.1, 1.5, 2.0};
        // Each entry is a design size with its pixels at the five zooms above. The product is
        // rounded with halves going to the even number and then raised to at least 1: 5 * 0.7 =
        // 3.5 gives 4, but 15 * 0.7 = 10.5 gives 10.
        const std::pair<double, std::array<int, 5>> rows[] = {
            {0, {1, 1, 1, 1, 1}},       {1, {1, 1, 1, 2, 2}},       {2.5, {2, 2, 3, 4, 5}},
            {3, {2, 3, 3, 4, 6}},       {5, {4, 5, 6, 8, 10}},      {14, {10, 14, 15, 21, 28}},
            {15, {10, 15, 16, 22, 30}}, {16, {11, 16, 18, 24, 32}}, {19, {13, 19, 21, 28, 38}},
            {-5, {1, 1, 1, 1, 1}},      {0.4, {1, 1, 1, 1, 1}},
        };
        for (const auto& [design, results] : rows) {
            for (int i = 0; i < 5; ++i) {
                QTest::addRow("%g at %g", design, zooms[i]) << design << zooms[i] << results[i];
            }
        }
    }
    void px_table() {
        QFETCH(double, design);
        QFETCH(double, zoom);
        QFETCH(int, pixels);
        set_ui_scale(zoom);
        QCOMPARE(px(design), pixels);
    }

    // These values go straight into the settings, past set_ui_scale(), and px() must cope with
    // what it reads back. Text that is not a number and a negative zoom both count as 1.0.
    void px_survives_any_stored_zoom() {
        settings().setValue(UI_SCALE_KEY, QStringLiteral("nan"));
        QCOMPARE(px(16), 16);
        settings().setValue(UI_SCALE_KEY, 1e300);
        // 1e300 is finite and positive, so it does not fall back to 1.0. The result stops at the
        // largest size Qt allows a widget instead of overflowing an int.
        QCOMPARE(px(16), QWIDGETSIZE_MAX);
        settings().setValue(UI_SCALE_KEY, -3.0);
        QCOMPARE(px(16), 16);
    }

    void scale_qss_data() {
        QTest::addColumn<double>("zoom");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("result");
        QTest::newRow("margins") << 1.5 << "margin: 4px 10px;"
                                 << "margin: 6px 15px;";
        // Zero grows to 1px, just as px(0) does, so a style rule that wants no border has to say
        // none.
        QTest::newRow("zero") << 1.5 << "border: 0px;"
                              << "border: 1px;";
        // The minus sign stays in place as text and only the 2 is scaled, to 3. Passing -2 to px()
        // would give 1.
        QTest::newRow("negative") << 1.5 << "top: -2px;"
                                  << "top: -3px;";
        QTest::newRow("fraction") << 1.5 << "width: 1.5px;"
                                  << "width: 2px;";
        QTest::newRow("points") << 1.5 << "font-size: 12pt;"
                                << "font-size: 12pt;";
        QTest::newRow("unchanged at 1") << 1.0 << "a: 4px"
                                        << "a: 4px";
        QTest::newRow("zero at 1") << 1.0 << "a: 0px"
                                   << "a: 1px";
        // Zoom 1.0 still rewrites the text: 1.5 and 2.5 both round to the even 2.
        QTest::newRow("halves at 1") << 1.0 << "1.5px 2.5px"
                                     << "2px 2px";
        QTest::newRow("leading zeros") << 1.0 << "007px"
                                       << "7px";
        // A number counts only when lower-case px follows it directly, so capitals, a space or
        // another unit leave it alone.
        QTest::newRow("other units") << 1.5 << "3PX 7 px 12pt 1em 50% 9"
                                     << "3PX 7 px 12pt 1em 50% 9";
        QTest::newRow("no boundaries") << 1.5 << "10px10px"
                                       << "15px15px";
        // No word boundary is needed before the digits, so a file name inside a style rule changes
        // too when it has this shape.
        QTest::newRow("inside a word") << 1.5 << "icon16px.svg"
                                       << "icon24px.svg";
        // The digits after a bare point are read as a number of their own: 5 * 1.5 = 7.5 gives 8,
        // not 0.75.
        QTest::newRow("bare fraction") << 1.5 << ".5px"
                                       << ".8px";
        QTest::newRow("nothing") << 1.5 << "color: red;"
                                 << "color: red;";
        // A radius rounded on its own can outgrow half its box, which Qt draws
        // square: in a rule that sizes its box it is cut to that half.
        const QString circle = "QRadioButton::indicator { width: 16px; height: 16px; border: 1px "
                               "solid red; border-radius: 9px; }";
        // 16 * 1.3 = 20.8 gives 21, and the border stays 1, so the box is 21 + 2 = 23 and half of
        // it, rounded down, is 11. The radius alone would be 9 * 1.3 = 11.7, so 12, and is cut to
        // 11.
        QTest::newRow("a circle at 1.3") << 1.3 << circle
                                         << "QRadioButton::indicator { width: 21px; height: "
                                            "21px; border: 1px solid red; border-radius: 11px; }";
        QTest::newRow("a circle at 1.0") << 1.0 << circle << circle;
        // The border 1.5 rounds to 2, making the box 24 + 4 = 28 and its half 14. The radius 13.5
        // rounds to 14 and just fits.
        QTest::newRow("a circle at 1.5")
            << 1.5 << circle
            << "QRadioButton::indicator { width: 24px; height: 24px; border: 2px solid red; "
               "border-radius: 14px; }";
        // 7 for the height and 1 of padding on both sides make 9, whose half rounds down to 4; the
        // radius 4.9 would give 5. A border of none adds nothing.
        QTest::newRow("padding counts, height alone")
            << 0.7 << "a { height: 10px; padding: 1px; border: none; border-radius: 7px; }"
            << "a { height: 7px; padding: 1px; border: none; border-radius: 4px; }";
        QTest::newRow("the smaller side")
            << 1.0 << "a { width: 30px; height: 10px; border-radius: 8px; }"
            << "a { width: 30px; height: 10px; border-radius: 5px; }";
        QTest::newRow("no size: left as it is") << 1.3 << "a { border-radius: 9px; }"
                                                << "a { border-radius: 12px; }";
        // With two padding values the box is not worked out, so the radius is scaled but never
        // cut, although the height is given.
        QTest::newRow("a padding of two values: left as it is")
            << 1.0 << "a { height: 10px; padding: 1px 2px; border-radius: 9px; }"
            << "a { height: 10px; padding: 1px 2px; border-radius: 9px; }";
        QTest::newRow("each rule on its own")
            << 1.0 << "a { width: 10px; border-radius: 9px; } b { border-radius: 9px; }"
            << "a { width: 10px; border-radius: 5px; } b { border-radius: 9px; }";
    }
    void scale_qss() {
        QFETCH(double, zoom);
        QFETCH(QString, text);
        QFETCH(QString, result);
        set_ui_scale(zoom);
        // The namespace is spelled out because this slot has the same name and would hide the
        // function.
        QCOMPARE(mervak::scale_qss(text), result);
    }

    void recorded_setters() {
        set_ui_scale(1.5);
        QWidget w;
        set_scaled_fixed_width(&w, 100);
        QCOMPARE(w.minimumWidth(), 150);
        QCOMPARE(w.maximumWidth(), 150);
        set_scaled_fixed_width(&w, 50);
        set_scaled_fixed_height(&w, 0);
        QCOMPARE(w.height(), 1);
        // The record is a map from setter name to design arguments. The second width replaced the
        // first under the same key, which leaves two entries for three calls, and the height is
        // kept as 0, not as the 1 pixel it became.
        const QVariantMap bounds = w.property(DESIGN_BOUNDS_PROPERTY).toMap();
        QCOMPARE(bounds.size(), 2);
        QCOMPARE(bounds.value("setFixedWidth").toList(), QVariantList{50});
        QCOMPARE(bounds.value("setFixedHeight").toList(), QVariantList{0});

        set_ui_scale(1.0);
        apply_scale(&w);
        QCOMPARE(w.minimumWidth(), 50); // only the later width is re-applied
        QCOMPARE(w.maximumHeight(), 1);

        QWidget m;
        set_scaled_minimum_size(&m, 20, 30);
        set_scaled_maximum_height(&m, 200);
        QCOMPARE(m.minimumSize(), QSize(20, 30));
        // Changing the zoom alone leaves m as it is; apply_scale() runs the recorded setters
        // again.
        set_ui_scale(2.0);
        apply_scale(&m);
        QCOMPARE(m.minimumSize(), QSize(40, 60));
        QCOMPARE(m.maximumHeight(), 400);

        // The zoom is still 2.0, so a setter called now gives doubled sizes at once, with no
        // apply_scale().
        QPushButton b;
        set_scaled_icon_size(&b, 17, 10);
        QCOMPARE(b.iconSize(), QSize(34, 20));
        set_scaled_minimum_height(&b, 15);
        QCOMPARE(b.minimumHeight(), 30);
    }

    void a_tree_rescaled_to_1_5_and_back_is_unchanged() {
        QWidget root;
        auto* outer = new QVBoxLayout(&root);
        outer->setContentsMargins(16, 20, 16, 20);
        outer->setSpacing(14);
        auto* row = new QHBoxLayout;
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(0);
        outer->addLayout(row);
        auto* grid = new QGridLayout;
        grid->setHorizontalSpacing(16);
        grid->setVerticalSpacing(6); // differing spacings read as -1
        grid->setContentsMargins(3, 0, 5, 0);
        outer->addLayout(grid);
        auto* label = new QLabel("Title");
        // The font function is passed, not a finished font, so apply_scale() can get a fresh font
        // for each zoom.
        set_scaled_font(label, &card_label_font);
        auto* dot = new QLabel;
        set_scaled_fixed_size(dot, 6, 6);
        auto* logo = new QLabel;
        set_scaled_pixmap(logo, asset_path("logo_echo.svg"), 19);
        auto* button = new QPushButton("Go");
        set_scaled_icon_size(button, 17, 10);
        row->addWidget(label);
        row->addWidget(dot);
        grid->addWidget(logo, 0, 0);
        grid->addWidget(button, 0, 1);

        apply_scale(&root); // first visit at 1.0 records the design margins
        QCOMPARE(margins(outer), QMargins(16, 20, 16, 20));
        // The record holds left, top, right, bottom and then the spacing.
        QCOMPARE(outer->property(DESIGN_MARGINS_PROPERTY).toList(),
                 (QVariantList{16, 20, 16, 20, 14}));
        // Sizes are compared in device-independent pixels, so a screen with a higher pixel ratio
        // does not change the result.
        const QSize logo_size = logo->pixmap().deviceIndependentSize().toSize();
        QCOMPARE(logo_size, QSize(19, 19));

        set_ui_scale(1.5);
        apply_scale(&root);
        QCOMPARE(margins(outer), QMargins(24, 30, 24, 30));
        QCOMPARE(outer->spacing(), 21);
        // Margins and spacing of 0 stay 0 in a layout, unlike px(0), which gives 1.
        QCOMPARE(margins(row), QMargins(0, 0, 0, 0));
        QCOMPARE(row->spacing(), 0);
        // 3 * 1.5 = 4.5 goes to the even 4 and 5 * 1.5 = 7.5 to the even 8.
        QCOMPARE(margins(grid), QMargins(4, 0, 8, 0));
        // QGridLayout reports a spacing of -1 when its two spacings differ. The pass leaves both
        // as they were, while the margins of the same grid are scaled.
        QCOMPARE(grid->horizontalSpacing(), 16);
        QCOMPARE(grid->verticalSpacing(), 6);
        QCOMPARE(label->font().pixelSize(), 16);
        QCOMPARE(dot->size(), QSize(9, 9));
        QCOMPARE(logo->pixmap().deviceIndependentSize().toSize(), QSize(28, 28));
        QCOMPARE(button->iconSize(), QSize(26, 15));

        set_ui_scale(1.0);
        // The way back must land exactly on the first values, which is why each pass starts from
        // the recorded design sizes and not from the rounded ones on screen.
        apply_scale(&root);
        QCOMPARE(margins(outer), QMargins(16, 20, 16, 20));
        QCOMPARE(outer->spacing(), 14);
        QCOMPARE(margins(grid), QMargins(3, 0, 5, 0));
        QCOMPARE(grid->horizontalSpacing(), 16);
        QCOMPARE(label->font().pixelSize(), 11);
        QCOMPARE(dot->size(), QSize(6, 6));
        QCOMPARE(logo->pixmap().deviceIndependentSize().toSize(), logo_size);
        QCOMPARE(button->iconSize(), QSize(17, 10));
    }

    // Layout margins must be set as plain design values even when a zoom is already active, since
    // the first pass takes what it finds as the design. A margin of px(16) = 24 would be recorded
    // as 24 and come out as 36.
    void first_visit_at_a_zoom_records_the_design_values() {
        set_ui_scale(1.5);
        QWidget root;
        auto* layout = new QVBoxLayout(&root);
        layout->setContentsMargins(16, 16, 16, 16);
        apply_scale(&root);
        QCOMPARE(margins(layout), QMargins(24, 24, 24, 24));
        set_ui_scale(1.0);
        apply_scale(&root);
        QCOMPARE(margins(layout), QMargins(16, 16, 16, 16));
    }

    // Adding a layout does not trigger scaling, so code that builds parts of a window later has to
    // call apply_scale() again. That pass records 5 as the design and doubles it.
    void a_late_layout_stays_unscaled_until_the_next_pass() {
        set_ui_scale(2.0);
        QWidget root;
        auto* outer = new QVBoxLayout(&root);
        outer->setContentsMargins(4, 4, 4, 4);
        apply_scale(&root);
        auto* late = new QHBoxLayout;
        late->setContentsMargins(5, 5, 5, 5);
        outer->addLayout(late);
        QCOMPARE(margins(late), QMargins(5, 5, 5, 5));
        apply_scale(&root);
        QCOMPARE(margins(late), QMargins(10, 10, 10, 10));
    }

    void only_labels_take_a_picture_and_unrecorded_widgets_keep_their_font() {
        QWidget root;
        auto* layout = new QVBoxLayout(&root);
        auto* button = new QPushButton("x");
        // The property is written by hand because the pass must ignore a picture record on
        // anything but a QLabel.
        button->setProperty(PIXMAP_ROLE_PROPERTY, QVariantList{asset_path("diamond.svg"), 10});
        auto* plain = new QLabel("plain");
        layout->addWidget(button);
        layout->addWidget(plain);
        const QFont before = plain->font();
        set_ui_scale(2.0);
        apply_scale(&root);
        QVERIFY(button->icon().isNull());
        // A label that never went through set_scaled_font() has no font record, so the pass must
        // neither resize its font nor give it one.
        QCOMPARE(plain->font(), before);
        QVERIFY(!plain->property(FONT_ROLE_PROPERTY).isValid());
    }
};

QTEST_MAIN(TestScale)
#include "test_scale.moc"
