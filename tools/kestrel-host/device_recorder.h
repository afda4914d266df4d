// kestrel-host's --record: what a listener at the device's outputs hears,
// written as a WAV file while the machine runs. The render endpoint's stream
// is taken from the device block by block (so memory stays flat), each
// channel scaled by the device's own volume and mute, and the time the
// device receives nothing is written as silence, so a second of the file is
// a second of the machine's clock. A change of the device's format (rate,
// channels, width) finishes the file and goes on in the next one, FILE.2.wav,
// FILE.3.wav, ..., each announced on standard output.
#pragma once
#include <ksim/clock.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tools/common/wav_stream.h"
#include "tools/kestrel-sim/sim_machine.h"

namespace kestrel::host {

class DeviceRecorder {
 public:
  // `path` empty: the device's blocks are taken and dropped, so a long run
  // holds none of them.
  DeviceRecorder(sim::SimMachine& machine, std::string path);
  ~DeviceRecorder();
  DeviceRecorder(const DeviceRecorder&) = delete;
  DeviceRecorder& operator=(const DeviceRecorder&) = delete;

  // Takes what arrived since the last call. False with the reason when the
  // file cannot be written (the recording then stops).
  bool Poll(std::string* error);
  // Takes the rest and finishes the file.
  bool Finish(std::string* error);

 private:
  bool Close(std::string* error);
  bool Open(uint32_t rate, uint32_t channels, uint32_t bits, std::string* error);
  void WriteSilenceUntil(double seconds);
  // The recording's time of a bus (micro)frame.
  double ClockSeconds(uint64_t clock) const;

  sim::SimMachine& machine_;
  std::string path_;
  std::vector<uint8_t> units_;
  ksim::Interval start_{};
  uint64_t startClock_ = 0;  // the bus (micro)frame at start_
  uint32_t clocksPerSecond_ = 1000;
  uint64_t nextClock_ = 0;   // the (micro)frame after the last packet written
  bool continues_ = false;   // the next packet may go on from the last one
  std::unique_ptr<ktest::WavStreamWriter> writer_;
  uint32_t rate_ = 48000, channels_ = 2, bits_ = 16;
  double seconds_ = 0;  // the recording's length so far, across all its files
  int files_ = 0;
  bool failed_ = false;
};

}  // namespace kestrel::host
