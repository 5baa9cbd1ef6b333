#pragma once

// Helpers for the tests of the duplicate-set choosers: file-info records, the
// Select menu's entries and the dialog frame's close button.

#include "gui/dialogs/base.h"
#include "gui/workers/analyze_duplicates_worker.h"

#include <QAction>
#include <QMenu>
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

// A modal answer: closes a dialog frame through its title bar. A chooser that a
// nested message box returned to is answered anew, after the box's answer.
inline void close_by_title_bar(QWidget* dialog) {
    static_cast<MervakDialog*>(dialog)->close_button()->click();
}

} // namespace mervak::test
