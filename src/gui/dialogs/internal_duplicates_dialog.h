#pragma once

// The move-aside chooser: the duplicate sets as cards, where the user ticks the
// copies to move aside and the last unticked copy of a set locks itself.

#include "gui/dialogs/base.h"
#include "gui/widgets/duplicate_set_rules.h"
#include "gui/widgets/duplicate_sets_view.h"

#include <QString>
#include <QStringList>

class QLabel;
class QPushButton;
class QScrollArea;

namespace mervak {

// The chooser's options that are given by name only.
struct InternalDuplicatesOptions {
    // A run against a reference set: "Cancel Run" and "Skip" instead of "Leave As Is".
    bool between_directories = false;
    // What the scan left out, one sentence; shown when not empty.
    QString skip_summary;
    // The sets as the chooser shows them, made ahead from the same sets
    // (DuplicateSetsModel::prepare, on the analysis worker's thread); none to
    // have the chooser make them.
    PreparedSets prepared = {};
};

// The move-aside chooser: the user ticks, set by set, the copies to move aside
// into the duplicates folders; one copy of every set always stays. Reads no file
// and moves nothing: the caller reads `get_files_to_move` after Accepted, or
// `skipped` after a rejection. The sets are drawn only where they are on screen,
// so a result of any size opens at once.
class InternalDuplicatesDialog : public MervakDialog {
    Q_OBJECT
public:
    static constexpr int SETS_LIST_MINIMUM_HEIGHT = 320;
    static constexpr int SETS_LIST_FLOOR_HEIGHT = 120;
    static const QString INTRO;
    static const QString BETWEEN_NOTE;

    // The sets are not kept: the chooser's model shares what it needs of them.
    explicit InternalDuplicatesDialog(const DuplicateSets& duplicates_by_hash,
                                      QWidget* parent = nullptr,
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
    DuplicateSetsView* sets_view() const { return sets_view_; }
    DuplicateSetsModel* sets_model() const { return sets_model_; }

    QStringList files_to_move;
    bool skipped = false;
    QLabel* count_label = nullptr;
    QPushButton* keep_rules_button = nullptr;

private:
    void build_body(const DuplicateSets& sets, PreparedSets prepared);
    void update_count();

    bool between_directories_;
    QString skip_summary_;
    DuplicateSetsModel* sets_model_ = nullptr;
    DuplicateSetsView* sets_view_ = nullptr;
    QScrollArea* sets_scroll_ = nullptr;
};

} // namespace mervak
