#include "gui/theme/scale.h"

#include "gui/settings.h"

#include <QAbstractButton>
#include <QIcon>
#include <QLabel>
#include <QLayout>
#include <QRegularExpression>
#include <QVariant>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <optional>

namespace mervak {

namespace {

const QRegularExpression& qss_pixels() {
    static const QRegularExpression pattern(QStringLiteral(R"(([0-9]+(?:\.[0-9]+)?)px)"));
    return pattern;
}

// A length of one value ("16px", "0"); none for anything else.
std::optional<int> one_length(QStringView value) {
    static const QRegularExpression pattern(QStringLiteral(R"(^([0-9]+)px$)"));
    const QString text = value.trimmed().toString();
    if (text == QLatin1String("0") || text == QLatin1String("none")) {
        return 0;
    }
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch()) {
        return std::nullopt;
    }
    return match.captured(1).toInt();
}

// The border's width from a "border" shorthand ("1px solid $x", "none").
std::optional<int> border_width(QStringView value) {
    const QString first = value.trimmed().toString().section(u' ', 0, 0);
    return one_length(first);
}

// Qt draws a corner radius that does not fit its box (two radii wider than the
// box) as no rounding at all: a circle comes out square. Each length is taken
// to the zoom on its own, so a radius of exactly half the box can come out a
// pixel too large (at zoom 1.3 a 16 px indicator with its 1 px border is a 23 px
// box, and its 9 px radius 12 px). In a rule that gives its box's width or
// height, the radius is kept within half the box: border and padding included.
QString keep_radii_within_boxes(const QString& stylesheet) {
    static const QRegularExpression block(QStringLiteral(R"(\{([^{}]*)\})"));
    QString out;
    out.reserve(stylesheet.size());
    qsizetype last = 0;
    auto it = block.globalMatch(stylesheet);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        const qsizetype body_start = match.capturedStart(1);
        const QStringView body = QStringView(stylesheet).mid(body_start, match.capturedLength(1));
        std::optional<int> width;
        std::optional<int> height;
        std::optional<int> border = 0;
        std::optional<int> padding = 0;
        std::optional<int> radius;
        qsizetype radius_at = -1; // the radius value's place in the body, and its length
        qsizetype radius_length = 0;
        qsizetype at = 0;
        for (const QStringView declaration : body.split(u';')) {
            const qsizetype colon = declaration.indexOf(u':');
            if (colon > 0) {
                const QString name = declaration.left(colon).trimmed().toString();
                const QStringView value = declaration.mid(colon + 1);
                if (name == QLatin1String("width")) {
                    width = one_length(value);
                } else if (name == QLatin1String("height")) {
                    height = one_length(value);
                } else if (name == QLatin1String("border")) {
                    border = border_width(value);
                } else if (name == QLatin1String("border-width")) {
                    border = one_length(value);
                } else if (name == QLatin1String("padding")) {
                    padding = one_length(value);
                } else if (name == QLatin1String("border-radius")) {
                    radius = one_length(value);
                    radius_at = at + colon + 1;
                    radius_length = value.size();
                }
            }
            at += declaration.size() + 1;
        }
        out += QStringView(stylesheet).mid(last, body_start - last);
        last = body_start;
        std::optional<int> side;
        if (width && height) {
            side = std::min(*width, *height);
        } else {
            side = width ? width : height;
        }
        if (!radius || !side || !border || !padding || radius_at < 0) {
            continue;
        }
        const int limit = (*side + 2 * (*border + *padding)) / 2;
        if (*radius <= limit) {
            continue;
        }
        out += body.left(radius_at);
        out += QLatin1Char(' ') + QString::number(limit) + QStringLiteral("px");
        last = body_start + radius_at + radius_length;
    }
    out += QStringView(stylesheet).mid(last);
    return out;
}

void apply_bound(QWidget* widget, const QString& setter, const QVariantList& design_values) {
    QList<int> v;
    for (const QVariant& value : design_values) {
        v.append(px(value.toInt()));
    }
    const auto arg = [&v](int i) { return i < v.size() ? v[i] : 1; };
    if (setter == QLatin1String("setIconSize")) {
        if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
            button->setIconSize(QSize(arg(0), arg(1)));
        }
    } else if (setter == QLatin1String("setFixedSize")) {
        widget->setFixedSize(arg(0), arg(1));
    } else if (setter == QLatin1String("setFixedWidth")) {
        widget->setFixedWidth(arg(0));
    } else if (setter == QLatin1String("setFixedHeight")) {
        widget->setFixedHeight(arg(0));
    } else if (setter == QLatin1String("setMinimumSize")) {
        widget->setMinimumSize(arg(0), arg(1));
    } else if (setter == QLatin1String("setMinimumHeight")) {
        widget->setMinimumHeight(arg(0));
    } else if (setter == QLatin1String("setMaximumHeight")) {
        widget->setMaximumHeight(arg(0));
    }
}

void record_bounds(QWidget* widget, const QString& setter, const QVariantList& design_values) {
    QVariantMap bounds = widget->property(DESIGN_BOUNDS_PROPERTY).toMap();
    bounds.insert(setter, design_values);
    widget->setProperty(DESIGN_BOUNDS_PROPERTY, bounds);
    apply_bound(widget, setter, design_values);
}

