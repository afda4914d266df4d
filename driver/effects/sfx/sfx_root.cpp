// CSfxRoot: accessors, forwarding and the engine's root format.
#include "driver/effects/sfx/sfx_root.h"

CSfxRoot::CSfxRoot() : engine(new CSfxEngine) { KeInitializeSpinLock(&lock); }

CSfxRoot::~CSfxRoot() {
  delete engine;
  engine = nullptr;
}

CSfxRoot* CSfxRoot::Create() {
  CSfxRoot* root = new CSfxRoot;
  if (root == nullptr) return nullptr;
  if (root->engine == nullptr || !root->engine->Complete()) {
    delete root;
    return nullptr;
  }
  return root;
}

void CSfxRoot::Destroy(CSfxRoot* root) { delete root; }

LONG CSfxRoot::IsSpeakerOutput() const { return engine ? engine->speakerOutput.load() : 0; }

void CSfxRoot::SetEnable(LONG value) {
  if (!engine) return;
  engine->enable = value;
  engine->MarkChanged();
}

void CSfxRoot::SetSpeakerOutput(LONG value) {
  if (!engine) return;
  engine->speakerOutput = value;
  engine->MarkChanged();
}

LONG CSfxRoot::GetSpeakerMode() const { return engine ? engine->speakerMode.load() : 1; }

void CSfxRoot::SetSpeakerMode(LONG mode) {
  if (!engine) return;
  engine->speakerMode = mode;
  const LONG room = engine->headphoneRoom;
  if (room >= 0 && room <= 2) engine->Convolver()->SetFamily(mode);
}

LONG CSfxRoot::GetHeadphoneRoom() const { return engine ? engine->headphoneRoom.load() : 1; }

void CSfxRoot::SetHeadphoneRoom(LONG room) {
  if (!engine) return;
  engine->headphoneRoom = room;
  if (room >= 0 && room <= 2) engine->Convolver()->SetFamily(room);
}

void CSfxRoot::SetSpeakerParamA(LONG value) {
  if (!engine) return;
  if (engine->speakerMode == 3) return;  // the empty mode-3 chain takes nothing
  engine->paramA = value;
  engine->Convolver()->SetVariant(value);
}

LONG CSfxRoot::GetSpeakerParamA() const {
  if (!engine) return 0;
  return engine->speakerMode == 3 ? 0 : engine->paramA.load();
}

void CSfxRoot::SetSpeakerParamB(LONG value) {
  if (!engine) return;
  engine->paramB = value;
  const LONG mode = engine->speakerMode;
  if (mode >= 0 && mode <= 2) engine->Crosstalk()->SetPreset(value);
}

LONG CSfxRoot::GetSpeakerParamB() const {
  if (!engine) return 0;
  return engine->speakerMode == 3 ? 0 : engine->paramB.load();
}

ULONG CSfxRoot::Transform(float* re, float* im, ULONG size) { return engine ? engine->Transform(re, im, size) : 0; }

namespace {

// Every plane the configured format names must be there.
bool HasPlanes(float* const* planes, ULONG count) {
  if (planes == nullptr) return false;
  for (ULONG c = 0; c < count && c < kSfxMaxChannels; ++c) {
    if (planes[c] == nullptr) return false;
  }
  return true;
}

}  // namespace

// Takes the root's lock at dispatch level if it is free; false (IRQL back as
// it was) while a Configure or another block holds it.
bool CSfxRoot::TryLock(KIRQL* irql) {
  KeRaiseIrql(DISPATCH_LEVEL, irql);
  if (KeTryToAcquireSpinLockAtDpcLevel(&lock)) return true;
  KeLowerIrql(*irql);
  return false;
}

void CSfxRoot::Unlock(KIRQL irql) {
  KeReleaseSpinLockFromDpcLevel(&lock);
  KeLowerIrql(irql);
}

ULONG CSfxRoot::Process(float* const* in, float* const* out, ULONG frames) {
  KIRQL irql;
  if (engine == nullptr || !TryLock(&irql)) return 0;  // missing, or being configured
  // An engine that refused its format reads nothing; a configured one reads
  // the planes its format names (2 or 6 in, 2 out).
  ULONG done = 0;
  if (engine->Status() == 0 && engine->ErrorWord() == 0 && HasPlanes(in, engine->InputChannels()) &&
      HasPlanes(out, engine->OutputChannels())) {
    done = engine->Process(in, out, frames);
  }
  Unlock(irql);
  return done;
}

ULONG CSfxRoot::ProcessInPlace(float* const* planes, ULONG frames) { return Process(planes, planes, frames); }

LONG CSfxRoot::Configure(const SfxFormat* format) {
  if (engine == nullptr) return -1;
  // Configuration path: wait for a running block (a few tens of microseconds).
  KIRQL irql;
  KeAcquireSpinLock(&lock, &irql);
  const LONG result = engine->Configure(format);
  KeReleaseSpinLock(&lock, irql);
  return result;
}

LONG CSfxRoot::Commit() {
  KIRQL irql;
  if (engine == nullptr || !TryLock(&irql)) return 0;
  const LONG sum = engine->Commit();
  Unlock(irql);
  return sum;
}

const SfxFormat* CSfxRoot::GetOutputFormat() const { return engine ? engine->GetOutputFormat() : nullptr; }

const SfxFormat* CSfxRoot::GetInputFormat() const { return engine ? engine->GetInputFormat() : nullptr; }

SfxFormat CSfxRoot::EngineFormat(const SfxFormat& e) {
  SfxFormat f{};
  const USHORT channels = e.Format.Channels <= 2 ? 2 : 6;
  const USHORT bits = e.Format.BitsPerSample != 0 ? e.Format.BitsPerSample : 16;
  f.Format.FormatTag = kWaveFormatExtensible;
  f.Format.Channels = channels;
  f.Format.SamplesPerSec = e.Format.SamplesPerSec;
  f.Format.BlockAlign = static_cast<USHORT>(channels * bits / 8);
  f.Format.AvgBytesPerSec = e.Format.SamplesPerSec * f.Format.BlockAlign;
  f.Format.BitsPerSample = bits;
  f.Format.ExtraSize = 22;
  f.ValidBitsPerSample = bits;
  f.ChannelMask = channels == 2 ? 0x3 : 0x3F;
  f.SubFormat = e.SubFormat;
  return f;
}

LONG CSfxRoot::ConfigureEngine(const SfxFormat* engineFormat) {
  if (engineFormat == nullptr) return -1;
  const SfxFormat f = EngineFormat(*engineFormat);
  return Configure(&f);
}
