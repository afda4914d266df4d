// The machine's clipboard kept in this process, for a program that has not
// joined kestrel-host's window station (most tests).
#include "user32/clipboard_store.h"

#include <mutex>

#include "user32/window_station.h"

namespace w32::user {
namespace {

struct Store {
  std::mutex lock;
  DWORD openProcess = 0, openThread = 0;  // 0: closed
  ClipboardContent content;
};

Store& S() {
  static auto* store = new Store;
  return *store;
}

}  // namespace

bool ClipboardContentFits(const ClipboardContent& content) {
  if (content.formats.size() > kClipboardFormatLimit) return false;
  size_t bytes = 0;
  for (const ClipboardFormat& f : content.formats) {
    if (f.data.size() > kClipboardByteLimit - bytes) return false;
    bytes += f.data.size();
  }
  return true;
}

bool ClipboardStoreOpen(DWORD threadId) {
  std::lock_guard<std::mutex> guard(S().lock);
  if (S().openThread != 0 && (S().openProcess != CurrentProcess() || S().openThread != threadId)) return false;
  S().openProcess = CurrentProcess();
  S().openThread = threadId;
  return true;
}

void ClipboardStoreClose(DWORD threadId) {
  std::lock_guard<std::mutex> guard(S().lock);
  if (S().openProcess == CurrentProcess() && S().openThread == threadId) S().openThread = S().openProcess = 0;
}

ClipboardContent ClipboardStoreRead() {
  std::lock_guard<std::mutex> guard(S().lock);
  return S().content;
}

uint64_t ClipboardStoreWrite(DWORD threadId, const ClipboardContent& content) {
  std::lock_guard<std::mutex> guard(S().lock);
  if (S().openProcess != CurrentProcess() || S().openThread != threadId || !ClipboardContentFits(content)) {
    return S().content.sequence;
  }
  const uint64_t sequence = S().content.sequence + 1;
  S().content = content;
  S().content.sequence = sequence;
  S().content.screenClaim = 0;
  return sequence;
}

void ClipboardStoreClaim(uint64_t sequence, uint32_t screenWindow) {
  std::lock_guard<std::mutex> guard(S().lock);
  if (S().content.sequence == sequence) S().content.screenClaim = screenWindow;
}

}  // namespace w32::user
