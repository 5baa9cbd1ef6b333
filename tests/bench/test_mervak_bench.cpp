// Runs the built mervak-bench on small trees and reads the JSON it prints.

#include "support/fixtures.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTest>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

using namespace mervak::test;
using nlohmann::json;

namespace {

struct Run {
    int exit_code = -1;
    json out;
    QString err;
};

Run bench(const QStringList& args) {
    QProcess p;
    p.start(QCoreApplication::applicationDirPath() + QStringLiteral("/mervak-bench"), args);
    Run r;
    if (!p.waitForFinished(60000)) {
        return r;
    }
    r.exit_code = p.exitCode();
    r.err = QString::fromUtf8(p.readAllStandardError());
    const QByteArray out = p.readAllStandardOutput();
    if (r.exit_code == 0) {
        r.out = json::parse(out.toStdString());
    }
    return r;
}

std::string s(const QString& text) {
    return text.toStdString();
}

} // namespace

class TestMervakBench : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void duplicates_prints_the_sets() {
        TempTree t;
        const QString a = t.write(QStringLiteral("a/x"), "same content");
        const QString b = t.write(QStringLiteral("b/y"), "same content");
        t.write(QStringLiteral("c"), "other");
        t.write(QStringLiteral("e1"), "");
        t.write(QStringLiteral("e2"), "");
        const Run r = bench({"duplicates", "--skip-empty-files", t.root()});
        QCOMPARE(r.exit_code, 0);
        QCOMPARE(r.out["sets"].size(), std::size_t(1));
        std::vector<std::string> set = r.out["sets"][0].get<std::vector<std::string>>();
        std::sort(set.begin(), set.end());
        QCOMPARE(set, (std::vector<std::string>{s(a), s(b)}));
        QCOMPARE(r.out["files_scanned"].get<int>(), 5);
        QCOMPARE(r.out["bytes_scanned"].get<int>(), 29);
        QCOMPARE(r.out["skips"]["empty_files"].get<int>(), 2);
        // At least the two compared files were read.
        QVERIFY(r.out["read_bytes"].get<long long>() >= 24);
        QVERIFY(r.out["elapsed_ms"].is_number());
    }

    void compare_prints_rows_and_summary() {
        TempTree t;
        t.write(QStringLiteral("one/x"), "shared");
        t.write(QStringLiteral("two/x"), "shared");
        t.write(QStringLiteral("two/only"), "second only");
        const Run r = bench({"compare", "--first", t.path("one"), "--second", t.path("two")});
        QCOMPARE(r.exit_code, 0);
        std::multiset<std::string> found;
        for (const auto& row : r.out["rows"]) {
            found.insert(row["found_in"].get<std::string>());
        }
        QCOMPARE(found, (std::multiset<std::string>{"Both sets", "Both sets", "Second set only"}));
        QCOMPARE(r.out["summary"]["files_in_both"].get<int>(), 2);
        QCOMPARE(r.out["summary"]["files_only_in_second"].get<int>(), 1);
        QCOMPARE(r.out["summary"]["files_scanned"].get<int>(), 3);
    }

    void storage_prints_the_root_totals() {
        TempTree t;
        t.write_size(QStringLiteral("R/a/f"), 100);
        t.write_size(QStringLiteral("R/b/g"), 20);
        t.write_size(QStringLiteral("R/.h/i"), 3);
        const Run all = bench({"storage", t.path("R")});
        QCOMPARE(all.exit_code, 0);
        QCOMPARE(all.out["size_bytes"].get<int>(), 123);
        QCOMPARE(all.out["file_count"].get<int>(), 3);
        QCOMPARE(all.out["folder_count"].get<int>(), 3);
        QCOMPARE(all.out["records"].get<int>(), 4);
        const Run shown = bench({"storage", "--exclude-hidden", t.path("R")});
        QCOMPARE(shown.out["size_bytes"].get<int>(), 120);
        QCOMPARE(shown.out["records"].get<int>(), 3);
    }

    void hash_prints_the_digest() {
        TempTree t;
        const QString f = t.write(QStringLiteral("abc"), "abc");
        const Run r = bench({"hash", f});
        QCOMPARE(r.exit_code, 0);
        QCOMPARE(r.out["sha256"].get<std::string>(),
                 std::string("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
        QCOMPARE(r.out["bytes"].get<int>(), 3);
    }

    void bad_arguments_exit_2_data() {
        QTest::addColumn<QStringList>("args");
        QTest::newRow("no command") << QStringList();
        QTest::newRow("unknown command") << QStringList({"frobnicate"});
        QTest::newRow("no folder") << QStringList({"duplicates"});
        QTest::newRow("missing folder") << QStringList({"duplicates", "/nonexistent/folder"});
        QTest::newRow("unknown option") << QStringList({"storage", "--fast", "/tmp"});
        QTest::newRow("compare without second") << QStringList({"compare", "--first", "/tmp"});
        QTest::newRow("hash of a folder") << QStringList({"hash", "/tmp"});
    }
    void bad_arguments_exit_2() {
        QFETCH(QStringList, args);
        const Run r = bench(args);
        QCOMPARE(r.exit_code, 2);
        QVERIFY(!r.err.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestMervakBench)
#include "test_mervak_bench.moc"
