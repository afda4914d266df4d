// BuildSecondTopology: function B's topology filter, built at start from
// what the device model reports of device function 1. Each source the device
// has becomes a pin; a source with a path into the playback mix brings a
// volume and a mute into the sum, one without it a monitor switch; each
// recordable source brings a record volume into the record selector. Every
// node is backed by a node value in store index 1.
#include <portcls.h>

#include "driver/core/second_topology_tables.h"
#include "driver/core/second_wave_filter_tables.h"

namespace {

constexpr ULONG kMaxKey = 68;

inline constexpr KSDATARANGE kDigitalRange = [] {
  KSDATARANGE range = {};
  range.FormatSize = sizeof(KSDATARANGE);
  range.MajorFormat = KSDATAFORMAT_TYPE_AUDIO;
  range.SubFormat = KSDATAFORMAT_SUBTYPE_DOLBY_AC3_SPDIF;
  range.Specifier = KSDATAFORMAT_SPECIFIER_WAVEFORMATEX;
  return range;
}();
const PKSDATARANGE kDigitalRanges[] = {const_cast<PKSDATARANGE>(&kDigitalRange)};

template <class T>
T* AllocateTable(ULONG count) {
  const SIZE_T bytes = sizeof(T) * count;
  auto* table = static_cast<T*>(ExAllocatePoolWithTag(PagedPool, bytes, TOPOLOGY_TABLE_TAG));
  if (table != nullptr) RtlZeroMemory(table, bytes);
  return table;
}

enum class Described { None, OneChannel, TwoChannels };

class SecondTopologyBuilder {
 public:
  explicit SecondTopologyBuilder(CSecondWaveMiniport* miniport)
      : m_(miniport), info_(miniport->FunctionInfo()) {
    for (LONG& p : pinOf_) p = KIND_NOT_FOUND;
    for (LONG& n : nodeOf_) n = KIND_NOT_FOUND;
  }

