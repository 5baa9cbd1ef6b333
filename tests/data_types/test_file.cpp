#include "data_types/file.h"
#include "gui/workers/base_worker.h"
#include "platform/file_system.h"
#include "platform/path_rules.h"
#include "platform/storage_kind.h"
#include "support/fixtures.h"
#include "utils/executor.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include <deque>
#include <functional>
#include <sys/stat.h>

using namespace mervak;
using namespace mervak::test;

Q_DECLARE_METATYPE(mervak::Sha256Kernel)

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

// A job that groups records with its own cancel test, as the analysis workers do.
class GroupingJob : public BaseWorker {
public:
    GroupingJob(std::vector<File*> files, int readers)
        : files_(std::move(files)), readers_(readers) {
        // Told at the thread's end with release: all it did is ordered before for
        // the test, in a form a ThreadSanitizer build sees too (Qt's isFinished()
        // is not).
        connect(
            this, &QThread::finished, this,
            [this] { ended.store(true, std::memory_order_release); }, Qt::DirectConnection);
    }
    ContentGroups groups;
    bool returned = false;
    std::atomic<bool> ended{false};

protected:
    void execute() override {
        groups = group_files_with_identical_content(files_, {}, cancel_test(), readers_);
        returned = true;
    }

private:
    std::vector<File*> files_;
    int readers_;
};

QByteArray random_bytes(qint64 size, unsigned seed) {
    std::mt19937 gen(seed);
    QByteArray b(static_cast<qsizetype>(size), Qt::Uninitialized);
    for (qsizetype i = 0; i < b.size(); ++i) {
        b[i] = static_cast<char>(gen() & 0xFF);
    }
    return b;
}

// A tree with work for every tier: small and medium groups with copies, probed
// groups whose members share a prefix but not a tail, share both, or share
// nothing, a record given twice and files deleted between listing and reading.
class MixedTree {
public:
    MixedTree() {
        for (int i = 0; i < 60; ++i) {
            const qint64 size = 100 * (1 + i % 3);
            add(QStringLiteral("small/%1").arg(i), random_bytes(size, 1 + i % 4));
        }
        for (int i = 0; i < 10; ++i) {
            add(QStringLiteral("medium/%1").arg(i), random_bytes(70000, 10 + i % 3));
        }
        const qint64 probed = PREFIX_TIER_MIN_SIZE + 1;
        const QByteArray head = random_bytes(PREFIX_HASH_SIZE, 20);
        const QByteArray other_head = random_bytes(PREFIX_HASH_SIZE, 21);
        for (int i = 0; i < 12; ++i) {
            QByteArray content;
            if (i < 7) { // one prefix, two tails
                content = head + random_bytes(probed - PREFIX_HASH_SIZE, i < 4 ? 30 : 31);
            } else if (i < 10) { // prefixes of their own
                content = random_bytes(probed, 40 + i);
            } else { // true copies under another prefix
                content = other_head + random_bytes(probed - PREFIX_HASH_SIZE, 50);
            }
            add(QStringLiteral("large/%1").arg(i), content);
        }
        for (int i = 0; i < 4; ++i) {
            add(QStringLiteral("unique_prefix/%1").arg(i), random_bytes(2 * probed, 60 + i));
        }
        for (int i = 0; i < 3; ++i) {
            add(QStringLiteral("empty/%1").arg(i), {});
        }
        gone_ = {QStringLiteral("small/gone"), QStringLiteral("large/gone")};
        add(gone_[0], random_bytes(100, 1));
        add(gone_[1], head + random_bytes(probed - PREFIX_HASH_SIZE, 30));
        // OpenSSL reads its configuration file at its first digest: done here, so
        // that the bytes a grouping reads are the tree's alone, whichever runs first.
        (void)Sha256().final();
    }

    // What one grouping did, as far as anyone outside it can tell.
    struct Outcome {
        QList<QPair<QString, QStringList>> groups;
        Calls calls;
        int asked = 0;
        QStringList warnings;
        QStringList unreadable;
        qint64 bytes = 0;
    };

    // Fresh records over the tree (the deleted files listed, then gone), grouped by
    // `readers` threads; the cancel test answers true at question `cancel_at`.
    // `after_listing` changes files once their records are made (each put back
    // before the next grouping).
    Outcome group(int readers, int cancel_at = 0,
                  const std::function<void(MixedTree&)>& after_listing = {}) {
        for (const QString& rel : gone_) {
            tree_.write(rel, contents_.value(rel));
        }
        for (const QString& rel : changed_) {
            QDir(tree_.path(rel)).removeRecursively();
            tree_.write(rel, contents_.value(rel));
        }
        changed_.clear();
        Records r;
        for (const QString& rel : order_) {
            r.add(tree_.path(rel));
        }
        r.ptrs.push_back(r.ptrs[5]); // one record given twice
        for (const QString& rel : gone_) {
            QFile::remove(tree_.path(rel));
        }
        if (after_listing) {
            after_listing(*this);
        }
        Outcome o;
        LogCapture log;
        const qint64 before = bytes_read_so_far();
        const auto groups = group_files_with_identical_content(
            r.ptrs,
            [&](qint64 d, qint64 n) {
                o.calls.append({d, n});
            },
            [&] { return ++o.asked == cancel_at; }, readers);
        o.bytes = bytes_read_so_far() - before;
        for (const auto& [key, members] : groups) {
            QStringList paths;
            for (const File* f : members) {
                paths << f->path();
            }
            o.groups.append({key, paths});
        }
        for (const QString& m : log.messages()) {
            if (m.startsWith(QStringLiteral("Could not read")) ||
                m.startsWith(QStringLiteral("Skipping"))) {
                o.warnings << m;
            }
        }
        for (const File* f : r.ptrs) {
            if (f->unreadable) {
                o.unreadable << f->path();
            }
        }
        return o;
    }

