#include "gui/workers/copy_unique_files_worker.h"

#include "gui/workers/folder_locks.h"
#include "gui/workers/path_relation.h"
#include "gui/workers/rename_guard.h"
#include "platform/file_system.h"
#include "platform/input_file.h"
#include "platform/os_error.h"
#include "platform/path_rules.h"
#include "utils/errors.h"
#include "utils/logging.h"
#include "utils/text_format.h"

#include <QLoggingCategory>

#include <cerrno>
#include <cstring>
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

// A place in Copy To that a link (or something else than a folder) keeps the
// copy from: the file fails with this reason.
class CopyRefused : public std::invalid_argument {
public:
    CopyRefused() : std::invalid_argument("the target is not inside the output folder") {}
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

void CopyUniqueFilesWorker::sweep_partial_copies(const QString& folder) {
    if (!may_sweep_) {
        may_sweep_ = output_locks != nullptr && output_locks->holds_exclusive(output_dir);
        if (!*may_sweep_) {
            qCInfo(lc,
                   "Unfinished copies in %s are left as they are: the run does not hold "
                   "the folder's lock",
                   qUtf8Printable(output_dir));
        }
    }
    if (!*may_sweep_) {
        return;
    }
    const QString key = rules().comparison_key(folder);
    if (swept_folders_.contains(key)) {
        return;
    }
    swept_folders_.insert(key);
    std::vector<platform::DirEntry> entries;
    try {
        entries = platform::fs().list_directory(to_native_path(folder));
    } catch (const OsError& e) {
        qCWarning(lc, "Could not look for unfinished copies in %s: %s", qUtf8Printable(folder),
                  e.what());
        return;
    }
    // Only regular files of exactly that form: never a link, never anything else.
    for (const platform::DirEntry& entry : entries) {
        if (entry.type != platform::EntryType::Regular ||
            !platform::is_partial_copy_name(entry.name)) {
            continue;
        }
        const QString shown = from_native_path(entry.full_path);
        std::error_code ec;
        if (platform::fs().remove_file(entry.full_path, ec)) {
            qCInfo(lc, "Removed an unfinished copy: %s", qUtf8Printable(shown));
        } else {
            qCWarning(lc, "Could not remove the unfinished copy %s: %s", qUtf8Printable(shown),
                      ec.message().c_str());
        }
    }
}

bool CopyUniqueFilesWorker::holds_same_content(const QString& existing, const QString& source) {
    platform::Status there;
    platform::Status here;
    std::error_code ec;
    if (!platform::fs().status(to_native_path(existing), false, there, ec) ||
        there.type != platform::EntryType::Regular ||
        !platform::fs().status(to_native_path(source), true, here, ec) || here.size != there.size) {
        return false;
    }
    constexpr std::size_t block = 1 << 20;
    ours_.resize(block);
    theirs_.resize(block);
    try {
        platform::InputFile a(to_native_path(existing),
                              platform::InputFile::Opening{.follow_links = false});
        platform::InputFile b(to_native_path(source));
        for (;;) {
            if (is_cancelled()) {
                throw CopyCancelled();
            }
            const std::size_t n = a.read_full(theirs_.data(), block);
            if (b.read_full(ours_.data(), block) != n ||
                std::memcmp(theirs_.data(), ours_.data(), n) != 0) {
                return false;
            }
            if (n < block) {
                return true;
            }
        }
    } catch (const OsError& e) {
        // Unread is not the same: the file gets a name of its own instead.
        qCInfo(lc, "Could not compare %s with %s: %s", qUtf8Printable(existing),
               qUtf8Printable(source), e.what());
        return false;
    }
}

CopyUniqueFilesWorker::Placed CopyUniqueFilesWorker::place(const QString& file_path,
                                                           const QString& folder,
                                                           const QString& shown_folder,
                                                           const QString& name) {
    const qsizetype dot = name.lastIndexOf(u'.');
    const bool has_extension = dot > 0 && dot < name.size() - 1;
    const QString stem = has_extension ? name.left(dot) : name;
    const QString extension = has_extension ? name.mid(dot) : QString();
    const QString key = rules().comparison_key(rules().join(folder, name));
    const auto source = to_native_path(file_path);
    const platform::StopTest should_stop = cancel_test();
    // Only the copy's own "something is there" leads to the next number; any
    // other failure fails the file, so an output folder that cannot be read
    // never keeps the run counting.
    for (std::int64_t n = next_number_.value(key, 0);; ++n) {
        if (is_cancelled()) {
            throw CopyCancelled();
        }
        const QString form = n == 0 ? name : stem + u'_' + QString::number(n) + extension;
        const QString candidate = rules().join(folder, form);
        std::error_code ec;
        const auto target = to_native_path(candidate);
        // The name itself is taken without replacing anything, a link included.
        const auto result = platform::fs().copy_new_file(source, target, ec, should_stop);
        if (result == platform::CreateResult::Created) {
            next_number_.insert(key, n + 1);
            return {rules().join(shown_folder, form), true};
        }
        if (result == platform::CreateResult::Failed) {
            if (ec == std::errc::operation_canceled && is_cancelled()) {
                throw CopyCancelled();
            }
            throw OsError(ec, target);
        }
        if (keep_structure && holds_same_content(candidate, file_path)) {
            return {rules().join(shown_folder, form), false};
        }
    }
}

QString CopyUniqueFilesWorker::folder_in_output(const QStringList& parts) {
    if (!resolved_output_) {
        // Links in the output folder's own path are the user's choice; what is
        // missing of it is made here, once.
        const QString resolved = resolved_path(output_dir);
        std::error_code ec;
        if (!platform::fs().create_directories(to_native_path(resolved), ec)) {
            throw OsError(ec, to_native_path(resolved));
        }
        resolved_output_ = resolved;
    }
    if (parts.isEmpty()) {
        return rules().normal_form(*resolved_output_);
    }
    const Place folder = make_way(*resolved_output_, parts, true);
    switch (folder.kind) {
    case PlaceKind::Folder:
        return folder.path;
    case PlaceKind::Link:
    case PlaceKind::LinkOnTheWay:
    case PlaceKind::NotBelow:
        throw CopyRefused();
    default: // a file on the way, or where the folder would be
        throw OsError(ENOTDIR, to_native_path(folder.path));
    }
}

CopyUniqueFilesWorker::Outcome CopyUniqueFilesWorker::copy_one(const QString& file_path,
                                                               QList<CopyDetail>& details) {
    if (!platform::fs().exists(to_native_path(file_path), true)) {
        qCWarning(lc, "File not found: %s", qUtf8Printable(file_path));
        details.append(failed_detail(file_path, QStringLiteral("File not found")));
        return Outcome::Failed;
    }
    auto fail = [&](const std::exception& e) {
        details.append(failed_detail(file_path, exception_text(e)));
        Q_EMIT status(QStringLiteral("Failed to copy: ") + rules().name(file_path));
        log_failure(lc(), QStringLiteral("Failed to copy %1").arg(file_path), e);
        return Outcome::Failed;
    };
    try {
        const auto root = find_root_dir(file_path, source_dirs, &resolved_sources_);
        if (!root) {
            qCWarning(lc, "Could not find root directory for %s", qUtf8Printable(file_path));
            details.append(
                failed_detail(file_path, QStringLiteral("Could not determine source root")));
            return Outcome::Failed;
        }
        QStringList parts;
        if (keep_structure) {
            const auto rel = relative_to_root(resolved_as_listed(file_path), *root);
            if (!rel) {
                throw std::invalid_argument("the file is not inside its source folder");
            }
            parts = *rel;
        } else {
            parts = QStringList{rules().name(file_path)};
        }
        if (parts.isEmpty()) {
            throw std::invalid_argument("the file is not inside its source folder");
        }
        const QString name = parts.takeLast();
        if (!is_entry_name(name)) {
            throw CopyRefused();
        }
        // The folder the copy goes into is reached from the resolved output folder
        // one real folder after the other, and made so, never through a link: a
        // link in Copy To must not carry a copy, or a new folder, anywhere else.
        const QString folder = folder_in_output(parts);
        sweep_partial_copies(folder);
        // Whatever is there stays: a taken name gets a numbered form.
        const Placed placed = place(file_path, folder, join_parts(output_dir, parts), name);
        if (!placed.copied) {
            qCInfo(lc, "Already in the output folder: %s as %s", qUtf8Printable(file_path),
                   qUtf8Printable(placed.path));
            details.append(
                CopyDetail{file_path, placed.path, std::nullopt, QStringLiteral("present")});
            return Outcome::Present;
        }
        details.append(CopyDetail{file_path, placed.path, std::nullopt, QStringLiteral("success")});
        return Outcome::Copied;
    } catch (const std::system_error& e) {
        return fail(e);
    } catch (const std::invalid_argument& e) {
        return fail(e);
    } catch (const CopyCancelled& e) {
        details.append(failed_detail(file_path, exception_text(e)));
        return Outcome::Failed;
    }
}

void CopyUniqueFilesWorker::execute() {
    run_guarded(lc(), QStringLiteral("Error during copy operation"), [&] {
        const auto total = static_cast<std::int64_t>(files_to_copy.size());
        counts_ = CopyRunResult{.total = total};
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
        QList<CopyDetail> details;
        for (std::int64_t i = 0; i < total; ++i) {
            if (is_cancelled()) {
                break;
            }
            switch (copy_one(files_to_copy[static_cast<qsizetype>(i)], details)) {
            case Outcome::Copied: {
                const std::int64_t copied = ++counts_.copied;
                Q_EMIT live_status(QStringLiteral("Copying ") + group_thousands(copied) +
                                   QStringLiteral(" / ") + group_thousands(total) +
                                   QStringLiteral(" files…"));
                break;
            }
            case Outcome::Present:
                ++counts_.present;
                break;
            case Outcome::Failed:
                ++counts_.failed;
                break;
            }
            stages_.report(Stage::ACT, i + 1, total);
        }
        if (is_cancelled()) {
            Q_EMIT status(QStringLiteral("Operation cancelled by user."));
            return;
        }
        stages_.finish();
        Q_EMIT status(QStringLiteral("Copy complete! ") + QString::number(counts_.copied) +
                      QStringLiteral(" files copied, ") + QString::number(counts_.failed) +
                      QStringLiteral(" failed."));
        CopyRunResult result = counts_;
        result.details = details;
        Q_EMIT job_finished(QVariant::fromValue(result));
    });
}

QVariant CopyUniqueFilesWorker::cancel_report() const {
    return QVariant::fromValue(counts_);
}

} // namespace mervak
