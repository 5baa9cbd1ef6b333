#include "gui/widgets/notice_row.h"

#include "gui/dialogs/base.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace mervak {

NoticeRow::NoticeRow(const QString& glyph, const QString& color_key, QWidget* parent)
    : QWidget(parent) {
    badge_ = new DialogBadge(glyph, color_key);
    // Plain text: a body may name a folder.
    heading_ = dialog_label(QString(), QStringLiteral("dialogHeading"));
    body_ = dialog_label(QString(), QStringLiteral("dialogBody"));

    // Design pixels, taken to the zoom by the dialog's apply_scale.
    auto* column = new QVBoxLayout;
    column->setSpacing(10);
    column->addWidget(heading_);
    column->addWidget(body_);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    row->addWidget(badge_, 0, Qt::AlignTop);
    row->addLayout(column, 1);
}

void NoticeRow::show_notice(const QString& glyph, const QString& color_key, const QString& heading,
                            const QString& body) {
    badge_->set_appearance(glyph, color_key);
    heading_->setText(heading);
    body_->setText(body);
}

} // namespace mervak
