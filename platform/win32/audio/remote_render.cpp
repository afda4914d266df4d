// The program's side of a render stream (winmm's or DirectSound's) into kestrel-host's engine.
#include "audio/remote_render.h"

#include <hostlink/hostlink.h>
#include <hostlink/render_streams.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "kernel32/device_io.h"

namespace w32::audio {

std::unique_ptr<RemoteRender> RemoteRender::Open(const std::u16string& filterLink, ULONG pinId, WORD channels,
                                           w32::winmm::EngineStream* source) {
  std::shared_ptr<hostlink::Link> link = w32::detail::SharedNamespaceLink();
  if (link == nullptr || source == nullptr) return nullptr;
  hostlink::RenderStreamInfo info;
  if (link->OpenRenderStream(filterLink, pinId, channels, &info) != 0) return nullptr;
  std::unique_ptr<hostlink::RenderRing> ring = hostlink::RenderRing::Map(info.RingFd, info.Channels, info.Rate,
                                                                          info.Frames);
  close(info.RingFd);
  if (!ring || ring->Frames() < ring->Rate() * kLeadMs / 1000 * 2) {
    link->CloseRenderStream(info.Stream);
    return nullptr;
  }
  std::unique_ptr<RemoteRender> mix(new RemoteRender);
  mix->m_Link = std::move(link);
  mix->m_Stream = info.Stream;
  mix->m_Ring = std::move(ring);
  mix->m_Source = source;
  mix->m_Chunk.resize(static_cast<size_t>(mix->m_Ring->Rate() / 200) * mix->m_Ring->Channels());
  mix->m_Feeder = std::thread([raw = mix.get()] { raw->Feed(); });
  return mix;
}

RemoteRender::~RemoteRender() {
  {
    std::lock_guard<std::mutex> guard(m_Lock);
    m_Stop = true;
  }
  m_Wake.notify_all();
  if (m_Feeder.joinable()) m_Feeder.join();
  m_Link->CloseRenderStream(m_Stream);
}

bool RemoteRender::Start() { return m_Link->StartRenderStream(m_Stream) == 0; }

void RemoteRender::Feed() {
  const uint32_t channels = m_Ring->Channels();
  const uint32_t rate = m_Ring->Rate();
  const uint64_t lead = uint64_t{rate} * kLeadMs / 1000;
  const uint32_t chunk = static_cast<uint32_t>(m_Chunk.size() / channels);
  std::unique_lock<std::mutex> lock(m_Lock);
  while (!m_Stop) {
    lock.unlock();
    for (uint64_t queued = m_Ring->Queued(); queued < lead; queued = m_Ring->Queued()) {
      const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(chunk, lead - queued));
      std::fill(m_Chunk.begin(), m_Chunk.begin() + size_t{n} * channels, 0.0);
      m_Source->MixInto(m_Chunk.data(), n, channels, rate);
      if (m_Ring->Write(m_Chunk.data(), n) != n) break;
    }
    lock.lock();
    // The engine takes a service pass's worth at a time; looking again soon keeps the lead.
    m_Wake.wait_for(lock, std::chrono::milliseconds(2), [this] { return m_Stop; });
  }
}

}  // namespace w32::audio
