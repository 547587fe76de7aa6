/*
 * Cuts the text to the contents width anew at each paint instead of storing a shortened copy. Both
 * the drawing and the tooltip go through shown_text(), so they agree on whether something was cut.
 */
#include "ui/elided_label.h"

#include <QPainter>
#include <QResizeEvent>
#include <QStyle>
#include <algorithm>

namespace zephrane {

ElidedLabel::ElidedLabel(const QString& text, Qt::TextElideMode mode, QWidget* parent)
    : QLabel(text, parent), mode_(mode) {
  setWordWrap(false);
  // Eliding measures the raw characters, so markup must not be interpreted.
  setTextFormat(Qt::PlainText);
}

QString ElidedLabel::shown_text() const {
  // Margins wider than the label would give a negative width.
  return fontMetrics().elidedText(text(), mode_, std::max(0, contentsRect().width()));
}

QSize ElidedLabel::minimumSizeHint() const {
  const QMargins margins = contentsMargins();
  return {fontMetrics().horizontalAdvance(QChar(0x2026)) + margins.left() + margins.right(),
          QLabel::minimumSizeHint().height()};
}

void ElidedLabel::paintEvent(QPaintEvent* /*event*/) {
  // QLabel::setText is no virtual to hook: the tooltip follows the text
  // whenever it is drawn.
  sync_tooltip();
  QPainter painter(this);
  style()->drawItemText(&painter, contentsRect(), static_cast<int>(alignment()), palette(), isEnabled(),
                        shown_text(), foregroundRole());
}

void ElidedLabel::resizeEvent(QResizeEvent* event) {
  QLabel::resizeEvent(event);
  sync_tooltip();
}

void ElidedLabel::sync_tooltip() {
  const QString tip = shown_text() == text() ? QString() : text();
  // setToolTip sends a change event, so repeated paints skip it while the text is the same.
  if (toolTip() != tip) setToolTip(tip);
}

}  // namespace zephrane
