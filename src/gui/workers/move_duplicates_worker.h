#pragma once

// The job behind "Move Duplicates": moves each chosen (or found) duplicate by
// rename into the "duplicates" folder at the top of the folder being cleaned,
// records every move and removed folder in the run's history, and removes the
// folders left empty.

#include "gui/workers/base_worker.h"
#include "platform/path_rules.h"
#include "utils/scan_filters.h"

#include <QHash>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace mervak {

class MoveHistory;

struct MoveDuplicatesResult {
    std::int64_t moved = 0;
    QList<std::pair<QString, QString>> failed_paths; // (path, reason), in the order they failed
    std::int64_t missing = 0;
    bool remove_empty_folders = true;
    std::int64_t removed_folders = 0;
    SkipCounts skips;
    // Moves made whose history line could not be written: a revert cannot put
    // these back, so the tab must say so.
    std::int64_t unrecorded_moves = 0;
    // Removed folders whose record could not be written.
    std::int64_t unrecorded_folders = 0;
};

struct MoveDuplicatesOptions {
    bool remove_empty_folders = true;
    MoveHistory* history = nullptr; // not owned; none: nothing is recorded
    bool include_hidden = true;
    bool use_ignore_list = false;
    // The files to move; none makes a discovery run.
    std::optional<QStringList> paths_to_move = std::nullopt;
};

class MoveDuplicatesWorker : public BaseWorker {
    Q_OBJECT
public:
    using Options = MoveDuplicatesOptions;

    MoveDuplicatesWorker(QStringList dirs_to_clean, QStringList dirs_to_compare,
                         Options options = {});

    static constexpr std::int64_t _DIRECTORIES_PER_STATUS = 100;

    // A file's place: the folder being cleaned, as the caller wrote it, and the
    // components that follow it.
    struct Location {
        QString root;
        QStringList relative;
    };
    struct ListedFile {
        QString path;
        bool is_link = false;
    };

    std::optional<Location> locate_in_root(const QString& filepath);
    QString _resolved_root(const QString& root);
    void _record_failure(const QString& filepath, const QString& reason);
    // True when moved; false when outside every folder (recorded) or vanished
    // (counted). A refused or failed move throws a file-system error.
    bool _move_to_duplicates(const QString& filepath);
    std::int64_t _move_paths(const QStringList& paths_to_move);

    std::optional<QStringList> _discover_duplicate_paths();
    std::vector<ListedFile> _collect_file_paths(const QStringList& paths);
    QStringList _find_duplicate_paths(const std::vector<ListedFile>& files_to_clean_paths,
                                      const std::vector<ListedFile>& files_to_compare_paths);
    void emit_hash_progress(std::int64_t done, std::int64_t total);

    // Read by the tab only after the worker has ended.
    QStringList dirs_to_clean;
    QStringList dirs_to_compare;
    bool remove_empty_folders;
    MoveHistory* history;
    bool include_hidden;
    bool use_ignore_list;
    std::int64_t total_files = 0;
    std::int64_t processed_files = 0;
    SkipCounts skips;
    QList<std::pair<QString, QString>> failed_paths;
    std::int64_t missing_count = 0;
    QHash<QString, QString> _resolved_roots;
    std::optional<QStringList> paths_to_move;
    std::int64_t removed_folder_count = 0;
    std::int64_t unrecorded_moves = 0;
    std::int64_t unrecorded_folders = 0;

protected:
    void execute() override;
};

// The components of `file_path` below `root`, compared as written (no disk
// access; ".." is an ordinary component here); none when `root` does not hold it.
std::optional<QStringList> _relative_to_root(const QString& file_path, const QString& root,
                                             const PathRules& rules = PathRules::native());

// Absolute, with every link followed; a missing tail is kept as written.
QString _resolved(const QString& path);

} // namespace mervak

Q_DECLARE_METATYPE(mervak::MoveDuplicatesResult)
