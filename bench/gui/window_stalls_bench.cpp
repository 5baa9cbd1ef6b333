// mervak-bench-stalls: opens the Revert Moves dialog over a full move history and
// scrolls the multi-folder picker over a wide folder, offscreen and themed, the
// way a user does, and prints one JSON object per command: how long the work
// took and the longest stall of the window thread meanwhile (the largest gap
// between the ticks of a 10 ms probe timer).
//
//   mervak-bench-stalls revert-dialog [--runs N] [--moves M] [--work DIR]
//   mervak-bench-stalls picker [--folders N] [--work DIR]
//
// revert-dialog: writes N run files of M moves each (default 20 of 50,000, the
// most the history keeps) into DIR's history (kept between calls: a later call
// with the same DIR and sizes reuses them), then opens the dialog and waits for
// its list.
// picker: makes DIR/wide with N subfolders (default 2,000; every third holds a
// folder of its own, so arrows differ), opens the picker at the first of them,
// waits for the folder to be listed and sorted, then scrolls the tree from top
// to bottom a page at a time, and types the path of the last one key by key.

#include "file_organizer/multi_directory_picker.h"
#include "gui/dialogs/revert_moves_dialog.h"
#include "gui/session_state.h"
#include "gui/theme/loader.h"
#include "move_history/move_history.h"
#include "utils/json_writer.h"
#include "utils/logging.h"
#include "window_bench.h"

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QListWidget>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>

using namespace mervak;
using namespace mervak::bench;

namespace {

constexpr int EXIT_USAGE = 2;
constexpr int WAIT_LIMIT_MS = 600000;

int usage(const char* message) {
    std::fprintf(stderr, "mervak-bench-stalls: %s\n", message);
    std::fprintf(stderr,
                 "usage:\n  mervak-bench-stalls revert-dialog [--runs N] [--moves M] [--work DIR]\n"
                 "  mervak-bench-stalls picker [--folders N] [--work DIR]\n");
    return EXIT_USAGE;
}

// Runs the event loop until `done` holds (checked every 5 ms); false after the limit.
bool run_until(const std::function<bool()>& done, int limit_ms = WAIT_LIMIT_MS) {
    QElapsedTimer clock;
    clock.start();
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, [&] {
        if (done() || clock.elapsed() > limit_ms) {
            loop.quit();
        }
    });
    check.start(5);
    if (!done()) {
        loop.exec();
    }
    return done();
}

double ms_since(const QElapsedTimer& timer) {
    return static_cast<double>(timer.nsecsElapsed()) / 1e6;
}

// Takes "--name VALUE" pairs; false on anything else.
bool read_options(QStringList args, int* count_a, const QString& name_a, int* count_b,
                  const QString& name_b, QString* work) {
    while (!args.isEmpty()) {
        const QString flag = args.takeFirst();
        if (args.isEmpty()) {
            return false;
        }
        const QString value = args.takeFirst();
        if (flag == name_a) {
            *count_a = value.toInt();
        } else if (!name_b.isEmpty() && flag == name_b) {
            *count_b = value.toInt();
        } else if (flag == QStringLiteral("--work")) {
            *work = value;
        } else {
            return false;
        }
    }
    return true;
}

// --- revert-dialog ---------------------------------------------------------------------

// The history below `appdata` holds `runs` runs of `moves` moves each, made now
// unless an earlier call made the same.
void write_history(const QString& appdata, int runs, int moves) {
    qputenv("APPDATA", appdata.toUtf8());
    const QString marker = appdata + QStringLiteral("/bench-history-%1x%2").arg(runs).arg(moves);
    if (QFileInfo::exists(marker)) {
        return;
    }
    using namespace std::chrono;
    const TimePoint base = time_point_cast<microseconds>(sys_days{year{2026} / 3 / 1} + hours{9});
    for (int r = 0; r < runs; ++r) {
        const QString root = QStringLiteral("/home/ada/Photos/run%1").arg(r);
        MoveHistory history({root}, base + hours{r});
        for (int m = 0; m < moves; ++m) {
            const QString rel =
                QStringLiteral("album%1/IMG_%2.jpg").arg(m / 500).arg(m, 6, 10, QChar(u'0'));
            history.record_move(root + u'/' + rel, root + QStringLiteral("/duplicates/") + rel);
        }
        history.close();
    }
    QFile(marker).open(QIODevice::WriteOnly);
}

