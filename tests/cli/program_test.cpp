// zephrane-cli run as a user runs it: the built program started as a child
// with no display, on folders of tiny clips made by the real ffmpeg, or of
// stand-in files for the fake tools where the real ones cannot show a
// behaviour on demand (a file that fails, an encode that runs until it is
// stopped).
#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <utility>
#include <sstream>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#endif

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "engine/engine_fixture.h"
#include "platform/paths.h"
#include "platform/platform.h"
#include "model/settings_file.h"
#include "process/process.h"

namespace zephrane::testing {
namespace {

namespace fs = std::filesystem;

struct CliResult {
  int status = -1;
  std::string out;
  std::string err;
};

std::string file_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Every file beneath `folder`, relative, sorted, with its size.
std::vector<std::string> tree_of(const fs::path& folder) {
  std::vector<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    files.push_back(path_to_utf8(fs::relative(entry.path(), folder)) + " " + std::to_string(entry.file_size()));
  }
  std::sort(files.begin(), files.end());
  return files;
}

// The ids of the ffmpeg runs the log names ("FFmpeg process started (PID: 123)").
std::vector<std::int64_t> encoder_pids(const std::string& log) {
  std::vector<std::int64_t> pids;
  const std::string mark = "FFmpeg process started (PID: ";
  for (std::size_t at = log.find(mark); at != std::string::npos; at = log.find(mark, at + 1)) {
    pids.push_back(std::stoll(log.substr(at + mark.size())));
  }
  return pids;
}

#ifdef _WIN32
// Ctrl+C as the user gives it, under Wine. A console's Ctrl+C reaches only
// the programs attached to that console (GenerateConsoleCtrlEvent fails
// under Wine, which gives the tests no console), but Wine turns a SIGINT to
// a program's process into the Ctrl+C event its console handlers get, as a
// console's Ctrl+C does. The host's pkill sends it; Wine starts a host
// program named by its Z: path. `token`, a name only the child's command
// line holds, picks the process.
void send_interrupt(Process&, const std::string& token) {
  if (!fs::exists(L"Z:\\bin\\sh")) GTEST_SKIP() << "Ctrl+C is sent to a child only under Wine";
  std::wstring command = L"Z:\\bin\\sh -c \"pkill -INT -f '[z]ephrane-cli.*";
  command += std::wstring(token.begin(), token.end()) + L"'\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info));
  WaitForSingleObject(info.hProcess, 10000);
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
}
#else
// Ctrl+C as the user gives it: SIGINT.
void send_interrupt(Process& child, const std::string&) {
  ASSERT_EQ(::kill(static_cast<pid_t>(child.pid()), SIGINT), 0);
}
#endif

class CliProgram : public EngineTest {
 protected:
  fs::path state_dir() const { return dir_.path() / "state"; }
  fs::path log_file() const { return dir_.path() / "meta" / "encode.log"; }
  std::string log_text() const { return file_text(log_file()); }

  // The arguments every run is given first: its own state folder and log.
  std::vector<std::string> with_state(std::vector<std::string> args, const fs::path& state = {}) const {
    args.insert(args.begin(), {"--state-dir", path_to_utf8(state.empty() ? state_dir() : state), "--log",
                               path_to_utf8(log_file())});
    return args;
  }

  // The settings file the window would have saved, in the state folder.
  void save_settings(const std::string& codec, bool delete_original, const fs::path& state = {}) {
    ConversionSettings settings;
    settings.codec = codec;
    settings.preset = "fast";
    settings.delete_original = delete_original;
    const fs::path folder = state.empty() ? state_dir() : state;
    fs::create_directories(folder);
    ASSERT_FALSE(write_settings_file(folder / "converter_settings.json", settings));
  }

  std::unique_ptr<Process> start(const std::vector<std::string>& args, bool input = false) {
    std::vector<std::string> argv{ZEPHRANE_CLI};
    argv.insert(argv.end(), args.begin(), args.end());
    StartOptions options;
    options.input_pipe = input;
    std::string error;
    std::unique_ptr<Process> child = Process::start(argv, options, error);
    EXPECT_TRUE(child) << error;
    return child;
  }

  CliResult run(const std::vector<std::string>& args, const std::optional<std::string>& input = std::nullopt) {
    CliResult result;
    const std::unique_ptr<Process> child = start(args, input.has_value());
    if (!child) return result;
    if (input) {
      child->write_input(*input);
      child->close_input();
    }
    // Lines as POSIX ends them: Windows ends them with "\r\n".
    const auto lf_lines = [](std::string text) {
      for (std::size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at)) text.erase(at, 1);
      return text;
    };
    result.out = lf_lines(child->read_all());
    result.status = child->wait();
    result.err = lf_lines(child->captured_stderr());
    return result;
  }

