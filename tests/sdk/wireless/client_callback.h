// The streaming engine's client callback for the wireless tests, keeping
// what it was told.
#pragma once
#include <windows.h>

#include <atomic>

namespace wirelesstest {

// The entry count of the last listing (type 1) and the streams accepted (type 3).
inline std::atomic<int> g_entries{0};
inline std::atomic<int> g_accepted{0};

inline void ClientCallback(int type, void*, INT_PTR value) {
  if (type == 1) g_entries = static_cast<int>(value);
  if (type == 3) ++g_accepted;
}

}  // namespace wirelesstest
