#include "gui/theme/loader.h"

#include "gui/theme/palette.h"
#include "gui/theme/scale.h"
#include "gui/theme/typography.h"
#include "utils/runtime.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QLoggingCategory>
#include <QPalette>
#include <QStringDecoder>

#include <optional>

namespace mervak {

namespace {

Q_LOGGING_CATEGORY(lc, "Mervak.gui.theme.loader")

bool is_name_start(QChar c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'_';
}

bool is_name_char(QChar c) {
    return is_name_start(c) || (c >= u'0' && c <= u'9');
}

// Replaces "$name" and "${name}" by the token's colour text and "$$" by "$".
std::optional<QString> fill_placeholders(const QString& text, QString* error) {
    const Palette& colours = palette();
    QString out;
    out.reserve(text.size());
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text[i];
        if (c != u'$') {
            out += c;
            continue;
        }
        if (i + 1 < n && text[i + 1] == u'$') {
            out += u'$';
            ++i;
            continue;
        }
        qsizetype start = i + 1;
        const bool braced = start < n && text[start] == u'{';
        if (braced) {
            ++start;
        }
        qsizetype end = start;
        if (end < n && is_name_start(text[end])) {
            while (end < n && is_name_char(text[end])) {
                ++end;
            }
        }
        const QString name = text.mid(start, end - start);
        if (name.isEmpty() || (braced && (end >= n || text[end] != u'}'))) {
            if (error) {
                *error = QStringLiteral("a lone \"$\" at offset %1").arg(i);
            }
            return std::nullopt;
        }
        const QString* colour = colours.find(name);
        if (colour == nullptr) {
            if (error) {
                *error = QStringLiteral("the placeholder $%1 names no palette colour").arg(name);
            }
            return std::nullopt;
        }
        out += *colour;
        i = braced ? end : end - 1;
    }
    return out;
}

} // namespace

QString theme_dir() {
    // The packaged program keeps its theme beside the executable; the build lays
    // the same folder out beside every executable it makes.
    return QDir::cleanPath(app_base_dir() + QStringLiteral("/gui/theme"));
}

QString asset_path(const QString& name) {
    return theme_dir() + QStringLiteral("/assets/") + name;
}

QStringList font_paths() {
    const QString fonts = theme_dir() + QStringLiteral("/fonts/");
    QStringList paths;
    for (const char* file : FONT_FILES) {
        paths.append(fonts + QString::fromLatin1(file));
    }
    return paths;
}

void register_fonts(QApplication& app) {
    const QStringList paths = font_paths();
    for (const QString& path : paths) {
        const QString native = QDir::toNativeSeparators(path);
        if (QFontDatabase::addApplicationFont(native) == -1) {
            qCWarning(lc, "Failed to register font: %s", qUtf8Printable(native));
        }
    }
    app.setFont(base_font());
}

QFont base_font() {
    QFont font = theme_font(QString::fromLatin1(FONT_SORA));
    font.setPixelSize(px(14));
    return font;
}

QString fill_stylesheet_template(const QString& qss_template, const QString& assets_dir,
                                 QString* error) {
    // Colours first (no token holds a length), then the zoom, then the folder,
    // so digits followed by "px" in the folder's path are never rewritten.
    const std::optional<QString> filled = fill_placeholders(qss_template, error);
    if (!filled) {
        return QString();
    }
    QString qss = scale_qss(*filled);
    qss.replace(QStringLiteral("url(assets/"), QStringLiteral("url(") + assets_dir + u'/');
    return qss;
}

QString load_qss() {
    const QString path = theme_dir() + u'/' + QString::fromLatin1(STYLESHEET_FILE);
    const QString native = QDir::toNativeSeparators(path);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        qCWarning(lc, "Failed to read stylesheet: %s", qUtf8Printable(native));
        return QString();
    }
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        qCWarning(lc, "Failed to read stylesheet: %s", qUtf8Printable(native));
        return QString();
    }
    auto decode = QStringDecoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decode(bytes);
    if (decode.hasError()) {
        // A damaged installation: the undecodable bytes become U+FFFD and at
        // worst spoil the rules they sit in.
        qCWarning(lc, "Stylesheet is not valid UTF-8: %s", qUtf8Printable(native));
    }
    const QString assets = QDir::fromNativeSeparators(theme_dir() + QStringLiteral("/assets"));
    QString error;
    QString qss = fill_stylesheet_template(text, assets, &error);
    if (qss.isEmpty() && !error.isEmpty()) {
        qCWarning(lc, "Stylesheet %s is unusable, %s", qUtf8Printable(native),
                  qUtf8Printable(error));
    }
    return qss;
}

void apply_theme(QApplication& app, const QString& name) {
    set_palette(name);
    app.setStyleSheet(load_qss());
    QPalette colours = app.palette();
    colours.setColor(QPalette::Highlight, qcolor(QStringLiteral("selection")));
    colours.setColor(QPalette::HighlightedText, qcolor(QStringLiteral("text_high")));
    app.setPalette(colours);
}

void apply_zoom(QApplication& app, const QString& theme_name, QWidget* window) {
    QApplication::setFont(base_font());
    apply_theme(app, theme_name);
    apply_scale(window);
    const auto dialogs = window->findChildren<QDialog*>();
    for (QDialog* dialog : dialogs) {
        apply_scale(dialog);
    }
}

} // namespace mervak
