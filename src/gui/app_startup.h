#pragma once

// Start-up of the program: logging first, then the application object's names,
// the display line, the held-key watcher, fonts, theme, the keyboard-only focus
// filter and the window icon. main() calls these in that order; the main window
// comes after them.

#include <QString>

class QApplication;

namespace mervak {

inline constexpr char APPLICATION_NAME[] = "Mervak";
inline constexpr char ORGANIZATION_NAME[] = "Mervak";
inline constexpr char LOG_FILE_NAME[] = "mervak.log";
// The file name is spelled so on purpose: it is what installs ship.
inline constexpr char WINDOW_ICON_FILE[] = "Mervek_Logo_Black256.ico";

// "mervak.log" in the per-user state folder (LOCALAPPDATA's "Mervak", on Linux
// $XDG_STATE_HOME/Mervak unless LOCALAPPDATA is set). Reads the environment on
// every call and touches no file.
QString default_log_path();

// Console logging always; the file at `log_path` too, appended to, its folder and
// parents made when missing. When the folder or file cannot be had, logging stays
// on the console, which shows "Cannot write the log file <path>, logging to the
// console only: <reason>". Never fails.
void configure_logging(const QString& log_path);

// "Display: devicePixelRatio=1.500, ui scale=1.25".
QString display_line(double device_pixel_ratio, double ui_scale);

// Logs the display line for the primary screen and the stored zoom.
void log_display_line();

// Installs the held-key watcher (gui/dialogs/held_keys), registers the theme
// fonts, applies the stored theme and installs the keyboard-only button focus
// filter; what it installs is owned by `app`.
void configure_application(QApplication& app);

// "<base_dir>/img/Mervek_Logo_Black256.ico".
QString window_icon_path(const QString& base_dir);

// Gives the application the window icon from `base_dir` (the program's folder
// by default) when the file is there; returns whether it was. Silent otherwise.
bool set_window_icon(QApplication& app, const QString& base_dir);
bool set_window_icon(QApplication& app);

// Everything between the application object and the main window: the names,
// the display line (the first read of the settings store), configure_application
// and the window icon.
void prepare_application(QApplication& app);

} // namespace mervak
