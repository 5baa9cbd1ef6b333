#include "move_history/move_history.h"

#include "platform/path_rules.h"
#include "support/fixtures.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

using namespace mervak;
using namespace mervak::test;
using namespace std::chrono;

namespace {

TimePoint at(int y, unsigned mo, unsigned d, int h, int mi, int s, int us = 0) {
    return TimePoint(sys_days(year{y} / month{mo} / day{d}) + hours(h) + minutes(mi) + seconds(s) +
                     microseconds(us));
}

QByteArray read_file(const QString& p) {
    QFile f(p);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void write_file(const QString& p, const QByteArray& bytes) {
    QFile f(p);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

QStringList names_in(const QString& dir) {
    return QDir(dir).entryList(QDir::Files, QDir::Name);
}

// JSON text written with single quotes, for readability.
QByteArray j(const char* text) {
    return QByteArray(text).replace('\'', '"');
}

const QByteArray HEADER =
    "{\"version\": 1, \"started\": \"2024-03-05T14:07:09+00:00\", \"roots\": [\"/data\"]}";
const QByteArray MOVE = "{\"source\": \"/data/a\", \"destination\": \"/data/duplicates/a\"}";
// A run file with something to put back, as the clean-up counts them.
const QByteArray RUN = HEADER + "\r\n" + MOVE + "\r\n";

// Caps the process's address space a little above what it uses now, so that a
// reader that tried to hold a whole large file fails (std::bad_alloc) instead of
// eating the machine's memory.
class AddressSpaceCap {
public:
    explicit AddressSpaceCap(qint64 headroom) {
        ::getrlimit(RLIMIT_AS, &old_);
        QFile status("/proc/self/status");
        status.open(QIODevice::ReadOnly);
        qint64 used_kib = 0;
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (line.startsWith("VmSize:")) {
                used_kib = line.mid(7).trimmed().split(' ').first().toLongLong();
            }
        }
        const rlimit cap{static_cast<rlim_t>(used_kib * 1024 + headroom), old_.rlim_max};
        active_ = used_kib > 0 && ::setrlimit(RLIMIT_AS, &cap) == 0;
    }
    ~AddressSpaceCap() { ::setrlimit(RLIMIT_AS, &old_); }
    bool active() const { return active_; }

private:
    rlimit old_{};
    bool active_ = false;
};

// Lets a file grow by `room` bytes at most while alive: the next write past that
// fails part way, as on a full disk.
class FileSizeCap {
public:
    explicit FileSizeCap(qint64 limit) {
        ::getrlimit(RLIMIT_FSIZE, &old_);
        previous_ = std::signal(SIGXFSZ, SIG_IGN);
        const rlimit cap{static_cast<rlim_t>(limit), old_.rlim_max};
        ::setrlimit(RLIMIT_FSIZE, &cap);
    }
    ~FileSizeCap() {
        ::setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, previous_);
    }

private:
    rlimit old_{};
    void (*previous_)(int) = nullptr;
};

} // namespace

class TestMoveHistory : public QObject {
    Q_OBJECT

    TempTree* tree_ = nullptr;
    QString dir_; // the history folder under the test's APPDATA

private Q_SLOTS:
    void init() {
        tree_ = new TempTree;
        qputenv("APPDATA", tree_->path("roaming").toUtf8());
        dir_ = tree_->path("roaming/Mervak/history");
    }
    void cleanup() {
        delete tree_;
        tree_ = nullptr;
        qunsetenv("APPDATA");
    }

    void a_writer_without_records_touches_nothing() {
        MoveHistory h({"/data"});
        h.close();
        QVERIFY(!h.path());
        QVERIFY(!QFileInfo::exists(tree_->path("roaming")));
    }

    void first_record_writes_header_then_record_byte_for_byte() {
        MoveHistory h({"/data", "/Ph\\otos"}, at(2024, 3, 5, 14, 7, 9, 123456));
        QVERIFY(h.record_move("/data/a.txt", "/data/duplicates/a.txt"));
        QVERIFY(h.record_removed_folder("/data/empty"));
        QCOMPARE(*h.path(), dir_ + "/20240305-140709.jsonl");
        QCOMPARE(read_file(*h.path()),
                 j("{'version': 1, 'started': '2024-03-05T14:07:09.123456+00:00', "
                   "'roots': ['/data', '/Ph\\\\otos']}\r\n"
                   "{'source': '/data/a.txt', 'destination': '/data/duplicates/a.txt'}\r\n"
                   "{'removed_folder': '/data/empty'}\r\n"));
        QCOMPARE(h.moves_recorded(), 1);
    }

    // A move names the moved file (inode, size, modification time), the header
    // each root's own identity; both read back exactly, one at a time too.
    void the_moved_file_and_the_roots_are_recorded_byte_for_byte() {
        MoveHistory h({"/data", "/other", "/third"}, at(2024, 3, 5, 14, 7, 9));
        h.set_root_id("/data", 18446744073709551615ULL);
        h.set_root_id("/third", 7);
        h.set_root_id("/not/a/root", 9);
        const MovedFile file{4611686018427387904ULL, 70000, 1700000000.123456789};
        QVERIFY(h.record_move("/data/a", "/data/duplicates/a", file));
        QVERIFY(h.record_move("/data/b", "/data/duplicates/b"));
        h.close();
        QCOMPARE(read_file(*h.path()),
                 j("{'version': 1, 'started': '2024-03-05T14:07:09+00:00', "
                   "'roots': ['/data', '/other', '/third'], "
                   "'root_ids': [18446744073709551615, null, 7]}\r\n"
                   "{'source': '/data/a', 'destination': '/data/duplicates/a', "
                   "'inode': 4611686018427387904, 'size': 70000, 'mtime': 1700000000.1234567}\r\n"
                   "{'source': '/data/b', 'destination': '/data/duplicates/b'}\r\n"));
        const RootIds ids{18446744073709551615ULL, std::nullopt, 7};
        const auto run = load_run(*h.path());
        QVERIFY(run);
        QCOMPARE(run->root_ids, ids);
        QCOMPARE(run->moved_files, (QList<std::optional<MovedFile>>{file, std::nullopt}));
        QCOMPARE(run->moved_file(0), std::optional<MovedFile>(file));
        QCOMPARE(run->moved_file(5), std::optional<MovedFile>());
        QCOMPARE(summarize_run(*h.path())->root_ids, ids);
        RunRecordReader reader(*h.path(), true, false);
        RunRecord r;
        QVERIFY(reader.next(r));
        QCOMPARE(r.moved, std::optional<MovedFile>(file));
        QVERIFY(reader.next(r));
        QCOMPARE(r.moved, std::optional<MovedFile>());
        QVERIFY(!reader.next(r));
    }

    // The upper half of a 128-bit identity, the birth time and each root's
    // volume go in as members of their own only where there is something to
    // say, and read back exactly; a reader that knows them not passes them over.
    void identities_birth_times_and_volumes_are_recorded_byte_for_byte() {
        MoveHistory h({"/data", "/fat"}, at(2024, 3, 5, 14, 7, 9));
        h.set_root_id("/data", 5, 3);
        h.set_root_volume("/data", RootVolume{"ext4", true, true});
        h.set_root_volume("/fat", RootVolume{"fuse.exfat", false, false});
        const MovedFile file{
            .inode = 12, .size = 7, .mtime = 1.5, .inode_high = 9, .birth_ns = 1700000000123456789};
        QVERIFY(h.record_move("/data/a", "/data/duplicates/a", file));
        const MovedFile plain{.inode = 13, .size = 1, .mtime = 2.0};
        QVERIFY(h.record_move("/fat/b", "/fat/duplicates/b", plain));
        h.close();
        QCOMPARE(read_file(*h.path()),
                 j("{'version': 1, 'started': '2024-03-05T14:07:09+00:00', "
                   "'roots': ['/data', '/fat'], 'root_ids': [5, null], 'root_ids_high': [3, 0], "
                   "'root_volumes': [{'name': 'ext4', 'stable_ids': true, 'birth_times': true}, "
                   "{'name': 'fuse.exfat', 'stable_ids': false, 'birth_times': false}]}\r\n"
                   "{'source': '/data/a', 'destination': '/data/duplicates/a', 'inode': 12, "
                   "'size': 7, 'mtime': 1.5, 'inode_high': 9, 'birth_ns': 1700000000123456789}\r\n"
                   "{'source': '/fat/b', 'destination': '/fat/duplicates/b', 'inode': 13, "
                   "'size': 1, 'mtime': 2.0}\r\n"));
        const auto run = load_run(*h.path());
        QVERIFY(run);
        QCOMPARE(run->moved_files, (QList<std::optional<MovedFile>>{file, plain}));
        QCOMPARE(run->root_id_high(0), std::uint64_t{3});
        QCOMPARE(run->root_id_high(1), std::uint64_t{0});
        QCOMPARE(run->root_volume(0), std::optional<RootVolume>(RootVolume{"ext4", true, true}));
        QCOMPARE(run->root_volume(1),
                 std::optional<RootVolume>(RootVolume{"fuse.exfat", false, false}));
        const auto summary = summarize_run(*h.path());
        QCOMPARE(summary->root_volumes, run->root_volumes);
        QCOMPARE(summary->root_ids_high, run->root_ids_high);
        QCOMPARE(load_listed_run(*summary).state, ListedRun::State::Loaded);
        RunRecordReader reader(*h.path(), true, false);
        RunRecord r;
        QVERIFY(reader.next(r));
        QCOMPARE(r.moved, std::optional<MovedFile>(file));
    }