  NTSTATUS Build() {
    m_->m_pTopologyDescriptor = AllocateTable<PCFILTER_DESCRIPTOR>(1);
    if (m_->m_pTopologyDescriptor == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
    NTSTATUS status = BuildPins();
    if (NT_SUCCESS(status)) status = BuildNodes();
    if (NT_SUCCESS(status)) status = BuildConnections();
    if (!NT_SUCCESS(status)) return status;
    PCFILTER_DESCRIPTOR& d = *m_->m_pTopologyDescriptor;
    d.PinSize = sizeof(PCPIN_DESCRIPTOR);
    d.PinCount = pinCount_;
    d.Pins = m_->m_pTopologyPins;
    d.NodeSize = sizeof(PCNODE_DESCRIPTOR);
    d.NodeCount = nodeCount_;
    d.Nodes = m_->m_pTopologyNodes;
    d.ConnectionCount = connectionCount_;
    d.Connections = m_->m_pTopologyConnections;
    return STATUS_SUCCESS;
  }

 private:
  struct End {
    bool Valid;
    bool IsPin;
    ULONG Id;
  };

  bool HasSource(ULONG source) const { return info_->HasFeature(SECOND_FUNCTION_INDEX, source) != 0; }
  bool HasMixerPath(const SecondSource& s) const {
    if (s.MixerIndex == SECOND_MIXER_ALWAYS) return true;
    return s.MixerIndex >= 0 && info_->HasSecondFeature(SECOND_FUNCTION_INDEX, static_cast<ULONG>(s.MixerIndex)) != 0;
  }

  NTSTATUS AddPin(LONG kind, const GUID* category, const GUID* name, KSPIN_DATAFLOW flow,
                  const PKSDATARANGE* ranges = kSecondBridgeRanges) {
    if (pinCount_ >= TOPOLOGY_MAX_PINS) return STATUS_INSUFFICIENT_RESOURCES;
    KSPIN_DESCRIPTOR& ks = m_->m_pTopologyPins[pinCount_].KsPinDescriptor;
    ks.DataRanges = ranges;
    ks.DataFlow = flow;
    ks.Category = category;
    ks.Name = name;
    const NTSTATUS status = AppendPin(&m_->m_pTopologyPinList, pinCount_, kind);
    if (NT_SUCCESS(status)) pinOf_[kind] = static_cast<LONG>(pinCount_++);
    return status;
  }

  NTSTATUS BuildPins() {
    m_->m_pTopologyPins = AllocateTable<PCPIN_DESCRIPTOR>(TOPOLOGY_MAX_PINS);
    if (m_->m_pTopologyPins == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
    for (ULONG i = 0; i < TOPOLOGY_MAX_PINS; ++i) {
      KSPIN_DESCRIPTOR& ks = m_->m_pTopologyPins[i].KsPinDescriptor;
      ks.DataRangesCount = 1;
      ks.DataRanges = kSecondBridgeRanges;
      ks.DataFlow = KSPIN_DATAFLOW_IN;
      ks.Communication = KSPIN_COMMUNICATION_NONE;
    }
    const bool auxAsAux = m_->ReadSetting(u"AuxLineIn1NameAux", 0) != 0;
    NTSTATUS status = AddPin(TopologyPinRenderIn, &KSCATEGORY_AUDIO, nullptr, KSPIN_DATAFLOW_IN);
    for (const SecondSource& s : kSecondSources) {
      if (!NT_SUCCESS(status) || !HasSource(s.Source)) continue;
      const GUID* name = s.PinKind == TopologyPinAux && auxAsAux ? &NAME_AUX_AS_AUX : s.Name;
      status = AddPin(s.PinKind, s.Category, name, KSPIN_DATAFLOW_IN);
    }
    if (NT_SUCCESS(status) && HasSource(SECOND_SOURCE_SPDIF_IN)) {
      status = AddPin(TopologyPinSpdifIn, &KSNODETYPE_SPDIF_INTERFACE, &NAME_SPDIF_IN_PIN, KSPIN_DATAFLOW_IN);
    }
    if (NT_SUCCESS(status)) {
      status = AddPin(TopologyPinSpeaker, &KSNODETYPE_SPEAKER, &KSAUDFNAME_VOLUME_CONTROL, KSPIN_DATAFLOW_OUT);
    }
    if (NT_SUCCESS(status)) status = AddPin(TopologyPinCaptureOut, &KSCATEGORY_AUDIO, nullptr, KSPIN_DATAFLOW_OUT);
    if (NT_SUCCESS(status) && HasSource(SECOND_SOURCE_DIGITAL)) {
      status = AddPin(TopologyPinDigitalIn, &KSCATEGORY_AUDIO, nullptr, KSPIN_DATAFLOW_IN, kDigitalRanges);
      if (NT_SUCCESS(status)) {
        status = AddPin(TopologyPinSpdifOut, &KSNODETYPE_DIGITAL_AUDIO_INTERFACE, &NAME_SPDIF_OUT_PIN,
                        KSPIN_DATAFLOW_OUT, kDigitalRanges);
      }
    }
    return status;
  }

  // A node value, described by the device's control where the topology says so.
  NTSTATUS AddValue(ULONG nodeIndex, ULONG key, Described described, LONG initial) {
    if (described == Described::None) return m_->m_pNodeValues->Add(nodeIndex, key, nullptr, initial);
    UsbControlRef control = {};
    NodeValueDescriptor descriptor = {};
    if (NT_SUCCESS(info_->FindControl(SECOND_FUNCTION_INDEX, key, &control))) descriptor.Listener = control.Control;
    descriptor.Stereo = described == Described::TwoChannels ? 1 : 0;
    return m_->m_pNodeValues->Add(nodeIndex, key, &descriptor, initial);
  }

  void AddNode(ULONG key, const GUID& type, const GUID* name, const PCAUTOMATION_TABLE* automation,
               Described described = Described::None, LONG initial = 0) {
    if (!NT_SUCCESS(status_)) return;
    if (nodeCount_ >= TOPOLOGY_MAX_NODES || key >= kMaxKey) {
      status_ = STATUS_INSUFFICIENT_RESOURCES;
      return;
    }
    PCNODE_DESCRIPTOR& node = m_->m_pTopologyNodes[nodeCount_];
    node.AutomationTable = automation;
    node.Type = &type;
    node.Name = name;
    nodeOf_[key] = static_cast<LONG>(nodeCount_);
    status_ = AddValue(nodeCount_++, key, described, initial);
  }

  NTSTATUS BuildNodes() {
    m_->m_pTopologyNodes = AllocateTable<PCNODE_DESCRIPTOR>(TOPOLOGY_MAX_NODES);
    if (m_->m_pTopologyNodes == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
    m_->m_pNodeValues = CNodeValueStore::Create(m_->Device(), SECOND_FUNCTION_INDEX);
    if (m_->m_pNodeValues == nullptr) return STATUS_INSUFFICIENT_RESOURCES;

    AddNode(SECOND_KEY_WAVE_VOLUME, KSNODETYPE_VOLUME, &KSAUDFNAME_WAVE_VOLUME, &kSecondVolumeAutomation);
    AddNode(SECOND_KEY_WAVE_MUTE, KSNODETYPE_MUTE, &KSAUDFNAME_WAVE_MUTE, &kSecondMuteAutomation);
    for (const SecondSource& s : kSecondSources) {
      if (!HasSource(s.Source)) continue;
      if (HasMixerPath(s)) {
        AddNode(s.VolumeKey, KSNODETYPE_VOLUME, s.VolumeName, &kSecondVolumeAutomation);
        AddNode(s.MuteKey, KSNODETYPE_MUTE, s.MuteName, &kSecondMuteAutomation);
      } else if (s.MonitorKey != SECOND_NO_KEY) {
        AddNode(s.MonitorKey, KSNODETYPE_AGC, &NAME_MONITOR_SWITCH, &kSecondMonitorAutomation, Described::OneChannel);
      }
      // Sources 6 and 7 get theirs after the selector.
      if (s.RecordKey != SECOND_NO_KEY && s.MixerIndex != SECOND_MIXER_NONE) {
        AddNode(s.RecordKey, KSNODETYPE_VOLUME, s.VolumeName, &kSecondVolumeAutomation, Described::TwoChannels);
      }
    }
    AddNode(SECOND_KEY_SUM, KSNODETYPE_SUM, nullptr, nullptr);
    AddNode(SECOND_KEY_MASTER_VOLUME, KSNODETYPE_VOLUME, &KSAUDFNAME_MASTER_VOLUME, &kSecondVolumeAutomation);
    AddNode(SECOND_KEY_MASTER_MUTE, KSNODETYPE_MUTE, &KSAUDFNAME_MASTER_MUTE, &kSecondMuteAutomation);
    AddNode(SECOND_KEY_SELECTOR, KSNODETYPE_MUX, &KSAUDFNAME_RECORDING_SOURCE, &kSecondSelectorAutomation,
            Described::OneChannel, SECOND_SELECTOR_INITIAL);
    // Source 6's record volume (a level key) is described, not plain: the plain
    // clamp to 0 dB would turn every level its 0 to +6 dB range offers into 0 dB.
    // Source 7's is plain.
    for (const SecondSource& s : kSecondSources) {
      if (s.MixerIndex == SECOND_MIXER_NONE && HasSource(s.Source)) {
        AddNode(s.RecordKey, KSNODETYPE_VOLUME, s.VolumeName, &kSecondVolumeAutomation,
                s.RecordKey == SECOND_KEY_SOURCE6_RECORD ? Described::TwoChannels : Described::None);
      }
    }
    if (HasSource(SECOND_SOURCE_SPDIF_IN)) {
      AddNode(SECOND_KEY_SPDIF_MUTE, KSNODETYPE_MUTE, nullptr, &kSecondMuteAutomation);
      AddNode(SECOND_KEY_SPDIF_MONITOR, KSNODETYPE_AGC, &NAME_SPDIF_IN_AGC, &kSecondMonitorAutomation);
    }
    if (pinOf_[TopologyPinDigitalIn] >= 0) {
      AddNode(SECOND_KEY_DIGITAL_MUTE, KSNODETYPE_MUTE, nullptr, nullptr);
      AddNode(SECOND_KEY_DIGITAL_SELECT, KSNODETYPE_MUX, nullptr, nullptr);
    }
    for (ULONG key : kSecondNodelessKeys) {
      if (NT_SUCCESS(status_)) status_ = AddValue(TOPOLOGY_NO_NODE, key, Described::None, 0);
    }
    return status_;
  }

  End Pin(LONG kind) const {
    return pinOf_[kind] >= 0 ? End{true, true, static_cast<ULONG>(pinOf_[kind])} : End{false, false, 0};
  }
  End Node(ULONG key) const {
    return key < kMaxKey && nodeOf_[key] >= 0 ? End{true, false, static_cast<ULONG>(nodeOf_[key])}
                                              : End{false, false, 0};
  }
  void Link(End from, End to, ULONG input = 1) {
    if (!from.Valid || !to.Valid || !NT_SUCCESS(status_)) return;
    if (connectionCount_ >= TOPOLOGY_MAX_CONNECTIONS) {
      status_ = STATUS_INSUFFICIENT_RESOURCES;
      return;
    }
    PCCONNECTION_DESCRIPTOR& c = m_->m_pTopologyConnections[connectionCount_++];
    c.FromNode = from.IsPin ? PCFILTER_NODE : from.Id;
    c.FromNodePin = from.IsPin ? from.Id : 0;
    c.ToNode = to.IsPin ? PCFILTER_NODE : to.Id;
    c.ToNodePin = to.IsPin ? to.Id : input;
  }

  NTSTATUS BuildConnections() {
    m_->m_pTopologyConnections = AllocateTable<PCCONNECTION_DESCRIPTOR>(TOPOLOGY_MAX_CONNECTIONS);
    if (m_->m_pTopologyConnections == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
    const End sum = Node(SECOND_KEY_SUM);
    const End selector = Node(SECOND_KEY_SELECTOR);
    // Every input of the sum gets its own number: the wave first, then the sources in order.
    ULONG sumInput = 1;
    Link(Pin(TopologyPinRenderIn), Node(SECOND_KEY_WAVE_VOLUME));
    Link(Node(SECOND_KEY_WAVE_VOLUME), Node(SECOND_KEY_WAVE_MUTE));
    Link(Node(SECOND_KEY_WAVE_MUTE), sum, sumInput++);
    for (const SecondSource& s : kSecondSources) {
      const End pin = Pin(s.PinKind);
      if (!pin.Valid) continue;
      const End record = Node(s.RecordKey);
      if (Node(s.VolumeKey).Valid) {
        Link(pin, Node(s.VolumeKey));
        Link(Node(s.VolumeKey), Node(s.MuteKey));
        Link(Node(s.MuteKey), sum, sumInput++);
        Link(pin, record);
      } else if (Node(s.MonitorKey).Valid) {
        Link(pin, Node(s.MonitorKey));
        Link(Node(s.MonitorKey), record);
      } else {
        Link(pin, record);  // sources 6 and 7 go straight to their record volume
      }
      Link(record, selector, s.SelectorInput);
    }
    if (Pin(TopologyPinSpdifIn).Valid) {
      Link(Pin(TopologyPinSpdifIn), Node(SECOND_KEY_SPDIF_MUTE));
      Link(Node(SECOND_KEY_SPDIF_MUTE), Node(SECOND_KEY_SPDIF_MONITOR));
      Link(Node(SECOND_KEY_SPDIF_MONITOR), selector, SECOND_SELECTOR_SPDIF);
    }
    if (Pin(TopologyPinDigitalIn).Valid) {
      Link(Pin(TopologyPinDigitalIn), Node(SECOND_KEY_DIGITAL_MUTE));
      Link(Node(SECOND_KEY_DIGITAL_MUTE), Node(SECOND_KEY_DIGITAL_SELECT));
      Link(Node(SECOND_KEY_DIGITAL_SELECT), Pin(TopologyPinSpdifOut));
    }
    Link(sum, Node(SECOND_KEY_MASTER_VOLUME));
    Link(Node(SECOND_KEY_MASTER_VOLUME), Node(SECOND_KEY_MASTER_MUTE));
    Link(Node(SECOND_KEY_MASTER_MUTE), Pin(TopologyPinSpeaker));
    Link(selector, Pin(TopologyPinCaptureOut));
    return status_;
  }

  CSecondWaveMiniport* m_;
  PDEVICEFUNCTIONINFO info_;
  LONG pinOf_[TOPOLOGY_MAX_PINS];
  LONG nodeOf_[kMaxKey];
  ULONG pinCount_ = 0;
  ULONG nodeCount_ = 0;
  ULONG connectionCount_ = 0;
  NTSTATUS status_ = STATUS_SUCCESS;
};

}  // namespace

NTSTATUS BuildSecondTopology(CSecondWaveMiniport* Miniport) {
  PAGED_CODE();
  if (Miniport == nullptr || Miniport->FunctionInfo() == nullptr) return STATUS_INVALID_PARAMETER;
  SecondTopologyBuilder builder(Miniport);
  return builder.Build();
}
