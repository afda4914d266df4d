// The topology filter's node properties. A request's node leads to the node
// value of its control key; GET answers from it, SET goes through it (so the
// device's control and every listening parameter object hear the change, and
// the value persists), basic support describes the range. The recording-source
// selector maps its pins to the input codes the topology builder recorded.
#include "driver/core/topology_node_properties.h"

#include "driver/core/topology_filter_tables.h"
#include "driver/core/wave_miniport.h"

namespace {

constexpr ULONG kAccessFlags = KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_SET | KSPROPERTY_TYPE_BASICSUPPORT;  // 0x203
constexpr LONG kAllChannels = -1;
constexpr LONG kDb = 0x10000;

struct LevelRange {
  LONG Minimum;
  LONG Maximum;
  LONG Step;
};

bool IsMuteKey(ULONG key) {
  return (key >= 9 && key <= 13) || (key >= 16 && key <= 19) || key == KEY_SPDIF_IN_MUTE || key == KEY_DIGITAL_MUTE;
}
bool IsMonitorSwitchKey(ULONG key) { return key >= KEY_FIRST_MONITOR_SWITCH && key <= KEY_SPDIF_IN_SWITCH; }
// Switches of one channel: the master loudness, the monitor switches, the
// microphone's loudness (alternate microphone) and AGC stages and the S/PDIF
// input's AGC. The S/PDIF input's AGC (59) is served like the microphone's
// (14): the system mixer shows its node as a switch of the input's record
// line, and a node refusing every request left that switch in the recording
// options unreadable and a click on it lost.
bool IsSwitchKey(ULONG key) {
  return key == KEY_MASTER_LOUDNESS || IsMonitorSwitchKey(key) || key == KEY_MIC_LOUDNESS || key == KEY_MIC_AGC ||
         key == KEY_SPDIF_IN_AGC;
}
bool IsLevelKey(ULONG key) { return key <= 8 || (key >= 23 && key <= 28) || (key >= 30 && key <= 32); }

// Which item serves which switch: mutes the mute item, the AGC stages the AGC
// item, every other switch the loudness item.
bool ItemServesKey(ULONG id, ULONG key) {
  if (IsMuteKey(key)) return id == KSPROPERTY_AUDIO_MUTE;
  if (key == KEY_MIC_AGC || key == KEY_SPDIF_IN_AGC) return id == KSPROPERTY_AUDIO_AGC;
  if (IsSwitchKey(key)) return id == KSPROPERTY_AUDIO_LOUDNESS;
  return false;
}

// Default ranges of level nodes whose control describes none. The master
// level has none: its range is its control's only.
bool DefaultRange(ULONG key, LevelRange* range) {
  if (key < KEY_MASTER_VOLUME || key == KEY_WAVE_CAPTURE_VOLUME) {
    *range = {static_cast<LONG>(0xFFC00000), 0, kDb};
    return true;
  }
  if (key == 26) {
    *range = {0, 0x168000, 0x18000};
    return true;
  }
  if ((key >= 23 && key <= 28) || key == KEY_SOURCE6_VOLUME || key == KEY_SOURCE7_VOLUME) {
    *range = {0, 0x60000, 0x18000};
    return true;
  }
  return false;
}

struct NodeRequest {
  CWaveMiniport* Miniport;
  CNodeValue* Value;
  ULONG Key;
  bool Stereo;
  ULONG Description[NODE_DESCRIPTION_SIZE / sizeof(ULONG)];
  bool Described;
};

// What every request of a switch or level node starts with.
NTSTATUS StartNodeRequest(PPCPROPERTY_REQUEST request, NodeRequest* node) {
  node->Miniport = MiniportOfRequest(request);
  if (node->Miniport == nullptr) return STATUS_INVALID_PARAMETER;
  if (node->Miniport->DevicePowerState() != PowerDeviceD0) return STATUS_POWER_STATE_INVALID;
  if (request->Node == KSFILTER_NODE) return STATUS_INVALID_PARAMETER;
  CNodeValueStore* store = node->Miniport->NodeValues();
  node->Value = store != nullptr ? store->FindByNode(request->Node) : nullptr;
  if (node->Value == nullptr) return STATUS_INVALID_PARAMETER;
  node->Key = node->Value->Key();
  RtlZeroMemory(node->Description, sizeof(node->Description));
  node->Described = NT_SUCCESS(node->Value->QueryListener(node->Description));
  // Without a description a node counts as two-channel.
  node->Stereo = !node->Described || node->Description[2] != 0;
  return STATUS_SUCCESS;
}

bool ReadChannel(PPCPROPERTY_REQUEST request, LONG* channel) {
  if (request->InstanceSize < sizeof(LONG) || request->Instance == nullptr) return false;
  RtlCopyMemory(channel, request->Instance, sizeof(LONG));
  return true;
}

bool ReadValue(PPCPROPERTY_REQUEST request, LONG* value) {
  if (request->ValueSize < sizeof(LONG) || request->Value == nullptr) return false;
  RtlCopyMemory(value, request->Value, sizeof(LONG));
  return true;
}

void WriteValue(PPCPROPERTY_REQUEST request, LONG value) {
  RtlCopyMemory(request->Value, &value, sizeof(LONG));
  request->ValueSize = sizeof(LONG);
}

// A description of a stepped range per channel, as much as the buffer holds.
NTSTATUS BasicSupport(PPCPROPERTY_REQUEST request, ULONG variant, ULONG channels, const LevelRange& range) {
  if (request->ValueSize < sizeof(ULONG) || request->Value == nullptr) return STATUS_INVALID_DEVICE_REQUEST;
  if (request->ValueSize < sizeof(KSPROPERTY_DESCRIPTION)) {
    const ULONG access = kAccessFlags;
    RtlCopyMemory(request->Value, &access, sizeof(access));
    request->ValueSize = sizeof(access);
    return STATUS_SUCCESS;
  }
  const ULONG total =
      sizeof(KSPROPERTY_DESCRIPTION) + sizeof(KSPROPERTY_MEMBERSHEADER) + channels * sizeof(KSPROPERTY_STEPPING_LONG);
  KSPROPERTY_DESCRIPTION description = {};
  description.AccessFlags = kAccessFlags;
  description.DescriptionSize = total;
  description.PropTypeSet.Set = KSPROPTYPESETID_General;
  description.PropTypeSet.Id = variant;
  description.PropTypeSet.Flags = 0;
  description.MembersListCount = 1;
  description.Reserved = 0;
  auto* out = static_cast<PUCHAR>(request->Value);
  RtlCopyMemory(out, &description, sizeof(description));
  if (request->ValueSize < total) {
    request->ValueSize = sizeof(KSPROPERTY_DESCRIPTION);
    return STATUS_SUCCESS;
  }
  KSPROPERTY_MEMBERSHEADER members = {KSPROPERTY_MEMBER_STEPPEDRANGES, sizeof(KSPROPERTY_STEPPING_LONG), channels,
                                      KSPROPERTY_MEMBER_FLAG_BASICSUPPORT_MULTICHANNEL};
  RtlCopyMemory(out + sizeof(description), &members, sizeof(members));
  KSPROPERTY_STEPPING_LONG stepping = {};
  stepping.SteppingDelta = static_cast<ULONG>(range.Step);
  stepping.Reserved = 0;
  stepping.Bounds.SignedMinimum = range.Minimum;
  stepping.Bounds.SignedMaximum = range.Maximum;
  for (ULONG c = 0; c < channels; ++c) {
    RtlCopyMemory(out + sizeof(description) + sizeof(members) + c * sizeof(stepping), &stepping, sizeof(stepping));
  }
  request->ValueSize = total;
  return STATUS_SUCCESS;
}

}  // namespace

