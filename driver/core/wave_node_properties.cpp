// Handlers of function A's wave filter nodes. Filter-level volume requests
// only change the miniport's stored levels; a request on a pin goes to its
// stream's level control or, for the 3D effects node's sets, to the stream's
// 3D control, which hands it on to the engine voice.
#include "driver/core/wave_node_properties.h"

#include <ksmedia.h>

#include <cstring>

#include "driver/core/adapter_extension.h"
#include "driver/core/event_notify_list.h"
#include "driver/core/stream_control_interfaces.h"
#include "driver/core/topology_node_properties.h"
#include "driver/core/wave_miniport.h"
#include "driver/core/wave_miniport_settings.h"

namespace {

// The event key user mode waits on for a speaker-configuration change.
constexpr ULONG kSpeakerEventHigh = 2;
constexpr ULONG kSpeakerEventLow = 3;

// A node id of all ones marks a request with no node; a null miniport or that id gives
// KIND_NOT_FOUND.
LONG NodeKindOf(CWaveMiniport* miniport, const PCPROPERTY_REQUEST* request) {
  if (miniport == nullptr || request->Node == static_cast<ULONG>(-1)) return KIND_NOT_FOUND;
  return miniport->WaveNodeKind(request->Node);
}

// The channel word of the request's instance; false when the instance is too short.
bool ChannelOf(const PCPROPERTY_REQUEST* request, LONG* channel) {
  // The word is copied rather than read in place, so the instance buffer need not be aligned.
  if (request->Instance == nullptr || request->InstanceSize < sizeof(LONG)) return false;
  std::memcpy(channel, request->Instance, sizeof(LONG));
  return true;
}

bool HasValueWord(const PCPROPERTY_REQUEST* request) {
  return request->Value != nullptr && request->ValueSize >= sizeof(ULONG);
}

// Returns the stream's interface with the reference QueryInterface took, or null; every caller
// releases it.
template <class T>
T* StreamInterface(const PCPROPERTY_REQUEST* request, REFIID iid) {
  if (request->MinorTarget == nullptr) return nullptr;
  T* object = nullptr;
  if (!NT_SUCCESS(request->MinorTarget->QueryInterface(iid, reinterpret_cast<PVOID*>(&object)))) return nullptr;
  return object;
}

// Answers according to the buffer size: room for one ULONG gets the access flags only; room for a
// description gets it with DescriptionSize naming the full size; room for the full size also gets
// the members header and one stepped range per channel.
NTSTATUS VolumeBasicSupport(PPCPROPERTY_REQUEST request) {
  const ULONG access = KSPROPERTY_TYPE_BASICSUPPORT | KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_SET;
  if (request->Value == nullptr || request->ValueSize < sizeof(ULONG)) return STATUS_INVALID_DEVICE_REQUEST;
  auto* out = static_cast<PUCHAR>(request->Value);
  if (request->ValueSize < sizeof(KSPROPERTY_DESCRIPTION)) {
    std::memcpy(out, &access, sizeof(access));
    request->ValueSize = sizeof(ULONG);
    return STATUS_SUCCESS;
  }
  KSPROPERTY_DESCRIPTION description = {};
  description.AccessFlags = access;
  description.DescriptionSize = WAVE_VOLUME_SUPPORT_FULL;
  description.PropTypeSet.Set = KSPROPTYPESETID_General;
  description.PropTypeSet.Id = VT_I4;
  description.PropTypeSet.Flags = 0;
  description.MembersListCount = 1;
  description.Reserved = 0;
  std::memcpy(out, &description, sizeof(description));
  if (request->ValueSize < WAVE_VOLUME_SUPPORT_FULL) {
    request->ValueSize = sizeof(description);
    return STATUS_SUCCESS;
  }
  // Stepped ranges of KSPROPERTY_STEPPING_LONG, WAVE_VOLUME_CHANNELS of them, flagged multichannel
  // so each channel has its own range.
  const KSPROPERTY_MEMBERSHEADER members = {KSPROPERTY_MEMBER_STEPPEDRANGES, sizeof(KSPROPERTY_STEPPING_LONG),
                                            WAVE_VOLUME_CHANNELS, KSPROPERTY_MEMBER_FLAG_BASICSUPPORT_MULTICHANNEL};
  std::memcpy(out + sizeof(description), &members, sizeof(members));
  PUCHAR range = out + sizeof(description) + sizeof(members);
  // Each range writes only SteppingDelta and Bounds at their offsets.
  for (ULONG c = 0; c < WAVE_VOLUME_CHANNELS; ++c, range += sizeof(KSPROPERTY_STEPPING_LONG)) {
    // The reserved word stays as the caller's buffer had it.
    const ULONG step = WAVE_VOLUME_STEP;
    const KSPROPERTY_BOUNDS_LONG bounds = {WAVE_VOLUME_MIN, WAVE_VOLUME_MAX};
    std::memcpy(range + offsetof(KSPROPERTY_STEPPING_LONG, SteppingDelta), &step, sizeof(step));
    std::memcpy(range + offsetof(KSPROPERTY_STEPPING_LONG, Bounds), &bounds, sizeof(bounds));
  }
  request->ValueSize = WAVE_VOLUME_SUPPORT_FULL;
  return STATUS_SUCCESS;
}

// A filter-level request: the miniport's stored level of the node kind and channel.
NTSTATUS FilterVolume(CWaveMiniport* miniport, PPCPROPERTY_REQUEST request, LONG kind, LONG channel) {
  // Only the two volume node kinds and channels from 0 to WAVE_VOLUME_CHANNELS-1 have a stored
  // level.
  if (channel < 0 || channel >= WAVE_VOLUME_CHANNELS || (kind != WaveNodeVolume1 && kind != WaveNodeVolume2)) {
    return STATUS_INVALID_PARAMETER;
  }
  // Row 0 holds the first volume node's levels and row 1 the second's.
  LONG& stored = miniport->m_FilterVolume[kind == WaveNodeVolume1 ? 0 : 1][channel];
  if (request->Verb & KSPROPERTY_TYPE_GET) {
    std::memcpy(request->Value, &stored, sizeof(LONG));
    return STATUS_SUCCESS;
  }
  LONG level;
  std::memcpy(&level, request->Value, sizeof(level));
  // Levels are 16.16 fixed-point dB, so clearing the low half drops the fraction toward minus
  // infinity: -0.5 dB (0xFFFF8000) becomes -1 dB (0xFFFF0000).
  if (level > WAVE_VOLUME_MAX) level = WAVE_VOLUME_MAX;
  if (level < WAVE_VOLUME_MIN) level = WAVE_VOLUME_MIN;
  level = static_cast<LONG>(static_cast<ULONG>(level) & 0xFFFF0000u);  // down to a whole dB
  // The clamped, truncated level is written back so the caller sees what was stored.
  std::memcpy(request->Value, &level, sizeof(level));
  stored = level;
  return STATUS_SUCCESS;
}

NTSTATUS StreamVolume(PPCPROPERTY_REQUEST request, LONG kind, LONG channel) {
  IStreamLevelControl* control = StreamInterface<IStreamLevelControl>(request, IID_IStreamLevelControl);
  if (control == nullptr) return STATUS_INVALID_PARAMETER;
  // The first volume kind goes to the stream's channel volume with the step size, the second to
  // its attenuation; any other kind reaches neither.
  const ULONG verb = (request->Verb & KSPROPERTY_TYPE_GET) ? STREAM_VERB_READ : STREAM_VERB_WRITE;
  auto* level = static_cast<PLONG>(request->Value);
  NTSTATUS status = STATUS_INVALID_PARAMETER;
  if (kind == WaveNodeVolume1) {
    status = control->SetChannelVolume(verb, channel, level, WAVE_VOLUME_STEP);
  } else if (kind == WaveNodeVolume2) {
    status = control->SetChannelAttenuation(verb, channel, level);
  }
  control->Release();
  // A SET succeeds whatever the stream answers; a GET carries its answer.
  return verb == STREAM_VERB_WRITE ? STATUS_SUCCESS : status;
}

// Signals the speaker event pair on the adapter extension's event list; it does nothing without a
// device, an extension or a list.
void SignalSpeakerChange(CWaveMiniport* miniport) {
  PDEVICE_OBJECT device = miniport->RegistryDevice();
  if (device == nullptr || device->DeviceExtension == nullptr) return;
  CEventNotifyList* list = GetAdapterExtension(device)->EventList;
  if (list != nullptr) SignalEvents(list, kSpeakerEventHigh, kSpeakerEventLow);
}

void ApplySpeakerCode(CWaveMiniport* miniport, ULONG code) {
  // While the configuration is locked, a new code is ignored and the stored record stays as it is.
  if (miniport->m_SpeakerConfigLocked) return;
  SpeakerSettings record = {};
  // Read-modify-apply: only the speaker code of the current record changes.
  SpeakerSetter(miniport, SETTING_READ, &record);
  record.SpeakerCode = code;
  SpeakerSetter(miniport, SETTING_APPLY, &record);
}

NTSTATUS RouteDirectSound3D(PPCPROPERTY_REQUEST request, bool listener) {
  CWaveMiniport* miniport = MiniportOfRequest(request);
  if (miniport == nullptr || request->MinorTarget == nullptr) {
    // Nothing to route to: a SET changes nothing; a GET has no answer to give.
    return (request->Verb & KSPROPERTY_TYPE_GET) ? STATUS_UNSUCCESSFUL : STATUS_SUCCESS;
  }
  // Only the 3D effects node routes; any other node, including none, fails.
  if (NodeKindOf(miniport, request) != WaveNode3DEffects) return STATUS_UNSUCCESSFUL;
  IStream3DControl* control = StreamInterface<IStream3DControl>(request, IID_IStream3DControl);
  if (control == nullptr) return STATUS_UNSUCCESSFUL;
  const NTSTATUS status = listener ? control->Listener3DProperty(request) : control->Buffer3DProperty(request);
  control->Release();
  return status;
}

}  // namespace

