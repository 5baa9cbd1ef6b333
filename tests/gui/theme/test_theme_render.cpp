// Renders a sample window with the theme applied at two zooms and keeps the
// pictures under the build folder (theme-preview/), so the look can be checked by eye.

#include "gui/keyboard_focus.h"
#include "gui/settings.h"
#include "gui/theme/loader.h"
#include "gui/theme/palette.h"
#include "gui/theme/scale.h"
#include "gui/theme/typography.h"

#include "support/settings_sandbox.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSet>
#include <QStatusBar>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <memory>

using namespace mervak;

namespace {

// Builds a titled frame and hands its empty content layout back through body, which must not be
// null. The frame has no parent yet, so the caller has to put it into a layout, which then takes
// care of its lifetime.
QFrame* card(const QString& title, QVBoxLayout** body) {
    auto* frame = new QFrame;
    frame->setObjectName("card");
    auto* outer = new QVBoxLayout(frame);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto* header = new QWidget;
    header->setObjectName("cardHeader");
    auto* head = new QHBoxLayout(header);
    // The 14 below the title is the whole gap to the content, as the body layout has no top margin
    // of its own.
    head->setContentsMargins(18, 16, 18, 14);
    head->setSpacing(7);
    auto* dot = new QLabel;
    dot->setObjectName("cardDot");
    set_scaled_fixed_size(dot, 6, 6);
    auto* label = new QLabel(title.toUpper());
    label->setObjectName("cardLabel");
    set_scaled_font(label, &card_label_font);
    head->addWidget(dot, 0, Qt::AlignVCenter);
    head->addWidget(label, 0, Qt::AlignVCenter);
    head->addStretch();
    outer->addWidget(header);
    *body = new QVBoxLayout;
    (*body)->setContentsMargins(18, 0, 18, 16);
    (*body)->setSpacing(12);
    // This makes the body layout a child of the frame's layout, so widgets the caller adds to it
    // later become children of the frame.
    outer->addLayout(*body);
    return frame;
}

QLabel* hint(const QString& text) {
    auto* row = new QLabel(text);
    row->setObjectName("helperLine");
    row->setWordWrap(true);
    return row;
}

// Builds the window with sizes for the zoom that is active now. Sizes set through the set_scaled_
// functions are recorded, and layout margins are plain design values that need a later
// apply_scale(). Sizes passed through px() directly are fixed at this moment, so the zoom has to
// be set before the call.
std::unique_ptr<QMainWindow> build_sample_window() {
    auto window = std::make_unique<QMainWindow>();
    auto* central = new QWidget;
    window->setCentralWidget(central);
    auto* root = new QVBoxLayout(central);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    // Title strip as the frameless window draws it.
    auto* title = new QFrame;
    title->setObjectName("titleBar");
    set_scaled_fixed_height(title, 46);
    auto* title_row = new QHBoxLayout(title);
    // With no margin on the right, the close button reaches the window's edge.
    title_row->setContentsMargins(16, 0, 0, 0);
    title_row->setSpacing(10);
    auto* logo = new QLabel;
    set_scaled_pixmap(logo, asset_path("logo_echo.svg"), 19);
    set_scaled_fixed_size(logo, 19, 19);
    auto* word = new QLabel("Mervak");
    word->setObjectName("titleWordmark");
    set_scaled_font(word, &wordmark_font);
    title_row->addWidget(logo);
    title_row->addWidget(word);
    title_row->addStretch();
    for (const char* glyph : {"—", "☐", "✕"}) {
        auto* control = new QToolButton;
        control->setObjectName("windowControl");
        control->setText(QString::fromUtf8(glyph));
        set_scaled_fixed_size(control, 46, 46);
        if (QByteArray(glyph) == "✕") {
            // A style sheet can select on a dynamic property, but Qt does not restyle a widget
            // when one changes, so it is set before the window is first shown.
            control->setProperty("role", "close");
        }
        title_row->addWidget(control);
    }
    root->addWidget(title);

    // The menu bar is an ordinary row in the layout. QMainWindow::setMenuBar() would place it
    // above the central widget, and so above the title strip.
    auto* menu = new QMenuBar;
    menu->addMenu("&File")->addAction("&Preferences…");
    menu->addMenu("&View")->addAction("Zoom &In");
    menu->addMenu("&Help");
    root->addWidget(menu);

    auto* tabs = new QTabWidget;
    set_scaled_font(tabs->tabBar(), &tab_font);
    // The stretch of 1 gives the tabs all height that the title strip and menu bar leave over.
    root->addWidget(tabs, 1);

    auto* page = new QWidget;
    auto* columns = new QHBoxLayout(page);
    columns->setContentsMargins(16, 20, 16, 20);
    columns->setSpacing(14);

    // Left column: folders and options.
    QVBoxLayout* folders_body = nullptr;
    auto* folders = card("Move Duplicates Aside From", &folders_body);
    auto* list = new QListWidget;
    // Fourteen rows would fit into the height limit of 150 design pixels only if each were under
    // 11 high, so the list has something to scroll.
    for (int i = 0; i < 14; ++i) {
        list->addItem(QStringLiteral("/home/ada/Pictures/Holiday %1").arg(2010 + i));
    }
    set_scaled_minimum_height(list, 130);
    list->setMaximumHeight(px(150));
    folders_body->addWidget(list);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->addWidget(new QPushButton("Select Directories…"));
    auto* remove = new QPushButton("Remove Selected");
    remove->setEnabled(false);
    buttons->addWidget(remove);
    buttons->addStretch();
    folders_body->addLayout(buttons);
    auto* output = new QLineEdit;
    output->setPlaceholderText("Type or drop a folder");
    // Once there is text the placeholder is not drawn, so the picture shows the field filled.
    output->setText("/home/ada/Unique copies");
    folders_body->addWidget(output);
    folders_body->addWidget(
        hint("Files are moved into a folder named “duplicates” — never deleted."));

    QVBoxLayout* options_body = nullptr;
    auto* options = card("Options", &options_body);
    auto* remove_empty = new QCheckBox("Remove empty folders");
    remove_empty->setChecked(true);
    options_body->addWidget(remove_empty);
    options_body->addWidget(new QCheckBox("Include hidden files"));
    // Checked and disabled together is a look of its own, next to the plain checked and unchecked
    // boxes above.
    auto* disabled = new QCheckBox("Follow links");
    disabled->setChecked(true);
    disabled->setEnabled(false);
    options_body->addWidget(disabled);
    auto* radios = new QHBoxLayout;
    auto* newest = new QRadioButton("Keep newest");
    newest->setChecked(true);
    radios->addWidget(newest);
    // Both radio buttons end up with the same parent, the options frame, so Qt treats them as one
    // exclusive group.
    radios->addWidget(new QRadioButton("Keep oldest"));
    radios->addStretch();
    options_body->addLayout(radios);
    auto* combo = new QComboBox;
    combo->addItems({"Shortest path", "Newest", "Oldest"});
    options_body->addWidget(combo);
    auto* actions = new QHBoxLayout;
    auto* primary = new QPushButton("Move Duplicates Aside");
    primary->setObjectName("primary");
    primary->setIcon(QIcon(asset_path("diamond.svg")));
    set_scaled_icon_size(primary, 10, 10);
    // Shares its object name with the button above, so the picture shows one style in its enabled
    // and disabled states.
    auto* idle = new QPushButton("Copy Unique Files");
    idle->setObjectName("primary");
    idle->setIcon(QIcon(asset_path("diamond_muted.svg")));
    set_scaled_icon_size(idle, 10, 10);
    idle->setEnabled(false);
    auto* ghost = new QPushButton("Cancel");
    ghost->setObjectName("cancelAction");
    actions->addWidget(primary);
    actions->addWidget(ghost);
    actions->addWidget(idle);
    actions->addStretch();
    options_body->addLayout(actions);

    auto* left = new QVBoxLayout;
    left->setSpacing(14);
    left->addWidget(folders);
    left->addWidget(options);
    // Takes up the spare height, so the two cards stay at the top.
    left->addStretch();
    // The columns share the width 5 to 6 with the results card added further down.
    columns->addLayout(left, 5);

    // Right column: a results tree with header, selection and scroll bars.
    QVBoxLayout* results_body = nullptr;
    auto* results = card("Storage", &results_body);
    auto* tree = new QTreeWidget;
    tree->setHeaderLabels({"NAME", "SIZE", "FILES", "SHARE"});
    tree->header()->setFont(table_header_font());
    tree->setAlternatingRowColors(true);
    for (int i = 0; i < 6; ++i) {
        // Passing the tree as parent inserts the item and gives the tree ownership. The marker %1
        // ends at the point, so folder 0 reads 9.4 GB and folder 5 reads 4.4 GB.
        auto* top = new QTreeWidgetItem(tree, {QStringLiteral("Folder %1").arg(i),
                                               QStringLiteral("%1.4 GB").arg(9 - i),
                                               QStringLiteral("1,2%1").arg(i), "12.5%"});
        for (int j = 0; j < 4; ++j) {
            new QTreeWidgetItem(top, {QStringLiteral("Sub %1").arg(j), "310.0 MB", "88", "2.1%"});
        }
        // Two open folders with four children each and four closed ones give 2 + 8 + 4 = 14 rows.
        // Folder 0 has to be open because render_at() selects one of its children.
        top->setExpanded(i < 2);
    }
    tree->setColumnWidth(0, px(170));
    results_body->addWidget(tree);
    auto* progress = new QProgressBar;
    progress->setValue(62);
    progress->setTextVisible(false);
    results_body->addWidget(progress);
    auto* status_line = new QLabel("Reading 1,204 / 3,310 files…");
    status_line->setObjectName("progressStatus");
    results_body->addWidget(status_line);
    auto* meta = new QLabel("Compare · 62% · elapsed 12.40 s");
    meta->setObjectName("progressMeta");
    results_body->addWidget(meta);
    columns->addWidget(results, 6);

    // The first tab added becomes the current one, so the filled page is the one in the picture
    // and the other three can stay empty.
    tabs->addTab(page, "Analyze Duplicates");
    tabs->addTab(new QWidget, "Move Duplicates");
    tabs->addTab(new QWidget, "Copy Unique Files");
    tabs->addTab(new QWidget, "Analyze Storage Usage");

    auto* status = new QStatusBar;
    status->showMessage("Ready");
    auto* zoom = new QLabel(zoom_readout(ui_scale()));
    zoom->setObjectName("zoomStatus");
    // A permanent widget sits at the right end and is not covered by a message such as Ready.
    status->addPermanentWidget(zoom);
    window->setStatusBar(status);
    return window;
}

// The path starts from the program's own folder and not from the working directory, so the result
// does not depend on where the test is started. The folder may not exist yet; callers create it
// before saving.
QString preview_dir() {
    return QDir(QCoreApplication::applicationDirPath() + "/../theme-preview").absolutePath();
}

} // namespace

