#include "file_organizer/multi_directory_picker.h"

#include "gui/dialogs/message_box.h"
#include "gui/screen_geometry.h"
#include "gui/session_state.h"
#include "gui/settings.h"
#include "gui/theme/scale.h"
#include "utils/guarded.h"
#include "utils/text_format.h"

#include <QDir>
#include <QFileInfo>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QPushButton>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace mervak {

namespace {

Q_LOGGING_CATEGORY(lc, "Mervak.file_organizer.multi_directory_picker")

constexpr int DIALOG_DESIGN_WIDTH = 640;
constexpr int TREE_DESIGN_MIN_HEIGHT = 400;
// The least the tree keeps on a short screen.
constexpr int TREE_DESIGN_FLOOR_HEIGHT = 160;
constexpr int NAME_COLUMN = 0;
constexpr int HIDDEN_COLUMNS[] = {1, 2, 3};
constexpr const char* UNC_PREFIXES[] = {"\\\\", "//"};

bool is_network_path(const QString& path) {
    return std::any_of(
        std::begin(UNC_PREFIXES), std::end(UNC_PREFIXES),
        [&path](const char* prefix) { return path.startsWith(QLatin1String(prefix)); });
}

// Whether `path` is an existing folder that lies in (or is) a hidden folder,
// which the model leaves out while it shows no hidden entries: dot-folders
// on Linux, folders with the hidden attribute on Windows.
bool is_folder_within_hidden(const QString& path) {
    const QFileInfo info(path);
    if (!info.isDir()) {
        return false;
    }
    for (QFileInfo at(info.absoluteFilePath()); !at.isRoot(); at = QFileInfo(at.absolutePath())) {
        const QString name = at.fileName();
        if (name.isEmpty()) {
            break;
        }
        if (at.isHidden() && name != u"." && name != u"..") {
            return true;
        }
    }
    return false;
}

} // namespace

QString selection_summary(qint64 count) {
    if (count == 0) {
        return QStringLiteral("No folders chosen");
    }
    if (count == 1) {
        return QStringLiteral("1 folder chosen");
    }
    return group_thousands(count) + QStringLiteral(" folders chosen");
}

QStringList choose_multiple_directories(QWidget* parent) {
    MultiDirectoryPicker picker(parent);
    if (picker.exec() == QDialog::Accepted) {
        return picker.selected_directories();
    }
    return {};
}

// ----------------------------------------------------------- FolderOnlyModel

bool FolderOnlyModel::hasChildren(const QModelIndex& parent) const {
    if (!parent.isValid()) {
        return QFileSystemModel::hasChildren(parent);
    }
    if (!isDir(parent)) {
        return false;
    }
    // Listed on the spot, with the model's own hidden and system setting, so an
    // arrow promises exactly the folders that opening it will show.
    const QDir::Filters shown = filter() & (QDir::Hidden | QDir::System);
    return !QDir(filePath(parent)).entryList(QDir::Dirs | QDir::NoDotAndDotDot | shown).isEmpty();
}

// ------------------------------------------------------ MultiDirectoryPicker

MultiDirectoryPicker::MultiDirectoryPicker(QWidget* parent, const QString& title)
    : MervakDialog(title, parent, DIALOG_DESIGN_WIDTH) {
    pending_reveal_.reset();
    build_body();
    QTimer::singleShot(0, this, [this] {
        guarded(lc, "reveal_last_location", [this] { reveal_last_location(); });
    });
}

void MultiDirectoryPicker::build_body() {
    add_text(QString::fromUtf8(PICKER_HINT));

    path_input_ = new QLineEdit(this);
    path_input_->setPlaceholderText(QString::fromUtf8(PICKER_PATH_PLACEHOLDER));
    path_input_->setAccessibleName(QStringLiteral("Folder path"));
    connect(path_input_, &QLineEdit::textChanged, this, [this](const QString& text) {
        guarded(lc, "on_path_text_changed", [this, &text] { on_path_text_changed(text); });
    });
    path_input_->installEventFilter(this);
    body()->addWidget(path_input_);

    model_ = new FolderOnlyModel(this);
    model_->setRootPath(QString());
    model_->setFilter(QDir::Dirs | QDir::NoDotAndDotDot);

    tree_ = new QTreeView(this);
    tree_->setObjectName(QStringLiteral("folderTree"));
    tree_->setAccessibleName(QStringLiteral("Folders"));
    tree_->setAccessibleDescription(QString::fromUtf8(PICKER_HINT));
    tree_->setModel(model_);
    tree_->setRootIndex(model_->index(model_->rootPath()));
    tree_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    tree_->setSelectionBehavior(QAbstractItemView::SelectRows);
    tree_->setUniformRowHeights(true);
    tree_->setHeaderHidden(true);
    tree_->setTextElideMode(Qt::ElideMiddle);
    for (int column : HIDDEN_COLUMNS) {
        tree_->hideColumn(column);
    }
    tree_->header()->setSectionResizeMode(NAME_COLUMN, QHeaderView::Stretch);
    set_scaled_minimum_height(tree_, TREE_DESIGN_MIN_HEIGHT);
    connect(tree_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { guarded(lc, "on_selection_changed", [this] { on_selection_changed(); }); });
    connect(tree_, &QAbstractItemView::pressed, this, [this] { stop_revealing(); });
    body()->addWidget(tree_, 1);

    summary_label_ = new QLabel(selection_summary(0), this);
    summary_label_->setObjectName(QStringLiteral("dialogFooterNote"));
    summary_label_->setTextFormat(Qt::PlainText);
    add_footer_widget(summary_label_);

    QPushButton* cancel = add_ghost_button(QStringLiteral("Cancel"));
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    add_button_ = add_primary_button(QStringLiteral("Add"));
    add_button_->setEnabled(false);
    connect(add_button_, &QPushButton::clicked, this,
            [this] { guarded(lc, "accept", [this] { accept(); }); });

    set_initial_focus(tree_);
}

