// Save Settings, Load Settings, the history at start-up and Clear conversion
// history through the window, and the one copy per application folder.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <nlohmann/json.hpp>

#include "model/leftover_record.h"
#include "model/settings_file.h"
#include "platform/file_identity.h"
#include "platform/paths.h"
#include "platform/platform.h"
#include "support/permissions.h"
#include "ui_fixture.h"

namespace zephrane::testing {
namespace {

// Adds two helpers to the window fixture: a snapshot of all controls, and the text that an action
// prints to the console.
class SettingsUiTest : public GuiTest {
 protected:
  // Reads the window's own accessors and not state()->controls, so a test can compare the two. The
  // result is a value and stays as it was when the controls change later.
  ControlValues controls(ZephraneGUI& w) {
    ControlValues values;
    values.source_path = w.source_path_var();
    values.codec = w.codec_var();
    values.cq = w.cq_var();
    values.preset = w.preset_var();
    values.audio_codec = w.audio_codec_var();
    values.dry_run = w.dry_run_var();
    values.delete_original = w.delete_original_var();
    values.reencode_h265 = w.reencode_h265_var();
    values.dark_mode = w.dark_mode_var();
    values.skip_already_converted = w.skip_already_converted_var();
    return values;
  }

  // Runs `action` and returns what it printed to standard output.
  template <typename Action>
  std::string console_of(Action action) {
    ::testing::internal::CaptureStdout();
    // GoogleTest allows one capture of standard output at a time, so an action passed in here must
    // not start its own.
    action();
    return ::testing::internal::GetCapturedStdout();
  }
};

// A missing file is no error: the button leaves no console line, no dialog and no changed control.
TEST_F(SettingsUiTest, WithoutAFileLoadSettingsDoesNothingVisible) {
  ZephraneGUI& w = open_window();
  const ControlValues before = controls(w);
  const std::string printed = console_of([&] { w.load_settings_button->click(); });
  EXPECT_EQ(printed, "");
  EXPECT_EQ(controls(w), before);
  EXPECT_TRUE(dialogs_.shown.empty());
}

// The file is written before the window opens, so these values come from the load at start-up and
// no button is needed.
TEST_F(SettingsUiTest, AFileWithOnlyCqLoadsItAndTheDefaults) {
  dir_.write("converter_settings.json", R"({"cq": 30})");
  ZephraneGUI& w = open_window();
  EXPECT_EQ(w.cq_var(), 30);
  // The slider works in hundredths of a CQ step, so 30 stands at 3000.
  EXPECT_EQ(w.cq_slider->value(), 3000);
  EXPECT_EQ(w.cq_label->text(), QStringLiteral("CQ: 30"));
  // Default values with only the CQ changed: a key that is missing from the file takes its
  // default. The window's controls and the shared copy must both agree with this.
  ControlValues expected;
  expected.cq = 30;
  EXPECT_EQ(controls(w), expected);
  EXPECT_EQ(w.state()->controls.get(), expected);
  EXPECT_TRUE(w.state()->settings.get().delete_original);
  EXPECT_TRUE(dialogs_.shown.empty());
}

// The file appears only after the window has opened, so nothing but the button can bring these
// values in. They have to arrive in three places: the controls, the settings record and the shared
// control values.
TEST_F(SettingsUiTest, LoadSettingsPutsTheFileIntoTheControls) {
  ZephraneGUI& w = open_window();
  dir_.write("converter_settings.json", R"({"cq": 20, "source_path": "/films", "audio_codec": "opus",
                                           "dry_run": true, "skip_already_converted": false})");
  w.load_settings_button->click();
  EXPECT_EQ(w.cq_label->text(), QStringLiteral("CQ: 20"));
  EXPECT_EQ(w.source_path_var(), "/films");
  EXPECT_EQ(w.audio_codec_var(), "opus");
  EXPECT_TRUE(w.dry_run_var());
  EXPECT_FALSE(w.skip_already_converted_var());
  EXPECT_EQ(w.state()->settings.get().source_path, "/films");
  EXPECT_EQ(w.state()->controls.get().cq, 20);
  EXPECT_TRUE(dialogs_.shown.empty());
}

TEST_F(SettingsUiTest, SavingThenLoadingGivesBackTheSameControls) {
  ZephraneGUI& w = open_window();
  w.set_source_path_var("/v/\xC3\xA9t\xC3\xA9");
  // A key press counts as the user's choice and brings the preset medium along with libx265. An
  // encoder loaded from a file does not do that.
  QTest::keyClick(w.codec_combo, Qt::Key_End);  // libx265, preset medium
  w.set_cq_var(27);
  QTest::keyClick(w.audio_combo, Qt::Key_Down);
  w.dry_run_check->click();
  w.delete_original_check->click();
  w.reencode_h265_check->click();
  w.skip_already_converted_check->click();
  // Taken after the last change, as the yardstick for the load and for the reopened window below.
  const ControlValues saved = controls(w);
  const ConversionSettings record_before = w.state()->settings.get();

  w.save_settings_button->click();
  ASSERT_EQ(dialogs_.shown.size(), 1u);
  EXPECT_EQ(dialogs_.shown[0], (ShownDialog{"information", "Settings", "Settings saved successfully"}));
  EXPECT_EQ(w.state()->settings.get(), record_before);  // saving leaves the record alone

  const auto json = nlohmann::json::parse(read_bytes(settings_file()));
  EXPECT_EQ(json["codec"], "libx265");
  EXPECT_EQ(json["preset"], "medium");
  EXPECT_EQ(json["cq"], 27);
  // The log path has no control in this snapshot; it comes from the settings record. A save
  // therefore has to merge the controls with the record and not write the controls alone.
  EXPECT_EQ(json["log_path"], record_before.log_path);

  // Change everything back, then load.
  w.set_source_path_var("/elsewhere");
  // The values now differ from the saved ones, so the load has something to bring back, including
  // the preset beside the encoder.
  w.set_codec_var("hevc_nvenc");
  w.set_cq_var(19);
  w.set_preset_var("slow");
  w.dry_run_check->click();
  w.load_settings_button->click();
  EXPECT_EQ(controls(w), saved);
  EXPECT_EQ(w.state()->controls.get(), saved);

  // And a fresh window starts from the file too.
  ZephraneGUI& again = reopen_window();
  EXPECT_EQ(controls(again), saved);
}

TEST_F(SettingsUiTest, DarkModeLoadedByTheButtonTurnsTheWindowDark) {
  ZephraneGUI& w = open_window();
  w.show();
  dir_.write("converter_settings.json", R"({"dark_mode": true})");
  w.load_settings_button->click();
  EXPECT_TRUE(w.dark_mode_var());
  EXPECT_TRUE(w.state()->settings.get().dark_mode);
  const QImage frame = render(w.centralWidget());
  // A point near the corner of the frame, where only the background is painted. Its colour shows
  // that the palette was applied to the widgets and not just recorded as a setting.
  EXPECT_EQ(frame.pixelColor(3, 3), colour(THEME_DARK.frame_bg));
  const QImage log = render(w.log_text->viewport());
  // The far corner of the log is clear of text, and it uses the palette's entry background, a
  // different field from the frame's.
  EXPECT_EQ(log.pixelColor(log.width() - 3, log.height() - 3), colour(THEME_DARK.entry_bg));
}

TEST_F(SettingsUiTest, AFileThatIsNotJsonLeavesEverythingWithAConsoleLine) {
  ZephraneGUI& w = open_window();
  // A CQ and a path that are not the defaults, so that a failed load which fell back to defaults
  // would be noticed.
  w.set_cq_var(26);
  w.set_source_path_var("/kept");
  const ControlValues before = controls(w);
  const ConversionSettings record = w.state()->settings.get();
  dir_.write("converter_settings.json", "not json {");
  const std::string printed = console_of([&] { w.load_settings_button->click(); });
  // rfind with position 0 looks only at the start of the text, so a result of 0 means that it
  // begins with this prefix.
  EXPECT_EQ(printed.rfind("Failed to load settings: ", 0), 0u) << printed;
  EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 1);
  // The printed line ends in a line break and the panel's message does not, so the last character
  // is cut off before the two are compared.
  EXPECT_TRUE(wait_until([&] { return panel_has(printed.substr(0, printed.size() - 1)); }));
  EXPECT_EQ(controls(w), before);
  EXPECT_EQ(w.state()->settings.get(), record);
  EXPECT_TRUE(dialogs_.shown.empty());
}

