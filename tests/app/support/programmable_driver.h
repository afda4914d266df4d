// A double of the application's device wrapper (CDriverInstance2) whose
// answers each test programs. Every wrapper it takes over is traced in order
// ("SetSpkData(4)", "GetSpkData"); a call then gets, first match wins:
//   - FALSE when the test made it fail (failing: "GetSpkData");
//   - the answer the test programmed for it (Answer("GetSpkData", ...));
//   - the value the double keeps (ints/floats by feature name) when the
//     test holds one there, or always on a scripted device;
//   - otherwise what the real driver answers, through the wrapper.
// On a scripted device (Device::kScripted) there is no driver behind: the
// values start at 0 and `present` says whether the device is there; the
// wrappers a scripted device does not keep (the "held" ones below) go to the
// wrapper untraced unless the test holds, fails or answers them.
// Tests put it in place of the process's wrapper object (Install).
#pragma once
#include <any>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/device/driver_instance2.h"
#include "app/device/feature_call.h"

namespace apptest {

// Every override routes through SetInt, GetInt, SetHeld, GetHeld, SetFloat, GetFloat or Pass. Each
// one hands over a lambda that calls the base wrapper with the same arguments. That lambda
// captures by reference and runs only when the helper falls through to the real driver.
class ProgrammableDriver : public CDriverInstance2 {
  // The stored form of a test's answer: its arguments, returning BOOL.
  template <typename Member>
  struct AnswerOf;
  // Matches a plain lambda, whose call operator is const.
  template <typename C, typename R, typename... Args>
  struct AnswerOf<R (C::*)(Args...) const> {
    using type = std::function<BOOL(Args...)>;
  };
  // Matches a mutable lambda, whose call operator is not const.
  template <typename C, typename R, typename... Args>
  struct AnswerOf<R (C::*)(Args...)> {
    using type = std::function<BOOL(Args...)>;
  };

 public:
  enum class Device { kReal, kScripted };
  // Fixed for the object's life. Kept, Untraced and HasAudio all branch on it.
  explicit ProgrammableDriver(Device device = Device::kReal) : scripted_(device == Device::kScripted) {}

  // Made the process's wrapper (and opened on the real device).
  static ProgrammableDriver* Install(Device device = Device::kReal);

  // Appended to in call order; Writes and Count read it back, and ClearTrace empties it.
  std::vector<std::string> trace;
  // Names checked before anything else, so a failing call returns FALSE even when an answer is
  // also programmed for it.
  std::set<std::string> failing;
  // Keyed by feature name, shared by a Set and its Get; per-speaker wrappers add the speaker
  // number, e.g. speaker 3's loudness is "Loudness3".
  std::map<std::string, int> ints;
  std::map<std::string, float> floats;
  bool present = true;  // a scripted device is there
  std::optional<std::string> instanceId;
  std::optional<JackChangeRecord> jack;

  // The test's answer for a call, a callable taking the wrapper's arguments
  // and returning BOOL: Answer("GetSpkData", [](int* code) { ... }).
  template <typename F>
  void Answer(const std::string& call, F answer) {
    // The answer is stored in std::any as exactly std::function<BOOL(Args...)> built from the
    // lambda's own parameter types. Programmed must any_cast back to the wrapper's argument types,
    // so an answer for GetSpkData must take int*. A lambda taking, say, long* compiles here but
    // makes the call record a test failure and fall through. Answering the same name again
    // replaces the earlier answer.
    answers_[call] = typename AnswerOf<decltype(&F::operator())>::type(std::move(answer));
  }
  // After this the call is answered as if never programmed: from kept values, or by the real
  // wrapper.
  void Forget(const std::string& call) { answers_.erase(call); }
  // The traced writes (the calls whose names begin with "Set"), in order.
  std::vector<std::string> Writes() const;
  void ClearTrace() { trace.clear(); }
  // How many traced calls begin with `prefix`.
  int Count(const std::string& prefix) const;

