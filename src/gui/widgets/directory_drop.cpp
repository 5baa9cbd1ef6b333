/*
 * Decides which drags a folder input takes, turns a drop into a list of folders, and draws the
 * look shown while a drag hovers. A drop target hands its drag events to its DragActiveState,
 * which switches the look through apply() and fades the prompt where there is one; GlyphDrift
 * supplies the moving offset that the paint code reads at each repaint. Glyph pictures come from
 * one process-wide cache that has no lock, so drawing belongs on the GUI thread. The last
 * functions judge a typed path by its form alone.
 */
#include "gui/widgets/directory_drop.h"

#include "gui/dialogs/message_box.h"
#include "gui/theme/loader.h"
#include "gui/theme/palette.h"
#include "gui/theme/restyle.h"
#include "gui/theme/scale.h"
#include "gui/theme/typography.h"
#include "gui/widgets/card.h"
#include "platform/path_rules.h"
#include "utils/guarded.h"

#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QEasingCurve>
#include <QFileInfo>
#include <QGraphicsOpacityEffect>
#include <QIcon>
#include <QLoggingCategory>
#include <QMimeData>
#include <QPainter>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <optional>
#include <vector>

namespace mervak {

namespace {

Q_LOGGING_CATEGORY(lc, "Mervak.gui.widgets.directory_drop")

constexpr char NOT_A_FOLDER_TITLE[] = "Not a Folder";
constexpr char NOT_A_FOLDER_HEADING[] = "Only folders can be dropped here.";
constexpr char NOT_A_FOLDER_BODY[] =
    "Drop the folder that holds your files instead of the files themselves.";

// The action we take a drop as: we only read the paths, so the source keeps
// its folders. None when the source offers neither copy nor link.
std::optional<Qt::DropAction> harmless_action(const QDropEvent* event) {
    const Qt::DropActions offered = event->possibleActions();
    if (offered & Qt::CopyAction) {
        return Qt::CopyAction;
    }
    if (offered & Qt::LinkAction) {
        return Qt::LinkAction;
    }
    return std::nullopt;
}

bool accept_harmlessly(QDropEvent* event) {
    const std::optional<Qt::DropAction> action = harmless_action(event);
    if (!action) {
        return false;
    }
    // The action has to be set before accept(): accepting the proposed action instead could report
    // a move to the source.
    event->setDropAction(*action);
    event->accept();
    return true;
}

// The most recently used first, the least recently used at the back.
struct GlyphCache {
    // `size` is the zoomed size, so a zoom change leads to new entries, and those of the old zoom
    // drift to the back and drop out.
    struct Entry {
        QString asset;
        int size;
        QPixmap pixmap;
    };
    std::vector<Entry> entries;
    bool hooked = false;
};

GlyphCache& glyph_cache() {
    static GlyphCache cache;
    return cache;
}

// Pixmaps must not outlive the application that made them: clear the cache
// when the event loop ends and, for programs that never run one, when the
// application object goes away.
void hook_cache_clearing(GlyphCache& cache) {
    // Without an application object there is nothing to hook to yet; `hooked` stays false and the
    // next glyph_pixmap() call tries again.
    if (cache.hooked || QCoreApplication::instance() == nullptr) {
        return;
    }
    cache.hooked = true;
    QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit,
                     &clear_glyph_cache);
    // A repaint after aboutToQuit may fill the cache again; this second hook empties it once more
    // while the application object is being destroyed.
    qAddPostRoutine(&clear_glyph_cache);
}

} // namespace

// QDragEnterEvent derives from QDragMoveEvent, so both drag_entered() and drag_moved() ask here.
// One local path is enough, and the search stops at the first.
bool accept_folder_drag(QDragMoveEvent* event) {
    bool carries_paths = false;
    for (const QUrl& url : event->mimeData()->urls()) {
        if (url.isLocalFile()) {
            carries_paths = true;
            break;
        }
    }
    if (!carries_paths) {
        return false;
    }
    return accept_harmlessly(event);
}

