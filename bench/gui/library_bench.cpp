// mervak-bench-gui library: makes a photo library on disk (once per size, kept in
// the work folder), then works it as a user does, through the real tabs in one
// window with a run coordinator: finds its duplicates on the Analyze Duplicates
// tab, compares its two halves there, sorts the comparison by LOCATION and
// FILENAME, types in the filter at a normal and at a fast pace and clears it, opens
// the Move Duplicates chooser on every set and its folder submenu, opens the copy
// chooser and starts the copy, and types a folder's path into the folder picker
// and presses Enter. A 10 ms timer on the window thread records every gap between
// its ticks: each step's longest stall is the longest gap while it lasts.
//
//   mervak-bench-gui library [--work DIR] [--files N] [--sets N] [--folders N]
//                            [--zoom Z] [--only STEP,...]
//
// STEP: duplicates, compare, sort, zoom, select, typing, move, copy, picker (all by
// default).

#include "library_bench.h"

#include "file_organizer/multi_directory_picker.h"
#include "gui/dialogs/internal_duplicates_dialog.h"
#include "gui/dialogs/select_copy_files_dialog.h"
#include "gui/panels/compare_panel.h"
#include "gui/panels/copy_unique_files_panel.h"
#include "gui/panels/move_duplicates_panel.h"
#include "gui/settings.h"
#include "gui/tab_run_coordinator.h"
#include "gui/theme/loader.h"
#include "gui/theme/scale.h"
#include "gui/widgets/directory_drop.h"
#include "gui/widgets/directory_selector.h"
#include "gui/widgets/inline_progress.h"
#include "gui/widgets/primary_button.h"
#include "gui/workers/folder_locks.h"
#include "gui/workers/revert_moves_worker.h"
#include "move_history/move_history.h"
#include "move_history/run_lock.h"
#include "utils/json_writer.h"
#include "utils/text_format.h"
#include "window_bench.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollArea>
#include <QSet>
#include <QSettings>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <vector>

