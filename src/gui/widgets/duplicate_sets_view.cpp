#include "gui/widgets/duplicate_sets_view.h"

#include "gui/theme/scale.h"
#include "gui/widgets/plain_text.h"
#include "utils/executor.h"
#include "utils/guarded.h"
#include "utils/text_format.h"

#include <QAccessible>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QEvent>
#include <QFocusEvent>
#include <QFrame>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLoggingCategory>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QRadioButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyleOptionButton>
#include <QStyledItemDelegate>
#include <QThread>
#include <QTimer>
#include <QToolTip>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <numeric>

namespace mervak {

namespace {

Q_LOGGING_CATEGORY(lc, "Mervak.gui.widgets.duplicate_sets_view")

constexpr int OUTER_MARGIN = 12;
constexpr int CARD_GAP = 10;
constexpr int CARD_LEFT = 15;
constexpr int CARD_TOP = 13;
constexpr int CARD_RIGHT = 15;
constexpr int CARD_BOTTOM = 13;
constexpr int LINE_SPACING = 4;
constexpr int HINT_SPACING = 11;
// Scrolling by the wheel or an arrow of the bar, as a scroll area does.
constexpr int SCROLL_STEP = 20;
// A change of at most this many lines repaints those lines alone.
constexpr int SMALL_CHANGE = 64;
// Characters below U+0590 (Latin, Greek, Cyrillic) have their widths kept.
constexpr char16_t CHAR_WIDTHS_KNOWN = 0x0590;
// How far a size hint looks: a dialog is never asked to be taller.
constexpr int SIZE_HINT_REACH = 2000;
// Headings measured while the chooser is open: so many sets at a time, for at
// most so long a turn of the event loop.
constexpr int MEASURED_TOGETHER = 64;
// Beyond so many sets the headings are measured only as they come on screen: a
// name that needs shaping (emoji, marks, other scripts) can take a font
// fallback's search each, and a hundred thousand of them would keep the window
// busy, and hold the shaped texts, for what the user may never scroll to.
constexpr int MEASURED_AHEAD = 2000;
constexpr qint64 MEASURE_TURN_NS = 4'000'000;

// What a tick or a choice changes: never a line's text or size, so that the view
// repaints the lines without laying the list out again.
const QList<int> CHANGED_ROLES{Qt::CheckStateRole, Qt::AccessibleDescriptionRole,
                               DuplicateSetsModel::LOCKED_ROLE};

bool code_point_before(const DuplicateFileInfo& a, const DuplicateFileInfo& b) {
    return code_point_less(a.path, b.path);
}

} // namespace

FileInfoList sorted_by_path(const FileInfoList& file_infos) {
    // Already in order, the list is shared rather than copied.
    if (std::is_sorted(file_infos.begin(), file_infos.end(), code_point_before)) {
        return file_infos;
    }
    FileInfoList ordered = file_infos;
    std::stable_sort(ordered.begin(), ordered.end(), code_point_before);
    return ordered;
}

namespace chooser_text {

QString hash_text(const QString& hash_value) {
    return QStringLiteral("Content hash: ") + hash_value;
}

QString copy_tooltip(const DuplicateFileInfo& info) {
    return plain_tooltip(QStringLiteral("Full path: ") + info.path + QStringLiteral("\nSize: ") +
                         format_size(info.size.value_or(0)));
}

QString copy_label(const DuplicateFileInfo& info) {
    return info.size && *info.size == 0 ? info.path + QStringLiteral(" (empty)") : info.path;
}

bool any_empty(const FileInfoList& file_infos) {
    return std::any_of(file_infos.begin(), file_infos.end(),
                       [](const DuplicateFileInfo& info) { return info.size && *info.size == 0; });
}

} // namespace chooser_text

// ------------------------------------------------------------------ model ----

namespace {

qsizetype background_copies = DuplicateSetsModel::BACKGROUND_COPIES;
qsizetype copies_per_part = DuplicateSetsModel::COPIES_PER_PART;

// The order in which a set's copies are shown: by code point of their paths, equal
// paths in the order given. Empty when that is the order given, as it mostly is.
std::vector<int> display_order(const FileInfoList& given) {
    const auto count = static_cast<std::size_t>(given.size());
    bool sorted = true;
    for (std::size_t at = 1; at < count && sorted; ++at) {
        sorted = !code_point_less(given[static_cast<qsizetype>(at)].path,
                                  given[static_cast<qsizetype>(at - 1)].path);
    }
    if (sorted) {
        return {};
    }
    std::vector<int> order(count);
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&given](int a, int b) {
        return code_point_less(given[a].path, given[b].path);
    });
    return order;
}

FileInfoList in_display_order(const FileInfoList& given, const std::vector<int>& order) {
    FileInfoList sorted;
    sorted.reserve(given.size());
    for (const int from : order) {
        sorted.append(given[from]);
    }
    return sorted;
}

} // namespace

// What is worked out over every copy: the order of each set, each copy's folder.
struct DuplicateSetsModel::Index {
    // Per set, its copies in display order; left empty when that is the order given.
    std::vector<FileInfoList> in_order;
    std::vector<int> folder_of; // per copy, in display order
    // Per copy, in display order: its path's length in code points, so that the
    // shortest-path rule compares numbers, not texts.
    std::vector<int> path_points;
    // Per copy, in display order: its modification time, NaN when undated, for
    // the date rules.
    std::vector<double> times;
    QStringList folder_names;
    QHash<QStringView, int> folder_numbers; // views into folder_names
    QStringList sorted_folders;

    // Touches nothing but `given`: it runs in the background. A large result is
    // split by sets into parts read side by side, then joined in set order.
    static Index of(const std::vector<FileInfoList>& given) {
        std::size_t copies = 0;
        for (const FileInfoList& set : given) {
            copies += static_cast<std::size_t>(set.size());
        }
        const auto per_part = static_cast<std::size_t>(std::max<qsizetype>(1, copies_per_part));
        const std::size_t parts =
            copies < 2 * per_part
                ? 1
                : std::clamp<std::size_t>(copies / per_part, 1,
                                          static_cast<std::size_t>(std::clamp(
                                              QThread::idealThreadCount(), 2, MAX_PARTS)));
        if (parts == 1) {
            Index index = of_range(given, 0, given.size(), copies);
            index.sort_folders();
            return index;
        }
        // Each part about as many copies as the others.
        std::vector<std::size_t> bounds{0};
        std::size_t seen = 0;
        for (std::size_t at = 0; at < given.size() && bounds.size() < parts; ++at) {
            seen += static_cast<std::size_t>(given[at].size());
            if (seen * parts >= copies * bounds.size()) {
                bounds.push_back(at + 1);
            }
        }
        bounds.push_back(given.size());
        const std::size_t made = bounds.size() - 1;
        std::vector<std::optional<Index>> pieces(made);
        run_parts(made, made, [&](std::size_t part) {
            pieces[part] = of_range(given, bounds[part], bounds[part + 1], 0);
        });
        Index index = std::move(*pieces[0]);
        index.folder_of.reserve(copies);
        index.path_points.reserve(copies);
        index.times.reserve(copies);
        index.in_order.reserve(given.size());
        for (std::size_t part = 1; part < made; ++part) {
            index.join(std::move(*pieces[part]));
        }
        index.sort_folders();
        return index;
    }

private:
    static constexpr int MAX_PARTS = 8;

    // The sets [first, last) of `given`, their folders numbered from 0.
    static Index of_range(const std::vector<FileInfoList>& given, std::size_t first,
                          std::size_t last, std::size_t copies) {
        Index index;
        index.in_order.resize(last - first);
        index.folder_of.reserve(copies);
        index.path_points.reserve(copies);
        index.times.reserve(copies);
        for (std::size_t at = first; at < last; ++at) {
            const std::vector<int> order = display_order(given[at]);
            FileInfoList& sorted = index.in_order[at - first];
            if (!order.empty()) {
                sorted = in_display_order(given[at], order);
            }
            const FileInfoList& shown = order.empty() ? given[at] : sorted;
            for (const DuplicateFileInfo& info : shown) {
                // A path as the walker writes it holds its folder as it is.
                QString taken;
                QStringView folder;
                if (const std::optional<QStringView> plain = plain_parent_folder(info.path)) {
                    folder = *plain;
                } else {
                    taken = parent_folder(info.path);
                    folder = taken;
                }
                index.folder_of.push_back(index.number_of(folder));
                index.times.push_back(
                    info.modified.value_or(std::numeric_limits<double>::quiet_NaN()));
                index.path_points.push_back(static_cast<int>(std::min<qsizetype>(
                    code_point_count(info.path), std::numeric_limits<int>::max())));
            }
        }
        return index;
    }