QStringList dropped_directories(QDropEvent* event, QWidget* target) {
    QStringList paths;
    for (const QUrl& url : event->mimeData()->urls()) {
        if (url.isLocalFile()) {
            paths.append(PathRules::native().normal_form(url.toLocalFile()));
        }
    }
    // The order matters: with no local path the condition is decided before accept_harmlessly()
    // runs, so the event stays untouched.
    if (paths.isEmpty() || !accept_harmlessly(event)) {
        return {};
    }
    QStringList folders;
    for (const QString& path : paths) {
        // Files dropped along with folders are left out silently: two files and one folder give a
        // list of one and no warning.
        if (QFileInfo(path).isDir()) {
            folders.append(path);
        }
    }
    if (folders.isEmpty()) {
        qCInfo(lc) << "Drop without a folder:" << paths.size() << "path(s)";
        // `target` is also the timer's context object, so the warning is dropped if the widget is
        // destroyed before the next turn.
        QTimer::singleShot(0, target, [target] {
            // This runs after the drop handler has returned, outside any guarded() call made
            // there, and so needs its own.
            guarded(lc, "Not a Folder warning", [target] {
                show_warning(target, QString::fromUtf8(NOT_A_FOLDER_TITLE),
                             QString::fromUtf8(NOT_A_FOLDER_HEADING),
                             QString::fromUtf8(NOT_A_FOLDER_BODY));
            });
        });
    }
    return folders;
}

QPixmap glyph_pixmap(const QString& asset, int design_size) {
    GlyphCache& cache = glyph_cache();
    hook_cache_clearing(cache);
    const int size = px(design_size);
    for (auto it = cache.entries.begin(); it != cache.entries.end(); ++it) {
        if (it->size == size && it->asset == asset) {
            if (it != cache.entries.begin()) {
                // Moves the hit to the front and shifts the entries before it back by one, keeping
                // their order: with A, B, C, D a hit on C gives C, A, B, D.
                std::rotate(cache.entries.begin(), it, it + 1);
            }
            return cache.entries.front().pixmap;
        }
    }
    QPixmap rendered = QIcon(asset_path(asset)).pixmap(QSize(size, size));
    cache.entries.insert(cache.entries.begin(), GlyphCache::Entry{asset, size, rendered});
    // One insertion adds one entry, so a single pop_back() restores the limit: a 17th picture
    // pushes out the one unused for longest.
    if (cache.entries.size() > static_cast<std::size_t>(GLYPH_CACHE_CAPACITY)) {
        cache.entries.pop_back();
    }
    return rendered;
}

void clear_glyph_cache() {
    glyph_cache().entries.clear();
}

QColor placeholder_colour() {
    QColor colour = qcolor(QStringLiteral("text_faint"));
    colour.setAlpha(PLACEHOLDER_ALPHA);
    return colour;
}

// ---------------------------------------------------------------- GlyphDrift

GlyphDrift::GlyphDrift(QWidget* parent) : QVariantAnimation(parent), painted_(parent) {
    // The eased progress of the whole loop is what runs between the key values. At 550 of 2200 ms
    // InOutSine gives about 0.146, which is 0.29 of the way from the first key to the middle one,
    // so the offset is about -3 + 4 * 0.29 = -1.8.
    setDuration(2 * DRIFT_HALF_CYCLE_MS);
    setKeyValueAt(0.0, DRIFT_TOP);
    setKeyValueAt(0.5, DRIFT_BOTTOM);
    setKeyValueAt(1.0, DRIFT_TOP);
    setEasingCurve(QEasingCurve::InOutSine);
    // A negative loop count never ends by itself; the drift runs until stop() is called.
    setLoopCount(-1);
    // Values change only while the animation runs, so an input with no drag over it is not
    // repainted by its drift.
    connect(this, &QVariantAnimation::valueChanged, this, [this] {
        if (painted_) {
            painted_->update();
        }
    });
}

double GlyphDrift::offset() const {
    const QVariant value = currentValue();
    return value.isValid() ? value.toDouble() : DRIFT_TOP;
}

// ---------------------------------------------------------------- DropPrompt

DropPrompt::DropPrompt(QWidget* parent) : QFrame(parent) {
    setObjectName(QStringLiteral("dropPrompt"));
    // The same bounds as the folder list gets in DirectorySelector, so that swapping the two keeps
    // the well within one height range.
    set_scaled_minimum_height(this, WELL_MIN_HEIGHT);
    set_scaled_maximum_height(this, WELL_MAX_HEIGHT);
    drift_ = new GlyphDrift(this);
}

QPixmap DropPrompt::glyph() const {
    return glyph_pixmap(QString::fromLatin1(PROMPT_GLYPH_ASSET), CARD_GLYPH_PX);
}

QSize DropPrompt::sizeHint() const {
    return {QFrame::sizeHint().width(), px(WELL_MAX_HEIGHT)};
}

