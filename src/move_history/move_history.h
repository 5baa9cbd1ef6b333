#pragma once

// The move history: one JSON-lines run file per move run that recorded anything,
// so that the run can be put back later; the newest KEEP_RUNS files are kept.

#include <QDateTime>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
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

// One recorded run, as the revert list shows it.
struct Run {
    QString path;
    Moment started;
    QStringList roots;
    QList<std::pair<QString, QString>> moves; // (source, destination), in file order
    QStringList removed_folders;
    std::optional<Moment> reverted;

    bool is_reverted() const { return reverted.has_value(); }
};

// The writer of one run's file. Used by one thread at a time.
class MoveHistory {
public:
    explicit MoveHistory(QStringList roots);
    MoveHistory(QStringList roots, TimePoint started);
    ~MoveHistory();
    MoveHistory(const MoveHistory&) = delete;
    MoveHistory& operator=(const MoveHistory&) = delete;

    // Counts the move, then writes its record. Never throws; answers whether the
    // line reached the file.
    bool record_move(const QString& source, const QString& destination);
    // Writes one removed-folder record. Never throws; answers whether it was written.
    bool record_removed_folder(const QString& folder);

    // Every record_move call so far, written or not.
    int moves_recorded() const { return _moves_recorded; }
    // Moves whose line could not be written: a revert cannot put these back.
    int unrecorded_moves() const { return _unrecorded_moves; }
    // Records of every kind that could not be written.
    int unwritten_records() const { return _unwritten_records; }

    // The run file once the first record named it.
    const std::optional<QString>& path() const { return _path; }
    TimePoint started() const { return _started; }

    void close();

private:
    bool _write(const QString& record);
    void _open();
    void _close_handle() noexcept;

    QStringList _roots;
    TimePoint _started;
    std::optional<QString> _path;
    std::unique_ptr<platform::AppendFile> _handle;
    std::optional<std::pair<std::uint64_t, std::uint64_t>> _open_identity;
    int _moves_recorded = 0;
    int _unrecorded_moves = 0;
    int _unwritten_records = 0;
};

// The history folder, created first (with its parents). Throws OsError.
QString history_dir();

// Every run file that loads and holds at least one move, newest name first.
// A failure to create or list the folder passes on.
QList<Run> list_runs();

// The run of one file; none when it cannot be read or holds no JSON object.
std::optional<Run> load_run(const QString& path);

// Appends a revert record with the current time. Never throws; answers whether
// the record was written.
bool mark_reverted(const QString& path);

// Deletes every run file but the first `keep` by name, newest first. A file that
// a writer of this process holds open is never deleted; a deletion that fails is
// passed over. A failure to create or list the folder passes on as OsError.
void prune(int keep = KEEP_RUNS);

} // namespace mervak

Q_DECLARE_METATYPE(mervak::Run)
