// mervak-bench-notes: opens the real update dialog offscreen on an offer whose
// signed manifest carries many release notes, the way the start-up offer does,
// and prints one JSON object: how long the window thread was busy opening it,
// scrolling its notes to the end and closing it, what the notes view holds, and
// the peak resident memory.
//
//   mervak-bench-notes [--notes N] [--chars N]
//
// N notes (default 20,000), each a lead of a few words and a text of about
// --chars characters (default 120).

#include "gui/dialogs/update_dialog.h"
#include "gui/theme/loader.h"
#include "gui/widgets/release_notes_view.h"
#include "utils/json_writer.h"
#include "utils/logging.h"
#include "window_bench.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <cstdio>
#include <memory>

using namespace mervak;
using namespace mervak::bench;

namespace {

constexpr int EXIT_USAGE = 2;

int usage(const char* message) {
    std::fprintf(stderr, "mervak-bench-notes: %s\n", message);
    std::fprintf(stderr, "usage:\n  mervak-bench-notes [--notes N] [--chars N]\n");
    return EXIT_USAGE;
}

UpdateManifest offer(int notes, int chars) {
    UpdateManifest m{QStringLiteral("1.2.0"),
                     QStringLiteral("https://127.0.0.1/Mervak.exe"),
                     QString(64, u'a'),
                     89478485,
                     {}};
    const QString words = QStringLiteral("Folders with many files list sooner, and so on. ");
    QString text;
    while (text.size() < chars) {
        text += words;
    }
    text.truncate(chars);
    m.notes.reserve(notes);
    for (int i = 1; i <= notes; ++i) {
        m.notes.append({QStringLiteral("Change %1.").arg(i), text});
    }
    return m;
}

// Milliseconds `step` kept the window thread, the events it posted included.
template <typename Step> qint64 timed(Step step) {
    QElapsedTimer clock;
    clock.start();
    step();
    QCoreApplication::processEvents();
    return clock.elapsed();
}

} // namespace

int main(int argc, char* argv[]) {
    bench::start_like_the_program();
    bench::use_offscreen_unless_set();
    install_log_handler();
    QApplication app(argc, argv);
    bench::dress_like_the_program(app, QStringLiteral("dark"));

    int notes = 20000;
    int chars = 120;
    const QStringList args = QCoreApplication::arguments().mid(1);
    for (qsizetype i = 0; i < args.size(); ++i) {
        bool ok = i + 1 < args.size();
        int value = ok ? args[i + 1].toInt(&ok) : 0;
        ok = ok && value >= 0;
        if (args[i] == QLatin1String("--notes") && ok) {
            notes = value;
        } else if (args[i] == QLatin1String("--chars") && ok) {
            chars = value;
        } else {
            return usage("bad argument");
        }
        ++i;
    }

    const UpdateManifest manifest = offer(notes, chars);
    UpdateDialogServices services;
    services.announce = [](QObject*, const QString&) {};
    std::unique_ptr<UpdateDialog> dialog;
    const qint64 open_ms = timed([&] {
        dialog = std::make_unique<UpdateDialog>(nullptr, manifest, services);
        dialog->show();
        dialog->grab();
    });

    ReleaseNotesView* view = dialog->notes();
    QScrollBar* scroll = view->notes_area()->verticalScrollBar();
    const qint64 scroll_ms = timed([&] {
        scroll->setValue(scroll->maximum());
        dialog->grab();
    });
    const int rows = view->rows() != nullptr ? view->rows()->count() : 0;
    const auto labels = view->notes_area()->widget()->findChildren<QLabel*>().size();
    const int well_height = view->notes_area()->height();
    const long rss = peak_rss_kib();
    const qint64 close_ms = timed([&] {
        dialog->reject();
        dialog.reset();
    });

    const QString out =
        json::Object()
            .add(QStringLiteral("notes"), json::number(static_cast<std::int64_t>(notes)))
            .add(QStringLiteral("chars_per_note"), json::number(static_cast<std::int64_t>(chars)))
            .add(QStringLiteral("open_ms"), json::number(static_cast<std::int64_t>(open_ms)))
            .add(QStringLiteral("scroll_to_end_ms"),
                 json::number(static_cast<std::int64_t>(scroll_ms)))
            .add(QStringLiteral("close_ms"), json::number(static_cast<std::int64_t>(close_ms)))
            .add(QStringLiteral("rows"), json::number(static_cast<std::int64_t>(rows)))
            .add(QStringLiteral("labels"), json::number(static_cast<std::int64_t>(labels)))
            .add(QStringLiteral("well_height"),
                 json::number(static_cast<std::int64_t>(well_height)))
            .add(QStringLiteral("peak_rss_kib"), json::number(static_cast<std::int64_t>(rss)))
            .text();
    std::printf("%s\n", out.toUtf8().constData());
    return 0;
}
