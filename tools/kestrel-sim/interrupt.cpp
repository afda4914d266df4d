// The main job's SIGINT and SIGTERM handling.
#include "tools/kestrel-sim/interrupt.h"

#include <pthread.h>

#include <csignal>

namespace kestrel::sim {
namespace {

volatile std::sig_atomic_t g_signal = 0;
pthread_t g_mainThread;

// Any thread may take the signal; the main thread's blocked read must see it too.
void Note(int signal) {
  g_signal = signal;
  if (!pthread_equal(pthread_self(), g_mainThread)) pthread_kill(g_mainThread, signal);
}

}  // namespace

void CatchInterrupts() {
  g_mainThread = pthread_self();
  struct sigaction action = {};
  action.sa_handler = Note;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: a blocked read returns
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

int InterruptSignal() { return g_signal; }

}  // namespace kestrel::sim
