// Image files of the default skin. JPEG through libjpeg, BMP written here
// (24-bit, bottom-up rows, the form LoadImage reads), PNG through cairo.
// Pictures are composed over black before they lose their alpha.
#include "tools/default-skin/skin_writer.h"

#include <jpeglib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

#include "tools/default-skin/skin_font.h"
#include "tools/default-skin/skin_painter.h"

namespace skin {

namespace {

// Rows of 8-bit RGB, top row first. cairo keeps premultiplied ARGB, which
// over black is the colour itself.
std::vector<uint8_t> RgbRows(cairo_surface_t* surface, int* width, int* height) {
  // Flushing makes pending drawing visible in the raw data. Each pixel is read as one native
  // 32-bit word, so the shifts pick red, green and blue whatever the byte order, and alpha is
  // dropped. Output rows are packed, width * 3 bytes each, with no padding.
  cairo_surface_flush(surface);
  *width = cairo_image_surface_get_width(surface);
  *height = cairo_image_surface_get_height(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  const uint8_t* data = cairo_image_surface_get_data(surface);
  std::vector<uint8_t> rgb(static_cast<size_t>(*width) * *height * 3);
  for (int y = 0; y < *height; ++y) {
    const auto* row = reinterpret_cast<const uint32_t*>(data + static_cast<size_t>(y) * stride);
    for (int x = 0; x < *width; ++x) {
      uint8_t* out = &rgb[(static_cast<size_t>(y) * *width + x) * 3];
      out[0] = static_cast<uint8_t>(row[x] >> 16);
      out[1] = static_cast<uint8_t>(row[x] >> 8);
      out[2] = static_cast<uint8_t>(row[x]);
    }
  }
  return rgb;
}

// Compresses the RGB rows at quality 95, one scanline per call, indexing rows by libjpeg's
// next_scanline counter. A file that cannot be opened returns false before libjpeg is set up;
// otherwise the result is whether closing the file succeeded.
bool WriteJpeg(cairo_surface_t* surface, const std::string& path) {
  int width = 0, height = 0;
  std::vector<uint8_t> rgb = RgbRows(surface, &width, &height);
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  jpeg_compress_struct info;
  jpeg_error_mgr errors;
  info.err = jpeg_std_error(&errors);
  jpeg_create_compress(&info);
  jpeg_stdio_dest(&info, file);
  info.image_width = static_cast<JDIMENSION>(width);
  info.image_height = static_cast<JDIMENSION>(height);
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  jpeg_set_defaults(&info);
  // TRUE limits the quantisation tables to baseline JPEG values.
  jpeg_set_quality(&info, 95, TRUE);
  jpeg_start_compress(&info, TRUE);
  while (info.next_scanline < info.image_height) {
    JSAMPROW row = &rgb[static_cast<size_t>(info.next_scanline) * width * 3];
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  return std::fclose(file) == 0;
}

// Appends `bytes` bytes of value, lowest first: PutLe(out, 0x0102, 2) appends 0x02 then 0x01.
void PutLe(std::vector<uint8_t>* out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out->push_back(static_cast<uint8_t>(value >> (8 * i)));
}

bool WriteBmp(cairo_surface_t* surface, const std::string& path) {
  int width = 0, height = 0;
  std::vector<uint8_t> rgb = RgbRows(surface, &width, &height);
  // Each BMP row is padded to a multiple of four bytes: width 5 gives 15 bytes, rounded to 16 by
  // adding 3 and clearing the low two bits.
  const uint32_t stride = (static_cast<uint32_t>(width) * 3 + 3) & ~3u;
  const uint32_t pixelBytes = stride * static_cast<uint32_t>(height);
  std::vector<uint8_t> file;
  file.push_back('B');
  file.push_back('M');
  // File header: the total size of 14 header bytes, 40 info bytes and the pixels, two reserved
  // words, then the offset of the pixel data.
  PutLe(&file, 14 + 40 + pixelBytes, 4);
  PutLe(&file, 0, 4);
  PutLe(&file, 14 + 40, 4);
  PutLe(&file, 40, 4);  // BITMAPINFOHEADER
  PutLe(&file, static_cast<uint32_t>(width), 4);
  PutLe(&file, static_cast<uint32_t>(height), 4);  // positive: bottom-up
  PutLe(&file, 1, 2);
  PutLe(&file, 24, 2);
  PutLe(&file, 0, 4);  // BI_RGB
  PutLe(&file, pixelBytes, 4);
  PutLe(&file, 2835, 4);  // 72 dpi
  PutLe(&file, 2835, 4);
  // Zero palette counts: a 24-bit image has no colour table.
  PutLe(&file, 0, 4);
  PutLe(&file, 0, 4);
  // Rows go out bottom first, each pixel as blue, green, red, followed by the row's zero padding.
  for (int y = height - 1; y >= 0; --y) {
    for (int x = 0; x < width; ++x) {
      const uint8_t* p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
      file.push_back(p[2]);
      file.push_back(p[1]);
      file.push_back(p[0]);
    }
    for (uint32_t pad = static_cast<uint32_t>(width) * 3; pad < stride; ++pad) file.push_back(0);
  }
  // The whole file is built in memory and written in one call; the stream's state afterwards gives
  // the result, which is also false when the file cannot be opened.
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
  return static_cast<bool>(out);
}

// Turning the stored backslashes into slashes lets std::filesystem split the path into folders on
// any host: "a\\b.png" under folder f becomes f/a/b.png.
std::filesystem::path HostPath(const std::string& folder, const char* windowsPath) {
  std::string relative = windowsPath;
  for (char& c : relative) {
    if (c == '\\') c = '/';
  }
  return std::filesystem::path(folder) / relative;
}

}  // namespace

// Paints one image on a new ARGB surface of its size, which cairo creates cleared to transparent
// as PaintSkinImage expects. The caller owns the returned surface and must destroy it.
cairo_surface_t* RenderSkinImage(const SkinImage& image) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, image.width, image.height);
  cairo_t* cr = cairo_create(surface);
  PaintSkinImage(cr, image);
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  return surface;
}

// Writes every image, then every text, then the font, stopping at the first failure with a message
// naming the path in *error; files already written stay. Directories are created as needed for
// each file.
bool WriteDefaultSkin(const std::string& folder, std::string* error) {
  std::error_code ec;
  for (const SkinImage& image : DefaultSkinImages()) {
    const std::filesystem::path path = HostPath(folder, image.path);
    // ec is overwritten by each call, so only the current directory's failure is checked.
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) {
      *error = path.parent_path().string() + ": " + ec.message();
      return false;
    }
    cairo_surface_t* surface = RenderSkinImage(image);
    const std::string kind = ImageKind(image.path);
    bool written = false;
    // The file kind comes from the image's own path; a kind other than png, jpg or bmp leaves
    // written false and is reported as unwritable.
    if (kind == "png") {
      written = cairo_surface_write_to_png(surface, path.c_str()) == CAIRO_STATUS_SUCCESS;
    } else if (kind == "jpg") {
      written = WriteJpeg(surface, path.string());
    } else if (kind == "bmp") {
      written = WriteBmp(surface, path.string());
    }
    // The surface is released before the result is checked, so a failed write does not leak it.
    cairo_surface_destroy(surface);
    if (!written) {
      *error = path.string() + ": cannot write";
      return false;
    }
  }
  for (const SkinText& text : DefaultSkinTexts()) {
    const std::filesystem::path path = HostPath(folder, text.path);
    // A failure to create the directory is not reported here by itself; it shows up as the stream
    // failing to write.
    std::filesystem::create_directories(path.parent_path(), ec);
    std::ofstream out(path, std::ios::binary);
    out << text.content;
    if (!out) {
      *error = path.string() + ": cannot write";
      return false;
    }
  }
  std::vector<uint8_t> font;
  if (!SkinFontBytes(&font, error)) return false;
  // The font goes straight into the skin's top folder under kSkinFontFile.
  const std::filesystem::path fontPath = std::filesystem::path(folder) / kSkinFontFile;
  std::ofstream out(fontPath, std::ios::binary);
  out.write(reinterpret_cast<const char*>(font.data()), static_cast<std::streamsize>(font.size()));
  if (!out) {
    *error = fontPath.string() + ": cannot write";
    return false;
  }
  return true;
}

