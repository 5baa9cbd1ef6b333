#pragma once

// Font roles: fonts built in code because style sheets cannot set letter
// spacing. Each call builds a new font at the current zoom.

#include <QFont>
#include <QString>

namespace mervak {

// A theme font of `family` that draws what it has no glyph for (emoji) in the
// system's colour emoji font, when `family` is installed.
QFont theme_font(const QString& family);

QFont card_label_font();
QFont table_header_font();
QFont tab_font();
QFont wordmark_font();
QFont dialog_title_font();
QFont about_wordmark_font();
QFont section_label_font();
QFont drop_prompt_title_font();
QFont drop_field_prompt_font();

namespace detail {
// The builder behind the roles: `family` at px(pixel_size), absolute letter
// spacing letter_spacing × zoom (not rounded), no weight.
QFont sized_font(const QString& family, int pixel_size, double letter_spacing);
} // namespace detail

} // namespace mervak
