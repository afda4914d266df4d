// Parsers of the skin's and settings' value texts ("10,20", "l,t,r,b",
// "r,g,b"); malformed text gives the documented default, never an error.
#pragma once
#include <windows.h>

#include <string>
#include <vector>

void SplitToIntArray(const std::string& text, char separator, std::vector<int>* values);
// A point from exactly two numbers "x,y", else (0, 0).
POINT ParsePointValue(const std::string& text);
// A rectangle from exactly four numbers "l,t,r,b", else (0, 0, 0, 0).
RECT ParseRectValue(const std::string& text);
// A colour (COLORREF layout: r | g << 8 | b << 16) from exactly three
// numbers, else white.
DWORD ParseColorValue(const std::string& text);
