/*
 * Flows items into lines: arrange walks them with a running position and either places them for
 * setGeometry or only measures for heightForWidth, so at equal widths the reported height matches
 * the placement.
 */
#include "ui/flow_layout.h"

#include <QWidget>
#include <algorithm>

namespace zephrane {

FlowLayout::FlowLayout(int horizontal_spacing, int vertical_spacing)
    : horizontal_spacing_(horizontal_spacing), vertical_spacing_(vertical_spacing) {
  setContentsMargins(0, 0, 0, 0);
}

// The layout owns its items; takeAt returns null once the list is empty, which ends the loop.
FlowLayout::~FlowLayout() {
  while (QLayoutItem* item = takeAt(0)) delete item;
}

void FlowLayout::addItem(QLayoutItem* item) { items_.append(item); }

QLayoutItem* FlowLayout::takeAt(int index) {
  if (index < 0 || index >= items_.size()) return nullptr;
  return items_.takeAt(index);
}

void FlowLayout::setGeometry(const QRect& rect) {
  QLayout::setGeometry(rect);
  arrange(rect, true);
}

QSize FlowLayout::sizeHint() const {
  // One line when there is room for it.
  int width = 0, height = 0;
  for (const QLayoutItem* item : items_) {
    const QSize hint = item->sizeHint();
    width += hint.width() + (width > 0 ? horizontal_spacing_ : 0);
    height = std::max(height, hint.height());
  }
  return {width, height};
}

QSize FlowLayout::minimumSize() const {
  // As narrow as its widest item; the height follows from heightForWidth.
  QSize size;
  for (const QLayoutItem* item : items_) size = size.expandedTo(item->minimumSize());
  return size;
}

int FlowLayout::arrange(const QRect& rect, bool apply) const {
  int x = rect.x();
  int y = rect.y();
  int line_height = 0;
  for (QLayoutItem* item : items_) {
    const QSize hint = item->sizeHint();
    // QRect's right() is x + width - 1, hence the + 1: in a width of 100, items of 50 and 38 with
    // spacing 12 end exactly at 100 and share a line. A line's first item never wraps, however
    // wide.
    if (x > rect.x() && x + hint.width() > rect.right() + 1) {
      x = rect.x();
      y += line_height + vertical_spacing_;
      line_height = 0;
    }
    if (apply) item->setGeometry(QRect(QPoint(x, y), hint));
    x += hint.width() + horizontal_spacing_;
    line_height = std::max(line_height, hint.height());
  }
  // No spacing is counted below the last line; without items the height is 0.
  return y + line_height - rect.y();
}

}  // namespace zephrane
