#pragma once

// The sets list of both duplicate-set choosers, as a model and a view. Every set
// is a card of lines (its heading, its count line, one row per copy); the view
// draws only the lines on screen and a change repaints only what it touched, so
// opening a chooser and every tick or rule cost what the user sees, not what the
// result holds.

#include "gui/widgets/duplicate_set_rules.h"

#include <QAbstractListModel>
#include <QHash>
#include <QListView>
#include <QPersistentModelIndex>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

class QFrame;
class QLabel;
class QPushButton;
class QScrollArea;
class QTimer;

namespace mervak {

// Copies in code-point order of their paths; equal paths keep their order.
FileInfoList sorted_by_path(const FileInfoList& file_infos);

// The texts of a set's lines and rows, shared by both choosers.
namespace chooser_text {
// The tooltip and accessible description of a set's heading.
QString hash_text(const QString& hash_value);
// "Full path: …\nSize: …" of one copy, shown literally.
QString copy_tooltip(const DuplicateFileInfo& info);
// The row label: the path, with " (empty)" for a copy of size 0.
QString copy_label(const DuplicateFileInfo& info);
bool any_empty(const FileInfoList& file_infos);
} // namespace chooser_text

// One line per row: each set gives its heading, its count line, then one row per
// copy in display order. Copy rows are checkable; what a check means depends on
// the mode.
//
// TICKS (the move-aside chooser): a ticked copy is one to move aside. At least one
// copy of every set stays unticked, and a lone unticked copy is locked: it cannot
// be ticked (its row is not enabled) until another copy is unticked.
//
// ONE_PER_SET (the copy chooser): exactly one copy of every set is chosen, the
// first in display order at first; choosing another moves the choice.
//
// Every change, by hand or by a bulk operation, repaints only the rows it touched
// and ends with one `choice_changed`; the counts are kept as the changes happen.
//
// What needs every copy (each set's copies in display order, each copy's folder,
// the folders of the Select menu) is worked out once: for a large result on a
// pooled thread while the chooser opens, handed over when it is done, or as soon
// as something needs it (a rule, the folders, the confirmation); until then the
// sets on screen are put in order one by one as they are shown.
class DuplicateSetsModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum class Mode { TICKS, ONE_PER_SET };
    enum class Line { HEADING, COUNT, COPY };
    enum Role {
        LINE_ROLE = Qt::UserRole + 1, // the Line, as an int
        SET_ROLE,                     // the set's index in map order
        COPY_ROLE,                    // the copy's index in display order; -1 off copy rows
        LOCKED_ROLE,                  // true on the copy that must stay
        PATH_ROLE,                    // the copy's path, without " (empty)"
    };

    // Where a row stands: its set, its kind and, on a copy row, the copy.
    struct Position {
        int set = -1;
        Line line = Line::HEADING;
        int copy = -1;
    };

    // What the model makes of a result before it shows it, worked out on any
    // thread: the analysis worker's, so that the chooser opens without a pass over
    // every copy on the window thread. Made from `sets`, it is taken by a model
    // made from the same sets (once; a model given one that does not fit them, or
    // none, works it out itself).
    struct Prepared;
    static std::shared_ptr<Prepared> prepare(const DuplicateSets& sets);

    // `count_lead` opens every set's count line ("Select the copies to move").
    DuplicateSetsModel(const DuplicateSets& sets, Mode mode, const QString& count_lead,
                       QObject* parent = nullptr, std::shared_ptr<Prepared> prepared = {});
    ~DuplicateSetsModel() override;
    DuplicateSetsModel(const DuplicateSetsModel&) = delete;
    DuplicateSetsModel& operator=(const DuplicateSetsModel&) = delete;

    Mode mode() const { return mode_; }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    // Qt::CheckStateRole on a copy row is the user's tick or choice: refused on a
    // locked copy, and unchoosing the chosen copy is refused.
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;

