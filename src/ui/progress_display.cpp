// The progress pump, the file table, the totals line and the log panel.
#include <QItemSelectionModel>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QScrollBar>
#include <QTreeView>
#include <type_traits>
#include <variant>

#include "model/format.h"
#include "model/totals.h"
#include "platform/paths.h"
#include "ui/file_table_model.h"
#include "ui/to_qstring.h"
#include "ui/zephrane_gui.h"

namespace zephrane {

namespace {
constexpr int kMessagesPerRun = 10;
}  // namespace

void ZephraneGUI::update_progress_from_queue() {
  for (int applied = 0; applied < kMessagesPerRun; ++applied) {
    std::optional<ProgressMessage> message = state_->progress_queue.pop();
    if (!message) break;
    // Whatever stands behind a malformed message waits for the next run.
    if (is_malformed(*message)) break;
    std::visit(
        [this](const auto& msg) {
          using Kind = std::decay_t<decltype(msg)>;
          if constexpr (std::is_same_v<Kind, FileProgressMsg>) {
            file_progress->setValue(msg.progress);
            if (msg.file_name.empty()) {
              file_status_label->clear();
            } else {
              // One substitution pass: a chained arg() would also replace a
              // "%2" that the file name itself contains.
              file_status_label->setText(QStringLiteral("%1 - %2% | ETA: %3")
                                             .arg(q(msg.file_name), QString::number(msg.progress),
                                                  q(format_time(msg.eta))));
            }
          } else if constexpr (std::is_same_v<Kind, OverallProgressMsg>) {
            overall_progress->setValue(msg.progress);
            overall_status_label->setText(q(msg.text));
          } else if constexpr (std::is_same_v<Kind, FileTreeMsg>) {
            update_file_tree();
          } else if constexpr (std::is_same_v<Kind, StatsMsg>) {
            update_statistics();
          }
          // UnknownMsg: taken and counted, nothing else.
        },
        *message);
  }
  if (!shut_down_) pump_timer_.start();
}

void ZephraneGUI::update_file_tree() {
  file_model_->redraw(state_->files, _theme());
  // Each redraw shows the list afresh: a row the user picked is let go, also
  // when the rows were overwritten in place rather than reset.
  file_tree->selectionModel()->clear();
}

void ZephraneGUI::update_statistics() {
  BatchTotals totals;
  state_->files.visit([&totals](const std::vector<FileInfo>& files) { totals = batch_totals(files); });
  stats_label->setText(q(totals_text(totals)));
}

void ZephraneGUI::_log_to_gui(const std::string& line) {
  log_text->appendPlainText(q(line));
  QScrollBar* bar = log_text->verticalScrollBar();
  bar->setValue(bar->maximum());
}

}  // namespace zephrane
