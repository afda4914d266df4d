// libjpeg's errors end the decoding through a jump back here, so nothing
// with a destructor lives in the frames it crosses.
#include "jpeg_reader.h"

#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

namespace gdiplus_impl {
namespace {

// manager must stay the first member. libjpeg hands Failed a pointer to it, which is cast back to
// the whole JpegError to reach jump.
struct JpegError {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
};

// Replaces error_exit, which must not return. It jumps back to the setjmp in Decode with the value
// 1.
void Failed(j_common_ptr info) { std::longjmp(reinterpret_cast<JpegError*>(info->err)->jump, 1); }
// Drops libjpeg's messages instead of printing them.
void Quiet(j_common_ptr) {}

bool Decode(const uint8_t* data, size_t size, uint64_t maxPixels, int* width, int* height,
            std::vector<uint32_t>* pixels, std::vector<uint8_t>* row) {
  jpeg_decompress_struct info;
  JpegError error;
  info.err = jpeg_std_error(&error.manager);
  error.manager.error_exit = Failed;
  error.manager.output_message = Quiet;
  // setjmp returns zero on the first pass. After Failed jumps here, libjpeg's state is freed and
  // decoding fails.
  if (setjmp(error.jump)) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, data, static_cast<unsigned long>(size));
  jpeg_read_header(&info, TRUE);
  info.out_color_space = JCS_RGB;
  jpeg_calc_output_dimensions(&info);
  // Checked before start_decompress and before any pixel memory is taken. The 64-bit product
  // cannot overflow.
  if (static_cast<uint64_t>(info.output_width) * info.output_height > maxPixels) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  jpeg_start_decompress(&info);
  // Only three-component output is unpacked; anything else fails.
  if (info.output_components != 3) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  *width = static_cast<int>(info.output_width);
  *height = static_cast<int>(info.output_height);
  pixels->resize(static_cast<size_t>(*width) * *height);
  // row belongs to ReadJpeg, so its memory is freed even when a jump skips this frame.
  row->resize(static_cast<size_t>(*width) * 3);
  while (info.output_scanline < info.output_height) {
    const size_t y = info.output_scanline;
    JSAMPROW rows[1] = {row->data()};
    jpeg_read_scanlines(&info, rows, 1);
    for (int x = 0; x < *width; ++x) {
      // Packs opaque ARGB: the bytes 0x12, 0x34, 0x56 become 0xFF123456.
      const uint8_t* p = row->data() + x * 3;
      (*pixels)[y * *width + x] = 0xFF000000u | (p[0] << 16) | (p[1] << 8) | p[2];
    }
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return true;
}

}  // namespace

bool ReadJpeg(const uint8_t* data, size_t size, uint64_t maxPixels, int* width, int* height,
              std::vector<uint32_t>* pixels) {
  std::vector<uint8_t> row;
  if (Decode(data, size, maxPixels, width, height, pixels, &row)) return true;
  // A failure leaves no partial image: the pixels are emptied and both sizes are set to zero.
  pixels->clear();
  *width = *height = 0;
  return false;
}

}  // namespace gdiplus_impl
