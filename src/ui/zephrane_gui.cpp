#include "ui/zephrane_gui.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QSlider>
#include "engine/batch.h"
#include "engine/startup.h"
#include "ffmpeg_tools/probes.h"
#include "model/history.h"
#include "model/settings_file.h"
#include "ui/to_qstring.h"
#include "ui/ui_poster.h"

namespace zephrane {

namespace {

// The slider moves in hundredths so it can stand between two whole values;
// the CQ is its position cut to an integer.
constexpr int kCqSteps = 100;

// Read-only lists still show a value the program puts in that is not one of
// their entries: it becomes one extra entry, marked so it can be dropped once
// the user picks a regular one.
constexpr int kExtraEntryRole = Qt::UserRole + 1;

void select_or_add(QComboBox* combo, const std::string& value) {
  const QString text = q(value);
  int index = combo->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive);
  if (index < 0) {
    combo->addItem(text);
    index = combo->count() - 1;
    combo->setItemData(index, true, kExtraEntryRole);
  }
  combo->setCurrentIndex(index);
  for (int i = combo->count() - 1; i >= 0; --i) {
    if (i != index && combo->itemData(i, kExtraEntryRole).toBool()) combo->removeItem(i);
  }
}

void drop_extra_entries(QComboBox* combo) {
  for (int i = combo->count() - 1; i >= 0; --i) {
    if (i != combo->currentIndex() && combo->itemData(i, kExtraEntryRole).toBool()) combo->removeItem(i);
  }
}

}  // namespace

ZephraneGUI::ZephraneGUI(GuiDependencies dependencies, QWidget* parent)
    : QMainWindow(parent),
      dialogs_(dependencies.dialogs),
      tools_present_(std::move(dependencies.tools_present)),
      check_encoders_(dependencies.check_encoders),
      check_encoder_(std::move(dependencies.check_encoder)),
      settings_path_(dependencies.app_dir / settings_file_path().filename()),
      state_(std::make_shared<EngineState>(dependencies.app_dir / _history_path().filename())),
      poster_(std::make_shared<UiPoster>(this)),
      make_keep_awake_(std::move(dependencies.keep_awake)) {
  if (dialogs_ == nullptr) {
    own_dialogs_ = std::make_unique<QtDialogs>(this);
    dialogs_ = own_dialogs_.get();
  }
  if (!tools_present_) tools_present_ = [] { return zephrane::check_tools(); };

  setWindowTitle(QStringLiteral("Zephrane - H.265/MKV Converter"));
  resize(1000, 700);
  setMinimumSize(800, 600);

  // The worker logs and ends its batch from its own thread; both reach the
  // window only as calls posted to the UI thread. Set before the files are
  // read: their failures are logged now and shown once the event loop runs,
  // when the panel exists.
  std::weak_ptr<UiPoster> poster = poster_;
  state_->logger.set_sink([poster, this](const std::string& line) {
    if (auto alive = poster.lock()) alive->post([this, line] { _log_to_gui(line); });
  });
  state_->on_finished.set([poster, this] {
    if (auto alive = poster.lock()) alive->post([this] { conversion_finished(); });
  });

  if (!claim_app_dir(dependencies.app_dir)) return;

  // No window yet: this fills the settings record only.
  load_settings();
  load_conversion_history();
  clean_leftovers_if_locked(*state_, *app_lock_);

  create_widgets();
  connect_controls();
  sync_controls();
  widgets_built_ = true;

  apply_theme();
  check_ffmpeg();
  start_encoder_check();

  pump_timer_.setSingleShot(true);
  pump_timer_.setInterval(50);
  connect(&pump_timer_, &QTimer::timeout, this, &ZephraneGUI::update_progress_from_queue);
  update_progress_from_queue();
}

ZephraneGUI::~ZephraneGUI() { shut_down(); }

void ZephraneGUI::closeEvent(QCloseEvent* event) {
  // Never refused and never waited for: the window goes at once and the
  // program follows (run_until_closed).
  shut_down();
  QMainWindow::closeEvent(event);
}

void ZephraneGUI::shut_down() {
  if (shut_down_) return;
  shut_down_ = true;
  pump_timer_.stop();
  // Cut the worker and a running scan off from the window before any widget
  // goes.
  state_->logger.set_sink({});
  state_->on_finished.set({});
  poster_->detach();
  // Kills the check's running ffmpeg and waits for its thread, a moment.
  encoder_check_.reset();

  set_keep_awake(false);
  // The same stop as the Stop button's: it starts ending the encoder and
  // returns. An encoder the worker starts after this is ended by the worker
  // itself, which sees the cleared flag. The log file still hears of it.
  const bool batch_running = state_->is_converting;
  request_stop(*state_);
  if (batch_running) log("Conversion stopped by user: the window was closed");
}

int run_until_closed(ZephraneGUI& window) {
  window.show();
  const int result = QApplication::exec();
  window.shut_down();
  // A batch that was running gets a moment to end its encoder and record the
  // file's end; the program ends then whatever it is doing, and any child
  // still alive dies with it.
  (void)wait_for_worker_end(*window.state(), kExitGrace);
  // A worker still at work past the grace is ended with the program, and
  // the lines its log holds back with it: these are written now.
  window.state()->logger.flush();
  return result;
}

// --- control variables -----------------------------------------------------

std::string ZephraneGUI::source_path_var() const { return source_entry->text().toStdString(); }
void ZephraneGUI::set_source_path_var(const std::string& path) { source_entry->setText(q(path)); }

