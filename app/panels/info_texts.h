// The information panel's text rules: engine-name clean-up, the higher of
// two file versions, the web link's shown text and the address it opens, and
// where a logo sits in the logo column.
#pragma once
#include <string>

// Removes the word that starts with the first occurrence of `prefix`: the
// text before it is kept, then the text from the next blank on (blank kept).
void RemoveWordStartingWith(std::string& text, const std::string& prefix);

// The higher of two "a.b.c.d" texts, compared number by number from the
// left (a missing or empty number counts as 0); the second on a tie.
const std::string& HigherVersionText(const std::string& first, const std::string& second);

// The link's text: what follows the first "http://", or the address as it is.
std::string WebLinkText(const std::string& address);
// The address the link opens: "https://" text as it stands, anything else
// with "http://" in front. Empty when the result is not a plain web address
// (no host, blanks, quotes, backslashes or control characters), so the
// settings file cannot make the link start a program or open a file.
std::string WebLinkTarget(const std::string& text);

// The left edge of a logo in the logo column (x0 = 6, column 108 wide).
int LogoLeft(int imageWidth);
