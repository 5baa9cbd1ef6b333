#pragma once

// Folder drag-and-drop shared by every folder input: which drags may hover,
// which folders a drop brings, the drag-over look (property "dragActive" on the
// input and its card, dimmed card buttons, a fading drop prompt, a drifting
// folder glyph), and the one-line folder field built on them.

#include <QColor>
#include <QFrame>
#include <QLineEdit>
#include <QObject>
#include <QPixmap>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantAnimation>

class QDragEnterEvent;
class QDragMoveEvent;
class QDropEvent;
class QGraphicsOpacityEffect;
class QPushButton;

namespace mervak {

class Card;
class PathRules;

// Heights of the folder well (the folder list and the drop prompt), design px.
inline constexpr int WELL_MIN_HEIGHT = 104;
inline constexpr int WELL_MAX_HEIGHT = 130;
// Placeholder of an empty folder field and of an empty folder list.
inline constexpr char IDLE_PLACEHOLDER[] = "Select or drop folder…";

// The drop prompt of the folder list.
inline constexpr char PROMPT_TITLE[] = "Release to add folders";
inline constexpr char PROMPT_GLYPH_ASSET[] = "folder_drop.svg";
inline constexpr int CARD_GLYPH_PX = 30;
inline constexpr int PROMPT_GAP = 8;

// The glyph's drift, in logical pixels that do not follow the zoom.
inline constexpr double DRIFT_TOP = -3.0;
inline constexpr double DRIFT_BOTTOM = 1.0;
inline constexpr int DRIFT_HALF_CYCLE_MS = 1100;

inline constexpr int FADE_IN_MS = 90;
inline constexpr int FADE_OUT_MS = 140;
// Opacity of a card's push buttons while a drag hovers an input of the card.
inline constexpr double DIMMED_BUTTON = 0.3;
inline constexpr int PLACEHOLDER_ALPHA = 128;

// The one-line folder field's own prompt, design px.
inline constexpr char FIELD_PROMPT[] = "Release to set the path";
inline constexpr char FIELD_GLYPH_ASSET[] = "folder_drop_field.svg";
inline constexpr int FIELD_GLYPH_PX = 15;
inline constexpr int FIELD_INSET = 12;
inline constexpr int FIELD_GLYPH_GAP = 9;

inline constexpr int GLYPH_CACHE_CAPACITY = 16;

// On drag enter and every drag move: true when the drag carries at least one
// local path (file or folder alike; nothing is looked up). Such a drag is
// accepted as a copy, or as a link where the source offers no copy: never as
// the proposed action, which with Shift held is a move, and a source told that
// its folders were moved may delete or hide them. A source that offers neither
// copy nor link is not accepted (false). Otherwise the event is left as it was.
bool accept_folder_drag(QDragMoveEvent* event);

// The folders a drop brings, in drop order, duplicates kept, each in the
// platform's written form (no trailing separator but a root's). A drop without
// local paths gives an empty list and is not accepted. A drop with local paths
// is accepted (as a copy, see above) before any folder test; when none of its
// paths is a folder, the "Not a Folder" warning over `target` is shown on the
// next turn of the event loop, after the drop has returned to the drag source
// (a modal loop inside the drop would hold the source, the file manager, until
// the user answers), and the list is empty.
QStringList dropped_directories(QDropEvent* event, QWidget* target);

// The svg `asset` of the theme rendered square at px(design_size), from a
// process-wide cache of the GLYPH_CACHE_CAPACITY most recently used renderings
// keyed by name and zoomed size. An unreadable picture gives (and caches) a null
// pixmap. The cache empties itself before the application goes away.
QPixmap glyph_pixmap(const QString& asset, int design_size);
void clear_glyph_cache();

// "text_faint" at PLACEHOLDER_ALPHA: the shade of a field's placeholder text.
QColor placeholder_colour();

// The endless up-and-down motion of a folder glyph: -3 px at the start and end
// of each 2200 ms loop, +1 px at mid-loop, eased in and out over the whole loop.
// Every step repaints the parent.
class GlyphDrift : public QVariantAnimation {
    Q_OBJECT
public:
    explicit GlyphDrift(QWidget* parent);

