#include "gui/theme/palette.h"

#include <QLoggingCategory>
#include <QRegularExpression>
#include <QSet>

#include <cmath>
#include <mutex>

namespace mervak {

namespace {

Q_LOGGING_CATEGORY(lc, "Mervak.gui.theme.palette")

Palette make_dark() {
    Palette p;
    const std::pair<const char*, const char*> tokens[] = {
        {"well", "#080C0A"},
        {"window", "#0B100D"},
        {"card", "#0D120F"},
        {"chrome", "#0d1310"},
        {"raised", "#141B16"},
        {"accent", "#B6FF3A"},
        {"accent_ink", "#060A08"},
        {"danger", "#E5674F"},
        {"text_high", "#EAF5EC"},
        {"text_body", "#A6B3A9"},
        {"text_label", "#7d8a80"},
        {"text_faint", "#5f6b60"},
        {"divider", "rgba(255,255,255,0.07)"},
        {"divider_soft", "rgba(255,255,255,0.06)"},
        {"divider_faint", "rgba(255,255,255,0.05)"},
        {"zebra", "rgba(255,255,255,0.018)"},
        {"accent_tint", "rgba(182,255,58,0.08)"},
        {"accent_tint_soft", "rgba(182,255,58,0.06)"},
        {"selection", "#1b2512"},
        {"drag_card", "#0F1509"},
        {"drag_fill", "rgba(182,255,58,0.07)"},
        {"drag_border", "rgba(182,255,58,0.5)"},
        {"drag_well_border", "rgba(182,255,58,0.22)"},
        {"accent_border", "rgba(182,255,58,0.45)"},
        {"danger_border", "rgba(229,103,79,0.32)"},
        {"border_input", "rgba(255,255,255,0.10)"},
        {"border_control", "rgba(255,255,255,0.16)"},
        {"border_control_hover", "rgba(255,255,255,0.30)"},
        {"border_ghost", "rgba(255,255,255,0.36)"},
        {"border_disabled", "rgba(255,255,255,0.09)"},
        {"border_indicator", "rgba(255,255,255,0.28)"},
        {"hover_surface", "rgba(255,255,255,0.06)"},
        {"close_hover", "rgba(178,52,38,0.55)"},
        {"scroll_track", "rgba(255,255,255,0.045)"},
    };
    for (const auto& [name, colour] : tokens) {
        p.insert_or_assign(QString::fromLatin1(name), QString::fromLatin1(colour));
    }
    return p;
}

// Painting code asks for its colours at every paint; a bad token is worth one
// line in the log, not one per paint.
bool first_complaint_about(const QString& key) {
    static std::mutex guard;
    static QSet<QString> reported;
    const std::lock_guard<std::mutex> lock(guard);
    if (reported.contains(key)) {
        return false;
    }
    reported.insert(key);
    return true;
}

const QRegularExpression& rgba_pattern() {
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(
        QStringLiteral(R"(rgba\(\s*(\d+)\s*,\s*(\d+)\s*,\s*(\d+)\s*,\s*([\d.]+)\s*\))")));
    return pattern;
}

} // namespace

const Palette DARK = make_dark();

const OrderedMap<QString, const Palette*> PALETTES = [] {
    OrderedMap<QString, const Palette*> registry;
    registry.insert_or_assign(QStringLiteral("dark"), &DARK);
    return registry;
}();

namespace {
// The active palette itself, never a copy; the dark one from the start.
const Palette* active_palette = &DARK;
} // namespace

const Palette& palette() {
    return *active_palette;
}

const Palette& set_palette(const QString& name) {
    const Palette* const* found = PALETTES.find(name);
    active_palette = found ? *found : &DARK;
    return *active_palette;
}

QColor qcolor(const QString& key) {
    const QString* text = palette().find(key);
    if (text == nullptr) {
        if (first_complaint_about(key)) {
            qCWarning(lc, "Unknown palette token: %s", qUtf8Printable(key));
        }
        return QColor();
    }
    const QColor colour = colour_from_text(*text);
    if (!colour.isValid() && first_complaint_about(key)) {
        qCWarning(lc, "Palette token %s holds an unusable colour: %s", qUtf8Printable(key),
                  qUtf8Printable(*text));
    }
    return colour;
}

QColor colour_from_text(const QString& text) {
    const QRegularExpressionMatch match = rgba_pattern().match(text.trimmed());
    if (!match.hasMatch()) {
        return QColor(text);
    }
    bool ok_r = false, ok_g = false, ok_b = false, ok_a = false;
    const int r = match.captured(1).toInt(&ok_r);
    const int g = match.captured(2).toInt(&ok_g);
    const int b = match.captured(3).toInt(&ok_b);
    const double alpha = std::nearbyint(match.captured(4).toDouble(&ok_a) * 255.0);
    const auto in_range = [](double v) { return v >= 0 && v <= 255; };
    if (!(ok_r && ok_g && ok_b && ok_a) || !in_range(r) || !in_range(g) || !in_range(b) ||
        !in_range(alpha)) {
        return QColor();
    }
    return QColor(r, g, b, static_cast<int>(alpha));
}

} // namespace mervak
