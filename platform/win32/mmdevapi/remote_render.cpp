// The program's side of a shared-mode render stream into kestrel-host's engine.
#include "mmdevapi/remote_render.h"

#include <hostlink/hostlink.h>
#include <hostlink/render_streams.h>
#include <unistd.h>

#include <chrono>

#include "audio/ks_filter.h"

namespace w32::audio {

std::unique_ptr<RemoteRenderStream> RemoteRenderStream::Open(const std::u16string& waveLink, ULONG pin,
                                                             WORD channels) {
  std::shared_ptr<hostlink::Link> link = HostLink();
  if (link == nullptr) return nullptr;
  hostlink::RenderStreamInfo info;
  if (link->OpenRenderStream(waveLink, pin, channels, &info) != 0) return nullptr;
  std::unique_ptr<hostlink::RenderRing> ring =
      hostlink::RenderRing::Map(info.RingFd, info.Channels, info.Rate, info.Frames);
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
  stream->m_Watcher = std::thread([raw = stream.get()] { raw->Watch(); });
  return stream;
}

RemoteRenderStream::~RemoteRenderStream() {
  {
    std::lock_guard<std::mutex> guard(m_Lock);
    m_Stop = true;
  }
  m_Wake.notify_all();
  if (m_Watcher.joinable()) m_Watcher.join();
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

void RemoteRenderStream::Watch() {
  // The engine's passes come on the machine's clock, not this program's: look
  // often and tell the client whenever the engine took frames.
  uint64_t lastTaken = 0;
  std::unique_lock<std::mutex> lock(m_Lock);
  while (!m_Stop) {
    const uint64_t taken = m_Written - m_Ring->Queued();
    if (taken > lastTaken && m_Event != nullptr) ::SetEvent(m_Event);
    lastTaken = taken;
    m_Wake.wait_for(lock, std::chrono::milliseconds(1), [this] { return m_Stop; });
  }
}

}  // namespace w32::audio