// Maps a KS channel mask to a speaker code; bits of DeviceFlags choose between the two stereo and
// the two quad codes. Flags 0x2 give stereo code 20, flags 0x12 give 4; any unlisted mask gives 4.
ULONG SpeakerCodeOfChannelMask(ULONG Mask, ULONG DeviceFlags) {
  switch (Mask) {
    case KSAUDIO_SPEAKER_STEREO:
      return (DeviceFlags & 0x2) && !(DeviceFlags & 0x10) ? 20 : 4;
    case KSAUDIO_SPEAKER_MONO:
      return 2;
    case KSAUDIO_SPEAKER_QUAD:
      return (DeviceFlags & 0x4) && !(DeviceFlags & 0x20) ? 19 : 3;
    case KSAUDIO_SPEAKER_5POINT1:
    case KSAUDIO_SPEAKER_5POINT1_SURROUND:
      return 6;
    case KSAUDIO_SPEAKER_7POINT1:
    case KSAUDIO_SPEAKER_7POINT1_SURROUND:
      return 7;
    case KSAUDIO_SPEAKER_SURROUND:
      return 5;
    default:
      return 4;
  }
}

NTSTATUS HandleVolumeLevel(PPCPROPERTY_REQUEST Request) {
  CWaveMiniport* miniport = MiniportOfRequest(Request);
  // Only the volume-level property on a node is handled here.
  if (miniport == nullptr || Request->Node == static_cast<ULONG>(-1) ||
      Request->PropertyItem->Id != KSPROPERTY_AUDIO_VOLUMELEVEL) {
    return STATUS_INVALID_PARAMETER;
  }
  const LONG kind = NodeKindOf(miniport, Request);
  // Basic support is answered for the two volume kinds without reading a channel or value.
  if (Request->Verb & KSPROPERTY_TYPE_BASICSUPPORT) {
    if (kind != WaveNodeVolume1 && kind != WaveNodeVolume2) return STATUS_INVALID_PARAMETER;
    return VolumeBasicSupport(Request);
  }
  if (!(Request->Verb & (KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_SET))) return STATUS_INVALID_PARAMETER;
  LONG channel = 0;
  if (!ChannelOf(Request, &channel) || !HasValueWord(Request)) return STATUS_INVALID_PARAMETER;
  // The reply is always one LONG; set before either path runs.
  Request->ValueSize = sizeof(LONG);
  // No stream target means a filter-level request, served from the stored levels; otherwise the
  // stream's level control answers.
  return Request->MinorTarget == nullptr ? FilterVolume(miniport, Request, kind, channel)
                                         : StreamVolume(Request, kind, channel);
}

