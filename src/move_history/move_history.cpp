#include "move_history/move_history.h"

#include "platform/file_system.h"
#include "platform/input_file.h"
#include "platform/os_error.h"
#include "platform/path_rules.h"
#include "utils/json_writer.h"
#include "utils/logging.h"
#include "utils/text_format.h"

#include <QDir>
#include <QLoggingCategory>
#include <QMutex>
#include <QMutexLocker>
#include <QSet>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace mervak {

namespace {

Q_LOGGING_CATEGORY(lc, "Mervak.move_history")

using namespace std::chrono;
using Json = nlohmann::json;
using Identity = std::pair<std::uint64_t, std::uint64_t>;

const PathRules& rules() {
    return PathRules::native();
}

// Run files held open for writing by this process, by device and inode: the
// prune step passes over them (unlinking an open file succeeds on POSIX).
QMutex g_open_mutex;
QList<Identity> g_open_files;

bool is_open_for_writing(const Identity& id) {
    QMutexLocker lock(&g_open_mutex);
    return g_open_files.contains(id);
}

std::optional<Identity> identity_of(const QString& path) {
    platform::Status st;
    std::error_code ec;
    if (!platform::fs().status(to_native_path(path), false, st, ec)) {
        return std::nullopt;
    }
    return Identity{st.device, st.inode};
}

QString file_name_of(const QString& path) {
    return rules().name(path);
}

bool has_run_file_name(const std::string& native_name) {
    if (!is_valid_utf8(native_name)) {
        return false; // a name without a text form is never read or deleted
    }
    return from_native_name(native_name).toLower().endsWith(QStringLiteral(".jsonl"));
}

// The entries of the history folder named "*.jsonl", newest first.
QStringList run_files_newest_first() {
    const QString dir = history_dir();
    std::vector<QString> names;
    for (const auto& e : platform::fs().list_directory(to_native_path(dir))) {
        if (has_run_file_name(e.name)) {
            names.push_back(from_native_name(e.name));
        }
    }
    std::stable_sort(names.begin(), names.end(), [](const QString& a, const QString& b) {
        return code_point_less(b.toLower(), a.toLower());
    });
    QStringList out;
    for (const QString& n : names) {
        out << rules().join(dir, n);
    }
    return out;
}

// --- time stamps ---------------------------------------------------------------

bool read_digits(const QString& s, qsizetype& i, int count, int& value) {
    if (i + count > s.size()) {
        return false;
    }
    value = 0;
    for (int k = 0; k < count; ++k) {
        const QChar c = s[i + k];
        if (c < u'0' || c > u'9') {
            return false;
        }
        value = value * 10 + (c.unicode() - u'0');
    }
    i += count;
    return true;
}

bool read_char(const QString& s, qsizetype& i, char16_t c) {
    if (i < s.size() && s[i] == c) {
        ++i;
        return true;
    }
    return false;
}

// --- reading ---------------------------------------------------------------------

QByteArray read_whole_file(const QString& path) {
    platform::InputFile in(to_native_path(path));
    QByteArray bytes;
    char buffer[65536];
    for (;;) {
        const std::size_t got = in.read(buffer, sizeof buffer);
        if (got == 0) {
            break;
        }
        bytes.append(buffer, static_cast<qsizetype>(got));
    }
    return bytes;
}

// Lines ended by LF, CR LF or a lone CR; an unterminated last line counts too.
QList<QByteArray> split_lines(const QByteArray& bytes) {
    QList<QByteArray> lines;
    qsizetype start = 0;
    const qsizetype n = bytes.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char c = bytes[i];
        if (c == '\n' || c == '\r') {
            lines << bytes.mid(start, i - start);
            if (c == '\r' && i + 1 < n && bytes[i + 1] == '\n') {
                ++i;
            }
            start = i + 1;
        }
    }
    if (start < n) {
        lines << bytes.mid(start);
    }
    return lines;
}

// The JSON objects of one run file, in file order. Throws OsError.
std::vector<Json> _read_lines(const QString& path) {
    const QByteArray bytes = read_whole_file(path);
    std::vector<Json> objects;
    for (const QByteArray& line : split_lines(bytes)) {
        // The parser would skip a byte-order mark; a marked line is no record here.
        const bool has_bom = line.startsWith("\xEF\xBB\xBF");
        Json value =
            has_bom ? Json(Json::value_t::discarded)
                    : Json::parse(line.constData(), line.constData() + line.size(), nullptr, false);
        if (value.is_discarded()) {
            qCWarning(lc, "Skipping an incomplete record in %s",
                      qUtf8Printable(file_name_of(path)));
            continue;
        }
        if (value.is_object()) {
            objects.push_back(std::move(value));
        }
    }
    return objects;
}

