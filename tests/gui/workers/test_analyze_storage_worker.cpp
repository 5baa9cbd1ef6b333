#include "gui/workers/analyze_storage_worker.h"

#include "platform/path_rules.h"
#include "support/fixtures.h"

#include <QDir>
#include <QFile>
#include <QMutex>
#include <QMutexLocker>
#include <QRandomGenerator>
#include <QTest>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <stdexcept>
#include <system_error>
#include <utility>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace mervak;
using namespace mervak::test;

namespace {

// Every record the worker sends, in order, recorded on the worker's thread.
struct Records {
    // The lambda holds a pointer to this object, so a Records must stay where it was built until
    // the run is over. The direct connection makes it run inside the emitting call, which keeps
    // the order of sending.
    explicit Records(AnalyzeStorageWorker* w) {
        QObject::connect(
            w, &AnalyzeStorageWorker::node_discovered, w,
            [this](const NodeInfo& n) { nodes.append(n); }, Qt::DirectConnection);
    }
    QStringList names() const {
        QStringList out;
        for (const auto& n : nodes) {
            out << n.name;
        }
        return out;
    }
    // Filled without a lock while the worker runs, so read it from the test only once the run has
    // ended, or from a handler connected directly to the same worker.
    QList<NodeInfo> nodes;
};

// A file system whose listing of one folder fails with a failure of the runtime kind.
class FailingListing : public FakeFileSystem {
public:
    // Full path of the folder, in the text form that from_native_path gives; a relative path would
    // match nothing and no failure would be raised.
    QString failing;
    QString text;
    std::size_t list(const platform::path& dir, const platform::ListingOptions& options) override {
        if (from_native_path(dir) == failing) {
            // Thrown as a plain runtime_error without an error code, unlike the list_errors
            // entries of the base class, which carry an errno value. The worker is expected to end
            // the run on this one instead of recording an unopened folder.
            throw std::runtime_error(text.toStdString());
        }
        return FakeFileSystem::list(dir, options);
    }
};

// Counts the listings of every folder (from any thread).
class CountedListings : public FakeFileSystem {
public:
    // The count goes up before the base class is called, so a listing that then fails is counted
    // as well. The inner block releases the mutex first, which lets several threads list folders
    // at the same time.
    std::size_t list(const platform::path& dir, const platform::ListingOptions& options) override {
        {
            QMutexLocker lock(&mutex_);
            ++listings_[from_native_path(dir)];
        }
        return FakeFileSystem::list(dir, options);
    }
    // Returns a copy taken under the lock, so the caller can go through it without holding the
    // mutex.
    QHash<QString, int> listings() const {
        QMutexLocker lock(&mutex_);
        return listings_;
    }

private:
    // Mutable because the const reader has to lock it too.
    mutable QMutex mutex_;
    QHash<QString, int> listings_;
};

// Folders three levels deep with a few files each, one that cannot be listed and
// one at the bottom that holds more folders.
void write_wide_tree(TempTree& t) {
    // Makes 6 a-folders and 6 * 4 = 24 b-folders. For a fixed b, (a + b) % 3 runs twice through 0,
    // 1, 2 as a goes from 0 to 5, which gives 6 c-folders, so 24 over the four values of b. With R
    // and R/locked that is 56 folders, a sum that other tests rely on.
    for (int a = 0; a < 6; ++a) {
        for (int b = 0; b < 4; ++b) {
            const QString dir = QStringLiteral("R/a%1/b%2").arg(a).arg(b);
            // The sizes differ for every pair, from 1 at a=0, b=0 to 54 at a=5, b=3, because b
            // stays below 10. A total credited to the wrong folder therefore shows up in the
            // comparison.
            t.write_size(dir + QStringLiteral("/f"), 10 * a + b + 1);
            for (int c = 0; c < (a + b) % 3; ++c) {
                t.write_size(dir + QStringLiteral("/c%1/g").arg(c), 100 + c);
            }
        }
        t.write_size(QStringLiteral("R/a%1/own").arg(a), 1000 + a);
    }
    // An ordinary folder on disk; it cannot be listed only where a test puts its path into
    // list_errors.
    t.write_size(QStringLiteral("R/locked/x"), 5);
}

// Everything one run sent: records with their totals, then the other signals.
struct Sent {
    // One line of text per record, so that a failed comparison prints the folder concerned. The
    // order of the lines is part of the equality.
    QStringList records;
    QStringList events;
    bool operator==(const Sent&) const = default;
};

// Runs one worker from start to end and flattens what it sent. The two tuning fields are set
// between construction and the run, and the recorders are attached before it, so nothing sent is
// missed.
Sent run_storage(const QString& root, std::int64_t kept_limit, int threads,
                 std::optional<std::int64_t> depth = std::nullopt, bool include_hidden = true) {
    AnalyzeStorageWorker w(root, depth, include_hidden);
    w.kept_listings_limit = kept_limit;
    w.lister_threads = threads;
    Records rec(&w);
    SignalLog log(&w);
    run_to_end(&w);
    Sent sent;
    // The layout is path, depth, size, files, folders, skipped files, reason, with a dash when the
    // folder was opened. Expected::add writes the same layout, and the two have to be changed
    // together.
    for (const NodeInfo& n : rec.nodes) {
        sent.records << QStringLiteral("%1 %2 %3 %4 %5 %6 %7")
                            .arg(n.path)
                            .arg(n.depth)
                            .arg(n.size_bytes)
                            .arg(n.file_count)
                            .arg(n.folder_count)
                            .arg(n.skipped_files)
                            .arg(n.unopened_reason.value_or(QStringLiteral("-")));
    }
    for (const auto& e : log.events) {
        sent.events << e.name + u' ' + e.value.toString();
    }
    return sent;
}

// A folder made by its bytes, with a file and a subfolder inside, removed the same
// way: a name that is no valid UTF-8 has no text to name it by.
struct UndecodableFolder {
    // Kept as bytes because the constructor and destructor must reach the very same name, which a
    // trip through QString could alter.
    QByteArray folder;
    // The parent has to exist already, since mkdir makes one level only. Results are not checked
    // here; the tests notice a missing folder through their counts.
    UndecodableFolder(const QString& parent, const QByteArray& name)
        : folder(QFile::encodeName(parent) + '/' + name) {
        ::mkdir(folder.constData(), 0755);
        ::mkdir((folder + "/below").constData(), 0755);
        // Ten bytes at each of two levels, so that a walk which entered the folder would change
        // the sizes and file counts of the folders above.
        for (const QByteArray& file : {folder + "/inside.bin", folder + "/below/deep.bin"}) {
            if (FILE* f = std::fopen(file.constData(), "w")) {
                std::fputs("0123456789", f);
                std::fclose(f);
            }
        }
    }
    // Works from the bottom up, because rmdir refuses a folder that still has entries. Declare
    // this object after its TempTree, so that it is destroyed first and the tree is removed
    // without it.
    ~UndecodableFolder() {
        ::unlink((folder + "/below/deep.bin").constData());
        ::rmdir((folder + "/below").constData());
        ::unlink((folder + "/inside.bin").constData());
        ::rmdir(folder.constData());
    }
};

// A random tree of folders and files, with dot-names, hard links (some into
// hidden folders), links to files and folders, one folder of over a thousand
// entries, and one folder whose name is no valid UTF-8; `files` and `folders`
// get the relative paths made.
void write_random_tree(TempTree& t, quint32 seed, QStringList& files, QStringList& folders) {
    // A fixed seed gives the same draws on each run, so a failing row can be repeated. Adding or
    // moving a draw changes the whole tree after that point.
    QRandomGenerator rng(seed);
    // A mix of upper and lower case, dot-names, digits and a non-ASCII letter, to exercise sorting
    // and hiding. The loops below append their index, so two draws of the same name do not
    // collide.
    const QStringList names = {"a", "B", "c.d", ".h", "zz", "\u03A9", "10", "9", ".x", "m n"};
    // A few folders in sight whatever the draw, so that a run without hidden
    // items has a tree to measure too.
    folders = {QStringLiteral("R"), QStringLiteral("R/top"), QStringLiteral("R/Top/b"),
               QStringLiteral("R/top/c")};
    for (const QString& folder : folders) {
        t.mkdir(folder);
    }
    // New folders join the list that parents are drawn from, so the tree grows deeper as the loop
    // goes on.
    for (int i = 0; i < 40; ++i) {
        const QString parent = folders.at(rng.bounded(folders.size()));
        // Bounds the depth: a parent with four slashes may still get a child, which then has five
        // and takes no more from this loop.
        if (parent.count(u'/') >= 5) {
            continue;
        }
        // t.mkdir returns the full path; cutting the root and its separator brings it back to the
        // relative form the list holds.
        folders << t.mkdir(parent + u'/' + names.at(rng.bounded(names.size())) + QString::number(i))
                       .mid(t.root().size() + 1);
    }
    // A folder wide enough that its statuses are read in parts by every thread.
    for (int i = 0; i < 1100; ++i) {
        const QString rel = QStringLiteral("R/top/wide/") + names.at(rng.bounded(names.size())) +
                            QStringLiteral("w%1").arg(i);
        // Indexes 0, 100 and so on up to 1000 become folders, 11 in all, and the other 1089 become
        // files, so the wide listing mixes both kinds.
        if (i % 100 == 0) {
            folders << t.mkdir(rel).mid(t.root().size() + 1);
        } else {
            t.write_size(rel, rng.bounded(100));
            files << rel;
        }
    }
    for (int i = 0; i < 120; ++i) {
        const QString name = names.at(rng.bounded(names.size())) + QStringLiteral("f%1").arg(i);
        const QString rel = folders.at(rng.bounded(folders.size())) + u'/' + name;
        t.write_size(rel, rng.bounded(4000));
        files << rel;
    }
    // Links are added to the list they are drawn from, so a later link may start from an earlier
    // one and give the same file a third or fourth name.
    for (int i = 0; i < 30; ++i) {
        const QString target = files.at(rng.bounded(files.size()));
        // Indexes divisible by three get a dot-name, so 10 of the 30 links are hidden. With hidden
        // items left out, such a name must not use up the one count its file gets.
        const QString rel = folders.at(rng.bounded(folders.size())) +
                            (i % 3 == 0 ? QStringLiteral("/.l%1") : QStringLiteral("/l%1")).arg(i);
        // A failed QCOMPARE returns from this helper only. The test is marked as failed, but the
        // caller goes on with the tree as far as it was made.
        QCOMPARE(::link(QFile::encodeName(t.path(target)).constData(),
                        QFile::encodeName(t.path(rel)).constData()),
                 0);
        files << rel;
    }
    // Even indexes point at folders and odd ones at files. The links are not added to the lists,
    // since neither a measured file nor a folder to build in should come from them.
    for (int i = 0; i < 6; ++i) {
        const QString& target =
            i % 2 ? files.at(rng.bounded(files.size())) : folders.at(rng.bounded(folders.size()));
        t.symlink(t.path(target),
                  folders.at(rng.bounded(folders.size())) + QStringLiteral("/s%1").arg(i));
    }
}

// What a storage run of `root` must send, worked out with plain POSIX calls:
// records children first, subfolders in the byte order of their names, each
// file of several names counted in the first folder a pre-order visit reaches.
struct Expected {
    // Set this and the three path sets below before calling visit, which reads them as it goes.
    // The sets hold full paths, as the worker writes them.
    bool include_hidden = true;
    QSet<QString> unlistable; // folders whose listing fails with EACCES
    QSet<QString> unreadable; // files whose status fails
    QSet<QString> marked;     // entries the system marks hidden
    // Files already counted, by device and inode, since an inode number is unique only within one
    // device. It is shared by the whole walk, so one object serves one run of visit from the root.
    std::set<std::pair<dev_t, ino_t>> met;
    QStringList records;

