// The rows of the file table hold the whole of their text: accents above
// capitals and the tails of g, j, p and the underscore, in the font the
// table uses, at the scale the program runs at (a second run of these tests
// sets QT_SCALE_FACTOR=1.5) and with a font half as large again.
#include <QApplication>
#include <QFont>
#include <QFontMetrics>
#include <QPainter>
#include <QTreeView>
#include <QWindow>
#include <algorithm>
#include <optional>

#include "platform/paths.h"
#include "model/records.h"
#include "ui/file_table_model.h"
#include "ui_fixture.h"

namespace zephrane::testing {
namespace {

// Accents above capitals, descenders below the line.
const std::string kTallText = "\xC3\x89t\xC3\xA9_\xC3\x85gjpy\xC3\x87";  // "Été_ÅgjpyÇ"

// The first and last pixel rows of `area` that hold ink: pixels that stand
// apart from `background`. nullopt when none does.
std::optional<std::pair<int, int>> ink_rows(const QImage& image, const QRect& area, const QColor& background) {
  std::optional<std::pair<int, int>> rows;
  const QRect clipped = area.intersected(image.rect());
  for (int y = clipped.top(); y <= clipped.bottom(); ++y) {
    for (int x = clipped.left(); x <= clipped.right(); ++x) {
      const QColor pixel = image.pixelColor(x, y);
      if (close_to(pixel, background, 40)) continue;
      if (!rows) rows = std::pair{y, y};
      rows->second = y;
      break;
    }
  }
  return rows;
}

// How many pixel rows the ink of `text` spans when drawn freely in `font`,
// at the device pixel ratio `ratio`.
int free_ink_height(const QFont& font, const QString& text, qreal ratio, const QColor& ink, const QColor& background) {
  const QFontMetrics metrics(font);
  const QSize logical(metrics.horizontalAdvance(text) + 40, 4 * metrics.height());
  QImage image(logical * ratio, QImage::Format_RGB32);
  image.setDevicePixelRatio(ratio);
  image.fill(background);
  {
    QPainter painter(&image);
    painter.setFont(font);
    painter.setPen(ink);
    painter.drawText(QPointF(20, 2 * metrics.height()), text);
  }
  image.setDevicePixelRatio(1);
  const auto rows = ink_rows(image, image.rect(), background);
  return rows ? rows->second - rows->first + 1 : 0;
}

class TableRowsTest : public GuiTest {
 protected:
  // A window whose table lists three files named with kTallText, each with
  // that text as its error too.
  ZephraneGUI& open_with_tall_rows() {
    ZephraneGUI& w = open_window();
    w.resize(1000, 700);
    w.show();
    std::vector<FileInfo> files;
    for (int i = 0; i < 3; ++i) {
      FileInfo f;
      f.path = path_to_utf8(videos()) + "/" + kTallText + std::to_string(i) + ".mp4";
      f.original_size = 1000;
      f.status = ConversionStatus::FAILED;
      f.error_message = kTallText;
      files.push_back(f);
    }
    w.state()->files.replace(std::move(files));
    w.update_file_tree();
    QApplication::processEvents();
    return w;
  }

  // Every row shows its name and its error as tall as the same text drawn
  // without any row around it.
  void expect_rows_whole(ZephraneGUI& w) {
    QTreeView* table = w.file_tree;
    const QImage image = table->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const qreal ratio = table->viewport()->devicePixelRatioF();
    // The second run of these tests scales the whole window.
    if (qEnvironmentVariableIsSet("QT_SCALE_FACTOR")) {
      EXPECT_DOUBLE_EQ(ratio, qEnvironmentVariable("QT_SCALE_FACTOR").toDouble());
    }
    const QColor background = table->palette().color(QPalette::Base);
    const QColor ink = colour(THEME_LIGHT.error);  // the rows are Failed
    for (const int column : {FileTableModel::FileColumn, FileTableModel::ErrorColumn}) {
      const QString text = w.file_model()->index(0, column).data().toString();
      const int expected = free_ink_height(table->font(), text, ratio, ink, background);
      ASSERT_GT(expected, 0);
      for (int row = 0; row < 3; ++row) {
        SCOPED_TRACE("row " + std::to_string(row) + ", column " + std::to_string(column));
        const QRect cell = table->visualRect(w.file_model()->index(row, column));
        const QRect device(QPoint(static_cast<int>(cell.left() * ratio), static_cast<int>(cell.top() * ratio)),
                           QPoint(static_cast<int>((cell.right() + 1) * ratio) - 1,
                                  static_cast<int>((cell.bottom() + 1) * ratio) - 1));
        const auto rows = ink_rows(image, device, background);
        ASSERT_TRUE(rows.has_value());
        // Antialiasing may lose one faint row at either end, nothing more.
        EXPECT_GE(rows->second - rows->first + 1, expected - 2)
            << "ink " << rows->first << ".." << rows->second << " in a row of " << device.top() << ".."
            << device.bottom() << " at ratio " << ratio;
        EXPECT_GE(rows->first, device.top());
        EXPECT_LE(rows->second, device.bottom());
      }
    }
  }
};

TEST_F(TableRowsTest, RowsHoldAccentsAndDescendersWhole) {
  ZephraneGUI& w = open_with_tall_rows();
  expect_rows_whole(w);
}

// A font half as large again, as a user's larger system font gives.
TEST_F(TableRowsTest, RowsGrowWithALargerFont) {
#ifdef _WIN32
  GTEST_SKIP() << "the window asks for Segoe UI 9 on Windows, whatever the system's font; larger text shows "
                  "there as a scale factor, which the scaled run of these tests covers";
#endif
  const QFont before = QApplication::font();
  QFont larger = before;
  larger.setPointSizeF(before.pointSizeF() * 1.5);
  QApplication::setFont(larger);
  ZephraneGUI& w = open_with_tall_rows();
  EXPECT_GE(w.file_tree->font().pointSizeF(), larger.pointSizeF() - 0.01);
  expect_rows_whole(w);
  window_.reset();
  QApplication::setFont(before);
}

}  // namespace
}  // namespace zephrane::testing
