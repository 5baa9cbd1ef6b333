#include "gui/workers/copy_unique_files_worker.h"

#include "gui/workers/folder_locks.h"
#include "gui/workers/held_folders.h"
#include "gui/workers/path_relation.h"
#include "move_history/placeholder_records.h"
#include "platform/file_system.h"
#include "platform/folder_handle.h"
#include "platform/input_file.h"
#include "platform/os_error.h"
#include "platform/path_rules.h"
#include "utils/errors.h"
#include "utils/logging.h"
#include "utils/text_format.h"

#include <QLoggingCategory>
#include <QScopeGuard>

#include <cerrno>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace mervak {

namespace {

Q_LOGGING_CATEGORY(lc, "Mervak.gui.workers.copy_unique_files_worker")

const PathRules& rules() {
    return PathRules::native();
}

// How many temporary names a copy tries before it fails for want of one.
constexpr int TEMPORARY_FORMS = 16;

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

// The held output folder was removed: no file can go into it any more.
class OutputGone : public std::runtime_error {
public:
    explicit OutputGone(const QString& text) : std::runtime_error(text.toStdString()) {}
};

// The folder in Copy To that a copy was written into moved before its rename:
// the copy is made again where its place is now.
class OutputPlaceMoved : public std::runtime_error {
public:
    OutputPlaceMoved() : std::runtime_error(FOLDER_MOVED.toStdString()) {}
};

// A place in Copy To that a link (or something else than a folder) keeps the
// copy from: the file fails with this reason.
// What the copy wrote was not what stood under its temporary name at the end:
// the file fails, and what stands there is left alone.
class CopyReplaced : public std::runtime_error {
public:
    CopyReplaced() : std::runtime_error(platform::COPY_REPLACED_TEXT) {}
};

// A source folder that moved since the run began, or a link on a file's way
// there: what the run meets on the disk, not a value that makes no sense.
class SourceRefused : public std::runtime_error {
public:
    explicit SourceRefused(const QString& reason) : std::runtime_error(reason.toStdString()) {}
};

class CopyRefused : public std::invalid_argument {
public:
    CopyRefused() : std::invalid_argument("the target is not inside the output folder") {}
};

} // namespace

const QString CopyUniqueFilesWorker::SOURCE_LINK_ON_THE_WAY =
    QStringLiteral("a folder on its way is a link");
const QString CopyUniqueFilesWorker::OUTPUT_GONE =
    QStringLiteral("the output folder was removed during the run");
const QString CopyUniqueFilesWorker::COPY_REPLACED =
    QString::fromLatin1(platform::COPY_REPLACED_TEXT);
const QString CopyUniqueFilesWorker::OUTPUT_MOVED =
    QStringLiteral("the output folder was moved during the run");

CopyUniqueFilesWorker::CopyUniqueFilesWorker(QStringList sources, QString output, FilePaths files,
                                             bool keep)
    : source_dirs(std::move(sources)), output_dir(std::move(output)),
      files_to_copy(std::move(files)), keep_structure(keep) {}

std::optional<QString> CopyUniqueFilesWorker::find_root_dir(const QString& file_path,
                                                            const QStringList& source_dirs,
                                                            QHash<QString, QString>* memo) {
    return root_of_resolved(resolved_as_listed(file_path), source_dirs, memo);
}

