/*
 * Picks the log path, starts logging and prepares the QApplication before the main window is
 * built. Logging is set up on its own through configure_logging, and a log file that cannot be had
 * does not stop the start. prepare_application then runs the remaining steps in a fixed order: the
 * names come first because log_display_line reads the stored zoom through ui_scale(), the first
 * use of the settings store.
 */
#include "gui/app_startup.h"

#include "gui/dialogs/held_keys.h"
#include "gui/keyboard_focus.h"
#include "gui/settings.h"
#include "gui/theme/loader.h"
#include "platform/file_system.h"
#include "platform/os_error.h"
#include "platform/path_rules.h"
#include "platform/user_folders.h"
#include "utils/logging.h"
#include "utils/runtime.h"

#include <QApplication>
#include <QFileInfo>
#include <QIcon>
#include <QLoggingCategory>
#include <QScreen>

namespace mervak {

namespace {
// The start-up lines carry the entry's own name.
Q_LOGGING_CATEGORY(lc, "__main__")
} // namespace

QString default_log_path() {
    return PathRules::native().join(from_native_path(platform::user_state_folder()),
                                    QLatin1String(LOG_FILE_NAME));
}

void configure_logging(const QString& log_path) {
    install_log_handler();
    // Stays false when either the folder or the file fails, so both failures end in the one
    // warning below, each with its own reason.
    bool opened = false;
    QString reason;
    std::error_code ec;
    const QString folder = PathRules::native().parent(log_path);
    if (!platform::fs().create_directories(to_native_path(folder), ec)) {
        reason = QString::fromLocal8Bit(OsError(ec, to_native_path(folder)).what());
    } else {
        opened = open_log_file(log_path, &reason);
    }
    if (!opened) {
        // No file handler is installed, so this reaches the console only.
        qCWarning(lc).noquote()
            << QStringLiteral("Cannot write the log file %1, logging to the console only: %2")
                   .arg(log_path, reason);
    }
}

QString display_line(double device_pixel_ratio, double ui_scale) {
    // asprintf ignores the locale: always a decimal point.
    return QString::asprintf("Display: devicePixelRatio=%.3f, ui scale=%.2f", device_pixel_ratio,
                             ui_scale);
}

void log_display_line() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    // primaryScreen() is null when no screen is connected; the fallback reads qGuiApp, so the
    // application object must already exist.
    const double ratio = screen ? screen->devicePixelRatio() : qGuiApp->devicePixelRatio();
    qCInfo(lc).noquote() << display_line(ratio, ui_scale());
}

void configure_application(QApplication& app) {
    // First, so that it sees every key event from the first one on.
    watch_held_keys(&app);
    register_fonts(app);
    apply_theme(app, theme());
    new KeyboardOnlyButtonFocus(&app); // owned by the application
}

QString window_icon_path(const QString& base_dir) {
    const PathRules& rules = PathRules::native();
    return rules.join(rules.join(base_dir, QStringLiteral("img")), QLatin1String(WINDOW_ICON_FILE));
}

bool set_window_icon(QApplication& app, const QString& base_dir) {
    const QString path = window_icon_path(base_dir);
    // QIcon reports no error for a missing path, so the check comes first. A folder of that name
    // also gives false, while true means only that the file exists, not that its image could be
    // read.
    if (!QFileInfo(path).isFile()) {
        return false;
    }
    app.setWindowIcon(QIcon(path));
    return true;
}

bool set_window_icon(QApplication& app) {
    return set_window_icon(app, app_base_dir());
}

void prepare_application(QApplication& app) {
    QCoreApplication::setApplicationName(QLatin1String(APPLICATION_NAME));
    QCoreApplication::setOrganizationName(QLatin1String(ORGANIZATION_NAME));
    log_display_line();
    configure_application(app);
    // The result is dropped on purpose: without the icon file the start goes on with the icon
    // unchanged.
    set_window_icon(app);
}

} // namespace mervak
