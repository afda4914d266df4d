// Function B's node properties and its software gains. A request's node
// leads to the node value of its control key; SET goes through the value (so
// the device's control hears it and it persists) and then recomputes the
// playback or record gain the streams apply. The DAC node of the wave filter
// keeps its speaker values.
#include <portcls.h>

#include "driver/core/level_conversions.h"
#include "driver/core/second_topology_tables.h"
#include "driver/core/second_wave_filter_tables.h"

namespace {

// Access flags of the volume, mute and selector items; DescribeSupport also writes these alone
// when the caller's buffer is too small for a description.
constexpr ULONG kAccessFlags = KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_SET | KSPROPERTY_TYPE_BASICSUPPORT;  // 0x203
// Flags for the CPU-resources item, which answers GET and basic support but has no SET.
constexpr ULONG kCpuAccessFlags = KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_BASICSUPPORT;                    // 0x201
// Channel value meaning both channels: SET accepts it, GET refuses it, and UpdateRecordGain takes
// it as a request to recompute left and right.
constexpr LONG kBoth = -1;

// Finds the wave miniport behind the request's port through IMiniportPrivate; returns null when
// the request has no major target or the query fails.
CSecondWaveMiniport* MiniportOf(PPCPROPERTY_REQUEST request) {
  if (request->MajorTarget == nullptr) return nullptr;
  PMINIPORTPRIVATE miniportPrivate = nullptr;
  if (!NT_SUCCESS(
          request->MajorTarget->QueryInterface(IID_IMiniportPrivate, reinterpret_cast<PVOID*>(&miniportPrivate)))) {
    return nullptr;
  }
  // The port holds the miniport while requests reach it.
  miniportPrivate->Release();
  // The cast back to the class is valid because NonDelegatingQueryInterface hands out
  // IMiniportPrivate as a static_cast of this same object.
  return static_cast<CSecondWaveMiniport*>(miniportPrivate);
}

// The node value behind the request's node, or null.
CNodeValue* NodeValueOf(PPCPROPERTY_REQUEST request, CSecondWaveMiniport** miniport) {
  *miniport = MiniportOf(request);
  // Filter-level requests, and a miniport whose node values were never built, get null, so callers
  // refuse the request instead of searching a missing store.
  if (*miniport == nullptr || request->Node == KSFILTER_NODE || (*miniport)->NodeValues() == nullptr) return nullptr;
  return (*miniport)->NodeValues()->FindByNode(request->Node);
}

// Takes the first LONG of a caller buffer only when the buffer is non-null and at least four bytes
// long; any bytes after the first four are ignored.
bool ReadWord(PVOID buffer, ULONG size, LONG* word) {
  if (buffer == nullptr || size < sizeof(LONG)) return false;
  RtlCopyMemory(word, buffer, sizeof(LONG));
  return true;
}

// Callers check Value and ValueSize before calling; ValueSize is set to four bytes so the port
// returns just the LONG.
void Answer(PPCPROPERTY_REQUEST request, LONG value) {
  RtlCopyMemory(request->Value, &value, sizeof(value));
  request->ValueSize = sizeof(value);
}

// Keys that answer volume basic support. Of these, keys 2 and 3 are turned away by GET and SET,
// which take only keys 0, 1, 4 and 8 and the record keys.
bool IsVolumeKey(ULONG key) { return key <= 4 || key == 8 || (key >= 23 && key <= 28) || (key >= 30 && key <= 32); }
// Record keys 23 to 28 and 30 to 32 are the keys UpdateRecordGain reaches as SECOND_KEY_SELECTOR
// plus a selector input.
bool IsRecordKey(ULONG key) { return (key >= 23 && key <= 28) || (key >= 30 && key <= 32); }
// Monitor-switch keys 39 to 44, as the sources table assigns them; only their left-channel value
// is read or written.
bool IsMonitorKey(ULONG key) { return key >= 39 && key <= 44; }

// Sets the channel, or both (right first).
NTSTATUS SetChannels(CNodeValue* value, LONG channel, LONG level) {
  // Right is written first, and left only if right succeeded. A failure on left therefore leaves
  // right already changed, which callers detect by reading both channels again.
  NTSTATUS status = STATUS_SUCCESS;
  if (channel == NODE_CHANNEL_RIGHT || channel == kBoth) status = value->Set(level, NODE_CHANNEL_RIGHT);
  if (NT_SUCCESS(status) && (channel == NODE_CHANNEL_LEFT || channel == kBoth)) {
    status = value->Set(level, NODE_CHANNEL_LEFT);
  }
  return status;
}

// The basic-support answer: access flags alone, the description, or the
// description with one stepped range.
NTSTATUS DescribeSupport(PPCPROPERTY_REQUEST request, ULONG access, ULONG type, const KSPROPERTY_STEPPING_LONG* range) {
  // A buffer under four bytes cannot hold even the flags word.
  if (request->Value == nullptr || request->ValueSize < sizeof(ULONG)) return STATUS_INVALID_DEVICE_REQUEST;
  // A buffer that holds a ULONG but not a whole description gets only the access flags, which is
  // the short form of the KS basic-support reply.
  if (request->ValueSize < sizeof(KSPROPERTY_DESCRIPTION)) {
    const ULONG flags = kAccessFlags;
    RtlCopyMemory(request->Value, &flags, sizeof(flags));
    request->ValueSize = sizeof(flags);
    return STATUS_SUCCESS;
  }
  // The full reply is the description, plus one members header and one stepped range when a range
  // is given.
  const ULONG full = sizeof(KSPROPERTY_DESCRIPTION) +
                     (range != nullptr ? sizeof(KSPROPERTY_MEMBERSHEADER) + sizeof(KSPROPERTY_STEPPING_LONG) : 0);
  KSPROPERTY_DESCRIPTION description = {};
  description.AccessFlags = access;
  description.DescriptionSize = full;
  description.PropTypeSet.Set = KSPROPTYPESETID_General;
  description.PropTypeSet.Id = type;
  // MembersListCount tells the client whether a members header follows the description.
  description.MembersListCount = range != nullptr ? 1 : 0;
  auto* out = static_cast<PUCHAR>(request->Value);
  RtlCopyMemory(out, &description, sizeof(description));
  // With no range, or a buffer too small for one, the description is returned alone and ValueSize
  // reports only its size.
  if (range == nullptr || request->ValueSize < full) {
    request->ValueSize = sizeof(description);
    return STATUS_SUCCESS;
  }
  // The header declares one stepped-range member of sizeof(KSPROPERTY_STEPPING_LONG) bytes, with
  // its flags field set to 0.
  const KSPROPERTY_MEMBERSHEADER members = {KSPROPERTY_MEMBER_STEPPEDRANGES, sizeof(KSPROPERTY_STEPPING_LONG), 1, 0};
  RtlCopyMemory(out + sizeof(description), &members, sizeof(members));
  RtlCopyMemory(out + sizeof(description) + sizeof(members), range, sizeof(*range));
  request->ValueSize = full;
  return STATUS_SUCCESS;
}

KSPROPERTY_STEPPING_LONG Stepping(ULONG step, LONG minimum, LONG maximum) {
  KSPROPERTY_STEPPING_LONG range = {};
  range.SteppingDelta = step;
  range.Bounds.SignedMinimum = minimum;
  range.Bounds.SignedMaximum = maximum;
  return range;
}

// Linear gain of a 16.16 dB level; silence (and anything below the table) is 0.
FLOAT Gain(LONG level) { return level == NODE_VALUE_SILENCE ? 0.0f : VolumeDbToLinear(level); }

}  // namespace

