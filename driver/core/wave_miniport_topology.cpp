// The topology Init of CWaveMiniport: the run-time topology filter of
// function A. Only the inputs and outputs the device has become pins, only
// the controls it has become nodes (each backed by a node value under its
// control key), and the connections follow from both: the analog sources mix
// into the speaker path and feed the recording-source selector, whose input
// codes are recorded for the selector's property handler.
#include <portcls.h>

#include "driver/core/private_property_set.h"
#include "driver/core/registry_settings.h"
#include "driver/core/topology_filter_tables.h"
#include "driver/core/wave_miniport.h"

namespace {

// Highest control key the builder indexes nodes by (67, the digital selector).
constexpr ULONG kMaxKey = 68;

// A filter pin or a node, as one end of a connection.
struct End {
  // Valid false marks a pin kind or node key that was not built; link drops any connection with
  // such an end, so optional stages can be chained without checking for each one.
  bool Valid;
  // IsPin says how Id is read: as a filter pin index, which link writes with PCFILTER_NODE, or as
  // an index into the node table.
  bool IsPin;
  ULONG Id;
};
// The end that pin() and node() return for anything absent, and the starting value of the cached
// microphone front.
constexpr End kNoEnd = {false, false, 0};

// Allocates count elements of T from paged pool under TOPOLOGY_TABLE_TAG and zero-fills them, so
// every descriptor field the builders never set reads as zero; returns null when the pool is
// exhausted. FreeTopology releases these tables with the same tag.
template <class T>
T* AllocateTable(ULONG count) {
  const SIZE_T bytes = sizeof(T) * count;
  auto* table = static_cast<T*>(ExAllocatePoolWithTag(PagedPool, bytes, TOPOLOGY_TABLE_TAG));
  if (table != nullptr) RtlZeroMemory(table, bytes);
  return table;
}

}  // namespace

// ---- Adapter and switches --------------------------------------------------------------------

NTSTATUS CWaveMiniport::AcquireAdapter(PUNKNOWN UnknownAdapter) {
  // A repeat call returns at once once both interfaces are held; if only the adapter is held, the
  // QueryInterface for it is skipped and the remaining steps run again.
  if (m_pAdapter != nullptr && m_pFunctionInfo != nullptr) return STATUS_SUCCESS;
  if (UnknownAdapter == nullptr) return STATUS_INVALID_PARAMETER;
  NTSTATUS status = STATUS_SUCCESS;
  if (m_pAdapter == nullptr) {
    status = UnknownAdapter->QueryInterface(IID_IAdapterCommonUsb, reinterpret_cast<PVOID*>(&m_pAdapter));
    if (!NT_SUCCESS(status)) return status;
  }
  // Reset first because the call's status is ignored, so a call that writes nothing leaves the
  // limit at 0.
  m_FeatureUnitLimit = 0;
  m_pAdapter->GetMaxFeatureUnits(&m_FeatureUnitLimit);
  m_pDeviceObject = m_pAdapter->GetDeviceObject();
  status = UnknownAdapter->QueryInterface(IID_IDeviceFunctionInfo, reinterpret_cast<PVOID*>(&m_pFunctionInfo));
  if (!NT_SUCCESS(status)) return status;
  // Copies the record of function m_FunctionIndex into m_FunctionInfo; every builder below reads
  // its Words[0] as the render/capture flag word.
  status = m_pFunctionInfo->GetFunctionInfo(m_FunctionIndex, &m_FunctionInfo);
  if (!NT_SUCCESS(status)) return status;
  // Both filters need it, and the topology filter is built first.
  m_NoDigitalOutput = (!HasFeature(FEATURE_DIGITAL_OUT) || !OsUpdateCheck()) ? TRUE : FALSE;
  return STATUS_SUCCESS;
}

// Returns 0 when no function-info interface is held, so features count as absent before
// AcquireAdapter succeeds.
LONG CWaveMiniport::HasFeature(ULONG Key) {
  return m_pFunctionInfo != nullptr && m_pFunctionInfo->HasFeature(m_FunctionIndex, Key) != 0;
}

