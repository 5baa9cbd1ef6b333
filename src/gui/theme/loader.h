#pragma once

// The theme folder beside the executable (gui/theme: the style sheet template,
// its pictures and fonts), the application font, and applying a theme to the
// running application.

#include <QFont>
#include <QString>
#include <QStringList>

#include <array>

class QApplication;
class QWidget;

namespace mervak {

inline constexpr std::array<const char*, 5> FONT_FILES = {
    "Archivo-Bold.ttf",          "Archivo-ExtraBold.ttf",  "Sora-Regular.ttf",
    "JetBrainsMono-Regular.ttf", "JetBrainsMono-Bold.ttf",
};

inline constexpr char STYLESHEET_FILE[] = "lattice_drift.qss";

// The zooms, in hundredths, the application's sheet holds tab widget rules for,
// and the property of a tab widget that picks among them.
inline constexpr int ZOOM_VARIANT_LOWEST = 70;
inline constexpr int ZOOM_VARIANT_HIGHEST = 200;
inline constexpr char ZOOM_PERCENT_PROPERTY[] = "zoomPercent";

// Computed anew on every call.
QString theme_dir();
// theme folder / "assets" / name; the file's existence is not checked.
QString asset_path(const QString& name);
// theme folder / "fonts" / each of FONT_FILES, in that order.
QStringList font_paths();

// Adds the theme's fonts (one warning per file that fails) and sets the
// application font.
void register_fonts(QApplication& app);

// Sora at px(14): the font every widget inherits.
QFont base_font();

// The finished style sheet: palette colours filled in, lengths at the current
// zoom, pictures pointed at the theme folder. Empty when the template cannot be
// read or names a colour the palette lacks.
QString load_qss();

// Turns a template into a style sheet (the part of load_qss after the read).
// `assets_dir` is written with "/" separators. Empty text with `error` set when a
// placeholder names no palette token or a "$" stands alone.
QString fill_stylesheet_template(const QString& qss_template, const QString& assets_dir,
                                 QString* error = nullptr);

// For every rule of the template whose selectors all name `subject` (sub-controls
// and states included) and that holds a length: the rule again for each zoom from
// ZOOM_VARIANT_LOWEST to ZOOM_VARIANT_HIGHEST, its selectors narrowed to
// `subject[zoomPercent="N"]`, its lengths at that zoom (zooms that give the same
// lengths share one rule). Empty when a placeholder names no palette token.
QString zoom_variant_rules(const QString& qss_template, const QString& assets_dir,
                           const QString& subject);

// Activates the named palette (any unknown name gives "dark"), sets the style
// sheet (with the tab widget rules of every zoom) and the selection colours of
// the application palette; every widget is back on that sheet alone.
void apply_theme(QApplication& app, const QString& name);

// Takes the application font, every window's look and `window` and every dialog
// it owns to the zoom in force now (what a zoom step changes). The application's
// sheet stays as it is: each part of a window that holds no tab widget (a tab's
// page, the status bar, a dialog) gets the whole sheet at the new zoom as its own,
// at once when it is on screen and otherwise when it is next shown; a tab widget
// picks its rules for that zoom from the application's sheet. A zoom that sheet
// has no rules for applies the whole theme again.
void apply_zoom(QApplication& app, const QString& theme_name, QWidget* window);

} // namespace mervak