    // An older run file names no volume: none is told, and nothing else changes.
    void an_older_header_tells_no_volume() {
        QDir().mkpath(dir_);
        const QString path = dir_ + "/20240305-140709.jsonl";
        write_file(path, HEADER + "\r\n" + MOVE + "\r\n");
        const auto run = load_run(path);
        QVERIFY(run);
        QVERIFY(!run->root_volume(0));
        QCOMPARE(run->root_id_high(0), std::uint64_t{0});
        QCOMPARE(run->moves.size(), 1);
    }

    // A header without identities is written as before, byte for byte.
    void a_run_without_identities_writes_the_older_header() {
        MoveHistory h({"/data"}, at(2024, 3, 5, 14, 7, 9));
        QVERIFY(h.record_move("/data/a", "/data/duplicates/a"));
        QVERIFY(read_file(*h.path()).startsWith(HEADER + "\r\n" + MOVE + "\r\n"));
        QVERIFY(load_run(*h.path())->root_ids.isEmpty());
    }

    // Identities that are not what the writer writes read as none: the move
    // still counts, as one recorded without them.
    void a_moved_file_of_another_form_reads_as_none_data() {
        QTest::addColumn<QByteArray>("tail");
        QTest::newRow("inode as text") << j(", 'inode': '5', 'size': 1, 'mtime': 2.5");
        QTest::newRow("negative inode") << j(", 'inode': -5, 'size': 1, 'mtime': 2.5");
        QTest::newRow("size with a fraction") << j(", 'inode': 5, 'size': 1.5, 'mtime': 2.5");
        QTest::newRow("size beyond 63 bits")
            << j(", 'inode': 5, 'size': 9223372036854775808, 'mtime': 2.5");
        QTest::newRow("inode beyond 64 bits")
            << j(", 'inode': 18446744073709551616, 'size': 1, 'mtime': 2.5");
        QTest::newRow("no mtime") << j(", 'inode': 5, 'size': 1");
        QTest::newRow("mtime null") << j(", 'inode': 5, 'size': 1, 'mtime': null");
    }
    void a_moved_file_of_another_form_reads_as_none() {
        QFETCH(QByteArray, tail);
        QDir().mkpath(dir_);
        const QString path = dir_ + "/20240305-140709.jsonl";
        QByteArray move = MOVE;
        move.insert(move.size() - 1, tail);
        write_file(path, HEADER + "\r\n" + move + "\r\n");
        const auto run = load_run(path);
        QCOMPARE(run->moves.size(), 1);
        QCOMPARE(run->moved_files, (QList<std::optional<MovedFile>>{std::nullopt}));
        QCOMPARE(summarize_run(path)->move_count, 1);
        RunRecordReader reader(path, true, false);
        RunRecord r;
        QVERIFY(reader.next(r));
        QCOMPARE(r.first, QString("/data/a"));
        QVERIFY(!r.moved);
    }

    // A mark appended to a file whose last line has no line end starts a line
    // of its own: both lines read. A file already ended gets no blank line.
    void a_mark_always_starts_a_line_data() {
        QTest::addColumn<QByteArray>("ending");
        QTest::newRow("last record without its line end") << QByteArray();
        QTest::newRow("a line cut short by a kill") << QByteArray("\r\n{\"source\": \"/da");
        QTest::newRow("ended by CR LF") << QByteArray("\r\n");
        QTest::newRow("ended by LF") << QByteArray("\n");
        QTest::newRow("ended by a lone CR") << QByteArray("\r");
    }
    void a_mark_always_starts_a_line() {
        QFETCH(QByteArray, ending);
        QDir().mkpath(dir_);
        const QString path = dir_ + "/20240305-140709.jsonl";
        const QByteArray second = j("{'source': '/data/b', 'destination': '/data/duplicates/b', "
                                    "'inode': 3, 'size': 0, 'mtime': 1.0}");
        const QByteArray before = RUN + second + ending;
        write_file(path, before);
        QVERIFY(mark_reverted(path));
        const QByteArray after = read_file(path);
        QVERIFY(after.startsWith(before));
        const QByteArray added = after.mid(before.size());
        const bool ended = ending.endsWith('\n') || ending.endsWith('\r');
        QCOMPARE(added.startsWith("\r\n"), !ended);
        QVERIFY(added.endsWith("\"}\r\n"));
        QCOMPARE(added.count('\n'), ended ? 1 : 2);
        const auto run = load_run(path);
        QCOMPARE(run->moves.size(), 2);
        QVERIFY(run->moved_file(1));
        QVERIFY(run->is_reverted());
        QVERIFY(list_runs().first().is_reverted());
    }

    // A writer that continues its file after a line was cut short begins its
    // next record on a line of its own; a record taken back takes that line end
    // with it, and the next record pays it again.
    void a_record_after_a_cut_line_starts_a_line() {
        MoveHistory h({"/data"}, at(2024, 3, 5, 14, 7, 9));
        QVERIFY(h.record_move("/data/a", "/data/duplicates/a"));
        h.close();
        const QString path = *h.path();
        {
            QFile f(path);
            QVERIFY(f.open(QIODevice::Append));
            f.write("{\"source\": \"/data/cut");
        }
        const QByteArray cut = read_file(path);
        QVERIFY(h.record_move("/data/b", "/data/duplicates/b"));
        QVERIFY(h.take_back_last_record());
        QCOMPARE(read_file(path), cut);
        QVERIFY(h.record_move("/data/c", "/data/duplicates/c"));
        QVERIFY(h.record_removed_folder("/data/empty"));
        h.close();
        QVERIFY(read_file(path).startsWith(cut + "\r\n{\"version\": 1"));
        LogCapture log;
        const auto run = load_run(path);
        QCOMPARE(run->moves.size(), 2);
        QCOMPARE(run->moves[1].first, QString("/data/c"));
        QCOMPARE(run->removed_folders, QStringList{"/data/empty"});
        QCOMPARE(log.count("Skipping an incomplete record"), 1); // the cut line alone
    }

    void time_stamp_forms_data() {
        QTest::addColumn<int>("micros");
        QTest::addColumn<QString>("text");
        QTest::newRow("whole second drops the fraction") << 0 << "2024-03-05T14:07:09+00:00";
        QTest::newRow("one microsecond") << 1 << "2024-03-05T14:07:09.000001+00:00";
        QTest::newRow("leading zeros kept") << 50000 << "2024-03-05T14:07:09.050000+00:00";
    }
    void time_stamp_forms() {
        QFETCH(int, micros);
        QFETCH(QString, text);
        const TimePoint t = at(2024, 3, 5, 14, 7, 9, micros);
        QCOMPARE(format_moment(t), text);
        QCOMPARE(format_file_stamp(t), QString("20240305-140709"));
        const auto back = parse_moment_text(text);
        QVERIFY(back);
        QCOMPARE(back->instant, t);
    }

    void escapes_are_ascii_and_read_back() {
        const QString odd = QString::fromUtf8("/d/é😀\x01\"\\/\x7f\t\nx");
        MoveHistory h({odd}, at(2024, 1, 2, 3, 4, 5));
        h.record_move(odd, odd + "/dup");
        const QByteArray bytes = read_file(*h.path());
        QVERIFY(
            bytes.contains(j("'source': '/d/\\u00e9\\ud83d\\ude00\\u0001\\'\\\\/\\u007f\\t\\nx'")));
        for (char c : bytes) {
            QVERIFY(static_cast<unsigned char>(c) < 0x80);
        }
        const auto run = load_run(*h.path());
        QVERIFY(run);
        QCOMPARE(run->roots, QStringList{odd});
        QCOMPARE(run->moves.size(), 1);
        QCOMPARE(run->moves[0].first, odd);
        QCOMPARE(run->moves[0].second, odd + "/dup");
        QCOMPARE(run->started.instant, at(2024, 1, 2, 3, 4, 5));
        QVERIFY(!run->is_reverted());
    }

    void history_folder_falls_back_to_the_data_folder_below_home() {
        qputenv("APPDATA", "");
        const QByteArray home = qgetenv("HOME");
        const bool had_xdg = qEnvironmentVariableIsSet("XDG_DATA_HOME");
        const QByteArray xdg = qgetenv("XDG_DATA_HOME");
        qputenv("HOME", tree_->path("home").toUtf8());
        qunsetenv("XDG_DATA_HOME");
        const QString dir = history_dir();
        qputenv("HOME", home);
        if (had_xdg) {
            qputenv("XDG_DATA_HOME", xdg);
        }
        QCOMPARE(dir, tree_->path("home/.local/share/Mervak/history"));
        QVERIFY(QFileInfo(dir).isDir());
        QVERIFY(!QFileInfo::exists(tree_->path("home/AppData")));
    }