// Logged before the window exists, shown in the panel and kept in the log
// file once it does: a desktop user never sees the console.
TEST_F(SettingsUiTest, AStartUpWithABrokenFileSaysSoInThePanelAndKeepsTheDefaults) {
  // Valid JSON, but an array and not an object, so this load fails on the shape of the data where
  // the test above fails on the syntax.
  dir_.write("converter_settings.json", "[1, 2]");
  std::string printed = console_of([&] { open_window(); });
  EXPECT_EQ(printed.rfind("Failed to load settings: ", 0), 0u) << printed;
  // Opening a window may print more than this report, so only the first line is compared.
  const std::string line = printed.substr(0, printed.find('\n'));
  EXPECT_TRUE(wait_until([&] { return panel_has(line); })) << line;
  // The line came up during start-up, before there was a panel to show it, and still has to be in
  // the file that the settings name as the log.
  EXPECT_NE(read_bytes(path_from_utf8(window_->state()->settings.log_path())).find(line), std::string::npos);
  EXPECT_EQ(controls(*window_), ControlValues{});
}

TEST_F(SettingsUiTest, ASaveIntoAnUnwritablePlaceShowsTheErrorAndChangesNothing) {
  // A folder beneath a regular file cannot be made, not even by root.
  dir_.write("plain-file", "x");
  // This window is built by hand because it needs an application folder of its own. The tool check
  // reports success and the encoder check is off, so that the save is what raises the one dialog.
  GuiDependencies dependencies;
  dependencies.dialogs = &dialogs_;
  dependencies.app_dir = dir_.path() / "plain-file" / "app";
  dependencies.tools_present = [] { return ToolCheck{true, {}, {}, {}}; };
  dependencies.check_encoders = false;
  ZephraneGUI w(std::move(dependencies));
  w.set_cq_var(31);
  const ConversionSettings record = w.state()->settings.get();

  w.save_settings_button->click();
  ASSERT_EQ(dialogs_.shown.size(), 1u);
  EXPECT_EQ(dialogs_.shown[0].kind, "error");
  EXPECT_EQ(dialogs_.shown[0].title, "Error");
  EXPECT_EQ(dialogs_.shown[0].text.rfind("Failed to save settings: ", 0), 0u) << dialogs_.shown[0].text;
  // Longer than the bare prefix: a reason has to follow it.
  EXPECT_GT(dialogs_.shown[0].text.size(), std::string("Failed to save settings: ").size());
  EXPECT_EQ(w.state()->settings.get(), record);
  // The unsaved value stays in the control, so the user can try again without entering it anew.
  EXPECT_EQ(w.cq_var(), 31);
}

