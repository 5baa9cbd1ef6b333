#include "gui/dialogs/base.h"

#include "gui/screen_geometry.h"
#include "gui/theme/loader.h"
#include "gui/theme/palette.h"
#include "gui/theme/restyle.h"
#include "gui/theme/scale.h"
#include "gui/theme/typography.h"
#include "utils/guarded.h"

#include <QCheckBox>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QLoggingCategory>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPushButton>
#include <QShowEvent>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>

namespace mervak {

namespace {

Q_LOGGING_CATEGORY(lc, "Mervak.gui.dialogs.base")

// A logical width: the stroke does not follow the zoom.
constexpr qreal BADGE_STROKE = 1.5;

constexpr int LOGO_SIZE = 17;
constexpr int CLOSE_WIDTH = 30;
constexpr int CLOSE_HEIGHT = 26;
constexpr int PRIMARY_ICON_SIZE = 9;

// Every widget and layout below `widget` forgets the sizes it measured, down to
// but not into other windows (menus, message boxes).
void forget_sizes_below(QWidget* widget) {
    for (QObject* child : widget->children()) {
        auto* inner = qobject_cast<QWidget*>(child);
        if (inner != nullptr && !inner->isWindow()) {
            forget_sizes_below(inner);
            // Drops the size its parent's layout keeps for it.
            inner->updateGeometry();
        }
    }
    if (QLayout* layout = widget->layout()) {
        layout->invalidate();
        for (QLayout* inner : layout->findChildren<QLayout*>()) {
            inner->invalidate();
        }
    }
}

QString tone_name(DialogTone tone) {
    return QString::fromLatin1(tone == DialogTone::Danger ? TONE_DANGER : TONE_NEUTRAL);
}

} // namespace

// The dialog's own title bar: logo, caption, close button. A left press anywhere
// but on the close button lets the system move the dialog.
class DialogTitleBar : public QFrame {
public:
    DialogTitleBar(const QString& title, QDialog* dialog) : QFrame(dialog), dialog_(dialog) {
        setObjectName(QStringLiteral("dialogTitleBar"));
        set_scaled_fixed_height(this, DIALOG_TITLE_BAR_HEIGHT);

        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(16, 0, 8, 0);
        layout->setSpacing(10);

        auto* echo = new QLabel;
        set_scaled_pixmap(echo, asset_path(QStringLiteral("logo_echo.svg")), LOGO_SIZE);
        set_scaled_fixed_size(echo, LOGO_SIZE, LOGO_SIZE);

        auto* caption = new QLabel(title);
        caption->setObjectName(QStringLiteral("dialogTitle"));
        caption->setTextFormat(Qt::PlainText);
        set_scaled_font(caption, &dialog_title_font);

        close_button_ = new QToolButton;
        close_button_->setObjectName(QStringLiteral("windowControl"));
        close_button_->setText(QStringLiteral("✕"));
        set_scaled_fixed_size(close_button_, CLOSE_WIDTH, CLOSE_HEIGHT);
        close_button_->setFocusPolicy(Qt::NoFocus);
        // Through the virtual slot, so a subclass's reject is what runs.
        QObject::connect(close_button_, &QToolButton::clicked, dialog, &QDialog::reject);

        layout->addWidget(echo);
        layout->addWidget(caption);
        layout->addStretch();
        layout->addWidget(close_button_);
    }

    QToolButton* close_button() const { return close_button_; }

protected:
    void mousePressEvent(QMouseEvent* event) override {
        QWindow* handle = dialog_->windowHandle();
        if (event->button() == Qt::LeftButton && handle != nullptr) {
            handle->startSystemMove();
            event->accept();
            return;
        }
        QFrame::mousePressEvent(event);
    }

private:
    QDialog* dialog_;
    QToolButton* close_button_;
};

// ------------------------------------------------------------------ frame

MervakDialog::MervakDialog(const QString& title, QWidget* parent, int width, DialogTone tone)
    : QDialog(parent) {
    setWindowTitle(title);
    setModal(true);
    set_scaled_fixed_width(this, width);
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    // Only what the frame paints shows: its rounded corners stay rounded.
    setAttribute(Qt::WA_TranslucentBackground);

    // Margins and spacings are design pixels; the first apply_scale (at the
    // first show) records them and takes them to the zoom.
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);

    frame_ = new QFrame;
    frame_->setObjectName(QStringLiteral("dialogFrame"));
    frame_->setProperty(TONE_PROPERTY, tone_name(tone));
    outer->addWidget(frame_);

    auto* frame_layout = new QVBoxLayout(frame_);
    frame_layout->setContentsMargins(0, 0, 0, 0);
    frame_layout->setSpacing(0);

    title_bar_ = new DialogTitleBar(title, this);
    frame_layout->addWidget(title_bar_);

    content_ = new QWidget;
    content_->setObjectName(QStringLiteral("dialogContent"));
    frame_layout->addWidget(content_);

    auto* content_layout = new QVBoxLayout(content_);
    content_layout->setContentsMargins(22, 22, 22, 22);
    content_layout->setSpacing(14);

    body_ = new QVBoxLayout;
    body_->setSpacing(12);
    content_layout->addLayout(body_, 1);

    auto* footer = new QHBoxLayout;
    footer->setSpacing(10);
    content_layout->addLayout(footer);
    footer_left_ = new QHBoxLayout;
    footer_left_->setSpacing(9);
    footer->addLayout(footer_left_);
    footer->addStretch();
    footer_right_ = new QHBoxLayout;
    footer_right_->setSpacing(10);
    footer->addLayout(footer_right_);
}

