// mervak-bench-gui: drives the real "Analyze Storage Usage" tab offscreen, the way
// a user does, and prints one JSON object: the run's time, the folder records,
// the peak resident memory, and the longest stall of the window thread (the
// largest gap between the ticks of a 10 ms probe timer), for the run and for the
// tree operations that follow it. A tree operation lasts until the files of the
// folders it opened are all shown.
//
//   mervak-bench-gui storage-tab [--exclude-hidden] [--expand-depth N] DIR
//   mervak-bench-gui open-wide [--files N] [--work DIR]
//   mervak-bench-gui storage-bulk [--exclude-hidden] [--expand-all | --presses N]
//                                 [--no-expand-all] (DIR | --generate FOLDERS [--work DIR])
//
// storage-tab: one run on DIR, then "+ 1 Level" pressed until the tree is
// expanded to depth N (default 3; larger expansions are confirmed as a user would),
// then the folder with the most files of its own is opened by a click.
// open-wide: makes DIR/wide with N files (default 10,000), runs the tab on DIR and
// opens "wide".
// storage-bulk: one run, then "+ 1 Level" pressed until the whole tree is shown
// (or one "Expand All"), each press timed (wall and window-thread CPU time, the
// longest stall, the rows and the resident memory after it; --presses stops after
// N); then "Collapse All", "Expand All" over the loaded tree and "− 1 Level"
// (left out with --no-expand-all, for builds where Expand All takes minutes), and
// a second run over the tree as it stands.
// --generate makes a tree of about FOLDERS folders shaped like /usr (sparse files,
// kept in --work DIR for the next run, else in a temporary folder).

#include "gui/panels/analyze_storage_panel.h"
#include "gui/tab_run_coordinator.h"
#include "gui/theme/loader.h"
#include "gui/widgets/directory_drop.h"
#include "gui/widgets/inline_progress.h"
#include "gui/widgets/primary_button.h"
#include "gui/widgets/storage_tree.h"
#include "library_bench.h"
#include "utils/json_writer.h"
#include "utils/logging.h"
#include "window_bench.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QHash>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <random>
#include <vector>

using namespace mervak;
using namespace mervak::bench;

namespace {

constexpr int EXIT_USAGE = 2;

int usage(const char* message) {
    std::fprintf(stderr, "mervak-bench-gui: %s\n", message);
    std::fprintf(stderr,
                 "usage:\n  mervak-bench-gui storage-tab [--exclude-hidden] [--expand-depth N] "
                 "DIR\n  mervak-bench-gui open-wide [--files N] [--work DIR]\n"
                 "  mervak-bench-gui storage-bulk [--exclude-hidden] [--expand-all | --presses N] "
                 "[--no-expand-all] (DIR | --generate FOLDERS [--work DIR])\n  %s\n",
                 LIBRARY_USAGE);
    return EXIT_USAGE;
}

// The window around the tab, as the main window holds it.
class BenchWindow : public QWidget {
public:
    BenchWindow() : tabs_(new QTabWidget(this)), status_(new QLabel(this)) {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(tabs_, 1);
        layout->addWidget(status_);
        coordinator_ = std::make_unique<TabRunCoordinator>(
            this, tabs_, [this](const QString& text) { status_->setText(text); });
        panel = new AnalyzeStoragePanel;
        tabs_->addTab(panel, QStringLiteral("Analyze Storage Usage"));
        coordinator_->attach(panel);
        resize(1100, 700);
    }
    TabRunCoordinator* run_coordinator() const { return coordinator_.get(); }
    AnalyzeStoragePanel* panel;

private:
    QTabWidget* tabs_;
    QLabel* status_;
    std::unique_ptr<TabRunCoordinator> coordinator_;
};

// Answers the large-expansion question as a user who wants the rows.
class Confirmer {
public:
    Confirmer() {
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            QWidget* modal = QApplication::activeModalWidget();
            if (modal == nullptr) {
                return;
            }
            for (QAbstractButton* button : modal->findChildren<QAbstractButton*>()) {
                if (button->text().remove(u'&') == QStringLiteral("Expand anyway")) {
                    ++answered;
                    button->click();
                    return;
                }
            }
        });
        timer_.start(5);
    }
    int answered = 0;

