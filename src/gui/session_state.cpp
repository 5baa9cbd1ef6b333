#include "gui/session_state.h"

#include "gui/settings.h"
#include "platform/path_rules.h"
#include "utils/json_writer.h"

#include <QMetaType>
#include <QVariant>

#include <nlohmann/json.hpp>

#include <limits>

namespace mervak {

namespace {

QString folders_key(FolderSet folder_set) {
    return QString::fromLatin1(FOLDERS_KEY_PREFIX) + folder_set_value(folder_set);
}

// Parses a stored JSON text; none for anything that does not parse. A leading
// byte-order mark is refused as a parse error, as a strict reader would.
std::optional<nlohmann::json> parse_json(const QString& raw) {
    if (raw.startsWith(QChar(0xFEFF))) {
        return std::nullopt;
    }
    const QByteArray utf8 = raw.toUtf8();
    nlohmann::json value = nlohmann::json::parse(utf8.constBegin(), utf8.constEnd(), nullptr,
                                                 /*allow_exceptions=*/false);
    if (value.is_discarded()) {
        return std::nullopt;
    }
    return value;
}

// A JSON integer (no fraction, no exponent, not a boolean) that fits an int.
std::optional<int> json_int(const nlohmann::json& item) {
    if (item.is_number_unsigned()) {
        const auto v = item.get<std::uint64_t>();
        if (v > static_cast<std::uint64_t>(std::numeric_limits<int>::max())) {
            return std::nullopt;
        }
        return static_cast<int>(v);
    }
    if (item.is_number_integer()) {
        const auto v = item.get<std::int64_t>();
        if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max()) {
            return std::nullopt;
        }
        return static_cast<int>(v);
    }
    return std::nullopt;
}

// The text stored under `key`; the empty text when absent or not one text.
QString stored_text(const QString& key) {
    const QVariant value = settings().value(key, QString());
    switch (value.typeId()) {
    case QMetaType::QStringList:
    case QMetaType::QVariantList:
    case QMetaType::QVariantMap:
    case QMetaType::QVariantHash:
        // Not one text (a hand-edited value with commas reads back as a list).
        return QString();
    default:
        return value.canConvert<QString>() ? value.toString() : QString();
    }
}

} // namespace

QString folder_set_value(FolderSet folder_set) {
    switch (folder_set) {
    case FolderSet::COMPARE_FIRST:
        return QStringLiteral("compare_first");
    case FolderSet::COMPARE_SECOND:
        return QStringLiteral("compare_second");
    case FolderSet::MOVE_CLEAN:
        return QStringLiteral("move_clean");
    case FolderSet::MOVE_REFERENCE:
        return QStringLiteral("move_reference");
    case FolderSet::COPY_SOURCE:
        return QStringLiteral("copy_source");
    case FolderSet::COPY_DESTINATION:
        return QStringLiteral("copy_destination");
    }
    return QString();
}

QStringList saved_folders(FolderSet folder_set) {
    const QString raw = stored_text(folders_key(folder_set));
    if (raw.isEmpty()) {
        return {};
    }
    const auto parsed = parse_json(raw);
    if (!parsed || !parsed->is_array()) {
        return {};
    }
    QStringList folders;
    for (const auto& item : *parsed) {
        if (item.is_string()) {
            folders.append(decode_utf8(item.get_ref<const std::string&>()));
        }
    }
    return folders;
}

void save_folders(FolderSet folder_set, const QStringList& directories) {
    settings().setValue(folders_key(folder_set), json::string_array(directories));
    settings().sync();
}

std::optional<QRect> WindowPlacement::fitted_to(const QList<QRect>& screens, int strip_height,
                                                int strip_min_width) const {
    const QRect strip(rect_.left(), rect_.top(), rect_.width(), strip_height);
    for (const QRect& screen : screens) {
        const QRect visible = strip.intersected(screen);
        if (visible.height() == strip_height && visible.width() >= strip_min_width) {
            return QRect(rect_.topLeft(), rect_.size().boundedTo(screen.size()));
        }
    }
    return std::nullopt;
}

std::optional<WindowPlacement> saved_window_placement() {
    const QString raw = stored_text(QString::fromLatin1(WINDOW_RECT_KEY));
    if (raw.isEmpty()) {
        return std::nullopt;
    }
    const auto parsed = parse_json(raw);
    if (!parsed || !parsed->is_array() || parsed->size() != RECT_FIELD_COUNT) {
        return std::nullopt;
    }
    int fields[RECT_FIELD_COUNT];
    for (int i = 0; i < RECT_FIELD_COUNT; ++i) {
        const auto field = json_int((*parsed)[i]);
        if (!field) {
            return std::nullopt;
        }
        fields[i] = *field;
    }
    const int left = fields[0], top = fields[1], width = fields[2], height = fields[3];
    if (width <= 0 || height <= 0) {
        return std::nullopt;
    }
    // A QRect keeps its right and bottom edges as ints: refuse a rectangle whose
    // far edge would not fit rather than wrap it round.
    const qint64 right = qint64(left) + width - 1;
    const qint64 bottom = qint64(top) + height - 1;
    if (right > std::numeric_limits<int>::max() || bottom > std::numeric_limits<int>::max()) {
        return std::nullopt;
    }
    const bool maximized = settings().value(WINDOW_MAXIMIZED_KEY, false).toBool();
    return WindowPlacement(QRect(left, top, width, height), maximized);
}

void save_window_placement(const WindowPlacement& placement) {
    const QRect r = placement.rect();
    settings().setValue(WINDOW_RECT_KEY, json::array({json::number(std::int64_t(r.left())),
                                                      json::number(std::int64_t(r.top())),
                                                      json::number(std::int64_t(r.width())),
                                                      json::number(std::int64_t(r.height()))}));
    settings().setValue(WINDOW_MAXIMIZED_KEY, placement.maximized());
    settings().sync();
}

std::optional<int> saved_active_tab() {
    const qint64 index = stored_number<qint64>(settings().value(ACTIVE_TAB_KEY, -1)).value_or(-1);
    if (index < 0 || index > std::numeric_limits<int>::max()) {
        return std::nullopt;
    }
    return static_cast<int>(index);
}

void save_active_tab(int index) {
    settings().setValue(ACTIVE_TAB_KEY, index);
    settings().sync();
}

std::optional<QString> saved_picker_start_folder() {
    const QString folder = stored_text(QString::fromLatin1(PICKER_START_KEY));
    if (folder.isEmpty()) {
        return std::nullopt;
    }
    return folder;
}

void save_picker_start_folder(const QString& folder) {
    settings().setValue(PICKER_START_KEY, folder);
    settings().sync();
}

} // namespace mervak
