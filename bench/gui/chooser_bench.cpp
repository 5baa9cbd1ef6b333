// mervak-bench-choosers: opens one of the two duplicate-set choosers on a large
// result, in a shown (offscreen) dialog with the theme applied, and times what a
// user does there, each step until the dialog has painted again: the opening
// (construction, show, first paint), every entry of the Select menu and a tick by
// hand. Prints one JSON object, with the memory used.
//
//   mervak-bench-choosers [--chooser move|copy] [--sets N] [--folders N] [--repeat N]
//                         [--open-only]
//
// --folders spreads the copies over N album folders (by default a few hundred
// folders of a photo and document tree); --open-only times the opening and the
// folder submenu alone (no rules, a null tick).

#include "gui/dialogs/internal_duplicates_dialog.h"
#include "gui/dialogs/select_copy_files_dialog.h"
#include "gui/settings.h"
#include "gui/theme/loader.h"
#include "utils/json_writer.h"
#include "window_bench.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QPushButton>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace mervak;
using namespace mervak::bench;

namespace {

constexpr int EXIT_USAGE = 2;

// N sets of 2 to 5 copies under a few hundred folders of a photo and document
// tree (or spread over `folders` album folders), dated, one set in seventeen of
// empty files, in the worker's map order.
DuplicateSets make_sets(int count, int album_folders) {
    static const char* const folders[] = {"Pictures/Trips", "Documents/Archive", "Music/Albums",
                                          "Downloads", "Projects/Old Backups"};
    static const char* const stems[] = {"IMG_", "report ", "track-", "scan", "invoice_"};
    static const char* const ends[] = {".jpg", ".pdf", ".flac", ".png", ".xlsx"};
    DuplicateSets sets;
    for (int set = 1; set <= count; ++set) {
        const int copies = 2 + set % 4;
        const int kind = set % 5;
        const std::int64_t size = set % 17 == 0 ? 0 : (std::int64_t(set) * 7919) % 50000000 + 1;
        const QString name = QString::fromLatin1(stems[kind]) + QString::number(set) +
                             QString::fromLatin1(ends[kind]);
        QList<DuplicateFileInfo> infos;
        for (int c = 0; c < copies; ++c) {
            DuplicateFileInfo info;
            if (album_folders > 0) {
                const int album = int((std::int64_t(set) * 7919 + c * 104729) % album_folders);
                info.path = QStringLiteral("/home/ada/Pictures/Archive %1/Album %2/%3")
                                .arg(2000 + album % 20)
                                .arg(album, 4, 10, QLatin1Char('0'))
                                .arg(name);
            } else {
                info.path = QStringLiteral("/home/ada/%1/%2/%3/%4")
                                .arg(QString::fromLatin1(folders[(kind + c) % 5]))
                                .arg(2000 + set % 25)
                                .arg(c == 0 ? QStringLiteral("originals")
                                            : QStringLiteral("copies %1").arg(c))
                                .arg(name);
            }
            info.size = size;
            info.modified = 1.5e9 + double(set) * 37 + double((c * 7) % copies);
            infos.append(info);
        }
        sets[QStringLiteral("%1").arg(set, 64, 16, QLatin1Char('0'))] = infos;
    }
    return sets;
}

// The change, then the events it posted (layout requests, updates) and a paint of
// the whole dialog: what stands between a user's action and its picture.
Timing step(QWidget* dialog, const std::function<void()>& change) {
    QElapsedTimer wall;
    const double cpu = thread_cpu_ms();
    wall.start();
    change();
    QCoreApplication::processEvents();
    dialog->repaint();
    QCoreApplication::processEvents();
    return Timing{double(wall.nsecsElapsed()) / 1e6, thread_cpu_ms() - cpu};
}

QString timing_json(const Timing& t) {
    return json::Object()
        .add(QStringLiteral("wall_ms"), json::number(std::round(t.wall_ms * 10) / 10))
        .add(QStringLiteral("cpu_ms"), json::number(std::round(t.cpu_ms * 10) / 10))
        .text();
}

// The Select menu's folder submenu opened as hovering its entry opens it, until
// it has painted; `entries` is what it lists. Both menus are closed afterwards.
Timing open_folder_submenu(QPushButton* select, qsizetype* entries) {
    QMenu* menu = select->menu();
    QMenu* submenu = nullptr;
    for (QAction* action : menu->actions()) {
        if (action->menu() != nullptr) {
            submenu = action->menu();
        }
    }
    if (submenu == nullptr) {
        return {};
    }
    menu->popup(select->mapToGlobal(QPoint(0, 0)));
    QCoreApplication::processEvents();
    QElapsedTimer wall;
    const double cpu = thread_cpu_ms();
    wall.start();
    menu->setActiveAction(submenu->menuAction());
    for (int turn = 0; turn < 1000 && !submenu->isVisible(); ++turn) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    submenu->repaint();
    QCoreApplication::processEvents();
    const Timing opened{double(wall.nsecsElapsed()) / 1e6, thread_cpu_ms() - cpu};
    // A list of the folders inside the submenu, or one entry per folder.
    const auto* list = submenu->findChild<QListView*>();
    *entries = list != nullptr ? list->model()->rowCount() : submenu->actions().size();
    submenu->hide();
    menu->hide();
    QCoreApplication::processEvents();
    return opened;
}

// A user's click on a copy's row.
void click(DuplicateSetsView* view, int set, int copy) {
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier,
                      view->copy_rect(set, copy).center());
}

