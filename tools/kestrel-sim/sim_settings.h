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
// The driver switches a setting needs before the driver starts (the
// karaoke group is only built when "KaraokeSupport" is set).
void PrepareSettings(SimMachine& machine, const std::vector<std::string>& settings);

}  // namespace kestrel::sim
