/*
 * Follows the theme from its folder on disk to the running application: finding the folder beside
 * the executable, filling tokens, lengths and picture paths into the style sheet, registering
 * fonts and applying the result to qApp. Some tests read the real theme folder, others build a
 * FakeInstall and write only the files they need. Zoom, palette, registered fonts and the
 * application's style are shared by the whole process, so a test sets its zoom before it loads,
 * and the order of the font tests matters.
 */
#include "gui/settings.h"
#include "gui/theme/loader.h"
#include "gui/theme/palette.h"
#include "gui/theme/scale.h"
#include "gui/theme/typography.h"
#include "platform/path_rules.h"
#include "utils/runtime.h"

#include "support/fixtures.h"
#include "support/settings_sandbox.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGlyphRun>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRawFont>
#include <QRegularExpression>
#include <QTest>
#include <QTextLayout>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <memory>

using namespace mervak;

namespace {

// A stand-in program folder: the executable's path points into it, and its
// theme folder holds only what a test writes there.
struct FakeInstall {
    test::TempTree tree;
    // Declared after the tree, so it is destroyed first and the executable's path stops pointing
    // into the folder before the folder is removed.
    std::unique_ptr<test::FakeFileSystem> fs = std::make_unique<test::FakeFileSystem>();
    QString bin;

    explicit FakeInstall(const QString& folder = QStringLiteral("app")) {
        bin = tree.mkdir(folder);
        tree.mkdir(folder + "/gui/theme/assets");
        // theme_dir() is worked out from the executable's path, so this one override moves the
        // whole theme lookup into the tree. No executable is created there; only its path is used.
        fs->executable_override = to_native_path(bin + "/mervak");
    }
    QString theme() const { return bin + "/gui/theme"; }
    // Creates the file but no folders: the constructor makes only assets, so a test that writes
    // below fonts/ has to make that folder first. A failed check here leaves this helper alone,
    // not the calling test.
    void write(const QString& rel, const QByteArray& bytes) const {
        QFile f(theme() + "/" + rel);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
};

// Makes sheets of different zooms comparable: "border: 2px" and "border: 4px" both become "border:
// Npx", so a difference that remains lies outside the lengths. The text is taken by value because
// replace() edits it in place.
QString pixels_blanked(QString qss) {
    static const QRegularExpression pixels(QStringLiteral("[0-9]+px"));
    return qss.replace(pixels, QStringLiteral("Npx"));
}

} // namespace

class TestLoader : public QObject {
    Q_OBJECT
    test::SettingsSandbox sandbox_;

private Q_SLOTS:
    // Qt Test runs this before every test function and every data row, so a zoom stored by one row
    // is not left in the settings for the next.
    void init() {
        settings().remove(UI_SCALE_KEY);
        set_palette("dark");
    }

    void theme_folder_lies_beside_the_executable() {
        QCOMPARE(theme_dir(), app_base_dir() + "/gui/theme");
        QCOMPARE(asset_path("diamond.svg"), theme_dir() + "/assets/diamond.svg");
        // asset_path() only joins names and does not look at the disk, so a missing picture still
        // gets a path.
        QCOMPARE(asset_path("missing.svg"), theme_dir() + "/assets/missing.svg");
        const QStringList fonts = font_paths();
        QCOMPARE(fonts.size(), 5);
        QCOMPARE(fonts.first(), theme_dir() + "/fonts/Archivo-Bold.ttf");
        QCOMPARE(fonts.last(), theme_dir() + "/fonts/JetBrainsMono-Bold.ttf");
        QVERIFY(QFile::exists(theme_dir() + "/lattice_drift.qss"));
    }

