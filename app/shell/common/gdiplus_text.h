// The application's GDI+ text helpers: measuring a text from its left edge,
// and drawing a text through a bitmap of its box with single-bit glyphs.
#pragma once
#include <windows.h>
#include <gdiplus.h>

#include <string>
#include <vector>

// ANSI code-page text as a terminated wide string, as GDI+ takes text and paths.
std::vector<WCHAR> AnsiToWide(const std::string& text);

POINT MeasureStringGdiplus(Gdiplus::Graphics* graphics, const std::string& text, const Gdiplus::Font* font,
                           int top, int left);
void DrawStringToImage(Gdiplus::Graphics* graphics, const std::string& text, int left, int top, int right,
                       int bottom, const Gdiplus::Font* font, const Gdiplus::Brush* brush,
                       const Gdiplus::StringFormat* format);
void DrawStringAt(Gdiplus::Graphics* graphics, int x, int y, const std::string& text, const Gdiplus::Font* font,
                  const Gdiplus::Brush* brush);
