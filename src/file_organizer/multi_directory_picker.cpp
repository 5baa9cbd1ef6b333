#include "file_organizer/multi_directory_picker.h"

#include "gui/dialogs/message_box.h"
#include "gui/screen_geometry.h"
#include "gui/session_state.h"
#include "gui/settings.h"
#include "gui/theme/scale.h"
#include "utils/executor.h"
#include "utils/guarded.h"
#include "utils/text_format.h"

#include <QCollator>
#include <QDir>
#include <QDirIterator>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace mervak {

namespace {

Q_LOGGING_CATEGORY(lc, "Mervak.file_organizer.multi_directory_picker")

constexpr int DIALOG_DESIGN_WIDTH = 640;
constexpr int TREE_DESIGN_MIN_HEIGHT = 400;
// The least the tree keeps on a short screen.
constexpr int TREE_DESIGN_FLOOR_HEIGHT = 160;
constexpr int NAME_COLUMN = 0;
constexpr int HIDDEN_COLUMNS[] = {1, 2, 3};
constexpr const char* UNC_PREFIXES[] = {"\\\\", "//"};

bool is_network_path(const QString& path) {
    return std::any_of(
        std::begin(UNC_PREFIXES), std::end(UNC_PREFIXES),
        [&path](const char* prefix) { return path.startsWith(QLatin1String(prefix)); });
}

// Whether `path` is an existing folder that lies in (or is) a hidden folder,
// which the model leaves out while it shows no hidden entries: dot-folders
// on Linux, folders with the hidden attribute on Windows.
bool is_folder_within_hidden(const QString& path) {
    const QFileInfo info(path);
    if (!info.isDir()) {
        return false;
    }
    for (QFileInfo at(info.absoluteFilePath()); !at.isRoot(); at = QFileInfo(at.absolutePath())) {
        const QString name = at.fileName();
        if (name.isEmpty()) {
            break;
        }
        if (at.isHidden() && name != u"." && name != u"..") {
            return true;
        }
    }
    return false;
}

// The folders of the model's own filter, hidden and system entries as it shows them.
constexpr QDir::Filters SHOWN_ENTRIES = QDir::Hidden | QDir::System;

bool holds_shown_subfolder(const QString& path, QDir::Filters shown) {
    // The first subfolder answers; the rest of a large folder is never read.
    return QDirIterator(path, QDir::Dirs | QDir::NoDotAndDotDot | shown).hasNext();
}

// What the probe found of a folder the tree opened: whether it holds `crowded`
// entries or more that are not folders and, when it does, the subfolders the
// model would show, in the order the model sorts folders in (by name through
// the locale's collation, numbers by value, case aside).
struct FolderListing {
    bool crowded = false;
    QStringList subfolders;
};

FolderListing list_folder(const QString& path, QDir::Filters shown, int crowded,
                          const std::function<bool()>& stopping) {
    FolderListing listing;
    int others = 0;
    for (QDirIterator it(path, QDir::Files | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot);
         others < crowded && it.hasNext(); ++others) {
        it.next();
        if ((others & 0xFFF) == 0 && stopping()) {
            return listing;
        }
    }
    if (others < crowded) {
        return listing;
    }
    listing.crowded = true;
    for (QDirIterator it(path, QDir::Dirs | QDir::NoDotAndDotDot | shown); it.hasNext();) {
        listing.subfolders.append(it.nextFileInfo().fileName());
        if ((listing.subfolders.size() & 0xFFF) == 0 && stopping()) {
            return listing;
        }
    }
    QCollator natural;
    natural.setNumericMode(true);
    natural.setCaseSensitivity(Qt::CaseInsensitive);
    std::sort(listing.subfolders.begin(), listing.subfolders.end(),
              [&natural](const QString& a, const QString& b) { return natural.compare(a, b) < 0; });
    return listing;
}

QString child_path(const QString& folder, const QString& name) {
    return folder.endsWith(u'/') ? folder + name : folder + u'/' + name;
}

// Subfolders of a crowded folder that reach the model in one turn of the event loop.
constexpr qsizetype LISTED_PER_TURN = 200;

PathKind kind_of(const QString& path) {
    const QFileInfo info(path);
    if (!info.exists()) {
        return PathKind::Missing;
    }
    if (!info.isDir()) {
        return PathKind::File;
    }
    return is_folder_within_hidden(path) ? PathKind::HiddenFolder : PathKind::Folder;
}

// A typed or stored path that begins with "~": the picker never takes it for
// the home folder, nor for a folder of that name below the working folder.
bool starts_with_tilde(const QString& path) {
    return path.startsWith(u'~');
}

// The model looks up an icon and a type for every entry it lists, files included,
// on the window thread; a file's MIME type alone made a folder of 50,000 photos
// freeze the window for seconds. The tree shows folders only, and no type: files
// get no icon and one fixed type, folders what the toolkit's own provider gives
// them. The fixed type differs from the empty one of the record the model first
// makes for a file, so the model takes the listed record as it comes instead of
// comparing the two, which reads the file's permissions and converts its time
// to local time: system calls per file, on the window thread.
class FolderIconProvider : public QFileIconProvider {
public:
    QIcon icon(IconType type) const override { return QFileIconProvider::icon(type); }
    QIcon icon(const QFileInfo& info) const override {
        return info.isDir() ? QFileIconProvider::icon(info) : QIcon();
    }
    QString type(const QFileInfo& info) const override {
        return info.isDir() ? QFileIconProvider::type(info) : QStringLiteral("File");
    }
};

// One for the process, holding nothing of a model's: it is left to the end of
// the process on purpose, since a model being destroyed may still call it.
QAbstractFileIconProvider* folder_icon_provider() {
    static auto* provider = new FolderIconProvider;
    return provider;
}

void warn_folder_not_found(QWidget* parent, const QString& path) {
    show_warning(parent, QStringLiteral("Folder not found"),
                 QStringLiteral("That folder does not exist."), path);
}

} // namespace