    // Counts the folder's own files before going into subfolders but adds its record after them.
    // That is how a file with names in both R and R/a is credited to R, although the record of R/a
    // comes first.
    DirStats visit(const QString& text, std::int64_t depth) {
        // An unlistable folder gets a record with zero totals and returns nothing to add. Its
        // parent has already counted it as a folder.
        if (unlistable.contains(text)) {
            add(text, depth, {}, QString::fromStdString(std::system_category().message(EACCES)));
            return {};
        }
        const QByteArray native = QFile::encodeName(text);
        std::vector<QByteArray> names;
        if (DIR* d = ::opendir(native.constData())) {
            while (const dirent* e = ::readdir(d)) {
                // The entries for the folder itself and its parent have to go, or the walk would
                // recurse without end.
                if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
                    names.emplace_back(e->d_name);
                }
            }
            ::closedir(d);
        }
        DirStats own;
        std::vector<QByteArray> subs;
        for (const QByteArray& name : names) {
            // The text path serves the lookups and records, while lstat below gets the raw bytes.
            // A name that is not valid UTF-8 could not be turned back into its bytes from ordinary
            // text.
            const QString path = text + u'/' + AnalyzeStorageWorker::name_text(name.toStdString());
            struct stat st;
            // lstat does not follow symbolic links, so a link appears as a link and is dropped by
            // the next check, whatever it points at.
            if (::lstat((native + '/' + name).constData(), &st) != 0) {
                continue;
            }
            const bool hidden = name.startsWith('.') || marked.contains(path);
            // Hidden and special entries are left out before any counting, so they do not appear
            // as skipped files either.
            if ((!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) || (hidden && !include_hidden)) {
                continue;
            }
            if (S_ISDIR(st.st_mode)) {
                subs.push_back(name);
            } else if (unreadable.contains(path)) {
                // Tested before the hard-link set is touched. A name whose status fails therefore
                // does not claim the file, and another readable name of it can still be counted.
                ++own.skipped_files;
            } else if (st.st_nlink < 2 || met.insert({st.st_dev, st.st_ino}).second) {
                // Reached for a file with a single name, or on the first meeting of one with
                // several. With three links the first insert succeeds and adds the size, and the
                // other two fail and add nothing.
                own.size += st.st_size;
                ++own.file_count;
            }
        }
        // The listing comes in no promised order, so it is sorted here. Sorting UTF-8 by bytes
        // gives code point order, and this order also decides which folder a hard-linked file
        // belongs to.
        std::sort(subs.begin(), subs.end());
        // Includes subfolders that turn out to be unlistable or without a text form, since they
        // exist even though nothing below them is measured.
        own.folder_count = static_cast<std::int64_t>(subs.size());
        for (const QByteArray& name : subs) {
            const std::string bytes = name.toStdString();
            const QString path = text + u'/' + AnalyzeStorageWorker::name_text(bytes);
            // The folder is recorded but not visited: its text path would not lead back to it
            // through encodeName. Its contents add nothing to the parent.
            if (!AnalyzeStorageWorker::has_text_form(bytes)) {
                add(path, depth + 1, {},
                    QString::fromStdString(std::generic_category().message(EILSEQ)));
                continue;
            }
            const DirStats below = visit(path, depth + 1);
            // The direct subfolders are already in folder_count, so only what lies below them is
            // added here. A folder with two children, one of which holds three folders, ends at 2
            // + 3 = 5.
            own.size += below.size;
            own.file_count += below.file_count;
            own.folder_count += below.folder_count;
            own.skipped_files += below.skipped_files;
        }
        // Added after the loop, which puts children before parents and the root last.
        add(text, depth, own, QStringLiteral("-"));
        return own;
    }
    // Has to give the same text as run_storage for the same values, down to the dash for an opened
    // folder.
    void add(const QString& path, std::int64_t depth, const DirStats& s, const QString& why) {
        records << QStringLiteral("%1 %2 %3 %4 %5 %6 %7")
                       .arg(path)
                       .arg(depth)
                       .arg(s.size)
                       .arg(s.file_count)
                       .arg(s.folder_count)
                       .arg(s.skipped_files)
                       .arg(why);
    }
};

} // namespace