    void prune_keeps_the_newest_twenty() {
        QDir().mkpath(dir_);
        for (int i = 0; i < 20; ++i) {
            // Letter case of the extension is ignored.
            const QString ext = i == 5 ? ".JSONL" : ".jsonl";
            write_file(dir_ + QString("/202001%1-000000").arg(i + 10) + ext, RUN);
        }
        write_file(dir_ + "/notes.txt", "not a run file");
        // A name without a text form is never read or deleted.
        const QByteArray odd = dir_.toUtf8() + "/0000\xff.jsonl";
        const int fd = ::open(odd.constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        QVERIFY(fd >= 0);
        ::close(fd);
        MoveHistory h({"/data"}, at(2024, 1, 1, 0, 0, 0));
        h.record_move("/data/a", "/data/duplicates/a");
        const QStringList names = names_in(dir_);
        QCOMPARE(names.size(), 21); // 20 run files and the other file
        QVERIFY(!names.contains("20200110-000000.jsonl"));
        QVERIFY(names.contains("20200111-000000.jsonl"));
        QVERIFY(names.contains("20200115-000000.JSONL"));
        QVERIFY(names.contains("20240101-000000.jsonl"));
        QVERIFY(names.contains("notes.txt"));
        QVERIFY(::access(odd.constData(), F_OK) == 0);
        QCOMPARE(list_runs().size(), 20);
    }

    void prune_never_deletes_an_open_run_file() {
        QDir().mkpath(dir_);
        for (int i = 0; i < 20; ++i) {
            write_file(dir_ + QString("/2025%1-000000.jsonl").arg(i + 1010), RUN);
        }
        MoveHistory older({"/data"}, at(2024, 1, 1, 0, 0, 0));
        older.record_move("/data/a", "/data/duplicates/a");
        QVERIFY(QFileInfo::exists(*older.path())); // lowest name, but open here
        QCOMPARE(names_in(dir_).size(), 21);
        MoveHistory newer({"/data"}, at(2024, 1, 1, 0, 0, 1));
        newer.record_move("/data/b", "/data/duplicates/b");
        QVERIFY(QFileInfo::exists(*older.path()));
        QVERIFY(QFileInfo::exists(*newer.path()));
        older.close();
        newer.close();
        MoveHistory third({"/data"}, at(2024, 1, 1, 0, 0, 2));
        third.record_move("/data/c", "/data/duplicates/c");
        QVERIFY(!QFileInfo::exists(*older.path()));
        QVERIFY(!QFileInfo::exists(*newer.path()));
        QVERIFY(QFileInfo::exists(*third.path())); // open, though 20 higher names exist
        QCOMPARE(names_in(dir_).size(), 21);
    }

    // A clock once set wrong left names far ahead: they push no real run out,
    // and they are not deleted either.
    void names_dated_ahead_never_push_real_runs_out() {
        QDir().mkpath(dir_);
        for (int i = 0; i < 20; ++i) {
            write_file(dir_ + QString("/2099%1-000000.jsonl").arg(i + 1010), RUN);
        }
        write_file(dir_ + "/zz-not-a-stamp.jsonl", RUN);
        for (int day = 10; day < 13; ++day) {
            write_file(dir_ + QString("/202401%1-000000.jsonl").arg(day), RUN);
        }
        MoveHistory first({"/data"}, at(2024, 2, 1, 0, 0, 0));
        QVERIFY(first.record_move("/data/a", "/data/duplicates/a"));
        QCOMPARE(names_in(dir_).size(), 25);
        first.close();
        // Only the real runs count towards the twenty kept.
        for (int day = 10; day < 27; ++day) {
            write_file(dir_ + QString("/202301%1-000000.jsonl").arg(day), RUN);
        }
        MoveHistory second({"/data"}, at(2024, 2, 1, 0, 0, 1));
        QVERIFY(second.record_move("/data/b", "/data/duplicates/b"));
        const QStringList names = names_in(dir_);
        QCOMPARE(names.size(), 41);
        QVERIFY(!names.contains("20230110-000000.jsonl"));
        QVERIFY(!names.contains("20230111-000000.jsonl"));
        QVERIFY(names.contains("20230112-000000.jsonl"));
        QVERIFY(names.contains("20991010-000000.jsonl"));
        QVERIFY(names.contains("zz-not-a-stamp.jsonl"));
    }

    // Beyond the newest twenty, the runs already put back go before any run that
    // still has files aside, however old.
    void runs_already_reverted_go_first() {
        QDir().mkpath(dir_);
        const QByteArray revert = j("{'reverted': '2024-03-06T10:00:00+00:00'}");
        for (int i = 0; i < 20; ++i) {
            const QString name = dir_ + QString("/202001%1-000000.jsonl").arg(i + 10);
            // The third-oldest and the newest were put back; the oldest was put back
            // only in part (no revert record after its moves).
            const bool reverted = i == 2 || i == 19;
            write_file(name, HEADER + "\r\n" + MOVE + "\r\n" + (reverted ? revert + "\r\n" : ""));
        }
        MoveHistory first({"/data"}, at(2024, 1, 1, 0, 0, 0));
        QVERIFY(first.record_move("/data/a", "/data/duplicates/a"));
        QStringList names = names_in(dir_);
        QCOMPARE(names.size(), 20);
        QVERIFY(names.contains("20200110-000000.jsonl"));
        QVERIFY(!names.contains("20200112-000000.jsonl"));
        first.close();
        MoveHistory second({"/data"}, at(2024, 1, 1, 0, 0, 1));
        QVERIFY(second.record_move("/data/b", "/data/duplicates/b"));
        names = names_in(dir_);
        QCOMPARE(names.size(), 20);
        QVERIFY(names.contains("20200110-000000.jsonl"));
        QVERIFY(!names.contains("20200129-000000.jsonl"));
        second.close();
        MoveHistory third({"/data"}, at(2024, 1, 1, 0, 0, 2));
        QVERIFY(third.record_move("/data/c", "/data/duplicates/c"));
        QVERIFY(!names_in(dir_).contains("20200110-000000.jsonl")); // then the oldest
    }

    // A record whose act failed is cut off again, and the next one follows it.
    void a_record_is_taken_back_after_its_act_failed() {
        MoveHistory h({"/data"}, at(2024, 3, 5, 14, 7, 9));
        QVERIFY(!h.take_back_last_record()); // nothing written yet
        QVERIFY(h.record_move("/data/a", "/data/duplicates/a"));
        QVERIFY(h.record_move("/data/b", "/data/duplicates/b"));
        QVERIFY(h.take_back_last_record());
        QCOMPARE(h.moves_recorded(), 1);
        QVERIFY(h.record_removed_folder("/data/old"));
        QVERIFY(h.take_back_last_record());
        QCOMPARE(h.moves_recorded(), 1);
        QVERIFY(h.record_move("/data/c", "/data/duplicates/c"));
        h.close();
        const QByteArray text = read_file(*h.path());
        QCOMPARE(text.count("\r\n"), 3);
        const auto run = load_run(*h.path());
        QCOMPARE(run->moves.size(), 2);
        QCOMPARE(run->moves[1].first, QString("/data/c"));
        QVERIFY(run->removed_folders.isEmpty());
    }

    // Where the rename takes its destination's name with a placeholder, the
    // move's record is written again with the time right before it is made:
    // one record still, counted once, taken back whole when the rename fails.
    void a_placeholder_goes_into_its_move_record() {
        MoveHistory h({"/data"}, at(2024, 3, 5, 14, 7, 9));
        QVERIFY(!h.record_placeholder_of_last_move(1)); // no move yet
        const MovedFile file{12, 3, 1700000000.5};
        QVERIFY(h.record_move("/data/a", "/data/duplicates/a", file));
        QVERIFY(h.record_placeholder_of_last_move(1797559805464851821));
        QCOMPARE(h.moves_recorded(), 1);
        QCOMPARE(read_file(*h.path()),
                 j("{'version': 1, 'started': '2024-03-05T14:07:09+00:00', 'roots': ['/data']}\r\n"
                   "{'source': '/data/a', 'destination': '/data/duplicates/a', 'inode': 12, "
                   "'size': 3, 'mtime': 1700000000.5, 'placeholder_ns': 1797559805464851821}\r\n"));
        QVERIFY(h.record_move("/data/b", "/data/duplicates/b", file));
        QVERIFY(h.record_placeholder_of_last_move(1797559805464851822));
        QVERIFY(h.take_back_last_record()); // its rename failed
        QVERIFY(!h.take_back_last_record());
        QCOMPARE(h.moves_recorded(), 1);
        QVERIFY(h.record_removed_folder("/data/old"));
        QVERIFY(!h.record_placeholder_of_last_move(2)); // only a move's
        h.close();
        const auto run = load_run(*h.path());
        QVERIFY(run);
        QCOMPARE(run->moves.size(), 1);
        QCOMPARE(run->moved_file(0)->placeholder_ns, std::int64_t{1797559805464851821});
        QCOMPARE(run->removed_folders, QStringList{"/data/old"});

        // Found again by the next run, and only where a placeholder was made.
        MoveHistory other({"/data"}, at(2024, 3, 5, 14, 8, 0));
        QVERIFY(other.record_move("/data/c", "/data/duplicates/c", file));
        other.close();
        const QList<PlaceholderMove> found = moves_with_placeholders();
        QCOMPARE(found.size(), 1);
        QCOMPARE(found[0].source, QString("/data/a"));
        QCOMPARE(found[0].destination, QString("/data/duplicates/a"));
        QCOMPARE(found[0].moved.placeholder_ns, std::int64_t{1797559805464851821});
    }

    // A revert's placeholder record is neither a move nor a header: a file that
    // holds only one is no run with something to put back, and the clean-up
    // takes it for a file without records.
    void a_placeholder_record_is_no_move() {
        QDir().mkpath(dir_);
        const QByteArray placeholder =
            j("{'placeholder': '/data/a', 'made_ns': 1797559805464851821}");
        write_file(dir_ + "/20240305-140709.jsonl", placeholder + "\r\n" + MOVE + "\r\n");
        write_file(dir_ + "/20240305-140710.jsonl", HEADER + "\r\n" + placeholder + "\r\n");
        const auto run = load_run(dir_ + "/20240305-140709.jsonl");
        QVERIFY(run);
        QCOMPARE(run->moves.size(), 1);
        const QList<RunSummary> listed = list_runs();
        QCOMPARE(listed.size(), 1);
        QCOMPARE(listed[0].path, dir_ + "/20240305-140709.jsonl");
        QCOMPARE(read_placeholder_records(dir_ + "/20240305-140710.jsonl").size(), 1);
        {
            MoveHistory h({"/data"});
            h.hold_run_lock();
            prune(20);
        }
        QCOMPARE(QDir(dir_).entryList({"*.jsonl"}, QDir::Files),
                 QStringList{"20240305-140709.jsonl"});
    }

    // One run at a time: a second lock is refused while the first is held. (The
    // lock of a killed holder is let go by the kernel: the bench's tests show
    // that with a real process.)
    void the_run_lock_is_exclusive() {
        RunLock first;
        QCOMPARE(first.take(), RunLock::Outcome::Taken);
        QCOMPARE(first.take(), RunLock::Outcome::Taken); // again: still held
        QVERIFY(QFileInfo::exists(dir_ + "/" + RunLock::FILE_NAME));
        RunLock second;
        QCOMPARE(second.take(), RunLock::Outcome::HeldElsewhere);
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, second.take_or_throw());
        first.release();
        // The file stays: removing it could let a second run lock a new file
        // while a first one still held the old.
        QVERIFY(QFileInfo::exists(dir_ + "/" + RunLock::FILE_NAME));
        QCOMPARE(second.take(), RunLock::Outcome::Taken);
        // The lock file is no run file.
        QVERIFY(list_runs().isEmpty());
    }