NTSTATUS HandleSamplingRate(PPCPROPERTY_REQUEST Request) {
  CWaveMiniport* miniport = MiniportOfRequest(Request);
  // A null miniport makes NodeKindOf return KIND_NOT_FOUND, so the check fails here too.
  if (Request->MinorTarget == nullptr || NodeKindOf(miniport, Request) != WaveNodeSrc) return STATUS_INVALID_PARAMETER;
  IStreamLevelControl* control = StreamInterface<IStreamLevelControl>(Request, IID_IStreamLevelControl);
  if (control == nullptr) return STATUS_INVALID_PARAMETER;
  NTSTATUS status = STATUS_INVALID_PARAMETER;
  if (Request->PropertyItem->Id == KSPROPERTY_AUDIO_SAMPLING_RATE && HasValueWord(Request)) {
    if (Request->Verb & KSPROPERTY_TYPE_GET) {
      status = control->Frequency(STREAM_VERB_READ, static_cast<PULONG>(Request->Value));
    } else if (Request->Verb & KSPROPERTY_TYPE_SET) {
      status = control->Frequency(STREAM_VERB_WRITE, static_cast<PULONG>(Request->Value));
    }
    // The reply size is set only when the stream's answer succeeds; a request with neither GET nor
    // SET keeps STATUS_INVALID_PARAMETER.
    if (NT_SUCCESS(status)) Request->ValueSize = sizeof(ULONG);
  }
  control->Release();
  return status;
}