  // A feature of the device's audio object called as the wrappers call it,
  // for reading back what no wrapper reads.
  template <typename I>
  BOOL Feature(REFIID iid, const std::function<HRESULT(I*)>& call) {
    // Goes to the device's audio object directly. Nothing here consults trace, failing or
    // answers_, so a test reads the device's own state even while it programs the wrappers.
    return PerCall<I>(m_pIKvAudio, iid, call);
  }

  // A scripted device has no driver, so presence comes from the test's `present` flag instead of
  // the base check.
  bool HasAudio() const override { return scripted_ ? present : CDriverInstance2::HasAudio(); }

  // Set and Get share the key "SpkData", so on a scripted device SetSpkData(4) followed by
  // GetSpkData yields 4 without the driver.
  BOOL KVSUP_W_SetSpkData(int v) override { return SetInt("SpkData", v, [&] { return CDriverInstance2::KVSUP_W_SetSpkData(v); }); }
  BOOL KVSUP_W_GetSpkData(int* v) override { return GetInt("SpkData", v, [&] { return CDriverInstance2::KVSUP_W_GetSpkData(v); }); }
  BOOL KVSUP_W_SetSpdifStatus(int v) override { return SetInt("Spdif", v, [&] { return CDriverInstance2::KVSUP_W_SetSpdifStatus(v); }); }
  BOOL KVSUP_W_GetSpdifStatus(int* v) override { return GetInt("Spdif", v, [&] { return CDriverInstance2::KVSUP_W_GetSpdifStatus(v); }); }
  BOOL KVSUP_W_GetSpkLoudness(int s, int* v) override {
    // The key carries the speaker index, so each speaker keeps its own value: s = 2 uses
    // "Loudness2".
    return GetInt("Loudness" + std::to_string(s), v, [&] { return CDriverInstance2::KVSUP_W_GetSpkLoudness(s, v); });
  }
  BOOL KVSUP_W_SetVSpeakerEnable(int v) override { return SetInt("Shifter", v, [&] { return CDriverInstance2::KVSUP_W_SetVSpeakerEnable(v); }); }
  BOOL KVSUP_W_GetVSpeakerEnable(int* v) override { return GetInt("Shifter", v, [&] { return CDriverInstance2::KVSUP_W_GetVSpeakerEnable(v); }); }
  BOOL KVSUP_W_SetVSpeakerPosition(int s, float x, float y, float z) override;
  BOOL KVSUP_W_GetVSpeakerPosition(int s, float* x, float* y, float* z) override;
  BOOL KVSUP_W_SetVSpeakerListenerPosition(float x, float y, float z) override;
  BOOL KVSUP_W_GetVSpeakerListenerPosition(float* x, float* y, float* z) override;
  BOOL KVSUP_W_SetEnvironmentEnable(int v) override { return SetInt("EnvOn", v, [&] { return CDriverInstance2::KVSUP_W_SetEnvironmentEnable(v); }); }
  BOOL KVSUP_W_GetEnvironmentEnable(int* v) override { return GetInt("EnvOn", v, [&] { return CDriverInstance2::KVSUP_W_GetEnvironmentEnable(v); }); }
  BOOL KVSUP_W_SetEnvironmentMode(int v) override { return SetInt("EnvMode", v, [&] { return CDriverInstance2::KVSUP_W_SetEnvironmentMode(v); }); }
  BOOL KVSUP_W_GetEnvironmentMode(int* v) override { return GetInt("EnvMode", v, [&] { return CDriverInstance2::KVSUP_W_GetEnvironmentMode(v); }); }
  BOOL KVSUP_W_SetEnvironmentSize(int v) override { return SetInt("EnvSize", v, [&] { return CDriverInstance2::KVSUP_W_SetEnvironmentSize(v); }); }
  BOOL KVSUP_W_GetEnvironmentSize(int* v) override { return GetInt("EnvSize", v, [&] { return CDriverInstance2::KVSUP_W_GetEnvironmentSize(v); }); }
  BOOL KVSUP_W_SetEQEnable(int v) override { return SetInt("EqOn", v, [&] { return CDriverInstance2::KVSUP_W_SetEQEnable(v); }); }
  BOOL KVSUP_W_GetEQEnable(int* v) override { return GetInt("EqOn", v, [&] { return CDriverInstance2::KVSUP_W_GetEQEnable(v); }); }
  BOOL KVSUP_W_SetEQMode(int v) override { return SetInt("EqMode", v, [&] { return CDriverInstance2::KVSUP_W_SetEQMode(v); }); }
  BOOL KVSUP_W_GetEQMode(int* v) override { return GetInt("EqMode", v, [&] { return CDriverInstance2::KVSUP_W_GetEQMode(v); }); }
  BOOL KVSUP_W_SetEQBands(const int* b) override;
  BOOL KVSUP_W_GetEQBands(int* b) override;
  BOOL KVSUP_W_SetKaraokeEnable(int v) override { return SetInt("Karaoke", v, [&] { return CDriverInstance2::KVSUP_W_SetKaraokeEnable(v); }); }
  BOOL KVSUP_W_GetKaraokeEnable(int* v) override { return GetInt("Karaoke", v, [&] { return CDriverInstance2::KVSUP_W_GetKaraokeEnable(v); }); }
  BOOL KVSUP_W_SetKaraokeMicEffectState(int v) override { return SetInt("MicOn", v, [&] { return CDriverInstance2::KVSUP_W_SetKaraokeMicEffectState(v); }); }
  BOOL KVSUP_W_GetKaraokeMicEffectState(int* v) override { return GetInt("MicOn", v, [&] { return CDriverInstance2::KVSUP_W_GetKaraokeMicEffectState(v); }); }
  BOOL KVSUP_W_SetKaraokeMicEffectType(int v) override { return SetInt("MicType", v, [&] { return CDriverInstance2::KVSUP_W_SetKaraokeMicEffectType(v); }); }
  BOOL KVSUP_W_GetKaraokeMicEffectType(int* v) override { return GetInt("MicType", v, [&] { return CDriverInstance2::KVSUP_W_GetKaraokeMicEffectType(v); }); }
  BOOL KVSUP_W_SetKaraokeMicEffectLevel(int v) override { return SetInt("MicLevel", v, [&] { return CDriverInstance2::KVSUP_W_SetKaraokeMicEffectLevel(v); }); }
  BOOL KVSUP_W_GetKaraokeMicEffectLevel(int* v) override { return GetInt("MicLevel", v, [&] { return CDriverInstance2::KVSUP_W_GetKaraokeMicEffectLevel(v); }); }
  BOOL KVSUP_W_SetKaraokeMagicVoice(int v) override { return SetInt("Magic", v, [&] { return CDriverInstance2::KVSUP_W_SetKaraokeMagicVoice(v); }); }
  BOOL KVSUP_W_GetKaraokeMagicVoice(int* v) override { return GetInt("Magic", v, [&] { return CDriverInstance2::KVSUP_W_GetKaraokeMagicVoice(v); }); }
  BOOL KVSUP_W_SetDolbyHeadphoneEnable(int v) override { return SetInt("DhOn", v, [&] { return CDriverInstance2::KVSUP_W_SetDolbyHeadphoneEnable(v); }); }
  BOOL KVSUP_W_GetDolbyHeadphoneEnable(int* v) override { return GetInt("DhOn", v, [&] { return CDriverInstance2::KVSUP_W_GetDolbyHeadphoneEnable(v); }); }
  BOOL KVSUP_W_SetDolbyHeadphoneRoomType(int v) override { return SetInt("DhRoom", v, [&] { return CDriverInstance2::KVSUP_W_SetDolbyHeadphoneRoomType(v); }); }
  BOOL KVSUP_W_GetDolbyHeadphoneRoomType(int* v) override { return GetInt("DhRoom", v, [&] { return CDriverInstance2::KVSUP_W_GetDolbyHeadphoneRoomType(v); }); }
  BOOL KVSUP_W_SetDolbyVirtualSpeakerEnable(int v) override { return SetInt("VsOn", v, [&] { return CDriverInstance2::KVSUP_W_SetDolbyVirtualSpeakerEnable(v); }); }
  BOOL KVSUP_W_GetDolbyVirtualSpeakerEnable(int* v) override { return GetInt("VsOn", v, [&] { return CDriverInstance2::KVSUP_W_GetDolbyVirtualSpeakerEnable(v); }); }
  BOOL KVSUP_W_SetDolbyVirtualSpeakerMode(int v) override { return SetInt("VsMode", v, [&] { return CDriverInstance2::KVSUP_W_SetDolbyVirtualSpeakerMode(v); }); }
  BOOL KVSUP_W_GetDolbyVirtualSpeakerMode(int* v) override { return GetInt("VsMode", v, [&] { return CDriverInstance2::KVSUP_W_GetDolbyVirtualSpeakerMode(v); }); }
  BOOL KVSUP_W_SetKernLibHeadphoneEnable(int v) override { return SetInt("KhOn", v, [&] { return CDriverInstance2::KVSUP_W_SetKernLibHeadphoneEnable(v); }); }
  BOOL KVSUP_W_GetKernLibHeadphoneEnable(int* v) override { return GetInt("KhOn", v, [&] { return CDriverInstance2::KVSUP_W_GetKernLibHeadphoneEnable(v); }); }
  BOOL KVSUP_W_SetKernLibHeadphoneMode(int v) override { return SetInt("KhMode", v, [&] { return CDriverInstance2::KVSUP_W_SetKernLibHeadphoneMode(v); }); }
  BOOL KVSUP_W_GetKernLibHeadphoneMode(int* v) override { return GetInt("KhMode", v, [&] { return CDriverInstance2::KVSUP_W_GetKernLibHeadphoneMode(v); }); }
  BOOL KVSUP_W_SetKernLibVSpeakerEnable(int v) override { return SetInt("KvOn", v, [&] { return CDriverInstance2::KVSUP_W_SetKernLibVSpeakerEnable(v); }); }
  BOOL KVSUP_W_GetKernLibVSpeakerEnable(int* v) override { return GetInt("KvOn", v, [&] { return CDriverInstance2::KVSUP_W_GetKernLibVSpeakerEnable(v); }); }
  BOOL KVSUP_W_SetKernLibVSpeakerMode(int v) override { return SetInt("KvMode", v, [&] { return CDriverInstance2::KVSUP_W_SetKernLibVSpeakerMode(v); }); }
  BOOL KVSUP_W_GetKernLibVSpeakerMode(int* v) override { return GetInt("KvMode", v, [&] { return CDriverInstance2::KVSUP_W_GetKernLibVSpeakerMode(v); }); }
  BOOL KVSUP_W_SetNeoPCEnable(int v) override { return SetInt("NeoOn", v, [&] { return CDriverInstance2::KVSUP_W_SetNeoPCEnable(v); }); }
  BOOL KVSUP_W_GetNeoPCEnable(int* v) override { return GetInt("NeoOn", v, [&] { return CDriverInstance2::KVSUP_W_GetNeoPCEnable(v); }); }
  BOOL KVSUP_W_SetNeoPCMode(int v) override { return SetInt("NeoMode", v, [&] { return CDriverInstance2::KVSUP_W_SetNeoPCMode(v); }); }
  BOOL KVSUP_W_GetNeoPCMode(int* v) override { return GetInt("NeoMode", v, [&] { return CDriverInstance2::KVSUP_W_GetNeoPCMode(v); }); }
  // The float wrappers keep their value in `floats`, not `ints`, under their own key.
  BOOL KVSUP_W_SetNeoPCCenterGain(float v) override { return SetFloat("NeoGain", v, [&] { return CDriverInstance2::KVSUP_W_SetNeoPCCenterGain(v); }); }
  BOOL KVSUP_W_GetNeoPCCenterGain(float* v) override { return GetFloat("NeoGain", v, [&] { return CDriverInstance2::KVSUP_W_GetNeoPCCenterGain(v); }); }
  BOOL KVSUP_W_SetNeoPCParam(int v) override { return SetInt("NeoParam", v, [&] { return CDriverInstance2::KVSUP_W_SetNeoPCParam(v); }); }
  BOOL KVSUP_W_GetNeoPCParam(int* v) override { return GetInt("NeoParam", v, [&] { return CDriverInstance2::KVSUP_W_GetNeoPCParam(v); }); }
  BOOL KVSUP_W_SetPrologic2XState(int v) override { return SetInt("PlOn", v, [&] { return CDriverInstance2::KVSUP_W_SetPrologic2XState(v); }); }
  BOOL KVSUP_W_GetPrologic2XState(int* v) override { return GetInt("PlOn", v, [&] { return CDriverInstance2::KVSUP_W_GetPrologic2XState(v); }); }
  BOOL KVSUP_W_SetPrologic2XMode(int v) override { return SetInt("PlMode", v, [&] { return CDriverInstance2::KVSUP_W_SetPrologic2XMode(v); }); }
  BOOL KVSUP_W_GetPrologic2XMode(int* v) override { return GetInt("PlMode", v, [&] { return CDriverInstance2::KVSUP_W_GetPrologic2XMode(v); }); }
  BOOL KVSUP_W_SetPrologic2XData(int w, int d, int p) override;
  BOOL KVSUP_W_GetPrologic2XData(int* w, int* d, int* p) override;
  BOOL KVSUP_W_GetFlexBassEnable(int* v) override { return GetInt("FlexBass", v, [&] { return CDriverInstance2::KVSUP_W_GetFlexBassEnable(v); }); }
  // The two AEC overrides use different helpers. On a scripted device, reads of "AEC" are kept
  // like the others, while writes go through SetHeld, so they are kept only when the test holds
  // "AEC".
  BOOL GetAECEnable(int* v) override { return GetInt("AEC", v, [&] { return CDriverInstance2::GetAECEnable(v); }); }
  BOOL GetMicrophoneArrayEnable(int* v) override { return GetInt("MicArray", v, [&] { return CDriverInstance2::GetMicrophoneArrayEnable(v); }); }
  BOOL SetHifiModeEnable(int v) override { return SetInt("Hifi", v, [&] { return CDriverInstance2::SetHifiModeEnable(v); }); }
  BOOL GetDriverRegistryKey(const char* name, int* v) override {
    // The "Reg:" prefix keeps registry values apart from feature names, e.g. name "Foo" is held
    // under "Reg:Foo".
    return GetInt(std::string("Reg:") + name, v, [&] { return CDriverInstance2::GetDriverRegistryKey(name, v); });
  }
  BOOL KVSUP_W_GetVoiceExEnable(int* v) override { return GetInt("VoiceEx", v, [&] { return CDriverInstance2::KVSUP_W_GetVoiceExEnable(v); }); }
  BOOL KVSUP_W_GetVSpeakerLevel(int s, int* v) override {
    // Per-speaker like loudness: s = 5 uses "Level5".
    return GetInt("Level" + std::to_string(s), v, [&] { return CDriverInstance2::KVSUP_W_GetVSpeakerLevel(s, v); });
  }
  BOOL KVSUP_W_GetInstanceId(char* text) override;
  BOOL KV_JackCtrl_GetJackChange(void* buffer, int size) override;

