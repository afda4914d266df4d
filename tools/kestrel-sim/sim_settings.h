// Engine settings of the main job (`--set NAME=VALUE`): each name becomes the
// private property request the control program would send to function A's
// topology filter, so the settings take the road a user's settings take.
#pragma once
#include <string>
#include <vector>

#include "tools/kestrel-sim/sim_machine.h"

namespace kestrel::sim {

// The names and their values, for --help.
std::string SettingsUsage();
// Checks one NAME=VALUE; false with the reason.
bool CheckSetting(const std::string& text, std::string* error);
// Sends every setting, in order, to the started machine's driver. False with
// the reason when a request is refused.
bool ApplySettings(SimMachine& machine, const std::vector<std::string>& settings, std::string* error);
// Whether the driver's output is AC-3 or DTS-format bursts, which the
// device's S/PDIF pair (its first two slots) carries.
bool CarriesDigitalBursts(SimMachine& machine);
// An engine feature at work on the render road, and the setting that switches it off.
struct ActiveFeature {
  std::string what;
  std::string off;  // the --set argument
};
// Every feature the started driver has on, whether a setting or the driver's
// own defaults at start (the settings load) switched it on: read back from
// the driver as the control program reads it.
std::vector<ActiveFeature> ActiveFeatures(SimMachine& machine);

// The driver switches a setting needs before the driver starts (the
// karaoke group is only built when "KaraokeSupport" is set).
void PrepareSettings(SimMachine& machine, const std::vector<std::string>& settings);

}  // namespace kestrel::sim
