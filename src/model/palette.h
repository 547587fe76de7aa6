// The light and the dark colour palettes. Every colour the window shows comes
// from these two tables; nothing else holds a hex value.
#pragma once

#include <string_view>

namespace zephrane {

struct Palette {
  std::string_view bg, fg, frame_bg, accent, success, warning, error, muted, entry_bg, select_bg,
      select_fg, tree_heading_bg, tree_heading_fg;
};

inline constexpr Palette THEME_LIGHT{
    .bg = "#f0f0f0", .fg = "#1a1a1a", .frame_bg = "#ffffff", .accent = "#2563eb",
    .success = "#16a34a", .warning = "#ca8a04", .error = "#dc2626", .muted = "#6b7280",
    .entry_bg = "#ffffff", .select_bg = "#2563eb", .select_fg = "#ffffff",
    .tree_heading_bg = "#e5e7eb", .tree_heading_fg = "#374151"};

inline constexpr Palette THEME_DARK{
    .bg = "#1e1e2e", .fg = "#cdd6f4", .frame_bg = "#313244", .accent = "#89b4fa",
    .success = "#a6e3a1", .warning = "#f9e2af", .error = "#f38ba8", .muted = "#a6adc8",
    .entry_bg = "#45475a", .select_bg = "#585b70", .select_fg = "#cdd6f4",
    .tree_heading_bg = "#45475a", .tree_heading_fg = "#cdd6f4"};

inline constexpr const Palette& palette_for(bool dark_mode) {
  return dark_mode ? THEME_DARK : THEME_LIGHT;
}

}  // namespace zephrane
