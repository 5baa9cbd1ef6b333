#pragma once

// What the program remembers between launches beside the preferences: the six
// folder lists of the tool tabs, the main window's placement, the active tab and
// the folder picker's start folder. Every read asks the store; every write
// flushes it before returning.

#include <QList>
#include <QRect>
#include <QString>
#include <QStringList>

#include <array>
#include <optional>

namespace mervak {

// The remembered folder lists; each is stored under "session/folders/" + its value.
enum class FolderSet {
    COMPARE_FIRST,
    COMPARE_SECOND,
    MOVE_CLEAN,
    MOVE_REFERENCE,
    COPY_SOURCE,
    // The copy tab's reference set, not its output folder (which is not remembered).
    COPY_DESTINATION,
};

inline constexpr std::array<FolderSet, 6> ALL_FOLDER_SETS = {
    FolderSet::COMPARE_FIRST,  FolderSet::COMPARE_SECOND, FolderSet::MOVE_CLEAN,
    FolderSet::MOVE_REFERENCE, FolderSet::COPY_SOURCE,    FolderSet::COPY_DESTINATION,
};

// "compare_first" … "copy_destination".
QString folder_set_value(FolderSet folder_set);

inline constexpr char FOLDERS_KEY_PREFIX[] = "session/folders/";
inline constexpr char WINDOW_RECT_KEY[] = "session/window_rect";
inline constexpr char WINDOW_MAXIMIZED_KEY[] = "session/window_maximized";
inline constexpr char ACTIVE_TAB_KEY[] = "session/active_tab";
inline constexpr char PICKER_START_KEY[] = "session/picker_start_folder";
inline constexpr int RECT_FIELD_COUNT = 4;

// A saved window placement: the normal (not maximised) rectangle in
// virtual-desktop coordinates and whether the window was maximised. Immutable.
class WindowPlacement {
public:
    WindowPlacement(const QRect& rect, bool maximized) : rect_(rect), maximized_(maximized) {}

    QRect rect() const { return rect_; }
    bool maximized() const { return maximized_; }

    // The saved rectangle fitted to the first screen that shows its whole title
    // strip (strip_height tall) over at least strip_min_width: same top-left
    // corner, size bounded to that screen. None when no screen qualifies.
    std::optional<QRect> fitted_to(const QList<QRect>& screens, int strip_height,
                                   int strip_min_width) const;

private:
    QRect rect_;
    bool maximized_;
};

QStringList saved_folders(FolderSet folder_set);
void save_folders(FolderSet folder_set, const QStringList& directories);

std::optional<WindowPlacement> saved_window_placement();
void save_window_placement(const WindowPlacement& placement);

std::optional<int> saved_active_tab();
// Takes exactly the argument of QTabWidget::currentChanged, -1 included.
void save_active_tab(int index);

std::optional<QString> saved_picker_start_folder();
void save_picker_start_folder(const QString& folder);

} // namespace mervak