void DropPrompt::paintEvent(QPaintEvent* event) {
    QFrame::paintEvent(event);
    guarded(lc, "DropPrompt.paintEvent", [this] {
        QPainter painter(this);
        painter.setFont(drop_prompt_title_font());
        const double title_height = painter.fontMetrics().height();
        // The logical size: on a screen with a pixel ratio above 1 the picture
        // holds more pixels than it covers.
        const QPixmap picture = glyph();
        const QSizeF glyph_size = picture.deviceIndependentSize();
        const double gap = px(PROMPT_GAP);
        // Centres glyph, gap and title as one block. With a height of 130, a glyph of 30, a gap of
        // 8 and a title of 18 the block is 56 high, so `top` is 37 and the title starts at 75. The
        // drift is added to the glyph alone; the title stands still.
        const double top = (height() - (glyph_size.height() + gap + title_height)) / 2.0;
        if (!picture.isNull()) {
            painter.drawPixmap(
                QPointF((width() - glyph_size.width()) / 2.0, top + drift_->offset()), picture);
        }
        painter.setPen(qcolor(QStringLiteral("text_high")));
        painter.drawText(QRectF(0, top + glyph_size.height() + gap, width(), title_height),
                         Qt::AlignHCenter | Qt::AlignTop, QString::fromUtf8(PROMPT_TITLE));
    });
}

// ---------------------------------------------------------- DragActiveState

DragActiveState::DragActiveState(QWidget* target, GlyphDrift* drift, QWidget* prompt,
                                 QWidget* replaces)
    : QObject(target), target_(target), drift_(drift), prompt_(prompt), replaces_(replaces) {
    if (prompt != nullptr) {
        // The prompt owns the effect once it is set, hence the QPointer kept to it. The prompt
        // starts hidden and is shown by apply(true).
        effect_ = new QGraphicsOpacityEffect(prompt);
        effect_->setOpacity(1.0);
        prompt->setGraphicsEffect(effect_);
        prompt->hide();
    }
}

void DragActiveState::enter() {
    if (active_) {
        return;
    }
    active_ = true;
    // A drag that returns during the fade-out must cancel that fade first, or its end would clear
    // the look while the drag is hovering.
    stop_fade();
    apply(true);
    fade_opacity(0.0, 1.0, FADE_IN_MS, false);
}

void DragActiveState::leave(LeaveMode mode) {
    if (!active_) {
        return;
    }
    // Cleared before the look is, so that the repaint requested by apply(false) already finds the
    // target inactive.
    active_ = false;
    stop_fade();
    // Without a prompt there is no opacity to animate, and fade_opacity() would return without
    // ever clearing the look.
    if (mode == LeaveMode::Immediate || !prompt_) {
        apply(false);
        return;
    }
    // Starts from the opacity reached so far, which avoids a jump: leaving 45 ms into the 90 ms
    // fade-in starts at about 0.5 and takes the full 140 ms from there.
    fade_opacity(effect_ ? effect_->opacity() : 1.0, 0.0, FADE_OUT_MS, true);
}

void DragActiveState::drag_entered(QDragEnterEvent* event) {
    guarded(lc, "drag enter", [this, event] {
        if (accept_folder_drag(event)) {
            enter();
        }
    });
}

void DragActiveState::drag_moved(QDragMoveEvent* event) {
    // The result is not needed: the look was switched on at drag enter, and this call only answers
    // the event.
    guarded(lc, "drag move", [event] { accept_folder_drag(event); });
}

void DragActiveState::drag_left() {
    guarded(lc, "drag leave", [this] { leave(); });
}

// Switches the whole look on or off in one step. Repeating a state is harmless, which enter()
// relies on when it interrupts a fade-out and the look is still on.
void DragActiveState::apply(bool active) {
    if (!target_) {
        return;
    }
    if (drift_) {
        if (active) {
            drift_->start(); // a running drift keeps its phase
        } else {
            drift_->stop();
        }
    }
    set_style_property(target_, DRAG_ACTIVE_PROPERTY, active);
    if (Card* enclosing = card()) {
        enclosing->set_drag_active(active);
        // The buttons are looked up at each switch, at any depth in the card, so buttons added
        // since the last drag are dimmed too. Their enabled state is left alone; only the opacity
        // effect is toggled.
        for (QPushButton* button : enclosing->findChildren<QPushButton*>()) {
            dimming(button)->setEnabled(active);
        }
    }
    // Hide before showing: showing a child lays its window out at once, and
    // with list and prompt both shown for that moment the well would be asked
    // for twice its height (a window at its minimum size grows).
    QWidget* shown = active ? prompt_.data() : replaces_.data();
    QWidget* hidden = active ? replaces_.data() : prompt_.data();
    if (hidden != nullptr) {
        hidden->setVisible(false);
    }
    if (shown != nullptr) {
        shown->setVisible(true);
    }
    // A target that paints its own prompt, such as DirectoryDropLineEdit, picks its picture by
    // active() and needs this repaint.
    target_->update();
}

