// A scripted device behind CDriverInstance2's wrappers: values kept by name,
// every call traced in order, and chosen calls made to fail. Tests put it in
// place of the process's wrapper object.
#pragma once
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/device/driver_instance2.h"

namespace apptest {

class ScriptedDriver : public CDriverInstance2 {
 public:
  std::map<std::string, int> ints;
  std::map<std::string, float> floats;
  std::set<std::string> failing;
  std::vector<std::string> trace;
  bool present = true;

  bool HasAudio() const override { return present; }

  // Integer get/set pairs keyed by the feature's name.
  BOOL Set(const std::string& name, int v) {
    trace.push_back("Set" + name + "(" + std::to_string(v) + ")");
    if (!present || failing.count("Set" + name)) return FALSE;
    ints[name] = v;
    return TRUE;
  }
  BOOL Get(const std::string& name, int* v) {
    trace.push_back("Get" + name);
    if (!present || failing.count("Get" + name)) return FALSE;
    *v = ints[name];
    return TRUE;
  }
  BOOL SetF(const std::string& name, float v) {
    trace.push_back("Set" + name + "(" + Text(v) + ")");
    if (!present || failing.count("Set" + name)) return FALSE;
    floats[name] = v;
    return TRUE;
  }
  BOOL GetF(const std::string& name, float* v) {
    trace.push_back("Get" + name);
    if (!present || failing.count("Get" + name)) return FALSE;
    *v = floats[name];
    return TRUE;
  }
  static std::string Text(float v) {
    char text[32];
    snprintf(text, sizeof text, "%g", v);
    return text;
  }

