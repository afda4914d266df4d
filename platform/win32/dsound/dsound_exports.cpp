// dsound.dll: its exported functions (thin entries), the module's name and
// ordinal table, and the device enumeration.
#include <w32sim/entry_tables.h>
#include <w32sim/modules.h>

#include "base/ansi_text.h"
#include "base/system_modules.h"
#include "dsound/direct_sound.h"
#include "dsound/direct_sound_capture.h"
#include "dsound/direct_sound_full_duplex.h"
#include "dsound/direct_sound_private.h"
#include "dsound/dsound_entries.h"

namespace w32::dsound {

// The out pointer is checked and cleared before aggregation is refused, so every failure after the
// first check leaves *ds null. `version8` passes unchanged to CreateDirectSound.
HRESULT CreateRender(LPCGUID device, LPDIRECTSOUND8* ds, LPUNKNOWN outer, bool version8) {
  if (ds == nullptr) return DSERR_INVALIDPARAM;
  *ds = nullptr;
  if (outer != nullptr) return DSERR_NOAGGREGATION;
  return CreateDirectSound(device, version8, ds);
}

// Makes the same checks in the same order as CreateRender, then makes the capture object.
HRESULT CreateCapture(LPCGUID device, LPDIRECTSOUNDCAPTURE* dsc, LPUNKNOWN outer) {
  if (dsc == nullptr) return DSERR_INVALIDPARAM;
  *dsc = nullptr;
  if (outer != nullptr) return DSERR_NOAGGREGATION;
  return CreateDirectSoundCapture(device, dsc);
}

// The object is made with one reference, which passes to the caller on success. On failure Release
// deletes it, and Initialize has already released whatever it made, so *duplex and both buffer
// pointers stay null.
HRESULT CreateFullDuplex(LPCGUID captureDevice, LPCGUID renderDevice, LPCDSCBUFFERDESC captureDesc,
                         LPCDSBUFFERDESC renderDesc, HWND window, DWORD level, LPDIRECTSOUNDFULLDUPLEX* duplex,
                         LPDIRECTSOUNDCAPTUREBUFFER8* captureBuffer, LPDIRECTSOUNDBUFFER8* renderBuffer,
                         LPUNKNOWN outer) {
  if (duplex == nullptr) return DSERR_INVALIDPARAM;
  *duplex = nullptr;
  if (outer != nullptr) return DSERR_NOAGGREGATION;
  auto* made = new CDirectSoundFullDuplex;
  HRESULT hr = made->Initialize(captureDevice, renderDevice, captureDesc, renderDesc, window, level, captureBuffer,
                                renderBuffer);
  if (FAILED(hr)) {
    made->Release();
    return hr;
  }
  *duplex = made;
  return DS_OK;
}

// Only CLSID_DirectSoundPrivate is served. Any other class id fails with *object cleared.
HRESULT GetClassObject(REFCLSID clsid, REFIID iid, LPVOID* object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  if (clsid != CLSID_DirectSoundPrivate) return CLASS_E_CLASSNOTAVAILABLE;
  return GetPrivateClassObject(iid, object);
}

// Answers S_OK only when no private object, factory or server lock is counted live.
HRESULT CanUnloadNow() { return LivePrivateObjects() == 0 ? S_OK : S_FALSE; }

namespace {

// When the flow has no endpoints the callback is never called, not even for the default entry.
// Otherwise the first call names the default device with a null GUID and an empty module, then one
// call follows per endpoint. The walk stops at the first false return, and the result is DS_OK
// either way.
template <typename Callback, typename Text>
HRESULT Enumerate(bool capture, Callback callback, Text text) {
  const auto flow = capture ? w32::audio::Flow::Capture : w32::audio::Flow::Render;
  const auto endpoints = w32::audio::ListAudioEndpoints(flow);
  if (endpoints.empty()) return DS_OK;
  // The default device comes first, without a GUID or module.
  auto primary = text(capture ? "Primary Sound Capture Driver" : "Primary Sound Driver");
  auto none = text("");
  // The context passed here is null. The bound wrapper ignores it and supplies the caller's own
  // context.
  if (!callback(nullptr, primary.c_str(), none.c_str(), nullptr)) return DS_OK;
  for (const w32::audio::AudioEndpoint& endpoint : endpoints) {
    // The GUID is copied because the callback's GUID parameter is not const.
    GUID guid = endpoint.guid;
    auto description = text(endpoint.description);
    auto module = text(endpoint.module);
    if (!callback(&guid, description.c_str(), module.c_str(), nullptr)) break;
  }
  return DS_OK;
}

}  // namespace

HRESULT EnumerateA(bool capture, LPDSENUMCALLBACKA callback, LPVOID context) {
  // The wrapper captures the callback and context by reference and ignores its own fourth
  // argument, so the program always gets its own context. The wrapper is only invoked after the
  // null check below.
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
  // Same walk as EnumerateA; the strings are widened from their ANSI form before each callback.
  return Enumerate(capture, bound, [](const std::string& s) { return w32::detail::AnsiToWide(s); });
}

}  // namespace w32::dsound

