// The mask is copied into a 32-bit bottom-up DIB section and scanned row by
// row from the top of the picture; each run of kept pixels becomes a
// one-pixel-high rectangle. The rectangles gather in a RGNDATA block in
// movable memory (grown 100 at a time) and go into the result 2000 at a
// time, so no single region call gets an unbounded list.
#include "app/shell/skin/region_from_mask.h"

#include <algorithm>

namespace {

constexpr DWORD kGrowBy = 100;
constexpr DWORD kRectanglesPerRegion = 2000;

void StartBlock(RGNDATA* data) {
  data->rdh.dwSize = sizeof(RGNDATAHEADER);
  data->rdh.iType = RDH_RECTANGLES;
  data->rdh.nCount = 0;
  data->rdh.nRgnSize = 0;
  SetRect(&data->rdh.rcBound, 0x7FFFFFFF, 0x7FFFFFFF, 0, 0);
}

SIZE_T BlockBytes(DWORD capacity) { return sizeof(RGNDATAHEADER) + static_cast<SIZE_T>(capacity) * sizeof(RECT); }

// ORs the block's rectangles into `*result` (the first part becomes it) and
// empties the block; false when the region cannot be made.
bool FlushBlock(RGNDATA* data, DWORD capacity, HRGN* result) {
  HRGN part = ExtCreateRegion(nullptr, static_cast<DWORD>(BlockBytes(capacity)), data);
  if (part == nullptr) return false;
  if (*result == nullptr) {
    *result = part;
  } else {
    CombineRgn(*result, *result, part, RGN_OR);
    DeleteObject(part);
  }
  StartBlock(data);
  return true;
}

// Inclusive range of one channel that counts as the key.
struct ChannelRange {
  BYTE low, high;
  bool Holds(BYTE value) const { return value >= low && value <= high; }
};
ChannelRange RangeOf(BYTE key, BYTE tolerance) {
  return {key, static_cast<BYTE>(std::min(static_cast<int>(key) + tolerance, 255))};
}

// Scans the DIB's pixels (bottom-up rows of `stride` bytes) into a region.
HRGN RegionFromPixels(const BYTE* bits, int width, int height, LONG stride, COLORREF key, COLORREF tolerance) {
  // Memory order of a pixel is blue, green, red: each byte is compared with
  // the same channel of the key.
  const ChannelRange blue = RangeOf(GetBValue(key), GetBValue(tolerance));
  const ChannelRange green = RangeOf(GetGValue(key), GetGValue(tolerance));
  const ChannelRange red = RangeOf(GetRValue(key), GetRValue(tolerance));
  auto transparent = [&](const BYTE* p) { return blue.Holds(p[0]) && green.Holds(p[1]) && red.Holds(p[2]); };

  DWORD capacity = kGrowBy;
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, BlockBytes(capacity));
  if (block == nullptr) return nullptr;
  auto* data = static_cast<RGNDATA*>(GlobalLock(block));
  if (data == nullptr) {
    GlobalFree(block);
    return nullptr;
  }
  StartBlock(data);
  HRGN result = nullptr;
  bool failed = false;
  for (int y = 0; y < height && !failed; ++y) {
    const BYTE* row = bits + static_cast<size_t>(height - 1 - y) * stride;  // the picture's top row is the last in memory
    for (int x = 0; x < width && !failed; ++x) {
      const int start = x;
      while (x < width && !transparent(row + static_cast<size_t>(x) * 4)) ++x;
      if (x == start) continue;
      if (data->rdh.nCount >= capacity) {
        GlobalUnlock(block);
        HGLOBAL grown = GlobalReAlloc(block, BlockBytes(capacity + kGrowBy), GMEM_MOVEABLE);
        if (grown == nullptr) {
          failed = true;
          data = nullptr;
          break;
        }
        block = grown;
        capacity += kGrowBy;
        data = static_cast<RGNDATA*>(GlobalLock(block));
        if (data == nullptr) {
          failed = true;
          break;
        }
      }
      RECT* rects = reinterpret_cast<RECT*>(data->Buffer);
      SetRect(&rects[data->rdh.nCount++], start, y, x, y + 1);
      RECT& bound = data->rdh.rcBound;
      bound.left = std::min<LONG>(bound.left, start);
      bound.top = std::min<LONG>(bound.top, y);
      bound.right = std::max<LONG>(bound.right, x);
      bound.bottom = std::max<LONG>(bound.bottom, y + 1);
      if (data->rdh.nCount == kRectanglesPerRegion && !FlushBlock(data, capacity, &result)) failed = true;
    }
  }
  if (!failed && !FlushBlock(data, capacity, &result)) failed = true;
  if (data != nullptr) GlobalUnlock(block);
  GlobalFree(block);
  if (failed && result != nullptr) {
    DeleteObject(result);
    result = nullptr;
  }
  return result;
}

}  // namespace

HRGN CreateRegionFromMask(HBITMAP bitmap, COLORREF key, COLORREF tolerance) {
  if (bitmap == nullptr) return nullptr;
  HDC memDc = CreateCompatibleDC(nullptr);
  if (memDc == nullptr) return nullptr;
  HRGN result = nullptr;
  BITMAP mask = {};
  if (GetObjectA(bitmap, sizeof mask, &mask) == sizeof mask && mask.bmWidth > 0 && mask.bmHeight > 0) {
    BITMAPINFOHEADER header = {};
    header.biSize = sizeof(BITMAPINFOHEADER);
    header.biWidth = mask.bmWidth;
    header.biHeight = mask.bmHeight;  // positive: bottom-up rows
    header.biPlanes = 1;
    header.biBitCount = 32;
    header.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP dib = CreateDIBSection(memDc, reinterpret_cast<BITMAPINFO*>(&header), DIB_RGB_COLORS, &bits, nullptr, 0);
    if (dib != nullptr && bits != nullptr) {
      HGDIOBJ oldDib = SelectObject(memDc, dib);
      if (HDC maskDc = CreateCompatibleDC(memDc)) {
        HGDIOBJ oldMask = SelectObject(maskDc, bitmap);
        BitBlt(memDc, 0, 0, mask.bmWidth, mask.bmHeight, maskDc, 0, 0, SRCCOPY);
        SelectObject(maskDc, oldMask);
        DeleteDC(maskDc);
        BITMAP dibInfo = {};
        GetObjectA(dib, sizeof dibInfo, &dibInfo);
        const LONG stride = (dibInfo.bmWidthBytes + 3) & ~3;
        result = RegionFromPixels(static_cast<const BYTE*>(bits), mask.bmWidth, mask.bmHeight, stride, key, tolerance);
      }
      SelectObject(memDc, oldDib);
    }
    if (dib != nullptr) DeleteObject(dib);
  }
  DeleteDC(memDc);
  return result;
}

void LoadMaskBitmap(const CString& path, CBitmap* bitmap, SIZE* size) {
  if (bitmap == nullptr) return;
  bitmap->DeleteObject();
  auto loaded = static_cast<HBITMAP>(
      LoadImageA(nullptr, path, IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE | LR_CREATEDIBSECTION | LR_DEFAULTSIZE));
  if (loaded == nullptr) return;
  bitmap->Attach(loaded);
  BITMAP info = {};
  if (bitmap->GetBitmap(&info) != 0 && size != nullptr) {
    size->cx = info.bmWidth;
    size->cy = info.bmHeight;
  }
}
