#pragma once

// Helpers for the tests of the duplicate-set choosers: file-info records, the
// Select menu's entries, the dialog frame's close button, and a user's click or
// key on a set's copy.

#include "gui/dialogs/base.h"
#include "gui/widgets/duplicate_sets_view.h"
#include "gui/workers/analyze_duplicates_worker.h"

#include <QAction>
#include <QCoreApplication>
#include <QMenu>
#include <QString>
#include <QTest>
#include <QToolButton>

#include <cstdint>
#include <optional>

namespace mervak::test {

// A copy with a time and a size of its own choosing (dated, 10 bytes by default).
inline DuplicateFileInfo file_info(const QString& path, std::optional<double> modified = 1.0,
                                   std::optional<std::int64_t> size = 10) {
    return DuplicateFileInfo{path, size, modified};
}

// The entry with that text in the menu or any of its submenus; null when none.
inline QAction* menu_entry(QMenu* menu, const QString& text) {
    for (QAction* action : menu->actions()) {
        if (action->text() == text) {
            return action;
        }
        if (action->menu() != nullptr) {
            if (QAction* inner = menu_entry(action->menu(), text)) {
                return inner;
            }
        }
    }
    return nullptr;
}

// The folders the folder submenu of a Select menu lists now.
inline QStringList folder_entries(QMenu* menu) {
    FolderMenu* folders = menu != nullptr ? menu->findChild<FolderMenu*>() : nullptr;
    return folders != nullptr ? folders->entries() : QStringList();
}

// Chooses `folder` in the folder submenu of a Select menu, as a click on its row
// does; false when the submenu does not list it.
inline bool choose_folder(QMenu* menu, const QString& folder) {
    FolderMenu* folders = menu != nullptr ? menu->findChild<FolderMenu*>() : nullptr;
    const qsizetype row = folders != nullptr ? folders->entries().indexOf(folder) : -1;
    if (row < 0) {
        return false;
    }
    folders->choose_row(static_cast<int>(row));
    return true;
}

// A modal answer: closes a dialog frame through its title bar. A chooser that a
// nested message box returned to is answered anew, after the box's answer.
inline void close_by_title_bar(QWidget* dialog) {
    static_cast<MervakDialog*>(dialog)->close_button()->click();
}

// Clicks a copy's row as a user does: scrolled into view first, then a click in
// the middle of its tick box or radio button and label. The view must be shown.
inline void click_copy(DuplicateSetsView* view, int set, int copy) {
    view->scrollTo(view->sets_model()->copy_index(set, copy));
    QCoreApplication::processEvents();
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier,
                      view->copy_rect(set, copy).center());
}

// The set's ticks or choice, copy by copy, as "x" (ticked or chosen) and "."; a
// locked copy reads "L".
inline QString ticks(const DuplicateSetsModel& model, int set) {
    QString out;
    for (int copy = 0; copy < model.copies(set).size(); ++copy) {
        const QModelIndex index = model.copy_index(set, copy);
        if (!(model.flags(index) & Qt::ItemIsEnabled)) {
            out += u'L';
        } else {
            out +=
                index.data(Qt::CheckStateRole).value<Qt::CheckState>() == Qt::Checked ? u'x' : u'.';
        }
    }
    return out;
}

} // namespace mervak::test