namespace w32::dsound {
namespace {

// The exports' own code, in their signatures, so their slots can hold them.
HRESULT DirectSoundCreateImpl(LPCGUID device, LPDIRECTSOUND* ds, LPUNKNOWN outer) {
  // This export's out type is IDirectSound*. The object is made into a local IDirectSound8 pointer
  // and copied out. A null `ds` is passed on as null, so CreateRender reports the bad parameter
  // itself.
  LPDIRECTSOUND8 made = nullptr;
  HRESULT hr = CreateRender(device, ds == nullptr ? nullptr : &made, outer, false);
  if (ds != nullptr) *ds = made;
  return hr;
}
HRESULT DirectSoundCreate8Impl(LPCGUID device, LPDIRECTSOUND8* ds, LPUNKNOWN outer) {
  return CreateRender(device, ds, outer, true);
}
HRESULT DirectSoundCaptureCreateImpl(LPCGUID device, LPDIRECTSOUNDCAPTURE* dsc, LPUNKNOWN outer) {
  return CreateCapture(device, dsc, outer);
}
HRESULT DirectSoundFullDuplexCreateImpl(LPCGUID captureDevice, LPCGUID renderDevice, LPCDSCBUFFERDESC captureDesc,
                                        LPCDSBUFFERDESC renderDesc, HWND window, DWORD level,
                                        LPDIRECTSOUNDFULLDUPLEX* duplex, LPDIRECTSOUNDCAPTUREBUFFER8* captureBuffer,
                                        LPDIRECTSOUNDBUFFER8* renderBuffer, LPUNKNOWN outer) {
  return CreateFullDuplex(captureDevice, renderDevice, captureDesc, renderDesc, window, level, duplex, captureBuffer,
                          renderBuffer, outer);
}
HRESULT DirectSoundEnumerateAImpl(LPDSENUMCALLBACKA callback, LPVOID context) {
  return EnumerateA(false, callback, context);
}
HRESULT DirectSoundEnumerateWImpl(LPDSENUMCALLBACKW callback, LPVOID context) {
  return EnumerateW(false, callback, context);
}

}  // namespace
}  // namespace w32::dsound

