// Text between Latin-1 and UTF-8 for the clipboard's X clients.
#include "presenter/x_clipboard_text.h"

namespace w32::presenter {

// Each byte is one Latin-1 code point; bytes from 0x80 up become two UTF-8 bytes, e.g. 0xE9 gives
// 0xC3 then 0xA9.
std::string Latin1ToUtf8(const std::string& latin1) {
  std::string out;
  for (unsigned char c : latin1) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

std::string Utf8ToLatin1(const std::string& utf8) {
  std::string out;
  for (size_t i = 0; i < utf8.size();) {
    const unsigned char c = static_cast<unsigned char>(utf8[i]);
    // The lead byte gives the sequence length: 110xxxxx two, 1110xxxx three, 11110xxx four; a
    // stray continuation or bad lead counts as one byte.
    size_t length = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    // Clamped to the bytes left, so the loop never reads past the end.
    if (i + length > utf8.size()) length = utf8.size() - i;
    if (length == 1) {
      out += c < 0x80 ? static_cast<char>(c) : '?';
    } else if (length == 2) {
      // E.g. 0xC3 0xA9 gives (3 << 6) | 0x29 = 0xE9; larger codes become '?'.
      const unsigned code = ((c & 0x1F) << 6) | (static_cast<unsigned char>(utf8[i + 1]) & 0x3F);
      out += code <= 0xFF ? static_cast<char>(code) : '?';
    } else {
      out += '?';
    }
    i += length;
  }
  return out;
}

size_t WithoutSplitCharacter(const std::string& utf8) {
  size_t lead = utf8.size();
  // Steps back over at most three trailing continuation bytes to reach the last lead byte.
  for (int back = 0; back < 3 && lead > 0 && (static_cast<unsigned char>(utf8[lead - 1]) & 0xC0) == 0x80; ++back) {
    --lead;
  }
  // Text made only of continuation bytes is returned whole.
  if (lead == 0) return utf8.size();
  const unsigned char c = static_cast<unsigned char>(utf8[lead - 1]);
  const size_t length = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
  // Cut before a lead with too few bytes after it: "a\xC3" has one byte from its lead but needs
  // two, so 1 is returned.
  return utf8.size() - (lead - 1) < length ? lead - 1 : utf8.size();
}

}  // namespace w32::presenter