TEST_F(SettingsUiTest, APresetOrEncoderThatIsNoEntryIsShownAndKept) {
  // p7 is not among the preset entries. It must be shown and kept all the same, not replaced by a
  // default.
  dir_.write("converter_settings.json", R"({"preset": "p7", "codec": "libx265"})");
  ZephraneGUI& w = open_window();
  // The libx265 rule is the user's: a loaded encoder leaves the loaded preset.
  EXPECT_EQ(w.preset_var(), "p7");
  EXPECT_EQ(w.codec_var(), "libx265");
  EXPECT_EQ(w.state()->controls.get().preset, "p7");

  dir_.write("converter_settings.json", R"({"preset": "p4", "codec": "h264_nvenc"})");
  w.load_settings_button->click();
  EXPECT_EQ(w.preset_var(), "p4");
  EXPECT_EQ(w.codec_var(), "h264_nvenc");
  // p7 was loaded before p4, so six and not seven entries show that a newly loaded value takes the
  // place of the earlier one.
  EXPECT_EQ(w.preset_combo->count(), 6);  // the five entries and the loaded value

  w.save_settings_button->click();
  const auto json = nlohmann::json::parse(read_bytes(settings_file()));
  EXPECT_EQ(json["preset"], "p4");
  EXPECT_EQ(json["codec"], "h264_nvenc");
}