// Volume-node handler. Basic support answers a stepped range chosen by key, GET reads one
// channel's 16.16 level, and SET writes one or both channels, recomputes the gain that key feeds
// and raises a control-change event when a stored value moved.
NTSTATUS HandleSecondVolume(PPCPROPERTY_REQUEST Request) {
  if (Request == nullptr || Request->PropertyItem == nullptr) return STATUS_INVALID_PARAMETER;
  CSecondWaveMiniport* miniport = nullptr;
  // Only VOLUMELEVEL on a node is served here; the CPU-resources item on volume nodes has its own
  // handler.
  if (Request->Node == KSFILTER_NODE || Request->PropertyItem->Id != KSPROPERTY_AUDIO_VOLUMELEVEL) {
    return STATUS_INVALID_PARAMETER;
  }
  CNodeValue* value = NodeValueOf(Request, &miniport);
  if (value == nullptr) return STATUS_INVALID_PARAMETER;
  const ULONG key = value->Key();

  // Basic support is answered before the instance is read, so the request needs no channel word.
  if (Request->Verb & KSPROPERTY_TYPE_BASICSUPPORT) {
    if (!IsVolumeKey(key)) return STATUS_INVALID_PARAMETER;
    KSPROPERTY_STEPPING_LONG range;
    // Keys 0 to 4 and 8 step by 3 dB from the signed minimum 0xFFD30000 (-45 dB) up to 0. Key 26
    // steps by 1.5 dB up to 0x168000 (22.5 dB), and the other record keys step by 1.5 dB up to 6
    // dB.
    if (key <= 4 || key == 8) {
      range = Stepping(0x30000, static_cast<LONG>(0xFFD30000), 0);
    } else if (key == 26) {
      range = Stepping(0x18000, 0, 0x168000);
    } else {
      range = Stepping(0x18000, 0, 0x60000);
    }
    return DescribeSupport(Request, kAccessFlags, VT_I4, &range);
  }
  LONG channel = 0;
  // GET and SET carry the channel as a LONG in the instance data.
  if (!ReadWord(Request->Instance, Request->InstanceSize, &channel)) return STATUS_INVALID_PARAMETER;

  if (Request->Verb & KSPROPERTY_TYPE_GET) {
    if (Request->Value == nullptr || Request->ValueSize < sizeof(LONG)) return STATUS_INVALID_PARAMETER;
    // GET takes a single channel; kBoth is refused here.
    if (channel != NODE_CHANNEL_LEFT && channel != NODE_CHANNEL_RIGHT) return STATUS_INVALID_PARAMETER;
    if (key != 0 && key != 1 && key != 4 && key != 8 && !IsRecordKey(key)) return STATUS_INVALID_PARAMETER;
    Answer(Request, value->Get(static_cast<ULONG>(channel)));
    return STATUS_SUCCESS;
  }
  if (Request->Verb & KSPROPERTY_TYPE_SET) {
    LONG level = 0;
    // SET demands exactly four bytes of value, which is stricter than ReadWord's at-least-four.
    if (Request->ValueSize != sizeof(LONG) || !ReadWord(Request->Value, Request->ValueSize, &level)) {
      return STATUS_INVALID_PARAMETER;
    }
    if (channel != NODE_CHANNEL_LEFT && channel != NODE_CHANNEL_RIGHT && channel != kBoth) {
      return STATUS_INVALID_PARAMETER;
    }
    if (key != 0 && key != 1 && key != 4 && key != 8 && !IsRecordKey(key)) return STATUS_INVALID_PARAMETER;
    // Both channels are captured first so that the event below fires only when a stored value
    // really changed.
    const LONG left = value->Get(NODE_CHANNEL_LEFT), right = value->Get(NODE_CHANNEL_RIGHT);
    const NTSTATUS status = SetChannels(value, channel, level);
    // Gains are recomputed even when SetChannels failed, because a both-channel SET may already
    // have changed right before left failed.
    if (key == SECOND_KEY_MASTER_VOLUME || key == SECOND_KEY_WAVE_VOLUME) miniport->UpdatePlaybackGain();
    // The channel is passed through, so only the channels that were set get a new gain.
    // UpdateRecordGain does nothing unless this key is the record key of the selector's current
    // input.
    if (IsRecordKey(key)) miniport->UpdateRecordGain(key, channel);
    // A refused or clamped-to-the-same level changed nothing to report.
    if (value->Get(NODE_CHANNEL_LEFT) != left || value->Get(NODE_CHANNEL_RIGHT) != right) {
      miniport->ControlChanged(Request->Node);
    }
    // The caller gets the device's answer to the SET, even though gains and the event already
    // follow the stored values.
    return status;
  }
  return STATUS_INVALID_PARAMETER;
}

