// The first product (USB ids 7E21:2C41) on an R307: the device the tests
// that start the application as that product plug in.
#pragma once
#include "tools/kestrel-sim/sim_machine.h"

namespace apptest {

inline const kestrel::sim::FamilyChoice& FirstProductFamily() {
  static const kestrel::sim::FamilyChoice family{"marlo", "the first product on an R307", [] {
    ksim::usb::DeviceProfile profile = kestrel::sim::FindFamily("r307")->profile();
    profile.device[8] = 0x21, profile.device[9] = 0x7E, profile.device[10] = 0x41, profile.device[11] = 0x2C;
    return profile;
  }};
  return family;
}

}  // namespace apptest
