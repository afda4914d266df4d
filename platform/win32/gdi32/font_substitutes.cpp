// Which installed family stands for each face our programs ask for: the
// Windows faces map onto the DejaVu and Liberation sets Debian ships
// (scripts/bootstrap installs both), so text measures the same on every
// machine.
//
// Tahoma, the skin's face, stands as Liberation Sans (Arial's widths): at
// the pages' sizes it sets their labels about as wide as Tahoma does, where
// DejaVu Sans (Verdana's widths) ran a tenth wider, past the ends of the
// places the pages give them, and it keeps sharp stems at 11 pixels. Tahoma's
// own ascent and descent keep the cell a height asks for (8 points: 11 + 2
// pixels) as on Windows.
#include "w32internal/gdi32/fonts.h"

namespace w32::gdi {

const FontSubstitute kFontSubstitutes[] = {
    {"tahoma", "Liberation Sans", 2049, 423, 2048},
    {"ms shell dlg 2", "Liberation Sans", 2049, 423, 2048},  // Tahoma on Windows
    {"arial", "DejaVu Sans"},
    {"ms sans serif", "DejaVu Sans"},
    {"ms shell dlg", "DejaVu Sans"},
    {"microsoft sans serif", "DejaVu Sans"},
    {"segoe ui", "DejaVu Sans"},
    {"verdana", "DejaVu Sans"},
    {"system", "DejaVu Sans"},
    {"times new roman", "DejaVu Serif"},
    {"courier new", "DejaVu Sans Mono"},
    {"courier", "DejaVu Sans Mono"},
    {"lucida console", "DejaVu Sans Mono"},
};
const size_t kFontSubstituteCount = sizeof(kFontSubstitutes) / sizeof(kFontSubstitutes[0]);

// Any face not installed and not above.
const char* const kFallbackFamily = "DejaVu Sans";

}  // namespace w32::gdi
