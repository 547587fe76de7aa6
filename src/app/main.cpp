// Zephrane: converts every video file beneath a folder to H.265 in .mkv.
#include <QApplication>

#include "ui/zephrane_gui.h"

int main(int argc, char** argv) {
  // Qt needs argc/argv for itself; the program reads no options of its own.
  QApplication app(argc, argv);
  zephrane::ZephraneGUI window;
  // It has told the user, and touched no file.
  if (window.another_copy_running()) return 1;
  return zephrane::run_until_closed(window);
}
