#pragma once

// What every tool tab shares around a run: its scrolling body, the status-bar
// relays through a tab's run coordinator, the refusal of a second run, the
// elapsed-time format, the skip lines of a run log and the shared status texts.
// The stopping text and the elapsed-time format live below, where the widgets
// that show them can reach them too; they are part of this set all the same.

#include "gui/widgets/status_step_label.h"
#include "utils/scan_filters.h"
#include "utils/text_format.h"

#include <QString>
#include <QStringList>

class QBoxLayout;
class QCheckBox;
class QTextEdit;
class QVBoxLayout;
class QWidget;

namespace mervak {

class Card;
class TabRunCoordinator;

inline const QString READY = QStringLiteral("Ready");
inline const QString CANCELLED_HINT =
    QStringLiteral("Cancelled \u2014 no results were kept. Run the analysis again to see results.");

// The hint line at the top of the duplicate tools (rich text: "content" in bold).
inline const QString CONTENT_HINT =
    QStringLiteral("Files are compared by <b>content</b>, not filename.");
// The tooltips of the two scan filters, the same on every tab that offers them.
inline const QString INCLUDE_HIDDEN_TOOLTIP = QStringLiteral(
    "Include files and folders that start with '.' or have the Windows Hidden attribute");
inline const QString IGNORE_LIST_TOOLTIP = QStringLiteral(
    "Ignore common files like __init__.py, .DS_Store, Thumbs.db, Zone.Identifier, etc.");

inline constexpr int BODY_MARGIN_HORIZONTAL = 16;
inline constexpr int BODY_MARGIN_VERTICAL = 20;
inline constexpr int BODY_GAP = 14;
inline constexpr int MAX_UNOPENED_FOLDERS_LOGGED = 20;

// Gives `panel` a scroll area whose content layout (returned) holds the tab's
// body. Margins and spacing are design numbers; the zoom pass scales them.
QVBoxLayout* body_layout(QWidget* panel);

// Lets `row`, a row of cards in a tab body made by body_layout, stand its cards
// one under the other while the body is too narrow to show them side by side
// (a large zoom in a small window), instead of scrolling sideways; it stands
// them side by side again once they fit.
void stack_when_narrow(QBoxLayout* row);

// Makes `log`, an Operation Log, follow its end as lines are added, unless the
// user has scrolled up to read: it then stays where the user left it until the
// user scrolls back to the end (or it is cleared).
void follow_log_end(QTextEdit* log);
// Adds `line` to an Operation Log as its own plain-text paragraph; the scrolling
// is follow_log_end's.
void append_log_line(QTextEdit* log, const QString& line);

// The two scan filters of the duplicate tools, with their tooltips: "Include
// hidden files" (off) and "Ignore common files (ignore list)" (on).
struct ScanFilterBoxes {
    QCheckBox* include_hidden = nullptr;
    QCheckBox* use_ignore_list = nullptr;
};
ScanFilterBoxes make_scan_filter_boxes();

// The "Operation Log" card of the copy and move tabs; `log` receives its
// read-only plain-text log, which follows its end.
Card* make_operation_log_card(QTextEdit*& log);
// Adds skip_log_lines(skips) to an Operation Log, one line each.
void log_skips(QTextEdit* log, const SkipCounts& skips);

// The lines a run log gets for what a scan left out: the summary, up to 20
// unopened folders one by one, "…and N more", and the empty files' own line.
QStringList skip_log_lines(const SkipCounts& skips);

// Status-bar relays through a tab's coordinator; nothing happens without one.
void set_window_status(TabRunCoordinator* coordinator, QWidget* panel, const QString& text);
void clear_window_status(TabRunCoordinator* coordinator);

// True when another tab has a run going; the coordinator has then warned the
// user. False without a coordinator.
bool run_blocked_by_other_tab(TabRunCoordinator* coordinator, QWidget* panel);

} // namespace mervak
