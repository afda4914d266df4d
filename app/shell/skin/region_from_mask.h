// Window outlines from mask bitmaps: the region of every pixel outside a
// colour key, and the loading of a mask file as a DIB section.
#pragma once
#include <afxwin.h>

// A new region of the pixels whose colour lies outside [key, key + tolerance]
// on some channel (each channel capped at 255), or NULL when the bitmap is
// missing or cannot be read. The caller owns the region.
HRGN CreateRegionFromMask(HBITMAP bitmap, COLORREF key, COLORREF tolerance);

// Replaces what `bitmap` held with the BMP file at `path` and writes its size
// to `size` (left alone when the file cannot be loaded).
void LoadMaskBitmap(const CString& path, CBitmap* bitmap, SIZE* size);
