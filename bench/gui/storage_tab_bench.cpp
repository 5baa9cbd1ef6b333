// mervak-bench-gui: drives the real "Analyze Storage Usage" tab offscreen, the way
// a user does, and prints one JSON object: the run's time, the folder records,
// the peak resident memory, and the longest stall of the window thread (the
// largest gap between the ticks of a 10 ms probe timer), for the run and for the
// tree operations that follow it. A tree operation lasts until the files of the
// folders it opened are all shown.
//
//   mervak-bench-gui storage-tab [--exclude-hidden] [--expand-depth N] DIR
//   mervak-bench-gui open-wide [--files N] [--work DIR]
//
// storage-tab: one run on DIR, then "+ 1 Level" pressed until the tree is
// expanded to depth N (default 3; larger expansions are confirmed as a user would),
// then the folder with the most files of its own is opened by a click.
// open-wide: makes DIR/wide with N files (default 10,000), runs the tab on DIR and
// opens "wide".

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
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <cstdio>
#include <functional>
#include <memory>

using namespace mervak;
using namespace mervak::bench;

namespace {

constexpr int EXIT_USAGE = 2;

int usage(const char* message) {
    std::fprintf(stderr, "mervak-bench-gui: %s\n", message);
    std::fprintf(stderr,
                 "usage:\n  mervak-bench-gui storage-tab [--exclude-hidden] [--expand-depth N] "
                 "DIR\n  mervak-bench-gui open-wide [--files N] [--work DIR]\n  %s\n",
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
        coordinator_->attach(panel, panel->progress());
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
};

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
        if (!tree->listing_files()) {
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
    return Measure{elapsed, probe.longest_ms()};
}

struct RunFigures {
    double run_ms = 0;
    double stall_ms = 0;
    std::int64_t records = 0;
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
    const double stall = probe.longest_ms();
    if (!panel->timing_label()->text().startsWith(QStringLiteral("Scan finished"))) {
        std::fprintf(stderr, "mervak-bench-gui: the run did not complete: %s\n",
                     qUtf8Printable(panel->timing_label()->text()));
        return std::nullopt;
    }
    return RunFigures{run_ms, stall,
                      static_cast<std::int64_t>(panel->storage_tree()->records().size())};
}

QString measure_json(const Measure& m) {
    return json::Object()
        .add(QStringLiteral("elapsed_ms"), json::number(m.elapsed_ms))
        .add(QStringLiteral("longest_stall_ms"), json::number(m.stall_ms))
        .text();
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

} // namespace

int main(int argc, char* argv[]) {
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
    if (command == QStringLiteral("library")) {
        return library_command(args);
    }
    return usage("unknown command");
}