    // The folder's number, given it now when it is new.
    int number_of(QStringView folder) {
        auto known = folder_numbers.constFind(folder);
        if (known == folder_numbers.constEnd()) {
            folder_names.append(folder.toString());
            known = folder_numbers.insert(QStringView(folder_names.constLast()),
                                          static_cast<int>(folder_names.size()) - 1);
        }
        return *known;
    }

    // `later`'s sets after these, its folders numbered as these are.
    void join(Index later) {
        std::vector<int> renumbered;
        renumbered.reserve(static_cast<std::size_t>(later.folder_names.size()));
        for (const QString& name : later.folder_names) {
            renumbered.push_back(number_of(name));
        }
        for (const int folder : later.folder_of) {
            folder_of.push_back(renumbered[static_cast<std::size_t>(folder)]);
        }
        path_points.insert(path_points.end(), later.path_points.begin(), later.path_points.end());
        times.insert(times.end(), later.times.begin(), later.times.end());
        for (FileInfoList& set : later.in_order) {
            in_order.push_back(std::move(set));
        }
        later.folder_numbers.clear(); // its views go before the names they view
    }

    void sort_folders() {
        sorted_folders = folder_names;
        std::sort(sorted_folders.begin(), sorted_folders.end(), code_point_less);
    }
};

// The index worked out in the background, by whoever comes first: a background
// thread, or the window when it needs the index before that thread has begun.
struct DuplicateSetsModel::IndexJob {
    enum class State { WAITING, RUNNING, DONE };
    std::mutex mutex; // not Qt's: the thread sanitizer sees the order it makes
    std::condition_variable done;
    State state = State::WAITING;
    std::vector<FileInfoList> given;     // read by the one that runs it
    std::optional<Index> index;          // none when working it out failed
    DuplicateSetsModel* model = nullptr; // told once it is done, while it lives

    bool claim() {
        std::lock_guard lock(mutex);
        if (state != State::WAITING) {
            return false;
        }
        state = State::RUNNING;
        return true;
    }
    // After claim(): works it out and tells whoever waits.
    void run(bool tell_model) {
        std::optional<Index> made;
        try {
            made = Index::of(given);
        } catch (const std::exception& e) {
            qCWarning(lc, "Ordering the copies failed: %s", e.what());
        } catch (...) {
            qCWarning(lc, "Ordering the copies failed");
        }
        given.clear();
        std::lock_guard lock(mutex);
        index = std::move(made);
        state = State::DONE;
        done.notify_all();
        if (tell_model && model != nullptr) {
            // By name, carrying nothing: what Qt's event queue carries from
            // thread to thread is ordered by Qt's lock, which the thread
            // sanitizer cannot see.
            QMetaObject::invokeMethod(model, "index_arrived", Qt::QueuedConnection);
        }
    }
};

void DuplicateSetsModel::set_background_copies_for_testing(qsizetype copies) {
    background_copies = copies;
}

void DuplicateSetsModel::set_copies_per_part_for_testing(qsizetype copies) {
    copies_per_part = copies;
}

// The sets in display order with the index over them, made ahead of the model.
struct DuplicateSetsModel::Prepared {
    std::vector<Set> sets;
    qsizetype copies = 0;
    int rows = 0;
    std::optional<Index> index;
};

std::vector<DuplicateSetsModel::Set> DuplicateSetsModel::sets_of(const DuplicateSets& sets,
                                                                 qsizetype* copies, int* rows) {
    std::vector<Set> made;
    made.reserve(sets.size());
    *copies = 0;
    *rows = 0;
    for (const auto& [hash_value, file_infos] : sets) {
        Set set;
        set.hash = hash_value;
        set.copies = file_infos; // shared, put in order when first needed
        set.first_row = *rows;
        set.base = *copies;
        set.has_empty = chooser_text::any_empty(set.copies);
        *rows += 2 + static_cast<int>(set.copies.size());
        *copies += set.copies.size();
        made.push_back(std::move(set));
    }
    return made;
}

std::vector<FileInfoList> DuplicateSetsModel::given_copies(const std::vector<Set>& sets) {
    std::vector<FileInfoList> given;
    given.reserve(sets.size());
    for (const Set& set : sets) {
        given.push_back(set.copies);
    }
    return given;
}

bool DuplicateSetsModel::fits(const Prepared& prepared, const DuplicateSets& sets) {
    if (prepared.sets.size() != sets.size() ||
        static_cast<qsizetype>(prepared.index->folder_of.size()) != prepared.copies) {
        return false;
    }
    qsizetype copies = 0;
    for (const auto& entry : sets) {
        copies += entry.second.size();
    }
    return copies == prepared.copies &&
           (sets.empty() || (prepared.sets.front().hash == sets.entries().front().first &&
                             prepared.sets.back().hash == sets.entries().back().first));
}

std::shared_ptr<DuplicateSetsModel::Prepared>
DuplicateSetsModel::prepare(const DuplicateSets& sets) {
    auto prepared = std::make_shared<Prepared>();
    prepared->sets = sets_of(sets, &prepared->copies, &prepared->rows);
    Index index = Index::of(given_copies(prepared->sets));
    for (std::size_t at = 0; at < prepared->sets.size(); ++at) {
        Set& set = prepared->sets[at];
        set.ordered = true;
        if (!index.in_order[at].isEmpty()) {
            set.copies = std::move(index.in_order[at]);
        }
    }
    index.in_order = {};
    prepared->index = std::move(index);
    return prepared;
}

DuplicateSetsModel::DuplicateSetsModel(const DuplicateSets& sets, Mode mode,
                                       const QString& count_lead, QObject* parent,
                                       std::shared_ptr<Prepared> prepared)
    : QAbstractListModel(parent), mode_(mode), count_lead_(count_lead) {
    // Made from these sets and not taken yet: its sets are these, in display order.
    if (prepared && prepared->index && fits(*prepared, sets)) {
        sets_ = std::move(prepared->sets);
        ordered_ = sets_.size();
        rows_ = prepared->rows;
        Index index = std::move(*prepared->index);
        prepared->index.reset();
        start_marks(prepared->copies);
        take_index(std::move(index));
        return;
    }
    qsizetype copies = 0;
    sets_ = sets_of(sets, &copies, &rows_);
    start_marks(copies);
    job_ = std::make_shared<IndexJob>();
    job_->given = given_copies(sets_);
    if (copies < background_copies) {
        ensure_index();
        return;
    }
    // Worked out while the chooser opens; what needs it before then (a rule, the
    // folders, the confirmation) takes it over or waits for it.
    job_->model = this;
    guarded(lc, "Ordering the copies", [&] {
        run_in_background([job = job_] {
            if (job->claim()) {
                job->run(true);
            }
        });
    });
}

void DuplicateSetsModel::start_marks(qsizetype copies) {
    marks_.assign(static_cast<std::size_t>(copies), 0);
    for (Set& set : sets_) {
        if (mode_ == Mode::TICKS) {
            refresh_lock(set); // a set of one copy is locked at once
        } else {
            set.special = set.copies.isEmpty() ? -1 : 0;
        }
    }
}

DuplicateSetsModel::~DuplicateSetsModel() {
    if (job_) {
        std::lock_guard lock(job_->mutex);
        job_->model = nullptr;
    }
    // A chooser closes as its run goes on: the sets' records, tens of thousands,
    // are freed on an executor thread rather than in the window's turn. The views
    // into the folder names go first.
    struct Held {
        std::vector<Set> sets;
        std::vector<int> folder_of;
        std::vector<int> path_points;
        std::vector<double> times;
        QHash<QStringView, int> folder_numbers;
        QStringList folder_names;
        QStringList sorted_folders;
        std::shared_ptr<IndexJob> job;
    };
    auto held = std::make_shared<Held>();
    held->sets = std::move(sets_);
    held->folder_of = std::move(folder_of_);
    held->path_points = std::move(path_points_);
    held->times = std::move(times_);
    held->folder_numbers = std::move(folder_numbers_);
    held->folder_names = std::move(folder_names_);
    held->sorted_folders = std::move(sorted_folders_);
    held->job = std::move(job_);
    guarded(lc, "Letting go of the sets", [&] {
        run_elsewhere([held]() mutable {
            held->folder_numbers.clear();
            held.reset();
        });
    });
}

