// The program's side of a render stream (winmm's or DirectSound's) into kestrel-host's engine.
#include "audio/remote_render.h"

#include <hostlink/hostlink.h>
#include <hostlink/render_streams.h>
#include <unistd.h>

#include <algorithm>

#include "base/device_io.h"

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
  mix->m_Stop = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (mix->m_Stop != nullptr) mix->m_Feeder = CreateThread(nullptr, 0, Feed, mix.get(), 0, nullptr);
  if (mix->m_Feeder == nullptr) return nullptr;  // the stream leaves the engine
  return mix;
}

RemoteRender::~RemoteRender() {
  if (m_Feeder != nullptr) {
    SetEvent(m_Stop);
    WaitForSingleObject(m_Feeder, INFINITE);
    CloseHandle(m_Feeder);
  }
  if (m_Stop != nullptr) CloseHandle(m_Stop);
  m_Link->CloseRenderStream(m_Stream);
}

bool RemoteRender::Start() { return m_Link->StartRenderStream(m_Stream) == 0; }

DWORD WINAPI RemoteRender::Feed(LPVOID self) {
  auto* mix = static_cast<RemoteRender*>(self);
  hostlink::RenderRing& ring = *mix->m_Ring;
  const uint32_t channels = ring.Channels();
  const uint32_t rate = ring.Rate();
  const uint64_t lead = uint64_t{rate} * kLeadMs / 1000;
  const uint32_t chunk = static_cast<uint32_t>(mix->m_Chunk.size() / channels);
  // The engine takes a service pass's worth at a time; looking again soon keeps the lead.
  do {
    for (uint64_t queued = ring.Queued(); queued < lead; queued = ring.Queued()) {
      const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(chunk, lead - queued));
      std::fill(mix->m_Chunk.begin(), mix->m_Chunk.begin() + size_t{n} * channels, 0.0);
      mix->m_Source->MixInto(mix->m_Chunk.data(), n, channels, rate);
      if (ring.Write(mix->m_Chunk.data(), n) != n) break;
    }
  } while (WaitForSingleObject(mix->m_Stop, 2) == WAIT_TIMEOUT);
  return 0;
}

}  // namespace w32::audio
