#pragma once

// The frame every dialog is built on, and the round glyph mark that dialogs
// and notices set beside their message.

#include <QDialog>
#include <QIcon>
#include <QPointer>
#include <QString>
#include <QWidget>

class QCheckBox;
class QFrame;
class QHBoxLayout;
class QLabel;
class QPaintEvent;
class QPushButton;
class QShowEvent;
class QToolButton;
class QVBoxLayout;

namespace mervak {

class DialogTitleBar;

inline constexpr int DEFAULT_DIALOG_WIDTH = 440;
inline constexpr int DIALOG_TITLE_BAR_HEIGHT = 44;

// The frame's "tone" property, read by the style sheet.
inline constexpr char TONE_PROPERTY[] = "tone";
inline constexpr char TONE_NEUTRAL[] = "neutral";
inline constexpr char TONE_DANGER[] = "danger";

enum class DialogTone { Neutral, Danger };
enum class ButtonRole { Ghost, Primary };
enum class TextEmphasis { Normal, Emphasised };

// The frame of every dialog: frameless and modal, a fixed width in design
// pixels, a dark title bar of its own (logo, caption, close button), a body that
// subclasses and callers fill, and a footer with optional widgets on the left and
// buttons on the right. At every show it applies the current zoom to everything
// inside it and fits its height to the content (never taller than the screen).
// The ghost (dismissing) buttons are added first, the primary button last, so
// the primary one stands at the right end. Nothing is connected for the caller.
class MervakDialog : public QDialog {
    Q_OBJECT
public:
    explicit MervakDialog(const QString& title, QWidget* parent = nullptr,
                          int width = DEFAULT_DIALOG_WIDTH, DialogTone tone = DialogTone::Neutral);

    // Filled from top to bottom; extra height goes here, so the footer stays down.
    QVBoxLayout* body() const { return body_; }

    // The widget that takes the focus (with the Tab reason, so it shows the
    // keyboard-focus look) at every show. Without one no focus is moved.
    void set_initial_focus(QWidget* widget);
    // Shows or hides the close button; Escape rejects either way.
    void set_closable(bool closable);
    // Any text is taken; the style sheet knows "neutral" and "danger".
    void set_tone(const QString& tone);
    void set_tone(DialogTone tone);

    // Resizes to the content's height at the current width, capped at the height
    // of the available screen area. Subclasses may extend it; showEvent calls the
    // most derived one. Callers run it again after changing a shown dialog.
    virtual void fit_height_to_content();

    void add_footer_widget(QWidget* widget);
    // An unticked check box in the footer's left group.
    QCheckBox* add_opt_out(const QString& text);
    QPushButton* add_ghost_button(const QString& text);
    // The diamond-marked default button.
    QPushButton* add_primary_button(const QString& text);
    // Word-wrapped body labels. Plain text unless the caller passes
    // Qt::RichText for a text of its own making: never for paths or typed text.
    QLabel* add_heading(const QString& text, Qt::TextFormat format = Qt::PlainText);
    QLabel* add_text(const QString& text, TextEmphasis emphasis = TextEmphasis::Normal,
                     Qt::TextFormat format = Qt::PlainText);

    QFrame* frame() const { return frame_; }
    QToolButton* close_button() const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    QPointer<QWidget> initial_focus_;
    QFrame* frame_ = nullptr;
    DialogTitleBar* title_bar_ = nullptr;
    QWidget* content_ = nullptr;
    QVBoxLayout* body_ = nullptr;
    QHBoxLayout* footer_left_ = nullptr;
    QHBoxLayout* footer_right_ = nullptr;
};

// A word-wrapped label for a dialog's texts, styled by `object_name`
// ("dialogHeading", "dialogBody", "dialogEmphasis", "dialogMono",
// "dialogFooterNote"). Plain text unless a caller passes Qt::RichText for a text
// of its own making.
QLabel* dialog_label(const QString& text, const QString& object_name,
                     Qt::TextFormat format = Qt::PlainText);

// A new icon each call: the lime diamond, and the muted one for the disabled mode.
QIcon primary_button_icon();

// Turns any push button into a primary (diamond, default, "dialogPrimary") or a
// ghost ("dialogGhost", no icon, not default) dialog button, restyled at once.
void set_button_role(QPushButton* button, ButtonRole role);

// The badge's side in design pixels unless a caller chooses another.
inline constexpr int DIALOG_BADGE_SIZE = 30;

// An outlined circle with one glyph centred in it, both in one palette colour:
// "!" in "danger" for warnings and failures; "?", "◆", "+" and "✓" in "accent".
class DialogBadge : public QWidget {
    Q_OBJECT
public:
    // `size` in design pixels; the badge is a fixed square that follows the zoom.
    DialogBadge(const QString& glyph, const QString& color_key, int size = DIALOG_BADGE_SIZE,
                QWidget* parent = nullptr);

    // New glyph and colour token, same size; repaints.
    void set_appearance(const QString& glyph, const QString& color_key);

    QString glyph() const { return glyph_; }
    QString color_key() const { return color_key_; }

    // The glyph's pixel size in a badge `height` pixels high: the whole part of half.
    static int glyph_pixel_size(int height) { return height / 2; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString glyph_;
    QString color_key_;
};

} // namespace mervak