    void template_fill_data() {
        QTest::addColumn<double>("zoom");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("result");
        QTest::newRow("plain") << 1.0 << "color: $text_high;"
                               << "color: #EAF5EC;";
        // The braces end the name. Without them "$chromex" would be read as one longer name, not
        // as chrome followed by an x.
        QTest::newRow("braced") << 1.0 << "a:${chrome}x"
                                << "a:#0d1310x";
        // Values go in exactly as the palette stores them; the letter case of a colour is not
        // evened out.
        QTest::newRow("plain, stored case") << 1.0 << "$chrome"
                                            << "#0d1310";
        QTest::newRow("rgba kept as text") << 1.0 << "$divider"
                                           << "rgba(255,255,255,0.07)";
        // The whole name is read before it is looked up. Replacing $accent first would turn
        // $accent_border into "#B6FF3A_border".
        QTest::newRow("longest name") << 1.0 << "$accent_border $accent"
                                      << "rgba(182,255,58,0.45) #B6FF3A";
        // A double dollar gives one dollar, and the result is not scanned again: "$$text_high"
        // ends as the literal "$text_high", not as a colour.
        QTest::newRow("dollar") << 1.0 << "a$$b $$text_high"
                                << "a$b $text_high";
        // 1 × 1.5 = 1.5 becomes 2px, while the numbers inside the rgba value have no px and stay
        // as they are.
        QTest::newRow("lengths at 1.5") << 1.5 << "border: 1px solid $border_input;"
                                        << "border: 2px solid rgba(255,255,255,0.10);";
        QTest::newRow("url")
            << 1.0 << "image: url(assets/check.svg); x: url(assets/a.svg)"
            << "image: url(/opt/m 16px/assets/check.svg); x: url(/opt/m 16px/assets/a.svg)";
        // Shows the order of the steps: lengths in the template are scaled before the folder is
        // put in. 8px doubles to 16px, even inside the picture's name, but the folder's own "16px"
        // must survive; scaled afterwards it would read 32px and the path would be wrong.
        QTest::newRow("folder with px at 2.0") << 2.0 << "url(assets/icon8px.svg) 8px"
                                               << "url(/opt/m 16px/assets/icon16px.svg) 16px";
        // Only the exact text "url(assets/" is rewritten, so a quote or a space after the bracket
        // leaves the reference alone. The style sheet has to use the bare form.
        QTest::newRow("quoted url left") << 1.0 << "url(\"assets/a.svg\") url( assets/b.svg)"
                                         << "url(\"assets/a.svg\") url( assets/b.svg)";
    }
    void template_fill() {
        QFETCH(double, zoom);
        QFETCH(QString, text);
        QFETCH(QString, result);
        // The fill takes no zoom argument and uses the current one, so it has to be set before the
        // call.
        set_ui_scale(zoom);
        QString error;
        QCOMPARE(fill_stylesheet_template(text, "/opt/m 16px/assets", &error), result);
        QVERIFY(error.isEmpty());
    }

    void template_defects_give_no_style_sheet_data() {
        QTest::addColumn<QString>("text");
        QTest::newRow("unknown token") << "color: $no_such;";
        // Token names are matched with their case.
        QTest::newRow("wrong case") << "color: $Text_high;";
        QTest::newRow("lone dollar") << "a $ b";
        QTest::newRow("dollar digit") << "a $1";
        QTest::newRow("dollar at end") << "a $";
        QTest::newRow("open brace") << "${text_high";
        QTest::newRow("empty braces") << "${}";
    }
    void template_defects_give_no_style_sheet() {
        QFETCH(QString, text);
        QString error;
        // One defect drops the whole sheet: the result is empty, not a partly filled text, and the
        // reason comes back through the error argument.
        QCOMPARE(fill_stylesheet_template(text, "/x", &error), QString());
        QVERIFY(!error.isEmpty());
    }

