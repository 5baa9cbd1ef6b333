#include "data_types/file.h"
#include "support/fixtures.h"

#include <QCryptographicHash>
#include <QFile>
#include <QTest>

#include <memory>

using namespace mervak;
using namespace mervak::test;

namespace {

QString sha(const QByteArray& bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

QByteArray pattern(qint64 size, char seed) {
    QByteArray b(static_cast<qsizetype>(size), Qt::Uninitialized);
    for (qsizetype i = 0; i < b.size(); ++i) {
        b[i] = static_cast<char>(seed + (i * 7) % 13);
    }
    return b;
}

struct Records {
    std::vector<std::unique_ptr<File>> owned;
    std::vector<File*> ptrs;
    File* add(const QString& path) {
        owned.push_back(std::make_unique<File>(path));
        ptrs.push_back(owned.back().get());
        return owned.back().get();
    }
};

using Calls = QList<QPair<qint64, qint64>>;

} // namespace

class TestFile : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void record_reads_its_status_once() {
        TempTree t;
        const QString p = t.write("dir/photo.jpg", "12345");
        File f(p);
        QCOMPARE(f.path, p);
        QCOMPARE(f.name(), QString("photo.jpg"));
        QCOMPARE(f.size, std::optional<std::int64_t>(5));
        QVERIFY(f.modified.has_value());
        QVERIFY(!f.unreadable);
        QVERIFY(f.inode != 0);
    }

    void missing_file_is_unreadable_without_failing() {
        TempTree t;
        File f(t.path("gone.txt"));
        QVERIFY(f.unreadable);
        QVERIFY(!f.size);
        QVERIFY(!f.modified);
    }

    void fingerprints_are_whole_file_sha256() {
        TempTree t;
        const QByteArray small = pattern(100, 'a');
        const QByteArray big = pattern(PREFIX_HASH_SIZE + 1, 'b');
        File s(t.write("s", small));
        File b(t.write("b", big));
        QCOMPARE(s.content_hash(), sha(small));
        QCOMPARE(s.prefix_hash(), sha(small));
        QCOMPARE(b.content_hash(), sha(big));
        QCOMPARE(b.prefix_hash(), sha(big.left(PREFIX_HASH_SIZE)));
        QCOMPARE(get_file_content_hash(t.path("b")), sha(big));
        QCOMPARE(get_file_prefix_hash(t.path("b"), 10), sha(big.left(10)));
    }

    void fingerprints_are_cached_and_failures_are_not() {
        TempTree t;
        const QString p = t.write("x", "content");
        File f(p);
        const QString first = f.content_hash();
        QFile::remove(p);
        QCOMPARE(f.content_hash(), first); // served from the cache

        File g(t.write("y", "other"));
        QFile::remove(t.path("y"));
        QVERIFY_THROWS_EXCEPTION(OsError, g.content_hash());
        t.write("y", "other");
        QCOMPARE(g.content_hash(), sha("other")); // nothing was cached on failure
    }

    void grown_small_file_is_read_whole() {
        // Listed at 100 bytes, grown past the prefix before it is read: the first
        // 64 KiB alone must not stand for its content.
        TempTree t;
        const QString p = t.write("grow", pattern(100, 'g'));
        File f(p);
        const QByteArray grown = pattern(PREFIX_HASH_SIZE + 5000, 'g');
        t.write("grow", grown);
        QCOMPARE(f.content_hash(), sha(grown));
    }

    void two_grown_files_with_equal_prefixes_do_not_group() {
        TempTree t;
        Records r;
        r.add(t.write("a", "short"));
        r.add(t.write("b", "other"));
        QByteArray a = pattern(PREFIX_HASH_SIZE, 'p') + "tail-A";
        QByteArray b = pattern(PREFIX_HASH_SIZE, 'p') + "tail-B";
        t.write("a", a);
        t.write("b", b);
        QVERIFY(group_files_with_identical_content(r.ptrs).empty());
    }

    void worked_example() {
        TempTree t;
        Records r;
        const qint64 two_mib = 2 * 1048576;
        File* A = r.add(t.write("A", pattern(two_mib, 'A')));
        File* K = r.add(t.write("K", pattern(100, 'k')));
        File* B = r.add(t.write("B", pattern(two_mib, 'B')));
        File* L = r.add(t.write("L", pattern(100, 'k')));
        File* M = r.add(t.write("M", pattern(100, 'm')));
        File* F = r.add(t.write("F", "1234567"));
        Calls calls;
        const auto groups = group_files_with_identical_content(
            r.ptrs,
            [&](qint64 d, qint64 n) {
                calls.append({d, n});
            },
            [] { return false; });
        QCOMPARE(calls, (Calls{{2, 5}, {3, 5}, {4, 5}, {5, 5}}));
        QCOMPARE(groups.size(), size_t(1));
        QCOMPARE(groups.entries()[0].first, K->content_hash());
        QCOMPARE(groups.entries()[0].second, (std::vector<File*>{K, L}));
        QVERIFY(!A->has_content_digest());
        QVERIFY(!B->has_content_digest());
        QVERIFY(!F->has_content_digest());
        QVERIFY(!M->unreadable);
    }

