// How the drawing layer starts the presenter by itself: the first time a
// top-level window gets a surface, with DISPLAY set (and KESTREL_PRESENTER
// not "0"), every program shows its windows without asking.
#pragma once

namespace w32::presenter {

void StartFromEnvironment();

}  // namespace w32::presenter