    // Changes between listing and reading, the same every time.
    void shorten(const QString& rel, qint64 size) {
        changed_ << rel;
        QVERIFY(QFile(tree_.path(rel)).resize(size));
    }
    void grow(const QString& rel, qint64 bytes) {
        changed_ << rel;
        QFile f(tree_.path(rel));
        QVERIFY(f.open(QIODevice::Append));
        f.write(random_bytes(bytes, static_cast<unsigned>(qHash(rel))));
    }
    void make_folder(const QString& rel) {
        changed_ << rel;
        QVERIFY(QFile::remove(tree_.path(rel)));
        tree_.mkdir(rel);
    }

private:
    void add(const QString& rel, const QByteArray& content) {
        tree_.write(rel, content);
        contents_.insert(rel, content);
        order_ << rel;
    }

    TempTree tree_;
    QStringList order_;
    QHash<QString, QByteArray> contents_;
    QStringList gone_;
    QStringList changed_;
};

} // namespace

namespace {

// Digests made to order: `lead` fills the first 8 bytes, `tail` the last one.
Digest digest_of(std::uint8_t lead, std::uint8_t tail) {
    Digest d{};
    d.fill(lead);
    d[31] = tail;
    return d;
}
using Places = std::vector<std::vector<std::uint32_t>>;

} // namespace

