#include "gui/settings.h"

#include "utils/text_format.h"

#include <QMetaType>
#include <QStandardPaths>
#include <QVariant>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace mervak {

namespace {

// Rounds to two decimals of the exact binary value, an exact half going to even.
// Read back with from_chars, which, unlike strtod, ignores the C locale.
double round_two_decimals(double value) {
    const QByteArray text = format_fixed(value, 2).toLatin1();
    double rounded = value;
    std::from_chars(text.constData(), text.constData() + text.size(), rounded);
    return rounded;
}

// The stored text of `key`, trimmed, or `fallback` when there is none to use.
QString address_setting(const char* key, const char* fallback) {
    const QVariant value = settings().value(key);
    if (value.typeId() == QMetaType::QString) {
        const QString text = value.toString().trimmed();
        if (!text.isEmpty()) {
            return text;
        }
    }
    return QString::fromLatin1(fallback);
}

} // namespace

bool same_ui_scale(double a, double b) {
    return std::abs(a - b) <= 1e-9 * std::max(std::abs(a), std::abs(b));
}

QSettings& settings() {
    // Destroyed at exit, which writes back anything not yet synced.
    static QSettings store(QStringLiteral("Mervak"), QStringLiteral("Mervak"));
    return store;
}

QString settings_folder() {
#ifdef _WIN32
    return {};
#else
    // The store's own rule for a native store of user scope (it reads the
    // environment once per process; this reads it now, which the walks' tests use).
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    return config.isEmpty() ? QString() : config + QStringLiteral("/Mervak");
#endif
}

QString theme() {
    return settings().value(THEME_KEY, QString::fromLatin1(DEFAULT_THEME)).toString();
}

template <> std::optional<double> stored_number<double>(const QVariant& value) {
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Float:
    case QMetaType::Double:
        return value.toDouble();
    case QMetaType::QString: {
        bool ok = false;
        const double parsed = value.toString().trimmed().toDouble(&ok);
        return ok ? std::optional<double>(parsed) : std::nullopt;
    }
    default:
        return std::nullopt;
    }
}

template <> std::optional<qint64> stored_number<qint64>(const QVariant& value) {
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
        return value.toLongLong();
    case QMetaType::ULongLong: {
        // Past the signed range it would read back negative.
        const quint64 v = value.toULongLong();
        return v > quint64(std::numeric_limits<qint64>::max()) ? std::nullopt
                                                               : std::optional<qint64>(qint64(v));
    }
    case QMetaType::QString: {
        bool ok = false;
        const qint64 parsed = value.toString().trimmed().toLongLong(&ok);
        return ok ? std::optional<qint64>(parsed) : std::nullopt;
    }
    default:
        return std::nullopt;
    }
}

double ui_scale() {
    const double scale = stored_number<double>(settings().value(UI_SCALE_KEY, DEFAULT_UI_SCALE))
                             .value_or(DEFAULT_UI_SCALE);
    // Every size of the interface is multiplied by this: a zoom that is not a
    // positive finite number would collapse or overflow them all.
    if (!std::isfinite(scale) || scale <= 0.0) {
        return DEFAULT_UI_SCALE;
    }
    return scale;
}

void set_ui_scale(double scale) {
    settings().setValue(UI_SCALE_KEY, scale);
    settings().sync();
}

double stepped_ui_scale(double current, int steps) {
    double target = current + steps * UI_SCALE_STEP;
    target = std::max(target, MIN_UI_SCALE);
    target = std::min(target, MAX_UI_SCALE);
    return round_two_decimals(target);
}

QString zoom_readout(double scale) {
    const double percent = std::nearbyint(scale * 100.0) + 0.0; // no "-0"
    QString text = QStringLiteral("Zoom ") + format_fixed(percent, 0) + u'%';
    if (same_ui_scale(scale, MIN_UI_SCALE)) {
        text += QStringLiteral(" (minimum)");
    } else if (same_ui_scale(scale, MAX_UI_SCALE)) {
        text += QStringLiteral(" (maximum)");
    }
    return text;
}

bool skip_remove_confirm() {
    return settings().value(SKIP_REMOVE_CONFIRM_KEY, false).toBool();
}

void set_skip_remove_confirm(bool skip) {
    settings().setValue(SKIP_REMOVE_CONFIRM_KEY, skip);
}

QString web_site() {
    return address_setting(WEB_SITE_KEY, DEFAULT_WEB_SITE);
}

QString support_mailbox() {
    return address_setting(SUPPORT_MAILBOX_KEY, DEFAULT_SUPPORT_MAILBOX);
}

QString download_host() {
    return address_setting(DOWNLOAD_HOST_KEY, DEFAULT_DOWNLOAD_HOST);
}

} // namespace mervak
