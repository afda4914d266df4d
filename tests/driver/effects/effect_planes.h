// The order of the planes a multichannel effect reads and writes.
#pragma once

namespace effecttest {

enum PlaneOrder { L = 0, R = 1, Ls = 2, Rs = 3, C = 4, LFE = 5, Lb = 6, Rb = 7 };

}  // namespace effecttest
