// Draws the file table's cells as Qt's own delegate does, in rows tall enough
// for the whole of a line of the font in use: accents above capitals and the
// tails below the baseline, which reach past the font's ascent and descent in
// some fonts (Segoe UI's stand-ins under Wine, for one) and at fractional
// scaling.
#pragma once

#include <QStyledItemDelegate>

namespace zephrane {

class FullLineDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

  // The height a line of `font` needs so that no glyph of the table's texts
  // is cut: its line spacing, and more where the ink of accented capitals
  // or descenders reaches beyond ascent or descent (the text is centred in
  // its row, so the room is added on both sides).
  static int full_line_height(const QFont& font);

  // A row height of `style_height` (what the style asks for a line of
  // `font`, its padding included) grown to the full line.
  static int fitted_height(const QFont& font, int style_height);
};

}  // namespace zephrane
