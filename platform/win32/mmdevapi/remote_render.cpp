// The program's side of a shared-mode render stream into kestrel-host's engine.
#include "mmdevapi/remote_render.h"

#include <hostlink/hostlink.h>
#include <hostlink/render_streams.h>
#include <unistd.h>


#include "audio/ks_filter.h"

namespace w32::audio {

// Runs in order: connect, open the host stream, then map its ring. A failure after the host stream
// is open closes that stream again.
std::unique_ptr<RemoteRenderStream> RemoteRenderStream::Open(const std::u16string& waveLink, ULONG pin,
                                                             WORD channels) {
  std::shared_ptr<hostlink::Link> link = HostLink();
  if (link == nullptr) return nullptr;
  hostlink::RenderStreamInfo info;
  if (link->OpenRenderStream(waveLink, pin, channels, &info) != 0) return nullptr;
  std::unique_ptr<hostlink::RenderRing> ring =
      hostlink::RenderRing::Map(info.RingFd, info.Channels, info.Rate, info.Frames);
  // Closed on both paths, mapped or not, so the descriptor never outlives Open.
  close(info.RingFd);
  if (!ring) {
    link->CloseRenderStream(info.Stream);
    return nullptr;
  }
  // Held until the client starts: the engine takes nothing the program pre-filled before then.
  ring->SetPaused(true);
  std::unique_ptr<RemoteRenderStream> stream(new RemoteRenderStream);
  stream->m_Link = std::move(link);
  stream->m_Stream = info.Stream;
  stream->m_Ring = std::move(ring);
  stream->m_Stop = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  // The watcher is started only if the stop event exists.
  if (stream->m_Stop != nullptr) stream->m_Watcher = CreateThread(nullptr, 0, Watch, stream.get(), 0, nullptr);
  if (stream->m_Watcher == nullptr) return nullptr;  // the stream leaves the engine
  return stream;
}

// Stops and joins the watcher before closing its stop event and the host stream, because the
// watcher still reads the ring under the lock.
RemoteRenderStream::~RemoteRenderStream() {
  if (m_Watcher != nullptr) {
    ::SetEvent(m_Stop);
    WaitForSingleObject(m_Watcher, INFINITE);
    CloseHandle(m_Watcher);
  }
  if (m_Stop != nullptr) CloseHandle(m_Stop);
  m_Link->CloseRenderStream(m_Stream);
}

DWORD RemoteRenderStream::Rate() const { return m_Ring->Rate(); }
WORD RemoteRenderStream::Channels() const { return static_cast<WORD>(m_Ring->Channels()); }
UINT32 RemoteRenderStream::Frames() const { return m_Ring->Frames(); }

UINT32 RemoteRenderStream::Queued() const {
  std::lock_guard<std::mutex> guard(m_Lock);
  return static_cast<UINT32>(m_Ring->Queued());
}

UINT32 RemoteRenderStream::Write(const double* samples, UINT32 frames) {
  std::lock_guard<std::mutex> guard(m_Lock);
  const UINT32 n = m_Ring->Write(samples, frames);
  m_Written += n;
  return n;
}

// The host pin is started once, and later Starts only unpause the ring. If the host refuses, the
// ring stays paused and the next Start tries again.
bool RemoteRenderStream::Start() {
  if (!m_PinStarted) {
    if (m_Link->StartRenderStream(m_Stream) != 0) return false;
    m_PinStarted = true;
  }
  m_Ring->SetPaused(false);
  return true;
}

void RemoteRenderStream::Pause() { m_Ring->SetPaused(true); }

void RemoteRenderStream::SetEvent(HANDLE event) {
  std::lock_guard<std::mutex> guard(m_Lock);
  m_Event = event;
}

DWORD WINAPI RemoteRenderStream::Watch(LPVOID self) {
  // The engine's passes come on the machine's clock, not this program's: look
  // often and tell the client whenever the engine took frames.
  auto* stream = static_cast<RemoteRenderStream*>(self);
  uint64_t lastTaken = 0;
  do {
    std::lock_guard<std::mutex> guard(stream->m_Lock);
    // Frames the engine has consumed: for example, written 4800 and queued 1200 gives 3600 taken.
    // The event fires only when this has grown since the last look.
    const uint64_t taken = stream->m_Written - stream->m_Ring->Queued();
    if (taken > lastTaken && stream->m_Event != nullptr) ::SetEvent(stream->m_Event);
    lastTaken = taken;
  } while (WaitForSingleObject(stream->m_Stop, 1) == WAIT_TIMEOUT);
  return 0;
}

}  // namespace w32::audio