void DuplicateSetsModel::ensure_index() const {
    if (indexed_) {
        return;
    }
    std::optional<Index> index;
    if (job_->claim()) {
        job_->run(false);
    }
    {
        std::unique_lock lock(job_->mutex);
        // Worked out in the background meanwhile.
        job_->done.wait(lock, [&] { return job_->state == IndexJob::State::DONE; });
        index = std::move(job_->index);
        job_->index.reset();
    }
    if (!index) {
        // It failed there: worked out here, from the sets as they stand.
        index = Index::of(given_copies(sets_));
    }
    take_index(std::move(*index));
}

void DuplicateSetsModel::take_index(Index index) const {
    // A set already shown was put in the same order here.
    for (std::size_t at = 0; ordered_ < sets_.size() && at < sets_.size(); ++at) {
        Set& set = sets_[at];
        if (!set.ordered) {
            set.ordered = true;
            ++ordered_;
            if (!index.in_order[at].isEmpty()) {
                set.copies = std::move(index.in_order[at]);
            }
        }
    }
    folder_of_ = std::move(index.folder_of);
    path_points_ = std::move(index.path_points);
    times_ = std::move(index.times);
    folder_names_ = std::move(index.folder_names);
    folder_numbers_ = std::move(index.folder_numbers);
    sorted_folders_ = std::move(index.sorted_folders);
    indexed_ = true;
    job_.reset();
    // Told from a turn of its own: this may run inside any const call.
    auto* self = const_cast<DuplicateSetsModel*>(this);
    QMetaObject::invokeMethod(
        self, [self] { Q_EMIT self->folders_known(); }, Qt::QueuedConnection);
}

void DuplicateSetsModel::index_arrived() {
    guarded(lc, "Ordering the copies",
            [this] { ensure_index(); }); // unless something needed it first
}

DuplicateSetsModel::Set& DuplicateSetsModel::ordered(int set) const {
    Set& entry = sets_.at(static_cast<std::size_t>(set));
    if (entry.ordered) {
        return entry;
    }
    // Only before the index is handed over: it brings every set in this order.
    entry.ordered = true;
    ++ordered_;
    const std::vector<int> order = display_order(entry.copies);
    if (!order.empty()) {
        entry.copies = in_display_order(entry.copies, order);
    }
    return entry;
}

void DuplicateSetsModel::order_all() const {
    ensure_index();
}

QStringList DuplicateSetsModel::folders() const {
    ensure_index();
    return sorted_folders_;
}

std::optional<int> DuplicateSetsModel::copy_in_folder(const Set& set, int folder) const {
    for (int copy = 0; copy < set.copies.size(); ++copy) {
        if (folder_of_[static_cast<std::size_t>(set.base + copy)] == folder) {
            return copy;
        }
    }
    return std::nullopt;
}

int DuplicateSetsModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : rows_;
}

DuplicateSetsModel::Position DuplicateSetsModel::position(int row) const {
    Position position;
    if (row < 0 || row >= rows_) {
        return position;
    }
    const auto after = std::upper_bound(sets_.begin(), sets_.end(), row,
                                        [](int r, const Set& set) { return r < set.first_row; });
    const int index = static_cast<int>(after - sets_.begin()) - 1;
    position.set = index;
    const int offset = row - sets_[static_cast<std::size_t>(index)].first_row;
    if (offset == 0) {
        position.line = Line::HEADING;
    } else if (offset == 1) {
        position.line = Line::COUNT;
    } else {
        position.line = Line::COPY;
        position.copy = offset - 2;
    }
    return position;
}

const QString& DuplicateSetsModel::hash(int set) const {
    return sets_.at(static_cast<std::size_t>(set)).hash;
}

const FileInfoList& DuplicateSetsModel::copies(int set) const {
    return ordered(set).copies;
}

int DuplicateSetsModel::copy_count(int set) const {
    return static_cast<int>(sets_.at(static_cast<std::size_t>(set)).copies.size());
}

QString DuplicateSetsModel::heading(int set) const {
    const Set& entry = ordered(set);
    if (!entry.heading_made) {
        entry.heading = set_heading(entry.copies);
        entry.heading_made = true;
    }
    return entry.heading;
}

QModelIndex DuplicateSetsModel::heading_index(int set) const {
    return index(sets_.at(static_cast<std::size_t>(set)).first_row);
}

QModelIndex DuplicateSetsModel::copy_index(int set, int copy) const {
    const Set& entry = sets_.at(static_cast<std::size_t>(set));
    if (copy < 0 || copy >= entry.copies.size()) {
        return QModelIndex();
    }
    return index(copy_row(entry, copy));
}

QVariant DuplicateSetsModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rows_) {
        return QVariant();
    }
    const Position at = position(index.row());
    const Set& set = sets_[static_cast<std::size_t>(at.set)];
    switch (role) {
    case LINE_ROLE:
        return static_cast<int>(at.line);
    case SET_ROLE:
        return at.set;
    case COPY_ROLE:
        return at.copy;
    default:
        break;
    }
    if (at.line == Line::HEADING) {
        switch (role) {
        case Qt::DisplayRole:
            return heading(at.set);
        case Qt::ToolTipRole:
            return plain_tooltip(chooser_text::hash_text(set.hash));
        case Qt::AccessibleDescriptionRole:
            return chooser_text::hash_text(set.hash);
        default:
            return QVariant();
        }
    }
    if (at.line == Line::COUNT) {
        if (role == Qt::DisplayRole) {
            return count_lead_ +
                   (set.has_empty ? QStringLiteral(" (includes empty files)") : QString()) + u':';
        }
        return QVariant();
    }
    const DuplicateFileInfo& info = ordered(at.set).copies[at.copy];
    const bool locked = mode_ == Mode::TICKS && set.special == at.copy;
    switch (role) {
    case Qt::DisplayRole:
        return chooser_text::copy_label(info);
    case Qt::ToolTipRole:
        return chooser_text::copy_tooltip(info);
    case Qt::CheckStateRole: {
        const bool on = mode_ == Mode::TICKS
                            ? marks_[static_cast<std::size_t>(set.base + at.copy)] != 0
                            : set.special == at.copy;
        return on ? Qt::Checked : Qt::Unchecked;
    }
    case Qt::AccessibleDescriptionRole:
        // Why the row takes no tick.
        return locked ? DuplicateSetsView::LOCK_HINT : QVariant();
    case LOCKED_ROLE:
        return locked;
    case PATH_ROLE:
        return info.path;
    default:
        return QVariant();
    }
}

Qt::ItemFlags DuplicateSetsModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) {
        return Qt::NoItemFlags;
    }
    const Position at = position(index.row());
    if (at.line != Line::COPY) {
        return Qt::ItemIsEnabled | Qt::ItemNeverHasChildren;
    }
    Qt::ItemFlags flags = Qt::ItemIsUserCheckable | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
    if (!(mode_ == Mode::TICKS && sets_[static_cast<std::size_t>(at.set)].special == at.copy)) {
        flags |= Qt::ItemIsEnabled;
    }
    return flags;
}

bool DuplicateSetsModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (role != Qt::CheckStateRole || !index.isValid()) {
        return false;
    }
    const Position at = position(index.row());
    if (at.line != Line::COPY) {
        return false;
    }
    const bool on = value.value<Qt::CheckState>() == Qt::Checked;
    if (mode_ == Mode::ONE_PER_SET) {
        if (!on) {
            return false; // a choice moves, it is never taken back
        }
        choose(at.set, at.copy);
        return true;
    }
    if (is_ticked(at.set, at.copy) == on) {
        return true;
    }
    return toggle(at.set, at.copy);
}

// ---- ticks

bool DuplicateSetsModel::is_ticked(int set, int copy) const {
    const Set& entry = sets_.at(static_cast<std::size_t>(set));
    return mode_ == Mode::TICKS && copy >= 0 && copy < entry.copies.size() &&
           marks_[static_cast<std::size_t>(entry.base + copy)] != 0;
}

int DuplicateSetsModel::locked_copy(int set) const {
    return mode_ == Mode::TICKS ? sets_.at(static_cast<std::size_t>(set)).special : -1;
}