class TestThemeRender : public QObject {
    Q_OBJECT
    test::SettingsSandbox sandbox_;

    // Draws the sample window at one zoom, saves the picture and returns it, or returns a null
    // image if the window never appears. The order matters: zoom, font and theme come before the
    // window is built, and apply_scale() comes after, when the layouts it has to scale exist.
    QImage render_at(double zoom) {
        set_ui_scale(zoom);
        qApp->setFont(base_font());
        apply_theme(*qApp, theme());
        auto window = build_sample_window();
        window->resize(px(1000), px(800));
        apply_scale(window.get());
        window->show();
        // Showing a window only asks the system for it. The wait lets the first layout and paint
        // happen, so the picture has its final geometry.
        if (!QTest::qWaitForWindowExposed(window.get())) {
            return QImage();
        }
        // The sample holds one list and one tree, so the search by type finds the right widgets.
        // Row 2 is the entry for 2012, and the tree's current item is Sub 1 in Folder 0.
        window->findChild<QListWidget*>()->setCurrentRow(2);
        auto* tree = window->findChild<QTreeWidget*>();
        tree->setCurrentItem(tree->topLevelItem(0)->child(1));
        // The widget paints itself into the image, so other windows on the screen cannot get into
        // it.
        const QImage image = window->grab().toImage();
        QDir().mkpath(preview_dir());
        // One fixed decimal keeps the names apart and regular: sample_zoom_1.0.png and
        // sample_zoom_1.5.png.
        image.save(preview_dir() + QStringLiteral("/sample_zoom_%1.png").arg(zoom, 0, 'f', 1));
        return image;
    }

private Q_SLOTS:
    // Runs once before all tests. The fonts must be registered before base_font() is first used,
    // and a single focus object serves both renders and the menu.
    void initTestCase() {
        register_fonts(*qApp);
        new KeyboardOnlyButtonFocus(qApp);
    }

