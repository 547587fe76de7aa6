#include <signal.h>

#include "cli/interrupt.h"

namespace zephrane::cli {

namespace {

static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free,
              "the signal handler stores to these atomics");

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

std::atomic<int> g_requests{0};
std::atomic<int> g_first_signal{0};
std::atomic<EngineState*> g_state{nullptr};
struct sigaction g_before[3];

extern "C" void on_signal(int signal) {
  int none = 0;
  g_first_signal.compare_exchange_strong(none, signal);
  if (EngineState* state = g_state.load()) {
    // A stop, as the window's Stop makes it: the flag that says so first.
    state->stop_requested.store(true);
    state->is_converting.store(false);
    state->is_paused.store(false);
  }
  g_requests.fetch_add(1);
}

}  // namespace

InterruptWatch::InterruptWatch(EngineState& state) {
  g_requests.store(0);
  g_first_signal.store(0);
  g_state.store(&state);
  struct sigaction action {};
  action.sa_handler = on_signal;
  sigemptyset(&action.sa_mask);
  // Reads and waits under way go on after the handler; the main thread
  // looks at the count on its own.
  action.sa_flags = SA_RESTART;
  for (int i = 0; i < 3; ++i) sigaction(kSignals[i], &action, &g_before[i]);
}

InterruptWatch::~InterruptWatch() {
  for (int i = 0; i < 3; ++i) sigaction(kSignals[i], &g_before[i], nullptr);
  g_state.store(nullptr);
}

int InterruptWatch::requests() const { return g_requests.load(); }

std::string InterruptWatch::what() const {
  switch (g_first_signal.load()) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    default: return {};
  }
}

void InterruptWatch::done() {}

}  // namespace zephrane::cli