private:
    QTimer timer_;
};

struct Measure {
    double elapsed_ms = 0;
    double stall_ms = 0;
    Stall stall;
};

// The window thread's own times within a longest stall.
json::Object& add_stall_split(json::Object& out, const Stall& stall) {
    return out.add(QStringLiteral("longest_stall_cpu_ms"), json::number(stall.cpu_ms))
        .add(QStringLiteral("longest_stall_wait_ms"), json::number(stall.wait_ms))
        .add(QStringLiteral("longest_stall_blocked_ms"), json::number(stall.blocked_ms()));
}

// `op` runs from the event loop; `elapsed_ms` lasts from its start (a question it
// asks included) until `tree` shows every file it asked for; the longest stall
// covers that and the 100 ms of paints after it.
Measure measure(StallProbe& probe, const StorageTreeWidget* tree, const std::function<void()>& op) {
    settle(50);
    probe.reset();
    QElapsedTimer timer;
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (!tree->listing_files() && !tree->expanding()) {
            loop.quit();
        }
    });
    QTimer::singleShot(0, [&] {
        timer.start();
        op();
        poll.start(1);
    });
    loop.exec();
    const double elapsed = timer.nsecsElapsed() / 1e6;
    settle(100);
    const Stall stall = probe.longest();
    return Measure{elapsed, stall.ms, stall};
}

struct RunFigures {
    double run_ms = 0;
    double stall_ms = 0;
    std::int64_t records = 0;
    Stall stall;
};

std::optional<RunFigures> run_tab(BenchWindow& window, StallProbe& probe, const QString& dir,
                                  bool include_hidden) {
    AnalyzeStoragePanel* panel = window.panel;
    panel->path_input()->setText(dir);
    panel->include_hidden_checkbox()->setChecked(include_hidden);
    QEventLoop loop;
    QElapsedTimer timer;
    double run_ms = 0;
    QObject::connect(panel->progress(), &InlineProgress::run_ended, &loop, [&] {
        run_ms = timer.nsecsElapsed() / 1e6;
        loop.quit();
    });
    settle(50);
    probe.reset();
    QTimer::singleShot(0, [&] {
        timer.start();
        QTest::mouseClick(panel->analyze_button(), Qt::LeftButton);
    });
    loop.exec();
    // The analysed folder's own files are listed as its row arrives: the run has
    // shown everything once they are in.
    while (panel->storage_tree()->listing_files()) {
        settle(1);
    }
    settle(100);
    const Stall stall = probe.longest();
    if (!panel->timing_label()->text().startsWith(QStringLiteral("Scan finished"))) {
        std::fprintf(stderr, "mervak-bench-gui: the run did not complete: %s\n",
                     qUtf8Printable(panel->timing_label()->text()));
        return std::nullopt;
    }
    return RunFigures{run_ms, stall.ms,
                      static_cast<std::int64_t>(panel->storage_tree()->records().size()), stall};
}

QString measure_json(const Measure& m) {
    json::Object out;
    out.add(QStringLiteral("elapsed_ms"), json::number(m.elapsed_ms))
        .add(QStringLiteral("longest_stall_ms"), json::number(m.stall_ms));
    return add_stall_split(out, m.stall).text();
}

// Opens `path`'s row by a click, as a user does; its parents are opened first.
Measure open_folder(StallProbe& probe, StorageTreeWidget* tree, const QString& path) {
    QTreeWidget* view = tree->get_tree_widget();
    QTreeWidgetItem* item = tree->folder_item(path);
    if (item == nullptr) {
        return {};
    }
    for (QTreeWidgetItem* up = item->parent(); up != nullptr; up = up->parent()) {
        up->setExpanded(true);
    }
    view->scrollToItem(item);
    settle(50);
    return measure(probe, tree, [&] {
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {},
                          view->visualItemRect(item).center());
    });
}