namespace mervak::bench {

const char LIBRARY_USAGE[] =
    "mervak-bench-gui library [--work DIR] [--files N] [--sets N] [--folders N] [--zoom Z] "
    "[--only STEP,...] [--picker-path DIR] [--shape user|plain] [--chooser-steps yes|no]";

namespace {

constexpr int EXIT_USAGE = 2;
// Gaps shorter than this are not kept: the probe ticks every 10 ms.
constexpr qint64 KEPT_GAP_NS = 15'000'000;

// ---------------------------------------------------------------- the library ----

struct LibraryShape {
    int files = 200000;
    int sets = 20000;
    int folders = 2000;
    // A user's library (names with emoji, quotes, "&", accents and long paths;
    // 2 to 5 copies per set; a few folders of 5,000 to 20,000 files), or the
    // plain one of ASCII names and albums of even size.
    bool user = true;
};

struct Library {
    QString root;      // both halves
    QString first;     // root/A
    QString second;    // root/B
    QString reference; // a few sets' contents, outside the library
    QString edited;    // a folder inside the camera's folder, for the picker
    double made_ms = 0;
};

// Leaf 0 is the camera's own folder, "A/Camera Roll"; the others are albums
// under twenty year folders, ten in each half.
QString leaf_path(const QString& root, const LibraryShape& shape, int leaf) {
    if (leaf == 0) {
        return root + QStringLiteral("/A/Camera Roll");
    }
    const int per_top = std::max(1, shape.folders / 20);
    const int top = std::min(19, leaf / per_top);
    const QString half = top < 10 ? QStringLiteral("A") : QStringLiteral("B");
    const QString top_name = top < 10 ? QStringLiteral("Pictures %1").arg(2010 + top)
                                      : QStringLiteral("Archive %1").arg(2000 + top);
    return root + u'/' + half + u'/' + top_name +
           QStringLiteral("/Album %1").arg(leaf, 4, 10, QChar(u'0'));
}

QString file_name(int index) {
    switch (index % 20) {
    case 0:
        return QStringLiteral("Straße café %1.txt").arg(index, 6, 10, QChar(u'0'));
    case 1:
    case 2:
        return QStringLiteral("Report %1.pdf").arg(index, 6, 10, QChar(u'0'));
    case 3:
        return QStringLiteral("track-%1.flac").arg(index, 6, 10, QChar(u'0'));
    case 4:
    case 5:
        return QStringLiteral("scan %1.png").arg(index, 6, 10, QChar(u'0'));
    default:
        return QStringLiteral("IMG_%1.jpg").arg(index, 6, 10, QChar(u'0'));
    }
}

QByteArray content_of(int id) {
    const int size = 64 + (id * 7919) % 1900;
    const QByteArray unit = QByteArrayLiteral("mervak bench content ") + QByteArray::number(id) +
                            QByteArrayLiteral("\n");
    QByteArray bytes;
    bytes.reserve(size + unit.size());
    while (bytes.size() < size) {
        bytes += unit;
    }
    bytes.truncate(size);
    return bytes;
}

bool write_file(const QString& path, const QByteArray& bytes) {
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        return false;
    }
    const bool whole = ::write(fd, bytes.constData(), static_cast<size_t>(bytes.size())) ==
                       static_cast<ssize_t>(bytes.size());
    return ::close(fd) == 0 && whole;
}

// ------------------------------------------------------------ a user's library ----

// The big folders a user's library holds, with their share of a million files.
struct BigFolder {
    const char16_t* path; // under the root
    int files_per_million;
};
constexpr BigFolder BIG_FOLDERS[] = {
    {u"A/Camera Roll", 20000},
    {u"A/Downloads", 12000},
    {u"A/WhatsApp Images 📱", 8000},
    {u"B/Scans & Receipts", 5000},
    {u"B/Old phone backup \"2017\"", 15000},
    {u"A/Pictures/Unsorted — from Mum’s laptop", 6000},
    {u"B/Música/Descargas", 10000},
    {u"A/Screenshots 🖼️", 7000},
};
// Of the small folders' names: a part under the year and a tail.
constexpr const char16_t* ALBUM_NAMES[] = {
    u"Christmas 🎄 at Grandma’s",
    u"Tom & Jerry's birthday",
    u"Café Müller — Straße",
    u"Sigur Rós, Ágætis byrjun",
    u"\"Final\" plans (really final)",
    u"Holiday in Ærøskøbing 🏖️",
    u"Renovation of the old farmhouse in Provence — quotes, invoices and the "
    u"architect’s drawings",
    u"Tax & Bills",
    u"Ça va? Photos de Noël 🎁",
    u"Work/Projects/2021/Clients/Smith & Sons Ltd./Correspondence and contracts",
};
constexpr const char16_t* FILE_STEMS[] = {
    u"IMG_",
    u"Christmas 🎄 ",
    u"Mum's \"best\" recipe ",
    u"Tom & Jerry ",
    u"Café Müller — Straße ",
    u"A very long name that someone saved from a web page about renovating old houses in the "
    u"south of France, part ",
    u"scan ",
    u"Résumé (copy) ",
    u"😀 party ",
    u"DSC",
};
constexpr const char16_t* FILE_ENDS[] = {u".jpg",  u".jpg", u".pdf",  u".mp4",  u".txt",
                                         u".html", u".png", u".docx", u".heic", u".JPG"};

QString user_file_name(int index) {
    const int kind = index % 10;
    return QString::fromUtf16(FILE_STEMS[kind]) + QString::number(index) +
           QString::fromUtf16(FILE_ENDS[kind]);
}

// The leaf folders: the big ones (their files scaled to the library's size) and
// albums under years, with their file counts.
std::vector<std::pair<QString, int>> user_folders(const QString& root, const LibraryShape& shape) {
    std::vector<std::pair<QString, int>> folders;
    const double scale = static_cast<double>(shape.files) / 1e6;
    int left = shape.files;
    // A folder in the camera's folder, for the picker.
    folders.emplace_back(root + QStringLiteral("/A/Camera Roll/Edited"), std::min(20, left));
    left -= folders.back().second;
    for (const BigFolder& big : BIG_FOLDERS) {
        if (static_cast<int>(folders.size()) * 4 >= shape.folders) {
            break;
        }
        const int files =
            std::min(left, std::max(20, static_cast<int>(big.files_per_million * scale)));
        folders.emplace_back(root + u'/' + QString::fromUtf16(big.path), files);
        left -= files;
    }
    const int albums = std::max(1, shape.folders - static_cast<int>(folders.size()));
    const int per_album = left / albums;
    for (int album = 0; album < albums; ++album) {
        const QString half = album % 2 == 0 ? QStringLiteral("A") : QStringLiteral("B");
        const QString name = QString::fromUtf16(ALBUM_NAMES[album % 10]);
        const int files = album == albums - 1 ? left : per_album;
        folders.emplace_back(root + u'/' + half +
                                 QStringLiteral("/Pictures %1/").arg(2000 + album % 25) + name +
                                 QStringLiteral(" %1").arg(album),
                             files);
        left -= files;
    }
    return folders;
}

// The shuffled contents: `sets` contents of 2 to 5 copies, every other file unique.
std::optional<std::vector<int>> library_contents(const LibraryShape& shape, int copies_from) {
    std::vector<int> contents;
    contents.reserve(static_cast<std::size_t>(shape.files));
    for (int set = 0; set < shape.sets; ++set) {
        for (int copy = 0; copy < copies_from + set % (shape.user ? 4 : 3); ++copy) {
            contents.push_back(set);
        }
    }
    if (static_cast<int>(contents.size()) > shape.files) {
        std::fprintf(stderr, "mervak-bench-gui: %d sets need more than %d files\n", shape.sets,
                     shape.files);
        return std::nullopt;
    }
    for (int id = shape.sets; static_cast<int>(contents.size()) < shape.files; ++id) {
        contents.push_back(id);
    }
    std::mt19937 random(20261216);
    std::shuffle(contents.begin(), contents.end(), random);
    return contents;
}

bool make_user_files(const Library& library, const LibraryShape& shape) {
    const std::optional<std::vector<int>> contents = library_contents(shape, 2);
    if (!contents) {
        return false;
    }
    int index = 0;
    for (const auto& [folder, files] : user_folders(library.root, shape)) {
        if (!QDir().mkpath(folder)) {
            std::fprintf(stderr, "mervak-bench-gui: cannot make %s\n", qUtf8Printable(folder));
            return false;
        }
        for (int file = 0; file < files; ++file, ++index) {
            if (!write_file(folder + u'/' + user_file_name(index),
                            content_of((*contents)[static_cast<std::size_t>(index)]))) {
                std::fprintf(stderr, "mervak-bench-gui: cannot write in %s\n",
                             qUtf8Printable(folder));
                return false;
            }
        }
    }
    return true;
}

// The library: `folders` leaf folders in two halves (the camera's folder with a
// fifth of the files and a small "Edited" folder inside it, and albums under
// twenty year folders holding the rest); `sets` contents have 2 to 4 copies each
// in random places, every other file is unique. One set in thirteen also has a
// copy in the reference folder.
std::optional<Library> make_library(const QString& work, const LibraryShape& shape) {
    Library library;
    const QString tag = QStringLiteral("library-%1-%2-%3-%4")
                            .arg(shape.user ? QStringLiteral("user1") : QStringLiteral("v2"))
                            .arg(shape.files)
                            .arg(shape.sets)
                            .arg(shape.folders);
    library.root = QDir::cleanPath(work + u'/' + tag);
    library.first = library.root + QStringLiteral("/A");
    library.second = library.root + QStringLiteral("/B");
    library.reference = library.root + QStringLiteral("-reference");
    library.edited = leaf_path(library.root, shape, 0) + QStringLiteral("/Edited");
    auto made = [&] {
        QDir().mkpath(library.reference);
        for (int set = 0; set < shape.sets; set += 13) {
            write_file(library.reference + QStringLiteral("/kept %1.bin").arg(set),
                       content_of(set));
        }
        write_file(library.root + QStringLiteral(".done"), QByteArrayLiteral("made\n"));
    };
    const QString done = library.root + QStringLiteral(".done");
    if (QFileInfo::exists(done)) {
        return library;
    }
    QElapsedTimer clock;
    clock.start();
    QDir(library.root).removeRecursively();
    QDir(library.reference).removeRecursively();
    if (shape.user) {
        if (!make_user_files(library, shape)) {
            return std::nullopt;
        }
        made();
        library.made_ms = static_cast<double>(clock.nsecsElapsed()) / 1e6;
        return library;
    }
    const std::optional<std::vector<int>> made_contents = library_contents(shape, 2);
    if (!made_contents) {
        return std::nullopt;
    }
    const std::vector<int>& contents = *made_contents;

    // A fifth of the files in the camera's folder, twenty in its "Edited", the
    // rest spread evenly over the albums.
    const int camera = shape.files / 5;
    const int edited = std::min(20, shape.files - camera);
    const int per_album = std::max(1, (shape.files - camera - edited) / (shape.folders - 1));
    auto write_range = [&](const QString& folder, int from, int to) {
        if (!QDir().mkpath(folder)) {
            std::fprintf(stderr, "mervak-bench-gui: cannot make %s\n", qUtf8Printable(folder));
            return false;
        }
        for (int index = from; index < to; ++index) {
            if (!write_file(folder + u'/' + file_name(index),
                            content_of(contents[static_cast<std::size_t>(index)]))) {
                std::fprintf(stderr, "mervak-bench-gui: cannot write in %s\n",
                             qUtf8Printable(folder));
                return false;
            }
        }
        return true;
    };
    if (!write_range(leaf_path(library.root, shape, 0), 0, camera) ||
        !write_range(library.edited, camera, camera + edited)) {
        return std::nullopt;
    }
    for (int leaf = 1; leaf < shape.folders; ++leaf) {
        const int from = camera + edited + (leaf - 1) * per_album;
        const int to = leaf == shape.folders - 1 ? shape.files : from + per_album;
        if (!write_range(leaf_path(library.root, shape, leaf), from, to)) {
            return std::nullopt;
        }
    }
    made();
    library.made_ms = static_cast<double>(clock.nsecsElapsed()) / 1e6;
    return library;
}

// ------------------------------------------------------------------ the probe ----

// The clock every step reads, in nanoseconds.
QElapsedTimer& clock() {
    static QElapsedTimer timer;
    if (!timer.isValid()) {
        timer.start();
        // Where 0 ms of the printed times lies on the monotonic clock, so that
        // perf's samples line up with the gaps.
        if (qEnvironmentVariableIsSet("MERVAK_BENCH_GAPS")) {
            std::fprintf(stderr, "clock starts at %.3f s monotonic\n",
                         static_cast<double>(timer.msecsSinceReference()) / 1e3);
        }
    }
    return timer;
}

qint64 now_ns() {
    return clock().nsecsElapsed();
}

double ms_between(qint64 from, qint64 to) {
    return static_cast<double>(to - from) / 1e6;
}

// A 10 ms timer on the window thread that keeps every gap between its ticks
// longer than 15 ms, with the window thread's CPU time and run-queue wait within
// it, so that a step can ask for the longest gap in its own time. On a loaded
// machine a gap grows with the wait for a core; the CPU time within it is the
// window's own work, and what is neither is time it was blocked.
class GapProbe {
public:
    GapProbe() {
        QObject::connect(&timer_, &QTimer::timeout, [this] { tick(); });
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.start(10);
        last_ = now_ns();
        last_times_ = thread_.read();
    }
    void tick() {
        const qint64 now = now_ns();
        const ThreadTimes times = thread_.read();
        if (now - last_ > KEPT_GAP_NS) {
            const qint64 wait = times.wait_ns >= 0 && last_times_.wait_ns >= 0
                                    ? times.wait_ns - last_times_.wait_ns
                                    : -1'000'000;
            gaps_.push_back({last_, now, times.cpu_ns - last_times_.cpu_ns, wait});
            if (qEnvironmentVariableIsSet("MERVAK_BENCH_GAPS")) {
                std::fprintf(stderr, "gap %.1f ms (%.1f ms CPU, %.1f ms waiting) at %.1f ms\n",
                             ms_between(last_, now), static_cast<double>(gaps_.back().cpu) / 1e6,
                             static_cast<double>(wait) / 1e6, static_cast<double>(last_) / 1e6);
            }
        }
        last_ = now;
        last_times_ = times;
    }
    // The longest gap that overlaps [from, to], in milliseconds; a gap still
    // open counts up to now.
    double longest(qint64 from, qint64 to) { return longest_stall(from, to).ms; }
    // That gap with the window thread's times within it.
    Stall longest_stall(qint64 from, qint64 to) {
        tick();
        const Gap* longest = nullptr;
        for (const Gap& gap : gaps_) {
            if (gap.start <= to && gap.end >= from &&
                (longest == nullptr || gap.end - gap.start > longest->end - longest->start)) {
                longest = &gap;
            }
        }
        if (longest == nullptr) {
            return {};
        }
        return {static_cast<double>(longest->end - longest->start) / 1e6,
                static_cast<double>(longest->cpu) / 1e6, static_cast<double>(longest->wait) / 1e6};
    }

private:
    struct Gap {
        qint64 start;
        qint64 end;
        qint64 cpu;
        qint64 wait;
    };

