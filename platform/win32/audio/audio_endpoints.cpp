// Endpoints from the KS filters the drivers registered: the topology
// filter's edge pins, the wave filter wired to it, and the device's name and
// driver from the device tree.
#include "audio/audio_endpoints.h"

#include <ksmedia.h>
#include <pcsim/portcls.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstring>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "audio/ks_filter.h"
#include "base/ansi_text.h"
#include "base/device_tree.h"

namespace w32::audio {
namespace {

// What every pin is asked; an edge pin's category and name are asked only
// of the edge pins (each answer is a request to the device).
struct PinFacts {
  ULONG flow = 0;
  ULONG communication = 0;
};

std::string PinName(KsFilter& filter, KSP_PIN request) {
  request.Property.Id = KSPROPERTY_PIN_NAME;
  std::vector<uint8_t> answer(512);
  ULONG returned = 0;
  if (!NT_SUCCESS(filter.Property(&request, sizeof(request), answer.data(), static_cast<ULONG>(answer.size()),
                                  &returned))) {
    return std::string();
  }
  std::u16string wide;
  for (ULONG i = 0; i + 1 < std::min<ULONG>(returned, static_cast<ULONG>(answer.size())); i += 2) {
    const char16_t c = static_cast<char16_t>(answer[i] | (answer[i + 1] << 8));
    if (c == 0) break;
    wide += c;
  }
  return w32::detail::WideToAnsi(wide);
}

KSP_PIN PinRequest(ULONG pin, ULONG id) {
  KSP_PIN request = {};
  request.Property.Set = KSPROPSETID_Pin;
  request.Property.Flags = KSPROPERTY_TYPE_GET;
  request.Property.Id = id;
  request.PinId = pin;
  return request;
}

// The most pins of a filter that are read (ours have a dozen).
constexpr ULONG kMostPins = 64;
// A pin's communication when it did not answer: its facts are not whole.
constexpr ULONG kUnanswered = ~0u;

bool ReadPin(KsFilter& filter, ULONG pin, PinFacts* facts) {
  KSP_PIN request = PinRequest(pin, KSPROPERTY_PIN_DATAFLOW);
  if (!NT_SUCCESS(filter.Property(&request, sizeof(request), &facts->flow, sizeof(facts->flow)))) return false;
  request.Property.Id = KSPROPERTY_PIN_COMMUNICATION;
  return NT_SUCCESS(filter.Property(&request, sizeof(request), &facts->communication, sizeof(facts->communication)));
}

// An edge pin's category (GUID_NULL when it gives none) and its own display name.
void ReadEdgePin(KsFilter& filter, ULONG pin, GUID* category, std::string* name) {
  KSP_PIN request = PinRequest(pin, KSPROPERTY_PIN_CATEGORY);
  *category = GUID_NULL;
  filter.Property(&request, sizeof(request), category, sizeof(*category));
  *name = PinName(filter, request);
}

std::vector<PinFacts> ReadPins(KsFilter& filter) {
  std::vector<PinFacts> pins;
  ULONG count = 0;
  if (!NT_SUCCESS(filter.Property(KSPROPSETID_Pin, KSPROPERTY_PIN_CTYPES, KSPROPERTY_TYPE_GET, &count,
                                  sizeof(count)))) {
    return pins;
  }
  for (ULONG p = 0; p < count && p < kMostPins; ++p) {
    PinFacts facts;
    if (!ReadPin(filter, p, &facts)) facts.communication = kUnanswered;
    pins.push_back(facts);
  }
  return pins;
}

std::vector<PinFacts> ReadPins(const std::u16string& link) {
  auto filter = KsFilter::Open(link);
  return filter ? ReadPins(*filter) : std::vector<PinFacts>();
}

struct FormFactorRow {
  const GUID* category;
  ULONG formFactor;
  const char* name;
};
// EndpointFormFactor and the name Windows gives each kind of jack whose pin
// has no name of its own. An internal connector (a stereo mix, an analog or
// CD input inside the device) is of no known form.
const FormFactorRow kFormFactors[] = {
    {&KSNODETYPE_SPEAKER, 1, "Speakers"},          {&KSNODETYPE_LINE_CONNECTOR, 2, "Line"},
    {&KSNODETYPE_MICROPHONE, 4, "Microphone"},     {&KSNODETYPE_SPDIF_INTERFACE, 8, "Digital Audio (S/PDIF)"},
};

const FormFactorRow& FormFactorOf(const GUID& category, Flow flow) {
  static const FormFactorRow kUnknownRender{nullptr, 10, "Speakers"};
  static const FormFactorRow kUnknownCapture{nullptr, 10, "Line In"};
  for (const FormFactorRow& row : kFormFactors) {
    if (*row.category == category) return row;
  }
  return flow == Flow::Render ? kUnknownRender : kUnknownCapture;
}

void DeviceNames(const std::u16string& instanceId, std::string* name, std::string* module) {
  *name = "USB Audio Device";
  std::string service = "usbaudio";
  for (const w32::detail::DeviceNode& node : w32::detail::SnapshotDeviceTree()) {
    if (!w32::detail::SameTextIgnoringCase(node.instanceId, instanceId)) continue;
    DWORD type = 0;
    std::u16string text;
    if (w32::detail::NodeProperty(node, CM_DRP_FRIENDLYNAME, &type, &text) ||
        w32::detail::NodeProperty(node, CM_DRP_DEVICEDESC, &type, &text)) {
      std::string narrow = w32::detail::WideToAnsi(text.c_str());  // up to the terminator
      if (!narrow.empty()) *name = narrow;
    }
    if (!node.service.empty()) service = w32::detail::WideToAnsi(node.service);
    break;
  }
  for (char& c : service) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  *module = service + ".sys";
}

// FNV-1a over the interface path and the pin, folded into a GUID.
GUID StableGuid(const std::u16string& link, ULONG pin, Flow flow) {
  uint64_t a = 0xCBF29CE484222325ull, b = 0x84222325CBF29CE4ull;
  auto mix = [&](uint32_t value) {
    a = (a ^ value) * 0x100000001B3ull;
    b = (b ^ (value + 0x9E37)) * 0x100000001B3ull;
  };
  for (char16_t c : link) mix(static_cast<uint32_t>(std::toupper(c < 128 ? c : 0)) | (c >= 128 ? c : 0));
  mix(pin);
  mix(static_cast<uint32_t>(flow));
  GUID guid;
  guid.Data1 = static_cast<uint32_t>(a >> 32);
  guid.Data2 = static_cast<uint16_t>(a >> 16);
  guid.Data3 = static_cast<uint16_t>((a & 0x0FFF) | 0x4000);
  for (int i = 0; i < 8; ++i) guid.Data4[i] = static_cast<uint8_t>(b >> (56 - 8 * i));
  guid.Data4[0] = static_cast<uint8_t>((guid.Data4[0] & 0x3F) | 0x80);
  return guid;
}

std::u16string EndpointId(const GUID& guid, Flow flow) {
  char text[80];
  std::snprintf(text, sizeof text, "{0.0.%d.00000000}.{%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}",
                flow == Flow::Render ? 0 : 1, guid.Data1, guid.Data2, guid.Data3, guid.Data4[0], guid.Data4[1],
                guid.Data4[2], guid.Data4[3], guid.Data4[4], guid.Data4[5], guid.Data4[6], guid.Data4[7]);
  return std::u16string(text, text + std::char_traits<char>::length(text));
}

// The first pin that streams the flow: a sink that takes (render) or gives (capture) data.
bool StreamPin(const std::vector<PinFacts>& pins, Flow flow, ULONG* pin) {
  const ULONG wanted = flow == Flow::Render ? KSPIN_DATAFLOW_IN : KSPIN_DATAFLOW_OUT;
  for (ULONG p = 0; p < pins.size(); ++p) {
    if (pins[p].flow == wanted && pins[p].communication == KSPIN_COMMUNICATION_SINK) {
      *pin = p;
      return true;
    }
  }
  return false;
}

// A physical connection between two subdevices of one device, by subdevice name.
struct Wire {
  std::u16string From;
  ULONG FromPin;
  std::u16string To;
  ULONG ToPin;
};

// The device's wires: PortCls's own list in the machine's process; in a
// program of kestrel-host, each topology pin's physical connection (the
// request Windows' endpoint builder makes), which names the wave filter's path.
// `filter` is the topology filter opened, with its pins.
std::vector<Wire> WiresOf(const FilterInterface& topology, KsFilter* filter, const std::vector<PinFacts>& pins) {
  std::vector<Wire> wires;
  if (topology.device != nullptr) {
    for (const pcsim::PhysicalConnection& c : pcsim::PhysicalConnections(topology.device)) {
      wires.push_back({c.From, c.FromPin, c.To, c.ToPin});
    }
    return wires;
  }
  if (filter == nullptr) return wires;
  for (ULONG p = 0; p < pins.size(); ++p) {
    KSP_PIN request = {};
    request.Property.Set = KSPROPSETID_Pin;
    request.Property.Id = KSPROPERTY_PIN_PHYSICALCONNECTION;
    request.Property.Flags = KSPROPERTY_TYPE_GET;
    request.PinId = p;
    std::vector<uint8_t> answer(1024);
    ULONG returned = 0;
    if (!NT_SUCCESS(filter->Property(&request, sizeof(request), answer.data(), static_cast<ULONG>(answer.size()),
                                     &returned))) {
      continue;
    }
    const size_t nameAt = offsetof(KSPIN_PHYSICALCONNECTION, SymbolicLinkName);
    if (returned < nameAt + sizeof(char16_t) || returned > answer.size()) continue;
    ULONG otherPin = 0;
    std::memcpy(&otherPin, answer.data() + sizeof(ULONG), sizeof(ULONG));
    std::u16string link((returned - nameAt) / sizeof(char16_t), u'\0');
    std::memcpy(link.data(), answer.data() + nameAt, link.size() * sizeof(char16_t));
    link.resize(std::char_traits<char16_t>::length(link.c_str()));
    const std::u16string other = ReferenceOf(link);
    if (other.empty()) continue;
    // A bridge pin that takes data is wired from the other filter.
    if (pins[p].flow == KSPIN_DATAFLOW_IN) {
      wires.push_back({other, otherPin, topology.reference, p});
    } else {
      wires.push_back({topology.reference, p, other, otherPin});
    }
  }
  return wires;
}

// What a filter answered of its pins over the host link, kept per interface
// path while the machine lists its device's topology: a filter's pins are
// fixed once its interface is there, and every listing would otherwise ask
// them all again, a request each. The wires are asked each time (a driver
// wires its filters after their interfaces arrive). Only whole answers are
// kept; a device no longer listed is forgotten, so one plugged anew is asked
// afresh.
struct EdgePin {
  GUID category = GUID_NULL;
  std::string name;
};
struct FilterFacts {
  std::vector<PinFacts> pins;
  std::map<ULONG, EdgePin> edges;  // topology filters, per edge pin asked
};

// Pins read whole: every pin answered both questions.
bool Whole(const std::vector<PinFacts>& pins) {
  for (const PinFacts& pin : pins) {
    if (pin.communication == kUnanswered) return false;
  }
  return !pins.empty();
}

class FilterFactsCache {
 public:
  // Drops the filters of every device whose topology the machine no longer
  // lists, and all of them when the program has joined another machine.
  void Keep(const std::shared_ptr<hostlink::Link>& link, const std::vector<FilterInterface>& topologies) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (m_Link.lock() != link) {
      m_Facts.clear();
      m_Link = link;
    }
    for (auto it = m_Facts.begin(); it != m_Facts.end();) {
      const std::u16string instance = InstanceIdOf(it->first);
      bool listed = false;
      for (const FilterInterface& i : topologies) listed |= w32::detail::SameTextIgnoringCase(i.instance, instance);
      it = listed ? std::next(it) : m_Facts.erase(it);
    }
  }
  std::optional<FilterFacts> Find(const std::u16string& link) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    auto it = m_Facts.find(link);
    return it == m_Facts.end() ? std::nullopt : std::optional<FilterFacts>(it->second);
  }
  // Kept once every pin answered (a pin that did not is asked again).
  void Store(const std::u16string& link, const FilterFacts& facts) {
    if (!Whole(facts.pins)) return;
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Facts[link] = facts;
  }

