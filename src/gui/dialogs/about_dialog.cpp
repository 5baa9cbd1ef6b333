/*
 * Builds the About window on the shared dialog frame: texts go into a scrolling column from top to
 * bottom, while the site link and Close go into the footer. The constructor does all the wiring.
 * After that the content changes only through a click on the site link, which hands the address to
 * the fallback line and then refits the dialog around it. Each opening builds a fresh dialog, so
 * no state carries over from an earlier one.
 */
#include "gui/dialogs/about_dialog.h"

#include "gui/dialogs/help_links.h"
#include "gui/dialogs/link_fallback.h"
#include "gui/dialogs/support_line.h"
#include "gui/settings.h"
#include "gui/theme/scale.h"
#include "gui/theme/typography.h"
#include "gui/widgets/hint_line.h"
#include "version.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace mervak {

namespace {

// In design pixels: the base dialog scales it with the zoom.
constexpr int ABOUT_WIDTH = 440;
constexpr int VERSION_BLOCK_SPACING = 4;

} // namespace

QStringList about_features() {
    return {
        QStringLiteral("Analyze and find duplicate files"),
        QStringLiteral("Choose which duplicate files to move aside"),
        QStringLiteral("Copy unique files between directories"),
        QStringLiteral("Analyze disk usage with a visual tree"),
    };
}

AboutDialog::AboutDialog(QWidget* parent)
    : MervakDialog(QStringLiteral("About Mervak"), parent, ABOUT_WIDTH) {
    QVBoxLayout* column = add_scrolling_column(this);
    auto* wordmark = new QLabel(QStringLiteral("Mervak"));
    wordmark->setObjectName(QStringLiteral("aboutWordmark"));
    set_scaled_font(wordmark, &about_wordmark_font);
    column->addWidget(wordmark);

    // A layout of its own keeps the version and the support line closer together than the column's
    // own spacing would.
    auto* version_block = new QVBoxLayout;
    version_block->setSpacing(VERSION_BLOCK_SPACING);
    auto* version = new QLabel(QStringLiteral("Version ") + QLatin1String(VERSION));
    version->setObjectName(QStringLiteral("aboutVersion"));
    version->setTextFormat(Qt::PlainText);
    version_block->addWidget(version);
    version_block->addWidget(support_line());
    column->addLayout(version_block);

    column->addWidget(dialog_label(
        QStringLiteral("A tool for organizing file collections and analyzing storage usage."),
        QStringLiteral("dialogBody")));

    column->addWidget(section_label(QStringLiteral("FEATURES")));

    // Joined below, so four features give four lines with three breaks between them and none at
    // the end.
    QStringList lines;
    for (const QString& feature : about_features()) {
        lines << QStringLiteral("— ") + feature;
    }
    // Our own texts: the breaks are the only markup.
    column->addWidget(dialog_label(lines.join(QStringLiteral("<br>")), QStringLiteral("dialogBody"),
                                   Qt::RichText));

    // The address as stored, without the scheme the link opens with.
    site_link_ = new QPushButton(web_site());
    site_link_->setObjectName(QStringLiteral("siteLink"));
    site_link_->setCursor(Qt::PointingHandCursor);
    connect(site_link_, &QPushButton::clicked, this, &AboutDialog::on_site_link);
    add_footer_widget(site_link_);

    link_fallback_ = new LinkFallbackLine;
    column->addWidget(link_fallback_);

    close_ = add_ghost_button(QStringLiteral("Close"));
    // A ghost button is not made the default when added, so it is set here: Enter then closes the
    // dialog unless another button has the focus.
    close_->setDefault(true);
    connect(close_, &QPushButton::clicked, this, &QDialog::accept);
}

void AboutDialog::on_site_link() {
    link_fallback_->open(site_url(), no_browser_text(web_site()));
    // Comes after the open, since the height fitted at show does not count what the line shows
    // now.
    refit_around(this, link_fallback_);
}

void open_about(QWidget* parent) {
    exec_and_release(new AboutDialog(parent));
}

} // namespace mervak