    Position position(int row) const;
    int set_count() const { return static_cast<int>(sets_.size()); }
    const QString& hash(int set) const;
    // The set's copies in display order: every copy index refers to this order.
    const FileInfoList& copies(int set) const;
    int copy_count(int set) const;
    // Whether every set's copies are in display order: a large result is put in
    // order on a pooled thread after it opens (or at once, when all are needed).
    bool in_order() const { return ordered_ == sets_.size(); }
    QString heading(int set) const;
    QModelIndex heading_index(int set) const;
    QModelIndex copy_index(int set, int copy) const;
    qsizetype total_copies() const { return marks_.size(); }
    // Every folder that directly holds a copy, once each, in code-point order: the
    // entries of the Select menu's folder submenu. Worked out now when not yet known.
    QStringList folders() const;
    // Whether the folders are known (folders_known has been sent, or they were
    // needed before).
    bool has_folders() const { return indexed_; }

    // From this many copies on, a result is worked out on a pooled thread.
    static constexpr qsizetype BACKGROUND_COPIES = 4096;
    // Tests run the same cases both ways.
    static void set_background_copies_for_testing(qsizetype copies);
    // A result of at least twice this many copies is worked out in parts, on a
    // thread each (as many as there are cores, at most 8), then joined.
    static constexpr qsizetype COPIES_PER_PART = 32768;
    static void set_copies_per_part_for_testing(qsizetype copies);

    // ---- TICKS
    bool is_ticked(int set, int copy) const;
    // The copy that must stay, -1 while two or more are unticked.
    int locked_copy(int set) const;
    // A tick or untick by the user; false when the copy is locked.
    bool toggle(int set, int copy);
    qsizetype ticked_count() const { return ticked_total_; }
    // The ticked paths, set by set in map order, each set's in display order.
    QStringList ticked_paths() const;
    QStringList ticked_paths(int set) const;
    // Over every set, in map order: keeps the copy the rule picks and ticks every
    // other; keeps the first copy directly in `folder` (a set with no copy there
    // stays as it is); flips every tick of a set with one ticked (flipping one
    // with none would tick every copy).
    void keep_in_every_set(KeepRule rule);
    void keep_in_every_set_in_folder(const QString& folder);
    void invert_every_set();

    // ---- ONE_PER_SET
    // The chosen copy; -1 for a set without copies.
    int chosen_copy(int set) const;
    void choose(int set, int copy);
    void choose_in_every_set(KeepRule rule);
    void choose_in_every_set_in_folder(const QString& folder);

Q_SIGNALS:
    // Once after every change of the ticks or choices.
    void choice_changed();
    // Once, when a large result's folders (and order) have been worked out.
    void folders_known();

private:
    struct Index;
    struct IndexJob;
    struct Set;
    // The result's sets as the model keeps them, copies as given.
    static std::vector<Set> sets_of(const DuplicateSets& sets, qsizetype* copies, int* rows);
    static std::vector<FileInfoList> given_copies(const std::vector<Set>& sets);
    // Whether it was made from sets like these: as many, of as many copies, the
    // same first and last.
    static bool fits(const Prepared& prepared, const DuplicateSets& sets);
    // The ticks, locks and choices a result opens with.
    void start_marks(qsizetype copies);

    struct Set {
        QString hash;
        FileInfoList copies; // display order once `ordered`, as given before
        bool ordered = false;
        int first_row = 0;  // the heading's row
        qsizetype base = 0; // the first copy's index into marks_
        int ticked = 0;     // TICKS: how many copies are ticked
        int special = -1;   // TICKS: the locked copy; ONE_PER_SET: the chosen copy
        bool has_empty = false;
        mutable QString heading;
        mutable bool heading_made = false;
    };

    int copy_row(const Set& set, int copy) const { return set.first_row + 2 + copy; }
    int last_row(const Set& set) const {
        return set.first_row + 1 + static_cast<int>(set.copies.size());
    }
    // The set with its copies in display order.
    Set& ordered(int set) const;
    void order_all() const;
    // The work on every copy, done now unless it has been; then handed over.
    void ensure_index() const;
    void take_index(Index index) const;
    // Called by name from the thread that made the index, so that the call
    // carries nothing.
    Q_INVOKABLE void index_arrived();
    void set_ticks(Set& set, const std::vector<char>& flags);
    void keep_only(Set& set, int copy);
    // The copy a rule keeps in the set, as kept_index picks it.
    int kept_by(const Set& set, KeepRule rule) const;
    void refresh_lock(Set& set);
    void set_changed(const Set& set);
    void all_changed();
    // The first copy of the set directly in the folder of that number, as
    // `kept_index_in_folder` finds it; none when no copy lies there.
    std::optional<int> copy_in_folder(const Set& set, int folder) const;