using HistoryUiTest = GuiTest;

TEST_F(HistoryUiTest, ClearingEmptiesTheFileLogsAndTells) {
  dir_.write("conversion_history.json", R"({"version": 1, "entries": {"/v/a.mkv": {"codec": "libx265", "cq": 24,
      "preset": "slow", "audio_codec": "copy", "converted_at": "2024-05-01T14:03:07"}}})");
  ZephraneGUI& w = open_window();
  // Makes sure that there is a record to clear; otherwise the zero below would prove nothing.
  ASSERT_EQ(w.state()->history.size(), 1u);

  w.clear_history_button->click();
  EXPECT_EQ(w.state()->history.size(), 0u);
  ASSERT_EQ(dialogs_.shown.size(), 1u);
  EXPECT_EQ(dialogs_.shown[0],
            (ShownDialog{"information", "Conversion history", "Conversion history has been cleared."}));
  EXPECT_TRUE(wait_until([&] { return panel_has("Conversion history cleared."); }));
  // Clearing does not delete the file: it is rewritten with its version and an empty set of
  // entries.
  const auto json = nlohmann::json::parse(read_bytes(history_file()));
  EXPECT_EQ(json, nlohmann::json::parse(R"({"version": 1, "entries": {}})"));
}

// Start-up only reports the broken file and goes on with an empty history. The file is set aside
// when something is saved, and here the clear is that save.
TEST_F(HistoryUiTest, ABrokenHistoryFileIsReportedAtStartUpAndKeptBesideAtTheNextSave) {
  dir_.write("conversion_history.json", "{broken");
  ::testing::internal::CaptureStdout();
  ZephraneGUI& w = open_window();
  const std::string printed = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(printed.rfind("Failed to load conversion history: ", 0), 0u) << printed;
  const std::string line = printed.substr(0, printed.find('\n'));
  EXPECT_TRUE(line.ends_with(" (it will be kept as conversion_history.json.corrupt when the history is next saved)"))
      << line;
  EXPECT_TRUE(wait_until([&] { return panel_has(line); })) << line;
  EXPECT_EQ(w.state()->history.size(), 0u);

  w.clear_history_button->click();
  // The copy holds the exact bytes of the broken file, so nothing that might still be rescued is
  // lost, and a valid file takes its place.
  EXPECT_EQ(read_bytes(dir_.path() / "conversion_history.json.corrupt"), "{broken");
  EXPECT_EQ(nlohmann::json::parse(read_bytes(history_file())), nlohmann::json::parse(R"({"version": 1, "entries": {}})"));
}

// Unlike a file with broken contents, one that cannot be read at all is not set aside: what it
// holds is unknown, so later saves have to leave it alone.
TEST_F(HistoryUiTest, AHistoryThatCannotBeReadIsReportedAndNeverSavedOver) {
  // A folder cannot be read as a file on any platform.
  dir_.write("conversion_history.json/inside", "keep");
  ::testing::internal::CaptureStdout();
  ZephraneGUI& w = open_window();
  const std::string printed = ::testing::internal::GetCapturedStdout();
  const std::string line = printed.substr(0, printed.find('\n'));
  EXPECT_EQ(line.rfind("Failed to load conversion history: ", 0), 0u) << line;
  EXPECT_TRUE(line.ends_with(" (the file is left as it is and will not be saved over while the program runs)"))
      << line;
  EXPECT_TRUE(wait_until([&] { return panel_has(line); })) << line;

  // The map is emptied, but the save is refused because of the failed load, and the log line names
  // the file that keeps its records.
  w.clear_history_button->click();
  EXPECT_TRUE(wait_until([&] {
    return panel_has("Conversion history cleared for this run only; " + path_to_utf8(history_file()) +
                     " was not changed");
  }));
  EXPECT_EQ(read_bytes(history_file() / "inside"), "keep");
}