// Lays every skin picture out on one reference sheet, enlarged when small, each with its file name
// below it.
bool WriteSkinSheet(const std::string& pngPath, std::string* error) {
  constexpr int kWidth = 1600, kMargin = 12, kCaption = 14;
  // Lay the pictures out in rows first, to know the sheet's height.
  struct Place {
    const SkinImage* image;
    int x, y, scale;
  };
  std::vector<Place> places;
  int x = kMargin, y = kMargin, rowHeight = 0;
  for (const SkinImage& image : DefaultSkinImages()) {
    // Pictures at most 64 pixels both ways are drawn three times larger, and a cell is at least 90
    // pixels wide to leave room for the caption: a 32-pixel glyph takes a 96-pixel cell, a
    // 16-pixel one a 90-pixel cell.
    const int scale = image.width <= 64 && image.height <= 64 ? 3 : 1;
    const int cellWidth = std::max(image.width * scale, 90);
    // A cell that would cross the right margin starts a new row below the tallest picture so far
    // plus the caption strip.
    if (x + cellWidth > kWidth - kMargin) {
      x = kMargin;
      y += rowHeight + kCaption + kMargin;
      rowHeight = 0;
    }
    places.push_back({&image, x, y, scale});
    x += cellWidth + kMargin;
    rowHeight = std::max(rowHeight, image.height * scale);
  }
  // The sheet ends one caption strip and one margin below the last row.
  const int height = y + rowHeight + kCaption + kMargin;
  cairo_surface_t* sheet = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kWidth, height);
  cairo_t* cr = cairo_create(sheet);
  cairo_set_source_rgb(cr, 0.42, 0.44, 0.47);  // mid grey: dark and light pictures both show
  cairo_paint(cr);
  cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, 9);
  for (const Place& place : places) {
    cairo_surface_t* picture = RenderSkinImage(*place.image);
    cairo_save(cr);
    cairo_translate(cr, place.x, place.y);
    cairo_scale(cr, place.scale, place.scale);
    cairo_set_source_surface(cr, picture, 0, 0);
    // The filter is set on the pattern just made the source, so it must follow
    // cairo_set_source_surface; nearest sampling keeps enlarged pixels as sharp squares.
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
    cairo_paint(cr);
    cairo_restore(cr);
    cairo_surface_destroy(picture);
    std::string name = place.image->path;
    // The caption is the file name after the last backslash, or the whole path when there is none,
    // drawn 11 pixels below the picture in the caption strip.
    name = name.substr(name.rfind('\\') == std::string::npos ? 0 : name.rfind('\\') + 1);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_move_to(cr, place.x, place.y + place.image->height * place.scale + 11);
    cairo_show_text(cr, name.c_str());
  }
  cairo_destroy(cr);
  // The sheet is released whether or not the write worked.
  const bool written = cairo_surface_write_to_png(sheet, pngPath.c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(sheet);
  if (!written) *error = pngPath + ": cannot write";
  return written;
}