// Handles mute nodes and the monitor switches registered under AGC. Mute keys carry both channels;
// monitor keys carry only the left one.
NTSTATUS HandleSecondMute(PPCPROPERTY_REQUEST Request) {
  if (Request == nullptr || Request->PropertyItem == nullptr) return STATUS_INVALID_PARAMETER;
  const ULONG id = Request->PropertyItem->Id;
  if (id != KSPROPERTY_AUDIO_MUTE && id != KSPROPERTY_AUDIO_AGC) return STATUS_INVALID_PARAMETER;
  CSecondWaveMiniport* miniport = nullptr;
  CNodeValue* value = NodeValueOf(Request, &miniport);
  if (value == nullptr) return STATUS_INVALID_PARAMETER;
  const ULONG key = value->Key();
  // GET and SET accept all five mute keys, but basic support accepts only four of them, because
  // key 14 is left out.
  const bool mute = key == 9 || key == 10 || key == 13 || key == 14 || key == SECOND_KEY_MASTER_MUTE;

  if (Request->Verb & KSPROPERTY_TYPE_BASICSUPPORT) {
    if (key != 9 && key != 10 && key != 13 && key != SECOND_KEY_MASTER_MUTE) return STATUS_INVALID_PARAMETER;
    return DescribeSupport(Request, kAccessFlags, VT_BOOL, nullptr);
  }
  LONG channel = 0;
  if (!ReadWord(Request->Instance, Request->InstanceSize, &channel)) return STATUS_INVALID_PARAMETER;

  if (Request->Verb & KSPROPERTY_TYPE_GET) {
    if (Request->Value == nullptr || Request->ValueSize < sizeof(LONG)) return STATUS_INVALID_PARAMETER;
    if (channel != NODE_CHANNEL_LEFT && channel != NODE_CHANNEL_RIGHT) return STATUS_INVALID_PARAMETER;
    // A monitor key answers GET only for the left channel; any other key that is not a mute key is
    // refused.
    if (!mute && !(IsMonitorKey(key) && channel == NODE_CHANNEL_LEFT)) return STATUS_INVALID_PARAMETER;
    // Any nonzero stored value reads back as 1.
    Answer(Request, value->Get(static_cast<ULONG>(channel)) != 0 ? 1 : 0);
    return STATUS_SUCCESS;
  }
  if (Request->Verb & KSPROPERTY_TYPE_SET) {
    LONG on = 0;
    if (!ReadWord(Request->Value, Request->ValueSize, &on)) return STATUS_INVALID_PARAMETER;
    if (channel != NODE_CHANNEL_LEFT && channel != NODE_CHANNEL_RIGHT && channel != kBoth) {
      return STATUS_INVALID_PARAMETER;
    }
    if (mute) {
      // The caller's word is stored as given, not reduced to 0 or 1; GET reduces it on the way
      // out.
      const NTSTATUS status = SetChannels(value, channel, on);
      // Only master mute and wave mute feed the playback gain; other mutes just store their value.
      if (key == SECOND_KEY_MASTER_MUTE || key == SECOND_KEY_WAVE_MUTE) miniport->UpdatePlaybackGain();
      return status;
    }
    // A monitor SET for left or for both writes the left value; a right-only SET falls through to
    // the refusal.
    if (IsMonitorKey(key) && channel != NODE_CHANNEL_RIGHT) return value->Set(on, NODE_CHANNEL_LEFT);
  }
  return STATUS_INVALID_PARAMETER;
}

