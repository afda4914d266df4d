// A recording effects engine for the settings load: every call of the group
// interfaces the wave miniport's settings drive, and the IEffectsEngine calls
// that carry settings, go to one call log as "Group.Call(args)".
#pragma once
#include <cstdio>
#include <string>
#include <vector>

#include "driver/engine/engine_interfaces.h"
#include "driver/engine/engine_settings.h"

namespace loadtest {

// The single call log that every Log call below appends to, in call order; each entry is one
// string such as "Karaoke.SetKeyShiftLevel(-2)".
std::vector<std::string>& EngineCalls();
// Formats a number with %.4g: four significant digits, with trailing zeros dropped. For example,
// 2.0 gives "2", 1.23456 gives "1.235", and 12340.0 gives "1.234e+04" because its exponent reaches
// the precision. The 32-byte buffer holds any such result.
inline std::string Num(double v) {
  char text[32];
  std::snprintf(text, sizeof(text), "%.4g", v);
  return text;
}
// Returns S_OK after appending, so each recording method can return it directly; recording a call
// never fails.
inline HRESULT Log(const std::string& call) {
  EngineCalls().push_back(call);
  return S_OK;
}

// The group objects live inside the engine and count on it.
struct CRecordedUnknown {
  // Stays nullptr until the CRecordingEngine constructor sets it. Any IUnknown call on a group
  // object before that would dereference null.
  IUnknown* owner = nullptr;
};
// Forwards all three IUnknown methods to owner. Every group interface therefore shares the
// engine's one reference count, and QueryInterface on any group reaches the engine and every other
// group.
#define RECORDED_UNKNOWN()                                                                      \
  STDMETHODIMP QueryInterface(REFIID iid, void** object) override { return owner->QueryInterface(iid, object); } \
  STDMETHODIMP_(ULONG) AddRef() override { return owner->AddRef(); }                            \
  STDMETHODIMP_(ULONG) Release() override { return owner->Release(); }

// The listener record pointer is logged as "*" rather than its contents. SetReverb(p, 3) logs
// "GlobalReverb.SetReverb(*,3)" whatever p points at.
struct CGlobalReverb final : public IEngineGlobalReverb, public CRecordedUnknown {
  RECORDED_UNKNOWN()
  STDMETHODIMP SetReverb(const I3dl2ListenerRecord*, ULONG a1) override {
    return Log("GlobalReverb.SetReverb(" + std::string("*") + "," + std::to_string(a1) + ")");
  }
  STDMETHODIMP SetReverbLevel(LONG a0, LONG a1) override {
    // LONG levels go through std::to_string, so negative levels keep their sign, as in
    // "GlobalReverb.SetReverbLevel(-1000,0)".
    return Log("GlobalReverb.SetReverbLevel(" + std::to_string(a0) + "," + std::to_string(a1) + ")");
  }
};

// Records the speaker layout group. Float arguments go through Num, so they appear with at most
// four significant digits.
struct CSpeakerLayout final : public IEngineSpeakerLayout, public CRecordedUnknown {
  RECORDED_UNKNOWN()
  STDMETHODIMP Enable(ULONG a0) override {
    return Log("SpeakerLayout.Enable(" + std::to_string(a0) + ")");
  }
  STDMETHODIMP SetSpeakerPosition(ULONG a0, FLOAT a1, FLOAT a2, FLOAT a3) override {
    // SetSpeakerPosition(2, 1.5f, -0.25f, 0.0f) logs
    // "SpeakerLayout.SetSpeakerPosition(2,1.5,-0.25,0)"; the index comes first, then the three
    // coordinates in argument order.
    return Log("SpeakerLayout.SetSpeakerPosition(" + std::to_string(a0) + "," + Num(a1) + "," + Num(a2) + "," + Num(a3) + ")");
  }
  STDMETHODIMP SetDistance0dB(FLOAT a0) override {
    return Log("SpeakerLayout.SetDistance0dB(" + Num(a0) + ")");
  }
  // Writes 0 through a1 before logging, so a caller reading the gain always gets zero; a1 must not
  // be null.
  STDMETHODIMP GetSpeakerGain(ULONG a0, LONG* a1) override {
    *a1 = 0;
    return Log("SpeakerLayout.GetSpeakerGain(" + std::to_string(a0) + "," + std::string("*") + ")");
  }
  STDMETHODIMP SetSpeakerFlag(ULONG a0, UCHAR a1) override {
    // to_string promotes the UCHAR to int, so the flag logs as a number such as "1" and not as a
    // character.
    return Log("SpeakerLayout.SetSpeakerFlag(" + std::to_string(a0) + "," + std::to_string(a1) + ")");
  }
  STDMETHODIMP SetHeadphonesAsRear(UCHAR a0) override {
    return Log("SpeakerLayout.SetHeadphonesAsRear(" + std::to_string(a0) + ")");
  }
};

// Records the equalizer group. SetBandGain logs its three arguments in order, for example
// "Equalizer.SetBandGain(1,3,-600)".
struct CEqualizer final : public IEngineEqualizer, public CRecordedUnknown {
  RECORDED_UNKNOWN()
  STDMETHODIMP SetEnable(ULONG a0) override {
    return Log("Equalizer.SetEnable(" + std::to_string(a0) + ")");
  }
  STDMETHODIMP SetBandAllChannels(ULONG a0, LONG a1) override {
    return Log("Equalizer.SetBandAllChannels(" + std::to_string(a0) + "," + std::to_string(a1) + ")");
  }
  STDMETHODIMP SetBandGain(ULONG a0, ULONG a1, LONG a2) override {
    return Log("Equalizer.SetBandGain(" + std::to_string(a0) + "," + std::to_string(a1) + "," + std::to_string(a2) + ")");
  }
};

// Records the karaoke group. Every method logs its single argument as a decimal integer, with
// signed levels keeping their minus sign.
struct CKaraoke final : public IEngineKaraoke, public CRecordedUnknown {
  RECORDED_UNKNOWN()
  STDMETHODIMP EnableKaraoke(ULONG a0) override {
    return Log("Karaoke.EnableKaraoke(" + std::to_string(a0) + ")");
  }
  STDMETHODIMP EnableKeyShift(ULONG a0) override {
    return Log("Karaoke.EnableKeyShift(" + std::to_string(a0) + ")");
  }
  STDMETHODIMP SetKeyShiftLevel(LONG a0) override {
    return Log("Karaoke.SetKeyShiftLevel(" + std::to_string(a0) + ")");
  }
  STDMETHODIMP EnableVocalCancel(ULONG a0) override {
    return Log("Karaoke.EnableVocalCancel(" + std::to_string(a0) + ")");
  }
  STDMETHODIMP SetVocalCancelLevel(LONG a0) override {
    return Log("Karaoke.SetVocalCancelLevel(" + std::to_string(a0) + ")");
  }
};

// Records the matrix decoder group. The parameter array passed in is never read and logs only as
// "*".
struct CMatrixDecoder final : public IEngineMatrixDecoder, public CRecordedUnknown {
  RECORDED_UNKNOWN()
  STDMETHODIMP SetParams(LONG*) override {
    return Log("MatrixDecoder.SetParams(" + std::string("*") + ")");
  }
  // Fills exactly five entries with 100, 101, 102, 103 and 104 whatever the caller passed, so a0
  // must point at room for five LONGs.
  STDMETHODIMP GetParams(LONG* a0) override {
    for (int i = 0; i < 5; ++i) a0[i] = 100 + i;
    return Log("MatrixDecoder.GetParams(" + std::string("*") + ")");
  }
  // Even the reserved slot leaves a log entry, so a call through it shows up in the log.
  STDMETHODIMP Reserved() override {
    return Log("MatrixDecoder.Reserved()");
  }
};

// Records the headphone virtualizer group: the enable flag and the room value, each as a decimal
// integer.
struct CHeadphoneVirtualizer final : public IEngineHeadphoneVirtualizer, public CRecordedUnknown {
  RECORDED_UNKNOWN()
  STDMETHODIMP Enable(ULONG a0) override {
    return Log("HeadphoneVirtualizer.Enable(" + std::to_string(a0) + ")");
  }
  STDMETHODIMP SetRoom(LONG a0) override {
    return Log("HeadphoneVirtualizer.SetRoom(" + std::to_string(a0) + ")");
  }
};

// Records the second headphone group, which has only an enable call.
struct CHeadphoneV2 final : public IEngineHeadphoneV2, public CRecordedUnknown {
  RECORDED_UNKNOWN()
  STDMETHODIMP Enable(ULONG a0) override {
    return Log("HeadphoneV2.Enable(" + std::to_string(a0) + ")");
  }
};

// Records the virtual speaker group: enable and mode, each logged as a decimal integer.
struct CVirtualSpeaker final : public IEngineVirtualSpeaker, public CRecordedUnknown {
  RECORDED_UNKNOWN()
  STDMETHODIMP Enable(ULONG a0) override {
    return Log("VirtualSpeaker.Enable(" + std::to_string(a0) + ")");
  }
  STDMETHODIMP SetMode(LONG a0) override {
    return Log("VirtualSpeaker.SetMode(" + std::to_string(a0) + ")");
  }
};

// Records the dipole group. Its enable takes a LONG where the other groups take a ULONG, so a
// negative value would log with its sign.
struct CDipole final : public IEngineDipole, public CRecordedUnknown {
  RECORDED_UNKNOWN()
  STDMETHODIMP SetEnable(LONG a0) override {
    return Log("Dipole.SetEnable(" + std::to_string(a0) + ")");
  }
  STDMETHODIMP SetMode(LONG a0) override {
    return Log("Dipole.SetMode(" + std::to_string(a0) + ")");
  }
};

// Defines an override with unnamed parameters that returns S_OK and leaves no log entry. Out
// parameters, such as the IVoiceControl** of the create calls, are never written.
#define QUIET_ENGINE_CALL(name, ...) \
  STDMETHODIMP name(__VA_ARGS__) override { return S_OK; }

// Acts as IEffectsEngine with its nine group objects held as members. Settings calls log with the
// "Engine." prefix, and the remaining engine calls are quiet.
class CRecordingEngine final : public IEffectsEngine {
 public:
  // Points each group's owner at this engine. This must happen before any group method runs, since
  // the forwarded IUnknown calls go through owner.
  CRecordingEngine() {
    for (CRecordedUnknown* part : std::initializer_list<CRecordedUnknown*>{
             &reverb, &layout, &equalizer, &karaoke, &decoder, &headphone, &headphoneV2, &speaker, &dipole}) {
      part->owner = this;
    }
  }
  // Clears *object first so that a refused interface leaves the caller with null. Each iid is
  // checked against every branch in turn.
  STDMETHODIMP QueryInterface(REFIID iid, void** object) override {
    *object = nullptr;
    // IUnknown maps to the IEffectsEngine view, so the engine's identity pointer is the same
    // whichever group the query started from.
    if (iid == IID_IEffectsEngine || iid == IID_IUnknown) *object = static_cast<IEffectsEngine*>(this);
    if (iid == IID_IEngineGlobalReverb) *object = static_cast<IEngineGlobalReverb*>(&reverb);
    if (iid == IID_IEngineSpeakerLayout) *object = static_cast<IEngineSpeakerLayout*>(&layout);
    if (iid == IID_IEngineEqualizer) *object = static_cast<IEngineEqualizer*>(&equalizer);
    if (iid == IID_IEngineKaraoke) *object = static_cast<IEngineKaraoke*>(&karaoke);
    if (iid == IID_IEngineMatrixDecoder) *object = static_cast<IEngineMatrixDecoder*>(&decoder);
    if (iid == IID_IEngineHeadphoneVirtualizer) *object = static_cast<IEngineHeadphoneVirtualizer*>(&headphone);
    if (iid == IID_IEngineHeadphoneV2) *object = static_cast<IEngineHeadphoneV2*>(&headphoneV2);
    if (iid == IID_IEngineVirtualSpeaker) *object = static_cast<IEngineVirtualSpeaker*>(&speaker);
    if (iid == IID_IEngineDipole) *object = static_cast<IEngineDipole*>(&dipole);
    // An iid none of the branches knows returns E_NOINTERFACE without touching refs.
    if (*object == nullptr) return E_NOINTERFACE;
    // A successful query adds one reference, so the handed-out pointer carries its own reference
    // as COM requires.
    ++refs;
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
  // Only decrements the count. Reaching zero destroys nothing, because the engine and its groups
  // live for as long as whatever holds the CRecordingEngine.
  STDMETHODIMP_(ULONG) Release() override { return --refs; }

  // Logs the code and the rate in argument order, for example "Engine.SetSampleRate(3,48000)".
  STDMETHODIMP SetSampleRate(ULONG code, ULONG rate) override {
    return Log("Engine.SetSampleRate(" + std::to_string(code) + "," + std::to_string(rate) + ")");
  }
  STDMETHODIMP SetBassEnable(ULONG enable, ULONG mode) override {
    return Log("Engine.SetBassEnable(" + std::to_string(enable) + "," + std::to_string(mode) + ")");
  }
  STDMETHODIMP SetCrossover(ULONG hz) override { return Log("Engine.SetCrossover(" + std::to_string(hz) + ")"); }
  STDMETHODIMP SetLowPass(ULONG on) override { return Log("Engine.SetLowPass(" + std::to_string(on) + ")"); }
  STDMETHODIMP SetUpmixEnable(ULONG on) override { return Log("Engine.SetUpmixEnable(" + std::to_string(on) + ")"); }
  STDMETHODIMP SetLfeOff(ULONG on) override { return Log("Engine.SetLfeOff(" + std::to_string(on) + ")"); }
  // Reads exactly eight entries, so map must hold at least eight LONGs.
  STDMETHODIMP SetChannelMap(const LONG* map) override {
    std::string text;
    // Puts a comma before every entry except the first. {0,1,2,3,4,5,6,7} logs
    // "Engine.SetChannelMap(0,1,2,3,4,5,6,7)" with no leading comma.
    for (int i = 0; i < 8; ++i) text += (i ? "," : "") + std::to_string(map[i]);
    return Log("Engine.SetChannelMap(" + text + ")");
  }
  STDMETHODIMP SetOutputSampleFormat(ULONG code) override {
    return Log("Engine.SetOutputSampleFormat(" + std::to_string(code) + ")");
  }
  // Every engine call from here to the member list returns S_OK without logging. The log therefore
  // holds only the settings calls above and the group calls, and the create calls hand back no
  // object.
  QUIET_ENGINE_CALL(Initialize, ULONG, ULONG, ULONG)
  QUIET_ENGINE_CALL(Shutdown)
  QUIET_ENGINE_CALL(Configure, ULONG, ULONG, ULONG, ULONG, ULONG, ULONG, ULONG, ULONG, ULONG, ULONG)
  QUIET_ENGINE_CALL(CreateBuffer, IVoiceControl**, IVoiceReader*, const EngineWaveFormat*, ULONG, ULONG, IUnknown*)
  QUIET_ENGINE_CALL(Service)
  QUIET_ENGINE_CALL(SetSpeakerConfig, ULONG)
  QUIET_ENGINE_CALL(SetOutputParams, LONG, LONG, LONG, LONG, LONG, LONG, LONG, LONG)
  QUIET_ENGINE_CALL(Reserved12)
  QUIET_ENGINE_CALL(CreateStereoSource, IVoiceControl**, IVoiceReader*, const EngineWaveFormat*)
  QUIET_ENGINE_CALL(GetOutputLevels, SHORT*, ULONG)
  QUIET_ENGINE_CALL(SetOutputChannels, ULONG)
  QUIET_ENGINE_CALL(CreateMagicVoice, IMagicVoice**)
  QUIET_ENGINE_CALL(SetUpmixParams, const LONG*)
  QUIET_ENGINE_CALL(SetRenderOption, ULONG)
  QUIET_ENGINE_CALL(SetEqMetering, ULONG)
  QUIET_ENGINE_CALL(GetEqLevels, LONG*)
  QUIET_ENGINE_CALL(SetBassManagerBypass, ULONG)
  QUIET_ENGINE_CALL(CreateMultichannelSource, IVoiceControl**, IVoiceReader*, const EngineWaveFormat*, IUnknown*)
  QUIET_ENGINE_CALL(SetDither, ULONG)
  QUIET_ENGINE_CALL(GetVersionInfo, void*)
  QUIET_ENGINE_CALL(SetDecoderBoost, ULONG)
  QUIET_ENGINE_CALL(SetDownmix, ULONG)
  QUIET_ENGINE_CALL(SetVirtualizerFlags, ULONG)
  QUIET_ENGINE_CALL(SetHighRateVoicePath, ULONG)
  QUIET_ENGINE_CALL(SetVoiceGain, FLOAT)
  QUIET_ENGINE_CALL(CreateStereoVoice, IVoiceControl**, IVoiceReader*, const EngineWaveFormat*, IUnknown*)
  QUIET_ENGINE_CALL(CreateDeviceSource, IVoiceControl**, IVoiceReader*, const EngineWaveFormat*)
  QUIET_ENGINE_CALL(CreateVoiceEffect, IVoiceEffectControl**)
  QUIET_ENGINE_CALL(SetDrcLimit, LONG)

  CGlobalReverb reverb;
  // The groups are embedded by value. QueryInterface hands out pointers into the engine itself,
  // and those pointers stay valid exactly as long as the engine does.
  CSpeakerLayout layout;
  CEqualizer equalizer;
  CKaraoke karaoke;
  CMatrixDecoder decoder;
  CHeadphoneVirtualizer headphone;
  CHeadphoneV2 headphoneV2;
  CVirtualSpeaker speaker;
  CDipole dipole;
  // Starts at 1 for the creator's reference. It is the one count that the engine and all nine
  // groups change through owner.
  int refs = 1;
};

}  // namespace loadtest
