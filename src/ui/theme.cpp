/*
 * Turns the colour strings of a palette table into Qt palettes and one style sheet. base_palette
 * fills in the general palette; the with_ functions and progress_palette take a palette by value,
 * overwrite a few roles and return the changed copy, so calls can be nested and the caller's own
 * palette stays as it was. The colours are meant for the Fusion style, which use_flat_style puts
 * in force.
 */
#include "ui/theme.h"

#include <QApplication>
#include <QStyle>
#include <QStyleFactory>

#include "ui/file_table_model.h"

namespace zephrane {

QPalette base_palette(const Palette& palette) {
  const QColor frame = colour_of(palette.frame_bg);
  const QColor text = colour_of(palette.fg);
  const QColor field = colour_of(palette.entry_bg);
  const QColor muted = colour_of(palette.muted);
  // The bevel shades Fusion draws borders with follow the frame colour, so
  // borders stay visible on the dark frames as on the light ones.
  QPalette result(text, frame, frame.lighter(130), frame.darker(160), frame.darker(130), text, text, field, frame);
  result.setColor(QPalette::Window, frame);
  result.setColor(QPalette::WindowText, text);
  result.setColor(QPalette::Base, field);
  result.setColor(QPalette::AlternateBase, field);
  result.setColor(QPalette::Text, text);
  result.setColor(QPalette::Button, frame);
  result.setColor(QPalette::ButtonText, text);
  result.setColor(QPalette::Highlight, colour_of(palette.select_bg));
  result.setColor(QPalette::HighlightedText, colour_of(palette.select_fg));
  result.setColor(QPalette::ToolTipBase, frame);
  result.setColor(QPalette::ToolTipText, text);
  result.setColor(QPalette::PlaceholderText, muted);
  result.setColor(QPalette::Link, colour_of(palette.accent));
  // Has to come after the calls above: setColor without a group writes the active, inactive and
  // disabled groups alike, so an earlier muted colour would be overwritten by the normal text
  // colour.
  for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
    result.setColor(QPalette::Disabled, role, muted);
  }
  return result;
}

QPalette with_window(QPalette base, std::string_view colour) {
  base.setColor(QPalette::Window, colour_of(colour));
  return base;
}

QPalette with_field(QPalette base, std::string_view colour) {
  const QColor field = colour_of(colour);
  base.setColor(QPalette::Base, field);
  // Button changes along with Base, so a control painted from either role, such as a drop-down
  // list, shows the same colour.
  base.setColor(QPalette::Button, field);
  return base;
}

QPalette with_text(QPalette base, std::string_view colour) {
  // Written for all colour groups, so a muted disabled WindowText from base_palette is replaced
  // too.
  base.setColor(QPalette::WindowText, colour_of(colour));
  return base;
}

QPalette progress_palette(QPalette base, const Palette& palette) {
  base.setColor(QPalette::Highlight, colour_of(palette.accent));
  base.setColor(QPalette::Base, colour_of(palette.frame_bg));
  return base;
}

QString heading_style_sheet(const Palette& palette) {
  const QString heading_bg = colour_of(palette.tree_heading_bg).name();
  const QString heading_fg = colour_of(palette.tree_heading_fg).name();
  const QString border = colour_of(palette.frame_bg).name();
  // The border colour fills both %3 markers, as arg() replaces each occurrence of a number.
  return QStringLiteral(
             "QHeaderView::section { background-color: %1; color: %2; border: none;"
             " border-right: 1px solid %3; border-bottom: 1px solid %3; padding: 2px 4px; }")
      .arg(heading_bg, heading_fg, border);
}

void use_flat_style() {
  static const QString kFusion = QStringLiteral("Fusion");
  // A repeated call finds Fusion in force and leaves the application's style object alone.
  if (QApplication::style()->name().compare(kFusion, Qt::CaseInsensitive) != 0) {
    QApplication::setStyle(QStyleFactory::create(kFusion));
  }
}

}  // namespace zephrane
