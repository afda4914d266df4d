// The topology walk that turns a topology filter into mixer lines and controls.
#include "winmm/mixer_topology.h"

#include <ks.h>
#include <ksmedia.h>

#include <algorithm>
#include <cstring>

namespace w32::winmm {
namespace {

constexpr ULONG kFilter = KSFILTER_NODE;

struct Pin {
  ULONG flow = 0;
  GUID category = GUID_NULL;
  std::string name;
};

struct Graph {
  std::vector<Pin> pins;
  std::vector<GUID> nodes;
  std::vector<KSTOPOLOGY_CONNECTION> connections;
  std::vector<std::string> nodeNames;

  // Connections into a node (or into a filter pin when node is kFilter), by input pin.
  std::vector<KSTOPOLOGY_CONNECTION> Into(ULONG node, ULONG pin = ~0u) const {
    std::vector<KSTOPOLOGY_CONNECTION> in;
    for (const KSTOPOLOGY_CONNECTION& c : connections) {
      if (c.ToNode == node && (pin == ~0u || c.ToNodePin == pin)) in.push_back(c);
    }
    std::sort(in.begin(), in.end(), [](const auto& a, const auto& b) { return a.ToNodePin < b.ToNodePin; });
    return in;
  }
  bool IsJoin(ULONG node) const {
    return node < nodes.size() && (IsEqualGUID(nodes[node], KSNODETYPE_SUM) || IsEqualGUID(nodes[node], KSNODETYPE_MUX));
  }
};

std::string Narrow(const std::vector<uint8_t>& wide, ULONG bytes) {
  std::string out;
  for (ULONG i = 0; i + 1 < bytes; i += 2) {
    const char16_t c = static_cast<char16_t>(wide[i] | (wide[i + 1] << 8));
    if (c == 0) break;
    out += c < 0x80 ? static_cast<char>(c) : '?';
  }
  return out;
}

template <typename T>
bool ReadList(w32::audio::KsFilter& filter, ULONG id, std::vector<T>* out) {
  std::vector<uint8_t> answer(64 * 1024);
  ULONG returned = 0;
  if (!NT_SUCCESS(filter.Property(KSPROPSETID_Topology, id, KSPROPERTY_TYPE_GET, answer.data(),
                                  static_cast<ULONG>(answer.size()), &returned)) ||
      returned < sizeof(KSMULTIPLE_ITEM)) {
    return false;
  }
  KSMULTIPLE_ITEM header;
  std::memcpy(&header, answer.data(), sizeof(header));
  if (header.Count > (returned - sizeof(header)) / sizeof(T)) return false;
  out->resize(header.Count);
  if (header.Count != 0) std::memcpy(out->data(), answer.data() + sizeof(header), header.Count * sizeof(T));
  return true;
}

bool ReadGraph(w32::audio::KsFilter& filter, Graph* graph) {
  ULONG pins = 0;
  if (!NT_SUCCESS(filter.Property(KSPROPSETID_Pin, KSPROPERTY_PIN_CTYPES, KSPROPERTY_TYPE_GET, &pins, sizeof(pins))) ||
      pins > 256) {
    return false;
  }
  for (ULONG p = 0; p < pins; ++p) {
    KSP_PIN request = {};
    request.Property.Set = KSPROPSETID_Pin;
    request.Property.Flags = KSPROPERTY_TYPE_GET;
    request.PinId = p;
    Pin pin;
    request.Property.Id = KSPROPERTY_PIN_DATAFLOW;
    filter.Property(&request, sizeof(request), &pin.flow, sizeof(pin.flow));
    request.Property.Id = KSPROPERTY_PIN_CATEGORY;
    filter.Property(&request, sizeof(request), &pin.category, sizeof(pin.category));
    request.Property.Id = KSPROPERTY_PIN_NAME;
    std::vector<uint8_t> name(512);
    ULONG returned = 0;
    if (NT_SUCCESS(filter.Property(&request, sizeof(request), name.data(), static_cast<ULONG>(name.size()), &returned))) {
      pin.name = Narrow(name, std::min<ULONG>(returned, static_cast<ULONG>(name.size())));
    }
    graph->pins.push_back(pin);
  }
  if (!ReadList(filter, KSPROPERTY_TOPOLOGY_NODES, &graph->nodes) ||
      !ReadList(filter, KSPROPERTY_TOPOLOGY_CONNECTIONS, &graph->connections)) {
    return false;
  }
  for (ULONG n = 0; n < graph->nodes.size(); ++n) {
    KSP_NODE request = {};
    request.Property.Set = KSPROPSETID_Topology;
    request.Property.Id = KSPROPERTY_TOPOLOGY_NAME;
    request.Property.Flags = KSPROPERTY_TYPE_GET;
    request.NodeId = n;
    std::vector<uint8_t> name(512);
    ULONG returned = 0;
    graph->nodeNames.push_back(
        NT_SUCCESS(filter.Property(&request, sizeof(request), name.data(), static_cast<ULONG>(name.size()), &returned))
            ? Narrow(name, std::min<ULONG>(returned, static_cast<ULONG>(name.size())))
            : std::string());
  }
  return true;
}

DWORD DestinationType(const Pin& pin) {
  const GUID& c = pin.category;
  if (IsEqualGUID(c, KSNODETYPE_SPEAKER)) return MIXERLINE_COMPONENTTYPE_DST_SPEAKERS;
  if (IsEqualGUID(c, KSCATEGORY_AUDIO) || IsEqualGUID(c, PINNAME_CAPTURE)) return MIXERLINE_COMPONENTTYPE_DST_WAVEIN;
  if (IsEqualGUID(c, KSNODETYPE_SPDIF_INTERFACE)) return MIXERLINE_COMPONENTTYPE_DST_DIGITAL;
  if (IsEqualGUID(c, KSNODETYPE_LINE_CONNECTOR)) return MIXERLINE_COMPONENTTYPE_DST_LINE;
  if (IsEqualGUID(c, KSNODETYPE_PHONE_LINE)) return MIXERLINE_COMPONENTTYPE_DST_TELEPHONE;
  return MIXERLINE_COMPONENTTYPE_DST_UNDEFINED;
}

DWORD SourceType(const Pin& pin) {
  const GUID& c = pin.category;
  if (IsEqualGUID(c, KSNODETYPE_MICROPHONE)) return MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE;
  if (IsEqualGUID(c, KSNODETYPE_LINE_CONNECTOR)) return MIXERLINE_COMPONENTTYPE_SRC_LINE;
  if (IsEqualGUID(c, KSNODETYPE_CD_PLAYER)) return MIXERLINE_COMPONENTTYPE_SRC_COMPACTDISC;
  if (IsEqualGUID(c, KSNODETYPE_PHONE_LINE)) return MIXERLINE_COMPONENTTYPE_SRC_TELEPHONE;
  if (IsEqualGUID(c, KSNODETYPE_ANALOG_CONNECTOR) || IsEqualGUID(c, KSNODETYPE_TV_TUNER_AUDIO)) {
    return MIXERLINE_COMPONENTTYPE_SRC_ANALOG;
  }
  if (IsEqualGUID(c, KSNODETYPE_SPDIF_INTERFACE)) return MIXERLINE_COMPONENTTYPE_SRC_DIGITAL;
  if (IsEqualGUID(c, KSCATEGORY_AUDIO)) return MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT;
  if (IsEqualGUID(c, KSNODETYPE_SPEAKER)) return MIXERLINE_COMPONENTTYPE_SRC_PCSPEAKER;
  return MIXERLINE_COMPONENTTYPE_SRC_UNDEFINED;
}

// The name of a line whose pin has none.
std::string DefaultLineName(DWORD type) {
  switch (type) {
    case MIXERLINE_COMPONENTTYPE_DST_SPEAKERS: return "Speakers";
    case MIXERLINE_COMPONENTTYPE_DST_WAVEIN: return "Recording Control";
    case MIXERLINE_COMPONENTTYPE_DST_DIGITAL: return "Digital Out";
    case MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT: return "Wave";
    case MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE: return "Microphone";
    case MIXERLINE_COMPONENTTYPE_SRC_LINE: return "Line In";
    case MIXERLINE_COMPONENTTYPE_SRC_COMPACTDISC: return "CD Audio";
    case MIXERLINE_COMPONENTTYPE_SRC_DIGITAL: return "Digital In";
    case MIXERLINE_COMPONENTTYPE_SRC_ANALOG: return "Analog";
    case MIXERLINE_COMPONENTTYPE_SRC_TELEPHONE: return "Phone Line";
    case MIXERLINE_COMPONENTTYPE_SRC_PCSPEAKER: return "PC Speaker";
    case MIXERLINE_COMPONENTTYPE_DST_LINE: return "Line Out";
    default: return type >= MIXERLINE_COMPONENTTYPE_SRC_FIRST ? "Source" : "Destination";
  }
}

struct NodeControl {
  DWORD type;
  ULONG property;
  const char* defaultName;
};

// The control a node type gives, if any.
bool ControlOfNode(const GUID& type, NodeControl* out) {
  static const struct {
    const GUID* node;
    NodeControl control;
  } kControls[] = {
      {&KSNODETYPE_VOLUME, {MIXERCONTROL_CONTROLTYPE_VOLUME, KSPROPERTY_AUDIO_VOLUMELEVEL, "Volume"}},
      {&KSNODETYPE_MUTE, {MIXERCONTROL_CONTROLTYPE_MUTE, KSPROPERTY_AUDIO_MUTE, "Mute"}},
      {&KSNODETYPE_LOUDNESS, {MIXERCONTROL_CONTROLTYPE_LOUDNESS, KSPROPERTY_AUDIO_LOUDNESS, "Loudness"}},
      {&KSNODETYPE_AGC, {MIXERCONTROL_CONTROLTYPE_ONOFF, KSPROPERTY_AUDIO_AGC, "AGC"}},
      {&KSNODETYPE_MUX, {MIXERCONTROL_CONTROLTYPE_MUX, KSPROPERTY_AUDIO_MUX_SOURCE, "Mux"}},
  };
  for (const auto& c : kControls) {
    if (IsEqualGUID(*c.node, type)) {
      *out = c.control;
      return true;
    }
  }
  return false;
}

// Channels and range from the node's basic support (one channel, 0..1 when it has none).
void ReadBasicSupport(w32::audio::KsFilter& filter, MixerControlInfo* control) {
  if (control->type == MIXERCONTROL_CONTROLTYPE_MUX) return;
  std::vector<uint8_t> answer(sizeof(KSPROPERTY_DESCRIPTION) + sizeof(KSPROPERTY_MEMBERSHEADER) +
                              8 * sizeof(KSPROPERTY_STEPPING_LONG));
  const LONG instance[2] = {-1, 0};
  ULONG returned = 0;
  if (!NT_SUCCESS(NodeProperty(filter, control->node, KSPROPSETID_Audio, control->property, KSPROPERTY_TYPE_BASICSUPPORT,
                                      answer.data(), static_cast<ULONG>(answer.size()), &returned, instance,
                                      sizeof instance)) ||
      returned < sizeof(KSPROPERTY_DESCRIPTION) + sizeof(KSPROPERTY_MEMBERSHEADER)) {
    return;
  }
  KSPROPERTY_MEMBERSHEADER members;
  std::memcpy(&members, answer.data() + sizeof(KSPROPERTY_DESCRIPTION), sizeof(members));
  control->channels = std::clamp<ULONG>(members.MembersCount, 1, 8);
  if (returned >= sizeof(KSPROPERTY_DESCRIPTION) + sizeof(members) + sizeof(KSPROPERTY_STEPPING_LONG)) {
    KSPROPERTY_STEPPING_LONG stepping;
    std::memcpy(&stepping, answer.data() + sizeof(KSPROPERTY_DESCRIPTION) + sizeof(members), sizeof(stepping));
    control->minLevel = stepping.Bounds.SignedMinimum;
    control->maxLevel = std::max(stepping.Bounds.SignedMaximum, stepping.Bounds.SignedMinimum);
    control->step = std::max<LONG>(1, static_cast<LONG>(stepping.SteppingDelta));
  }
}

// Walks back from a connection's source until a pin or a SUM/MUX; the nodes
// passed, nearest first.
struct Walk {
  std::vector<ULONG> nodes;
  ULONG pin = ~0u;      // the filter pin reached, or ~0
  ULONG join = kFilter;  // the SUM/MUX reached, or kFilter
};
Walk WalkBack(const Graph& graph, KSTOPOLOGY_CONNECTION from) {
  Walk walk;
  for (size_t guard = 0; guard <= graph.nodes.size(); ++guard) {
    if (from.FromNode == kFilter) {
      walk.pin = from.FromNodePin;
      return walk;
    }
    if (from.FromNode >= graph.nodes.size()) return walk;
    if (graph.IsJoin(from.FromNode)) {
      walk.join = from.FromNode;
      return walk;
    }
    walk.nodes.push_back(from.FromNode);
    std::vector<KSTOPOLOGY_CONNECTION> in = graph.Into(from.FromNode);
    if (in.empty()) return walk;
    from = in.front();
  }
  return walk;  // a loop: stop where it closed
}

class Builder {
 public:
  Builder(w32::audio::KsFilter& filter, const Graph& graph, MixerModel* model)
      : m_Filter(filter), m_Graph(graph), m_Model(model) {}