int revert_dialog(const QStringList& args) {
    int runs = KEEP_RUNS;
    int moves = 50000;
    QString work;
    if (!read_options(args, &runs, QStringLiteral("--runs"), &moves, QStringLiteral("--moves"),
                      &work) ||
        runs < 1 || moves < 1) {
        return usage("revert-dialog: bad options");
    }
    std::unique_ptr<QTemporaryDir> temporary;
    if (work.isEmpty()) {
        temporary = std::make_unique<QTemporaryDir>();
        work = temporary->path();
    }
    QDir().mkpath(work);
    QElapsedTimer writing;
    writing.start();
    write_history(work, runs, moves);
    const double write_ms = ms_since(writing);

    // A first dialog of the process polishes styles and loads fonts: done once
    // on an empty history, as the window has long done it when a user opens
    // the dialog.
    {
        const QTemporaryDir empty;
        qputenv("APPDATA", empty.path().toUtf8());
        RevertMovesDialog warm;
        warm.setWindowModality(Qt::NonModal);
        warm.show();
        settle(200);
        warm.reject();
        qputenv("APPDATA", work.toUtf8());
    }

    StallProbe probe;
    settle(50);
    std::unique_ptr<RevertMovesDialog> dialog;
    double open_ms = 0;
    QElapsedTimer since_open;
    probe.reset();
    QTimer::singleShot(0, [&] {
        since_open.start();
        dialog = std::make_unique<RevertMovesDialog>();
        dialog->setWindowModality(Qt::NonModal);
        dialog->show();
        open_ms = ms_since(since_open);
    });
    run_until([&] { return dialog != nullptr; });
    settle(50); // its first paint
    const double open_stall = probe.longest_ms();
    probe.reset();
    const bool listed = run_until([&] { return dialog->list != nullptr; });
    const double listed_ms = ms_since(since_open);
    settle(100);
    const double read_stall = probe.longest_ms();
    if (!listed) {
        std::fprintf(stderr, "mervak-bench-stalls: the dialog never listed the runs\n");
        return 1;
    }
    const int rows = dialog->list->count();
    // Closing it, as the window does once it has run: "Close", then it goes.
    probe.reset();
    QTimer::singleShot(0, [&] {
        dialog->reject();
        dialog.reset();
    });
    run_until([&] { return dialog == nullptr; });
    settle(100);
    const double close_stall = probe.longest_ms();

    json::Object out;
    out.add(QStringLiteral("runs"), json::number(std::int64_t{runs}))
        .add(QStringLiteral("moves_per_run"), json::number(std::int64_t{moves}))
        .add(QStringLiteral("rows"), json::number(std::int64_t{rows}))
        .add(QStringLiteral("history_write_ms"), json::number(write_ms))
        .add(QStringLiteral("open_ms"), json::number(open_ms))
        .add(QStringLiteral("open_longest_stall_ms"), json::number(open_stall))
        .add(QStringLiteral("listed_ms"), json::number(listed_ms))
        .add(QStringLiteral("reading_longest_stall_ms"), json::number(read_stall))
        .add(QStringLiteral("close_longest_stall_ms"), json::number(close_stall))
        .add(QStringLiteral("longest_stall_ms"),
             json::number(std::max({open_stall, read_stall, close_stall})))
        .add(QStringLiteral("peak_rss_kib"),
             json::number(static_cast<std::int64_t>(peak_rss_kib())));
    std::printf("%s\n", qUtf8Printable(out.text()));
    return 0;
}

// --- picker ----------------------------------------------------------------------------

QString folder_name(int i) {
    return QStringLiteral("folder%1").arg(i, 5, 10, QChar(u'0'));
}

// The rows of `folder`: all `count`, in name order.
bool listed_and_sorted(QFileSystemModel* model, const QString& folder, int count) {
    const QModelIndex parent = model->index(folder);
    if (model->rowCount(parent) != count) {
        return false;
    }
    QString previous;
    for (int row = 0; row < count; ++row) {
        const QString name = model->fileName(model->index(row, 0, parent));
        if (row > 0 && name < previous) {
            return false;
        }
        previous = name;
    }
    return true;
}