    void renders_a_finished_dark_window_data() {
        QTest::addColumn<double>("zoom");
        QTest::newRow("1.0") << 1.0;
        QTest::newRow("1.5") << 1.5;
    }
    void renders_a_finished_dark_window() {
        QFETCH(double, zoom);
        const QImage image = render_at(zoom);
        QVERIFY(!image.isNull());
        // Qt enlarges a window whose contents need more room than it was given, so this fails when
        // the sample no longer fits 1000 by 800 design pixels. At 1.5 the expected size is 1500 by
        // 1200.
        QCOMPARE(image.deviceIndependentSize().toSize(), QSize(px(1000), px(800)));

        QSet<QRgb> colours;
        int accent = 0;
        int dark = 0;
        const QRgb lime = qcolor("accent").rgb();
        // Every second pixel in both directions is enough: at zoom 1.0 and a pixel ratio of 1 that
        // is 500 * 400 = 200,000 samples.
        for (int y = 0; y < image.height(); y += 2) {
            for (int x = 0; x < image.width(); x += 2) {
                // The alpha bits are forced to opaque because rgb() gives an opaque value, and the
                // comparison with lime covers all 32 bits.
                const QRgb p = image.pixel(x, y) | 0xff000000u;
                colours.insert(p);
                accent += p == lime;
                // qGray() weighs the channels into one brightness from 0 to 255. The chrome colour
                // 13, 19, 16 comes to 16 and counts as dark; the accent colour comes to 199.
                dark += qGray(p) < 40;
            }
        }
        const int samples = (image.height() / 2) * (image.width() / 2);
        // Smoothed text and icons bring many shades, while a window that stayed blank would have
        // only a few. The count is printed on failure.
        QVERIFY2(colours.size() > 200, qPrintable(QString::number(colours.size())));
        QVERIFY(accent > 50);             // the diamond, the tab mark, the ticks, the bar
        // The product is formed before the division, since 7 / 10 on its own would be 0 in whole
        // numbers. At 200,000 samples more than 140,000 must be dark.
        QVERIFY(dark > samples * 7 / 10); // a dark theme, not Qt's light default
        // The status bar and the window chrome take the chrome token.
        QCOMPARE(QColor(image.pixel(image.width() / 2, 2)).rgb() | 0xff000000u,
                 qcolor("chrome").rgb());
    }

