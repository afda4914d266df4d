// The render road, run from a program's side down to the device's endpoint.
#include "tools/kestrel-sim/render_job.h"
#include "tools/kestrel-sim/sim_settings.h"

#include <ks.h>
#include <ksim/clock.h>
#include <ksim/usb_device.h>
#include <pcsim/ks_client.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>

#include "tools/common/wav_stream.h"

namespace kestrel::sim {
namespace {

constexpr uint8_t kRenderEndpoint = 0x01;
// Audio kept ready for the pin, and read from the input at a time.
constexpr double kQueueSeconds = 0.5;
constexpr size_t kReadFrames = 4096;

double Seconds(ksim::Interval d) { return std::chrono::duration<double>(d).count(); }

// PCM waiting for the pin: the main loop fills it between clock steps, the
// port's service drains it.
class PcmQueue {
 public:
  void Append(const std::vector<uint8_t>& bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (read_ > 0 && read_ == bytes_.size()) {
      bytes_.clear();
      read_ = 0;
    }
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
  }
  ULONG Take(UCHAR* data, ULONG bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    const size_t n = std::min<size_t>(bytes, bytes_.size() - read_);
    if (n == 0) return 0;
    std::memcpy(data, bytes_.data() + read_, n);
    read_ += n;
    // Drop what was taken once it is the larger part, so the queue stays small.
    if (read_ > bytes_.size() / 2) {
      bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(read_));
      read_ = 0;
    }
    return static_cast<ULONG>(n);
  }
  size_t Waiting() {
    std::lock_guard<std::mutex> lock(mutex_);
    return bytes_.size() - read_;
  }

 private:
  std::mutex mutex_;
  std::vector<uint8_t> bytes_;
  size_t read_ = 0;
};

}  // namespace

uint32_t PinBitsFor(const ktest::WavFormat& input, const PlayableFormats& playable) {
  const uint32_t wanted = input.format == ktest::WavSampleFormat::kInt16 ? 16 : 24;
  return std::clamp(wanted, std::max(playable.minBits, 16u), std::min(std::max(playable.maxBits, 16u), 24u));
}

std::vector<int32_t> DecodeBlock(const ksim::usb::OutRecord& record, const ChannelPlacement& placement,
                                 uint32_t bits) {
  const size_t frames = record.slots.empty() ? 0 : record.slots[0].size();
  const size_t channels = placement.deviceChannel.size();
  std::vector<int32_t> out(frames * channels, 0);
  const int shift = static_cast<int>(record.bits) - static_cast<int>(bits);
  for (size_t c = 0; c < channels; ++c) {
    const int slot = placement.deviceChannel[c];
    if (slot < 0 || static_cast<size_t>(slot) >= record.slots.size()) continue;
    const std::vector<int32_t>& samples = record.slots[static_cast<size_t>(slot)];
    for (size_t n = 0; n < frames && n < samples.size(); ++n) {
      const int32_t v = samples[n];
      out[n * channels + c] = shift > 0 ? (v >> shift) : shift < 0 ? static_cast<int32_t>(static_cast<uint32_t>(v) << -shift) : v;
    }
  }
  return out;
}

ChannelPlacement DeviceChannels(uint16_t count) {
  ChannelPlacement placement;
  placement.channels = count;
  for (uint16_t c = 0; c < count; ++c) placement.deviceChannel.push_back(c);
  return placement;
}

ktest::WavAudio DecodeRecord(const ksim::usb::OutRecord& record, const ChannelPlacement& placement) {
  ktest::WavAudio out;
  out.sampleRate = record.sampleRate;
  out.channels = placement.channels;
  out.channelMask = placement.channelMask;
  for (int32_t v : DecodeBlock(record, placement, 16)) out.samples.push_back(v / 32768.0);
  return out;
}

