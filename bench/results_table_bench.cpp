// mervak-bench-results: loads a large duplicate result into the real results
// table, in a shown (offscreen) window with the theme applied, and times each step
// until the window has painted again: the load, a sort by every column, a text
// filter and its clearing. Prints one JSON object, with the memory used.

#include "gui/settings.h"
#include "gui/theme/loader.h"
#include "gui/widgets/results_table.h"
#include "gui/window_bench.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>
#include <string>

using namespace mervak;
using namespace mervak::bench;

namespace {

// Copies of 2 to 4 per set, in folders and names like a photo and document tree;
// one name in twenty needs full case folding or is not ASCII. Copies share their
// name unless `distinct_names` (the worst case for the file-name sort).
QList<DuplicateResultRow> make_rows(int count, bool distinct_names) {
    static const char* const folders[] = {"Pictures/Trips", "Documents/Archive", "Music/Albums",
                                          "Downloads", "Projects/Old Backups"};
    static const char* const stems[] = {"IMG_", "report ", "track-", "scan", "invoice_"};
    static const char* const ends[] = {".jpg", ".pdf", ".flac", ".png", ".xlsx"};
    QList<DuplicateResultRow> rows;
    rows.reserve(count);
    std::int64_t set = 0;
    while (rows.size() < count) {
        ++set;
        const int copies = 2 + static_cast<int>(set % 3);
        const int kind = static_cast<int>(set % 5);
        // One set in seventeen is of empty files.
        const std::int64_t size = set % 17 == 0 ? 0 : (set * 7919) % 50000000 + 1;
        QString name = QString::fromLatin1(stems[kind]) + QString::number(set) +
                       QString::fromLatin1(ends[kind]);
        if (set % 20 == 0) {
            name.prepend(QStringLiteral("Straße café "));
        }
        for (int c = 0; c < copies && rows.size() < count; ++c) {
            DuplicateResultRow row;
            row.filename = distinct_names && c > 0 ? name + QStringLiteral(" (%1)").arg(c) : name;
            row.location =
                QStringLiteral("/home/ada/%1/%2/%3")
                    .arg(QString::fromLatin1(folders[(kind + c) % 5]))
                    .arg(2000 + set % 25)
                    .arg(c == 0 ? QStringLiteral("originals") : QStringLiteral("copies"));
            row.set_path(row.location.own() + u'/' + row.filename);
            row.set = set;
            row.copies = copies;
            row.size = size;
            row.modified = 1.5e9 + static_cast<double>(set * 37 + c);
            rows.append(row);
        }
    }
    return rows;
}

QString number(double value) {
    return QString::number(value, 'f', 1);
}

} // namespace