    QTimer timer_;
    ThreadClock thread_;
    qint64 last_ = 0;
    ThreadTimes last_times_;
    std::vector<Gap> gaps_;
};

void run_until(const std::function<bool()>& done, int timeout_ms = 600000) {
    const qint64 limit = now_ns() + qint64{timeout_ms} * 1'000'000;
    while (!done() && now_ns() < limit) {
        settle(2);
    }
}

// ------------------------------------------------------------------ the window ----

// The tabs as the main window holds them, with a run coordinator.
class LibraryWindow : public QWidget {
public:
    LibraryWindow() : tabs_(new QTabWidget(this)), status_(new QLabel(this)) {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(tabs_, 1);
        layout->addWidget(status_);
        coordinator_ =
            std::make_unique<TabRunCoordinator>(this, tabs_, [this](const QString& text) {
                if (qEnvironmentVariableIsSet("MERVAK_BENCH_GAPS")) {
                    std::fprintf(stderr, "status \"%s\" at %.1f ms\n", qUtf8Printable(text),
                                 static_cast<double>(now_ns()) / 1e6);
                }
                status_->setText(text);
            });
        compare = new ComparePanel;
        move = new MoveDuplicatesPanel;
        copy = new CopyUniqueFilesPanel;
        tabs_->addTab(compare, QStringLiteral("Analyze Duplicates"));
        tabs_->addTab(move, QStringLiteral("Move Duplicates"));
        tabs_->addTab(copy, QStringLiteral("Copy Unique Files"));
        coordinator_->attach(compare);
        coordinator_->attach(move);
        coordinator_->attach(copy);
        resize(1100, 700);
    }
    TabRunCoordinator* run_coordinator() const { return coordinator_.get(); }
    void show_tab(QWidget* panel) { tabs_->setCurrentWidget(panel); }

    ComparePanel* compare;
    MoveDuplicatesPanel* move;
    CopyUniqueFilesPanel* copy;

private:
    QTabWidget* tabs_;
    QLabel* status_;
    std::unique_ptr<TabRunCoordinator> coordinator_;
};

// Calls `answer` once for every modal dialog that opens while it lives, from the
// dialog's own event loop; the answer may wait and must close the dialog.
class ModalHandler {
public:
    using Answer = std::function<void(QWidget* modal)>;
    explicit ModalHandler(Answer answer) : answer_(std::move(answer)) {
        QObject::connect(&timer_, &QTimer::timeout, [this] { poll(); });
        timer_.start(2);
    }

private:
    void poll() {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal == nullptr || busy_ || seen(modal)) {
            return;
        }
        seen_.append(modal);
        busy_ = true;
        answer_(modal);
        busy_ = false;
    }
    // Known as live widgets, not by address: a dialog made where an answered
    // one was freed is a new one.
    bool seen(QWidget* modal) {
        seen_.removeIf([](const QPointer<QWidget>& w) { return w.isNull(); });
        return std::any_of(seen_.begin(), seen_.end(),
                           [modal](const QPointer<QWidget>& w) { return w.data() == modal; });
    }
    QTimer timer_;
    Answer answer_;
    QList<QPointer<QWidget>> seen_;
    bool busy_ = false;
};

QAbstractButton* button_named(QWidget* dialog, const QString& text) {
    for (QAbstractButton* button : dialog->findChildren<QAbstractButton*>()) {
        if (button->isVisible() && button->text().remove(u'&') == text) {
            return button;
        }
    }
    return nullptr;
}

// With MERVAK_BENCH_GAPS set, when the steps of a flow happened.
void mark(const char* what) {
    if (qEnvironmentVariableIsSet("MERVAK_BENCH_GAPS")) {
        std::fprintf(stderr, "%s at %.1f ms\n", what, static_cast<double>(now_ns()) / 1e6);
    }
}

// Answers a question with "Yes" on the next turn; where it is the one named by
// `title`, `confirmed` is when, just before the click.
void answer_yes_timed(QWidget* modal, const QString& title, qint64& confirmed, const char* what) {
    QAbstractButton* yes = button_named(modal, QStringLiteral("Yes"));
    if (yes == nullptr) {
        modal->close();
        return;
    }
    QTimer::singleShot(0, yes, [&confirmed, yes, modal, title, what] {
        if (modal->windowTitle() == title) {
            confirmed = now_ns();
            mark(what);
        }
        yes->click();
    });
}

// Clicks on the next turn, once the answer has returned: a click that opens a
// question is answered by the same handler.
bool click_button(QWidget* dialog, const QString& text) {
    QAbstractButton* button = button_named(dialog, text);
    if (button == nullptr) {
        std::fprintf(stderr, "mervak-bench-gui: no button \"%s\" in \"%s\"\n", qUtf8Printable(text),
                     qUtf8Printable(dialog->windowTitle()));
        dialog->close();
        return false;
    }
    QTimer::singleShot(0, button, [button] { button->click(); });
    return true;
}

// Clicks the run button and waits until the strip ends the run; `ended_at` is
// when it did, inside the slot that ended it.
double run_tab(QWidget* panel, InlineProgress* progress, QAbstractButton* button,
               qint64* ended_at = nullptr) {
    QEventLoop loop;
    bool ended = false;
    const auto connection = QObject::connect(progress, &InlineProgress::run_ended, &loop, [&] {
        ended = true;
        if (ended_at != nullptr) {
            *ended_at = now_ns();
        }
        loop.quit();
    });
    const qint64 start = now_ns();
    QTimer::singleShot(0, panel, [button] { QTest::mouseClick(button, Qt::LeftButton); });
    loop.exec();
    QObject::disconnect(connection);
    return ended ? ms_between(start, now_ns()) : -1;
}

QString number(double value) {
    return json::number(std::round(value * 10) / 10);
}

QString number(qint64 value) {
    return json::number(static_cast<std::int64_t>(value));
}

// "<key>_ms" with the window thread's CPU, run-queue wait and blocked time within
// that stall as "<key>_cpu_ms", "<key>_wait_ms" and "<key>_blocked_ms"; -1 for all
// when the step did not happen.
json::Object& add_stall(json::Object& out, const QString& key, std::optional<Stall> stall) {
    const Stall s = stall.value_or(Stall{-1, -1, -1});
    return out.add(key + QStringLiteral("_ms"), number(s.ms))
        .add(key + QStringLiteral("_cpu_ms"), number(s.cpu_ms))
        .add(key + QStringLiteral("_wait_ms"), number(s.wait_ms))
        .add(key + QStringLiteral("_blocked_ms"), number(stall ? s.blocked_ms() : -1.0));
}

// ---------------------------------------------------------- the compare tab ----

struct TypedText {
    QString text;
    int interval_ms = 0;
};

// Types `text` into `field` at one key per `interval_ms`, as the keyboard delivers
// them: keys that fell due while the window was busy arrive one after another.
void type_text(QLineEdit* field, const TypedText& typed) {
    const qint64 start = now_ns();
    qsizetype sent = 0;
    QTimer typist;
    QObject::connect(&typist, &QTimer::timeout, [&] {
        const qint64 due = (now_ns() - start) / (qint64{typed.interval_ms} * 1'000'000) + 1;
        while (sent < typed.text.size() && sent < due) {
            QTest::keyClick(field, typed.text.at(sent).toLatin1());
            ++sent;
        }
    });
    typist.start(1);
    run_until([&] { return sent >= typed.text.size(); });
}

using NamedRows = std::vector<std::pair<QString, RowLocation>>;

// The rows a filter text leaves, counted apart from the table: file name or the
// whole location text holds the folded text. Rows of one folder that share the
// other side's folders have one location text: it is made and folded once.
qint64 expected_rows(const NamedRows& rows, const QString& text) {
    const QString folded = full_case_fold(text);
    QHash<std::pair<QString, const QChar*>, bool> holds;
    return std::count_if(rows.begin(), rows.end(), [&](const auto& row) {
        if (full_case_fold(row.first).contains(folded)) {
            return true;
        }
        const RowLocation& location = row.second;
        const std::pair<QString, const QChar*> key{
            location.own(), location.in_both() ? location.others().constData() : nullptr};
        auto known = holds.constFind(key);
        if (known == holds.constEnd()) {
            known = holds.insert(key, full_case_fold(location.text()).contains(folded));
        }
        return *known;
    });
}