// What the bench asks of a chooser, the same for both.
struct Chooser {
    std::unique_ptr<MervakDialog> dialog;
    std::vector<std::pair<QString, std::function<void()>>> rules;
    std::function<void()> tick;
    // What the dialog shows of the choice: the count line, or the chosen copies.
    std::function<QString()> state;
    QPushButton* select = nullptr;
};

Chooser open_chooser(const QString& kind, const DuplicateSets& sets) {
    Chooser chooser;
    const QString folder = parent_folder(sets.entries().front().second.front().path);
    if (kind == QLatin1String("move")) {
        auto* dialog = new InternalDuplicatesDialog(sets);
        chooser.dialog.reset(dialog);
        for (KeepRule rule : KEEP_RULES) {
            chooser.rules.emplace_back(keep_rule_label(rule).remove(u'&'),
                                       [dialog, rule] { dialog->keep_in_every_set(rule); });
        }
        chooser.rules.emplace_back(QStringLiteral("folder"), [dialog, folder] {
            dialog->keep_in_every_set_in_folder(folder);
        });
        chooser.rules.emplace_back(QStringLiteral("invert"),
                                   [dialog] { dialog->invert_every_set(); });
        chooser.select = dialog->keep_rules_button;
        // The second copy of the first set, ticked and unticked by a click.
        chooser.tick = [dialog] { click(dialog->sets_view(), 0, 1); };
        chooser.state = [dialog] { return dialog->count_label->text(); };
    } else {
        auto* dialog = new SelectCopyFilesDialog(sets);
        chooser.dialog.reset(dialog);
        for (KeepRule rule : KEEP_RULES) {
            chooser.rules.emplace_back(keep_rule_label(rule).remove(u'&'),
                                       [dialog, rule] { dialog->choose_in_every_set(rule); });
        }
        chooser.rules.emplace_back(QStringLiteral("folder"), [dialog, folder] {
            dialog->choose_in_every_set_in_folder(folder);
        });
        chooser.select = dialog->keep_rules_button;
        // The first set's choice moved by a click between its first two copies.
        chooser.tick = [dialog, n = 0]() mutable { click(dialog->sets_view(), 0, (n++) % 2); };
        chooser.state = [dialog] {
            return QStringLiteral("%1 files chosen").arg(dialog->chosen_paths().size());
        };
    }
    chooser.dialog->show();
    return chooser;
}

} // namespace

