#pragma once

// The one table of the main window's keyboard shortcuts, read by the menus and by
// the Preferences list. The table binds no key itself.

#include <QString>
#include <QStringList>

#include <array>
#include <utility>

namespace mervak {

struct Shortcut {
    Shortcut(QString description_, QStringList keys_)
        : description(std::move(description_)), keys(std::move(keys_)) {}

    // The first key sequence in the platform's own way of writing keys.
    QString display() const;

    const QString description;
    // QKeySequence texts ("Ctrl+Q"); the first is the one displayed.
    const QStringList keys;
};

struct MenuShortcut : Shortcut {
    MenuShortcut(QString description_, QStringList keys_, QString menu_text_)
        : Shortcut(std::move(description_), std::move(keys_)), menu_text(std::move(menu_text_)) {}

    // The menu caption, "&" before the mnemonic.
    const QString menu_text;
};

extern const MenuShortcut PREFERENCES;
extern const MenuShortcut EXIT;
extern const MenuShortcut ZOOM_IN;
extern const MenuShortcut ZOOM_OUT;
extern const MenuShortcut RESET_ZOOM;
// Keys that other widgets answer on their own; listed in Preferences only.
extern const Shortcut NEXT_TAB;
extern const Shortcut PREVIOUS_TAB;
extern const Shortcut REMOVE_SELECTED_DIRECTORY;

// The Preferences list's order (Exit last).
extern const std::array<const Shortcut*, 8> ALL_SHORTCUTS;

} // namespace mervak
