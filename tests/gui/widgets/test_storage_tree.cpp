// The storage tree: its size and share texts, rows built from the real storage
// worker's records (children first, the root last), folders opened lazily with
// their files read from disk, sorting, widths at each zoom, and the bulk
// expansion commands with their confirmation.

#include "gui/settings.h"
#include "gui/theme/palette.h"
#include "gui/theme/scale.h"
#include "gui/widgets/storage_tree.h"
#include "gui/workers/analyze_storage_worker.h"
#include "platform/path_rules.h"

#include "support/fixtures.h"
#include "support/gui/modal_answerer.h"
#include "support/gui/render_shot.h"
#include "support/settings_sandbox.h"

#include <QApplication>
#include <QFile>
#include <QHeaderView>
#include <QScopeGuard>
#include <QSemaphore>
#include <QStyleOptionViewItem>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

using namespace mervak;
using namespace mervak::storage_tree;
using mervak::test::ModalAnswerer;

namespace {

// Every record the real worker sends for `root`, in its order.
std::vector<NodeInfo> walk(const QString& root, bool include_hidden = true) {
    // The lambda has no receiver object, so it runs directly wherever the signal is emitted and
    // keeps the order of sending. The vector is read after run_to_end() has returned.
    AnalyzeStorageWorker worker(root, std::nullopt, include_hidden);
    std::vector<NodeInfo> records;
    QObject::connect(&worker, &AnalyzeStorageWorker::node_discovered,
                     [&records](const NodeInfo& n) { records.push_back(n); });
    test::run_to_end(&worker);
    return records;
}

// Adds the records in the order given and does not end the run: a test that needs a completed
// population calls finish_population() itself.
void feed(StorageTreeWidget& tree, const std::vector<NodeInfo>& records) {
    for (const NodeInfo& record : records) {
        tree.add_node(record);
    }
}

// Builds a record without touching the disk. The name is the path's last part, "/nowhere/R/A"
// giving "A"; with the default counts of zero the folder is an empty one, and no unopened reason
// is set.
NodeInfo record(const QString& path, std::int64_t depth, std::int64_t size = 0,
                std::int64_t files = 0, std::int64_t folders = 0) {
    NodeInfo n;
    n.path = path;
    n.name = path.section('/', -1);
    n.depth = depth;
    n.size_bytes = size;
    n.file_count = files;
    n.folder_count = folders;
    return n;
}

// The names come in the rows' present order, so a comparison with a fixed list also checks the
// sorting; a test that does not care sorts the result first.
QStringList child_names(QTreeWidgetItem* item) {
    QStringList names;
    for (int i = 0; i < item->childCount(); ++i) {
        names << item->child(i)->text(NAME);
    }
    return names;
}

bool has_placeholder(QTreeWidgetItem* item) {
    return child_names(item).contains(LOADING);
}

// Lets the event loop run until every folder asked for shows its files and a
// bulk expansion under way has ended.
bool files_shown(const StorageTreeWidget& tree) {
    // Both conditions are needed, as an expansion can still have work left when no listing is
    // under way. With nothing to wait for it returns at once; after 20 seconds it gives false,
    // which is why the calls stand inside QVERIFY.
    return QTest::qWaitFor([&] { return !tree.listing_files() && !tree.expanding(); }, 20000);
}

// The real file system, with the listings of one folder held at a gate until the
// test lets each go, and a note of whether any listing ran on the window thread
// or was let go only by the gate's time-out.
class GatedFileSystem : public test::FakeFileSystem {
public:
    explicit GatedFileSystem(QString held) : held_(std::move(held)) {}
    // The listings that read statuses (the tree's own and the storage walk's).
    std::size_t list(const platform::path& dir, const platform::ListingOptions& options) override {
        // An entries listing that asks for another detail passes untouched. get_if gives null when
        // the options hold another target, and such a listing goes on to the gate like one that
        // reads statuses.
        const auto* entries = std::get_if<platform::EntriesInto>(&options.into);
        if (entries && entries->detail != platform::ListingDetail::Statuses) {
            return FakeFileSystem::list(dir, options);
        }
        // Noted for every folder that gets this far, not just for the held one.
        if (QThread::currentThread() == qApp->thread()) {
            on_window_thread = true;
        }
        // Listings of other folders go straight on, so a test can hold one folder while the rest
        // of the tree fills.
        if (from_native_path(dir) == held_ && !open_) {
            // Raised before the wait begins, so a test that sees 1 here knows that the listing has
            // started and has not yet read the folder.
            ++waiting;
            // A window thread that lists would wait here: the test fails, not hangs.
            if (!gate_.tryAcquire(1, 5000)) {
                // After 5 seconds the listing goes on without a permit. Tests that check this
                // count for zero at their end prove that they let each held listing go themselves.
                ++timed_out;
            }
            --waiting;
        }
        return FakeFileSystem::list(dir, options);
    }
    // The semaphore keeps a permit that nobody is waiting for, so this may also be called ahead of
    // a listing, which then passes without stopping.
    void let_one_go() { gate_.release(); }
    // This listing and every later one pass.
    void let_all_go() {
        // The flag goes up before the permit is given: a listing that arrives from now on skips
        // the gate, and the permit frees the one already waiting in it.
        open_ = true;
        gate_.release();
    }
    // Atomic because the listing thread writes these while the test's thread reads them.
    std::atomic<bool> on_window_thread{false};
    std::atomic<int> waiting{0};
    std::atomic<int> timed_out{0};

private:
    // Written in the form from_native_path() returns, since the two are compared as strings.
    QString held_;
    QSemaphore gate_;
    std::atomic<bool> open_{false};
};

QModelIndex index_of(StorageTreeWidget& tree, QTreeWidgetItem* item, int column) {
    return tree.get_tree_widget()->indexFromItem(item, column);
}

// The R/A/A1/B example, plus what the sorting and listing tests need.
struct ExampleTree {
    test::TempTree t;
    QString root;
    ExampleTree() {
        t.write("r1.txt", "12345");
        t.write("r2.txt", "1");
        t.write("A/a.txt", QByteArray(1536, 'a'));
        t.write("A/A1/deep.txt", "deep");
        t.mkdir("B");
        // The sizes add up to 5 + 1 + 1536 + 4 = 1546 bytes; B is empty and adds nothing. Four
        // folders, counting the root, make four records.
        root = t.root();
    }
    QString path(const QString& rel) const { return t.path(rel); }
};

// R: r.txt; A: a.txt, A1: a1.txt, A1/A1a: deep.txt; A2 empty; B: b.txt, B1: b1.txt.
struct LevelTree {
    // Declared before the tree, so on destruction the tree goes first and the folder it lists from
    // is still there until then.
    test::TempTree t;
    StorageTreeWidget tree;
    LevelTree() {
        t.write("r.txt", "r");
        t.write("A/a.txt", "a");
        t.write("A/A1/a1.txt", "a1");
        t.write("A/A1/A1a/deep.txt", "deep");
        t.mkdir("A/A2");
        t.write("B/b.txt", "b");
        t.write("B/B1/b1.txt", "b1");
        // The constructor runs a whole population and waits for the root's files, so a test starts
        // with the root open, every other folder closed and no listing under way.
        feed(tree, walk(t.root()));
        tree.finish_population();
        QVERIFY(files_shown(tree));
    }
    // Looks the row up on each call and holds no pointer, because clear_tree() gives up the old
    // rows. An empty path means the root; a folder that has no row yet gives null.
    QTreeWidgetItem* item(const QString& rel) {
        return tree.folder_item(rel.isEmpty() ? t.root() : t.path(rel));
    }
    void expand(const QString& rel) {
        // Opening starts the listing and returns before the files are there, hence the wait. A
        // parent has to be opened before its child, whose row does not exist until then.
        item(rel)->setExpanded(true);
        QVERIFY(files_shown(tree));
    }
    void collapse(const QString& rel) { item(rel)->setExpanded(false); }
    // More rows than a tree takes apart or closes at once: 9,000 files deep down,
    // counted by a new run (they came after the first); the view on screen.
    void shown_with_many_rows() {
        for (int i = 0; i < 9000; ++i) {
            t.write(QString("A/A1/A1a/f%1.txt").arg(i, 4, 10, QChar('0')), "f");
        }
        // The first run's records do not know of the new files, so the tree is emptied and filled
        // from a fresh walk.
        tree.clear_tree();
        feed(tree, walk(t.root()));
        tree.finish_population();
        QVERIFY(files_shown(tree));
        QTreeWidget* view = tree.get_tree_widget();
        view->resize(700, 400);
        view->show();
        QVERIFY(QTest::qWaitForWindowExposed(view));
    }
    // Relative paths of every expanded folder row, sorted.
    QStringList expanded() {
        QStringList out;
        // Asked in a fixed order from the top down, which is the order the expected lists are
        // written in. An open folder inside a closed one is reported too: its row keeps its state
        // while out of sight.
        for (const QString& rel : QStringList{"", "A", "A/A1", "A/A1/A1a", "A/A2", "B", "B/B1"}) {
            QTreeWidgetItem* row = item(rel);
            if (row != nullptr && row->isExpanded()) {
                out << (QString(rel).isEmpty() ? "R" : QString(rel));
            }
        }
        return out;
    }
};

// Every row's children by their paths, for every row below `item`.
void child_orders(QTreeWidgetItem* item, QStringList& out) {
    // Appends the lists of the rows below before the item's own, one entry for each row and an
    // empty one for a row without children. Two results are equal only if every level has the same
    // paths in the same order.
    QStringList names;
    for (int i = 0; i < item->childCount(); ++i) {
        names << item->child(i)->data(NAME, PATH_ROLE).toString();
        child_orders(item->child(i), out);
    }
    out << names.join(u'|');
}

// Starts at the invisible root, so the order of the top-level rows is part of the result.
QStringList child_orders(QTreeWidget* view) {
    QStringList out;
    child_orders(view->invisibleRootItem(), out);
    return out;
}

// Sums the differences of the three channels: 0 for the same colour, 765 between black and white.
// Callers choose their own limits, low for a match and high for a clear contrast.
int distance(QColor a, QColor b) {
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) +
           std::abs(a.blue() - b.blue());
}

} // namespace

// Most tests follow one path. Records go in through add_node(), as a rule subfolders first and the
// analysed folder last; its arrival puts the rows in the view and starts the listing of its files.
// finish_population() ends the run, and opening a folder later starts another listing, which
// files_shown() waits for. Tests about figures and texts use records with made-up paths; those
// about files build a real folder. Each test makes its own tree, while the settings sandbox lasts
// for the whole class.
class TestStorageTree : public QObject {
    Q_OBJECT
    test::SettingsSandbox sandbox_;

private Q_SLOTS:
    void initTestCase() { test::start_like_the_program(); }

    // --- texts ---