  void AddDestination(ULONG pin) {
    std::vector<KSTOPOLOGY_CONNECTION> in = m_Graph.Into(kFilter, pin);
    if (in.empty()) return;
    const DWORD d = static_cast<DWORD>(m_Model->destinations.size());
    MixerLineInfo line;
    line.id = DestinationLineId(d);
    line.destination = d;
    line.componentType = DestinationType(m_Graph.pins[pin]);
    line.targetType = line.componentType == MIXERLINE_COMPONENTTYPE_DST_WAVEIN ? MIXERLINE_TARGETTYPE_WAVEIN
                                                                               : MIXERLINE_TARGETTYPE_WAVEOUT;
    line.name = line.componentType == MIXERLINE_COMPONENTTYPE_DST_WAVEIN || m_Graph.pins[pin].name.empty()
                    ? DefaultLineName(line.componentType)
                    : m_Graph.pins[pin].name;
    Walk walk = WalkBack(m_Graph, in.front());
    std::vector<MixerLineInfo> sources;
    MixerControlInfo mux;
    if (walk.join != kFilter) {
      for (const KSTOPOLOGY_CONNECTION& input : m_Graph.Into(walk.join)) {
        Walk branch = WalkBack(m_Graph, input);
        if (branch.pin == ~0u || branch.pin >= m_Graph.pins.size()) continue;
        MixerLineInfo source = SourceLine(d, static_cast<DWORD>(sources.size()), branch);
        if (IsEqualGUID(m_Graph.nodes[walk.join], KSNODETYPE_MUX)) {
          mux.itemLines.push_back(source.id);
          mux.itemPins.push_back(input.ToNodePin);
        }
        sources.push_back(std::move(source));
      }
    } else if (walk.pin != ~0u && walk.pin < m_Graph.pins.size()) {
      sources.push_back(SourceLine(d, 0, Walk{{}, walk.pin, kFilter}));
    }
    // The destination's controls from the join toward its pin, then its list control.
    for (auto n = walk.nodes.rbegin(); n != walk.nodes.rend(); ++n) AddControl(&line, *n);
    if (walk.join != kFilter && IsEqualGUID(m_Graph.nodes[walk.join], KSNODETYPE_MUX) && !mux.itemLines.empty()) {
      const size_t index = AddControl(&line, walk.join);
      m_Model->controls[index].itemLines = mux.itemLines;
      m_Model->controls[index].itemPins = mux.itemPins;
    }
    line.connections = static_cast<DWORD>(sources.size());
    line.channels = ChannelsOf(line);
    m_Model->destinations.push_back(std::move(line));
    m_Model->sources.push_back(std::move(sources));
  }

