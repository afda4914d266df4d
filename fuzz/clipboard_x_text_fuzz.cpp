// The text another X client pastes or is given (presenter/x_clipboard_text.h):
// any bytes as Latin-1 go to UTF-8 and back unchanged, any bytes as UTF-8
// give at most one Latin-1 letter a byte, and a cut at a whole character
// drops no more than a split character's bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "presenter/x_clipboard_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace w32::presenter;
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  if (Utf8ToLatin1(Latin1ToUtf8(bytes)) != bytes) std::abort();
  if (Utf8ToLatin1(bytes).size() > size) std::abort();
  const size_t kept = WithoutSplitCharacter(bytes);
  if (kept > size || size - kept > 3) std::abort();
  return 0;
}