// ------------------------------------------------------------ FolderProbe

// The picker's eyes on the disk, on a thread of its own: it answers whether a
// folder holds a subfolder (newest question first, so the rows on screen now
// come before the rows scrolled past), what a path names (of typed paths, only
// the latest one is kept) and what a folder the tree opened holds; paths first,
// then opened folders, then arrows. Answers are collected and handed to the
// model in batches, through a queued call that a model being destroyed cancels.
class FolderProbe {
public:
    struct ArrowAnswer {
        QString path;
        QDir::Filters shown;
        bool has_subfolders = false;
    };
    struct PathAnswer {
        quint64 serial = 0;
        QString path;
        PathKind kind = PathKind::Missing;
    };
    struct ListingAnswer {
        QString path;
        QDir::Filters shown;
        int crowded = 0;
        FolderListing listing;
    };

    explicit FolderProbe(FolderOnlyModel* model) : model_(model) {}

    // Without a thread, each question is answered at once, unlooked at: an
    // arrow stays, an opened folder is left to the plain model, and a path is
    // unchecked. The window thread never looks itself.
    void ask_arrow(const QString& path, QDir::Filters shown) {
        std::unique_lock lock(mutex_);
        if (no_thread_) {
            arrow_answers_.push_back({path, shown, true});
            tell_model();
            return;
        }
        arrows_.push_back({path, shown});
        wake_.notify_one();
    }
    void ask_listing(const QString& path, QDir::Filters shown, int crowded) {
        std::unique_lock lock(mutex_);
        if (no_thread_) {
            listing_answers_.push_back({path, shown, crowded, {}});
            tell_model();
            return;
        }
        listings_.push_back({path, shown, crowded, {}});
        wake_.notify_one();
    }
    // A typed path replaces the typed path still waiting; other questions wait
    // their turn.
    void ask_path(const QString& path, quint64 serial, bool typed) {
        std::unique_lock lock(mutex_);
        if (no_thread_) {
            path_answers_.push_back({serial, path, PathKind::Unchecked});
            tell_model();
            return;
        }
        if (typed) {
            paths_.erase(std::remove_if(paths_.begin(), paths_.end(),
                                        [](const PathQuestion& q) { return q.typed; }),
                         paths_.end());
        }
        paths_.push_back({serial, path, typed});
        wake_.notify_one();
    }
    // Its one thread, which holds the probe until it ends; false when none
    // could start (the questions then go unanswered, and the arrows stay).
    static bool start(const std::shared_ptr<FolderProbe>& self) {
        bool started = false;
        {
            std::lock_guard lock(self->thread_mutex_);
            started = self->thread_.start(1, [self] { self->run(); }) == 1;
        }
        if (!started) {
            std::unique_lock lock(self->mutex_);
            self->no_thread_ = true;
        }
        return started;
    }
    // The model goes: nothing is answered any more, and the thread ends after
    // what it is doing now, never waited for.
    void stop() {
        {
            std::unique_lock lock(mutex_);
            model_ = nullptr;
            stopping_ = true;
            arrows_.clear();
            paths_.clear();
            listings_.clear();
            wake_.notify_one();
        }
        std::lock_guard lock(thread_mutex_);
        thread_.let_go();
    }
    void take(std::vector<ArrowAnswer>& arrows, std::vector<PathAnswer>& paths,
              std::vector<ListingAnswer>& listings) {
        std::unique_lock lock(mutex_);
        arrows.swap(arrow_answers_);
        paths.swap(path_answers_);
        listings.swap(listing_answers_);
        told_ = false;
    }