// Clear empties the map whatever happens to the file, but says so when the
// file keeps its records: they come back at the next start.
TEST_F(HistoryUiTest, AClearThatCannotChangeTheFileSaysSoAndWhy) {
  const std::string kRecords = R"({"version": 1, "entries": {"/v/a.mkv": {"codec": "libx265", "cq": 24,
      "preset": "slow", "audio_codec": "copy", "converted_at": "2024-05-01T14:03:07"}}})";
  // One way for a clear to miss the file. The loop runs before_open, opens the window, runs
  // after_open, clears, and then calls intact. `loaded` tells the kinds apart: 0 if the file could
  // not be read at start-up, 1 if it was read and became unwritable afterwards.
  struct Case {
    const char* name;
    std::size_t loaded;                   // records in the map before the clear
    std::function<void()> before_open;    // makes the file unreadable, or nothing
    std::function<void()> after_open;     // makes the file unwritable, or nothing
    std::function<std::string()> intact;  // what is in the file's place afterwards
    std::string expected;
    const char* why;  // in the dialog and the log
    const char* remedy;
    bool needs_permissions;
  };
  const std::filesystem::path folder_file = history_file() / "inside";
  // The folder comes first, because the file cannot be reached or changed while its folder denies
  // access. The file gets its permissions back only if it is a regular file, since in some cases a
  // folder stands in its place.
  const auto make_writable = [this] {
    std::filesystem::permissions(dir_.path(), std::filesystem::perms::owner_all, std::filesystem::perm_options::add);
    if (std::filesystem::is_regular_file(history_file())) {
      std::filesystem::permissions(history_file(), std::filesystem::perms::owner_read |
                                                       std::filesystem::perms::owner_write);
    }
  };
  const std::vector<Case> cases{
      // A folder can be read as a file by no one, not even root.
      {"unreadable at start-up: a folder in its place", 0, [&] { dir_.write("conversion_history.json/inside", "keep"); },
       [] {}, [&] { return read_bytes(folder_file); }, "keep",
       "the history file could not be read when it was loaded (", "make the file readable and restart Zephrane",
       false},
      {"unreadable at start-up: no read permission", 0,
       [&] {
         dir_.write("conversion_history.json", kRecords);
         std::filesystem::permissions(history_file(), std::filesystem::perms::none);
       },
       [] {}, [&] { make_writable(); return read_bytes(history_file()); }, kRecords,
       "the history file could not be read when it was loaded (", "make the file readable and restart Zephrane",
       true},
      // Read at start-up, then something took the file's place: a file cannot
      // replace a folder, not even for root.
      {"unwritable: a folder in its place since start-up", 1, [&] { dir_.write("conversion_history.json", kRecords); },
       [&] {
         // The file has to go first: no folder can be made at a path that a file occupies.
         std::filesystem::remove(history_file());
         dir_.write("conversion_history.json/inside", "keep");
       },
       [&] { return read_bytes(folder_file); }, "keep", "", "make the file and its folder writable", false},
      {"unwritable: a folder without write permission", 1, [&] { dir_.write("conversion_history.json", kRecords); },
       [&] {
         // Only the folder loses its write permission and the file keeps its own. The clear is
         // expected to fail all the same, so a save must need to change the folder's entries and
         // not just the file's contents.
         std::filesystem::permissions(dir_.path(), std::filesystem::perms::owner_write,
                                      std::filesystem::perm_options::remove);
       },
       [&] { make_writable(); return read_bytes(history_file()); }, kRecords, "",
       "make the file and its folder writable", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Where permissions do not bind the user, such a case could not fail as intended and is passed
    // over, unless the run demands permissions, which makes the skip itself a failure.
    if (c.needs_permissions && !write_permission_is_enforced()) {  // root reads and writes anything
      EXPECT_FALSE(permissions_required()) << "permissions are required but not enforced";
      continue;
    }
    // The window of the last round has to go before a new one opens: two on the same folder would
    // make the new one refuse as a second copy.
    window_.reset();
    std::filesystem::remove_all(history_file());
    dialogs_.shown.clear();
    c.before_open();
    ::testing::internal::CaptureStdout();  // the start-up report of an unreadable file
    ZephraneGUI& w = open_window();
    ::testing::internal::GetCapturedStdout();
    ASSERT_EQ(w.state()->history.size(), c.loaded);
    c.after_open();

    w.clear_history_button->click();
    // Called before the checks, because it also restores the permissions. A failed ASSERT further
    // down then cannot leave a locked folder behind.
    const std::string contents = c.intact();
    EXPECT_EQ(w.state()->history.size(), 0u);
    EXPECT_EQ(contents, c.expected);
    ASSERT_EQ(dialogs_.shown.size(), 1u);
    const ShownDialog& shown = dialogs_.shown[0];
    EXPECT_EQ(shown.kind, "warning");
    EXPECT_EQ(shown.title, "Conversion history");
    const std::string file = path_to_utf8(history_file());
    const std::string opening =
        "The conversion history has been cleared for this run only.\n\nThe history file was not changed: ";
    ASSERT_EQ(shown.text.rfind(opening, 0), 0u) << shown.text;
    // Cuts out the reason, which stands between the opening and the full stop that is followed by
    // a line break and the file's path. The position found, less the length of the opening, is the
    // length of the reason.
    const std::string why = shown.text.substr(opening.size(), shown.text.find(".\n" + file) - opening.size());
    EXPECT_EQ(why.rfind(c.why, 0), 0u) << why;
    // Two cases expect no particular prefix, so for them this asks for any text at all; for the
    // others it asks for something after the bracket.
    EXPECT_GT(why.size(), std::string(c.why).size()) << "the reason is named: " << why;
    EXPECT_NE(shown.text.find(".\n" + file + "\n\nThe next time Zephrane starts, it reads the history from that "
                              "file again. To clear it for good, " + c.remedy),
              std::string::npos)
        << shown.text;
    // The log has to give the same reason as the dialog, word for word.
    EXPECT_TRUE(wait_until([&] { return panel_has("Failed to save conversion history: " + why); })) << why;
    EXPECT_TRUE(panel_has("Conversion history cleared for this run only; " + file + " was not changed"));
    EXPECT_FALSE(panel_has("Conversion history cleared."));
  }
}

