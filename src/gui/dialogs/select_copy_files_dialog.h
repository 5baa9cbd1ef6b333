#pragma once

// The copy chooser: for every duplicate set among the sources of a copy run, the
// user picks the one copy that is copied.

#include "gui/dialogs/base.h"
#include "gui/widgets/duplicate_set_rules.h"
#include "gui/widgets/duplicate_sets_view.h"

#include <QString>
#include <QStringList>

class QPushButton;
class QScrollArea;

namespace mervak {

// One radio button per copy, exactly one chosen per set, the first copy (in
// code-point order of the paths) at first. Reads no file: the caller reads
// `get_selected_files` after Accepted, one path per set in map order. The sets
// are drawn only where they are on screen, so a result of any size opens at once.
class SelectCopyFilesDialog : public MervakDialog {
    Q_OBJECT
public:
    static const QString INTRO;

    // The sets are not kept: the chooser's model shares what it needs of them.
    // `prepared`, when given, is what DuplicateSetsModel::prepare made of them.
    explicit SelectCopyFilesDialog(const DuplicateSets& duplicates_by_hash,
                                   QWidget* parent = nullptr, PreparedSets prepared = {});

    // The Select menu's actions over every set.
    void choose_in_every_set(KeepRule rule);
    void choose_in_every_set_in_folder(const QString& folder);

    // The footer buttons.
    void on_continue();
    void on_cancel();

    // One path per set after "Yes"; empty after every rejection.
    QStringList get_selected_files() const { return selected_files; }
    // The path chosen now in every set, in map order.
    QStringList chosen_paths() const;

    QScrollArea* sets_scroll() const { return sets_scroll_; }
    DuplicateSetsView* sets_view() const { return sets_view_; }
    DuplicateSetsModel* sets_model() const { return sets_model_; }

    QStringList selected_files;
    QPushButton* keep_rules_button = nullptr;

private:
    void build_body(const DuplicateSets& sets, PreparedSets prepared);

    DuplicateSetsModel* sets_model_ = nullptr;
    DuplicateSetsView* sets_view_ = nullptr;
    QScrollArea* sets_scroll_ = nullptr;
};

} // namespace mervak