int main(int argc, char* argv[]) {
    bench::start_like_the_program();
    bench::use_offscreen_unless_set();
    QApplication app(argc, argv);

    int count = 100000;
    int repeats = 5;
    bool distinct_names = false;
    const QStringList args = QCoreApplication::arguments().mid(1);
    for (int i = 0; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--rows") && i + 1 < args.size()) {
            count = args[++i].toInt();
        } else if (args[i] == QLatin1String("--repeat") && i + 1 < args.size()) {
            repeats = args[++i].toInt();
        } else if (args[i] == QLatin1String("--distinct-names")) {
            distinct_names = true;
        } else {
            count = 0;
            break;
        }
    }
    if (count <= 0 || repeats <= 0) {
        std::fprintf(stderr,
                     "usage: mervak-bench-results [--rows N] [--repeat N] [--distinct-names]\n");
        return 2;
    }

    bench::dress_like_the_program(app, theme());

    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    ResultsTable results;
    QTableView* view = results.get_table_widget();
    layout->addWidget(view);
    window.resize(1100, 700);
    window.show();
    QCoreApplication::processEvents();

    const long long rss_before_rows = status_kib("VmRSS");
    QList<DuplicateResultRow> rows = make_rows(count, distinct_names);
    const long long rss_with_rows = status_kib("VmRSS");

    // One step: the change, as the tab makes it, until its rows are shown (a large
    // table sorts and filters in the background: the step lasts until the model
    // has applied what was asked), then the window painted again. Wall time is
    // what a user waits; the window thread's CPU time over the step is what it
    // costs the window, unaffected by other work on the machine; the longest
    // stall is the longest the window could not answer meanwhile.
    StallProbe probe;
    auto step = [&](const std::function<void()>& change) {
        QElapsedTimer wall;
        const double cpu_start = thread_cpu_ms();
        wall.start();
        probe.reset();
        change();
        if (results.model->busy()) {
            QEventLoop loop;
            QTimer poll;
            QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
                if (!results.model->busy()) {
                    loop.quit();
                }
            });
            poll.start(1);
            loop.exec();
        }
        view->viewport()->repaint();
        view->horizontalHeader()->viewport()->repaint();
        QCoreApplication::processEvents();
        const double cpu = thread_cpu_ms() - cpu_start;
        return Timing{static_cast<double>(wall.nsecsElapsed()) / 1e6, cpu, probe.longest_ms()};
    };
    Timing worst;
    auto record = [&worst](const Timing& t) {
        worst.wall_ms = std::max(worst.wall_ms, t.wall_ms);
        worst.cpu_ms = std::max(worst.cpu_ms, t.cpu_ms);
        worst.longest_stall_ms = std::max(worst.longest_stall_ms, t.longest_stall_ms);
        return QStringLiteral("{\"wall_ms\": %1, \"cpu_ms\": %2, \"longest_stall_ms\": %3}")
            .arg(number(t.wall_ms), number(t.cpu_ms), number(t.longest_stall_ms));
    };
    // What the tab does: a filter asked for, its rows counted once shown.
    int applied = -1;
    QObject::connect(results.model, &ResultsModel::filter_applied,
                     [&applied](int visible) { applied = visible; });
    auto filter = [&](const QString& text, bool hide_empty) {
        applied = -1;
        results.request_filter(ResultFilter{text, std::nullopt, hide_empty});
    };
    // The tab fills the table, then re-applies its filter at once.
    std::vector<Timing> loads;
    for (int r = 0; r < repeats; ++r) {
        results.clear_results();
        loads.push_back(step([&] {
            results.populate_results(rows);
            filter(QString(), false);
        }));
    }
    const QString load_json = record(median(loads));
    // A selected row and a current cell, as a user leaves them.
    view->selectRow(count / 2);

    // What a header click does (sortByColumn would sort twice in Qt 6.4): each
    // column ascending, then descending, the pair repeated.
    QStringList sort_parts;
    for (int column = 0; column <= ResultsModel::MODIFIED; ++column) {
        std::vector<Timing> up;
        std::vector<Timing> down;
        for (int r = 0; r < repeats; ++r) {
            up.push_back(step(
                [&] { view->horizontalHeader()->setSortIndicator(column, Qt::AscendingOrder); }));
            down.push_back(step(
                [&] { view->horizontalHeader()->setSortIndicator(column, Qt::DescendingOrder); }));
        }
        const QString label = QString::fromLatin1(ResultsModel::COLUMN_LABELS[column]);
        sort_parts << QStringLiteral("\"%1 asc\": %2").arg(label, record(median(up)))
                   << QStringLiteral("\"%1 desc\": %2").arg(label, record(median(down)));
    }

    int shown = 0;
    int shown_wide = 0;
    int shown_cleared = 0;
    std::vector<Timing> filters;
    std::vector<Timing> wide_filters;
    std::vector<Timing> clears;
    for (int r = 0; r < repeats; ++r) {
        filters.push_back(step([&] { filter(QStringLiteral("STRASSE"), false); }));
        shown = applied;
        wide_filters.push_back(step([&] { filter(QStringLiteral("2"), true); }));
        shown_wide = applied;
        clears.push_back(step([&] { filter(QString(), false); }));
        shown_cleared = applied;
    }
    const QString filter_json = record(median(filters));
    const QString wide_json = record(median(wide_filters));
    const QString clear_json = record(median(clears));

    const long long peak = status_kib("VmHWM");
    const long long rss_end = status_kib("VmRSS");
    const double table_bytes_per_row =
        static_cast<double>(peak - rss_with_rows) * 1024.0 / static_cast<double>(count);
    const double rows_bytes_per_row =
        static_cast<double>(rss_with_rows - rss_before_rows) * 1024.0 / static_cast<double>(count);

    const QString json =
        QStringLiteral("{\"rows\": %1, \"repeats\": %2, \"load\": %3, \"sort\": {%4}, "
                       "\"filter\": %5, \"filter_rows\": %6, \"filter_wide\": %7, "
                       "\"filter_wide_rows\": %8, \"clear_filter\": %9, \"cleared_rows\": %10, "
                       "\"worst\": %11, \"peak_rss_kib\": %12, \"rss_end_kib\": %13, "
                       "\"rss_before_rows_kib\": %14, \"rss_with_rows_kib\": %15, "
                       "\"rows_bytes_per_row\": %16, \"table_bytes_per_row\": %17}")
            .arg(count)
            .arg(repeats)
            .arg(load_json, sort_parts.join(QStringLiteral(", ")), filter_json)
            .arg(shown)
            .arg(wide_json)
            .arg(shown_wide)
            .arg(clear_json)
            .arg(shown_cleared)
            .arg(QStringLiteral("{\"wall_ms\": %1, \"cpu_ms\": %2, \"longest_stall_ms\": %3}")
                     .arg(number(worst.wall_ms), number(worst.cpu_ms),
                          number(worst.longest_stall_ms)))
            .arg(peak)
            .arg(rss_end)
            .arg(rss_before_rows)
            .arg(rss_with_rows)
            .arg(number(rows_bytes_per_row), number(table_bytes_per_row));
    std::printf("%s\n", qUtf8Printable(json));
    return 0;
}