void DuplicateSetsModel::refresh_lock(Set& set) {
    set.special = -1;
    if (set.copies.size() - set.ticked != 1) {
        return;
    }
    for (int copy = 0; copy < set.copies.size(); ++copy) {
        if (marks_[static_cast<std::size_t>(set.base + copy)] == 0) {
            set.special = copy;
            return;
        }
    }
}

bool DuplicateSetsModel::toggle(int set, int copy) {
    if (mode_ != Mode::TICKS) {
        return false;
    }
    Set& entry = ordered(set);
    if (copy < 0 || copy >= entry.copies.size() || entry.special == copy) {
        return false;
    }
    char& mark = marks_[static_cast<std::size_t>(entry.base + copy)];
    mark = mark != 0 ? 0 : 1;
    const int change = mark != 0 ? 1 : -1;
    entry.ticked += change;
    ticked_total_ += change;
    refresh_lock(entry);
    set_changed(entry);
    Q_EMIT choice_changed();
    return true;
}

void DuplicateSetsModel::set_ticks(Set& set, const std::vector<char>& flags) {
    int ticked = 0;
    for (int copy = 0; copy < set.copies.size(); ++copy) {
        const char mark = flags[static_cast<std::size_t>(copy)] != 0 ? 1 : 0;
        marks_[static_cast<std::size_t>(set.base + copy)] = mark;
        ticked += mark;
    }
    ticked_total_ += ticked - set.ticked;
    set.ticked = ticked;
    refresh_lock(set);
}

void DuplicateSetsModel::keep_only(Set& set, int copy) {
    // Written in place: a rule keeps one copy in each of a hundred thousand sets.
    const int count = static_cast<int>(set.copies.size());
    const bool kept = copy >= 0 && copy < count;
    char* marks = marks_.data() + set.base;
    for (int at = 0; at < count; ++at) {
        marks[at] = at == copy ? 0 : 1;
    }
    const int ticked = kept ? count - 1 : count;
    ticked_total_ += ticked - set.ticked;
    set.ticked = ticked;
    set.special = -1;
    if (count - ticked == 1) {
        set.special = copy; // the one left unticked stays
    }
}

int DuplicateSetsModel::kept_by(const Set& set, KeepRule rule) const {
    const auto end = static_cast<std::size_t>(set.base + set.copies.size());
    if (rule != KeepRule::SHORTEST_PATH) {
        if (times_.size() < end) {
            return kept_index(set.copies, rule);
        }
        // As kept_index picks: undated copies passed over, a later copy winning
        // only with a strictly better time; none dated keeps the first.
        const double* times = times_.data() + set.base;
        int best = -1;
        for (int at = 0; at < set.copies.size(); ++at) {
            if (std::isnan(times[at])) {
                continue;
            }
            if (best < 0 ||
                (rule == KeepRule::NEWEST ? times[at] > times[best] : times[at] < times[best])) {
                best = at;
            }
        }
        return std::max(best, 0);
    }
    if (path_points_.size() < end) {
        return kept_index(set.copies, rule);
    }
    // As kept_index counts them, from the lengths found once: the first of the
    // shortest wins.
    const int* points = path_points_.data() + set.base;
    int best = 0;
    for (int at = 1; at < set.copies.size(); ++at) {
        if (points[at] < points[best]) {
            best = at;
        }
    }
    return best;
}

QStringList DuplicateSetsModel::ticked_paths(int set) const {
    QStringList paths;
    const Set& entry = ordered(set);
    for (int copy = 0; copy < entry.copies.size(); ++copy) {
        if (marks_[static_cast<std::size_t>(entry.base + copy)] != 0) {
            paths.append(entry.copies[copy].path);
        }
    }
    return paths;
}

QStringList DuplicateSetsModel::ticked_paths() const {
    order_all();
    QStringList paths;
    paths.reserve(ticked_total_);
    for (int set = 0; set < set_count(); ++set) {
        if (sets_[static_cast<std::size_t>(set)].ticked > 0) {
            paths.append(ticked_paths(set));
        }
    }
    return paths;
}

void DuplicateSetsModel::keep_in_every_set(KeepRule rule) {
    if (mode_ != Mode::TICKS) {
        return;
    }
    order_all();
    for (Set& set : sets_) {
        if (!set.copies.isEmpty()) {
            keep_only(set, kept_by(set, rule));
        }
    }
    all_changed();
}

void DuplicateSetsModel::keep_in_every_set_in_folder(const QString& folder) {
    if (mode_ != Mode::TICKS) {
        return;
    }
    order_all();
    const int number = folder_numbers_.value(QStringView(folder), -1);
    for (Set& set : sets_) {
        if (const std::optional<int> copy = copy_in_folder(set, number)) {
            keep_only(set, *copy);
        }
    }
    all_changed();
}

void DuplicateSetsModel::invert_every_set() {
    if (mode_ != Mode::TICKS) {
        return;
    }
    order_all();
    std::vector<char> flags;
    for (Set& set : sets_) {
        if (set.ticked == 0) {
            continue; // flipping now would tick every copy
        }
        flags.assign(static_cast<std::size_t>(set.copies.size()), 0);
        for (int copy = 0; copy < set.copies.size(); ++copy) {
            flags[static_cast<std::size_t>(copy)] =
                marks_[static_cast<std::size_t>(set.base + copy)] != 0 ? 0 : 1;
        }
        set_ticks(set, flags);
    }
    all_changed();
}

// ---- one per set

int DuplicateSetsModel::chosen_copy(int set) const {
    return mode_ == Mode::ONE_PER_SET ? sets_.at(static_cast<std::size_t>(set)).special : -1;
}

void DuplicateSetsModel::choose(int set, int copy) {
    Set& entry = ordered(set);
    if (mode_ != Mode::ONE_PER_SET || copy < 0 || copy >= entry.copies.size() ||
        entry.special == copy) {
        return;
    }
    entry.special = copy;
    set_changed(entry);
    Q_EMIT choice_changed();
}

void DuplicateSetsModel::choose_in_every_set(KeepRule rule) {
    if (mode_ != Mode::ONE_PER_SET) {
        return;
    }
    order_all();
    for (Set& set : sets_) {
        if (!set.copies.isEmpty()) {
            set.special = kept_by(set, rule);
        }
    }
    all_changed();
}

void DuplicateSetsModel::choose_in_every_set_in_folder(const QString& folder) {
    if (mode_ != Mode::ONE_PER_SET) {
        return;
    }
    order_all();
    const int number = folder_numbers_.value(QStringView(folder), -1);
    for (Set& set : sets_) {
        if (const std::optional<int> copy = copy_in_folder(set, number)) {
            set.special = *copy;
        }
    }
    all_changed();
}

// ---- change signals

void DuplicateSetsModel::set_changed(const Set& set) {
    // The whole set: a tick can move its lock to any of its rows.
    Q_EMIT dataChanged(index(set.first_row), index(last_row(set)), CHANGED_ROLES);
}

void DuplicateSetsModel::all_changed() {
    if (rows_ > 0) {
        // One change for the whole list; the view repaints what it shows.
        Q_EMIT dataChanged(index(0), index(rows_ - 1), CHANGED_ROLES);
    }
    Q_EMIT choice_changed();
}

// --------------------------------------------------------------- delegate ----

// Draws a line of a set card and takes the clicks and Space on copy rows.
class DuplicateSetsDelegate : public QStyledItemDelegate {
public:
    explicit DuplicateSetsDelegate(DuplicateSetsView* view)
        : QStyledItemDelegate(view), view_(view) {}

    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const override {
        return QSize(view_->viewport()->width(), view_->line_height(index.row()));
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        guarded(lc, "Painting a duplicate set", [&] { paint_line(painter, option, index); });
    }

    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override {
        bool taken = false;
        guarded(lc, "Ticking a copy", [&] { taken = take_event(event, model, option, index); });
        return taken;
    }

    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override {
        // A tooltip only over what carries one: the heading text and a copy's row.
        if (event->type() == QEvent::ToolTip &&
            !view_->hit_area(index, option.rect).contains(event->pos())) {
            QToolTip::hideText();
            event->ignore();
            return true;
        }
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    }

private:
    void paint_line(QPainter* painter, const QStyleOptionViewItem& option,
                    const QModelIndex& index) const {
        const DuplicateSetsModel::Position at = view_->model_->position(index.row());
        if (at.set < 0) {
            return;
        }
        const DuplicateSetsView::LineLayout layout = view_->layout_line(at, option.rect);
        painter->save();
        painter->setClipRect(option.rect, Qt::IntersectClip);

        // The card is drawn whole and clipped to this line, so its lines join up.
        QStyleOption card;
        card.initFrom(view_->card_);
        card.rect = layout.card;
        view_->card_->style()->drawPrimitive(QStyle::PE_Widget, &card, painter, view_->card_);

        switch (at.line) {
        case DuplicateSetsModel::Line::HEADING:
            draw_label(painter, view_->heading_, layout.content,
                       Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap,
                       view_->model_->heading(at.set));
            break;
        case DuplicateSetsModel::Line::COUNT:
            draw_label(painter, view_->count_, layout.content, Qt::AlignLeft | Qt::AlignVCenter,
                       index.data().toString());
            break;
        case DuplicateSetsModel::Line::COPY:
            draw_copy(painter, option, index, layout);
            break;
        }
        painter->restore();
    }

