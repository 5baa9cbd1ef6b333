// The folder locks of a run: which runs stand in each other's way, nested
// folders included (each FolderLocks here opens folders of its own, so two of
// them meet as two processes would); all or none; each folder once; the
// identity of each folder locked. The same with two real processes on two
// profiles is in the bench's tests.

#include "gui/workers/folder_locks.h"

#include "support/fixtures.h"

#include <QTest>

#include <sys/stat.h>

using namespace mervak;
using mervak::test::TempTree;
using Mode = FolderLocks::Mode;

namespace {

// Which kind of run, on which folders (relative to the tree).
struct RunKind {
    QString kind; // "move", "copy" or "revert"
    QStringList first;
    QStringList second;
    QString output;
};

QList<FolderLocks::Wanted> wanted_of(const TempTree& t, const RunKind& run) {
    auto full = [&t](const QStringList& rels) {
        QStringList out;
        for (const QString& rel : rels) {
            out << t.path(rel);
        }
        return out;
    };
    if (run.kind == "move") {
        return FolderLocks::for_move(full(run.first), full(run.second));
    }
    if (run.kind == "revert") {
        return FolderLocks::for_revert(full(run.first));
    }
    return FolderLocks::for_copy(full(run.first), full(run.second), t.path(run.output));
}

RunKind move(QStringList clean, QStringList reference = {}) {
    return {"move", std::move(clean), std::move(reference), {}};
}
RunKind copy(QStringList sources, QString output, QStringList references = {}) {
    return {"copy", std::move(sources), std::move(references), std::move(output)};
}
RunKind revert(QStringList roots) {
    return {"revert", std::move(roots), {}, {}};
}

} // namespace

Q_DECLARE_METATYPE(RunKind)

