#include "gui/dialogs/request_feature_dialog.h"

#include "gui/dialogs/help_links.h"
#include "gui/dialogs/link_fallback.h"
#include "gui/settings.h"
#include "gui/theme/scale.h"
#include "gui/theme/typography.h"

#include <QAbstractAnimation>
#include <QClipboard>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace mervak {

namespace {

constexpr int REQUEST_WIDTH = 460;
constexpr int FIELD_LABEL_WIDTH = 52;
constexpr int HEADER_SPACING = 14;
constexpr int HEADER_TEXT_SPACING = 6;
constexpr int TIPS_SPACING = 8;

// How long "Copied" stays, counted on the animation clock. Not a QPauseAnimation:
// Qt runs a lone pause on a plain timer, past the animation driver.
class CopiedPause : public QAbstractAnimation {
public:
    using QAbstractAnimation::QAbstractAnimation;
    int duration() const override { return COPIED_FEEDBACK_MS; }

protected:
    void updateCurrentTime(int) override {}
};

const QString COPY = QStringLiteral("Copy");
const QString COPIED = QStringLiteral("Copied");

} // namespace

QString feature_request_mail_link() {
    return mail_link(support_mailbox(), QLatin1String(FEATURE_REQUEST_SUBJECT));
}

RequestFeatureDialog::RequestFeatureDialog(QWidget* parent)
    : MervakDialog(QStringLiteral("Request a Feature"), parent, REQUEST_WIDTH) {
    QVBoxLayout* column = add_scrolling_column(this);
    auto* header = new QHBoxLayout;
    header->setSpacing(HEADER_SPACING);
    header->addWidget(new DialogBadge(QStringLiteral("+"), QStringLiteral("accent")), 0,
                      Qt::AlignTop);
    auto* text_column = new QVBoxLayout;
    text_column->setSpacing(HEADER_TEXT_SPACING);
    text_column->addWidget(dialog_label(QStringLiteral("Missing something you need?"),
                                        QStringLiteral("dialogHeading")));
    text_column->addWidget(dialog_label(
        QStringLiteral("Send us an email and it lands with the people building Mervak."),
        QStringLiteral("dialogBody")));
    header->addLayout(text_column, 1);
    column->addLayout(header);

    auto* well = new QFrame;
    well->setObjectName(QStringLiteral("detailWell"));
    auto* well_layout = new QVBoxLayout(well);
    well_layout->setContentsMargins(0, 0, 0, 0);
    well_layout->setSpacing(0);
    well_layout->addLayout(copy_row(QStringLiteral("TO"), support_mailbox(), &copy_address_));
    auto* divider = new QFrame;
    divider->setObjectName(QStringLiteral("wellDivider"));
    set_scaled_fixed_height(divider, 1);
    well_layout->addWidget(divider);
    well_layout->addLayout(copy_row(QStringLiteral("SUBJECT"),
                                    QLatin1String(FEATURE_REQUEST_SUBJECT), &copy_subject_));
    column->addWidget(well);

    auto* tips = new QVBoxLayout;
    tips->setSpacing(TIPS_SPACING);
    tips->addWidget(section_label(QStringLiteral("WORTH INCLUDING")));
    tips->addWidget(dialog_label(QStringLiteral("— What you’re trying to get done\n"
                                                "— How you handle it today\n"
                                                "— How often it comes up"),
                                 QStringLiteral("dialogBody")));
    column->addLayout(tips);

    link_fallback_ = new LinkFallbackLine;
    column->addWidget(link_fallback_);

    close_ = add_ghost_button(QStringLiteral("Close"));
    connect(close_, &QPushButton::clicked, this, &QDialog::accept);
    open_email_ = add_primary_button(QStringLiteral("Open in Email App"));
    connect(open_email_, &QPushButton::clicked, this, &RequestFeatureDialog::on_open_email_app);

    set_initial_focus(close_);
}

QHBoxLayout* RequestFeatureDialog::copy_row(const QString& label_text, const QString& value_text,
                                            QPushButton** button_out) {
    auto* row = new QHBoxLayout;
    row->setContentsMargins(14, 12, 12, 12);
    row->setSpacing(12);

    auto* label = new QLabel(label_text);
    label->setObjectName(QStringLiteral("wellFieldLabel"));
    label->setTextFormat(Qt::PlainText);
    set_scaled_font(label, &section_label_font);
    set_scaled_fixed_width(label, FIELD_LABEL_WIDTH);
    row->addWidget(label);

    // A setting's value: shown exactly as it is stored.
    auto* value = new QLabel(value_text);
    value->setObjectName(QStringLiteral("wellFieldValue"));
    value->setTextFormat(Qt::PlainText);
    value->setTextInteractionFlags(Qt::TextSelectableByMouse);
    row->addWidget(value, 1);

    auto* button = new QPushButton(COPY);
    button->setObjectName(QStringLiteral("wellCopy"));
    auto* reset_pause = new CopiedPause(button);
    connect(reset_pause, &QAbstractAnimation::finished, button,
            [button] { button->setText(COPY); });
    connect(button, &QPushButton::clicked, button,
            [button, value_text, reset_pause] { copy(button, value_text, reset_pause); });
    row->addWidget(button);

    *button_out = button;
    return row;
}

void RequestFeatureDialog::copy(QPushButton* button, const QString& text,
                                QAbstractAnimation* reset_pause) {
    QGuiApplication::clipboard()->setText(text);
    button->setText(COPIED);
    // start() leaves a running animation where it is; stopping first (which does
    // not finish it) counts the pause again from this click.
    reset_pause->stop();
    reset_pause->start();
}

void RequestFeatureDialog::on_open_email_app() {
    link_fallback_->open(feature_request_mail_link(), NO_EMAIL_APP_FOR_FEATURE_REQUEST);
    refit_around(this, link_fallback_);
}

void open_request_feature(QWidget* parent) {
    exec_and_release(new RequestFeatureDialog(parent));
}

} // namespace mervak
