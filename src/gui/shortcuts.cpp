#include "gui/shortcuts.h"

#include <QKeySequence>

namespace mervak {

QString Shortcut::display() const {
    return QKeySequence(keys.first()).toString(QKeySequence::NativeText);
}

const MenuShortcut PREFERENCES(QStringLiteral("Preferences"), {QStringLiteral("Ctrl+,")},
                               QStringLiteral("&Preferences…"));
const MenuShortcut EXIT(QStringLiteral("Exit"), {QStringLiteral("Ctrl+Q")},
                        QStringLiteral("E&xit"));
const MenuShortcut ZOOM_IN(QStringLiteral("Zoom In"),
                           {QStringLiteral("Ctrl++"), QStringLiteral("Ctrl+=")},
                           QStringLiteral("Zoom &In"));
const MenuShortcut ZOOM_OUT(QStringLiteral("Zoom Out"),
                            {QStringLiteral("Ctrl+-"), QStringLiteral("Ctrl+_")},
                            QStringLiteral("Zoom &Out"));
const MenuShortcut RESET_ZOOM(QStringLiteral("Reset Zoom"), {QStringLiteral("Ctrl+0")},
                              QStringLiteral("&Reset Zoom"));
const Shortcut NEXT_TAB(QStringLiteral("Next Tab"), {QStringLiteral("Ctrl+Tab")});
const Shortcut PREVIOUS_TAB(QStringLiteral("Previous Tab"), {QStringLiteral("Ctrl+Shift+Tab")});
const Shortcut REMOVE_SELECTED_DIRECTORY(QStringLiteral("Remove Selected Directory"),
                                         {QStringLiteral("Delete")});

const std::array<const Shortcut*, 8> ALL_SHORTCUTS = {
    &PREFERENCES,
    &ZOOM_IN,
    &ZOOM_OUT,
    &RESET_ZOOM,
    &NEXT_TAB,
    &PREVIOUS_TAB,
    &REMOVE_SELECTED_DIRECTORY,
    &EXIT,
};

} // namespace mervak