// Each routed export calls through its slot in the process's entry table, so a
// detour library attached to one sees every call a program makes.
#define DSOUND_ENTRY(ret, name, impl, params, args)                                     \
  namespace {                                                                           \
  w32sim::EntrySlot<decltype(name)> g_##name##Slot("dsound.dll", #name, &name, &impl); \
  }                                                                                     \
  ret name params { return g_##name##Slot.Target() args; }

// Each invocation defines the exported function under its own name. Its body calls the target of a
// slot, registered with the module name, the export name, the export's address and the
// implementation. DirectSoundCaptureCreate8 reuses the capture implementation.
DSOUND_ENTRY(HRESULT, DirectSoundCreate, w32::dsound::DirectSoundCreateImpl,
             (LPCGUID device, LPDIRECTSOUND* ds, LPUNKNOWN outer), (device, ds, outer))
DSOUND_ENTRY(HRESULT, DirectSoundCreate8, w32::dsound::DirectSoundCreate8Impl,
             (LPCGUID device, LPDIRECTSOUND8* ds, LPUNKNOWN outer), (device, ds, outer))
DSOUND_ENTRY(HRESULT, DirectSoundCaptureCreate, w32::dsound::DirectSoundCaptureCreateImpl,
             (LPCGUID device, LPDIRECTSOUNDCAPTURE* dsc, LPUNKNOWN outer), (device, dsc, outer))
DSOUND_ENTRY(HRESULT, DirectSoundCaptureCreate8, w32::dsound::DirectSoundCaptureCreateImpl,
             (LPCGUID device, LPDIRECTSOUNDCAPTURE8* dsc, LPUNKNOWN outer), (device, dsc, outer))
DSOUND_ENTRY(HRESULT, DirectSoundFullDuplexCreate, w32::dsound::DirectSoundFullDuplexCreateImpl,
             (LPCGUID captureDevice, LPCGUID renderDevice, LPCDSCBUFFERDESC captureDesc, LPCDSBUFFERDESC renderDesc,
              HWND window, DWORD level, LPDIRECTSOUNDFULLDUPLEX* duplex, LPDIRECTSOUNDCAPTUREBUFFER8* captureBuffer,
              LPDIRECTSOUNDBUFFER8* renderBuffer, LPUNKNOWN outer),
             (captureDevice, renderDevice, captureDesc, renderDesc, window, level, duplex, captureBuffer,
              renderBuffer, outer))
DSOUND_ENTRY(HRESULT, DirectSoundEnumerateA, w32::dsound::DirectSoundEnumerateAImpl,
             (LPDSENUMCALLBACKA callback, LPVOID context), (callback, context))
DSOUND_ENTRY(HRESULT, DirectSoundEnumerateW, w32::dsound::DirectSoundEnumerateWImpl,
             (LPDSENUMCALLBACKW callback, LPVOID context), (callback, context))

using namespace w32::dsound;

// dsound.dll's COM entry points (exported by name only).
static HRESULT DsDllGetClassObject(REFCLSID clsid, REFIID iid, LPVOID* object) {
  // Reached by name only; it hands the request to the private class factory.
  return GetClassObject(clsid, iid, object);
}
static HRESULT DsDllCanUnloadNow() { return CanUnloadNow(); }

// Walks capture endpoints the same way DirectSoundEnumerateA walks render endpoints, calling the
// function directly rather than through an entry slot.
HRESULT DirectSoundCaptureEnumerateA(LPDSENUMCALLBACKA callback, LPVOID context) {
  return EnumerateA(true, callback, context);
}
HRESULT DirectSoundCaptureEnumerateW(LPDSENUMCALLBACKW callback, LPVOID context) {
  return EnumerateW(true, callback, context);
}

// Each of the four default-device GUIDs maps to the current default endpoint of its flow; the
// voice ids map the same way as the plain ones. Any other GUID must name a known endpoint and is
// returned unchanged. No match gives DSERR_NODRIVER.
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

// Builds the module as the loader sees it: path, exports by name, ordinals and version resource.
w32sim::ModuleDefinition w32::system_modules::DirectSound() {
  using w32sim::Export;
  w32sim::ModuleDefinition module;
  module.path = "C:\\Windows\\system32\\dsound.dll";
  module.exports = {
      {"DirectSoundCreate", Export(&DirectSoundCreate)},
      {"DirectSoundCreate8", Export(&DirectSoundCreate8)},
      {"DirectSoundEnumerateA", Export(&DirectSoundEnumerateA)},
      {"DirectSoundCaptureCreate", Export(&DirectSoundCaptureCreate)},
      {"DirectSoundCaptureCreate8", Export(&DirectSoundCaptureCreate8)},
      {"DirectSoundFullDuplexCreate", Export(&DirectSoundFullDuplexCreate)},
      {"DllGetClassObject", Export(&DsDllGetClassObject)},
      {"DllCanUnloadNow", Export(&DsDllCanUnloadNow)},
  };
  // Only the five creation functions have ordinals. The COM entry points are reached by name
  // alone.
  module.ordinals = {
      {1, Export(&DirectSoundCreate)},
      {6, Export(&DirectSoundCaptureCreate)},
      {10, Export(&DirectSoundFullDuplexCreate)},
      {11, Export(&DirectSoundCreate8)},
      {12, Export(&DirectSoundCaptureCreate8)},
  };
  // The FileVersion string is set separately from the numeric version fields and carries the same
  // numbers.
  module.version = w32sim::FileVersion{6, 1, 7600, 16385, true, {{"CompanyName", "Microsoft Corporation"}}};
  module.version->strings["FileVersion"] = "6.1.7600.16385";
  return module;
}

// In the system folder from the program's start.
extern "C" const bool kestrel_system_module_dsound = w32::system_modules::AddToSystemFolder(
    {6, &w32::system_modules::DirectSound, nullptr, nullptr});