std::optional<QString> CopyUniqueFilesWorker::root_of_resolved(const QString& resolved_file,
                                                               const QStringList& source_dirs,
                                                               QHash<QString, QString>* memo) {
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

std::optional<std::pair<std::uint64_t, std::uint64_t>>
CopyUniqueFilesWorker::held_output_identity() const {
    if (!output_.is_open()) {
        return std::nullopt;
    }
    return std::pair{output_.top().device(), output_.top().inode()};
}

HeldFolders& CopyUniqueFilesWorker::output() {
    if (!output_.is_open()) {
        // Links in the output folder's own path are the user's choice; what is
        // missing of it is made here, before the run first holds it. Once held,
        // it is never made anew: renamed or removed, the files that follow fail
        // (the run's lock is on the folder it holds).
        const QString resolved = resolved_path(output_dir);
        std::error_code ec;
        if (!platform::fs().create_directories(to_native_path(resolved), ec)) {
            throw OsError(ec, to_native_path(resolved));
        }
        output_ = HeldFolders::open(resolved);
        output_text_ = resolved;
    }
    return output_;
}

bool CopyUniqueFilesWorker::output_removed() {
    if (output_gone_) {
        return true;
    }
    if (!output_.is_open()) {
        return false;
    }
    platform::Status st;
    std::error_code ec;
    output_gone_ = platform::fs().folder_status(output_.top(), st, ec) && st.links == 0;
    return output_gone_;
}

void CopyUniqueFilesWorker::sweep_partial_copies(const platform::FolderHandle& folder,
                                                 const QString& folder_text) {
    // Another run's copy may be under way in a folder this run does not hold
    // locked: only the folder held open here, locked exclusively, is swept.
    if (!may_sweep_) {
        std::optional<platform::FileIdentity> held;
        if (output_.is_open()) {
            held = platform::lock_identity_of(output_.top().native());
        }
        may_sweep_ = output_locks != nullptr && held && output_locks->holds_exclusive(*held);
        if (*may_sweep_) {
            clear_left_placeholders();
        } else {
            qCInfo(lc,
                   "Unfinished copies in %s are left as they are: the run does not hold "
                   "the folder's lock",
                   qUtf8Printable(output_dir));
        }
    }
    if (!*may_sweep_) {
        return;
    }
    const QString key = rules().comparison_key(folder_text);
    if (swept_folders_.contains(key)) {
        return;
    }
    swept_folders_.insert(key);
    std::vector<platform::DirEntry> entries;
    try {
        entries = platform::fs().list_folder(folder);
    } catch (const OsError& e) {
        qCWarning(lc, "Could not look for unfinished copies in %s: %s", qUtf8Printable(folder_text),
                  e.what());
        return;
    }
    // Only regular files of exactly that form, never a link, and of those only
    // the ones that carry this program's mark: a user's own file of that name
    // stays.
    for (const platform::DirEntry& entry : entries) {
        if (entry.type != platform::EntryType::Regular ||
            !platform::is_partial_copy_name(entry.name)) {
            continue;
        }
        const QString shown = rules().join(folder_text, from_native_name(entry.name));
        std::error_code ec;
        if (platform::fs().remove_unfinished_copy_at(folder, platform::path(entry.name), ec)) {
            qCInfo(lc, "Removed an unfinished copy: %s", qUtf8Printable(shown));
        } else if (ec == platform::not_ours_error()) {
            qCInfo(lc, "Left as it is, without the mark of an unfinished copy: %s",
                   qUtf8Printable(shown));
        } else {
            qCWarning(lc, "Could not remove the unfinished copy %s: %s", qUtf8Printable(shown),
                      ec.message().c_str());
        }
    }
}

bool CopyUniqueFilesWorker::clear_left_temporary(const RecordedTemporary& left) {
    const auto rel = relative_to_root(left.place, output_text_);
    if (!rel || rel->isEmpty() ||
        !platform::is_partial_copy_name(rel->last().toUtf8().toStdString())) {
        return true;
    }
    const HeldFolders::Reached folder = output_.reach(rel->mid(0, rel->size() - 1));
    if (!folder.ok()) {
        return folder.kind != Reach::Link;
    }
    const platform::path native = native_name(rel->last());
    platform::Status there;
    std::error_code ec;
    if (!platform::fs().status_at(*folder.folder, native, there, ec)) {
        return platform::is_missing_path_error(ec);
    }
    if (!may_be_temporary(there, left)) {
        return true; // not the file recorded: whoever made it, it stays
    }
    platform::Status now;
    if (platform::fs().status_at(*folder.folder, native, now, ec) && now.inode == there.inode &&
        now.size == there.size && now.ctime_ns == there.ctime_ns &&
        platform::fs().remove_file_at(*folder.folder, native, ec)) {
        qCInfo(lc, "Removed an unfinished copy its journal names: %s", qUtf8Printable(left.place));
        return true;
    }
    qCWarning(lc, "Could not remove the unfinished copy %s: %s", qUtf8Printable(left.place),
              ec.message().c_str());
    return false;
}

void CopyUniqueFilesWorker::clear_left_placeholders() {
    const QString except = journal_ ? journal_->path() : QString();
    const QList<CopyJournal> journals = copy_journals_into(output_text_, except);
    // Every placeholder before any temporary: a placeholder is known as ours by
    // the temporary still beside it, whichever journal names that one.
    QList<bool> settled_journals;
    for (const CopyJournal& journal : journals) {
        bool settled = true;
        for (const RecordedPlaceholder& left : journal.placeholders) {
            const auto rel = relative_to_root(left.place, output_text_);
            if (!rel || rel->isEmpty()) {
                continue;
            }
            const QString name = rel->last();
            const HeldFolders::Reached folder = output_.reach(rel->mid(0, rel->size() - 1));
            if (!folder.ok()) {
                settled = settled && folder.kind != Reach::Link;
                continue;
            }
            const platform::path native = native_name(name);
            platform::Status there;
            std::error_code ec;
            if (!platform::fs().status_at(*folder.folder, native, there, ec)) {
                settled = settled && platform::is_missing_path_error(ec);
                continue;
            }
            // Ours only as the empty file made at its record's time, while the
            // copy it stood for never landed: its temporary is still there.
            if (!may_be_placeholder(there, left.made_ns)) {
                continue;
            }
            bool temporary_left = false;
            for (int k = 0; k < TEMPORARY_FORMS && !temporary_left; ++k) {
                const platform::path temp =
                    platform::partial_copy_path(
                        k == 0 ? native : native_name(QString::number(k) + u'~' + name))
                        .filename();
                platform::Status st;
                temporary_left = platform::fs().status_at(*folder.folder, temp, st, ec) &&
                                 st.type == platform::EntryType::Regular;
            }
            if (!temporary_left) {
                continue;
            }
            if (remove_placeholder_at(*folder.folder, native, there)) {
                qCInfo(lc, "Removed the placeholder a stopped copy left: %s",
                       qUtf8Printable(left.place));
            } else {
                settled = false;
            }
        }
        settled_journals.append(settled);
    }
    for (qsizetype i = 0; i < journals.size(); ++i) {
        bool settled = settled_journals[i];
        for (const RecordedTemporary& left : journals[i].temporaries) {
            settled = clear_left_temporary(left) && settled;
        }
        if (settled) {
            remove_copy_journal(journals[i].path);
        }
    }
}

bool CopyUniqueFilesWorker::keeps_no_marks(const platform::FolderHandle& folder,
                                           const QString& folder_text) {
    const QString key = rules().comparison_key(folder_text);
    const auto known = keeps_no_marks_.constFind(key);
    if (known != keeps_no_marks_.cend()) {
        return *known;
    }
    platform::VolumeKind kind;
    std::error_code ec;
    // A volume that cannot be asked is taken as one without marks: a record
    // costs a line, a temporary nobody can prove ours stays for good.
    const bool none = !platform::fs().volume_kind_at(folder, kind, ec) || !kind.marks;
    keeps_no_marks_.insert(key, none);
    return none;
}

bool CopyUniqueFilesWorker::record_temporary(const Source& source, const QString& place) {
    if (!temporaries_) {
        try {
            temporaries_ = std::make_unique<PlaceholderRecorder>(new_copy_journal_path(),
                                                                 copy_journal_header(output_text_));
        } catch (const std::system_error& e) {
            log_failure(lc(), QStringLiteral("Could not record a temporary"), e);
            return false;
        }
    }
    RecordedTemporary temporary{place, 0, std::numeric_limits<std::int64_t>::max(), 0};
    platform::Status st;
    std::error_code ec;
    if (platform::fs().status_at(*source.folder, native_name(source.name), st, ec) &&
        st.type == platform::EntryType::Regular) {
        temporary.size = st.size;
        temporary.mtime_ns = static_cast<std::int64_t>(st.mtime * 1e9);
    }
    return temporaries_->record_temporary(std::move(temporary));
}

bool CopyUniqueFilesWorker::record_placeholder(const QString& place) {
    if (!journal_) {
        try {
            journal_ = std::make_unique<PlaceholderRecorder>(new_copy_journal_path(),
                                                             copy_journal_header(output_text_));
        } catch (const std::system_error& e) {
            log_failure(lc(), QStringLiteral("Could not record a placeholder"), e);
            return false;
        }
    }
    return journal_->record(place);
}

bool CopyUniqueFilesWorker::holds_same_content(const platform::FolderHandle& folder,
                                               const QString& form, const QString& form_text,
                                               const Source& source) {
    platform::Status there;
    platform::Status here;
    std::error_code ec;
    if (!platform::fs().status_at(folder, native_name(form), there, ec) ||
        there.type != platform::EntryType::Regular) {
        return false;
    }
    // A listed link is read where it leads; its own size says nothing.
    if (platform::fs().status_at(*source.folder, native_name(source.name), here, ec) &&
        here.type == platform::EntryType::Regular && here.size != there.size) {
        return false;
    }
    constexpr std::size_t block = 1 << 20;
    ours_.resize(block);
    theirs_.resize(block);
    try {
        platform::InputFile a(folder, native_name(form),
                              platform::InputFile::Opening{.follow_links = false});
        platform::InputFile b(*source.folder, native_name(source.name),
                              platform::InputFile::Opening{});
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
        if (is_out_of_open_files(e.code())) {
            throw; // not a difference: the run stops
        }
        // Unread is not the same: the file gets a name of its own instead.
        qCInfo(lc, "Could not compare %s with %s: %s", qUtf8Printable(form_text),
               qUtf8Printable(
                   from_native_path(source.folder->shown_path() / native_name(source.name))),
               e.what());
        return false;
    }
}

CopyUniqueFilesWorker::Placed CopyUniqueFilesWorker::place(const Source& source,
                                                           const platform::FolderHandle& folder,
                                                           const QString& folder_text,
                                                           const QString& shown_folder,
                                                           const QString& name) {
    const qsizetype dot = name.lastIndexOf(u'.');
    const bool has_extension = dot > 0 && dot < name.size() - 1;
    const QString stem = has_extension ? name.left(dot) : name;
    const QString extension = has_extension ? name.mid(dot) : QString();
    const QString key = rules().comparison_key(rules().join(folder_text, name));
    const platform::path from_name = native_name(source.name);
    const platform::StopTest should_stop = cancel_test();
    // Where no mark can tell a temporary as ours, the journal names it before
    // it is made, and takes it back once it landed or went (after `written`).
    const bool record_temporaries = keeps_no_marks(folder, folder_text);
    bool temporary_recorded = false;
    const auto take_back_temporary = qScopeGuard([this, &temporary_recorded] {
        if (temporary_recorded && temporaries_) {
            temporaries_->take_back();
        }
    });
    // Removed again, unless it landed, when it goes out of scope.
    platform::WrittenCopy written;
    // Only "something is there" leads to the next number; any other failure
    // fails the file, so an output folder that cannot be read never keeps the
    // run counting.
    for (std::int64_t n = next_number_.value(key, 0);; ++n) {
        if (is_cancelled()) {
            throw CopyCancelled();
        }
        const QString form = n == 0 ? name : stem + u'_' + QString::number(n) + extension;
        const QString candidate = rules().join(folder_text, form);
        const auto target = to_native_path(candidate);
        const platform::path form_name = native_name(form);
        // A taken name, a link included, costs no copy.
        platform::Status st;
        std::error_code ec;
        if (platform::fs().status_at(folder, form_name, st, ec)) {
            if (keep_structure && holds_same_content(folder, form, candidate, source)) {
                return {rules().join(shown_folder, form), false};
            }
            continue;
        }
        if (!platform::is_missing_path_error(ec)) {
            throw OsError(ec, target);
        }
        // Written whole in the held folder (unnamed, or under a temporary name),
        // once, then put in place there as the file written, without replacing
        // anything; a name taken meanwhile passes it on to the next form.
        if (!written.is_open()) {
            // A temporary name taken by what the sweep may not remove (a user's
            // file, or a stopped copy where no mark can be kept) passes the copy
            // on to a numbered temporary; only while the run holds the output
            // folder's lock, since another run's live copy may stand there else.
            const int forms = may_sweep_.value_or(false) ? TEMPORARY_FORMS : 1;
            for (int k = 0; k < forms; ++k) {
                const platform::path temp =
                    platform::partial_copy_path(
                        k == 0 ? form_name : native_name(QString::number(k) + u'~' + form))
                        .filename();
                if (record_temporaries) {
                    if (!record_temporary(source,
                                          rules().join(folder_text, from_native_path(temp)))) {
                        throw OsError(std::make_error_code(std::errc::io_error), target);
                    }
                    temporary_recorded = true;
                }
                written = platform::fs().copy_file_at(*source.folder, from_name, folder, temp, ec,
                                                      should_stop);
                if (written.is_open() || !platform::is_exists_error(ec)) {
                    break;
                }
                if (temporary_recorded) {
                    temporaries_->take_back();
                    temporary_recorded = false;
                }
            }
            if (!written.is_open()) {
                if (ec == std::errc::operation_canceled && is_cancelled()) {
                    throw CopyCancelled();
                }
                throw OsError(ec, target);
            }
        }
        // A copy let go on the way out (a throw included) removes itself.
        if (!folders_in_place(source)) {
            throw OutputPlaceMoved();
        }
        // Where the landing takes the name with a placeholder, the journal
        // says so while it stands.
        bool asked = false;
        bool landed = false;
        {
            const platform::PlaceholderNotice notice([this, &asked, &candidate] {
                asked = true;
                return record_placeholder(candidate);
            });
            landed = platform::fs().land_copy_at(written, form_name, ec);
        }
        if (asked && journal_) {
            journal_->take_back();
        }
        if (landed) {
            next_number_.insert(key, n + 1);
            return {rules().join(shown_folder, form), true};
        }
        if (ec == platform::copy_replaced_error()) {
            throw CopyReplaced();
        }
        if (!platform::is_exists_error(ec)) {
            throw OsError(ec, target);
        }
        // Taken meanwhile: that name is looked at again as any taken one.
        if (keep_structure && holds_same_content(folder, form, candidate, source)) {
            return {rules().join(shown_folder, form), false};
        }
    }
}

bool CopyUniqueFilesWorker::folders_in_place(const Source& source) {
    if (source.tree != nullptr && source.tree->standing(source.place) != Standing::InPlace) {
        throw SourceRefused(FOLDER_MOVED);
    }
    switch (output_.standing(output_place_)) {
    case Standing::InPlace:
        return true;
    case Standing::Moved:
        return false;
    case Standing::TopMoved:
        break;
    }
    output_moved_ = true;
    throw OutputGone(OUTPUT_MOVED);
}

HeldFolders::Handle CopyUniqueFilesWorker::folder_in_output(const QStringList& parts) {
    HeldFolders& out = output();
    const HeldFolders::Reached folder = out.make(parts);
    switch (folder.kind) {
    case Reach::Folder:
        output_place_ = folder;
        return folder.folder;
    case Reach::Link:
        throw CopyRefused();
    case Reach::Missing:
    case Reach::NotAFolder:
        break;
    }
    // A file on the way, or where the folder would be
    throw OsError(folder.why ? folder.why : std::make_error_code(std::errc::not_a_directory),
                  to_native_path(out.shown_below(parts)));
}

CopyUniqueFilesWorker::Source CopyUniqueFilesWorker::reach_source(const QString& file_path,
                                                                  const QString& root,
                                                                  const QStringList& rel) {
    auto held = held_sources_.find(root);
    if (held == held_sources_.end()) {
        // Each source folder is held from its first file to the end of the run.
        held = held_sources_.emplace(root, HeldFolders::open(root)).first;
    }
    const HeldFolders::Reached folder = held->second.reach(rel.mid(0, rel.size() - 1));
    switch (folder.kind) {
    case Reach::Folder:
        return Source{folder.folder, rel.last(), &held->second, folder};
    case Reach::Link:
        throw SourceRefused(SOURCE_LINK_ON_THE_WAY);
    case Reach::Missing:
    case Reach::NotAFolder:
        break;
    }
    throw OsError(folder.why, to_native_path(file_path));
}

CopyUniqueFilesWorker::Outcome CopyUniqueFilesWorker::copy_one(const QString& file_path,
                                                               QList<CopyDetail>& details) {
    if (!platform::fs().exists(to_native_path(file_path), true)) {
        qCWarning(lc, "File not found: %s", qUtf8Printable(file_path));
        details.append(failed_detail(file_path, QStringLiteral("File not found")));
        return Outcome::Failed;
    }
    auto fail = [&](const std::exception& e) {
        // Once the held output folder is gone, that is why every file fails.
        const QString reason = output_removed() ? OUTPUT_GONE : exception_text(e);
        details.append(failed_detail(file_path, reason));
        Q_EMIT status(QStringLiteral("Failed to copy: ") + rules().name(file_path));
        log_failure(lc(), QStringLiteral("Failed to copy %1").arg(file_path), e);
        return Outcome::Failed;
    };
    try {
        // The file as listed, its folder resolved once: where it lies below its
        // source folder, both to name its copy and to reach it.
        const QString resolved_file = resolved_as_listed(file_path);
        const auto root = root_of_resolved(resolved_file, source_dirs, &resolved_sources_);
        if (!root) {
            qCWarning(lc, "Could not find root directory for %s", qUtf8Printable(file_path));
            details.append(
                failed_detail(file_path, QStringLiteral("Could not determine source root")));
            return Outcome::Failed;
        }
        if (output_gone_) {
            throw OutputGone(OUTPUT_GONE);
        }
        if (output_moved_) {
            throw OutputGone(OUTPUT_MOVED);
        }
        const auto rel = relative_to_root(resolved_file, *root);
        if (!rel || rel->isEmpty()) {
            throw std::invalid_argument("the file is not inside its source folder");
        }
        QStringList parts = keep_structure ? *rel : QStringList{rules().name(file_path)};
        if (parts.isEmpty()) {
            throw std::invalid_argument("the file is not inside its source folder");
        }
        const QString name = parts.takeLast();
        if (!is_entry_name(name)) {
            throw CopyRefused();
        }
        const Source source = reach_source(file_path, *root, *rel);
        // The folder the copy goes into is reached from the held output folder
        // one real folder after the other, and made so, never through a link: a
        // link in Copy To must not carry a copy, or a new folder, anywhere else.
        Placed placed;
        for (int tries = 0;; ++tries) {
            const HeldFolders::Handle folder = folder_in_output(parts);
            const QString folder_text = output_.shown_below(parts);
            sweep_partial_copies(*folder, folder_text);
            // Whatever is there stays: a taken name gets a numbered form.
            try {
                placed = place(source, *folder, folder_text, join_parts(output_dir, parts), name);
                break;
            } catch (const OutputPlaceMoved&) {
                if (tries == 2) {
                    throw SourceRefused(FOLDER_MOVED);
                }
            }
        }
        if (!placed.copied) {
            qCInfo(lc, "Already in the output folder: %s as %s", qUtf8Printable(file_path),
                   qUtf8Printable(placed.path));
            details.append(
                CopyDetail{file_path, placed.path, std::nullopt, QStringLiteral("present")});
            return Outcome::Present;
        }
        details.append(CopyDetail{file_path, placed.path, std::nullopt, QStringLiteral("success")});
        return Outcome::Copied;
    } catch (const CopyCancelled& e) {
        details.append(failed_detail(file_path, exception_text(e)));
        return Outcome::Failed;
    } catch (const std::system_error& e) {
        if (is_out_of_open_files(e.code())) {
            // Every copy after it would fail alike: the run says so once and stops.
            qCWarning(lc, "Stopped: no more files may be opened (%s) at %s",
                      e.code().message().c_str(), qUtf8Printable(file_path));
            return Outcome::Stopped;
        }
        return fail(e);
    } catch (const std::invalid_argument& e) {
        return fail(e);
    } catch (const OutputGone& e) {
        return fail(e);
    } catch (const CopyReplaced& e) {
        return fail(e);
    } catch (const SourceRefused& e) {
        return fail(e);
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
        for (std::int64_t i = 0; i < total && !counts_.stopped_for_open_files; ++i) {
            if (is_cancelled()) {
                break;
            }
            // Read, never written: the list stays shared with the run's, not copied.
            switch (copy_one(files_to_copy.at(static_cast<qsizetype>(i)), details)) {
            case Outcome::Stopped:
                counts_.stopped_for_open_files = true;
                continue;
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
        if (counts_.stopped_for_open_files) {
            Q_EMIT status(QStringLiteral("Stopped — ") + QString::number(counts_.copied) +
                          QStringLiteral(" files copied; the system lets Mervak open too few "
                                         "files at once for this run."));
        } else {
            Q_EMIT status(QStringLiteral("Copy complete! ") + QString::number(counts_.copied) +
                          QStringLiteral(" files copied, ") + QString::number(counts_.failed) +
                          QStringLiteral(" failed."));
        }
        CopyRunResult result = counts_;
        result.details = details;
        Q_EMIT job_finished(QVariant::fromValue(result));
    });
    let_go_of_sources();
}

void CopyUniqueFilesWorker::let_go_of_sources() {
    // A large run holds thousands of source folders open and a memo per folder
    // and name: closed and freed here, on the worker's thread, rather than with
    // the worker on the window's.
    std::map<QString, HeldFolders>().swap(held_sources_);
    QHash<QString, QString>().swap(resolved_sources_);
    QHash<QString, std::int64_t>().swap(next_number_);
    QSet<QString>().swap(swept_folders_);
    journal_.reset(); // holding no record, it goes
    temporaries_.reset();
}

QVariant CopyUniqueFilesWorker::cancel_report() const {
    return QVariant::fromValue(counts_);
}

} // namespace mervak
