#include "tests/app/support/programmable_driver.h"

#include <cstdio>
#include <cstring>

namespace apptest {
namespace {

// Formats a float for trace entries with %g. For example, 0.5 gives "0.5" and 1 gives "1".
std::string Text(float v) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", v);
  return text;
}

}  // namespace

// The new driver replaces the wrapper's instance. Only on the real device is it opened right away,
// so calls reach the driver.
ProgrammableDriver* ProgrammableDriver::Install(Device device) {
  auto* driver = new ProgrammableDriver(device);
  CDriverInstance2::Replace(driver);
  if (device == Device::kReal) {
    EXPECT_NE(driver->Open(), nullptr) << "the wrapper opens the real device";
  }
  return driver;
}

// Setter entries carry their argument, for example "SetBand3(5)", so this returns the writes
// together with their values.
std::vector<std::string> ProgrammableDriver::Writes() const {
  std::vector<std::string> writes;
  for (const std::string& call : trace) {
    if (call.rfind("Set", 0) == 0) writes.push_back(call);
  }
  return writes;
}

// rfind(prefix, 0) == 0 is a starts-with test. Count("Set") counts every setter entry, for
// example.
int ProgrammableDriver::Count(const std::string& prefix) const {
  int count = 0;
  for (const std::string& call : trace) count += call.rfind(prefix, 0) == 0 ? 1 : 0;
  return count;
}

// The order is: skip tracing and call the real driver, or trace with the value; then failing, then
// a programmed answer, then the real driver for values not kept, then absence on a scripted
// device; only then is the value stored. failing is keyed by the name without arguments.
BOOL ProgrammableDriver::SetInt(const std::string& name, int v, const Real& real, bool scriptedKeeps) {
  const std::string call = "Set" + name;
  const bool kept = Kept(ints.count(name) != 0, scriptedKeeps);
  if (Untraced(call, kept)) return real();
  trace.push_back(call + "(" + std::to_string(v) + ")");
  if (failing.count(call)) return FALSE;
  if (auto* answer = Programmed<int>(call)) return (*answer)(v);
  if (!kept) return real();
  if (scripted_ && !present) return FALSE;
  ints[name] = v;
  return TRUE;
}

// The trace entry has no value. The kept value is read with ints[name], which inserts 0 for a name
// never set.
BOOL ProgrammableDriver::GetInt(const std::string& name, int* v, const Real& real, bool scriptedKeeps) {
  const std::string call = "Get" + name;
  const bool kept = Kept(ints.count(name) != 0, scriptedKeeps);
  if (Untraced(call, kept)) return real();
  trace.push_back(call);
  if (failing.count(call)) return FALSE;
  if (auto* answer = Programmed<int*>(call)) return (*answer)(v);
  if (!kept) return real();
  if (scripted_ && !present) return FALSE;
  *v = ints[name];
  return TRUE;
}

// Always traced. The keep check passes true where the int calls take the flag from their caller.
BOOL ProgrammableDriver::SetFloat(const std::string& name, float v, const Real& real) {
  const std::string call = "Set" + name;
  trace.push_back(call + "(" + Text(v) + ")");
  if (failing.count(call)) return FALSE;
  if (auto* answer = Programmed<float>(call)) return (*answer)(v);
  if (!Kept(floats.count(name) != 0, true)) return real();
  if (scripted_ && !present) return FALSE;
  floats[name] = v;
  return TRUE;
}

BOOL ProgrammableDriver::GetFloat(const std::string& name, float* v, const Real& real) {
  const std::string call = "Get" + name;
  trace.push_back(call);
  if (failing.count(call)) return FALSE;
  if (auto* answer = Programmed<float*>(call)) return (*answer)(v);
  if (!Kept(floats.count(name) != 0, true)) return real();
  if (scripted_ && !present) return FALSE;
  *v = floats[name];
  return TRUE;
}

// The calls of several values: on a scripted device each value is kept (and
// traced) by its own name; on the real device the call goes to the driver
// whole unless the test answers it.
BOOL ProgrammableDriver::KVSUP_W_SetVSpeakerPosition(int s, float x, float y, float z) {
  if (failing.count("SetVSpeakerPosition")) return FALSE;
  if (auto* answer = Programmed<int, float, float, float>("SetVSpeakerPosition")) return (*answer)(s, x, y, z);
  if (!scripted_) return CDriverInstance2::KVSUP_W_SetVSpeakerPosition(s, x, y, z);
  const std::string n = "Pos" + std::to_string(s);
  Real none;
  // Uses & rather than &&, so all three components are set and traced even when one fails. Speaker
  // 2 is kept as Pos2x, Pos2y and Pos2z.
  return SetFloat(n + "x", x, none) & SetFloat(n + "y", y, none) & SetFloat(n + "z", z, none);
}