 private:
  std::mutex m_Mutex;
  std::weak_ptr<hostlink::Link> m_Link;  // the machine the facts came from
  std::map<std::u16string, FilterFacts> m_Facts;
};

FilterFactsCache& Cache() {
  static FilterFactsCache* cache = new FilterFactsCache;  // lives to the process's end
  return *cache;
}

// A wave filter's pins, asked once while it stays listed.
std::vector<PinFacts> WavePins(const std::u16string& link) {
  if (std::optional<FilterFacts> known = Cache().Find(link)) return known->pins;
  FilterFacts facts;
  facts.pins = ReadPins(link);
  Cache().Store(link, facts);
  return facts.pins;
}

// The endpoints of one topology filter's edge pins in the flow's direction,
// added to `endpoints`; true when edge pins were asked over the link (the
// facts then hold them).
bool AddEndpoints(const FilterInterface& topology, Flow flow, KsFilter* filter, bool cached,
                  const std::vector<FilterInterface>& waves, FilterFacts& facts, std::vector<AudioEndpoint>& endpoints) {
  const std::vector<PinFacts>& pins = facts.pins;
  const std::vector<Wire> wires = WiresOf(topology, filter, pins);
  // The wave filter wired to this topology in the flow's direction, and its streaming pin.
  const FilterInterface* wave = nullptr;
  ULONG wavePin = 0;
  for (const Wire& wire : wires) {
    const bool towardTopology = wire.To == topology.reference;
    if (towardTopology != (flow == Flow::Render) || (!towardTopology && wire.From != topology.reference)) continue;
    const std::u16string& other = towardTopology ? wire.From : wire.To;
    for (const FilterInterface& candidate : waves) {
      if (!SameDevice(candidate, topology) || candidate.reference != other) continue;
      const std::vector<PinFacts> candidatePins =
          cached ? WavePins(candidate.symbolicLink) : ReadPins(candidate.symbolicLink);
      if (StreamPin(candidatePins, flow, &wavePin)) {
        wave = &candidate;
        break;
      }
    }
    if (wave != nullptr) break;
  }
  if (wave == nullptr) return false;
  // The filter's audio-category path names it everywhere (winmm and its render engine too).
  std::u16string waveLink = wave->symbolicLink;
  for (const FilterInterface& audio : FilterInterfaces(KSCATEGORY_AUDIO)) {
    if (SameDevice(audio, *wave) && audio.reference == wave->reference) waveLink = audio.symbolicLink;
  }
  std::string name, module;
  DeviceNames(InstanceIdOf(topology.symbolicLink), &name, &module);
  const ULONG edgeFlow = flow == Flow::Render ? KSPIN_DATAFLOW_OUT : KSPIN_DATAFLOW_IN;
  bool edgesAsked = false;
  for (ULONG p = 0; p < pins.size(); ++p) {
    if (pins[p].flow != edgeFlow || pins[p].communication != KSPIN_COMMUNICATION_NONE) continue;
    bool wired = false;
    for (const Wire& wire : wires) {
      wired |= (wire.To == topology.reference && wire.ToPin == p) ||
               (wire.From == topology.reference && wire.FromPin == p);
    }
    if (wired) continue;
    EdgePin edge;
    if (auto known = facts.edges.find(p); known != facts.edges.end()) {
      edge = known->second;
    } else {
      if (filter) ReadEdgePin(*filter, p, &edge.category, &edge.name);
      if (filter && cached) {
        facts.edges[p] = edge;
        edgesAsked = true;
      }
    }
    const GUID& category = edge.category;
    const std::string& pinName = edge.name;
    const FormFactorRow& kind = FormFactorOf(category, flow);
    AudioEndpoint endpoint;
    endpoint.flow = flow;
    endpoint.guid = StableGuid(topology.symbolicLink, p, flow);
    endpoint.id = EndpointId(endpoint.guid, flow);
    endpoint.deviceName = name;
    // Each input by the name its pin carries, as the device's driver gives
    // it (the render pin's name is its mixer destination's, not a jack's).
    const bool ownName = flow == Flow::Capture && !pinName.empty();
    const std::string shown = ownName ? pinName : std::string(kind.name);
    endpoint.description = shown + " (" + name + ")";
    endpoint.module = module;
    endpoint.waveFilterLink = waveLink;
    endpoint.wavePin = wavePin;
    endpoint.topologyLink = topology.symbolicLink;
    endpoint.topologyPin = p;
    endpoint.formFactor = kind.formFactor;
    endpoint.waveDeviceId = static_cast<ULONG>(endpoints.size());
    endpoint.device = topology.device;
    endpoints.push_back(endpoint);
  }
  return edgesAsked;
}

}  // namespace

