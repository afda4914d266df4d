// Controls of our fake of the other firm's enhancement library
// "SFFXComm.dll": its place in the machine's module table, the state it
// starts from, and the calls it was given (for tests).
#pragma once
#include <set>
#include <string>
#include <vector>

namespace sffx {

constexpr char kLibraryName[] = "SFFXComm.dll";
// What the library answers with when a set call gets a value it does not take.
constexpr int kBadArgument = static_cast<int>(0x80070057);

struct State {
  int initResult = 0;  // what sffxInit answers
  int presets = 3;     // what sffxGetNumPresets answers
  int power = 0;
  int preset = 1;
  int deepBass = 0;
};

// Registers the library at `path` (a full path) with every entry point but
// those named in `without`.
void RegisterSffxModule(const std::string& path, const std::set<std::string>& without = {});
void UnregisterSffxModule(const std::string& path);
// Starts the library's state afresh and forgets the calls.
void ResetSffx(const State& state = {});
State CurrentSffxState();
// The calls made since the last take, each as "sffxSetPreset(2)" (the
// argument only for the set calls), oldest first.
std::vector<std::string> TakeSffxCalls();

}  // namespace sffx
