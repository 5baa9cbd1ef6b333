// Real races: while a move, a revert or a copy runs, a folder on its source side
// or on its target side is swapped over and over (renameat2 RENAME_EXCHANGE) with
// a link to a folder outside, or with another folder. Whatever the swaps do, no
// file is taken from outside, none lands outside its root, its duplicates folder
// or the output folder, every move recorded is a move that happened, and no
// temporary stays behind.

#include "data_types/file.h"
#include "gui/workers/analyze_duplicates_worker.h"
#include "gui/workers/copy_unique_files_worker.h"
#include "gui/workers/move_duplicates_worker.h"
#include "gui/workers/revert_moves_worker.h"
#include "move_history/move_history.h"
#include "support/fixtures.h"
#include "support/swap_loop.h"
#include "utils/scan_filters.h"

#include <QDir>
#include <QFileInfo>
#include <QMap>
#include <QTest>

#include <algorithm>
#include <cstdint>
#include <memory>

using namespace mervak;
using namespace mervak::test;

namespace {

const QString NOTE = QString::fromUtf16(MARKER_FILE_NAME);
constexpr int FILES = 1500;

QString name_of(int i) {
    return QStringLiteral("f%1.txt").arg(i, 4, 10, QLatin1Char('0'));
}

QByteArray copy_body(int i) {
    return "copy " + QByteArray::number(i);
}

// Content that exists only outside every folder of the run.
QByteArray unique_body(int i) {
    return "unique " + QByteArray::number(i);
}

// `rel` holds FILES files of copy content.
QStringList make_files(TempTree& t, const QString& rel) {
    QStringList paths;
    for (int i = 0; i < FILES; ++i) {
        paths << t.write(rel + u'/' + name_of(i), copy_body(i));
    }
    return paths;
}

// `rel` holds files of the same names, of content found nowhere else.
void make_unique_files(TempTree& t, const QString& rel) {
    for (int i = 0; i < FILES; ++i) {
        t.write(rel + u'/' + name_of(i), unique_body(i));
    }
}

// A file of another run, which keeps its folder in the duplicates folder.
const QString OTHER_RUNS = QStringLiteral("kept by another run.txt");

// The duplicate sets of the files to move, each with its kept copy in `ref`,
// as the analysis found them before anything was swapped.
QList<QList<DuplicateFileInfo>> sets_with_copies(TempTree& t, const QStringList& going) {
    QList<QList<DuplicateFileInfo>> sets;
    for (int i = 0; i < going.size(); ++i) {
        const QString kept = t.write("ref/" + name_of(i), copy_body(i));
        sets.append({DuplicateFileInfo::of(File(going[i])), DuplicateFileInfo::of(File(kept))});
    }
    return sets;
}

// Whether `rel` holds exactly its unique files, untouched, and nothing else.
QString outside_untouched(TempTree& t, const QString& rel) {
    const QStringList files = files_below(t.path(rel));
    if (files.size() != FILES) {
        return rel + " holds " + QString::number(files.size()) + " entries";
    }
    for (int i = 0; i < FILES; ++i) {
        if (t.read(rel + u'/' + name_of(i)) != unique_body(i)) {
            return rel + u'/' + name_of(i) + " changed";
        }
    }
    return {};
}

// Every copy file is whole in exactly one of `places`, and nothing else is
// there but the marker note.
QString each_in_one_place(TempTree& t, const QStringList& places) {
    QMap<QString, int> seen;
    for (const QString& place : places) {
        for (const QString& rel : files_below(t.path(place))) {
            if (rel == NOTE || rel == OTHER_RUNS) {
                continue;
            }
            const int i = rel.mid(1, 4).toInt();
            if (rel != name_of(i) || t.read(place + u'/' + rel) != copy_body(i)) {
                return place + u'/' + rel + " came from elsewhere";
            }
            ++seen[rel];
        }
    }
    for (int i = 0; i < FILES; ++i) {
        if (seen.value(name_of(i)) != 1) {
            return name_of(i) + " is in " + QString::number(seen.value(name_of(i))) + " places";
        }
    }
    return {};
}

// Every recorded move happened: the file is at its destination and no longer
// at its source.
QString moves_are_real(TempTree& t, const QString& run_file) {
    if (run_file.isEmpty()) {
        return {}; // nothing recorded, so nothing may be aside
    }
    const auto run = load_run(run_file);
    if (!run) {
        return QStringLiteral("the run file cannot be read");
    }
    for (const auto& [source, destination] : run->moves) {
        const QString name = destination.section(u'/', -1);
        if (!QFileInfo::exists(destination) || QFileInfo::exists(source) ||
            t.read(QDir(t.root()).relativeFilePath(destination)) !=
                copy_body(name.mid(1, 4).toInt())) {
            return "the recorded move of " + source + " did not happen";
        }
    }
    return {};
}

// What a race logs for each file, by the thousand: the files moved, the
// folders found moved, and each file refused for what the swaps did to its
// folders. Those lines are held back and counted; every other line, a refusal
// for any other reason included, is shown as usual.
class RaceLog {
public:
    RaceLog() : capture_([](const LogRecord& r) { return expected(r); }) {}