    void run() {
        const auto stopping = [this] {
            std::unique_lock lock(mutex_);
            return stopping_;
        };
        for (;;) {
            std::optional<PathQuestion> path;
            std::optional<ListingAnswer> listing;
            std::optional<ArrowAnswer> arrow;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [&] {
                    return stopping_ || !arrows_.empty() || !paths_.empty() || !listings_.empty();
                });
                if (stopping_) {
                    return;
                }
                if (!paths_.empty()) {
                    path = std::move(paths_.front());
                    paths_.pop_front();
                } else if (!listings_.empty()) {
                    listing = std::move(listings_.front());
                    listings_.pop_front();
                } else {
                    arrow = std::move(arrows_.back());
                    arrows_.pop_back();
                }
            }
            if (path) {
                const PathKind kind = kind_of(path->path);
                std::unique_lock lock(mutex_);
                path_answers_.push_back({path->serial, path->path, kind});
                tell_model();
            } else if (listing) {
                listing->listing =
                    list_folder(listing->path, listing->shown, listing->crowded, stopping);
                std::unique_lock lock(mutex_);
                listing_answers_.push_back(std::move(*listing));
                tell_model();
            } else {
                arrow->has_subfolders = holds_shown_subfolder(arrow->path, arrow->shown);
                std::unique_lock lock(mutex_);
                arrow_answers_.push_back(std::move(*arrow));
                // A batch goes when the questions run out or it has grown.
                if (arrows_.empty() || arrow_answers_.size() >= BATCH) {
                    tell_model();
                }
            }
        }
    }

private:
    static constexpr std::size_t BATCH = 64;

    struct PathQuestion {
        quint64 serial = 0;
        QString path;
        bool typed = false;
    };

    // Called with the mutex held: the model cannot be destroyed meanwhile, and
    // a call still queued when it is goes with it. The call names the model's
    // method and carries nothing: what Qt's event queue carries from thread to
    // thread is ordered by Qt's lock, which the thread sanitizer cannot see.
    void tell_model() {
        if (model_ == nullptr || told_) {
            return;
        }
        told_ = true;
        QMetaObject::invokeMethod(model_, "take_answers", Qt::QueuedConnection);
    }

    // A std::mutex, not Qt's: the thread sanitizer sees the order it makes.
    std::mutex mutex_;
    std::condition_variable wake_;
    FolderOnlyModel* model_;
    bool stopping_ = false;
    bool told_ = false;
    bool no_thread_ = false; // set once, before the first question
    std::deque<ArrowAnswer> arrows_;
    std::deque<PathQuestion> paths_;
    std::deque<ListingAnswer> listings_;
    std::vector<ArrowAnswer> arrow_answers_;
    std::vector<PathAnswer> path_answers_;
    std::vector<ListingAnswer> listing_answers_;
    // The thread's own: its questions wait under `mutex_` instead.
    std::mutex thread_mutex_;
    Executor thread_{thread_mutex_}; // last
};

