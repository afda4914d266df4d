// The feature interfaces the audio object answers, in the order its
// QueryInterface tests them (row 0 is IKvAudio itself).
#pragma once
#include <windows.h>

namespace kvsdk {

constexpr int kFeatureRows = 40;

struct FeatureRow {
  const char* name;
  GUID iid;
};

extern const FeatureRow kFeatureTable[kFeatureRows];

// The row of an interface id, or -1.
int FeatureRowOf(const GUID& iid);

}  // namespace kvsdk
