#include "gui/workers/copy_unique_files_worker.h"

#include "gui/workers/path_relation.h"
#include "platform/file_system.h"
#include "platform/os_error.h"
#include "platform/path_rules.h"
#include "utils/errors.h"
#include "utils/logging.h"
#include "utils/text_format.h"

#include <QLoggingCategory>

#include <stdexcept>

namespace mervak {

namespace {

Q_LOGGING_CATEGORY(lc, "Mervak.gui.workers.copy_unique_files_worker")

const PathRules& rules() {
    return PathRules::native();
}

// How often a flat copy tries the next numbered name when another writer takes
// the chosen one between the test and the exclusive create.
constexpr int FLAT_NAME_ATTEMPTS = 100;

CopyDetail failed_detail(const QString& source, const QString& error) {
    return CopyDetail{source, std::nullopt, error, QStringLiteral("failed")};
}

} // namespace

CopyUniqueFilesWorker::CopyUniqueFilesWorker(QStringList sources, QString output, QStringList files,
                                             bool keep)
    : source_dirs(std::move(sources)), output_dir(std::move(output)),
      files_to_copy(std::move(files)), keep_structure(keep) {}

std::optional<QString> CopyUniqueFilesWorker::_find_root_dir(const QString& file_path,
                                                             const QStringList& source_dirs) {
    const QString resolved_file = resolved_path(file_path);
    for (const QString& dir : source_dirs) {
        const QString resolved_dir = resolved_path(dir);
        if (relative_to_root(resolved_file, resolved_dir)) {
            return resolved_dir;
        }
    }
    return std::nullopt;
}

std::optional<QString> CopyUniqueFilesWorker::_root_dir_of(const QString& file_path) {
    const QString resolved_file = resolved_path(file_path);
    for (const QString& dir : source_dirs) {
        auto it = _resolved_sources.constFind(dir);
        if (it == _resolved_sources.constEnd()) {
            it = _resolved_sources.insert(dir, resolved_path(dir));
        }
        if (relative_to_root(resolved_file, *it)) {
            return *it;
        }
    }
    return std::nullopt;
}

QString CopyUniqueFilesWorker::_resolve_destination(const QString& file_path,
                                                    const QString& source_root) {
    if (keep_structure) {
        const auto rel = relative_to_root(resolved_path(file_path), source_root);
        if (!rel) {
            throw std::invalid_argument("the file is not inside its source folder");
        }
        QString destination = output_dir;
        for (const QString& part : *rel) {
            destination = rules().join(destination, part);
        }
        return destination;
    }
    const QString name = rules().name(file_path);
    const QString candidate = rules().join(output_dir, name);
    if (!platform::fs().exists(to_native_path(candidate), false)) {
        return candidate;
    }
    const qsizetype dot = name.lastIndexOf(u'.');
    const bool has_extension = dot > 0 && dot < name.size() - 1;
    const QString stem = has_extension ? name.left(dot) : name;
    const QString extension = has_extension ? name.mid(dot) : QString();
    for (std::int64_t counter = 1;; ++counter) {
        const QString numbered =
            rules().join(output_dir, stem + u'_' + QString::number(counter) + extension);
        if (!platform::fs().exists(to_native_path(numbered), false)) {
            return numbered;
        }
    }
}

bool CopyUniqueFilesWorker::_copy_one(const QString& file_path, QList<CopyDetail>& details) {
    if (!platform::fs().exists(to_native_path(file_path), true)) {
        qCWarning(lc, "File not found: %s", qUtf8Printable(file_path));
        details.append(failed_detail(file_path, QStringLiteral("File not found")));
        return false;
    }
    const auto root = _root_dir_of(file_path);
    if (!root) {
        qCWarning(lc, "Could not find root directory for %s", qUtf8Printable(file_path));
        details.append(failed_detail(file_path, QStringLiteral("Could not determine source root")));
        return false;
    }
    auto fail = [&](const std::exception& e) {
        details.append(failed_detail(file_path, exception_text(e)));
        Q_EMIT status(QStringLiteral("Failed to copy: ") + rules().name(file_path));
        log_failure(lc(), QStringLiteral("Failed to copy %1").arg(file_path), e);
        return false;
    };
    try {
        QString destination;
        for (int attempt = 1;; ++attempt) {
            destination = _resolve_destination(file_path, *root);
            const auto target = to_native_path(destination);
            const auto parent = to_native_path(rules().parent(destination));
            std::error_code ec;
            if (!platform::fs().create_directories(parent, ec)) {
                throw OsError(ec, parent);
            }
            const auto result = platform::fs().copy_new_file(to_native_path(file_path), target, ec);
            if (result == platform::CreateResult::Created) {
                break;
            }
            // Whatever is there stays: a kept-structure copy fails, a flat one takes
            // the next free number.
            if (result == platform::CreateResult::Exists && !keep_structure &&
                attempt < FLAT_NAME_ATTEMPTS) {
                continue;
            }
            throw OsError(ec, target);
        }
        details.append(CopyDetail{file_path, destination, std::nullopt, QStringLiteral("success")});
        return true;
    } catch (const std::system_error& e) {
        return fail(e);
    } catch (const std::invalid_argument& e) {
        return fail(e);
    }
}

void CopyUniqueFilesWorker::execute() {
    run_guarded(lc(), QStringLiteral("Error during copy operation"), [&] {
        const auto total = static_cast<std::int64_t>(files_to_copy.size());
        if (total == 0) {
            Q_EMIT status(QStringLiteral("No files to copy."));
            stages_.finish();
            Q_EMIT job_finished(QVariant::fromValue(CopyRunResult{}));
            return;
        }
        if (is_cancelled()) {
            return;
        }
        Q_EMIT status(QStringLiteral("Copying ") + QString::number(total) +
                      QStringLiteral(" files..."));
        stages_.enter(Stage::ACT);
        std::int64_t failed = 0;
        QList<CopyDetail> details;
        for (std::int64_t i = 0; i < total; ++i) {
            if (is_cancelled()) {
                break;
            }
            if (_copy_one(files_to_copy[static_cast<qsizetype>(i)], details)) {
                const std::int64_t copied = copied_count.fetch_add(1) + 1;
                Q_EMIT live_status(QStringLiteral("Copying ") + group_thousands(copied) +
                                   QStringLiteral(" / ") + group_thousands(total) +
                                   QStringLiteral(" files…"));
            } else {
                ++failed;
            }
            stages_.report(Stage::ACT, i + 1, total);
        }
        if (is_cancelled()) {
            Q_EMIT status(QStringLiteral("Operation cancelled by user."));
            return;
        }
        stages_.finish();
        const std::int64_t copied = copied_count.load();
        Q_EMIT status(QStringLiteral("Copy complete! ") + QString::number(copied) +
                      QStringLiteral(" files copied, ") + QString::number(failed) +
                      QStringLiteral(" failed."));
        Q_EMIT job_finished(QVariant::fromValue(CopyRunResult{copied, failed, total, details}));
    });
}

} // namespace mervak
