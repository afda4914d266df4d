// Feeds a wrapped buffer's property-set, 3D buffer and 3D listener
// interfaces what a game hands them: any set, id, data length and data, any
// apply flag, records with any cone orientation; the "driver" answers each
// request with bytes of the input and any result. A copy past the request
// buffer or the caller's data is a finding.
//   bytes 0-3: buffer flags   4: no connection (bit 0)
//   then 12-byte call records: kind, set, length (2 bytes), a, b (4 bytes each)
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include <dsound.h>
#include <ksim/clock.h>
#include <mmreg.h>

#include "fuzz/fuzz_machine.h"
#include "hook/hook_entry.h"
#include "hook/hook_settings.h"
#include "hook/my_direct_sound.h"
#include "tests/hook/fake_divo.h"
#include "tests/support/pcm_format.h"

namespace {

const GUID kSets[] = {
    {0x5EDF82F0, 0x24A7, 0x4F38, {0x8E, 0x64, 0x2F, 0x09, 0xCA, 0x05, 0xDE, 0xE1}},
    {0x1B86B823, 0x22DF, 0x4EAE, {0x8B, 0x3C, 0x12, 0x78, 0xCE, 0x54, 0x42, 0x27}},
    {0xA8FA6882, 0xB476, 0x11D3, {0xBD, 0xB9, 0x00, 0xC0, 0xF0, 0x2D, 0xDF, 0x87}},
    {0x0306A6A8, 0xB224, 0x11D2, {0x99, 0xE5, 0x00, 0x00, 0xE8, 0xD8, 0xC7, 0x22}},
};

uint32_t Word(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
float Float(uint32_t w) {
  float f;
  std::memcpy(&f, &w, 4);
  return f;
}

void Call(IDirectSoundBuffer* buffer, const uint8_t* r) {
  IKsPropertySet* ks = nullptr;
  IDirectSound3DBuffer* b3d = nullptr;
  IDirectSound3DListener* l3d = nullptr;
  buffer->QueryInterface(IID_IKsPropertySet, reinterpret_cast<void**>(&ks));
  buffer->QueryInterface(IID_IDirectSound3DBuffer, reinterpret_cast<void**>(&b3d));
  buffer->QueryInterface(IID_IDirectSound3DListener, reinterpret_cast<void**>(&l3d));
  const GUID& set = kSets[r[1] % 4];
  uint16_t length = 0;
  std::memcpy(&length, r + 2, 2);
  const uint32_t a = Word(r + 4), b = Word(r + 8);
  // Exactly the caller's length, so a copy past it is seen.
  std::vector<uint8_t> data(length, static_cast<uint8_t>(a));
  DS3DBUFFER record{};
  DS3DLISTENER listener{};
  D3DVECTOR v{}, w{};
  DWORD d1 = 0, d2 = 0;
  switch (r[0] % 10) {
    case 0:
      ks->Get(set, a, nullptr, 0, data.empty() ? nullptr : data.data(), length, nullptr);
      break;
    case 1:
      ks->Set(set, a, nullptr, 0, data.empty() ? nullptr : data.data(), length);
      break;
    case 2:
      ks->QuerySupport(set, a, &d1);
      break;
    case 3:
      record.vConeOrientation = {Float(a), Float(b), Float(a ^ b)};
      b3d->SetAllParameters(&record, b & 1);
      break;
    case 4:
      b3d->SetConeOrientation(Float(a), Float(b), 1.0f, a & 1);
      break;
    case 5:
      b3d->GetAllParameters(&record);
      b3d->GetConeAngles(&d1, &d2);
      b3d->GetPosition(&v);
      break;
    case 6:
      l3d->SetOrientation(Float(a), 0, 1, 0, Float(b), 0, a & 1);
      l3d->SetAllParameters(&listener, b);
      break;
    case 7:
      l3d->GetAllParameters(&listener);
      l3d->GetOrientation(&v, &w);
      l3d->GetDopplerFactor(&listener.flDopplerFactor);
      break;
    case 8:
      b3d->SetPosition(Float(a), Float(b), 0, b & 1);
      break;
    default:
      l3d->CommitDeferredSettings();
      break;
  }
  l3d->Release();
  b3d->Release();
  ks->Release();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kfuzz::UseFuzzMachine();
  if (size < 5) return 0;
  InitWrapperLock();
  ResetHookProcessState();
  HookSettings.FakeEAX50Support = (data[4] & 2) != 0;
  hooktest::FakeDivoState state;
  state.refuseConnection = (data[4] & 1) != 0;
  // The driver's answer overwrites the request with input bytes and returns any result.
  size_t cursor = 5;
  state.responder = [&](BYTE* payload, ULONG length) -> HRESULT {
    for (ULONG i = 12; i < length && cursor < size; ++i) payload[i] = data[cursor++ % size];
    return (cursor & 3) == 0 ? E_FAIL : S_OK;
  };
  auto* ds = new myDirectSound(new hooktest::FakeDevice(&state), nullptr);
  WAVEFORMATEX format = ktest::PcmFormat{.channels = 2, .rate = 48000};
  DSBUFFERDESC desc{};
  desc.dwSize = sizeof(desc);
  desc.dwFlags = Word(data) & (DSBCAPS_CTRL3D | DSBCAPS_LOCHARDWARE | DSBCAPS_LOCSOFTWARE | DSBCAPS_PRIMARYBUFFER);
  const bool primary = (desc.dwFlags & DSBCAPS_PRIMARYBUFFER) != 0;
  desc.dwBufferBytes = primary ? 0 : 4096;
  desc.lpwfxFormat = primary ? nullptr : &format;
  IDirectSoundBuffer* buffer = nullptr;
  if (ds->CreateSoundBuffer(&desc, &buffer, nullptr) == S_OK && buffer != nullptr) {
    for (size_t at = 5; at + 12 <= size; at += 12) Call(buffer, data + at);
    // Nothing deferred is left pending, so the release frees the buffer.
    IDirectSound3DListener* listener = nullptr;
    if (buffer->QueryInterface(IID_IDirectSound3DListener, reinterpret_cast<void**>(&listener)) == S_OK) {
      listener->CommitDeferredSettings();
      listener->Release();
    }
    buffer->Release();
  }
  ds->Release();
  ksim::RunUntilIdle();
  return 0;
}
