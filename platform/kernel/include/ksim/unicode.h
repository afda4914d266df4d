// UTF-16 <-> UTF-8 conversions for the platform's own use: host file names,
// the registry's text file and tools that take names from the command line.
#pragma once
#include <string>
#include <string_view>

namespace ksim {

// Lenient forms: a lone surrogate or a malformed byte sequence becomes U+FFFD.
std::string Utf16ToUtf8(std::u16string_view s);
std::u16string Utf8ToUtf16(std::string_view s);

// Exact forms for names that must map back unchanged: false on a lone
// surrogate (UTF-16) or on malformed, overlong or surrogate-coding UTF-8.
bool Utf16ToUtf8Exact(std::u16string_view s, std::string* out);
bool Utf8ToUtf16Exact(std::string_view s, std::u16string* out);

// Decodes the code point at s[*i] (a surrogate pair is one) and moves *i
// past it; false on a lone surrogate (*i then past that unit alone).
bool NextUtf16(std::u16string_view s, size_t* i, char32_t* cp);

// One code point (a scalar value) appended as UTF-8.
void AppendUtf8(char32_t cp, std::string* out);

}  // namespace ksim