// The folder with the most files of its own, by the records.
QString folder_with_most_files(const StorageTreeWidget* tree, std::int64_t* own_files) {
    QString best;
    *own_files = -1;
    // Own files: the folder's count less its direct subfolders' counts.
    QHash<QString, std::int64_t> below;
    for (const NodeInfo& record : tree->records()) {
        const qsizetype cut = record.path.lastIndexOf(u'/');
        if (cut > 0 && record.depth > 0) {
            below[record.path.left(cut)] += record.file_count;
        }
    }
    for (const NodeInfo& record : tree->records()) {
        const std::int64_t own = record.file_count - below.value(record.path);
        if (own > *own_files) {
            *own_files = own;
            best = record.path;
        }
    }
    return best;
}

int storage_tab(QStringList args) {
    bool include_hidden = true;
    int expand_depth = 3;
    while (!args.isEmpty() && args.first().startsWith(QStringLiteral("--"))) {
        const QString flag = args.takeFirst();
        if (flag == QStringLiteral("--exclude-hidden")) {
            include_hidden = false;
        } else if (flag == QStringLiteral("--expand-depth") && !args.isEmpty()) {
            expand_depth = args.takeFirst().toInt();
        } else {
            return usage("unknown option");
        }
    }
    if (args.size() != 1 || !QFileInfo(args.first()).isDir()) {
        return usage("storage-tab needs one existing folder");
    }
    BenchWindow window;
    window.show();
    StallProbe probe;
    Confirmer confirmer;
    const std::optional<RunFigures> run = run_tab(window, probe, args.first(), include_hidden);
    if (!run) {
        return 1;
    }
    StorageTreeWidget* tree = window.panel->storage_tree();
    QStringList presses;
    double expand_stall = 0;
    double expand_ms = 0;
    for (int depth = 2; depth <= expand_depth; ++depth) {
        const Measure m = measure(probe, tree, [&] { tree->expand_one_level(); });
        expand_stall = std::max(expand_stall, m.stall_ms);
        expand_ms += m.elapsed_ms;
        presses << measure_json(m);
    }
    std::int64_t own_files = 0;
    const QString widest = folder_with_most_files(tree, &own_files);
    tree->collapse_all();
    const Measure open = open_folder(probe, tree, widest);
    json::Object out;
    out.add_string(QStringLiteral("path"), args.first())
        .add(QStringLiteral("run_ms"), json::number(run->run_ms))
        .add(QStringLiteral("records"), json::number(run->records))
        .add(QStringLiteral("run_longest_stall_ms"), json::number(run->stall_ms))
        .add(QStringLiteral("expand_to_depth"), json::number(std::int64_t{expand_depth}))
        .add(QStringLiteral("expand_presses"), json::array(presses))
        .add(QStringLiteral("expand_ms"), json::number(expand_ms))
        .add(QStringLiteral("expand_longest_stall_ms"), json::number(expand_stall))
        .add(QStringLiteral("expand_confirmations"), json::number(std::int64_t{confirmer.answered}))
        .add(QStringLiteral("rows_after_expansion"),
             json::number(
                 static_cast<std::int64_t>(tree->loaded_item_count() + tree->file_row_count())))
        .add_string(QStringLiteral("opened_folder"), widest)
        .add(QStringLiteral("opened_folder_files"), json::number(own_files))
        .add(QStringLiteral("open"), measure_json(open))
        .add(QStringLiteral("peak_rss_kib"),
             json::number(static_cast<std::int64_t>(peak_rss_kib())));
    std::printf("%s\n", qUtf8Printable(out.text()));
    return 0;
}

