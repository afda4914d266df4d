// What the Core Audio test and its second program agree on: the contexts of
// their endpoint volume changes.
#pragma once
#include <guiddef.h>

namespace ktest {

inline constexpr GUID kPeerContext = {0x5EE1, 0x0001, 0x0002, {1, 2, 3, 4, 5, 6, 7, 8}};
inline constexpr GUID kTestContext = {0x7E57, 0x0001, 0x0002, {1, 2, 3, 4, 5, 6, 7, 8}};

}  // namespace ktest
