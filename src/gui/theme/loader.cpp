#include "gui/theme/loader.h"

#include "gui/settings.h"
#include "gui/theme/palette.h"
#include "gui/theme/restyle.h"
#include "gui/theme/scale.h"
#include "gui/theme/typography.h"
#include "utils/runtime.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QLayout>
#include <QLoggingCategory>
#include <QPalette>
#include <QPointer>
#include <QRegularExpression>
#include <QStackedWidget>
#include <QStringDecoder>
#include <QTabWidget>

#include <cmath>
#include <exception>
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

namespace {

// The template as read; empty (with a warning) when it cannot be read.
QString read_template(QString* native_path) {
    const QString path = theme_dir() + u'/' + QString::fromLatin1(STYLESHEET_FILE);
    const QString native = QDir::toNativeSeparators(path);
    *native_path = native;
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
    return text;
}

QString assets_folder() {
    return QDir::fromNativeSeparators(theme_dir() + QStringLiteral("/assets"));
}

} // namespace

QString load_qss() {
    QString native;
    const QString text = read_template(&native);
    QString error;
    QString qss = fill_stylesheet_template(text, assets_folder(), &error);
    if (qss.isEmpty() && !error.isEmpty()) {
        qCWarning(lc, "Stylesheet %s is unusable, %s", qUtf8Printable(native),
                  qUtf8Printable(error));
    }
    return qss;
}

QString zoom_variant_rules(const QString& qss_template, const QString& assets_dir,
                           const QString& subject) {
    const std::optional<QString> filled = fill_placeholders(qss_template, nullptr);
    if (!filled) {
        return QString();
    }
    static const QRegularExpression comments(QStringLiteral(R"(/\*.*?\*/)"),
                                             QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression rule(QStringLiteral(R"(([^{}]+)\{([^{}]*)\})"));
    QString plain = *filled;
    plain.remove(comments);
    QString out;
    auto it = rule.globalMatch(plain);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        const QString body = match.captured(2);
        if (!body.contains(QLatin1String("px"))) {
            continue;
        }
        QStringList selectors = match.captured(1).split(u',');
        bool all_subject = true;
        for (QString& selector : selectors) {
            selector = selector.trimmed();
            const QStringView rest = QStringView(selector).mid(subject.size());
            all_subject = all_subject && selector.startsWith(subject) &&
                          (rest.isEmpty() || rest.startsWith(u':'));
        }
        if (!all_subject) {
            continue;
        }
        // One rule for every zoom in hundredths that gives the same lengths.
        QStringList bodies;
        QList<QList<int>> percents;
        const QString block = QStringLiteral("x {") + body + u'}';
        for (int percent = ZOOM_VARIANT_LOWEST; percent <= ZOOM_VARIANT_HIGHEST; ++percent) {
            QString scaled = scale_qss_at(block, percent / 100.0);
            scaled = scaled.mid(3, scaled.size() - 4);
            const qsizetype at = bodies.indexOf(scaled);
            if (at < 0) {
                bodies.append(scaled);
                percents.append(QList<int>{percent});
            } else {
                percents[at].append(percent);
            }
        }
        for (qsizetype i = 0; i < bodies.size(); ++i) {
            QStringList variants;
            for (const QString& selector : selectors) {
                for (const int percent : percents[i]) {
                    variants.append(subject +
                                    QStringLiteral("[%1=\"%2\"]")
                                        .arg(QLatin1String(ZOOM_PERCENT_PROPERTY))
                                        .arg(percent) +
                                    selector.mid(subject.size()));
                }
            }
            out += variants.join(QStringLiteral(",\n")) + QStringLiteral(" {") + bodies[i] +
                   QStringLiteral("}\n");
        }
    }
    out.replace(QStringLiteral("url(assets/"), QStringLiteral("url(") + assets_dir + u'/');
    return out;
}

