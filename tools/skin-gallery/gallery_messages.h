// The message dialog in each of its kinds and a notice dialog, as the skin
// gallery shows them: each run modally, either until the user answers or,
// for a picture, until it has painted once and been saved.
#pragma once
#include <string>

namespace skin_gallery {

// The kinds with a look of their own: one centred OK, OK and Cancel, Yes No
// and Cancel, Yes and No, Retry and Cancel.
inline constexpr int kMessageKinds[] = {0, 1, 3, 4, 5};

// Runs the message dialog of `kind`; with a path, saves its first painted
// picture there and closes it. Returns the dialog's answer (0 when it could
// not be shown or saved).
int ShowMessageKind(int kind, const std::string& png = {});
// The same for the notice dialog of notice type 0 (its "do not remind" box).
int ShowNotice(const std::string& png = {});

}  // namespace skin_gallery