std::string ZephraneGUI::codec_var() const { return codec_combo->currentText().toStdString(); }
void ZephraneGUI::set_codec_var(const std::string& codec) { select_or_add(codec_combo, codec); }

int ZephraneGUI::cq_var() const { return cq_slider->value() / kCqSteps; }
void ZephraneGUI::set_cq_var(int cq) { cq_slider->setValue(cq * kCqSteps); }

std::string ZephraneGUI::preset_var() const { return preset_combo->currentText().toStdString(); }
void ZephraneGUI::set_preset_var(const std::string& preset) { select_or_add(preset_combo, preset); }

std::string ZephraneGUI::audio_codec_var() const { return audio_combo->currentText().toStdString(); }
void ZephraneGUI::set_audio_codec_var(const std::string& audio_codec) { select_or_add(audio_combo, audio_codec); }

bool ZephraneGUI::dry_run_var() const { return dry_run_check->isChecked(); }
void ZephraneGUI::set_dry_run_var(bool on) { dry_run_check->setChecked(on); }

bool ZephraneGUI::delete_original_var() const { return delete_original_check->isChecked(); }
void ZephraneGUI::set_delete_original_var(bool on) { delete_original_check->setChecked(on); }

bool ZephraneGUI::reencode_h265_var() const { return reencode_h265_check->isChecked(); }
void ZephraneGUI::set_reencode_h265_var(bool on) { reencode_h265_check->setChecked(on); }

bool ZephraneGUI::dark_mode_var() const { return dark_mode_check->isChecked(); }
void ZephraneGUI::set_dark_mode_var(bool on) { dark_mode_check->setChecked(on); }

bool ZephraneGUI::skip_already_converted_var() const { return skip_already_converted_check->isChecked(); }
void ZephraneGUI::set_skip_already_converted_var(bool on) { skip_already_converted_check->setChecked(on); }

void ZephraneGUI::sync_controls() {
  ControlValues values;
  values.source_path = source_path_var();
  values.codec = codec_var();
  values.cq = cq_var();
  values.preset = preset_var();
  values.audio_codec = audio_codec_var();
  values.dry_run = dry_run_var();
  values.delete_original = delete_original_var();
  values.reencode_h265 = reencode_h265_var();
  values.dark_mode = dark_mode_var();
  values.skip_already_converted = skip_already_converted_var();
  state_->controls.set(std::move(values));
}

void ZephraneGUI::connect_controls() {
  connect(source_entry, &QLineEdit::textChanged, this, [this] { sync_controls(); });
  for (QComboBox* combo : {codec_combo, preset_combo, audio_combo}) {
    connect(combo, &QComboBox::currentTextChanged, this, [this] { sync_controls(); });
    // A regular entry picked by the user replaces a value the program put in.
    connect(combo, &QComboBox::activated, this, [combo] { drop_extra_entries(combo); });
  }
  // Only a selection by the user applies the libx265 preset rule.
  connect(codec_combo, &QComboBox::activated, this, [this] { on_codec_change(); });
  connect(cq_slider, &QSlider::valueChanged, this, [this] {
    cq_label->setText(QStringLiteral("CQ: %1").arg(cq_var()));
    sync_controls();
  });
  for (QCheckBox* box : {dry_run_check, delete_original_check, reencode_h265_check, dark_mode_check,
                         skip_already_converted_check}) {
    connect(box, &QCheckBox::toggled, this, [this] { sync_controls(); });
  }
  // The user's click switches the theme; Load Settings sets the box and then
  // applies the theme itself.
  connect(dark_mode_check, &QCheckBox::clicked, this, [this] { toggle_dark_mode(); });
}

// --- small handlers ---------------------------------------------------------

void ZephraneGUI::browse_source() {
  if (auto folder = dialogs_->choose_folder("Select Source Directory")) set_source_path_var(*folder);
}

void ZephraneGUI::on_codec_change() {
  if (codec_var() == codec_value(CodecType::SOFTWARE)) set_preset_var("medium");
}

void ZephraneGUI::log(const std::string& message) { state_->log(message); }

const Palette& ZephraneGUI::_theme() const { return palette_for(state_->settings.get().dark_mode); }

void ZephraneGUI::check_ffmpeg() {
  const ToolCheck check = tools_present_();
  tools_found_ = check.usable();
  if (!check.found) {
    set_status("Error - FFmpeg not found in PATH", _theme().error);
    dialogs_->error("FFmpeg Not Found",
                    "FFmpeg and ffprobe must be installed and in your PATH.\n"
                    "Download from: https://ffmpeg.org/download.html");
    return;
  }
  // The versions follow the status's own words, which stay as they were; a
  // stand-in that names no version adds nothing.
  const std::string versions = check.ffmpeg_version.empty() && check.ffprobe_version.empty()
                                   ? std::string()
                                   : " (" + tool_versions_text(check) + ")";
  tools_refusal_ = check.refusal;
  if (!tools_refusal_.empty()) {
    log("FFmpeg too old: " + tools_refusal_);
    set_status("Error - FFmpeg too old" + versions, _theme().error);
    show_tools_refusal();
    return;
  }
  if (!versions.empty()) log("FFmpeg detected: " + tool_versions_text(check));
  set_status("Ready - FFmpeg detected" + versions, _theme().success);
}

void ZephraneGUI::show_tools_refusal() {
  dialogs_->error("FFmpeg Too Old", tools_refusal_ +
                                        ".\nPut a newer FFmpeg in your PATH and start Zephrane again.\n"
                                        "Download from: https://ffmpeg.org/download.html");
}

}  // namespace zephrane
