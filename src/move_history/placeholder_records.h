#pragma once

// Placeholders as the program's own records. Where a drive can neither rename
// without replacing nor link (FUSE mounts of FAT and exFAT), a rename first
// takes its target's name with an empty file; a process killed before the
// rename over it leaves that file at a user's name. Each placeholder is
// therefore recorded before it is made, and the next run or revert that finds
// it removes it before it acts.
//
// There an inode is made at mount and times are kept in steps of up to two
// seconds, so a placeholder is known by what lasts: its record (the place,
// and the time right before it was made), an empty regular file there
// stamped within that time, and the act it stood for not done (its file still
// where the rename would have taken it from). A user's own file, which holds
// something or was made at another time, is never taken for one.

#include "move_history/move_history.h"
#include "platform/file_system.h"

#include <QString>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

namespace mervak {

// The coarsest step a drive keeps a time in (FAT: two seconds, rounded down),
// with a margin: a placeholder's stamp may come that much before its record.
inline constexpr std::chrono::nanoseconds PLACEHOLDER_STAMP_BEFORE = std::chrono::seconds(3);
// A placeholder is made right after its record goes in; a stamp later than
// this is a file made since.
inline constexpr std::chrono::nanoseconds PLACEHOLDER_STAMP_AFTER = std::chrono::seconds(30);

// Now, in ns since 1970, as a placeholder's record holds it.
std::int64_t placeholder_time_now();

// Whether `st` (links not followed) can show the placeholder recorded at
// `made_ns`: an empty regular file stamped within the time around it.
bool may_be_placeholder(const platform::Status& st, std::int64_t made_ns);

// Removes the placeholder `there` (as read before, links not followed) at
// `name` in `folder`, only while that name still shows that very empty file;
// false where it shows anything else or the removal failed.
bool remove_placeholder_at(const platform::FolderHandle& folder, const platform::path& name,
                           const platform::Status& there);

// Writes placeholder records into one file, each right before its placeholder
// is made, and takes each back once its rename is over (done or not): the
// file keeps a record only where a process died in between. Used by one
// thread at a time.
class PlaceholderRecorder {
public:
    // Appends to the file at `path`. With a `header`, the file is made new
    // (exclusively) with the first record and the header goes in with it, and
    // `close` removes it again when it holds nothing else; without one, it is
    // an existing file (a run file) that is continued.
    PlaceholderRecorder(QString path, QString header = {});
    ~PlaceholderRecorder();
    PlaceholderRecorder(const PlaceholderRecorder&) = delete;
    PlaceholderRecorder& operator=(const PlaceholderRecorder&) = delete;

    // Writes the record of a placeholder about to be made at `place`. Never
    // throws; false when it did not go in (then nothing may be made).
    bool record(const QString& place);
    // Writes the record of a copy's temporary about to be made (its time is
    // set here). Never throws; false when it did not go in.
    bool record_temporary(RecordedTemporary temporary);
    // Takes the last record back. Never throws.
    void take_back() noexcept;
    // Closes the file, and removes it when this recorder made it and it holds
    // nothing but its header. Never throws.
    void close() noexcept;

    const QString& path() const { return path_; }

private:
    bool write_record(const QString& line);

    QString path_;
    QString header_;
    std::unique_ptr<platform::AppendFile> file_;
    bool header_written_ = false;
    bool record_stands_ = false;
    int records_left_ = 0; // records in the file that were not taken back
};

// The folder of the copies' journals ("copies" beside the history folder),
// created first. Throws OsError.
QString copy_journal_dir();
// A new journal's path and header for a copy into `output` started now.
QString new_copy_journal_path();
QString copy_journal_header(const QString& output);

// The journal of an earlier copy into the same output folder, and the
// placeholders and temporaries it still records.
struct CopyJournal {
    QString path;
    QList<RecordedPlaceholder> placeholders;
    QList<RecordedTemporary> temporaries;
};

// Whether `st` (links not followed) can show the temporary recorded as `t`: a
// regular file no larger than its source, written since its record, or whole
// with its source's time; a file made before the record (a user's) is not.
bool may_be_temporary(const platform::Status& st, const RecordedTemporary& t);
// The journals of copies into `output` (compared as paths are), but the one at
// `except`; the folder is not made. Never throws: what cannot be read is
// logged and passed over.
QList<CopyJournal> copy_journals_into(const QString& output, const QString& except);
// Removes a journal whose placeholders were dealt with. Never throws.
void remove_copy_journal(const QString& path) noexcept;

} // namespace mervak