    void a_missing_style_sheet_warns_and_the_selection_colours_still_apply() {
        FakeInstall install;
        test::LogCapture log;
        QCOMPARE(load_qss(), QString());
        const QString expected = "Failed to read stylesheet: " +
                                 QDir::toNativeSeparators(install.theme() + "/lattice_drift.qss");
        QCOMPARE(log.count(expected), 1);

        // Gives the application a sheet beforehand, so the empty sheet checked below proves that
        // apply_theme() cleared the old one rather than never having set any.
        qApp->setStyleSheet("QWidget { color: red; }");
        // Asking for "light" still ends in the dark palette, as the address compared below shows.
        apply_theme(*qApp, "light");
        QCOMPARE(qApp->styleSheet(), QString());
        QCOMPARE(&palette(), &DARK);
        QCOMPARE(qApp->palette().color(QPalette::Highlight), qcolor("selection"));
        QCOMPARE(qApp->palette().color(QPalette::HighlightedText), qcolor("text_high"));
        // The inactive group is checked on its own, because Qt keeps separate colours for a window
        // without focus.
        QCOMPARE(qApp->palette().color(QPalette::Inactive, QPalette::Highlight),
                 qcolor("selection"));
    }

    void a_template_with_a_bad_placeholder_leaves_the_program_unstyled() {
        FakeInstall install;
        install.write("lattice_drift.qss", "QWidget { color: $nope; }");
        test::LogCapture log;
        QCOMPARE(load_qss(), QString());
        // The warning quotes the placeholder, so the faulty spot in the template can be found from
        // the log.
        QVERIFY(log.contains("$nope"));
    }

    void load_qss_fills_a_fake_theme() {
        // The folder's name carries a blank and a "16px". At zoom 1.5 a scaled path would say
        // 24px, while the 2px border must become 3px.
        FakeInstall install("prog 16px");
        install.write("lattice_drift.qss",
                      "QLabel { color: $text_high; border: 2px solid ${divider}; "
                      "image: url(assets/x.svg); }");
        set_ui_scale(1.5);
        // The sheet's url() paths use forward slashes on every platform, so the expected text is
        // converted the same way.
        const QString assets = QDir::fromNativeSeparators(install.theme() + "/assets");
        QCOMPARE(load_qss(), "QLabel { color: #EAF5EC; border: 3px solid rgba(255,255,255,0.07); "
                             "image: url(" +
                                 assets + "/x.svg); }");
    }

    void missing_fonts_warn_one_by_one() {
        // Taken before the FakeInstall exists, because afterwards theme_dir() points into the
        // temporary folder.
        const QString sora = theme_dir() + "/fonts/Sora-Regular.ttf";
        FakeInstall install;
        QVERIFY(QDir().mkpath(install.theme() + "/fonts"));
        // One real font file present (when the fonts were fetched), one broken file.
        const bool have_sora = QFile::copy(sora, install.theme() + "/fonts/Sora-Regular.ttf");
        install.write("fonts/Archivo-Bold.ttf", "not a font");

        set_ui_scale(1.5);
        test::LogCapture log;
        register_fonts(*qApp);
        // Five fonts are expected. The broken Archivo file and the absent ones each give a
        // warning; only a copied Sora file lowers the count from 5 to 4.
        QCOMPARE(log.count("Failed to register font: "), have_sora ? 4 : 5);
        QVERIFY(
            log.contains("Failed to register font: " +
                         QDir::toNativeSeparators(install.theme() + "/fonts/Archivo-Bold.ttf")));
        // QFont::family() returns the name that was asked for, so this holds even where Sora could
        // not be registered.
        QCOMPARE(qApp->font().family(), QStringLiteral("Sora"));
        // 14 × 1.5 = 21. The check after the next zoom change shows that base_font() works from
        // the zoom in force at each call.
        QCOMPARE(qApp->font().pixelSize(), 21);
        QCOMPARE(base_font().pixelSize(), 21);
        set_ui_scale(1.0);
        QCOMPARE(base_font().pixelSize(), 14);
        // The copied file goes with the temporary folder: forget it.
        QFontDatabase::removeAllApplicationFonts();
    }

