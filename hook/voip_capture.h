// Voice-chat capture: the notice the driver gets when a voice-chat program
// starts recording (1) and when its last recorder stops (3), the count of
// its capture users, the per-device voice-chat list, and thin wrappers of
// DirectSound capture and full duplex that count those users. Recording
// itself stays on the real objects.
#pragma once
#include <dsound.h>

#include "divo/divo_interfaces.h"

// Finds and admits a DIVO device for a DirectSound device GUID
// (GetDivoDeviceForGuid); tests hand their own.
using VoipDeviceFinder = IDivoDevice* (*)(bool render, const GUID* device);

namespace hookreq {
constexpr ULONG kNoticeSelector = 6;
constexpr ULONG kNoticeFocused = 0;
constexpr ULONG kNoticeCaptureStarted = 1;
constexpr ULONG kNoticeStopped = 3;

// The focus and voice-chat notice: 28 bytes.
struct NoticeRequest {
  ULONG Type;
  ULONG Subtype;
  ULONG BodySize;
  ULONG Selector;
  ULONG Value;
  ULONG Id[2];
};
static_assert(sizeof(NoticeRequest) == 28, "the notice request is 28 bytes");
}  // namespace hookreq

// Sends the notice on `connection`; `idPair` null sends 0, 0.
HRESULT NotifyCadrelle(IDivoConnection* connection, const ULONG* idPair, ULONG value);
// On a connection of the held voice-chat device; E_POINTER without one.
HRESULT SendVoipCaptureNotice(ULONG value);
// Whether ModuleName is on the voice-chat list of the device whose path is
// in DivoParams.
bool CheckExtraVoIPList();

// The capture state's rules (one lock keeps threads apart).
// Takes a holder: the held device gains a reference, or `find` supplies one.
bool VoipTakeHolder(VoipDeviceFinder find, const GUID* device);
// The same for a capture endpoint by its id.
bool VoipTakeHolder(IDivoDevice* (*find)(const WCHAR* endpointId), const WCHAR* endpointId);
void VoipDropHolder();
void VoipCaptureStarted();
void VoipCaptureStopped();
// For tests and process detach: the state's counters, and back to none.
LONG VoipCaptureUsers();
LONG VoipDeviceHolders();
bool VoipHasCaptureDevice();
void ResetVoipCaptureState();

// Wrap the real object in place; the wrapper owns it.
void HookDirectSoundCapture(IDirectSoundCapture** object);
void HookDirectSoundFullDuplex(IDirectSoundFullDuplex** object, VoipDeviceFinder find, const GUID* captureDevice);

// What the capture detours do after the real function (its result `hr`).
HRESULT VoipCaptureCreated(HRESULT hr, const GUID* device, IDirectSoundCapture** object, bool version8,
                           VoipDeviceFinder find);
HRESULT VoipFullDuplexCreated(HRESULT hr, const GUID* captureDevice, IDirectSoundFullDuplex** object,
                              VoipDeviceFinder find);
