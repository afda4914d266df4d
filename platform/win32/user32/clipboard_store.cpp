// The machine's clipboard: kestrel-host's once the program joined the
// machine's window station, else kept in this process (most tests).
#include "user32/clipboard_store.h"

#include <hostlink/station_wire.h>

#include <mutex>

#include "user32/station_link.h"
#include "user32/window_station.h"

namespace w32::user {
namespace {

namespace st = hostlink::station;

// The in-process clipboard, used while no station is joined. openProcess and openThread name the
// holder and are both 0 when it is closed.
struct Store {
  std::mutex lock;
  DWORD openProcess = 0, openThread = 0;  // 0: closed
  ClipboardContent content;
};

Store& S() {
  static auto* store = new Store;
  return *store;
}

// Both the process and the thread must match the holder.
bool HoldsLocked(DWORD threadId) { return S().openProcess == CurrentProcess() && S().openThread == threadId; }

}  // namespace

// Once joined, the station decides. Otherwise the open fails only when someone else holds the
// clipboard, and the holder reopening it succeeds.
bool ClipboardStoreOpen(DWORD threadId) {
  if (StationJoined()) return RemoteClipboard(st::ClipboardOpen, threadId, 0, 0, {});
  std::lock_guard<std::mutex> guard(S().lock);
  if (S().openThread != 0 && !HoldsLocked(threadId)) return false;
  S().openProcess = CurrentProcess();
  S().openThread = threadId;
  return true;
}

void ClipboardStoreClose(DWORD threadId) {
  if (StationJoined()) {
    RemoteClipboard(st::ClipboardClose, threadId, 0, 0, {});
    return;
  }
  std::lock_guard<std::mutex> guard(S().lock);
  // A thread that does not hold the clipboard closes nothing.
  if (HoldsLocked(threadId)) S().openThread = S().openProcess = 0;
}

ClipboardContent ClipboardStoreRead() {
  if (StationJoined()) {
    std::vector<uint8_t> record;
    ClipboardContent content;
    if (!RemoteClipboard(st::ClipboardRead, 0, 0, 0, {}, nullptr, &record) ||
        !st::ReadClipboardData(record.data(), record.size(), &content)) {
      return {};  // a station that answers nonsense holds nothing for this program
    }
    return content;
  }
  std::lock_guard<std::mutex> guard(S().lock);
  return S().content;
}

// Content that does not fit is refused with 0 in both modes. Locally only the holder may write;
// the sequence goes from 4 to 5, for example.
uint32_t ClipboardStoreWrite(DWORD threadId, const ClipboardContent& content) {
  if (!st::ClipboardDataFits(content)) return 0;
  if (StationJoined()) {
    uint32_t sequence = 0;
    return RemoteClipboard(st::ClipboardWrite, threadId, 0, 0, st::ClipboardDataBytes(content), &sequence) ? sequence
                                                                                                         : 0;
  }
  std::lock_guard<std::mutex> guard(S().lock);
  if (!HoldsLocked(threadId)) return 0;
  const uint32_t sequence = S().content.Sequence + 1;
  S().content = content;
  S().content.Sequence = sequence;
  // New content starts with no screen window claiming it.
  S().content.ScreenClaim = 0;
  return sequence;
}

// A claim for an old sequence is dropped: a claim for 5 after a write made 6 changes nothing.
void ClipboardStoreClaim(uint32_t sequence, uint32_t screenWindow) {
  if (StationJoined()) {
    RemoteClipboard(st::ClipboardClaim, 0, sequence, screenWindow, {});
    return;
  }
  std::lock_guard<std::mutex> guard(S().lock);
  if (S().content.Sequence == sequence) S().content.ScreenClaim = screenWindow;
}

}  // namespace w32::user