ktest::WavAudio PlayAndDecode(SimMachine& machine, const ktest::WavAudio& input, double seconds, std::string* error,
                              ChannelPlacement* placement) {
  auto client = OpenRenderClient(machine, input.channels, input.sampleRate, error, 16, input.channelMask);
  if (!client) return {};
  client->SetSource(pcsim::BufferSource(Pcm16(input), false));
  machine.Device().ClearOut(kRenderEndpoint);
  ChannelPlacement placed;
  if (!NT_SUCCESS(client->SetState(KSSTATE_RUN)) ||
      !ReadChannelPlacement(machine, *client, input.channels, input.channelMask, &placed, error)) {
    if (error->empty()) *error = "the render pin did not start";
    return {};
  }
  ksim::Advance(std::chrono::duration_cast<ksim::Interval>(std::chrono::duration<double>(seconds)));
  client->SetState(KSSTATE_STOP);
  client.reset();
  if (placement != nullptr) *placement = placed;
  return DecodeRecord(machine.Device().Out(kRenderEndpoint), placed);
}

bool RunRender(SimMachine& machine, const PlayableFormats& playable, const RenderSettings& settings,
               const std::function<void(double, double)>& progress, RenderReport* report, std::string* error) {
  PcmInput& input = *settings.input;
  const ktest::WavFormat& format = input.Format();
  const uint32_t pinBits = PinBitsFor(format, playable);
  auto client = OpenRenderClient(machine, format.channels, format.sampleRate, error, pinBits, format.channelMask);
  if (!client) return false;
  auto queue = std::make_shared<PcmQueue>();
  client->SetSource([queue](UCHAR* data, ULONG bytes) { return queue->Take(data, bytes); });

  uint64_t bytesQueued = 0;
  std::vector<double> block;
  std::vector<uint8_t> pcm;
  const size_t target = static_cast<size_t>(kQueueSeconds * format.sampleRate) * format.channels * (pinBits / 8);
  auto refill = [&] {
    while (!input.AtEnd() && queue->Waiting() < target) {
      if (settings.stop && settings.stop()) return;
      if (input.Read(kReadFrames, &block) == 0) continue;
      pcm.clear();
      AppendPcm(block, pinBits, &pcm, &report->clippedSamples);
      bytesQueued += pcm.size();
      queue->Append(pcm);
    }
  };
  try {
    refill();
  } catch (const std::exception& e) {
    *error = e.what();
    return false;
  }
  machine.Device().ClearOut(kRenderEndpoint);
  NTSTATUS status = client->SetState(KSSTATE_RUN);
  if (!NT_SUCCESS(status)) {
    *error = "the render pin did not start (status " + std::to_string(status) + ")";
    return false;
  }
  if (!ReadChannelPlacement(machine, *client, format.channels, format.channelMask, &report->placement, error)) {
    return false;
  }
  if (CarriesDigitalBursts(machine)) {
    // Bursts are only whole as the S/PDIF pair: that pair is the output then.
    report->placement = DeviceChannels(2);
    report->placement.channelMask = 0x3;
  }

  // The output opens before the first step, so an unwritable one costs no work.
  report->pinBits = pinBits;
  report->deviceRate = machine.Device().SampleRate(kRenderEndpoint);
  report->deviceBits = playable.deviceBits;
  report->deviceChannels = playable.deviceChannels;
  const uint32_t outputBits = report->deviceBits > 16 ? 24 : 16;
  ktest::WavFormat outFormat;
  outFormat.format = outputBits == 24 ? ktest::WavSampleFormat::kInt24 : ktest::WavSampleFormat::kInt16;
  outFormat.channels = report->placement.channels;
  outFormat.sampleRate = report->deviceRate != 0 ? report->deviceRate : format.sampleRate;
  outFormat.channelMask = report->placement.channelMask;
  std::unique_ptr<ktest::WavStreamWriter> writer;
  try {
    writer = std::make_unique<ktest::WavStreamWriter>(settings.outputPath, outFormat);
  } catch (const std::exception& e) {
    *error = e.what();
    client->SetState(KSSTATE_STOP);
    return false;
  }

  std::vector<double> peak(report->placement.channels, 0.0);
  const double fullScale = std::ldexp(1.0, static_cast<int>(outputBits) - 1);
  auto drainDevice = [&] {
    const ksim::usb::OutRecord record = machine.Device().TakeOut(kRenderEndpoint);
    const std::vector<int32_t> samples = DecodeBlock(record, report->placement, outputBits);
    const size_t channels = peak.size();
    for (size_t c = 0; c < channels; ++c) {
      int32_t largest = 0;
      for (size_t i = c; i < samples.size(); i += channels) largest = std::max(largest, std::abs(samples[i]));
      peak[c] = std::max(peak[c], largest / fullScale);
    }
    writer->Write(samples);
  };

  const ksim::Interval start = ksim::Now();
  const double knownSeconds =
      input.Frames() ? static_cast<double>(*input.Frames()) / format.sampleRate + settings.tailSeconds : -1.0;
  // Each step costs two host thread switches (the clock's run is handed to
  // the machine and back); 100 ms keeps them few while the queue holds 0.5 s.
  const ksim::Interval step = std::chrono::milliseconds(100);
  // Underruns count while the program still had data; the tail after it is
  // silence by design. The counters are read at the step that takes the last
  // data: near the end the steps shrink to a millisecond, so that step holds
  // one service pass and none of the tail's (the device plays what the pass
  // put in the buffer before it can pass the data). That pass runs short of
  // data because the data ends, so its starvation is not counted either.
  const ksim::Interval finalStep = std::chrono::milliseconds(1);
  const uint64_t bytesPerStep = uint64_t{format.sampleRate} * format.channels * (pinBits / 8) / 5;  // 200 ms
  double nextProgress = 0;
  pcsim::StreamCounters whilePlaying = client->Counters();
  bool drained = false;
  double drainedAt = 0;
  try {
    for (;;) {
      refill();
      if (settings.stop && settings.stop()) {
        report->stopped = true;
        break;
      }
      const bool nearEnd = !drained && input.AtEnd() && whilePlaying.ClientBytes + bytesPerStep >= bytesQueued;
      const pcsim::StreamCounters before = nearEnd ? client->Counters() : whilePlaying;
      ksim::Advance(nearEnd ? finalStep : step);
      drainDevice();
      const double elapsed = Seconds(ksim::Now() - start);
      if (!drained) {
        whilePlaying = client->Counters();
        drained = input.AtEnd() && whilePlaying.ClientBytes >= bytesQueued;
        if (drained && nearEnd) whilePlaying.Starvations = before.Starvations;
        drainedAt = elapsed;
      }
      if (progress && settings.progressEvery > 0 && elapsed >= nextProgress) {
        progress(elapsed, knownSeconds > 0 ? std::min(1.0, elapsed / knownSeconds) : -1.0);
        nextProgress += settings.progressEvery;
      }
      if (drained && elapsed >= drainedAt + settings.tailSeconds) break;
    }
    const pcsim::StreamCounters counters = client->Counters();
    client->SetState(KSSTATE_STOP);
    client.reset();
    ksim::RunUntilIdle();
    drainDevice();
    writer->Finish();
    report->framesPlayed = counters.ClientBytes / (uint64_t{pinBits / 8} * format.channels);
  } catch (const std::exception& e) {
    *error = e.what();
    if (client) client->SetState(KSSTATE_STOP);
    return false;
  }
  report->underruns = whilePlaying.Underruns;
  report->starvations = whilePlaying.Starvations;
  report->virtualSeconds = Seconds(ksim::Now() - start);
  report->deviceFrames = writer->FramesWritten();
  report->peakDb.clear();
  for (double p : peak) report->peakDb.push_back(p > 0 ? 20.0 * std::log10(p) : -200.0);
  return true;
}

}  // namespace kestrel::sim
