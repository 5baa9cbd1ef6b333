/*
 * Sets the application's theme for a zoom and writes grabs of widgets as PNG files. The zoom is
 * application-wide state, so a widget is built after theme_at_zoom and then passed to save_render
 * with the same number. for_each_zoom runs that sequence for a list of zooms.
 */
#include "support/gui/render_shot.h"

#include "gui/app_startup.h"
#include "gui/settings.h"
#include "gui/theme/loader.h"
#include "gui/theme/scale.h"
#include "gui/theme/typography.h"

#include <QApplication>
#include <QDir>
#include <QTest>
#include <QWidget>

namespace mervak::test {

QString renders_dir() {
    const QString dir =
        QDir(QCoreApplication::applicationDirPath() + QStringLiteral("/../renders")).absolutePath();
    QDir().mkpath(dir);
    return dir;
}

void start_like_the_program() {
    static bool started = false;
    if (!started) {
        configure_application(*qApp);
        started = true;
    }
    theme_at_zoom(1.0);
}

void theme_at_zoom(double zoom) {
    // The static initialiser registers the fonts once; later calls only change zoom, font and
    // theme.
    static const bool fonts_registered = [] {
        register_fonts(*qApp);
        return true;
    }();
    Q_UNUSED(fonts_registered);
    set_ui_scale(zoom);
    qApp->setFont(base_font());
    apply_theme(*qApp, theme());
}

QImage save_render(QWidget* widget, const QString& name, double zoom) {
    apply_scale(widget);
    if (!widget->isVisible()) {
        widget->show();
    }
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    const QImage image = widget->grab().toImage();
    // Here zoom only names the file, to one decimal: 1.5 and 1.52 would write the same picture.
    image.save(renders_dir() + QStringLiteral("/%1_zoom_%2.png").arg(name).arg(zoom, 0, 'f', 1));
    return image;
}

void for_each_zoom(const std::function<void(double zoom)>& build_and_save,
                   std::initializer_list<double> zooms) {
    for (double zoom : zooms) {
        theme_at_zoom(zoom);
        build_and_save(zoom);
    }
    // Code that runs afterwards starts from 1.0, whatever zoom came last.
    theme_at_zoom(1.0);
}

} // namespace mervak::test
