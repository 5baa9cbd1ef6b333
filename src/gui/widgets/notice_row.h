#pragma once

// A badge beside a heading and a body: how a dialog states what happened. The
// owner refills it with show_notice as its state changes.

#include <QString>
#include <QWidget>

class QLabel;

namespace mervak {

class DialogBadge;

class NoticeRow : public QWidget {
    Q_OBJECT
public:
    // `glyph` and `color_key` (a palette token) start the badge; both texts are empty.
    NoticeRow(const QString& glyph, const QString& color_key, QWidget* parent = nullptr);

    DialogBadge* badge() const { return badge_; }
    QLabel* heading() const { return heading_; }
    QLabel* body() const { return body_; }

    // Restyles the badge, then sets both texts as given. The texts are plain
    // text: a body that names a folder shows it exactly. An empty body stays in
    // place, empty.
    void show_notice(const QString& glyph, const QString& color_key, const QString& heading,
                     const QString& body);

private:
    DialogBadge* badge_;
    QLabel* heading_;
    QLabel* body_;
};

} // namespace mervak
