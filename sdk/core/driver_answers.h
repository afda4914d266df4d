// Bounds for what the feature interfaces take from the driver's answers:
// the UART record's count, the vocal-effects entry that answered, and a
// version text copied into a caller's 65-byte buffer.
#pragma once
#include <windows.h>

#include <cstddef>

namespace kvsdk {

constexpr unsigned kUartDataBytes = 30;
constexpr size_t kVersionTextOut = 65;

// The bytes a UART read hands out: the caller's room, the record's count
// and the record's data area, whichever is least.
unsigned UartCopyCount(BYTE recordCount, unsigned asked);
// Whether the vocal-effects entry that answered carries that field
// (offset 4 the value: entries 1-5; offset 8 the second value: 3-5).
bool VoiceEffectsHasField(DWORD answered, ULONG fieldOffset);
// Copies at most 64 characters of `text` (of `textBytes`, terminated or
// not) and a terminator into `out`; the characters copied.
size_t CopyVersionText(const char* text, size_t textBytes, char* out);

}  // namespace kvsdk
