// Draws one picture of the default skin with cairo: flat shapes, thin
// borders and one palette, so every window looks of a piece.
#pragma once
#include <cairo.h>

#include "tools/default-skin/skin_files.h"

namespace skin {

// Paints `image` into `cr`, whose surface is image.width x image.height and
// fully transparent on entry.
void PaintSkinImage(cairo_t* cr, const SkinImage& image);

// Paints the application's icon (a speaker sending waves on the skin's
// rounded body, orange rim) into `cr`, a transparent size x size surface.
void PaintApplicationIcon(cairo_t* cr, int size);

}  // namespace skin
