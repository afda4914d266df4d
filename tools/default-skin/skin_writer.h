// Writes the default skin into a folder: every picture of the table in its
// format (PNG, JPEG or BMP by its name), the skin's INI files and its font.
#pragma once
#include <cairo.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tools/default-skin/skin_files.h"

namespace skin {

// A picture of the table on a new ARGB surface (the caller destroys it).
cairo_surface_t* RenderSkinImage(const SkinImage& image);

// Writes the whole skin below `folder` (made when missing). False with the
// reason when a file cannot be written.
bool WriteDefaultSkin(const std::string& folder, std::string* error);

// One PNG showing every picture of the skin with its name (small ones
// enlarged), for looking at the skin without a window system.
bool WriteSkinSheet(const std::string& pngPath, std::string* error);

// The application's icon, size x size, as straight (not premultiplied)
// 0xAARRGGBB words, row by row from the top.
std::vector<uint32_t> ApplicationIconPixels(int size);

// A C++ header holding the icon: `kApplicationIconSize` and `kApplicationIconArgb`.
bool WriteApplicationIconHeader(const std::string& path, int size, std::string* error);

}  // namespace skin
