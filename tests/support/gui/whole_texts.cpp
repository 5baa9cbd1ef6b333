#include "support/gui/whole_texts.h"

#include <QAbstractButton>
#include <QLabel>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace mervak::test {

namespace {

QString describe(const QWidget* w, const QString& text, QSize has, QSize needs) {
    return QStringLiteral("%1 \"%2\": %3x%4, needs %5x%6")
        .arg(QString::fromLatin1(w->metaObject()->className()), text)
        .arg(has.width())
        .arg(has.height())
        .arg(needs.width())
        .arg(needs.height());
}

// The space a font's letter spacing leaves after the last letter: part of the
// width a text asks for, never part of what it shows.
int trailing_spacing(const QFont& font) {
    if (font.letterSpacingType() != QFont::AbsoluteSpacing) {
        return 0;
    }
    return std::max(0, static_cast<int>(std::ceil(font.letterSpacing())));
}

// What `label` needs to show its whole text at its width.
QSize label_needs(const QLabel* label) {
    if (label->wordWrap()) {
        return QSize(0, label->heightForWidth(label->width()));
    }
    return label->minimumSizeHint();
}

} // namespace

QStringList cut_texts(QWidget* root) {
    QList<QWidget*> widgets = root->findChildren<QWidget*>();
    widgets.prepend(root);
    QStringList cut;
    for (QWidget* w : widgets) {
        if (!w->isVisibleTo(root) && w != root) {
            continue;
        }
        QSize needs;
        QString text;
        if (auto* label = qobject_cast<QLabel*>(w)) {
            if (label->text().isEmpty()) {
                continue;
            }
            text = label->text();
            needs = label_needs(label);
        } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
            if (button->text().isEmpty()) {
                continue;
            }
            text = button->text();
            // Across only: the style sheet may set a button lower than its font's
            // line, and its one line of text still shows whole.
            needs = QSize(button->minimumSizeHint().width(), 0);
        } else {
            continue;
        }
        if (w->width() + trailing_spacing(w->font()) < needs.width() ||
            w->height() < needs.height()) {
            cut << describe(w, text, w->size(), needs);
        }
    }
    return cut;
}

} // namespace mervak::test