std::optional<QString> text_of(const Json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) {
        return std::nullopt;
    }
    const std::string& s = it->get_ref<const std::string&>();
    return decode_utf8(s);
}

std::optional<Moment> _parse_moment(const Json* value) {
    if (!value || !value->is_string()) {
        return std::nullopt;
    }
    const std::string& s = value->get_ref<const std::string&>();
    return parse_moment_text(decode_utf8(s));
}

bool is_record(const Json& object) {
    return object.contains("source") || object.contains("removed_folder") ||
           object.contains("reverted");
}

Moment modification_moment(const QString& path) {
    const platform::Status st = platform::fs().status_or_throw(to_native_path(path), true);
    const auto us = static_cast<std::int64_t>(std::llround(st.mtime * 1e6));
    return Moment{TimePoint(microseconds(us)), 0};
}

QString revert_record(TimePoint when) {
    return json::Object().add_string(QStringLiteral("reverted"), format_moment(when)).text();
}

} // namespace

// --- time stamps -------------------------------------------------------------------

TimePoint current_time() {
    return floor<microseconds>(system_clock::now());
}

QString format_moment(TimePoint t) {
    const auto day = floor<days>(t);
    const year_month_day ymd{day};
    const hh_mm_ss<microseconds> hms{t - day};
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                  static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                  static_cast<int>(hms.seconds().count()));
    QString out = QString::fromLatin1(buf);
    const auto fraction = hms.subseconds().count();
    if (fraction != 0) {
        std::snprintf(buf, sizeof buf, ".%06lld", static_cast<long long>(fraction));
        out += QLatin1String(buf);
    }
    return out + QStringLiteral("+00:00");
}

QString format_file_stamp(TimePoint t) {
    const auto day = floor<days>(t);
    const year_month_day ymd{day};
    const hh_mm_ss<microseconds> hms{t - day};
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d%02u%02u-%02d%02d%02d", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                  static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                  static_cast<int>(hms.seconds().count()));
    return QString::fromLatin1(buf);
}

std::optional<Moment> parse_moment_text(const QString& text) {
    const QString s = text.trimmed();
    qsizetype i = 0;
    int y = 0, mo = 0, d = 0;
    if (!read_digits(s, i, 4, y) || !read_char(s, i, u'-') || !read_digits(s, i, 2, mo) ||
        !read_char(s, i, u'-') || !read_digits(s, i, 2, d)) {
        return std::nullopt;
    }
    const year_month_day ymd{year{y}, month{static_cast<unsigned>(mo)},
                             day{static_cast<unsigned>(d)}};
    if (!ymd.ok()) {
        return std::nullopt;
    }
    int h = 0, mi = 0, sec = 0;
    std::int64_t us = 0;
    if (i < s.size()) {
        if (s[i] != u'T' && s[i] != u't' && s[i] != u' ') {
            return std::nullopt;
        }
        ++i;
        if (!read_digits(s, i, 2, h) || !read_char(s, i, u':') || !read_digits(s, i, 2, mi)) {
            return std::nullopt;
        }
        if (read_char(s, i, u':')) {
            if (!read_digits(s, i, 2, sec)) {
                return std::nullopt;
            }
            if (i < s.size() && (s[i] == u'.' || s[i] == u',')) {
                ++i;
                int digits = 0;
                while (i < s.size() && s[i] >= u'0' && s[i] <= u'9') {
                    if (digits < 6) {
                        us = us * 10 + (s[i].unicode() - u'0');
                    }
                    ++digits;
                    ++i;
                }
                if (digits == 0) {
                    return std::nullopt;
                }
                for (int k = digits; k < 6; ++k) {
                    us *= 10;
                }
            }
        }
    }
    if (h > 23 || mi > 59 || sec > 59) {
        return std::nullopt;
    }
    int offset = 0;
    if (i < s.size()) {
        if (s[i] == u'Z' || s[i] == u'z') {
            ++i;
        } else if (s[i] == u'+' || s[i] == u'-') {
            const int sign = s[i] == u'-' ? -1 : 1;
            ++i;
            int oh = 0, om = 0;
            if (!read_digits(s, i, 2, oh)) {
                return std::nullopt;
            }
            if (read_char(s, i, u':')) {
                if (!read_digits(s, i, 2, om)) {
                    return std::nullopt;
                }
            } else if (i < s.size() && !read_digits(s, i, 2, om)) {
                return std::nullopt;
            }
            if (oh > 23 || om > 59) {
                return std::nullopt;
            }
            offset = sign * (oh * 3600 + om * 60);
        } else {
            return std::nullopt;
        }
    }
    if (i != s.size()) {
        return std::nullopt;
    }
    const auto local = sys_days(ymd) + hours(h) + minutes(mi) + seconds(sec) + microseconds(us);
    return Moment{TimePoint(local - seconds(offset)), offset};
}

