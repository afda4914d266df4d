// GUID text as the registry and INI files hold it, both ways.
#include "base/guid_text.h"

#include <cstdio>

namespace w32::detail {
namespace {

// One hex digit's value, or -1 for any other character.
int HexValue(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

}  // namespace

std::u16string GuidText(REFGUID guid) {
  char text[40];
  // Braces, 32 digits and four hyphens make 38 characters; with the NUL they fit in 40.
  std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", guid.Data1, guid.Data2,
                guid.Data3, guid.Data4[0], guid.Data4[1], guid.Data4[2], guid.Data4[3], guid.Data4[4], guid.Data4[5],
                guid.Data4[6], guid.Data4[7]);
  return std::u16string(text, text + 38);
}

// Exactly "{8-4-4-4-12}" in hex digits of either case.
bool ParseBraced(const char16_t* text, GUID* guid) {
  if (text == nullptr) return false;
  std::u16string_view s(text);
  if (s.size() != 38 || s.front() != u'{' || s.back() != u'}') return false;
  uint8_t bytes[16];
  size_t byte = 0;
  // Positions 1 to 36 are walked, skipping the hyphens at 9, 14, 19 and 24 and taking two digits
  // per byte, so exactly 16 bytes are filled.
  for (size_t i = 1; i < 37;) {
    if (i == 9 || i == 14 || i == 19 || i == 24) {
      if (s[i] != u'-') return false;
      ++i;
      continue;
    }
    int high = HexValue(s[i]), low = HexValue(s[i + 1]);
    if (high < 0 || low < 0) return false;
    bytes[byte++] = static_cast<uint8_t>(high * 16 + low);
    i += 2;
  }
  // Bytes are taken in text order, big-endian, so "{01020304-..." gives Data1 0x01020304; on any
  // failure above *guid is never written.
  guid->Data1 = (static_cast<uint32_t>(bytes[0]) << 24) | (bytes[1] << 16) | (bytes[2] << 8) | bytes[3];
  guid->Data2 = static_cast<uint16_t>((bytes[4] << 8) | bytes[5]);
  guid->Data3 = static_cast<uint16_t>((bytes[6] << 8) | bytes[7]);
  for (int i = 0; i < 8; ++i) guid->Data4[i] = bytes[8 + i];
  return true;
}

}  // namespace w32::detail
