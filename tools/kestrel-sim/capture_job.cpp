// The capture road, run from the device's capture endpoint up to a program.
#include "tools/kestrel-sim/capture_job.h"

#include <ks.h>
#include <ksmedia.h>
#include <ksim/clock.h>
#include <pcsim/ks_client.h>

#include <algorithm>
#include <chrono>
#include <cmath>

#include "tools/kestrel-sim/render_job.h"

namespace kestrel::sim {
namespace {

// The first pin that hands data to a program (a sink with data flowing out).
bool FindCapturePin(pcsim::KsHandle& filter, ULONG* pinId) {
  // Asks the filter for its pin count first; if that query fails, the search ends with false and
  // *pinId is left untouched.
  ULONG pins = 0;
  if (!NT_SUCCESS(filter.Property(KSPROPSETID_Pin, KSPROPERTY_PIN_CTYPES, KSPROPERTY_TYPE_GET, &pins, sizeof(pins)))) {
    return false;
  }
  // A pin whose dataflow or communication query fails is skipped rather than ending the search.
  // The lowest pin id that matches is the one returned.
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
    if (flow == KSPIN_DATAFLOW_OUT && communication == KSPIN_COMMUNICATION_SINK) {
      *pinId = p;
      return true;
    }
  }
  return false;
}

// Converts a virtual-clock interval to fractional seconds; for example, 10 ms gives 0.01.
double Seconds(ksim::Interval d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

std::unique_ptr<pcsim::WaveClient> OpenCaptureClient(SimMachine& machine, uint32_t sampleRate, std::string* error) {
  NTSTATUS status = STATUS_UNSUCCESSFUL;
  auto filter = pcsim::KsHandle::OpenFilterOnDevice(machine.AdapterDevice(), u"AA_Wave", &status);
  if (!filter) {
    *error = "the wave filter did not open (status " + std::to_string(status) + ")";
    return nullptr;
  }
  ULONG pinId = 0;
  if (!FindCapturePin(*filter, &pinId)) {
    *error = "the wave filter has no capture pin (the device does not record)";
    return nullptr;
  }
  // The filter handle was needed only for the property queries, so it is released before the pin
  // is opened by the same filter name.
  filter.reset();
  std::vector<uint8_t> format = pcsim::PcmDataFormat(2, sampleRate, 16, false);
  auto client = pcsim::WaveClient::OpenOnDevice(machine.AdapterDevice(), u"AA_Wave", pinId,
                                                reinterpret_cast<const KSDATAFORMAT*>(format.data()), &status);
  // On failure the null client is returned with *error set; on success *error is left as it was.
  if (!client) {
    *error = "the capture pin refused stereo at " + std::to_string(sampleRate) + " Hz (status " +
             std::to_string(status) + ")";
  }
  return client;
}

void FeedDeviceInput(SimMachine& machine, const ktest::WavAudio& audio) {
  std::vector<int32_t> samples(audio.samples.size());
  for (size_t i = 0; i < samples.size(); ++i) {
    // Scales each sample to the 16-bit range, rounds it, then clamps it. For example, 0.5 gives
    // 16384, -1.0 gives -32768, and 1.0 gives 32768, which is clamped to 32767.
    samples[i] = static_cast<int32_t>(std::clamp(std::round(audio.samples[i] * 32768.0), -32768.0, 32767.0));
  }
  machine.Device().SetInSource(kCaptureEndpoint,
                               ksim::usb::MakeBufferSource(std::move(samples), audio.channels, false));
}

ktest::WavAudio FromPcm16(const std::vector<uint8_t>& bytes, uint32_t sampleRate, uint16_t channels) {
  ktest::WavAudio audio;
  audio.sampleRate = sampleRate;
  audio.channels = channels;
  audio.format = ktest::WavSampleFormat::kInt16;
  // There are two bytes per sample, so an odd trailing byte is dropped.
  audio.samples.resize(bytes.size() / 2);
  for (size_t i = 0; i < audio.samples.size(); ++i) {
    // The low byte comes first, and the cast to int16 restores the sign. For example, bytes 0x00
    // 0x80 give -32768, which becomes -1.0.
    const auto v = static_cast<int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    audio.samples[i] = v / 32768.0;
  }
  return audio;
}

bool RunCapture(SimMachine& machine, const CaptureSettings& settings,
                const std::function<void(double, double)>& progress, CaptureReport* report, std::string* error) {
  const ktest::WavAudio& input = settings.input;
  // The non-zero rate check also protects the division that computes total below.
  if (input.channels != 2 || input.sampleRate == 0) {
    *error = "the capture input must be a stereo WAV file";
    return false;
  }
  auto client = OpenCaptureClient(machine, settings.pinRate, error);
  if (!client) return false;
  // Shared so the bytes stay readable here after the client that holds the sink has been reset.
  auto captured = std::make_shared<std::vector<uint8_t>>();
  client->SetSink(pcsim::BufferSink(captured));
  // The input is fed before the pin runs, so the first data the device produces comes from it.
  FeedDeviceInput(machine, input);
  NTSTATUS status = client->SetState(KSSTATE_RUN);
  if (!NT_SUCCESS(status)) {
    *error = "the capture pin did not start (status " + std::to_string(status) + ")";
    return false;
  }
  const ksim::Interval start = ksim::Now();
  // The run length is the input's length plus the tail. For example, 96000 frames at 48000 Hz with
  // a 0.1 tail gives 2.1 virtual seconds.
  const double total = static_cast<double>(input.Frames()) / input.sampleRate + settings.tailSeconds;
  double nextProgress = 0;
  for (;;) {
    // Each step moves the virtual clock 10 ms, so the loop ends at most one step after total is
    // reached or stop returns true.
    ksim::Advance(std::chrono::milliseconds(10));
    const double elapsed = Seconds(ksim::Now() - start);
    // nextProgress starts at 0, so the first step reports. With progressEvery 0.5, later calls
    // come at the first steps past 0.5, 1.0 and so on. The last step can pass total, so the
    // fraction is capped at 1.
    if (progress && settings.progressEvery > 0 && elapsed >= nextProgress) {
      progress(elapsed, std::min(1.0, elapsed / total));
      nextProgress += settings.progressEvery;
    }
    if (elapsed >= total || (settings.stop && settings.stop())) break;
  }
  // Stopping, dropping the client and running until idle let the last data reach captured before
  // it is decoded.
  client->SetState(KSSTATE_STOP);
  client.reset();
  ksim::RunUntilIdle();

  report->virtualSeconds = Seconds(ksim::Now() - start);
  report->output = FromPcm16(*captured, settings.pinRate, 2);
  report->framesCaptured = report->output.Frames();
  // -200 stands in for a silent channel, since log10(0) is -inf. Only non-zero samples raise it.
  report->peakDb.assign(2, -200.0);
  for (size_t i = 0; i < report->output.samples.size(); ++i) {
    const double a = std::abs(report->output.samples[i]);
    // In interleaved stereo, even indices are left and odd indices are right. A sample of 1.0
    // gives 0 dB, and 0.5 gives about -6.0 dB.
    if (a > 0) report->peakDb[i % 2] = std::max(report->peakDb[i % 2], 20.0 * std::log10(a));
  }
  return true;
}

}  // namespace kestrel::sim
