// The render pin's formats and its opening.
#include "tools/kestrel-sim/render_pin.h"

#include <ks.h>
#include <ksmedia.h>
#include <pcsim/ks_client.h>

#include <algorithm>
#include <cstring>

namespace kestrel::sim {
namespace {

// The device endpoint whose output formats fill the device half of PlayableFormats.
constexpr uint8_t kRenderEndpoint = 0x01;
// The reference string that both the filter and the wave client are opened by.
const std::u16string kWaveFilter = u"AA_Wave";

// The first pin that takes data from a program (a sink with data flowing in).
bool FindRenderPin(pcsim::KsHandle& filter, ULONG* pinId) {
  ULONG pins = 0;
  // If the pin count cannot be read, the filter is treated as having no render pin.
  if (!NT_SUCCESS(filter.Property(KSPROPSETID_Pin, KSPROPERTY_PIN_CTYPES, KSPROPERTY_TYPE_GET, &pins, sizeof(pins)))) {
    return false;
  }
  for (ULONG p = 0; p < pins; ++p) {
    KSP_PIN request = {};
    request.Property.Set = KSPROPSETID_Pin;
    request.Property.Flags = KSPROPERTY_TYPE_GET;
    request.PinId = p;
    ULONG flow = 0, communication = 0;
    request.Property.Id = KSPROPERTY_PIN_DATAFLOW;
    // A pin whose dataflow or communication query fails is skipped, and the search goes on to the
    // next pin.
    if (!NT_SUCCESS(filter.Property(&request, sizeof(request), &flow, sizeof(flow)))) continue;
    request.Property.Id = KSPROPERTY_PIN_COMMUNICATION;
    if (!NT_SUCCESS(filter.Property(&request, sizeof(request), &communication, sizeof(communication)))) continue;
    // The first matching pin wins, and pinId is written only when a pin matches.
    if (flow == KSPIN_DATAFLOW_IN && communication == KSPIN_COMMUNICATION_SINK) {
      *pinId = p;
      return true;
    }
  }
  return false;
}

// The filter is opened only to find the pin id; the caller keeps the handle if it needs more
// property queries.
std::unique_ptr<pcsim::KsHandle> OpenWaveFilter(SimMachine& machine, ULONG* pinId, std::string* error) {
  NTSTATUS status = STATUS_UNSUCCESSFUL;
  auto filter = pcsim::KsHandle::OpenFilterOnDevice(machine.AdapterDevice(), kWaveFilter, &status);
  if (!filter) {
    *error = "the wave filter did not open (status " + std::to_string(status) + ")";
    return nullptr;
  }
  if (!FindRenderPin(*filter, pinId)) {
    *error = "the wave filter has no render pin";
    return nullptr;
  }
  return filter;
}

// A rate is shown in kHz with at most one truncated decimal: 44100 gives "44.1", 48000 gives "48",
// and 44150 also gives "44.1".
std::string Khz(uint32_t rate) {
  std::string text = std::to_string(rate / 1000);
  if (rate % 1000 != 0) text += "." + std::to_string(rate % 1000 / 100);
  return text;
}

}  // namespace

std::vector<uint32_t> OpenableRates(const std::vector<uint32_t>& listed) {
  // An empty list falls back to four common rates.
  if (!listed.empty()) return listed;
  return {44100, 48000, 96000, 192000};
}

bool PlayableFormats::DeviceRuns(uint32_t rate) const {
  return std::find(deviceRates.begin(), deviceRates.end(), rate) != deviceRates.end();
}

bool ReadPlayableFormats(SimMachine& machine, PlayableFormats* formats, std::string* error) {
  ULONG pinId = 0;
  auto filter = OpenWaveFilter(machine, &pinId, error);
  if (!filter) return false;
  KSP_PIN request = {};
  request.Property.Set = KSPROPSETID_Pin;
  request.Property.Id = KSPROPERTY_PIN_DATARANGES;
  request.Property.Flags = KSPROPERTY_TYPE_GET;
  request.PinId = pinId;
  // The answer buffer has a fixed 4096 bytes, and returned says how many of them the driver
  // filled.
  std::vector<uint8_t> answer(4096);
  ULONG returned = 0;
  if (!NT_SUCCESS(filter->Property(&request, sizeof(request), answer.data(), static_cast<ULONG>(answer.size()),
                                   &returned)) ||
      returned < sizeof(KSMULTIPLE_ITEM)) {
    *error = "the render pin did not give its data ranges";
    return false;
  }
  KSMULTIPLE_ITEM header;
  std::memcpy(&header, answer.data(), sizeof(header));
  *formats = PlayableFormats{};
  bool any = false;
  // The walk stops after Count items, or when the next range header would run past the bytes
  // returned.
  for (size_t at = sizeof(header), n = 0; n < header.Count && at + sizeof(KSDATARANGE) <= returned; ++n) {
    KSDATARANGE range;
    std::memcpy(&range, answer.data() + at, sizeof(range));
    // A range with a bad FormatSize ends the walk, and the ranges already read are kept.
    if (range.FormatSize < sizeof(KSDATARANGE) || at + range.FormatSize > returned) break;
    // Only PCM ranges large enough to be audio ranges are merged; other ranges are skipped but
    // still advance the walk.
    if (IsEqualGUID(range.SubFormat, KSDATAFORMAT_SUBTYPE_PCM) && range.FormatSize >= sizeof(KSDATARANGE_AUDIO)) {
      KSDATARANGE_AUDIO audio;
      std::memcpy(&audio, answer.data() + at, sizeof(audio));
      formats->maxChannels = std::max<uint32_t>(formats->maxChannels, audio.MaximumChannels);
      // The ranges merge into their union: the smallest minimum and the largest maximum of each
      // field.
      formats->minBits = any ? std::min<uint32_t>(formats->minBits, audio.MinimumBitsPerSample) : audio.MinimumBitsPerSample;
      formats->maxBits = std::max<uint32_t>(formats->maxBits, audio.MaximumBitsPerSample);
      formats->minRate = any ? std::min<uint32_t>(formats->minRate, audio.MinimumSampleFrequency) : audio.MinimumSampleFrequency;
      formats->maxRate = std::max<uint32_t>(formats->maxRate, audio.MaximumSampleFrequency);
      any = true;
    }
    // Each range starts on an 8-byte boundary: a FormatSize of 44 advances by 48.
    at += (range.FormatSize + 7) & ~size_t{7};
  }
  if (!any) {
    *error = "the render pin offers no PCM range";
    return false;
  }
  // The device side takes the widest sample size and the most channels found in any endpoint
  // format, and DeviceRuns keeps each rate only once.
  for (const ksim::usb::OutRecord& f : machine.Device().OutFormats(kRenderEndpoint)) {
    formats->deviceBits = std::max(formats->deviceBits, f.bits);
    formats->deviceChannels = std::max(formats->deviceChannels, f.channels);
    for (uint32_t rate : f.rates) {
      if (!formats->DeviceRuns(rate)) formats->deviceRates.push_back(rate);
    }
  }
  formats->deviceRates = OpenableRates(formats->deviceRates);
  // The rates are sorted so the description lists them in ascending order.
  std::sort(formats->deviceRates.begin(), formats->deviceRates.end());
  return true;
}

std::string DescribePlayable(const PlayableFormats& f) {
  std::string rates;
  // The rates are joined with " or ", for example "44.1 or 48".
  for (uint32_t rate : f.deviceRates) rates += (rates.empty() ? "" : " or ") + Khz(rate);
  return "1 to " + std::to_string(f.maxChannels) + " channels, " + std::to_string(f.minBits) + " to " +
         std::to_string(f.maxBits) + " bits, " + Khz(f.minRate) + " to " + Khz(f.maxRate) +
         " kHz; the device runs at " + rates + " kHz, " + std::to_string(f.deviceBits) + "-bit, " +
         std::to_string(f.deviceChannels) + " channels (other inputs are converted)";
}

std::unique_ptr<pcsim::WaveClient> OpenRenderClient(SimMachine& machine, uint16_t channels, uint32_t sampleRate,
                                                    std::string* error, uint32_t bits, uint32_t channelMask) {
  ULONG pinId = 0;
  // The filter handle is released at once; only the pin id is used, because the client opens the
  // filter again by name.
  if (!OpenWaveFilter(machine, &pinId, error)) return nullptr;
  // An extensible format is used for more than two channels, more than 16 bits, or an explicit
  // mask; stereo 16-bit with mask 0 uses the plain format.
  const bool extensible = channels > 2 || bits > 16 || channelMask != 0;
  std::vector<uint8_t> format = pcsim::PcmDataFormat(channels, sampleRate, bits, extensible);
  // The WAVEFORMATEXTENSIBLE after the KSDATAFORMAT header is copied out, given the mask and
  // copied back; with mask 0 the builder's layout stays as it is.
  if (extensible && channelMask != 0) {
    WAVEFORMATEXTENSIBLE wave;
    std::memcpy(&wave, format.data() + sizeof(KSDATAFORMAT), sizeof(wave));
    wave.dwChannelMask = channelMask;
    std::memcpy(format.data() + sizeof(KSDATAFORMAT), &wave, sizeof(wave));
  }
  NTSTATUS status = STATUS_UNSUCCESSFUL;
  auto client = pcsim::WaveClient::OpenOnDevice(machine.AdapterDevice(), kWaveFilter, pinId,
                                                reinterpret_cast<const KSDATAFORMAT*>(format.data()), &status);
  // On refusal the error names the requested shape and status, and a null client is returned.
  if (!client) {
    *error = "the render pin refused " + std::to_string(channels) + " channels of " + std::to_string(bits) +
             "-bit PCM at " + std::to_string(sampleRate) + " Hz (status " + std::to_string(status) + ")";
  }
  return client;
}

}  // namespace kestrel::sim
