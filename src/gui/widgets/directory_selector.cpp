/*
 * Keeps a list of folders that the user fills by dialog or drop and shortens by button or the
 * Delete key. `selected_dirs_` is the master copy: changes are made there first, then
 * update_list() rebuilds the visible list, sets the buttons and emits directories_changed. Drag
 * events go to the DragActiveState, which swaps the list for the drop prompt while a drag hovers.
 * Duplicates are filtered in add_directories() alone.
 */
#include "gui/widgets/directory_selector.h"

#include "file_organizer/multi_directory_picker.h"
#include "gui/theme/scale.h"
#include "gui/widgets/directory_drop.h"
#include "utils/guarded.h"
#include "utils/path_identity.h"

#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLoggingCategory>
#include <QPainter>
#include <QPushButton>
#include <QSet>
#include <QVBoxLayout>

#include <algorithm>

namespace mervak {

namespace {
Q_LOGGING_CATEGORY(lc, "Mervak.gui.widgets.directory_selector")
}

// ------------------------------------------------------------- DirectoryList

void DirectoryList::keyPressEvent(QKeyEvent* event) {
    // The list removes nothing itself; it emits a signal that setup_ui() connects to
    // remove_selected(). Accepting the event keeps the key from travelling on to the parent
    // widgets.
    if (event->key() == Qt::Key_Delete && isEnabled()) {
        event->accept();
        guarded(lc, "DirectoryList.keyPressEvent", [this] { Q_EMIT delete_pressed(); });
        return;
    }
    QListWidget::keyPressEvent(event);
}

void DirectoryList::paintEvent(QPaintEvent* event) {
    QListWidget::paintEvent(event);
    if (count() != 0) {
        return;
    }
    guarded(lc, "DirectoryList.paintEvent", [this] {
        // A scroll area's contents are painted on its viewport, so the painter must be opened
        // there and not on the list itself.
        QPainter painter(viewport());
        painter.setPen(placeholder_colour());
        painter.drawText(viewport()->rect(), Qt::AlignCenter, QString::fromUtf8(IDLE_PLACEHOLDER));
    });
}

// --------------------------------------------------------- DirectorySelector

DirectorySelector::DirectorySelector(QWidget* parent, const PathRules& rules)
    : QWidget(parent), rules_(rules) {
    setup_ui();
    setAcceptDrops(true);
}

void DirectorySelector::setup_ui() {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    select_btn_ = new QPushButton(QStringLiteral("Select Directories…"), this);
    remove_btn_ = new QPushButton(QStringLiteral("Remove Selected"), this);
    remove_btn_->setToolTip(QStringLiteral("Remove Selected (Delete)"));
    // The list starts empty. From here on on_selection_changed() and update_list() set the state
    // of this button, and update_list() that of Clear All.
    remove_btn_->setEnabled(false);
    clear_btn_ = new QPushButton(QStringLiteral("Clear All"), this);
    clear_btn_->setEnabled(false);
    connect(select_btn_, &QPushButton::clicked, this, &DirectorySelector::select_directories);
    connect(remove_btn_, &QPushButton::clicked, this, &DirectorySelector::remove_selected);
    connect(clear_btn_, &QPushButton::clicked, this, &DirectorySelector::clear_all);
    buttons->addWidget(select_btn_);
    buttons->addWidget(remove_btn_);
    buttons->addWidget(clear_btn_);
    buttons->addStretch();
    layout->addLayout(buttons);

    list_widget_ = new DirectoryList(this);
    set_scaled_minimum_height(list_widget_, WELL_MIN_HEIGHT);
    set_scaled_maximum_height(list_widget_, WELL_MAX_HEIGHT);
    // With drops refused here, a drag over the list reaches the selector around it, which is the
    // one drop target for buttons and list alike.
    list_widget_->setAcceptDrops(false);
    connect(list_widget_, &QListWidget::itemSelectionChanged, this,
            &DirectorySelector::on_selection_changed);
    connect(list_widget_, &DirectoryList::delete_pressed, this,
            &DirectorySelector::remove_selected);
    layout->addWidget(list_widget_);

    drop_prompt_ = new DropPrompt(this);
    // List and prompt both sit in the layout, but only one is visible at a time; DragActiveState
    // hides the prompt when it is built.
    layout->addWidget(drop_prompt_);

    // Built last, since it needs the prompt, the prompt's drift and the list to exist.
    drag_state_ = new DragActiveState(this, drop_prompt_->drift(), drop_prompt_, list_widget_);
}

void DirectorySelector::set_directories(const QStringList& directories) {
    // Taken as given, without the duplicate check of add_directories().
    selected_dirs_ = directories;
    update_list();
}

// Compares identity keys rather than the text, and keeps the spelling that was listed first. With
// A and B listed, adding B, C, C appends a single C.
void DirectorySelector::add_directories(const QStringList& directories) {
    QSet<QString> keys;
    for (const QString& listed : std::as_const(selected_dirs_)) {
        keys.insert(path_identity_key(listed, rules_));
    }
    for (const QString& folder : directories) {
        const QString key = path_identity_key(folder, rules_);
        if (keys.contains(key)) {
            continue;
        }
        // Recorded at once so that a repeat within the same batch is skipped too.
        keys.insert(key);
        selected_dirs_.append(folder);
    }
    // Runs even if nothing was appended, so directories_changed may arrive with the list
    // unchanged.
    update_list();
}

bool DirectorySelector::drag_active() const {
    return drag_state_->active();
}

void DirectorySelector::select_directories() {
    guarded(lc, "select_directories", [this] {
        const QStringList chosen = choose_multiple_directories(this);
        // An empty choice leaves the list alone and sends no signal.
        if (!chosen.isEmpty()) {
            add_directories(chosen);
        }
    });
}

void DirectorySelector::remove_selected() {
    guarded(lc, "remove_selected", [this] {
        const QList<QListWidgetItem*> selected = list_widget_->selectedItems();
        if (selected.isEmpty()) {
            return;
        }
        // Starts one past the last row, so the first comparison replaces it; it ends as the
        // topmost selected row.
        int first_row = list_widget_->count();
        QStringList texts;
        for (QListWidgetItem* item : selected) {
            first_row = std::min(first_row, list_widget_->row(item));
            // The texts are copied first because update_list() clears the widget, which deletes
            // the items.
            texts.append(item->text());
        }
        for (const QString& text : std::as_const(texts)) {
            selected_dirs_.removeOne(text);
        }
        update_list();
        if (!selected_dirs_.isEmpty()) {
            // Keeps the current row near the removed ones. Removing rows 1 and 3 of five makes row
            // 1 current again; removing row 4 of five gives min(4, 3) = 3, the new last row.
            list_widget_->setCurrentRow(std::min(first_row, list_widget_->count() - 1));
        }
    });
}

void DirectorySelector::clear_all() {
    selected_dirs_.clear();
    update_list();
}

void DirectorySelector::on_selection_changed() {
    remove_btn_->setEnabled(!list_widget_->selectedItems().isEmpty());
}

// Callers change `selected_dirs_` first. The rebuild discards the old selection, which is why
// remove_selected() sets the current row afterwards.
void DirectorySelector::update_list() {
    guarded(lc, "update_list", [this] {
        list_widget_->clear();
        list_widget_->addItems(selected_dirs_);
        clear_btn_->setEnabled(!selected_dirs_.isEmpty());
        // The rebuilt list has no selection, so the button is switched off directly without
        // waiting for a selection signal.
        remove_btn_->setEnabled(false);
        // Emitted last, so that receivers find the list and the buttons already up to date.
        Q_EMIT directories_changed();
    });
}

void DirectorySelector::dragEnterEvent(QDragEnterEvent* event) {
    QWidget::dragEnterEvent(event);
    drag_state_->drag_entered(event);
}

void DirectorySelector::dragMoveEvent(QDragMoveEvent* event) {
    QWidget::dragMoveEvent(event);
    drag_state_->drag_moved(event);
}

void DirectorySelector::dragLeaveEvent(QDragLeaveEvent* event) {
    QWidget::dragLeaveEvent(event);
    drag_state_->drag_left();
}

void DirectorySelector::dropEvent(QDropEvent* event) {
    guarded(lc, "DirectorySelector.dropEvent", [this, event] {
        // Brings the list back before it is refilled. A fade would keep the prompt over the new
        // entries for another moment.
        drag_state_->leave(LeaveMode::Immediate);
        add_directories(dropped_directories(event, this));
    });
}

} // namespace mervak
