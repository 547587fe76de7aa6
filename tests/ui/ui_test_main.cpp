// One QApplication for every test of the window, on Qt's offscreen platform,
// with the user's home folder moved into a temporary folder so the default
// log file never lands in the real one.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>
#include <memory>

#include "support/temp_dir.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // ctest sets this too; listing the tests at build time does not.
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  auto home = std::make_unique<zephrane::testing::TempDir>();
  qputenv("HOME", home->path().string().c_str());
  QApplication app(argc, argv);
  const int result = RUN_ALL_TESTS();
  return result;
}