// Same as HasFeature but asks the function's second feature table; the builders use it for device
// controls.
LONG CWaveMiniport::HasControl(ULONG Key) {
  return m_pFunctionInfo != nullptr && m_pFunctionInfo->HasSecondFeature(m_FunctionIndex, Key) != 0;
}

// value starts at Default and the read's status is ignored, so whatever the read leaves in place
// is returned; a setting that is not stored yields Default.
ULONG CWaveMiniport::ReadSetting(PCWSTR Name, ULONG Default) {
  ULONG value = Default;
  RegistryBinaryValue(m_pDeviceObject, REGISTRY_OPERATION_READ, &value, sizeof(value), Name);
  return value;
}

// One-byte form of ReadSetting; Default is likewise kept when the read writes nothing.
UCHAR CWaveMiniport::ReadByteSetting(PCWSTR Name, UCHAR Default) {
  UCHAR value = Default;
  RegistryBinaryValue(m_pDeviceObject, REGISTRY_OPERATION_READ, &value, sizeof(value), Name);
  return value;
}

// ---- Topology Init ----------------------------------------------------------------------------

STDMETHODIMP_(NTSTATUS) CWaveMiniport::Init(PUNKNOWN UnknownAdapter, PRESOURCELIST, PPORTTOPOLOGY Port) {
  PAGED_CODE();
  if (Port == nullptr) return STATUS_INVALID_PARAMETER;
  // Init runs once per miniport: a second call is refused before any state is touched.
  if (m_pTopologyPort != nullptr) return STATUS_INVALID_DEVICE_REQUEST;
  m_pTopologyPort = Port;
  // The reference taken here is dropped on the failure path below.
  m_pTopologyPort->AddRef();
  m_MonitorMode = 2;

  NTSTATUS status = AcquireAdapter(UnknownAdapter);
  // The build reads m_FunctionInfo and m_pFunctionInfo, so it runs only after AcquireAdapter
  // succeeds.
  if (NT_SUCCESS(status)) status = BuildTopologyDescriptor();
  // On any failure, everything acquired or built so far is released; FreeTopology handles tables
  // from a build that stopped at any stage.
  if (!NT_SUCCESS(status)) {
    ReleaseInterface(m_pFunctionInfo);
    ReleaseInterface(m_pAdapter);
    FreeTopology();
    ReleaseInterface(m_pTopologyPort);
    return status;
  }
  // The Hide switches are read only after a successful build and default to off when not stored.
  m_HideCenterBass = ReadSetting(u"HideCenterBass", 0) != 0;
  m_HideLRExchange = ReadSetting(u"HideLRExchange", 0) != 0;
  m_HideSideRearExchange = ReadSetting(u"HideSideRearExchange", 0) != 0;
  m_HideBassEnhance = ReadSetting(u"HideBassEnhance", 0) != 0;
  // Set last, so it is TRUE only when the whole topology was built.
  m_TopologyReady = TRUE;
  return STATUS_SUCCESS;
}

// Each table is freed only when non-null and then nulled, so this can run after a partial build
// and again later without freeing anything twice.
void CWaveMiniport::FreeTopology() {
  FreeKindList(&m_pTopologyPinList, KIND_LIST_TOPOLOGY_TAG);
  CNodeValueStore::Destroy(m_pNodeValues);
  m_pNodeValues = nullptr;
  auto free = [](auto*& table) {
    if (table != nullptr) ExFreePoolWithTag(table, TOPOLOGY_TABLE_TAG);
    table = nullptr;
  };
  free(m_pTopologyConnections);
  free(m_pTopologyNodes);
  free(m_pTopologyPins);
  free(m_pTopologyDescriptor);
  // Cleared so the selector's handler sees no recorded inputs once the tables are gone.
  m_MuxInputCount = 0;
}