QString typing_json(GapProbe& probe, ComparePanel* panel, const NamedRows& rows,
                    const TypedText& typed) {
    // Counted before the first key: the count is the bench's own work.
    const QString wanted =
        group_thousands(expected_rows(rows, typed.text)) + QStringLiteral(" of ") +
        group_thousands(static_cast<std::int64_t>(rows.size())) + QStringLiteral(" rows");
    QLineEdit* field = panel->search_input();
    field->setFocus();
    settle(100);
    const qint64 start = now_ns();
    type_text(field, typed);
    const qint64 typed_at = now_ns();
    run_until([&] { return panel->row_count_label()->text() == wanted; }, 20000);
    const qint64 shown_at = now_ns();
    settle(300);
    return json::Object()
        .add_string(QStringLiteral("text"), typed.text)
        .add(QStringLiteral("key_interval_ms"), number(qint64{typed.interval_ms}))
        .add(QStringLiteral("typing_ms"), number(ms_between(start, typed_at)))
        .add(QStringLiteral("last_key_to_rows_ms"), number(ms_between(typed_at, shown_at)))
        .add_string(QStringLiteral("rows"), panel->row_count_label()->text())
        .add(QStringLiteral("rows_as_expected"),
             json::boolean(panel->row_count_label()->text() == wanted))
        .add(QStringLiteral("longest_stall_ms"), number(probe.longest(start, now_ns())))
        .text();
}

QString clear_json(GapProbe& probe, ComparePanel* panel, qint64 total) {
    QLineEdit* field = panel->search_input();
    const qint64 start = now_ns();
    QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(field, Qt::Key_Backspace);
    const QString wanted = group_thousands(total) + QStringLiteral(" of ") +
                           group_thousands(total) + QStringLiteral(" rows");
    run_until([&] { return panel->row_count_label()->text() == wanted; }, 20000);
    const qint64 shown_at = now_ns();
    settle(300);
    return json::Object()
        .add(QStringLiteral("to_rows_ms"), number(ms_between(start, shown_at)))
        .add(QStringLiteral("rows_as_expected"),
             json::boolean(panel->row_count_label()->text() == wanted))
        .add(QStringLiteral("longest_stall_ms"), number(probe.longest(start, now_ns())))
        .text();
}

// Runs the tab, then reports the run and the stall of showing its rows (the
// gap around the end of the run, where the result fills the table).
QString compare_run_json(GapProbe& probe, ComparePanel* panel) {
    settle(100);
    const qint64 start = now_ns();
    qint64 ended = 0;
    const double run_ms = run_tab(panel, panel->progress(), panel->compare_button(), &ended);
    settle(300);
    // The click starts the run; what the tab does then (the last rows let go)
    // lasts into the first second.
    const qint64 started =
        ended > 0 ? std::min(ended, start + 1'000'000'000) : start + 1'000'000'000;
    json::Object out;
    out.add(QStringLiteral("run_ms"), number(run_ms))
        .add(QStringLiteral("rows"), number(qint64{panel->results_table()->total_row_count()}));
    add_stall(out, QStringLiteral("start_longest_stall"), probe.longest_stall(start, started));
    add_stall(out, QStringLiteral("fill_longest_stall"),
              probe.longest_stall(ended - 1'000'000, ended + 1'000'000));
    return out.add(QStringLiteral("run_longest_stall_ms"), number(probe.longest(start, now_ns())))
        .text();
}

QString sort_json(GapProbe& probe, ComparePanel* panel, int column) {
    QHeaderView* header = panel->results_table()->table->horizontalHeader();
    settle(100);
    const qint64 start = now_ns();
    QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::NoModifier,
                      QPoint(header->sectionViewportPosition(column) + 10, header->height() / 2));
    ResultsModel* model = panel->results_table()->model;
    run_until([&] { return !model->busy(); }, 20000);
    const qint64 sorted = now_ns();
    settle(300);
    json::Object out;
    out.add(QStringLiteral("to_sorted_ms"), number(ms_between(start, sorted)));
    add_stall(out, QStringLiteral("longest_stall"), probe.longest_stall(start, now_ns()));
    return out.text();
}

// When a widget inside `root` last painted, counted from the clock every step reads.
class PaintWatch : public QObject {
public:
    explicit PaintWatch(QWidget* root) : root_(root) { qApp->installEventFilter(this); }
    ~PaintWatch() override { qApp->removeEventFilter(this); }
    bool wait_painted(qint64 since, int timeout_ms = 10000) {
        run_until([&] { return last_paint > since; }, timeout_ms);
        return last_paint > since;
    }
    qint64 last_paint = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && qEnvironmentVariableIsSet("MERVAK_BENCH_PAINTS")) {
            std::fprintf(stderr, "paint %s\n", watched->metaObject()->className());
        }
        if (event->type() == QEvent::Paint && watched->isWidgetType() && root_ != nullptr &&
            root_->isAncestorOf(static_cast<QWidget*>(watched))) {
            last_paint = now_ns();
        }
        return false;
    }

private:
    QPointer<QWidget> root_;
};

// One window step: `action`, until the table has painted again, with the
// longest stall from the action to 300 ms after that paint.
QString window_step_json(GapProbe& probe, PaintWatch& paints, const std::function<void()>& action) {
    settle(200);
    const qint64 start = now_ns();
    action();
    const bool painted = paints.wait_painted(start, 20000);
    const qint64 shown = paints.last_paint;
    settle(300);
    json::Object out;
    out.add(QStringLiteral("to_painted_ms"), number(painted ? ms_between(start, shown) : -1.0));
    add_stall(out, QStringLiteral("longest_stall"), probe.longest_stall(start, now_ns()));
    return out.text();
}

// Scrolls the tab so that the table's rows are on screen, as a user looking at
// them has it.
void show_table(ComparePanel* panel) {
    QTableView* table = panel->results_table()->table;
    for (QWidget* up = table->parentWidget(); up != nullptr; up = up->parentWidget()) {
        if (auto* area = qobject_cast<QScrollArea*>(up)) {
            area->ensureWidgetVisible(table, 0, 0);
        }
    }
    settle(200);
}

// Zoom steps with the results shown, as View > Zoom In and Zoom Out make them:
// two steps in, then two out.
QString zoom_json(GapProbe& probe, QWidget* window, ComparePanel* panel) {
    show_table(panel);
    PaintWatch paints(window);
    json::Object out;
    const std::pair<const char*, int> steps[] = {
        {"in", 1}, {"in_again", 1}, {"out", -1}, {"out_again", -1}};
    for (const auto& [name, direction] : steps) {
        out.add(QString::fromLatin1(name), window_step_json(probe, paints, [&, direction] {
                    set_ui_scale(stepped_ui_scale(ui_scale(), direction));
                    apply_zoom(*qApp, QStringLiteral("dark"), window);
                }));
    }
    return out.add(QStringLiteral("zoom_after"), number(ui_scale())).text();
}

// Every row selected with Ctrl+A, the context menu opened on a selected row and
// closed with Escape, then a sort by SIZE with every row still selected.
QString selected_rows_json(GapProbe& probe, ComparePanel* panel) {
    QTableView* table = panel->results_table()->table;
    show_table(panel);
    PaintWatch paints(table);
    table->setFocus();
    json::Object out;
    out.add(QStringLiteral("select_all"), window_step_json(probe, paints, [table] {
                QTest::keyClick(table, Qt::Key_A, Qt::ControlModifier);
            }));
    // Read at both ends, not counted: a count walks every row.
    QItemSelectionModel* selection = table->selectionModel();
    const int rows = table->model()->rowCount();
    out.add(QStringLiteral("all_selected"), json::boolean(rows > 0 && selection->isRowSelected(0) &&
                                                          selection->isRowSelected(rows - 1)));
    // The menu runs its own loop: it is closed from a timer 200 ms after it painted.
    class MenuPaints : public QObject {
    public:
        MenuPaints() { qApp->installEventFilter(this); }
        ~MenuPaints() override { qApp->removeEventFilter(this); }
        qint64 last_paint = 0;

    protected:
        bool eventFilter(QObject* watched, QEvent* event) override {
            if (event->type() == QEvent::Paint && qobject_cast<QMenu*>(watched) != nullptr) {
                last_paint = now_ns();
            }
            return false;
        }
    } menu_paints;
    qint64 menu_painted = 0;
    qint64 closed = 0;
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (menu == nullptr || closed > 0 || menu_paints.last_paint == 0) {
            return;
        }
        if (menu_painted == 0) {
            menu_painted = menu_paints.last_paint;
        } else if (now_ns() - menu_painted > 200'000'000) {
            closed = now_ns();
            QTest::keyClick(menu, Qt::Key_Escape);
        }
    });
    closer.start(2);
    settle(200);
    const QRect row = table->visualRect(table->model()->index(2, 1));
    const qint64 opened = now_ns();
    QTimer::singleShot(0, table,
                       [table, row] { Q_EMIT table->customContextMenuRequested(row.center()); });
    run_until([&] { return closed > 0 && QApplication::activePopupWidget() == nullptr; }, 20000);
    const qint64 gone = now_ns();
    settle(300);
    closer.stop();
    json::Object menu;
    menu.add(QStringLiteral("to_painted_ms"),
             number(menu_painted > 0 ? ms_between(opened, menu_painted) : -1.0));
    add_stall(menu, QStringLiteral("open_longest_stall"),
              probe.longest_stall(opened, menu_painted > 0 ? menu_painted : gone));
    add_stall(menu, QStringLiteral("close_longest_stall"),
              closed > 0 ? std::optional<Stall>(probe.longest_stall(closed, now_ns()))
                         : std::nullopt);
    out.add(QStringLiteral("context_menu"), menu.text());
    out.add(QStringLiteral("sort_size_selected"), sort_json(probe, panel, ResultsModel::SIZE));
    return out.text();
}

