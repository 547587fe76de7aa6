// A layout that sets its items left to right and starts a new line when the
// next one no longer fits, so a row of long check box texts never gets cut
// off in a narrow window or with a wide font.
#pragma once

#include <QLayout>
#include <QList>

namespace zephrane {

class FlowLayout : public QLayout {
 public:
  explicit FlowLayout(int horizontal_spacing = 12, int vertical_spacing = 2);
  ~FlowLayout() override;

  void addItem(QLayoutItem* item) override;
  int count() const override { return static_cast<int>(items_.size()); }
  QLayoutItem* itemAt(int index) const override { return items_.value(index); }
  QLayoutItem* takeAt(int index) override;
  Qt::Orientations expandingDirections() const override { return {}; }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override { return arrange(QRect(0, 0, width, 0), false); }
  void setGeometry(const QRect& rect) override;
  QSize sizeHint() const override;
  QSize minimumSize() const override;

 private:
  // Places the items in `rect` (or only measures when `apply` is false);
  // returns the height used.
  int arrange(const QRect& rect, bool apply) const;

  QList<QLayoutItem*> items_;
  int horizontal_spacing_;
  int vertical_spacing_;
};

}  // namespace zephrane