std::vector<AudioEndpoint> ListAudioEndpoints(Flow flow) {
  std::vector<AudioEndpoint> endpoints;
  const GUID& waveCategory = flow == Flow::Render ? KSCATEGORY_RENDER : KSCATEGORY_CAPTURE;
  const std::vector<FilterInterface> waves = FilterInterfaces(waveCategory);
  const std::vector<FilterInterface> topologies = FilterInterfaces(KSCATEGORY_TOPOLOGY);
  const std::shared_ptr<hostlink::Link> link = HostLink();
  const bool remote = link != nullptr;
  if (remote) Cache().Keep(link, topologies);
  for (const FilterInterface& topology : topologies) {
    // Opened and its pins read once for the wires and the edges both; over
    // the link, once while the machine lists it.
    const bool cached = remote && topology.device == nullptr;
    const std::unique_ptr<KsFilter> filter = KsFilter::Open(topology.symbolicLink);
    FilterFacts facts;
    bool learned = false;  // read over the link now: remembered once the endpoints are made
    if (std::optional<FilterFacts> known = cached ? Cache().Find(topology.symbolicLink) : std::nullopt) {
      facts = std::move(*known);
    } else {
      facts.pins = filter ? ReadPins(*filter) : std::vector<PinFacts>();
      learned = cached && filter;
    }
    learned |= AddEndpoints(topology, flow, filter.get(), cached, waves, facts, endpoints);
    if (learned) Cache().Store(topology.symbolicLink, facts);
  }
  return endpoints;
}

bool FindAudioEndpoint(const GUID& guid, AudioEndpoint* endpoint) {
  for (Flow flow : {Flow::Render, Flow::Capture}) {
    for (const AudioEndpoint& e : ListAudioEndpoints(flow)) {
      if (e.guid == guid) {
        *endpoint = e;
        return true;
      }
    }
  }
  return false;
}

bool FindAudioEndpointById(const std::u16string& id, AudioEndpoint* endpoint) {
  for (Flow flow : {Flow::Render, Flow::Capture}) {
    for (const AudioEndpoint& e : ListAudioEndpoints(flow)) {
      if (w32::detail::SameTextIgnoringCase(e.id, id)) {
        *endpoint = e;
        return true;
      }
    }
  }
  return false;
}

bool DefaultAudioEndpoint(Flow flow, AudioEndpoint* endpoint) {
  std::vector<AudioEndpoint> endpoints = ListAudioEndpoints(flow);
  if (endpoints.empty()) return false;
  *endpoint = endpoints.front();
  return true;
}

}  // namespace w32::audio