// A widget holds one graphics effect at a time, and setting another deletes the first. The effect
// is therefore made once per button and then only enabled or disabled by apply().
QGraphicsOpacityEffect* DragActiveState::dimming(QPushButton* button) {
    if (auto* existing = qobject_cast<QGraphicsOpacityEffect*>(button->graphicsEffect())) {
        return existing;
    }
    auto* effect = new QGraphicsOpacityEffect(button);
    effect->setOpacity(DIMMED_BUTTON);
    button->setGraphicsEffect(effect);
    return effect;
}

// Looked up at each use, because the target may be put into its card only after this state was
// built. The search starts at the parent, and the nearest card wins.
Card* DragActiveState::card() const {
    for (QWidget* w = target_ ? target_->parentWidget() : nullptr; w != nullptr;
         w = w->parentWidget()) {
        if (auto* found = qobject_cast<Card*>(w)) {
            return found;
        }
    }
    return nullptr;
}

void DragActiveState::fade_opacity(double start, double end, int duration_ms, bool then_clear) {
    if (!effect_ || !target_) {
        return;
    }
    // The target is the parent, and DeleteWhenStopped frees the fade earlier, so `fade_` may
    // become null by itself.
    auto* fade = new QVariantAnimation(target_);
    fade->setStartValue(start);
    fade->setEndValue(end);
    fade->setDuration(duration_ms);
    // The fade can outlive this object, as both are children of the target. The step handler
    // therefore captures its own guarded pointer and not `this`.
    QPointer<QGraphicsOpacityEffect> effect = effect_;
    connect(fade, &QVariantAnimation::valueChanged, fade, [effect](const QVariant& value) {
        if (effect) {
            effect->setOpacity(value.toDouble());
        }
    });
    if (then_clear) {
        // Only a fade that reaches its end clears; a stopped one was replaced.
        connect(fade, &QAbstractAnimation::finished, this, [this, fade] {
            guarded(lc, "drag-over fade-out", [this, fade] {
                if (fade_ == fade) {
                    apply(false);
                }
            });
        });
    }
    effect_->setOpacity(start);
    // Stored before start(), because the finished handler compares against it to tell whether this
    // fade is still the current one.
    fade_ = fade;
    fade->start(QAbstractAnimation::DeleteWhenStopped);
}

void DragActiveState::stop_fade() {
    if (fade_) {
        QVariantAnimation* fade = fade_;
        // Forgotten before it is stopped: should stop() raise finished(), the handler no longer
        // finds its fade in `fade_` and leaves the look alone.
        fade_ = nullptr;
        fade->stop();
    }
}

// ---------------------------------------------------- DirectoryDropLineEdit

DirectoryDropLineEdit::DirectoryDropLineEdit(QWidget* parent) : QLineEdit(parent) {
    setAcceptDrops(true);
    setPlaceholderText(QString::fromUtf8(IDLE_PLACEHOLDER));
    keep_placeholder_shade();
    drift_ = new GlyphDrift(this);
    // No prompt widget is passed, so leaving clears the look at once; paintEvent() draws the
    // prompt inside the field itself.
    state_ = new DragActiveState(this, drift_);
}

bool DirectoryDropLineEdit::drag_active() const {
    return state_->active();
}

QPixmap DirectoryDropLineEdit::glyph() const {
    return glyph_pixmap(QString::fromLatin1(FIELD_GLYPH_ASSET), FIELD_GLYPH_PX);
}

// The style sheet gives the placeholder the field's text colour at half alpha
// at every polish; the field keeps the shade of the empty folder list instead.
void DirectoryDropLineEdit::keep_placeholder_shade() {
    const QColor shade = placeholder_colour();
    // setPalette() raises a PaletteChange, which leads back here through changeEvent(). The
    // comparison ends that loop on the second pass.
    if (palette().color(QPalette::PlaceholderText) != shade) {
        QPalette shades = palette();
        shades.setColor(QPalette::PlaceholderText, shade);
        setPalette(shades);
    }
}

void DirectoryDropLineEdit::changeEvent(QEvent* event) {
    QLineEdit::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) {
        guarded(lc, "DirectoryDropLineEdit.changeEvent", [this] { keep_placeholder_shade(); });
    }
}

void DirectoryDropLineEdit::dragEnterEvent(QDragEnterEvent* event) {
    QLineEdit::dragEnterEvent(event); // dragged text is taken as in any field
    state_->drag_entered(event);
}

