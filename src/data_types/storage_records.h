#pragma once

// The totals of one measured folder, and the record of it that the storage tab shows.

#include <QMetaType>
#include <QString>

#include <cstdint>
#include <optional>

namespace mervak {

struct DirStats {
    std::int64_t size = 0;
    std::int64_t file_count = 0;
    std::int64_t folder_count = 0;
    std::int64_t skipped_files = 0;
};

struct NodeInfo {
    QString path;
    QString name;
    std::int64_t size_bytes = 0;
    std::int64_t file_count = 0;
    std::int64_t folder_count = 0;
    std::int64_t skipped_files = 0;
    std::int64_t depth = 0;
    std::optional<QString> unopened_reason; // set only for a folder that could not be opened

    friend bool operator==(const NodeInfo&, const NodeInfo&) = default;
};

} // namespace mervak

Q_DECLARE_METATYPE(mervak::NodeInfo)
