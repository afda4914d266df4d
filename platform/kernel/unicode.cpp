// UTF-16 <-> UTF-8 conversions used inside the platform.
#include <ksim/unicode.h>

#include <cstdint>

namespace ksim {
namespace {

// Substituted by the lenient conversions for each malformed unit or byte.
constexpr char32_t kReplacement = 0xFFFD;

// cp must be at most 0x10FFFF. Example: U+1F600 minus 0x10000 is 0xF600, giving the pair 0xD83D
// then 0xDE00.
void AppendUtf16(char32_t cp, std::u16string* out) {
  if (cp < 0x10000) {
    out->push_back(static_cast<char16_t>(cp));
  } else {
    cp -= 0x10000;
    out->push_back(static_cast<char16_t>(0xD800 | (cp >> 10)));
    out->push_back(static_cast<char16_t>(0xDC00 | (cp & 0x3FF)));
  }
}

// Decodes one code point from UTF-8 at s[i]; false on anything malformed
// (the index then moves past one byte only).
bool NextUtf8(std::string_view s, size_t* i, char32_t* cp) {
  const auto b0 = static_cast<unsigned char>(s[*i]);
  size_t start = *i;
  ++*i;
  if (b0 < 0x80) {
    *cp = b0;
    return true;
  }
  size_t extra;
  char32_t value;
  char32_t minimum;
  // The lead byte fixes the sequence length and the minimum value. Checking that minimum rejects
  // overlong forms; for example, C0 80 decodes to 0, which is below 0x80.
  if ((b0 & 0xE0) == 0xC0) {
    extra = 1, value = b0 & 0x1F, minimum = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    extra = 2, value = b0 & 0x0F, minimum = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    extra = 3, value = b0 & 0x07, minimum = 0x10000;
  } else {
    return false;
  }
  // Rejects a sequence whose last continuation byte would lie past the end of s.
  if (start + extra >= s.size()) return false;
  for (size_t k = 1; k <= extra; ++k) {
    const auto b = static_cast<unsigned char>(s[start + k]);
    if ((b & 0xC0) != 0x80) return false;
    value = (value << 6) | (b & 0x3F);
  }
  // Surrogate values and values beyond 0x10FFFF are not scalar values.
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return false;
  *i = start + extra + 1;
  *cp = value;
  return true;
}

}  // namespace

// Requires *i < s.size(). An unpaired surrogate consumes one unit only, so a high surrogate
// followed by a non-low unit leaves that unit for the next call.
bool NextUtf16(std::u16string_view s, size_t* i, char32_t* cp) {
  char16_t u = s[*i];
  ++*i;
  if (u < 0xD800 || u > 0xDFFF) {
    *cp = u;
    return true;
  }
  if (u <= 0xDBFF && *i < s.size() && s[*i] >= 0xDC00 && s[*i] <= 0xDFFF) {
    *cp = 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (s[*i] - 0xDC00);
    ++*i;
    return true;
  }
  return false;
}

// cp must be a valid scalar value; the branch is chosen by how many bits it needs.
void AppendUtf8(char32_t cp, std::string* out) {
  if (cp < 0x80) {
    out->push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::string Utf16ToUtf8(std::u16string_view s) {
  std::string out;
  // Each unit yields at least one byte, so s.size() is a lower bound.
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    char32_t cp;
    AppendUtf8(NextUtf16(s, &i, &cp) ? cp : kReplacement, &out);
  }
  return out;
}

std::u16string Utf8ToUtf16(std::string_view s) {
  std::u16string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    char32_t cp;
    AppendUtf16(NextUtf8(s, &i, &cp) ? cp : kReplacement, &out);
  }
  return out;
}

bool Utf16ToUtf8Exact(std::u16string_view s, std::string* out) {
  // On false, out keeps what was converted before the malformed unit.
  out->clear();
  size_t i = 0;
  while (i < s.size()) {
    char32_t cp;
    if (!NextUtf16(s, &i, &cp)) return false;
    AppendUtf8(cp, out);
  }
  return true;
}

bool Utf8ToUtf16Exact(std::string_view s, std::u16string* out) {
  out->clear();
  size_t i = 0;
  while (i < s.size()) {
    char32_t cp;
    if (!NextUtf8(s, &i, &cp)) return false;
    AppendUtf16(cp, out);
  }
  return true;
}

}  // namespace ksim
