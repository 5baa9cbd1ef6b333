#pragma once

// The move-aside chooser: one frame per duplicate set, where the user ticks the
// copies to move aside and the last unticked copy of a set locks itself.

#include "gui/dialogs/base.h"
#include "gui/widgets/duplicate_set_rules.h"

#include <QFrame>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <utility>

class QCheckBox;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QRadioButton;
class QScrollArea;
class QVBoxLayout;

namespace mervak {

// One duplicate set: a heading, a count line and a tick box per copy, in code-point
// order of the paths. A ticked copy is one to move aside; at least one row always
// stays unticked, and a lone unticked row is locked (disabled, with a hint).
class DuplicateSet : public QFrame {
    Q_OBJECT
public:
    static const QString LOCK_HINT;

    // `on_change` runs after every tick or untick by the user (once the lock is
    // applied) and once at the end of construction; never for the bulk operations.
    DuplicateSet(const QString& hash_value, const FileInfoList& file_infos,
                 std::function<void()> on_change);

    // The ticked rows' paths, in row order.
    QStringList selected_paths() const;

    // Keeps the copy the rule picks and ticks every other.
    void keep_by_rule(KeepRule rule);
    // Keeps the first copy directly in `folder` and ticks every other; a set with
    // no copy there is left as it is.
    void keep_in_folder(const QString& folder);
    // Flips every box; nothing while no box is ticked.
    void invert();

    // One pair per row: its tick box and the copy's path.
    QList<std::pair<QCheckBox*, QString>> checkboxes;
    const QList<QLabel*>& hints() const { return hints_; }
    const FileInfoList& ordered_infos() const { return ordered_infos_; }

private:
    QHBoxLayout* build_row(const DuplicateFileInfo& info);
    void keep_only(int index);
    void set_checked(const QList<bool>& flags);
    void refresh_lock();
    void apply_lock();

    std::function<void()> on_change_;
    QList<QLabel*> hints_;
    FileInfoList ordered_infos_;
};

// The chooser's options that are given by name only.
struct InternalDuplicatesOptions {
    // A run against a reference set: "Cancel Run" and "Skip" instead of "Leave As Is".
    bool between_directories = false;
    // What the scan left out, one sentence; shown when not empty.
    QString skip_summary;
};

// The move-aside chooser: the user ticks, set by set, the copies to move aside
// into the duplicates folders; one copy of every set always stays. Reads no file
// and moves nothing: the caller reads `get_files_to_move` after Accepted, or
// `skipped` after a rejection.
class InternalDuplicatesDialog : public MervakDialog {
    Q_OBJECT
public:
    static constexpr int SETS_LIST_MINIMUM_HEIGHT = 320;
    static constexpr int SETS_LIST_FLOOR_HEIGHT = 120;
    static const QString INTRO;
    static const QString BETWEEN_NOTE;

    explicit InternalDuplicatesDialog(DuplicateSets duplicates_by_hash, QWidget* parent = nullptr,
                                      InternalDuplicatesOptions options = {});

    // The paths confirmed for moving; empty after every rejection.
    QStringList get_files_to_move() const { return files_to_move; }
    // The paths ticked now, set by set in map order.
    QStringList selected_paths() const;

    // The Select menu's actions over every set, each followed by one recount.
    void keep_in_every_set(KeepRule rule);
    void keep_in_every_set_in_folder(const QString& folder);
    void invert_every_set();

    // The footer buttons.
    void on_leave_as_is();
    void on_skip();
    void on_move_selected();

    // Keeps the sets list at least 320 design pixels tall where the screen has room,
    // and never below 120.
    void fit_height_to_content() override;

    QScrollArea* sets_scroll() const { return sets_scroll_; }

    DuplicateSets duplicates_by_hash;
    QStringList files_to_move;
    bool skipped = false;
    QList<DuplicateSet*> sets;
    QLabel* count_label = nullptr;
    QPushButton* keep_rules_button = nullptr;

private:
    void build_body();
    void update_count();

    bool between_directories_;
    QString skip_summary_;
    qsizetype total_files_ = 0;
    QScrollArea* sets_scroll_ = nullptr;
};

// Copies in code-point order of their paths; equal paths keep their order.
FileInfoList sorted_by_path(const FileInfoList& file_infos);

// Shared by both choosers: the set frame's parts and the sets list.
namespace chooser_detail {
// The tooltip and accessible description of a set's heading.
QString hash_text(const QString& hash_value);
// "Full path: …\nSize: …" of one copy, shown literally.
QString copy_tooltip(const DuplicateFileInfo& info);
// The row label: the path, with " (empty)" for a copy of size 0.
QString copy_label(const DuplicateFileInfo& info);
bool any_empty(const FileInfoList& file_infos);
// A copy's tick box or radio button. Its text stays the whole label; a label too
// long for the row is drawn with its middle elided instead of widening the list.
QCheckBox* new_copy_check_box(const QString& label);
QRadioButton* new_copy_radio_button(const QString& label);
// Makes `frame` the set frame "duplicateSet": its layout, the heading, the count
// line (`count_lead`, " (includes empty files)" when a copy is empty, then ":")
// and the fixed gap. The rows go into the layout returned.
QVBoxLayout* build_set_frame(QFrame* frame, const QString& hash_value, const FileInfoList& ordered,
                             const QString& count_lead);
// The plain "setsHost" widget (margins 12, spacing 10) holding `frames` and a
// stretch, inside the "setsScroll" area: resizable, no focus, no horizontal bar,
// at least `minimum_height` design pixels tall.
QScrollArea* build_sets_list(const QList<QFrame*>& frames, int minimum_height);
} // namespace chooser_detail

} // namespace mervak
