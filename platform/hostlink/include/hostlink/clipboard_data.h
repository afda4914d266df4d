// The machine's clipboard as it travels between a program and kestrel-host:
// a ClipboardRecord, FormatCount ClipboardFormatRecords, then each format's
// bytes in that order. Both sides bound it before they keep it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace hostlink::station {

constexpr size_t kMaxClipboardBytes = 1u << 20;  // all formats' bytes together
constexpr size_t kMaxClipboardFormats = 32;

struct ClipboardRecord {
  uint32_t Sequence;
  uint32_t Owner;
  uint32_t ScreenClaim;
  uint32_t FormatCount;
};
struct ClipboardFormatRecord {
  uint32_t Format;
  uint32_t Length;
};
static_assert(sizeof(ClipboardRecord) == 16 && sizeof(ClipboardFormatRecord) == 8);

struct ClipboardFormatData {
  uint32_t Format = 0;
  std::string Data;
};
struct ClipboardData {
  uint32_t Sequence = 0;  // grows with every change of the machine's clipboard
  uint32_t Owner = 0;     // the window EmptyClipboard made its owner
  // The X window that claimed the screen's selection for this data, so a
  // program tells its machine's data on the screen from another X client's.
  uint32_t ScreenClaim = 0;
  std::vector<ClipboardFormatData> Formats;
};

// Within the bounds: at most kMaxClipboardFormats formats, none 0 or twice,
// kMaxClipboardBytes bytes in all.
bool ClipboardDataFits(const ClipboardData& data);
std::vector<uint8_t> ClipboardDataBytes(const ClipboardData& data);
// Exactly one record of data that fits; false for anything else.
bool ReadClipboardData(const uint8_t* bytes, size_t size, ClipboardData* data);

}  // namespace hostlink::station
