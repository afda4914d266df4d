// Parsers of the skin's and settings' value texts ("10,20", "r,g,b").
#pragma once
#include <windows.h>

#include <string>
#include <vector>

void SplitToIntArray(const std::string& text, char separator, std::vector<int>* values);
// A colour (COLORREF layout: r | g << 8 | b << 16) from exactly three
// numbers, else white.
DWORD ParseColorValue(const std::string& text);