int open_wide(QStringList args) {
    int files = 10000;
    QString work;
    while (!args.isEmpty()) {
        const QString flag = args.takeFirst();
        if (flag == QStringLiteral("--files") && !args.isEmpty()) {
            files = args.takeFirst().toInt();
        } else if (flag == QStringLiteral("--work") && !args.isEmpty()) {
            work = args.takeFirst();
        } else {
            return usage("unknown option");
        }
    }
    std::unique_ptr<QTemporaryDir> temporary;
    if (work.isEmpty()) {
        temporary = std::make_unique<QTemporaryDir>();
        work = temporary->path();
    }
    const QString wide = work + QStringLiteral("/wide");
    QDir().mkpath(wide);
    for (int i = 0; i < files; ++i) {
        QFile file(wide + QStringLiteral("/file%1.dat").arg(i, 5, 10, QChar(u'0')));
        if (!file.exists() && file.open(QIODevice::WriteOnly)) {
            file.write(QByteArray(i % 4096, 'x'));
        }
    }
    BenchWindow window;
    window.show();
    StallProbe probe;
    const std::optional<RunFigures> run = run_tab(window, probe, work, true);
    if (!run) {
        return 1;
    }
    StorageTreeWidget* tree = window.panel->storage_tree();
    const Measure open = open_folder(probe, tree, wide);
    json::Object out;
    out.add(QStringLiteral("files"), json::number(std::int64_t{files}))
        .add(QStringLiteral("run_ms"), json::number(run->run_ms))
        .add(QStringLiteral("open"), measure_json(open))
        .add(QStringLiteral("file_rows"),
             json::number(static_cast<std::int64_t>(tree->file_row_count())))
        .add(QStringLiteral("peak_rss_kib"),
             json::number(static_cast<std::int64_t>(peak_rss_kib())));
    std::printf("%s\n", qUtf8Printable(out.text()));
    return 0;
}

// --- storage-bulk ---

struct Step {
    double wall_ms = 0;
    double cpu_ms = 0;
    double stall_ms = 0;
    Stall stall;
};

// `op` runs from the event loop; the step lasts until the tree has shown every
// file it asked for and no bulk expansion runs; the stall covers that and the
// 100 ms of paints after it. CPU time is the window thread's.
Step timed_step(StallProbe& probe, const StorageTreeWidget* tree, const std::function<void()>& op) {
    settle(50);
    probe.reset();
    QElapsedTimer timer;
    double cpu_start = 0;
    double wall = 0;
    double cpu = 0;
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (!tree->listing_files() && !tree->expanding()) {
            wall = timer.nsecsElapsed() / 1e6;
            cpu = thread_cpu_ms() - cpu_start;
            poll.stop();
            loop.quit();
        }
    });
    QTimer::singleShot(0, [&] {
        timer.start();
        cpu_start = thread_cpu_ms();
        op();
        poll.start(1);
    });
    loop.exec();
    settle(100);
    const Stall stall = probe.longest();
    return Step{wall, cpu, stall.ms, stall};
}

QString step_json(const Step& step, json::Object more = {}) {
    more.add(QStringLiteral("wall_ms"), json::number(step.wall_ms))
        .add(QStringLiteral("cpu_ms"), json::number(step.cpu_ms))
        .add(QStringLiteral("longest_stall_ms"), json::number(step.stall_ms));
    return add_stall_split(more, step.stall).text();
}

std::int64_t tree_rows(const StorageTreeWidget* tree) {
    return static_cast<std::int64_t>(tree->loaded_item_count() + tree->file_row_count());
}

std::int64_t expanded_folders(const StorageTreeWidget* tree) {
    std::int64_t expanded = 0;
    for (const NodeInfo& record : tree->records()) {
        QTreeWidgetItem* item = tree->folder_item(record.path);
        if (item != nullptr && item->isExpanded()) {
            ++expanded;
        }
    }
    return expanded;
}