QDateTime Moment::to_qdatetime() const {
    const auto ms = duration_cast<milliseconds>(instant.time_since_epoch()).count();
    QDateTime utc = QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
    return offset_seconds == 0 ? utc : utc.toOffsetFromUtc(offset_seconds);
}

// --- folder and pruning ---------------------------------------------------------------

QString history_dir() {
    QString base = qEnvironmentVariable("APPDATA");
    if (base.isEmpty()) {
        base = rules().join(rules().join(QDir::homePath(), QStringLiteral("AppData")),
                            QStringLiteral("Roaming"));
    }
    const QString dir =
        rules().join(rules().join(base, QStringLiteral("Mervak")), QStringLiteral("history"));
    std::error_code ec;
    if (!platform::fs().create_directories(to_native_path(dir), ec)) {
        throw OsError(ec, to_native_path(dir));
    }
    return dir;
}

void prune(int keep) {
    const QStringList files = run_files_newest_first();
    for (qsizetype i = std::max(keep, 0); i < files.size(); ++i) {
        const QString& file = files[i];
        if (const auto id = identity_of(file); id && is_open_for_writing(*id)) {
            continue;
        }
        std::error_code ec;
        platform::fs().remove_file(to_native_path(file), ec); // a failure leaves the file
    }
}

// --- writer ---------------------------------------------------------------------------------

MoveHistory::MoveHistory(QStringList roots) : MoveHistory(std::move(roots), current_time()) {}

MoveHistory::MoveHistory(QStringList roots, TimePoint started)
    : _roots(std::move(roots)), _started(started) {}

MoveHistory::~MoveHistory() {
    _close_handle();
}

bool MoveHistory::record_move(const QString& source, const QString& destination) {
    ++_moves_recorded;
    const bool written = _write(json::Object()
                                    .add_string(QStringLiteral("source"), source)
                                    .add_string(QStringLiteral("destination"), destination)
                                    .text());
    if (!written) {
        ++_unrecorded_moves;
    }
    return written;
}

bool MoveHistory::record_removed_folder(const QString& folder) {
    return _write(json::Object().add_string(QStringLiteral("removed_folder"), folder).text());
}

void MoveHistory::close() {
    if (!_handle) {
        return;
    }
    try {
        _handle->close();
    } catch (const std::system_error& e) {
        log_failure(lc(), QStringLiteral("Could not close the move history %1").arg(*_path), e);
    }
    _close_handle();
}

void MoveHistory::_close_handle() noexcept {
    _handle.reset();
    if (_open_identity) {
        QMutexLocker lock(&g_open_mutex);
        g_open_files.removeOne(*_open_identity);
        _open_identity.reset();
    }
}

bool MoveHistory::_write(const QString& record) {
    try {
        if (!_handle) {
            _open();
        }
        const QByteArray line = record.toUtf8() + "\r\n";
        _handle->write(std::string_view(line.constData(), static_cast<std::size_t>(line.size())));
        return true;
    } catch (const std::system_error& e) {
        log_failure(lc(), QStringLiteral("Could not write the move history"), e);
        ++_unwritten_records;
        return false;
    }
}