BOOL ProgrammableDriver::KVSUP_W_GetVSpeakerPosition(int s, float* x, float* y, float* z) {
  if (failing.count("GetVSpeakerPosition")) return FALSE;
  if (auto* answer = Programmed<int, float*, float*, float*>("GetVSpeakerPosition")) return (*answer)(s, x, y, z);
  if (!scripted_) return CDriverInstance2::KVSUP_W_GetVSpeakerPosition(s, x, y, z);
  const std::string n = "Pos" + std::to_string(s);
  Real none;
  return GetFloat(n + "x", x, none) & GetFloat(n + "y", y, none) & GetFloat(n + "z", z, none);
}

BOOL ProgrammableDriver::KVSUP_W_SetVSpeakerListenerPosition(float x, float y, float z) {
  if (failing.count("SetVSpeakerListenerPosition")) return FALSE;
  if (auto* answer = Programmed<float, float, float>("SetVSpeakerListenerPosition")) return (*answer)(x, y, z);
  if (!scripted_) return CDriverInstance2::KVSUP_W_SetVSpeakerListenerPosition(x, y, z);
  Real none;
  // The listener's position is kept under Lx, Ly and Lz.
  return SetFloat("Lx", x, none) & SetFloat("Ly", y, none) & SetFloat("Lz", z, none);
}

BOOL ProgrammableDriver::KVSUP_W_GetVSpeakerListenerPosition(float* x, float* y, float* z) {
  if (failing.count("GetVSpeakerListenerPosition")) return FALSE;
  if (auto* answer = Programmed<float*, float*, float*>("GetVSpeakerListenerPosition")) return (*answer)(x, y, z);
  if (!scripted_) return CDriverInstance2::KVSUP_W_GetVSpeakerListenerPosition(x, y, z);
  Real none;
  return GetFloat("Lx", x, none) & GetFloat("Ly", y, none) & GetFloat("Lz", z, none);
}

BOOL ProgrammableDriver::KVSUP_W_SetEQBands(const int* b) {
  if (!scripted_) return CDriverInstance2::KVSUP_W_SetEQBands(b);
  BOOL ok = TRUE;
  // Ten bands are kept as Band0 to Band9. The caller's array must hold at least ten ints.
  for (int i = 0; i < 10; ++i) ok &= SetInt("Band" + std::to_string(i), b[i], Real());
  return ok;
}

BOOL ProgrammableDriver::KVSUP_W_GetEQBands(int* b) {
  if (!scripted_) return CDriverInstance2::KVSUP_W_GetEQBands(b);
  BOOL ok = TRUE;
  for (int i = 0; i < 10; ++i) ok &= GetInt("Band" + std::to_string(i), &b[i], Real());
  return ok;
}

BOOL ProgrammableDriver::KVSUP_W_SetPrologic2XData(int w, int d, int p) {
  // On the real device the call is traced as one SetPlData(w,d,p) entry. On a scripted device, the
  // three SetInt calls trace themselves.
  if (!scripted_) {
    trace.push_back("SetPlData(" + std::to_string(w) + "," + std::to_string(d) + "," + std::to_string(p) + ")");
  }
  if (auto* answer = Programmed<int, int, int>("SetPlData")) return (*answer)(w, d, p);
  if (!scripted_) return CDriverInstance2::KVSUP_W_SetPrologic2XData(w, d, p);
  Real none;
  return SetInt("PlWidth", w, none) & SetInt("PlDim", d, none) & SetInt("PlPan", p, none);
}

BOOL ProgrammableDriver::KVSUP_W_GetPrologic2XData(int* w, int* d, int* p) {
  // On the real device this getter is neither traced nor programmable.
  if (!scripted_) return CDriverInstance2::KVSUP_W_GetPrologic2XData(w, d, p);
  Real none;
  return GetInt("PlWidth", w, none) & GetInt("PlDim", d, none) & GetInt("PlPan", p, none);
}

BOOL ProgrammableDriver::KVSUP_W_GetInstanceId(char* text) {
  trace.push_back("GetInstanceId");
  if (failing.count("GetInstanceId")) return FALSE;
  if (!scripted_ && !instanceId) return CDriverInstance2::KVSUP_W_GetInstanceId(text);
  if (scripted_ && !present) return FALSE;
  // When the test gives no id, a fixed default id is copied. text must hold the whole string.
  std::strcpy(text, instanceId.value_or("USB\\VID_3A5F&PID_0307&MI_00\\7&1").c_str());
  return TRUE;
}

BOOL ProgrammableDriver::KV_JackCtrl_GetJackChange(void* buffer, int size) {
  trace.push_back("GetJackChange");
  if (failing.count("GetJackChange")) return FALSE;
  if (!scripted_ && !jack) return CDriverInstance2::KV_JackCtrl_GetJackChange(buffer, size);
  // A buffer smaller than one record fails. With no jack given, a value-initialized record is
  // copied.
  if ((scripted_ && !present) || size < static_cast<int>(sizeof(JackChangeRecord))) return FALSE;
  const JackChangeRecord record = jack.value_or(JackChangeRecord{});
  std::memcpy(buffer, &record, sizeof record);
  return TRUE;
}

}  // namespace apptest
