// One engine per render filter, shared while any stream holds it.
#include "mmdevapi/render_engine.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>

namespace w32::audio {
namespace {

// Guards the engine map and every engine's Run.
std::mutex g_enginesLock;
std::map<std::u16string, std::weak_ptr<RenderEngine>>& Engines() {
  // Allocated and never freed, so the map is never destroyed during static teardown at exit.
  static auto* engines = new std::map<std::u16string, std::weak_ptr<RenderEngine>>;
  return *engines;
}

}  // namespace

// A live engine for the link is returned whatever channels are asked for. Otherwise it tries the
// requested count, then 2, at 48000 Hz and 16 bits, with the extensible format above 2 channels.
// Asking for 6 and being refused gives a 2-channel engine.
std::shared_ptr<RenderEngine> RenderEngine::For(const std::u16string& filterLink, ULONG pinId, WORD channels) {
  std::lock_guard<std::mutex> guard(g_enginesLock);
  // operator[] inserts an empty weak_ptr for a new link, and it stays expired if both opens fail.
  if (auto engine = Engines()[filterLink].lock()) return engine;
  std::shared_ptr<RenderEngine> engine(new RenderEngine);
  for (WORD tryChannels : {channels, static_cast<WORD>(2)}) {
    std::vector<uint8_t> format = pcsim::PcmDataFormat(tryChannels, 48000, 16, tryChannels > 2);
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    engine->m_Client =
        pcsim::WaveClient::Open(filterLink, pinId, reinterpret_cast<const KSDATAFORMAT*>(format.data()), &status);
    if (engine->m_Client) {
      engine->m_Channels = tryChannels;
      break;
    }
  }
  if (!engine->m_Client) return nullptr;
  engine->m_Link = filterLink;
  // Scratch holds a tenth of a second: at 48000 Hz and 2 channels, 4800 frames, or 9600 doubles.
  engine->m_Scratch.resize(static_cast<size_t>(engine->m_Rate) / 10 * engine->m_Channels);
  RenderEngine* raw = engine.get();
  // A raw pointer avoids an ownership cycle through the client, and the destructor stops the
  // client before releasing it.
  engine->m_Client->SetSource([raw](UCHAR* data, ULONG bytes) { return raw->Fill(data, bytes); });
  Engines()[filterLink] = engine;
  return engine;
}

WORD RenderEngine::RunningChannels(const std::u16string& filterLink) {
  std::lock_guard<std::mutex> guard(g_enginesLock);
  auto it = Engines().find(filterLink);
  if (it == Engines().end()) return 0;
  auto engine = it->second.lock();
  return engine ? engine->m_Channels : 0;
}

RenderEngine::~RenderEngine() {
  if (m_Client) {
    m_Client->SetState(KSSTATE_STOP);
    m_Client.reset();
  }
}

void RenderEngine::Add(EngineStream* stream) {
  std::lock_guard<std::mutex> guard(m_Lock);
  // A stream added twice is kept once.
  if (std::find(m_Streams.begin(), m_Streams.end(), stream) == m_Streams.end()) m_Streams.push_back(stream);
}

void RenderEngine::Remove(EngineStream* stream) {
  std::lock_guard<std::mutex> guard(m_Lock);
  m_Streams.erase(std::remove(m_Streams.begin(), m_Streams.end(), stream), m_Streams.end());
}

bool RenderEngine::Run() {
  std::lock_guard<std::mutex> guard(g_enginesLock);
  // A failed start is not remembered, so the next Run retries it.
  if (!m_Running) m_Running = NT_SUCCESS(m_Client->SetState(KSSTATE_RUN));
  return m_Running;
}

ULONG RenderEngine::Fill(UCHAR* data, ULONG bytes) {
  const WORD channels = m_Channels;
  // Two bytes per sample: 1920 bytes at 2 channels is 480 frames. Bytes beyond a whole frame are
  // left unfilled and not counted in the return value.
  const size_t frames = bytes / (channels * 2u);
  std::lock_guard<std::mutex> guard(m_Lock);
  // Passes are a few milliseconds; a longer one is mixed in pieces.
  const size_t chunk = m_Scratch.size() / channels;
  for (size_t done = 0; done < frames;) {
    const size_t n = std::min(chunk, frames - done);
    std::fill(m_Scratch.begin(), m_Scratch.begin() + n * channels, 0.0);
    for (EngineStream* stream : m_Streams) stream->MixInto(m_Scratch.data(), n, channels, m_Rate);
    for (size_t i = 0; i < n * channels; ++i) {
      // Rounds to 16 bits, where 1.0 scales to 32768 and clamps to 32767, and -1.0 gives -32768.
      const double scaled = std::clamp(std::nearbyint(m_Scratch[i] * 32768.0), -32768.0, 32767.0);
      const int16_t sample = static_cast<int16_t>(scaled);
      // memcpy writes in native byte order without needing the buffer to be aligned.
      std::memcpy(data + (done * channels + i) * 2, &sample, 2);
    }
    done += n;
  }
  return static_cast<ULONG>(frames * channels * 2);
}

}  // namespace w32::audio
