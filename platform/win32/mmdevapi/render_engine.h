// The system audio engine's render side for one endpoint: from Vista on a
// driver offers one render pin, which every stream of every program shares.
// The engine owns that pin and, in the port's service pass, sums what each
// stream adds at the engine's format (16-bit PCM at 48 kHz, the channels of
// the first stream that opened it, else stereo).
#pragma once
#include <windows.h>
#include <pcsim/ks_client.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace w32::audio {

// Something the engine mixes: it adds `frames` frames at `rate` into `mix`
// (interleaved, `channels` wide), in the service pass, under the engine's lock.
class EngineStream {
 public:
  virtual void MixInto(double* mix, size_t frames, WORD channels, DWORD rate) = 0;

 protected:
  ~EngineStream() = default;
};

class RenderEngine {
 public:
  // The engine of the wave filter's render pin, opened on first use (with
  // `channels` if the pin takes them); null when the pin cannot be opened.
  static std::shared_ptr<RenderEngine> For(const std::u16string& filterLink, ULONG pinId, WORD channels);
  // The running engine's channels, or 0 when none runs for that filter.
  static WORD RunningChannels(const std::u16string& filterLink);
  ~RenderEngine();

  void Add(EngineStream* stream);
  void Remove(EngineStream* stream);
  // Runs the pin (once); false when the device is gone.
  bool Run();
  WORD Channels() const { return m_Channels; }
  DWORD Rate() const { return m_Rate; }
  pcsim::WaveClient& Client() { return *m_Client; }

 private:
  RenderEngine() = default;
  ULONG Fill(UCHAR* data, ULONG bytes);

  std::unique_ptr<pcsim::WaveClient> m_Client;
  std::u16string m_Link;
  WORD m_Channels = 2;
  DWORD m_Rate = 48000;
  bool m_Running = false;
  std::mutex m_Lock;  // the streams and the mixing
  std::vector<EngineStream*> m_Streams;
  std::vector<double> m_Scratch;
};

}  // namespace w32::audio
