#pragma once

// The multi-folder input of the tool tabs: "Select Directories…", "Remove
// Selected" and "Clear All" over a well that lists the chosen folders, one a row,
// each in the written form in which it arrived. An addition never brings in a
// second written form of a folder already listed (same path identity key).
// Folders come from the folder picker or are dropped anywhere on the selector.

#include "platform/path_rules.h"

#include <QListWidget>
#include <QStringList>
#include <QWidget>

class QPushButton;

namespace mervak {

class DragActiveState;
class DropPrompt;

// The well: reports Delete, and paints the idle placeholder while it holds no row.
class DirectoryList : public QListWidget {
    Q_OBJECT
public:
    using QListWidget::QListWidget;

Q_SIGNALS:
    void delete_pressed();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
};

class DirectorySelector : public QWidget {
    Q_OBJECT
public:
    // `rules` decide which written forms name one folder (the platform's own
    // unless a test asks for another set).
    explicit DirectorySelector(QWidget* parent = nullptr,
                               const PathRules& rules = PathRules::native());

    // A copy of the listed folders, in list order.
    QStringList get_directories() const { return selected_dirs_; }
    // Lists exactly `directories` (no de-duplication, no checks), then rebuilds.
    void set_directories(const QStringList& directories);
    // Appends, in order, every folder whose key is neither listed nor earlier in
    // the batch, letter for letter; rebuilds (and signals) even when none is new.
    void add_directories(const QStringList& directories);

    bool drag_active() const;

    QPushButton* select_btn() const { return select_btn_; }
    QPushButton* remove_btn() const { return remove_btn_; }
    QPushButton* clear_btn() const { return clear_btn_; }
    DirectoryList* list_widget() const { return list_widget_; }
    DropPrompt* drop_prompt() const { return drop_prompt_; }

public Q_SLOTS:
    // Runs the folder picker and adds what it returns; Cancel changes nothing.
    void select_directories();
    // Removes the selected rows, then makes the row now in the first one's place
    // current, so repeated Delete presses go on removing.
    void remove_selected();
    void clear_all();
    void on_selection_changed();
    // Rebuilds every row from the folder list, sets the buttons, signals.
    void update_list();

Q_SIGNALS:
    void directories_changed();

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void setup_ui();

    const PathRules& rules_;
    QStringList selected_dirs_;
    QPushButton* select_btn_ = nullptr;
    QPushButton* remove_btn_ = nullptr;
    QPushButton* clear_btn_ = nullptr;
    DirectoryList* list_widget_ = nullptr;
    DropPrompt* drop_prompt_ = nullptr;
    DragActiveState* drag_state_ = nullptr;
};

} // namespace mervak