// A tree shaped like /usr: about `folders` folders spread over twelve levels the
// way /usr spreads its own, each attached to a random folder of the level above;
// 0 to a few hundred files a folder and one folder of as many files as the tree
// has folders, sparse, so that they take no room on disk. The same arguments make the same tree.
bool generate_tree(const QString& root, int folders, std::int64_t* files_made) {
    static const char* const PARTS[] = {"lib",  "share", "doc",   "gtk",   "python", "icons",
                                        "man",  "core",  "data",  "net",   "fonts",  "x11",
                                        "util", "test",  "src",   "perl",  "locale", "Theme",
                                        "Kit",  "zone",  "media", "print", "sound",  "Qt"};
    // Folders per level of /usr, scaled.
    const double LEVELS[] = {10, 80, 600, 2000, 3500, 4000, 3500, 2000, 900, 300, 100, 30};
    double weight = 0;
    for (double level : LEVELS) {
        weight += level;
    }
    std::mt19937 random(20261216);
    auto pick = [&random](std::uint32_t n) { return static_cast<std::uint32_t>(random() % n); };
    auto name_of = [&](int i) {
        QString name;
        const std::uint32_t parts = 1 + pick(3);
        for (std::uint32_t p = 0; p < parts; ++p) {
            if (p > 0) {
                name += pick(2) == 0 ? u'-' : u'_';
            }
            name += QLatin1String(PARTS[pick(std::size(PARTS))]);
        }
        return name + QString::number(i);
    };
    std::vector<QString> above{root};
    int made = 0;
    *files_made = 0;
    std::vector<QString> all;
    for (double level : LEVELS) {
        const int count = std::max(1, int(level / weight * folders));
        std::vector<QString> here;
        for (int i = 0; i < count; ++i, ++made) {
            const QString dir = above[pick(std::uint32_t(above.size()))] + u'/' + name_of(made);
            if (!QDir().mkpath(dir)) {
                return false;
            }
            here.push_back(dir);
        }
        all.insert(all.end(), here.begin(), here.end());
        above = std::move(here);
    }
    const QString wide = all[pick(std::uint32_t(all.size()))];
    for (const QString& dir : all) {
        const std::uint32_t kind = pick(100);
        std::uint32_t count = kind < 75 ? pick(9) : kind < 97 ? 8 + pick(23) : 30 + pick(91);
        if (dir == wide) {
            count = std::uint32_t(folders); // 17,000 in a tree the size of /usr
        }
        for (std::uint32_t f = 0; f < count; ++f) {
            static const char* const EXTENSIONS[] = {".so", ".gz", ".py", ".png", ".h", ".txt"};
            const QByteArray path =
                QFile::encodeName(dir + u'/' + name_of(int(f)) +
                                  QLatin1String(EXTENSIONS[pick(std::size(EXTENSIONS))]));
            const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd < 0) {
                return false;
            }
            // From a few bytes to a few MiB, most of them small.
            const off_t size = off_t(1) << pick(22);
            const bool sized = ::ftruncate(fd, size + pick(std::uint32_t(size))) == 0;
            ::close(fd);
            if (!sized) {
                return false;
            }
            ++*files_made;
        }
    }
    return true;
}