// ------------------------------------------------------------- the choosers ----

struct SubmenuFigures {
    Stall open_stall;
    qsizetype folders = 0;
    int columns = 0;
    bool scrollable = false;
    bool inside_screen = false;
    QRect geometry;
    QRect screen;
    // Entries a user can reach: all of them in a menu that scrolls and stays on
    // the screen, else those drawn on it.
    qsizetype reachable = 0;
    // How much of the chooser the submenu covers, 0 to 1.
    double hides_of_dialog = 0;
};

// Opens the Select menu's folder submenu as hovering its entry does, then closes it.
SubmenuFigures open_folder_submenu(GapProbe& probe, QPushButton* select) {
    SubmenuFigures figures;
    QMenu* menu = select->menu();
    QMenu* submenu = nullptr;
    for (QAction* action : menu->actions()) {
        if (action->menu() != nullptr) {
            submenu = action->menu();
        }
    }
    if (submenu == nullptr) {
        return figures;
    }
    menu->popup(select->mapToGlobal(QPoint(0, 0)));
    settle(200);
    const qint64 start = now_ns();
    menu->setActiveAction(submenu->menuAction());
    run_until([&] { return submenu->isVisible(); }, 5000);
    settle(300);
    figures.open_stall = probe.longest_stall(start, now_ns());
    if (const QWidget* dialog = select->window()) {
        const QRect over = submenu->geometry().intersected(dialog->geometry());
        const double area = static_cast<double>(dialog->width()) * dialog->height();
        figures.hides_of_dialog =
            area > 0 ? static_cast<double>(over.width()) * over.height() / area : 0;
    }
    // A list of folders inside the submenu, or one entry per folder.
    if (const auto* list = submenu->findChild<QListView*>()) {
        figures.folders = list->model()->rowCount();
        figures.scrollable = true;
        figures.geometry = submenu->geometry();
        figures.screen = submenu->screen()->geometry();
        figures.inside_screen = figures.screen.contains(figures.geometry);
        figures.columns = 1;
        figures.reachable = figures.inside_screen ? figures.folders : 0;
        submenu->hide();
        menu->hide();
        settle(100);
        return figures;
    }
    figures.folders = submenu->actions().size();
    figures.scrollable = submenu->style()->styleHint(QStyle::SH_Menu_Scrollable, nullptr, submenu);
    const QRect screen = submenu->screen()->geometry();
    const QRect shown = submenu->geometry();
    // A menu that scrolls may reach a pixel past the screen's edge: its arrows and
    // every entry stay in reach as long as it is no taller or wider than the screen.
    figures.inside_screen = shown.height() <= screen.height() && shown.left() >= screen.left() &&
                            shown.right() <= screen.right();
    figures.geometry = shown;
    figures.screen = screen;
    QSet<int> lefts;
    for (QAction* action : submenu->actions()) {
        const QRect at = submenu->actionGeometry(action);
        lefts.insert(at.left());
        if (screen.contains(at.translated(shown.topLeft()))) {
            ++figures.reachable;
        }
    }
    figures.columns = static_cast<int>(lefts.size());
    if (figures.scrollable && figures.inside_screen && figures.columns == 1) {
        figures.reachable = figures.folders;
    }
    submenu->hide();
    menu->hide();
    settle(100);
    return figures;
}

QString submenu_json(const SubmenuFigures& f) {
    json::Object out;
    out.add(QStringLiteral("folders"), number(qint64{f.folders}));
    return add_stall(out, QStringLiteral("open_longest_stall"), f.open_stall)
        .add(QStringLiteral("columns"), number(qint64{f.columns}))
        .add(QStringLiteral("scrollable"), json::boolean(f.scrollable))
        .add(QStringLiteral("inside_screen"), json::boolean(f.inside_screen))
        .add_string(QStringLiteral("geometry"), QStringLiteral("%1,%2 %3x%4 on %5x%6")
                                                    .arg(f.geometry.x())
                                                    .arg(f.geometry.y())
                                                    .arg(f.geometry.width())
                                                    .arg(f.geometry.height())
                                                    .arg(f.screen.width())
                                                    .arg(f.screen.height()))
        .add(QStringLiteral("reachable"), number(qint64{f.reachable}))
        .add(QStringLiteral("hides_of_dialog_percent"), number(f.hides_of_dialog * 100))
        .text();
}

// The longest stall around a chooser's opening: from the result's arrival (or
// just before the modal was seen) up to 300 ms after it was seen; none when it
// never opened.
std::optional<Stall> opening_stall(GapProbe& probe, qint64 seen, qint64 result = 0) {
    if (seen <= 0) {
        return std::nullopt;
    }
    return probe.longest_stall(result > 0 ? result : seen - 5'000'000, seen + 300'000'000);
}

// Resets the process's peak resident memory to what it holds now (Linux).
void reset_peak_rss() {
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    if (refs.open(QIODevice::WriteOnly)) {
        refs.write("5");
    }
}

// What a chooser's run shows of its wait and memory: when the status bar said
// "Found", when the result reached the window (its "Found …" log line), when
// the chooser's sets list was first and last painted, and the memory then.
class ChooserWatch : public QObject {
public:
    explicit ChooserWatch(QWidget* panel) {
        qApp->installEventFilter(this);
        // The tab's log and its strip's.
        for (QTextEdit* log : panel->findChildren<QTextEdit*>()) {
            watch_log(log);
        }
    }
    void watch_log(QTextEdit* log) {
        connect(log, &QTextEdit::textChanged, this, [this, log] {
            if (result_at != 0) {
                return;
            }
            // The strip's log puts the time first: "[896ms] Found …".
            QString last = log->document()->lastBlock().text();
            if (last.startsWith(u'[') && last.indexOf(QStringLiteral("] ")) > 0) {
                last = last.mid(last.indexOf(QStringLiteral("] ")) + 2);
            }
            if (qEnvironmentVariableIsSet("MERVAK_BENCH_GAPS")) {
                std::fprintf(stderr, "log \"%s\" at %.1f ms\n", qUtf8Printable(last),
                             static_cast<double>(now_ns()) / 1e6);
            }
            // The copy's analysis tells its end in its own words.
            if (last == QStringLiteral("Analysis complete.") && found_at_ == 0) {
                found_at_ = now_ns();
                return;
            }
            if (!last.startsWith(QStringLiteral("Found ")) ||
                !last.contains(QStringLiteral("sets"))) {
                return;
            }
            // The worker's status line ("Found 5 sets of duplicate files") comes
            // before the run's own line of the result, which ends its sentence.
            if (!last.endsWith(u'.')) {
                if (found_at_ == 0) {
                    found_at_ = now_ns();
                }
            } else {
                result_at = now_ns();
                rss_at_result_kib = status_kib("VmRSS");
                reset_peak_rss();
            }
        });
    }
    ~ChooserWatch() override { qApp->removeEventFilter(this); }
    qint64 found_at() const { return found_at_; }
    // Whether the sets list was painted after `since`.
    bool painted_after(qint64 since) const { return last_paint > since; }
    bool wait_painted(qint64 since, int timeout_ms = 10000) {
        run_until([&] { return painted_after(since); }, timeout_ms);
        return painted_after(since);
    }

    qint64 result_at = 0;
    qint64 first_paint = 0;
    qint64 last_paint = 0;
    long long rss_at_result_kib = -1;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && watched->parent() != nullptr &&
            qobject_cast<DuplicateSetsView*>(watched->parent()) != nullptr) {
            last_paint = now_ns();
            if (first_paint == 0) {
                first_paint = last_paint;
            }
        }
        return false;
    }

