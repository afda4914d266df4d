// The clipboard's text as X clients take it: Latin-1 (STRING) and UTF-8
// (UTF8_STRING), and a text cut short at a whole character.
#pragma once
#include <cstddef>
#include <string>

namespace w32::presenter {

std::string Latin1ToUtf8(const std::string& latin1);
// Letters beyond Latin-1 (and broken sequences) become '?'.
std::string Utf8ToLatin1(const std::string& utf8);
// The length of UTF-8 text cut short without the character the cut split.
size_t WithoutSplitCharacter(const std::string& utf8);

}  // namespace w32::presenter
