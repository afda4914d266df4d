// "SFFXComm.dll": keeps the power, preset and deep-bass values it is given
// and answers them back; presets 1..3 exist. Every call is noted for tests.
#include <w32sim/modules.h>
#include <windows.h>

#include <mutex>

#include "outside/sffx_control.h"

namespace {

struct Library {
  std::mutex lock;
  sffx::State state;
  std::vector<std::string> calls;
};

Library& L() {
  static Library library;
  return library;
}

void Note(std::string call) { L().calls.push_back(std::move(call)); }

int WINAPI SffxInit() {
  std::lock_guard<std::mutex> guard(L().lock);
  Note("sffxInit");
  return L().state.initResult;
}

int WINAPI SffxGetNumPresets() {
  std::lock_guard<std::mutex> guard(L().lock);
  Note("sffxGetNumPresets");
  return L().state.presets;
}

int WINAPI SffxGetPreset() {
  std::lock_guard<std::mutex> guard(L().lock);
  Note("sffxGetPreset");
  return L().state.preset;
}

int WINAPI SffxSetPreset(int preset) {
  std::lock_guard<std::mutex> guard(L().lock);
  Note("sffxSetPreset(" + std::to_string(preset) + ")");
  if (preset < 1 || preset > 3) return sffx::kBadArgument;
  L().state.preset = preset;
  return 0;
}

int WINAPI SffxGetPower() {
  std::lock_guard<std::mutex> guard(L().lock);
  Note("sffxGetPower");
  return L().state.power;
}

int WINAPI SffxSetPower(int on) {
  std::lock_guard<std::mutex> guard(L().lock);
  Note("sffxSetPower(" + std::to_string(on) + ")");
  if (on != 0 && on != 1) return sffx::kBadArgument;
  L().state.power = on;
  return 0;
}

int WINAPI SffxGetDeepBass() {
  std::lock_guard<std::mutex> guard(L().lock);
  Note("sffxGetDeepBass");
  return L().state.deepBass;
}

int WINAPI SffxSetDeepBass(int level) {
  std::lock_guard<std::mutex> guard(L().lock);
  Note("sffxSetDeepBass(" + std::to_string(level) + ")");
  if (level < 0 || level > 0x7FFF) return sffx::kBadArgument;
  L().state.deepBass = level;
  return 0;
}

struct Entry {
  const char* name;
  FARPROC proc;
};

const Entry kEntries[] = {
    {"sffxInit", w32sim::Export(&SffxInit)},
    {"sffxGetNumPresets", w32sim::Export(&SffxGetNumPresets)},
    {"sffxGetPreset", w32sim::Export(&SffxGetPreset)},
    {"sffxSetPreset", w32sim::Export(&SffxSetPreset)},
    {"sffxGetPower", w32sim::Export(&SffxGetPower)},
    {"sffxSetPower", w32sim::Export(&SffxSetPower)},
    {"sffxGetDeepBass", w32sim::Export(&SffxGetDeepBass)},
    {"sffxSetDeepBass", w32sim::Export(&SffxSetDeepBass)},
};

}  // namespace

void sffx::RegisterSffxModule(const std::string& path, const std::set<std::string>& without) {
  w32sim::ModuleDefinition module;
  module.path = path;
  for (const Entry& e : kEntries) {
    if (!without.count(e.name)) module.exports.emplace_back(e.name, e.proc);
  }
  w32sim::RegisterModule(module);
}

void sffx::UnregisterSffxModule(const std::string& path) { w32sim::UnregisterModule(path); }

void sffx::ResetSffx(const State& state) {
  std::lock_guard<std::mutex> guard(L().lock);
  L().state = state;
  L().calls.clear();
}

sffx::State sffx::CurrentSffxState() {
  std::lock_guard<std::mutex> guard(L().lock);
  return L().state;
}

std::vector<std::string> sffx::TakeSffxCalls() {
  std::lock_guard<std::mutex> guard(L().lock);
  std::vector<std::string> calls;
  calls.swap(L().calls);
  return calls;
}
