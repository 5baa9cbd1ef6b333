#pragma once

// The move history: one JSON-lines run file per move run that recorded anything,
// so that the run can be put back later; the newest KEEP_RUNS files are kept.

#include "move_history/run_lock.h"

#include <QDateTime>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <system_error>
#include <utility>

namespace mervak {

namespace platform {
class AppendFile;
}

inline constexpr int FORMAT_VERSION = 1;
inline constexpr int KEEP_RUNS = 20;

using TimePoint = std::chrono::sys_time<std::chrono::microseconds>;

// A stored date and time: the instant, and the UTC offset it was written with
// (0 for UTC and for a time written without an offset, which is read as UTC).
struct Moment {
    TimePoint instant{};
    std::int32_t offset_seconds = 0;

    // The same instant at the written offset (milliseconds kept).
    QDateTime to_qdatetime() const;
    friend bool operator==(const Moment&, const Moment&) = default;
};

// "2024-03-05T14:07:09.123456+00:00"; the fraction is left out when it is zero.
QString format_moment(TimePoint t);
// "20240305-140709", the stem of a run file's name.
QString format_file_stamp(TimePoint t);
// ISO 8601 date and time: "YYYY-MM-DD", then optionally "T" (or a blank) and
// "HH:MM", ":SS", a fraction after "." or ",", and "Z", "+HH:MM", "+HHMM" or "+HH".
std::optional<Moment> parse_moment_text(const QString& text);
TimePoint current_time();

// A moved file as its move saw it: a revert puts back only that file. Not its
// device, which changes when a disk is plugged in again.
struct MovedFile {
    std::uint64_t inode = 0; // the file ID on Windows
    std::int64_t size = 0;
    double mtime = 0.0;
    // The upper half of a 128-bit file ID (ReFS); 0 elsewhere, and in records
    // written before it was kept.
    std::uint64_t inode_high = 0;
    // When the file was made (ns since 1970); 0 where the file system keeps no
    // birth time that lasts across a rename, and in records written before it
    // was kept.
    std::int64_t birth_ns = 0;
    // Where the move took its destination's name with a placeholder (a drive
    // that can neither rename without replacing nor link): the time taken
    // right before the placeholder was made (ns since 1970); 0 for none.
    std::int64_t placeholder_ns = 0;
    friend bool operator==(const MovedFile&, const MovedFile&) = default;
};

// The identity (inode, file ID) of each root as the run held it, in the order
// of the roots; none for a root the run did not hold, and for every root of a
// run file written before roots were recorded so.
using RootIds = QList<std::optional<std::uint64_t>>;

// What the volume of a root keeps of its files, as the run found it: a revert
// knows a moved file by what lasts there.
struct RootVolume {
    QString name; // the file system's name ("ext4", "fuse.exfat", "FAT32")
    // A file keeps its identity across a rename and a remount (not on FAT and
    // exFAT, where it is the place of the entry).
    bool stable_ids = true;
    // A file's birth time lasts across a rename, so it tells the file (not on
    // an overlay, whose rename copies a lower layer's file up, born anew).
    bool birth_times = false;
    friend bool operator==(const RootVolume&, const RootVolume&) = default;
};
// Beside the roots, in their order; none for a root not recorded so (every
// root of an older run file).
using RootVolumes = QList<std::optional<RootVolume>>;
// The upper halves of the roots' identities (ReFS), beside the roots; empty
// where every one is 0.
using RootIdsHigh = QList<std::uint64_t>;

// One recorded run with every record it holds, as a revert puts it back.
struct Run {
    QString path;
    Moment started;
    QStringList roots;
    QList<std::pair<QString, QString>> moves; // (source, destination), in file order
    QStringList removed_folders;
    std::optional<Moment> reverted;
    RootIds root_ids;
    // The moved file of each move, by its place in `moves`; none (or past the
    // end) for a move recorded without it.
    QList<std::optional<MovedFile>> moved_files;
    RootVolumes root_volumes;
    RootIdsHigh root_ids_high;
    // Whole lines of the file that read as no record (not JSON, a record's
    // texts not texts, longer than a record may be): each may stand for a file
    // aside, so a revert never calls the run put back while there are any.
    qsizetype unreadable_records = 0;

    bool is_reverted() const { return reverted.has_value(); }
    std::optional<MovedFile> moved_file(qsizetype move) const {
        return move < moved_files.size() ? moved_files[move] : std::nullopt;
    }
    std::optional<RootVolume> root_volume(qsizetype root) const {
        return root < root_volumes.size() ? root_volumes[root] : std::nullopt;
    }
    std::uint64_t root_id_high(qsizetype root) const {
        return root < root_ids_high.size() ? root_ids_high[root] : 0;
    }
};

// What a run file was when it was read (its own entry, links not followed): a
// later change to it shows as another stamp.
struct RunFileStamp {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    double mtime = 0.0;
    std::int64_t ctime_ns = 0;
    friend bool operator==(const RunFileStamp&, const RunFileStamp&) = default;
};

// One recorded run as the revert list shows it: its records counted as the
// file was read, not kept, so that listing a full history costs little.
struct RunSummary {
    QString path;
    Moment started;
    QStringList roots;
    qsizetype move_count = 0;
    qsizetype removed_folder_count = 0;
    std::optional<Moment> reverted;
    RunFileStamp stamp;
    RootIds root_ids;
    RootVolumes root_volumes;
    RootIdsHigh root_ids_high;
    qsizetype unreadable_record_count = 0; // as Run::unreadable_records

