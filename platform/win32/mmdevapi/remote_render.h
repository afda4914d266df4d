// A shared-mode render stream of a program of kestrel-host: the program's
// buffer is the ring the machine's engine plays from (hostlink/
// render_streams.h), so what the program releases waits there and the padding
// is what the engine has not taken yet, as with Windows' own engine. A thread
// of the program (its looks are waits on the program's clock) watches the
// ring and sets the client's event as the engine takes frames.
#pragma once
#include <windows.h>

#include <memory>
#include <mutex>
#include <string>

namespace hostlink {
class Link;
class RenderRing;
}  // namespace hostlink

namespace w32::audio {

class RemoteRenderStream {
 public:
  // Joins the engine of the wave filter's render pin with `channels` (the
  // engine may run others); null when the machine refuses.
  static std::unique_ptr<RemoteRenderStream> Open(const std::u16string& waveLink, ULONG pin, WORD channels);
  ~RemoteRenderStream();
  RemoteRenderStream(const RemoteRenderStream&) = delete;
  RemoteRenderStream& operator=(const RemoteRenderStream&) = delete;

  DWORD Rate() const;
  WORD Channels() const;  // the ring's, which Write fills
  UINT32 Frames() const;
  UINT32 Queued() const;
  // Appends frames of the ring's channels (full scale 1.0); returns how many fitted.
  UINT32 Write(const double* samples, UINT32 frames);
  // Runs the engine's pin (once) and lets the engine take from the ring.
  bool Start();
  // The engine takes nothing until Start again.
  void Pause();
  // The event set each time the engine has taken frames (null: none).
  void SetEvent(HANDLE event);

 private:
  RemoteRenderStream() = default;
  static DWORD WINAPI Watch(LPVOID self);

  std::shared_ptr<hostlink::Link> m_Link;
  uint64_t m_Stream = 0;
  std::unique_ptr<hostlink::RenderRing> m_Ring;
  bool m_PinStarted = false;
  mutable std::mutex m_Lock;  // the ring's writing side and the watcher's state
  HANDLE m_Event = nullptr;
  uint64_t m_Written = 0;  // frames put in the ring
  HANDLE m_Stop = nullptr;
  HANDLE m_Watcher = nullptr;
};

}  // namespace w32::audio