QString selection_summary(qint64 count) {
    if (count == 0) {
        return QStringLiteral("No folders chosen");
    }
    if (count == 1) {
        return QStringLiteral("1 folder chosen");
    }
    return group_thousands(count) + QStringLiteral(" folders chosen");
}

QStringList choose_multiple_directories(QWidget* parent) {
    MultiDirectoryPicker picker(parent);
    if (picker.exec() == QDialog::Accepted) {
        return picker.selected_directories();
    }
    return {};
}

// ----------------------------------------------------------- FolderOnlyModel

FolderOnlyModel::FolderOnlyModel(QObject* parent) : QFileSystemModel(parent) {
    setIconProvider(folder_icon_provider());
    // What the model itself lists settles the question for that folder.
    connect(this, &QAbstractItemModel::rowsInserted, this,
            [this](const QModelIndex& folder) { has_subfolders_.insert(filePath(folder), true); });
    connect(this, &QAbstractItemModel::rowsRemoved, this,
            [this](const QModelIndex& folder) { forget(folder); });
}

FolderOnlyModel::~FolderOnlyModel() {
    if (probe_) {
        probe_->stop();
    }
}

FolderProbe& FolderOnlyModel::probe() const {
    if (!probe_) {
        auto probe = std::make_shared<FolderProbe>(const_cast<FolderOnlyModel*>(this));
        // The model never waits for the probe's thread: it ends by itself.
        if (!FolderProbe::start(probe)) {
            qCWarning(lc, "No thread for looking into folders: their arrows stay, and a typed "
                          "path is not checked");
        }
        probe_ = std::move(probe);
    }
    return *probe_;
}

bool FolderOnlyModel::hasChildren(const QModelIndex& parent) const {
    if (!parent.isValid()) {
        return QFileSystemModel::hasChildren(parent);
    }
    if (!isDir(parent)) {
        return false;
    }
    // Looked at with the model's own hidden and system setting, so an arrow
    // promises exactly the folders that opening it will show.
    follow_filter();
    const QString path = filePath(parent);
    if (const auto known = has_subfolders_.constFind(path); known != has_subfolders_.constEnd()) {
        return *known;
    }
    if (!asked_.contains(path)) {
        asked_.insert(path, QPersistentModelIndex(parent));
        probe().ask_arrow(path, known_for_);
    }
    return true;
}

QDir::Filters FolderOnlyModel::shown_entries() const {
    return filter() & SHOWN_ENTRIES;
}

void FolderOnlyModel::follow_filter() const {
    const QDir::Filters shown = shown_entries();
    if (shown == known_for_) {
        return;
    }
    has_subfolders_.clear();
    asked_.clear();
    known_for_ = shown;
    // Opened folders are looked at again: a crowded one gets the subfolders it
    // shows now.
    for (auto it = listings_.begin(); it != listings_.end(); ++it) {
        it->asking = true;
        it->to_add.clear();
        probe().ask_listing(it.key(), shown, crowded_entries_);
    }
}

bool FolderOnlyModel::canFetchMore(const QModelIndex& parent) const {
    if (parent.isValid()) {
        follow_filter();
        const auto listing = listings_.constFind(filePath(parent));
        // A folder that went and came back is a new row, to be listed anew.
        if (listing != listings_.constEnd() && listing->folder == parent) {
            return false;
        }
    }
    return QFileSystemModel::canFetchMore(parent);
}

void FolderOnlyModel::fetchMore(const QModelIndex& parent) {
    if (!parent.isValid()) {
        QFileSystemModel::fetchMore(parent); // the computer's roots
        return;
    }
    if (!canFetchMore(parent)) {
        return; // listed already, being counted, or listed by the probe
    }
    // Counted first: the plain model lists it only when it is not crowded.
    const QString path = filePath(parent);
    Listing listing;
    listing.folder = QPersistentModelIndex(parent);
    listings_.insert(path, listing);
    probe().ask_listing(path, known_for_, crowded_entries_);
}

