// The clipboard's record on the station's connection (clipboard_data.h).
#include <hostlink/clipboard_data.h>

#include <cstring>
#include <set>

namespace hostlink::station {

bool ClipboardDataFits(const ClipboardData& data) {
  if (data.Formats.size() > kMaxClipboardFormats) return false;
  std::set<uint32_t> seen;
  size_t bytes = 0;
  for (const ClipboardFormatData& f : data.Formats) {
    if (f.Format == 0 || !seen.insert(f.Format).second || f.Data.size() > kMaxClipboardBytes - bytes) return false;
    bytes += f.Data.size();
  }
  return true;
}

std::vector<uint8_t> ClipboardDataBytes(const ClipboardData& data) {
  const ClipboardRecord record{data.Sequence, data.Owner, data.ScreenClaim, static_cast<uint32_t>(data.Formats.size())};
  std::vector<uint8_t> out(sizeof record + data.Formats.size() * sizeof(ClipboardFormatRecord));
  std::memcpy(out.data(), &record, sizeof record);
  size_t at = sizeof record;
  for (const ClipboardFormatData& f : data.Formats) {
    const ClipboardFormatRecord entry{f.Format, static_cast<uint32_t>(f.Data.size())};
    std::memcpy(out.data() + at, &entry, sizeof entry);
    at += sizeof entry;
  }
  for (const ClipboardFormatData& f : data.Formats) out.insert(out.end(), f.Data.begin(), f.Data.end());
  return out;
}

bool ReadClipboardData(const uint8_t* bytes, size_t size, ClipboardData* data) {
  ClipboardRecord record{};
  if (size < sizeof record) return false;
  std::memcpy(&record, bytes, sizeof record);
  if (record.FormatCount > kMaxClipboardFormats ||
      size - sizeof record < record.FormatCount * sizeof(ClipboardFormatRecord)) {
    return false;
  }
  ClipboardData read{record.Sequence, record.Owner, record.ScreenClaim, {}};
  size_t at = sizeof record + record.FormatCount * sizeof(ClipboardFormatRecord);
  uint64_t total = 0;
  for (uint32_t i = 0; i < record.FormatCount; ++i) {
    ClipboardFormatRecord entry{};
    std::memcpy(&entry, bytes + sizeof record + i * sizeof entry, sizeof entry);
    total += entry.Length;
    if (total > kMaxClipboardBytes || size - at < entry.Length) return false;
    read.Formats.push_back({entry.Format, std::string(reinterpret_cast<const char*>(bytes + at), entry.Length)});
    at += entry.Length;
  }
  if (at != size || !ClipboardDataFits(read)) return false;
  *data = std::move(read);
  return true;
}

}  // namespace hostlink::station