    // As the label itself draws its plain text.
    static void draw_label(QPainter* painter, const QLabel* look, const QRect& rect, int flags,
                           const QString& text) {
        painter->setFont(look->font());
        look->style()->drawItemText(painter, rect, flags, look->palette(), true, text,
                                    look->foregroundRole());
    }

    void draw_copy(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index,
                   const DuplicateSetsView::LineLayout& layout) const {
        const bool locked = index.data(DuplicateSetsModel::LOCKED_ROLE).toBool();
        if (locked) {
            draw_label(painter, view_->hint_, layout.hint, Qt::AlignLeft | Qt::AlignVCenter,
                       DuplicateSetsView::LOCK_HINT);
        }
        QWidget* look = view_->button_;
        const bool radio = view_->model_->mode() == DuplicateSetsModel::Mode::ONE_PER_SET;
        QStyleOptionButton button;
        button.initFrom(look);
        button.rect = layout.button;
        button.state &= ~(QStyle::State_Enabled | QStyle::State_HasFocus | QStyle::State_MouseOver |
                          QStyle::State_Sunken);
        if (!locked) {
            button.state |= QStyle::State_Enabled;
            if (option.state & QStyle::State_MouseOver) {
                button.state |= QStyle::State_MouseOver;
            }
        }
        const bool on = index.data(Qt::CheckStateRole).value<Qt::CheckState>() == Qt::Checked;
        button.state |= on ? QStyle::State_On : QStyle::State_Off;
        if ((option.state & QStyle::State_HasFocus) && view_->keyboard_focus_ &&
            view_->hasFocus()) {
            button.state |= QStyle::State_HasFocus;
        }
        QStyle* style = look->style();
        const QRect text = style->subElementRect(
            radio ? QStyle::SE_RadioButtonContents : QStyle::SE_CheckBoxContents, &button, look);
        button.text = DuplicateSetsView::button_text(index.data().toString(), button.fontMetrics,
                                                     text.width());
        painter->setFont(look->font());
        style->drawControl(radio ? QStyle::CE_RadioButton : QStyle::CE_CheckBox, &button, painter,
                           look);
    }

    bool take_event(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                    const QModelIndex& index) {
        if (index.data(DuplicateSetsModel::LINE_ROLE).toInt() !=
                static_cast<int>(DuplicateSetsModel::Line::COPY) ||
            !(model->flags(index) & Qt::ItemIsEnabled)) {
            return false;
        }
        switch (event->type()) {
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick: {
            const auto* mouse = static_cast<QMouseEvent*>(event);
            if (mouse->button() != Qt::LeftButton ||
                !view_->hit_area(index, option.rect).contains(mouse->position().toPoint())) {
                return false;
            }
            // Each click ticks, as on a tick box: a double click ticks twice.
            flip(model, index);
            return true;
        }
        case QEvent::KeyPress: {
            const int key = static_cast<QKeyEvent*>(event)->key();
            if (key != Qt::Key_Space && key != Qt::Key_Select) {
                return false;
            }
            flip(model, index);
            return true;
        }
        default:
            return false;
        }
    }

    static void flip(QAbstractItemModel* model, const QModelIndex& index) {
        const bool on = index.data(Qt::CheckStateRole).value<Qt::CheckState>() == Qt::Checked;
        model->setData(index, on ? Qt::Unchecked : Qt::Checked, Qt::CheckStateRole);
    }

    DuplicateSetsView* view_;
};

// ------------------------------------------------------------------- view ----

const QString DuplicateSetsView::LOCK_HINT = QStringLiteral("— one copy must remain");

DuplicateSetsView::DuplicateSetsView(DuplicateSetsModel* model, QWidget* parent)
    : QListView(parent), model_(model) {
    setObjectName(QStringLiteral("setsList"));
    // The cards stand on the sets list's own well: no frame, no fill of its own.
    setStyleSheet(QStringLiteral("QListView { border: 0; background: transparent; }"));
    setFrameShape(QFrame::NoFrame);
    setUniformItemSizes(false);
    setLayoutMode(QListView::SinglePass);
    setResizeMode(QListView::Fixed); // a new width is followed in viewportEvent
    setSpacing(0);
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setMouseTracking(true);
    viewport()->setAttribute(Qt::WA_Hover);
    // Its size hint is the first cards' height, so that a chooser with few sets
    // opens no taller than they are.
    setSizeAdjustPolicy(QAbstractScrollArea::AdjustToContents);

    // Hidden widgets that carry the theme's look of a set frame and its parts.
    card_ = new QFrame(this);
    card_->setObjectName(QStringLiteral("duplicateSet"));
    heading_ = new QLabel(QStringLiteral("X"), this);
    heading_->setObjectName(QStringLiteral("setHeading"));
    heading_->setTextFormat(Qt::PlainText);
    heading_->setWordWrap(true);
    count_ = new QLabel(QStringLiteral("X"), this);
    count_->setObjectName(QStringLiteral("setCount"));
    count_->setTextFormat(Qt::PlainText);
    if (model_->mode() == DuplicateSetsModel::Mode::ONE_PER_SET) {
        button_ = new QRadioButton(QStringLiteral("X"), this);
    } else {
        button_ = new QCheckBox(QStringLiteral("X"), this);
    }
    button_->setObjectName(QStringLiteral("setFile"));
    hint_ = new QLabel(LOCK_HINT, this);
    hint_->setObjectName(QStringLiteral("lockNote"));
    hint_->setTextFormat(Qt::PlainText);
    for (QWidget* look : std::initializer_list<QWidget*>{card_, heading_, count_, button_, hint_}) {
        look->hide();
        look->setAttribute(Qt::WA_DontShowOnScreen);
    }

    setItemDelegate(new DuplicateSetsDelegate(this));
    setModel(model_);

    measure_timer_ = new QTimer(this);
    measure_timer_->setInterval(0);
    connect(measure_timer_, &QTimer::timeout, this,
            [this] { guarded(lc, "Measuring the set headings", [this] { measure_some(); }); });
}

QString DuplicateSetsView::button_text(const QString& label, const QFontMetrics& metrics,
                                       int width) {
    QString shown = metrics.elidedText(label, Qt::ElideMiddle, std::max(0, width));
    shown.replace(u'&', QStringLiteral("&&"));
    return shown;
}

void DuplicateSetsView::invalidate_metrics() {
    metrics_ready_ = false;
}

const DuplicateSetsView::Metrics& DuplicateSetsView::metrics() const {
    if (metrics_ready_) {
        return metrics_;
    }
    for (QWidget* look : std::initializer_list<QWidget*>{card_, heading_, count_, button_, hint_}) {
        look->ensurePolished();
    }
    Metrics m;
    m.outer = px(OUTER_MARGIN);
    m.gap = px(CARD_GAP);
    // A frame's margins are counted inside its border, as its layout counts them.
    const int border = card_->frameWidth();
    m.left = px(CARD_LEFT) + border;
    m.top = px(CARD_TOP) + border;
    m.right = px(CARD_RIGHT) + border;
    m.bottom = px(CARD_BOTTOM) + border;
    m.spacing = px(LINE_SPACING);
    m.hint_spacing = px(HINT_SPACING);
    m.one_line_heading = heading_->heightForWidth(QWIDGETSIZE_MAX / 2);
    if (m.one_line_heading <= 0) {
        m.one_line_heading = heading_->sizeHint().height();
    }
    m.count_height = count_->sizeHint().height();
    m.hint_width = hint_->sizeHint().width();
    m.row_height = std::max(button_->sizeHint().height(), hint_->sizeHint().height());
    if (!(m == metrics_) || heading_->font() != heading_font_) {
        // Every heading is measured again.
        heading_width_ = -1;
        heading_bounds_.clear();
        char_widths_.clear();
        heading_font_ = heading_->font();
    }
    metrics_ = m;
    metrics_ready_ = true;
    return metrics_;
}

