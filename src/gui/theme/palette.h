#pragma once

// The one source of colour: named tokens of the active palette. The style sheet
// takes their colour texts; painting code takes their colours through qcolor.

#include "utils/ordered_map.h"

#include <QColor>
#include <QString>

namespace mervak {

// Token name -> colour text ("#RRGGBB" or "rgba(r,g,b,a)"), in a fixed order.
using Palette = OrderedMap<QString, QString>;

// The dark palette: the one theme there is.
extern const Palette DARK;

// Palette name -> palette; holds only "dark".
extern const OrderedMap<QString, const Palette*> PALETTES;

inline constexpr char FONT_ARCHIVO[] = "Archivo";
inline constexpr char FONT_SORA[] = "Sora";
inline constexpr char FONT_JETBRAINS_MONO[] = "JetBrains Mono";
// The system's colour emoji font: no theme font has emoji, and the system's own
// fallback does not always reach it.
#ifdef _WIN32
inline constexpr char FONT_EMOJI[] = "Segoe UI Emoji";
#else
inline constexpr char FONT_EMOJI[] = "Noto Color Emoji";
#endif

// The active palette itself (not a copy).
const Palette& palette();

// Makes the named palette active (any unknown name gives the dark one) and returns it.
const Palette& set_palette(const QString& name);

// The colour of a token of the active palette. Always use this rather than
// QColor(text): Qt does not read "rgba(…)" texts and paints them black. A token
// the palette lacks gives an invalid colour, so a paint never throws, and is
// logged once per name however often it is asked for.
QColor qcolor(const QString& key);

// A palette colour text as a colour: "rgba(r,g,b,a)" (white space allowed around
// the numbers, alpha a × 255 rounded half to even) or anything Qt's colour names
// read ("#RRGGBB"). Invalid when neither reads.
QColor colour_from_text(const QString& text);

} // namespace mervak