  // Reads the child's lines until one holds `part`; false at the end of its output.
  static bool read_until(Process& child, const std::string& part, std::string& seen) {
    std::string line;
    while (child.read_line(line)) {
      seen += line + "\n";
      if (contains(line, part)) return true;
    }
    return false;
  }

 private:
  // As on a server: no display to be had.
  ScopedEnv display_{"DISPLAY", std::nullopt};
  ScopedEnv wayland_{"WAYLAND_DISPLAY", std::nullopt};
};

TEST_F(CliProgram, ConvertsAFolderWithDeletionOn) {
  require_ffmpeg();
  if (IsSkipped()) return;
  put_clip(Clip::H264_MP4, "a.mp4");
  put_clip(Clip::AVI, "sub/b.avi");
  put_clip(Clip::HEVC_MKV, "c.mkv");

  const CliResult result =
      run(with_state({"--encoder", "libx265", "--preset", "fast", "--delete-original", path_to_utf8(videos())}));
  EXPECT_EQ(result.status, 0) << result.out << result.err;
  EXPECT_EQ(folder_names(), (std::vector<std::string>{"a.mkv", "c.mkv", "sub"}));
  EXPECT_TRUE(fs::exists(video("sub/b.mkv")));
  EXPECT_FALSE(fs::exists(video("sub/b.avi")));
  EXPECT_EQ(describe(video("a.mkv"))["streams"][0]["codec_name"], "hevc");

  EXPECT_TRUE(contains(result.out, "FFmpeg detected: ffmpeg ")) << result.out;
  EXPECT_TRUE(contains(result.out, "Found 3 video files in " + path_to_utf8(videos()))) << result.out;
  // In the scan's order: by extension in the settings' list, .mp4 first.
  for (const char* line : {"[1/3] a.mp4\n", "[1/3] Completed: a.mp4 (", "[2/3] Skipped: c.mkv (already H.265 MKV)\n",
                           "[3/3] Completed: b.avi ("}) {
    EXPECT_TRUE(contains(result.out, line)) << line << "\n" << result.out;
  }
  // Not a terminal: no progress redrawn in place.
  EXPECT_FALSE(contains(result.out, "\r")) << result.out;
  EXPECT_TRUE(contains(result.out, "Total: 3 | Encoded: 2 | Skipped: 1 | Failed: 0 | Space Saved: ")) << result.out;
  EXPECT_TRUE(result.err.empty()) << result.err;

  // The same records as the window's, in the state folder; the log where asked.
  EXPECT_TRUE(fs::exists(state_dir() / "conversion_history.json"));
  EXPECT_TRUE(fs::exists(state_dir() / "zephrane.lock"));
  EXPECT_TRUE(contains(log_text(), "ENCODED: a.mp4 | Saved: ")) << log_text();

  // Run again: nothing left to do.
  const CliResult again = run(with_state({"--encoder", "libx265", "--preset", "fast", path_to_utf8(videos())}));
  EXPECT_EQ(again.status, 0) << again.out << again.err;
  EXPECT_TRUE(contains(again.out, "Total: 3 | Encoded: 0 | Skipped: 3 | Failed: 0")) << again.out;
}

TEST_F(CliProgram, DryRunChangesNothing) {
  require_ffmpeg();
  if (IsSkipped()) return;
  put_clip(Clip::H264_MP4, "a.mp4");
  put_clip(Clip::WEBM, "b.webm");
  const std::vector<std::string> before = tree_of(videos());

  const CliResult result =
      run(with_state({"--dry-run", "--encoder", "libx265", "--delete-original", path_to_utf8(videos())}));
  EXPECT_EQ(result.status, 0) << result.out << result.err;
  EXPECT_EQ(tree_of(videos()), before);
  EXPECT_TRUE(contains(result.out, "dry run: nothing is changed")) << result.out;
  EXPECT_TRUE(contains(result.out, "Skipped: a.mp4 (dry run: would become a.mkv)")) << result.out;
  EXPECT_TRUE(contains(result.out, "Skipped: b.webm (dry run: would become b.mkv)")) << result.out;
  EXPECT_TRUE(contains(result.out, "Total: 2 | Encoded: 0 | Skipped: 2 | Failed: 0")) << result.out;
  EXPECT_FALSE(fs::exists(state_dir() / "conversion_history.json"));
}