int storage_bulk(QStringList args) {
    bool include_hidden = true;
    bool expand_all = false;
    bool again = true;
    int most_presses = 64;
    int generate = 0;
    QString work;
    while (!args.isEmpty() && args.first().startsWith(QStringLiteral("--"))) {
        const QString flag = args.takeFirst();
        if (flag == QStringLiteral("--exclude-hidden")) {
            include_hidden = false;
        } else if (flag == QStringLiteral("--expand-all")) {
            expand_all = true;
        } else if (flag == QStringLiteral("--presses") && !args.isEmpty()) {
            most_presses = std::max(1, args.takeFirst().toInt());
        } else if (flag == QStringLiteral("--no-expand-all")) {
            again = false;
        } else if (flag == QStringLiteral("--generate") && !args.isEmpty()) {
            generate = args.takeFirst().toInt();
        } else if (flag == QStringLiteral("--work") && !args.isEmpty()) {
            work = args.takeFirst();
        } else {
            return usage("unknown option");
        }
    }
    std::unique_ptr<QTemporaryDir> temporary;
    QString dir;
    std::int64_t generated_files = 0;
    if (generate > 0) {
        if (!args.isEmpty()) {
            return usage("storage-bulk takes a folder or --generate, not both");
        }
        if (work.isEmpty()) {
            temporary = std::make_unique<QTemporaryDir>();
            work = temporary->path();
        }
        dir = work + QStringLiteral("/generated-%1").arg(generate);
        const QString done = dir + QStringLiteral(".done");
        if (!QFileInfo::exists(done)) {
            QDir(dir).removeRecursively();
            if (!generate_tree(dir, generate, &generated_files)) {
                std::fprintf(stderr, "mervak-bench-gui: cannot make the tree in %s\n",
                             qUtf8Printable(dir));
                return 1;
            }
            QFile marker(done);
            if (!marker.open(QIODevice::WriteOnly)) {
                return 1;
            }
        }
    } else {
        if (args.size() != 1 || !QFileInfo(args.first()).isDir()) {
            return usage("storage-bulk needs one existing folder or --generate");
        }
        dir = args.first();
    }

    BenchWindow window;
    window.show();
    StallProbe probe;
    Confirmer confirmer;
    mark_step(QStringLiteral("first run"));
    const std::optional<RunFigures> run = run_tab(window, probe, dir, include_hidden);
    if (!run) {
        return 1;
    }
    AnalyzeStoragePanel* panel = window.panel;
    StorageTreeWidget* tree = panel->storage_tree();
    QPushButton* expand_all_button = panel->tree_buttons()[0];
    QPushButton* collapse_all_button = panel->tree_buttons()[1];
    QPushButton* one_more_button = panel->tree_buttons()[3];
    auto click = [](QPushButton* button) { return [button] { button->click(); }; };

    settle(200);
    const long long rss_before = status_kib("VmRSS");
    const std::int64_t rows_before = tree_rows(tree);
    QStringList presses;
    Step expansion;
    if (expand_all) {
        expansion = timed_step(probe, tree, click(expand_all_button));
    } else {
        // Until a press shows nothing new.
        std::int64_t rows = rows_before;
        std::int64_t expanded = expanded_folders(tree);
        for (int press = 1; press <= most_presses; ++press) {
            mark_step(QStringLiteral("press %1").arg(press));
            const Step step = timed_step(probe, tree, click(one_more_button));
            const std::int64_t rows_now = tree_rows(tree);
            const std::int64_t expanded_now = expanded_folders(tree);
            presses << step_json(
                step, json::Object()
                          .add(QStringLiteral("press"), json::number(std::int64_t{press}))
                          .add(QStringLiteral("rows"), json::number(rows_now))
                          .add(QStringLiteral("rss_kib"),
                               json::number(static_cast<std::int64_t>(status_kib("VmRSS")))));
            expansion.wall_ms += step.wall_ms;
            expansion.cpu_ms += step.cpu_ms;
            if (step.stall_ms > expansion.stall_ms) {
                expansion.stall_ms = step.stall_ms;
                expansion.stall = step.stall;
            }
            if (rows_now == rows && expanded_now == expanded) {
                break;
            }
            rows = rows_now;
            expanded = expanded_now;
        }
    }
    settle(200);
    const long long rss_after = status_kib("VmRSS");
    const long long peak_after = status_kib("VmHWM");
    const std::int64_t rows_after = tree_rows(tree);
    const std::int64_t rows_made = rows_after - rows_before;
    const double whole_per_row =
        rows_after > 0 ? double(rss_after) * 1024.0 / double(rows_after) : 0.0;

    mark_step(QStringLiteral("collapse all"));
    const Step collapse = timed_step(probe, tree, click(collapse_all_button));
    const bool collapsed = tree->get_tree_widget()->topLevelItemCount() == 1 &&
                           !tree->get_tree_widget()->topLevelItem(0)->isExpanded();
    Step expand_again;
    Step one_less;
    std::int64_t expanded_again = 0;
    std::int64_t expanded_one_less = 0;
    if (again) {
        expand_again = timed_step(probe, tree, click(expand_all_button));
        expanded_again = expanded_folders(tree);
        one_less = timed_step(probe, tree, click(panel->tree_buttons()[2]));
        expanded_one_less = expanded_folders(tree);
        timed_step(probe, tree, click(expand_all_button));
    }
    // A second run over the tree as it stands.
    mark_step(QStringLiteral("second run"));
    const std::int64_t rows_at_rerun = tree_rows(tree);
    const std::optional<RunFigures> rerun = run_tab(window, probe, dir, include_hidden);
    if (!rerun) {
        return 1;
    }

    json::Object out;
    out.add_string(QStringLiteral("path"), dir)
        .add(QStringLiteral("folders"), json::number(run->records))
        .add(QStringLiteral("run_ms"), json::number(run->run_ms))
        .add(QStringLiteral("run_longest_stall_ms"), json::number(run->stall_ms))
        .add_string(QStringLiteral("mode"),
                    expand_all ? QStringLiteral("expand-all") : QStringLiteral("presses"));
    if (generated_files > 0) { // made by this run
        out.add(QStringLiteral("generated_files"), json::number(generated_files));
    }
    if (!expand_all) {
        out.add(QStringLiteral("presses"), json::array(presses));
    }
    const auto per_row = [rows_made](long long kib) {
        return json::number(rows_made > 0 ? double(kib) * 1024.0 / double(rows_made) : 0.0);
    };
    out.add(QStringLiteral("expansion"),
            step_json(
                expansion,
                json::Object()
                    .add(QStringLiteral("rows"), json::number(rows_after))
                    .add(QStringLiteral("rows_made"), json::number(rows_made))
                    .add(QStringLiteral("rss_kib_before"),
                         json::number(static_cast<std::int64_t>(rss_before)))
                    .add(QStringLiteral("rss_kib_after"),
                         json::number(static_cast<std::int64_t>(rss_after)))
                    .add(QStringLiteral("bytes_per_row"), per_row(rss_after - rss_before))
                    .add(QStringLiteral("peak_bytes_per_row"), per_row(peak_after - rss_before))
                    .add(QStringLiteral("whole_process_bytes_per_row"),
                         json::number(whole_per_row))))
        .add(QStringLiteral("confirmations"), json::number(std::int64_t{confirmer.answered}))
        .add(QStringLiteral("collapse_all"),
             step_json(collapse,
                       json::Object().add(QStringLiteral("collapsed"), json::boolean(collapsed))));
    if (again) {
        out.add(QStringLiteral("expand_all_again"),
                step_json(expand_again, json::Object().add(QStringLiteral("expanded_folders"),
                                                           json::number(expanded_again))))
            .add(QStringLiteral("one_level_less"),
                 step_json(one_less, json::Object().add(QStringLiteral("expanded_folders"),
                                                        json::number(expanded_one_less))));
    }
    out.add(QStringLiteral("rerun_rows_before"), json::number(rows_at_rerun))
        .add(QStringLiteral("rerun_ms"), json::number(rerun->run_ms))
        .add(QStringLiteral("rerun_longest_stall_ms"), json::number(rerun->stall_ms))
        .add(QStringLiteral("rerun_longest_stall_cpu_ms"), json::number(rerun->stall.cpu_ms))
        .add(QStringLiteral("rerun_longest_stall_wait_ms"), json::number(rerun->stall.wait_ms))
        .add(QStringLiteral("rerun_longest_stall_blocked_ms"),
             json::number(rerun->stall.blocked_ms()))
        .add(QStringLiteral("peak_rss_kib"),
             json::number(static_cast<std::int64_t>(peak_rss_kib())));
    std::printf("%s\n", qUtf8Printable(out.text()));
    return 0;
}

} // namespace

int main(int argc, char* argv[]) {
    bench::start_like_the_program();
    bench::use_offscreen_unless_set();
    install_log_handler();
    QApplication app(argc, argv);
    bench::dress_like_the_program(app, QStringLiteral("dark"));
    QStringList args = QCoreApplication::arguments().mid(1);
    if (args.isEmpty()) {
        return usage("no command");
    }
    const QString command = args.takeFirst();
    if (command == QStringLiteral("storage-tab")) {
        return storage_tab(args);
    }
    if (command == QStringLiteral("open-wide")) {
        return open_wide(args);
    }
    if (command == QStringLiteral("storage-bulk")) {
        return storage_bulk(args);
    }
    if (command == QStringLiteral("library")) {
        return library_command(args);
    }
    return usage("unknown command");
}