int FolderOnlyModel::listings_pending() const {
    return static_cast<int>(
        std::count_if(listings_.cbegin(), listings_.cend(),
                      [](const Listing& l) { return l.asking || !l.to_add.isEmpty(); }));
}

bool FolderOnlyModel::listed_by_probe(const QString& path) const {
    const auto listing = listings_.constFind(path);
    return listing != listings_.constEnd() && listing->crowded && !listing->asking;
}

void FolderOnlyModel::probe_path(const QString& path, quint64 serial, bool typed) {
    probe().ask_path(path, serial, typed);
}

void FolderOnlyModel::take_answers() {
    std::vector<FolderProbe::ArrowAnswer> arrows;
    std::vector<FolderProbe::PathAnswer> paths;
    std::vector<FolderProbe::ListingAnswer> listings;
    probe().take(arrows, paths, listings);
    follow_filter();
    for (FolderProbe::ListingAnswer& answer : listings) {
        const auto listing = listings_.find(answer.path);
        if (answer.shown != known_for_ || listing == listings_.end() || !listing->asking) {
            continue; // asked under another hidden setting, and asked again since
        }
        const QPersistentModelIndex folder = listing->folder;
        if (!folder.isValid()) {
            listings_.erase(listing); // the folder has gone from the model
            continue;
        }
        if (!answer.listing.crowded) {
            listings_.erase(listing);
            QFileSystemModel::fetchMore(folder);
            continue;
        }
        listing->asking = false;
        listing->crowded = true;
        listing->to_add = std::move(answer.listing.subfolders);
        if (listing->to_add.isEmpty()) {
            finish_listing(answer.path, folder);
        } else if (!adding_scheduled_) {
            adding_scheduled_ = true;
            QTimer::singleShot(0, this, [this] {
                guarded(lc, "add_listed_subfolders", [this] { add_listed_subfolders(); });
            });
        }
    }
    for (const FolderProbe::ArrowAnswer& answer : arrows) {
        if (answer.shown != known_for_) {
            continue; // asked under another hidden setting
        }
        const QPersistentModelIndex index = asked_.take(answer.path);
        if (has_subfolders_.contains(answer.path)) {
            continue; // the model's own listing answered first
        }
        has_subfolders_.insert(answer.path, answer.has_subfolders);
        // The arrow the folder had meanwhile goes; the view asks again.
        if (!answer.has_subfolders && index.isValid()) {
            Q_EMIT dataChanged(index, index);
        }
    }
    for (const FolderProbe::PathAnswer& answer : paths) {
        Q_EMIT path_probed(answer.serial, answer.path, answer.kind);
    }
}

void FolderOnlyModel::add_listed_subfolders() {
    adding_scheduled_ = false;
    // The slice is taken first: making rows tells the view, which may ask back.
    struct Slice {
        QString folder;
        QPersistentModelIndex index;
        QStringList names;
        bool last = false;
    };
    std::vector<Slice> slices;
    qsizetype budget = LISTED_PER_TURN;
    bool more = false;
    for (auto it = listings_.begin(); it != listings_.end(); ++it) {
        if (it->to_add.isEmpty()) {
            continue;
        }
        if (!it->folder.isValid()) {
            it->to_add.clear();
            continue;
        }
        if (budget == 0) {
            more = true;
            break;
        }
        const qsizetype take = std::min(budget, it->to_add.size());
        slices.push_back({it.key(), it->folder, it->to_add.first(take), take == it->to_add.size()});
        it->to_add.remove(0, take);
        budget -= take;
        more = more || !it->to_add.isEmpty();
    }
    for (const Slice& slice : slices) {
        // The model's own look-up makes the row of each, as for a typed path.
        for (const QString& name : slice.names) {
            index(child_path(slice.folder, name));
        }
        if (slice.last) {
            finish_listing(slice.folder, slice.index);
        }
    }
    if (more && !adding_scheduled_) {
        adding_scheduled_ = true;
        QTimer::singleShot(0, this, [this] {
            guarded(lc, "add_listed_subfolders", [this] { add_listed_subfolders(); });
        });
    }
}

