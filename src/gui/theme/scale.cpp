#include "gui/theme/scale.h"

#include "gui/settings.h"

#include <QAbstractButton>
#include <QIcon>
#include <QLabel>
#include <QLayout>
#include <QRegularExpression>
#include <QVariant>
#include <QWidget>

#include <cmath>

namespace mervak {

namespace {

const QRegularExpression& qss_pixels() {
    static const QRegularExpression pattern(QStringLiteral(R"(([0-9]+(?:\.[0-9]+)?)px)"));
    return pattern;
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
    const double product = std::nearbyint(design_pixels * ui_scale());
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
    QString out;
    out.reserve(stylesheet.size());
    qsizetype last = 0;
    auto it = qss_pixels().globalMatch(stylesheet);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        out += QStringView(stylesheet).mid(last, match.capturedStart() - last);
        out += QString::number(px(match.captured(1).toDouble())) + QStringLiteral("px");
        last = match.capturedEnd();
    }
    out += QStringView(stylesheet).mid(last);
    return out;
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
