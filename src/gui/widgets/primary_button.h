#pragma once

// The one main action of a tool tab: a push button with a small lime diamond
// before its label, muted whenever the button is disabled. Colours, shape and
// padding come from the style sheet (object name "primary").

#include <QIcon>
#include <QPixmap>
#include <QPushButton>
#include <QString>

class QEvent;

namespace mervak {

class PrimaryButton : public QPushButton {
    Q_OBJECT
public:
    explicit PrimaryButton(const QString& text, QWidget* parent = nullptr);

protected:
    // Rebuilds the diamond on a change of the enabled state or of the font (a
    // zoom change arrives as a font change).
    void changeEvent(QEvent* event) override;

private:
    void refresh_icon();
};

// The picture `asset_name` of the theme as a glyph of 10 design pixels followed
// by 7 design pixels of transparent space: with the 4 pixels the push button
// always puts after its icon, the label starts 11 design pixels after the glyph.
// Null when the picture cannot be read.
QPixmap cue_pixmap(const QString& asset_name);
QIcon cue_icon(const QString& asset_name);

} // namespace mervak