void FolderOnlyModel::finish_listing(const QString& path, const QPersistentModelIndex& folder) {
    if (!folder.isValid()) {
        return;
    }
    // Rows the model already had (a typed path's, say) stand before the added
    // ones: the model's own sort puts them in place.
    QCollator natural;
    natural.setNumericMode(true);
    natural.setCaseSensitivity(Qt::CaseInsensitive);
    const int rows = rowCount(folder);
    bool in_order = true;
    for (int row = 1; row < rows && in_order; ++row) {
        in_order = natural.compare(fileName(index(row - 1, 0, folder)),
                                   fileName(index(row, 0, folder))) <= 0;
    }
    if (!in_order) {
        // The model skips a sort it takes for done (the order in force, nothing
        // listed since); a change of a filter setting, made and undone, marks
        // its rows as to be sorted. No name filter is set, so neither setting
        // hides a row.
        const bool disables = nameFilterDisables();
        setNameFilterDisables(!disables);
        setNameFilterDisables(disables);
        sort(NAME_COLUMN, Qt::AscendingOrder);
    }
    Q_EMIT directoryLoaded(path);
}

void FolderOnlyModel::forget(const QModelIndex& folder) {
    // A folder that lost rows is looked at again when next asked.
    has_subfolders_.remove(filePath(folder));
}

// ------------------------------------------------------ MultiDirectoryPicker

MultiDirectoryPicker::MultiDirectoryPicker(QWidget* parent, const QString& title)
    : MervakDialog(title, parent, DIALOG_DESIGN_WIDTH) {
    pending_reveal_.reset();
    build_body();
    QTimer::singleShot(0, this, [this] {
        guarded(lc, "reveal_last_location", [this] { reveal_last_location(); });
    });
}

void MultiDirectoryPicker::build_body() {
    add_text(QString::fromUtf8(PICKER_HINT));

    path_input_ = new QLineEdit(this);
    path_input_->setPlaceholderText(QString::fromUtf8(PICKER_PATH_PLACEHOLDER));
    path_input_->setAccessibleName(QStringLiteral("Folder path"));
    connect(path_input_, &QLineEdit::textChanged, this, [this](const QString& text) {
        guarded(lc, "on_path_text_changed", [this, &text] { on_path_text_changed(text); });
    });
    path_input_->installEventFilter(this);
    body()->addWidget(path_input_);

    model_ = new FolderOnlyModel(this);
    model_->setRootPath(QString());
    model_->setFilter(QDir::Dirs | QDir::NoDotAndDotDot);
    connect(model_, &FolderOnlyModel::path_probed, this,
            [this](quint64 serial, const QString& path, PathKind kind) {
                guarded(lc, "on_path_probed", [&] { on_path_probed(serial, path, kind); });
            });
    // After the model's own sorting, queued so that the view has laid the new
    // order out first.
    connect(
        model_, &QAbstractItemModel::layoutChanged, this,
        [this] { guarded(lc, "keep_centred", [this] { keep_centred(); }); }, Qt::QueuedConnection);

    tree_ = new QTreeView(this);
    tree_->setObjectName(QStringLiteral("folderTree"));
    tree_->setAccessibleName(QStringLiteral("Folders"));
    tree_->setAccessibleDescription(QString::fromUtf8(PICKER_HINT));
    tree_->setModel(model_);
    tree_->setRootIndex(model_->index(model_->rootPath()));
    tree_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    tree_->setSelectionBehavior(QAbstractItemView::SelectRows);
    tree_->setUniformRowHeights(true);
    tree_->setHeaderHidden(true);
    tree_->setTextElideMode(Qt::ElideMiddle);
    for (int column : HIDDEN_COLUMNS) {
        tree_->hideColumn(column);
    }
    tree_->header()->setSectionResizeMode(NAME_COLUMN, QHeaderView::Stretch);
    set_scaled_minimum_height(tree_, TREE_DESIGN_MIN_HEIGHT);
    connect(tree_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { guarded(lc, "on_selection_changed", [this] { on_selection_changed(); }); });
    connect(tree_, &QAbstractItemView::pressed, this, [this] { stop_revealing(); });
    // A user who scrolls is not pulled back to the start folder.
    connect(tree_->verticalScrollBar(), &QAbstractSlider::actionTriggered, this,
            [this] { centred_ = QPersistentModelIndex(); });
    body()->addWidget(tree_, 1);

    summary_label_ = new QLabel(selection_summary(0), this);
    summary_label_->setObjectName(QStringLiteral("dialogFooterNote"));
    summary_label_->setTextFormat(Qt::PlainText);
    add_footer_widget(summary_label_);

    QPushButton* cancel = add_ghost_button(QStringLiteral("Cancel"));
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    add_button_ = add_primary_button(QStringLiteral("Add"));
    add_button_->setEnabled(false);
    connect(add_button_, &QPushButton::clicked, this,
            [this] { guarded(lc, "accept", [this] { accept(); }); });

    set_initial_focus(tree_);
}