CWaveMiniport* MiniportOfRequest(PPCPROPERTY_REQUEST request) {
  if (request->MajorTarget == nullptr) return nullptr;
  PMINIPORTPRIVATE miniportPrivate = nullptr;
  if (!NT_SUCCESS(
          request->MajorTarget->QueryInterface(IID_IMiniportPrivate, reinterpret_cast<PVOID*>(&miniportPrivate)))) {
    return nullptr;
  }
  // The miniport outlives the request: the port holds it while requests reach it.
  miniportPrivate->Release();
  return static_cast<CWaveMiniport*>(miniportPrivate);
}

NTSTATUS TopologySwitchHandler(PPCPROPERTY_REQUEST Request) {
  NodeRequest node;
  NTSTATUS status = StartNodeRequest(Request, &node);
  if (!NT_SUCCESS(status)) return status;
  const ULONG key = node.Key;
  if (!ItemServesKey(Request->PropertyItem->Id, key)) return STATUS_INVALID_PARAMETER;
  const bool mute = IsMuteKey(key);

  if (Request->Verb & KSPROPERTY_TYPE_BASICSUPPORT) {
    const ULONG channels = (mute && node.Stereo) ? 2 : 1;
    return BasicSupport(Request, VT_BOOL, channels, LevelRange{0, 1, 1});
  }
  LONG channel = 0;
  if (!ReadChannel(Request, &channel)) return STATUS_INVALID_PARAMETER;

  if (Request->Verb & KSPROPERTY_TYPE_GET) {
    if (Request->ValueSize < sizeof(LONG) || Request->Value == nullptr) return STATUS_INVALID_PARAMETER;
    if (channel != NODE_CHANNEL_LEFT && channel != NODE_CHANNEL_RIGHT) return STATUS_INVALID_PARAMETER;
    if (channel == NODE_CHANNEL_RIGHT && (!mute || !node.Stereo)) return STATUS_INVALID_PARAMETER;
    const LONG value = node.Value->Get(static_cast<ULONG>(channel));
    if (channel == NODE_CHANNEL_RIGHT && value == NODE_VALUE_NONE) return STATUS_INVALID_PARAMETER;
    WriteValue(Request, value != 0 ? 1 : 0);
    return STATUS_SUCCESS;
  }

  if (Request->Verb & KSPROPERTY_TYPE_SET) {
    LONG value = 0;
    if (!ReadValue(Request, &value)) return STATUS_INVALID_PARAMETER;
    if (channel != NODE_CHANNEL_LEFT && channel != NODE_CHANNEL_RIGHT && channel != kAllChannels) {
      return STATUS_INVALID_PARAMETER;
    }
    value = value != 0 ? 1 : 0;
    CWaveMiniport* miniport = node.Miniport;
    if (mute || key == KEY_MASTER_LOUDNESS) {
      if (!node.Stereo) {
        if (channel == NODE_CHANNEL_RIGHT) return STATUS_INVALID_PARAMETER;
        channel = kAllChannels;
      }
      if (channel == NODE_CHANNEL_LEFT || channel == kAllChannels) status = node.Value->Set(value, NODE_CHANNEL_LEFT);
      if (channel == NODE_CHANNEL_RIGHT || channel == kAllChannels) {
        status = node.Value->Set(value, NODE_CHANNEL_RIGHT);
      }
      if (NT_SUCCESS(status) && key == KEY_DIGITAL_MUTE) miniport->m_Key66Status = static_cast<UCHAR>(value);
      return status;
    }
    // One-channel switches; a monitor switch of the selected input moves the capture monitor.
    // Channel 1 names nothing here and a failed write is reported: neither is a success.
    if (channel == NODE_CHANNEL_RIGHT) return STATUS_INVALID_PARAMETER;
    status = node.Value->Set(value, NODE_CHANNEL_LEFT);
    if (!NT_SUCCESS(status)) return status;
    if (IsMonitorSwitchKey(key)) {
      const LONG input = miniport->SelectedInput();
      if (input >= 1 && input <= 6 && key == static_cast<ULONG>(KEY_FIRST_MONITOR_SWITCH - 1 + input)) {
        miniport->UpdateCaptureMonitor();
      }
    }
    return STATUS_SUCCESS;
  }
  return STATUS_INVALID_PARAMETER;
}