// A second copy on the same application folder says so and ends, writing no
// file: no settings, no history, no log line.
using SingleCopyTest = GuiTest;

TEST_F(SingleCopyTest, ASecondCopyOnTheSameFolderRefusesAndTouchesNothing) {
  dir_.write("converter_settings.json", R"({"cq": 30})");
  dir_.write("conversion_history.json", R"({"version": 1, "entries": {}})");
  ZephraneGUI& first = open_window();
  // Lets the first window finish what it has posted, so that its own late writes do not pass for
  // changes made by the second copy.
  QApplication::processEvents();
  const std::filesystem::path log_file = path_from_utf8(first.state()->settings.log_path());
  // Lists every entry below the folder as path and contents, so that a new, removed or altered
  // file changes the result. The order of a directory walk is unspecified, hence the sort. The log
  // file is added separately, since its path comes from the settings and may lie elsewhere.
  const auto snapshot = [&] {
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_.path())) {
      files.push_back(path_to_utf8(entry.path()) + "=" + (entry.is_regular_file() ? read_bytes(entry.path()) : ""));
    }
    std::sort(files.begin(), files.end());
    std::error_code ec;
    files.push_back(std::filesystem::exists(log_file, ec) ? read_bytes(log_file) : "no log file");
    return files;
  };
  const auto before = snapshot();

  // The second copy gets its own recorder. The fixture's can then show that the first window
  // raised no dialog.
  RecordingDialogs second_dialogs;
  GuiDependencies dependencies;
  dependencies.dialogs = &second_dialogs;
  dependencies.app_dir = dir_.path();
  dependencies.tools_present = [] { return ToolCheck{true, {}, {}, {}}; };
  // The refusal happens in the constructor: the dialog has been shown when it returns, and the
  // object exists but reports another copy. Its owner has to ask for that and close it.
  auto second = std::make_unique<ZephraneGUI>(std::move(dependencies));
  EXPECT_TRUE(second->another_copy_running());
  ASSERT_EQ(second_dialogs.shown.size(), 1u);
  EXPECT_EQ(second_dialogs.shown[0],
            (ShownDialog{"error", "Zephrane Is Already Running",
                         "Another copy of Zephrane is already running from " + path_to_utf8(dir_.path()) +
                             ".\nOnly one copy can run at a time; this one will now close."}));
  // Events are processed both before and after the second copy is destroyed, so that anything it
  // posted would run and show in the snapshot.
  QApplication::processEvents();
  second.reset();
  QApplication::processEvents();
  EXPECT_EQ(snapshot(), before);
  EXPECT_FALSE(first.another_copy_running());
  EXPECT_TRUE(dialogs_.shown.empty());

  // Once the first has closed, the next copy runs.
  ZephraneGUI& next = reopen_window();
  EXPECT_FALSE(next.another_copy_running());
  // 30 comes from the settings file written at the beginning, so this copy went through the normal
  // start-up.
  EXPECT_EQ(next.cq_var(), 30);
  EXPECT_TRUE(dialogs_.shown.empty());
}

