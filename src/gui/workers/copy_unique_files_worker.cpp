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

CopyDetail failed_detail(const QString& source, const QString& error) {
    return CopyDetail{source, std::nullopt, error, QStringLiteral("failed")};
}

// A file as listed, resolved: its folder with every link followed, then its own
// name. A listed link is placed by where it lies, not by where it leads.
QString resolved_as_listed(const QString& file_path) {
    return rules().join(resolved_path(rules().parent(file_path)), rules().name(file_path));
}

class CopyCancelled : public std::runtime_error {
public:
    CopyCancelled() : std::runtime_error("Operation cancelled by user.") {}
};

} // namespace

CopyUniqueFilesWorker::CopyUniqueFilesWorker(QStringList sources, QString output, QStringList files,
                                             bool keep)
    : source_dirs(std::move(sources)), output_dir(std::move(output)),
      files_to_copy(std::move(files)), keep_structure(keep) {}

std::optional<QString> CopyUniqueFilesWorker::find_root_dir(const QString& file_path,
                                                            const QStringList& source_dirs,
                                                            QHash<QString, QString>* memo) {
    const QString resolved_file = resolved_as_listed(file_path);
    for (const QString& dir : source_dirs) {
        QString resolved_dir;
        if (memo && memo->contains(dir)) {
            resolved_dir = memo->value(dir);
        } else {
            resolved_dir = resolved_path(dir);
            if (memo) {
                memo->insert(dir, resolved_dir);
            }
        }
        if (relative_to_root(resolved_file, resolved_dir)) {
            return resolved_dir;
        }
    }
    return std::nullopt;
}

QString CopyUniqueFilesWorker::copy_flat(const QString& file_path) {
    const QString name = rules().name(file_path);
    const qsizetype dot = name.lastIndexOf(u'.');
    const bool has_extension = dot > 0 && dot < name.size() - 1;
    const QString stem = has_extension ? name.left(dot) : name;
    const QString extension = has_extension ? name.mid(dot) : QString();
    const QString key = rules().comparison_key(name);
    const auto source = to_native_path(file_path);
    // Only the exclusive create's "something is there" leads to the next number;
    // any other failure fails the file, so an output folder that cannot be read
    // never keeps the run counting.
    for (std::int64_t n = next_number_.value(key, 0);; ++n) {
        if (is_cancelled()) {
            throw CopyCancelled();
        }
        const QString candidate =
            rules().join(output_dir, n == 0 ? name : stem + u'_' + QString::number(n) + extension);
        std::error_code ec;
        const auto target = to_native_path(candidate);
        const auto result = platform::fs().copy_new_file(source, target, ec);
        if (result == platform::CreateResult::Created) {
            next_number_.insert(key, n + 1);
            return candidate;
        }
        if (result == platform::CreateResult::Failed) {
            throw OsError(ec, target);
        }
    }
}

bool CopyUniqueFilesWorker::copy_one(const QString& file_path, QList<CopyDetail>& details) {
    if (!platform::fs().exists(to_native_path(file_path), true)) {
        qCWarning(lc, "File not found: %s", qUtf8Printable(file_path));
        details.append(failed_detail(file_path, QStringLiteral("File not found")));
        return false;
    }
    auto fail = [&](const std::exception& e) {
        details.append(failed_detail(file_path, exception_text(e)));
        Q_EMIT status(QStringLiteral("Failed to copy: ") + rules().name(file_path));
        log_failure(lc(), QStringLiteral("Failed to copy %1").arg(file_path), e);
        return false;
    };
    try {
        const auto root = find_root_dir(file_path, source_dirs, &resolved_sources_);
        if (!root) {
            qCWarning(lc, "Could not find root directory for %s", qUtf8Printable(file_path));
            details.append(
                failed_detail(file_path, QStringLiteral("Could not determine source root")));
            return false;
        }
        if (!resolved_output_) {
            resolved_output_ = resolved_path(output_dir);
        }
        QString destination;
        if (keep_structure) {
            const auto rel = relative_to_root(resolved_as_listed(file_path), *root);
            if (!rel) {
                throw std::invalid_argument("the file is not inside its source folder");
            }
            destination = join_parts(output_dir, *rel);
        } else {
            destination = rules().join(output_dir, rules().name(file_path));
        }
        // A link inside the output folder must not carry a copy elsewhere.
        if (!stays_inside(destination, *resolved_output_)) {
            throw std::invalid_argument("the target is not inside the output folder");
        }
        std::error_code ec;
        const auto parent = to_native_path(rules().parent(destination));
        if (!platform::fs().create_directories(parent, ec)) {
            throw OsError(ec, parent);
        }
        if (keep_structure) {
            // Whatever is there stays: the file fails instead.
            const auto target = to_native_path(destination);
            if (platform::fs().copy_new_file(to_native_path(file_path), target, ec) !=
                platform::CreateResult::Created) {
                throw OsError(ec, target);
            }
        } else {
            destination = copy_flat(file_path);
        }
        details.append(CopyDetail{file_path, destination, std::nullopt, QStringLiteral("success")});
        return true;
    } catch (const std::system_error& e) {
        return fail(e);
    } catch (const std::invalid_argument& e) {
        return fail(e);
    } catch (const CopyCancelled& e) {
        details.append(failed_detail(file_path, exception_text(e)));
        return false;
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
            if (copy_one(files_to_copy[static_cast<qsizetype>(i)], details)) {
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