void render_pixmap(QLabel* label, const QString& icon_path, int design_size) {
    const int size = px(design_size);
    label->setPixmap(QIcon(icon_path).pixmap(QSize(size, size)));
}

// Zero and negative design values stay as they are (px alone would make them 1).
int scaled(int design_pixels) {
    return design_pixels > 0 ? px(design_pixels) : design_pixels;
}

void scale_widget(QWidget* widget) {
    const QVariantMap bounds = widget->property(DESIGN_BOUNDS_PROPERTY).toMap();
    for (auto it = bounds.constBegin(); it != bounds.constEnd(); ++it) {
        apply_bound(widget, it.key(), it.value().toList());
    }
    const QVariant role = widget->property(FONT_ROLE_PROPERTY);
    if (role.isValid() && role.canConvert<FontRole>()) {
        if (const FontRole make_font = role.value<FontRole>()) {
            widget->setFont(make_font());
        }
    }
    if (auto* label = qobject_cast<QLabel*>(widget)) {
        const QVariantList picture = label->property(PIXMAP_ROLE_PROPERTY).toList();
        if (picture.size() == 2) {
            render_pixmap(label, picture[0].toString(), picture[1].toInt());
        }
    }
}

void scale_layout(QLayout* layout) {
    QVariantList design = layout->property(DESIGN_MARGINS_PROPERTY).toList();
    if (design.size() != 5) {
        const QMargins m = layout->contentsMargins();
        design = {m.left(), m.top(), m.right(), m.bottom(), layout->spacing()};
        layout->setProperty(DESIGN_MARGINS_PROPERTY, design);
    }
    layout->setContentsMargins(scaled(design[0].toInt()), scaled(design[1].toInt()),
                               scaled(design[2].toInt()), scaled(design[3].toInt()));
    const int spacing = design[4].toInt();
    if (spacing >= 0) {
        layout->setSpacing(scaled(spacing));
    }
}

} // namespace

int px(double design_pixels) {
    return px_at(design_pixels, ui_scale());
}

int px_at(double design_pixels, double zoom) {
    const double product = std::nearbyint(design_pixels * zoom);
    // No Qt size exceeds QWIDGETSIZE_MAX; the bound also keeps the int conversion defined.
    if (!(product >= 1.0)) {
        return 1;
    }
    if (product > QWIDGETSIZE_MAX) {
        return QWIDGETSIZE_MAX;
    }
    return static_cast<int>(product);
}

QString scale_qss(const QString& stylesheet) {
    return scale_qss_at(stylesheet, ui_scale());
}

QString scale_qss_at(const QString& stylesheet, double zoom) {
    QString out;
    out.reserve(stylesheet.size());
    qsizetype last = 0;
    auto it = qss_pixels().globalMatch(stylesheet);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        out += QStringView(stylesheet).mid(last, match.capturedStart() - last);
        out += QString::number(px_at(match.captured(1).toDouble(), zoom)) + QStringLiteral("px");
        last = match.capturedEnd();
    }
    out += QStringView(stylesheet).mid(last);
    return keep_radii_within_boxes(out);
}

void set_scaled_fixed_size(QWidget* widget, int width, int height) {
    record_bounds(widget, QStringLiteral("setFixedSize"), {width, height});
}

void set_scaled_fixed_width(QWidget* widget, int width) {
    record_bounds(widget, QStringLiteral("setFixedWidth"), {width});
}

void set_scaled_fixed_height(QWidget* widget, int height) {
    record_bounds(widget, QStringLiteral("setFixedHeight"), {height});
}

void set_scaled_minimum_size(QWidget* widget, int width, int height) {
    record_bounds(widget, QStringLiteral("setMinimumSize"), {width, height});
}

void set_scaled_minimum_height(QWidget* widget, int height) {
    record_bounds(widget, QStringLiteral("setMinimumHeight"), {height});
}

void set_scaled_maximum_height(QWidget* widget, int height) {
    record_bounds(widget, QStringLiteral("setMaximumHeight"), {height});
}

void set_scaled_icon_size(QAbstractButton* button, int width, int height) {
    record_bounds(button, QStringLiteral("setIconSize"), {width, height});
}

void set_scaled_font(QWidget* widget, FontRole role) {
    widget->setProperty(FONT_ROLE_PROPERTY, QVariant::fromValue(role));
    widget->setFont(role());
}

void set_scaled_pixmap(QLabel* label, const QString& icon_path, int design_size) {
    label->setProperty(PIXMAP_ROLE_PROPERTY, QVariantList{icon_path, design_size});
    render_pixmap(label, icon_path, design_size);
}

void apply_scale(QWidget* root) {
    scale_widget(root);
    const auto widgets = root->findChildren<QWidget*>();
    for (QWidget* widget : widgets) {
        scale_widget(widget);
    }
    if (QLayout* own = root->layout()) {
        scale_layout(own);
    }
    const auto layouts = root->findChildren<QLayout*>();
    for (QLayout* layout : layouts) {
        scale_layout(layout);
    }
}

} // namespace mervak