    void the_theme_fonts_register_when_present() {
        for (const QString& path : font_paths()) {
            if (!QFile::exists(path)) {
                QSKIP("The theme fonts were not fetched (scripts/fetch-fonts).");
            }
        }
        test::LogCapture log;
        register_fonts(*qApp);
        QCOMPARE(log.count("Failed to register font"), 0);
        const QStringList families = QFontDatabase::families();
        QVERIFY(families.contains("Archivo"));
        QVERIFY(families.contains("Sora"));
        QVERIFY(families.contains("JetBrains Mono"));
        // The faces the font roles ask for are the ones that answer.
        QFont extra("Archivo");
        extra.setWeight(QFont::ExtraBold);
        // QFontInfo tells which font the system really picked, whereas QFont would only repeat the
        // request; a silent substitute shows up here.
        QCOMPARE(QFontInfo(extra).family(), QStringLiteral("Archivo"));
        QCOMPARE(QFontInfo(extra).weight(), int(QFont::ExtraBold));
        QFont bold("Archivo");
        bold.setWeight(QFont::Bold);
        QCOMPARE(QFontInfo(bold).weight(), int(QFont::Bold));
        QCOMPARE(QFontInfo(QFont("Sora")).family(), QStringLiteral("Sora"));
        QCOMPARE(QFontInfo(QFont("JetBrains Mono")).family(), QStringLiteral("JetBrains Mono"));
    }

    // Every theme font, the application's and the roles', and every family the
    // style sheet names, falls back to the system's colour emoji font.
    void the_theme_fonts_fall_back_to_an_emoji_font() {
        const QString emoji = QString::fromLatin1(FONT_EMOJI);
        // This test registers nothing itself. It relies on the test before it having registered
        // the fonts, since missing_fonts_warn_one_by_one() removes them all, or on the system
        // having them installed.
        if (!QFontDatabase::hasFamily("Sora") || !QFontDatabase::hasFamily("JetBrains Mono") ||
            !QFontDatabase::hasFamily("Archivo")) {
            QSKIP("The theme fonts were not fetched (scripts/fetch-fonts).");
        }
        QCOMPARE(base_font().families(), QStringList({"Sora", emoji}));
        // Walks the role functions through pointers; each must return exactly two families, its
        // own and then the emoji font.
        for (QFont (*role)() :
             {&card_label_font, &table_header_font, &wordmark_font, &drop_field_prompt_font}) {
            const QFont font = role();
            QCOMPARE(font.families().size(), 2);
            QCOMPARE(font.families().last(), emoji);
        }
        QFile file(theme_dir() + "/lattice_drift.qss");
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString qss = QString::fromUtf8(file.readAll());
        static const QRegularExpression family(QStringLiteral("font-family:([^;]*);"));
        int families = 0;
        for (auto it = family.globalMatch(qss); it.hasNext(); ++families) {
            const QString names = it.next().captured(1);
            QVERIFY2(names.endsWith("\"Noto Color Emoji\", \"Segoe UI Emoji\"") &&
                         names.contains("\"DejaVu Sans Mono\", \"Consolas\""),
                     qPrintable(names));
        }
        // Without this, a sheet in which the pattern finds nothing would pass, as the loop body
        // would never run.
        QVERIFY(families > 0);
    }