QStringList MultiDirectoryPicker::selected_directories() const {
    QStringList chosen;
    for (const QModelIndex& row : tree_->selectionModel()->selectedRows(NAME_COLUMN)) {
        if (model_->isDir(row)) {
            chosen.append(model_->filePath(row));
        }
    }
    std::sort(chosen.begin(), chosen.end(), code_point_less);
    chosen.erase(std::unique(chosen.begin(), chosen.end()), chosen.end());
    return chosen;
}

void MultiDirectoryPicker::accept() {
    const QStringList chosen = selected_directories();
    if (!chosen.isEmpty()) {
        const QModelIndex current = tree_->currentIndex();
        const QString current_path = current.isValid() ? model_->filePath(current) : QString();
        save_picker_start_folder(chosen.contains(current_path) ? current_path : chosen.first());
    }
    MervakDialog::accept();
}

void MultiDirectoryPicker::fit_height_to_content() {
    ensurePolished();
    // Recorded as design pixels, so that a later zoom pass keeps the share.
    set_scaled_minimum_height(tree_, TREE_DESIGN_MIN_HEIGHT);
    const int content = hasHeightForWidth() ? heightForWidth(width()) : sizeHint().height();
    const int excess = content - available_screen_geometry(this).height();
    if (excess > 0) {
        const int excess_design = static_cast<int>(std::ceil(excess / ui_scale()));
        set_scaled_minimum_height(
            tree_, std::max(TREE_DESIGN_FLOOR_HEIGHT, TREE_DESIGN_MIN_HEIGHT - excess_design));
    }
    MervakDialog::fit_height_to_content();
}

bool MultiDirectoryPicker::eventFilter(QObject* watched, QEvent* event) {
    if (watched == path_input_ && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            guarded(lc, "go_to_typed_path", [this] { go_to_typed_path(); });
            return true;
        }
    }
    return MervakDialog::eventFilter(watched, event);
}

void MultiDirectoryPicker::on_selection_changed() {
    stop_revealing();
    const qsizetype count = selected_directories().size();
    summary_label_->setText(selection_summary(count));
    add_button_->setEnabled(count > 0);
}

void MultiDirectoryPicker::on_path_text_changed(const QString& text) {
    const QString path = text.trimmed();
    // Whatever was being looked at is for an older text now.
    typed_probe_ = 0;
    typed_confirming_ = false;
    if (path.isEmpty() || starts_with_tilde(path)) {
        return;
    }
    typed_probe_ = ++last_probe_;
    model_->probe_path(path, typed_probe_, true);
}

void MultiDirectoryPicker::go_to_typed_path() {
    const QString path = path_input_->text().trimmed();
    if (path.isEmpty()) {
        return;
    }
    if (starts_with_tilde(path)) {
        warn_folder_not_found(this, path);
        return;
    }
    typed_probe_ = ++last_probe_;
    typed_confirming_ = true;
    model_->probe_path(path, typed_probe_, true);
}

