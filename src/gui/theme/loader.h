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

// Activates the named palette (any unknown name gives "dark"), sets the style
// sheet and the selection colours of the application palette.
void apply_theme(QApplication& app, const QString& name);

// Takes the application font, the named theme's style sheet, `window` and every
// dialog it owns to the zoom in force now (what a zoom step changes).
void apply_zoom(QApplication& app, const QString& theme_name, QWidget* window);

} // namespace mervak