    // A folder row answers with what its record holds, its name kept in its path
    // or apart from it, whatever its length.
    void a_folder_row_answers_with_its_record_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("name");
        QTest::newRow("the path's last part") << "/r/Docs"
                                              << "Docs";
        // The name cannot be derived from this path, so the row has to keep it apart.
        QTest::newRow("a name of its own") << "/r/x"
                                           << "Home (C:)";
        // Here the name is the whole path, with no separator in front of it.
        QTest::newRow("the whole path") << "/"
                                        << "/";
        QTest::newRow("a long name") << "/r/" + QString(300, u'n') << QString(300, u'n');
        QTest::newRow("an empty name") << "/r/" << QString();
    }
    void a_folder_row_answers_with_its_record() {
        QFETCH(QString, path);
        QFETCH(QString, name);
        NodeInfo info;
        info.path = path;
        info.name = name;
        info.size_bytes = 2048;
        info.file_count = 1234;
        info.folder_count = 7;
        // The row is never put into a view or under a parent that would delete it, so the test
        // owns it.
        std::unique_ptr<StorageItem> row(StorageItem::folder(info));
        QCOMPARE(row->text(NAME), name);
        QCOMPARE(row->path(), path);
        QCOMPARE(row->data(NAME, PATH_ROLE).toString(), path);
        QCOMPARE(row->text(FILES), QStringLiteral("1,234"));
        QCOMPARE(row->text(FOLDERS), QStringLiteral("7"));
        QCOMPARE(row->text(SIZE), QStringLiteral("2.0 KB"));
        QCOMPARE(row->data(NAME, SORT_ROLE).toString(), name.toLower());
        // The sort keys are the bare numbers, not the grouped texts: as text "1,234" would come
        // before "7". The share sorts by its bytes and so needs no total.
        QCOMPARE(row->data(FILES, SORT_ROLE).toLongLong(), qint64(1234));
        QCOMPARE(row->data(SHARE, SORT_ROLE).toLongLong(), qint64(2048));
        // A path set later keeps the name.
        row->setData(NAME, PATH_ROLE, QStringLiteral("/elsewhere"));
        QCOMPARE(row->path(), QStringLiteral("/elsewhere"));
        // The name came out of the old path for some of the data rows; after the path changes it
        // must still be the one given at the start.
        QCOMPARE(row->text(NAME), name);
    }

    // A file row: its name and path, and keys set by hand, each apart from the
    // others; names order by their lower case, folders above files.
    void a_file_row_keeps_keys_set_by_hand_apart() {
        NodeInfo info;
        info.path = QStringLiteral("/r");
        info.name = QStringLiteral("r");
        std::unique_ptr<StorageItem> folder(StorageItem::folder(info));
        // Made without a parent. Its path is put together from the parent's path and its own name
        // once it has been added, "/r" and "Report.PDF" giving "/r/Report.PDF".
        auto* report = StorageItem::file(QStringLiteral("Report.PDF"), 7);
        auto* odd =
            StorageItem::file(QString::fromUtf8("bad\xEF\xBF\xBD"), 1, QStringLiteral("bad\\x80"));
        // The folder takes ownership of both rows, so the raw pointers stay valid as long as the
        // folder does and must not be deleted here.
        folder->addChildren({report, odd});
        QCOMPARE(report->path(), QStringLiteral("/r/Report.PDF"));
        // The third argument takes the name's place in the path, while the cell shows the text
        // with the replacement character.
        QCOMPARE(odd->path(), QStringLiteral("/r/bad\\x80"));
        QCOMPARE(odd->text(NAME), QString::fromUtf8("bad\xEF\xBF\xBD"));
        QCOMPARE(report->data(NAME, SORT_ROLE).toString(), QStringLiteral("report.pdf"));
        // A file has no counts of its own: the key puts it below a folder that holds nothing, and
        // the cell stays blank.
        QCOMPARE(report->data(FILES, SORT_ROLE).toLongLong(), qint64(BELOW_EMPTY));
        QVERIFY(!report->data(FILES, Qt::DisplayRole).isValid());

        report->setData(FILES, SORT_ROLE, qint64(5));
        QCOMPARE(report->data(FILES, SORT_ROLE).toLongLong(), qint64(5));
        // The key set for FILES must not show up under FOLDERS.
        QCOMPARE(report->data(FOLDERS, SORT_ROLE).toLongLong(), qint64(BELOW_EMPTY));
        report->setData(SIZE, SORT_ROLE, qint64(99));
        QCOMPARE(report->data(SIZE, SORT_ROLE).toLongLong(), qint64(99));
        QCOMPARE(report->data(SHARE, SORT_ROLE).toLongLong(), qint64(7)); // set apart from the size
        // size_bytes() follows the key set for SIZE, while SHARE still sorts by the 7 bytes the
        // row was made with.
        QCOMPARE(report->size_bytes(), std::int64_t{99});

        auto* alpha = StorageItem::file(QStringLiteral("alpha"), 1);
        auto* zeta = StorageItem::file(QStringLiteral("Zeta"), 1);
        folder->addChildren({alpha, zeta});
        // Compared by their raw characters "Zeta" would come first, as capitals have lower codes
        // than small letters; in lower case "alpha" does.
        QVERIFY(StorageItem::less(*alpha, *zeta, NAME, false));
        QVERIFY(!StorageItem::less(*zeta, *alpha, NAME, false));
        QVERIFY(StorageItem::less(*folder, *alpha, NAME, false)); // folders above files
        // A descending sort puts the greater row first, so to keep the folder on top the file has
        // to count as the lesser one here.
        QVERIFY(StorageItem::less(*alpha, *folder, NAME, true));  // in both directions
        zeta->setData(NAME, SORT_ROLE, QStringLiteral("a"));      // a name key set by hand
        // The key "a" is a prefix of "alpha" and so comes before it, though the row still shows
        // "Zeta".
        QVERIFY(StorageItem::less(*zeta, *alpha, NAME, false));
    }

    void format_share_data() {
        QTest::addColumn<double>("share");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << 0.0 << "0%";
        QTest::newRow("negative") << -0.5 << "0%";
        // Rounding alone would give 1%; whatever lies between zero and one percent gets the "less
        // than" form instead.
        QTest::newRow("tiny") << 0.0099 << "<1%";
        QTest::newRow("one percent") << 0.01 << "1%";
        QTest::newRow("1.5 percent") << 0.015 << "2%";
        // 12.5 lies halfway and goes to the even 12, as 1.5 above goes to 2 and 99.5 below to 100.
        QTest::newRow("half to even") << 0.125 << "12%";
        QTest::newRow("below a hundred") << 0.9949 << "99%";
        QTest::newRow("rounds to a hundred") << 0.995 << "100%";
        QTest::newRow("above the whole") << 1.5 << "150%";
    }
    void format_share() {
        QFETCH(double, share);
        // QTEST compares with the column of that name in the current data row.
        QTEST(mervak::format_share(share), "text");
    }

    void share_tooltip_precision_data() {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<qint64>("root");
        QTest::addColumn<QString>("cell");
        QTest::addColumn<QString>("tooltip");
        // Below one percent the tooltip has two decimals, from there on one. 100000 / 1024 is
        // 97.66, shown as 97.7 KB.
        QTest::newRow("half a percent") << qint64(500) << qint64(100000) << "<1%"
                                        << "0.50% of the scanned folder (500.0 B of 97.7 KB)";
        QTest::newRow("one percent") << qint64(1000) << qint64(100000) << "1%"
                                     << "1.0% of the scanned folder (1,000.0 B of 97.7 KB)";
        // 996 of 100000 is 0.996 %. Both texts decide by the unrounded share, so the cell says
        // less than one percent while the tooltip's two decimals round up to 1.00.
        QTest::newRow("rounded apart") << qint64(996) << qint64(100000) << "<1%"
                                       << "1.00% of the scanned folder (996.0 B of 97.7 KB)";
        // 99.51 % rounds to a full 100 in the cell, and the tooltip shows what is missing.
        QTest::newRow("nearly all") << qint64(9951) << qint64(10000) << "100%"
                                    << "99.5% of the scanned folder (9.7 KB of 9.8 KB)";
        QTest::newRow("an empty folder") << qint64(0) << qint64(10000) << "0%"
                                         << "0.00% of the scanned folder (0.0 B of 9.8 KB)";
    }
    void share_tooltip_precision() {
        QFETCH(qint64, size);
        QFETCH(qint64, root);
        StorageTreeWidget tree;
        tree.add_node(record("/nowhere/R/A", 1, size));
        // The share is measured against this size, so it can be asked for only after the root's
        // record is in.
        tree.add_node(record("/nowhere/R", 0, root));
        const QModelIndex share = index_of(tree, tree.folder_item("/nowhere/R/A"), SHARE);
        // Taking the value without a check is fine here because the folder was opened and the root
        // has a size; an unopened folder gives none.
        QTEST(mervak::format_share(*tree.share_of_index(share)), "cell");
        QTEST(*tree.share_tooltip_of_index(share), "tooltip");
    }

    // --- population ---

    void records_children_first_build_rows_only_when_the_root_arrives() {
        ExampleTree ex;
        const std::vector<NodeInfo> records = walk(ex.root);
        // The root, A, A/A1 and B: files have no records of their own.
        QCOMPARE(records.size(), std::size_t(4));
        QCOMPARE(records.back().depth, 0);
        StorageTreeWidget tree;
        QTreeWidget* view = tree.get_tree_widget();
        view->resize(900, 400);
        // Shown before the first record, so the later click meets rows with real places on screen.
        view->show();
        // Holds back the last record, which is the root's.
        for (std::size_t i = 0; i + 1 < records.size(); ++i) {
            tree.add_node(records[i]);
        }
        // The direct subfolders have rows already, as the checks below show, but these wait
        // outside the view for the root's row.
        QCOMPARE(view->topLevelItemCount(), 0);
        QCOMPARE(tree.root_size_bytes(), 0);
        QVERIFY(tree.folder_item(ex.path("A1")) == nullptr);
        QVERIFY(tree.folder_item(ex.path("A/A1")) == nullptr); // depth 2: no row yet
        QVERIFY(has_placeholder(tree.folder_item(ex.path("A"))));
        // B holds nothing, so there is nothing to load and no waiting row.
        QVERIFY(!has_placeholder(tree.folder_item(ex.path("B"))));

        tree.add_node(records.back());
        QCOMPARE(view->topLevelItemCount(), 1);
        QTreeWidgetItem* root = view->topLevelItem(0);
        QVERIFY(root->isExpanded());
        QCOMPARE(tree.root_size_bytes(), 5 + 1 + 1536 + 4);
        // Its files are on their way: the waiting row stands for them.
        QVERIFY(tree.files_listed(ex.root));
        QVERIFY(has_placeholder(root));
        QVERIFY(files_shown(tree));
        // Folders stay above files in the view's first order, NAME descending.
        QCOMPARE(child_names(root), (QStringList{"B", "A", "r2.txt", "r1.txt"}));
        QCOMPARE(tree.file_size(ex.path("r1.txt")), std::optional<std::int64_t>(5));
        // A closed folder's files are left unread until it is opened.
        QVERIFY(!tree.files_listed(ex.path("A")));

        tree.finish_population();
        QVERIFY(view->currentItem() == nullptr);
        QVERIFY(view->selectedItems().isEmpty());

        QTreeWidgetItem* a = tree.folder_item(ex.path("A"));
        // A single click on the row itself, not on a branch arrow, opens the folder.
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualItemRect(a).center());
        QVERIFY(a->isExpanded());
        QVERIFY(files_shown(tree));
        QCOMPARE(child_names(a), (QStringList{"A1", "a.txt"}));
        QCOMPARE(a->child(1)->text(SIZE), QString("1.5 KB"));
        // The cell rounds 1536 / 1024 to 1.5 KB; the tooltip keeps the exact count.
        QCOMPARE(a->child(1)->toolTip(SIZE), QString("1,536 bytes"));
        // Opening A made the row of A/A1, and that one starts closed with a waiting row of its
        // own.
        QVERIFY(has_placeholder(tree.folder_item(ex.path("A/A1"))));
        QVERIFY(view->currentItem() == a); // the tree is complete: the opened row is current

        a->setExpanded(false);
        a->setExpanded(true); // reopening adds nothing
        // Still A1 and a.txt: a second listing or a second waiting row would raise the count.
        QCOMPARE(a->childCount(), 2);
    }

    void a_late_direct_subfolder_joins_the_root_at_once() {
        StorageTreeWidget tree;
        // The reverse of the usual order: the root is in the view first, so the subfolder has
        // nothing to wait for.
        tree.add_node(record("/nowhere/R", 0, 10, 1));
        tree.add_node(record("/nowhere/R/late", 1, 4, 1));
        QTreeWidgetItem* root = tree.get_tree_widget()->topLevelItem(0);
        QVERIFY(tree.folder_item("/nowhere/R/late")->parent() == root);
    }

    void unopened_and_empty_folders_have_nothing_to_open() {
        StorageTreeWidget tree;
        NodeInfo locked = record("/nowhere/R/locked", 1);
        // A reason, even an empty one, is what marks a folder as unopened; size and counts play no
        // part.
        locked.unopened_reason = QString("Permission denied");
        tree.add_node(locked);
        tree.add_node(record("/nowhere/R/empty", 1));
        tree.add_node(record("/nowhere/R", 0, 10));
        tree.finish_population();
        tree.get_tree_widget()->resize(900, 300);
        tree.get_tree_widget()->show();
        QTreeWidgetItem* row = tree.folder_item("/nowhere/R/locked");
        QCOMPARE(row->text(FILES), NOT_COUNTED);
        QCOMPARE(row->text(FOLDERS), NOT_COUNTED);
        QCOMPARE(row->text(SIZE), NO_ACCESS);
        // The whole row explains itself, whichever cell the pointer rests on.
        for (int column = 0; column < COLUMN_COUNT; ++column) {
            QCOMPARE(row->toolTip(column),
                     QString("Mervak could not open this folder: Permission denied. Its contents "
                             "are not counted in the totals."));
        }
        QCOMPARE(row->childCount(), 0);
        // No size is known, so there is no share either: an empty optional and not a zero.
        QVERIFY(!tree.share_of_index(index_of(tree, row, SHARE)));
        QVERIFY(!tree.share_tooltip_of_index(index_of(tree, row, SHARE)));
        QVERIFY(tree.is_unopened_index(index_of(tree, row, NAME)));
        QTreeWidget* view = tree.get_tree_widget();
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualItemRect(row).center());
        QVERIFY(!row->isExpanded());
        // An empty folder was opened and found to hold nothing, so it gets no waiting row but is
        // not marked as unopened.
        QCOMPARE(tree.folder_item("/nowhere/R/empty")->childCount(), 0);
    }

    void a_folder_that_cannot_be_listed_warns_once() {
        ExampleTree ex;
        StorageTreeWidget tree;
        feed(tree, walk(ex.root));
        tree.finish_population();
        test::FakeFileSystem fake;
        // Set after the walk has ended: the records are complete and the failure hits just the
        // tree's own listing of A.
        fake.list_errors.insert(ex.path("A"), EACCES);
        test::LogCapture log;
        QVERIFY(files_shown(tree));
        QTreeWidgetItem* a = tree.folder_item(ex.path("A"));
        a->setExpanded(true);
        QVERIFY(files_shown(tree));
        a->setExpanded(false);
        // The failed listing counts as done, so reopening neither tries again nor adds a second
        // warning.
        a->setExpanded(true);
        QVERIFY(files_shown(tree));
        QCOMPARE(log.count("Could not list files in " + ex.path("A")), 1);
        QCOMPARE(child_names(a), QStringList{"A1"}); // child folders still come from the records
    }

    void opening_lists_off_the_window_thread_behind_a_waiting_row() {
        ExampleTree ex;
        // Walked before the gate exists, because the storage walk lists with statuses too and
        // would be held at A.
        const std::vector<NodeInfo> records = walk(ex.root);
        // Declared before the tree, so at the end of the test the tree is destroyed while this
        // file system still exists.
        GatedFileSystem fs(ex.path("A"));
        StorageTreeWidget tree;
        QTreeWidget* view = tree.get_tree_widget();
        view->resize(900, 400);
        view->show();
        feed(tree, records);
        tree.finish_population();
        QVERIFY(files_shown(tree));
        QTreeWidgetItem* a = tree.folder_item(ex.path("A"));
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualItemRect(a).center());
        // The click is answered while the folder is still being listed.
        QVERIFY(a->isExpanded());
        QVERIFY(view->currentItem() == a);
        // From here on the listing is known to be under way and held, so the checks that follow do
        // not depend on timing.
        QTRY_COMPARE(fs.waiting.load(), 1);
        QVERIFY(tree.listing_files());
        QStringList waiting = child_names(a);
        // Sorted because the place of the waiting row among the others is not what is being
        // tested.
        waiting.sort();
        QCOMPARE(waiting, (QStringList{"A1", LOADING}));
        fs.let_one_go();
        QVERIFY(files_shown(tree));
        QCOMPARE(child_names(a), (QStringList{"A1", "a.txt"}));
        QVERIFY(!fs.on_window_thread);
        // Zero means that the test's own permit let the listing go, so the click was indeed
        // answered while the folder was held.
        QCOMPARE(fs.timed_out.load(), 0);
    }

    void a_listing_no_longer_wanted_is_dropped_data() {
        QTest::addColumn<bool>("cleared"); // else the folder is closed
        QTest::newRow("tree cleared, new run") << true;
        QTest::newRow("folder closed") << false;
    }
    void a_listing_no_longer_wanted_is_dropped() {
        QFETCH(bool, cleared);
        ExampleTree ex;
        // The same records serve both runs, so no second walk has to pass the gate.
        const std::vector<NodeInfo> records = walk(ex.root);
        GatedFileSystem fs(ex.path("A"));
        StorageTreeWidget tree;
        feed(tree, records);
        tree.finish_population();
        QVERIFY(files_shown(tree));
        tree.folder_item(ex.path("A"))->setExpanded(true);
        // The listing of A has to be in flight before it is made unwanted; otherwise there would
        // be no late result to drop.
        QTRY_COMPARE(fs.waiting.load(), 1);
        if (cleared) {
            tree.clear_tree();
            feed(tree, records);
            tree.finish_population();
        } else {
            tree.folder_item(ex.path("A"))->setExpanded(false);
        }
        // Given up at once, while the thread is still waiting at the gate.
        QVERIFY(!tree.files_listed(ex.path("A")));
        fs.let_one_go();
        // Listings come back in the order asked: once B's files are in, A's late
        // listing has come and gone.
        tree.folder_item(ex.path("B"))->setExpanded(true);
        QVERIFY(files_shown(tree));
        QTreeWidgetItem* a = tree.folder_item(ex.path("A"));
        QVERIFY(!a->isExpanded());
        // The result has come back by now but left neither a row nor a size, and the waiting row
        // still stands for the files.
        QVERIFY(!tree.file_size(ex.path("A/a.txt")));
        QVERIFY(!tree.files_listed(ex.path("A")));
        QVERIFY(has_placeholder(a));
        QVERIFY(tree.file_size(ex.path("r1.txt"))); // the new run's own listing came
        // Opened again, it is listed again.
        fs.let_one_go();
        // The permit just given is kept by the semaphore until this second listing of A arrives.
        a->setExpanded(true);
        QVERIFY(files_shown(tree));
        QCOMPARE(child_names(a), (QStringList{"A1", "a.txt"}));
        QCOMPARE(fs.timed_out.load(), 0);
    }

    void a_large_folder_shows_every_file_in_the_view_order() {
        // More rows than one turn of the loop builds, sorted by size while they
        // were listed: every file once, in the view's order, and no waiting row.
        test::TempTree t;
        // Sizes run from 0 to 96, out of step with the names and with many ties: f0 has 0 bytes,
        // f1 has 62 and f2 has 27.
        for (int i = 0; i < 12000; ++i) {
            t.write(QString("wide/f%1.bin").arg(i), QByteArray((i * 7919) % 97, 'x'));
        }
        StorageTreeWidget tree;
        QTreeWidget* view = tree.get_tree_widget();
        // Chosen before any row exists, so the rows have to be placed in this order while they are
        // added in several turns.
        view->sortItems(SIZE, Qt::AscendingOrder);
        feed(tree, walk(t.root()));
        tree.finish_population();
        QTreeWidgetItem* wide = tree.folder_item(t.path("wide"));
        wide->setExpanded(true);
        QVERIFY(files_shown(tree));
        QCOMPARE(wide->childCount(), 12000);
        // Below the smallest size, so a first file of zero bytes passes. Equal sizes may follow
        // one another in any order.
        qint64 last = -1;
        for (int i = 0; i < wide->childCount(); ++i) {
            const qint64 size = *tree.file_size(wide->child(i)->data(NAME, PATH_ROLE).toString());
            QVERIFY(size >= last);
            last = size;
        }
        QVERIFY(view->isSortingEnabled());
    }

    void folders_without_a_text_form_are_two_unopened_rows() {
        // Two sibling folders whose names are no valid UTF-8: the walk reports each
        // as a folder it could not open, under paths of their own.
        test::TempTree t;
        // The one folder with a readable name. Its single byte is all that the total may hold.
        t.write("plain/p.txt", "p");
        // Made and removed by their bytes: no text names them.
        struct Undecodable {
            // Kept as raw bytes, since turning the name into a QString and back would not give the
            // same folder.
            QByteArray folder;
            Undecodable(const QString& root, const char* name)
                : folder(QFile::encodeName(root) + name) {
                ::mkdir(folder.constData(), 0755);
                FILE* file = std::fopen((folder + "/inside.bin").constData(), "w");
                if (file != nullptr) {
                    std::fputs("0123456789", file);
                    std::fclose(file);
                }
            }
            // Removes the file before the folder, as rmdir takes only an empty one.
            ~Undecodable() {
                ::unlink((folder + "/inside.bin").constData());
                ::rmdir(folder.constData());
            }
        };
        // The bytes 0xff and 0xfe do not occur in UTF-8 at all. Both objects come after the
        // temporary tree and are therefore destroyed, and their folders removed, before it.
        const Undecodable ff(t.root(), "/\xff");
        const Undecodable fe(t.root(), "/\xfe");
        StorageTreeWidget tree;
        feed(tree, walk(t.root()));
        QVERIFY(files_shown(tree));
        QTreeWidgetItem* root = tree.get_tree_widget()->topLevelItem(0);
        int unopened = 0;
        for (int i = 0; i < root->childCount(); ++i) {
            QTreeWidgetItem* row = root->child(i);
            if (tree.is_unopened_index(index_of(tree, row, NAME))) {
                ++unopened;
                // Both rows show the same single replacement character; they stay two rows because
                // their paths differ.
                QCOMPARE(row->text(NAME), QString("\uFFFD"));
                QCOMPARE(row->text(SIZE), NO_ACCESS);
                QCOMPARE(row->childCount(), 0);
            }
        }
        QCOMPARE(unopened, 2);
        // The two unopened folders and "plain": what could not be opened still counts as a folder.
        QCOMPARE(root->text(FOLDERS), QString("3"));
        QCOMPARE(tree.root_size_bytes(), 1); // what they hold is not counted
    }

    void listing_follows_the_hidden_option_and_skips_links_data() {
        QTest::addColumn<bool>("include_hidden");
        QTest::addColumn<QStringList>("listed");
        // The one name hidden by its leading dot, the other by the fake's hidden set; the link is
        // missing from both lists.
        QTest::newRow("hidden included")
            << true << QStringList{".env", "empty.bin", "marked.txt", "plain.txt"};
        QTest::newRow("hidden left out") << false << QStringList{"empty.bin", "plain.txt"};
    }
    void listing_follows_the_hidden_option_and_skips_links() {
        QFETCH(bool, include_hidden);
        test::TempTree t;
        t.write("plain.txt", "p");
        t.write(".env", "secret");
        t.write("marked.txt", "m");
        t.write("empty.bin", "");
        t.symlink(t.path("plain.txt"), "link.txt");
        t.mkdir("sub");
        test::FakeFileSystem fake;
        fake.hidden.insert(t.path("marked.txt"));
        StorageTreeWidget tree;
        // Set before the records go in, because the root's record starts the listing that reads
        // it. The walk itself includes hidden entries in both cases.
        tree.include_hidden = include_hidden;
        feed(tree, walk(t.root()));
        QVERIFY(files_shown(tree));
        QTreeWidgetItem* root = tree.get_tree_widget()->topLevelItem(0);
        QStringList files;
        for (int i = 0; i < root->childCount(); ++i) {
            // Leaves out the row of "sub", which is a folder.
            if (root->child(i)->data(NAME, IS_FILE_ROLE).toBool()) {
                files << root->child(i)->text(NAME);
            }
        }
        files.sort();
        QTEST(files, "listed");
        // A size of zero is a known size, not a missing one.
        QCOMPARE(tree.file_size(t.path("empty.bin")), std::optional<std::int64_t>(0));
        // The files plus "sub": no row for the link and no waiting row left behind.
        QCOMPARE(tree.get_tree_widget()->topLevelItem(0)->childCount(), files.size() + 1);
    }

    void clear_tree_empties_everything_but_the_option() {
        ExampleTree ex;
        StorageTreeWidget tree;
        tree.include_hidden = true;
        // A cancelled run: subfolders whose root never arrived wait outside the view.
        std::vector<NodeInfo> records = walk(ex.root);
        // Takes away the root's record, which comes last, as if the run had stopped just before
        // its end.
        records.pop_back();
        feed(tree, records);
        QVERIFY(tree.loaded_item_count() > 0);
        tree.clear_tree();
        QCOMPARE(tree.loaded_item_count(), 0);
        QCOMPARE(tree.get_tree_widget()->topLevelItemCount(), 0);
        QVERIFY(tree.records().empty());
        QCOMPARE(tree.root_size_bytes(), 0);
        // Cleared means ready for the next run, so the tree counts as being filled again until
        // finish_population().
        QVERIFY(tree.is_populating());
        QVERIFY(tree.include_hidden);
        feed(tree, walk(ex.root)); // a second run over a cleared tree
        QCOMPARE(tree.get_tree_widget()->topLevelItemCount(), 1);
    }

    void a_second_run_over_many_open_rows_shows_only_its_own_data() {
        QTest::addColumn<int>("runs"); // runs after the first, each before the last's rows went
        QTest::addColumn<bool>("one_more"); // "+ 1 Level" before the last run's rows went
        QTest::newRow("one more run") << 1 << false;
        QTest::newRow("two more, the second at once") << 2 << false;
        QTest::newRow("+ 1 Level at once") << 1 << true;
    }
    void a_second_run_over_many_open_rows_shows_only_its_own() {
        QFETCH(int, runs);
        QFETCH(bool, one_more);
        LevelTree lt;
        lt.shown_with_many_rows();
        QTreeWidget* view = lt.tree.get_tree_widget();
        // From the outside in: the row of each folder exists only after its parent has been
        // opened.
        for (const char* rel : {"A", "A/A1", "A/A1/A1a"}) {
            lt.expand(rel);
        }
        QVERIFY(lt.tree.file_row_count() > 9000);
        // Remembered so that the end of the test can show that clearing and filling left the
        // user's sorting alone.
        const int sorted_by = view->header()->sortIndicatorSection();
        const Qt::SortOrder order = view->header()->sortIndicatorOrder();
        // B's files are on their way when the next run starts.
        GatedFileSystem fs(lt.t.path("B"));
        // Opened directly and not through expand(), which would wait for the very listing that the
        // gate holds.
        lt.item("B")->setExpanded(true);
        QTRY_COMPARE(fs.waiting.load(), 1);
        // Gives clear_tree() a current and selected row to let go of.
        view->setCurrentItem(lt.item("A/A1"));
        for (int run = 0; run < runs; ++run) {
            lt.tree.clear_tree();
            // Nothing of the last run shows, and nothing is chosen.
            view->doItemsLayout();
            // The point lies in the view's top left corner, where the first row would be if one
            // were laid out.
            QVERIFY(!view->indexAt(QPoint(2, 2)).isValid());
            QVERIFY(view->currentItem() == nullptr);
            QVERIFY(view->selectedItems().isEmpty());
            // The counts are those of the present run and drop to zero at once, even while old
            // rows still wait to be taken apart.
            QCOMPARE(lt.tree.loaded_item_count(), 0);
            QCOMPARE(lt.tree.file_row_count(), 0);
            if (run == 0) {
                // All and not one: the walk just below lists B as well and would otherwise stop at
                // the gate.
                fs.let_all_go(); // the listing comes back to a tree that no longer wants it
            }
            feed(lt.tree, walk(lt.t.root()));
            // The new run's top row comes first and is the one shown.
            QVERIFY(view->topLevelItem(0) == lt.item(""));
            view->doItemsLayout();
            QVERIFY(view->itemAt(QPoint(2, 2)) == lt.item(""));
        }
        lt.tree.finish_population();
        ModalAnswerer answerer(ModalAnswerer::accept());
        if (one_more) {
            // The new root and what is left of the last run, which goes away in later turns of the
            // event loop.
            QCOMPARE(view->topLevelItemCount(), 2);
            lt.tree.expand_one_level(); // few rows: no question, whose loop would wait
            QVERIFY(lt.tree.expanding());
            QCOMPARE(view->topLevelItemCount(), 2);
            // The expansion keeps sorting off though the last run's rows have gone.
            QTRY_VERIFY(view->topLevelItemCount() == 1 || !lt.tree.expanding());
            // Two jobs want sorting off, clearing the old rows and expanding. The one that ends
            // first must not switch it on again under the other.
            QVERIFY(!lt.tree.expanding() || !view->isSortingEnabled());
        }
        QVERIFY(files_shown(lt.tree));
        // Waits for the turns in which the last of the old rows go.
        QTRY_COMPARE(view->topLevelItemCount(), 1);
        QCOMPARE(fs.timed_out.load(), 0);
        if (one_more) {
            QCOMPARE(lt.expanded(), (QStringList{"R", "A", "B"}));
            QVERIFY(view->isSortingEnabled());
            QVERIFY(view->updatesEnabled());
            QVERIFY(QApplication::overrideCursor() == nullptr);
            // The checks below expect a tree with nothing but the root open, which the expansion
            // has just changed.
            return;
        }
        // B is closed in this run: the late listing added nothing.
        QVERIFY(!lt.tree.files_listed(lt.t.path("B")));
        // Held back since the first run, the listing of B belongs to rows that are gone.
        QVERIFY(!lt.tree.file_size(lt.t.path("B/b.txt")).has_value());
        QVERIFY(lt.tree.file_size(lt.t.path("r.txt")).has_value());
        // Every row in the view is one of this run's.
        int folders = 0;
        int files = 0;
        // A std::function because the lambda calls itself for the rows below.
        const std::function<void(QTreeWidgetItem*)> visit = [&](QTreeWidgetItem* item) {
            const QString path = item->data(NAME, PATH_ROLE).toString();
            if (path != PLACEHOLDER) {
                // Compares the row itself and not just its path: a folder row left from an earlier
                // run shares its path with a new one, fails this test, and then has no file size
                // either.
                if (lt.tree.folder_item(path) == item) {
                    ++folders;
                } else {
                    QVERIFY2(lt.tree.file_size(path).has_value(), qPrintable(path));
                    ++files;
                }
            }
            for (int i = 0; i < item->childCount(); ++i) {
                visit(item->child(i));
            }
        };
        visit(view->topLevelItem(0));
        // The rows met in the view have to match the tree's own counts, so none is missing and
        // none is counted without being shown.
        QCOMPARE(folders, int(lt.tree.loaded_item_count()));
        QCOMPARE(files, int(lt.tree.file_row_count()));
        QCOMPARE(lt.expanded(), QStringList{"R"});
        QVERIFY(view->currentItem() == nullptr);
        QVERIFY(view->selectedItems().isEmpty());
        // The view sorts again, as it did.
        QVERIFY(view->isSortingEnabled());
        QCOMPARE(view->header()->sortIndicatorSection(), sorted_by);
        QCOMPARE(view->header()->sortIndicatorOrder(), order);
        // And its rows open as before.
        lt.expand("A");
        QVERIFY(lt.item("A")->childCount() > 0);
        QCOMPARE(lt.expanded(), (QStringList{"R", "A"}));
    }

    void get_stats_data() {
        QTest::addColumn<QStringList>("depths"); // "path:depth"
        QTest::addColumn<qint64>("total");
        QTest::addColumn<qint64>("loaded");
        QTest::addColumn<qint64>("saved");
        // Without records the saving is given as 100 and no division by zero takes place.
        QTest::newRow("fresh") << QStringList{} << qint64(0) << qint64(0) << qint64(100);
        // Rows exist for the root and its three direct subfolders, not for the six folders below
        // them: 6 of 10 records have no row, which is 60 percent.
        QTest::newRow("ten records, four rows")
            << QStringList{"R/a/1:2", "R/a/2:2", "R/b/1:2", "R/b/2:2", "R/c/1:2",
                           "R/c/2:2", "R/a:1",   "R/b:1",   "R/c:1",   "R:0"}
            << qint64(10) << qint64(4) << qint64(60);
        // Two of three records have no row: 66.67 is cut to 66.
        QTest::newRow("truncated, not rounded")
            << QStringList{"R/x/1:2", "R/x/2:2", "R:0"} << qint64(3) << qint64(1) << qint64(66);
        QTest::newRow("every record a row")
            << QStringList{"R:0"} << qint64(1) << qint64(1) << qint64(0);
    }
    void get_stats() {
        QFETCH(QStringList, depths);
        StorageTreeWidget tree;
        for (const QString& depth : depths) {
            // Splits "R/a/1:2" at the colon into the path "/nowhere/R/a/1" and the depth 2.
            tree.add_node(
                record("/nowhere/" + depth.section(':', 0, 0), depth.section(':', 1).toInt()));
        }
        const auto stats = tree.get_stats();
        QTEST(qint64(stats.value("total_nodes")), "total");
        QTEST(qint64(stats.value("loaded_items")), "loaded");
        QTEST(qint64(stats.value("memory_saved_percent")), "saved");
    }

    void toggling_makes_a_row_current_only_after_population() {
        ExampleTree ex;
        StorageTreeWidget tree;
        feed(tree, walk(ex.root));
        QTreeWidget* view = tree.get_tree_widget();
        QTreeWidgetItem* a = tree.folder_item(ex.path("A"));
        // While the run lasts, opening a row must not make it current, nor does
        // finish_population() catch up on it; the first toggle afterwards does.
        a->setExpanded(true);
        QVERIFY(view->currentItem() == nullptr);
        tree.finish_population();
        QVERIFY(view->currentItem() == nullptr);
        a->setExpanded(false);
        QVERIFY(view->currentItem() == a);
    }

    // --- sorting ---

    void sorting_by_each_column_keeps_folders_above_files_data() {
        QTest::addColumn<int>("column");
        QTest::addColumn<int>("order");
        QTest::addColumn<QStringList>("names");
        const auto asc = int(Qt::AscendingOrder);
        const auto desc = int(Qt::DescendingOrder);
        // Lower case puts "apple" before "Banana". The last two folders are in code point order:
        // by UTF-16 units the second, a surrogate pair starting at D83D, would come before FF61.
        QTest::newRow("name up") << NAME << asc
                                 << QStringList{"apple",  "Banana",     "empty", "locked",
                                                "\uFF61", "\U0001F600", "a.txt", "B.txt"};
        QTest::newRow("name down")
            << NAME << desc << QStringList{"\U0001F600", "\uFF61", "locked", "empty",
                                           "Banana",     "apple",  "B.txt",  "a.txt"};
        // "locked" comes below "empty": an unknown size sorts under a size of zero. The two files
        // are sorted among themselves, 20 bytes before 300.
        QTest::newRow("size up") << SIZE << asc
                                 << QStringList{"locked", "empty",  "\uFF61", "\U0001F600",
                                                "apple",  "Banana", "B.txt",  "a.txt"};
        QTest::newRow("size down")
            << SIZE << desc << QStringList{"Banana", "apple",  "\U0001F600", "\uFF61",
                                           "empty",  "locked", "a.txt",      "B.txt"};
        // The same order as by size, since the share's key is the size in bytes.
        QTest::newRow("share down")
            << SHARE << desc << QStringList{"Banana", "apple",  "\U0001F600", "\uFF61",
                                            "empty",  "locked", "a.txt",      "B.txt"};
        // Every file row ties at -1 by FILES and FOLDERS: only the folders' order is fixed.
        QTest::newRow("files up") << FILES << asc << QStringList{"locked",     "empty", "\uFF61",
                                                                 "\U0001F600", "apple", "Banana"};
        // Six names for eight rows: the two files tie here as well, so they are left out and
        // checked on their own below.
        QTest::newRow("folders down")
            << FOLDERS << desc
            << QStringList{"Banana", "apple", "\U0001F600", "\uFF61", "empty", "locked"};
    }
    void sorting_by_each_column_keeps_folders_above_files() {
        QFETCH(int, column);
        QFETCH(int, order);
        test::TempTree t;
        t.write("a.txt", QByteArray(300, 'a'));
        t.write("B.txt", QByteArray(20, 'b'));
        StorageTreeWidget tree;
        const QString r = t.root();
        // Builds a direct subfolder of the root and sets the name outright, so that record() need
        // not derive it from the path.
        auto folder = [&](const QString& name, qint64 size, qint64 files, qint64 folders) {
            NodeInfo n = record(r + "/" + name, 1, size, files, folders);
            n.name = name;
            return n;
        };
        tree.add_node(folder("apple", 500, 3, 3));
        tree.add_node(folder("Banana", 900, 5, 4));
        tree.add_node(folder("empty", 0, 0, 0));
        NodeInfo locked = folder("locked", 0, 0, 0);
        locked.unopened_reason = QString(); // an empty reason still marks it
        tree.add_node(locked);
        tree.add_node(folder("\uFF61", 30, 1, 1));
        tree.add_node(folder("\U0001F600", 40, 2, 2));
        // The totals agree with what is below: 500 + 900 + 30 + 40 bytes in folders and 320 in the
        // two files make 1790, 11 + 2 files make 13, and 10 + 6 folders make 16.
        NodeInfo root = record(r, 0, 1790, 13, 16);
        root.name = "R";
        tree.add_node(root);
        QVERIFY(files_shown(tree));
        QTreeWidget* view = tree.get_tree_widget();
        // Sorted after the files have arrived, so all eight rows take part.
        view->sortItems(column, Qt::SortOrder(order));
        QFETCH(QStringList, names);
        const QStringList shown = child_names(view->topLevelItem(0));
        QCOMPARE(shown.size(), 8);
        QCOMPARE(shown.mid(0, names.size()), names);
        // Whatever the column and direction, the files fill the last two places.
        QVERIFY(shown.mid(6).contains("a.txt") && shown.mid(6).contains("B.txt"));
    }

    void number_text_colour_follows_selection_and_no_access() {
        StorageTreeWidget tree;
        NodeInfo locked = record("/nowhere/R/locked", 1);
        locked.unopened_reason = QString("gone");
        tree.add_node(locked);
        tree.add_node(record("/nowhere/R/open", 1, 5, 1));
        tree.add_node(record("/nowhere/R", 0, 5, 1));
        NumberCellDelegate delegate(&tree);
        QStyleOptionViewItem plain;
        QStyleOptionViewItem selected;
        // Selection is passed in through the style option, so no row has to be selected in a view.
        selected.state |= QStyle::State_Selected;
        const QModelIndex locked_size = index_of(tree, tree.folder_item("/nowhere/R/locked"), SIZE);
        const QModelIndex locked_files =
            index_of(tree, tree.folder_item("/nowhere/R/locked"), FILES);
        const QModelIndex open_size = index_of(tree, tree.folder_item("/nowhere/R/open"), SIZE);
        // The colour for no access wins over the selection, but just in the SIZE cell; the counts
        // of the same row follow the usual colours.
        QCOMPARE(delegate.text_colour(selected, locked_size), qcolor("danger"));
        QCOMPARE(delegate.text_colour(plain, locked_size), qcolor("danger"));
        QCOMPARE(delegate.text_colour(selected, locked_files), qcolor("text_high"));
        QCOMPARE(delegate.text_colour(selected, open_size), qcolor("text_high"));
        QCOMPARE(delegate.text_colour(plain, open_size), qcolor("text_body"));
    }

    void the_share_bar_spans_its_place_in_the_cell() {
        test::theme_at_zoom(1.0);
        StorageTreeWidget tree;
        tree.add_node(record("/nowhere/R/half", 1, 50, 1));
        tree.add_node(record("/nowhere/R", 0, 100, 1));
        QTreeWidget* view = tree.get_tree_widget();
        view->resize(900, 300);
        view->show();
        QVERIFY(QTest::qWaitForWindowExposed(view));
        const QImage image = view->viewport()->grab().toImage();
        // Where the column starts in the viewport, so the offsets used below are measured from the
        // cell's left edge.
        const int x0 = view->header()->sectionViewportPosition(SHARE);
        QCOMPARE(view->columnWidth(SHARE), 220);
        const QColor accent = qcolor("accent");
        const QColor well = qcolor("well");
        // Reads the pixel on the middle line of the row, which crosses the bar.
        auto at = [&](QTreeWidgetItem* item, int x) {
            return image.pixelColor(x0 + x, view->visualItemRect(item).center().y());
        };
        QTreeWidgetItem* root = view->topLevelItem(0);
        QTreeWidgetItem* half = tree.folder_item("/nowhere/R/half");
        // A full share: the bar from 17 to 137; nothing of it outside.
        QVERIFY(distance(at(root, 19), accent) < 30);
        // 135 is 2 pixels inside the bar's end at 137, and 140 further down is 3 pixels past it.
        QVERIFY(distance(at(root, 135), accent) < 30);
        QVERIFY(distance(at(root, 14), accent) > 100);
        QVERIFY(distance(at(root, 140), accent) > 100);
        // Half a share: lime to 77, then the bare track.
        QVERIFY(distance(at(half, 70), accent) < 30);
        // The bar is 120 pixels wide, so half of it ends at 17 + 60 = 77; the samples at 70 and 85
        // keep clear of that edge on both sides.
        QVERIFY(distance(at(half, 85), well) < 30);
    }

    void the_share_bar_track_shows_on_every_row() {
        // Plain and alternate rows alike: the bare track stands apart from the row.
        test::theme_at_zoom(1.0);
        StorageTreeWidget tree;
        // Three equal rows in succession, so both row colours of an alternating list are met.
        tree.add_node(record("/nowhere/R/a", 1, 10, 1));
        tree.add_node(record("/nowhere/R/b", 1, 10, 1));
        tree.add_node(record("/nowhere/R/c", 1, 10, 1));
        tree.add_node(record("/nowhere/R", 0, 100, 3));
        QVERIFY(files_shown(tree));
        QTreeWidget* view = tree.get_tree_widget();
        view->resize(900, 300);
        view->show();
        QVERIFY(QTest::qWaitForWindowExposed(view));
        const QImage image = view->viewport()->grab().toImage();
        const int x0 = view->header()->sectionViewportPosition(SHARE);
        for (const char* name : {"/nowhere/R/a", "/nowhere/R/b", "/nowhere/R/c"}) {
            const int y = view->visualItemRect(tree.folder_item(name)).center().y();
            // A share of 10 in 100 fills 12 of the bar's 120 pixels and ends at 29, so 120 lies on
            // the bare track; 8 lies in front of the bar, on the row itself.
            const QColor track = image.pixelColor(x0 + 120, y);
            const QColor row = image.pixelColor(x0 + 8, y);
            QVERIFY2(
                distance(track, row) >= 15,
                qPrintable(QString("%1: track %2, row %3").arg(name, track.name(), row.name())));
        }
        test::save_render(view, "storage_tree_share_bars", 1.0);
    }

    // --- widths and zoom ---

    void widths_follow_the_zoom_through_the_header_font_data() {
        QTest::addColumn<double>("zoom");
        QTest::addColumn<int>("number");
        QTest::addColumn<int>("share");
        QTest::addColumn<int>("padding");
        QTest::newRow("100%") << 1.0 << 94 << 220 << 22;
        QTest::newRow("200%") << 2.0 << 188 << 440 << 44;
        // Rounded to whole pixels: 94 * 0.7 is 65.8 and becomes 66, 22 * 0.7 is 15.4 and becomes
        // 15.
        QTest::newRow("70%") << 0.7 << 66 << 154 << 15;
    }
    void widths_follow_the_zoom_through_the_header_font() {
        QFETCH(double, zoom);
        // The tree must be built at a known zoom, so that the later widths come from the change
        // and not from its construction.
        set_ui_scale(1.0);
        StorageTreeWidget tree;
        QTreeWidget* view = tree.get_tree_widget();
        set_ui_scale(zoom);
        view->resize(300, 200); // a resize alone re-applies nothing
        // Still the width for 100 %: changing the scale value does not reach the columns by
        // itself.
        QCOMPARE(view->columnWidth(FILES), 94);
        apply_scale(view); // the zoom pass sets the header's font role again
        QTEST(view->columnWidth(FILES), "number");
        QTEST(view->columnWidth(FOLDERS), "number");
        QTEST(view->columnWidth(SIZE), "number");
        QTEST(view->columnWidth(SHARE), "share");
        QFETCH(int, padding);
        QCOMPARE(view->header()->styleSheet(),
                 QString("QHeaderView::section { padding-right: %1px; }").arg(padding));
        view->resize(3000, 200);
        view->show();
        QTEST(view->columnWidth(SHARE), "share"); // SHARE does not stretch
        // The scale is shared by the whole program, so it goes back for the tests that follow.
        set_ui_scale(1.0);
    }

    // The widest figures, a billion files among them, are never cut at any zoom:
    // each number column is as wide as the widest text it holds and its label.
    void figures_are_never_cut_data() {
        QTest::addColumn<double>("zoom");
        QTest::newRow("1.0") << 1.0;
        QTest::newRow("1.5") << 1.5;
    }
    void figures_are_never_cut() {
        QFETCH(double, zoom);
        test::theme_at_zoom(zoom);
        // A guard and not a last line, because a failed check returns early and would leave the
        // zoom to the next tests.
        const auto back_to_one = qScopeGuard([] { test::theme_at_zoom(1.0); });
        StorageTreeWidget tree;
        // The largest size still written in bytes.
        tree.add_node(record("/nowhere/R/small", 1, 1023, 1, 0));
        // One byte short of 1024 * 1024: divided by 1024 it is 1023.999, which rounds to a wider
        // text than the next unit would need.
        tree.add_node(record("/nowhere/R/kilo", 1, 1048575, 0, 0));             // 1,024.0 KB
        tree.add_node(record("/nowhere/R/library", 1, 1048524, 1000000, 4464)); // 1,023.9 KB
        tree.add_node(record("/nowhere/R", 0, 912345678901, 1000000000, 1000000000));
        QTreeWidget* view = tree.get_tree_widget();
        view->resize(1920, 400);
        view->show();
        QVERIFY(QTest::qWaitForWindowExposed(view));
        QApplication::processEvents();
        // Cells and header have fonts of their own, so their texts are measured separately.
        const QFontMetrics cells(view->font());
        const QFontMetrics labels(view->header()->font());
        const QImage image = view->viewport()->grab().toImage();
        // The three columns that hold figures; NAME is free text and SHARE paints a bar.
        for (int column : {FILES, FOLDERS, SIZE}) {
            const int width = view->columnWidth(column);
            const QString label = view->headerItem()->text(column);
            // The label may fill its column exactly, whereas a figure further down has to leave at
            // least a pixel.
            QVERIFY2(labels.horizontalAdvance(label) + px(HEADER_RIGHT_PADDING) <= width,
                     qPrintable(label));
            const int x0 = view->header()->sectionViewportPosition(column);
            for (const char* path :
                 {"/nowhere/R", "/nowhere/R/small", "/nowhere/R/kilo", "/nowhere/R/library"}) {
                QTreeWidgetItem* item = tree.folder_item(path);
                const QString text = item->text(column);
                QVERIFY2(cells.horizontalAdvance(text) + px(HEADER_RIGHT_PADDING) < width,
                         qPrintable(QString("%1 in %2 px").arg(text).arg(width)));
                // On screen: the figure's ink lies inside its cell, clear of its left edge.
                const QRect row = view->visualItemRect(item);
                // The background is taken from the cell's own top line, so plain and alternate
                // rows are each measured against their own colour.
                const QColor ground = image.pixelColor(x0 + width / 2, row.top());
                int ink = 0;
                int at_edge = 0;
                for (int y = row.top(); y <= row.bottom(); ++y) {
                    for (int x = x0; x < x0 + width; ++x) {
                        // A high limit, so that the faint edge pixels of smoothed glyphs do not
                        // count as ink.
                        if (distance(image.pixelColor(x, y), ground) > 120) {
                            ++ink;
                            // Counts ink in the left half of the gap kept free in front of a
                            // figure: text that was cut or ran over would reach it.
                            at_edge += x < x0 + px(FIGURE_LEFT_GAP) / 2 ? 1 : 0;
                        }
                    }
                }
                // Without this, a cell that painted nothing would pass the edge check.
                QVERIFY2(ink > 0, qPrintable(text));
                QCOMPARE(at_edge, 0);
            }
        }
        QCOMPARE(tree.folder_item("/nowhere/R")->text(FILES), QString("1,000,000,000"));
        test::save_render(view, "storage_tree_huge_counts", zoom);
        // A cleared tree holds no figure: the design widths again.
        tree.clear_tree();
        QCOMPARE(view->columnWidth(FILES), px(NUMBER_COLUMN_WIDTH));
        QCOMPARE(view->columnWidth(SIZE), px(NUMBER_COLUMN_WIDTH));
    }

    void header_tooltips_and_alignment() {
        StorageTreeWidget tree;
        QTreeWidgetItem* header = tree.get_tree_widget()->headerItem();
        QCOMPARE(header->toolTip(NAME), QString());
        QCOMPARE(header->toolTip(SIZE), QString());
        // SHARE is the one header here that needs explaining; those of NAME and SIZE are checked
        // to have no tooltip.
        QCOMPARE(header->toolTip(SHARE),
                 QString("SHARE is the percentage of the scanned folder's size, not of the parent "
                         "folder. Hover a row for its exact figure."));
        QCOMPARE(header->text(FILES), QString("ALL FILES"));
        QCOMPARE(header->textAlignment(SIZE), int(Qt::AlignRight | Qt::AlignVCenter));
        QCOMPARE(tree.get_tree_widget()->header()->sortIndicatorSection(), NAME);
        QCOMPARE(tree.get_tree_widget()->header()->sortIndicatorOrder(), Qt::DescendingOrder);
    }

    // --- bulk expansion ---

    void rows_to_load_counts_rows_per_depth_limit_data() {
        QTest::addColumn<int>("limit"); // -1: no limit
        QTest::addColumn<qint64>("rows");
        // Five folders and ten files. Files count one level deeper than their folder.
        QTest::newRow("no limit") << -1 << qint64(15);
        // All five folder rows lie within depth 3, and so do the 10 - 3 - 4 = 3 files directly in
        // F; the files of its subfolders would be at depth 4.
        QTest::newRow("limit 3") << 3 << qint64(8);
        // R, x and F. The files directly in x would be at depth 2 too, but 10 - 10 leaves none.
        QTest::newRow("limit 2") << 2 << qint64(3);
        QTest::newRow("limit 1") << 1 << qint64(2);
        QTest::newRow("limit 0") << 0 << qint64(1);
    }
    void rows_to_load_counts_rows_per_depth_limit() {
        QFETCH(int, limit);
        StorageTreeWidget tree;
        // F at depth 2 holds 10 files, 3 and 4 of them in its two subfolders.
        tree.add_node(record("/n/R/x/F/s1", 3, 0, 3));
        tree.add_node(record("/n/R/x/F/s2", 3, 0, 4));
        tree.add_node(record("/n/R/x/F", 2, 0, 10, 2));
        tree.add_node(record("/n/R/x", 1, 0, 10, 3));
        tree.add_node(record("/n/R", 0, 0, 10, 4));
        // -1 stands for no limit in the data table and becomes an empty optional, which is kept
        // distinct from a limit of zero.
        const std::optional<int> key = limit < 0 ? std::nullopt : std::optional<int>(limit);
        QTEST(qint64(tree.rows_to_load(key)), "rows");
    }

    void rows_to_load_never_counts_negative_files_and_forgets_on_a_new_record() {
        StorageTreeWidget tree;
        tree.add_node(record("/n/R/big", 1, 0, 5));
        tree.add_node(record("/n/R", 0, 0, 1)); // fewer files than its child claims
        // The root's own files would be 1 - 5 = -4 and are taken as none: two folder rows and the
        // child's five files remain.
        QCOMPARE(tree.rows_to_load(std::nullopt), 2 + 5);
        QCOMPARE(tree.rows_to_load(0), 1);
        tree.add_node(record("/n/R/other", 1, 0, 2));
        // The earlier count must not be kept once a record comes in: one folder and its two files
        // more make 3 + 5 + 2.
        QCOMPARE(tree.rows_to_load(std::nullopt), 3 + 5 + 2);
    }

    void the_confirmation_asks_above_5000_rows_over_the_view_data() {
        QTest::addColumn<qint64>("rows");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("asked");
        QTest::addColumn<bool>("go_ahead");
        // The limit itself is still let through; the question starts with the row after it.
        QTest::newRow("at the threshold") << qint64(5000) << "" << false << true;
        QTest::newRow("one more, declined") << qint64(5001) << "Cancel" << true << false;
        QTest::newRow("one more, accepted") << qint64(5001) << "Expand anyway" << true << true;
        // No button is pressed: closing the question counts as declining.
        QTest::newRow("closed unanswered") << qint64(12345) << "" << true << false;
    }
    void the_confirmation_asks_above_5000_rows_over_the_view() {
        QFETCH(qint64, rows);
        QFETCH(QString, answer);
        QFETCH(bool, asked);
        QWidget window;
        StorageTreeWidget tree;
        // Puts the view into a shown window, so that the question has a visible place to appear
        // over.
        tree.get_tree_widget()->setParent(&window);
        window.show();
        // With an empty answer the question, if it comes at all, is dismissed. In the row that
        // expects none, the count below shows that it stayed away.
        ModalAnswerer answerer(answer.isEmpty() ? ModalAnswerer::reject()
                                                : ModalAnswerer::click(answer));
        QTEST(tree.confirm_expansion(rows, "Expanding everything"), "go_ahead");
        QCOMPARE(answerer.count(), asked ? 1 : 0);
        if (asked) {
            const ModalAnswerer::Seen seen = answerer.last();
            QCOMPARE(seen.title, QString("Expand storage tree"));
            // The data rows that ask use just these two numbers, written here with their thousands
            // separators.
            QVERIFY(seen.contains("Expanding everything will load about " +
                                  QString(rows == 5001 ? "5,001" : "12,345") + " rows"));
            QVERIFY(seen.contains("The window may stop responding while they load. Expanding "
                                  "single folders is much faster."));
            // The footer, after the title bar's close button: ghost "Cancel", then the primary.
            QCOMPARE(seen.buttons.mid(seen.buttons.size() - 2),
                     (QStringList{"Cancel", "Expand anyway"}));
            // Over the window the tree sits in, not over the never-shown holder.
            QVERIFY(seen.parent == tree.get_tree_widget());
        }
    }

    void expand_all_loads_every_row_after_asking() {
        LevelTree lt;
        // The records promise many files, so expanding everything asks first.
        NodeInfo root = *lt.tree.node(lt.t.root());
        // Every file below is counted once, so the sum follows the root's figure: 6000 file rows
        // and 7 folder rows, above the limit of 5000. The files on disk stay six.
        root.file_count = 6000;
        lt.tree.add_node(root);
        {
            // In a block of its own, so that this answerer is gone before the next one is set up.
            ModalAnswerer answerer(ModalAnswerer::click("Cancel"));
            lt.tree.expand_all();
            QCOMPARE(answerer.count(), 1);
            // Declining leaves the rows as they were, with just the root open.
            QCOMPARE(lt.expanded(), QStringList{"R"});
        }
        ModalAnswerer answerer(ModalAnswerer::click("Expand anyway"));
        lt.tree.expand_all();
        QVERIFY(files_shown(lt.tree));
        QCOMPARE(lt.expanded(), (QStringList{"R", "A", "A/A1", "A/A1/A1a", "A/A2", "B", "B/B1"}));
        QVERIFY(lt.tree.file_size(lt.t.path("A/A1/A1a/deep.txt")).has_value());
        QVERIFY(lt.tree.get_tree_widget()->isSortingEnabled());
        QVERIFY(lt.tree.get_tree_widget()->currentItem() == nullptr); // bulk: no current row
        QVERIFY(QApplication::overrideCursor() == nullptr);
    }

    void one_level_more_or_less_data() {
        // "+rel" expands, "-rel" collapses, "all-" collapse_all, "level+" and "level-"
        // press "+ 1 Level" and "− 1 Level".
        QTest::addColumn<QStringList>("setup");
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QStringList>("expanded");
        QTest::newRow("collapsed top, one more") << QStringList{"all-"} << "+" << QStringList{"R"};
        // The root is closed already, so there is no level to take away.
        QTest::newRow("collapsed top, one less") << QStringList{"all-"} << "-" << QStringList{};
        // The root stays open although its children are the deepest rows shown: this command does
        // not close the top row.
        QTest::newRow("top only, one less") << QStringList{} << "-" << QStringList{"R"};
        QTest::newRow("top only, one more") << QStringList{} << "+" << QStringList{"R", "A", "B"};
        // The deepest rows shown are at depth 2, inside A, and every folder down to that depth is
        // opened, B and B/B1 too, not just those in the branch that was open.
        QTest::newRow("one branch open, one more")
            << QStringList{"+A"} << "+" << QStringList{"R", "A", "A/A1", "A/A2", "B", "B/B1"};
        QTest::newRow("one branch open, one less") << QStringList{"+A"} << "-" << QStringList{"R"};
        // A/A1 is open but out of sight inside the closed A. Levels are counted from the rows
        // shown, and its state stays as it is.
        QTest::newRow("hidden open folder is not counted")
            << QStringList{"+A", "+A/A1", "-A"} << "-" << QStringList{"R", "A/A1"};
        // Bringing A/A1 back into sight closes it, so that one press shows one level and no more.
        QTest::newRow("hidden open folder is shown collapsed")
            << QStringList{"+A", "+A/A1", "-A"} << "+" << QStringList{"R", "A", "B"};
        QTest::newRow("file rows count as shown")
            << QStringList{"+A", "+A/A1", "+A/A1/A1a"} << "+"
            << QStringList{"R", "A", "A/A1", "A/A1/A1a", "A/A2", "B", "B/B1"};
        // deep.txt at depth 4 is the deepest row shown, so the folders at depth 3 are closed and
        // those above stay open.
        QTest::newRow("shown files make a level to collapse")
            << QStringList{"+A", "+A/A1", "+A/A1/A1a"} << "-" << QStringList{"R", "A", "A/A1"};
        // What a press leaves is known until a row opens or closes otherwise.
        QTest::newRow("a press, then one more")
            << QStringList{"level+"} << "+" << QStringList{"R", "A", "A/A1", "A/A2", "B", "B/B1"};
        QTest::newRow("a press, branches closed by hand, one more")
            << QStringList{"level+", "-A", "-B"} << "+" << QStringList{"R", "A", "B"};
        // Opening A/A1 by hand shows A/A1/A1a at depth 3, so the press goes on from there and not
        // from the level that the first press left.
        QTest::newRow("a press, a folder opened by hand, one more")
            << QStringList{"level+", "+A/A1"} << "+"
            << QStringList{"R", "A", "A/A1", "A/A1/A1a", "A/A2", "B", "B/B1"};
        QTest::newRow("a press, all collapsed, one more")
            << QStringList{"level+", "all-"} << "+" << QStringList{"R"};
        // The presses leave levels 1, 2 and 1 open below the root; the last one opens level 2
        // again.
        QTest::newRow("two presses, one less, one more")
            << QStringList{"level+", "level+", "level-"} << "+"
            << QStringList{"R", "A", "A/A1", "A/A2", "B", "B/B1"};
    }
    void one_level_more_or_less() {
        QFETCH(QStringList, setup);
        QFETCH(QString, operation);
        LevelTree lt;
        for (const QString& step : setup) {
            // The words are compared first: the last branch takes whatever is left as "-rel" and
            // would read them as paths.
            if (step == "all-") {
                lt.tree.collapse_all();
            } else if (step == "level+") {
                lt.tree.expand_one_level();
                QVERIFY(files_shown(lt.tree));
            } else if (step == "level-") {
                lt.tree.contract_one_level();
            } else if (step.startsWith('+')) {
                // Drops the sign; a plain "+" leaves an empty path, which is the root.
                lt.expand(step.mid(1));
            } else {
                lt.collapse(step.mid(1));
            }
        }
        QTreeWidgetItem* current = lt.tree.get_tree_widget()->currentItem();
        ModalAnswerer answerer;
        if (operation == "+") {
            lt.tree.expand_one_level();
        } else {
            lt.tree.contract_one_level();
        }
        QVERIFY(files_shown(lt.tree));
        // The fixture has few rows, so no command may stop to ask.
        QCOMPARE(answerer.count(), 0);
        QTEST(lt.expanded(), "expanded");
        QVERIFY(lt.tree.get_tree_widget()->currentItem() == current); // bulk: current row kept
    }

    void one_level_less_over_many_rows_data() {
        // As one_level_more_or_less, with "all+" for Expand All; the deepest folder
        // holds more files than the view lays out at once.
        QTest::addColumn<QStringList>("setup");
        QTest::addColumn<int>("presses");
        QTest::addColumn<QStringList>("expanded");
        QTest::addColumn<QStringList>("after_one_more");
        const QStringList all{"R", "A", "A/A1", "A/A1/A1a", "A/A2", "B", "B/B1"};
        // Parents stand before their children because each step needs a row that exists.
        const QStringList by_hand{"+", "+A", "+A/A1", "+A/A1/A1a", "+A/A2", "+B", "+B/B1"};
        QTest::newRow("every row opened by hand")
            << by_hand << 1 << QStringList{"R", "A", "A/A1", "A/A2", "B", "B/B1"} << all;
        QTest::newRow("after Expand All")
            << QStringList{"all+"} << 1 << QStringList{"R", "A", "A/A1", "A/A2", "B", "B/B1"}
            << all;
        // B/B1 stays open inside the closed B, untouched by the press; the next "+ 1 Level" opens
        // B and shows it again.
        QTest::newRow("a closed row keeps its open rows out of sight")
            << by_hand + QStringList{"-B"} << 1 << QStringList{"R", "A", "A/A1", "A/A2", "B/B1"}
            << all;
        // The first press closes depth 3, the second depth 2.
        QTest::newRow("twice") << QStringList{"all+"} << 2 << QStringList{"R", "A", "B"}
                               << QStringList{"R", "A", "A/A1", "A/A2", "B", "B/B1"};
    }
    void one_level_less_over_many_rows() {
        QFETCH(QStringList, setup);
        QFETCH(int, presses);
        LevelTree lt;
        lt.shown_with_many_rows();
        QTreeWidget* view = lt.tree.get_tree_widget();
        // Expand All asks here, with more than 9,000 rows to load, and has to be accepted.
        ModalAnswerer answerer(ModalAnswerer::accept());
        for (const QString& step : setup) {
            if (step == "all+") {
                lt.tree.expand_all();
                QVERIFY(files_shown(lt.tree));
            } else if (step.startsWith('+')) {
                lt.expand(step.mid(1));
            } else {
                lt.collapse(step.mid(1));
            }
        }
        QVERIFY(lt.tree.file_row_count() > 9000);
        // A/A1 stays in sight even after two presses, so it can stay current throughout.
        lt.tree.get_tree_widget()->setCurrentItem(lt.item("A/A1"));
        QTreeWidgetItem* current = view->currentItem();
        for (int press = 0; press < presses; ++press) {
            lt.tree.contract_one_level();
            QVERIFY(lt.tree.expanding()); // in turns of the loop
            // Each press has to finish before the next, which would otherwise meet a tree half
            // closed.
            QVERIFY(files_shown(lt.tree));
        }
        QTEST(lt.expanded(), "expanded");
        QVERIFY(view->currentItem() == current);
        QVERIFY(view->isSortingEnabled());
        QVERIFY(view->updatesEnabled());
        QVERIFY(QApplication::overrideCursor() == nullptr);
        // The view lays out exactly the rows that the open rows show.
        const std::function<int(QTreeWidgetItem*)> shown = [&](QTreeWidgetItem* item) {
            // Counts the item itself and, if it is open, everything shown below it; a closed row
            // counts as one whatever is open inside it.
            int rows = 1;
            for (int i = 0; item->isExpanded() && i < item->childCount(); ++i) {
                rows += shown(item->child(i));
            }
            return rows;
        };
        int laid_out = 0;
        // Steps through the rows as the view has laid them out until there is no further one,
        // independently of the items' own states.
        for (QModelIndex index = view->model()->index(0, 0); index.isValid();
             index = view->indexBelow(index)) {
            ++laid_out;
        }
        QCOMPARE(laid_out, shown(view->topLevelItem(0)));
        // "+ 1 Level" goes on from what it left.
        lt.tree.expand_one_level();
        QVERIFY(files_shown(lt.tree));
        QTEST(lt.expanded(), "after_one_more");
    }

    void a_bulk_expansion_works_in_turns_of_the_loop_with_its_guards_up() {
        LevelTree lt;
        // Set up after the fixture has done its walk and first listing, so the one listing of A it
        // holds is the expansion's.
        GatedFileSystem fs(lt.t.path("A"));
        QTreeWidget* view = lt.tree.get_tree_widget();
        view->resize(700, 400);
        view->show();
        QVERIFY(QTest::qWaitForWindowExposed(view));
        ModalAnswerer answerer;
        lt.tree.expand_all(); // few rows: no question
        QVERIFY(lt.tree.expanding());
        // The expansion is now held in the middle, with its guards up and work left to do.
        QTRY_COMPARE(fs.waiting.load(), 1);
        // The loop goes on while the folder is listed: a timer gets its turn.
        bool ticked = false;
        // A zero timer fires as soon as the loop gets a turn; it could not if the expansion kept
        // the window thread to itself.
        QTimer::singleShot(0, view, [&] { ticked = true; });
        QTRY_VERIFY(ticked);
        QVERIFY(lt.tree.expanding());
        QVERIFY(QApplication::overrideCursor() != nullptr);
        QCOMPARE(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
        QVERIFY(!view->isSortingEnabled());
        QVERIFY(!view->updatesEnabled());
        // The rows cannot be seen meanwhile: a click on one changes nothing.
        QTreeWidgetItem* root = lt.item("");
        // The root was open before the command and is closed while the rows are being built; it
        // opens again at the end.
        QVERIFY(!root->isExpanded());
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {},
                          view->visualItemRect(root).center());
        QVERIFY(!root->isExpanded());
        QVERIFY(view->currentItem() == nullptr);
        fs.let_one_go();
        QVERIFY(files_shown(lt.tree));
        QCOMPARE(answerer.count(), 0);
        QCOMPARE(lt.expanded(), (QStringList{"R", "A", "A/A1", "A/A1/A1a", "A/A2", "B", "B/B1"}));
        QVERIFY(lt.tree.file_size(lt.t.path("A/a.txt")).has_value());
        QVERIFY(QApplication::overrideCursor() == nullptr);
        QVERIFY(view->isSortingEnabled());
        QVERIFY(view->updatesEnabled());
        // Switching sorting off on a tree view also makes its header unclickable and hides the
        // sort indicator, so both have to be back along with the column and direction.
        QVERIFY(view->header()->sectionsClickable());
        QVERIFY(view->header()->isSortIndicatorShown());
        QCOMPARE(view->header()->sortIndicatorSection(), NAME);
        QCOMPARE(view->header()->sortIndicatorOrder(), Qt::DescendingOrder);
        QVERIFY(view->currentItem() == nullptr);
        QCOMPARE(fs.timed_out.load(), 0);
        // Once it has ended, a click opens and closes a row as before.
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {},
                          view->visualItemRect(lt.item("B")).center());
        // The expansion had opened B, so this click closes it.
        QVERIFY(!lt.item("B")->isExpanded());
    }

    void what_is_pressed_while_an_expansion_runs_data() {
        QTest::addColumn<QString>("pressed");
        QTest::addColumn<bool>("ends_it");
        QTest::addColumn<QStringList>("expanded"); // once every listing is in
        QTest::newRow("Collapse All") << "collapse all" << true << QStringList{};
        // The rows open before the expansion were R and A, with depth 2 the deepest in sight, so
        // one level less leaves R.
        QTest::newRow("− 1 Level, from the rows open before")
            << "one less" << true << QStringList{"R"};
        // A second press neither restarts the expansion nor ends it: the outcome is that of the
        // first alone.
        QTest::newRow("Expand All again goes on with the first")
            << "expand all" << false
            << QStringList{"R", "A", "A/A1", "A/A1/A1a", "A/A2", "B", "B/B1"};
        QTest::newRow("+ 1 Level goes on with the first")
            << "one more" << false
            << QStringList{"R", "A", "A/A1", "A/A1/A1a", "A/A2", "B", "B/B1"};
        // The list is not compared in this case, since no row is left to look at.
        QTest::newRow("a new run clears the tree") << "clear" << true << QStringList{};
    }
    void what_is_pressed_while_an_expansion_runs() {
        QFETCH(QString, pressed);
        QFETCH(bool, ends_it);
        LevelTree lt;
        lt.expand("A"); // open before: R and A
        // Set up after A has been opened; B is the folder that the expansion still has to list.
        GatedFileSystem fs(lt.t.path("B"));
        ModalAnswerer answerer;
        lt.tree.expand_all();
        QTRY_COMPARE(fs.waiting.load(), 1);
        QVERIFY(lt.tree.expanding());
        if (pressed == "collapse all") {
            lt.tree.collapse_all();
        } else if (pressed == "one less") {
            lt.tree.contract_one_level();
        } else if (pressed == "expand all") {
            lt.tree.expand_all();
        } else if (pressed == "one more") {
            lt.tree.expand_one_level();
        } else {
            lt.tree.clear_tree();
        }
        QCOMPARE(!lt.tree.expanding(), ends_it);
        // Neither ending may wait for the listing still held at the gate.
        if (ends_it) {
            // Its guards are down at once.
            QVERIFY(QApplication::overrideCursor() == nullptr);
            QVERIFY(lt.tree.get_tree_widget()->isSortingEnabled());
            QVERIFY(lt.tree.get_tree_widget()->updatesEnabled());
        }
        if (pressed == "clear") {
            // One permit would go to the old listing and leave the walk of the next run waiting.
            fs.let_all_go(); // the next run lists B again
        } else {
            fs.let_one_go();
        }
        QVERIFY(files_shown(lt.tree));
        QCOMPARE(answerer.count(), 0);
        if (pressed == "clear") {
            // The late listing of B has come back by now and put nothing into the cleared tree.
            QCOMPARE(lt.tree.get_tree_widget()->topLevelItemCount(), 0);
            feed(lt.tree, walk(lt.t.root())); // the next run over the cleared tree
            QVERIFY(files_shown(lt.tree));
            QCOMPARE(lt.tree.get_tree_widget()->topLevelItemCount(), 1);
        } else {
            QTEST(lt.expanded(), "expanded");
            QVERIFY(QApplication::overrideCursor() == nullptr);
        }
        QCOMPARE(fs.timed_out.load(), 0);
    }

    void rows_join_the_view_where_its_sort_puts_them_data() {
        QTest::addColumn<int>("column");
        QTest::addColumn<int>("order");
        for (int column : {NAME, FILES, SIZE, SHARE}) {
            for (int order : {int(Qt::AscendingOrder), int(Qt::DescendingOrder)}) {
                // Ascending is 0 in Qt's sort order, hence the test for "up".
                QTest::addRow("column %d, %s", column, order == 0 ? "up" : "down")
                    << column << order;
            }
        }
    }
    void rows_join_the_view_where_its_sort_puts_them() {
        QFETCH(int, column);
        QFETCH(int, order);
        // Ties of every kind: equal sizes, equal counts, names apart only by case.
        test::TempTree t;
        for (const char* name : {"b.txt", "B.txt", "a.TXT", "c.txt", "Z.bin"}) {
            // All five have the same size, so by size and share they tie and the order falls to
            // whatever rule breaks ties.
            t.write(QString("top/") + name, "12345");
        }
        t.write("top/x/one.txt", "1");
        t.write("top/X/one.txt", "1");
        t.write("top/y/two.txt", "22");
        t.mkdir("top/empty");
        t.write("Other/a.txt", "1");
        // The nested folders make sure that rows built several levels down are placed by the same
        // rule.
        t.write("Other/deep/er/est.txt", QByteArray(3000, 'e'));
        t.write("other/b.txt", "1");
        t.write("root.txt", "r");
        StorageTreeWidget tree;
        QTreeWidget* view = tree.get_tree_widget();
        feed(tree, walk(t.root()));
        tree.finish_population();
        QVERIFY(files_shown(tree));
        // Chosen before the later rows are added, so they have to be placed by insertion and not
        // by a sort after the fact.
        view->sortItems(column, Qt::SortOrder(order));
        // A folder whose record comes after the analysed folder's files are shown
        // goes in among them, above every file row.
        t.write("late/l.txt", "late");
        NodeInfo late = record(t.path("late"), 1, 4, 1);
        tree.add_node(late);
        // One folder opened by hand, then the whole tree at once.
        tree.folder_item(t.path("top"))->setExpanded(true);
        QVERIFY(files_shown(tree));
        tree.expand_all();
        QVERIFY(files_shown(tree));
        // Five files directly in "top" and three in its subfolders, two under "Other", one in
        // "other", root.txt and the late folder's one.
        QCOMPARE(tree.file_row_count(), 13);
        const QStringList shown = child_orders(view);
        // The view's own sort, stable, moves nothing in rows that are in its order.
        view->sortItems(column, Qt::SortOrder(order));
        // Had even one row been added out of order, the sort would have moved it and the two
        // snapshots would differ.
        QCOMPARE(child_orders(view), shown);
    }

    void files_without_a_text_form_keep_paths_of_their_own() {
        test::TempTree t;
        t.write("plain.txt", "p");
        const QByteArray folder = QFile::encodeName(t.root());
        // Created through the C library by their bytes, as no QString can name them.
        for (const char* name : {"/\xff.bin", "/\xfe.bin"}) {
            FILE* file = std::fopen((folder + name).constData(), "w");
            QVERIFY(file != nullptr);
            std::fputs("0123", file);
            std::fclose(file);
        }
        StorageTreeWidget tree;
        feed(tree, walk(t.root()));
        QVERIFY(files_shown(tree));
        QTreeWidgetItem* root = tree.get_tree_widget()->topLevelItem(0);
        QSet<QString> paths;
        for (int i = 0; i < root->childCount(); ++i) {
            const QString path = root->child(i)->data(NAME, PATH_ROLE).toString();
            // A set keeps equal paths once, so a size of three below means that the two unreadable
            // names did not end up with the same path.
            paths.insert(path);
            QCOMPARE(tree.file_size(path).has_value(), true);
        }
        QCOMPARE(root->childCount(), 3);
        QCOMPARE(paths.size(), 3);
        ::unlink((folder + "/\xff.bin").constData());
        ::unlink((folder + "/\xfe.bin").constData());
    }

    void an_empty_tree_expands_nothing() {
        StorageTreeWidget tree;
        // Would count a question if one came; with no root there is nothing to expand or to ask
        // about.
        ModalAnswerer answerer;
        tree.expand_one_level();
        tree.contract_one_level();
        tree.expand_all();
        tree.collapse_all();
        QCOMPARE(answerer.count(), 0);
        QCOMPARE(tree.get_tree_widget()->topLevelItemCount(), 0);
    }

    void renders_the_expansion_question() {
        test::for_each_zoom([](double zoom) {
            QWidget window;
            window.resize(int(900 * zoom), int(600 * zoom));
            StorageTreeWidget tree;
            auto* layout = new QVBoxLayout(&window);
            layout->addWidget(tree.get_tree_widget());
            window.show();
            ModalAnswerer answerer(ModalAnswerer::with(
                [zoom](QWidget* modal) {
                    // Drawn while the question is open; the click on "Cancel" handed over after it
                    // then closes the question so that confirm_expansion() can return.
                    test::save_render(modal, "storage_tree_expansion_question", zoom);
                },
                ModalAnswerer::click("Cancel")));
            QVERIFY(!tree.confirm_expansion(12345, "Expanding everything"));
            QCOMPARE(answerer.count(), 1);
        });
    }

    void a_bulk_expansion_keeps_sorting_off_when_it_was_off() {
        LevelTree lt;
        // The expansion turns sorting off for its own work and at the end has to restore what it
        // found, not simply turn it on.
        lt.tree.get_tree_widget()->setSortingEnabled(false);
        lt.tree.expand_one_level();
        QVERIFY(files_shown(lt.tree));
        QVERIFY(!lt.tree.get_tree_widget()->isSortingEnabled());
        QVERIFY(lt.tree.get_tree_widget()->updatesEnabled());
    }
};

QTEST_MAIN(TestStorageTree)
#include "test_storage_tree.moc"