// What the three stages of the topology build hand on to each other: where
// each pin kind and each node key ended up, and which mixer paths were made.
struct CWaveMiniport::TopologyLayout {
  // Indexed by pin kind: the filter pin index of that kind, or KIND_NOT_FOUND when no pin of the
  // kind was made.
  LONG PinOf[TOPOLOGY_MAX_PINS];
  ULONG PinCount = 0;
  // Indexed by control key below kMaxKey: the node index made for that key, or KIND_NOT_FOUND.
  LONG NodeOf[kMaxKey];
  ULONG NodeCount = 0;
  ULONG ConnectionCount = 0;
  // True for each source that got a render volume/mute pair; the connection stage links only those
  // into the sum, and branches their capture path off the volume node.
  bool PairMade[SourceCount] = {};
  // True only when both the digital-in and SPDIF-out pins exist, which decides whether the digital
  // chain is linked.
  bool DigitalPins = false;
};

NTSTATUS CWaveMiniport::BuildTopologyDescriptor() {
  // The stages run in order: nodes read PinOf for DigitalPins, and connections need both maps. A
  // failing stage leaves its tables allocated for Init to free through FreeTopology.
  m_pTopologyDescriptor = AllocateTable<PCFILTER_DESCRIPTOR>(1);
  if (m_pTopologyDescriptor == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  TopologyLayout layout;
  NTSTATUS status = BuildTopologyPins(layout);
  if (NT_SUCCESS(status)) status = BuildTopologyNodes(layout);
  if (NT_SUCCESS(status)) status = BuildTopologyConnections(layout);
  if (!NT_SUCCESS(status)) return status;

  PCFILTER_DESCRIPTOR& d = *m_pTopologyDescriptor;
  d.Version = 0;
  d.AutomationTable = &kPrivatePropertyAutomation;
  d.PinSize = sizeof(PCPIN_DESCRIPTOR);
  // Counts come from the layout, so only the filled leading rows of each fixed-size table are
  // exposed.
  d.PinCount = layout.PinCount;
  d.Pins = m_pTopologyPins;
  d.NodeSize = sizeof(PCNODE_DESCRIPTOR);
  d.NodeCount = layout.NodeCount;
  d.Nodes = m_pTopologyNodes;
  d.ConnectionCount = layout.ConnectionCount;
  d.Connections = m_pTopologyConnections;
  d.CategoryCount = 0;
  d.Categories = nullptr;
  return STATUS_SUCCESS;
}

// Pins: every pin carries the one analog range and starts as an input; the
// function's flags and features choose which pins exist.
NTSTATUS CWaveMiniport::BuildTopologyPins(TopologyLayout& layout) {
  const ULONG flags = m_FunctionInfo.Words[0];
  const bool render = (flags & FUNCTION_FLAG_RENDER) != 0;
  const bool capture = (flags & FUNCTION_FLAG_CAPTURE) != 0;
  m_pTopologyPins = AllocateTable<PCPIN_DESCRIPTOR>(TOPOLOGY_MAX_PINS);
  if (m_pTopologyPins == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  // One range shared by every pin; the pins point at m_TopologyRangePointer, so both must outlive
  // the pin table, which is why they are members.
  m_TopologyRange = {};
  m_TopologyRange.FormatSize = sizeof(KSDATARANGE);
  m_TopologyRange.MajorFormat = KSDATAFORMAT_TYPE_AUDIO;
  m_TopologyRange.SubFormat = KSDATAFORMAT_SUBTYPE_ANALOG;
  m_TopologyRange.Specifier = KSDATAFORMAT_SPECIFIER_NONE;
  m_TopologyRangePointer = &m_TopologyRange;
  // All TOPOLOGY_MAX_PINS rows get the same defaults up front, so a chosen row only has to
  // override category, name and data flow.
  for (ULONG i = 0; i < TOPOLOGY_MAX_PINS; ++i) {
    KSPIN_DESCRIPTOR& ks = m_pTopologyPins[i].KsPinDescriptor;
    ks.DataRangesCount = 1;
    ks.DataRanges = &m_TopologyRangePointer;
    ks.DataFlow = KSPIN_DATAFLOW_IN;
    ks.Communication = KSPIN_COMMUNICATION_NONE;
  }

  // The installation names some inputs after what the device maker put there.
  const bool auxAsAux = ReadSetting(u"AuxLineIn1NameAux", 0) != 0;
  // For the CD row the three settings are checked in order, TV tuner first, so when several are
  // set only the first applies.
  const bool tvTunerAsCd = ReadSetting(u"TvTunerNameCD", 0) != 0;
  const bool auxInAsCd = ReadSetting(u"AuxInNameCD", 0) != 0;
  const bool lineInAsCd = ReadSetting(u"LineInNameCD", 0) != 0;

  LONG (&pinOf)[TOPOLOGY_MAX_PINS] = layout.PinOf;
  // pin() treats any negative entry as absent, so kinds that get no row stay unlinked.
  for (LONG& p : pinOf) p = KIND_NOT_FOUND;
  ULONG& pinCount = layout.PinCount;
  // Filter pins are numbered densely in table order of the rows that pass: if only the second and
  // fourth rows are wanted, they become pins 0 and 1.
  for (const TopologyPinRow& row : kTopologyPins) {
    bool wanted = false;
    switch (row.Condition) {
      case PinIfRender:
        wanted = render;
        break;
      case PinIfCapture:
        wanted = capture;
        break;
      case PinIfFeature:
        wanted = HasFeature(row.Feature) != 0;
        break;
      case PinIfDigitalOut:
        // m_NoDigitalOutput was set in AcquireAdapter from the digital-out feature and the OS
        // check.
        wanted = render && !m_NoDigitalOutput;
        break;
    }
    if (!wanted) continue;
    KSPIN_DESCRIPTOR& ks = m_pTopologyPins[pinCount].KsPinDescriptor;
    ks.Category = row.Category;
    ks.Name = row.Name;
    ks.DataFlow = row.DataFlow;
    // The aux name override changes only the name; the category stays from the table row.
    if (row.Kind == TopologyPinAux && auxAsAux) ks.Name = &NAME_AUX_AS_AUX;
    if (row.Kind == TopologyPinCd) {
      if (tvTunerAsCd) {
        ks.Category = &KSNODETYPE_TV_TUNER_AUDIO;
        ks.Name = &NAME_TV_TUNER;
      } else if (auxInAsCd) {
        ks.Category = &KSNODETYPE_TV_TUNER_AUDIO;
        ks.Name = &NAME_AUX_IN;
      } else if (lineInAsCd) {
        ks.Category = &KSNODETYPE_ANALOG_CONNECTOR;
        ks.Name = &KSAUDFNAME_LINE_IN;
      }
    }
    // Records the row's kind at index pinCount in the pin-kind list; pinCount is advanced only
    // after this succeeds, so a failure leaves the count at the pins fully made.
    NTSTATUS status = AppendPin(&m_pTopologyPinList, pinCount, row.Kind);
    if (!NT_SUCCESS(status)) return status;
    // If two chosen rows share a kind, the later one's pin is the one PinOf keeps.
    pinOf[row.Kind] = static_cast<LONG>(pinCount++);
  }

  return STATUS_SUCCESS;
}

// Nodes, each with its node value (and the device's control behind it).
NTSTATUS CWaveMiniport::BuildTopologyNodes(TopologyLayout& layout) {
  const ULONG flags = m_FunctionInfo.Words[0];
  const bool render = (flags & FUNCTION_FLAG_RENDER) != 0;
  const bool capture = (flags & FUNCTION_FLAG_CAPTURE) != 0;
  const bool both = render && capture;
  // A probe result of 1 leaves out the SPDIF-in AGC node and the digital selector node below.
  const LONG osLevel = OsLevelProbe();
  m_pTopologyNodes = AllocateTable<PCNODE_DESCRIPTOR>(TOPOLOGY_MAX_NODES);
  if (m_pTopologyNodes == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  // The value store belongs to this device and function; each node added below registers one value
  // in it.
  m_pNodeValues = CNodeValueStore::Create(m_pDeviceObject, m_FunctionIndex);
  if (m_pNodeValues == nullptr) return STATUS_INSUFFICIENT_RESOURCES;

  LONG (&nodeOf)[kMaxKey] = layout.NodeOf;
  for (LONG& n : nodeOf) n = KIND_NOT_FOUND;
  ULONG& nodeCount = layout.NodeCount;
  // The device's control for the key, when it has one, follows the value.
  auto registerValue = [&](ULONG nodeIndex, ULONG key, bool withControl, LONG initial) {
    UsbControlRef control = {};
    NodeValueDescriptor descriptor = {};
    const bool found = withControl && NT_SUCCESS(m_pFunctionInfo->FindControl(m_FunctionIndex, key, &control)) &&
                       control.Control != nullptr;
    if (found) descriptor = {control.Control, control.Kind};
    return m_pNodeValues->Add(nodeIndex, key, found ? &descriptor : nullptr, initial);
  };
  // Fails without writing when either the node table or the key range is full. nodeOf and
  // nodeCount are updated before the value is added, so a failing Add still leaves the node
  // counted; the failure then stops all later adds.
  auto addNode = [&](ULONG key, const GUID& type, const GUID* name, const PCAUTOMATION_TABLE* automation,
                     bool withControl, LONG initial = 0) {
    if (nodeCount >= TOPOLOGY_MAX_NODES || key >= kMaxKey) return STATUS_INSUFFICIENT_RESOURCES;
    PCNODE_DESCRIPTOR& node = m_pTopologyNodes[nodeCount];
    node.Flags = 0;
    node.AutomationTable = automation;
    node.Type = &type;
    node.Name = name;
    nodeOf[key] = static_cast<LONG>(nodeCount);
    return registerValue(nodeCount++, key, withControl, initial);
  };

  NTSTATUS status = STATUS_SUCCESS;
  // The first failure sticks in status and every later add does nothing, so a single check at the
  // end covers the whole list.
  auto add = [&](ULONG key, const GUID& type, const GUID* name, const PCAUTOMATION_TABLE* automation, bool withControl,
                 LONG initial = 0) {
    if (NT_SUCCESS(status)) status = addNode(key, type, name, automation, withControl, initial);
  };

  // Only a function that renders and captures gets this node; the connection stage puts it between
  // the render-in pin and the selector.
  if (both) add(KEY_WAVE_CAPTURE_VOLUME, KSNODETYPE_VOLUME, &KSAUDFNAME_WAVE_VOLUME, &kVolumeAutomation, true);

  bool (&pairMade)[SourceCount] = layout.PairMade;
  bool anyPair = false;
  // Sources are walked in table order, which fixes the node numbering; a source whose feature is
  // missing gets no nodes at all.
  for (ULONG s = 0; s < SourceCount; ++s) {
    const TopologySource& src = kTopologySources[s];
    if (!HasFeature(src.Feature)) continue;
    // True when the source needs no monitor control or the device has it; a render-only source
    // without it gets neither a pair nor a switch.
    const bool pairControl = src.MonitorControl == NO_CONTROL || HasControl(src.MonitorControl);
    if (s == SourceMic) {
      // The microphone's own stages in front of both its paths.
      if (HasFeature(FEATURE_MIC_LOUDNESS)) {
        add(KEY_MIC_LOUDNESS, KSNODETYPE_LOUDNESS, &NAME_MIC_LOUDNESS, &kLoudnessAutomation, true, INITIAL_MIC_SWITCH);
      }
      if (HasControl(CONTROL_MIC_AGC)) add(KEY_MIC_AGC, KSNODETYPE_AGC, &NAME_MIC_AGC, &kAgcAutomation, true);
    }
    // Rendering with the control gives a volume and mute pair; otherwise, only when the function
    // also captures, a source with a switch key gets one switch node instead.
    if (render && pairControl) {
      add(src.VolumeKey, KSNODETYPE_VOLUME, src.VolumeName, &kVolumeAutomation, true);
      add(src.MuteKey, KSNODETYPE_MUTE, src.MuteName, &kMuteAutomation, true, s == SourceMic ? INITIAL_MIC_SWITCH : 0);
      pairMade[s] = true;
      anyPair = true;
    } else if (both && src.SwitchKey != NO_KEY) {
      add(src.SwitchKey, KSNODETYPE_LOUDNESS, &NAME_MONITOR_SWITCH, &kLoudnessAutomation, true);
    }
    // Without the capture control a placeholder mute is added, with no name, no automation and no
    // device control, so the source still has a node in front of its selector input.
    if (capture && src.CaptureControl != NO_CONTROL) {
      if (HasControl(src.CaptureControl)) {
        add(src.CaptureVolumeKey, KSNODETYPE_VOLUME, src.CaptureName, &kVolumeAutomation, true);
      } else {
        add(src.PlaceholderKey, KSNODETYPE_MUTE, nullptr, nullptr, false);
      }
    }
  }
  if (capture && HasFeature(FEATURE_SPDIF_IN)) {
    add(KEY_SPDIF_IN_MUTE, KSNODETYPE_MUTE, nullptr, &kMuteAutomation, false);
    if (osLevel != 1) add(KEY_SPDIF_IN_AGC, KSNODETYPE_AGC, &NAME_SPDIF_IN_AGC, &kAgcAutomation, true);
    if (render && HasControl(CONTROL_SPDIF_IN_SWITCH)) {
      add(KEY_SPDIF_IN_SWITCH, KSNODETYPE_LOUDNESS, &NAME_MONITOR_SWITCH, &kLoudnessAutomation, true);
    }
  }
  if (capture && HasFeature(FEATURE_SOURCE6)) {
    add(KEY_SOURCE6_VOLUME, KSNODETYPE_VOLUME, &NAME_SOURCE6_VOLUME, &kVolumeAutomation, true);
  }
  if (capture && HasFeature(FEATURE_SOURCE7)) {
    add(KEY_SOURCE7_VOLUME, KSNODETYPE_VOLUME, &NAME_SOURCE7_VOLUME, &kVolumeAutomation, true);
  }
  // Every capturing function gets the selector; its input codes are filled in by the connection
  // stage.
  if (capture) {
    add(KEY_RECORD_SELECT, KSNODETYPE_MUX, &KSAUDFNAME_RECORDING_SOURCE, &kMuxAutomation, true, INITIAL_RECORD_SELECT);
  }
  // The sum exists only when some source got a pair; otherwise the render-in pin feeds the master
  // volume directly.
  if (render && anyPair) add(KEY_MONITOR_SUM, KSNODETYPE_SUM, nullptr, nullptr, false);
  if (render) {
    add(KEY_MASTER_VOLUME, KSNODETYPE_VOLUME, &KSAUDFNAME_MASTER_VOLUME, &kVolumeAutomation, true);
    add(KEY_MASTER_MUTE, KSNODETYPE_MUTE, &KSAUDFNAME_MASTER_MUTE, &kMuteAutomation, true);
    if (HasControl(CONTROL_MASTER_LOUDNESS)) {
      add(KEY_MASTER_LOUDNESS, KSNODETYPE_LOUDNESS, &NAME_MASTER_LOUDNESS, &kLoudnessAutomation, true);
    }
  }
  // The digital path's nodes come with the feature; they are linked only where its pins are.
  const LONG (&pinOf)[TOPOLOGY_MAX_PINS] = layout.PinOf;
  // Computed here from the pin stage's result and handed to the connection stage.
  layout.DigitalPins = pinOf[TopologyPinDigitalIn] >= 0 && pinOf[TopologyPinSpdifOut] >= 0;
  if (render && HasFeature(FEATURE_DIGITAL_OUT)) {
    add(KEY_DIGITAL_MUTE, KSNODETYPE_MUTE, nullptr, &kMuteAutomation, false);
    if (osLevel != 1) add(KEY_DIGITAL_SELECT, KSNODETYPE_MUX, nullptr, nullptr, false);
  }
  // Switches of the private items, without a node.
  if (NT_SUCCESS(status) && HasFeature(FEATURE_DIGITAL_OUT)) {
    // These values bypass add, so they check status themselves and are skipped after any earlier
    // failure.
    status = registerValue(TOPOLOGY_NO_NODE, KEY_DIGITAL_SWITCH, true, 0);
    if (NT_SUCCESS(status) && (flags & FUNCTION_FLAG_MODE4_SWITCH)) {
      status = registerValue(TOPOLOGY_NO_NODE, KEY_MODE4_SWITCH, true, 0);
    }
  }
  if (NT_SUCCESS(status) && (flags & FUNCTION_FLAG_NODE_SWITCH)) {
    status = registerValue(TOPOLOGY_NO_NODE, KEY_NODE_SWITCH, true, 0);
  }
  return status;
}

// Connections: node inputs are pin 1 (a sum's and a selector's numbered from
// 1), outputs pin 0.
NTSTATUS CWaveMiniport::BuildTopologyConnections(TopologyLayout& layout) {
  const ULONG flags = m_FunctionInfo.Words[0];
  const bool render = (flags & FUNCTION_FLAG_RENDER) != 0;
  const bool capture = (flags & FUNCTION_FLAG_CAPTURE) != 0;
  const bool both = render && capture;
  const LONG (&pinOf)[TOPOLOGY_MAX_PINS] = layout.PinOf;
  const LONG (&nodeOf)[kMaxKey] = layout.NodeOf;
  const bool (&pairMade)[SourceCount] = layout.PairMade;
  const bool digitalPins = layout.DigitalPins;
  ULONG& connectionCount = layout.ConnectionCount;
  NTSTATUS status = STATUS_SUCCESS;
  m_pTopologyConnections = AllocateTable<PCCONNECTION_DESCRIPTOR>(TOPOLOGY_MAX_CONNECTIONS);
  if (m_pTopologyConnections == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  connectionCount = 0;
  // An out-of-range key or a negative map entry yields kNoEnd, so links to missing stages vanish.
  auto pin = [&](LONG kind) { return pinOf[kind] >= 0 ? End{true, true, static_cast<ULONG>(pinOf[kind])} : kNoEnd; };
  auto node = [&](ULONG key) {
    return key < kMaxKey && nodeOf[key] >= 0 ? End{true, false, static_cast<ULONG>(nodeOf[key])} : kNoEnd;
  };
  // A pin end becomes PCFILTER_NODE with the pin index; a node end leaves from its pin 0 and
  // enters at input. Linking node 3 to node 5 gives FromNode 3 pin 0, ToNode 5 pin 1.
  auto link = [&](End from, End to, ULONG input = 1) {
    if (!from.Valid || !to.Valid || !NT_SUCCESS(status)) return;
    // Overflow sets status once, and the status test above then stops every later link.
    if (connectionCount >= TOPOLOGY_MAX_CONNECTIONS) {
      status = STATUS_INSUFFICIENT_RESOURCES;
      return;
    }
    PCCONNECTION_DESCRIPTOR& c = m_pTopologyConnections[connectionCount++];
    c.FromNode = from.IsPin ? PCFILTER_NODE : from.Id;
    c.FromNodePin = from.IsPin ? from.Id : 0;
    c.ToNode = to.IsPin ? PCFILTER_NODE : to.Id;
    c.ToNodePin = to.IsPin ? to.Id : input;
  };
  // Chains a stage in when it exists; returns the end the next stage hangs on.
  auto through = [&](End from, End stage) {
    // A missing stage passes from through unchanged: with no loudness node the microphone pin
    // links straight to AGC.
    if (!stage.Valid) return from;
    link(from, stage);
    return stage;
  };
  // The microphone's front stages are linked once, by whichever path comes first.
  // A function that captures without a render chain links them for its capture
  // path, which starts after AGC 14: otherwise nothing would feed AGC 14 and the
  // recording would be cut off from its pin.
  End micFront = kNoEnd;
  auto microphoneFront = [&]() {
    if (!micFront.Valid) {
      End at = pin(TopologyPinMicrophone);
      at = through(at, node(KEY_MIC_LOUDNESS));
      micFront = through(at, node(KEY_MIC_AGC));
    }
    return micFront;
  };
  auto sourceFront = [&](ULONG s) { return s == SourceMic ? microphoneFront() : pin(kTopologySources[s].PinKind); };
  // The microphone's capture path starts after AGC 14, or at its pin: LOUDNESS 15 boosts what it monitors only.
  auto captureFront = [&](ULONG s) {
    if (s == SourceMic && !node(KEY_MIC_AGC).Valid) return pin(TopologyPinMicrophone);
    return sourceFront(s);
  };

  if (render) {
    // Sum inputs count from 1 in kMixOrder; the render-in pin takes the next one, so two paired
    // sources use inputs 1 and 2 and render-in uses 3.
    ULONG sumInput = 0;
    const End sum = node(KEY_MONITOR_SUM);
    for (SourceIndex s : kMixOrder) {
      if (!pairMade[s]) continue;
      const TopologySource& src = kTopologySources[s];
      // Each paired source runs front, volume, mute, then into its own sum input.
      End at = through(sourceFront(s), node(src.VolumeKey));
      at = through(at, node(src.MuteKey));
      link(at, sum, ++sumInput);
    }
    const End master = node(KEY_MASTER_VOLUME);
    if (sum.Valid) {
      link(pin(TopologyPinRenderIn), sum, ++sumInput);
      // The sum's output feeds master volume, then mute and loudness lead to the speaker pin.
      link(sum, master);
    } else {
      link(pin(TopologyPinRenderIn), master);
    }
    End at = through(master, node(KEY_MASTER_MUTE));
    at = through(at, node(KEY_MASTER_LOUDNESS));
    link(at, pin(TopologyPinSpeaker));
    if (digitalPins) {
      // Digital-in runs through its mute and selector to SPDIF-out; either node may be missing and
      // is skipped.
      at = through(pin(TopologyPinDigitalIn), node(KEY_DIGITAL_MUTE));
      at = through(at, node(KEY_DIGITAL_SELECT));
      link(at, pin(TopologyPinSpdifOut));
    }
  }

  if (capture) {
    const End selector = node(KEY_RECORD_SELECT);
    ULONG input = 0;
    // Codes are recorded in selector order and selector input n holds m_MuxInputs[n-1]. Past
    // TOPOLOGY_MAX_MUX_INPUTS both the code and the link are dropped. With an invalid from, the
    // code and its input number are still taken but no link is made.
    auto toSelector = [&](End from, ULONG code) {
      if (input >= TOPOLOGY_MAX_MUX_INPUTS) return;
      m_MuxInputs[input++] = code;
      link(from, selector, input);
    };
    // When present, the wave capture path is always the selector's first input.
    if (both) toSelector(through(pin(TopologyPinRenderIn), node(KEY_WAVE_CAPTURE_VOLUME)), INPUT_WAVE);
    for (SourceIndex s : kSelectorOrder) {
      const TopologySource& src = kTopologySources[s];
      if (!HasFeature(src.Feature)) {
        // The microphone keeps its selector input whether the device has one or not.
        if (s == SourceMic) toSelector(kNoEnd, src.InputCode);
        continue;
      }
      const End captureVolume = node(src.CaptureVolumeKey);
      // A capture volume sits between the front and the selector; otherwise a paired source
      // branches from its render volume, ahead of its mute, into the placeholder; otherwise the
      // front goes through the switch and the placeholder.
      if (captureVolume.Valid) {
        toSelector(through(captureFront(s), captureVolume), src.InputCode);
      } else if (pairMade[s]) {
        toSelector(through(node(src.VolumeKey), node(src.PlaceholderKey)), src.InputCode);
      } else {
        End at = through(captureFront(s), node(src.SwitchKey));
        toSelector(through(at, node(src.PlaceholderKey)), src.InputCode);
      }
    }
    // The SPDIF-in chain needs both its mute node and its pin; AGC and switch are skipped when
    // absent.
    if (node(KEY_SPDIF_IN_MUTE).Valid && pin(TopologyPinSpdifIn).Valid) {
      End at = through(pin(TopologyPinSpdifIn), node(KEY_SPDIF_IN_MUTE));
      at = through(at, node(KEY_SPDIF_IN_AGC));
      toSelector(through(at, node(KEY_SPDIF_IN_SWITCH)), INPUT_SPDIF);
    }
    if (node(KEY_SOURCE6_VOLUME).Valid) {
      toSelector(through(pin(TopologyPinSource6), node(KEY_SOURCE6_VOLUME)), INPUT_SOURCE6);
    }
    if (node(KEY_SOURCE7_VOLUME).Valid) {
      toSelector(through(pin(TopologyPinSource7), node(KEY_SOURCE7_VOLUME)), INPUT_SOURCE7);
    }
    link(selector, pin(TopologyPinCaptureOut));
    // Counts every recorded code, including a microphone input that got no link.
    m_MuxInputCount = input;
  }
  return status;
}
