// The system audio engine's capture side for one endpoint: the driver's one
// capture pin, recording 16-bit stereo at 48 kHz, handed in each service
// pass to every stream that records from it.
#pragma once
#include <windows.h>
#include <pcsim/ks_client.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace w32::audio {

// Something that records from the engine: it takes `frames` interleaved
// frames (`channels` wide, 16-bit, at `rate`) in the service pass.
class CaptureSink {
 public:
  virtual void Take(const int16_t* samples, size_t frames, WORD channels, DWORD rate) = 0;

 protected:
  ~CaptureSink() = default;
};

class CaptureEngine {
 public:
  static constexpr WORD kChannels = 2;
  static constexpr DWORD kRate = 48000;
  // The engine of the wave filter's capture pin, opened on first use; null
  // when the pin cannot be opened.
  static std::shared_ptr<CaptureEngine> For(const std::u16string& filterLink, ULONG pinId);
  ~CaptureEngine();

  void Add(CaptureSink* sink);
  void Remove(CaptureSink* sink);
  // Runs the pin (once); false when the device is gone.
  bool Run();

 private:
  CaptureEngine() = default;
  void Fill(const UCHAR* data, ULONG bytes);

  std::unique_ptr<pcsim::WaveClient> m_Client;
  bool m_Running = false;
  std::mutex m_Lock;  // the sinks and the hand-out
  std::vector<CaptureSink*> m_Sinks;
};

}  // namespace w32::audio
