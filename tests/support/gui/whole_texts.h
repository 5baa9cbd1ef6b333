#pragma once

// Whether the texts of a widget tree show whole: what a picture of it is checked
// for, at every zoom, beside being looked at.

#include <QStringList>
#include <QTest>

class QWidget;

namespace mervak::test {

// The visible texts under `root` (itself included) that its layout cut: a label
// narrower or lower than its text needs (the letter spacing after its last letter
// aside), a wrapping label lower than its text at its width, or a button
// narrower than its text needs. One line each, naming the widget and its text;
// empty when every text shows whole.
QStringList cut_texts(QWidget* root);

} // namespace mervak::test

// Fails the calling test function, naming each cut text, when one under `root` is cut.
#define VERIFY_TEXTS_WHOLE(root)                                                                   \
    do {                                                                                           \
        const QStringList cut_ = ::mervak::test::cut_texts(root);                                  \
        QVERIFY2(cut_.isEmpty(), qPrintable(cut_.join(QStringLiteral("; "))));                     \
    } while (false)
