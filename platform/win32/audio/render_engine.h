// The system's render engine for one device: a single render pin, opened in
// the format of the stream that started it, into which every program's
// stream is mixed (converted to the pin's rate and channels), as the Windows
// audio engine shares one pin among all shared-mode clients. The pin runs
// from the first start until the last stream leaves.
#pragma once
#include <ks.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "audio/ks_audio_devices.h"
#include "audio/wave_format.h"

namespace pcsim {
class WaveClient;
}

namespace w32::winmm {

class EngineStream {
 public:
  virtual ~EngineStream() = default;
  // Adds up to `frames` frames, in the engine's rate and channels, to `mix`
  // (interleaved, full scale 1.0); returns how many it had. Called from the
  // port's service: must not wait.
  virtual ULONG MixInto(double* mix, ULONG frames, ULONG channels, ULONG rate) = 0;
};

class RenderEngine {
 public:
  // Joins `stream` to the device's engine, opening the pin in `shape` when
  // no engine runs. Null with the pin's status when it refuses the format.
  static std::shared_ptr<RenderEngine> Attach(const KsAudioDevice& device, const WaveShape& shape,
                                              EngineStream* stream, NTSTATUS* status);
  // True when an engine runs on the device (a format query opens no pin then).
  static bool Running(const KsAudioDevice& device);
  // The pin's format of the engine running on the device; false when none runs.
  static bool RunningShape(const KsAudioDevice& device, WaveShape* shape);
  ~RenderEngine();

  // The stream leaves; the service is not in it once this returns.
  void Detach(EngineStream* stream);
  // Runs the pin if it is not running yet.
  void Start();

 private:
  RenderEngine() = default;
  ULONG Fill(UCHAR* data, ULONG bytes);

  std::u16string m_Link;
  WaveShape m_Shape;
  std::unique_ptr<pcsim::WaveClient> m_Client;
  std::mutex m_Lock;  // the streams, against the service
  std::vector<EngineStream*> m_Streams;
  std::vector<double> m_Mix;
  bool m_Running = false;
};

}  // namespace w32::winmm
