// Helpers the rate converters' tests share.
#pragma once
#include <numbers>

namespace ratetest {

// A phase brought into (-pi, pi].
inline double WrapPhase(double phase) {
  while (phase > std::numbers::pi) phase -= 2 * std::numbers::pi;
  while (phase <= -std::numbers::pi) phase += 2 * std::numbers::pi;
  return phase;
}

}  // namespace ratetest