// Selector handler: GET reports the current input from the left channel, and SET stores a new
// input and recomputes the record gains for it.
NTSTATUS HandleSecondSelector(PPCPROPERTY_REQUEST Request) {
  if (Request == nullptr || Request->PropertyItem == nullptr) return STATUS_INVALID_PARAMETER;
  if (Request->PropertyItem->Id != KSPROPERTY_AUDIO_MUX_SOURCE || Request->Node == KSFILTER_NODE ||
      Request->Value == nullptr || Request->ValueSize < sizeof(LONG)) {
    return STATUS_INVALID_DEVICE_REQUEST;
  }
  CSecondWaveMiniport* miniport = nullptr;
  CNodeValue* value = NodeValueOf(Request, &miniport);
  // Only the node whose value holds SECOND_KEY_SELECTOR is served.
  if (value == nullptr || value->Key() != SECOND_KEY_SELECTOR) return STATUS_INVALID_PARAMETER;
  if (Request->Verb & KSPROPERTY_TYPE_GET) {
    Answer(Request, value->Get(NODE_CHANNEL_LEFT));
    return STATUS_SUCCESS;
  }
  if (Request->Verb & KSPROPERTY_TYPE_SET) {
    LONG input = 0;
    // ReadWord cannot fail here, because Value and ValueSize were checked before any verb was
    // handled.
    ReadWord(Request->Value, Request->ValueSize, &input);
    // A refusal by the device's control keeps the old input and is reported.
    const NTSTATUS status = value->Set(input, NODE_CHANNEL_LEFT);
    // Both channels are recomputed because a new input changes which record key feeds both gains.
    // For example, input 3 makes key 25 the source.
    miniport->UpdateRecordGain(SECOND_KEY_SELECTOR, kBoth);
    return status;
  }
  return STATUS_INVALID_PARAMETER;
}

