// Kills a real mervak-bench with SIGKILL at every copy and rename point of a
// copy run whose copies are written under a temporary name (as on file systems
// that make no file without a name: NTFS through ntfs-3g, exFAT, Windows), then
// runs it again: the output then holds each distinct content of the sources
// once, under a final name, and no temporary is left. A temporary written whole
// before its rename is no content the output holds, and it is removed, never
// renamed into place.

#include "support/bench_process.h"
#include "support/fixtures.h"
#include "support/image_mount.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QSet>
#include <QTest>

#include <nlohmann/json.hpp>

using namespace mervak::test;

namespace {

// Five sources of four contents: two in one folder (the second its folder's
// last), a copy of the first deeper down, one alone in a folder.
QSet<QByteArray> make_sources(TempTree& t) {
    const QList<std::pair<QString, QByteArray>> files{
        {"src/d0/a.bin", QByteArray(3000, 'a')}, {"src/d0/b.bin", QByteArray(5000, 'b')},
        {"src/d1/c.bin", QByteArray(7000, 'c')}, {"src/d1/sub/a-again.bin", QByteArray(3000, 'a')},
        {"src/d2/e.bin", QByteArray(9000, 'e')},
    };
    QSet<QByteArray> contents;
    for (const auto& [rel, body] : files) {
        t.write(rel, body);
        contents.insert(QCryptographicHash::hash(body, QCryptographicHash::Sha256));
    }
    return contents;
}

bool is_temporary(const QString& rel) {
    const QString name = QFileInfo(rel).fileName();
    return name.startsWith(u'.') && name.endsWith(QStringLiteral(".mervak-partial"));
}

// Empty when the output below `out` holds each of `contents` once and nothing
// else; else what is wrong.
QString holds_each_once(const QString& out, const QSet<QByteArray>& contents) {
    QMap<QByteArray, QStringList> found;
    for (const QString& rel : files_below(out)) {
        if (is_temporary(rel)) {
            return rel + QStringLiteral(" was left");
        }
        QFile f(out + u'/' + rel);
        if (!f.open(QIODevice::ReadOnly)) {
            return QStringLiteral("cannot read ") + rel;
        }
        found[QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256)] << rel;
    }
    for (auto it = found.cbegin(); it != found.cend(); ++it) {
        if (!contents.contains(it.key())) {
            return it.value().join(u',') + QStringLiteral(" holds no source's content");
        }
        if (it.value().size() != 1) {
            return QStringLiteral("one content twice: ") + it.value().join(u',');
        }
    }
    for (const QByteArray& c : contents) {
        if (!found.contains(c)) {
            return QStringLiteral("a content is missing from the output");
        }
    }
    return {};
}

void add_points() {
    QTest::addColumn<QString>("point");
    QTest::addColumn<bool>("flat");
    for (const bool flat : {false, true}) {
        for (int n = 1; n <= 4; ++n) {
            for (const char* when : {"before", "during", "after"}) {
                const QString point = QString("copy:%1:%2").arg(n).arg(when);
                QTest::newRow(qPrintable(point + (flat ? ", flat" : ""))) << point << flat;
            }
            for (const char* when : {"before", "after"}) {
                const QString point = QString("rename:%1:%2").arg(n).arg(when);
                QTest::newRow(qPrintable(point + (flat ? ", flat" : ""))) << point << flat;
            }
        }
    }
}

// Kills a copy from `t`'s sources into `out` at `point`, runs it again and
// checks the output.
void kill_and_rerun(TempTree& t, const QString& out, const QString& point, bool flat, bool named) {
    const QSet<QByteArray> contents = make_sources(t);
    QStringList args{"copy-unique", "--source", t.path("src"), "--output", out};
    if (flat) {
        args << "--flat";
    }
    if (named) {
        args << "--named-temporaries";
    }
    const BenchEnd killed = run_bench(args + QStringList{"--kill-at", point}, t.path("appdata"));
    QVERIFY2(killed.killed, qPrintable(point + " was never reached: " + killed.err));
    const BenchEnd rerun = run_bench(args, t.path("appdata"));
    QVERIFY2(rerun.finished && rerun.exit_code == 0, qPrintable(rerun.err));
    QCOMPARE(rerun.out["copy"]["failed"].get<int>(), 0);
    const QString wrong = holds_each_once(out, contents);
    QVERIFY2(wrong.isEmpty(), qPrintable(point + ": " + wrong));
}

} // namespace

