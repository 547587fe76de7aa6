// The light and the dark look, checked on rendered pixels where a person
// would see the difference.
#include <QApplication>
#include <QCheckBox>
#include <QPushButton>
#include <QStyle>
#include <QDir>
#include <QHeaderView>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QTest>
#include <QTreeView>

#include "model/settings_file.h"
#include "ui/file_table_model.h"
#include "ui_fixture.h"

namespace zephrane::testing {
namespace {

// Each helper renders a live widget and samples a pixel, so the tests check what was painted and
// not just what the palette promises. The sample points are fixed offsets chosen to fall on bare
// background; a layout change that puts text, a border or a row there breaks the tests even when
// the theme is right. The helpers keep no state, so each call sees the window as it is at that
// moment.
class ThemeTest : public GuiTest {
 protected:
  // Tall enough for the table to show its rows.
  static void show_tall(ZephraneGUI& w) {
    w.resize(1000, 900);
    w.show();
  }
  // A point inside the log panel's text area, clear of any text.
  static QColor log_panel_background(ZephraneGUI& w) {
    QWidget* viewport = w.log_text->viewport();
    // Rendering the viewport leaves the frame and scroll bars out of the image. A 400 by 100 image
    // is sampled at (397, 97), where short log lines do not reach.
    const QImage image = render(viewport);
    return image.pixelColor(image.width() - 3, image.height() - 3);
  }
  // A point of the main frame between the outer edge and the first group.
  static QColor frame_background(ZephraneGUI& w) {
    const QImage image = render(w.centralWidget());
    return image.pixelColor(3, 3);
  }
  static QColor table_background(ZephraneGUI& w) {
    // The corner is blank only while the rows stop short of the bottom, so the callers use this on
    // a table they have put no files in.
    const QImage image = render(w.file_tree->viewport());
    return image.pixelColor(image.width() - 3, image.height() - 3);
  }
  static QColor heading_background(ZephraneGUI& w) {
    // The 290 below is fixed, not measured: the first column must be wider than that, and its
    // heading text must end before it.
    const QImage image = render(w.file_tree->header());
    // Right of the heading text of the first column.
    return image.pixelColor(290, image.height() / 2);
  }
  static QColor text_colour(QLabel* label, const QColor& background) {
    const QImage image = render(label);
    // The background passed in has to be the one painted behind the label at that moment, because
    // the text is picked out against it. Antialiasing blends thin strokes with that background,
    // which is why callers allow a tolerance of 24.
    return strongest_pixel(image, image.rect(), background);
  }
};

TEST_F(ThemeTest, TheLightThemeColoursEveryKindOfWidget) {
  ZephraneGUI& w = open_window();
  show_tall(w);
  // Flat fills carry no antialiasing, so these four are compared exactly.
  EXPECT_EQ(frame_background(w), colour(THEME_LIGHT.frame_bg));
  EXPECT_EQ(log_panel_background(w), colour(THEME_LIGHT.entry_bg));
  EXPECT_EQ(table_background(w), colour(THEME_LIGHT.entry_bg));
  EXPECT_EQ(heading_background(w), colour(THEME_LIGHT.tree_heading_bg));
  EXPECT_EQ(w.palette().color(QPalette::Window), colour(THEME_LIGHT.bg));
  EXPECT_EQ(w.cq_help->palette().color(QPalette::WindowText), colour(THEME_LIGHT.muted));
  EXPECT_EQ(w.log_text->palette().color(QPalette::Text), colour(THEME_LIGHT.fg));
  // No row is selected here, so the highlight colours can only be checked through the palette.
  EXPECT_EQ(w.file_tree->palette().color(QPalette::Highlight), colour(THEME_LIGHT.select_bg));
  EXPECT_EQ(w.file_tree->palette().color(QPalette::HighlightedText), colour(THEME_LIGHT.select_fg));
  // The help label lies on a frame, so its text is measured against frame_bg and not the window's
  // bg.
  EXPECT_TRUE(close_to(text_colour(w.cq_help, colour(THEME_LIGHT.frame_bg)), colour(THEME_LIGHT.muted), 24));
  // Fusion paints from the palette on every platform, while native styles may ignore parts of it.
  EXPECT_EQ(QApplication::style()->name().toLower(), QStringLiteral("fusion"));
}

TEST_F(ThemeTest, TickingDarkModeRecoloursTheWindowAtOnce) {
  ZephraneGUI& w = open_window();
  show_tall(w);
  // Proves the window starts light, so the dark results below must come from the click.
  ASSERT_EQ(log_panel_background(w), colour(THEME_LIGHT.entry_bg));

  // A real click also tests the wiring from the check box to the theme. With no position given it
  // lands in the middle of the widget.
  QTest::mouseClick(w.dark_mode_check, Qt::LeftButton);
  ASSERT_TRUE(w.dark_mode_var());
  EXPECT_TRUE(w.state()->settings.get().dark_mode);
  // Compares addresses: _theme has to return a reference to the shared constant, not to a copy
  // with equal colours.
  EXPECT_EQ(&w._theme(), &THEME_DARK);
  EXPECT_EQ(frame_background(w), colour(THEME_DARK.frame_bg));
  EXPECT_EQ(log_panel_background(w), colour(THEME_DARK.entry_bg));
  EXPECT_EQ(table_background(w), colour(THEME_DARK.entry_bg));
  EXPECT_EQ(heading_background(w), colour(THEME_DARK.tree_heading_bg));
  EXPECT_EQ(w.palette().color(QPalette::Window), colour(THEME_DARK.bg));
  // The status line loses its success colour for fg and keeps its text.
  EXPECT_EQ(w.status_label->text(), QStringLiteral("Ready - FFmpeg detected"));
  EXPECT_EQ(w.status_label->palette().color(QPalette::WindowText), colour(THEME_DARK.fg));
  EXPECT_TRUE(close_to(text_colour(w.status_label, colour(THEME_DARK.frame_bg)), colour(THEME_DARK.fg), 24));

  QTest::mouseClick(w.dark_mode_check, Qt::LeftButton);
  EXPECT_FALSE(w.state()->settings.get().dark_mode);
  EXPECT_EQ(log_panel_background(w), colour(THEME_LIGHT.entry_bg));
}

TEST_F(ThemeTest, StartingDarkColoursTheToolCheckInTheDarkPalette) {
  ConversionSettings dark;
  dark.dark_mode = true;
  // The file must exist before open_window, as the window takes its starting theme from it. A
  // false result means the write succeeded.
  ASSERT_FALSE(write_settings_file(settings_file(), dark));

  for (const bool tools_present : {true, false}) {
    ZephraneGUI& w = open_window(tools_present);
    w.show();
    EXPECT_TRUE(w.dark_mode_var());
    EXPECT_EQ(frame_background(w), colour(THEME_DARK.frame_bg));
    // The first pass expects the success colour and the second the error colour, both from the
    // dark palette.
    const std::string_view expected = tools_present ? THEME_DARK.success : THEME_DARK.error;
    EXPECT_EQ(w.status_label->palette().color(QPalette::WindowText), colour(expected));
    EXPECT_TRUE(close_to(text_colour(w.status_label, colour(THEME_DARK.frame_bg)), colour(expected), 24))
        << text_colour(w.status_label, colour(THEME_DARK.frame_bg)).name().toStdString();
  }
}

TEST_F(ThemeTest, RowsKeepTheirColourUntilTheNextRedraw) {
  ZephraneGUI& w = open_window();
  show_tall(w);
  FileInfo done;
  done.path = "/v/done.mp4";
  done.status = ConversionStatus::COMPLETED;
  w.state()->files.replace({done});
  w.update_file_tree();
  const QModelIndex status = w.file_model()->index(0, FileTableModel::StatusColumn);
  // The background is a parameter because the surface behind the cell changes with the theme while
  // the text colour may not. Searching only the status cell keeps other columns' text out of the
  // result.
  auto rendered_status_colour = [&](const QColor& background) {
    const QImage image = render(w.file_tree->viewport());
    return strongest_pixel(image, w.file_tree->visualRect(status), background);
  };
  ASSERT_EQ(status.data(Qt::ForegroundRole).value<QColor>(), colour("#16a34a"));
  EXPECT_TRUE(close_to(rendered_status_colour(colour(THEME_LIGHT.entry_bg)), colour("#16a34a"), 24));

  QTest::mouseClick(w.dark_mode_check, Qt::LeftButton);
  // The click repaints the surroundings, but the row keeps the colour it was given by the last
  // update_file_tree; only the call below replaces it.
  EXPECT_EQ(w.file_model()->index(0, FileTableModel::StatusColumn).data(Qt::ForegroundRole).value<QColor>(),
            colour("#16a34a"));
  EXPECT_TRUE(close_to(rendered_status_colour(colour(THEME_DARK.entry_bg)), colour("#16a34a"), 24));

  w.update_file_tree();
  const QModelIndex redrawn = w.file_model()->index(0, FileTableModel::StatusColumn);
  EXPECT_EQ(redrawn.data(Qt::ForegroundRole).value<QColor>(), colour(THEME_DARK.success));
  EXPECT_TRUE(close_to(rendered_status_colour(colour(THEME_DARK.entry_bg)), colour(THEME_DARK.success), 24));
}

#ifdef ZEPHRANE_SCREENSHOT_DIR
// Pictures of the whole window in both themes for a person to look at; the
// checks make sure no light patch is left in the dark one.
TEST_F(ThemeTest, ScreenshotsOfBothThemes) {
  ZephraneGUI& w = open_window();
  // More files than the table shows, in every status, and a few log lines.
  const char* names[] = {"clip one.mp4",  "holiday.mkv",   "old/recording.avi", "talk.mov",
                         "birthday.mp4",  "concert.mkv",   "garden.mov",        "interview.avi",
                         "lecture 01.mp4", "lecture 02.mp4", "trailer.webm",      "zoo trip.wmv"};
  // The contents are not video, so the outcomes are set by hand further down. Each file is 3000
  // bytes, so a new size of 1200 stands for 40% of the original.
  for (const char* name : names) dir_.write(std::string("videos/") + name, std::string(3000, 'x'));
  w.set_source_path_var(videos().string());
  w.scan_button->click();
  // Both conditions matter: a scan that found nothing would also have stopped scanning, and the
  // updates below need records 0 to 5 to exist.
  ASSERT_TRUE(wait_until([&] { return !w.scanning() && w.state()->files.size() == std::size(names); }));
  auto set = [&](std::size_t index, ConversionStatus status, std::int64_t new_size, double time,
                 std::string error = {}) {
    w.state()->files.update(index, [&](FileInfo& f) {
      f.status = status;
      f.new_size = new_size;
      f.encode_time = time;
      f.error_message = error;
    });
  };
  set(0, ConversionStatus::COMPLETED, 1200, 12.4);
  set(1, ConversionStatus::COMPLETED, 1800, 31.0);
  set(2, ConversionStatus::FAILED, 0, 0.0,
      "FFmpeg errors: Error opening input file; Invalid data found when processing input");
  set(3, ConversionStatus::SKIPPED, 0, 0.0);
  set(4, ConversionStatus::COMPLETED, 950, 8.2);
  set(5, ConversionStatus::PROCESSING, 0, 0.0);
  for (const char* line : {"Starting file 1/12: birthday.mp4", "File birthday.mp4 conversion result: SUCCESS",
                           "Starting file 2/12: clip one.mp4", "File clip one.mp4 conversion result: SUCCESS",
                           "Starting file 6/12: concert.mkv"}) {
    w.log(line);
  }
  // The messages are queued and drained by a direct call, so the picture does not depend on when
  // the window would next look at the queue. The records are edited first so that a redraw finds
  // them complete.
  w.state()->progress_queue.push(OverallProgressMsg{50, "Processing file 6 of 12"});
  w.state()->progress_queue.push(FileProgressMsg{42, "concert.mkv", 83.0});
  w.state()->progress_queue.push(FileTreeMsg{});
  w.state()->progress_queue.push(StatsMsg{});
  w.update_progress_from_queue();
  w.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));