private:
    qint64 found_at_ = 0;
};

// One step in a chooser: the action, until the sets list has painted again
// (or 300 ms when it need not), with the longest stall meanwhile.
struct StepFigures {
    QString name;
    double to_painted_ms = -1;
    Stall stall;
};

StepFigures chooser_step(GapProbe& probe, ChooserWatch& watch, const QString& name,
                         const std::function<void()>& action) {
    settle(150);
    StepFigures figures;
    figures.name = name;
    const qint64 start = now_ns();
    action();
    if (watch.wait_painted(start, 10000)) {
        figures.to_painted_ms = ms_between(start, watch.last_paint);
    }
    settle(150);
    figures.stall = probe.longest_stall(start, now_ns());
    return figures;
}

QString steps_json(const std::vector<StepFigures>& steps) {
    json::Object out;
    double worst = 0;
    for (const StepFigures& step : steps) {
        json::Object one;
        one.add(QStringLiteral("to_painted_ms"), number(step.to_painted_ms));
        add_stall(one, QStringLiteral("longest_stall"), step.stall);
        out.add(step.name, one.text());
        worst = std::max(worst, step.stall.ms);
    }
    out.add(QStringLiteral("worst_stall_ms"), number(worst));
    return out.text();
}

// Every entry of the Select menu over every set (each rule twice), a folder
// entry (the folder that holds most copies), and a tick by hand and back.
std::vector<StepFigures> chooser_steps(GapProbe& probe, ChooserWatch& watch,
                                       DuplicateSetsView* view, QPushButton* select,
                                       const std::function<void(const QString&)>& in_folder) {
    std::vector<StepFigures> steps;
    DuplicateSetsModel* model = view->sets_model();
    for (QAction* action : select->menu()->actions()) {
        if (action->isSeparator() || action->menu() != nullptr) {
            continue;
        }
        const QString name = action->text().remove(u'&').replace(u' ', u'_');
        for (const char* time : {"", "_again"}) {
            steps.push_back(chooser_step(probe, watch, name + QString::fromLatin1(time),
                                         [action] { action->trigger(); }));
        }
    }
    const QStringList folders = model->folders();
    QString busiest;
    {
        // The bench's own pass, kept short of a stall (it counts in the run's):
        // the first sets only, their folders read in place, not made.
        QHash<QStringView, int> counts;
        int most = 0;
        const int sets = std::min(model->set_count(), 2000);
        for (int set = 0; set < sets; ++set) {
            for (const DuplicateFileInfo& info : model->copies(set)) {
                const std::optional<QStringView> folder = plain_parent_folder(info.path);
                if (!folder) {
                    continue;
                }
                const int n = ++counts[*folder];
                if (n > most) {
                    most = n;
                    busiest = folder->toString();
                }
            }
        }
    }
    if (!busiest.isEmpty()) {
        steps.push_back(chooser_step(probe, watch, QStringLiteral("folder_entry"),
                                     [&] { in_folder(busiest); }));
    }
    view->scrollToTop();
    settle(100);
    for (const int copy : {1, 0}) {
        const QRect at = view->copy_rect(0, copy);
        steps.push_back(chooser_step(probe, watch, QStringLiteral("tick_%1").arg(copy), [&] {
            QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, at.center());
        }));
    }
    return steps;
}

// The wait from the result to the chooser on screen, and its memory.
json::Object& add_chooser_wait(json::Object& out, GapProbe& probe, const ChooserWatch& watch,
                               qint64 seen, qint64 sets, long long peak_open_kib) {
    const double per_set = watch.rss_at_result_kib > 0 && peak_open_kib > 0 && sets > 0
                               ? static_cast<double>(peak_open_kib - watch.rss_at_result_kib) *
                                     1024.0 / static_cast<double>(sets)
                               : -1;
    out.add(QStringLiteral("found_status_to_result_ms"),
            number(watch.found_at() > 0 && watch.result_at > 0
                       ? ms_between(watch.found_at(), watch.result_at)
                       : -1.0))
        .add(QStringLiteral("result_to_chooser_painted_ms"),
             number(watch.result_at > 0 && watch.first_paint > 0
                        ? ms_between(watch.result_at, watch.first_paint)
                        : -1.0))
        .add(QStringLiteral("found_status_to_chooser_painted_ms"),
             number(watch.found_at() > 0 && watch.first_paint > 0
                        ? ms_between(watch.found_at(), watch.first_paint)
                        : -1.0));
    add_stall(out, QStringLiteral("result_to_chooser_longest_stall"),
              opening_stall(probe, seen, watch.result_at));
    return out
        .add(QStringLiteral("rss_after_analysis_kib"), number(qint64{watch.rss_at_result_kib}))
        .add(QStringLiteral("peak_rss_chooser_open_kib"), number(qint64{peak_open_kib}))
        .add(QStringLiteral("peak_ratio"),
             number(watch.rss_at_result_kib > 0 && peak_open_kib > 0
                        ? std::round(100.0 * static_cast<double>(peak_open_kib) /
                                     static_cast<double>(watch.rss_at_result_kib)) /
                              100.0
                        : -1.0))
        .add(QStringLiteral("bytes_per_set_open"), number(per_set));
}

QString move_json(GapProbe& probe, LibraryWindow& window, const Library& library, bool with_steps) {
    MoveDuplicatesPanel* panel = window.move;
    window.show_tab(panel);
    panel->mode_same_dir()->setChecked(true);
    panel->dirs_to_clean()->set_directories({library.root});
    set_skip_remove_confirm(true);
    qint64 seen = 0;
    qint64 sets = 0;
    qint64 copies = 0;
    long long peak_open_kib = -1;
    SubmenuFigures submenu;
    std::vector<StepFigures> steps;
    ChooserWatch watch(panel);
    ModalHandler handler([&](QWidget* modal) {
        auto* chooser = qobject_cast<InternalDuplicatesDialog*>(modal);
        if (chooser == nullptr) {
            modal->close();
            return;
        }
        seen = now_ns();
        mark("move chooser seen");
        sets = chooser->sets_model()->set_count();
        copies = chooser->sets_model()->total_copies();
        watch.wait_painted(0);
        settle(500);
        submenu = open_folder_submenu(probe, chooser->keep_rules_button);
        if (with_steps) {
            steps = chooser_steps(
                probe, watch, chooser->sets_view(), chooser->keep_rules_button,
                [chooser](const QString& folder) { chooser->keep_in_every_set_in_folder(folder); });
        }
        peak_open_kib = status_kib("VmHWM");
        click_button(chooser, QStringLiteral("Leave As Is"));
    });
    settle(100);
    const qint64 start = now_ns();
    const double run_ms = run_tab(panel, panel->progress(), panel->move_button());
    settle(300);
    json::Object out;
    out.add(QStringLiteral("run_ms"), number(run_ms))
        // The run's own part: from the click to its result in the window, where
        // run_ms also holds the bench's time in the chooser.
        .add(QStringLiteral("to_result_ms"),
             number(watch.result_at > 0 ? ms_between(start, watch.result_at) : -1.0))
        .add(QStringLiteral("sets"), number(sets))
        .add(QStringLiteral("copies"), number(copies));
    add_chooser_wait(out, probe, watch, seen, sets, peak_open_kib);
    add_stall(out, QStringLiteral("chooser_open_longest_stall"), opening_stall(probe, seen));
    if (with_steps) {
        out.add(QStringLiteral("steps"), steps_json(steps));
    }
    return out.add(QStringLiteral("folder_submenu"), submenu_json(submenu))
        .add(QStringLiteral("run_longest_stall_ms"), number(probe.longest(start, now_ns())))
        .text();
}

// When a line starting with `lead` first reached the tab's logs.
class LogLineWatch : public QObject {
public:
    LogLineWatch(QWidget* panel, QString lead) : lead_(std::move(lead)) {
        for (QTextEdit* log : panel->findChildren<QTextEdit*>()) {
            connect(log, &QTextEdit::textChanged, this, [this, log] {
                if (seen_at != 0) {
                    return;
                }
                QString last = log->document()->lastBlock().text();
                if (last.startsWith(u'[') && last.indexOf(QStringLiteral("] ")) > 0) {
                    last = last.mid(last.indexOf(QStringLiteral("] ")) + 2);
                }
                if (last.startsWith(lead_)) {
                    seen_at = now_ns();
                    line = last;
                }
            });
        }
    }
    qint64 seen_at = 0;
    QString line;

private:
    QString lead_;
};

