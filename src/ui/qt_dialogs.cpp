/*
 * Shows messages, questions and the folder picker as modal Qt dialogs over parent_; each call
 * returns only after the user has closed its dialog.
 */
#include <QFileDialog>
#include <QMessageBox>
#include <QString>

#include "ui/dialogs.h"
#include "ui/to_qstring.h"

namespace zephrane {

void QtDialogs::information(const std::string& title, const std::string& text) {
  QMessageBox::information(parent_, q(title), q(text));
}

void QtDialogs::warning(const std::string& title, const std::string& text) {
  QMessageBox::warning(parent_, q(title), q(text));
}

void QtDialogs::error(const std::string& title, const std::string& text) {
  QMessageBox::critical(parent_, q(title), q(text));
}

bool QtDialogs::question(const std::string& title, const std::string& text) {
  // Yes is the default button, so Enter accepts; closing the box any other way than with Yes gives
  // false.
  return QMessageBox::question(parent_, q(title), q(text), QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes) ==
         QMessageBox::Yes;
}

std::optional<std::string> QtDialogs::choose_folder(const std::string& title) {
  const QString folder = QFileDialog::getExistingDirectory(parent_, q(title));
  // Cancelling the picker gives an empty string, passed on as nullopt.
  if (folder.isEmpty()) return std::nullopt;
  return folder.toStdString();
}

}  // namespace zephrane
