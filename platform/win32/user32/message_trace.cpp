// Recording what window procedures receive, for tests.
#include "user32/message_trace.h"

#include <w32sim/user.h>

#include <atomic>
#include <mutex>

namespace w32::user {
namespace {

std::atomic<bool> g_tracing{false};
std::mutex g_traceLock;
std::vector<w32sim::TracedMessage> g_trace;

}  // namespace

void RecordDelivery(HWND window, UINT message, WPARAM wParam, LPARAM lParam, DWORD threadId) {
  // The flag is read without the lock, so a delivery made while tracing is off costs no locking;
  // the lock guards only the list itself.
  if (!g_tracing.load()) return;
  std::lock_guard<std::mutex> guard(g_traceLock);
  g_trace.push_back({window, message, wParam, lParam, threadId});
}

}  // namespace w32::user

void w32sim::StartMessageTrace() {
  std::lock_guard<std::mutex> guard(w32::user::g_traceLock);
  w32::user::g_trace.clear();
  w32::user::g_tracing = true;
}

std::vector<w32sim::TracedMessage> w32sim::StopMessageTrace() {
  std::lock_guard<std::mutex> guard(w32::user::g_traceLock);
  w32::user::g_tracing = false;
  // Moving the list out hands the recorded deliveries to the caller; the next StartMessageTrace
  // clears whatever is left before recording again.
  return std::move(w32::user::g_trace);
}
