// Bounds on the driver's answers.
#include "sdk/core/driver_answers.h"

#include <algorithm>
#include <cstring>

namespace kvsdk {

unsigned UartCopyCount(BYTE recordCount, unsigned asked) {
  // Example: a record counting 50 bytes with the caller asking 40 yields 30, the data area's size.
  return std::min({asked, static_cast<unsigned>(recordCount), kUartDataBytes});
}

bool VoiceEffectsHasField(DWORD answered, ULONG fieldOffset) {
  if (fieldOffset == 4) return answered >= 1 && answered <= 5;
  if (fieldOffset == 8) return answered >= 3 && answered <= 5;
  return false;
}

size_t CopyVersionText(const char* text, size_t textBytes, char* out) {
  // With textBytes 68 and no terminator, strnlen stops at 64, so `out` needs all 65 bytes.
  const size_t length = strnlen(text, std::min(textBytes, kVersionTextOut - 1));
  std::memcpy(out, text, length);
  out[length] = '\0';
  return length;
}

}  // namespace kvsdk
