// The modal questions and messages the window puts to the user. The window
// only ever talks to this interface, so tests hand in a recording fake and
// never block on a real message box.
#pragma once

#include <optional>
#include <string>

class QWidget;

namespace zephrane {

class Dialogs {
 public:
  virtual ~Dialogs() = default;
  virtual void information(const std::string& title, const std::string& text) = 0;
  virtual void warning(const std::string& title, const std::string& text) = 0;
  virtual void error(const std::string& title, const std::string& text) = 0;
  // A Yes/No question; true when the user answers Yes.
  virtual bool question(const std::string& title, const std::string& text) = 0;
  // The chosen folder as UTF-8, or nullopt when the user cancelled.
  virtual std::optional<std::string> choose_folder(const std::string& title) = 0;
};

// Message boxes and the folder chooser of Qt, parented to `parent` (which may
// be set later, once the window exists).
class QtDialogs : public Dialogs {
 public:
  explicit QtDialogs(QWidget* parent = nullptr) : parent_(parent) {}
  void set_parent(QWidget* parent) { parent_ = parent; }

  void information(const std::string& title, const std::string& text) override;
  void warning(const std::string& title, const std::string& text) override;
  void error(const std::string& title, const std::string& text) override;
  bool question(const std::string& title, const std::string& text) override;
  std::optional<std::string> choose_folder(const std::string& title) override;

 private:
  QWidget* parent_;
};

}  // namespace zephrane
