// The machine's KS audio devices as winmm lists them: wave filters from the
// audio category, their pins read through pin properties, the topology
// filter each is wired to, the device name from the device tree.
#include "audio/ks_audio_devices.h"

#include <pcsim/ks_client.h>
#include <pcsim/portcls.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>

#include "audio/ks_filter.h"
#include "base/device_tree.h"

namespace w32::winmm {
namespace {

bool PinValue(w32::audio::KsFilter& filter, ULONG pin, ULONG id, void* value, ULONG size) {
  KSP_PIN request = {};
  request.Property.Set = KSPROPSETID_Pin;
  request.Property.Id = id;
  request.Property.Flags = KSPROPERTY_TYPE_GET;
  request.PinId = pin;
  return NT_SUCCESS(filter.Property(&request, sizeof(request), value, size));
}

// The PCM ranges of a pin merged into one; false when it has none.
bool PinPcmRange(w32::audio::KsFilter& filter, ULONG pin, PcmRange* out) {
  KSP_PIN request = {};
  request.Property.Set = KSPROPSETID_Pin;
  request.Property.Id = KSPROPERTY_PIN_DATARANGES;
  request.Property.Flags = KSPROPERTY_TYPE_GET;
  request.PinId = pin;
  std::vector<uint8_t> answer(8192);
  ULONG returned = 0;
  if (!NT_SUCCESS(filter.Property(&request, sizeof(request), answer.data(), static_cast<ULONG>(answer.size()),
                                  &returned)) ||
      returned < sizeof(KSMULTIPLE_ITEM) || returned > answer.size()) {
    return false;
  }
  KSMULTIPLE_ITEM header;
  std::memcpy(&header, answer.data(), sizeof(header));
  bool any = false;
  PcmRange merged;
  size_t at = sizeof(header);
  for (ULONG n = 0; n < header.Count && at + sizeof(KSDATARANGE) <= returned; ++n) {
    KSDATARANGE range;
    std::memcpy(&range, answer.data() + at, sizeof(range));
    if (range.FormatSize < sizeof(KSDATARANGE) || range.FormatSize > returned - at) break;
    if (IsEqualGUID(range.SubFormat, KSDATAFORMAT_SUBTYPE_PCM) && range.FormatSize >= sizeof(KSDATARANGE_AUDIO)) {
      KSDATARANGE_AUDIO audio;
      std::memcpy(&audio, answer.data() + at, sizeof(audio));
      merged.maxChannels = std::max(merged.maxChannels, audio.MaximumChannels);
      merged.minBits = any ? std::min(merged.minBits, audio.MinimumBitsPerSample) : audio.MinimumBitsPerSample;
      merged.maxBits = std::max(merged.maxBits, audio.MaximumBitsPerSample);
      merged.minRate = any ? std::min(merged.minRate, audio.MinimumSampleFrequency) : audio.MinimumSampleFrequency;
      merged.maxRate = std::max(merged.maxRate, audio.MaximumSampleFrequency);
      any = true;
    }
    at += (range.FormatSize + 7) & ~size_t{7};
  }
  if (any) *out = merged;
  return any;
}

// The first streaming pin of each direction that takes PCM.
void ReadPins(w32::audio::KsFilter& filter, KsAudioDevice* device) {
  ULONG pins = 0;
  if (!NT_SUCCESS(filter.Property(KSPROPSETID_Pin, KSPROPERTY_PIN_CTYPES, KSPROPERTY_TYPE_GET, &pins, sizeof(pins)))) {
    return;
  }
  for (ULONG p = 0; p < pins; ++p) {
    ULONG flow = 0, communication = 0;
    if (!PinValue(filter, p, KSPROPERTY_PIN_DATAFLOW, &flow, sizeof(flow)) ||
        !PinValue(filter, p, KSPROPERTY_PIN_COMMUNICATION, &communication, sizeof(communication)) ||
        (communication != KSPIN_COMMUNICATION_SINK && communication != KSPIN_COMMUNICATION_BOTH)) {
      continue;
    }
    if (flow == KSPIN_DATAFLOW_IN && device->renderPin == kNoPin && PinPcmRange(filter, p, &device->render)) {
      device->renderPin = p;
    }
    if (flow == KSPIN_DATAFLOW_OUT && device->capturePin == kNoPin && PinPcmRange(filter, p, &device->capture)) {
      device->capturePin = p;
    }
  }
}

// "\\?\USB#VID_..#0000#{category}\ref" belongs to instance "USB\VID_..\0000".
std::string DeviceName(const std::u16string& link) {
  size_t end = link.find(u"#{");
  if (link.size() < 4 || end == std::u16string::npos || end < 4) return {};
  std::u16string instance = link.substr(4, end - 4);
  std::replace(instance.begin(), instance.end(), u'#', u'\\');
  for (const w32::detail::DeviceNode& node : w32::detail::SnapshotDeviceTree()) {
    if (!w32::detail::SameTextIgnoringCase(node.instanceId, instance)) continue;
    DWORD type = 0;
    std::u16string text;
    if (w32::detail::NodeProperty(node, CM_DRP_FRIENDLYNAME, &type, &text) ||
        w32::detail::NodeProperty(node, CM_DRP_DEVICEDESC, &type, &text)) {
      text = text.substr(0, text.find(u'\0'));
      std::string name;
      for (char16_t c : text) name += c < 0x80 ? static_cast<char>(c) : '?';
      return name;
    }
  }
  return {};
}

std::u16string Reference(const std::u16string& link) { return link.substr(link.rfind(u'\\') + 1); }

// The topology filter wired to a wave filter on the same adapter device:
// PortCls's own list in the machine's process; in a program of kestrel-host,
// the wave filter's pins' physical connections, which name the other filter's path.
std::u16string TopologyOf(const w32::audio::FilterInterface& wave, w32::audio::KsFilter& filter,
                          const std::vector<w32::audio::FilterInterface>& topologies) {
  const std::u16string waveName = Reference(wave.symbolicLink);
  if (wave.device != nullptr) {
    for (const pcsim::PhysicalConnection& c : pcsim::PhysicalConnections(wave.device)) {
      const bool fromWave = w32::detail::SameTextIgnoringCase(c.From, waveName);
      const bool toWave = w32::detail::SameTextIgnoringCase(c.To, waveName);
      if (!fromWave && !toWave) continue;
      const std::u16string& other = fromWave ? c.To : c.From;
      for (const w32::audio::FilterInterface& t : topologies) {
        if (t.device == wave.device && w32::detail::SameTextIgnoringCase(Reference(t.symbolicLink), other)) {
          return t.symbolicLink;
        }
      }
    }
    return {};
  }
  ULONG pins = 0;
  if (!NT_SUCCESS(filter.Property(KSPROPSETID_Pin, KSPROPERTY_PIN_CTYPES, KSPROPERTY_TYPE_GET, &pins, sizeof(pins)))) {
    return {};
  }
  for (ULONG p = 0; p < pins && p < 256; ++p) {
    KSP_PIN request = {};
    request.Property.Set = KSPROPSETID_Pin;
    request.Property.Id = KSPROPERTY_PIN_PHYSICALCONNECTION;
    request.Property.Flags = KSPROPERTY_TYPE_GET;
    request.PinId = p;
    std::vector<uint8_t> answer(1024);
    ULONG returned = 0;
    if (!NT_SUCCESS(filter.Property(&request, sizeof(request), answer.data(), static_cast<ULONG>(answer.size()),
                                    &returned))) {
      continue;
    }
    const size_t nameAt = offsetof(KSPIN_PHYSICALCONNECTION, SymbolicLinkName);
    if (returned < nameAt + sizeof(char16_t) || returned > answer.size()) continue;
    std::u16string link((returned - nameAt) / sizeof(char16_t), u'\0');
    std::memcpy(link.data(), answer.data() + nameAt, link.size() * sizeof(char16_t));
    link.resize(std::char_traits<char16_t>::length(link.c_str()));
    const std::u16string other = w32::audio::ReferenceOf(link);
    for (const w32::audio::FilterInterface& t : topologies) {
      if (w32::audio::SameDevice(t, wave) && w32::detail::SameTextIgnoringCase(t.reference, other)) {
        return t.symbolicLink;
      }
    }
  }
  return {};
}

}  // namespace

std::vector<KsAudioDevice> KsAudioDevices() {
  const std::vector<w32::audio::FilterInterface> topologies = w32::audio::FilterInterfaces(KSCATEGORY_TOPOLOGY);
  std::vector<KsAudioDevice> devices;
  for (const w32::audio::FilterInterface& i : w32::audio::FilterInterfaces(KSCATEGORY_AUDIO)) {
    bool isTopology = false;
    for (const w32::audio::FilterInterface& t : topologies) isTopology |= t.symbolicLink == i.symbolicLink;
    if (isTopology) continue;
    std::unique_ptr<w32::audio::KsFilter> filter = w32::audio::KsFilter::Open(i.symbolicLink);
    if (!filter) continue;
    KsAudioDevice device;
    device.waveLink = i.symbolicLink;
    device.topologyLink = TopologyOf(i, *filter, topologies);
    device.name = DeviceName(i.symbolicLink);
    if (device.name.empty()) device.name = "USB Audio Device";
    ReadPins(*filter, &device);
    devices.push_back(std::move(device));
  }
  return devices;
}

std::vector<KsAudioDevice> WaveOutDevices() {
  std::vector<KsAudioDevice> out;
  for (KsAudioDevice& d : KsAudioDevices()) {
    if (d.renderPin != kNoPin) out.push_back(std::move(d));
  }
  return out;
}

std::vector<KsAudioDevice> WaveInDevices() {
  std::vector<KsAudioDevice> out;
  for (KsAudioDevice& d : KsAudioDevices()) {
    if (d.capturePin != kNoPin) out.push_back(std::move(d));
  }
  return out;
}

std::vector<KsAudioDevice> MixerDevices() {
  std::vector<KsAudioDevice> out;
  for (KsAudioDevice& d : KsAudioDevices()) {
    if (!d.topologyLink.empty()) out.push_back(std::move(d));
  }
  return out;
}

DWORD StandardFormats(const PcmRange& range) {
  static constexpr ULONG kRates[] = {11025, 22050, 44100, 48000, 96000};
  DWORD formats = 0;
  DWORD bit = 1;
  for (ULONG rate : kRates) {
    for (ULONG bits : {8u, 16u}) {
      for (ULONG channels : {1u, 2u}) {
        if (range.Takes(channels, bits, rate)) formats |= bit;
        bit <<= 1;
      }
    }
  }
  return formats;
}

void CopyName(char* field, size_t size, const std::string& name) {
  if (size == 0) return;
  const size_t n = std::min(size - 1, name.size());
  std::memcpy(field, name.data(), n);
  field[n] = '\0';
}

}  // namespace w32::winmm
