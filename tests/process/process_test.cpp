// The process layer against process_helper, a child built with the tests and
// started by its bare name through PATH, as ffmpeg is.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/paths.h"
#include "platform/platform.h"
#include "process/process.h"
#include "process/test_env.h"
#include "support/temp_dir.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#include <sys/resource.h>

#include <fstream>
#endif

namespace zephrane {
namespace {

using testing::ScopedEnv;
using namespace std::chrono_literals;

const std::string kBad = "\xEF\xBF\xBD";

class ProcessTest : public ::testing::Test {
 protected:
  ProcessTest()
      : path_("PATH", testing::search_path({path_from_utf8(ZEPHRANE_PROCESS_HELPER_DIR),
                                            path_from_utf8(ZEPHRANE_CHILD_HOST_DIR)},
                                           testing::get_env("PATH"))) {}

  static std::unique_ptr<Process> helper(std::vector<std::string> actions, StderrMode mode = StderrMode::Merged) {
    actions.insert(actions.begin(), "process_helper");
    std::string error;
    auto process = Process::start(actions, mode, error);
    EXPECT_TRUE(process) << error;
    EXPECT_EQ(error, "");
    return process;
  }

  static std::vector<std::string> all_lines(Process& process) {
    std::vector<std::string> lines;
    std::string line;
    while (process.read_line(line)) lines.push_back(line);
    return lines;
  }