// What a crash left in the middle of an encode is removed when the window
// starts, with a log line, and only by the copy that holds the folder's
// lock: one that closes because another runs touches nothing.
TEST_F(GuiTest, StartUpRemovesWhatACrashLeftOnlyUnderTheLock) {
  const std::filesystem::path temp = dir_.write("videos/clip.tmp.mkv", "half an encode");
  std::string error;
  // The record keeps the identity of the file beside its path, so it has to be taken from the
  // finished file before the entry is put.
  const std::optional<FileIdentity> identity = file_identity(temp, error);
  ASSERT_TRUE(identity.has_value()) << error;
  LeftoverRecord record(dir_.path() / "leftover_outputs.json");
  ASSERT_EQ(record.put({path_to_utf8(temp), LeftoverEntry::State::Writing, *identity}), std::nullopt);

  {
    // The test holds the lock itself in place of a running copy. The inner block sets how long:
    // the lock is released at its closing brace, and only then can the second window get it.
    const FileLock other(dir_.path() / "zephrane.lock");
    ASSERT_EQ(other.state(), FileLock::State::Held);
    ZephraneGUI& refused = open_window();
    EXPECT_TRUE(refused.another_copy_running());
    EXPECT_EQ(read_bytes(temp), "half an encode");
    // Closed while the lock is still held, so the refused window never has a chance to take it
    // over.
    window_.reset();
  }
  dialogs_.shown.clear();
  open_window();
  EXPECT_FALSE(std::filesystem::exists(temp));
  EXPECT_TRUE(panel_has("Removed " + path_to_utf8(temp) + ", left by a conversion that did not finish"));
  // A new object reads the record back from disk. No entry may be left, or the next start would
  // look for the removed file again.
  LeftoverRecord after(dir_.path() / "leftover_outputs.json");
  ASSERT_EQ(after.load(), std::nullopt);
  EXPECT_TRUE(after.entries().empty());
}

}  // namespace
}  // namespace zephrane::testing