    void renders_a_themed_menu() {
        // The last row of the window test leaves the zoom at 1.5 and nothing resets it in between,
        // so zoom, font and theme are all set again.
        set_ui_scale(1.0);
        qApp->setFont(base_font());
        apply_theme(*qApp, theme());
        QMenu menu;
        menu.addAction("&Preferences…")->setShortcut(QKeySequence("Ctrl+,"));
        menu.addAction("&Revert Moves…");
        menu.addSeparator();
        auto* check = menu.addAction("Zoom &In");
        check->setShortcut(QKeySequence("Ctrl++"));
        menu.addAction("Disabled entry")->setEnabled(false);
        menu.addSeparator();
        menu.addAction("E&xit")->setShortcut(QKeySequence("Ctrl+Q"));
        // Highlights an entry without a mouse, so the check at the end has a selection to find.
        menu.setActiveAction(check);
        // popup() returns at once, whereas exec() would hold the test until the menu is closed.
        menu.popup(QPoint(40, 40));
        QVERIFY(QTest::qWaitForWindowExposed(&menu));
        const QImage image = menu.grab().toImage();
        QVERIFY(!image.isNull());
        QDir().mkpath(preview_dir());
        image.save(preview_dir() + "/menu.png");
        // The menu's surface is the raised token, its highlight the selection token.
        const QColor surface(image.pixel(image.width() / 2, image.height() - 3));
        QCOMPARE(surface.rgb(), qcolor("raised").rgb());
        bool highlighted = false;
        // Walks down the middle column and stops at the first pixel in the selection colour. One
        // match is enough, so text crossing that column does no harm and the height of the entries
        // need not be known.
        for (int y = 0; y < image.height() && !highlighted; ++y) {
            highlighted =
                QColor(image.pixel(image.width() / 2, y)).rgb() == qcolor("selection").rgb();
        }
        QVERIFY(highlighted);
    }
};

// The macro creates the application object before the test object, so qApp and the program's
// folder are available to every slot.
QTEST_MAIN(TestThemeRender)
#include "test_theme_render.moc"