// Qt Test calls the private slots one by one. A slot whose name ends in _data fills the table for
// the slot of the same name without that ending, which then runs once per row and reads its values
// with QFETCH.
class TestAnalyzeStorageWorker : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Works one small tree through by hand. The root's 1116 bytes are 10 + 100 + 1000 + 1 + 5, and
    // its four folders are Alpha, beta, delta and gamma. Alpha comes before beta because capital
    // letters have lower code points.
    void children_before_parent_root_last() {
        TempTree t;
        t.write_size(QStringLiteral("R/top"), 10);
        t.write_size(QStringLiteral("R/beta/b1"), 100);
        t.write_size(QStringLiteral("R/beta/delta/d1"), 1000);
        t.write_size(QStringLiteral("R/beta/delta/d2"), 1);
        t.mkdir(QStringLiteral("R/Alpha"));
        t.write_size(QStringLiteral("R/gamma/g1"), 5);
        AnalyzeStorageWorker w(t.path("R"));
        Records rec(&w);
        SignalLog log(&w);
        // Stays at -1 if job_finished is not sent, so a missing signal cannot pass for a run
        // without records.
        qsizetype records_before_the_end = -1;
        // A direct connection, so the count is taken at the moment of sending and not after later
        // records have arrived.
        QObject::connect(
            &w, &BaseWorker::job_finished, &w,
            [&](const QVariant&) { records_before_the_end = rec.nodes.size(); },
            Qt::DirectConnection);
        run_to_end(&w);
        QCOMPARE(rec.names(), QStringList({"Alpha", "delta", "beta", "gamma", "R"}));
        QList<qint64> depths;
        for (const auto& n : rec.nodes) {
            depths << n.depth;
        }
        QCOMPARE(depths, QList<qint64>({1, 2, 1, 1, 0}));
        const NodeInfo& root = rec.nodes.last();
        QCOMPARE(root.path, t.path("R"));
        QCOMPARE(root.folder_count, 4);
        QCOMPARE(root.file_count, 5);
        QCOMPARE(root.size_bytes, 1116);
        QCOMPARE(rec.nodes.at(2).size_bytes, 1101); // beta with delta
        QCOMPARE(rec.nodes.at(2).folder_count, 1);
        QVERIFY(!root.unopened_reason.has_value());
        // Counts the root too, so it is one more than the root's folder_count.
        QCOMPARE(w.total_dirs, 5);
        QCOMPARE(log.texts(QStringLiteral("status")),
                 QStringList(
                     {"Counting directories...", "Analyzing storage at " + t.path("R") + "..."}));
        // Ten percent stands before the first record, and the remaining 90 are shared among five
        // folders, 18 for each: 28, 46, 64, 82, 100.
        QCOMPARE(log.percents(), QList<int>({10, 28, 46, 64, 82, 100}));
        QCOMPARE(log.texts(QStringLiteral("live_status")).last(),
                 QStringLiteral("Analyzed 5 / 5 directories\u2026"));
        QCOMPARE(log.names().last(), QStringLiteral("finished"));
        // The folders travel as records, all of them before the end of the run.
        QCOMPARE(records_before_the_end, 5);
        // Every record but the root's hangs under its parent's path.
        for (const auto& n : rec.nodes.mid(0, 4)) {
            QVERIFY(n.path.startsWith(t.path("R") + u'/'));
        }
        QCOMPARE(rec.nodes.at(1).path, t.path("R/beta/delta"));
    }

    void siblings_in_code_point_order() {
        TempTree t;
        // The last two names tell code points from UTF-16 units. U+FF61 is the lower code point,
        // but U+1F600 is stored as a surrogate pair starting with 0xD83D, so a plain QString
        // comparison would put it first. The names 10 and 9 rule out sorting by number.
        const QStringList names = {"Zeta", "alpha", "Beta", "10", "9", "\U0001F600", "\uFF61"};
        for (const QString& n : names) {
            t.mkdir("R/" + n);
        }
        AnalyzeStorageWorker w(t.path("R"));
        Records rec(&w);
        run_to_end(&w);
        QCOMPARE(rec.names(),
                 QStringList({"10", "9", "Beta", "Zeta", "alpha", "\uFF61", "\U0001F600", "R"}));
    }

    void empty_root() {
        TempTree t;
        AnalyzeStorageWorker w(t.root());
        Records rec(&w);
        SignalLog log(&w);
        run_to_end(&w);
        QCOMPARE(w.total_dirs, 1);
        QCOMPARE(rec.nodes.size(), 1);
        QCOMPARE(rec.nodes.first().size_bytes, 0);
        QCOMPARE(rec.nodes.first().file_count, 0);
        QCOMPARE(rec.nodes.first().folder_count, 0);
        QCOMPARE(log.texts(QStringLiteral("live_status")),
                 QStringList({"Analyzed 1 / 1 directories\u2026"}));
        // With a single folder the one record takes the whole step from 10 to 100.
        QCOMPARE(log.percents(), QList<int>({10, 100}));
        QCOMPARE(log.names().last(), QStringLiteral("finished"));
    }

    void root_with_trailing_separator_keeps_parent_paths() {
        TempTree t;
        t.mkdir(QStringLiteral("R/a"));
        // If the separator were kept, joining would give a double slash in the child's path, and
        // the root's path would no longer be the prefix its children share.
        AnalyzeStorageWorker w(t.path("R") + u'/');
        Records rec(&w);
        run_to_end(&w);
        QCOMPARE(rec.nodes.size(), 2);
        QCOMPARE(rec.nodes.at(0).path, t.path("R/a"));
        QCOMPARE(rec.nodes.at(1).path, t.path("R"));
    }

    void filesystem_root_is_named_by_its_whole_path() {
        // There is no text after the last separator of this path, so taking the last part would
        // leave the name empty. The function is called directly, which spares measuring a real
        // file system root.
        const NodeInfo n = AnalyzeStorageWorker::node_for(QStringLiteral("/"), 0, DirStats{});
        QCOMPARE(n.name, QStringLiteral("/"));
        const NodeInfo m = AnalyzeStorageWorker::node_for(
            QStringLiteral("/a/b"), 2, DirStats{5, 1, 0, 0}, QStringLiteral("why"));
        QCOMPARE(m.name, QStringLiteral("b"));
        QCOMPARE(m.size_bytes, 5);
        QCOMPARE(m.unopened_reason, std::optional<QString>(QStringLiteral("why")));
    }

    // The root has a dot-name itself and must still be measured, because hiding applies to what is
    // found inside it. The sizes 3, 50 and 70 show which hidden item leaked in if the total is
    // wrong.
    void hidden_items_left_out() {
        TempTree t;
        t.write_size(QStringLiteral(".R/seen"), 3);
        t.write_size(QStringLiteral(".R/.hidden_file"), 50);
        t.write_size(QStringLiteral(".R/.hidden_dir/inner"), 70);
        t.mkdir(QStringLiteral(".R/shown"));
        AnalyzeStorageWorker w(t.path(".R"), std::nullopt, false);
        Records rec(&w);
        run_to_end(&w);
        QCOMPARE(rec.names(), QStringList({"shown", ".R"}));
        const NodeInfo& root = rec.nodes.last();
        QCOMPARE(root.size_bytes, 3);
        QCOMPARE(root.file_count, 1);
        QCOMPARE(root.folder_count, 1);
        // Leaving out a hidden file is a choice and not a failure, so it does not count as
        // skipped.
        QCOMPARE(root.skipped_files, 0);
        QCOMPARE(w.total_dirs, 2);
    }

    // Both targets lie outside the root, so following either link would add something that is not
    // in the tree: 40 bytes or a second record.
    void links_count_nowhere() {
        TempTree t;
        const QString target_file = t.write_size(QStringLiteral("outside/f"), 40);
        const QString target_dir = t.mkdir(QStringLiteral("outside/d"));
        t.write_size(QStringLiteral("R/own"), 2);
        t.symlink(target_file, QStringLiteral("R/file_link"));
        t.symlink(target_dir, QStringLiteral("R/dir_link"));
        AnalyzeStorageWorker w(t.path("R"));
        Records rec(&w);
        run_to_end(&w);
        QCOMPARE(rec.names(), QStringList({"R"}));
        QCOMPARE(rec.nodes.last().size_bytes, 2);
        QCOMPARE(rec.nodes.last().file_count, 1);
        QCOMPARE(rec.nodes.last().folder_count, 0);
    }

    void folder_that_cannot_be_opened() {
        TempTree t;
        t.write_size(QStringLiteral("R/a/x"), 7);
        t.write_size(QStringLiteral("R/locked/secret"), 100);
        t.write_size(QStringLiteral("R/z/y"), 9);
        FakeFileSystem fake;
        // The folder and its 100 bytes are really there. Only the listing is made to fail, which
        // also works for a user whom file permissions do not stop.
        fake.list_errors.insert(t.path("R/locked"), EACCES);
        LogCapture logs;
        AnalyzeStorageWorker w(t.path("R"));
        Records rec(&w);
        SignalLog log(&w);
        run_to_end(&w);
        QCOMPARE(rec.names(), QStringList({"a", "locked", "z", "R"}));
        const NodeInfo& locked = rec.nodes.at(1);
        QCOMPARE(locked.unopened_reason,
                 std::optional<QString>(QStringLiteral("Permission denied")));
        QCOMPARE(locked.size_bytes, 0);
        QCOMPARE(locked.folder_count, 0);
        // The locked folder still counts as one of the three, while its contents are missing from
        // the 7 + 9 = 16 bytes.
        QCOMPARE(rec.nodes.last().folder_count, 3);
        QCOMPARE(rec.nodes.last().size_bytes, 16);
        // The folder is met both in counting and in measuring, but only one message may be logged
        // for it.
        QCOMPARE(logs.count(QStringLiteral("Could not open ")), 1);
        QCOMPARE(log.percents().last(), 100);
        QCOMPARE(w.total_dirs, 4);
    }

    void folders_without_a_text_form_count_as_unopened_data() {
        QTest::addColumn<qint64>("limit");
        QTest::addColumn<int>("threads");
        QTest::newRow("listings kept") << qint64(AnalyzeStorageWorker::MAX_KEPT_LISTINGS) << 1;
        // With a limit of 0 the counting pass keeps no listing, so these names also have to
        // survive being listed again on several threads.
        QTest::newRow("listed again, eight threads") << qint64(0) << 8;
    }
    void folders_without_a_text_form_count_as_unopened() {
        // Two sibling folders whose names are no valid UTF-8, beside one that is:
        // each is one record that could not be opened, under a path of its own,
        // and nothing below them is counted, listed or recorded.
        QFETCH(qint64, limit);
        QFETCH(int, threads);
        TempTree t;
        t.write_size(QStringLiteral("R/plain/p"), 5);
        t.write_size(QStringLiteral("R/own"), 3);
        // The byte 0xFF does not occur in valid UTF-8, so the name has no text form on any
        // reading.
        const UndecodableFolder ff(t.path("R"), "bad\xff");
        // The literal is split because a hex escape takes as many hex digits as follow. Joined to
        // the next part, the e of end would be read as a digit of the escape.
        const UndecodableFolder fe(t.path("R/plain"), "\xfe\xfd"
                                                      "end");
        // Differs from its sibling only in the second invalid byte. Replacing invalid bytes by one
        // common character would give both folders the same path.
        const UndecodableFolder fe2(t.path("R/plain"), "\xfe\xfc"
                                                       "end");
        LogCapture logs;
        AnalyzeStorageWorker w(t.path("R"));
        w.kept_listings_limit = limit;
        w.lister_threads = threads;
        Records rec(&w);
        SignalLog log(&w);
        run_to_end(&w);
        QCOMPARE(log.names().last(), QStringLiteral("finished"));
        QCOMPARE(rec.nodes.size(), 5); // R, plain and the three
        QCOMPARE(w.total_dirs, 5);
        QSet<QString> paths;
        int unopened = 0;
        for (const NodeInfo& n : rec.nodes) {
            paths.insert(n.path);
            if (n.unopened_reason) {
                ++unopened;
                QCOMPARE(*n.unopened_reason,
                         QString::fromStdString(std::generic_category().message(EILSEQ)));
                QCOMPARE(n.size_bytes, 0);
                QCOMPARE(n.file_count, 0);
                // The name is for showing and holds replacement characters, while the path keeps
                // the bytes apart. That is why paths and not names are checked for being distinct.
                QVERIFY(n.name.contains(QChar(0xFFFD)));
                // Its path less its last part is its parent's path.
                QVERIFY(n.path.startsWith(t.path("R") + u'/'));
            }
        }
        QCOMPARE(unopened, 3);
        QCOMPARE(paths.size(), 5); // no two records share a path
        // Each byte that is no part of a character stands as a lone surrogate.
        QVERIFY(paths.contains(t.path("R/plain") + u'/' + QChar(0xDCFE) + QChar(0xDCFD) +
                               QStringLiteral("end")));
        // The surrogate is 0xDC00 plus the byte, so 0xFF becomes 0xDCFF, a value that does not
        // stand alone in well-formed text.
        QVERIFY(paths.contains(t.path("R") + QStringLiteral("/bad") + QChar(0xDCFF)));
        const NodeInfo& root = rec.nodes.last();
        // The four are plain and the three undecodable folders. The 8 bytes are 5 + 3, so none of
        // the ten-byte files inside those folders was added.
        QCOMPARE(root.folder_count, 4);
        QCOMPARE(root.size_bytes, 8);
        QCOMPARE(root.file_count, 2);
        QCOMPARE(logs.count(QStringLiteral("Could not open ")), 3);
        QCOMPARE(log.percents().last(), 100);
    }

    void root_that_cannot_be_opened() {
        TempTree t;
        const QString file = t.write(QStringLiteral("plain"), "x");
        // A path below a plain file cannot be listed by any user. The run is still expected to
        // finish, with the failure carried in the root's single record.
        AnalyzeStorageWorker w(file + QStringLiteral("/below"));
        Records rec(&w);
        SignalLog log(&w);
        run_to_end(&w);
        QCOMPARE(rec.nodes.size(), 1);
        QVERIFY(rec.nodes.first().unopened_reason.has_value());
        QCOMPARE(log.names().last(), QStringLiteral("finished"));
    }

    void file_whose_status_fails_is_skipped() {
        TempTree t;
        t.write_size(QStringLiteral("R/ok"), 4);
        const QString bad = t.write_size(QStringLiteral("R/bad"), 400);
        FakeFileSystem fake;
        // The file exists with 400 bytes; only reading its status fails. It should appear in
        // skipped_files and in neither the file count nor the size.
        fake.status_errors.insert(bad, ENOENT);
        AnalyzeStorageWorker w(t.path("R"));
        Records rec(&w);
        run_to_end(&w);
        QCOMPARE(rec.nodes.last().skipped_files, 1);
        QCOMPARE(rec.nodes.last().file_count, 1);
        QCOMPARE(rec.nodes.last().size_bytes, 4);
    }

    void depth_limit_data() {
        QTest::addColumn<int>("limit");
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<qint64>("root_files");
        QTest::addColumn<qint64>("total");
        // The limit is the deepest level that is entered, with the root at 0. Limit 0 sees only
        // R/own, and limit 1 adds R/a/x and R/b/z but not R/a/deep/y, which gives three files in
        // three folders.
        QTest::newRow("0") << 0 << QStringList({"R"}) << qint64(1) << qint64(1);
        QTest::newRow("1") << 1 << QStringList({"a", "b", "R"}) << qint64(3) << qint64(3);
    }
    void depth_limit() {
        QFETCH(int, limit);
        QFETCH(QStringList, names);
        QFETCH(qint64, root_files);
        QFETCH(qint64, total);
        TempTree t;
        t.write_size(QStringLiteral("R/own"), 1);
        t.write_size(QStringLiteral("R/a/x"), 1);
        t.write_size(QStringLiteral("R/a/deep/y"), 1);
        t.write_size(QStringLiteral("R/b/z"), 1);
        AnalyzeStorageWorker w(t.path("R"), limit);
        Records rec(&w);
        run_to_end(&w);
        QCOMPARE(rec.names(), names);
        QCOMPARE(rec.nodes.last().file_count, root_files);
        QCOMPARE(w.total_dirs, total);
        if (limit == 0) {
            // Folders just past the limit are counted by their parent without being entered, so a
            // and b count here though they get no records.
            QCOMPARE(rec.nodes.last().folder_count, 2);
        } else {
            QCOMPARE(rec.nodes.at(0).folder_count, 1); // a counts deep, does not enter it
            QCOMPARE(rec.nodes.at(0).file_count, 1);
        }
    }

    void counting_texts_data() {
        QTest::addColumn<int>("folders");
        QTest::addColumn<QStringList>("texts");
        // The root is one of the 99, so counting it twice would reach 100 and produce a text where
        // none is expected.
        QTest::newRow("99") << 99 << QStringList();
        QTest::newRow("250") << 250
                             << QStringList({"Counting directories\u2026 100 found",
                                             "Counting directories\u2026 200 found"});
    }
    void counting_texts() {
        QFETCH(int, folders);
        QFETCH(QStringList, texts);
        TempTree t;
        // Starts at 1 because R itself is the remaining folder: 249 made here and the root give
        // 250.
        for (int i = 1; i < folders; ++i) {
            t.mkdir(QStringLiteral("R/%1").arg(i));
        }
        AnalyzeStorageWorker w(t.path("R"));
        SignalLog log(&w);
        run_to_end(&w);
        QStringList counting;
        for (const QString& s : log.texts(QStringLiteral("live_status"))) {
            // The same signal later carries the texts of the measuring pass, which have to be left
            // out.
            if (s.startsWith(QStringLiteral("Counting"))) {
                counting << s;
            }
        }
        QCOMPARE(counting, texts);
        QCOMPARE(w.total_dirs, folders);
    }

    void cancel_while_counting() {
        TempTree t;
        // With the root there are 151 folders, enough for the text sent at 100 found. That is the
        // first live status, so the cancel arrives while folders are still being counted.
        for (int i = 0; i < 150; ++i) {
            t.mkdir(QStringLiteral("R/%1").arg(i));
        }
        AnalyzeStorageWorker w(t.path("R"));
        QObject::connect(
            &w, &BaseWorker::live_status, &w, [&](const QString&) { w.cancel(); },
            Qt::DirectConnection);
        Records rec(&w);
        SignalLog log(&w);
        run_to_end(&w);
        QCOMPARE(log.names(), QStringList({"status", "cancelled"}));
        // No percent is expected from a run stopped this early, not even the first 10.
        QVERIFY(log.percents().isEmpty());
        QVERIFY(rec.nodes.isEmpty());
    }

    void cancel_while_measuring_sends_no_partial_record() {
        TempTree t;
        t.write_size(QStringLiteral("R/a/x"), 1);
        t.write_size(QStringLiteral("R/b/y"), 1);
        t.write_size(QStringLiteral("R/b/c/z"), 1);
        AnalyzeStorageWorker w(t.path("R"));
        // Cancels from inside the sending of the first record. The connection is direct, so the
        // worker sees the request before it goes on, and Records still gets the record being sent.
        QObject::connect(
            &w, &AnalyzeStorageWorker::node_discovered, &w, [&](const NodeInfo&) { w.cancel(); },
            Qt::DirectConnection);
        Records rec(&w);
        SignalLog log(&w);
        run_to_end(&w);
        QCOMPARE(rec.names(), QStringList({"a"}));
        QCOMPARE(log.names().last(), QStringLiteral("cancelled"));
        QVERIFY(!log.names().contains(QStringLiteral("finished")));
    }

    void very_deep_tree() {
        TempTree t;
        // Each level adds two characters, so the path is about 2000 bytes plus the temporary root,
        // below the 4096 that Linux accepts. The depth is there to catch a walk that uses up the
        // stack.
        const int levels = 1000;
        QString rel = QStringLiteral("R");
        for (int i = 0; i < levels; ++i) {
            rel += QStringLiteral("/d");
        }
        t.write_size(rel + QStringLiteral("/leaf"), 11);
        // Tells a tree that could not be made from a worker that failed to walk it.
        QVERIFY(QDir(t.path(rel)).exists());
        AnalyzeStorageWorker w(t.path("R"));
        Records rec(&w);
        SignalLog log(&w);
        run_to_end(&w);
        // One record for each level and one for R. The deepest folder comes first, at depth 1000,
        // and its 11 bytes are carried up to the root.
        QCOMPARE(rec.nodes.size(), levels + 1);
        QCOMPARE(rec.nodes.first().depth, levels);
        QCOMPARE(rec.nodes.first().size_bytes, 11);
        QCOMPARE(rec.nodes.last().depth, 0);
        QCOMPARE(rec.nodes.last().folder_count, levels);
        QCOMPARE(rec.nodes.last().size_bytes, 11);
        QCOMPARE(log.names().last(), QStringLiteral("finished"));
    }

    void failure_ends_with_error_data() {
        QTest::addColumn<QString>("text");
        QTest::newRow("text") << "listing broke";
        // The error signal must carry the exception's text as it is, so an empty text must not be
        // replaced by a default one.
        QTest::newRow("empty text stays empty") << "";
    }
    void failure_ends_with_error() {
        QFETCH(QString, text);
        TempTree t;
        t.mkdir(QStringLiteral("R/a"));
        FailingListing fs;
        fs.failing = t.path("R/a");
        fs.text = text;
        LogCapture logs;
        AnalyzeStorageWorker w(t.path("R"));
        SignalLog log(&w);
        run_to_end(&w);
        // The exact list shows that a failed run ends with error alone, without finished or
        // cancelled.
        QCOMPARE(log.names(), QStringList({"status", "error"}));
        QCOMPARE(log.texts(QStringLiteral("error")), QStringList({text}));
        QVERIFY(logs.contains(QStringLiteral("Error during storage analysis")));
    }

    void each_folder_is_listed_once_data() {
        QTest::addColumn<int>("threads");
        QTest::addColumn<int>("depth"); // -1: no limit
        QTest::newRow("one thread") << 1 << -1;
        QTest::newRow("eight threads") << 8 << -1;
        // In this tree depth 2 reaches the b-folders but not the c-folders, so 1 + 7 + 24 = 32
        // folders are listed and recorded.
        QTest::newRow("eight threads, depth 2") << 8 << 2;
    }
    void each_folder_is_listed_once() {
        QFETCH(int, threads);
        QFETCH(int, depth);
        TempTree t;
        write_wide_tree(t);
        CountedListings fake;
        fake.list_errors.insert(t.path("R/locked"), EACCES);
        // Turns the -1 of the table into no limit, since a column of type int cannot hold an empty
        // optional.
        AnalyzeStorageWorker w(t.path("R"),
                               depth < 0 ? std::nullopt : std::optional<std::int64_t>(depth));
        w.lister_threads = threads;
        Records rec(&w);
        LogCapture logs;
        run_to_end(&w);
        const QHash<QString, int> listings = fake.listings();
        // Equal sizes rule out a listing of some folder without a record, and the loop below rules
        // out a second listing or a missing one. Both checks are needed; a path that was not
        // listed would give 0.
        QCOMPARE(listings.size(), rec.nodes.size());
        for (const NodeInfo& n : rec.nodes) {
            QVERIFY2(listings.value(n.path) == 1, qPrintable(n.path));
        }
        QCOMPARE(w.total_dirs, rec.nodes.size());
        QCOMPARE(logs.count(QStringLiteral("Could not open ")), 1);
    }

    void kept_listings_limit_changes_no_record_data() {
        QTest::addColumn<qint64>("limit");
        QTest::addColumn<int>("threads");
        QTest::newRow("nothing kept") << qint64(0) << 1;
        QTest::newRow("a few kept") << qint64(5) << 1;
        QTest::newRow("a few kept, eight threads") << qint64(5) << 8;
        QTest::newRow("most kept, eight threads") << qint64(30) << 8;
        QTest::newRow("all kept, eight threads")
            << qint64(AnalyzeStorageWorker::MAX_KEPT_LISTINGS) << 8;
    }
    void kept_listings_limit_changes_no_record() {
        // The same records in the same order, the same texts and percents, whether
        // the counting pass kept every listing, some or none, on one thread or many.
        QFETCH(qint64, limit);
        QFETCH(int, threads);
        TempTree t;
        write_wide_tree(t);
        FakeFileSystem fake;
        fake.list_errors.insert(t.path("R/locked"), EACCES);
        // The baseline keeps every listing and uses one thread; the rows vary both from there.
        const Sent expected = run_storage(t.path("R"), AnalyzeStorageWorker::MAX_KEPT_LISTINGS, 1);
        // The root, then the six a-folders with locked, then the b-folders, then the c-folders.
        // This guards against comparing runs that all missed part of the tree.
        QCOMPARE(expected.records.size(), 1 + 7 + 24 + 24);
        QVERIFY(expected.records.last().startsWith(t.path("R") + QStringLiteral(" 0 ")));
        // Threads may interleave differently from run to run, so each row is repeated to give an
        // ordering mistake more chances to show.
        for (int round = 0; round < 3; ++round) {
            QCOMPARE(run_storage(t.path("R"), limit, threads), expected);
        }
    }

    // Each file counts once, as du counts it: of the names of one file (hard
    // links), the first folder the walk reaches holds it.
    void a_file_of_several_names_counts_once_data() {
        QTest::addColumn<qint64>("limit");
        QTest::addColumn<int>("threads");
        QTest::newRow("all kept") << qint64(AnalyzeStorageWorker::MAX_KEPT_LISTINGS) << 1;
        QTest::newRow("all kept, eight threads")
            << qint64(AnalyzeStorageWorker::MAX_KEPT_LISTINGS) << 8;
        QTest::newRow("nothing kept") << qint64(0) << 1;
    }
    void a_file_of_several_names_counts_once() {
        QFETCH(qint64, limit);
        QFETCH(int, threads);
        TempTree t;
        // This file ends up with four names in three folders. It is made in R/b but must be
        // credited to R/a, which the walk reaches first, so neither the order of creation nor the
        // first name decides.
        t.write_size(QStringLiteral("R/b/f"), 600000);
        t.write_size(QStringLiteral("R/b/own"), 10);
        t.mkdir(QStringLiteral("R/a"));
        t.mkdir(QStringLiteral("R/c/d"));
        for (const char* name : {"R/a/g", "R/c/d/h", "R/b/f2"}) {
            QCOMPARE(::link(QFile::encodeName(t.path("R/b/f")).constData(),
                            QFile::encodeName(t.path(name)).constData()),
                     0);
        }
        const Sent sent = run_storage(t.path("R"), limit, threads);
        const QString r = t.path("R");
        // R/a takes the 600000 bytes, R/b keeps only its own 10, and R/c/d has no file left to
        // count. The root sums to 600010 bytes in 2 files and 4 folders.
        QCOMPARE(sent.records, QStringList({r + "/a 1 600000 1 0 0 -", r + "/b 1 10 1 0 0 -",
                                            r + "/c/d 2 0 0 0 0 -", r + "/c 1 0 0 1 0 -",
                                            r + " 0 600010 2 4 0 -"}));
    }

    // A folder mounted a second time (mount --bind) is measured once, under the
    // path the walk reaches first; its second path gets no record and no count.
    void a_folder_mounted_twice_counts_once_data() {
        QTest::addColumn<QString>("mounted");
        QTest::addColumn<QString>("at");
        QTest::addColumn<qint64>("limit");
        // Here the second path leads back to the root, so a walk that did not recognise a folder
        // it had met would measure R/a again below R/x.
        QTest::newRow("the tree inside itself")
            << "R"
            << "R/x" << qint64(AnalyzeStorageWorker::MAX_KEPT_LISTINGS);
        QTest::newRow("beside itself") << "R/a"
                                       << "R/x" << qint64(AnalyzeStorageWorker::MAX_KEPT_LISTINGS);
        QTest::newRow("the tree inside itself, nothing kept") << "R"
                                                              << "R/x" << qint64(0);
        QTest::newRow("beside itself, nothing kept") << "R/a"
                                                     << "R/x" << qint64(0);
    }
    void a_folder_mounted_twice_counts_once() {
        QFETCH(QString, mounted);
        QFETCH(QString, at);
        QFETCH(qint64, limit);
        TempTree t;
        t.write_size(QStringLiteral("R/a/f"), 600000);
        t.write_size(QStringLiteral("R/a/b/g"), 5);
        t.mkdir(QStringLiteral("R/x"));
        // Declared after the tree, so it is destroyed before the tree is removed.
        BindMount mount(t.path(mounted), t.path(at));
        if (!mount.ok()) {
            // Bind mounts need privileges that an ordinary user lacks, so the row is skipped there
            // and not failed.
            QSKIP(qPrintable(mount.why()));
        }
        AnalyzeStorageWorker w(t.path("R"));
        w.kept_listings_limit = limit;
        Records rec(&w);
        run_to_end(&w);
        QCOMPARE(rec.names(), QStringList({"b", "a", "R"}));
        const NodeInfo& root = rec.nodes.last();
        QCOMPARE(root.size_bytes, 600005);
        QCOMPARE(root.file_count, 2);
        // Only a and b count. The mount point x is left out of the folder count as well as the
        // records.
        QCOMPARE(root.folder_count, 2);
        if (limit > 0) {
            // The counting pass kept the tree: the count of records is exact.
            QCOMPARE(w.total_dirs, rec.nodes.size());
        }
    }

    void records_arrive_queued_on_the_receiving_thread() {
        TempTree t;
        t.mkdir(QStringLiteral("R/a"));
        AnalyzeStorageWorker w(t.path("R"));
        QObject receiver;
        QList<NodeInfo> got;
        bool done = false;
        // No connection type is given, so Qt compares threads when the signal is sent. The
        // receiver lives on the test's thread, so the record is copied into its event queue.
        QObject::connect(&w, &AnalyzeStorageWorker::node_discovered, &receiver,
                         [&](const NodeInfo& n) {
                             QCOMPARE(QThread::currentThread(), receiver.thread());
                             got.append(n);
                         });
        QObject::connect(&w, &BaseWorker::job_finished, &receiver, [&] { done = true; });
        w.start();
        // Runs the event loop while it waits, which is what delivers the queued calls. Both
        // connections go to the same receiver, so done turns true only after the records sent
        // before it.
        QTRY_VERIFY(done);
        // The result may be handled while the worker's thread is still closing down, so wait for
        // it before the worker goes out of scope.
        w.wait();
        QCOMPARE(got.size(), 2);
        QCOMPARE(got.last().name, QStringLiteral("R"));
    }

    void random_trees_on_one_thread_and_many_data() {
        QTest::addColumn<quint32>("seed");
        QTest::addColumn<bool>("include_hidden");
        QTest::addColumn<bool>("through_a_stand_in");
        // Three seeds, hidden items in or out, and two kinds of listing give 12 rows.
        for (quint32 seed : {1u, 2u, 3u}) {
            for (bool hidden : {true, false}) {
                for (bool stand_in : {false, true}) {
                    QTest::addRow("seed %u, hidden %s, %s", seed, hidden ? "in" : "out",
                                  stand_in ? "stand-in listing" : "system listing")
                        << seed << hidden << stand_in;
                }
            }
        }
    }
    void random_trees_on_one_thread_and_many() {
        // The records a run sends are the tree's own, worked out here apart, and
        // the same on one thread and on eight, with every listing kept, a few or
        // none: through the system's listing, and through a stand-in's (where
        // some folders cannot be listed, some files not read, and some entries are
        // marked hidden by the system).
        QFETCH(quint32, seed);
        QFETCH(bool, include_hidden);
        QFETCH(bool, through_a_stand_in);
        TempTree t;
        QStringList files;
        QStringList folders;
        write_random_tree(t, seed, files, folders);
        // Placed in a folder from the middle of the list, which exists by now. In some trees that
        // may lie under a hidden folder, where the undecodable name must go unseen.
        const UndecodableFolder undecodable(t.path(folders.at(folders.size() / 2)), "u\xff");
        Expected expected;
        expected.include_hidden = include_hidden;
        // Stays empty for the rows that use the system's own listing.
        std::unique_ptr<FakeFileSystem> fake;
        if (through_a_stand_in) {
            fake = std::make_unique<FakeFileSystem>();
            // A separate generator, so that the choice of failures does not depend on how many
            // draws the tree took.
            QRandomGenerator rng(seed + 100);
            for (int i = 0; i < 3; ++i) {
                // Index 0 is R, so drawing from 1 upwards keeps the root listable; otherwise the
                // whole run would come down to one record.
                const QString folder = t.path(folders.at(1 + rng.bounded(folders.size() - 1)));
                const QString file = t.path(files.at(rng.bounded(files.size())));
                // Index 1 marks folders.at(2), which is R/Top/b, and indexes 0 and 2 mark the
                // first and third files. Both an unseen file and an unseen subtree are covered.
                const QString marked = t.path(i % 2 ? folders.at(1 + i) : files.at(i));
                fake->list_errors.insert(folder, EACCES);
                fake->status_errors.insert(file, EIO);
                fake->hidden.insert(marked);
                // The same paths go into both sides; a failure given to only one would look like
                // an error of the worker.
                expected.unlistable.insert(folder);
                expected.unreadable.insert(file);
                expected.marked.insert(marked);
            }
        }
        expected.visit(t.path("R"), 0);
        // Keeps the comparison from passing on a tree that came out nearly empty.
        QVERIFY(expected.records.size() > 10);
        LogCapture logs;
        const Sent one = run_storage(t.path("R"), AnalyzeStorageWorker::MAX_KEPT_LISTINGS, 1,
                                     std::nullopt, include_hidden);
        // Only the records can be worked out apart from the worker. The other signals are checked
        // below, by comparing the remaining runs with this one.
        QCOMPARE(one.records, expected.records);
        const std::pair<std::int64_t, int> others[] = {
            {AnalyzeStorageWorker::MAX_KEPT_LISTINGS, 8}, {0, 1}, {0, 8}, {7, 8}};
        for (const auto& [limit, threads] : others) {
            QCOMPARE(run_storage(t.path("R"), limit, threads, std::nullopt, include_hidden), one);
        }
    }

    void records_arrive_in_batches_in_their_order() {
        // Every record also reaches the receiving thread in a batch, in the order
        // sent, all before the result.
        TempTree t;
        for (int i = 0; i < 300; ++i) {
            // Thirty folders with ten below each: 30 + 300 and the root make the 331 records
            // expected.
            t.mkdir(QStringLiteral("R/%1/%2").arg(i % 30).arg(i));
        }
        AnalyzeStorageWorker w(t.path("R"));
        // Taken before the start and shared with the worker, which fills it while the receiver
        // empties it.
        const auto batch = w.batch_records();
        Records sent(&w);
        QObject receiver;
        QList<NodeInfo> got;
        int calls = 0;
        qsizetype at_the_end = -1;
        bool done = false;
        QObject::connect(&w, &AnalyzeStorageWorker::records_waiting, &receiver, [&] {
            QCOMPARE(QThread::currentThread(), receiver.thread());
            ++calls;
            // Taking the records leaves the batch empty, so none is delivered twice, and they can
            // be moved out instead of copied.
            for (NodeInfo& n : batch->take()) {
                got.append(std::move(n));
            }
        });
        QObject::connect(&w, &BaseWorker::job_finished, &receiver, [&] {
            at_the_end = got.size();
            done = true;
        });
        // The receiving thread hears nothing until the worker has sent everything:
        // one call then tells of every record.
        w.start();
        // Blocks this thread without running its event loop, so the notice stays queued until the
        // wait below. Processing events earlier could split the records over several calls and
        // break the count of calls.
        w.wait();
        QTRY_VERIFY(done);
        QCOMPARE(got.size(), 331);
        QCOMPARE(at_the_end, got.size());
        // Sent was filled directly on the worker's thread, so this compares the batched order with
        // the order of sending.
        QCOMPARE(got, sent.nodes);
        // Records added while a notice is still waiting to be handled must not send another one,
        // so 331 records lead to one call.
        QCOMPARE(calls, 1);
        QVERIFY(batch->take().empty());
    }
};

// Builds a main with a core application, which supplies the event loop for queued signals without
// needing a display. The moc output is included after it because the test class is declared in
// this source and not in a header.
QTEST_GUILESS_MAIN(TestAnalyzeStorageWorker)
#include "test_analyze_storage_worker.moc"