// Puts back the newest run not yet reverted, headless, as the Move tab's revert
// does it: its locks first, then the worker. The bench's own clean-up.
std::optional<RevertResult> revert_newest_run() {
    std::optional<RunSummary> run;
    for (RunSummary& candidate : list_runs()) {
        if (!candidate.is_reverted()) {
            run = std::move(candidate);
            break;
        }
    }
    if (!run) {
        return std::nullopt;
    }
    RunLock run_lock;
    FolderLocks folders;
    QString refused;
    try {
        run_lock.take_or_throw();
        folders.take(FolderLocks::for_revert(run->roots), &refused);
    } catch (const std::runtime_error& e) {
        refused = QString::fromUtf8(e.what());
    }
    if (!refused.isEmpty()) {
        std::fprintf(stderr, "mervak-bench-gui: cannot revert: %s\n", qUtf8Printable(refused));
        return std::nullopt;
    }
    RevertMovesWorker worker(*run);
    worker.held_run_lock = &run_lock;
    worker.root_locks = &folders;
    std::optional<RevertResult> result;
    QObject::connect(&worker, &BaseWorker::job_finished, &worker,
                     [&result](const QVariant& r) { result = r.value<RevertResult>(); });
    QEventLoop loop;
    QObject::connect(&worker, &QThread::finished, &loop, &QEventLoop::quit, Qt::QueuedConnection);
    worker.start();
    loop.exec();
    worker.wait();
    settle(10);
    return result;
}

