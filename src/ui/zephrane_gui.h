// The main window and the composition root: it owns the state it shares with
// the batch worker, builds the controls from the settings, and binds every
// button to its handler. All of it runs on the UI thread; the worker reaches
// the window only through the progress queue, the log sink and the posted
// end-of-batch call.
#pragma once

#include <QMainWindow>
#include <QTimer>
#include <chrono>
#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "engine/engine_state.h"
#include "ffmpeg_tools/encoder_check.h"
#include "ffmpeg_tools/probes.h"
#include "model/palette.h"
#include "platform/platform.h"
#include "ui/dialogs.h"
#include "ui/keep_awake.h"

class QCheckBox;
class QComboBox;
class QGridLayout;
class QGroupBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QSlider;
class QSplitter;
class QTreeView;

namespace zephrane {

class FileTableModel;
class UiPoster;

// What the window is given from outside. The defaults are the real program's.
struct GuiDependencies {
  Dialogs* dialogs = nullptr;                   // null: Qt's message boxes and folder chooser
  std::filesystem::path app_dir = _app_dir();   // holds the settings and the history file
  std::function<ToolCheck()> tools_present;     // empty: run ffmpeg and ffprobe with -version
  // Keeps the computer awake during a batch; empty: the platform's own way.
  std::function<std::unique_ptr<KeepAwake>(KeepAwake::Report)> keep_awake;
  bool check_encoders = true;                   // the encoder check runs after the tool check
  EncoderCheckRun::CheckOne check_encoder;      // empty: a tiny encode with ffmpeg per encoder
};

class ZephraneGUI : public QMainWindow {
  Q_OBJECT

 public:
  explicit ZephraneGUI(GuiDependencies dependencies = {}, QWidget* parent = nullptr);
  ~ZephraneGUI() override;

  // The control values, read from and written to the controls themselves.
  // Every change of a control is copied at once into the snapshot the worker
  // reads (EngineState::controls).
  std::string source_path_var() const;
  void set_source_path_var(const std::string& path);
  std::string codec_var() const;
  void set_codec_var(const std::string& codec);
  int cq_var() const;  // the slider's position cut to an integer
  void set_cq_var(int cq);
  std::string preset_var() const;
  void set_preset_var(const std::string& preset);
  std::string audio_codec_var() const;
  void set_audio_codec_var(const std::string& audio_codec);
  bool dry_run_var() const;
  void set_dry_run_var(bool on);
  bool delete_original_var() const;
  void set_delete_original_var(bool on);
  bool reencode_h265_var() const;
  void set_reencode_h265_var(bool on);
  bool dark_mode_var() const;
  void set_dark_mode_var(bool on);
  bool skip_already_converted_var() const;
  void set_skip_already_converted_var(bool on);

  // Handlers bound to the controls.
  void browse_source();
  void on_codec_change();
  void toggle_dark_mode();
  void scan_files();
  void start_conversion();
  void pause_conversion();
  void stop_conversion();
  void save_settings();
  void load_settings();
  void load_conversion_history();
  void clear_conversion_history();

  // True when another copy of the program holds the application folder: the
  // user has been told, and this window was left unbuilt and touched no
  // file. The caller ends the program.
  bool another_copy_running() const { return another_copy_running_; }

  void apply_theme();
  void check_ffmpeg();
  void show_tools_refusal();
  // True from the start of the encoder check until its last result is in.
  bool encoder_check_running() const { return encoder_check_running_; }
  void conversion_finished();

  // One run of the progress pump; schedules the next run 50 ms later.
  void update_progress_from_queue();
  void update_file_tree();
  void update_statistics();

  void log(const std::string& message);
  void _log_to_gui(const std::string& line);
  // The palette of the settings record's dark_mode.
  const Palette& _theme() const;

  // Cuts the worker and a running scan off from the window, clears the run
  // flags and starts ending the encoder; returns at once. Runs once; the
  // close and the destructor call it. UI thread.
  void shut_down();

  // True from Scan Files until its result is shown.
  bool scanning() const { return scanning_; }

  const std::shared_ptr<EngineState>& state() const { return state_; }
  FileTableModel* file_model() const { return file_model_; }

