#pragma once

// The move-aside chooser: one frame per duplicate set, where the user ticks the
// copies to move aside and the last unticked copy of a set locks itself.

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

// Copies in code-point order of their paths; equal paths keep their order.
FileInfoList sorted_by_path(const FileInfoList& file_infos);

// Shared by both choosers: the set's heading, count line and fixed gap.
namespace chooser_detail {
// The tooltip and accessible description of a set's heading.
QString hash_text(const QString& hash_value);
// "Full path: …\nSize: …" of one copy, shown literally.
QString copy_tooltip(const DuplicateFileInfo& info);
// The row label: the path, with " (empty)" for a copy of size 0.
QString copy_label(const DuplicateFileInfo& info);
bool any_empty(const FileInfoList& file_infos);
// Makes `frame` the set frame "duplicateSet": its layout, the heading, the count
// line (`count_lead`, " (includes empty files)" when a copy is empty, then ":")
// and the fixed gap. The rows go into the layout returned.
QVBoxLayout* build_set_frame(QFrame* frame, const QString& hash_value, const FileInfoList& ordered,
                             const QString& count_lead);
} // namespace chooser_detail

} // namespace mervak