 private:
  ScopedEnv path_;
};

TEST_F(ProcessTest, MergedOutputKeepsTheOrderOfWrites) {
  auto p = helper({"out:1\\n", "err:2\\n", "out:3\\n", "err:4"});
  ASSERT_TRUE(p);
  EXPECT_GT(p->pid(), 0);
  EXPECT_EQ(all_lines(*p), (std::vector<std::string>{"1", "2", "3", "4"}));
  EXPECT_EQ(p->wait(), 0);
  EXPECT_EQ(p->captured_stderr(), "");
}

TEST_F(ProcessTest, LineEndingsPartialWritesAndInvalidBytes) {
  auto p = helper({"out:a\\r\\nb\\rc\\n", "out:par", "sleep:20", "out:tial\\r", "sleep:20", "out:\\nbad \\xff\\n",
                   "out:last"});
  ASSERT_TRUE(p);
  EXPECT_EQ(all_lines(*p), (std::vector<std::string>{"a", "b", "c", "partial", "bad " + kBad, "last"}));
  EXPECT_EQ(p->wait(), 0);
}

TEST_F(ProcessTest, SeparateStderrIsCapturedApart) {
  auto p = helper({"out:a\\n", "err:E1\\n", "out:b\\n", "err:E2 \\xff\\n", "exit:3"}, StderrMode::Separate);
  ASSERT_TRUE(p);
  EXPECT_EQ(all_lines(*p), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(p->wait(), 3);
  EXPECT_EQ(p->captured_stderr(), "E1\nE2 " + kBad + "\n");
}

TEST_F(ProcessTest, MuchStderrNeverBlocksTheChild) {
  // Far more than a pipe holds: only a drained stderr lets the child go on
  // to write its stdout line.
  auto p = helper({"errbulk:1000000", "out:done\\n"}, StderrMode::Separate);
  ASSERT_TRUE(p);
  EXPECT_EQ(all_lines(*p), std::vector<std::string>{"done"});
  EXPECT_EQ(p->wait(), 0);
  EXPECT_EQ(p->captured_stderr(), std::string(1000000, 'e'));
}

TEST_F(ProcessTest, StandardInputIsTheNullDevice) {
  auto p = helper({"stdin"});
  ASSERT_TRUE(p);
  EXPECT_EQ(all_lines(*p), std::vector<std::string>{"stdin:0"});
  EXPECT_EQ(p->wait(), 0);
}

// The process_helper's line for a child at the lowest priority, and for one
// at this program's own.
std::string lowest_priority_line() {
#ifdef _WIN32
  return "priority:" + std::to_string(IDLE_PRIORITY_CLASS);
#else
  return "priority:19";
#endif
}

std::string own_priority_line() {
#ifdef _WIN32
  return "priority:" + std::to_string(GetPriorityClass(GetCurrentProcess()));
#else
  return "priority:" + std::to_string(getpriority(PRIO_PROCESS, 0));
#endif
}

// What is written in reaches the child whole, however large, and closing
// its input ends its reading; a child that no longer reads makes the write
// fail rather than end this program.
TEST_F(ProcessTest, StandardInputPipeCarriesWhatIsWritten) {
  StartOptions options;
  options.input_pipe = true;
  options.priority = Priority::Lowest;
  std::string error;
  auto p = Process::start({"process_helper", "priority", "stdin"}, options, error);
  ASSERT_TRUE(p) << error;
  const std::string block(100000, 'x');
  for (int i = 0; i < 30; ++i) ASSERT_TRUE(p->write_input(block));
  p->close_input();
  EXPECT_FALSE(p->write_input("after the close"));
  EXPECT_EQ(all_lines(*p), (std::vector<std::string>{lowest_priority_line(), "stdin:3000000"}));
  EXPECT_EQ(p->wait(), 0);

  auto gone = Process::start({"process_helper", "exit:0"}, options, error);
  ASSERT_TRUE(gone) << error;
  EXPECT_EQ(gone->wait(), 0);
  bool refused = false;
  for (int i = 0; i < 30 && !refused; ++i) refused = !gone->write_input(block);
  EXPECT_TRUE(refused);

  auto plain = helper({"priority"});
  ASSERT_TRUE(plain);
  EXPECT_FALSE(plain->write_input("no pipe"));
  EXPECT_EQ(all_lines(*plain), std::vector<std::string>{own_priority_line()});
}

// A Lower child sits below this program's other children and above a Lowest
// one: an encoder yields to the user's programs, and the decode that checks
// its output yields to the encoder. A program already niced keeps its own.
TEST_F(ProcessTest, EachPriorityReachesTheChild) {
#ifdef _WIN32
  const std::string lower = "priority:" + std::to_string(BELOW_NORMAL_PRIORITY_CLASS);
#else
  const std::string lower = "priority:" + std::to_string(std::max(getpriority(PRIO_PROCESS, 0), 10));
#endif
  const std::pair<Priority, std::string> cases[] = {
      {Priority::Normal, own_priority_line()}, {Priority::Lower, lower}, {Priority::Lowest, lowest_priority_line()}};
  for (const auto& [priority, line] : cases) {
    StartOptions options;
    options.priority = priority;
    std::string error;
    auto p = Process::start({"process_helper", "priority"}, options, error);
    ASSERT_TRUE(p) << error;
    EXPECT_EQ(all_lines(*p), std::vector<std::string>{line}) << static_cast<int>(priority);
    EXPECT_EQ(p->wait(), 0);
  }
}

// A writer waiting on a full pipe is let go when the child is killed.
TEST_F(ProcessTest, AWriterBlockedOnAFullPipeEndsWhenTheChildIsKilled) {
  StartOptions options;
  options.input_pipe = true;
  std::string error;
  auto p = Process::start({"process_helper", "out:ready\\n", "sleep:600000"}, options, error);
  ASSERT_TRUE(p) << error;
  std::string line;
  ASSERT_TRUE(p->read_line(line));
  std::promise<bool> written;
  auto result = written.get_future();
  std::thread writer([&] {
    const std::string block(1 << 20, 'x');
    bool ok = true;
    for (int i = 0; i < 64 && ok; ++i) ok = p->write_input(block);  // far more than any pipe holds
    written.set_value(ok);
  });
  EXPECT_EQ(result.wait_for(300ms), std::future_status::timeout);
  EXPECT_TRUE(p->kill());
  ASSERT_EQ(result.wait_for(10s), std::future_status::ready);
  EXPECT_FALSE(result.get());
  writer.join();
}

TEST_F(ProcessTest, ExitStatusThroughWaitPollAndWaitFor) {
  for (int code : {0, 1, 42, 255}) {
    auto p = helper({"exit:" + std::to_string(code)});
    ASSERT_TRUE(p);
    EXPECT_TRUE(all_lines(*p).empty());
    EXPECT_EQ(p->wait(), code);
    EXPECT_EQ(p->poll(), code);
    EXPECT_EQ(p->wait_for(0ms), code);
    EXPECT_EQ(p->wait(), code);
    // Ending a child that is gone is a no-op that succeeds and changes nothing.
    EXPECT_TRUE(p->terminate());
    EXPECT_TRUE(p->kill());
    EXPECT_EQ(p->wait(), code);
  }
}

TEST_F(ProcessTest, ReadAllTakesTheRestAsWritten) {
  auto p = helper({"out:one\\ntwo\\r\\nthree \\xc3", "sleep:20", "out:\\xa9 \\xff", "exit:2"});
  ASSERT_TRUE(p);
  EXPECT_EQ(p->read_all(), "one\ntwo\r\nthree \xC3\xA9 " + kBad);
  EXPECT_EQ(p->wait(), 2);
  std::string line;
  EXPECT_FALSE(p->read_line(line));
}

TEST_F(ProcessTest, AProgramThatCannotBeStartedGivesItsDescription) {
  std::string error;
  auto p = Process::start({"zephrane-no-such-program"}, StderrMode::Merged, error);
  EXPECT_EQ(p, nullptr);
#ifdef _WIN32
  EXPECT_FALSE(error.empty());
#else
  EXPECT_EQ(error, "No such file or directory");
#endif
  const RunResult run = run_capture({"zephrane-no-such-program", "-version"});
  EXPECT_FALSE(run.started);
  EXPECT_EQ(run.error, error);

  EXPECT_EQ(Process::start({}, StderrMode::Separate, error), nullptr);
  EXPECT_FALSE(error.empty());
}

// A copy of the helper, alone in `dir` under the helper's name.
std::filesystem::path copy_helper_into(const std::filesystem::path& dir) {
#ifdef _WIN32
  const std::string name = "process_helper.exe";
#else
  const std::string name = "process_helper";
#endif
  const auto copy = dir / name;
  std::filesystem::copy_file(path_from_utf8(ZEPHRANE_PROCESS_HELPER_DIR) / name, copy);
  return copy;
}

#ifdef _WIN32
const std::string kBusyText = [] {
  wchar_t* buffer = nullptr;
  FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                 ERROR_SHARING_VIOLATION, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text = buffer != nullptr ? buffer : L"";
  if (buffer != nullptr) LocalFree(buffer);
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) text.pop_back();
  return path_to_utf8(std::filesystem::path(text));
}();
#else
const std::string kBusyText = "Text file busy";
#endif

// A program file held by another program when its start is first tried (a
// virus scanner reading a fresh ffmpeg.exe, an ffmpeg still being copied into
// place) runs once it is free, if that comes within the retry's delay.
TEST_F(ProcessTest, AProgramBusyForAMomentStartsAtTheSecondTry) {
  testing::TempDir dir;
  const auto copy = copy_helper_into(dir.path());
  ScopedEnv path("PATH", testing::search_path({dir.path()}));
  testing::BusyFile busy(copy);
  ASSERT_TRUE(busy.held());
  std::thread release([&busy] {
    std::this_thread::sleep_for(kStartRetryDelay / 4);
    busy.release();
  });
  std::string error;
  auto p = Process::start({"process_helper", "out:started\\n"}, StderrMode::Merged, error);
  release.join();
  ASSERT_TRUE(p) << error;
  EXPECT_EQ(error, "");
  EXPECT_EQ(all_lines(*p), std::vector<std::string>{"started"});
  EXPECT_EQ(p->wait(), 0);
}

// One that stays busy fails after the second try with the system's words,
// through run_capture as well, which the probes use.
TEST_F(ProcessTest, AProgramBusyThroughBothTriesFailsWithTheReason) {
  testing::TempDir dir;
  const auto copy = copy_helper_into(dir.path());
  ScopedEnv path("PATH", testing::search_path({dir.path()}));
  testing::BusyFile busy(copy);
  ASSERT_TRUE(busy.held());
  std::string error;
  EXPECT_EQ(Process::start({"process_helper", "out:started\\n"}, StderrMode::Separate, error), nullptr);
  EXPECT_EQ(error, kBusyText);
  const RunResult run = run_capture({"process_helper", "out:started\\n"});
  EXPECT_FALSE(run.started);
  EXPECT_EQ(run.error, kBusyText);

  busy.release();
  const RunResult freed = run_capture({"process_helper", "out:started\\n"});
  EXPECT_TRUE(freed.started) << freed.error;
  EXPECT_EQ(freed.out, "started\n");
}

TEST_F(ProcessTest, ArgumentsArriveUnchanged) {
  const std::vector<std::string> args = {
      "a b", "say \"hi\"", "$HOME", "a;b", "*", "Gr\xC3\xBC\xC3\x9F" "e \xE2\x98\x83", "-x", "--", "",
      "trailing\\", "back\\\\\"slash", "tab\there", "%PATH%", "'single'", "a|b&c>d<e^f"};
  std::vector<std::string> actions = {"echo"};
  actions.insert(actions.end(), args.begin(), args.end());
  auto p = helper(actions);
  ASSERT_TRUE(p);
  std::vector<std::string> received;
  for (const auto& hex : all_lines(*p)) {
    std::string arg;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
      arg += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    }
    received.push_back(arg);
  }
  EXPECT_EQ(received, args);
  EXPECT_EQ(p->wait(), 0);
}

TEST_F(ProcessTest, RunCaptureSeparatesTheStreams) {
  const RunResult run = run_capture({"process_helper", "out:value \\n", "err:problem\\n", "exit:4"});
  EXPECT_TRUE(run.started);
  EXPECT_EQ(run.exit_code, 4);
  EXPECT_EQ(run.out, "value \n");
  EXPECT_EQ(run.err, "problem\n");
  EXPECT_EQ(run.error, "");
}

TEST_F(ProcessTest, TerminateFromAnotherThreadEndsABlockedReader) {
  auto p = helper({"out:started\\n", "sleep:600000"});
  ASSERT_TRUE(p);
  std::promise<void> first_line;
  std::vector<std::string> lines;
  std::thread reader([&] {
    std::string line;
    bool told = false;
    while (p->read_line(line)) {
      lines.push_back(line);
      if (!told) first_line.set_value();
      told = true;
    }
  });
  first_line.get_future().wait();
  EXPECT_EQ(p->poll(), std::nullopt);
  EXPECT_TRUE(p->terminate());
  const auto code = p->wait_for(std::chrono::minutes(5));
  reader.join();
  ASSERT_TRUE(code.has_value());
  EXPECT_NE(*code, 0);
#ifndef _WIN32
  EXPECT_EQ(*code, -SIGTERM);
#endif
  EXPECT_EQ(lines, std::vector<std::string>{"started"});
}

TEST_F(ProcessTest, ManyThreadsWaitWhileAnotherStopsTheChild) {
  auto p = helper({"out:ready\\n", "sleep:600000"});
  ASSERT_TRUE(p);
  std::string line;
  ASSERT_TRUE(p->read_line(line));
  std::atomic<int> from_wait{1000}, from_wait_for{1000}, from_poll{1000};
  std::thread waiter([&] { from_wait = p->wait(); });
  std::thread timed_waiter([&] {
    std::optional<int> code;
    while (!(code = p->wait_for(5ms))) {
    }
    from_wait_for = *code;
  });
  std::thread poller([&] {
    std::optional<int> code;
    while (!(code = p->poll())) std::this_thread::yield();
    from_poll = *code;
  });
  std::thread stopper([&] {
    p->terminate();
    if (!p->wait_for(5s)) p->kill();
  });
  stopper.join();
  waiter.join();
  timed_waiter.join();
  poller.join();
  const int code = p->wait();
  EXPECT_NE(code, 0);
  EXPECT_EQ(from_wait, code);
  EXPECT_EQ(from_wait_for, code);
  EXPECT_EQ(from_poll, code);
  EXPECT_FALSE(p->read_line(line));
}

TEST_F(ProcessTest, AChildIgnoringTerminateIsKilledAfterTheLimit) {
#ifdef _WIN32
  GTEST_SKIP() << "TerminateProcess cannot be ignored";
#else
  auto p = helper({"ignore-term", "out:ready\\n", "sleep:600000"});
  ASSERT_TRUE(p);
  std::string line;
  ASSERT_TRUE(p->read_line(line));  // SIGTERM is ignored from here on
  EXPECT_TRUE(p->terminate());
  EXPECT_EQ(p->wait_for(300ms), std::nullopt);
  EXPECT_TRUE(p->kill());
  EXPECT_EQ(p->wait(), -SIGKILL);
  EXPECT_FALSE(p->read_line(line));
#endif
}

TEST_F(ProcessTest, DestroyingARunningChildEndsAndReapsIt) {
  std::int64_t pid = 0;
  {
    auto p = helper({"out:ready\\n", "sleep:600000"}, StderrMode::Separate);
    ASSERT_TRUE(p);
    std::string line;
    ASSERT_TRUE(p->read_line(line));
    pid = p->pid();
    EXPECT_TRUE(testing::process_exists(pid));
  }
  // Gone, not even a zombie: the handle reaped it.
  EXPECT_FALSE(testing::process_exists(pid));
}

// Alive and not a zombie: a child orphaned by its killed parent is reaped by
// whoever adopts it, which in a container may be nobody.
bool running(std::int64_t pid) {
#ifdef _WIN32
  return testing::process_exists(pid);
#else
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  const auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
#endif
}

TEST_F(ProcessTest, AChildDiesWithTheProgramThatStartedIt) {
  // The host stands in for this program killed from outside (Task Manager,
  // a crash): it gets no chance to end its child itself.
  for (int round = 0; round < 3; ++round) {
    std::string error;
    auto host = Process::start({"child_host", "process_helper", "ignore-term", "out:ready\\n", "sleep:600000"},
                          StderrMode::Merged, error);
    ASSERT_TRUE(host) << error;
    std::string line;
    ASSERT_TRUE(host->read_line(line));
    ASSERT_EQ(line.rfind("child ", 0), 0u) << line;
    const std::int64_t child = std::stoll(line.substr(6));
    ASSERT_TRUE(running(child));

    EXPECT_TRUE(host->kill());
    ASSERT_TRUE(host->wait_for(std::chrono::seconds(30)).has_value());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (running(child) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(running(child)) << "round " << round;
  }
}

TEST_F(ProcessTest, AChildDoesNotInheritTheProgramsLock) {
  // An encoder left running after the program died must not keep a new copy
  // of the program out.
  testing::TempDir dir;
  const auto path = dir.path() / "app.lock";
  auto lock = std::make_unique<FileLock>(path);
  ASSERT_EQ(lock->state(), FileLock::State::Held) << lock->error();
  auto p = helper({"out:ready\\n", "sleep:600000"}, StderrMode::Separate);
  ASSERT_TRUE(p);
  std::string line;
  ASSERT_TRUE(p->read_line(line));

  lock.reset();
  FileLock again(path);
  EXPECT_EQ(again.state(), FileLock::State::Held) << again.error();
  EXPECT_TRUE(p->kill());
  p->wait();
}

TEST_F(ProcessTest, OutputEndsWhileAnotherThreadStartsLongLivedChildren) {
  // Pipe ends are close-on-exec from birth: a child started by one thread never
  // holds another child's output open, so each short child's output ends as
  // soon as it exits although the long-lived ones are still running.
  std::atomic<bool> done{false};
  std::thread starter([&] {
    std::vector<std::unique_ptr<Process>> sleepers;
    while (!done && sleepers.size() < 20) {
      std::string error;
      auto p = Process::start({"process_helper", "sleep:600000"}, StderrMode::Separate, error);
      if (p) sleepers.push_back(std::move(p));
    }
    while (!done) std::this_thread::yield();
    // Destroying them kills and reaps them.
  });
  [&] {
    for (int i = 0; i < 20; ++i) {
      auto p = helper({"out:short " + std::to_string(i) + "\\n"}, i % 2 ? StderrMode::Merged : StderrMode::Separate);
      ASSERT_TRUE(p);
      EXPECT_EQ(all_lines(*p), std::vector<std::string>{"short " + std::to_string(i)});
      EXPECT_EQ(p->wait(), 0);
    }
  }();
  done = true;
  starter.join();
}

}  // namespace
}  // namespace zephrane