  BOOL KVSUP_W_SetSpkData(int v) override { return Set("SpkData", v); }
  BOOL KVSUP_W_GetSpkData(int* v) override { return Get("SpkData", v); }
  BOOL KVSUP_W_SetSpdifStatus(int v) override { return Set("Spdif", v); }
  BOOL KVSUP_W_GetSpdifStatus(int* v) override { return Get("Spdif", v); }
  BOOL KVSUP_W_GetSpkLoudness(int s, int* v) override { return Get("Loudness" + std::to_string(s), v); }
  BOOL KVSUP_W_SetVSpeakerEnable(int v) override { return Set("Shifter", v); }
  BOOL KVSUP_W_GetVSpeakerEnable(int* v) override { return Get("Shifter", v); }
  BOOL KVSUP_W_SetVSpeakerPosition(int s, float x, float y, float z) override {
    const std::string n = "Pos" + std::to_string(s);
    return SetF(n + "x", x) & SetF(n + "y", y) & SetF(n + "z", z);
  }
  BOOL KVSUP_W_GetVSpeakerPosition(int s, float* x, float* y, float* z) override {
    const std::string n = "Pos" + std::to_string(s);
    return GetF(n + "x", x) & GetF(n + "y", y) & GetF(n + "z", z);
  }
  BOOL KVSUP_W_SetVSpeakerListenerPosition(float x, float y, float z) override {
    return SetF("Lx", x) & SetF("Ly", y) & SetF("Lz", z);
  }
  BOOL KVSUP_W_GetVSpeakerListenerPosition(float* x, float* y, float* z) override {
    return GetF("Lx", x) & GetF("Ly", y) & GetF("Lz", z);
  }
  BOOL KVSUP_W_SetEnvironmentEnable(int v) override { return Set("EnvOn", v); }
  BOOL KVSUP_W_GetEnvironmentEnable(int* v) override { return Get("EnvOn", v); }
  BOOL KVSUP_W_SetEnvironmentMode(int v) override { return Set("EnvMode", v); }
  BOOL KVSUP_W_GetEnvironmentMode(int* v) override { return Get("EnvMode", v); }
  BOOL KVSUP_W_SetEnvironmentSize(int v) override { return Set("EnvSize", v); }
  BOOL KVSUP_W_GetEnvironmentSize(int* v) override { return Get("EnvSize", v); }
  BOOL KVSUP_W_SetEQEnable(int v) override { return Set("EqOn", v); }
  BOOL KVSUP_W_GetEQEnable(int* v) override { return Get("EqOn", v); }
  BOOL KVSUP_W_SetEQMode(int v) override { return Set("EqMode", v); }
  BOOL KVSUP_W_GetEQMode(int* v) override { return Get("EqMode", v); }
  BOOL KVSUP_W_SetEQBands(const int* b) override {
    BOOL ok = TRUE;
    for (int i = 0; i < 10; ++i) ok &= Set("Band" + std::to_string(i), b[i]);
    return ok;
  }
  BOOL KVSUP_W_GetEQBands(int* b) override {
    BOOL ok = TRUE;
    for (int i = 0; i < 10; ++i) ok &= Get("Band" + std::to_string(i), &b[i]);
    return ok;
  }
  BOOL KVSUP_W_SetKaraokeEnable(int v) override { return Set("Karaoke", v); }
  BOOL KVSUP_W_GetKaraokeEnable(int* v) override { return Get("Karaoke", v); }
  BOOL KVSUP_W_SetKaraokeMicEffectState(int v) override { return Set("MicOn", v); }
  BOOL KVSUP_W_GetKaraokeMicEffectState(int* v) override { return Get("MicOn", v); }
  BOOL KVSUP_W_SetKaraokeMicEffectType(int v) override { return Set("MicType", v); }
  BOOL KVSUP_W_GetKaraokeMicEffectType(int* v) override { return Get("MicType", v); }
  BOOL KVSUP_W_SetKaraokeMicEffectLevel(int v) override { return Set("MicLevel", v); }
  BOOL KVSUP_W_GetKaraokeMicEffectLevel(int* v) override { return Get("MicLevel", v); }
  BOOL KVSUP_W_SetKaraokeMagicVoice(int v) override { return Set("Magic", v); }
  BOOL KVSUP_W_GetKaraokeMagicVoice(int* v) override { return Get("Magic", v); }
  BOOL KVSUP_W_SetDolbyHeadphoneEnable(int v) override { return Set("DhOn", v); }
  BOOL KVSUP_W_GetDolbyHeadphoneEnable(int* v) override { return Get("DhOn", v); }
  BOOL KVSUP_W_SetDolbyHeadphoneRoomType(int v) override { return Set("DhRoom", v); }
  BOOL KVSUP_W_GetDolbyHeadphoneRoomType(int* v) override { return Get("DhRoom", v); }
  BOOL KVSUP_W_SetDolbyVirtualSpeakerEnable(int v) override { return Set("VsOn", v); }
  BOOL KVSUP_W_GetDolbyVirtualSpeakerEnable(int* v) override { return Get("VsOn", v); }
  BOOL KVSUP_W_SetDolbyVirtualSpeakerMode(int v) override { return Set("VsMode", v); }
  BOOL KVSUP_W_GetDolbyVirtualSpeakerMode(int* v) override { return Get("VsMode", v); }
  BOOL KVSUP_W_SetKernLibHeadphoneEnable(int v) override { return Set("KhOn", v); }
  BOOL KVSUP_W_GetKernLibHeadphoneEnable(int* v) override { return Get("KhOn", v); }
  BOOL KVSUP_W_SetKernLibHeadphoneMode(int v) override { return Set("KhMode", v); }
  BOOL KVSUP_W_GetKernLibHeadphoneMode(int* v) override { return Get("KhMode", v); }
  BOOL KVSUP_W_SetKernLibVSpeakerEnable(int v) override { return Set("KvOn", v); }
  BOOL KVSUP_W_GetKernLibVSpeakerEnable(int* v) override { return Get("KvOn", v); }
  BOOL KVSUP_W_SetKernLibVSpeakerMode(int v) override { return Set("KvMode", v); }
  BOOL KVSUP_W_GetKernLibVSpeakerMode(int* v) override { return Get("KvMode", v); }
  BOOL KVSUP_W_SetNeoPCEnable(int v) override { return Set("NeoOn", v); }
  BOOL KVSUP_W_GetNeoPCEnable(int* v) override { return Get("NeoOn", v); }
  BOOL KVSUP_W_SetNeoPCMode(int v) override { return Set("NeoMode", v); }
  BOOL KVSUP_W_GetNeoPCMode(int* v) override { return Get("NeoMode", v); }
  BOOL KVSUP_W_SetNeoPCCenterGain(float v) override { return SetF("NeoGain", v); }
  BOOL KVSUP_W_GetNeoPCCenterGain(float* v) override { return GetF("NeoGain", v); }
  BOOL KVSUP_W_SetNeoPCParam(int v) override { return Set("NeoParam", v); }
  BOOL KVSUP_W_GetNeoPCParam(int* v) override { return Get("NeoParam", v); }
  BOOL KVSUP_W_SetPrologic2XState(int v) override { return Set("PlOn", v); }
  BOOL KVSUP_W_GetPrologic2XState(int* v) override { return Get("PlOn", v); }
  BOOL KVSUP_W_SetPrologic2XMode(int v) override { return Set("PlMode", v); }
  BOOL KVSUP_W_GetPrologic2XMode(int* v) override { return Get("PlMode", v); }
  BOOL KVSUP_W_SetPrologic2XData(int w, int d, int p) override {
    return Set("PlWidth", w) & Set("PlDim", d) & Set("PlPan", p);
  }
  BOOL KVSUP_W_GetPrologic2XData(int* w, int* d, int* p) override {
    return Get("PlWidth", w) & Get("PlDim", d) & Get("PlPan", p);
  }
  BOOL KVSUP_W_GetFlexBassEnable(int* v) override { return Get("FlexBass", v); }
  BOOL GetAECEnable(int* v) override { return Get("AEC", v); }
  BOOL GetMicrophoneArrayEnable(int* v) override { return Get("MicArray", v); }
  BOOL SetHifiModeEnable(int v) override { return Set("Hifi", v); }
  BOOL GetDriverRegistryKey(const char* name, int* v) override { return Get(std::string("Reg:") + name, v); }
  BOOL KVSUP_W_GetVoiceExEnable(int* v) override { return Get("VoiceEx", v); }
  BOOL KVSUP_W_GetVSpeakerLevel(int s, int* v) override { return Get("Level" + std::to_string(s), v); }
  BOOL KVSUP_W_GetInstanceId(char* text) override {
    trace.push_back("GetInstanceId");
    if (!present || failing.count("GetInstanceId")) return FALSE;
    strcpy(text, instanceId.c_str());
    return TRUE;
  }
  BOOL KV_JackCtrl_GetJackChange(void* buffer, int size) override {
    trace.push_back("GetJackChange");
    if (!present || failing.count("GetJackChange") || size < static_cast<int>(sizeof jack)) return FALSE;
    memcpy(buffer, &jack, sizeof jack);
    return TRUE;
  }
  std::string instanceId = "USB\\VID_3A5F&PID_0307&MI_00\\7&1";
  JackChangeRecord jack = {};
};

// Puts a scripted device in place for one test and takes it away after.
struct ScopedScriptedDriver {
  ScopedScriptedDriver() : driver(new ScriptedDriver()) { CDriverInstance2::Replace(driver); }
  ~ScopedScriptedDriver() { CDriverInstance2::Release(); }
  ScriptedDriver* driver;
};

}  // namespace apptest