    // The files the run logged as failed, shown or held back.
    std::int64_t failures() const {
        std::int64_t n = 0;
        for (const LogRecord& r : capture_.records()) {
            n += is_failure(r.message) ? 1 : 0;
        }
        return n;
    }
    // Failures for anything but what the swaps did: none may come in a race.
    int unexplained_failures() const {
        int n = 0;
        for (const LogRecord& r : capture_.records()) {
            n += is_failure(r.message) && !expected(r) ? 1 : 0;
        }
        return n;
    }
    int held_back() const {
        int n = 0;
        for (const LogRecord& r : capture_.records()) {
            n += expected(r) ? 1 : 0;
        }
        return n;
    }

private:
    static bool is_failure(const QString& message) {
        static const QStringList starts{QStringLiteral("Could not move duplicate "),
                                        QStringLiteral("Could not restore "),
                                        QStringLiteral("Could not recreate "),
                                        QStringLiteral("Failed to copy "),
                                        QStringLiteral("Could not find root directory for "),
                                        QStringLiteral("File not found: ")};
        return std::any_of(starts.begin(), starts.end(),
                           [&](const QString& start) { return message.startsWith(start); });
    }
    static bool expected(const LogRecord& r) {
        if (r.message.startsWith(QStringLiteral("Moved duplicate: ")) ||
            r.message.startsWith(QStringLiteral("A folder moved since the run reached it: "))) {
            return true;
        }
        if (!is_failure(r.message)) {
            return false;
        }
        const qsizetype trace = r.message.indexOf(u'\n');
        if (trace < 0) {
            return true; // a refusal without a failure behind it
        }
        static const QStringList swapped{
            QStringLiteral("its folder was moved since the run began"),
            QStringLiteral("a folder on its way is a link"),
            QStringLiteral("changed since it was compared"),
            QStringLiteral("the target is not inside the duplicates folder"),
            QStringLiteral("the target is not inside the output folder"),
            QStringLiteral("the duplicates folder has changed since the move"),
            QStringLiteral("the original folder is now a link"),
            QStringLiteral("Not a directory"),
            QStringLiteral("No such file or directory"),
            QStringLiteral("Too many levels of symbolic links")};
        const QString why = r.message.mid(trace + 1);
        return std::any_of(swapped.begin(), swapped.end(),
                           [&](const QString& text) { return why.contains(text); });
    }

    LogCapture capture_;
};

QStringList temporaries_below(const QString& folder) {
    QStringList out;
    for (const QString& rel : files_below(folder)) {
        if (rel.section(u'/', -1).endsWith(QStringLiteral(".mervak-partial"))) {
            out << rel;
        }
    }
    return out;
}

// Moves `paths` aside under `root` with a history, as the Move tab does.
std::pair<MoveDuplicatesResult, QString> move(const QString& root, const QStringList& paths,
                                              const QList<QList<DuplicateFileInfo>>& sets) {
    MoveHistory history({root});
    MoveDuplicatesWorker w({root}, {},
                           MoveDuplicatesWorker::Options{.remove_empty_folders = false,
                                                         .history = &history,
                                                         .paths_to_move = paths,
                                                         .sets = sets});
    const auto o = record_run<MoveDuplicatesResult>(w);
    history.close();
    return {o.result.value_or(MoveDuplicatesResult{}), history.path().value_or(QString())};
}

// Whether a run opens a folder before or after a swap is the race's to decide,
// so each of a few runs is checked for what it did: every file done or refused
// for what the swaps did to its folders, and nothing unsafe.
constexpr int ATTEMPTS = 3;
template <typename Once> void each_attempt(Once once) {
    std::int64_t done = 0;
    for (int attempt = 0; attempt < ATTEMPTS; ++attempt) {
        std::int64_t this_one = 0;
        once(&this_one);
        if (QTest::currentTestFailed()) {
            return;
        }
        done += this_one;
    }
    qInfo("%lld of %lld files done in %d runs", static_cast<long long>(done),
          static_cast<long long>(ATTEMPTS) * FILES, ATTEMPTS);
}

} // namespace

class TestHeldFolderRaces : public QObject {
    Q_OBJECT