    Mode mode_;
    QString count_lead_;
    mutable std::vector<Set> sets_;
    mutable std::size_t ordered_ = 0;
    std::vector<char> marks_; // TICKS: one per copy of every set, 1 when ticked
    // Once indexed: each copy's parent folder (in display order) as a number into
    // folder_names_, found once, so that a folder entry of the Select menu then
    // compares numbers, not paths; the folders in code-point order.
    mutable bool indexed_ = false;
    mutable std::vector<int> folder_of_;
    mutable std::vector<int> path_points_; // per copy, in display order
    mutable std::vector<double> times_;    // per copy, in display order; NaN undated
    mutable QStringList folder_names_;
    // Keyed by views into folder_names_, which the model keeps as they are.
    mutable QHash<QStringView, int> folder_numbers_;
    mutable QStringList sorted_folders_;
    // The work on a pooled thread, until it is handed over.
    mutable std::shared_ptr<IndexJob> job_;
    int rows_ = 0;
    qsizetype ticked_total_ = 0;
};

using PreparedSets = std::shared_ptr<DuplicateSetsModel::Prepared>;

// The list of set cards, drawn in the theme's look of a set frame: heading, count
// line, a tick box (TICKS) or radio button (ONE_PER_SET) per copy, and the lock
// hint "— one copy must remain" beside a locked copy. A click on a row or Space on
// the current row ticks it; the arrow, page and Home/End keys move between copy
// rows; the rows' and headings' tooltips are the model's. Names are drawn as
// written: a "&" is doubled for the button drawing, so it marks no shortcut.
//
// The view places the lines itself, from each set's height: a list view would
// ask every line of every set for its size before it showed the first. A heading
// counts as one line until it is measured: those on screen are measured before
// they are drawn, and in a chooser of a few thousand sets the others a few at a
// time while it is open (a larger one measures them as they come on screen), the
// lines on screen staying where they are when one above them turns out taller.
class DuplicateSetsView : public QListView {
    Q_OBJECT
public:
    static const QString LOCK_HINT;

    explicit DuplicateSetsView(DuplicateSetsModel* model, QWidget* parent = nullptr);

    DuplicateSetsModel* sets_model() const { return model_; }

    // Where a copy's row (tick box or radio button and its label) is drawn, in
    // viewport coordinates; empty when the copy is not laid out.
    QRect copy_rect(int set, int copy) const;
    // Where a set's lock hint is drawn; empty when its copy is not locked.
    QRect lock_hint_rect(int set, int copy) const;

    // The label as a button draws it: elided in the middle to `width`, then every
    // "&" doubled, so that the style shows it literally and underlines nothing.
    static QString button_text(const QString& label, const QFontMetrics& metrics, int width);

    // The styled widgets whose look the cards and rows are drawn with.
    QFrame* card_look() const { return card_; }
    QLabel* heading_look() const { return heading_; }
    QLabel* count_look() const { return count_; }
    QWidget* button_look() const { return button_; }
    QLabel* hint_look() const { return hint_; }

    // Real-pixel sizes of the card's parts at the current zoom and theme.
    struct Metrics {
        int outer = 0; // around the list of cards
        int gap = 0;   // between two cards
        int left = 0;  // inside a card
        int top = 0;
        int right = 0;
        int bottom = 0;
        int spacing = 0;   // between a card's lines
        int fixed_gap = 4; // below the count line; the zoom leaves it
        int hint_spacing = 0;
        int one_line_heading = 0;
        int count_height = 0;
        int row_height = 0;
        int hint_width = 0;
        bool operator==(const Metrics&) const = default;
    };
    const Metrics& metrics() const;
    // The height of one line of the list at the current width.
    int line_height(int row) const;

    // Where the parts of one line are drawn, for a line at `line`: the card (it
    // reaches past the line where the set goes on), the line's text or row, and on
    // a copy row its button and, when locked, its hint.
    struct LineLayout {
        QRect card;
        QRect content;
        QRect button;
        QRect hint;
    };
    LineLayout layout_line(const DuplicateSetsModel::Position& at, const QRect& line) const;
    // What takes a click or shows a tooltip on that line: a copy's button, the
    // heading's text; nothing on a count line.
    QRect hit_area(const QModelIndex& index, const QRect& line) const;