int DuplicateSetsView::content_width() const {
    const Metrics& m = metrics();
    return std::max(1, viewport()->width() - 2 * m.outer - m.left - m.right);
}

int DuplicateSetsView::heading_width_bound(const QString& text) const {
    const QFontMetrics metrics = heading_->fontMetrics();
    if (char_widths_.empty()) {
        char_widths_.assign(CHAR_WIDTHS_KNOWN, -1);
    }
    int width = 0;
    for (const QChar c : text) {
        const char16_t code = c.unicode();
        // Beyond Latin, Greek and Cyrillic, or with marks, only shaping tells.
        if (code >= CHAR_WIDTHS_KNOWN || code < 0x20 || c.isMark()) {
            return std::numeric_limits<int>::max();
        }
        int& known = char_widths_[code];
        if (known < 0) {
            known = metrics.horizontalAdvance(c);
        }
        width += known;
    }
    // Kerning moves a text by far less than a line's height.
    return width + metrics.height();
}

int DuplicateSetsView::heading_height(int set) const {
    const Metrics& m = metrics();
    if (!isVisible()) {
        return m.one_line_heading; // laid out for real once shown
    }
    const int width = content_width();
    const std::size_t count = static_cast<std::size_t>(model_->set_count());
    if (heading_bounds_.size() != count) {
        heading_bounds_.assign(count, -1);
        heading_measured_.assign(count, 0);
    }
    if (heading_width_ != width || heading_heights_.size() != count) {
        heading_heights_.assign(count, -1);
        heading_width_ = width;
    }
    const std::size_t at = static_cast<std::size_t>(set);
    // Most headings are known to fit on one line from their characters alone;
    // only the others are measured, and wrapped as the label would wrap them.
    int& bound = heading_bounds_[at];
    if (bound < 0) {
        bound = heading_width_bound(model_->heading(set));
    }
    if (bound < width) {
        return m.one_line_heading;
    }
    if (heading_measured_[at] == 0) {
        const QString text = model_->heading(set);
        // A name may hold a line break, which the label keeps.
        const bool breaks = std::any_of(text.begin(), text.end(), [](QChar c) {
            return c == u'\n' || c == u'\r' || c == QChar::LineSeparator ||
                   c == QChar::ParagraphSeparator;
        });
        bound = breaks ? std::numeric_limits<int>::max()
                       : heading_->fontMetrics().horizontalAdvance(text);
        heading_measured_[at] = 1;
        if (bound < width) {
            return m.one_line_heading;
        }
    }
    int& height = heading_heights_[at];
    if (height < 0) {
        heading_->setText(model_->heading(set));
        height = std::max(m.one_line_heading, heading_->heightForWidth(width));
        heading_->setText(QStringLiteral("X"));
    }
    return height;
}

int DuplicateSetsView::line_height(int row) const {
    const DuplicateSetsModel::Position at = model_->position(row);
    if (at.set < 0) {
        return 0;
    }
    const Metrics& m = metrics();
    const bool last_set = at.set == model_->set_count() - 1;
    const int copies = model_->copy_count(at.set);
    const int end = m.bottom + (last_set ? m.outer : 0);
    switch (at.line) {
    case DuplicateSetsModel::Line::HEADING:
        return (at.set == 0 ? m.outer : m.gap) + m.top + heading_height(at.set) + m.spacing;
    case DuplicateSetsModel::Line::COUNT:
        // The fixed gap is a spacer: the layout puts no spacing on both its sides.
        return m.count_height + (copies == 0 ? end : m.fixed_gap + m.spacing);
    case DuplicateSetsModel::Line::COPY:
        break;
    }
    return m.row_height + (at.copy == copies - 1 ? end : m.spacing);
}

DuplicateSetsView::LineLayout DuplicateSetsView::layout_line(const DuplicateSetsModel::Position& at,
                                                             const QRect& line) const {
    const Metrics& m = metrics();
    const bool first_set = at.set == 0;
    const bool last_set = at.set == model_->set_count() - 1;
    const int copies = model_->copy_count(at.set);
    const bool last_line = (at.line == DuplicateSetsModel::Line::COPY && at.copy == copies - 1) ||
                           (at.line == DuplicateSetsModel::Line::COUNT && copies == 0);
    // Beyond this line the card goes on: far enough that its corners stay unseen.
    const int reach = m.top + m.bottom + m.outer;
    const int top = at.line == DuplicateSetsModel::Line::HEADING
                        ? line.top() + (first_set ? m.outer : m.gap)
                        : line.top() - reach;
    const int bottom =
        last_line ? line.bottom() + 1 - (last_set ? m.outer : 0) : line.bottom() + 1 + reach;
    LineLayout layout;
    layout.card = QRect(m.outer, top, viewport()->width() - 2 * m.outer, bottom - top);
    const int left = layout.card.left() + m.left;
    const int width = std::max(1, layout.card.width() - m.left - m.right);
    switch (at.line) {
    case DuplicateSetsModel::Line::HEADING:
        layout.content = QRect(left, top + m.top, width, heading_height(at.set));
        break;
    case DuplicateSetsModel::Line::COUNT:
        layout.content = QRect(left, line.top(), width, m.count_height);
        break;
    case DuplicateSetsModel::Line::COPY:
        layout.content = QRect(left, line.top(), width, m.row_height);
        layout.button = layout.content;
        if (model_->locked_copy(at.set) == at.copy) {
            layout.hint = QRect(layout.content.right() + 1 - m.hint_width, line.top(), m.hint_width,
                                m.row_height);
            layout.button.setRight(layout.hint.left() - m.hint_spacing - 1);
        }
        break;
    }
    return layout;
}

QRect DuplicateSetsView::hit_area(const QModelIndex& index, const QRect& line) const {
    const DuplicateSetsModel::Position at = model_->position(index.row());
    if (at.set < 0 || at.line == DuplicateSetsModel::Line::COUNT) {
        return QRect();
    }
    const LineLayout layout = layout_line(at, line);
    return at.line == DuplicateSetsModel::Line::COPY ? layout.button : layout.content;
}

QRect DuplicateSetsView::copy_rect(int set, int copy) const {
    const QModelIndex index = model_->copy_index(set, copy);
    const QRect line = visualRect(index);
    if (!index.isValid() || !line.isValid()) {
        return QRect();
    }
    return layout_line(model_->position(index.row()), line).button;
}

QRect DuplicateSetsView::lock_hint_rect(int set, int copy) const {
    const QModelIndex index = model_->copy_index(set, copy);
    const QRect line = visualRect(index);
    if (!index.isValid() || !line.isValid()) {
        return QRect();
    }
    return layout_line(model_->position(index.row()), line).hint;
}

QSize DuplicateSetsView::viewportSizeHint() const {
    // As tall as the first cards, up to what any dialog could show.
    const int reach = px(SIZE_HINT_REACH);
    int height = 0;
    for (int row = 0; row < model_->rowCount() && height < reach; ++row) {
        height += line_height(row);
    }
    return QSize(px(200), height);
}

void DuplicateSetsView::doItemsLayout() {
    guarded(lc, "Laying out the duplicate sets", [this] {
        invalidate_metrics(); // the zoom or the theme may have changed since
        // Placed anew: every heading counts as one line until it is measured at
        // the width it has now.
        sets_placed_ = false;
        heading_placed_.assign(static_cast<std::size_t>(model_->set_count()), 0);
        measured_up_to_ = 0;
        if (isVisible()) {
            measure_timer_->start();
        }
        // The list view's own layout of every line is left out.
        QAbstractItemView::doItemsLayout();
    });
}

int DuplicateSetsView::placed_heading_height(int set) const {
    const auto at = static_cast<std::size_t>(set);
    if (at < heading_placed_.size() && heading_placed_[at] != 0) {
        return heading_height(set);
    }
    return metrics().one_line_heading;
}

