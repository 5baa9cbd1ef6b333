#pragma once

// The program's own dialog for choosing several folders at once: a tree of the
// computer's folders (folders only, several rows selectable), a field that jumps
// to a typed or pasted folder path, a live count, "Cancel" and "Add". It opens
// where the user last added folders.

#include "gui/dialogs/base.h"

#include <QFileSystemModel>
#include <QString>
#include <QStringList>

#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;
class QTreeView;

namespace mervak {

inline constexpr char PICKER_DEFAULT_TITLE[] = "Add Folders";
inline constexpr char PICKER_HINT[] =
    "Ctrl-click or Shift-click to choose more than one folder. On the keyboard, hold Shift "
    "and use the arrow keys.";
inline constexpr char PICKER_PATH_PLACEHOLDER[] = "Paste or type a folder path";

// "No folders chosen", "1 folder chosen", "1,234 folders chosen".
QString selection_summary(qint64 count);

// Runs a new picker modally; the chosen folders (sorted) when it ends with
// "Add", else an empty list.
QStringList choose_multiple_directories(QWidget* parent = nullptr);

// A file-system model that lists folders only and knows, before a folder is
// loaded, whether it holds a subfolder the model would show.
class FolderOnlyModel : public QFileSystemModel {
    Q_OBJECT
public:
    using QFileSystemModel::QFileSystemModel;
    bool hasChildren(const QModelIndex& parent = QModelIndex()) const override;
};

class MultiDirectoryPicker : public MervakDialog {
    Q_OBJECT
public:
    explicit MultiDirectoryPicker(QWidget* parent = nullptr,
                                  const QString& title = QString::fromUtf8(PICKER_DEFAULT_TITLE));

    // The chosen folders as the model writes them ("/" separators), without
    // repeats, in code-point order; a folder and one inside it both stay.
    QStringList selected_directories() const;

    // Saves the start folder for next time when a folder is chosen, then accepts.
    void accept() override;

    // As the frame's, but on a screen too short for the dialog the tree gives up
    // height first (down to a floor), so that nothing overlaps the footer.
    void fit_height_to_content() override;

    // Takes Return and Enter in the path field (any modifiers).
    bool eventFilter(QObject* watched, QEvent* event) override;

    QLineEdit* path_input() const { return path_input_; }
    FolderOnlyModel* model() const { return model_; }
    QTreeView* tree() const { return tree_; }
    QLabel* summary_label() const { return summary_label_; }
    QPushButton* add_button() const { return add_button_; }
    // Whether the start folder is still being followed while the tree loads.
    bool revealing() const { return pending_reveal_.has_value(); }

private:
    void build_body();
    void on_selection_changed();
    void on_path_text_changed(const QString& text);
    void go_to_typed_path();
    bool reveal(const QString& path, bool select);
    void reveal_last_location();
    void reveal_pending(const QString& loaded_path);
    void stop_revealing();

    std::optional<QString> pending_reveal_;
    QLineEdit* path_input_ = nullptr;
    FolderOnlyModel* model_ = nullptr;
    QTreeView* tree_ = nullptr;
    QLabel* summary_label_ = nullptr;
    QPushButton* add_button_ = nullptr;
};

} // namespace mervak
