// The balance arithmetic of the wave-mixer routines.
#include "sdk/core/volume_balance.h"

#include <cmath>

namespace kvsdk {
namespace {
constexpr double kCentre = 50.0;
constexpr double kScaleTop = 25.0;
constexpr double kLevelUnit = 65536.0;
}  // namespace

// At 50 or above the right channel keeps the volume and the left falls: volume 60000 with balance
// 75 gives left 30000. Below 50 the right falls instead: balance 25 gives right 30000.
void BalanceToChannels(DWORD volume, int balance, DWORD* left, DWORD* right) {
  if (balance >= 50) {
    *left = static_cast<DWORD>((2.0 - balance / kCentre) * volume);
    *right = volume;
  } else {
    *left = volume;
    *right = static_cast<DWORD>(static_cast<double>(volume) * balance / kCentre);
  }
}

// Inverts BalanceToChannels: left 30000 and right 60000 give volume 60000 and balance 75. Two zero
// channels give balance 50.
void ChannelsToBalance(DWORD left, DWORD right, DWORD* volume, int* balance) {
  if (right < left) {
    *volume = left;
    *balance = static_cast<int>(std::lround(static_cast<double>(right) / left * kCentre));
  } else if (right == 0) {
    *volume = left;
    *balance = 50;
  } else {
    *volume = right;
    *balance = static_cast<int>((2.0 - static_cast<double>(left) / right) * kCentre);
  }
}

// Computes value/25*65536, so 10 becomes 26214, which LevelToScale rounds back to 10.
DWORD ScaleToLevel(int value) { return static_cast<DWORD>(value / kScaleTop * kLevelUnit); }

int LevelToScale(DWORD level) { return static_cast<int>(std::lround(level / kLevelUnit * kScaleTop)); }

}  // namespace kvsdk