    // Where the system has the emoji font, a name with an emoji is drawn with
    // the emoji's own glyph, in colour, not a box.
    void a_name_with_an_emoji_shows_the_emoji_data() {
        QTest::addColumn<QString>("rule");
        // An empty rule leaves the label with base_font(), so the fallback comes from the QFont
        // itself and not from a style sheet.
        QTest::newRow("the application font") << QString();
        QTest::newRow("a style sheet family")
            << QString("font-family: \"JetBrains Mono\", \"DejaVu Sans "
                       "Mono\", \"Consolas\", \"Noto Color "
                       "Emoji\", \"Segoe UI Emoji\";");
    }
    void a_name_with_an_emoji_shows_the_emoji() {
        QFETCH(QString, rule);
        const QString emoji = QString::fromLatin1(FONT_EMOJI);
        if (!QFontDatabase::families().contains(emoji)) {
            QSKIP("No colour emoji font on this system (scripts/setup installs one).");
        }
        const QString name = QString::fromUtf8("Christmas \xF0\x9F\x8E\x84");
        QLabel label(name);
        label.setFont(base_font());
        label.setStyleSheet(rule.isEmpty() ? QString() : "QLabel { " + rule + " }");
        // Applies the style sheet's font to the label without showing it. Read before this,
        // label.font() would not yet carry the family of the rule.
        label.ensurePolished();
        // The glyphs Qt lays the text out with: the tree's glyph is the emoji
        // font's, and no glyph is the missing-glyph box.
        QTextLayout layout(name, label.font());
        layout.beginLayout();
        layout.createLine();
        layout.endLayout();
        bool emoji_glyph = false;
        // Qt splits the text into runs by the font actually used, so a fallback to the emoji font
        // appears as a run of its own.
        for (const QGlyphRun& run : layout.glyphRuns()) {
            for (quint32 glyph : run.glyphIndexes()) {
                QVERIFY2(glyph != 0, qPrintable(run.rawFont().familyName())); // 0: the box
            }
            if (run.rawFont().familyName() == emoji) {
                QVERIFY(run.rawFont().supportsCharacter(char32_t(0x1F384)));
                emoji_glyph = true;
            }
        }
        QVERIFY(emoji_glyph);
        // On screen the tree is in colour, while the letters are one grey.
        label.setStyleSheet(label.styleSheet() +
                            " QLabel { color: #ffffff; background: #000000; }");
        // The label sits in no layout, so it has to take the size of its text before it is
        // grabbed, or the end of the name could be cut off.
        label.adjustSize();
        const QImage image = label.grab().toImage();
        int coloured = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                // White, black and the greys between them have saturation 0, so only clearly
                // coloured pixels pass 120 on the scale of 0 to 255.
                coloured += image.pixelColor(x, y).hsvSaturation() > 120 ? 1 : 0;
            }
        }
        QVERIFY2(coloured > 10, qPrintable(QString::number(coloured)));
    }

    void every_placeholder_is_a_token_and_every_picture_exists() {
        QFile file(theme_dir() + "/lattice_drift.qss");
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString qss = QString::fromUtf8(file.readAll());
        static const QRegularExpression placeholder(
            QStringLiteral("\\$(?:\\{([A-Za-z_][A-Za-z0-9_]*)\\}|([A-Za-z_][A-Za-z0-9_]*)|\\$)"));
        int count = 0;
        for (auto it = placeholder.globalMatch(qss); it.hasNext();) {
            const auto m = it.next();
            // At most one of the two groups is filled: the first for the braced form, the second
            // for the bare one. Both are empty for a double dollar, which is not counted as a
            // token.
            const QString name = m.captured(1) + m.captured(2);
            if (!name.isEmpty()) {
                QVERIFY2(DARK.contains(name), qPrintable(name));
                ++count;
            }
        }
        QVERIFY(count > 50);
        // Accounts for every dollar sign. "$$ $a" has three: one pair times 2, plus one token. A
        // stray dollar matches neither form and would make the left side larger.
        QCOMPARE(qss.count(u'$'), qss.count(QStringLiteral("$$")) * 2 + count);

        static const QRegularExpression url(QStringLiteral("url\\(([^)]*)\\)"));
        int pictures = 0;
        for (auto it = url.globalMatch(qss); it.hasNext();) {
            const QString ref = it.next().captured(1);
            // References must have the bare form that the fill rewrites; a quoted one would keep
            // its relative path.
            QVERIFY2(ref.startsWith("assets/"), qPrintable(ref));
            QVERIFY2(QFile::exists(theme_dir() + "/" + ref), qPrintable(ref));
            ++pictures;
        }
        QVERIFY(pictures > 0);
        for (const char* name : {"diamond.svg", "diamond_muted.svg", "logo_echo.svg",
                                 "folder_drop.svg", "folder_drop_field.svg"}) {
            QVERIFY2(QFile::exists(asset_path(name)), name);
            // A QIcon made from a path is not null even when the file cannot be drawn, so a
            // picture is rendered to find out.
            QVERIFY(!QIcon(asset_path(name)).pixmap(32, 32).isNull());
        }
    }

    void the_real_theme_parses_and_follows_the_zoom() {
        set_ui_scale(1.0);
        const QString at_one = load_qss();
        QVERIFY(!at_one.isEmpty());
        QVERIFY(!at_one.contains(u'$'));
        QVERIFY(!at_one.contains("url(assets/"));
        QVERIFY(at_one.contains("url(" + QDir::fromNativeSeparators(theme_dir()) + "/assets/"));
        set_ui_scale(2.0);
        const QString at_two = load_qss();
        QVERIFY(at_one != at_two);
        // Together with the check above: the zoom changes something, and what it changes is pixel
        // lengths only.
        QCOMPARE(pixels_blanked(at_two), pixels_blanked(at_one));

        // Qt reports a style sheet it cannot parse when a widget is polished.
        test::LogCapture log;
        // The zoom is still 2.0 here, which is why the application's sheet is compared with at_two
        // further down.
        apply_theme(*qApp, "dark");
        QWidget w;
        auto* layout = new QVBoxLayout(&w);
        layout->addWidget(new QPushButton("x"));
        layout->addWidget(new QLineEdit);
        layout->addWidget(new QTreeWidget);
        w.show();
        // Showing the window polishes its widgets, so the warnings, if there are any, are in the
        // log before it is counted.
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QCOMPARE(log.count("Could not parse"), 0);
        // The application's sheet is the sheet, then the tab widget's rules of every zoom.
        QVERIFY(qApp->styleSheet().startsWith(at_two));
        // The rule for 150 is there although the zoom is 2.0, so the rules do not depend on the
        // zoom in force.
        QVERIFY(qApp->styleSheet().contains("QTabWidget[zoomPercent=\"150\"]::tab-bar"));
    }

    // Each zoom in hundredths gets the subject's lengths at that zoom; zooms
    // with the same lengths share a rule; other rules and rules without a
    // length are left out.
    void zoom_variant_rules_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("wanted"); // a rule the result holds; empty: no rules
        // 12 × 1.53 = 18.36 and 12 × 1.54 = 18.48 both give 18px, while 12 × 1.55 = 18.6 gives
        // 19px. So 154 is the last selector before the brace of the 18px rule.
        QTest::newRow("a length") << "QTabWidget::tab-bar { left: 12px; }"
                                  << "QTabWidget[zoomPercent=\"153\"]::tab-bar,\n"
                                     "QTabWidget[zoomPercent=\"154\"]::tab-bar { left: 18px; }";
        // 10 × 0.70 = 7 and 10 × 0.71 = 7.1 both give 7px, so the two lowest zooms share one rule.
        QTest::newRow("the lowest zoom")
            << "QTabWidget::pane { border-top: 10px solid $window; }"
            << "QTabWidget[zoomPercent=\"70\"]::pane,\nQTabWidget[zoomPercent=\"71\"]::pane";
        QTest::newRow("no length") << "QTabWidget::pane { background: $window; }"
                                   << "";
        QTest::newRow("another subject") << "QTabBar::tab { padding: 4px; }"
                                         << "";
        // A selector list that names a further widget is left out as a whole, even though the
        // subject is in it and the rule has a length.
        QTest::newRow("a subject among others") << "QTabWidget, QFrame { margin: 4px; }"
                                                << "";
    }
    void zoom_variant_rules() {
        QFETCH(QString, text);
        QFETCH(QString, wanted);
        // The namespace is needed because this slot has the same name and would hide the function
        // being tested.
        const QString rules = mervak::zoom_variant_rules(text, "/x", "QTabWidget");
        if (wanted.isEmpty()) {
            QCOMPARE(rules, QString());
            return;
        }
        QVERIFY2(rules.contains(wanted), qPrintable(rules.left(300)));
        // Both ends of the range are held: 200 is included, 201 is not, and nothing comes below
        // 70.
        QVERIFY(rules.contains("zoomPercent=\"200\""));
        QVERIFY(!rules.contains("zoomPercent=\"69\""));
        QVERIFY(!rules.contains("zoomPercent=\"201\""));
    }
};

// The Q_OBJECT class is defined in a .cpp file, so the code moc generates for it has to be
// included after it; otherwise the test would not link.
QTEST_MAIN(TestLoader)
#include "test_loader.moc"