TEST_F(CliProgram, AFailedFileEndsWithStatusOne) {
  use_fake_tools();
  put_fake_video("good.mp4");
  // Its copy holds a frame that cannot be decoded: the proof refuses it.
  write_fake_video(video("bad.mp4"), "h264", "2.000000", "undecodable=Invalid data found when processing input");
  save_settings("fake-quick", true);
  const CliResult result = run(with_state({path_to_utf8(videos())}));
  EXPECT_EQ(result.status, 1) << result.out << result.err;
  EXPECT_TRUE(contains(result.out, "Failed: bad.mp4 - Output cannot be decoded: Invalid data found")) << result.out;
  EXPECT_TRUE(contains(result.out, "Completed: good.mp4 (")) << result.out;
  EXPECT_TRUE(contains(result.out, "Total: 2 | Encoded: 1 | Skipped: 0 | Failed: 1 | Space Saved: ")) << result.out;
  // The refused copy is kept for a look beside its original.
  EXPECT_EQ(folder_names(), (std::vector<std::string>{"bad.mp4", "bad.tmp.mkv", "good.mkv"}));

  // An encoder that rejects its options fails every file.
  save_settings("fake-reject", true);
  put_fake_video("more.mp4");
  const CliResult rejected = run(with_state({path_to_utf8(videos())}));
  EXPECT_EQ(rejected.status, 1) << rejected.out << rejected.err;
  EXPECT_TRUE(contains(rejected.out, "Failed: more.mp4 - FFmpeg returned error code 1")) << rejected.out;
  EXPECT_TRUE(fs::exists(video("more.mp4")));
}

TEST_F(CliProgram, JsonIsOneObjectALinePerEvent) {
  use_fake_tools();
  put_fake_video("a.mp4");
  put_fake_video("b.mkv", "hevc");
  save_settings("fake-quick", true);
  const CliResult result = run(with_state({"--json", path_to_utf8(videos())}));
  EXPECT_EQ(result.status, 0) << result.out << result.err;
  std::vector<std::string> events;
  std::istringstream lines(result.out);
  std::string line;
  nlohmann::json last;
  while (std::getline(lines, line)) {
    const nlohmann::json event = nlohmann::json::parse(line, nullptr, /*allow_exceptions=*/false);
    ASSERT_TRUE(event.is_object()) << line;
    events.push_back(event["event"]);
    if (event["event"] == "file" && event["path"] == path_to_utf8(video("b.mkv"))) {
      EXPECT_EQ(event["status"], "Skipped");
      EXPECT_EQ(event["reason"], "already H.265 MKV");
    }
    if (event["event"] == "file" && event["path"] == path_to_utf8(video("a.mp4"))) {
      EXPECT_EQ(event["status"], "Completed");
      EXPECT_GT(event["original_size"].get<std::int64_t>(), event["new_size"].get<std::int64_t>());
    }
    last = event;
  }
  std::erase(events, "progress");
  EXPECT_EQ(events, (std::vector<std::string>{"tools", "settings", "listed", "start", "file", "start", "file",
                                              "totals"}));
  EXPECT_EQ(last["encoded"], 1);
  EXPECT_EQ(last["skipped"], 1);
  EXPECT_EQ(last["exit_status"], 0);
  EXPECT_EQ(last["text"].get<std::string>().rfind("Total: 2 | Encoded: 1 | Skipped: 1 | Failed: 0 | Space Saved: ", 0),
            0u);
}

TEST_F(CliProgram, ConvertsJustTheListedFiles) {
  use_fake_tools();
  put_fake_video("a.mp4");
  put_fake_video("sub/b.mp4");
  put_fake_video("c.mp4");
  fs::create_directories(videos());
  std::ofstream(video("notes.txt")) << "not a video\n";
  save_settings("fake-quick", true);
  // Relative names from the folder given, an absolute one, a Windows line
  // end, an empty line, a name twice, and a file that is no video.
  const std::string list =
      "a.mp4\r\n\nsub/b.mp4\n" + path_to_utf8(video("a.mp4")) + "\nnotes.txt\n";
  const CliResult result = run(with_state({"--files-from", "-", path_to_utf8(videos())}), list);
  EXPECT_EQ(result.status, 0) << result.out << result.err;
  EXPECT_TRUE(fs::exists(video("a.mkv")));
  EXPECT_TRUE(fs::exists(video("sub/b.mkv")));
  EXPECT_TRUE(fs::exists(video("c.mp4")));
  EXPECT_FALSE(fs::exists(video("c.mkv")));
  EXPECT_TRUE(contains(result.out, "Found 2 video files in the list on standard input")) << result.out;
  EXPECT_TRUE(contains(result.err, "Left out notes.txt: not a video by its name")) << result.err;
  EXPECT_TRUE(contains(result.err, ": listed before")) << result.err;

  // From a file, its relative names read from the current folder.
  const fs::path list_file = dir_.path() / "list.txt";
  std::ofstream(list_file) << path_to_utf8(video("c.mp4")) << "\n";
  const CliResult from_file = run(with_state({"--files-from", path_to_utf8(list_file)}));
  EXPECT_EQ(from_file.status, 0) << from_file.out << from_file.err;
  EXPECT_TRUE(fs::exists(video("c.mkv")));
}