void DirectoryDropLineEdit::dragMoveEvent(QDragMoveEvent* event) {
    QLineEdit::dragMoveEvent(event);
    // Called after the base handler so that this answer to the event is the one that stands.
    state_->drag_moved(event);
}

void DirectoryDropLineEdit::dragLeaveEvent(QDragLeaveEvent* event) {
    QLineEdit::dragLeaveEvent(event);
    state_->drag_left();
}

void DirectoryDropLineEdit::dropEvent(QDropEvent* event) {
    guarded(lc, "DirectoryDropLineEdit.dropEvent", [this, event] {
        // A drop arrives in place of a leave event, so the look has to be cleared here, before the
        // text changes or a warning is scheduled.
        state_->leave(LeaveMode::Immediate);
        if (event->mimeData()->urls().isEmpty()) {
            QLineEdit::dropEvent(event); // dragged text, as in any field
            return;
        }
        const QStringList folders = dropped_directories(event, this);
        if (!folders.isEmpty()) {
            // The field holds one folder, so the others are ignored. If no folder was dropped the
            // old text stays.
            setText(folders.first());
        }
    });
}

void DirectoryDropLineEdit::paintEvent(QPaintEvent* event) {
    // While active the base painting is skipped entirely; the text is not drawn but remains in the
    // field.
    if (!state_->active()) {
        QLineEdit::paintEvent(event);
        return;
    }
    guarded(lc, "DirectoryDropLineEdit.paintEvent", [this] { paint_prompt(); });
}

void DirectoryDropLineEdit::paint_prompt() {
    QStyleOptionFrame option;
    initStyleOption(&option);
    QPainter painter(this);
    // Draws only the styled frame and background, without the text that the base class would add.
    style()->drawPrimitive(QStyle::PE_PanelLineEdit, &option, &painter, this);

    const QPixmap picture = glyph();
    const QSizeF glyph_size = picture.deviceIndependentSize();
    const double inset = px(FIELD_INSET);
    if (!picture.isNull()) {
        painter.drawPixmap(
            QPointF(inset, (height() - glyph_size.height()) / 2.0 + drift_->offset()), picture);
    }
    painter.setFont(drop_field_prompt_font());
    painter.setPen(qcolor(QStringLiteral("text_high")));
    // With the sizes unscaled the text starts at 12 + 15 + 9 = 36, and a field 300 wide leaves it
    // 300 - 12 - 36 = 252. A null picture has no width, so the text moves left to 21.
    const double left = inset + glyph_size.width() + px(FIELD_GLYPH_GAP);
    painter.drawText(QRectF(left, 0, width() - inset - left, height()),
                     Qt::AlignLeft | Qt::AlignVCenter, QString::fromUtf8(FIELD_PROMPT));
}

// --- typed folders -------------------------------------------------------------------

TypedFolderProblem typed_folder_problem(const QString& trimmed_text) {
    return typed_folder_problem(trimmed_text, PathRules::native());
}

// Expects text without surrounding blanks: a leading space would hide a "~". Empty text has no
// root and gives NotFull.
TypedFolderProblem typed_folder_problem(const QString& trimmed_text, const PathRules& rules) {
    if (trimmed_text.startsWith(u'~')) {
        return TypedFolderProblem::Tilde;
    }
    QString rest;
    const QString drive = rules.split_drive(trimmed_text, &rest);
    const bool rooted = !rest.isEmpty() && rules.is_separator(rest.front());
    if (rules.style() == PathStyle::Posix) {
        return rooted ? TypedFolderProblem::None : TypedFolderProblem::NotFull;
    }
    // "C:\x" and "\\server\share\x" are full; "C:x" and "\x" hang on the
    // current folder, or the current drive.
    const bool share = drive.size() > 2 && rules.is_separator(drive[0]);
    return (share || (!drive.isEmpty() && rooted)) ? TypedFolderProblem::None
                                                   : TypedFolderProblem::NotFull;
}

// Only the form of the path is judged; a full path to a folder that does not exist passes.
bool typed_folder_is_usable(QWidget* parent, const QString& trimmed_text) {
    const TypedFolderProblem problem = typed_folder_problem(trimmed_text);
    if (problem == TypedFolderProblem::None) {
        return true;
    }
    const QString heading =
        problem == TypedFolderProblem::Tilde
            ? QStringLiteral("A path that starts with \"~\" is not read as your home folder.")
            : QStringLiteral("The path is not a full path.");
    show_warning(parent, QStringLiteral("Full path needed"), heading,
                 trimmed_text + QStringLiteral("\n\nType the folder\u2019s full path, or "
                                               "choose it with Browse\u2026"));
    return false;
}

} // namespace mervak
