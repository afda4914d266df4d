// The render road, run from a program's side down to the device's endpoint.
#include "tools/kestrel-sim/render_job.h"
#include "tools/kestrel-sim/sim_settings.h"

#include <ks.h>
#include <ksmedia.h>
#include <ksim/clock.h>
#include <pcsim/ks_client.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numbers>

namespace kestrel::sim {
namespace {

constexpr uint8_t kRenderEndpoint = 0x01;

// The first pin that takes data from a program (a sink with data flowing in).
bool FindRenderPin(pcsim::KsHandle& filter, ULONG* pinId) {
  ULONG pins = 0;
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
    if (!NT_SUCCESS(filter.Property(&request, sizeof(request), &flow, sizeof(flow)))) continue;
    request.Property.Id = KSPROPERTY_PIN_COMMUNICATION;
    if (!NT_SUCCESS(filter.Property(&request, sizeof(request), &communication, sizeof(communication)))) continue;
    if (flow == KSPIN_DATAFLOW_IN && communication == KSPIN_COMMUNICATION_SINK) {
      *pinId = p;
      return true;
    }
  }
  return false;
}

double Seconds(ksim::Interval d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

std::vector<uint8_t> Pcm16(const ktest::WavAudio& audio) {
  std::vector<uint8_t> bytes(audio.samples.size() * 2);
  for (size_t i = 0; i < audio.samples.size(); ++i) {
    double v = std::round(audio.samples[i] * 32768.0);
    auto s = static_cast<int16_t>(std::clamp(v, -32768.0, 32767.0));
    bytes[2 * i] = static_cast<uint8_t>(s & 0xFF);
    bytes[2 * i + 1] = static_cast<uint8_t>((s >> 8) & 0xFF);
  }
  return bytes;
}

ktest::WavAudio BuiltInSignal(uint32_t sampleRate, uint16_t channels, double seconds) {
  ktest::WavAudio audio;
  audio.sampleRate = sampleRate;
  audio.channels = channels;
  audio.format = ktest::WavSampleFormat::kInt16;
  const size_t frames = static_cast<size_t>(seconds * sampleRate);
  audio.samples.resize(frames * channels);
  const double amplitude = std::pow(10.0, -12.0 / 20.0);
  for (uint16_t c = 0; c < channels; ++c) {
    const double hz = 997.0 * (c + 2) / 2.0;
    for (size_t n = 0; n < frames; ++n) {
      audio.samples[n * channels + c] = amplitude * std::sin(2.0 * std::numbers::pi * hz * n / sampleRate);
    }
  }
  return audio;
}

std::unique_ptr<pcsim::WaveClient> OpenRenderClient(SimMachine& machine, uint16_t channels, uint32_t sampleRate,
                                                    std::string* error) {
  NTSTATUS status = STATUS_UNSUCCESSFUL;
  auto filter = pcsim::KsHandle::OpenFilterOnDevice(machine.AdapterDevice(), u"AA_Wave", &status);
  if (!filter) {
    *error = "the wave filter did not open (status " + std::to_string(status) + ")";
    return nullptr;
  }
  ULONG pinId = 0;
  if (!FindRenderPin(*filter, &pinId)) {
    *error = "the wave filter has no render pin";
    return nullptr;
  }
  filter.reset();
  std::vector<uint8_t> format = pcsim::PcmDataFormat(channels, sampleRate, 16, channels > 2);
  auto client = pcsim::WaveClient::OpenOnDevice(machine.AdapterDevice(), u"AA_Wave", pinId,
                                                reinterpret_cast<const KSDATAFORMAT*>(format.data()), &status);
  if (!client) {
    *error = "the render pin refused " + std::to_string(channels) + " channels at " + std::to_string(sampleRate) +
             " Hz (status " + std::to_string(status) + ")";
  }
  return client;
}

namespace {

// The device's record decoded into WAVE channel order.
ktest::WavAudio DecodeRecord(const ksim::usb::OutRecord& record, const FamilyChoice& family, uint16_t channels,
                             std::vector<double>* peakDb) {
  ktest::WavAudio out;
  out.sampleRate = record.sampleRate;
  out.channels = channels;
  out.format = ktest::WavSampleFormat::kInt16;
  const size_t frames = record.slots.empty() ? 0 : record.slots[0].size();
  out.samples.assign(frames * channels, 0.0);
  if (peakDb != nullptr) peakDb->assign(channels, -200.0);
  const double scale = record.bits != 0 ? std::ldexp(1.0, -static_cast<int>(record.bits - 1)) : 0.0;
  for (uint16_t c = 0; c < channels; ++c) {
    const int slot = c < family.slotOfWaveChannel.size() ? family.slotOfWaveChannel[c] : -1;
    if (slot < 0 || static_cast<size_t>(slot) >= record.slots.size()) continue;
    double peak = 0;
    const std::vector<int32_t>& samples = record.slots[slot];
    for (size_t n = 0; n < frames && n < samples.size(); ++n) {
      const double v = samples[n] * scale;
      out.samples[n * channels + c] = v;
      peak = std::max(peak, std::fabs(v));
    }
    if (peakDb != nullptr && peak > 0) (*peakDb)[c] = 20.0 * std::log10(peak);
  }
  return out;
}

}  // namespace

ktest::WavAudio DecodeDeviceOutput(SimMachine& machine, const FamilyChoice& family, uint16_t channels,
                                   std::vector<double>* peakDb) {
  return DecodeRecord(machine.Device().Out(kRenderEndpoint), family, channels, peakDb);
}

bool RunRender(SimMachine& machine, const FamilyChoice& family, const RenderSettings& settings,
               const std::function<void(double, double)>& progress, RenderReport* report, std::string* error) {
  const ktest::WavAudio& input = settings.input;
  if (input.channels == 0 || input.channels > 8 || input.sampleRate == 0) {
    *error = "the input has no channels or no sample rate";
    return false;
  }
  if (input.channels > family.maxChannels) {
    *error = "the " + family.name + " device plays at most " + std::to_string(family.maxChannels) + " channels";
    return false;
  }
  auto client = OpenRenderClient(machine, input.channels, input.sampleRate, error);
  if (!client) return false;
  std::vector<uint8_t> pcm = Pcm16(input);
  const uint64_t pcmBytes = pcm.size();
  client->SetSource(pcsim::BufferSource(std::move(pcm), false));
  machine.Device().ClearOut(kRenderEndpoint);
  NTSTATUS status = client->SetState(KSSTATE_RUN);
  if (!NT_SUCCESS(status)) {
    *error = "the render pin did not start (status " + std::to_string(status) + ")";
    return false;
  }

  const ksim::Interval start = ksim::Now();
  const double inputSeconds = static_cast<double>(input.Frames()) / input.sampleRate;
  const double total = inputSeconds + settings.tailSeconds;
  const ksim::Interval step = std::chrono::milliseconds(10);
  double nextProgress = 0;
  // Underruns count while the program still had data; the tail after it is silence by design.
  pcsim::StreamCounters whilePlaying = client->Counters();
  bool drained = false;
  for (;;) {
    ksim::Advance(step);
    if (!drained) {
      whilePlaying = client->Counters();
      drained = whilePlaying.ClientBytes >= pcmBytes;
    }
    const double elapsed = Seconds(ksim::Now() - start);
    if (progress && settings.progressEvery > 0 && elapsed >= nextProgress) {
      progress(elapsed, std::min(1.0, elapsed / total));
      nextProgress += settings.progressEvery;
    }
    if (elapsed >= total) break;
  }
  pcsim::StreamCounters counters = client->Counters();
  client->SetState(KSSTATE_STOP);
  client.reset();
  ksim::RunUntilIdle();

  report->framesPlayed = counters.ClientBytes / (2ull * input.channels);
  report->underruns = whilePlaying.Underruns;
  report->starvations = whilePlaying.Starvations;
  report->virtualSeconds = Seconds(ksim::Now() - start);
  {
    // One copy of what the device received serves the format and the decoding.
    const ksim::usb::OutRecord record = machine.Device().Out(kRenderEndpoint);
    report->deviceRate = record.sampleRate;
    report->deviceBits = record.bits;
    report->deviceChannels = record.channels;
    // Bursts are only whole as the S/PDIF pair: that pair is the output then.
    const uint16_t channels = CarriesDigitalBursts(machine) ? 2 : input.channels;
    report->output = DecodeRecord(record, family, channels, &report->peakDb);
  }
  if (report->output.sampleRate == 0) report->output.sampleRate = input.sampleRate;
  report->deviceFrames = report->output.Frames();
  return true;
}

}  // namespace kestrel::sim
