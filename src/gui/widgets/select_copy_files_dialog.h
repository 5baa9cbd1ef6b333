#pragma once

// The copy chooser: for every duplicate set among the sources of a copy run, the
// user picks the one copy that is copied.

#include "gui/dialogs/base.h"
#include "gui/widgets/duplicate_set_rules.h"
#include "utils/ordered_map.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <utility>

class QButtonGroup;
class QFrame;
class QPushButton;
class QRadioButton;

namespace mervak {

// One radio button per copy in an exclusive group per set, the first copy (in
// code-point order of the paths) chosen at first. Reads no file: the caller reads
// `get_selected_files` after Accepted, one path per set in map order.
class SelectCopyFilesDialog : public MervakDialog {
    Q_OBJECT
public:
    static const QString INTRO;

    using CopyButtons = QList<std::pair<QRadioButton*, QString>>;

    explicit SelectCopyFilesDialog(DuplicateSets duplicates_by_hash, QWidget* parent = nullptr);

    // The Select menu's actions over every set.
    void choose_in_every_set(KeepRule rule);
    void choose_in_every_set_in_folder(const QString& folder);

    // The footer buttons.
    void on_continue();
    void on_cancel();

    // One path per set after "Yes"; empty after every rejection.
    QStringList get_selected_files() const { return selected_files; }

    DuplicateSets duplicates_by_hash;
    // Per set, in map order: its group and its buttons with their paths, in display order.
    OrderedMap<QString, std::pair<QButtonGroup*, CopyButtons>> button_groups_by_hash;
    QStringList selected_files;
    QPushButton* keep_rules_button = nullptr;

private:
    void build_body();
    QFrame* build_set(const QString& hash_value, const FileInfoList& file_infos);

    // Each set's records in display order: the keep rules' indexes point into these.
    OrderedMap<QString, FileInfoList> infos_by_hash_;
};

} // namespace mervak