NTSTATUS TopologyVolumeHandler(PPCPROPERTY_REQUEST Request) {
  NodeRequest node;
  NTSTATUS status = StartNodeRequest(Request, &node);
  if (!NT_SUCCESS(status)) return status;
  const ULONG key = node.Key;
  // Any request to a node that has no level fails, a SET included (it could change nothing).
  if (!IsLevelKey(key)) return STATUS_INVALID_PARAMETER;

  if (Request->Verb & KSPROPERTY_TYPE_BASICSUPPORT) {
    LevelRange range = {};
    // The control's own range where it has one (never for the wave capture level).
    const bool fromControl = key != KEY_WAVE_CAPTURE_VOLUME && node.Described &&
                             (node.Description[3] != 0 || node.Description[4] != 0 || node.Description[5] != 0);
    if (fromControl) {
      range = {static_cast<LONG>(node.Description[4]), static_cast<LONG>(node.Description[3]),
               static_cast<LONG>(node.Description[5])};
    } else if (!DefaultRange(key, &range)) {
      return STATUS_INVALID_PARAMETER;
    }
    return BasicSupport(Request, VT_I4, node.Stereo ? 2 : 1, range);
  }
  LONG channel = 0;
  if (!ReadChannel(Request, &channel)) return STATUS_INVALID_PARAMETER;

  if (Request->Verb & KSPROPERTY_TYPE_GET) {
    if (Request->ValueSize < sizeof(LONG) || Request->Value == nullptr) return STATUS_INVALID_PARAMETER;
    if (channel != NODE_CHANNEL_LEFT && channel != NODE_CHANNEL_RIGHT) return STATUS_INVALID_PARAMETER;
    if (channel == NODE_CHANNEL_RIGHT && (!node.Stereo || key == 5)) return STATUS_INVALID_PARAMETER;
    const LONG value = node.Value->Get(static_cast<ULONG>(channel));
    if (channel == NODE_CHANNEL_RIGHT && value == NODE_VALUE_NONE) return STATUS_INVALID_PARAMETER;
    // The PC beep level too answers 4 bytes: a larger caller's size would
    // hand user mode bytes this request never wrote.
    WriteValue(Request, value);
    return STATUS_SUCCESS;
  }

  if (Request->Verb & KSPROPERTY_TYPE_SET) {
    if (Request->ValueSize != sizeof(LONG) || Request->Value == nullptr) return STATUS_INVALID_PARAMETER;
    LONG value = 0;
    ReadValue(Request, &value);
    if (channel != NODE_CHANNEL_LEFT && channel != NODE_CHANNEL_RIGHT && channel != kAllChannels) {
      return STATUS_INVALID_PARAMETER;
    }
    if (key == 5) {
      if (channel == NODE_CHANNEL_RIGHT) return STATUS_INVALID_PARAMETER;
      return node.Value->Set(value, NODE_CHANNEL_LEFT);
    }
    if (!node.Stereo) {
      if (channel == NODE_CHANNEL_RIGHT) return STATUS_INVALID_PARAMETER;
      channel = kAllChannels;
    }
    // Channel 1 first, then channel 0 whatever channel 1 answered; the last write's status.
    if (channel == NODE_CHANNEL_RIGHT || channel == kAllChannels) status = node.Value->Set(value, NODE_CHANNEL_RIGHT);
    if (channel == NODE_CHANNEL_LEFT || channel == kAllChannels) status = node.Value->Set(value, NODE_CHANNEL_LEFT);
    return status;
  }
  return STATUS_INVALID_PARAMETER;
}