    // The glyph's vertical offset now (negative is up); DRIFT_TOP before any run.
    double offset() const;

private:
    QPointer<QWidget> painted_;
};

// The well shown in place of the folder list while a folder drag hovers it: a
// drifting folder glyph over the title PROMPT_TITLE, centred as one block.
class DropPrompt : public QFrame {
    Q_OBJECT
public:
    explicit DropPrompt(QWidget* parent = nullptr);

    GlyphDrift* drift() const { return drift_; }
    // The glyph at the current zoom, read anew at every use.
    QPixmap glyph() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    GlyphDrift* drift_;
};

enum class LeaveMode { Fade, Immediate };

// The drag-over state of one drop target. While shown: DRAG_ACTIVE_PROPERTY on the
// target (and, through the card, on the enclosing card and its title), every
// push button of that card dimmed, the prompt shown and faded in in place of the
// replaced widget, the drift running. Leaving fades the prompt out and clears
// the look when the fade ends; a target without prompt clears at once.
// Belongs to the target (a child object), which also owns every fade.
class DragActiveState : public QObject {
    Q_OBJECT
public:
    DragActiveState(QWidget* target, GlyphDrift* drift, QWidget* prompt = nullptr,
                    QWidget* replaces = nullptr);

    // False from leave on, also while the look is still fading out.
    bool active() const { return active_; }
    void enter();
    void leave(LeaveMode mode = LeaveMode::Fade);

    // The inputs' drag handlers, each called after the input's base handler:
    // an enter that accept_folder_drag takes shows the look; every move is
    // taken again whatever the base handler decided; a leave fades out.
    void drag_entered(QDragEnterEvent* event);
    void drag_moved(QDragMoveEvent* event);
    void drag_left();

private:
    void apply(bool active);
    static QGraphicsOpacityEffect* dimming(QPushButton* button);
    Card* card() const;
    void fade_opacity(double start, double end, int duration_ms, bool then_clear);
    void stop_fade();

    QPointer<QWidget> target_;
    QPointer<GlyphDrift> drift_;
    QPointer<QWidget> prompt_;
    QPointer<QWidget> replaces_;
    bool active_ = false;
    QPointer<QVariantAnimation> fade_;
    QPointer<QGraphicsOpacityEffect> effect_;
};

// Why a folder typed into a single-folder field cannot be taken as it stands:
// a leading "~" (never read as the home folder), or a path that is not a full
// path, which would be taken from the program's working folder, wherever that
// is. A full path is one from the root ("/…") on POSIX, from a drive's root
// ("C:\…") or a share ("\\server\share…") on Windows.
enum class TypedFolderProblem { None, Tilde, NotFull };
TypedFolderProblem typed_folder_problem(const QString& trimmed_text);
TypedFolderProblem typed_folder_problem(const QString& trimmed_text, const PathRules& rules);

// Shows the warning for such a text over `parent` and answers false; answers
// true, showing nothing, for a text that names a folder by its full path. A run
// that takes a single-folder field's text asks this before anything else.
bool typed_folder_is_usable(QWidget* parent, const QString& trimmed_text);

// The one-line field for a single folder: typed, pasted, or dropped (the first
// dropped folder replaces the text). While a folder drag hovers, it paints a
// drifting glyph and FIELD_PROMPT in place of its text, which stays untouched.
class DirectoryDropLineEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit DirectoryDropLineEdit(QWidget* parent = nullptr);

    bool drag_active() const;
    QPixmap glyph() const;

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void paint_prompt();
    void keep_placeholder_shade();

    GlyphDrift* drift_;
    DragActiveState* state_;
};

} // namespace mervak