QToolButton* MervakDialog::close_button() const {
    return title_bar_->close_button();
}

void MervakDialog::set_initial_focus(QWidget* widget) {
    initial_focus_ = widget;
}

void MervakDialog::set_closable(bool closable) {
    title_bar_->close_button()->setVisible(closable);
}

void MervakDialog::set_tone(const QString& tone) {
    // The frame alone: its children keep their polish.
    set_style_property(frame_, TONE_PROPERTY, tone);
}

void MervakDialog::set_tone(DialogTone tone) {
    set_tone(tone_name(tone));
}

void MervakDialog::fit_height_to_content() {
    // Polished first, so the style sheet's fonts and boxes count.
    ensurePolished();
    // A change inside (a minimum, a line shown) reaches the layouts above it only
    // through posted events: measured now, their remembered sizes would give a
    // dialog shorter than its content.
    forget_sizes_below(this);
    const int current_width = width();
    const int content_height =
        hasHeightForWidth() ? heightForWidth(current_width) : sizeHint().height();
    const int cap = available_screen_geometry(this).height();
    const int target = std::min(content_height, cap);
    // The layout would stretch a capped dialog back to its content's minimum;
    // an explicit minimum stops it. A minimum of 0 hands it back to the layout.
    setMinimumHeight(content_height > cap ? target : 0);
    resize(current_width, target);
}

void MervakDialog::add_footer_widget(QWidget* widget) {
    footer_left_->addWidget(widget);
}

QCheckBox* MervakDialog::add_opt_out(const QString& text) {
    auto* box = new QCheckBox(text);
    box->setObjectName(QStringLiteral("dialogOptOut"));
    add_footer_widget(box);
    return box;
}

QPushButton* MervakDialog::add_ghost_button(const QString& text) {
    auto* button = new QPushButton(text, content_);
    button->setObjectName(QStringLiteral("dialogGhost"));
    footer_right_->addWidget(button);
    return button;
}

QPushButton* MervakDialog::add_primary_button(const QString& text) {
    // Parented before it is made default: only a button inside the dialog can be.
    auto* button = new QPushButton(text, content_);
    set_button_role(button, ButtonRole::Primary);
    footer_right_->addWidget(button);
    return button;
}

QLabel* MervakDialog::add_heading(const QString& text, Qt::TextFormat format) {
    QLabel* label = dialog_label(text, QStringLiteral("dialogHeading"), format);
    body_->addWidget(label);
    return label;
}

QLabel* MervakDialog::add_text(const QString& text, TextEmphasis emphasis, Qt::TextFormat format) {
    QLabel* label =
        dialog_label(text,
                     emphasis == TextEmphasis::Emphasised ? QStringLiteral("dialogEmphasis")
                                                          : QStringLiteral("dialogBody"),
                     format);
    body_->addWidget(label);
    return label;
}

void MervakDialog::showEvent(QShowEvent* event) {
    // A dialog built before a zoom change opens at the new zoom.
    apply_scale(this);
    fit_height_to_content();
    QDialog::showEvent(event);
    if (initial_focus_) {
        initial_focus_->setFocus(Qt::TabFocusReason);
    }
}

QLabel* dialog_label(const QString& text, const QString& object_name, Qt::TextFormat format) {
    auto* label = new QLabel(text);
    label->setObjectName(object_name);
    label->setWordWrap(true);
    label->setTextFormat(format);
    return label;
}

QIcon primary_button_icon() {
    QIcon icon(asset_path(QStringLiteral("diamond.svg")));
    icon.addFile(asset_path(QStringLiteral("diamond_muted.svg")), QSize(), QIcon::Disabled);
    return icon;
}

void set_button_role(QPushButton* button, ButtonRole role) {
    const bool primary = role == ButtonRole::Primary;
    button->setObjectName(primary ? QStringLiteral("dialogPrimary")
                                  : QStringLiteral("dialogGhost"));
    button->setIcon(primary ? primary_button_icon() : QIcon());
    set_scaled_icon_size(button, PRIMARY_ICON_SIZE, PRIMARY_ICON_SIZE);
    button->setDefault(primary);
    repolish(button);
}

// ------------------------------------------------------------------ badge

DialogBadge::DialogBadge(const QString& glyph, const QString& color_key, int size, QWidget* parent)
    : QWidget(parent), glyph_(glyph), color_key_(color_key) {
    set_scaled_fixed_size(this, size, size);
}

void DialogBadge::set_appearance(const QString& glyph, const QString& color_key) {
    glyph_ = glyph;
    color_key_ = color_key;
    update();
}

void DialogBadge::paintEvent(QPaintEvent*) {
    guarded(lc, "DialogBadge.paintEvent", [this] {
        // Looked up at every paint, so the badge always shows the active palette.
        const QColor colour = qcolor(color_key_);
        if (!colour.isValid()) {
            return; // a token the palette lacks: nothing is drawn (qcolor has logged it)
        }
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing, true);
        painter.setPen(QPen(colour, BADGE_STROKE));
        painter.setBrush(Qt::NoBrush);
        // Inset by half the stroke so the whole ring lies inside the widget.
        const qreal inset = BADGE_STROKE / 2;
        painter.drawEllipse(QRectF(inset, inset, width() - BADGE_STROKE, height() - BADGE_STROKE));
        QFont glyph_font = font();
        glyph_font.setPixelSize(qMax(1, glyph_pixel_size(height())));
        painter.setFont(glyph_font);
        painter.drawText(rect(), Qt::AlignCenter, glyph_);
    });
}

} // namespace mervak