int main(int argc, char* argv[]) {
    bench::start_like_the_program();
    bench::use_offscreen_unless_set();
    QApplication app(argc, argv);

    QString kind = QStringLiteral("move");
    int count = 20000;
    int album_folders = 0;
    int repeats = 5;
    bool open_only = false;
    const QStringList args = QCoreApplication::arguments().mid(1);
    for (int i = 0; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--chooser") && i + 1 < args.size()) {
            kind = args[++i];
        } else if (args[i] == QLatin1String("--sets") && i + 1 < args.size()) {
            count = args[++i].toInt();
        } else if (args[i] == QLatin1String("--folders") && i + 1 < args.size()) {
            album_folders = args[++i].toInt();
            if (album_folders <= 0) {
                count = 0;
                break;
            }
        } else if (args[i] == QLatin1String("--repeat") && i + 1 < args.size()) {
            repeats = args[++i].toInt();
        } else if (args[i] == QLatin1String("--open-only")) {
            open_only = true;
        } else {
            count = 0;
            break;
        }
    }
    if (count <= 0 || repeats <= 0 ||
        (kind != QLatin1String("move") && kind != QLatin1String("copy"))) {
        std::fprintf(stderr, "usage: mervak-bench-choosers [--chooser move|copy] [--sets N] "
                             "[--folders N] [--repeat N] [--open-only]\n");
        return EXIT_USAGE;
    }

    bench::dress_like_the_program(app, theme());

    const long long rss_start = status_kib("VmRSS");
    const DuplicateSets sets = make_sets(count, album_folders);
    qsizetype copies = 0;
    for (const auto& entry : sets) {
        copies += entry.second.size();
    }
    const long long rss_with_sets = status_kib("VmRSS");

    // Opened anew each time, as every run of a tab does; the last one stays open.
    std::vector<Timing> opens;
    Chooser chooser;
    for (int r = 0; r < repeats; ++r) {
        chooser = Chooser();
        QCoreApplication::processEvents();
        QElapsedTimer wall;
        const double cpu = thread_cpu_ms();
        wall.start();
        chooser = open_chooser(kind, sets);
        QCoreApplication::processEvents();
        chooser.dialog->repaint();
        QCoreApplication::processEvents();
        opens.push_back(Timing{double(wall.nsecsElapsed()) / 1e6, thread_cpu_ms() - cpu});
    }
    const long long rss_open = status_kib("VmRSS");
    QWidget* dialog = chooser.dialog.get();
    // The folder submenu as the user first opens it, and once more: no sooner than
    // half a second after the opening, as a hand needs that long to reach it.
    settle(500);
    qsizetype folder_entries = 0;
    const Timing first_submenu = open_folder_submenu(chooser.select, &folder_entries);
    const Timing submenu_again = open_folder_submenu(chooser.select, &folder_entries);

    json::Object rules;
    QString after_first_rule;
    Timing worst;
    if (open_only) {
        chooser.rules.clear();
    }
    for (const auto& [name, apply] : chooser.rules) {
        std::vector<Timing> runs;
        for (int r = 0; r < repeats; ++r) {
            runs.push_back(step(dialog, apply));
        }
        if (after_first_rule.isEmpty()) {
            after_first_rule = chooser.state();
        }
        const Timing t = median(runs);
        worst.wall_ms = std::max(worst.wall_ms, t.wall_ms);
        worst.cpu_ms = std::max(worst.cpu_ms, t.cpu_ms);
        rules.add(name, timing_json(t));
    }
    QString tick_json = json::null();
    if (!open_only) {
        std::vector<Timing> ticks;
        for (int r = 0; r < repeats * 2; ++r) {
            ticks.push_back(step(dialog, chooser.tick));
        }
        const Timing tick = median(ticks);
        worst.wall_ms = std::max(worst.wall_ms, tick.wall_ms);
        worst.cpu_ms = std::max(worst.cpu_ms, tick.cpu_ms);
        tick_json = timing_json(tick);
    }

    const long long peak = status_kib("VmHWM");
    const QString out =
        json::Object()
            .add_string(QStringLiteral("chooser"), kind)
            .add(QStringLiteral("sets"), json::number(std::int64_t(count)))
            .add(QStringLiteral("copies"), json::number(std::int64_t(copies)))
            .add(QStringLiteral("repeats"), json::number(std::int64_t(repeats)))
            .add(QStringLiteral("open"), timing_json(median(opens)))
            .add(QStringLiteral("folder_submenu"),
                 json::Object()
                     .add(QStringLiteral("entries"), json::number(std::int64_t(folder_entries)))
                     .add(QStringLiteral("first"), timing_json(first_submenu))
                     .add(QStringLiteral("again"), timing_json(submenu_again))
                     .text())
            .add(QStringLiteral("rules"), rules.text())
            .add(QStringLiteral("tick"), tick_json)
            .add_string(QStringLiteral("after_first_rule"), after_first_rule)
            .add(QStringLiteral("worst_change"), timing_json(worst))
            .add(QStringLiteral("rss_start_kib"), json::number(std::int64_t(rss_start)))
            .add(QStringLiteral("rss_with_sets_kib"), json::number(std::int64_t(rss_with_sets)))
            .add(QStringLiteral("rss_open_kib"), json::number(std::int64_t(rss_open)))
            .add(QStringLiteral("peak_rss_kib"), json::number(std::int64_t(peak)))
            .add(QStringLiteral("chooser_peak_kib"),
                 json::number(std::int64_t(peak - rss_with_sets)))
            .text();
    std::printf("%s\n", qUtf8Printable(out));
    return 0;
}
