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
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QSet>
#include <QTest>

#include <nlohmann/json.hpp>

using namespace mervak::test;

Q_DECLARE_METATYPE(ImageMount::Kind)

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

    // Where the volume keeps no mark (FAT, exFAT), a copy killed with its
    // temporary standing (each file's first try meets the user's file at its
    // temporary's name, so copy:2 is the first file's) leaves what its
    // journal names: the next run removes
    // exactly that one and copies the file whole, while the user's own files of
    // that name form, one of them at the very temporary's name, stay.
    void a_killed_copys_temporary_is_swept_by_its_journal_data() {
        QTest::addColumn<ImageMount::Kind>("kind");
        QTest::addColumn<QString>("point");
        const QList<std::pair<const char*, ImageMount::Kind>> kinds{
            {"FAT through fusefat", ImageMount::Kind::Fat},
            {"FAT through the kernel", ImageMount::Kind::KernelFat},
            {"exFAT through exfat-fuse", ImageMount::Kind::Exfat},
            {"NTFS through ntfs-3g", ImageMount::Kind::Ntfs},
        };
        for (const auto& [label, kind] : kinds) {
            for (const char* point :
                 {"copy:2:during", "rename:1:before", "copy:4:during", "rename:2:before"}) {
                QTest::newRow(qPrintable(QString("%1, %2").arg(label, point))) << kind << point;
            }
        }
    }
    void a_killed_copys_temporary_is_swept_by_its_journal() {
        QFETCH(ImageMount::Kind, kind);
        QFETCH(QString, point);
        ImageMount volume(kind, 32 * 1024 * 1024);
        if (!volume.ok()) {
            QSKIP(qPrintable("no such volume here: " + volume.why()));
        }
        TempTree t;
        const QByteArray a(3 * 1024 * 1024 + 5, 'a');
        const QByteArray b(2 * 1024 * 1024 + 7, 'b');
        t.write("src/a.bin", a);
        t.write("src/b.bin", b);
        const QString out = volume.root() + QStringLiteral("/out");
        QVERIFY(QDir().mkpath(out));
        // The user's: one older, at the name the first temporary would take,
        // one made right now, of a name no copy takes.
        const QStringList users{".a.bin.mervak-partial", ".b.bin.mervak-partial",
                                ".x.bin.mervak-partial"};
        for (const QString& name : users) {
            QFile f(out + u'/' + name);
            QVERIFY(f.open(QIODevice::WriteOnly));
            QVERIFY(f.write("mine: " + name.toUtf8()) > 0);
            f.close();
        }
        const QDateTime hour_ago = QDateTime::currentDateTimeUtc().addSecs(-3600);
        for (const QString& name : users.mid(0, 2)) {
            QFile f(out + u'/' + name);
            QVERIFY(f.open(QIODevice::ReadWrite));
            QVERIFY(f.setFileTime(hour_ago, QFileDevice::FileModificationTime));
        }
        const QStringList args{"copy-unique", "--source", t.path("src"), "--output", out};
        const BenchEnd killed =
            run_bench(args + QStringList{"--kill-at", point}, t.path("appdata"));
        QVERIFY2(killed.killed, qPrintable(point + " was never reached: " + killed.err));
        QStringList ours;
        for (const QString& rel : files_below(out)) {
            if (is_temporary(rel) && !users.contains(rel)) {
                ours << rel;
            }
        }
        QCOMPARE(ours.size(), 1);

        const BenchEnd rerun = run_bench(args, t.path("appdata"));
        QVERIFY2(rerun.finished && rerun.exit_code == 0, qPrintable(rerun.err));
        QCOMPARE(rerun.out["copy"]["failed"].get<int>(), 0);
        QVERIFY2(!QFileInfo::exists(out + u'/' + ours.first()), qPrintable(ours.first()));
        QFile copied_a(out + "/a.bin");
        QVERIFY(copied_a.open(QIODevice::ReadOnly));
        QVERIFY(copied_a.readAll() == a);
        QFile copied_b(out + "/b.bin");
        QVERIFY(copied_b.open(QIODevice::ReadOnly));
        QVERIFY(copied_b.readAll() == b);
        for (const QString& name : users) {
            QFile f(out + u'/' + name);
            QVERIFY2(f.open(QIODevice::ReadOnly), qPrintable(name));
            QCOMPARE(f.readAll(), "mine: " + name.toUtf8());
        }
        QStringList temporaries;
        for (const QString& rel : files_below(out)) {
            if (is_temporary(rel)) {
                temporaries << rel;
            }
        }
        temporaries.sort();
        QCOMPARE(temporaries, users);
        // No journal names anything any more (one whose records were all taken
        // back before the kill is left empty).
        const QDir journals(t.path("appdata") + QStringLiteral("/roaming/Mervak/copies"));
        for (const QFileInfo& journal : journals.entryInfoList(QDir::Files)) {
            QVERIFY2(journal.size() == 0, qPrintable(journal.fileName()));
        }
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