NTSTATUS HandleSpeakerConfig(PPCPROPERTY_REQUEST Request) {
  CWaveMiniport* miniport = MiniportOfRequest(Request);
  const ULONG id = Request->PropertyItem->Id;
  if (miniport == nullptr || !HasValueWord(Request) ||
      (id != KSPROPERTY_AUDIO_CHANNEL_CONFIG && id != KSPROPERTY_AUDIO_STEREO_SPEAKER_GEOMETRY)) {
    return STATUS_INVALID_PARAMETER;
  }
  ULONG value = 0;
  if (Request->Verb & KSPROPERTY_TYPE_GET) {
    // A GET returns the stored value only, without asking the device.
    value = id == KSPROPERTY_AUDIO_CHANNEL_CONFIG ? miniport->m_ChannelConfig : miniport->m_SpeakerGeometry;
    std::memcpy(Request->Value, &value, sizeof(value));
    Request->ValueSize = sizeof(ULONG);
    return STATUS_SUCCESS;
  }
  if (!(Request->Verb & KSPROPERTY_TYPE_SET)) return STATUS_INVALID_PARAMETER;
  std::memcpy(&value, Request->Value, sizeof(value));
  Request->ValueSize = sizeof(ULONG);
  // A channel-config SET stores the mask, maps it through SpeakerCodeOfChannelMask with the
  // function's flag word, applies the code and signals the change.
  if (id == KSPROPERTY_AUDIO_CHANNEL_CONFIG) {
    miniport->m_ChannelConfig = value;
    ApplySpeakerCode(miniport, SpeakerCodeOfChannelMask(value, miniport->FunctionRecord().Words[0]));
    SignalSpeakerChange(miniport);
    return STATUS_SUCCESS;
  }
  miniport->m_SpeakerGeometry = value;
  // A geometry SET is always stored, but only the headphones value applies a code and signals.
  if (value == SPEAKER_GEOMETRY_HEADPHONES) {
    ApplySpeakerCode(miniport, SPEAKER_CODE_HEADPHONES);
    SignalSpeakerChange(miniport);
  }
  return STATUS_SUCCESS;
}

NTSTATUS HandleAccept(PPCPROPERTY_REQUEST Request) {
  CWaveMiniport* miniport = MiniportOfRequest(Request);
  const LONG kind = NodeKindOf(miniport, Request);
  if (kind == KIND_NOT_FOUND) return STATUS_NOT_IMPLEMENTED;
  // Property 1 on the 3D effects node is accepted for GET or SET with no data returned; anything
  // else on a known node is refused.
  if (kind == WaveNode3DEffects && Request->PropertyItem->Id == 1 &&
      (Request->Verb & (KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_SET))) {
    Request->ValueSize = 0;
    return STATUS_SUCCESS;
  }
  return STATUS_INVALID_PARAMETER;
}

NTSTATUS Route3DBuffer(PPCPROPERTY_REQUEST Request) { return RouteDirectSound3D(Request, false); }

NTSTATUS Route3DListener(PPCPROPERTY_REQUEST Request) { return RouteDirectSound3D(Request, true); }

NTSTATUS RouteStreamProperty(PPCPROPERTY_REQUEST Request) {
  CWaveMiniport* miniport = MiniportOfRequest(Request);
  if (miniport == nullptr || Request->MinorTarget == nullptr) return STATUS_UNSUCCESSFUL;
  IStream3DControl* control = nullptr;
  NTSTATUS status = Request->MinorTarget->QueryInterface(IID_IStream3DControl, reinterpret_cast<PVOID*>(&control));
  // A failed QueryInterface returns its own status; a success that yields no interface returns
  // STATUS_UNSUCCESSFUL.
  if (!NT_SUCCESS(status) || control == nullptr) return NT_SUCCESS(status) ? STATUS_UNSUCCESSFUL : status;
  status = STATUS_INVALID_PARAMETER;
  // Only the 3D effects node is handed to the stream's 3D control, basic support apart from GET
  // and SET; other nodes get STATUS_INVALID_PARAMETER.
  if (NodeKindOf(miniport, Request) == WaveNode3DEffects) {
    status = (Request->Verb & KSPROPERTY_TYPE_BASICSUPPORT) ? control->BasicSupport(Request)
                                                            : control->OtherProperty(Request);
  }
  control->Release();
  return status;
}
