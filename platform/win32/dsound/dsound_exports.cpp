// dsound.dll: its exported functions (thin entries), the module's name and
// ordinal table, and the device enumeration.
#include <w32sim/modules.h>

#include "dsound/direct_sound.h"
#include "dsound/dsound_entries.h"
#include "kernel32/ansi_text.h"

namespace w32::dsound {

HRESULT CreateRender(LPCGUID device, LPDIRECTSOUND8* ds, LPUNKNOWN outer, bool version8) {
  if (ds == nullptr) return DSERR_INVALIDPARAM;
  *ds = nullptr;
  if (outer != nullptr) return DSERR_NOAGGREGATION;
  return CreateDirectSound(device, version8, ds);
}

namespace {

template <typename Callback, typename Text>
HRESULT Enumerate(bool capture, Callback callback, Text text) {
  const auto flow = capture ? w32::audio::Flow::Capture : w32::audio::Flow::Render;
  const auto endpoints = w32::audio::ListAudioEndpoints(flow);
  if (endpoints.empty()) return DS_OK;
  // The default device comes first, without a GUID or module.
  auto primary = text(capture ? "Primary Sound Capture Driver" : "Primary Sound Driver");
  auto none = text("");
  if (!callback(nullptr, primary.c_str(), none.c_str(), nullptr)) return DS_OK;
  for (const w32::audio::AudioEndpoint& endpoint : endpoints) {
    GUID guid = endpoint.guid;
    auto description = text(endpoint.description);
    auto module = text(endpoint.module);
    if (!callback(&guid, description.c_str(), module.c_str(), nullptr)) break;
  }
  return DS_OK;
}

}  // namespace

HRESULT EnumerateA(bool capture, LPDSENUMCALLBACKA callback, LPVOID context) {
  auto bound = [&](LPGUID guid, LPCSTR description, LPCSTR module, LPVOID) {
    return callback(guid, description, module, context);
  };
  if (callback == nullptr) return DSERR_INVALIDPARAM;
  return Enumerate(capture, bound, [](const std::string& s) { return s; });
}

HRESULT EnumerateW(bool capture, LPDSENUMCALLBACKW callback, LPVOID context) {
  auto bound = [&](LPGUID guid, LPCWSTR description, LPCWSTR module, LPVOID) {
    return callback(guid, description, module, context);
  };
  if (callback == nullptr) return DSERR_INVALIDPARAM;
  return Enumerate(capture, bound, [](const std::string& s) { return w32::detail::AnsiToWide(s); });
}

}  // namespace w32::dsound

using namespace w32::dsound;

HRESULT DirectSoundCreate(LPCGUID device, LPDIRECTSOUND* ds, LPUNKNOWN outer) {
  LPDIRECTSOUND8 made = nullptr;
  HRESULT hr = CreateRender(device, ds == nullptr ? nullptr : &made, outer, false);
  if (ds != nullptr) *ds = made;
  return hr;
}

HRESULT DirectSoundCreate8(LPCGUID device, LPDIRECTSOUND8* ds, LPUNKNOWN outer) {
  return CreateRender(device, ds, outer, true);
}

HRESULT DirectSoundEnumerateA(LPDSENUMCALLBACKA callback, LPVOID context) {
  return EnumerateA(false, callback, context);
}
HRESULT DirectSoundEnumerateW(LPDSENUMCALLBACKW callback, LPVOID context) {
  return EnumerateW(false, callback, context);
}
HRESULT DirectSoundCaptureEnumerateA(LPDSENUMCALLBACKA callback, LPVOID context) {
  return EnumerateA(true, callback, context);
}
HRESULT DirectSoundCaptureEnumerateW(LPDSENUMCALLBACKW callback, LPVOID context) {
  return EnumerateW(true, callback, context);
}

HRESULT GetDeviceID(LPCGUID in, LPGUID out) {
  if (in == nullptr || out == nullptr) return DSERR_INVALIDPARAM;
  w32::audio::AudioEndpoint endpoint;
  const bool capture = *in == DSDEVID_DefaultCapture || *in == DSDEVID_DefaultVoiceCapture;
  const bool playback = *in == DSDEVID_DefaultPlayback || *in == DSDEVID_DefaultVoicePlayback;
  if (!capture && !playback) {
    if (!w32::audio::FindAudioEndpoint(*in, &endpoint)) return DSERR_NODRIVER;
    *out = *in;
    return DS_OK;
  }
  if (!w32::audio::DefaultAudioEndpoint(capture ? w32::audio::Flow::Capture : w32::audio::Flow::Render, &endpoint)) {
    return DSERR_NODRIVER;
  }
  *out = endpoint.guid;
  return DS_OK;
}

namespace w32::dsound {

void RegisterDirectSoundModule() {
  using w32sim::Export;
  w32sim::ModuleDefinition module;
  module.path = "C:\\Windows\\system32\\dsound.dll";
  module.exports = {
      {"DirectSoundCreate", Export(&DirectSoundCreate)},
      {"DirectSoundCreate8", Export(&DirectSoundCreate8)},
      {"DirectSoundEnumerateA", Export(&DirectSoundEnumerateA)},
      {"DirectSoundEnumerateW", Export(&DirectSoundEnumerateW)},
      {"DirectSoundCaptureEnumerateA", Export(&DirectSoundCaptureEnumerateA)},
      {"DirectSoundCaptureEnumerateW", Export(&DirectSoundCaptureEnumerateW)},
      {"GetDeviceID", Export(&GetDeviceID)},
  };
  module.ordinals = {
      {1, Export(&DirectSoundCreate)},
      {2, Export(&DirectSoundEnumerateA)},
      {3, Export(&DirectSoundEnumerateW)},
      {7, Export(&DirectSoundCaptureEnumerateA)},
      {8, Export(&DirectSoundCaptureEnumerateW)},
      {9, Export(&GetDeviceID)},
      {11, Export(&DirectSoundCreate8)},
  };
  module.version = w32sim::FileVersion{6, 1, 7600, 16385, true, {{"CompanyName", "Microsoft Corporation"}}};
  module.version->strings["FileVersion"] = "6.1.7600.16385";
  w32sim::RegisterModule(module);
}

}  // namespace w32::dsound