void MultiDirectoryPicker::on_path_probed(quint64 serial, const QString& path, PathKind kind) {
    if (serial != 0 && serial == start_probe_) {
        start_probe_ = 0;
        if (kind == PathKind::HiddenFolder) {
            show_hidden_folders();
        }
        if (kind == PathKind::Folder || kind == PathKind::HiddenFolder) {
            start_reveal(path);
        }
        return; // a stored folder that is gone is passed over in silence
    }
    if (serial == 0 || serial != typed_probe_) {
        return; // the text has changed since
    }
    const bool confirming = typed_confirming_;
    typed_probe_ = 0;
    typed_confirming_ = false;
    on_typed_path_probed(path, kind, confirming);
}

void MultiDirectoryPicker::on_typed_path_probed(const QString& path, PathKind kind,
                                                bool confirming) {
    if (kind == PathKind::HiddenFolder) {
        show_hidden_folders(); // the user named a hidden folder: show hidden folders
    }
    if (kind == PathKind::Folder || kind == PathKind::HiddenFolder) {
        if (reveal(path, true)) {
            if (confirming) {
                tree_->setFocus(Qt::TabFocusReason);
            }
            return;
        }
    }
    if (!confirming) {
        return; // while typing, a text that names no folder changes nothing
    }
    if (kind == PathKind::File) {
        show_warning(this, QStringLiteral("Not a Folder"),
                     QStringLiteral("That path names a file, not a folder."), path);
        return;
    }
    if (kind == PathKind::Unchecked) {
        show_warning(this, QStringLiteral("Folder cannot be checked"),
                     QStringLiteral("That folder could not be checked."), path);
        return;
    }
    warn_folder_not_found(this, path);
}

void MultiDirectoryPicker::show_hidden_folders() {
    if (!(model_->filter() & QDir::Hidden)) {
        model_->setFilter(model_->filter() | QDir::Hidden);
    }
}

bool MultiDirectoryPicker::reveal(const QString& path, bool select) {
    // Only a path the probe has found to be a folder comes here, so the
    // model's own look-up of it is over cached entries.
    const QModelIndex index = model_->index(path, NAME_COLUMN);
    if (!index.isValid() || !model_->isDir(index)) {
        return false;
    }
    QItemSelectionModel* selection = tree_->selectionModel();
    if (select) {
        selection->setCurrentIndex(index,
                                   QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    } else {
        selection->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
    }
    tree_->scrollTo(index, QAbstractItemView::PositionAtCenter);
    return true;
}

void MultiDirectoryPicker::reveal_last_location() {
    before_start_ = false;
    const std::optional<QString> stored = saved_picker_start_folder();
    if (!stored || is_network_path(*stored)) {
        return; // a network folder is never looked up at opening
    }
    start_probe_ = ++last_probe_;
    model_->probe_path(*stored, start_probe_, false);
}

void MultiDirectoryPicker::start_reveal(const QString& stored) {
    pending_reveal_ = stored;
    connect(model_, &QFileSystemModel::directoryLoaded, this, [this](const QString& loaded) {
        guarded(lc, "reveal_pending", [this, &loaded] { reveal_pending(loaded); });
    });
    reveal_pending(QDir::cleanPath(stored));
}

void MultiDirectoryPicker::reveal_pending(const QString& loaded_path) {
    if (!pending_reveal_) {
        return;
    }
    const QString pending = *pending_reveal_;
    const bool revealed = reveal(pending, false);
    if (revealed) {
        centred_ = tree_->currentIndex();
    }
    const QString parent = QDir::cleanPath(pending + QStringLiteral("/.."));
    if (QDir::cleanPath(loaded_path) == parent || (revealed && QDir(pending).isRoot())) {
        pending_reveal_.reset();
    }
}

void MultiDirectoryPicker::keep_centred() {
    // The model sorts a folder's rows after it has listed them, that is after
    // the reveal: the start folder would end up out of view.
    if (centred_.isValid() && tree_->currentIndex() == centred_) {
        tree_->scrollTo(centred_, QAbstractItemView::PositionAtCenter);
    }
}

void MultiDirectoryPicker::stop_revealing() {
    start_probe_ = 0;
    pending_reveal_.reset();
    centred_ = QPersistentModelIndex();
}

} // namespace mervak