  // Widgets other parts of the window refer to by name.
  QLineEdit* source_entry = nullptr;
  QPushButton* browse_button = nullptr;
  QComboBox* codec_combo = nullptr;
  QSlider* cq_slider = nullptr;
  QLabel* cq_label = nullptr;
  QComboBox* preset_combo = nullptr;
  QComboBox* audio_combo = nullptr;
  QLabel* codec_help = nullptr;
  QLabel* cq_help = nullptr;
  QLabel* preset_help = nullptr;
  QLabel* audio_help = nullptr;
  QCheckBox* dry_run_check = nullptr;
  QCheckBox* delete_original_check = nullptr;
  QCheckBox* reencode_h265_check = nullptr;
  QCheckBox* dark_mode_check = nullptr;
  QCheckBox* skip_already_converted_check = nullptr;
  QPushButton* scan_button = nullptr;
  QPushButton* start_button = nullptr;
  QPushButton* pause_button = nullptr;
  QPushButton* stop_button = nullptr;
  QProgressBar* overall_progress = nullptr;
  QLabel* overall_status_label = nullptr;
  QProgressBar* file_progress = nullptr;
  QLabel* file_status_label = nullptr;
  QLabel* stats_label = nullptr;
  QTreeView* file_tree = nullptr;
  QPlainTextEdit* log_text = nullptr;
  QLabel* status_label = nullptr;
  QPushButton* clear_history_button = nullptr;
  QPushButton* save_settings_button = nullptr;
  QPushButton* load_settings_button = nullptr;

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  // The window's rows, top to bottom: create_widgets calls one builder per
  // row in this order, which is the order the Tab key follows them.
  void create_widgets();
  QGroupBox* create_settings_box(QWidget* parent, const ConversionSettings& settings);
  void add_encoder_rows(QGridLayout* grid, QGroupBox* settings_box, const ConversionSettings& settings);
  QHBoxLayout* create_batch_buttons(QWidget* parent);
  QGroupBox* create_progress_box(QWidget* parent);
  QSplitter* create_files_and_log(QWidget* parent);
  QHBoxLayout* create_bottom_bar();
  // Heights that follow the font now in force: the least of the table and
  // the log, and the drop-down lists' own.
  void fit_minimum_heights();
  // Widths of the columns between the file's name and the Error column from
  // the texts they can show and the font in force; once, so widths the user
  // dragged survive a change of theme.
  void fit_column_widths();
  void connect_controls();
  void sync_controls();
  void set_status(const std::string& text, std::string_view colour);
  void enable_start_when_worker_ended();
  // What the window showed before a scan, put back when the scan shows no
  // result.
  struct BeforeScan {
    QString overall_text;
    int overall_value = 0;
    bool scan_enabled = true;
    bool start_enabled = false;
  };
  void scan_finished(std::optional<std::size_t> count, const BeforeScan& before);
  // Takes the application folder's lock; false when another copy holds it.
  bool claim_app_dir(const std::filesystem::path& app_dir);
  // Holds or lets go of the keep-awake request; a new batch may tell once
  // more that the computer cannot be kept awake.
  void set_keep_awake(bool awake, bool new_batch = false);

  // The encoder check as the window shows it (encoder_check_ui.cpp).
  void start_encoder_check();
  void take_encoder_result(const EncoderCheckResult& result);
  void encoder_check_done();
  void mark_encoder_entries();
  // Settles the encoder before a batch: may ask to use libx265 instead of
  // one that cannot run. False when Start has to wait for the check.
  bool confirm_encoder_before_start();
  void start_after_check();
  // Once the batch that took up the offer of libx265 has ended: selects the
  // user's own encoder and preset again, unless the user picked others
  // meanwhile.
  void end_batch_encoder_swap();

  std::unique_ptr<Dialogs> own_dialogs_;
  Dialogs* dialogs_;
  std::function<ToolCheck()> tools_present_;
  bool tools_found_ = false;
  // Why the tools found are refused (too old); empty when they are not.
  std::string tools_refusal_;
  bool check_encoders_;
  EncoderCheckRun::CheckOne check_encoder_;
  std::unique_ptr<EncoderCheckRun> encoder_check_;
  bool encoder_check_running_ = false;
  std::map<std::string, EncoderCheckResult> encoder_results_;  // kept for the run; never written
  bool start_waits_for_check_ = false;
  // Set while a batch runs with libx265 in place of the user's encoder.
  struct BatchEncoderSwap {
    std::string user_codec;
    std::string user_preset;
    std::string batch_codec;
    std::string batch_preset;
  };
  std::optional<BatchEncoderSwap> batch_encoder_swap_;
  std::filesystem::path settings_path_;
  std::shared_ptr<EngineState> state_;
  std::shared_ptr<UiPoster> poster_;
  QTimer pump_timer_;
  bool widgets_built_ = false;
  bool columns_fitted_ = false;
  bool shut_down_ = false;
  bool scanning_ = false;
  std::unique_ptr<FileLock> app_lock_;
  bool another_copy_running_ = false;

  QWidget* main_frame_ = nullptr;
  FileTableModel* file_model_ = nullptr;

  // Made at the first batch. Declared last so it goes first: its report
  // logs through state_.
  std::function<std::unique_ptr<KeepAwake>(KeepAwake::Report)> make_keep_awake_;
  std::atomic<bool> keep_awake_reported_{false};
  std::unique_ptr<KeepAwake> keep_awake_;
};

// Shows the window and runs the event loop until the window is closed; then
// gives a batch still ending at most kExitGrace to end before returning the
// event loop's result, so the program always ends soon after the close.
inline constexpr std::chrono::milliseconds kExitGrace{4500};
int run_until_closed(ZephraneGUI& window);

}  // namespace zephrane
