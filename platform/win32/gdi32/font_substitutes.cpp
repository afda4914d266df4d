// Which installed family stands for each face our programs ask for: the
// Windows faces all map onto the DejaVu set Debian ships, so text measures
// the same on every machine.
#include "w32internal/gdi32/fonts.h"

namespace w32::gdi {

const FontSubstitute kFontSubstitutes[] = {
    {"tahoma", "DejaVu Sans"},
    {"arial", "DejaVu Sans"},
    {"ms sans serif", "DejaVu Sans"},
    {"ms shell dlg", "DejaVu Sans"},
    {"ms shell dlg 2", "DejaVu Sans"},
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
