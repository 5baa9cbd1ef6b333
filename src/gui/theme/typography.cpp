#include "gui/theme/typography.h"

#include "gui/settings.h"
#include "gui/theme/palette.h"
#include "gui/theme/scale.h"

#include <QFontDatabase>

namespace mervak {

QFont theme_font(const QString& family) {
    QFont font;
    // Only behind a family that is there: the emoji font has digits of its own,
    // which would stand in for every digit of a missing family.
    if (QFontDatabase::hasFamily(family)) {
        font.setFamilies({family, QString::fromLatin1(FONT_EMOJI)});
    } else {
        font.setFamily(family);
    }
    return font;
}

namespace detail {

QFont sized_font(const QString& family, int pixel_size, double letter_spacing) {
    QFont font = theme_font(family);
    font.setPixelSize(px(pixel_size));
    font.setLetterSpacing(QFont::AbsoluteSpacing, letter_spacing * ui_scale());
    return font;
}

} // namespace detail

namespace {

QFont weighted(QFont font, QFont::Weight weight) {
    font.setWeight(weight);
    return font;
}

QString mono() {
    return QString::fromLatin1(FONT_JETBRAINS_MONO);
}
QString archivo() {
    return QString::fromLatin1(FONT_ARCHIVO);
}

} // namespace

using detail::sized_font;

QFont card_label_font() {
    return sized_font(mono(), 11, 1.5);
}

QFont table_header_font() {
    return sized_font(mono(), 10, 1.0);
}

QFont tab_font() {
    return sized_font(mono(), 12, 0.4);
}

QFont wordmark_font() {
    return weighted(sized_font(archivo(), 15, -0.3), QFont::ExtraBold);
}

QFont dialog_title_font() {
    return weighted(sized_font(archivo(), 13, 0), QFont::Bold);
}

QFont about_wordmark_font() {
    return weighted(sized_font(archivo(), 22, -0.6), QFont::ExtraBold);
}

QFont section_label_font() {
    return sized_font(mono(), 10, 1.5);
}

QFont drop_prompt_title_font() {
    return weighted(sized_font(archivo(), 14, 0), QFont::Bold);
}

QFont drop_field_prompt_font() {
    return weighted(sized_font(QString::fromLatin1(FONT_SORA), 13, 0), QFont::DemiBold);
}

} // namespace mervak
