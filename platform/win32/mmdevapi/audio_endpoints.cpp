// Endpoints from the KS filters the drivers registered: the topology
// filter's edge pins, the wave filter wired to it, and the device's name and
// driver from the device tree.
#include "mmdevapi/audio_endpoints.h"

#include <ksmedia.h>
#include <pcsim/ks_client.h>
#include <pcsim/portcls.h>

#include <cctype>
#include <cstdio>
#include <memory>

#include "kernel32/ansi_text.h"
#include "setupapi/device_tree.h"

namespace w32::audio {
namespace {

struct PinFacts {
  ULONG flow = 0;
  ULONG communication = 0;
  GUID category{};
};

bool ReadPin(pcsim::KsHandle& filter, ULONG pin, PinFacts* facts) {
  KSP_PIN request = {};
  request.Property.Set = KSPROPSETID_Pin;
  request.Property.Flags = KSPROPERTY_TYPE_GET;
  request.PinId = pin;
  request.Property.Id = KSPROPERTY_PIN_DATAFLOW;
  if (!NT_SUCCESS(filter.Property(&request, sizeof(request), &facts->flow, sizeof(facts->flow)))) return false;
  request.Property.Id = KSPROPERTY_PIN_COMMUNICATION;
  if (!NT_SUCCESS(filter.Property(&request, sizeof(request), &facts->communication, sizeof(facts->communication)))) {
    return false;
  }
  request.Property.Id = KSPROPERTY_PIN_CATEGORY;
  facts->category = GUID_NULL;
  filter.Property(&request, sizeof(request), &facts->category, sizeof(facts->category));
  return true;
}

std::vector<PinFacts> ReadPins(const std::u16string& link) {
  std::vector<PinFacts> pins;
  NTSTATUS status = STATUS_UNSUCCESSFUL;
  auto filter = pcsim::KsHandle::OpenFilter(link, &status);
  if (!filter) return pins;
  ULONG count = 0;
  if (!NT_SUCCESS(filter->Property(KSPROPSETID_Pin, KSPROPERTY_PIN_CTYPES, KSPROPERTY_TYPE_GET, &count,
                                   sizeof(count)))) {
    return pins;
  }
  for (ULONG p = 0; p < count && p < 64; ++p) {
    PinFacts facts;
    if (!ReadPin(*filter, p, &facts)) facts.communication = ~0u;
    pins.push_back(facts);
  }
  return pins;
}

struct FormFactorRow {
  const GUID* category;
  ULONG formFactor;
  const char* name;
};
// EndpointFormFactor and the name Windows gives each kind of jack.
const FormFactorRow kFormFactors[] = {
    {&KSNODETYPE_SPEAKER, 1, "Speakers"},          {&KSNODETYPE_LINE_CONNECTOR, 2, "Line"},
    {&KSNODETYPE_ANALOG_CONNECTOR, 2, "Line"},     {&KSNODETYPE_MICROPHONE, 4, "Microphone"},
    {&KSNODETYPE_SPDIF_INTERFACE, 8, "Digital Audio (S/PDIF)"},
};

const FormFactorRow& FormFactorOf(const GUID& category, Flow flow) {
  static const FormFactorRow kUnknownRender{nullptr, 10, "Speakers"};
  static const FormFactorRow kUnknownCapture{nullptr, 10, "Line In"};
  for (const FormFactorRow& row : kFormFactors) {
    if (*row.category == category) return row;
  }
  return flow == Flow::Render ? kUnknownRender : kUnknownCapture;
}

// "USB\VID_..&PID_..\<instance>" from "\\?\USB#VID_..#<instance>#{category}\<reference>".
std::u16string InstanceIdOf(const std::u16string& link) {
  size_t start = link.rfind(u"\\\\?\\", 0) == 0 ? 4 : 0;
  size_t end = link.find(u"#{", start);
  std::u16string id = link.substr(start, end == std::u16string::npos ? std::u16string::npos : end - start);
  for (char16_t& c : id) {
    if (c == u'#') c = u'\\';
  }
  return id;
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

}  // namespace

std::vector<AudioEndpoint> ListAudioEndpoints(Flow flow) {
  std::vector<AudioEndpoint> endpoints;
  const GUID& waveCategory = flow == Flow::Render ? KSCATEGORY_RENDER : KSCATEGORY_CAPTURE;
  const std::vector<pcsim::DeviceInterface> waves = pcsim::DeviceInterfaces(waveCategory);
  for (const pcsim::DeviceInterface& topology : pcsim::DeviceInterfaces(KSCATEGORY_TOPOLOGY)) {
    const std::vector<pcsim::PhysicalConnection> wires = pcsim::PhysicalConnections(topology.Device);
    // The wave filter wired to this topology in the flow's direction, and its streaming pin.
    const pcsim::DeviceInterface* wave = nullptr;
    ULONG wavePin = 0;
    for (const pcsim::PhysicalConnection& wire : wires) {
      const bool towardTopology = wire.To == topology.Reference;
      if (towardTopology != (flow == Flow::Render) || (!towardTopology && wire.From != topology.Reference)) continue;
      const std::u16string& other = towardTopology ? wire.From : wire.To;
      for (const pcsim::DeviceInterface& candidate : waves) {
        if (candidate.Device == topology.Device && candidate.Reference == other &&
            StreamPin(ReadPins(candidate.SymbolicLink), flow, &wavePin)) {
          wave = &candidate;
          break;
        }
      }
      if (wave != nullptr) break;
    }
    if (wave == nullptr) continue;
    // The filter's audio-category path names it everywhere (winmm and its render engine too).
    std::u16string waveLink = wave->SymbolicLink;
    for (const pcsim::DeviceInterface& audio : pcsim::DeviceInterfaces(KSCATEGORY_AUDIO)) {
      if (audio.Device == wave->Device && audio.Reference == wave->Reference) waveLink = audio.SymbolicLink;
    }
    std::string name, module;
    DeviceNames(InstanceIdOf(topology.SymbolicLink), &name, &module);
    const std::vector<PinFacts> pins = ReadPins(topology.SymbolicLink);
    const ULONG edgeFlow = flow == Flow::Render ? KSPIN_DATAFLOW_OUT : KSPIN_DATAFLOW_IN;
    for (ULONG p = 0; p < pins.size(); ++p) {
      if (pins[p].flow != edgeFlow || pins[p].communication != KSPIN_COMMUNICATION_NONE) continue;
      bool wired = false;
      for (const pcsim::PhysicalConnection& wire : wires) {
        wired |= (wire.To == topology.Reference && wire.ToPin == p) ||
                 (wire.From == topology.Reference && wire.FromPin == p);
      }
      if (wired) continue;
      const FormFactorRow& kind = FormFactorOf(pins[p].category, flow);
      AudioEndpoint endpoint;
      endpoint.flow = flow;
      endpoint.guid = StableGuid(topology.SymbolicLink, p, flow);
      endpoint.id = EndpointId(endpoint.guid, flow);
      endpoint.deviceName = name;
      endpoint.description = std::string(kind.name) + " (" + name + ")";
      endpoint.module = module;
      endpoint.waveFilterLink = waveLink;
      endpoint.wavePin = wavePin;
      endpoint.topologyLink = topology.SymbolicLink;
      endpoint.topologyPin = p;
      endpoint.formFactor = kind.formFactor;
      endpoint.waveDeviceId = static_cast<ULONG>(endpoints.size());
      endpoint.device = topology.Device;
      endpoints.push_back(endpoint);
    }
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
