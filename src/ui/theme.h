// The window's colours, built from the palette tables: a QPalette for what a
// palette can express and a small style sheet for the rest (table headings).
#pragma once

#include <QPalette>
#include <QString>

#include "model/palette.h"

namespace zephrane {

// Every widget: background frame_bg, text fg; fields entry_bg; selection
// select_bg/select_fg; disabled text muted.
QPalette base_palette(const Palette& palette);

// `base` with background, field and text changed (for the window itself,
// drop-down lists, progress bars and help texts).
QPalette with_window(QPalette base, std::string_view colour);
QPalette with_field(QPalette base, std::string_view colour);
QPalette with_text(QPalette base, std::string_view colour);
// Fusion fills a bar's chunk with Highlight and its trough with Base.
QPalette progress_palette(QPalette base, const Palette& palette);

// Header sections: Fusion shades them with a gradient of the button colour,
// so the exact heading colours need a style sheet.
QString heading_style_sheet(const Palette& palette);

// The flat, non-native style every colour can be set in; once per program.
void use_flat_style();

// On Windows the default font of every widget created from now on is
// "Segoe UI 9"; elsewhere the platform's own default stays.
void apply_default_font();

}  // namespace zephrane
