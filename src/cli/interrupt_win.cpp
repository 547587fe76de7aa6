#include <windows.h>

#include "cli/interrupt.h"

namespace zephrane::cli {

namespace {

std::atomic<int> g_requests{0};
std::atomic<int> g_first_event{-1};
std::atomic<EngineState*> g_state{nullptr};
HANDLE g_done = nullptr;  // set by done(); a closing console waits for it

// How long a closing console's handler waits for the run to end: Windows
// ends the process 5 s after a close, whatever the handler does.
constexpr DWORD kCloseWaitMs = 4500;

// Runs on a thread the system starts for the event.
BOOL WINAPI on_console_event(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      break;
    default:
      return FALSE;
  }
  int none = -1;
  g_first_event.compare_exchange_strong(none, static_cast<int>(event));
  if (EngineState* state = g_state.load()) {
    // A stop, as the window's Stop makes it: the flag that says so first.
    state->stop_requested.store(true);
    state->is_converting.store(false);
    state->is_paused.store(false);
  }
  g_requests.fetch_add(1);
  // After a close, log-off or shut-down the process ends as soon as this
  // returns: the encoder must be ended and its output removed first.
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && g_done != nullptr) {
    WaitForSingleObject(g_done, kCloseWaitMs);
  }
  return TRUE;
}

}  // namespace

InterruptWatch::InterruptWatch(EngineState& state) {
  g_requests.store(0);
  g_first_event.store(-1);
  g_state.store(&state);
  g_done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // A program started in a new process group begins with Ctrl+C ignored;
  // the user's Ctrl+C is a request like any other.
  SetConsoleCtrlHandler(nullptr, FALSE);
  SetConsoleCtrlHandler(on_console_event, TRUE);
}

InterruptWatch::~InterruptWatch() {
  SetConsoleCtrlHandler(on_console_event, FALSE);
  g_state.store(nullptr);
}

int InterruptWatch::requests() const { return g_requests.load(); }

std::string InterruptWatch::what() const {
  switch (g_first_event.load()) {
    case CTRL_C_EVENT: return "Ctrl+C";
    case CTRL_BREAK_EVENT: return "Ctrl+Break";
    case CTRL_CLOSE_EVENT: return "the console's close";
    case CTRL_LOGOFF_EVENT: return "the user's log-off";
    case CTRL_SHUTDOWN_EVENT: return "the system's shut-down";
    default: return {};
  }
}

void InterruptWatch::done() {
  if (g_done != nullptr) SetEvent(g_done);
}

}  // namespace zephrane::cli