    QSize viewportSizeHint() const override;
    void doItemsLayout() override;
    QRect visualRect(const QModelIndex& index) const override;
    QModelIndex indexAt(const QPoint& point) const override;
    void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;
    // Whether every heading that is measured ahead has been, at the current width.
    bool headings_measured() const;

protected:
    // A tick or a choice never changes a line's size: the lines are repainted, not
    // laid out again (the list view would lay out every line on each change).
    void dataChanged(const QModelIndex& top_left, const QModelIndex& bottom_right,
                     const QList<int>& roles = QList<int>()) override;
    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
    void keyboardSearch(const QString& search) override;
    void changeEvent(QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    bool viewportEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void updateGeometries() override;
    void paintEvent(QPaintEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    int horizontalOffset() const override;
    int verticalOffset() const override;
    bool isIndexHidden(const QModelIndex& index) const override;
    void setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags command) override;
    QRegion visualRegionForSelection(const QItemSelection& selection) const override;

private:
    friend class DuplicateSetsDelegate;

    int content_width() const;
    int heading_height(int set) const;
    // The heading's height as the sets are placed now: measured, or one line.
    int placed_heading_height(int set) const;
    // Every set's height with its heading on one line, kept for the metrics they
    // were worked out at.
    const std::vector<int>& one_line_heights() const;
    // The sets' tops from the placed heading heights, built when missing.
    void place_sets() const;
    // Where `row` starts in the list, and how tall it is.
    std::pair<int, int> line_span(int row) const;
    // Measures the headings of `first` to `last` (sets); true when one of them
    // changed its set's height. The sets are placed again, the set at the top of
    // the viewport staying where it is.
    bool measure_headings(int first, int last);
    // The sets on screen now, as [first, last].
    std::pair<int, int> sets_on_screen() const;
    void measure_some();
    // At least the width of the heading on one line, from its characters' widths
    // alone; INT_MAX when the text is not made of characters that allow it.
    int heading_width_bound(const QString& text) const;
    // Nearest copy row that can be ticked, from `row` on in `step`; invalid if none.
    QModelIndex copy_row_from(int row, int step) const;
    void invalidate_metrics();

    DuplicateSetsModel* model_;
    QFrame* card_ = nullptr;
    QLabel* heading_ = nullptr;
    QLabel* count_ = nullptr;
    QWidget* button_ = nullptr;
    QLabel* hint_ = nullptr;
    mutable Metrics metrics_;
    mutable bool metrics_ready_ = false;
    // Per set: a bound of its heading's one-line width (exact once measured), and
    // its height at `heading_width_` when it wraps there.
    mutable std::vector<int> heading_bounds_;
    mutable std::vector<char> heading_measured_;
    mutable std::vector<int> heading_heights_;
    mutable int heading_width_ = -1;
    mutable QFont heading_font_;
    mutable std::vector<int> char_widths_;
    // The top of every set's card in the list, one more for the list's end, and
    // per set whether its heading was measured for that placing.
    mutable std::vector<int> set_tops_;
    mutable std::vector<char> heading_placed_;
    mutable std::vector<int> one_line_heights_;
    mutable Metrics one_line_metrics_;
    mutable bool sets_placed_ = false;
    int measured_up_to_ = 0;
    QTimer* measure_timer_ = nullptr;
    QPersistentModelIndex hovered_;
    // The focus look shows unless the focus came from a click: at opening, as a
    // button that takes the first focus shows it, and after Tab or a key.
    bool keyboard_focus_ = true;
};

// Lists the model's folders in the Select button's folder submenu once they are
// known (a slice per turn when they are many), and at once if the submenu is
// about to show before then.
void list_folders_of(DuplicateSetsModel* model, QPushButton* select);

// The "setsScroll" area of a chooser (no focus, no scroll bars of its own, at
// least `minimum_height` design pixels tall) around the plain "setsHost" widget
// that holds `view`, which scrolls the sets itself.
QScrollArea* build_sets_list(DuplicateSetsView* view, int minimum_height);

} // namespace mervak

Q_DECLARE_METATYPE(mervak::PreparedSets)