namespace {

// Marks on widgets: a root carries the zoom's sheet of its own (true), or is a
// holder of roots that keeps the application's sheet (false); a stale root is
// given the zoom's sheet when it is next shown.
constexpr char ZOOM_ROOT_PROPERTY[] = "zoomRoot";
constexpr char ZOOM_STALE_PROPERTY[] = "zoomStale";

struct ZoomSheets {
    double app_zoom = 0.0; // the zoom of the application's sheet
    double zoom = 0.0;     // the zoom `sheet` was made at
    QString sheet;
    QPointer<QObject> hook; // the application's Show filter, once a step needs it
};

ZoomSheets& zoom_sheets() {
    static ZoomSheets sheets;
    return sheets;
}

// The whole sheet at the zoom in force for a root. A root keeps one even back
// at the application's zoom: a sheet changed is polished once, a sheet taken
// away or given first swaps every widget's style, which costs more.
QString root_sheet() {
    ZoomSheets& sheets = zoom_sheets();
    const double zoom = ui_scale();
    if (!same_ui_scale(zoom, sheets.zoom) || sheets.sheet.isEmpty()) {
        sheets.sheet = load_qss();
        sheets.zoom = zoom;
    }
    return sheets.sheet;
}

// Whether the application's sheet holds rules for this zoom's tab widgets.
std::optional<int> variant_percent(double zoom) {
    const double percent = zoom * 100.0;
    const double whole = std::nearbyint(percent);
    if (std::abs(percent - whole) > 1e-6 || whole < ZOOM_VARIANT_LOWEST ||
        whole > ZOOM_VARIANT_HIGHEST) {
        return std::nullopt;
    }
    return static_cast<int>(whole);
}

// Whether a root already looks as the zoom in force wants: one never restyled
// does at the application's own zoom.
bool root_is_current(QWidget* root) {
    const QString own = root->styleSheet();
    if (own.isEmpty() && same_ui_scale(ui_scale(), zoom_sheets().app_zoom)) {
        return true;
    }
    return own == root_sheet();
}

void restyle_root(QWidget* root) {
    root->setProperty(ZOOM_STALE_PROPERTY, QVariant());
    root->setProperty(ZOOM_ROOT_PROPERTY, true);
    if (!root_is_current(root)) {
        root->setStyleSheet(root_sheet());
    }
}

// A root is styled now when it is on screen, else when it is next shown.
void style_or_defer(QWidget* root) {
    if (root->isVisible()) {
        restyle_root(root);
    } else if (!root_is_current(root)) {
        root->setProperty(ZOOM_ROOT_PROPERTY, true);
        root->setProperty(ZOOM_STALE_PROPERTY, true);
    }
}

void style_tab_widget(QTabWidget* tabs, std::optional<int> percent) {
    const QVariant wanted = same_ui_scale(ui_scale(), zoom_sheets().app_zoom) || !percent
                                ? QVariant()
                                : QVariant(*percent);
    tabs->setProperty(ZOOM_ROOT_PROPERTY, false);
    if (tabs->property(ZOOM_PERCENT_PROPERTY) != wanted) {
        tabs->setProperty(ZOOM_PERCENT_PROPERTY, wanted);
        repolish(tabs);
        // The tab widget places its bar and pane again from the new rules.
        QEvent change(QEvent::StyleChange);
        QCoreApplication::sendEvent(tabs, &change);
    }
}

// Splits `widget` into roots: a tab widget keeps the application's sheet (its
// own lengths come from the zoom's rules in it) and each page, shown or not, is
// a root; so is every other widget that holds no tab widget.
void split_into_roots(QWidget* widget, std::optional<int> percent) {
    if (auto* tabs = qobject_cast<QTabWidget*>(widget)) {
        style_tab_widget(tabs, percent);
        for (QObject* child : tabs->children()) {
            auto* part = qobject_cast<QWidget*>(child);
            if (part == nullptr) {
                continue;
            }
            if (qobject_cast<QStackedWidget*>(part) != nullptr && part->parent() == tabs) {
                part->setProperty(ZOOM_ROOT_PROPERTY, false);
                repolish(part);
                for (QObject* page : part->children()) {
                    if (page->isWidgetType()) {
                        split_into_roots(static_cast<QWidget*>(page), percent);
                    }
                }
            } else {
                split_into_roots(part, percent);
            }
        }
        return;
    }
    const bool holds_tabs = widget->findChild<QTabWidget*>() != nullptr;
    if (!holds_tabs &&
        (widget->styleSheet().isEmpty() || widget->property(ZOOM_ROOT_PROPERTY).toBool())) {
        style_or_defer(widget);
        return;
    }
    // A holder of tab widgets, or a widget with a sheet of its own: its parts.
    // Polished again on its own first, so that its parts take its new font.
    widget->setProperty(ZOOM_ROOT_PROPERTY, false);
    repolish(widget);
    for (QObject* child : widget->children()) {
        if (child->isWidgetType()) {
            split_into_roots(static_cast<QWidget*>(child), percent);
        }
    }
}

// A widget made since the last step where no root's sheet reaches it: a window
// of its own, or a part placed on a holder of roots (a dialog on the main window).
bool is_new_part(QWidget* widget) {
    if (widget->property(ZOOM_ROOT_PROPERTY).isValid()) {
        return false;
    }
    QWidget* parent = widget->parentWidget();
    if (parent == nullptr ? !widget->isWindow()
                          : parent->property(ZOOM_ROOT_PROPERTY) != QVariant(false)) {
        return false;
    }
    return !root_is_current(widget);
}

// Gives a root the zoom's sheet as it is shown; a window never sized by hand is
// sized again, as it would have been had its sheet been there before.
class ZoomShowHook : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Show || !watched->isWidgetType()) {
            return false;
        }
        auto* widget = static_cast<QWidget*>(watched);
        const bool stale = widget->property(ZOOM_STALE_PROPERTY).toBool();
        if (!stale && !is_new_part(widget)) {
            return false;
        }
        try {
            restyle_root(widget);
            // Sizes and font roles after the sheet, as a zoom step orders them.
            apply_scale(widget);
            // Laid out before the first paint, which would otherwise show the
            // parts at their sizes of the zoom before.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            if (QLayout* layout = widget->layout()) {
                layout->activate();
            }
            if (widget->isWindow() && !widget->testAttribute(Qt::WA_Resized)) {
                widget->adjustSize();
                widget->setAttribute(Qt::WA_Resized, false);
            }
        } catch (const std::exception& error) {
            qCWarning(lc, "Restyling a widget as it is shown failed: %s", error.what());
        }
        return false;
    }
};