// Move Duplicates through its chooser's own choice, "Move Selected Aside" and
// "Yes": the moves, then the run's end, each with its longest stall. The bench
// then puts every file back so that the library stays as it was.
QString confirm_move_json(GapProbe& probe, LibraryWindow& window, const Library& library,
                          bool* restored) {
    MoveDuplicatesPanel* panel = window.move;
    window.show_tab(panel);
    panel->mode_same_dir()->setChecked(true);
    panel->dirs_to_clean()->set_directories({library.root});
    set_skip_remove_confirm(true);
    qint64 confirmed = 0;
    ModalHandler handler([&](QWidget* modal) {
        if (auto* chooser = qobject_cast<InternalDuplicatesDialog*>(modal)) {
            mark("move chooser seen");
            settle(300);
            // Nothing is ticked at first: the Select menu's first rule ticks
            // every copy but the one it keeps.
            for (QAction* action : chooser->keep_rules_button->menu()->actions()) {
                if (!action->isSeparator() && action->menu() == nullptr) {
                    action->trigger();
                    break;
                }
            }
            settle(300);
            click_button(chooser, QStringLiteral("Move Selected Aside"));
            return;
        }
        answer_yes_timed(modal, QStringLiteral("Confirm Move"), confirmed, "move confirmed");
    });
    // The worker's last status ("Done — …"), then its result in the log.
    LogLineWatch done(panel, QStringLiteral("Done \u2014 "));
    LogLineWatch moved(panel, QStringLiteral("Moved "));
    settle(100);
    const qint64 start = now_ns();
    qint64 ended = 0;
    const double run_ms = run_tab(panel, panel->progress(), panel->move_button(), &ended);
    mark("move run ended");
    settle(1000);
    const qint64 after = now_ns();
    const qint64 end_from = done.seen_at > 0 ? done.seen_at : moved.seen_at;
    json::Object out;
    out.add(QStringLiteral("run_ms"), number(run_ms))
        .add_string(QStringLiteral("result"), moved.line)
        .add(QStringLiteral("moving_ms"),
             number(confirmed > 0 && end_from > 0 ? ms_between(confirmed, end_from) : -1.0))
        .add(QStringLiteral("done_to_ended_ms"),
             number(end_from > 0 && ended > 0 ? ms_between(end_from, ended) : -1.0));
    add_stall(out, QStringLiteral("start_longest_stall"),
              confirmed > 0
                  ? std::optional<Stall>(probe.longest_stall(confirmed, confirmed + 1'000'000'000))
                  : std::nullopt);
    // From the worker's last status to a second after the strip ended the run.
    add_stall(out, QStringLiteral("end_longest_stall"),
              end_from > 0 ? std::optional<Stall>(probe.longest_stall(end_from, after))
                           : std::nullopt);
    out.add(QStringLiteral("run_longest_stall_ms"), number(probe.longest(start, after)));
    mark("reverting");
    const std::optional<RevertResult> back = revert_newest_run();
    const qint64 moved_count =
        moved.line.section(u' ', 1, 1).toLongLong(); // "Moved N files aside …"
    *restored = back && back->marked && back->restored == moved_count;
    if (!*restored) {
        std::fprintf(stderr, "mervak-bench-gui: the move was not put back whole (%lld moved)\n",
                     static_cast<long long>(moved_count));
    }
    return out.add(QStringLiteral("restored"), number(back ? back->restored : qint64{-1}))
        .add(QStringLiteral("reverted_whole"), json::boolean(*restored))
        .text();
}

QString copy_json(GapProbe& probe, LibraryWindow& window, const Library& library,
                  const QString& work, bool with_steps) {
    CopyUniqueFilesPanel* panel = window.copy;
    window.show_tab(panel);
    const QString output = QDir::cleanPath(work + QStringLiteral("/copy-output"));
    QDir(output).removeRecursively();
    QDir().mkpath(output);
    panel->source_selector()->set_directories({library.root});
    panel->dest_selector()->set_directories({library.reference});
    panel->output_path()->setText(output);
    qint64 seen = 0;
    qint64 confirmed = 0;
    qint64 sets = 0;
    qint64 copies = 0;
    long long peak_open_kib = -1;
    SubmenuFigures submenu;
    std::vector<StepFigures> steps;
    ChooserWatch watch(panel);
    ModalHandler handler([&](QWidget* modal) {
        if (auto* chooser = qobject_cast<SelectCopyFilesDialog*>(modal)) {
            seen = now_ns();
            mark("copy chooser seen");
            sets = chooser->sets_model()->set_count();
            copies = chooser->sets_model()->total_copies();
            watch.wait_painted(0);
            settle(500);
            submenu = open_folder_submenu(probe, chooser->keep_rules_button);
            if (with_steps) {
                steps = chooser_steps(probe, watch, chooser->sets_view(),
                                      chooser->keep_rules_button, [chooser](const QString& folder) {
                                          chooser->choose_in_every_set_in_folder(folder);
                                      });
            }
            peak_open_kib = status_kib("VmHWM");
            click_button(chooser, QStringLiteral("Copy Selected Files"));
            return;
        }
        answer_yes_timed(modal, QStringLiteral("Confirm Selection"), confirmed, "copy confirmed");
    });
    // The copy itself is stopped once it has run for a while: only its start counts.
    bool stopping = false;
    QTimer stopper;
    QObject::connect(&stopper, &QTimer::timeout, [&] {
        if (!stopping && confirmed > 0 && now_ns() - confirmed > 1'000'000'000) {
            stopping = true;
            mark("cancelling the copy");
            panel->cancel_operation();
        }
    });
    stopper.start(20);
    settle(100);
    const qint64 start = now_ns();
    const double run_ms = run_tab(panel, panel->progress(), panel->copy_button());
    settle(300);
    const double run_stall_ms = probe.longest(start, now_ns());
    // The bench's own clean-up, after the figures: it deletes what the copy wrote.
    QDir(output).removeRecursively();
    json::Object out;
    out.add(QStringLiteral("run_ms"), number(run_ms))
        .add(QStringLiteral("sets"), number(sets))
        .add(QStringLiteral("copies"), number(copies));
    add_chooser_wait(out, probe, watch, seen, sets, peak_open_kib);
    add_stall(out, QStringLiteral("chooser_open_longest_stall"), opening_stall(probe, seen));
    if (with_steps) {
        out.add(QStringLiteral("steps"), steps_json(steps));
    }
    out.add(QStringLiteral("folder_submenu"), submenu_json(submenu));
    add_stall(out, QStringLiteral("start_copy_longest_stall"),
              confirmed > 0
                  ? std::optional<Stall>(probe.longest_stall(confirmed, confirmed + 1'000'000'000))
                  : std::nullopt);
    return out.add(QStringLiteral("run_longest_stall_ms"), number(run_stall_ms)).text();
}

// ---------------------------------------------------------------- the picker ----

// The picker as a user meets it with a path: typed one key at a time and
// Return pressed at once, or pasted whole and Return pressed at once. Each
// lasts until the folder is chosen and the tree has the focus, and 3 s more
// while the folders opened on the way are listed; then the dialog is closed
// and destroyed, as choosing ends it.
QString picker_json(GapProbe& probe, const QString& folder, bool paste) {
    auto dialog = std::make_unique<MultiDirectoryPicker>();
    dialog->setWindowModality(Qt::NonModal);
    dialog->show();
    settle(500);
    dialog->path_input()->setFocus();
    settle(50);
    const qint64 start = now_ns();
    if (paste) {
        dialog->path_input()->setText(folder);
    } else {
        type_text(dialog->path_input(), TypedText{folder, 60});
    }
    const qint64 enter = now_ns();
    QTest::keyClick(dialog->path_input(), Qt::Key_Return);
    run_until(
        [&] {
            return dialog->selected_directories() == QStringList{folder} &&
                   dialog->tree()->hasFocus();
        },
        20000);
    const qint64 selected = now_ns();
    // The folders opened on the way are listed meanwhile.
    settle(3000);
    const bool chosen = dialog->selected_directories() == QStringList{folder};
    const bool focus = dialog->tree()->hasFocus();
    const double stall = probe.longest(start, now_ns());
    const double enter_stall = probe.longest(enter, now_ns());
    const qint64 closing = now_ns();
    dialog->reject();
    dialog.reset();
    settle(100);
    return json::Object()
        .add_string(QStringLiteral("path"), folder)
        .add(QStringLiteral("enter_to_selected_ms"), number(ms_between(enter, selected)))
        .add(QStringLiteral("after_enter_longest_stall_ms"), number(enter_stall))
        .add(QStringLiteral("longest_stall_ms"), number(stall))
        .add(QStringLiteral("close_longest_stall_ms"), number(probe.longest(closing, now_ns())))
        .add(QStringLiteral("folder_selected"), json::boolean(chosen))
        .add(QStringLiteral("tree_has_focus"), json::boolean(focus))
        .text();
}

} // namespace

int library_command(QStringList args) {
    LibraryShape shape;
    QString work;
    double zoom = 1.0;
    QString picker_path;
    bool chooser_steps_wanted = true;
    QStringList steps{
        QStringLiteral("duplicates"), QStringLiteral("compare"), QStringLiteral("sort"),
        QStringLiteral("zoom"),       QStringLiteral("select"),  QStringLiteral("typing"),
        QStringLiteral("move"),       QStringLiteral("copy"),    QStringLiteral("picker")};
    // Not among the defaults: it moves a quarter of the library aside and back.
    const QString confirm_move = QStringLiteral("confirm-move");
    while (!args.isEmpty()) {
        const QString flag = args.takeFirst();
        if (args.isEmpty()) {
            std::fprintf(stderr, "usage: %s\n", LIBRARY_USAGE);
            return EXIT_USAGE;
        }
        const QString value = args.takeFirst();
        if (flag == QStringLiteral("--work")) {
            work = value;
        } else if (flag == QStringLiteral("--files")) {
            shape.files = value.toInt();
        } else if (flag == QStringLiteral("--sets")) {
            shape.sets = value.toInt();
        } else if (flag == QStringLiteral("--folders")) {
            shape.folders = value.toInt();
        } else if (flag == QStringLiteral("--zoom")) {
            zoom = value.toDouble();
        } else if (flag == QStringLiteral("--picker-path")) {
            picker_path = value;
        } else if (flag == QStringLiteral("--only")) {
            steps = value.split(u',');
        } else if (flag == QStringLiteral("--shape") &&
                   (value == QStringLiteral("user") || value == QStringLiteral("plain"))) {
            shape.user = value == QStringLiteral("user");
        } else if (flag == QStringLiteral("--chooser-steps")) {
            chooser_steps_wanted = value != QStringLiteral("no");
        } else {
            std::fprintf(stderr, "usage: %s\n", LIBRARY_USAGE);
            return EXIT_USAGE;
        }
    }
    if (shape.files < 1 || shape.sets < 0 || shape.folders < 20 || zoom < 0.7 || zoom > 2.0) {
        std::fprintf(stderr, "usage: %s\n", LIBRARY_USAGE);
        return EXIT_USAGE;
    }
    std::unique_ptr<QTemporaryDir> temporary;
    if (work.isEmpty()) {
        temporary = std::make_unique<QTemporaryDir>();
        work = temporary->path();
    }
    // Settings and the move history of the bench's own, never the user's.
    const QTemporaryDir store;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, store.path());
    qputenv("APPDATA", store.path().toUtf8());
    set_ui_scale(zoom);
    apply_theme(*qApp, QStringLiteral("dark"));

    const std::optional<Library> library = make_library(work, shape);
    if (!library) {
        return 1;
    }

    LibraryWindow window;
    window.show();
    GapProbe probe;
    settle(200);
    json::Object out;
    out.add(QStringLiteral("files"), number(qint64{shape.files}))
        .add(QStringLiteral("sets"), number(qint64{shape.sets}))
        .add(QStringLiteral("folders"), number(qint64{shape.folders}))
        .add_string(QStringLiteral("shape"),
                    shape.user ? QStringLiteral("user") : QStringLiteral("plain"))
        .add_string(QStringLiteral("platform"), QGuiApplication::platformName())
        .add(QStringLiteral("zoom"), number(zoom))
        .add(QStringLiteral("library_made_ms"), number(library->made_ms));

    ComparePanel* compare = window.compare;
    if (steps.contains(QStringLiteral("duplicates"))) {
        compare->mode_find_duplicates()->setChecked(true);
        compare->dir_selector1()->set_directories({library->root});
        out.add(QStringLiteral("duplicates"), compare_run_json(probe, compare));
    }
    const bool sorting = steps.contains(QStringLiteral("sort"));
    const bool typing = steps.contains(QStringLiteral("typing"));
    const bool zooming = steps.contains(QStringLiteral("zoom"));
    const bool selecting = steps.contains(QStringLiteral("select"));
    if (steps.contains(QStringLiteral("compare")) || sorting || typing || zooming || selecting) {
        compare->mode_compare_sets()->setChecked(true);
        compare->dir_selector1()->set_directories({library->first});
        compare->dir_selector2()->set_directories({library->second});
        out.add(QStringLiteral("compare"), compare_run_json(probe, compare));
    }
    if (sorting) {
        out.add(QStringLiteral("sort_location"), sort_json(probe, compare, ResultsModel::LOCATION));
        out.add(QStringLiteral("sort_filename"), sort_json(probe, compare, ResultsModel::FILENAME));
    }
    if (steps.contains(QStringLiteral("zoom"))) {
        out.add(QStringLiteral("zoom"), zoom_json(probe, &window, compare));
    }
    if (steps.contains(QStringLiteral("select"))) {
        out.add(QStringLiteral("selected"), selected_rows_json(probe, compare));
    }
    if (typing) {
        NamedRows rows;
        ResultsModel* model = compare->results_table()->model;
        for (int row = 0; row < model->rowCount(); ++row) {
            const CompareResultRow& record = model->result_at(row);
            rows.emplace_back(record.filename, record.location);
        }
        out.add(QStringLiteral("typing_normal"),
                typing_json(probe, compare, rows, {QStringLiteral("img_12"), 150}));
        out.add(QStringLiteral("clear_filter"),
                clear_json(probe, compare, static_cast<qint64>(rows.size())));
        out.add(QStringLiteral("typing_fast"),
                typing_json(probe, compare, rows, {QStringLiteral("album 01"), 40}));
        out.add(QStringLiteral("clear_filter_again"),
                clear_json(probe, compare, static_cast<qint64>(rows.size())));
    }
    if (steps.contains(QStringLiteral("move"))) {
        out.add(QStringLiteral("move"), move_json(probe, window, *library, chooser_steps_wanted));
    }
    bool restored = true;
    if (steps.contains(confirm_move)) {
        out.add(QStringLiteral("confirm_move"),
                confirm_move_json(probe, window, *library, &restored));
    }
    if (steps.contains(QStringLiteral("copy"))) {
        out.add(QStringLiteral("copy"),
                copy_json(probe, window, *library, work, chooser_steps_wanted));
    }
    if (steps.contains(QStringLiteral("picker"))) {
        out.add(QStringLiteral("picker_typed"),
                picker_json(probe, picker_path.isEmpty() ? library->edited : picker_path, false));
        out.add(QStringLiteral("picker_pasted"),
                picker_json(probe, picker_path.isEmpty() ? library->edited : picker_path, true));
    }
    out.add(QStringLiteral("peak_rss_kib"), number(static_cast<qint64>(peak_rss_kib())));
    std::printf("%s\n", qUtf8Printable(out.text()));
    return restored ? 0 : 1;
}

} // namespace mervak::bench