void MoveHistory::_open() {
    const QString dir = history_dir();
    if (!_path) {
        // A new file of its own, never one that another run started in the same
        // second: exclusive create, with a numbered name on a collision.
        const QString stem = format_file_stamp(_started);
        for (int n = 1;; ++n) {
            const QString name = n == 1
                                     ? stem + QStringLiteral(".jsonl")
                                     : stem + u'_' + QString::number(n) + QStringLiteral(".jsonl");
            const QString candidate = rules().join(dir, name);
            try {
                _handle = platform::fs().open_append(to_native_path(candidate), true);
                _path = candidate;
                break;
            } catch (const OsError& e) {
                if (!platform::is_exists_error(e.code()) || n >= 1000) {
                    throw;
                }
            }
        }
    } else {
        _handle = platform::fs().open_append(to_native_path(*_path), false);
    }
    if (const auto id = identity_of(*_path)) {
        QMutexLocker lock(&g_open_mutex);
        g_open_files.append(*id);
        _open_identity = id;
    }
    const QString header =
        json::Object()
            .add(QStringLiteral("version"), json::number(std::int64_t{FORMAT_VERSION}))
            .add_string(QStringLiteral("started"), format_moment(_started))
            .add(QStringLiteral("roots"), json::string_array(_roots))
            .text();
    try {
        const QByteArray line = header.toUtf8() + "\r\n";
        _handle->write(std::string_view(line.constData(), static_cast<std::size_t>(line.size())));
    } catch (...) {
        // Without its header the file would lose the run's roots: the next record
        // opens it again and writes the header first.
        _close_handle();
        throw;
    }
    try {
        prune(KEEP_RUNS);
    } catch (const std::system_error& e) {
        // The file is open and its header written; the record in hand still goes in.
        log_failure(lc(), QStringLiteral("Could not prune the move history"), e);
    }
}

// --- reader ---------------------------------------------------------------------------------

std::optional<Run> load_run(const QString& path) {
    std::vector<Json> objects;
    try {
        objects = _read_lines(path);
    } catch (const std::system_error& e) {
        log_failure(lc(), QStringLiteral("Could not read %1").arg(path), e);
        return std::nullopt;
    }
    if (objects.empty()) {
        return std::nullopt;
    }
    // A lost header line must not cost a record: the first object is the header
    // only when it is no record itself.
    const Json* header = is_record(objects.front()) ? nullptr : &objects.front();
    Run run;
    run.path = path;
    std::optional<Json> revert_value;
    if (header) {
        if (auto it = header->find("reverted"); it != header->end()) {
            revert_value = *it;
        }
    }
    for (std::size_t i = header ? 1 : 0; i < objects.size(); ++i) {
        const Json& o = objects[i];
        if (auto it = o.find("reverted"); it != o.end()) {
            revert_value = *it;
        } else if (o.contains("removed_folder")) {
            if (auto folder = text_of(o, "removed_folder")) {
                run.removed_folders << *folder;
            } else {
                qCWarning(lc, "Skipping an incomplete record in %s",
                          qUtf8Printable(file_name_of(path)));
            }
        } else if (o.contains("source")) {
            auto source = text_of(o, "source");
            auto destination = text_of(o, "destination");
            if (source && destination) {
                run.moves.append({*source, *destination});
            } else {
                qCWarning(lc, "Skipping an incomplete record in %s",
                          qUtf8Printable(file_name_of(path)));
            }
        }
    }
    std::optional<Moment> started;
    if (header) {
        auto it = header->find("started");
        started = _parse_moment(it == header->end() ? nullptr : &*it);
        if (auto roots = header->find("roots"); roots != header->end() && roots->is_array()) {
            for (const Json& r : *roots) {
                if (r.is_string()) {
                    run.roots << decode_utf8(r.get_ref<const std::string&>());
                }
            }
        }
    }
    run.started = started ? *started : modification_moment(path);
    run.reverted = revert_value ? _parse_moment(&*revert_value) : std::nullopt;
    return run;
}

QList<Run> list_runs() {
    QList<Run> runs;
    for (const QString& file : run_files_newest_first()) {
        if (auto run = load_run(file); run && !run->moves.isEmpty()) {
            runs.append(std::move(*run));
        }
    }
    return runs;
}

bool mark_reverted(const QString& path) {
    try {
        auto file = platform::fs().open_append(to_native_path(path), false);
        const QByteArray line = revert_record(current_time()).toUtf8() + "\r\n";
        file->write(std::string_view(line.constData(), static_cast<std::size_t>(line.size())));
        file->close();
        return true;
    } catch (const std::system_error& e) {
        log_failure(lc(), QStringLiteral("Could not mark %1 as reverted").arg(path), e);
        return false;
    }
}

} // namespace mervak
