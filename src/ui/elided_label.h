// A one-line label whose text may be longer than the room it gets: it shows
// what fits with "…" where the rest is cut, and its tooltip then holds the
// whole text. text() is always the whole text.
#pragma once

#include <QLabel>

namespace zephrane {

class ElidedLabel : public QLabel {
 public:
  explicit ElidedLabel(const QString& text, Qt::TextElideMode mode = Qt::ElideRight, QWidget* parent = nullptr);

  // The text as drawn at the present width.
  QString shown_text() const;

  // As little as "…": the label never widens the window.
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void sync_tooltip();

  Qt::TextElideMode mode_;
};

}  // namespace zephrane