    void size_tier_boundaries_data() {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("probed");
        QTest::newRow("64 KiB") << qint64(65536) << false;
        QTest::newRow("64 KiB + 1") << qint64(65537) << false;
        QTest::newRow("1 MiB") << qint64(1048576) << false;
        QTest::newRow("1 MiB + 1") << qint64(1048577) << true;
    }
    void size_tier_boundaries() {
        // Two files that share their first 64 KiB but differ at the very end.
        QFETCH(qint64, size);
        QFETCH(bool, probed);
        TempTree t;
        Records r;
        QByteArray a = pattern(size, 'q');
        QByteArray b = a;
        b[b.size() - 1] = 'Z';
        r.add(t.write("a", a));
        r.add(t.write("b", b));
        r.add(t.write("c", a));
        Calls calls;
        const auto groups = group_files_with_identical_content(r.ptrs, [&](qint64 d, qint64 n) {
            calls.append({d, n});
        });
        QCOMPARE(groups.size(), size_t(1));
        QCOMPARE(groups.entries()[0].first, sha(a));
        QCOMPARE(groups.entries()[0].second.size(), size_t(2));
        // A probe where every prefix survives reports nothing; each whole read reports 1.
        QCOMPARE(calls, (Calls{{1, 3}, {2, 3}, {3, 3}}));
        // Only a probed group, or a file small enough for one read, has its prefix.
        for (File* f : r.ptrs) {
            QCOMPARE(f->has_prefix_digest(), probed || size <= PREFIX_HASH_SIZE);
        }
    }

    void probe_with_all_prefixes_different_reads_nothing_whole() {
        TempTree t;
        Records r;
        const qint64 size = 1048577;
        File* a = r.add(t.write("a", pattern(size, 'a')));
        File* b = r.add(t.write("b", pattern(size, 'b')));
        File* c = r.add(t.write("c", pattern(size, 'c')));
        Calls calls;
        const auto groups = group_files_with_identical_content(r.ptrs, [&](qint64 d, qint64 n) {
            calls.append({d, n});
        });
        QVERIFY(groups.empty());
        QCOMPARE(calls, (Calls{{3, 3}}));
        for (File* f : {a, b, c}) {
            QVERIFY(!f->has_content_digest());
        }
    }

    void empty_input_asks_nothing() {
        int asked = 0;
        int calls = 0;
        TempTree t;
        Records r;
        r.add(t.write("a", "1"));
        r.add(t.write("b", "22"));
        for (const auto& in : {std::vector<File*>{}, r.ptrs}) {
            const auto groups = group_files_with_identical_content(
                in, [&](qint64, qint64) { ++calls; },
                [&] {
                    ++asked;
                    return false;
                });
            QVERIFY(groups.empty());
        }
        QCOMPARE(asked, 0);
        QCOMPARE(calls, 0);
    }

    void zero_byte_files_form_one_group() {
        TempTree t;
        Records r;
        r.add(t.write("e1", ""));
        r.add(t.write("e2", ""));
        const auto groups = group_files_with_identical_content(r.ptrs);
        QCOMPARE(groups.size(), size_t(1));
        QCOMPARE(groups.entries()[0].first, sha(""));
    }

    void deleted_before_read_is_flagged_and_counted() {
        TempTree t;
        Records r;
        File* a = r.add(t.write("a", "same"));
        File* b = r.add(t.write("b", "same"));
        QFile::remove(t.path("b"));
        LogCapture log;
        Calls calls;
        const auto groups = group_files_with_identical_content(r.ptrs, [&](qint64 d, qint64 n) {
            calls.append({d, n});
        });
        QVERIFY(groups.empty());
        QVERIFY(b->unreadable);
        QVERIFY(!a->unreadable);
        QCOMPARE(calls.last(), (QPair<qint64, qint64>(2, 2)));
        QVERIFY(log.contains("Could not read file " + t.path("b") + ": "));
    }

    void file_swapped_for_a_pipe_after_listing_is_unreadable() {
        TempTree t;
        Records r;
        File* a = r.add(t.write("a", "same"));
        File* b = r.add(t.write("b", "same"));
        QFile::remove(t.path("b"));
        QVERIFY(make_fifo(t.path("b")));
        ContentGroups groups;
        QVERIFY2(finishes_within({.release = [&] { release_fifo(t.path("b")); }},
                                 [&] { groups = group_files_with_identical_content(r.ptrs); }),
                 "the grouping waited on a pipe");
        QVERIFY(groups.empty());
        QVERIFY(b->unreadable);
        QVERIFY(!a->unreadable);
    }

