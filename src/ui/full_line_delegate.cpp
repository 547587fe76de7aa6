#include "ui/full_line_delegate.h"

#include <QFontMetrics>
#include <algorithm>

namespace zephrane {

namespace {

// Capitals with marks above them, letters with tails below, the underscore:
// the tallest and deepest ink the table's names and errors show.
const QString& tallest_text() {
  static const QString text = QStringLiteral(u"\u00C9\u00C5\u00C7\u00D1gjpqy_|");
  return text;
}

}  // namespace

int FullLineDelegate::full_line_height(const QFont& font) {
  const QFontMetrics metrics(font);
  const QRect ink = metrics.tightBoundingRect(tallest_text());  // y relative to the baseline
  const int above = std::max(0, -ink.top() - metrics.ascent());
  const int below = std::max(0, ink.bottom() + 1 - metrics.descent());
  return std::max(metrics.lineSpacing(), metrics.height() + 2 * std::max(above, below));
}

int FullLineDelegate::fitted_height(const QFont& font, int style_height) {
  // The style's own padding around the text stays (Fusion gives none); the
  // text's share grows to the whole line where the font needs it. A pixel
  // more would cost the table one of its eight rows at the default size.
  const int padding = std::max(0, style_height - QFontMetrics(font).height());
  return std::max(style_height, full_line_height(font) + padding);
}

QSize FullLineDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
  QSize size = QStyledItemDelegate::sizeHint(option, index);
  size.setHeight(fitted_height(option.font, size.height()));
  return size;
}

}  // namespace zephrane
