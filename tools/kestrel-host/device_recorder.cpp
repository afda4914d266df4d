// The device's render stream as a listener hears it, streamed to WAV files.
#include "tools/kestrel-host/device_recorder.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <span>

#include "tools/kestrel-host/listener_gains.h"
#include "tools/kestrel-sim/render_job.h"

namespace kestrel::host {
namespace {

constexpr uint8_t kRenderEndpoint = 0x01;
// A pause shorter than this is the host's scheduling, not the device idling.
constexpr double kIdleSeconds = 0.1;

double Seconds(ksim::Interval t) { return std::chrono::duration<double>(t).count(); }

std::string NumberedPath(const std::string& path, int number) {
  if (number <= 1) return path;
  const size_t slash = path.find_last_of('/');
  const size_t dot = path.find_last_of('.');
  const bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash);
  const std::string stem = hasExtension ? path.substr(0, dot) : path;
  return stem + "." + std::to_string(number) + (hasExtension ? path.substr(dot) : std::string(".wav"));
}

}  // namespace

DeviceRecorder::DeviceRecorder(sim::SimMachine& machine, std::string path)
    : machine_(machine), path_(std::move(path)) {
  units_ = FeatureUnitsToSpeakers(machine_.Device().Profile().configuration, kRenderEndpoint);
  // Until the device streams, the file takes the format its endpoint plays first.
  const std::vector<ksim::usb::OutRecord> formats = machine_.Device().OutFormats(kRenderEndpoint);
  if (!formats.empty()) {
    channels_ = formats[0].channels;
    bits_ = formats[0].bits > 16 ? 24 : 16;
    if (!formats[0].rates.empty()) rate_ = formats[0].rates[0];
  }
  if (const uint32_t rate = machine_.Device().SampleRate(kRenderEndpoint); rate != 0) rate_ = rate;
  start_ = ksim::Now();
  clocksPerSecond_ = machine_.Device().GetSpeed() == ksim::usb::Speed::High ? 8000 : 1000;
  startClock_ = static_cast<uint64_t>(machine_.Bus().CurrentFrame()) * (clocksPerSecond_ / 1000);
}

double DeviceRecorder::ClockSeconds(uint64_t clock) const {
  return static_cast<double>(static_cast<int64_t>(clock - startClock_)) / clocksPerSecond_;
}

DeviceRecorder::~DeviceRecorder() = default;

bool DeviceRecorder::Open(uint32_t rate, uint32_t channels, uint32_t bits, std::string* error) {
  if (writer_ && !Close(error)) return false;
  rate_ = rate, channels_ = channels, bits_ = bits;
  ktest::WavFormat format;
  format.format = bits_ == 24 ? ktest::WavSampleFormat::kInt24 : ktest::WavSampleFormat::kInt16;
  format.channels = static_cast<uint16_t>(channels_);
  format.sampleRate = rate_;
  const std::string path = NumberedPath(path_, ++files_);
  try {
    writer_ = std::make_unique<ktest::WavStreamWriter>(path, format);
  } catch (const std::exception& e) {
    *error = e.what();
    failed_ = true;
    return false;
  }
  std::printf("record %s from %.3f s: %u Hz, %u channels, %u bits\n", path.c_str(), seconds_, rate_, channels_,
              bits_);
  std::fflush(stdout);
  return true;
}

void DeviceRecorder::WriteSilenceUntil(double seconds) {
  if (!writer_) return;
  const auto frames = static_cast<uint64_t>(std::max(0.0, (seconds - seconds_) * rate_));
  std::vector<int32_t> zeros(size_t{1024} * channels_, 0);
  for (uint64_t left = frames; left > 0;) {
    const uint64_t n = std::min<uint64_t>(left, 1024);
    writer_->Write(std::span<const int32_t>(zeros.data(), n * channels_));
    left -= n;
  }
  seconds_ += static_cast<double>(frames) / rate_;
}

bool DeviceRecorder::Poll(std::string* error) {
  const ksim::usb::OutRecord record = machine_.Device().TakeOut(kRenderEndpoint);
  if (path_.empty() || failed_) return !failed_;
  const double now = Seconds(ksim::Now() - start_);
  const size_t frames = record.slots.empty() ? 0 : record.slots[0].size();
  try {
    if (frames == 0) {
      // Before the first block there is no file yet: it opens in the format
      // the device first streams, with the silence before it.
      // The device idles once the host has nothing on its way to it; a
      // transfer still under way arrives late when the machine's threads
      // run behind the clock, and is written where it belongs.
      const PDEVICE_OBJECT pdo = machine_.DevicePdo();
      const bool underWay = pdo != nullptr && machine_.Bus().PendingTransfers(pdo, kRenderEndpoint) != 0;
      if (writer_ && !underWay && now - seconds_ > kIdleSeconds) {
        WriteSilenceUntil(now);
        continues_ = false;
      }
      return true;
    }
    const uint32_t bits = record.bits > 16 ? 24 : 16;
    const uint32_t rate = record.sampleRate != 0 ? record.sampleRate : rate_;
    if (!writer_ || rate != rate_ || record.channels != channels_ || bits != bits_) {
      if (!Open(rate, record.channels, bits, error)) return false;
    }
    std::vector<int32_t> samples = sim::DecodeBlock(record, sim::DeviceChannels(static_cast<uint16_t>(channels_)), bits_);
    const std::vector<double> gains = ListenerGains(machine_.Device(), units_, channels_);
    const double top = std::ldexp(1.0, static_cast<int>(bits_) - 1);
    for (size_t i = 0; i < samples.size(); ++i) {
      const double v = std::round(samples[i] * gains[i % channels_]);
      samples[i] = static_cast<int32_t>(std::clamp(v, -top, top - 1));
    }
    // Each stretch the device received on consecutive (micro)frames goes
    // where the bus clock puts it: the (micro)frames the host sent nothing
    // in are silence. When the block is taken moves nothing (the machine's
    // threads may run behind its clock), and a stretch that goes on from
    // the last one is written right after it.
    for (size_t r = 0; r < record.runs.size(); ++r) {
      const ksim::usb::OutRecord::Run& run = record.runs[r];
      const uint64_t first = std::min<uint64_t>(run.firstSample, frames);
      const uint64_t end = r + 1 < record.runs.size() ? std::min<uint64_t>(record.runs[r + 1].firstSample, frames) : frames;
      if (!continues_ || run.clock != nextClock_) WriteSilenceUntil(ClockSeconds(run.clock));
      continues_ = true;
      nextClock_ = run.clock + run.packets;
      if (end <= first) continue;
      writer_->Write(std::span<const int32_t>(samples.data() + first * channels_, (end - first) * channels_));
      seconds_ += static_cast<double>(end - first) / rate_;
    }
  } catch (const std::exception& e) {
    *error = e.what();
    failed_ = true;
    return false;
  }
  return true;
}

bool DeviceRecorder::Finish(std::string* error) {
  if (!Poll(error)) return false;
  if (!path_.empty() && !writer_ && files_ == 0) {
    // The device never streamed: the file is silence, as long as the run.
    if (!Open(rate_, channels_, bits_, error)) return false;
    try {
      WriteSilenceUntil(Seconds(ksim::Now() - start_));
    } catch (const std::exception& e) {
      *error = e.what();
      failed_ = true;
      return false;
    }
  }
  return Close(error);
}

bool DeviceRecorder::Close(std::string* error) {
  if (!writer_) return !failed_;
  try {
    writer_->Finish();
  } catch (const std::exception& e) {
    *error = e.what();
    failed_ = true;
  }
  writer_.reset();
  return !failed_;
}

}  // namespace kestrel::host