 private:
  MixerLineInfo SourceLine(DWORD d, DWORD s, const Walk& branch) {
    MixerLineInfo line;
    line.id = SourceLineId(d, s);
    line.destination = d;
    line.source = s;
    line.isSource = true;
    const Pin& pin = m_Graph.pins[branch.pin];
    line.componentType = SourceType(pin);
    line.targetType = line.componentType == MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT ? MIXERLINE_TARGETTYPE_WAVEOUT
                                                                                : MIXERLINE_TARGETTYPE_UNDEFINED;
    // Controls from the pin toward the join.
    for (auto n = branch.nodes.rbegin(); n != branch.nodes.rend(); ++n) AddControl(&line, *n);
    // The program's sound is named after its first level control ("Wave").
    if (line.componentType == MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT) {
      for (size_t c : line.controls) {
        if (m_Model->controls[c].type == MIXERCONTROL_CONTROLTYPE_VOLUME) {
          line.name = m_Model->controls[c].name;
          break;
        }
      }
    } else {
      line.name = pin.name;
    }
    if (line.name.empty()) line.name = DefaultLineName(line.componentType);
    line.channels = ChannelsOf(line);
    return line;
  }

  size_t AddControl(MixerLineInfo* line, ULONG node) {
    NodeControl kind;
    if (!ControlOfNode(m_Graph.nodes[node], &kind)) return ~size_t{0};
    MixerControlInfo control;
    control.lineId = line->id;
    control.type = kind.type;
    control.node = node;
    control.property = kind.property;
    control.name = m_Graph.nodeNames[node].empty() ? kind.defaultName : m_Graph.nodeNames[node];
    ReadBasicSupport(m_Filter, &control);
    if (control.type != MIXERCONTROL_CONTROLTYPE_VOLUME || control.channels == 1) {
      control.flags = MIXERCONTROL_CONTROLF_UNIFORM;
    }
    if (control.type == MIXERCONTROL_CONTROLTYPE_MUX) control.flags |= MIXERCONTROL_CONTROLF_MULTIPLE;
    m_Model->controls.push_back(std::move(control));
    line->controls.push_back(m_Model->controls.size() - 1);
    return m_Model->controls.size() - 1;
  }