// Answers that the node's processing does not run on the host CPU. Like the other handlers, it
// needs a node that has a node value.
NTSTATUS HandleCpuResources(PPCPROPERTY_REQUEST Request) {
  if (Request == nullptr) return STATUS_INVALID_PARAMETER;
  CSecondWaveMiniport* miniport = nullptr;
  if (Request->Node == KSFILTER_NODE || NodeValueOf(Request, &miniport) == nullptr) {
    return STATUS_INVALID_DEVICE_REQUEST;
  }
  if (Request->Verb & KSPROPERTY_TYPE_BASICSUPPORT) {
    return DescribeSupport(Request, kCpuAccessFlags, VT_I4, nullptr);
  }
  if (Request->Verb & KSPROPERTY_TYPE_GET) {
    // This GET reports a small buffer as STATUS_BUFFER_TOO_SMALL, where the other handlers return
    // STATUS_INVALID_PARAMETER.
    if (Request->Value == nullptr || Request->ValueSize < sizeof(LONG)) return STATUS_BUFFER_TOO_SMALL;
    Answer(Request, KSAUDIO_CPU_RESOURCES_NOT_HOST_CPU);
    return STATUS_SUCCESS;
  }
  return STATUS_INVALID_DEVICE_REQUEST;
}

// DAC speaker handler: reads or writes the miniport's channel-config or speaker-geometry word,
// chosen by property id; the stored word is not checked.
NTSTATUS SecondSpeakerHandler(PPCPROPERTY_REQUEST Request) {
  if (Request == nullptr || Request->PropertyItem == nullptr) return STATUS_INVALID_PARAMETER;
  CSecondWaveMiniport* miniport = MiniportOf(Request);
  if (miniport == nullptr || Request->Value == nullptr || Request->ValueSize < sizeof(LONG)) {
    return STATUS_INVALID_PARAMETER;
  }
  // Any id other than CHANNEL_CONFIG selects the geometry word; the DAC table registers only these
  // two ids.
  LONG volatile* field = Request->PropertyItem->Id == KSPROPERTY_AUDIO_CHANNEL_CONFIG ? &miniport->m_ChannelConfig
                                                                                      : &miniport->m_SpeakerGeometry;
  if (Request->Verb & KSPROPERTY_TYPE_GET) {
    Answer(Request, *field);
    return STATUS_SUCCESS;
  }
  if (Request->Verb & KSPROPERTY_TYPE_SET) {
    LONG word = 0;
    ReadWord(Request->Value, Request->ValueSize, &word);
    // The store is an interlocked exchange, so a concurrent GET sees either the old word or the
    // new one.
    InterlockedExchange(field, word);
    return STATUS_SUCCESS;
  }
  return STATUS_INVALID_PARAMETER;
}

// ---- Gains ------------------------------------------------------------------------------------