NTSTATUS TopologyMuxHandler(PPCPROPERTY_REQUEST Request) {
  if (Request->Node == KSFILTER_NODE || Request->ValueSize < sizeof(ULONG) || Request->Value == nullptr) {
    return STATUS_INVALID_DEVICE_REQUEST;
  }
  CWaveMiniport* miniport = MiniportOfRequest(Request);
  CNodeValueStore* store = miniport != nullptr ? miniport->NodeValues() : nullptr;
  CNodeValue* selector = store != nullptr ? store->FindByNode(Request->Node) : nullptr;
  if (selector == nullptr || selector->Key() != KEY_RECORD_SELECT) return STATUS_INVALID_PARAMETER;
  const LONG current = selector->Get(NODE_CHANNEL_LEFT);

  if (Request->Verb & KSPROPERTY_TYPE_GET) {
    ULONG pin = 0;
    for (ULONG p = 1; p <= miniport->MuxInputCount(); ++p) {
      if (static_cast<LONG>(miniport->MuxInput(p)) == current) pin = p;
    }
    WriteValue(Request, static_cast<LONG>(pin));  // 0 when no pin leads to the current input
    return STATUS_SUCCESS;
  }

  if (Request->Verb & KSPROPERTY_TYPE_SET) {
    ULONG pin = 0;
    RtlCopyMemory(&pin, Request->Value, sizeof(pin));
    // A refused request changes nothing, the loopback tap included (switching
    // it off first would leave the selector on the playback with the tap silent).
    if (pin < 1 || pin > miniport->MuxInputCount()) return STATUS_INVALID_PARAMETER;
    const LONG input = static_cast<LONG>(miniport->MuxInput(pin));
    // The playback loopback stops while the selector moves away from it.
    if (current == INPUT_WAVE || current == INPUT_SOURCE6) miniport->SetLoopbackTapActive(FALSE);
    NTSTATUS status = STATUS_SUCCESS;
    if (input != current) {
      CNodeValue* monitorSwitch = nullptr;
      const bool switchOn = input >= 1 && input <= 6 &&
                            NT_SUCCESS(store->FindByKey(KEY_FIRST_MONITOR_SWITCH - 1 + input, &monitorSwitch)) &&
                            monitorSwitch->Get(NODE_CHANNEL_LEFT) != 0;
      // A monitored input starts after the selector moved; otherwise the monitor stops first.
      if (switchOn) {
        status = selector->Set(input, NODE_CHANNEL_LEFT);
        miniport->UpdateCaptureMonitor();
      } else {
        miniport->UpdateCaptureMonitor();
        status = selector->Set(input, NODE_CHANNEL_LEFT);
        if (NT_SUCCESS(status)) miniport->UpdateCaptureMonitor();
      }
      if (!NT_SUCCESS(status)) return status;
    }
    miniport->m_LoopbackActive = (input == INPUT_WAVE || input == INPUT_SOURCE6) ? 1 : 0;
    miniport->m_MonitorLoopback = 0;
    if (input == INPUT_SOURCE6) {
      CNodeValue* mixLevel = nullptr;
      ULONG description[NODE_DESCRIPTION_SIZE / sizeof(ULONG)] = {};
      const bool described = NT_SUCCESS(store->FindByKey(KEY_SOURCE6_VOLUME, &mixLevel)) &&
                             NT_SUCCESS(mixLevel->QueryListener(description));
      miniport->m_MonitorLoopback = (!described || description[1] == 0) ? 1 : 0;
    }
    miniport->SetLoopbackTapActive(input == INPUT_WAVE || (input == INPUT_SOURCE6 && miniport->m_MonitorLoopback));
    return STATUS_SUCCESS;
  }
  return STATUS_INVALID_PARAMETER;
}