class TestFile : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void cleanup() { set_fingerprint_kernel_for_testing(std::nullopt); }

    void places_gather_by_equal_digest_data() {
        QTest::addColumn<std::vector<Digest>>("digests");
        QTest::addColumn<Places>("expected");
        QTest::newRow("none") << std::vector<Digest>{} << Places{};
        QTest::newRow("all different")
            << std::vector<Digest>{digest_of(1, 0), digest_of(2, 0)} << Places{};
        QTest::newRow("gatherings in the order of their first places")
            << std::vector<Digest>{digest_of(9, 0), digest_of(1, 0), digest_of(9, 0),
                                   digest_of(1, 0), digest_of(5, 0), digest_of(1, 0)}
            << Places{{0, 2}, {1, 3, 5}};
        // Contents that share their first 8 bytes, interleaved: told apart by the
        // rest, each gathering still in ascending places.
        QTest::newRow("one lead, two contents")
            << std::vector<Digest>{digest_of(7, 2), digest_of(7, 1), digest_of(7, 2),
                                   digest_of(7, 1), digest_of(7, 3)}
            << Places{{0, 2}, {1, 3}};
        QTest::newRow("one lead, one content alone")
            << std::vector<Digest>{digest_of(7, 2), digest_of(7, 1), digest_of(7, 2)}
            << Places{{0, 2}};
    }
    void places_gather_by_equal_digest() {
        QFETCH(std::vector<Digest>, digests);
        QFETCH(Places, expected);
        const Places got =
            places_by_equal_digest(static_cast<std::uint32_t>(digests.size()),
                                   [&](std::uint32_t k) -> const Digest& { return digests[k]; });
        QCOMPARE(got, expected);
    }

    // Against a plain map, on many digests with few leads and few tails each.
    void places_gather_as_a_map_would() {
        std::mt19937 random(33);
        std::vector<Digest> digests;
        for (int i = 0; i < 5000; ++i) {
            digests.push_back(digest_of(static_cast<std::uint8_t>(random() % 50),
                                        static_cast<std::uint8_t>(random() % 3)));
        }
        std::map<Digest, std::vector<std::uint32_t>> by_digest;
        for (std::uint32_t k = 0; k < digests.size(); ++k) {
            by_digest[digests[k]].push_back(k);
        }
        Places expected;
        for (auto& [d, places] : by_digest) {
            if (places.size() >= 2) {
                expected.push_back(places);
            }
        }
        std::sort(expected.begin(), expected.end(),
                  [](const auto& a, const auto& b) { return a.front() < b.front(); });
        QCOMPARE(
            places_by_equal_digest(static_cast<std::uint32_t>(digests.size()),
                                   [&](std::uint32_t k) -> const Digest& { return digests[k]; }),
            expected);
    }

    void record_reads_its_status_once() {
        TempTree t;
        const QString p = t.write("dir/photo.jpg", "12345");
        File f(p);
        QCOMPARE(f.path(), p);
        QCOMPARE(f.name(), QString("photo.jpg"));
        QCOMPARE(f.size, std::optional<std::int64_t>(5));
        QVERIFY(f.modified.has_value());
        QVERIFY(!f.unreadable);
        QVERIFY(f.inode != 0);
    }

    // A record the run is done with lets go of its text and fingerprints; its
    // status stays, and the other records of its folder keep theirs.
    void a_record_lets_go_of_its_text() {
        TempTree t;
        const QString a = t.write("dir/a", "same");
        const QString b = t.write("dir/b", "same");
        FolderTexts folders;
        File fa(a, nullptr, &folders);
        File fb(b, nullptr, &folders);
        QVERIFY(!fa.content_hash().isEmpty());
        fa.let_go_of_text();
        QCOMPARE(fa.path(), QString());
        QVERIFY(!fa.has_content_digest());
        QVERIFY(!fa.has_prefix_digest());
        QCOMPARE(fa.size, std::optional<std::int64_t>(4));
        QCOMPARE(fb.path(), b);
        QCOMPARE(fb.content_hash(), digest_to_hex(file_content_digest(a)));
    }

    // The record keeps its path as a shared folder text and its own name: every
    // form of path comes back exactly as given, whatever its separators.
    void path_comes_back_exactly_data() {
        QTest::addColumn<QString>("rel");
        QTest::addColumn<QString>("name");
        QTest::newRow("nested") << QStringLiteral("a/b/photo.jpg") << QStringLiteral("photo.jpg");
        QTest::newRow("doubled separator")
            << QStringLiteral("a//photo.jpg") << QStringLiteral("photo.jpg");
        QTest::newRow("byte-order mark")
            << QStringLiteral("a/\uFEFFnote.txt") << QStringLiteral("\uFEFFnote.txt");
        QTest::newRow("beyond the BMP")
            << QStringLiteral("\U0001F600/\U0001F600.txt") << QStringLiteral("\U0001F600.txt");
        QTest::newRow("backslash in a Linux name")
            << QStringLiteral("a/b\\c.txt") << QStringLiteral("b\\c.txt");
        QTest::newRow("trailing separator") << QStringLiteral("a/b/") << QStringLiteral("b");
    }
    void path_comes_back_exactly() {
        QFETCH(QString, rel);
        QFETCH(QString, name);
        TempTree t;
        const QString p = t.path(rel);
        FolderTexts folders;
        const File alone(p);
        const File shared(p, nullptr, &folders);
        QCOMPARE(alone.path(), p);
        QCOMPARE(shared.path(), p);
        QCOMPARE(shared.name(), name);
        QCOMPARE(File(QStringLiteral("loose.txt")).path(), QStringLiteral("loose.txt"));
        QCOMPARE(File(QStringLiteral("/")).path(), QStringLiteral("/"));
        QCOMPARE(File(QString()).path(), QString());
    }

    // A folder kept open by its listing closes with the last record that holds
    // it, when it is taken off them and dropped, or where a run lets go of all
    // of them at once; never before.
    void a_kept_folder_closes_with_its_last_owner() {
        TempTree t;
        t.write("d/a.txt", "alpha");
        t.write("d/b.txt", "beta");
        const platform::Status folder =
            platform::fs().status_or_throw(to_native_path(t.path("d")), false);
        // Whether `fd` is still the folder's (a number closed may be given again).
        auto holds = [&](platform::ListedFolder::Native fd) {
            struct stat st {};
            return ::fstat(static_cast<int>(fd), &st) == 0 && st.st_ino == folder.inode &&
                   st.st_dev == folder.device;
        };
        auto kept_listing = [&] {
            platform::ListedFolder kept;
            std::vector<platform::DirEntry> room;
            platform::fs().list(
                to_native_path(t.path("d")),
                {.into = platform::EntriesInto{platform::ListingDetail::Names, room},
                 .kept = &kept});
            return kept;
        };
        const platform::Status a =
            platform::fs().status_or_throw(to_native_path(t.path("d/a.txt")), true);
        const QString text = t.path("d") + u'/';

        platform::ListedFolder kept = kept_listing();
        QVERIFY(kept.is_open());
        const platform::ListedFolder::Native first = kept.native();
        QVERIFY(holds(first));
        {
            FolderText shared(QString(text), std::move(kept));
            QVERIFY(!kept.is_open()); // handed over
            File one(shared, u"a.txt", a);
            const File two(shared, u"b.txt", a);
            shared = FolderText();
            one = File(t.path("d/a.txt"));
            QVERIFY(holds(first)); // the second record holds it still
            QCOMPARE(two.listed_folder(), first);
            QCOMPARE(two.prefix_digest(), File(t.path("d/b.txt")).prefix_digest());
        }
        QVERIFY(!holds(first));

        kept = kept_listing();
        const platform::ListedFolder::Native second = kept.native();
        {
            File one(FolderText(QString(text), std::move(kept)), u"a.txt", a);
            platform::ListedFolder taken = one.take_listed_folder();
            QCOMPARE(taken.native(), second);
            QCOMPARE(one.listed_folder(), platform::ListedFolder::NONE);
            QVERIFY(holds(second));
        }
        QVERIFY(!holds(second));

        kept = kept_listing();
        const platform::ListedFolder::Native third = kept.native();
        std::deque<File> records;
        {
            const FolderText shared(QString(text), std::move(kept));
            records.emplace_back(shared, u"a.txt", a);
            records.emplace_back(shared, u"b.txt", a);
        }
        let_go_of_listed_folders(records);
        QCOMPARE(records[0].listed_folder(), platform::ListedFolder::NONE);
        QCOMPARE(records[1].listed_folder(), platform::ListedFolder::NONE);
        wait_for_work_left_elsewhere(); // where they were closed
        QVERIFY(!holds(third));
        QCOMPARE(records[1].prefix_digest(), File(t.path("d/b.txt")).prefix_digest()); // by path
    }

    // Records of one folder share its text, also when the walk comes back to the
    // folder after a subfolder; a folder left for good is let go.
    void folder_texts_are_shared_in_walk_order() {
        FolderTexts folders;
        const FolderText a = folders.folder_of(u"/r/a/");
        const FolderText sub = folders.folder_of(u"/r/a/sub/");
        const FolderText a_again = folders.folder_of(u"/r/a/");
        const FolderText deeper = folders.folder_of(u"/r/a/sub/x/");
        const FolderText a_third = folders.folder_of(u"/r/a/");
        QCOMPARE(a_again.view().data(), a.view().data());
        QCOMPARE(a_third.view().data(), a.view().data());
        QVERIFY(sub.view().data() != a.view().data());
        QCOMPARE(deeper.view(), QStringView(u"/r/a/sub/x/"));
        // A sibling whose text starts like the folder is no child of it.
        const FolderText ab = folders.folder_of(u"/r/ab/");
        QCOMPARE(ab.view(), QStringView(u"/r/ab/"));
        QVERIFY(ab.view().data() != a.view().data());
        const FolderText b = folders.folder_of(u"/r/b/");
        const FolderText a_later = folders.folder_of(u"/r/a/");
        QCOMPARE(a_later.view(), a.view());

        // Records made in walk order keep their paths, whatever they share.
        const QStringList paths = {"/r/a/1", "/r/a/sub/2", "/r/a/3", "/r/ab/4", "/r/a/5", "/r/6"};
        std::vector<File> records;
        for (const QString& p : paths) {
            records.emplace_back(p, nullptr, &folders);
        }
        for (std::size_t i = 0; i < records.size(); ++i) {
            QCOMPARE(records[i].path(), paths[int(i)]);
        }
    }

    // A copy or a move of a record keeps its path, its flags and its cached
    // fingerprints, and outlives the record it came from.
    void copies_and_moves_keep_the_record() {
        TempTree t;
        const QString small = t.write("d/small", "12345");
        const QString big = t.write("d/big", QByteArray(2 * PREFIX_HASH_SIZE, 'x'));
        FolderTexts folders;
        auto a = std::make_unique<File>(small, nullptr, &folders);
        auto b = std::make_unique<File>(big, nullptr, &folders);
        const QString a_hash = a->content_hash();
        const QString b_prefix = b->prefix_hash();
        const QString b_hash = b->content_hash();
        a->unreadable = true;
        QFile::remove(small);
        QFile::remove(big);

        File a_copy(*a);
        File b_copy = *b;
        a.reset();
        File b_moved(std::move(*b));
        b.reset();
        QCOMPARE(a_copy.path(), small);
        QVERIFY(a_copy.unreadable);
        QCOMPARE(a_copy.size, std::optional<std::int64_t>(5));
        // Served from the copied caches: the files are gone.
        QCOMPARE(a_copy.content_hash(), a_hash);
        QCOMPARE(a_copy.prefix_hash(), a_hash);
        QCOMPARE(b_copy.path(), big);
        QCOMPARE(b_copy.prefix_hash(), b_prefix);
        QCOMPARE(b_copy.content_hash(), b_hash);
        QCOMPARE(b_moved.path(), big);
        QCOMPARE(b_moved.content_hash(), b_hash);

        File assigned(t.path("other"));
        assigned = b_copy;
        QCOMPARE(assigned.path(), big);
        QCOMPARE(assigned.content_hash(), b_hash);
        assigned = std::move(a_copy);
        QCOMPARE(assigned.path(), small);
        QCOMPARE(assigned.content_hash(), a_hash);
    }

    // The content decides a group, not the size a file had when it was listed: a
    // file rewritten since then groups with what it now equals, and the groups
    // stand in the order each content was first read.
    void content_met_under_two_listed_sizes_is_one_group() {
        TempTree t;
        Records r;
        File* a = r.add(t.write("a", "aaaa"));
        File* b = r.add(t.write("b", "bbbb"));
        File* c = r.add(t.write("c", "ccccc"));
        File* d = r.add(t.write("d", "ddddd"));
        File* e = r.add(t.write("e", "ddddd"));
        t.write("b", "ccccc"); // listed at 4 bytes, now equal to c
        const auto groups = group_files_with_identical_content(r.ptrs);
        QCOMPARE(groups.size(), size_t(2));
        QCOMPARE(groups.entries()[0].second, (std::vector<File*>{b, c}));
        QCOMPARE(groups.entries()[1].second, (std::vector<File*>{d, e}));
        QCOMPARE(groups.entries()[0].first, c->content_hash());
        QVERIFY(!groups.contains(a->content_hash()));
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
        QCOMPARE(digest_to_hex(file_content_digest(t.path("b"))), sha(big));
        QCOMPARE(digest_to_hex(file_prefix_digest(t.path("b"), 10, nullptr)), sha(big.left(10)));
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

    void a_file_showing_no_size_is_no_empty_file() {
        // The system's own files show a size of 0 and have content: read to their
        // end, they are no copy of an empty file.
        TempTree t;
        Records r;
        r.add(t.write("empty", ""));
        r.add(QStringLiteral("/proc/self/status"));
        QCOMPARE(r.ptrs[1]->size, std::optional<std::int64_t>(0));
        for (const int readers : {1, 4}) {
            QVERIFY(group_files_with_identical_content(r.ptrs, {}, {}, readers).empty());
        }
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

    void same_record_twice_is_not_deduplicated_data() {
        QTest::addColumn<int>("readers");
        QTest::newRow("one thread") << 1;
        QTest::newRow("four readers") << 4;
    }
    void same_record_twice_is_not_deduplicated() {
        QFETCH(int, readers);
        TempTree t;
        Records r;
        File* a = r.add(t.write("a", "x"));
        std::vector<File*> twice{a, a};
        const auto groups = group_files_with_identical_content(twice, {}, {}, readers);
        QCOMPARE(groups.size(), size_t(1));
        QCOMPARE(groups.entries()[0].second.size(), size_t(2));
        // Three times among other records of its size, one of its content: each
        // place stays, in the order given.
        File* b = r.add(t.write("b", "x"));
        File* c = r.add(t.write("c", "y"));
        const std::vector<File*> thrice{a, c, a, b, a};
        const auto among = group_files_with_identical_content(thrice, {}, {}, readers);
        QCOMPARE(among.size(), size_t(1));
        QCOMPARE(among.entries()[0].second, (std::vector<File*>{a, a, b, a}));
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

    void many_sizes_each_keep_their_own_group() {
        // Hundreds of sizes, round ones among them (multiples of 4 KiB, as real
        // trees have): each size's files meet only their own size's, whatever
        // the table of sizes does as it grows.
        TempTree t;
        Records r;
        std::vector<qint64> sizes;
        for (qint64 s = 1; s <= 150; ++s) {
            sizes.push_back(s);
        }
        for (qint64 k = 1; k <= 40; ++k) {
            sizes.push_back(k * 4096);
        }
        // Every size met once before any is met again.
        std::vector<File*> firsts;
        for (std::size_t i = 0; i < sizes.size(); ++i) {
            firsts.push_back(
                r.add(t.write(QStringLiteral("a%1").arg(i), QByteArray(qsizetype(sizes[i]), 'a'))));
        }
        std::vector<std::vector<File*>> expected;
        for (std::size_t i = 0; i < sizes.size(); ++i) {
            QByteArray b(static_cast<qsizetype>(sizes[i]), 'a');
            if (i % 3 != 0) {
                b[b.size() - 1] = 'b'; // same size, another content: no group
            }
            File* second = r.add(t.write(QStringLiteral("b%1").arg(i), b));
            if (i % 3 == 0) {
                expected.push_back({firsts[i], second});
            }
        }
        const auto groups = group_files_with_identical_content(r.ptrs);
        QCOMPARE(groups.size(), expected.size());
        for (std::size_t g = 0; g < expected.size(); ++g) {
            QCOMPARE(groups.entries()[g].second, expected[g]);
        }
    }

    void threaded_tiers_match_one_thread_data() {
        QTest::addColumn<int>("readers");
        QTest::newRow("2 readers") << 2;
        QTest::newRow("4 readers") << 4;
        QTest::newRow("8 readers") << 8;
        QTest::newRow("one per processor") << 0;
    }
    void threaded_tiers_match_one_thread() {
        QFETCH(int, readers);
        MixedTree tree;
        const MixedTree::Outcome one = tree.group(1);
        QVERIFY(one.groups.size() >= 8);
        QCOMPARE(one.warnings.size(), 2);
        for (int round = 0; round < 5; ++round) {
            const MixedTree::Outcome many = tree.group(readers);
            QCOMPARE(many.groups, one.groups);
            QCOMPARE(many.calls, one.calls);
            QCOMPARE(many.asked, one.asked);
            QCOMPARE(many.warnings, one.warnings);
            QCOMPARE(many.unreadable, one.unreadable);
            // The same reads: not one prefix more (the bound is far below 64 KiB).
            QVERIFY2(qAbs(many.bytes - one.bytes) < 4096,
                     qPrintable(QStringLiteral("%1 vs %2").arg(many.bytes).arg(one.bytes)));
        }
    }

    void lanes_match_one_thread_data() {
        QTest::addColumn<Sha256Kernel>("kernel");
        QTest::addColumn<int>("readers");
        for (Sha256Kernel k : {Sha256Kernel::Avx512, Sha256Kernel::Avx2}) {
            const QByteArray name = sha256_kernel_name(k);
            QTest::newRow(name + ", 2 readers") << k << 2;
            // Each reader's share of the reading memory holds fewer whole reads
            // than it has lanes: whole reads wait for room.
            QTest::newRow(name + ", 8 readers") << k << 8;
        }
    }
    void lanes_match_one_thread() {
        QFETCH(Sha256Kernel, kernel);
        QFETCH(int, readers);
        if (!cpu_runs(detected_cpu_features(), kernel)) {
            QSKIP("this processor cannot run the kernel");
        }
        MixedTree tree;
        set_fingerprint_kernel_for_testing(Sha256Kernel::Single);
        const MixedTree::Outcome one = tree.group(1);
        set_fingerprint_kernel_for_testing(kernel);
        for (int round = 0; round < 3; ++round) {
            const MixedTree::Outcome many = tree.group(readers);
            QCOMPARE(many.groups, one.groups);
            QCOMPARE(many.calls, one.calls);
            QCOMPARE(many.asked, one.asked);
            QCOMPARE(many.warnings, one.warnings);
            QCOMPARE(many.unreadable, one.unreadable);
            QVERIFY2(qAbs(many.bytes - one.bytes) < 4096,
                     qPrintable(QStringLiteral("%1 vs %2").arg(many.bytes).arg(one.bytes)));
        }
    }

    void a_disk_that_seeks_groups_as_any_other_data() {
        QTest::addColumn<Sha256Kernel>("kernel");
        QTest::addColumn<int>("readers");
        for (Sha256Kernel k : {Sha256Kernel::Single, Sha256Kernel::Avx2, Sha256Kernel::Avx512}) {
            const QByteArray name = sha256_kernel_name(k);
            QTest::newRow(name + ", the caller alone") << k << 1;
            QTest::newRow(name + ", 4 readers") << k << 4;
            QTest::newRow(name + ", one per processor") << k << 0;
        }
    }
    void a_disk_that_seeks_groups_as_any_other() {
        // Read by a disk's own reader, one file at a time in the order the files
        // lie, with each probed group's survivors asked for ahead: the same groups,
        // progress, questions, warnings, flags and bytes as from a solid-state
        // device.
        QFETCH(Sha256Kernel, kernel);
        QFETCH(int, readers);
        if (!cpu_runs(detected_cpu_features(), kernel)) {
            QSKIP("this processor cannot run the kernel");
        }
        MixedTree tree;
        set_fingerprint_kernel_for_testing(kernel);
        platform::set_storage_kind_for_testing(
            [](std::uint64_t) { return platform::StorageKind::SolidState; });
        const MixedTree::Outcome solid = tree.group(readers);
        platform::set_storage_kind_for_testing(
            [](std::uint64_t) { return platform::StorageKind::Seeking; });
        for (int round = 0; round < 3; ++round) {
            const MixedTree::Outcome seeking = tree.group(readers);
            QCOMPARE(seeking.groups, solid.groups);
            QCOMPARE(seeking.calls, solid.calls);
            QCOMPARE(seeking.asked, solid.asked);
            QCOMPARE(seeking.warnings, solid.warnings);
            QCOMPARE(seeking.unreadable, solid.unreadable);
            QVERIFY2(qAbs(seeking.bytes - solid.bytes) < 4096,
                     qPrintable(QStringLiteral("%1 vs %2").arg(seeking.bytes).arg(solid.bytes)));
        }
        platform::set_storage_kind_for_testing({});
        QVERIFY(solid.groups.size() >= 9);
    }

    void a_disk_that_seeks_reads_changed_files_as_any_other_data() {
        QTest::addColumn<QString>("change");
        QTest::addColumn<int>("readers");
        for (const QString& change : {QStringLiteral("ends short"), QStringLiteral("grew"),
                                      QStringLiteral("turned into folders")}) {
            QTest::newRow(qPrintable(change + QStringLiteral(", 4 readers"))) << change << 4;
            QTest::newRow(qPrintable(change + QStringLiteral(", one per processor")))
                << change << 0;
        }
    }
    void a_disk_that_seeks_reads_changed_files_as_any_other() {
        // Files that changed between their listing and their reading: shorter
        // than listed (one to just its prefix, one to nothing), longer (by a
        // byte, by blocks), or a folder in a file's place (its read fails). The
        // disk's reader, reading ahead of its hashing, gives the same groups,
        // progress, warnings and flags as the solid-state readers.
        QFETCH(QString, change);
        QFETCH(int, readers);
        auto changes = [&](MixedTree& t) {
            if (change == QStringLiteral("ends short")) {
                t.shorten(QStringLiteral("large/0"), 70000);
                t.shorten(QStringLiteral("large/10"), PREFIX_HASH_SIZE);
                t.shorten(QStringLiteral("medium/3"), 10);
                t.shorten(QStringLiteral("small/2"), 0);
            } else if (change == QStringLiteral("grew")) {
                t.grow(QStringLiteral("large/1"), 3 * qint64(CHUNK_SIZE));
                t.grow(QStringLiteral("large/11"), 1);
                t.grow(QStringLiteral("medium/4"), qint64(CHUNK_SIZE));
                t.grow(QStringLiteral("small/5"), 100);
            } else {
                t.make_folder(QStringLiteral("large/2"));
                t.make_folder(QStringLiteral("medium/5"));
                t.make_folder(QStringLiteral("small/7"));
                t.make_folder(QStringLiteral("unique_prefix/1"));
            }
        };
        MixedTree tree;
        platform::set_storage_kind_for_testing(
            [](std::uint64_t) { return platform::StorageKind::SolidState; });
        const MixedTree::Outcome solid = tree.group(readers, 0, changes);
        platform::set_storage_kind_for_testing(
            [](std::uint64_t) { return platform::StorageKind::Seeking; });
        for (int round = 0; round < 3; ++round) {
            const MixedTree::Outcome seeking = tree.group(readers, 0, changes);
            QCOMPARE(seeking.groups, solid.groups);
            QCOMPARE(seeking.calls, solid.calls);
            QCOMPARE(seeking.asked, solid.asked);
            QCOMPARE(seeking.warnings, solid.warnings);
            QCOMPARE(seeking.unreadable, solid.unreadable);
            QVERIFY2(qAbs(seeking.bytes - solid.bytes) < 4096,
                     qPrintable(QStringLiteral("%1 vs %2").arg(seeking.bytes).arg(solid.bytes)));
        }
        platform::set_storage_kind_for_testing({});
        const MixedTree::Outcome unchanged = tree.group(readers);
        QVERIFY(solid.groups != unchanged.groups || solid.unreadable != unchanged.unreadable);
        if (change == QStringLiteral("turned into folders")) {
            QVERIFY(solid.warnings.size() > unchanged.warnings.size());
        }
    }

    void two_disks_are_read_each_by_its_own_reader() {
        // Copies on two devices (a tmpfs and the temporary folder's), both read as
        // disks that seek: each disk has its reader, and the groups cross them.
        QTemporaryDir shm(QStringLiteral("/dev/shm/mervak-test-XXXXXX"));
        TempTree t;
        if (!shm.isValid() || QFileInfo(shm.path()).absoluteFilePath().isEmpty()) {
            QSKIP("no /dev/shm here");
        }
        Records r;
        std::vector<QByteArray> contents;
        for (int i = 0; i < 6; ++i) {
            contents.push_back(random_bytes(i < 3 ? 5000 : PREFIX_TIER_MIN_SIZE + 100, 70 + i % 3));
        }
        for (std::size_t i = 0; i < contents.size(); ++i) {
            r.add(t.write(QStringLiteral("a%1").arg(i), contents[i]));
            const QString there = shm.filePath(QStringLiteral("b%1").arg(i));
            QFile f(there);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(contents[i]);
            f.close();
            r.add(there);
        }
        if (r.ptrs[0]->device == r.ptrs[1]->device) {
            QSKIP("the temporary folder is on /dev/shm's device");
        }
        const ContentGroups solid = group_files_with_identical_content(r.ptrs, {}, {}, 2);
        std::mutex asked_mutex;
        std::set<std::uint64_t> asked;
        platform::set_storage_kind_for_testing([&](std::uint64_t device) {
            std::lock_guard lock(asked_mutex);
            asked.insert(device);
            return platform::StorageKind::Seeking;
        });
        Records again;
        for (const File* f : r.ptrs) {
            again.add(f->path());
        }
        const ContentGroups seeking = group_files_with_identical_content(again.ptrs, {}, {}, 2);
        platform::set_storage_kind_for_testing({});
        QCOMPARE(asked.size(), std::size_t(2));
        QCOMPARE(seeking.size(), solid.size());
        QCOMPARE(seeking.size(), contents.size()); // each content once on either device
        for (std::size_t g = 0; g < solid.size(); ++g) {
            QCOMPARE(seeking.entries()[g].first, solid.entries()[g].first);
            QStringList a, b;
            for (const File* f : solid.entries()[g].second) {
                a << f->path();
            }
            for (const File* f : seeking.entries()[g].second) {
                b << f->path();
            }
            QCOMPARE(b, a);
        }
    }

    void threaded_cancel_matches_one_thread_data() {
        QTest::addColumn<int>("cancel_at");
        QTest::newRow("first question") << 1;
        QTest::newRow("among the small files") << 30;
        QTest::newRow("in a probe") << 75;
        QTest::newRow("among the survivors") << 90;
    }
    void threaded_cancel_matches_one_thread() {
        // A cancel at one question leaves the same calls and flags as on one thread:
        // what the readers did ahead of it shows nowhere.
        QFETCH(int, cancel_at);
        MixedTree tree;
        const MixedTree::Outcome one = tree.group(1, cancel_at);
        QVERIFY(one.groups.isEmpty());
        QCOMPARE(one.asked, cancel_at);
        for (int round = 0; round < 3; ++round) {
            const MixedTree::Outcome many = tree.group(8, cancel_at);
            QVERIFY(many.groups.isEmpty());
            QCOMPARE(many.asked, cancel_at);
            QCOMPARE(many.calls, one.calls);
            QCOMPARE(many.warnings, one.warnings);
            QCOMPARE(many.unreadable, one.unreadable);
        }
    }

    void cancel_lets_readers_go_within_a_block() {
        // Three 4 GiB files of one size (holes: no disk); two share their prefix, so
        // both are read whole once the probe is settled. The cancel comes while the
        // readers are inside those reads; the call must not wait for them to end.
        TempTree t;
        Records r;
        const qint64 size = qint64(4) << 30;
        r.add(t.write_sparse("a", size));
        r.add(t.write_sparse("b", size));
        r.add(t.write_sparse("c", size, "other prefix"));
        const qint64 before = bytes_read_so_far();
        bool reading = false;
        int asked = 0;
        const auto groups = group_files_with_identical_content(
            r.ptrs,
            [&](qint64 d, qint64 n) {
                QCOMPARE(d, 1); // the probe ruled out c; a and b are being read
                QCOMPARE(n, 3);
                QTRY_VERIFY_WITH_TIMEOUT(bytes_read_so_far() - before > qint64(16 * CHUNK_SIZE),
                                         20000);
                reading = true;
            },
            [&] { return ++asked > 3; }, 4);
        QVERIFY(reading);
        QVERIFY(groups.empty());
        QCOMPARE(asked, 4);
        // Read on to the end, the two files would have been 8 GiB.
        QVERIFY(bytes_read_so_far() - before < qint64(512) << 20);
        QVERIFY(!r.ptrs[0]->has_content_digest());
        QVERIFY(!r.ptrs[1]->has_content_digest());
    }

    void a_cancel_lands_between_the_blocks_of_a_read_data() {
        QTest::addColumn<int>("readers");
        QTest::addColumn<bool>("seeking");
        QTest::newRow("one thread") << 1 << false;
        QTest::newRow("parallel readers") << 4 << false;
        // A disk's reader, its blocks read ahead of their hashing.
        QTest::newRow("a disk that seeks, one thread") << 1 << true;
        QTest::newRow("a disk that seeks, parallel readers") << 4 << true;
    }
    void a_cancel_lands_between_the_blocks_of_a_read() {
        // Two 4 GiB files (holes: no disk) that share their first 64 KiB, so the job
        // reads them whole. The cancel comes while it is inside those reads: the job
        // ends within a block, not at the end of the files.
        QFETCH(int, readers);
        QFETCH(bool, seeking);
        if (seeking) {
            platform::set_storage_kind_for_testing(
                [](std::uint64_t) { return platform::StorageKind::Seeking; });
        }
        const auto kinds_back = qScopeGuard([] { platform::set_storage_kind_for_testing({}); });
        TempTree t;
        Records r;
        const qint64 size = qint64(4) << 30;
        r.add(t.write_sparse("a", size));
        r.add(t.write_sparse("b", size));
        GroupingJob job(r.ptrs, readers);
        const qint64 before = bytes_read_so_far();
        job.start();
        QTRY_VERIFY_WITH_TIMEOUT(bytes_read_so_far() - before > qint64(16 * CHUNK_SIZE), 20000);
        job.cancel();
        QTRY_VERIFY_WITH_TIMEOUT(job.ended.load(std::memory_order_acquire), 60000);
        job.wait();
        QVERIFY(job.returned);
        QVERIFY(job.groups.empty());
        // Read on to the end, the two files would have been 8 GiB.
        QVERIFY2(bytes_read_so_far() - before < qint64(1) << 30,
                 qPrintable(QString::number(bytes_read_so_far() - before)));
        QVERIFY(!r.ptrs[0]->has_content_digest());
        QVERIFY(!r.ptrs[1]->has_content_digest());
        QVERIFY(!r.ptrs[0]->unreadable);
    }

    void stopped_read_throws_before_its_next_block() {
        TempTree t;
        const QString p = t.write_sparse("big", 8 * CHUNK_SIZE);
        std::atomic<bool> stop{true};
        const qint64 before = bytes_read_so_far();
        QVERIFY_THROWS_EXCEPTION(ReadStopped, file_content_digest(p, &stop));
        QVERIFY(bytes_read_so_far() - before < qint64(CHUNK_SIZE));
        stop = false;
        QCOMPARE(digest_to_hex(file_content_digest(p, &stop)),
                 sha(QByteArray(8 * CHUNK_SIZE, '\0')));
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

    void two_links_to_one_file_are_one_copy() {
        // Neither the file they reach nor any other name of it is listed: the first
        // link stands for it, the others are no copies of their own.
        TempTree t;
        Records r;
        t.write("outside/target", "data");
        File* first = r.add(t.symlink(t.path("outside/target"), "in/a_link"));
        File* copy = r.add(t.write("in/copy", "data"));
        File* second = r.add(t.symlink(t.path("outside/target"), "in/b_link"));
        File* through = r.add(t.symlink(t.path("in/a_link"), "in/c_link_to_a_link"));
        File* other = r.add(t.symlink(t.path("outside/elsewhere"), "in/dangling"));
        for (File* link : {first, second, through, other}) {
            link->listed_as_link = true;
        }
        QCOMPARE(second->inode, first->inode);
        const auto kept = without_links_to_listed_files(r.ptrs);
        QCOMPARE(kept, (std::vector<File*>{first, copy, other}));
        // The standing link and a real copy are a set, as a link and a copy were.
        const auto groups = group_files_with_identical_content(kept);
        QCOMPARE(groups.size(), std::size_t(1));
        QCOMPARE(groups.entries()[0].second, (std::vector<File*>{first, copy}));
        // Only the links: no set at all.
        QVERIFY(group_files_with_identical_content(
                    without_links_to_listed_files({first, second, through}))
                    .empty());
        // One record given twice stays twice, as the grouping takes it.
        QCOMPARE(without_links_to_listed_files({second, first, second}),
                 (std::vector<File*>{second, second}));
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