void CSecondWaveMiniport::ControlChanged(ULONG Node) {
  // A PortCls too old for IPortEvents has no clients to tell.
  if (m_pTopologyPort == nullptr) return;
  // The events interface is queried on each call and released after use.
  PPORTEVENTS events = nullptr;
  if (!NT_SUCCESS(m_pTopologyPort->QueryInterface(IID_IPortEvents, reinterpret_cast<PVOID*>(&events))) ||
      events == nullptr) {
    return;
  }
  GUID set = KSEVENTSETID_AudioControlChange;
  // Raises KSEVENT_CONTROL_CHANGE for the node. TRUE marks the last argument as a node id and the
  // pin arguments are unused, so only clients that enabled the event on that node are signalled.
  events->GenerateEventList(&set, KSEVENT_CONTROL_CHANGE, FALSE, 0, TRUE, Node);
  events->Release();
}

// Also after a wave volume or wave mute SET, and with the wave mute and a
// silent level as gain 0: otherwise a wave change went unheard until the next
// master change, the wave mute never muted, and the silence marker overflowed the sum.
void CSecondWaveMiniport::UpdatePlaybackGain() {
  // The four pointers start null, so any node value the store does not hold counts as unmuted at
  // level 0.
  if (m_pNodeValues == nullptr) return;
  CNodeValue *wave = nullptr, *waveMute = nullptr, *master = nullptr, *masterMute = nullptr;
  m_pNodeValues->FindByKey(SECOND_KEY_WAVE_VOLUME, &wave);
  m_pNodeValues->FindByKey(SECOND_KEY_WAVE_MUTE, &waveMute);
  m_pNodeValues->FindByKey(SECOND_KEY_MASTER_VOLUME, &master);
  m_pNodeValues->FindByKey(SECOND_KEY_MASTER_MUTE, &masterMute);
  FLOAT gains[2];
  for (ULONG c = NODE_CHANNEL_LEFT; c <= NODE_CHANNEL_RIGHT; ++c) {
    const bool muted =
        (masterMute != nullptr && masterMute->Get(c) != 0) || (waveMute != nullptr && waveMute->Get(c) != 0);
    const LONG waveLevel = wave != nullptr ? wave->Get(c) : 0;
    const LONG masterLevel = master != nullptr ? master->Get(c) : 0;
    if (muted || waveLevel == NODE_VALUE_SILENCE || masterLevel == NODE_VALUE_SILENCE) {
      gains[c] = 0.0f;
    } else {
      // Both levels are clamped to -64..0 dB, so their sum cannot overflow.
      gains[c] = Gain(masterLevel <= 0 ? waveLevel + masterLevel : waveLevel);
    }
  }
  m_PlayGainL = gains[NODE_CHANNEL_LEFT];
  m_PlayGainR = gains[NODE_CHANNEL_RIGHT];
}

// Recomputes the stored record gains only when the change touches the path being recorded, meaning
// the selector itself or the record key of its current input.
void CSecondWaveMiniport::UpdateRecordGain(ULONG ChangedKey, LONG Channel) {
  if (m_pNodeValues == nullptr) return;
  CNodeValue* selector = nullptr;
  if (!NT_SUCCESS(m_pNodeValues->FindByKey(SECOND_KEY_SELECTOR, &selector))) return;
  const LONG input = selector->Get(NODE_CHANNEL_LEFT);
  // Inputs 1 to 6 and 8 to 10 record through keys 23 to 28 and 30 to 32.
  if (!((input >= 1 && input <= 6) || (input >= 8 && input <= 10))) return;
  // Input 1 maps to key 23, input 6 to 28, input 8 to 30 and input 10 to 32; input 7,
  // SECOND_SELECTOR_SPDIF, returned above and leaves the gains unchanged.
  const ULONG recordKey = SECOND_KEY_SELECTOR + static_cast<ULONG>(input);
  if (ChangedKey != recordKey && ChangedKey != SECOND_KEY_SELECTOR) return;
  CNodeValue* record = nullptr;
  if (!NT_SUCCESS(m_pNodeValues->FindByKey(recordKey, &record))) return;
  // Only the channels named are changed; a single-channel SET leaves the other gain as it was.
  if (Channel == NODE_CHANNEL_RIGHT || Channel == kBoth) m_RecGainR = Gain(record->Get(NODE_CHANNEL_RIGHT));
  if (Channel == NODE_CHANNEL_LEFT || Channel == kBoth) m_RecGainL = Gain(record->Get(NODE_CHANNEL_LEFT));
}