QStringList MultiDirectoryPicker::selected_directories() const {
    QStringList chosen;
    for (const QModelIndex& row : tree_->selectionModel()->selectedRows(NAME_COLUMN)) {
        if (model_->isDir(row)) {
            chosen.append(model_->filePath(row));
        }
    }
    std::sort(chosen.begin(), chosen.end(), code_point_less);
    chosen.erase(std::unique(chosen.begin(), chosen.end()), chosen.end());
    return chosen;
}

void MultiDirectoryPicker::accept() {
    const QStringList chosen = selected_directories();
    if (!chosen.isEmpty()) {
        const QModelIndex current = tree_->currentIndex();
        const QString current_path = current.isValid() ? model_->filePath(current) : QString();
        save_picker_start_folder(chosen.contains(current_path) ? current_path : chosen.first());
    }
    MervakDialog::accept();
}

void MultiDirectoryPicker::fit_height_to_content() {
    ensurePolished();
    // Recorded as design pixels, so that a later zoom pass keeps the share.
    set_scaled_minimum_height(tree_, TREE_DESIGN_MIN_HEIGHT);
    const int content = hasHeightForWidth() ? heightForWidth(width()) : sizeHint().height();
    const int excess = content - available_screen_geometry(this).height();
    if (excess > 0) {
        const int excess_design = static_cast<int>(std::ceil(excess / ui_scale()));
        set_scaled_minimum_height(
            tree_, std::max(TREE_DESIGN_FLOOR_HEIGHT, TREE_DESIGN_MIN_HEIGHT - excess_design));
    }
    MervakDialog::fit_height_to_content();
}

bool MultiDirectoryPicker::eventFilter(QObject* watched, QEvent* event) {
    if (watched == path_input_ && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            guarded(lc, "go_to_typed_path", [this] { go_to_typed_path(); });
            return true;
        }
    }
    return MervakDialog::eventFilter(watched, event);
}

void MultiDirectoryPicker::on_selection_changed() {
    stop_revealing();
    const qsizetype count = selected_directories().size();
    summary_label_->setText(selection_summary(count));
    add_button_->setEnabled(count > 0);
}

void MultiDirectoryPicker::on_path_text_changed(const QString& text) {
    const QString path = text.trimmed();
    if (!path.isEmpty()) {
        reveal(path, true);
    }
}

void MultiDirectoryPicker::go_to_typed_path() {
    const QString path = path_input_->text().trimmed();
    if (path.isEmpty()) {
        return;
    }
    if (reveal(path, true)) {
        tree_->setFocus(Qt::TabFocusReason);
        return;
    }
    show_warning(this, QStringLiteral("Folder not found"),
                 QStringLiteral("That folder does not exist."), path);
}

bool MultiDirectoryPicker::reveal(const QString& path, bool select) {
    if (!(model_->filter() & QDir::Hidden) && is_folder_within_hidden(path)) {
        // The user named a hidden folder: show hidden folders from now on.
        model_->setFilter(model_->filter() | QDir::Hidden);
    }
    const QModelIndex index = model_->index(path, NAME_COLUMN);
    if (!index.isValid() || !model_->isDir(index)) {
        return false;
    }
    QItemSelectionModel* selection = tree_->selectionModel();
    if (select) {
        selection->setCurrentIndex(index,
                                   QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    } else {
        selection->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
    }
    tree_->scrollTo(index, QAbstractItemView::PositionAtCenter);
    return true;
}

void MultiDirectoryPicker::reveal_last_location() {
    const std::optional<QString> stored = saved_picker_start_folder();
    if (!stored || is_network_path(*stored)) {
        return; // a network folder is never looked up at opening
    }
    pending_reveal_ = *stored;
    connect(model_, &QFileSystemModel::directoryLoaded, this, [this](const QString& loaded) {
        guarded(lc, "reveal_pending", [this, &loaded] { reveal_pending(loaded); });
    });
    reveal_pending(QDir::cleanPath(*stored));
}

void MultiDirectoryPicker::reveal_pending(const QString& loaded_path) {
    if (!pending_reveal_) {
        return;
    }
    const QString pending = *pending_reveal_;
    const bool revealed = reveal(pending, false);
    const QString parent = QDir::cleanPath(pending + QStringLiteral("/.."));
    if (QDir::cleanPath(loaded_path) == parent || (revealed && QDir(pending).isRoot())) {
        pending_reveal_.reset();
    }
}

void MultiDirectoryPicker::stop_revealing() {
    pending_reveal_.reset();
}

} // namespace mervak
