// A colour matrix: [r g b a 1] (each 0..1) times the matrix gives the new colour.
#pragma once
#include "gdiplustypes.h"

namespace Gdiplus {

struct ColorMatrix {
  REAL m[5][5];
};

}  // namespace Gdiplus
