// A winmm stream or DirectSound's mix in a program of kestrel-host: the
// frames are made here, in the program (a wave handle's converted, or the
// buffers mixed as Windows' DirectSound does), and handed to the machine's
// audio engine (which mixes every program's streams into the device's render
// pin) through a shared ring (hostlink/render_streams.h). A feeder thread keeps the ring a
// little ahead of what the engine has taken, so the machine's clock, not this
// program's, paces the stream. The feeder is a thread of the program (its
// looks are waits on the program's clock), so where the program shares the
// machine's stepped clock it keeps up with every step.
#pragma once
#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "audio/render_engine.h"

namespace hostlink {
class Link;
class RenderRing;
}  // namespace hostlink

namespace w32::audio {

class RemoteRender {
 public:
  // Frames the feeder keeps queued ahead of the engine, in milliseconds.
  static constexpr ULONG kLeadMs = 80;

  // Joins the engine of the wave filter's pin, mixing `source` at the engine's
  // rate and channels (`channels` is what the program would like); null when
  // the machine refuses.
  static std::unique_ptr<RemoteRender> Open(const std::u16string& filterLink, ULONG pinId, WORD channels,
                                         w32::winmm::EngineStream* source);
  // Stops the feeder and leaves the engine; `source` is not called after it.
  ~RemoteRender();
  RemoteRender(const RemoteRender&) = delete;
  RemoteRender& operator=(const RemoteRender&) = delete;

  // Runs the engine's pin; false when the machine refuses.
  bool Start();

 private:
  RemoteRender() = default;
  static DWORD WINAPI Feed(LPVOID self);

  std::shared_ptr<hostlink::Link> m_Link;
  uint64_t m_Stream = 0;
  std::unique_ptr<hostlink::RenderRing> m_Ring;
  w32::winmm::EngineStream* m_Source = nullptr;
  std::vector<double> m_Chunk;
  HANDLE m_Stop = nullptr;
  HANDLE m_Feeder = nullptr;
};

}  // namespace w32::audio
