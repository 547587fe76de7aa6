// Closing the window the way a window manager does (WM_DELETE_WINDOW) during
// a batch, under a real X server of the test's own (Xvfb), again and again:
// every time the program and its encoder must be gone within 6 s, also when
// the encoder ignores the request to end.
#include <gtest/gtest.h>
#include <filesystem>
#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "platform/paths.h"
#include "process/process.h"
#include "process/test_env.h"
#include "support/temp_dir.h"

namespace zephrane::testing {
namespace {

using namespace std::chrono_literals;

bool running(std::int64_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  const auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

// An X server on a display of its own for as long as the object lives.
class XServer {
 public:
  XServer() {
    // The server picks a free display itself and says which (-displayfd):
    // a display chosen here could be taken by a test running beside this one,
    // whose server would then be the one connected to.
    std::string error;
    auto server = Process::start({"Xvfb", "-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"},
                                 StderrMode::Separate, error);
    if (!server) return;  // no Xvfb on PATH
    std::string number;
    if (!server->read_line(number) || number.empty() ||
        number.find_first_not_of("0123456789") != std::string::npos) {
      return;
    }
    const std::string name = ":" + number;
    for (int i = 0; i < 500 && !server->poll(); ++i) {
      xcb_connection_t* c = xcb_connect(name.c_str(), nullptr);
      if (xcb_connection_has_error(c) == 0) {
        connection_ = c;
        name_ = name;
        server_ = std::move(server);
        break;
      }
      xcb_disconnect(c);
      std::this_thread::sleep_for(20ms);
    }
  }
  ~XServer() {
    if (connection_) xcb_disconnect(connection_);
  }
  XServer(const XServer&) = delete;
  XServer& operator=(const XServer&) = delete;

  bool up() const { return connection_ != nullptr; }
  const std::string& name() const { return name_; }

  // What a window manager sends when the user closes the window.
  void send_delete_window(std::uint32_t window) {
    const xcb_atom_t protocols = atom("WM_PROTOCOLS");
    const xcb_atom_t delete_window = atom("WM_DELETE_WINDOW");
    xcb_client_message_event_t event;
    std::memset(&event, 0, sizeof event);
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = protocols;
    event.data.data32[0] = delete_window;
    event.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(connection_, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
    xcb_flush(connection_);
  }

 private:
  xcb_atom_t atom(const char* name) {
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        connection_, xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
    xcb_atom_t atom = XCB_ATOM_NONE;
    if (reply != nullptr) atom = reply->atom;
    std::free(reply);
    return atom;
  }

  std::unique_ptr<Process> server_;  // destroyed last: killed and reaped
  xcb_connection_t* connection_ = nullptr;
  std::string name_;
};

struct CloseCase {
  const char* encoder;
};

class CloseDuringABatch : public ::testing::TestWithParam<CloseCase> {};

TEST_P(CloseDuringABatch, EndsTheProgramAndItsEncoderWithinSixSecondsEveryTime) {
  XServer x;
  if (!x.up()) GTEST_SKIP() << "no Xvfb to run the window on (scripts/setup.sh installs it)";
  TempDir dir;
  dir.write("videos/clip.mp4", "codec_name=h264\nduration=600.000000\n");
  ScopedEnv path("PATH", search_path({path_from_utf8(ZEPHRANE_FAKE_FFMPEG_DIR), path_from_utf8(ZEPHRANE_FAKE_FFPROBE_DIR),
                                       path_from_utf8(ZEPHRANE_WINDOW_HOST_DIR)}));
  ScopedEnv from_file("FAKE_FFPROBE_FROM_FILE", "1");
  ScopedEnv encoder("ZEPHRANE_HOST_ENCODER", GetParam().encoder);
  ScopedEnv display("DISPLAY", x.name());
  ScopedEnv platform("QT_QPA_PLATFORM", "xcb");
  ScopedEnv home("HOME", path_to_utf8(dir.path()));

  for (int round = 0; round < 4; ++round) {
    // An encoder that ignores the request to end outlives the program's
    // grace period, so the temporary output made for it stays, and would be
    // refused as a leftover by the next round.
    std::error_code ec;
    std::filesystem::remove(dir.path() / "videos" / "clip.tmp.mkv", ec);
    std::string error;
    auto host = Process::start({"window_host", path_to_utf8(dir.path()), path_to_utf8(dir.path() / "videos")},
                               StderrMode::Separate, error);
    ASSERT_TRUE(host) << error;
    std::string line;
    std::uint32_t window = 0;
    std::int64_t encoder_pid = 0;
    while (host->read_line(line)) {
      if (line.rfind("ready ", 0) == 0) {
        const auto space = line.find(' ', 6);
        window = static_cast<std::uint32_t>(std::stoul(line.substr(6, space - 6)));
        encoder_pid = std::stoll(line.substr(space + 1));
        break;
      }
    }
    ASSERT_NE(window, 0u) << "round " << round << ": " << line << host->captured_stderr();
    ASSERT_TRUE(running(encoder_pid));

    const auto closed = std::chrono::steady_clock::now();
    x.send_delete_window(window);
    const std::optional<int> code = host->wait_for(6s);
    ASSERT_TRUE(code.has_value()) << "round " << round << ": the window stayed open";
    EXPECT_EQ(*code, 0);
    while (running(encoder_pid) && std::chrono::steady_clock::now() - closed < 6s) std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(running(encoder_pid)) << "round " << round << ": the encoder outlived the program";
  }
}

INSTANTIATE_TEST_SUITE_P(Encoders, CloseDuringABatch,
                         ::testing::Values(CloseCase{"fake-slow"}, CloseCase{"fake-hang"}),
                         [](const auto& info) { return std::string(info.param.encoder) == "fake-hang" ? "IgnoresTerm" : "EndsWhenAsked"; });

}  // namespace
}  // namespace zephrane::testing