    bool is_reverted() const { return reverted.has_value(); }
};

// The writer of one run's file. Used by one thread at a time. Roots and paths
// are recorded absolute, so that a run started from a relative path can be put
// back from any current folder.
class MoveHistory {
public:
    explicit MoveHistory(QStringList roots);
    MoveHistory(QStringList roots, TimePoint started);
    ~MoveHistory();
    MoveHistory(const MoveHistory&) = delete;
    MoveHistory& operator=(const MoveHistory&) = delete;

    // Whether the next record can be written: the run file is open (opened now
    // when it is not yet) and no record has failed. A mover asks before every
    // change, so that nothing changes that could not be recorded. The header goes
    // in with the first record, in one write, so that no file holds a header
    // alone. Never throws.
    bool ready();

    // Writes the record of a move about to be made, and counts the move once the
    // line is in. The record comes before the act: a move whose line did not go in
    // must not be made. Never throws; a line is written whole or not at all.
    // With `moved`, the record names the file itself, so that a revert never
    // takes another one for it.
    bool record_move(const QString& source, const QString& destination,
                     const std::optional<MovedFile>& moved = std::nullopt);
    // The identity of a root as the run holds it, for the header: a revert then
    // puts nothing into another folder that took the root's name. Given before
    // the first record; a root not among the history's roots is passed over.
    void set_root_id(const QString& root, std::uint64_t id, std::uint64_t id_high = 0);
    // What the root's volume keeps, for the header, given as set_root_id is.
    void set_root_volume(const QString& root, const RootVolume& volume);
    // Writes the record of a folder about to be removed. Never throws; answers
    // whether it was written.
    bool record_removed_folder(const QString& folder);
    // Takes the last record back after its act failed: the file is cut back to
    // where that line began, and a move no longer counts. Never throws; answers
    // whether the line went.
    bool take_back_last_record();
    // The last record, a move's, written again with the time right before its
    // destination's placeholder is made (MovedFile::placeholder_ns), so that the
    // next run or revert knows a placeholder a kill left for its own. Never
    // throws; false when the move is no longer recorded (nothing may be made).
    bool record_placeholder_of_last_move(std::int64_t made_ns);

    // Moves recorded so far (and not taken back): the moves made.
    int moves_recorded() const { return moves_recorded_; }
    // Records of every kind that could not be written.
    int unwritten_records() const { return unwritten_records_; }
    // What the system answered to the last record that could not be written.
    const std::error_code& last_failure() const { return last_failure_; }

    // Takes the lock that lets one move or revert run at a time, and holds it
    // until close. Throws std::runtime_error, with the text the run ends with,
    // when another run holds it or it cannot be taken.
    void hold_run_lock();
    const RunLock& run_lock() const { return run_lock_; }

    // The run file once the first record named it; none again when the file
    // held no record at its close and was removed.
    const std::optional<QString>& path() const { return path_; }
    TimePoint started() const { return started_; }
    // The roots as recorded (absolute).
    const QStringList& roots() const { return roots_; }

    // Closes the run file; one that holds no record (every act it recorded
    // failed and was taken back) is removed: a run that records nothing leaves
    // no file.
    void close();

private:
    bool write_record(const QString& record);
    void open_file();
    void close_handle() noexcept;
    // Removes the open run file when it holds no record. Never throws.
    void remove_if_no_record() noexcept;

