#pragma once

// The one per-user settings store of the process and the typed accessors of the
// user's preferences: theme name, UI zoom and the move-aside opt-out. The zoom
// step arithmetic of the View menu lives here too, and so do the vendor's
// addresses (web site, support mailbox, download host). Needs Qt Core only, so
// the updater core reads the same accessors as the dialogs.

#include <QSettings>
#include <QString>
#include <QVariant>

#include <optional>

namespace mervak {

inline constexpr char THEME_KEY[] = "ui/theme";
inline constexpr char UI_SCALE_KEY[] = "ui/scale";
inline constexpr char SKIP_REMOVE_CONFIRM_KEY[] = "ui/skip_remove_confirm";

inline constexpr char DEFAULT_THEME[] = "dark";

// The vendor's addresses. Each key may override its default; a missing key, a
// value that is not text, or one that is empty once trimmed gives the default.
// The defaults are reserved example names: the project runs no site of its own.
//   "vendor/web_site"         the web site, without scheme, as users see it
//                             (links open "https://" + it; "/privacy", "/terms")
//   "vendor/support_mailbox"  the support mail address (mail links, fallbacks)
//   "vendor/download_host"    the host serving update manifests and installers
inline constexpr char WEB_SITE_KEY[] = "vendor/web_site";
inline constexpr char SUPPORT_MAILBOX_KEY[] = "vendor/support_mailbox";
inline constexpr char DOWNLOAD_HOST_KEY[] = "vendor/download_host";

inline constexpr char DEFAULT_WEB_SITE[] = "mervak.example";
inline constexpr char DEFAULT_SUPPORT_MAILBOX[] = "support@mervak.example";
inline constexpr char DEFAULT_DOWNLOAD_HOST[] = "download.mervak.example";

inline constexpr double DEFAULT_UI_SCALE = 1.0;
inline constexpr double MIN_UI_SCALE = 0.7;
inline constexpr double MAX_UI_SCALE = 2.0;
inline constexpr double UI_SCALE_STEP = 0.1;

// The shared store (organisation and application "Mervak", native format, user
// scope). Made at the first call, lives until the process ends.
QSettings& settings();

// The folder the store keeps its file in; empty where it keeps no file (the
// registry on Windows). Safe on any thread: it never touches the store.
QString settings_folder();

// The number a stored value holds: a value of a number type, or a text that reads
// as one once trimmed (the native store hands every value back as text in a new
// process); none for anything else. With T = qint64 only whole numbers count: a
// float, a text with a fraction or a value past the qint64 range gives none.
// T is double or qint64.
template <typename T> std::optional<T> stored_number(const QVariant& value);
template <> std::optional<double> stored_number<double>(const QVariant& value);
template <> std::optional<qint64> stored_number<qint64>(const QVariant& value);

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
// Equal within a relative tolerance of 1e-9: how the zoom's limits and a
// requested zoom are compared with the one in force.
bool same_ui_scale(double a, double b);
// "Zoom 110%", "Zoom 70% (minimum)", "Zoom 200% (maximum)".
QString zoom_readout(double scale);

// True: do not ask before moving duplicates aside. Absent: false.
bool skip_remove_confirm();
// Stored at once; the store writes it back on its own schedule.
void set_skip_remove_confirm(bool skip);

// The vendor's addresses (see the keys above), trimmed; read on every call.
QString web_site();
QString support_mailbox();
QString download_host();

} // namespace mervak
