// Reads the clipboard's record as kestrel-host and a program read it from
// each other (hostlink/clipboard_data.h): any bytes are refused or taken
// whole, never read past, and what is taken fits the bounds and writes back
// as the very bytes read.
#include <hostlink/clipboard_data.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace st = hostlink::station;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  st::ClipboardData read;
  if (!st::ReadClipboardData(data, size, &read)) return 0;
  if (!st::ClipboardDataFits(read)) std::abort();
  const std::vector<uint8_t> again = st::ClipboardDataBytes(read);
  if (again.size() != size || (size != 0 && std::memcmp(again.data(), data, size) != 0)) std::abort();
  return 0;
}
