/*
 * Records each empty placeholder or temporary in a file before it is made, and later finds the
 * records a killed process left behind. A recorder opens its file at the first record, drops the
 * latest one when told its work is over, and on closing deletes a file it created if no record is
 * left. A later copy lists the journals whose header names its own output folder, then the status
 * checks decide whether a file found on disk fits a record before it is removed.
 */
#include "move_history/placeholder_records.h"

#include "platform/file_system.h"
#include "platform/input_file.h"
#include "platform/os_error.h"
#include "platform/path_rules.h"
#include "platform/user_folders.h"
#include "utils/errors.h"
#include "utils/json_writer.h"
#include "utils/logging.h"

#include <QCoreApplication>
#include <QLoggingCategory>

#include <nlohmann/json.hpp>

#include <cmath>
#include <string>
#include <string_view>
#include <utility>

namespace mervak {

namespace {

Q_LOGGING_CATEGORY(lc, "Mervak.move_history")

using namespace std::chrono;
using Json = nlohmann::json;

const PathRules& rules() {
    return PathRules::native();
}

// The first line of a copy's journal, read for its output folder alone.
constexpr std::size_t MAX_HEADER_BYTES = 64 * 1024;

// Gives the output folder named in a journal's header, or nothing when the header is cut short,
// longer than the limit, not a JSON object or without a text "output". A file that cannot be read
// throws instead, which copy_journals_into catches for each journal.
std::optional<QString> journal_output(const QString& path) {
    platform::InputFile in(to_native_path(path));
    std::string head(MAX_HEADER_BYTES, '\0');
    head.resize(in.read_full(head.data(), head.size()));
    const std::size_t end = head.find_first_of("\r\n");
    if (end == std::string::npos) {
        return std::nullopt; // no whole header: nothing was made after it
    }
    // With exceptions turned off, broken JSON comes back as a discarded value, which the object
    // check below turns away.
    const Json value =
        Json::parse(head.begin(), head.begin() + static_cast<std::ptrdiff_t>(end), nullptr, false);
    if (!value.is_object()) {
        return std::nullopt;
    }
    const auto output = value.find("output");
    if (output == value.end() || !output->is_string()) {
        return std::nullopt;
    }
    return QString::fromStdString(output->get<std::string>());
}

} // namespace

std::int64_t placeholder_time_now() {
    return duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count();
}

// A recorded time of 0 counts as unknown and matches nothing. With a record made at 100 s, stamps
// from 97 s to 130 s pass.
bool may_be_placeholder(const platform::Status& st, std::int64_t made_ns) {
    if (st.type != platform::EntryType::Regular || st.size != 0 || made_ns == 0) {
        return false;
    }
    // The status holds seconds as a double. Rounding at today's dates stays under a microsecond,
    // far below the margins of whole seconds.
    const double stamp_ns = st.mtime * 1e9;
    return stamp_ns >= static_cast<double>(made_ns - PLACEHOLDER_STAMP_BEFORE.count()) &&
           stamp_ns <= static_cast<double>(made_ns + PLACEHOLDER_STAMP_AFTER.count());
}

// Unlike a placeholder, a temporary has no latest stamp, as writing may go on long after the
// record. For a 10-byte source stamped 40 s and a record made at 100 s, 4 bytes stamped 98 s pass,
// while a stamp of 41 s passes only with all 10 bytes.
bool may_be_temporary(const platform::Status& st, const RecordedTemporary& t) {
    if (st.type != platform::EntryType::Regular || t.made_ns == 0 || st.size > t.size) {
        return false;
    }
    const double stamp_ns = st.mtime * 1e9;
    if (stamp_ns >= static_cast<double>(t.made_ns - PLACEHOLDER_STAMP_BEFORE.count())) {
        return true; // written since its record
    }
    // Written whole, its source's times set, killed before it landed.
    return st.size == t.size && std::abs(stamp_ns - static_cast<double>(t.mtime_ns)) <=
                                    static_cast<double>(PLACEHOLDER_STAMP_BEFORE.count());
}

bool remove_placeholder_at(const platform::FolderHandle& folder, const platform::path& name,
                           const platform::Status& there) {
    platform::Status now;
    std::error_code ec;
    // The status is read again just before the removal, and the chain stops at the first mismatch.
    // The ctime also tells apart a file that was filled and emptied again since `there` was read,
    // which inode and size would not show.
    return platform::fs().status_at(folder, name, now, ec) && now.inode == there.inode &&
           now.size == 0 && now.ctime_ns == there.ctime_ns &&
           platform::fs().remove_file_at(folder, name, ec);
}

PlaceholderRecorder::PlaceholderRecorder(QString path, QString header)
    : path_(std::move(path)), header_(std::move(header)) {}

PlaceholderRecorder::~PlaceholderRecorder() {
    close();
}

bool PlaceholderRecorder::record(const QString& place) {
    return write_record(placeholder_record(place, placeholder_time_now()));
}

bool PlaceholderRecorder::record_temporary(RecordedTemporary temporary) {
    temporary.made_ns = placeholder_time_now();
    return write_record(temporary_record(temporary));
}

// Opens the file at the first record, so a recorder that never records touches nothing on disk. If
// opening fails, `file_` stays null and the next record tries again.
bool PlaceholderRecorder::write_record(const QString& record) {
    try {
        QByteArray line;
        if (!file_) {
            const bool made_here = !header_.isEmpty();
            if (!made_here && !file_ends_at_line_end(path_)) {
                line += "\r\n"; // glued onto a line cut short, neither would read
            }
            file_ = platform::fs().open_append(to_native_path(path_), made_here);
        }
        // The header shares one write with its record, so taking that write back removes both and
        // leaves the file empty.
        if (!header_.isEmpty() && !header_written_) {
            line += header_.toUtf8() + "\r\n";
        }
        line += record.toUtf8() + "\r\n";
        file_->write(std::string_view(line.constData(), static_cast<std::size_t>(line.size())));
        // Set only once the write has returned: after a throw the header still counts as missing
        // and goes in with the next record.
        header_written_ = true;
        record_stands_ = true;
        ++records_left_;
        return true;
    } catch (const std::system_error& e) {
        log_failure(lc(), QStringLiteral("Could not record a placeholder in %1").arg(path_), e);
        return false;
    }
}

// Undoes one write at most; a second call without a new record does nothing. After records A and B
// it removes B, and A stays counted, so `close` keeps the file.
void PlaceholderRecorder::take_back() noexcept {
    if (!file_ || !record_stands_) {
        return;
    }
    // Cleared before the attempt, so a failed one is not repeated. The count then stays up, and
    // `close` leaves the file with its record in place.
    record_stands_ = false;
    try {
        file_->take_back_last_write();
        --records_left_;
        if (records_left_ == 0 && !header_.isEmpty()) {
            header_written_ = false; // the header went with its first record
        }
    } catch (const std::exception& e) {
        // The line stays: the next run finds the placeholder gone or replaced.
        log_failure(
            lc(), QStringLiteral("Could not take back a placeholder's record in %1").arg(path_), e);
    }
}

// Does nothing when no file was opened, so a file that already stood at the path and made the
// exclusive open fail is not deleted.
void PlaceholderRecorder::close() noexcept {
    if (!file_) {
        return;
    }
    try {
        file_->close();
    } catch (const std::exception& e) {
        log_failure(lc(), QStringLiteral("Could not close %1").arg(path_), e);
    }
    // The handle goes before the removal, since some systems refuse to delete an open file.
    file_.reset();
    if (!header_.isEmpty() && records_left_ == 0) {
        std::error_code ec;
        platform::fs().remove_file(to_native_path(path_), ec);
    }
}

namespace {

QString copy_journal_folder() {
    return rules().join(from_native_path(platform::user_data_folder()), QStringLiteral("copies"));
}

} // namespace

QString copy_journal_dir() {
    const QString dir = copy_journal_folder();
    std::error_code ec;
    if (!platform::fs().create_directories(to_native_path(dir), ec)) {
        throw OsError(ec, to_native_path(dir));
    }
    return dir;
}

// The process id keeps two processes apart, and the clock count's last six digits separate copies
// started close together in one: 7001000042 gives 42, without leading zeros. Should a name still
// clash, the exclusive open fails and the record is refused.
QString new_copy_journal_path() {
    const TimePoint now = current_time();
    return rules().join(
        copy_journal_dir(),
        format_file_stamp(now) + u'-' + QString::number(QCoreApplication::applicationPid()) + u'-' +
            QString::number(now.time_since_epoch().count() % 1000000) + QStringLiteral(".jsonl"));
}

// Must stay on one line with the key "output", because journal_output reads up to the first line
// break and looks for that key.
QString copy_journal_header(const QString& output) {
    return json::Object()
        .add(QStringLiteral("version"), json::number(std::int64_t{FORMAT_VERSION}))
        .add_string(QStringLiteral("started"), format_moment(current_time()))
        .add_string(QStringLiteral("output"), output)
        .text();
}

QList<CopyJournal> copy_journals_into(const QString& output, const QString& except) {
    QList<CopyJournal> out;
    try {
        // Looked at, never made: a copy that leaves no placeholder leaves no folder.
        const QString dir = copy_journal_folder();
        platform::Status st;
        std::error_code ec;
        if (!platform::fs().status(to_native_path(dir), false, st, ec) ||
            st.type != platform::EntryType::Directory) {
            return out;
        }
        const QString key = rules().comparison_key(output);
        for (const platform::DirEntry& e : platform::fs().listing(to_native_path(dir))) {
            const QString name = from_native_name(e.name);
            if (e.type != platform::EntryType::Regular || !name.endsWith(u".jsonl")) {
                continue;
            }
            const QString path = rules().join(dir, name);
            // The running copy's own journal is left out, or its live records would pass for
            // leftovers.
            if (rules().comparison_key(path) == rules().comparison_key(except)) {
                continue;
            }
            // Caught for each journal, so one that cannot be read does not hide the others.
            // Records are read only after the header matches.
            try {
                const std::optional<QString> into = journal_output(path);
                if (into && rules().comparison_key(*into) == key) {
                    out.append(CopyJournal{path, read_placeholder_records(path),
                                           read_temporary_records(path)});
                }
            } catch (const std::system_error& e) {
                log_failure(lc(), QStringLiteral("Could not read %1").arg(path), e);
            }
        }
    } catch (const std::system_error& e) {
        log_failure(lc(), QStringLiteral("Could not list the copies' journals"), e);
    }
    return out;
}

// The error is dropped: a journal that could not be removed is simply listed again by a later copy
// into the same output.
void remove_copy_journal(const QString& path) noexcept {
    std::error_code ec;
    platform::fs().remove_file(to_native_path(path), ec);
}

} // namespace mervak