  const QDir dir(QStringLiteral(ZEPHRANE_SCREENSHOT_DIR));
  // Creates the directory itself with any missing parents, and also succeeds when it already
  // exists.
  ASSERT_TRUE(dir.mkpath(QStringLiteral(".")));
  // Five lines are logged by the loop above, so the wait also covers messages the window adds
  // itself.
  ASSERT_TRUE(wait_until([&] { return panel_messages().size() >= 7; }));
  // The default size, and a taller window in which the table and the log
  // have grown.
  auto save = [&](const QString& name) {
    QApplication::processEvents();  // the layout and the scroll bars follow
    const QImage image = render(&w);
    EXPECT_TRUE(image.save(dir.filePath(name + QStringLiteral(".png"))));
    w.resize(1000, 900);
    QApplication::processEvents();
    EXPECT_TRUE(render(&w).save(dir.filePath(name + QStringLiteral("-tall.png"))));
    // Back to the default size, so the next call starts from the same layout. The light and dark
    // images then have equal dimensions, and their comparison rests on pixels rather than size.
    w.resize(1000, 700);
    QApplication::processEvents();
    return image;
  };
  const QImage light = save(QStringLiteral("window-light"));

  QTest::mouseClick(w.dark_mode_check, Qt::LeftButton);
  // Ticking dark mode leaves the row colours alone, so without this the dark picture would show
  // light-theme status text.
  w.update_file_tree();
  const QImage dark = save(QStringLiteral("window-dark"));
  EXPECT_NE(light, dark);

  // No pixel of the dark window is as light as the light frames.
  int light_pixels = 0;
  for (int y = 0; y < dark.height(); ++y) {
    for (int x = 0; x < dark.width(); ++x) {
      const QColor pixel = dark.pixelColor(x, y);
      // All three channels must exceed 240: (241, 241, 241) counts, (255, 255, 200) does not. Text
      // pixels are counted too, so the dark theme's text must also stay below this limit.
      if (pixel.red() > 0xF0 && pixel.green() > 0xF0 && pixel.blue() > 0xF0) ++light_pixels;
    }
  }
  EXPECT_EQ(light_pixels, 0);
}
#endif

}  // namespace
}  // namespace zephrane::testing