class TestFolderLocks : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void a_second_run_meets_the_first_data() {
        QTest::addColumn<RunKind>("first");
        QTest::addColumn<RunKind>("second");
        QTest::addColumn<bool>("refused");
        QTest::newRow("A against B, then B against A")
            << move({"A"}, {"B"}) << move({"B"}, {"A"}) << true;
        QTest::newRow("one folder cleaned twice") << move({"A"}) << move({"A"}) << true;
        QTest::newRow("a folder inside a cleaned one") << move({"A"}) << move({"A/sub"}) << true;
        QTest::newRow("a folder around a cleaned one") << move({"A/sub"}) << move({"A"}) << true;
        // Each cleans a folder inside the other's reference: each would move the
        // other's last copy aside.
        QTest::newRow("crossed, nested")
            << move({"A/sub"}, {"B"}) << move({"B/sub"}, {"A"}) << true;
        QTest::newRow("a revert of a folder being cleaned") << move({"A"}) << revert({"A"}) << true;
        QTest::newRow("a copy into a folder being cleaned")
            << move({"A"}) << copy({"B"}, "A/out") << true;
        QTest::newRow("two copies into one output")
            << copy({"A"}, "out") << copy({"B"}, "out") << true;
        QTest::newRow("a copy reading a folder being cleaned")
            << move({"A"}) << copy({"A/sub"}, "out") << true;
        QTest::newRow("neighbours") << move({"A/one"}) << move({"A/two"}) << false;
        QTest::newRow("two copies from one source")
            << copy({"A"}, "out1", {"B"}) << copy({"A"}, "out2", {"B"}) << false;
        QTest::newRow("a copy reading what is cleaned inside it")
            << copy({"A"}, "out") << move({"A/sub"}) << false;
    }
    void a_second_run_meets_the_first() {
        QFETCH(RunKind, first);
        QFETCH(RunKind, second);
        QFETCH(bool, refused);
        TempTree t;
        for (const char* rel :
             {"A/sub", "A/one", "A/two", "A/out", "B/sub", "out", "out1", "out2"}) {
            t.mkdir(rel);
        }
        FolderLocks one;
        QString why;
        QCOMPARE(one.take(wanted_of(t, first), &why), FolderLocks::Outcome::Taken);
        FolderLocks two;
        QCOMPARE(two.take(wanted_of(t, second), &why),
                 refused ? FolderLocks::Outcome::Busy : FolderLocks::Outcome::Taken);
        if (refused) {
            QVERIFY(why.startsWith("Another Mervak run is using the folder "));
            QVERIFY(why.endsWith(". Try again when it has finished."));
            QVERIFY(two.locked().empty()); // all or none
            // The order is the same either way round: the later run is refused.
            one.release();
            QCOMPARE(two.take(wanted_of(t, second)), FolderLocks::Outcome::Taken);
            QCOMPARE(one.take(wanted_of(t, first)), FolderLocks::Outcome::Busy);
        }
    }

    // The text names the folder in the way, as the run named it.
    void the_refusal_names_the_busy_folder() {
        TempTree t;
        t.mkdir("A/sub");
        t.mkdir("B");
        FolderLocks holder;
        QCOMPARE(holder.take(FolderLocks::for_move({t.path("A")}, {})),
                 FolderLocks::Outcome::Taken);
        FolderLocks run;
        QString why;
        QCOMPARE(run.take(FolderLocks::for_move({t.path("B")}, {t.path("A") + "/"}), &why),
                 FolderLocks::Outcome::Busy);
        QCOMPARE(why, FolderLocks::FOLDER_BUSY.arg(t.path("A") + "/"));
        // A folder above one of the run's: its resolved path.
        QCOMPARE(run.take(FolderLocks::for_move({t.path("A/sub")}, {}), &why),
                 FolderLocks::Outcome::Busy);
        QCOMPARE(why, FolderLocks::FOLDER_BUSY.arg(t.path("A")));
    }

    // A folder reached by a link is the folder itself.
    void a_link_to_a_locked_folder_meets_its_lock() {
        TempTree t;
        t.mkdir("real");
        t.symlink(t.path("real"), "link");
        FolderLocks one;
        QCOMPARE(one.take(FolderLocks::for_move({t.path("real")}, {})),
                 FolderLocks::Outcome::Taken);
        FolderLocks two;
        QCOMPARE(two.take(FolderLocks::for_move({t.path("link")}, {})), FolderLocks::Outcome::Busy);
    }

    // A folder both read and changed, and folders above several of the run's,
    // are locked once each, in the stronger mode; every lock records which
    // folder it holds.
    void each_folder_is_locked_once() {
        TempTree t;
        t.mkdir("A/one");
        t.mkdir("A/two");
        FolderLocks run;
        QList<FolderLocks::Wanted> wanted = FolderLocks::for_move({t.path("A/one")}, {});
        wanted << FolderLocks::Wanted{t.path("A/one"), Mode::Shared}
               << FolderLocks::Wanted{t.path("A/two"), Mode::Shared};
        QCOMPARE(run.take(wanted), FolderLocks::Outcome::Taken);
        QStringList paths;
        for (const FolderLocks::Locked& l : run.locked()) {
            paths << l.path;
            struct stat st;
            QCOMPARE(::stat(qPrintable(l.path), &st), 0);
            QCOMPARE(l.identity.device, std::uint64_t(st.st_dev));
            QCOMPARE(l.identity.inode, std::uint64_t(st.st_ino));
        }
        QCOMPARE(paths.removeDuplicates(), 0);
        QVERIFY(paths.contains("/"));
        const auto lock_of = [&run](const QString& path) {
            for (const FolderLocks::Locked& l : run.locked()) {
                if (l.path == path) {
                    return l;
                }
            }
            return FolderLocks::Locked{};
        };
        QCOMPARE(lock_of(t.path("A/one")).mode, Mode::Exclusive);
        QVERIFY(lock_of(t.path("A/one")).wanted);
        QCOMPARE(lock_of(t.path("A/two")).mode, Mode::Shared);
        QCOMPARE(lock_of(t.path("A")).mode, Mode::Shared);
        QVERIFY(!lock_of(t.path("A")).wanted);
        QVERIFY(run.holds_exclusive(t.path("A/one")));
        QVERIFY(!run.holds_exclusive(t.path("A/two")));
        QVERIFY(!run.holds_exclusive(t.path("A")));
        run.release();
        QVERIFY(run.locked().empty());
        QVERIFY(!run.holds_exclusive(t.path("A/one")));
    }

    void a_folder_that_is_gone_data() {
        QTest::addColumn<bool>("revert");
        QTest::newRow("a revert's root is left out") << true;
        QTest::newRow("a folder to clean refuses the run") << false;
    }
    void a_folder_that_is_gone() {
        QFETCH(bool, revert);
        TempTree t;
        t.mkdir("here");
        const QStringList roots{t.path("here"), t.path("gone")};
        FolderLocks run;
        QString why;
        const auto outcome = run.take(
            revert ? FolderLocks::for_revert(roots) : FolderLocks::for_move(roots, {}), &why);
        if (revert) {
            QCOMPARE(outcome, FolderLocks::Outcome::Taken);
            QVERIFY(run.holds_exclusive(t.path("here")));
        } else {
            QCOMPARE(outcome, FolderLocks::Outcome::Failed);
            QVERIFY2(
                why.startsWith("The folder " + t.path("gone") + " cannot be locked for this run: "),
                qPrintable(why));
            QVERIFY(run.locked().empty());
        }
    }
};

QTEST_GUILESS_MAIN(TestFolderLocks)
#include "test_folder_locks.moc"
