#pragma once

// The UI zoom in design pixels. Every size of the interface is stated in design
// pixels; `px` turns one into real pixels at the stored zoom, the recorded setters
// leave the design values on the widget, and `apply_scale` takes a whole widget
// tree to the current zoom again.

#include <QFont>
#include <QMetaType>
#include <QString>

class QAbstractButton;
class QLabel;
class QLayout;
class QWidget;

namespace mervak {

// A function of no arguments that builds a font at the current zoom.
using FontRole = QFont (*)();

inline constexpr char DESIGN_BOUNDS_PROPERTY[] = "designBounds";
inline constexpr char DESIGN_MARGINS_PROPERTY[] = "designMargins";
inline constexpr char FONT_ROLE_PROPERTY[] = "designFontRole";
inline constexpr char PIXMAP_ROLE_PROPERTY[] = "designPixmapRole";

// design_pixels × zoom, rounded half to even, never below 1.
int px(double design_pixels);
// The same at a given zoom rather than the stored one.
int px_at(double design_pixels, double zoom);

// Every "<number>px" of a style sheet rewritten to px(number) at the current zoom.
// In a rule that sizes its box (width or height), a border-radius that would
// come out wider than half the box is cut to that half: Qt would draw it square.
QString scale_qss(const QString& stylesheet);
// The same at a given zoom rather than the stored one.
QString scale_qss_at(const QString& stylesheet, double zoom);

void set_scaled_fixed_size(QWidget* widget, int width, int height);
void set_scaled_fixed_width(QWidget* widget, int width);
void set_scaled_fixed_height(QWidget* widget, int height);
void set_scaled_minimum_size(QWidget* widget, int width, int height);
void set_scaled_minimum_height(QWidget* widget, int height);
void set_scaled_maximum_height(QWidget* widget, int height);
void set_scaled_icon_size(QAbstractButton* button, int width, int height);

// Records the role on the widget and gives it the role's font now.
void set_scaled_font(QWidget* widget, FontRole role);

// Shows the picture at `icon_path` as a square of design_size design pixels,
// rendered anew from the file at every zoom.
void set_scaled_pixmap(QLabel* label, const QString& icon_path, int design_size);

// Re-applies every recorded design value under `root` (sizes, font roles,
// pictures), then the margins and spacing of every layout under it; a layout's
// design margins are captured at its first visit. 0 stays 0, spacing -1 is left alone.
void apply_scale(QWidget* root);

} // namespace mervak

Q_DECLARE_METATYPE(mervak::FontRole)
