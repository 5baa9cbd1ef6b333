// The "Analyze Duplicates" and "Move Duplicates" tabs at a large zoom in a small
// window: in every mode the body fits the window's width, so nothing of it is
// reached by scrolling sideways (its rows of cards stand one under the other
// where they must), and every button of its folder lists stays in view.
// Pictures of every mode.

#include "gui/panels/compare_panel.h"
#include "gui/panels/move_duplicates_panel.h"
#include "gui/theme/palette.h"
#include "gui/theme/scale.h"
#include "gui/widgets/card.h"
#include "gui/widgets/directory_selector.h"
#include "gui/widgets/inline_progress.h"
#include "gui/widgets/primary_button.h"

#include "support/gui/host_window.h"
#include "support/gui/render_shot.h"
#include "support/settings_sandbox.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

using namespace mervak;

namespace {

// Whether `w` shows whole, left to right, inside what `area` shows.
bool across_in_view(QScrollArea* area, QWidget* w) {
    const QRect at(w->mapTo(area->viewport(), QPoint(0, 0)), w->size());
    return w->isVisible() && at.left() >= 0 && at.right() <= area->viewport()->width() - 1;
}

// No sideways scrolling, every widget of `in_view` across in view, every button
// of `whole` at least as wide as its text needs.
bool fits_across(QScrollArea* area, const QList<QWidget*>& in_view,
                 const QList<QPushButton*>& whole) {
    if (area->horizontalScrollBar()->maximum() != 0 ||
        area->widget()->width() > area->viewport()->width()) {
        return false;
    }
    for (QWidget* w : in_view) {
        if (!across_in_view(area, w)) {
            return false;
        }
    }
    for (QPushButton* button : whole) {
        if (button->width() < button->minimumSizeHint().width()) {
            return false;
        }
    }
    return true;
}

// The tab's body in the window's colour, as the main window paints it.
void paint_like_the_window(QWidget* tab) {
    QPalette palette = tab->palette();
    palette.setColor(QPalette::Window, qcolor("window"));
    tab->setPalette(palette);
}

} // namespace

class TestTabsAtLargeZoom : public QObject {
    Q_OBJECT
    test::SettingsSandbox sandbox_;

private Q_SLOTS:
    void initTestCase() { test::start_like_the_program(); }
    void cleanup() { test::theme_at_zoom(1.0); }

    void the_analyze_tab_fits_the_window_in_both_modes_data() {
        QTest::addColumn<double>("zoom");
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("compare_sets");
        QTest::newRow("1.5 in 1280 px, one set") << 1.5 << 1280 << false;
        QTest::newRow("1.5 in 1280 px, two sets") << 1.5 << 1280 << true;
        QTest::newRow("1.0 in 1100 px, two sets") << 1.0 << 1100 << true;
        QTest::newRow("1.0 in the smallest window, two sets") << 1.0 << 760 << true;
    }
    void the_analyze_tab_fits_the_window_in_both_modes() {
        QFETCH(double, zoom);
        QFETCH(int, width);
        QFETCH(bool, compare_sets);
        test::theme_at_zoom(zoom);
        test::HostWindow window;
        auto* tab = window.add_tab(new ComparePanel, QStringLiteral("Analyze Duplicates"));
        paint_like_the_window(tab);
        apply_scale(&window); // as the main window does once it is built
        window.resize(width, 1400);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        tab->mode_compare_sets()->setChecked(compare_sets);
        auto* area = tab->findChild<QScrollArea*>();
        QVERIFY(area != nullptr);
        QList<QWidget*> in_view{tab->compare_button(), tab->mode_compare_sets(),
                                tab->use_ignore_list_checkbox()};
        QList<QPushButton*> whole;
        QList<DirectorySelector*> selectors{tab->dir_selector1()};
        if (compare_sets) {
            selectors << tab->dir_selector2();
            in_view << tab->show_name_diff_checkbox();
        }
        for (DirectorySelector* selector : selectors) {
            for (QPushButton* button :
                 {selector->select_btn(), selector->remove_btn(), selector->clear_btn()}) {
                in_view << button;
                whole << button;
            }
        }
        // Once the layout has settled: no sideways scrolling, the controls in
        // view, the folder lists' buttons whole.
        QTRY_VERIFY(fits_across(area, in_view, whole));
        test::save_render(
            tab,
            QStringLiteral("analyze_tab_%1px_%2")
                .arg(width)
                .arg(compare_sets ? QStringLiteral("two_sets") : QStringLiteral("one_set")),
            zoom);
    }

    // 1140 px is the narrowest the window gets at zoom 1.5.
    void the_move_tab_fits_the_window_in_both_modes_data() {
        QTest::addColumn<double>("zoom");
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("between");
        QTest::newRow("1.5 in 1140 px, between") << 1.5 << 1140 << true;
        QTest::newRow("1.5 in 1280 px, within") << 1.5 << 1280 << false;
        QTest::newRow("1.0 in the smallest window, between") << 1.0 << 760 << true;
    }
    void the_move_tab_fits_the_window_in_both_modes() {
        QFETCH(double, zoom);
        QFETCH(int, width);
        QFETCH(bool, between);
        test::theme_at_zoom(zoom);
        test::HostWindow window;
        auto* tab = window.add_tab(new MoveDuplicatesPanel, QStringLiteral("Move Duplicates"));
        paint_like_the_window(tab);
        apply_scale(&window);
        window.resize(width, 1400);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        (between ? tab->mode_between_dirs() : tab->mode_same_dir())->setChecked(true);
        auto* area = tab->findChild<QScrollArea*>();
        QVERIFY(area != nullptr);
        QList<QWidget*> in_view{tab->move_button(), tab->mode_same_dir(),
                                tab->use_ignore_list_checkbox(),
                                tab->remove_empty_folders_checkbox()};
        QList<QPushButton*> whole;
        QList<DirectorySelector*> selectors{tab->dirs_to_clean()};
        if (between) {
            selectors << tab->dirs_to_compare();
        }
        for (DirectorySelector* selector : selectors) {
            for (QPushButton* button :
                 {selector->select_btn(), selector->remove_btn(), selector->clear_btn()}) {
                in_view << button;
                whole << button;
            }
        }
        QTRY_VERIFY(fits_across(area, in_view, whole));
        test::save_render(tab,
                          QStringLiteral("move_tab_%1px_%2")
                              .arg(width)
                              .arg(between ? QStringLiteral("between") : QStringLiteral("within")),
                          zoom);
    }
};

QTEST_MAIN(TestTabsAtLargeZoom)
#include "test_tabs_at_large_zoom.moc"