  // Wrappers a scripted device does not keep unless the test holds a value.
  BOOL KVSUP_W_SetFlexBassEnable(int v) override { return SetHeld("FlexBass", v, [&] { return CDriverInstance2::KVSUP_W_SetFlexBassEnable(v); }); }
  BOOL KVSUP_W_SetFlexBassCrossover(int v) override { return SetHeld("Crossover", v, [&] { return CDriverInstance2::KVSUP_W_SetFlexBassCrossover(v); }); }
  // Keyed per speaker, e.g. s = 1 uses "Large1".
  BOOL KVSUP_W_SetLargeSpeakers(int s, int v) override {
    return SetHeld("Large" + std::to_string(s), v, [&] { return CDriverInstance2::KVSUP_W_SetLargeSpeakers(s, v); });
  }
  BOOL KVSUP_W_SetSmartVolumeEnable(int v) override { return SetHeld("SmartVolume", v, [&] { return CDriverInstance2::KVSUP_W_SetSmartVolumeEnable(v); }); }
  BOOL KVSUP_W_GetSmartVolumeEnable(int* v) override { return GetHeld("SmartVolume", v, [&] { return CDriverInstance2::KVSUP_W_GetSmartVolumeEnable(v); }); }
  BOOL SetAECEnable(int v) override { return SetHeld("AEC", v, [&] { return CDriverInstance2::SetAECEnable(v); }); }
  BOOL KVSUP_W_GetMicEchoEnable(int* v) override { return GetHeld("MicEcho", v, [&] { return CDriverInstance2::KVSUP_W_GetMicEchoEnable(v); }); }
  BOOL KVSUP_W_SetMicEchoEnable(int v) override { return SetHeld("MicEcho", v, [&] { return CDriverInstance2::KVSUP_W_SetMicEchoEnable(v); }); }
  BOOL KVSUP_W_GetMicEchoGain(int* v) override { return GetHeld("MicEchoGain", v, [&] { return CDriverInstance2::KVSUP_W_GetMicEchoGain(v); }); }
  BOOL KVSUP_W_SetMicEchoGain(int v) override { return SetHeld("MicEchoGain", v, [&] { return CDriverInstance2::KVSUP_W_SetMicEchoGain(v); }); }
  BOOL KVSUP_W_GetFrontPanelEnable(int* v) override { return GetHeld("FrontPanel", v, [&] { return CDriverInstance2::KVSUP_W_GetFrontPanelEnable(v); }); }
  BOOL KVSUP_W_SetFrontPanelEnable(int v) override { return SetHeld("FrontPanel", v, [&] { return CDriverInstance2::KVSUP_W_SetFrontPanelEnable(v); }); }
  BOOL KVSUP_W_GetHDMICtrlEnable(int* v) override { return GetHeld("Hdmi", v, [&] { return CDriverInstance2::KVSUP_W_GetHDMICtrlEnable(v); }); }