    QStringList roots_;
    RootIds root_ids_;
    RootIdsHigh root_ids_high_;
    RootVolumes root_volumes_;
    TimePoint started_;
    std::optional<QString> path_;
    std::unique_ptr<platform::AppendFile> handle_;
    std::optional<std::pair<std::uint64_t, std::uint64_t>> open_identity_;
    int moves_recorded_ = 0;
    int unwritten_records_ = 0;
    std::error_code last_failure_;
    bool last_record_was_move_ = false;
    // The last write is still there to be taken back.
    bool last_write_stands_ = false;
    struct LastMove {
        QString source;
        QString destination;
        std::optional<MovedFile> moved;
    };
    std::optional<LastMove> last_move_;
    // Records written (and not taken back) into the run file, over all its
    // openings; writes into the open file; whether the open file's header is
    // written (with its first record) and went in with the last write.
    int records_written_ = 0;
    int writes_since_open_ = 0;
    bool header_in_file_ = false;
    bool last_write_had_header_ = false;
    // The open file's last line has no line end yet (a write cut short by a
    // kill): the next record begins with one, and the last write paid it.
    bool line_end_owed_ = false;
    bool last_write_paid_line_end_ = false;
    RunLock run_lock_;
};

// The longest record line a run file may hold; a longer one is skipped unread.
inline constexpr std::size_t MAX_RECORD_BYTES = 4 * 1024 * 1024;

// The history folder, created first (with its parents). Throws OsError.
QString history_dir();

// Every run file that reads and holds at least one move or removed folder (so
// that what it removed can be put back), or a record that does not read,
// newest name first, as summaries: each
// file is read line by line and its records counted, none kept. Only regular
// files are run files. A failure to create or list the folder passes on.
QList<RunSummary> list_runs();

// The summary of one file, counted as load_run would read it; none when it
// cannot be read or holds no JSON object. Never throws.
std::optional<RunSummary> summarize_run(const QString& path);

// The run of one file; none when it cannot be read or holds no JSON object.
// Never throws: the file is read line by line, each line bounded.
std::optional<Run> load_run(const QString& path);

// One record of a run file, as a revert reads them one at a time.
struct RunRecord {
    enum class Kind { Move, RemovedFolder };
    Kind kind = Kind::Move;
    QString first;                  // the move's source, or the removed folder
    QString second;                 // the move's destination
    std::optional<MovedFile> moved; // the moved file, when the move names it
};

// The moves and removed folders of one run file, read one at a time in file
// order exactly as load_run reads them, holding nothing of the file but the line
// in hand. What load_run skips is skipped here without a message: reading the
// file to list or check it has logged that already.
class RunRecordReader {
public:
    // Opens the file, to hand out the kinds asked for. Throws OsError.
    RunRecordReader(const QString& path, bool moves, bool removed_folders);
    ~RunRecordReader();
    RunRecordReader(const RunRecordReader&) = delete;
    RunRecordReader& operator=(const RunRecordReader&) = delete;
    // The next record of a kind asked for; false at the end. Throws OsError.
    bool next(RunRecord& out);

private:
    struct State;
    std::unique_ptr<State> state_;
};

// The run that a summary was made of, read now with every record.
struct ListedRun {
    enum class State {
        Loaded,    // `run` holds it
        Gone,      // no file is at the path any more
        Changed,   // the file, or what it records, is not what was summarized
        Unreadable // the file is there but cannot be read: `reason` says why
    };
    State state = State::Unreadable;
    std::optional<Run> run;
    QString reason;
};
// Never throws. Without `with_records` the records are only counted against the
// summary and `run` holds the header's fields alone (path, start, roots, revert):
// a revert then reads the records one at a time with RunRecordReader.
ListedRun load_listed_run(const RunSummary& listed, bool with_records = true);

// A move recorded with its destination's placeholder (placeholder_ns set).
struct PlaceholderMove {
    QString source;
    QString destination;
    MovedFile moved;
};
// Such moves of every run file in the history (a run killed between its
// placeholder and the rename over it left them), each file read line by line;
// only lines that name a placeholder are parsed. Never throws: a file that
// cannot be read is logged and passed over.
QList<PlaceholderMove> moves_with_placeholders();

// A placeholder recorded on a line of its own (a revert's, in the run file it
// puts back; a copy's, in its journal): {"placeholder": PLACE, "made_ns": N}.
struct RecordedPlaceholder {
    QString place;
    std::int64_t made_ns = 0;
};
QString placeholder_record(const QString& place, std::int64_t made_ns);
// The placeholder records of one file, in file order. Throws OsError.
QList<RecordedPlaceholder> read_placeholder_records(const QString& path);

// A copy's temporary recorded in its journal right before it is made, where
// the volume keeps no mark of ours: {"temporary": PLACE, "made_ns": N,
// "size": S, "mtime_ns": M}, with the size and modification time the copy
// takes from its source once written whole.
struct RecordedTemporary {
    QString place;
    std::int64_t made_ns = 0;
    std::int64_t size = 0;
    std::int64_t mtime_ns = 0;
};
QString temporary_record(const RecordedTemporary& t);
// The temporary records of one file, in file order. Throws OsError.
QList<RecordedTemporary> read_temporary_records(const QString& path);
// Whether the file's last byte ends a line (an empty file does); false when it
// cannot be read. Never throws.
bool file_ends_at_line_end(const QString& path) noexcept;

// Appends a revert record with the current time, on a line of its own also
// when the file's last line has no line end. Never throws; answers whether the
// record was written.
bool mark_reverted(const QString& path);

// Deletes every run file but `keep`: the newest by name, with runs already
// reverted going before any run that still has files aside. Only names that are
// this program's time stamps count, and not one dated more than a day ahead (a
// clock once set wrong): those are neither counted nor deleted. A file that a
// writer of this process holds open is never deleted; a deletion that fails is
// passed over. A failure to create or list the folder passes on as OsError.
void prune(int keep = KEEP_RUNS);

} // namespace mervak

Q_DECLARE_METATYPE(mervak::Run)
Q_DECLARE_METATYPE(mervak::RunSummary)
