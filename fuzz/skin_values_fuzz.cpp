// Feeds the skin's value parsers the text of a skin or settings INI value:
// each split part becomes one number, and a point, a rectangle or a colour
// comes out only from text of exactly its count, else its default.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/shell/common/skin_values.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;  // an INI value's length at most
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<int> parts;
  SplitToIntArray(text, ',', &parts);
  // One number per separator, and one for a non-empty tail.
  size_t separators = 0;
  for (char c : text) separators += c == ',';
  const bool tail = !text.empty() && text.back() != ',';
  if (parts.size() != separators + (tail ? 1 : 0)) std::abort();

  const POINT point = ParsePointValue(text);
  if (parts.size() != 2 && (point.x != 0 || point.y != 0)) std::abort();
  if (parts.size() == 2 && (point.x != parts[0] || point.y != parts[1])) std::abort();
  const RECT rect = ParseRectValue(text);
  if (parts.size() != 4 && (rect.left | rect.top | rect.right | rect.bottom) != 0) std::abort();
  const DWORD colour = ParseColorValue(text);
  if (colour > 0xFFFFFF || (parts.size() != 3 && colour != 0xFFFFFF)) std::abort();
  return 0;
}
