// The system audio engine's capture side for one endpoint: the driver's one
// capture pin, recording 16-bit stereo at 48 kHz, handed in each service
// pass to every stream that records from it. In a program of kestrel-host the
// engine is kestrel-host's: what it records comes through a shared ring and
// is handed on here as it arrives.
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

class RemoteCapture;

class CaptureEngine {
 public:
  static constexpr WORD kChannels = 2;
  static constexpr DWORD kRate = 48000;
  // The engine of the wave filter's capture pin, opened on first use; null
  // when the pin cannot be opened. `onMachine`: the pin itself even in a
  // program of kestrel-host (the machine's side of a program's stream).
  static std::shared_ptr<CaptureEngine> For(const std::u16string& filterLink, ULONG pinId, bool onMachine = false);
  ~CaptureEngine();

  void Add(CaptureSink* sink);
  void Remove(CaptureSink* sink);
  // Runs the pin (once); false when the device is gone.
  bool Run();

 private:
  CaptureEngine();
  friend class RemoteCapture;
  void Fill(const UCHAR* data, ULONG bytes);

  std::unique_ptr<pcsim::WaveClient> m_Client;  // the pin, or
  std::unique_ptr<RemoteCapture> m_Remote;      // kestrel-host's engine, in a program of it
  bool m_Running = false;
  std::mutex m_RemoteLock;  // a remote engine's start
  std::mutex m_Lock;  // the sinks and the hand-out
  std::vector<CaptureSink*> m_Sinks;
};

// The engine of this process records for kestrel-host's programs too.
void ServeProgramCapture();

}  // namespace w32::audio