  // Answered by the test or by the wrapper, never kept.
  BOOL KVSUP_W_IsSpdifModeSupported(int mode) override {
    // The mode is forwarded to a programmed answer, so that answer must take exactly one int.
    return Pass("IsSpdifModeSupported", [&] { return CDriverInstance2::KVSUP_W_IsSpdifModeSupported(mode); }, mode);
  }
  // The answer receives the same text buffer the caller passed and is expected to fill it itself.
  BOOL GetDolbyHeadphoneVersion(char* t) override { return Pass("GetDolbyHeadphoneVersion", [&] { return CDriverInstance2::GetDolbyHeadphoneVersion(t); }, t); }
  BOOL GetNeoPCVersion(char* t) override { return Pass("GetNeoPCVersion", [&] { return CDriverInstance2::GetNeoPCVersion(t); }, t); }
  BOOL GetPrologicIIxVersion(char* t) override { return Pass("GetPrologicIIxVersion", [&] { return CDriverInstance2::GetPrologicIIxVersion(t); }, t); }
  BOOL KVSUP_W_GetDolbyVirtualSpeakerState(char* t) override {
    return Pass("GetDolbyVirtualSpeakerState", [&] { return CDriverInstance2::KVSUP_W_GetDolbyVirtualSpeakerState(t); }, t);
  }
  BOOL KVSUP_W_GetDigitalLiveVersion(char* t) override {
    return Pass("GetDigitalLiveVersion", [&] { return CDriverInstance2::KVSUP_W_GetDigitalLiveVersion(t); }, t);
  }
  BOOL KVSUP_W_GetDTSInteractiveVersion(char* t) override {
    return Pass("GetDTSInteractiveVersion", [&] { return CDriverInstance2::KVSUP_W_GetDTSInteractiveVersion(t); }, t);
  }

