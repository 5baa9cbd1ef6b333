#pragma once

// The one per-user settings store of the process and the typed accessors of the
// user's preferences: theme name, UI zoom and the move-aside opt-out. The zoom
// step arithmetic of the View menu lives here too.

#include <QSettings>
#include <QString>

namespace mervak {

inline constexpr char THEME_KEY[] = "ui/theme";
inline constexpr char UI_SCALE_KEY[] = "ui/scale";
inline constexpr char SKIP_REMOVE_CONFIRM_KEY[] = "ui/skip_remove_confirm";

inline constexpr char DEFAULT_THEME[] = "dark";

inline constexpr double DEFAULT_UI_SCALE = 1.0;
inline constexpr double MIN_UI_SCALE = 0.7;
inline constexpr double MAX_UI_SCALE = 2.0;
inline constexpr double UI_SCALE_STEP = 0.1;

// The shared store (organisation and application "Mervak", native format, user
// scope). Made at the first call, lives until the process ends.
QSettings& settings();

// The stored theme name, "dark" when absent. Nothing writes it.
QString theme();

// The stored zoom, unclamped. A value that does not read as a positive finite
// number gives DEFAULT_UI_SCALE, so every size computed from it stays usable.
double ui_scale();
// Stores `scale` as given and flushes the store at once.
void set_ui_scale(double scale);

// current + steps × UI_SCALE_STEP, kept within MIN..MAX, rounded to two decimals
// (halves to even).
double stepped_ui_scale(double current, int steps);
// "Zoom 110%", "Zoom 70% (minimum)", "Zoom 200% (maximum)".
QString zoom_readout(double scale);

// True: do not ask before moving duplicates aside. Absent: false.
bool skip_remove_confirm();
// Stored at once; the store writes it back on its own schedule.
void set_skip_remove_confirm(bool skip);

} // namespace mervak