class TestCopyKillPoints : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void a_copy_killed_at_any_point_leaves_each_content_once_data() { add_points(); }
    void a_copy_killed_at_any_point_leaves_each_content_once() {
        QFETCH(QString, point);
        QFETCH(bool, flat);
        TempTree t;
        kill_and_rerun(t, t.path("out"), point, flat, true);
    }

    // The same where the file system itself makes no file without a name.
    void on_ntfs_a_killed_copy_leaves_each_content_once_data() { add_points(); }
    void on_ntfs_a_killed_copy_leaves_each_content_once() {
        QFETCH(QString, point);
        QFETCH(bool, flat);
        ImageMount ntfs(ImageMount::Kind::Ntfs, 16 * 1024 * 1024);
        if (!ntfs.ok()) {
            QSKIP(qPrintable("no NTFS volume: " + ntfs.why()));
        }
        TempTree t;
        kill_and_rerun(t, ntfs.root() + QStringLiteral("/out"), point, flat, false);
    }

    // A temporary written whole before its rename, left by a kill, is removed
    // by the next run and the file copied again: its bytes are never renamed
    // into place, and the analysis never takes it for the output's content.
    void a_whole_temporary_is_removed_and_its_file_copied_again() {
        TempTree t;
        const QSet<QByteArray> contents = make_sources(t);
        const QStringList args{"copy-unique", "--source",    t.path("src"),
                               "--output",    t.path("out"), "--named-temporaries"};
        const BenchEnd killed =
            run_bench(args + QStringList{"--kill-at", "rename:2:before"}, t.path("appdata"));
        QVERIFY(killed.killed);
        QStringList temporaries;
        for (const QString& rel : files_below(t.path("out"))) {
            if (is_temporary(rel)) {
                temporaries << rel;
            }
        }
        QCOMPARE(temporaries.size(), 1);
        const QString temporary = t.path("out/" + temporaries.first());
        const auto written = QFileInfo(temporary).size();
        QVERIFY(written > 0);
        const BenchEnd rerun = run_bench(args, t.path("appdata"));
        QVERIFY2(rerun.finished && rerun.exit_code == 0, qPrintable(rerun.err));
        QCOMPARE(rerun.out["analysis"]["skips"]["unfinished_copies"].get<int>(), 1);
        QCOMPARE(rerun.out["copy"]["copied"].get<int>(), 3);
        QCOMPARE(rerun.out["copy"]["failed"].get<int>(), 0);
        QVERIFY(!QFileInfo::exists(temporary));
        QVERIFY(holds_each_once(t.path("out"), contents).isEmpty());
    }

    // A file of the temporary's name form that the program did not mark (the
    // user's own) is content like any other file.
    void an_unmarked_file_of_the_temporary_form_is_content() {
        TempTree t;
        t.write("src/x.bin", QByteArray(4000, 'x'));
        t.write("out/.kept.bin.mervak-partial", QByteArray(4000, 'x'));
        const BenchEnd r = run_bench({"copy-unique", "--source", t.path("src"), "--output",
                                      t.path("out"), "--named-temporaries"},
                                     t.path("appdata"));
        QVERIFY2(r.finished && r.exit_code == 0, qPrintable(r.err));
        QCOMPARE(r.out["analysis"]["skips"]["unfinished_copies"].get<int>(), 0);
        QCOMPARE(r.out["analysis"]["unique_file_paths"].size(), size_t(0));
        QVERIFY(t.exists("out/.kept.bin.mervak-partial"));
    }
};

QTEST_GUILESS_MAIN(TestCopyKillPoints)
#include "test_copy_kill_points.moc"
