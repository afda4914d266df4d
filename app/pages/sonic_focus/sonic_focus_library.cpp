#include "app/pages/sonic_focus/sonic_focus_library.h"

#include "app/shell/common/kv_log.h"

namespace {

using NoArgument = int(WINAPI*)();
using OneArgument = int(WINAPI*)(int);

struct Binding {
  HMODULE module = nullptr;
  NoArgument init = nullptr;
  NoArgument getNumPresets = nullptr;
  NoArgument getPreset = nullptr;
  OneArgument setPreset = nullptr;
  NoArgument getPower = nullptr;
  OneArgument setPower = nullptr;
  NoArgument getDeepBass = nullptr;
  OneArgument setDeepBass = nullptr;
};

Binding& B() {
  static Binding binding;
  return binding;
}

template <typename F>
F Find(HMODULE module, const char* name) {
  return reinterpret_cast<F>(GetProcAddress(module, name));
}

int Call(NoArgument entry) { return entry != nullptr ? entry() : kSonicFocusNoEntry; }
int Call(OneArgument entry, int value) { return entry != nullptr ? entry(value) : kSonicFocusNoEntry; }

}  // namespace

std::string SonicFocusLibraryPath() {
  char path[MAX_PATH] = {};
  DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
  // A path cut at the buffer's end, or none, names no folder: no path then.
  if (length == 0 || length >= MAX_PATH) return std::string();
  const std::string text(path, length);
  const size_t slash = text.find_last_of('\\');
  if (slash == std::string::npos) return std::string();
  return text.substr(0, slash + 1) + "SFFXComm.dll";
}

void LoadSonicFocusLibrary() {
  // By full path: a library of that name elsewhere on the search path
  // (the current folder) is never taken.
  // Without the program's folder there is nothing to load: a bare name
  // would take a library of that name from the search path.
  const std::string path = SonicFocusLibraryPath();
  Binding fresh;
  fresh.module = path.empty() ? nullptr : LoadLibraryA(path.c_str());
  KvLogLine("Started! 0x%p\n", static_cast<void*>(fresh.module));
  if (fresh.module != nullptr) {
    fresh.init = Find<NoArgument>(fresh.module, "sffxInit");
    fresh.getNumPresets = Find<NoArgument>(fresh.module, "sffxGetNumPresets");
    fresh.getPreset = Find<NoArgument>(fresh.module, "sffxGetPreset");
    fresh.setPreset = Find<OneArgument>(fresh.module, "sffxSetPreset");
    fresh.getPower = Find<NoArgument>(fresh.module, "sffxGetPower");
    fresh.setPower = Find<OneArgument>(fresh.module, "sffxSetPower");
    fresh.getDeepBass = Find<NoArgument>(fresh.module, "sffxGetDeepBass");
    fresh.setDeepBass = Find<OneArgument>(fresh.module, "sffxSetDeepBass");
  }
  // Loaded again each time: the earlier references stay, and the library with them.
  B() = fresh;
}

HMODULE GetSonicFocusModule() {
  if (B().module == nullptr) LoadSonicFocusLibrary();
  return B().module;
}

void ReleaseSonicFocusLibrary() {
  if (B().module != nullptr) FreeLibrary(B().module);
  B() = Binding{};
}

BOOL SonicFocusInit() {
  if (GetSonicFocusModule() == nullptr) return FALSE;
  int result = Call(B().init);
  KvLogLine("psffxInit,return(%x)\n", result);
  return result == 0;
}

int SonicFocusGetNumPresets() {
  if (GetSonicFocusModule() == nullptr) return -1;
  int result = B().getNumPresets != nullptr ? B().getNumPresets() : -1;
  KvLogLine("psffxGetNumPresets(%d)\n", result);
  return result;
}

int SonicFocusGetPreset() {
  if (GetSonicFocusModule() == nullptr) return kSonicFocusNoEntry;
  int result = Call(B().getPreset);
  KvLogLine("psffxGetPreset(%d)\n", result);
  return result;
}

BOOL SonicFocusSetPreset(int preset) {
  if (GetSonicFocusModule() == nullptr) return FALSE;
  int result = Call(B().setPreset, preset);
  KvLogLine("psffxSetPreset(%d),return(%x)\n", preset, result);
  return result == 0;
}

int SonicFocusSetPower(int on) {
  if (GetSonicFocusModule() == nullptr) return kSonicFocusNoEntry;
  int result = Call(B().setPower, on);
  KvLogLine("psffxSetPower(%d), return(%x)\n", on, result);
  return result;
}

int SonicFocusGetPower() {
  if (GetSonicFocusModule() == nullptr) return kSonicFocusNoEntry;
  int result = Call(B().getPower);
  KvLogLine("psffxGetPower(%d), return(%x)\n", result, result);
  return result;
}

int SonicFocusSetDeepBass(int level) {
  if (GetSonicFocusModule() == nullptr) return kSonicFocusNoEntry;
  int result = Call(B().setDeepBass, level);
  KvLogLine("psffxSetDeepBass(%d), return(%x)\n", level, result);
  return result;
}

int SonicFocusGetDeepBass() {
  if (GetSonicFocusModule() == nullptr) return kSonicFocusNoEntry;
  int result = Call(B().getDeepBass);
  KvLogLine("psffxGetDeepBass(%d), return(%x)\n", result, result);
  return result;
}