// Every root back on the application's sheet alone.
void clear_roots() {
    const auto widgets = QApplication::allWidgets();
    for (QWidget* widget : widgets) {
        const QVariant root = widget->property(ZOOM_ROOT_PROPERTY);
        if (!root.isValid()) {
            continue;
        }
        widget->setProperty(ZOOM_ROOT_PROPERTY, QVariant());
        widget->setProperty(ZOOM_STALE_PROPERTY, QVariant());
        if (root.toBool()) {
            widget->setStyleSheet(QString());
        } else if (widget->property(ZOOM_PERCENT_PROPERTY).isValid()) {
            widget->setProperty(ZOOM_PERCENT_PROPERTY, QVariant());
        }
    }
}

} // namespace

void apply_theme(QApplication& app, const QString& name) {
    set_palette(name);
    clear_roots();
    QString native;
    const QString text = read_template(&native);
    QString sheet = load_qss();
    if (!sheet.isEmpty()) {
        sheet += zoom_variant_rules(text, assets_folder(), QStringLiteral("QTabWidget"));
    }
    ZoomSheets& sheets = zoom_sheets();
    sheets.app_zoom = ui_scale();
    sheets.sheet.clear();
    sheets.zoom = 0.0;
    app.setStyleSheet(sheet);
    QPalette colours = app.palette();
    colours.setColor(QPalette::Highlight, qcolor(QStringLiteral("selection")));
    colours.setColor(QPalette::HighlightedText, qcolor(QStringLiteral("text_high")));
    app.setPalette(colours);
}

void apply_zoom(QApplication& app, const QString& theme_name, QWidget* window) {
    QApplication::setFont(base_font());
    const std::optional<int> percent = variant_percent(ui_scale());
    if (!percent || app.styleSheet().isEmpty()) {
        // A zoom the application's sheet has no tab rules for: the whole theme again.
        apply_theme(app, theme_name);
    } else {
        ZoomSheets& sheets = zoom_sheets();
        if (sheets.hook.isNull()) {
            sheets.hook = new ZoomShowHook(&app);
            app.installEventFilter(sheets.hook);
        }
        // Only what is on screen is restyled now; the rest as it is shown.
        const auto windows = QApplication::topLevelWidgets();
        for (QWidget* top : windows) {
            if (top->parentWidget() == nullptr) {
                split_into_roots(top, percent);
            }
        }
    }
    apply_scale(window);
    const auto dialogs = window->findChildren<QDialog*>();
    for (QDialog* dialog : dialogs) {
        apply_scale(dialog);
    }
}

} // namespace mervak
