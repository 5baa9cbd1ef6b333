#include "move_history/move_history.h"

#include "platform/file_system.h"
#include "platform/input_file.h"
#include "platform/os_error.h"
#include "platform/path_rules.h"
#include "platform/user_folders.h"
#include "utils/errors.h"
#include "utils/json_writer.h"
#include "utils/logging.h"
#include "utils/text_format.h"

#include <QLoggingCategory>
#include <QRegularExpression>
#include <QSet>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <mutex>
#include <string>
#include <string_view>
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
std::mutex g_open_mutex; // not Qt's: the thread sanitizer sees the order it makes
QList<Identity> g_open_files;

bool is_open_for_writing(const Identity& id) {
    std::lock_guard lock(g_open_mutex);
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

// The regular files of the history folder named "*.jsonl", newest first. A
// link, a pipe or a device of that name is no run file: it is never read or
// deleted.
QStringList run_files_newest_first() {
    const QString dir = history_dir();
    std::vector<QString> names;
    for (const auto& e : platform::fs().listing(to_native_path(dir))) {
        if (e.type == platform::EntryType::Regular && has_run_file_name(e.name)) {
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

// The lines of one file, ended by LF, CR LF or a lone CR (an unterminated last
// line counts too), read in blocks: nothing beyond one block and one line is held.
// A line longer than `limit` is handed on empty and marked as cut.
class LineReader {
public:
    LineReader(const QString& path, std::size_t limit)
        : in_(to_native_path(path)), limit_(limit), block_(65536) {}

    // The next line, or false at the end. Throws OsError.
    bool next(QByteArray& line, bool& overlong) {
        line.clear();
        overlong = false;
        bool any = false;
        for (;;) {
            if (position_ == filled_) {
                filled_ = in_.read(block_.data(), block_.size());
                position_ = 0;
                if (filled_ == 0) {
                    return any;
                }
            }
            const char* begin = block_.data() + position_;
            const char* end = block_.data() + filled_;
            if (after_cr_) {
                after_cr_ = false;
                if (*begin == '\n') {
                    ++position_; // the LF of a CR LF split between two blocks
                    continue;
                }
            }
            const char* stop = begin;
            while (stop != end && *stop != '\n' && *stop != '\r') {
                ++stop;
            }
            const auto piece = static_cast<std::size_t>(stop - begin);
            if (!overlong && static_cast<std::size_t>(line.size()) + piece <= limit_) {
                line.append(begin, static_cast<qsizetype>(piece));
            } else if (!overlong) {
                overlong = true;
                line.clear();
                line.squeeze();
            }
            any = true;
            position_ += piece;
            if (stop == end) {
                continue;
            }
            ++position_;
            if (*stop == '\r') {
                if (position_ < filled_) {
                    if (block_[position_] == '\n') {
                        ++position_;
                    }
                } else {
                    after_cr_ = true;
                }
            }
            return true;
        }
    }

private:
    platform::InputFile in_;
    std::size_t limit_;
    std::vector<char> block_;
    std::size_t filled_ = 0;
    std::size_t position_ = 0;
    bool after_cr_ = false;
};

// How a later object of a run file counts: by the first of these keys it holds.
enum class RecordKind { Revert, RemovedFolder, Move, Placeholder, Other };

RecordKind kind_of(const Json& object) {
    if (object.contains("reverted")) {
        return RecordKind::Revert;
    }
    if (object.contains("removed_folder")) {
        return RecordKind::RemovedFolder;
    }
    if (object.contains("source")) {
        return RecordKind::Move;
    }
    // A revert's placeholder is a record, never a lost header's stand-in.
    return object.contains("placeholder") ? RecordKind::Placeholder : RecordKind::Other;
}

// Moves past the body of a JSON string (`p` just after its opening quote) when
// it holds only printable ASCII and the two-character escapes, which the full
// parse reads as a valid string too; false for anything else (a code unit
// escape, a byte beyond ASCII, a control), which only the full parse can judge.
// With `out`, the string's text is what the full parse would give.
bool skip_plain_string(const char*& p, const char* end, QString* out = nullptr) {
    if (out) {
        out->clear();
    }
    while (p != end) {
        const auto c = static_cast<unsigned char>(*p);
        if (c == '"') {
            ++p;
            return true;
        }
        if (c == '\\') {
            if (end - p < 2) {
                return false;
            }
            char16_t unescaped = 0;
            switch (p[1]) {
            case '"':
            case '\\':
            case '/':
                unescaped = static_cast<char16_t>(p[1]);
                break;
            case 'b':
                unescaped = u'\b';
                break;
            case 'f':
                unescaped = u'\f';
                break;
            case 'n':
                unescaped = u'\n';
                break;
            case 'r':
                unescaped = u'\r';
                break;
            case 't':
                unescaped = u'\t';
                break;
            default:
                return false;
            }
            if (out) {
                out->append(QChar(unescaped));
            }
            p += 2;
            continue;
        }
        if (c < 0x20 || c > 0x7E) {
            return false;
        }
        if (out) {
            // A run of plain characters at once.
            const char* run_end = p;
            while (run_end != end && *run_end != '"' && *run_end != '\\' &&
                   static_cast<unsigned char>(*run_end) >= 0x20 &&
                   static_cast<unsigned char>(*run_end) <= 0x7E) {
                ++run_end;
            }
            out->append(QLatin1StringView(p, run_end - p));
            p = run_end;
            continue;
        }
        ++p;
    }
    return false;
}

// The end of a JSON number that starts at `p`, or none: only what the full
// parse reads as a number.
const char* json_number_end(const char* p, const char* end) {
    auto digits = [&p, end] {
        const char* from = p;
        while (p != end && *p >= '0' && *p <= '9') {
            ++p;
        }
        return p != from;
    };
    if (p != end && *p == '-') {
        ++p;
    }
    if (p != end && *p == '0') {
        ++p;
    } else if (!digits()) {
        return nullptr;
    }
    if (p != end && *p == '.') {
        ++p;
        if (!digits()) {
            return nullptr;
        }
    }
    if (p != end && (*p == 'e' || *p == 'E')) {
        ++p;
        if (p != end && (*p == '+' || *p == '-')) {
            ++p;
        }
        if (!digits()) {
            return nullptr;
        }
    }
    return p;
}

// A JSON number at `p` read as T; false for anything the full parse would read
// otherwise (a sign on an unsigned, a fraction on an integer, an overflow).
template <typename T> bool take_number(const char*& p, const char* end, T& value) {
    const char* stop = json_number_end(p, end);
    if (!stop) {
        return false;
    }
    const auto [ptr, ec] = std::from_chars(p, stop, value);
    if (ec != std::errc() || ptr != stop) {
        return false;
    }
    p = stop;
    return true;
}

// The moved file of a move record as the full parse reads it; none when one of
// its members is missing or not a number of its kind (an older record).
std::optional<MovedFile> moved_file_of(const Json& object) {
    const auto inode = object.find("inode");
    const auto size = object.find("size");
    const auto mtime = object.find("mtime");
    if (inode == object.end() || size == object.end() || mtime == object.end() ||
        !inode->is_number_unsigned() || !size->is_number_integer() || !mtime->is_number()) {
        return std::nullopt;
    }
    if (size->is_number_unsigned() &&
        size->get<std::uint64_t>() >
            static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return std::nullopt;
    }
    MovedFile out{.inode = inode->get<std::uint64_t>(),
                  .size = size->get<std::int64_t>(),
                  .mtime = mtime->get<double>()};
    // Kept by later writers; anything but a number of its kind counts as none.
    if (const auto high = object.find("inode_high");
        high != object.end() && high->is_number_unsigned()) {
        out.inode_high = high->get<std::uint64_t>();
    }
    if (const auto birth = object.find("birth_ns");
        birth != object.end() && birth->is_number_integer() &&
        !(birth->is_number_unsigned() &&
          birth->get<std::uint64_t>() >
              static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))) {
        out.birth_ns = birth->get<std::int64_t>();
    }
    if (const auto held = object.find("placeholder_ns");
        held != object.end() && held->is_number_integer() && !held->is_number_unsigned()) {
        out.placeholder_ns = held->get<std::int64_t>();
    } else if (held != object.end() && held->is_number_unsigned() &&
               held->get<std::uint64_t>() <=
                   static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        out.placeholder_ns = static_cast<std::int64_t>(held->get<std::uint64_t>());
    }
    return out;
}

// A line in exactly the writer's form of a move or of a removed folder, its
// strings plain: what the full parse would read as that record, told by one
// look at the bytes. Every other line goes to the full parse. With `first`
// (and `second` for a move), the record's texts as the full parse gives them;
// with `moved`, the moved file a move names (none for a move without it).
RecordKind plain_record(const QByteArray& line, QString* first = nullptr, QString* second = nullptr,
                        std::optional<MovedFile>* moved = nullptr) {
    const char* p = line.constData();
    const char* const end = p + line.size();
    auto take = [&](std::string_view text) {
        if (static_cast<std::size_t>(end - p) < text.size() ||
            std::memcmp(p, text.data(), text.size()) != 0) {
            return false;
        }
        p += text.size();
        return true;
    };
    auto closes = [&] { return end - p == 1 && *p == '}'; };
    if (take(R"({"source": ")")) {
        if (!skip_plain_string(p, end, first) || !take(R"(, "destination": ")") ||
            !skip_plain_string(p, end, second)) {
            return RecordKind::Other;
        }
        if (closes()) {
            if (moved) {
                moved->reset();
            }
            return RecordKind::Move;
        }
        MovedFile file;
        if (take(R"(, "inode": )") && take_number(p, end, file.inode) && take(R"(, "size": )") &&
            take_number(p, end, file.size) && take(R"(, "mtime": )") &&
            take_number(p, end, file.mtime) &&
            (!take(R"(, "inode_high": )") || take_number(p, end, file.inode_high)) &&
            (!take(R"(, "birth_ns": )") || take_number(p, end, file.birth_ns)) &&
            (!take(R"(, "placeholder_ns": )") || take_number(p, end, file.placeholder_ns)) &&
            closes()) {
            if (moved) {
                *moved = file;
            }
            return RecordKind::Move;
        }
        return RecordKind::Other;
    }
    if (take(R"({"removed_folder": ")")) {
        return skip_plain_string(p, end, first) && closes() ? RecordKind::RemovedFolder
                                                            : RecordKind::Other;
    }
    return RecordKind::Other;
}

// What one run file records, as its lines are read one after the other. The
// moves and removed folders are kept only where the caller gives a place for
// them; they are always counted.
struct RunContent {
    QList<std::pair<QString, QString>>* moves = nullptr;
    QList<std::optional<MovedFile>>* moved_files = nullptr; // beside `moves`
    QStringList* removed_folders = nullptr;
    bool any_object = false;
    std::optional<Json> header;
    std::optional<Json> revert_value;
    qsizetype move_count = 0;
    qsizetype removed_folder_count = 0;
    // Whole lines that read as no record (see unreadable_line).
    qsizetype unreadable_count = 0;
};

std::optional<QString> text_of(const Json& object, const char* key);

// Whether a line that does not parse is only the start of one: the parse ran
// past its end, as it does on a record whose write was cut short (a kill), or
// on a blank line. Such a line records nothing, for the record comes before its
// act; any other line that does not parse is a record that could not be read.
bool cut_short(const QByteArray& line) {
    struct Sax : nlohmann::json_sax<Json> {
        std::size_t failed_at = 0;
        bool null() override { return true; }
        bool boolean(bool) override { return true; }
        bool number_integer(number_integer_t) override { return true; }
        bool number_unsigned(number_unsigned_t) override { return true; }
        bool number_float(number_float_t, const string_t&) override { return true; }
        bool string(string_t&) override { return true; }
        bool binary(binary_t&) override { return true; }
        bool start_object(std::size_t) override { return true; }
        bool key(string_t&) override { return true; }
        bool end_object() override { return true; }
        bool start_array(std::size_t) override { return true; }
        bool end_array() override { return true; }
        bool parse_error(std::size_t position, const std::string&,
                         const nlohmann::detail::exception&) override {
            failed_at = position;
            return false;
        }
    } sax;
    const bool parsed = Json::sax_parse(line.constData(), line.constData() + line.size(), &sax);
    return !parsed && sax.failed_at > static_cast<std::size_t>(line.size());
}

// Reads the run file at `path` into `content`. Throws OsError.
void read_run_content(const QString& path, RunContent& content) {
    LineReader reader(path, MAX_RECORD_BYTES);
    const bool counting_only = content.moves == nullptr && content.removed_folders == nullptr;
    QByteArray line;
    QString first;
    QString second;
    std::optional<MovedFile> moved;
    bool overlong = false;
    bool first_line = true;
    auto skip_incomplete = [&](bool unreadable = true) {
        qCWarning(lc, "Skipping an incomplete record in %s", qUtf8Printable(file_name_of(path)));
        if (unreadable) {
            ++content.unreadable_count;
        }
    };
    while (reader.next(line, overlong)) {
        // An editor that saved the file may have put a byte-order mark before its
        // first line; anywhere else the mark makes the line no record.
        if (first_line && line.startsWith("\xEF\xBB\xBF")) {
            line.remove(0, 3);
        }
        first_line = false;
        if (overlong || line.startsWith("\xEF\xBB\xBF")) {
            skip_incomplete();
            continue;
        }
        // The writer's own lines are read without the full parse: a full history
        // is a million of them, and a list only counts them.
        {
            const RecordKind plain =
                counting_only ? plain_record(line) : plain_record(line, &first, &second, &moved);
            if (plain != RecordKind::Other) {
                content.any_object = true; // a record, so never the header
                if (plain == RecordKind::Move) {
                    ++content.move_count;
                    if (content.moves) {
                        content.moves->append({first, second});
                    }
                    if (content.moved_files) {
                        content.moved_files->append(moved);
                    }
                } else {
                    ++content.removed_folder_count;
                    if (content.removed_folders) {
                        *content.removed_folders << first;
                    }
                }
                continue;
            }
        }
        Json value = Json::parse(line.constData(), line.constData() + line.size(), nullptr, false);
        if (value.is_discarded()) {
            skip_incomplete(!cut_short(line));
            continue;
        }
        if (!value.is_object()) {
            continue; // any other JSON value is dropped without a message
        }
        // A lost header line must not cost a record: the first object is the
        // header only when it is no record itself.
        if (!content.any_object) {
            content.any_object = true;
            if (kind_of(value) == RecordKind::Other) {
                content.header = std::move(value);
                continue;
            }
        }
        switch (kind_of(value)) {
        case RecordKind::Revert:
            content.revert_value = value.at("reverted");
            break;
        case RecordKind::RemovedFolder:
            if (auto folder = text_of(value, "removed_folder")) {
                ++content.removed_folder_count;
                if (content.removed_folders) {
                    *content.removed_folders << *folder;
                }
            } else {
                skip_incomplete();
            }
            break;
        case RecordKind::Move: {
            auto source = text_of(value, "source");
            auto destination = text_of(value, "destination");
            if (source && destination) {
                ++content.move_count;
                if (content.moves) {
                    content.moves->append({*source, *destination});
                }
                if (content.moved_files) {
                    content.moved_files->append(moved_file_of(value));
                }
            } else {
                skip_incomplete();
            }
            break;
        }
        case RecordKind::Placeholder:
        case RecordKind::Other:
            break; // a second header line, a revert's placeholder, or anything else
        }
    }
}

std::optional<QString> text_of(const Json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) {
        return std::nullopt;
    }
    const std::string& s = it->get_ref<const std::string&>();
    return decode_utf8(s);
}

std::optional<Moment> parse_moment(const Json* value) {
    if (!value || !value->is_string()) {
        return std::nullopt;
    }
    const std::string& s = value->get_ref<const std::string&>();
    return parse_moment_text(decode_utf8(s));
}

Moment modification_moment(const QString& path) {
    const platform::Status st = platform::fs().status_or_throw(to_native_path(path), true);
    const auto us = static_cast<std::int64_t>(std::llround(st.mtime * 1e6));
    return Moment{TimePoint(microseconds(us)), 0};
}

// The absolute form of a path text, without resolving anything: a relative path
// is taken against the current folder, as every file call would take it.
QString absolute_text(const QString& path) {
    std::error_code ec;
    const auto absolute = std::filesystem::absolute(to_native_path(path), ec);
    return rules().normal_form(ec ? path : from_native_path(absolute));
}

QStringList absolute_texts(const QStringList& paths) {
    QStringList out;
    out.reserve(paths.size());
    for (const QString& p : paths) {
        out << absolute_text(p);
    }
    return out;
}

QString revert_record(TimePoint when) {
    return json::Object().add_string(QStringLiteral("reverted"), format_moment(when)).text();
}

// The start time that a run file's name ("20240305-140709.jsonl", or with "_2"
// before the extension) gives; none for any other name.
std::optional<TimePoint> stamp_of_run_file(const QString& name) {
    static const QRegularExpression pattern(
        QStringLiteral("^(\\d{4})(\\d{2})(\\d{2})-(\\d{2})(\\d{2})(\\d{2})(_\\d+)?\\.jsonl$"),
        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = pattern.match(name);
    if (!m.hasMatch()) {
        return std::nullopt;
    }
    auto number = [&m](int i) { return m.captured(i).toInt(); };
    const year_month_day ymd{year{number(1)}, month{static_cast<unsigned>(number(2))},
                             day{static_cast<unsigned>(number(3))}};
    if (!ymd.ok() || number(4) > 23 || number(5) > 59 || number(6) > 59) {
        return std::nullopt;
    }
    return TimePoint(sys_days(ymd) + hours(number(4)) + minutes(number(5)) + seconds(number(6)));
}

// Whether a file is empty or its last byte ends a line: what is appended then
// starts a line of its own. A file whose end cannot be read counts as not
// ended: a blank line costs a reader nothing, a glued one costs two records.
bool ends_at_line_end(const QString& path) noexcept {
    try {
        const std::string tail = platform::fs().read_tail(to_native_path(path), 1);
        return tail.empty() || tail.back() == '\n' || tail.back() == '\r';
    } catch (...) {
        return false;
    }
}

// Whether the run file's last line is a revert record: the run was put back
// and nothing came after. Only the file's end is read; a file that cannot be
// read counts as not put back.
bool ends_with_a_revert(const QString& path) {
    constexpr std::size_t tail_size = 512; // a revert line is some 50 bytes
    std::string tail;
    try {
        tail = platform::fs().read_tail(to_native_path(path), tail_size);
    } catch (const std::system_error&) {
        return false;
    }
    while (!tail.empty() && (tail.back() == '\n' || tail.back() == '\r')) {
        tail.pop_back();
    }
    const std::size_t start = tail.find_last_of("\r\n");
    const std::string_view last = start == std::string::npos
                                      ? std::string_view(tail)
                                      : std::string_view(tail).substr(start + 1);
    const Json value = Json::parse(last.begin(), last.end(), nullptr, false);
    if (!value.is_object()) {
        return false;
    }
    const auto it = value.find("reverted");
    return it != value.end() && parse_moment(&*it).has_value();
}

// Whether a run file holds a record of a move or of a removed folder: only such
// a run has something to put back. Read up to its first record, which follows
// the header; a file that cannot be read is neither.
enum class Held { RECORDS, NONE, UNREADABLE };

Held records_held(const QString& path) {
    try {
        LineReader reader(path, MAX_RECORD_BYTES);
        QByteArray line;
        bool overlong = false;
        // A record that does not read may stand for a file aside: such a run
        // is kept like any other.
        bool first_line = true;
        while (reader.next(line, overlong)) {
            if (first_line && line.startsWith("\xEF\xBB\xBF")) {
                line.remove(0, 3); // an editor's mark before the header
            }
            first_line = false;
            if (overlong) {
                return Held::RECORDS;
            }
            if (plain_record(line) != RecordKind::Other) {
                return Held::RECORDS;
            }
            const Json value =
                Json::parse(line.constData(), line.constData() + line.size(), nullptr, false);
            if (value.is_discarded() && !cut_short(line)) {
                return Held::RECORDS;
            }
            if (!value.is_object()) {
                continue;
            }
            switch (kind_of(value)) {
            case RecordKind::Move:
            case RecordKind::RemovedFolder:
                return Held::RECORDS; // read or not
            case RecordKind::Revert:
            case RecordKind::Placeholder: // what a revert made, never a move of its own
            case RecordKind::Other:
                break;
            }
        }
        return Held::NONE;
    } catch (const std::system_error&) {
        return Held::UNREADABLE;
    }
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
    const QString dir =
        rules().join(from_native_path(platform::user_data_folder()), QStringLiteral("history"));
    std::error_code ec;
    if (!platform::fs().create_directories(to_native_path(dir), ec)) {
        throw OsError(ec, to_native_path(dir));
    }
    return dir;
}

void prune(int keep) {
    // Only this program's names count, and not one dated beyond tomorrow: a clock
    // once set wrong must not push every real run, and with it the undo, out.
    const TimePoint latest = current_time() + days(1);
    // Only runs with something to put back count, so that runs whose every move
    // failed never push a real one out. A file without records (a run killed
    // before its first one, a header left by an older version) goes, but only
    // while this process holds the history's lock: no other run of the user is
    // writing a file then, and one of this process is passed over.
    const bool may_remove_empty = RunLock::held_in_this_process();
    QStringList files;
    for (const QString& file : run_files_newest_first()) {
        const auto stamp = stamp_of_run_file(file_name_of(file));
        if (!stamp || *stamp > latest) {
            continue;
        }
        switch (records_held(file)) {
        case Held::RECORDS:
            files << file;
            break;
        case Held::NONE:
            if (may_remove_empty) {
                if (const auto id = identity_of(file); id && !is_open_for_writing(*id)) {
                    std::error_code ec;
                    platform::fs().remove_file(to_native_path(file), ec);
                }
            }
            break;
        case Held::UNREADABLE:
            break; // neither counted nor removed
        }
    }
    if (files.size() <= std::max(keep, 0)) {
        return;
    }
    // The runs that still have files aside stay before the ones already put back,
    // the newest first in each.
    QStringList ranked;
    QStringList reverted;
    for (const QString& file : files) {
        (ends_with_a_revert(file) ? reverted : ranked) << file;
    }
    ranked += reverted;
    for (qsizetype i = std::max(keep, 0); i < ranked.size(); ++i) {
        const QString& file = ranked[i];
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
    : roots_(absolute_texts(roots)), root_ids_(roots_.size()), started_(started) {}

void MoveHistory::set_root_id(const QString& root, std::uint64_t id, std::uint64_t id_high) {
    const QString absolute = absolute_text(root);
    for (qsizetype i = 0; i < roots_.size(); ++i) {
        if (roots_[i] == absolute) {
            root_ids_[i] = id;
            if (id_high != 0) {
                root_ids_high_.resize(roots_.size());
                root_ids_high_[i] = id_high;
            }
        }
    }
}

void MoveHistory::set_root_volume(const QString& root, const RootVolume& volume) {
    const QString absolute = absolute_text(root);
    for (qsizetype i = 0; i < roots_.size(); ++i) {
        if (roots_[i] == absolute) {
            root_volumes_.resize(roots_.size());
            root_volumes_[i] = volume;
        }
    }
}

MoveHistory::~MoveHistory() {
    remove_if_no_record();
    close_handle();
}

bool MoveHistory::ready() {
    if (unwritten_records_ > 0) {
        return false; // a record is missing already: nothing more may change
    }
    if (handle_) {
        return true;
    }
    try {
        open_file();
        return true;
    } catch (const std::system_error& e) {
        log_failure(lc(), QStringLiteral("Could not write the move history"), e);
        ++unwritten_records_;
        last_failure_ = e.code();
        return false;
    }
}

bool MoveHistory::record_move(const QString& source, const QString& destination,
                              const std::optional<MovedFile>& moved) {
    json::Object record;
    record.add_string(QStringLiteral("source"), absolute_text(source))
        .add_string(QStringLiteral("destination"), absolute_text(destination));
    if (moved) {
        record.add(QStringLiteral("inode"), QString::number(moved->inode))
            .add(QStringLiteral("size"), json::number(moved->size))
            .add(QStringLiteral("mtime"), json::number(moved->mtime));
        // Only where there is something to say: older readers pass them over.
        if (moved->inode_high != 0) {
            record.add(QStringLiteral("inode_high"), QString::number(moved->inode_high));
        }
        if (moved->birth_ns != 0) {
            record.add(QStringLiteral("birth_ns"), json::number(moved->birth_ns));
        }
        if (moved->placeholder_ns != 0) {
            record.add(QStringLiteral("placeholder_ns"), json::number(moved->placeholder_ns));
        }
    }
    const bool written = write_record(record.text());
    if (written) {
        ++moves_recorded_;
        last_record_was_move_ = true;
        last_move_ = LastMove{source, destination, moved};
    }
    return written;
}

bool MoveHistory::record_placeholder_of_last_move(std::int64_t made_ns) {
    if (!last_record_was_move_ || !last_move_ || !last_move_->moved) {
        return false;
    }
    LastMove move = *last_move_;
    if (!take_back_last_record()) {
        return false;
    }
    move.moved->placeholder_ns = made_ns;
    return record_move(move.source, move.destination, move.moved);
}

bool MoveHistory::record_removed_folder(const QString& folder) {
    const bool written = write_record(
        json::Object().add_string(QStringLiteral("removed_folder"), absolute_text(folder)).text());
    if (written) {
        last_record_was_move_ = false;
    }
    return written;
}

bool MoveHistory::take_back_last_record() {
    if (!handle_ || writes_since_open_ == 0 || !last_write_stands_) {
        return false;
    }
    try {
        handle_->take_back_last_write();
    } catch (const std::system_error& e) {
        // The line stays: a revert finds that act undone, nothing to put back.
        log_failure(lc(), QStringLiteral("Could not take back a record of the move history"), e);
        return false;
    }
    if (last_record_was_move_) {
        --moves_recorded_;
    }
    last_record_was_move_ = false;
    last_write_stands_ = false;
    last_move_.reset();
    --records_written_;
    --writes_since_open_;
    if (last_write_had_header_) {
        header_in_file_ = false; // the header went with its first record
        last_write_had_header_ = false;
    }
    if (last_write_paid_line_end_) {
        line_end_owed_ = true; // it went with the line it began
        last_write_paid_line_end_ = false;
    }
    return true;
}

void MoveHistory::hold_run_lock() {
    run_lock_.take_or_throw();
}

void MoveHistory::close() {
    if (handle_) {
        remove_if_no_record();
    }
    if (handle_) {
        try {
            handle_->close();
        } catch (const std::system_error& e) {
            log_failure(lc(), QStringLiteral("Could not close the move history %1").arg(*path_), e);
        }
        close_handle();
    }
    // Last: no other run may start on a file this one is still closing.
    run_lock_.release();
}

void MoveHistory::remove_if_no_record() noexcept {
    if (!handle_ || records_written_ > 0 || !path_ || !open_identity_) {
        return;
    }
    // Only the file this writer made and holds open: the same device and inode.
    const auto id = identity_of(*path_);
    if (!id || *id != *open_identity_) {
        return;
    }
    try {
        handle_->close();
    } catch (const std::system_error&) {
        // Nothing of it is worth keeping.
    }
    close_handle();
    std::error_code ec;
    if (platform::fs().remove_file(to_native_path(*path_), ec)) {
        path_.reset();
    } else {
        qCWarning(lc, "Could not remove the run file %s, which holds no record: %s",
                  qUtf8Printable(*path_), ec.message().c_str());
    }
}

void MoveHistory::close_handle() noexcept {
    handle_.reset();
    if (open_identity_) {
        std::lock_guard lock(g_open_mutex);
        g_open_files.removeOne(*open_identity_);
        open_identity_.reset();
    }
}

bool MoveHistory::write_record(const QString& record) {
    try {
        if (!handle_) {
            open_file();
        }
        // The header and the first record are one write: a file never holds a
        // header alone, whatever stops the process.
        const bool with_header = !header_in_file_;
        // A file continued after a line cut short: the record starts a line of its own.
        QByteArray line = line_end_owed_ ? QByteArray("\r\n") : QByteArray();
        if (with_header) {
            json::Object header;
            header.add(QStringLiteral("version"), json::number(std::int64_t{FORMAT_VERSION}))
                .add_string(QStringLiteral("started"), format_moment(started_))
                .add(QStringLiteral("roots"), json::string_array(roots_));
            if (std::any_of(root_ids_.cbegin(), root_ids_.cend(),
                            [](const auto& id) { return id.has_value(); })) {
                QStringList ids;
                for (const auto& id : std::as_const(root_ids_)) {
                    ids << (id ? QString::number(*id) : json::null());
                }
                header.add(QStringLiteral("root_ids"), json::array(ids));
            }
            if (!root_ids_high_.isEmpty()) {
                QStringList highs;
                for (const std::uint64_t high : std::as_const(root_ids_high_)) {
                    highs << QString::number(high);
                }
                header.add(QStringLiteral("root_ids_high"), json::array(highs));
            }
            if (!root_volumes_.isEmpty()) {
                QStringList volumes;
                for (const auto& v : std::as_const(root_volumes_)) {
                    volumes << (v ? json::Object()
                                        .add_string(QStringLiteral("name"), v->name)
                                        .add(QStringLiteral("stable_ids"),
                                             json::boolean(v->stable_ids))
                                        .add(QStringLiteral("birth_times"),
                                             json::boolean(v->birth_times))
                                        .text()
                                  : json::null());
                }
                header.add(QStringLiteral("root_volumes"), json::array(volumes));
            }
            line += header.text().toUtf8() + "\r\n";
        }
        line += record.toUtf8() + "\r\n";
        handle_->write(std::string_view(line.constData(), static_cast<std::size_t>(line.size())));
        ++records_written_;
        ++writes_since_open_;
        header_in_file_ = true;
        last_write_stands_ = true;
        last_write_had_header_ = with_header;
        last_write_paid_line_end_ = line_end_owed_;
        line_end_owed_ = false;
        if (with_header) {
            try {
                prune(KEEP_RUNS);
            } catch (const std::system_error& e) {
                // The record is in; only the clean-up failed.
                log_failure(lc(), QStringLiteral("Could not prune the move history"), e);
            }
        }
        return true;
    } catch (const std::system_error& e) {
        log_failure(lc(), QStringLiteral("Could not write the move history"), e);
        ++unwritten_records_;
        last_failure_ = e.code();
        return false;
    }
}

void MoveHistory::open_file() {
    const QString dir = history_dir();
    if (!path_) {
        // A new file of its own, never one that another run started in the same
        // second: exclusive create, with a numbered name on a collision.
        const QString stem = format_file_stamp(started_);
        for (int n = 1;; ++n) {
            const QString name = n == 1
                                     ? stem + QStringLiteral(".jsonl")
                                     : stem + u'_' + QString::number(n) + QStringLiteral(".jsonl");
            const QString candidate = rules().join(dir, name);
            try {
                handle_ = platform::fs().open_append(to_native_path(candidate), true);
                path_ = candidate;
                line_end_owed_ = false; // made empty now
                break;
            } catch (const OsError& e) {
                if (!platform::is_exists_error(e.code()) || n >= 1000) {
                    throw;
                }
            }
        }
    } else {
        handle_ = platform::fs().open_append(to_native_path(*path_), false);
        line_end_owed_ = !ends_at_line_end(*path_);
    }
    if (const auto id = identity_of(*path_)) {
        std::lock_guard lock(g_open_mutex);
        g_open_files.append(*id);
        open_identity_ = id;
    }
    // Every opening writes its own header with its first record; a file opened
    // again after a close thus holds a second one, which readers pass over.
    writes_since_open_ = 0;
    header_in_file_ = false;
    last_write_had_header_ = false;
}

// --- reader ---------------------------------------------------------------------------------

namespace {

// The header's start (the file's modification time when it has none), its
// roots and the last revert value, as a run shows them.
struct RunHead {
    Moment started;
    QStringList roots;
    std::optional<Moment> reverted;
    RootIds root_ids;
    RootVolumes root_volumes;
    RootIdsHigh root_ids_high;
};

RunHead head_of(const RunContent& content, const QString& path) {
    RunHead head;
    std::optional<Moment> started;
    if (const auto& header = content.header) {
        auto it = header->find("started");
        started = parse_moment(it == header->end() ? nullptr : &*it);
        if (auto roots = header->find("roots"); roots != header->end() && roots->is_array()) {
            for (const Json& r : *roots) {
                if (r.is_string()) {
                    head.roots << decode_utf8(r.get_ref<const std::string&>());
                }
            }
        }
        // Beside the roots, in their order; anything but an identity counts as none.
        if (auto ids = header->find("root_ids"); ids != header->end() && ids->is_array()) {
            for (const Json& id : *ids) {
                head.root_ids << (id.is_number_unsigned()
                                      ? std::optional<std::uint64_t>(id.get<std::uint64_t>())
                                      : std::nullopt);
            }
        }
        if (auto highs = header->find("root_ids_high");
            highs != header->end() && highs->is_array()) {
            for (const Json& high : *highs) {
                head.root_ids_high << (high.is_number_unsigned() ? high.get<std::uint64_t>() : 0);
            }
        }
        // What each root's volume keeps; anything unreadable counts as not told.
        if (auto volumes = header->find("root_volumes");
            volumes != header->end() && volumes->is_array()) {
            for (const Json& v : *volumes) {
                std::optional<RootVolume> volume;
                if (v.is_object()) {
                    const auto stable = v.find("stable_ids");
                    const auto birth = v.find("birth_times");
                    if (stable != v.end() && stable->is_boolean()) {
                        volume = RootVolume{
                            text_of(v, "name").value_or(QString()), stable->get<bool>(),
                            birth != v.end() && birth->is_boolean() && birth->get<bool>()};
                    }
                }
                head.root_volumes << volume;
            }
        }
    }
    head.started = started ? *started : modification_moment(path);
    head.reverted = content.revert_value ? parse_moment(&*content.revert_value) : std::nullopt;
    return head;
}

// A run and its summary carry the same head.
template <typename Target> void take_head(Target& into, RunHead&& head, const QString& path) {
    into.path = path;
    into.started = head.started;
    into.roots = std::move(head.roots);
    into.reverted = head.reverted;
    into.root_ids = std::move(head.root_ids);
    into.root_volumes = std::move(head.root_volumes);
    into.root_ids_high = std::move(head.root_ids_high);
}

std::optional<Run> load_run_or_throw(const QString& path) {
    Run run;
    RunContent content;
    content.moves = &run.moves;
    content.moved_files = &run.moved_files;
    content.removed_folders = &run.removed_folders;
    read_run_content(path, content);
    if (!content.any_object) {
        return std::nullopt;
    }
    take_head(run, head_of(content, path), path);
    run.unreadable_records = content.unreadable_count;
    return run;
}

// The file's own entry; false with `ec` set when it cannot be looked at.
bool stamp_of(const QString& path, RunFileStamp& stamp, bool& regular, std::error_code& ec) {
    platform::Status st;
    if (!platform::fs().status(to_native_path(path), false, st, ec)) {
        return false;
    }
    regular = st.type == platform::EntryType::Regular;
    stamp = RunFileStamp{st.device, st.inode, st.size, st.mtime, st.ctime_ns};
    return true;
}

std::optional<RunSummary> summarize_run_or_throw(const QString& path) {
    // The stamp is taken before the lines are read: a change made while they
    // are read shows as another stamp later, never as the same one.
    RunSummary summary;
    bool regular = false;
    std::error_code ec;
    if (!stamp_of(path, summary.stamp, regular, ec)) {
        throw OsError(ec, to_native_path(path));
    }
    RunContent content;
    read_run_content(path, content);
    if (!content.any_object) {
        return std::nullopt;
    }
    take_head(summary, head_of(content, path), path);
    summary.move_count = content.move_count;
    summary.removed_folder_count = content.removed_folder_count;
    summary.unreadable_record_count = content.unreadable_count;
    return summary;
}

} // namespace

struct RunRecordReader::State {
    State(const QString& file, bool want_moves, bool want_folders)
        : reader(file, MAX_RECORD_BYTES), moves(want_moves), folders(want_folders) {}
    LineReader reader;
    bool moves;
    bool folders;
    bool first_line = true;
    bool any_object = false;
    QByteArray line;
};

RunRecordReader::RunRecordReader(const QString& path, bool moves, bool removed_folders)
    : state_(std::make_unique<State>(path, moves, removed_folders)) {}

RunRecordReader::~RunRecordReader() = default;

bool RunRecordReader::next(RunRecord& out) {
    State& st = *state_;
    bool overlong = false;
    auto wanted = [&st](RecordKind kind) {
        return kind == RecordKind::Move ? st.moves : st.folders;
    };
    // The same reading as read_run_content's, one record at a time.
    while (st.reader.next(st.line, overlong)) {
        if (st.first_line && st.line.startsWith("\xEF\xBB\xBF")) {
            st.line.remove(0, 3);
        }
        st.first_line = false;
        if (overlong || st.line.startsWith("\xEF\xBB\xBF")) {
            continue;
        }
        const RecordKind plain = plain_record(st.line);
        if (plain != RecordKind::Other) {
            st.any_object = true;
            if (!wanted(plain)) {
                continue; // passed over unread
            }
            plain_record(st.line, &out.first, &out.second, &out.moved);
            out.kind =
                plain == RecordKind::Move ? RunRecord::Kind::Move : RunRecord::Kind::RemovedFolder;
            if (plain != RecordKind::Move) {
                out.second.clear();
                out.moved.reset();
            }
            return true;
        }
        Json value =
            Json::parse(st.line.constData(), st.line.constData() + st.line.size(), nullptr, false);
        if (value.is_discarded() || !value.is_object()) {
            continue;
        }
        if (!st.any_object) {
            st.any_object = true;
            if (kind_of(value) == RecordKind::Other) {
                continue; // the header
            }
        }
        switch (kind_of(value)) {
        case RecordKind::RemovedFolder:
            if (!st.folders) {
                break;
            }
            if (auto folder = text_of(value, "removed_folder")) {
                out = RunRecord{RunRecord::Kind::RemovedFolder, std::move(*folder), QString(),
                                std::nullopt};
                return true;
            }
            break;
        case RecordKind::Move:
            if (!st.moves) {
                break;
            }
            if (auto source = text_of(value, "source")) {
                if (auto destination = text_of(value, "destination")) {
                    out = RunRecord{RunRecord::Kind::Move, std::move(*source),
                                    std::move(*destination), moved_file_of(value)};
                    return true;
                }
            }
            break;
        case RecordKind::Revert:
        case RecordKind::Placeholder:
        case RecordKind::Other:
            break;
        }
    }
    return false;
}

std::optional<Run> load_run(const QString& path) {
    try {
        return load_run_or_throw(path);
    } catch (const std::exception& e) {
        log_failure(lc(), QStringLiteral("Could not read %1").arg(path), e);
    } catch (...) {
        qCCritical(lc, "Could not read %s", qUtf8Printable(path));
    }
    return std::nullopt;
}

std::optional<RunSummary> summarize_run(const QString& path) {
    try {
        return summarize_run_or_throw(path);
    } catch (const std::exception& e) {
        log_failure(lc(), QStringLiteral("Could not read %1").arg(path), e);
    } catch (...) {
        qCCritical(lc, "Could not read %s", qUtf8Printable(path));
    }
    return std::nullopt;
}

QList<RunSummary> list_runs() {
    QList<RunSummary> runs;
    for (const QString& file : run_files_newest_first()) {
        if (auto run = summarize_run(file);
            run && (run->move_count > 0 || run->removed_folder_count > 0 ||
                    run->unreadable_record_count > 0)) {
            runs.append(std::move(*run));
        }
    }
    return runs;
}

ListedRun load_listed_run(const RunSummary& listed, bool with_records) {
    ListedRun out;
    auto same_file = [&listed, &out]() {
        RunFileStamp now;
        bool regular = false;
        std::error_code ec;
        if (!stamp_of(listed.path, now, regular, ec)) {
            if (platform::is_missing_path_error(ec)) {
                out.state = ListedRun::State::Gone;
            } else {
                out.state = ListedRun::State::Unreadable;
                out.reason = QString::fromStdString(ec.message());
            }
            return false;
        }
        if (!regular || now != listed.stamp) {
            out.state = ListedRun::State::Changed;
            return false;
        }
        return true;
    };
    if (!same_file()) {
        return out;
    }
    qsizetype moves = 0;
    qsizetype removed_folders = 0;
    qsizetype unreadable = 0;
    try {
        if (with_records) {
            out.run = load_run_or_throw(listed.path);
            if (out.run) {
                moves = out.run->moves.size();
                removed_folders = out.run->removed_folders.size();
                unreadable = out.run->unreadable_records;
            }
        } else if (auto counted = summarize_run_or_throw(listed.path)) {
            moves = counted->move_count;
            removed_folders = counted->removed_folder_count;
            unreadable = counted->unreadable_record_count;
            out.run = Run{counted->path,
                          counted->started,
                          counted->roots,
                          {},
                          {},
                          counted->reverted,
                          counted->root_ids,
                          {},
                          counted->root_volumes,
                          counted->root_ids_high,
                          counted->unreadable_record_count};
        }
    } catch (const OsError& e) {
        out.state = platform::is_missing_path_error(e.code()) ? ListedRun::State::Gone
                                                              : ListedRun::State::Unreadable;
        out.reason = QString::fromStdString(e.os_text());
        out.run.reset();
        log_failure(lc(), QStringLiteral("Could not read %1").arg(listed.path), e);
        return out;
    } catch (const std::exception& e) {
        out.state = ListedRun::State::Unreadable;
        out.reason = exception_text(e);
        out.run.reset();
        log_failure(lc(), QStringLiteral("Could not read %1").arg(listed.path), e);
        return out;
    }
    // Unchanged while it was read, and recording what the list showed.
    const bool as_listed =
        out.run && moves == listed.move_count && removed_folders == listed.removed_folder_count &&
        unreadable == listed.unreadable_record_count && out.run->roots == listed.roots &&
        out.run->started == listed.started && out.run->root_ids == listed.root_ids &&
        out.run->root_volumes == listed.root_volumes &&
        out.run->root_ids_high == listed.root_ids_high;
    if (!as_listed) {
        out.state = ListedRun::State::Changed;
        out.run.reset();
        return out;
    }
    if (!same_file()) {
        out.run.reset();
        return out;
    }
    out.state = ListedRun::State::Loaded;
    return out;
}

bool file_ends_at_line_end(const QString& path) noexcept {
    return ends_at_line_end(path);
}

QString placeholder_record(const QString& place, std::int64_t made_ns) {
    return json::Object()
        .add_string(QStringLiteral("placeholder"), place)
        .add(QStringLiteral("made_ns"), json::number(made_ns))
        .text();
}

namespace {

// A whole number of a record that fits a signed 64-bit one; none otherwise.
std::optional<std::int64_t> whole_number(const Json& value, const char* key) {
    const auto it = value.find(key);
    if (it == value.end() || !it->is_number_integer() ||
        (it->is_number_unsigned() &&
         it->get<std::uint64_t>() >
             static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))) {
        return std::nullopt;
    }
    return it->get<std::int64_t>();
}

// Each whole record of the journal at `path` whose line begins with `start`.
template <typename Each> void for_each_record(const QString& path, const char* start, Each&& each) {
    LineReader reader(path, MAX_RECORD_BYTES);
    QByteArray line;
    bool overlong = false;
    while (reader.next(line, overlong)) {
        if (overlong || !line.startsWith(start)) {
            continue;
        }
        const Json value =
            Json::parse(line.constData(), line.constData() + line.size(), nullptr, false);
        if (value.is_object()) {
            each(value); // else cut short by a kill: nothing was made after it
        }
    }
}

} // namespace

QList<RecordedPlaceholder> read_placeholder_records(const QString& path) {
    QList<RecordedPlaceholder> out;
    for_each_record(path, R"({"placeholder": )", [&](const Json& value) {
        const auto place = text_of(value, "placeholder");
        const auto made = whole_number(value, "made_ns");
        if (place && made) {
            out.append(RecordedPlaceholder{*place, *made});
        }
    });
    return out;
}

QString temporary_record(const RecordedTemporary& t) {
    return json::Object()
        .add_string(QStringLiteral("temporary"), t.place)
        .add(QStringLiteral("made_ns"), json::number(t.made_ns))
        .add(QStringLiteral("size"), json::number(t.size))
        .add(QStringLiteral("mtime_ns"), json::number(t.mtime_ns))
        .text();
}

QList<RecordedTemporary> read_temporary_records(const QString& path) {
    QList<RecordedTemporary> out;
    for_each_record(path, R"({"temporary": )", [&](const Json& value) {
        const auto place = text_of(value, "temporary");
        const auto made = whole_number(value, "made_ns");
        const auto size = whole_number(value, "size");
        const auto mtime = whole_number(value, "mtime_ns");
        if (place && made && size && mtime && *size >= 0) {
            out.append(RecordedTemporary{*place, *made, *size, *mtime});
        }
    });
    return out;
}

QList<PlaceholderMove> moves_with_placeholders() {
    QList<PlaceholderMove> out;
    QStringList files;
    try {
        files = run_files_newest_first();
    } catch (const std::system_error& e) {
        log_failure(lc(), QStringLiteral("Could not list the move history"), e);
        return out;
    }
    for (const QString& file : std::as_const(files)) {
        try {
            LineReader reader(file, MAX_RECORD_BYTES);
            QByteArray line;
            bool overlong = false;
            while (reader.next(line, overlong)) {
                if (overlong || !line.contains(R"(, "placeholder_ns": )")) {
                    continue;
                }
                const Json value =
                    Json::parse(line.constData(), line.constData() + line.size(), nullptr, false);
                if (!value.is_object() || kind_of(value) != RecordKind::Move) {
                    continue;
                }
                auto source = text_of(value, "source");
                auto destination = text_of(value, "destination");
                const std::optional<MovedFile> moved = moved_file_of(value);
                if (source && destination && moved && moved->placeholder_ns != 0) {
                    out.append(
                        PlaceholderMove{std::move(*source), std::move(*destination), *moved});
                }
            }
        } catch (const std::system_error& e) {
            log_failure(lc(), QStringLiteral("Could not read %1").arg(file), e);
        }
    }
    return out;
}

bool mark_reverted(const QString& path) {
    try {
        auto file = platform::fs().open_append(to_native_path(path), false);
        // Glued onto a last line without its line end, neither line would read.
        const QByteArray line = (ends_at_line_end(path) ? QByteArray() : QByteArray("\r\n")) +
                                revert_record(current_time()).toUtf8() + "\r\n";
        file->write(std::string_view(line.constData(), static_cast<std::size_t>(line.size())));
        file->close();
        return true;
    } catch (const std::system_error& e) {
        log_failure(lc(), QStringLiteral("Could not mark %1 as reverted").arg(path), e);
        return false;
    }
}

} // namespace mervak