// Renders the icon and returns its pixels row by row from the top as straight, not premultiplied,
// 0xAARRGGBB words.
std::vector<uint32_t> ApplicationIconPixels(int size) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
  cairo_t* cr = cairo_create(surface);
  PaintApplicationIcon(cr, size);
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  std::vector<uint32_t> pixels;
  pixels.reserve(static_cast<size_t>(size) * size);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  for (int y = 0; y < size; ++y) {
    const auto* row = reinterpret_cast<const uint32_t*>(data + static_cast<ptrdiff_t>(y) * stride);
    for (int x = 0; x < size; ++x) {
      // cairo keeps colours premultiplied by their alpha.
      const uint32_t p = row[x], a = p >> 24;
      // Divides each channel by alpha with rounding and clamps it to 255: a = 128, c = 64 gives
      // (16320 + 64) / 128 = 128. A fully transparent pixel becomes 0 in every channel.
      auto straight = [a](uint32_t c) { return a == 0 ? 0u : std::min(255u, (c * 255 + a / 2) / a); };
      pixels.push_back(a << 24 | straight((p >> 16) & 0xFF) << 16 | straight((p >> 8) & 0xFF) << 8 |
                       straight(p & 0xFF));
    }
  }
  cairo_surface_destroy(surface);
  return pixels;
}

// Writes the icon as a C++ header holding its size and an array of ARGB words. Failure is checked
// once at the end, since a failed stream stays failed, and that also covers a file that could not
// be opened.
bool WriteApplicationIconHeader(const std::string& path, int size, std::string* error) {
  const std::vector<uint32_t> pixels = ApplicationIconPixels(size);
  std::ofstream out(path);
  out << "// Drawn by kestrel-default-skin: the application's icon.\n#pragma once\n#include <cstdint>\n\n"
      << "inline constexpr int kApplicationIconSize = " << size << ";\n"
      << "inline constexpr uint32_t kApplicationIconArgb[] = {\n";
  char word[16];
  for (size_t i = 0; i < pixels.size(); ++i) {
    std::snprintf(word, sizeof word, "0x%08X,", static_cast<unsigned>(pixels[i]));
    // The first word of each group of eight is indented, the others follow after a space, and a
    // newline comes after the eighth.
    out << (i % 8 == 0 ? "    " : " ") << word << (i % 8 == 7 ? "\n" : "");
  }
  out << "};\n";
  if (!out) {
    *error = "cannot write " + path;
    return false;
  }
  return true;
}

}  // namespace skin
