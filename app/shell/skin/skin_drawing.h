// GDI+ image helpers of the skinned windows: loading a skin image, the
// three-slice stretch of button faces and the keep-aspect fit of pictures.
#pragma once
#include <windows.h>
#include <gdiplus.h>

#include <string>

// A new bitmap from the file (ANSI path), or null when the file cannot be
// read as an image. The one rule for a skin image that is missing: the
// control draws without it, and nothing is reported. The caller owns it.
Gdiplus::Bitmap* LoadGdiplusBitmap(const std::string& path);
// The same for a file under the skin folder ("Common\\Dialog.jpg").
Gdiplus::Bitmap* LoadSkinImage(const std::string& relative);

// The colour matrix that greys an image: red, green and blue each become the
// luminance 0.299 R + 0.587 G + 0.114 B; alpha stays.
Gdiplus::ColorMatrix GreyMatrix();

// Draws `image` into (left, top)-(right, bottom). When the target is as
// wide as the image, or `stretch` is 0, the whole image is stretched over
// it. Otherwise the caps keep their width and the middle is stretched when
// the target is wider, cut (not squeezed) when it is narrower.
void DrawImageThreeSlice(Gdiplus::Graphics* graphics, Gdiplus::Image* image, int left, int top, int right,
                         int bottom, BOOL stretch, int leftCap, int rightCap);

// Draws `image` as large as it fits into (left, top)-(right, bottom),
// centred on the other axis, through `attributes` when given.
void DrawImageKeepAspect(Gdiplus::Graphics* graphics, Gdiplus::Image* image, int left, int top, int right,
                         int bottom, const Gdiplus::ImageAttributes* attributes);