int picker(const QStringList& args) {
    int folders = 2000;
    int unused = 0;
    QString work;
    if (!read_options(args, &folders, QStringLiteral("--folders"), &unused, QString(), &work) ||
        folders < 1) {
        return usage("picker: bad options");
    }
    std::unique_ptr<QTemporaryDir> temporary;
    if (work.isEmpty()) {
        temporary = std::make_unique<QTemporaryDir>();
        work = temporary->path();
    }
    const QString wide = QDir::cleanPath(work + QStringLiteral("/wide"));
    for (int i = 0; i < folders; ++i) {
        const QString folder = wide + u'/' + folder_name(i);
        QDir().mkpath(i % 3 == 0 ? folder + QStringLiteral("/inner") : folder);
    }
    save_picker_start_folder(wide + u'/' + folder_name(0));

    StallProbe probe;
    settle(50);
    probe.reset();
    QElapsedTimer since_open;
    since_open.start();
    MultiDirectoryPicker dialog;
    dialog.setWindowModality(Qt::NonModal);
    dialog.show();
    QFileSystemModel* model = dialog.model();
    const bool loaded =
        run_until([&] { return !dialog.revealing() && listed_and_sorted(model, wide, folders); });
    const double loaded_ms = ms_since(since_open);
    settle(100);
    const double open_stall = probe.longest_ms();
    if (!loaded) {
        std::fprintf(stderr, "mervak-bench-stalls: the picker never listed %s\n",
                     qUtf8Printable(wide));
        return 1;
    }

    // The rows the tree shows, the open folders' children included.
    std::int64_t tree_rows = 0;
    for (QModelIndex at = model->index(0, 0, dialog.tree()->rootIndex()); at.isValid();
         at = dialog.tree()->indexBelow(at)) {
        ++tree_rows;
    }

    // Scrolling: a page a turn, as a user holding Page Down on the scroll bar.
    QScrollBar* bar = dialog.tree()->verticalScrollBar();
    bar->setValue(bar->minimum());
    settle(50);
    probe.reset();
    QElapsedTimer scrolling;
    scrolling.start();
    int pages = 0;
    QTimer pager;
    QObject::connect(&pager, &QTimer::timeout, [&] {
        if (bar->value() < bar->maximum()) {
            bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
            ++pages;
        }
    });
    pager.start(16);
    run_until([&] { return bar->value() >= bar->maximum(); });
    pager.stop();
    const double scroll_ms = ms_since(scrolling);
    settle(200);
    const double scroll_stall = probe.longest_ms();

    // Typing the path of the last folder, one key a turn.
    const QString typed = wide + u'/' + folder_name(folders - 1);
    dialog.path_input()->setFocus();
    settle(50);
    probe.reset();
    QElapsedTimer typing;
    typing.start();
    qsizetype next = 0;
    QTimer typist;
    QObject::connect(&typist, &QTimer::timeout, [&] {
        if (next < typed.size()) {
            QTest::keyClick(dialog.path_input(), typed.at(next).toLatin1());
            ++next;
        }
    });
    typist.start(16);
    run_until([&] { return next >= typed.size(); });
    typist.stop();
    const bool selected =
        run_until([&] { return dialog.selected_directories() == QStringList{typed}; }, 10000);
    const double typing_ms = ms_since(typing);
    settle(100);
    const double typing_stall = probe.longest_ms();

    json::Object out;
    out.add(QStringLiteral("folders"), json::number(std::int64_t{folders}))
        .add(QStringLiteral("loaded_ms"), json::number(loaded_ms))
        .add(QStringLiteral("open_longest_stall_ms"), json::number(open_stall))
        .add(QStringLiteral("tree_rows"), json::number(tree_rows))
        .add(QStringLiteral("pages"), json::number(std::int64_t{pages}))
        .add(QStringLiteral("scroll_ms"), json::number(scroll_ms))
        .add(QStringLiteral("scroll_longest_stall_ms"), json::number(scroll_stall))
        .add(QStringLiteral("typed_keys"), json::number(static_cast<std::int64_t>(typed.size())))
        .add(QStringLiteral("typed_folder_selected"), json::boolean(selected))
        .add(QStringLiteral("typing_ms"), json::number(typing_ms))
        .add(QStringLiteral("typing_longest_stall_ms"), json::number(typing_stall))
        .add(QStringLiteral("peak_rss_kib"),
             json::number(static_cast<std::int64_t>(peak_rss_kib())));
    std::printf("%s\n", qUtf8Printable(out.text()));
    dialog.reject();
    return 0;
}

} // namespace

int main(int argc, char* argv[]) {
    bench::start_like_the_program();
    bench::use_offscreen_unless_set();
    // The picker remembers its start folder: in a store of the bench's own, never
    // the user's.
    const QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
    install_log_handler();
    QApplication app(argc, argv);
    bench::dress_like_the_program(app, QStringLiteral("dark"));
    QStringList args = QCoreApplication::arguments().mid(1);
    if (args.isEmpty()) {
        return usage("no command");
    }
    const QString command = args.takeFirst();
    if (command == QStringLiteral("revert-dialog")) {
        return revert_dialog(args);
    }
    if (command == QStringLiteral("picker")) {
        return picker(args);
    }
    return usage("unknown command");
}
