#pragma once

// Saves pictures of real widgets under the build folder (build/renders/) so that
// the look can be checked by eye at each zoom.

#include <QImage>
#include <QString>

#include <functional>
#include <initializer_list>

class QWidget;

namespace mervak::test {

// build/renders, made when missing.
QString renders_dir();

// What the program does at start-up, for widget tests: the fonts registered, the
// keyboard-only button focus installed once, the theme applied at zoom 1.0.
void start_like_the_program();

// Applies the theme and base font at `zoom` (and stores the zoom), as the program
// does on a zoom change. The theme's fonts are registered at the first call.
void theme_at_zoom(double zoom);

// Grabs `widget` (shown first if hidden, after the pending events and layout) and
// saves it as renders/<name>_zoom_<z>.png; returns the picture.
QImage save_render(QWidget* widget, const QString& name, double zoom);

// Runs `build_and_save(zoom)` at 1.0 and 1.5 (or the given zooms), themed at each.
void for_each_zoom(const std::function<void(double zoom)>& build_and_save,
                   std::initializer_list<double> zooms = {1.0, 1.5});

} // namespace mervak::test