const std::vector<int>& DuplicateSetsView::one_line_heights() const {
    const Metrics& m = metrics();
    const auto count = static_cast<std::size_t>(model_->set_count());
    if (one_line_heights_.size() == count && one_line_metrics_ == m) {
        return one_line_heights_;
    }
    one_line_heights_.resize(count);
    for (std::size_t set = 0; set < count; ++set) {
        const int copies = model_->copy_count(static_cast<int>(set));
        const int end = m.bottom + (set + 1 == count ? m.outer : 0);
        const int heading = (set == 0 ? m.outer : m.gap) + m.top + m.one_line_heading + m.spacing;
        const int lines = m.count_height + (copies == 0 ? end : m.fixed_gap + m.spacing);
        const int rows = copies == 0 ? 0 : copies * m.row_height + (copies - 1) * m.spacing + end;
        one_line_heights_[set] = heading + lines + rows;
    }
    one_line_metrics_ = m;
    return one_line_heights_;
}

void DuplicateSetsView::place_sets() const {
    if (sets_placed_) {
        return;
    }
    if (hint_ == nullptr) {
        set_tops_.assign(1, 0); // still being built: its looks are made last
        return;
    }
    const auto count = static_cast<std::size_t>(model_->set_count());
    heading_placed_.resize(count, 0);
    set_tops_.resize(count + 1);
    // Placed again after every few headings measured: a sum over the heights
    // kept, not a pass over the model's sets.
    const std::vector<int>& heights = one_line_heights();
    const int one_line = metrics().one_line_heading;
    int top = 0;
    for (std::size_t set = 0; set < count; ++set) {
        set_tops_[set] = top;
        top += heights[set];
        if (heading_placed_[set] != 0) {
            top += heading_height(static_cast<int>(set)) - one_line;
        }
    }
    set_tops_[count] = top;
    sets_placed_ = true;
}

std::pair<int, int> DuplicateSetsView::line_span(int row) const {
    place_sets();
    const DuplicateSetsModel::Position at = model_->position(row);
    if (at.set < 0) {
        return {0, 0};
    }
    const Metrics& m = metrics();
    const int copies = model_->copy_count(at.set);
    const int end = m.bottom + (at.set == model_->set_count() - 1 ? m.outer : 0);
    const int heading =
        (at.set == 0 ? m.outer : m.gap) + m.top + placed_heading_height(at.set) + m.spacing;
    const int count = m.count_height + (copies == 0 ? end : m.fixed_gap + m.spacing);
    const int top = set_tops_[static_cast<std::size_t>(at.set)];
    switch (at.line) {
    case DuplicateSetsModel::Line::HEADING:
        return {top, heading};
    case DuplicateSetsModel::Line::COUNT:
        return {top + heading, count};
    case DuplicateSetsModel::Line::COPY:
        break;
    }
    return {top + heading + count + at.copy * (m.row_height + m.spacing),
            m.row_height + (at.copy == copies - 1 ? end : m.spacing)};
}

QRect DuplicateSetsView::visualRect(const QModelIndex& index) const {
    // While the view is being built (its looks are made last), nothing is placed.
    if (hint_ == nullptr || !index.isValid() || index.model() != model_ ||
        index.row() >= model_->rowCount()) {
        return QRect();
    }
    const auto [top, height] = line_span(index.row());
    return QRect(0, top - verticalOffset(), viewport()->width(), height);
}

QModelIndex DuplicateSetsView::indexAt(const QPoint& point) const {
    place_sets();
    const int sets = model_->set_count();
    const int y = point.y() + verticalOffset();
    if (hint_ == nullptr || sets == 0 || point.x() < 0 || point.x() >= viewport()->width() ||
        y < 0 || y >= set_tops_[static_cast<std::size_t>(sets)]) {
        return QModelIndex();
    }
    const auto after = std::upper_bound(set_tops_.begin(), set_tops_.end(), y);
    const int set = std::clamp(static_cast<int>(after - set_tops_.begin()) - 1, 0, sets - 1);
    // The set's lines, one after the other, until the one that holds `y`.
    const int first = model_->heading_index(set).row();
    const int last = first + 1 + model_->copy_count(set);
    for (int row = first; row <= last; ++row) {
        const auto [top, height] = line_span(row);
        if (y < top + height) {
            return model_->index(row);
        }
    }
    return QModelIndex();
}

std::pair<int, int> DuplicateSetsView::sets_on_screen() const {
    place_sets();
    const int sets = model_->set_count();
    if (hint_ == nullptr || sets == 0) {
        return {0, -1};
    }
    const auto set_at = [this, sets](int y) {
        const auto after = std::upper_bound(set_tops_.begin(), set_tops_.end(), y);
        return std::clamp(static_cast<int>(after - set_tops_.begin()) - 1, 0, sets - 1);
    };
    const int top = verticalOffset();
    return {set_at(top), set_at(top + viewport()->height())};
}

bool DuplicateSetsView::measure_headings(int first, int last) {
    if (hint_ == nullptr || !isVisible() || first > last) {
        return false;
    }
    place_sets();
    // The set at the top of the viewport keeps its place on screen.
    const int anchor = sets_on_screen().first;
    const int offset = verticalOffset() - set_tops_[static_cast<std::size_t>(anchor)];
    bool changed = false;
    for (int set = first; set <= last; ++set) {
        char& placed = heading_placed_[static_cast<std::size_t>(set)];
        if (placed == 0) {
            placed = 1;
            changed = changed || heading_height(set) != metrics().one_line_heading;
        }
    }
    if (!changed) {
        return false;
    }
    sets_placed_ = false;
    place_sets();
    const int value = set_tops_[static_cast<std::size_t>(anchor)] + offset;
    if (value != verticalScrollBar()->value()) {
        updateGeometries();
        verticalScrollBar()->setValue(value);
    }
    return true;
}

void DuplicateSetsView::measure_some() {
    const int sets = std::min(model_->set_count(), MEASURED_AHEAD);
    if (!isVisible() || measured_up_to_ >= sets) {
        measure_timer_->stop();
        return;
    }
    QElapsedTimer turn;
    turn.start();
    bool changed = false;
    while (measured_up_to_ < sets && turn.nsecsElapsed() < MEASURE_TURN_NS) {
        const int last = std::min(sets, measured_up_to_ + MEASURED_TOGETHER) - 1;
        changed = measure_headings(measured_up_to_, last) || changed;
        measured_up_to_ = last + 1;
    }
    if (changed) {
        updateGeometries();
        viewport()->update();
    }
    if (measured_up_to_ >= sets) {
        measure_timer_->stop();
    }
}

bool DuplicateSetsView::headings_measured() const {
    return measured_up_to_ >= std::min(model_->set_count(), MEASURED_AHEAD);
}

void DuplicateSetsView::scrollTo(const QModelIndex& index, ScrollHint hint) {
    if (!index.isValid() || index.model() != model_) {
        return;
    }
    const int set = model_->position(index.row()).set;
    // Placed for good before the view goes there.
    if (set >= 0 && measure_headings(set, set)) {
        updateGeometries();
    }
    const QRect rect = visualRect(index);
    const int height = viewport()->height();
    QScrollBar* bar = verticalScrollBar();
    int value = bar->value();
    switch (hint) {
    case PositionAtTop:
        value += rect.top();
        break;
    case PositionAtBottom:
        value += rect.bottom() + 1 - height;
        break;
    case PositionAtCenter:
        value += rect.center().y() - height / 2;
        break;
    case EnsureVisible:
        if (rect.top() < 0 || rect.height() > height) {
            value += rect.top();
        } else if (rect.bottom() >= height) {
            value += rect.bottom() + 1 - height;
        }
        break;
    }
    bar->setValue(std::clamp(value, bar->minimum(), bar->maximum()));
}

void DuplicateSetsView::paintEvent(QPaintEvent* event) {
    guarded(lc, "Painting the duplicate sets", [&] {
        // The headings on screen are measured before they are drawn; a taller one
        // moves the sets below it, so the whole viewport is drawn again.
        const auto [first, last] = sets_on_screen();
        if (measure_headings(first, last)) {
            viewport()->update();
            QTimer::singleShot(0, this, [this] {
                guarded(lc, "Placing the duplicate sets", [this] { updateGeometries(); });
            });
        }
        QPainter painter(viewport());
        QStyleOptionViewItem base;
        initViewItemOption(&base);
        const QModelIndex current = currentIndex();
        const bool focus = (hasFocus() || viewport()->hasFocus()) && current.isValid();
        const QRect area = event->rect();
        QModelIndex index = indexAt(QPoint(0, std::max(0, area.top())));
        if (!index.isValid() && area.top() <= 0) {
            index = model_->index(0);
        }
        for (int row = index.isValid() ? index.row() : model_->rowCount(); row < model_->rowCount();
             ++row) {
            const QModelIndex at = model_->index(row);
            QStyleOptionViewItem option = base;
            option.rect = visualRect(at);
            if (option.rect.top() > area.bottom()) {
                break;
            }
            option.state &=
                ~(QStyle::State_MouseOver | QStyle::State_HasFocus | QStyle::State_Selected);
            if (!(model_->flags(at) & Qt::ItemIsEnabled)) {
                option.state &= ~QStyle::State_Enabled;
            }
            if (at == hovered_) {
                option.state |= QStyle::State_MouseOver;
            }
            if (focus && at == current) {
                option.state |= QStyle::State_HasFocus;
            }
            itemDelegateForIndex(at)->paint(&painter, option, at);
        }
    });
}