    void record_without_size_is_skipped_with_a_warning() {
        TempTree t;
        Records r;
        r.add(t.path("missing"));
        r.add(t.write("a", "x"));
        LogCapture log;
        QVERIFY(group_files_with_identical_content(r.ptrs).empty());
        QVERIFY(log.contains("Skipping file without a readable size: " + t.path("missing")));
    }

    void same_record_twice_is_not_deduplicated() {
        TempTree t;
        Records r;
        File* a = r.add(t.write("a", "x"));
        std::vector<File*> twice{a, a};
        const auto groups = group_files_with_identical_content(twice);
        QCOMPARE(groups.size(), size_t(1));
        QCOMPARE(groups.entries()[0].second.size(), size_t(2));
    }

    void cancel_at_first_question_returns_empty() {
        TempTree t;
        Records r;
        r.add(t.write("a", "x"));
        r.add(t.write("b", "x"));
        int calls = 0;
        const auto groups = group_files_with_identical_content(
            r.ptrs, [&](qint64, qint64) { ++calls; }, [] { return true; });
        QVERIFY(groups.empty());
        QCOMPARE(calls, 0);
    }

    void cancel_after_last_question_keeps_full_result() {
        TempTree t;
        Records r;
        r.add(t.write("a", "x"));
        r.add(t.write("b", "x"));
        bool cancel = false;
        int asked = 0;
        const auto groups = group_files_with_identical_content(
            r.ptrs,
            [&](qint64 done, qint64 total) {
                if (done == total) {
                    cancel = true; // arrives after the last question
                }
            },
            [&] {
                ++asked;
                return cancel;
            });
        QCOMPARE(asked, 2);
        QCOMPARE(groups.size(), size_t(1));
    }

    void second_call_rereads_only_failed_records() {
        TempTree t;
        Records r;
        r.add(t.write("a", "same"));
        File* b = r.add(t.write("b", "same"));
        QFile::rename(t.path("b"), t.path("b.away"));
        QVERIFY(group_files_with_identical_content(r.ptrs).empty());
        QVERIFY(b->unreadable);
        QFile::rename(t.path("b.away"), t.path("b"));
        QFile::remove(t.path("a")); // cached: not read again
        const auto groups = group_files_with_identical_content(r.ptrs);
        QCOMPARE(groups.size(), size_t(1));
        QVERIFY(b->unreadable); // never reset
    }

    void order_follows_first_fingerprint() {
        TempTree t;
        Records r;
        File* x1 = r.add(t.write("x1", "xxxx"));
        File* y1 = r.add(t.write("y1", "yyyyy"));
        File* x2 = r.add(t.write("x2", "xxxx"));
        File* y2 = r.add(t.write("y2", "yyyyy"));
        File* z1 = r.add(t.write("z1", "zzzz"));
        File* z2 = r.add(t.write("z2", "zzzz"));
        const auto groups = group_files_with_identical_content(r.ptrs);
        QCOMPARE(groups.size(), size_t(3));
        QCOMPARE(groups.entries()[0].second, (std::vector<File*>{x1, x2}));
        QCOMPARE(groups.entries()[1].second, (std::vector<File*>{z1, z2}));
        QCOMPARE(groups.entries()[2].second, (std::vector<File*>{y1, y2}));
    }

    void links_to_listed_files_are_left_out() {
        TempTree t;
        Records r;
        File* target = r.add(t.write("target", "data"));
        File* link = r.add(t.symlink(t.path("target"), "link"));
        link->listed_as_link = true;
        File* other_link = r.add(t.symlink(t.path("elsewhere"), "dangling"));
        other_link->listed_as_link = true;
        File* hard = r.add(t.path("hard"));
        QVERIFY(QFile::link(t.path("target"), t.path("unused"))); // a second link, not listed
        QCOMPARE(link->inode, target->inode);
        const auto kept = without_links_to_listed_files(r.ptrs);
        QCOMPARE(kept, (std::vector<File*>{target, other_link, hard}));
        QVERIFY(group_files_with_identical_content(kept).empty());
    }

    void link_alone_stays() {
        TempTree t;
        Records r;
        t.write("outside/target", "data");
        File* link = r.add(t.symlink(t.path("outside/target"), "in/link"));
        link->listed_as_link = true;
        File* copy = r.add(t.write("in/copy", "data"));
        const auto kept = without_links_to_listed_files(r.ptrs);
        QCOMPARE(kept, (std::vector<File*>{link, copy}));
    }
};

QTEST_GUILESS_MAIN(TestFile)
#include "test_file.moc"