TEST_F(CliProgram, UsageErrorsAndMissingToolsEndWithStatusTwo) {
  use_fake_tools();
  put_fake_video("a.mp4");
  const struct {
    const char* what;
    std::vector<std::string> args;
    std::optional<std::string> version;  // the fake ffmpeg's
    std::string message;
  } cases[] = {
      {"an unknown option", {"--bogus", path_to_utf8(videos())}, {}, "unknown option '--bogus'"},
      {"a wrong value", {"--cq", "40", path_to_utf8(videos())}, {}, "--cq takes a whole number from 18 to 32"},
      {"no folder", {}, {}, "no FOLDER given"},
      {"a folder that is not there", {path_to_utf8(videos() / "none")}, {}, "not a folder: "},
      {"a file for a folder", {path_to_utf8(video("a.mp4"))}, {}, "not a folder: "},
      {"a list that is not there", {"--files-from", path_to_utf8(dir_.path() / "none.txt")}, {},
       "cannot read the list "},
      {"an ffmpeg too old", {path_to_utf8(videos())}, "4.1.3", "FFmpeg too old: "},
  };
  for (const auto& c : cases) {
    std::optional<ScopedEnv> version;
    if (c.version) version.emplace("FAKE_FFMPEG_VERSION", *c.version);
    const CliResult result = run(with_state(c.args));
    EXPECT_EQ(result.status, 2) << c.what << "\n" << result.out << result.err;
    EXPECT_TRUE(contains(result.err, c.message)) << c.what << "\n" << result.err;
  }
  // No ffmpeg at all on the search path.
  {
    ScopedEnv path("PATH", path_to_utf8(dir_.path()));
    const CliResult result = run(with_state({path_to_utf8(videos())}));
    EXPECT_EQ(result.status, 2) << result.out << result.err;
    EXPECT_TRUE(contains(result.err, "FFmpeg not found in PATH")) << result.err;
  }
  // Another copy holds the state folder.
  {
    fs::create_directories(state_dir());
    const FileLock held(state_dir() / "zephrane.lock");
    ASSERT_EQ(held.state(), FileLock::State::Held);
    const CliResult result = run(with_state({path_to_utf8(videos())}));
    EXPECT_EQ(result.status, 2) << result.out << result.err;
    EXPECT_TRUE(contains(result.err, "--state-dir")) << result.err;
  }
  EXPECT_EQ(folder_names(), (std::vector<std::string>{"a.mp4"}));
  // --help says it all, on standard output, and succeeds.
  const CliResult help = run({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_TRUE(contains(help.out, "--files-from FILE")) << help.out;
}

// Ctrl+C and its kin while the encoder runs: the encode is stopped as Stop
// stops it, and the program ends at once with 130, leaving no ffmpeg.
TEST_F(CliProgram, AnInterruptStopsTheEncodeAndKeepsTheOriginal) {
  use_fake_tools();
  const std::string token = path_to_utf8(dir_.path().filename());
#ifdef _WIN32
  const std::vector<std::pair<std::string, std::function<void(Process&)>>> interrupts{
      {"Ctrl+C", [&](Process& child) { send_interrupt(child, token); }}};
#else
  std::vector<std::pair<std::string, std::function<void(Process&)>>> interrupts;
  for (const auto& [name, signal] : {std::pair{"SIGINT", SIGINT}, {"SIGTERM", SIGTERM}, {"SIGHUP", SIGHUP}}) {
    interrupts.emplace_back(name, [signal](Process& child) {
      ASSERT_EQ(::kill(static_cast<pid_t>(child.pid()), signal), 0);
    });
  }
#endif
  for (const auto& [name, interrupt] : interrupts) {
    SCOPED_TRACE(name);
    put_fake_video("clip.mp4");
    // An encoder that runs until "{output}.go" appears, which it never does.
    save_settings("fake-slow", true);
    const std::unique_ptr<Process> child = start(with_state({path_to_utf8(videos())}));
    ASSERT_TRUE(child);
    // Once the encoder's output is read: the encoder is under way.
    ASSERT_TRUE(wait_until([&] { return contains(log_text(), "FFmpeg output line 1: "); }));
    interrupt(*child);
    if (IsSkipped()) return;
    const std::optional<int> status = child->wait_for(std::chrono::seconds(10));
    ASSERT_TRUE(status) << "still running 10 s after the interrupt";
    EXPECT_EQ(*status, 130);
    const std::string out = child->read_all();
    EXPECT_TRUE(contains(out, "Total: 1 | Encoded: 0 | Skipped: 0 | ")) << out;
    EXPECT_TRUE(contains(child->captured_stderr(), "Interrupted by " + name)) << child->captured_stderr();
    EXPECT_EQ(folder_names(), (std::vector<std::string>{"clip.mp4"}));
    EXPECT_TRUE(contains(log_text(), "Conversion interrupted for clip.mp4")) << log_text();
    for (const std::int64_t pid : encoder_pids(log_text())) {
      EXPECT_TRUE(wait_until([pid] { return !process_exists(pid); }, std::chrono::seconds(2))) << pid;
    }
    fs::remove(log_file());
  }
}

// The real encoder stopped in the middle of a film of five minutes.
TEST_F(CliProgram, CtrlCDuringARealEncode) {
  require_ffmpeg();
  if (IsSkipped()) return;
  put_clip(Clip::MINUTES_MP4, "film.mp4");
  const std::uintmax_t size = fs::file_size(video("film.mp4"));
  const std::unique_ptr<Process> child =
      start(with_state({"--encoder", "libx265", "--preset", "veryslow", "--delete-original", path_to_utf8(videos())}));
  ASSERT_TRUE(child);
  std::string seen;
  ASSERT_TRUE(read_until(*child, "[1/1] film.mp4", seen)) << seen << child->captured_stderr();
  ASSERT_TRUE(wait_until([&] { return contains(log_text(), "FFmpeg output line 1: "); }));
  send_interrupt(*child, path_to_utf8(dir_.path().filename()));
  if (IsSkipped()) return;
  const std::optional<int> status = child->wait_for(std::chrono::seconds(15));
  ASSERT_TRUE(status) << "still running 15 s after Ctrl+C";
  EXPECT_EQ(*status, 130);
  EXPECT_EQ(folder_names(), (std::vector<std::string>{"film.mp4"}));
  EXPECT_EQ(fs::file_size(video("film.mp4")), size);
  EXPECT_TRUE(contains(log_text(), "Conversion interrupted for film.mp4")) << log_text();
  for (const std::int64_t pid : encoder_pids(log_text())) {
    EXPECT_TRUE(wait_until([pid] { return !process_exists(pid); }, std::chrono::seconds(2))) << pid;
  }
}

// Two copies, each with a state folder of its own, over one folder at once:
// a file the other copy is converting is skipped, never failed, and each
// file is converted once.
TEST_F(CliProgram, TwoCopiesOverOneFolderConvertEachFileOnce) {
  require_ffmpeg();
  if (IsSkipped()) return;
  constexpr int kFiles = 6;
  for (int i = 0; i < kFiles; ++i) put_clip(Clip::H264_MP4, "clip" + std::to_string(i) + ".mp4");
  std::vector<std::unique_ptr<Process>> copies;
  for (const char* name : {"one", "two"}) {
    copies.push_back(start(with_state({"--encoder", "libx265", "--preset", "fast", "--delete-original",
                                       path_to_utf8(videos())},
                                      dir_.path() / name)));
    ASSERT_TRUE(copies.back());
  }
  std::size_t encoded = 0;
  for (const auto& copy : copies) {
    const std::string out = copy->read_all();
    EXPECT_EQ(copy->wait(), 0) << out << copy->captured_stderr();
    EXPECT_TRUE(contains(out, "| Failed: 0 |")) << out;
    for (std::size_t at = out.find("Completed: "); at != std::string::npos; at = out.find("Completed: ", at + 1)) {
      ++encoded;
    }
  }
  EXPECT_EQ(encoded, static_cast<std::size_t>(kFiles));
  std::vector<std::string> expected;
  for (int i = 0; i < kFiles; ++i) expected.push_back("clip" + std::to_string(i) + ".mkv");
  EXPECT_EQ(folder_names(), expected);
}

}  // namespace
}  // namespace zephrane::testing
