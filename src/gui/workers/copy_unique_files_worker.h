#pragma once

// The second stage of "Copy Unique Files": copies each chosen file into the
// output folder, keeping its path below its source folder or flat with numbered
// names. Nothing in the output folder is ever replaced, and nothing is written
// outside it.

#include "gui/workers/base_worker.h"

#include <QHash>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <optional>

namespace mervak {

// One file's outcome: `destination` when copied, `error` when not.
struct CopyDetail {
    QString source;
    std::optional<QString> destination;
    std::optional<QString> error;
    QString status; // "success" or "failed"
};

struct CopyRunResult {
    std::int64_t copied = 0;
    std::int64_t failed = 0;
    std::int64_t total = 0;
    QList<CopyDetail> details;
};

class CopyUniqueFilesWorker : public BaseWorker {
    Q_OBJECT
public:
    CopyUniqueFilesWorker(QStringList source_dirs, QString output_dir, QStringList files_to_copy,
                          bool keep_structure = true);

    // The resolved text of the first source folder that holds the file as listed
    // (a link by its own place, not its target's), or none. `memo` keeps the
    // resolved source folders between calls.
    static std::optional<QString> find_root_dir(const QString& file_path,
                                                const QStringList& source_dirs,
                                                QHash<QString, QString>* memo = nullptr);

    QStringList source_dirs;
    QString output_dir;
    QStringList files_to_copy;
    bool keep_structure;
    // Files copied so far; read by the tab after the worker has ended.
    std::atomic<std::int64_t> copied_count{0};

protected:
    void execute() override;

private:
    // Always appends exactly one detail; true when the file was copied.
    bool copy_one(const QString& file_path, QList<CopyDetail>& copy_details);
    // Copies to the first free numbered form of the file's name; the created path.
    QString copy_flat(const QString& file_path);

    QHash<QString, QString> resolved_sources_;
    std::optional<QString> resolved_output_;
    QHash<QString, std::int64_t> next_number_; // per name: the number to try next
};

} // namespace mervak

Q_DECLARE_METATYPE(mervak::CopyDetail)
Q_DECLARE_METATYPE(mervak::CopyRunResult)
