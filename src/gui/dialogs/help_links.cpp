#include "gui/dialogs/help_links.h"

#include "gui/dialogs/base.h"
#include "gui/dialogs/link_fallback.h"
#include "gui/settings.h"
#include "gui/theme/scale.h"
#include "gui/theme/typography.h"
#include "gui/widgets/fitted_scroll_area.h"

#include <QDialog>
#include <QLabel>
#include <QLayout>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>

namespace mervak {

namespace {
constexpr char HTTPS[] = "https://";
} // namespace

QString no_browser_text(const QString& address) {
    return QStringLiteral("Couldn't open your browser. Go to ") + address + u'.';
}

HelpLink web_link(const QString& label, const QString& address) {
    return {label, QLatin1String(HTTPS) + address, no_browser_text(address)};
}

QString site_url() {
    return QLatin1String(HTTPS) + web_site();
}

QString mail_link(const QString& address, const QString& subject) {
    QString link = QStringLiteral("mailto:") + address;
    if (!subject.isEmpty()) {
        // toPercentEncoding keeps "-._~" and encodes "/" unless told otherwise.
        link += QStringLiteral("?subject=") +
                QString::fromLatin1(QUrl::toPercentEncoding(subject, QByteArrayLiteral("/")));
    }
    return link;
}

QList<HelpLink> help_links() {
    const QString site = web_site();
    const QString mailbox = support_mailbox();
    return {
        web_link(QStringLiteral("Mervak website"), site),
        web_link(QStringLiteral("Privacy Policy"), site + QStringLiteral("/privacy")),
        web_link(QStringLiteral("Terms of Service"), site + QStringLiteral("/terms")),
        {QStringLiteral("Email ") + mailbox, mail_link(mailbox), no_email_app_text()},
    };
}

QLabel* section_label(const QString& text) {
    auto* label = new QLabel(text);
    label->setObjectName(QStringLiteral("sectionLabel"));
    label->setTextFormat(Qt::PlainText);
    set_scaled_font(label, &section_label_font);
    return label;
}

QVBoxLayout* add_scrolling_column(MervakDialog* dialog) {
    auto* column = new QWidget;
    column->setObjectName(QStringLiteral("dialogColumn"));
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(dialog->body()->spacing());
    dialog->body()->addWidget(new FittedScrollArea(column));
    return layout;
}

void refit_around(MervakDialog* dialog, QWidget* line) {
    // Deepest first, so that each layout sees its children's new sizes; each
    // widget also drops the size its parent's layout remembers for it (a scroll
    // area's contents reach the area's size this way only).
    const auto depth = [dialog](const QWidget* w) {
        int d = 0;
        for (; w != nullptr && w != dialog; w = w->parentWidget()) {
            ++d;
        }
        return d;
    };
    QList<QWidget*> holders;
    for (QWidget* w : dialog->findChildren<QWidget*>()) {
        w->updateGeometry();
        if (w->layout() != nullptr) {
            holders << w;
        }
    }
    std::stable_sort(holders.begin(), holders.end(),
                     [&depth](const QWidget* a, const QWidget* b) { return depth(a) > depth(b); });
    holders << dialog;
    for (QWidget* w : holders) {
        if (QLayout* layout = w->layout()) {
            layout->activate();
        }
    }
    dialog->fit_height_to_content();
    for (QWidget* w = line->parentWidget(); w != nullptr; w = w->parentWidget()) {
        if (auto* area = qobject_cast<FittedScrollArea*>(w)) {
            area->reveal(line);
            return;
        }
    }
}

void exec_and_release(QDialog* dialog) {
    // Closing by any way (a button, Escape, the title bar's close) closes the
    // widget, which then deletes itself on the next turn of the event loop.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->exec();
}

} // namespace mervak
