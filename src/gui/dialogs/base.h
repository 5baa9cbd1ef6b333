#pragma once

// The frame every dialog is built on, and the round glyph mark that dialogs
// and notices set beside their message.

#include <QString>
#include <QWidget>

class QPaintEvent;

namespace mervak {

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