  DWORD ChannelsOf(const MixerLineInfo& line) const {
    for (size_t c : line.controls) {
      if (m_Model->controls[c].type == MIXERCONTROL_CONTROLTYPE_VOLUME) return m_Model->controls[c].channels;
    }
    return 2;
  }

  w32::audio::KsFilter& m_Filter;
  const Graph& m_Graph;
  MixerModel* m_Model;
};

}  // namespace

NTSTATUS NodeProperty(w32::audio::KsFilter& filter, ULONG node, const GUID& set, ULONG id, ULONG verb, void* value,
                      ULONG valueLength, ULONG* returned, const void* instance, ULONG instanceLength) {
  std::vector<LONGLONG> record((sizeof(KSNODEPROPERTY) + instanceLength + 7) / 8);
  auto* property = reinterpret_cast<PKSNODEPROPERTY>(record.data());
  property->Property.Set = set;
  property->Property.Id = id;
  property->Property.Flags = verb | KSPROPERTY_TYPE_TOPOLOGY;
  property->NodeId = node;
  if (instanceLength != 0) std::memcpy(property + 1, instance, instanceLength);
  return filter.Property(property, static_cast<ULONG>(sizeof(KSNODEPROPERTY) + instanceLength), value, valueLength,
                         returned);
}

const MixerLineInfo* MixerModel::FindLine(DWORD lineId) const {
  for (size_t d = 0; d < destinations.size(); ++d) {
    if (destinations[d].id == lineId) return &destinations[d];
    for (const MixerLineInfo& s : sources[d]) {
      if (s.id == lineId) return &s;
    }
  }
  return nullptr;
}

const MixerControlInfo* MixerModel::FindControl(DWORD controlId) const {
  return controlId < controls.size() ? &controls[controlId] : nullptr;
}

std::shared_ptr<const MixerModel> BuildMixerModel(const KsAudioDevice& device) {
  std::unique_ptr<w32::audio::KsFilter> filter = w32::audio::KsFilter::Open(device.topologyLink);
  if (!filter) return nullptr;
  Graph graph;
  if (!ReadGraph(*filter, &graph)) return nullptr;
  auto model = std::make_shared<MixerModel>();
  model->device = device;
  Builder builder(*filter, graph, model.get());
  // Playback destinations first, then recording, each in pin order.
  for (bool recording : {false, true}) {
    for (ULONG p = 0; p < graph.pins.size(); ++p) {
      if (graph.pins[p].flow != KSPIN_DATAFLOW_OUT) continue;
      if ((DestinationType(graph.pins[p]) == MIXERLINE_COMPONENTTYPE_DST_WAVEIN) == recording) builder.AddDestination(p);
    }
  }
  // Control ids follow the line order: each destination's, then its sources'.
  std::vector<MixerControlInfo> ordered;
  auto renumber = [&](MixerLineInfo& line) {
    for (size_t& c : line.controls) {
      MixerControlInfo control = model->controls[c];
      control.id = static_cast<DWORD>(ordered.size());
      ordered.push_back(std::move(control));
      c = ordered.size() - 1;
    }
  };
  for (size_t d = 0; d < model->destinations.size(); ++d) {
    renumber(model->destinations[d]);
    for (MixerLineInfo& s : model->sources[d]) renumber(s);
  }
  model->controls = std::move(ordered);
  return model;
}

}  // namespace w32::winmm
