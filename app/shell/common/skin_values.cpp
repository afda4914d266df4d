// Value splitting: atoi of each separated part; a trailing separator adds nothing.
#include "app/shell/common/skin_values.h"

#include <climits>
#include <cstdlib>

namespace {

// atoi as the Windows runtime has it: leading blanks, a sign, digits, and
// INT_MAX or INT_MIN for a number out of range (where C's atoi is undefined).
int ToInt(const std::string& part) {
  const long long value = std::strtoll(part.c_str(), nullptr, 10);
  return value > INT_MAX ? INT_MAX : value < INT_MIN ? INT_MIN : static_cast<int>(value);
}

}  // namespace

void SplitToIntArray(const std::string& text, char separator, std::vector<int>* values) {
  std::string rest = text;
  while (!rest.empty()) {
    const size_t at = rest.find(separator);
    if (at == std::string::npos) break;
    values->push_back(ToInt(rest.substr(0, at)));
    rest.erase(0, at + 1);
  }
  if (!rest.empty()) values->push_back(ToInt(rest));
}

POINT ParsePointValue(const std::string& text) {
  std::vector<int> parts;
  SplitToIntArray(text, ',', &parts);
  if (parts.size() != 2) return POINT{0, 0};
  return POINT{parts[0], parts[1]};
}

RECT ParseRectValue(const std::string& text) {
  std::vector<int> parts;
  SplitToIntArray(text, ',', &parts);
  if (parts.size() != 4) return RECT{0, 0, 0, 0};
  return RECT{parts[0], parts[1], parts[2], parts[3]};
}

DWORD ParseColorValue(const std::string& text) {
  std::vector<int> parts;
  SplitToIntArray(text, ',', &parts);
  if (parts.size() != 3) return 0xFFFFFF;
  return static_cast<DWORD>((parts[0] & 0xFF) | (parts[1] & 0xFF) << 8 | (parts[2] & 0xFF) << 16);
}