    std::unique_ptr<AppDataSandbox> appdata_;

private Q_SLOTS:
    void init() { appdata_ = std::make_unique<AppDataSandbox>(); }
    void cleanup() { appdata_.reset(); }

    // The folder the files come from, swapped with a link to a folder outside
    // the root, or with that folder itself: its files of unique content must
    // never go aside.
    void a_move_while_its_source_folder_is_swapped_data() {
        QTest::addColumn<bool>("with_link");
        QTest::newRow("with a link to a folder outside") << true;
        QTest::newRow("with a folder outside") << false;
    }
    void a_move_while_its_source_folder_is_swapped() {
        QFETCH(bool, with_link);
        TempTree t;
        const QStringList going = make_files(t, "c/sub");
        make_unique_files(t, "outside");
        const auto sets = sets_with_copies(t, going);
        if (with_link) {
            t.symlink(t.path("outside"), "c/swap");
        }
        RaceLog log;
        SwapLoop loop(t.path("c/sub"), t.path(with_link ? "c/swap" : "outside"));
        const auto [result, run_file] = move(t.path("c"), going, sets);
        loop.stop();
        QCOMPARE(loop.failure(), 0);
        QVERIFY(loop.swaps() > 0);
        qInfo("%lld swaps, %lld moved, %lld failed; %d lines held back", loop.swaps(),
              static_cast<long long>(result.moved),
              static_cast<long long>(result.failed_paths.size()), log.held_back());
        QCOMPARE(log.failures(), std::int64_t(result.failed_paths.size())); // each logged once
        QCOMPARE(log.unexplained_failures(), 0);
        const QString outside = outside_untouched(t, "outside");
        QVERIFY2(outside.isEmpty(), qPrintable(outside));
        const QString placed = each_in_one_place(t, {"c/sub", "c/duplicates/sub"});
        QVERIFY2(placed.isEmpty(), qPrintable(placed));
        const QString real = moves_are_real(t, run_file);
        QVERIFY2(real.isEmpty(), qPrintable(real));
        QCOMPARE(result.moved + result.missing + result.failed_paths.size(), FILES);
    }

    // A folder inside the duplicates folder, swapped with a link to a folder
    // outside: nothing may be moved through it.
    void a_move_while_its_target_folder_is_swapped() {
        each_attempt([&](std::int64_t* moved) { move_into_swapped_once(moved); });
    }

private:
    void move_into_swapped_once(std::int64_t* moved) {
        TempTree t;
        const QStringList going = make_files(t, "c/sub");
        const auto sets = sets_with_copies(t, going);
        t.mkdir("c/duplicates/sub");
        write_marker(t.path("c/duplicates"));
        t.mkdir("outside");
        t.symlink(t.path("outside"), "c/swap");
        RaceLog log;
        SwapLoop loop(t.path("c/duplicates/sub"), t.path("c/swap"));
        const auto [result, run_file] = move(t.path("c"), going, sets);
        loop.stop();
        QCOMPARE(loop.failure(), 0);
        qInfo("%lld swaps, %lld moved, %lld failed; %d lines held back", loop.swaps(),
              static_cast<long long>(result.moved),
              static_cast<long long>(result.failed_paths.size()), log.held_back());
        QCOMPARE(log.failures(), std::int64_t(result.failed_paths.size()));
        QCOMPARE(log.unexplained_failures(), 0);
        QCOMPARE(files_below(t.path("outside")), QStringList());
        const QString placed = each_in_one_place(t, {"c/sub", "c/duplicates/sub"});
        QVERIFY2(placed.isEmpty(), qPrintable(placed));
        const QString real = moves_are_real(t, run_file);
        QVERIFY2(real.isEmpty(), qPrintable(real));
        QCOMPARE(result.moved + result.missing + result.failed_paths.size(), FILES);
        *moved = result.moved;
    }

private Q_SLOTS:

    // A revert while the folder its files come back from (in the duplicates
    // folder) or the folder they go back to is swapped with a link to a folder
    // outside: nothing outside is put into the root, nothing goes outside it.
    void a_revert_while_a_folder_is_swapped_data() {
        QTest::addColumn<QString>("swapped");
        QTest::newRow("the source side, in the duplicates folder") << "c/duplicates/sub";
        QTest::newRow("the target side, the original folder") << "c/sub";
    }
    void a_revert_while_a_folder_is_swapped() {
        QFETCH(QString, swapped);
        each_attempt([&](std::int64_t* restored) { revert_once(swapped, restored); });
    }

private:
    void revert_once(const QString& swapped, std::int64_t* restored) {
        TempTree t;
        const QStringList going = make_files(t, "c/sub");
        RaceLog log;
        const auto [moved, run_file] = move(t.path("c"), going, sets_with_copies(t, going));
        QCOMPARE(moved.moved, FILES);
        const bool source_side = swapped.contains("duplicates");
        if (source_side) {
            make_unique_files(t, "outside");
            // So that the swapped folder is not emptied and removed by the revert.
            t.write("c/duplicates/sub/" + OTHER_RUNS, "other");
        } else {
            t.mkdir("outside");
        }
        t.symlink(t.path("outside"), "c/swap");
        const auto run = load_run(run_file);
        QVERIFY(run);
        RevertMovesWorker w(*run);
        SwapLoop loop(t.path(swapped), t.path("c/swap"));
        const auto o = record_run<RevertResult>(w);
        loop.stop();
        QCOMPARE(loop.failure(), 0);
        QVERIFY(o.result);
        qInfo("%lld swaps, %lld restored, %lld failed; %d lines held back", loop.swaps(),
              static_cast<long long>(o.result->restored), static_cast<long long>(o.result->failed),
              log.held_back());
        QCOMPARE(log.failures(), o.result->failed);
        QCOMPARE(log.unexplained_failures(), 0);
        if (source_side) {
            const QString outside = outside_untouched(t, "outside");
            QVERIFY2(outside.isEmpty(), qPrintable(outside));
        } else {
            QCOMPARE(files_below(t.path("outside")), QStringList());
        }
        const QString placed = each_in_one_place(t, {"c/sub", "c/duplicates/sub"});
        QVERIFY2(placed.isEmpty(), qPrintable(placed));
        QCOMPARE(o.result->restored + o.result->failed + o.result->missing + o.result->occupied +
                     o.result->in_place,
                 FILES);
        *restored = o.result->restored;
    }

private Q_SLOTS:

    // A copy while a folder of its source, or a folder of the output, is
    // swapped with a link to a folder outside: no outside content is copied,
    // nothing is written outside, and no temporary stays anywhere.
    void a_copy_while_a_folder_is_swapped_data() {
        QTest::addColumn<QString>("swapped");
        QTest::newRow("the source side") << "s/sub";
        QTest::newRow("the target side") << "out/sub";
    }
    void a_copy_while_a_folder_is_swapped() {
        QFETCH(QString, swapped);
        each_attempt([&](std::int64_t* copied) { copy_once(swapped, copied); });
    }

private:
    void copy_once(const QString& swapped, std::int64_t* copied_count) {
        TempTree t;
        const bool source_side = swapped.startsWith("s/");
        const QStringList files = make_files(t, "s/sub");
        if (source_side) {
            make_unique_files(t, "outside");
            t.symlink(t.path("outside"), "s/swap");
        } else {
            t.mkdir("out/sub");
            t.mkdir("outside");
            t.symlink(t.path("outside"), "out/swap");
        }
        const QString link = swapped.section(u'/', 0, 0) + "/swap";
        CopyUniqueFilesWorker w({t.path("s")}, t.path("out"), files);
        RaceLog log;
        SwapLoop loop(t.path(swapped), t.path(link));
        const auto o = record_run<CopyRunResult>(w);
        loop.stop();
        QCOMPARE(loop.failure(), 0);
        QVERIFY(o.result);
        qInfo("%lld swaps, %lld copied, %lld failed; %d lines held back", loop.swaps(),
              static_cast<long long>(o.result->copied), static_cast<long long>(o.result->failed),
              log.held_back());
        QCOMPARE(log.failures(), o.result->failed);
        QCOMPARE(log.unexplained_failures(), 0);
        if (source_side) {
            const QString outside = outside_untouched(t, "outside");
            QVERIFY2(outside.isEmpty(), qPrintable(outside));
        } else {
            QCOMPARE(files_below(t.path("outside")), QStringList());
        }
        // Whatever was copied is a whole copy of its source, in its own place.
        QStringList copied = files_below(t.path("out/sub"));
        for (const QString& rel : copied) {
            const int i = rel.mid(1, 4).toInt();
            QVERIFY2(rel == name_of(i) && t.read("out/sub/" + rel) == copy_body(i),
                     qPrintable(rel + " is no copy of its source"));
        }
        QCOMPARE(copied.size(), o.result->copied);
        QCOMPARE(temporaries_below(t.path("out")), QStringList());
        QCOMPARE(temporaries_below(t.path("outside")), QStringList());
        QCOMPARE(o.result->copied + o.result->failed, FILES);
        *copied_count = o.result->copied;
    }
};

QTEST_GUILESS_MAIN(TestHeldFolderRaces)
#include "test_held_folder_races.moc"