void DuplicateSetsView::scrollContentsBy(int dx, int dy) {
    viewport()->scroll(dx, dy);
}

int DuplicateSetsView::horizontalOffset() const {
    return 0;
}

int DuplicateSetsView::verticalOffset() const {
    return verticalScrollBar()->value();
}

bool DuplicateSetsView::isIndexHidden(const QModelIndex&) const {
    return false;
}

void DuplicateSetsView::setSelection(const QRect&, QItemSelectionModel::SelectionFlags) {
    // Nothing is ever selected: a click ticks, it does not select.
}

QRegion DuplicateSetsView::visualRegionForSelection(const QItemSelection&) const {
    return QRegion();
}

void DuplicateSetsView::dataChanged(const QModelIndex& top_left, const QModelIndex& bottom_right,
                                    const QList<int>&) {
    // The item view would measure every changed line to find what to repaint: a
    // change over many lines repaints what is on screen instead.
    if (isVisible() && top_left.isValid() && bottom_right.isValid()) {
        if (bottom_right.row() - top_left.row() < SMALL_CHANGE) {
            QRect touched;
            for (int row = top_left.row(); row <= bottom_right.row(); ++row) {
                touched |= visualRect(model_->index(row));
            }
            viewport()->update(touched.intersected(viewport()->rect()));
        } else {
            viewport()->update();
        }
    }
#if QT_CONFIG(accessibility)
    if (QAccessible::isActive()) {
        QAccessibleTableModelChangeEvent event(this, QAccessibleTableModelChangeEvent::DataChanged);
        event.setFirstRow(top_left.row());
        event.setFirstColumn(0);
        event.setLastRow(bottom_right.row());
        event.setLastColumn(0);
        QAccessible::updateAccessibility(&event);
    }
#endif
}

void DuplicateSetsView::updateGeometries() {
    place_sets();
    const int total = set_tops_.empty() ? 0 : set_tops_.back();
    QScrollBar* bar = verticalScrollBar();
    bar->setSingleStep(px(SCROLL_STEP));
    bar->setPageStep(viewport()->height());
    bar->setRange(0, std::max(0, total - viewport()->height()));
    horizontalScrollBar()->setRange(0, 0);
    QAbstractItemView::updateGeometries();
}

bool DuplicateSetsView::viewportEvent(QEvent* event) {
    switch (event->type()) {
    case QEvent::HoverEnter:
    case QEvent::HoverMove:
    case QEvent::HoverLeave:
    case QEvent::Leave: {
        const QModelIndex under =
            event->type() == QEvent::HoverEnter || event->type() == QEvent::HoverMove
                ? indexAt(static_cast<QHoverEvent*>(event)->position().toPoint())
                : QModelIndex();
        if (under != hovered_) {
            viewport()->update(visualRect(hovered_));
            hovered_ = under;
            viewport()->update(visualRect(hovered_));
        }
        break;
    }
    default:
        break;
    }
    if (event->type() == QEvent::Resize) {
        const auto* resize = static_cast<QResizeEvent*>(event);
        // A new width (the scroll bar came or went): headings wrap anew and rows
        // span it. A new height changes nothing.
        if (resize->size().width() != resize->oldSize().width()) {
            scheduleDelayedItemsLayout();
        }
    }
    return QListView::viewportEvent(event);
}

void DuplicateSetsView::changeEvent(QEvent* event) {
    QListView::changeEvent(event);
    if (event->type() == QEvent::StyleChange || event->type() == QEvent::FontChange) {
        invalidate_metrics();
        scheduleDelayedItemsLayout();
    }
}

void DuplicateSetsView::showEvent(QShowEvent* event) {
    invalidate_metrics();
    QListView::showEvent(event);
    measure_timer_->start();
}

void DuplicateSetsView::hideEvent(QHideEvent* event) {
    measure_timer_->stop();
    QListView::hideEvent(event);
}

QModelIndex DuplicateSetsView::copy_row_from(int row, int step) const {
    for (int r = row; r >= 0 && r < model_->rowCount(); r += step) {
        const QModelIndex index = model_->index(r);
        if ((model_->flags(index) & Qt::ItemIsSelectable) &&
            (model_->flags(index) & Qt::ItemIsEnabled)) {
            return index;
        }
    }
    return QModelIndex();
}

QModelIndex DuplicateSetsView::moveCursor(CursorAction action, Qt::KeyboardModifiers) {
    const QModelIndex current = currentIndex();
    const int row = current.isValid() ? current.row() : -1;
    const int last = model_->rowCount() - 1;
    QModelIndex next;
    switch (action) {
    case MoveDown:
    case MoveNext:
        next = copy_row_from(row + 1, 1);
        break;
    case MoveUp:
    case MovePrevious:
        next = row < 0 ? copy_row_from(0, 1) : copy_row_from(row - 1, -1);
        break;
    case MoveHome:
        next = copy_row_from(0, 1);
        break;
    case MoveEnd:
        next = copy_row_from(last, -1);
        break;
    case MovePageDown:
    case MovePageUp: {
        const int sign = action == MovePageDown ? 1 : -1;
        const QRect from = current.isValid() ? visualRect(current) : QRect();
        const QPoint target(viewport()->width() / 2,
                            from.center().y() + sign * viewport()->height());
        const QModelIndex there = indexAt(target);
        const int start = there.isValid() ? there.row() : (sign > 0 ? last : 0);
        next = copy_row_from(start, sign);
        if (!next.isValid()) {
            next = copy_row_from(start, -sign);
        }
        break;
    }
    case MoveLeft:
    case MoveRight:
        break;
    }
    return next.isValid() ? next : current;
}

void DuplicateSetsView::keyboardSearch(const QString&) {
    // Typing picks nothing: a letter must never jump to, or tick, a copy.
}

void DuplicateSetsView::focusInEvent(QFocusEvent* event) {
    if (event->reason() == Qt::MouseFocusReason) {
        keyboard_focus_ = false;
    } else if (event->reason() != Qt::ActiveWindowFocusReason &&
               event->reason() != Qt::PopupFocusReason) {
        keyboard_focus_ = true;
    }
    QListView::focusInEvent(event);
}

void DuplicateSetsView::keyPressEvent(QKeyEvent* event) {
    keyboard_focus_ = true;
    QListView::keyPressEvent(event);
    viewport()->update(visualRect(currentIndex()));
}

void DuplicateSetsView::mousePressEvent(QMouseEvent* event) {
    keyboard_focus_ = false;
    QListView::mousePressEvent(event);
}

void list_folders_of(DuplicateSetsModel* model, QPushButton* select) {
    FolderMenu* menu = folder_menu(select);
    if (menu == nullptr) {
        return;
    }
    menu->set_folders_source([model] { return model->folders(); });
    if (model->has_folders()) {
        menu->set_folders(model->folders());
        return;
    }
    QObject::connect(model, &DuplicateSetsModel::folders_known, menu, [model, menu] {
        guarded(lc, "Listing the folders", [&] { menu->set_folders(model->folders()); });
    });
}

QScrollArea* build_sets_list(DuplicateSetsView* view, int minimum_height) {
    auto* host = new QWidget;
    host->setObjectName(QStringLiteral("setsHost"));
    auto* layout = new QVBoxLayout(host);
    layout->setContentsMargins(0, 0, 0, 0); // the view draws the list's margins
    layout->setSpacing(0);
    layout->addWidget(view);

    auto* scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("setsScroll"));
    scroll->setWidgetResizable(true);
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The view scrolls the sets itself; its host always fits this area.
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidget(host);
    set_scaled_minimum_height(scroll, minimum_height);
    return scroll;
}

} // namespace mervak