    // A run file exists only while it holds a record: whatever ends a run whose
    // every act failed, nothing of it is left in the history.
    void a_run_that_records_nothing_leaves_no_file_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("its only record taken back") << "taken back";
        QTest::newRow("asked whether it can record, then nothing") << "ready only";
        QTest::newRow("its first line failed part way") << "cut";
        QTest::newRow("destroyed without a close") << "destroyed";
    }
    void a_run_that_records_nothing_leaves_no_file() {
        QFETCH(QString, how);
        {
            MoveHistory h({"/data"}, at(2024, 3, 5, 14, 7, 9));
            if (how == "taken back") {
                QVERIFY(h.record_move("/data/a", "/data/duplicates/a"));
                QVERIFY(h.record_removed_folder("/data/old"));
                QVERIFY(h.take_back_last_record());
                QVERIFY(h.ready());
                QVERIFY(h.record_move("/data/b", "/data/duplicates/b"));
                QVERIFY(h.take_back_last_record()); // only the last write goes back
                QCOMPARE(names_in(dir_), QStringList{"20240305-140709.jsonl"});
                QCOMPARE(h.moves_recorded(), 1);
                // The first record stays, and so does the file.
                h.close();
                QCOMPARE(load_run(*h.path())->moves.size(), 1);
                QVERIFY(QFile::remove(*h.path()));
                MoveHistory lone({"/data"}, at(2024, 3, 5, 14, 7, 10));
                QVERIFY(lone.record_move("/data/a", "/data/duplicates/a"));
                QVERIFY(lone.take_back_last_record());
                lone.close();
                QVERIFY(!lone.path());
            } else if (how == "ready only") {
                QVERIFY(h.ready());
                QCOMPARE(names_in(dir_).size(), 1);
                h.close();
                QVERIFY(!h.path());
            } else if (how == "cut") {
                QVERIFY(h.ready());
                {
                    FileSizeCap cap(10); // the header and its record do not fit
                    QVERIFY(!h.record_move("/data/a", "/data/duplicates/a"));
                }
                QCOMPARE(read_file(dir_ + "/20240305-140709.jsonl"), QByteArray());
                h.close();
            } else {
                QVERIFY(h.ready());
            }
        }
        QCOMPARE(names_in(dir_), QStringList());
        QVERIFY(list_runs().isEmpty());
    }

    // The clean-up keeps the newest twenty runs that hold records. A file without
    // one (a run killed before its first record, or a header an older version
    // left) is not counted, and goes while the history's lock is held here.
    void the_clean_up_counts_only_runs_with_records_data() {
        QTest::addColumn<bool>("locked");
        QTest::newRow("with the history's lock") << true;
        QTest::newRow("without it") << false;
    }
    void the_clean_up_counts_only_runs_with_records() {
        QFETCH(bool, locked);
        QDir().mkpath(dir_);
        write_file(dir_ + "/20200101-000000.jsonl", RUN); // the one real run, oldest
        const QList<QByteArray> without_records{
            HEADER + "\r\n",
            QByteArray(),
            HEADER.left(30),
            j("{'reverted': '2024-03-06T10:00:00+00:00'}") + "\r\n",
            HEADER + "\r\n" + "{\"source\": \"/data/a\", \"desti" + "\r\n",
        };
        QStringList empty_names;
        for (int i = 0; i < 24; ++i) {
            const QString name =
                "20200210-" + QString("%1").arg(i, 2, 10, QChar(u'0')) + "0000.jsonl";
            write_file(dir_ + "/" + name, without_records[i % without_records.size()]);
            empty_names << name;
        }
        RunLock lock;
        if (locked) {
            QCOMPARE(lock.take(), RunLock::Outcome::Taken);
        }
        MoveHistory h({"/data"}, at(2024, 1, 1, 0, 0, 0));
        QVERIFY(h.record_move("/data/b", "/data/duplicates/b"));
        const QStringList names = names_in(dir_);
        QVERIFY(names.contains("20200101-000000.jsonl"));
        QVERIFY(names.contains("20240101-000000.jsonl"));
        for (const QString& name : empty_names) {
            QCOMPARE(names.contains(name), !locked);
        }
        QCOMPARE(list_runs().size(), 2);
    }

    // A whole line that reads as no record may stand for a file aside: it is
    // counted, its run listed and kept by the clean-up however old, and never
    // taken for a run without records. A line cut short (a write a kill ended,
    // whose act was never made) and a blank line count for nothing.
    void records_that_do_not_read_are_counted_data() {
        QTest::addColumn<QByteArray>("records");
        QTest::addColumn<int>("moves");
        QTest::addColumn<int>("unreadable");
        const QByteArray crlf = "\r\n";
        const QByteArray huge_time =
            j("{'source': '/data/b', 'destination': '/data/duplicates/b', 'inode': 5, 'size': 1, "
              "'mtime': 1e400}");
        QTest::newRow("a time beyond what a number holds") << huge_time + crlf << 0 << 1;
        QTest::newRow("the same beside a record that reads")
            << MOVE + crlf + huge_time + crlf + huge_time << 1 << 2;
        QTest::newRow("a path of bytes that are no UTF-8")
            << QByteArray("{\"source\": \"/data/\xff\", \"destination\": \"/x\"}") + crlf << 0 << 1;
        QTest::newRow("a removed folder that is no text")
            << QByteArray(j("{'removed_folder': 7}")) + crlf << 0 << 1;
        QTest::newRow("a byte-order mark before a record")
            << "\xEF\xBB\xBF" + MOVE + crlf << 0 << 1;
        QTest::newRow("two records glued into one line") << MOVE + MOVE + crlf << 0 << 1;
        QTest::newRow("a record cut short, as the last line")
            << MOVE + crlf + huge_time.left(40) << 1 << 0;
        QTest::newRow("a record cut short, a mark after it")
            << MOVE + crlf + huge_time.left(40) + crlf +
                   j("{'reverted': '2024-03-06T10:00:00+00:00'}") + crlf
            << 1 << 0;
        QTest::newRow("blank lines") << crlf + "  " + crlf + MOVE + crlf << 1 << 0;
    }
    void records_that_do_not_read_are_counted() {
        QFETCH(QByteArray, records);
        QFETCH(int, moves);
        QFETCH(int, unreadable);
        QDir().mkpath(dir_);
        const QString old_run = dir_ + "/20200101-000000.jsonl";
        write_file(old_run, HEADER + "\r\n" + records);
        const auto run = load_run(old_run);
        QVERIFY(run);
        QCOMPARE(run->moves.size(), moves);
        QCOMPARE(run->unreadable_records, unreadable);
        const auto summary = summarize_run(old_run);
        QVERIFY(summary);
        QCOMPARE(summary->move_count, moves);
        QCOMPARE(summary->unreadable_record_count, unreadable);
        QCOMPARE(list_runs().size(), moves + unreadable > 0 ? 1 : 0);
        // With newer runs that make it the twentieth, under the lock: a run of
        // records, read or not, stays; only one without records goes.
        RunLock lock;
        QCOMPARE(lock.take(), RunLock::Outcome::Taken);
        for (int i = 0; i < KEEP_RUNS - 2; ++i) {
            write_file(dir_ + QString("/202101%1-000000.jsonl").arg(i + 10), RUN);
        }
        MoveHistory h({"/data"}, at(2024, 1, 1, 0, 0, 0));
        QVERIFY(h.record_move("/data/c", "/data/duplicates/c"));
        h.close();
        QCOMPARE(QFileInfo::exists(old_run), moves + unreadable > 0);
    }

    // A history holds the lock from the first stage of its run until it closes.
    void a_history_holds_the_lock_until_it_closes() {
        MoveHistory h({"/data"});
        h.hold_run_lock();
        h.hold_run_lock();
        RunLock other;
        QCOMPARE(other.take(), RunLock::Outcome::HeldElsewhere);
        h.close();
        QCOMPARE(other.take(), RunLock::Outcome::Taken);
    }

    void failed_deletion_in_prune_is_silent() {
        QDir().mkpath(dir_);
        for (int i = 0; i < 20; ++i) {
            write_file(dir_ + QString("/202001%1-000000.jsonl").arg(i + 10), RUN);
        }
        FakeFileSystem fake;
        fake.remove_errors.insert(dir_ + "/20200110-000000.jsonl", EACCES);
        LogCapture log;
        MoveHistory h({"/data"}, at(2024, 1, 1, 0, 0, 0));
        QVERIFY(h.record_move("/data/a", "/data/duplicates/a"));
        QVERIFY(QFileInfo::exists(dir_ + "/20200110-000000.jsonl"));
        QCOMPARE(names_in(dir_).size(), 21);
        QVERIFY(log.records().isEmpty());
    }

    void relative_roots_and_paths_are_recorded_absolute() {
        const QString work = tree_->mkdir("work");
        const QString before = QDir::currentPath();
        QVERIFY(QDir::setCurrent(work));
        MoveHistory h({"clean", "./other/"}, at(2024, 3, 5, 14, 7, 9));
        h.record_move("clean/a.txt", "clean/duplicates/a.txt");
        h.record_removed_folder("clean/sub");
        h.close();
        QVERIFY(QDir::setCurrent(before));
        const auto run = load_run(*h.path());
        QCOMPARE(run->roots, QStringList({work + "/clean", work + "/other"}));
        QCOMPARE(run->moves, (QList<std::pair<QString, QString>>{
                                 {work + "/clean/a.txt", work + "/clean/duplicates/a.txt"}}));
        QCOMPARE(run->removed_folders, QStringList{work + "/clean/sub"});
        QCOMPARE(h.roots(), run->roots);
    }

    void a_line_that_fails_part_way_leaves_nothing_behind() {
        MoveHistory h({"/data"}, at(2024, 3, 5, 14, 7, 9));
        QVERIFY(h.record_move("/data/a", "/data/duplicates/a"));
        const QString path = *h.path();
        const qint64 whole = QFileInfo(path).size();
        bool written = true;
        {
            FileSizeCap cap(whole + 10); // room for part of the next line only
            written = h.record_move("/data/b", "/data/duplicates/b");
        }
        QVERIFY(!written);
        QCOMPARE(QFileInfo(path).size(), whole);
        h.close();
        // The next line stands on its own: nothing of the failed one glues onto it.
        QVERIFY(mark_reverted(path));
        LogCapture log;
        const auto run = load_run(path);
        QCOMPARE(run->moves.size(), 1);
        QVERIFY(run->is_reverted());
        QVERIFY(!log.contains("Skipping an incomplete record"));
    }

    void ready_opens_the_file_and_stays_false_after_a_lost_record() {
        FakeFileSystem fake;
        const QString path = dir_ + "/20240305-140709.jsonl";
        MoveHistory h({"/data"}, at(2024, 3, 5, 14, 7, 9));
        fake.open_append_errors.insert(path, EROFS);
        {
            LogCapture log;
            QVERIFY(!h.ready());
            QVERIFY(log.contains("Could not write the move history"));
        }
        MoveHistory fresh({"/data"}, at(2024, 3, 5, 14, 7, 9));
        fake.open_append_errors.clear();
        QVERIFY(fresh.ready());
        // The file is there; its header comes with the first record.
        QVERIFY(QFileInfo::exists(*fresh.path()));
        QCOMPARE(read_file(*fresh.path()), QByteArray());
        QVERIFY(fresh.record_move("/data/a", "/data/duplicates/a"));
        QCOMPARE(read_file(*fresh.path()).count("\"version\""), 1);
        QVERIFY(fresh.ready());
        fake.append_write_errors.insert(*fresh.path(), ENOSPC);
        QVERIFY(!fresh.record_move("/data/b", "/data/duplicates/b"));
        fake.append_write_errors.clear();
        QVERIFY(!fresh.ready()); // a record is missing: nothing more may change
    }

    void two_runs_in_one_second_get_two_files() {
        const TimePoint t = at(2024, 3, 5, 14, 7, 9, 1);
        MoveHistory first({"/a"}, t);
        MoveHistory second({"/b"}, t + microseconds(5));
        first.record_move("/a/x", "/a/duplicates/x");
        second.record_move("/b/y", "/b/duplicates/y");
        first.record_move("/a/z", "/a/duplicates/z");
        QCOMPARE(*first.path(), dir_ + "/20240305-140709.jsonl");
        QCOMPARE(*second.path(), dir_ + "/20240305-140709_2.jsonl");
        const QList<RunSummary> runs = list_runs();
        QCOMPARE(runs.size(), 2);
        // The later run's file sorts first.
        QCOMPARE(runs[0].roots, QStringList{"/b"});
        QCOMPARE(runs[0].move_count, 1);
        QCOMPARE(runs[1].roots, QStringList{"/a"});
        QCOMPARE(runs[1].move_count, 2);
        QCOMPARE(runs[1].started.instant, t);
    }

    void a_record_after_close_continues_the_same_file() {
        MoveHistory h({"/data"}, at(2024, 3, 5, 14, 7, 9));
        h.record_move("/data/a", "/data/duplicates/a");
        h.close();
        h.record_move("/data/b", "/data/duplicates/b");
        h.close();
        QCOMPARE(names_in(dir_).size(), 1);
        QCOMPARE(read_file(*h.path()).count("\"version\""), 2);
        const auto run = load_run(*h.path());
        QCOMPARE(run->moves.size(), 2);
        QCOMPARE(h.moves_recorded(), 2);
    }

    void unwritten_records_are_counted_and_logged() {
        FakeFileSystem fake;
        const TimePoint t = at(2024, 3, 5, 14, 7, 9);
        const QString path = dir_ + "/20240305-140709.jsonl";
        LogCapture log;
        MoveHistory h({"/data"}, t);
        fake.open_append_errors.insert(path, EACCES);
        QVERIFY(!h.record_move("/data/a", "/data/duplicates/a"));
        QVERIFY(!h.path()); // still without a file: the next record tries again
        fake.open_append_errors.clear();
        QVERIFY(h.record_move("/data/b", "/data/duplicates/b"));
        fake.append_write_errors.insert(path, ENOSPC);
        QVERIFY(!h.record_move("/data/c", "/data/duplicates/c"));
        QVERIFY(!h.record_removed_folder("/data/old"));
        fake.append_write_errors.clear();
        // Only a move whose line went in is made, so only those count.
        QCOMPARE(h.moves_recorded(), 1);
        QCOMPARE(h.unwritten_records(), 3);
        QCOMPARE(log.count("Could not write the move history"), 3);
        const auto run = load_run(path);
        QCOMPARE(run->moves.size(), 1);
        QCOMPARE(run->moves[0].first, QString("/data/b"));
    }

    void a_header_that_failed_is_written_before_the_next_record() {
        FakeFileSystem fake;
        const QString path = dir_ + "/20240305-140709.jsonl";
        MoveHistory h({"/data"}, at(2024, 3, 5, 14, 7, 9));
        fake.append_write_errors.insert(path, ENOSPC);
        QVERIFY(!h.record_move("/data/a", "/data/duplicates/a"));
        fake.append_write_errors.clear();
        QVERIFY(h.record_move("/data/b", "/data/duplicates/b"));
        const QList<QByteArray> lines = read_file(path).split('\n');
        QVERIFY(lines[0].startsWith(j("{'version': 1")));
        QVERIFY(lines[1].startsWith(j("{'source': '/data/b'")));
        QCOMPARE(load_run(path)->roots, QStringList{"/data"});
    }

    void a_failed_prune_still_lets_the_record_in() {
        FakeFileSystem fake;
        fake.list_errors.insert(dir_, EIO);
        LogCapture log;
        MoveHistory h({"/data"}, at(2024, 3, 5, 14, 7, 9));
        QVERIFY(h.record_move("/data/a", "/data/duplicates/a"));
        QCOMPARE(h.moves_recorded(), 1);
        QVERIFY(log.contains("Could not prune the move history"));
        QVERIFY(!log.contains("Could not write the move history"));
        fake.list_errors.clear();
        QCOMPARE(load_run(*h.path())->moves.size(), 1);
    }

    void malformed_files_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("moves");
        QTest::addColumn<int>("folders");
        QTest::addColumn<QStringList>("roots");
        QTest::addColumn<int>("warnings");
        QTest::addColumn<bool>("from_header"); // started read from the header
        QTest::addColumn<bool>("reverted");
        const QByteArray crlf = "\r\n";
        const QByteArray cut = j("{'source': '/data/b', 'desti");
        const QStringList roots{"/data"};
        QTest::newRow("cut last line")
            << HEADER + crlf + MOVE + crlf + cut << 1 << 0 << roots << 1 << true << false;
        QTest::newRow("blank line")
            << HEADER + crlf + crlf + MOVE + crlf << 1 << 0 << roots << 1 << true << false;
        QTest::newRow("array and text lines")
            << HEADER + crlf + "[1, 2]" + crlf + "\"text\"" + crlf + "null" + crlf + MOVE << 1 << 0
            << roots << 0 << true << false;
        QTest::newRow("LF only") << HEADER + "\n" + MOVE + "\n" + MOVE + "\n"
                                 << 2 << 0 << roots << 0 << true << false;
        QTest::newRow("lone CR") << HEADER + "\r" + MOVE + "\r" << 1 << 0 << roots << 0 << true
                                 << false;
        QTest::newRow("header only") << HEADER + crlf << 0 << 0 << roots << 0 << true << false;
        QTest::newRow("folders only") << HEADER + crlf + j("{'removed_folder': '/data/x'}") + crlf
                                      << 0 << 1 << roots << 0 << true << false;
        QTest::newRow("other version")
            << QByteArray(j("{'version': 7, 'started': '2024-03-05T14:07:09+00:00', 'roots': "
                            "['/data'], 'extra': 1}")) +
                   crlf + MOVE
            << 1 << 0 << roots << 0 << true << false;
        QTest::newRow("no started")
            << QByteArray(j("{'version': 1, 'roots': ['/data']}")) + crlf + MOVE << 1 << 0 << roots
            << 0 << false << false;
        QTest::newRow("started unparsable")
            << QByteArray(j("{'version': 1, 'started': 'yesterday', 'roots': ['/data']}")) + crlf +
                   MOVE
            << 1 << 0 << roots << 0 << false << false;
        QTest::newRow("started not text")
            << QByteArray(j("{'version': 1, 'started': 5, 'roots': '/data'}")) + crlf + MOVE << 1
            << 0 << QStringList() << 0 << false << false;
        QTest::newRow("reverted twice, last wins")
            << HEADER + crlf + MOVE + crlf + j("{'reverted': 'bad'}") + crlf +
                   j("{'reverted': '2024-03-06T10:00:00+00:00'}") + crlf
            << 1 << 0 << roots << 0 << true << true;
        QTest::newRow("last revert unparsable")
            << HEADER + crlf + MOVE + crlf + j("{'reverted': '2024-03-06T10:00:00+00:00'}") + crlf +
                   j("{'reverted': 'never'}") + crlf
            << 1 << 0 << roots << 0 << true << false;
        QTest::newRow("revert value in the header")
            << QByteArray(j("{'version': 1, 'started': '2024-03-05T14:07:09+00:00', 'roots': [], "
                            "'reverted': '2024-03-06T10:00:00'}")) +
                   crlf + MOVE
            << 1 << 0 << QStringList() << 0 << false << true;
        QTest::newRow("header line lost: the first move still counts")
            << MOVE + crlf + MOVE + crlf << 2 << 0 << QStringList() << 0 << false << false;
        // An editor that saved the file put a byte-order mark before the header.
        QTest::newRow("byte-order mark before the header")
            << "\xEF\xBB\xBF" + HEADER + crlf + MOVE + crlf << 1 << 0 << roots << 0 << true
            << false;
        QTest::newRow("byte-order mark on a later line")
            << HEADER + crlf + "\xEF\xBB\xBF" + MOVE + crlf + MOVE + crlf << 1 << 0 << roots << 1
            << true << false;
        QTest::newRow("move without destination")
            << HEADER + crlf + j("{'source': '/data/z'}") + crlf + MOVE << 1 << 0 << roots << 1
            << true << false;
        QTest::newRow("path that is no text")
            << HEADER + crlf + j("{'source': 5, 'destination': '/x'}") + crlf +
                   j("{'removed_folder': null}") + crlf + MOVE
            << 1 << 0 << roots << 2 << true << false;
        QTest::newRow("bytes that are no UTF-8")
            << HEADER + crlf + "{\"source\": \"/data/\xff\", \"destination\": \"/x\"}" + crlf + MOVE
            << 1 << 0 << roots << 1 << true << false;
        QTest::newRow("second header ignored") << HEADER + crlf + MOVE + crlf + HEADER + crlf + MOVE
                                               << 2 << 0 << roots << 0 << true << false;
        // Lines in the writer's form whose strings a look at the bytes can or
        // cannot judge: each counts as the full parse reads it.
        QTest::newRow("two-character escapes")
            << HEADER + crlf +
                   j("{'source': 'C:\\\\A\\/b \\'q\\' \\t\\n\\r\\b\\f', "
                     "'destination': 'C:\\\\A\\\\duplicates\\\\b'}") +
                   crlf + j("{'removed_folder': 'C:\\\\A\\\\x'}") + crlf
            << 1 << 1 << roots << 0 << true << false;
        QTest::newRow("code unit escapes")
            << HEADER + crlf + j("{'source': '/data/\\u00e9\\ud83d\\ude00', 'destination': '/x'}") +
                   crlf
            << 1 << 0 << roots << 0 << true << false;
        QTest::newRow("a lone surrogate escape")
            << HEADER + crlf + j("{'source': '/data/\\ud800', 'destination': '/x'}") + crlf + MOVE
            << 1 << 0 << roots << 1 << true << false;
        QTest::newRow("an unknown escape")
            << HEADER + crlf + j("{'source': '/data/\\q', 'destination': '/x'}") + crlf + MOVE << 1
            << 0 << roots << 1 << true << false;
        QTest::newRow("a raw control in a path")
            << HEADER + crlf + "{\"source\": \"/data/\x01\", \"destination\": \"/x\"}" + crlf + MOVE
            << 1 << 0 << roots << 1 << true << false;
        QTest::newRow("raw UTF-8 in a path")
            << HEADER + crlf + "{\"source\": \"/data/\xc3\xa9\", \"destination\": \"/x\"}" + crlf
            << 1 << 0 << roots << 0 << true << false;
        QTest::newRow("an escaped quote that closes nothing")
            << HEADER + crlf + j("{'source': '/data/a\\', 'destination': '/x'}") + crlf + MOVE << 1
            << 0 << roots << 1 << true << false;
        QTest::newRow("the writer's form, then more")
            << HEADER + crlf + MOVE + " x" + crlf + j("{'removed_folder': '/x'}") + "}" + crlf +
                   MOVE + " " + crlf
            << 1 << 0 << roots << 2 << true << false;
        QTest::newRow("a key twice")
            << HEADER + crlf + j("{'source': '/a', 'destination': 5, 'destination': '/b'}") + crlf +
                   j("{'source': '/a', 'destination': '/b', 'destination': 5}") + crlf
            << 1 << 0 << roots << 1 << true << false;
        QTest::newRow("a removed folder with a move's keys")
            << HEADER + crlf +
                   j("{'removed_folder': '/data/x', 'source': '/a', 'destination': '/b'}") + crlf
            << 0 << 1 << roots << 0 << true << false;
    }
    void malformed_files() {
        QFETCH(QByteArray, bytes);
        QFETCH(int, moves);
        QFETCH(int, folders);
        QFETCH(QStringList, roots);
        QFETCH(int, warnings);
        QFETCH(bool, from_header);
        QFETCH(bool, reverted);
        QDir().mkpath(dir_);
        const QString path = dir_ + "/20240305-140709.jsonl";
        write_file(path, bytes);
        LogCapture log;
        const auto run = load_run(path);
        QVERIFY(run);
        QCOMPARE(run->moves.size(), moves);
        QCOMPARE(run->removed_folders.size(), folders);
        QCOMPARE(run->roots, roots);
        QCOMPARE(log.count("Skipping an incomplete record in 20240305-140709.jsonl"), warnings);
        QCOMPARE(log.records().size(), warnings);
        if (from_header) {
            QCOMPARE(run->started.instant, at(2024, 3, 5, 14, 7, 9));
        } else {
            const auto mtime = QFileInfo(path).lastModified().toMSecsSinceEpoch();
            QCOMPARE(duration_cast<milliseconds>(run->started.instant.time_since_epoch()).count(),
                     mtime);
        }
        QCOMPARE(run->is_reverted(), reverted);
        if (reverted) {
            QCOMPARE(run->reverted->instant, at(2024, 3, 6, 10, 0, 0));
        }
        // The list counts without keeping, and counts exactly what a load reads.
        LogCapture summary_log;
        const auto summary = summarize_run(path);
        QVERIFY(summary);
        QCOMPARE(summary->path, path);
        QCOMPARE(summary->move_count, moves);
        QCOMPARE(summary->removed_folder_count, folders);
        QCOMPARE(summary->roots, roots);
        QCOMPARE(summary->started, run->started);
        QCOMPARE(summary->reverted, run->reverted);
        QCOMPARE(summary_log.count("Skipping an incomplete record in 20240305-140709.jsonl"),
                 warnings);
        QCOMPARE(summary_log.records().size(), warnings);
        // One record at a time, a revert reads exactly what a load keeps, in
        // file order, and says nothing of what the list has told already.
        LogCapture reader_log;
        QList<std::pair<QString, QString>> read_moves;
        QStringList read_folders;
        RunRecordReader both(path, true, true);
        RunRecord r;
        int in_order = 0;
        while (both.next(r)) {
            if (r.kind == RunRecord::Kind::Move) {
                read_moves.append({r.first, r.second});
            } else {
                read_folders << r.first;
                QVERIFY(r.second.isEmpty());
            }
            ++in_order;
        }
        QCOMPARE(read_moves, run->moves);
        QCOMPARE(read_folders, run->removed_folders);
        QCOMPARE(in_order, moves + folders);
        RunRecordReader only_folders(path, false, true);
        QStringList folders_alone;
        while (only_folders.next(r)) {
            QCOMPARE(int(r.kind), int(RunRecord::Kind::RemovedFolder));
            folders_alone << r.first;
        }
        QCOMPARE(folders_alone, run->removed_folders);
        QVERIFY(reader_log.records().isEmpty());
    }

    // The writer's own lines are read without the full parse: what they give is
    // what the full parse of the same line gives.
    void plain_lines_read_as_the_full_parse_reads_them_data() {
        QTest::addColumn<QByteArray>("line");
        QTest::newRow("plain") << QByteArray(j("{'source': '/data/a b', 'destination': '/d/a b'}"));
        QTest::newRow("two-character escapes")
            << QByteArray(j("{'source': 'C:\\\\A\\/b \\'q\\' \\t\\n\\r\\b\\f', "
                            "'destination': 'C:\\\\A\\\\duplicates\\\\b'}"));
        QTest::newRow("a removed folder") << QByteArray(j("{'removed_folder': '/data/x\\\\y'}"));
        QTest::newRow("with the moved file")
            << QByteArray(j("{'source': '/data/a', 'destination': '/d/a', 'inode': 12, "
                            "'size': 0, 'mtime': 1700000000.1234567}"));
        QTest::newRow("the moved file, numbers of other forms")
            << QByteArray(j("{'source': '/data/a', 'destination': '/d/a', 'inode': 0, "
                            "'size': 9223372036854775807, 'mtime': -1.5e-07}"));
        QTest::newRow("the moved file, a whole mtime")
            << QByteArray(j("{'source': '/data/a', 'destination': '/d/a', 'inode': 1, "
                            "'size': 2, 'mtime': 1700000000}"));
        QTest::newRow("the moved file with its birth time and a 128-bit identity")
            << QByteArray(j("{'source': '/data/a', 'destination': '/d/a', 'inode': 1, "
                            "'size': 2, 'mtime': 3.25, 'inode_high': 4, 'birth_ns': -5}"));
        QTest::newRow("the moved file with its birth time alone")
            << QByteArray(j("{'source': '/data/a', 'destination': '/d/a', 'inode': 1, "
                            "'size': 2, 'mtime': 3.25, 'birth_ns': 1700000000000000001}"));
        QTest::newRow("the moved file with its placeholder")
            << QByteArray(j("{'source': '/data/a', 'destination': '/d/a', 'inode': 1, "
                            "'size': 2, 'mtime': 3.25, 'placeholder_ns': 1797559805464851821}"));
        QTest::newRow("the moved file, a path beyond ASCII")
            << QByteArray(j("{'source': '/data/\\u00e9', 'destination': '/d/\\u00e9', "
                            "'inode': 1, 'size': 2, 'mtime': 3.25}"));
    }
    void plain_lines_read_as_the_full_parse_reads_them() {
        QFETCH(QByteArray, line);
        QDir().mkpath(dir_);
        const QString path = dir_ + "/20240305-140709.jsonl";
        write_file(path, HEADER + "\r\n" + line + "\r\n");
        const auto parsed = nlohmann::json::parse(line.toStdString());
        const auto run = load_run(path);
        QVERIFY(run);
        RunRecordReader reader(path, true, true);
        RunRecord r;
        QVERIFY(reader.next(r));
        if (parsed.contains("removed_folder")) {
            const QString folder =
                QString::fromStdString(parsed["removed_folder"].get<std::string>());
            QCOMPARE(run->removed_folders, QStringList{folder});
            QCOMPARE(r.first, folder);
        } else {
            const std::pair<QString, QString> move{
                QString::fromStdString(parsed["source"].get<std::string>()),
                QString::fromStdString(parsed["destination"].get<std::string>())};
            QCOMPARE(run->moves, (QList<std::pair<QString, QString>>{move}));
            QCOMPARE((std::pair{r.first, r.second}), move);
            std::optional<MovedFile> moved;
            if (parsed.contains("inode")) {
                moved = MovedFile{parsed["inode"].get<std::uint64_t>(),
                                  parsed["size"].get<std::int64_t>(),
                                  parsed["mtime"].get<double>(),
                                  parsed.value("inode_high", std::uint64_t{0}),
                                  parsed.value("birth_ns", std::int64_t{0}),
                                  parsed.value("placeholder_ns", std::int64_t{0})};
            }
            QCOMPARE(run->moved_files, (QList<std::optional<MovedFile>>{moved}));
            QCOMPARE(r.moved, moved);
        }
        QVERIFY(!reader.next(r));
    }

    void an_overlong_line_is_skipped_without_being_held() {
        QDir().mkpath(dir_);
        const QString path = dir_ + "/20240305-140709.jsonl";
        write_file(path, HEADER + "\r\n" + MOVE + "\r\n");
        {
            // A quarter gigabyte without a line end (a hole: it takes no disk space), then a
            // last good record.
            const int fd = ::open(path.toUtf8().constData(), O_WRONLY);
            QVERIFY(fd >= 0);
            QCOMPARE(::ftruncate(fd, qint64(256) << 20), 0);
            ::close(fd);
            QFile f(path);
            QVERIFY(f.open(QIODevice::Append));
            f.write("\r\n" + MOVE + "\r\n");
        }
        AddressSpaceCap cap(64 << 20);
        QVERIFY(cap.active());
        LogCapture log;
        const auto run = load_run(path);
        QVERIFY(run);
        QCOMPARE(run->moves.size(), 2);
        QCOMPARE(log.count("Skipping an incomplete record"), 1);
        const auto summary = summarize_run(path);
        QVERIFY(summary);
        QCOMPARE(summary->move_count, 2);
        QCOMPARE(log.count("Skipping an incomplete record"), 2);
    }

    // A full history is listed by counting: the moves are never held, so a list
    // of more moves than the memory left would hold still comes.
    void listing_holds_no_move() {
        QDir().mkpath(dir_);
        constexpr int moves = 300000;
        QByteArray bytes = HEADER + "\r\n";
        bytes.reserve(moves * 110);
        for (int i = 0; i < moves; ++i) {
            const QByteArray n = QByteArray::number(i);
            bytes += "{\"source\": \"/data/album/IMG_" + n +
                     ".jpg\", \"destination\": \"/data/duplicates/album/IMG_" + n + ".jpg\"}\r\n";
        }
        bytes += j("{'removed_folder': '/data/empty'}") + "\r\n";
        write_file(dir_ + "/20240305-140709.jsonl", bytes);
        bytes = QByteArray();
        AddressSpaceCap cap(32 << 20); // holding the moves takes some 100 MiB
        QVERIFY(cap.active());
        const QList<RunSummary> runs = list_runs();
        QCOMPARE(runs.size(), 1);
        QCOMPARE(runs[0].move_count, moves);
        QCOMPARE(runs[0].removed_folder_count, 1);
        QCOMPARE(runs[0].roots, QStringList{"/data"});
    }

    // A revert reads a run one record at a time: however many moves the file
    // holds, none is kept.
    void reading_one_record_at_a_time_holds_no_move() {
        QDir().mkpath(dir_);
        constexpr int moves = 300000;
        QByteArray bytes = HEADER + "\r\n";
        bytes.reserve(moves * 110);
        for (int i = 0; i < moves; ++i) {
            const QByteArray n = QByteArray::number(i);
            bytes += "{\"source\": \"/data/album/IMG_" + n +
                     ".jpg\", \"destination\": \"/data/duplicates/album/IMG_" + n + ".jpg\"}\r\n";
        }
        write_file(dir_ + "/20240305-140709.jsonl", bytes);
        bytes = QByteArray();
        AddressSpaceCap cap(32 << 20); // holding the moves takes some 100 MiB
        QVERIFY(cap.active());
        RunRecordReader reader(dir_ + "/20240305-140709.jsonl", true, false);
        RunRecord r;
        int read = 0;
        QString last;
        while (reader.next(r)) {
            ++read;
            last = r.second;
        }
        QCOMPARE(read, moves);
        QCOMPARE(last, QString("/data/duplicates/album/IMG_299999.jpg"));
    }

    // The run behind a summary is read only while its file is what was listed:
    // a file gone or changed since (by another window, an editor, a run that
    // went on writing) gives no run, so that no revert acts on what nobody saw.
    void a_listed_run_loads_only_as_it_was_listed_data() {
        QTest::addColumn<QString>("change");
        QTest::addColumn<int>("state");
        const int loaded = int(ListedRun::State::Loaded);
        const int gone = int(ListedRun::State::Gone);
        const int changed = int(ListedRun::State::Changed);
        QTest::newRow("unchanged") << "" << loaded;
        QTest::newRow("deleted") << "delete" << gone;
        QTest::newRow("a move recorded after the listing") << "append move" << changed;
        QTest::newRow("marked reverted by another window") << "mark" << changed;
        QTest::newRow("rewritten in place, same size") << "rewrite" << changed;
        QTest::newRow("replaced by a copy of itself") << "replace" << changed;
        QTest::newRow("replaced by a link to a copy") << "link" << changed;
    }
    void a_listed_run_loads_only_as_it_was_listed() {
        QFETCH(QString, change);
        QFETCH(int, state);
        MoveHistory h({"/data"}, at(2024, 3, 5, 14, 7, 9));
        h.record_move("/data/a", "/data/duplicates/a");
        h.record_move("/data/b", "/data/duplicates/b");
        h.close();
        const QString path = *h.path();
        const QList<RunSummary> runs = list_runs();
        QCOMPARE(runs.size(), 1);
        const RunSummary listed = runs[0];
        const QByteArray bytes = read_file(path);
        const QString copy = tree_->path("copy.jsonl");
        if (change == "delete") {
            QVERIFY(QFile::remove(path));
        } else if (change == "append move") {
            QFile f(path);
            QVERIFY(f.open(QIODevice::Append));
            f.write(j("{'source': '/data/c', 'destination': '/data/duplicates/c'}") + "\r\n");
        } else if (change == "mark") {
            QVERIFY(mark_reverted(path));
        } else if (change == "rewrite") {
            QByteArray other = bytes;
            other.replace("/data/b", "/data/x");
            QCOMPARE(other.size(), bytes.size());
            write_file(path, other);
        } else if (change == "replace" || change == "link") {
            write_file(copy, bytes);
            QVERIFY(QFile::remove(path));
            if (change == "replace") {
                QVERIFY(QFile::rename(copy, path));
            } else {
                QVERIFY(QFile::link(copy, path));
            }
        }
        const ListedRun read = load_listed_run(listed);
        QCOMPARE(int(read.state), state);
        QCOMPARE(read.run.has_value(), state == int(ListedRun::State::Loaded));
        if (read.run) {
            QCOMPARE(read.run->moves.size(), 2);
            QCOMPARE(read.run->moves[1],
                     (std::pair<QString, QString>{"/data/b", "/data/duplicates/b"}));
            QCOMPARE(read.run->roots, QStringList{"/data"});
        }
        // Checked without keeping the records, for a revert that reads them later.
        const ListedRun checked = load_listed_run(listed, false);
        QCOMPARE(int(checked.state), state);
        QCOMPARE(checked.run.has_value(), state == int(ListedRun::State::Loaded));
        if (checked.run) {
            QVERIFY(checked.run->moves.isEmpty());
            QCOMPARE(checked.run->roots, QStringList{"/data"});
            QCOMPARE(checked.run->started, listed.started);
        }
    }

    void a_listed_run_that_cannot_be_read_says_why() {
        MoveHistory h({"/data"}, at(2024, 3, 5, 14, 7, 9));
        h.record_move("/data/a", "/data/duplicates/a");
        h.close();
        const RunSummary listed = list_runs().first();
        FakeFileSystem fake;
        fake.status_errors.insert(*h.path(), EIO);
        const ListedRun read = load_listed_run(listed);
        QCOMPARE(int(read.state), int(ListedRun::State::Unreadable));
        QVERIFY(!read.run);
        QCOMPARE(read.reason,
                 QString::fromStdString(std::error_code(EIO, std::system_category()).message()));
    }

    void a_line_end_split_between_two_reads_is_one_line_end() {
        QDir().mkpath(dir_);
        const QString path = dir_ + "/20240305-140709.jsonl";
        // The reader takes 64 KiB at a time: put the CR last in the first block.
        const QByteArray head = HEADER + "\r\n";
        const QByteArray open = "{\"source\": \"/data/";
        const QByteArray close = "\", \"destination\": \"/data/duplicates/x\"}";
        const qsizetype fill = 65535 - head.size() - open.size() - close.size();
        const QByteArray long_move = open + QByteArray(fill, 'x') + close;
        write_file(path, head + long_move + "\r\n" + MOVE + "\r\n");
        QCOMPARE(read_file(path).at(65535), '\r');
        LogCapture log;
        const auto run = load_run(path);
        QCOMPARE(run->moves.size(), 2);
        QCOMPARE(run->moves[0].first.size(), 6 + fill);
        QVERIFY(log.records().isEmpty()); // no blank line seen between CR and LF
    }

    void what_is_no_regular_file_is_no_run_file() {
        QDir().mkpath(dir_);
        write_file(dir_ + "/20240101-000000.jsonl", HEADER + "\r\n" + MOVE + "\r\n");
        QVERIFY(QFile::link("/dev/zero", dir_ + "/20240202-000000.jsonl"));
        QDir().mkpath(dir_ + "/20240303-000000.jsonl");
        AddressSpaceCap cap(64 << 20);
        QVERIFY(cap.active());
        const QList<RunSummary> runs = list_runs();
        QCOMPARE(runs.size(), 1);
        QCOMPARE(QFileInfo(runs[0].path).fileName(), QString("20240101-000000.jsonl"));
        // Nor is it pruned: only run files count towards the newest twenty.
        QVERIFY(QFileInfo(dir_ + "/20240202-000000.jsonl").isSymLink());
    }

    void loading_never_throws() {
        QDir().mkpath(dir_);
        const QString path = dir_ + "/20240305-140709.jsonl";
        // Without "started" the start is the file's time, whose status fails here.
        write_file(path, QByteArray(j("{'version': 1, 'roots': ['/data']}")) + "\r\n" + MOVE);
        FakeFileSystem fake;
        fake.status_errors.insert(path, EIO);
        LogCapture log;
        std::optional<Run> run;
        try {
            run = load_run(path);
        } catch (...) {
            QFAIL("load_run let a failure out");
        }
        QVERIFY(!run);
        QVERIFY(log.contains("Could not read " + path));
    }

    void files_without_objects_give_none_silently() {
        QDir().mkpath(dir_);
        write_file(dir_ + "/a.jsonl", "");
        write_file(dir_ + "/b.jsonl", "[1]\r\n\"x\"\r\n");
        LogCapture log;
        QVERIFY(!load_run(dir_ + "/a.jsonl"));
        QVERIFY(!load_run(dir_ + "/b.jsonl"));
        QVERIFY(log.records().isEmpty());
    }

    void an_unreadable_file_is_logged_and_left_out() {
        QDir().mkpath(dir_ + "/20240101-000000.jsonl"); // a folder by that name
        write_file(dir_ + "/20230101-000000.jsonl", HEADER + "\r\n" + MOVE + "\r\n");
        LogCapture log;
        QVERIFY(!load_run(dir_ + "/20240101-000000.jsonl"));
        QVERIFY(log.contains("Could not read " + dir_ + "/20240101-000000.jsonl"));
        QCOMPARE(list_runs().size(), 1);
    }

    void a_pipe_among_the_run_files_is_passed_over_without_waiting() {
        QDir().mkpath(dir_);
        write_file(dir_ + "/20240101-000000.jsonl", HEADER + "\r\n" + MOVE + "\r\n");
        const QString fifo = dir_ + "/20240202-000000.jsonl";
        QVERIFY(make_fifo(fifo));
        QList<RunSummary> runs;
        QVERIFY2(
            finishes_within({.release = [&] { release_fifo(fifo); }}, [&] { runs = list_runs(); }),
            "the listing waited on a pipe");
        QCOMPARE(runs.size(), 1);
        QCOMPARE(QFileInfo(runs[0].path).fileName(), QString("20240101-000000.jsonl"));
    }

    void listing_runs() {
        QVERIFY(list_runs().isEmpty());
        QVERIFY(QFileInfo(dir_).isDir()); // created by the listing
        write_file(dir_ + "/20240101-000000.jsonl", HEADER + "\r\n" + MOVE + "\r\n");
        write_file(dir_ + "/20240301-000000.jsonl", HEADER + "\r\n" + MOVE + "\r\n");
        write_file(dir_ + "/20240201-000000.jsonl",
                   HEADER + "\r\n" + j("{'removed_folder': '/data/x'}") + "\r\n");
        write_file(dir_ + "/20240401-000000.jsonl", HEADER + "\r\n");
        // A run that only removed folders is listed too: those can be put back.
        const QList<RunSummary> runs = list_runs();
        QCOMPARE(runs.size(), 3);
        QCOMPARE(QFileInfo(runs[0].path).fileName(), QString("20240301-000000.jsonl"));
        QCOMPARE(QFileInfo(runs[1].path).fileName(), QString("20240201-000000.jsonl"));
        QCOMPARE(QFileInfo(runs[2].path).fileName(), QString("20240101-000000.jsonl"));
    }

    void marking_a_run_reverted() {
        MoveHistory h({"/data"}, at(2024, 3, 5, 14, 7, 9));
        h.record_move("/data/a", "/data/duplicates/a");
        h.close();
        const TimePoint before = current_time();
        QVERIFY(mark_reverted(*h.path()));
        const QList<QByteArray> lines = read_file(*h.path()).split('\n');
        QVERIFY(lines[2].startsWith(j("{'reverted': '")));
        QVERIFY(lines[2].endsWith("+00:00\"}\r"));
        const auto run = load_run(*h.path());
        QVERIFY(run->is_reverted());
        QVERIFY(run->reverted->instant >= before - seconds(1));
        QCOMPARE(list_runs().size(), 1); // a reverted run is still listed
    }

    void marking_a_vanished_run_file() {
        QDir().mkpath(dir_);
        const QString path = dir_ + "/20240305-140709.jsonl";
        QVERIFY(mark_reverted(path));
        const auto run = load_run(path);
        QVERIFY(run);
        QVERIFY(run->moves.isEmpty());
        QVERIFY(run->is_reverted());
        QVERIFY(list_runs().isEmpty());
    }

    void marking_a_pipe_put_in_place_of_the_run_file() {
        QDir().mkpath(dir_);
        const QString path = dir_ + "/20240305-140709.jsonl";
        QVERIFY(make_fifo(path));
        LogCapture log;
        QVERIFY(!mark_reverted(path)); // refused at once, never waiting for a reader
        QVERIFY(log.contains("Could not mark " + path + " as reverted"));
    }

    void a_failed_mark_is_logged() {
        FakeFileSystem fake;
        const QString path = dir_ + "/x.jsonl";
        fake.open_append_errors.insert(path, EROFS);
        LogCapture log;
        QVERIFY(!mark_reverted(path));
        QVERIFY(log.contains("Could not mark " + path + " as reverted"));
    }

    void parsing_times_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<qint64>("utc_micros"); // since 2024-03-05T00:00:00Z
        QTest::addColumn<int>("offset");
        QTest::newRow("writer, fraction")
            << "2024-03-05T14:07:09.123456+00:00" << true << qint64(50829123456) << 0;
        QTest::newRow("writer, whole")
            << "2024-03-05T14:07:09+00:00" << true << qint64(50829000000) << 0;
        QTest::newRow("Z") << "2024-03-05T14:07:09Z" << true << qint64(50829000000) << 0;
        QTest::newRow("no offset reads as UTC")
            << "2024-03-05T14:07:09" << true << qint64(50829000000) << 0;
        QTest::newRow("offset kept")
            << "2024-03-05T15:07:09+01:00" << true << qint64(50829000000) << 3600;
        QTest::newRow("negative compact offset")
            << "2024-03-05T13:07:09.5-0100" << true << qint64(50829500000) << -3600;
        QTest::newRow("blank separator, minutes")
            << "2024-03-05 14:07" << true << qint64(50820000000) << 0;
        QTest::newRow("date only") << "2024-03-05" << true << qint64(0) << 0;
        QTest::newRow("nanoseconds cut") << "2024-03-05T00:00:00.0000019" << true << qint64(1) << 0;
        QTest::newRow("no day 30 in February") << "2024-02-30T00:00:00" << false << qint64(0) << 0;
        QTest::newRow("hour 24") << "2024-03-05T24:00:00" << false << qint64(0) << 0;
        QTest::newRow("empty fraction") << "2024-03-05T14:07:09.+00:00" << false << qint64(0) << 0;
        QTest::newRow("trailing text") << "2024-03-05T14:07:09+00:00x" << false << qint64(0) << 0;
        QTest::newRow("words") << "yesterday" << false << qint64(0) << 0;
    }
    void parsing_times() {
        QFETCH(QString, text);
        QFETCH(bool, ok);
        QFETCH(qint64, utc_micros);
        QFETCH(int, offset);
        const auto m = parse_moment_text(text);
        QCOMPARE(m.has_value(), ok);
        if (ok) {
            QCOMPARE(m->instant, at(2024, 3, 5, 0, 0, 0) + microseconds(utc_micros));
            QCOMPARE(m->offset_seconds, offset);
            QCOMPARE(m->to_qdatetime().offsetFromUtc(), offset);
        }
    }
};

QTEST_GUILESS_MAIN(TestMoveHistory)
#include "test_move_history.moc"