 private:
  using Real = std::function<BOOL()>;
  // The test's answer for `call`, if it programmed one with these arguments.
  template <typename... Args>
  std::function<BOOL(Args...)>* Programmed(const std::string& call) {
    // No entry means the test never programmed this call; the caller then falls through.
    auto it = answers_.find(call);
    if (it == answers_.end()) return nullptr;
    // The pointer form of any_cast yields null instead of throwing when the stored type differs.
    auto* answer = std::any_cast<std::function<BOOL(Args...)>>(&it->second);
    // A type mismatch is recorded as a test failure but does not stop the test; the null result
    // sends the call on to the next source.
    if (answer == nullptr) ADD_FAILURE() << call << " was programmed with other arguments than the wrapper's";
    return answer;
  }
  template <typename... Args>
  BOOL Pass(const std::string& call, const Real& real, Args... args) {
    // This is the precedence the header promises: failure, then programmed answer, then the real
    // wrapper. Nothing here is kept or traced.
    if (failing.count(call)) return FALSE;
    if (auto* answer = Programmed<Args...>(call)) return (*answer)(args...);
    // Reached only when the test neither failed nor answered the call; on a scripted device that
    // still reaches the base wrapper.
    return real();
  }
  // `scriptedKeeps`: a scripted device keeps the value without being told.
  BOOL SetInt(const std::string& name, int v, const Real& real, bool scriptedKeeps = true);
  // With the default scriptedKeeps = true, a scripted device answers from `ints` even when the
  // test never set the name.
  BOOL GetInt(const std::string& name, int* v, const Real& real, bool scriptedKeeps = true);
  // Same as SetInt but never kept on a scripted device unless already held.
  BOOL SetHeld(const std::string& name, int v, const Real& real) { return SetInt(name, v, real, false); }
  BOOL GetHeld(const std::string& name, int* v, const Real& real) { return GetInt(name, v, real, false); }
  BOOL SetFloat(const std::string& name, float v, const Real& real);
  BOOL GetFloat(const std::string& name, float* v, const Real& real);
  // Whether a call is answered from the kept values.
  bool Kept(bool held, bool scriptedKeeps) const { return held || (scripted_ && scriptedKeeps); }
  // A scripted device leaves the wrappers it does not keep to the wrapper
  // itself, untraced, unless the test programmed them.
  bool Untraced(const std::string& call, bool kept) const {
    // True only on a scripted device, for a call that is not kept, not failing and not answered.
    // Any one of those test settings makes the call traced again.
    return scripted_ && !kept && failing.count(call) == 0 && answers_.count(call) == 0;
  }

  bool scripted_;
  // Keyed by the call name given to Answer; values are std::function objects of the wrapper's
  // exact signature.
  std::map<std::string, std::any> answers_;
};

// Puts a scripted device in place for one test and takes it away after.
struct ScopedScriptedDriver {
  // Installs a scripted device, so nothing reaches real hardware unless a wrapper falls through.
  ScopedScriptedDriver() : driver(ProgrammableDriver::Install(ProgrammableDriver::Device::kScripted)) {}
  // Releases through the base class's static Release rather than deleting `driver`; the pointer
  // must not be used after the scope ends.
  ~ScopedScriptedDriver() { CDriverInstance2::Release(); }
  ProgrammableDriver* driver;
};

}  // namespace apptest
