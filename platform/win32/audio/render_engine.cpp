// The shared render pin of a device and its mix.
#include "audio/render_engine.h"

#include <hostlink/render_streams.h>
#include <w32sim/machine.h>
#include <ksmedia.h>
#include <pcsim/ks_client.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <map>

#include "audio/capture_engine.h"

namespace w32::winmm {
namespace {

std::mutex g_enginesLock;
std::map<std::u16string, std::weak_ptr<RenderEngine>> g_engines;

// Full-scale doubles to the pin's little-endian integers, clipped.
void Encode(const double* mix, ULONG samples, const WaveShape& shape, UCHAR* out) {
  const ULONG width = shape.ContainerBits() / 8;
  const double scale = std::ldexp(1.0, static_cast<int>(shape.ContainerBits()) - 1);
  for (ULONG i = 0; i < samples; ++i) {
    const double v = std::clamp(std::round(mix[i] * scale), -scale, scale - 1);
    // 8-bit samples are unsigned around 128.
    const auto sample = static_cast<int64_t>(v) + (width == 1 ? 128 : 0);
    for (ULONG b = 0; b < width; ++b) out[i * width + b] = static_cast<UCHAR>(static_cast<uint64_t>(sample) >> (8 * b));
  }
}

}  // namespace

std::shared_ptr<RenderEngine> RenderEngine::Attach(const KsAudioDevice& device, const WaveShape& shape,
                                                   EngineStream* stream, NTSTATUS* status) {
  std::shared_ptr<RenderEngine> refused;  // closed after the lock: its destructor takes it
  std::lock_guard<std::mutex> guard(g_enginesLock);
  std::shared_ptr<RenderEngine> engine = g_engines[device.waveLink].lock();
  if (!engine) {
    engine.reset(new RenderEngine);
    engine->m_Link = device.waveLink;
    engine->m_Shape = shape;
    std::vector<uint8_t> format = PinDataFormat(shape);
    engine->m_Client = pcsim::WaveClient::Open(device.waveLink, device.renderPin,
                                               reinterpret_cast<const KSDATAFORMAT*>(format.data()), status);
    if (!engine->m_Client) {
      refused = std::move(engine);
      return nullptr;
    }
    RenderEngine* raw = engine.get();
    engine->m_Client->SetSource([raw](UCHAR* data, ULONG bytes) { return raw->Fill(data, bytes); });
    g_engines[device.waveLink] = engine;
  }
  std::lock_guard<std::mutex> streams(engine->m_Lock);
  engine->m_Streams.push_back(stream);
  *status = STATUS_SUCCESS;
  return engine;
}

bool RenderEngine::Running(const KsAudioDevice& device) {
  std::lock_guard<std::mutex> guard(g_enginesLock);
  auto it = g_engines.find(device.waveLink);
  return it != g_engines.end() && !it->second.expired();
}

bool RenderEngine::RunningShape(const KsAudioDevice& device, WaveShape* shape) {
  std::shared_ptr<RenderEngine> engine;  // let go after the lock: the last owner closes the engine
  std::lock_guard<std::mutex> guard(g_enginesLock);
  auto it = g_engines.find(device.waveLink);
  if (it != g_engines.end()) engine = it->second.lock();
  if (engine) *shape = engine->m_Shape;
  return engine != nullptr;
}

RenderEngine::~RenderEngine() {
  {
    std::lock_guard<std::mutex> guard(g_enginesLock);
    auto it = g_engines.find(m_Link);
    if (it != g_engines.end() && it->second.expired()) g_engines.erase(it);
  }
  if (m_Client) {
    m_Client->SetState(KSSTATE_STOP);
    m_Client.reset();
  }
}

void RenderEngine::Detach(EngineStream* stream) {
  std::lock_guard<std::mutex> guard(m_Lock);
  m_Streams.erase(std::remove(m_Streams.begin(), m_Streams.end(), stream), m_Streams.end());
}

void RenderEngine::Start() {
  {
    std::lock_guard<std::mutex> guard(m_Lock);
    if (m_Running) return;
    m_Running = true;
  }
  m_Client->SetState(KSSTATE_RUN);
}

ULONG RenderEngine::Fill(UCHAR* data, ULONG bytes) {
  const WAVEFORMATEX& f = m_Shape.format.Format;
  const ULONG frames = bytes / f.nBlockAlign;
  std::lock_guard<std::mutex> guard(m_Lock);
  m_Mix.assign(static_cast<size_t>(frames) * f.nChannels, 0.0);
  ULONG produced = 0;
  for (EngineStream* stream : m_Streams) {
    produced = std::max(produced, stream->MixInto(m_Mix.data(), frames, f.nChannels, f.nSamplesPerSec));
  }
  // Nothing from anyone: the port plays silence and counts the pass as starved.
  Encode(m_Mix.data(), produced * f.nChannels, m_Shape, data);
  return produced * f.nBlockAlign;
}

}  // namespace w32::winmm

// ---- Programs of kestrel-host --------------------------------------------------------------

namespace w32::winmm {
namespace {

// A program's stream, mixed in the program and handed over through a ring:
// the engine takes what the program has queued in each pass.
class ProgramStream final : public EngineStream, public hostlink::RenderTap {
 public:
  // Only a pin that takes data in as a sink plays a stream; any other would
  // take the stream and never play it, so it is refused. Asked of the filter
  // on the machine's side directly (this runs for another program).
  static bool IsRenderPin(const std::u16string& waveLink, uint32_t pin) {
    NTSTATUS opened = STATUS_UNSUCCESSFUL;
    std::unique_ptr<pcsim::KsHandle> filter = pcsim::KsHandle::OpenFilter(waveLink, &opened);
    if (!filter) return false;
    auto value = [&](ULONG id) {
      KSP_PIN request = {};
      request.Property.Set = KSPROPSETID_Pin;
      request.Property.Id = id;
      request.Property.Flags = KSPROPERTY_TYPE_GET;
      request.PinId = pin;
      ULONG v = ~0u;
      return NT_SUCCESS(filter->Property(&request, sizeof request, &v, sizeof v)) ? v : ~0u;
    };
    const ULONG communication = value(KSPROPERTY_PIN_COMMUNICATION);
    return value(KSPROPERTY_PIN_DATAFLOW) == KSPIN_DATAFLOW_IN &&
           (communication == KSPIN_COMMUNICATION_SINK || communication == KSPIN_COMMUNICATION_BOTH);
  }

  static std::unique_ptr<hostlink::RenderTap> Open(const std::u16string& waveLink, uint32_t pin, uint32_t channels,
                                                   hostlink::Status* status) {
    *status = STATUS_INVALID_PARAMETER;
    if (channels == 0 || channels > 8 || !IsRenderPin(waveLink, pin)) return nullptr;
    std::unique_ptr<ProgramStream> stream(new ProgramStream);
    KsAudioDevice device;
    device.waveLink = waveLink;
    device.renderPin = pin;
    // As DirectSound's own mixer opens the engine: 16-bit at 48 kHz with the mix's channels, else stereo.
    for (uint32_t wanted : {channels, 2u}) {
      static const DWORD kMasks[] = {0, 0x4, 0x3, 0x7, 0x33, 0x37, 0x3F, 0x13F, 0x63F};
      WAVEFORMATEXTENSIBLE format = {};
      format.Format.wFormatTag = wanted > 2 ? WAVE_FORMAT_EXTENSIBLE : WAVE_FORMAT_PCM;
      format.Format.nChannels = static_cast<WORD>(wanted);
      format.Format.nSamplesPerSec = 48000;
      format.Format.wBitsPerSample = 16;
      format.Format.nBlockAlign = static_cast<WORD>(wanted * 2);
      format.Format.nAvgBytesPerSec = 48000 * format.Format.nBlockAlign;
      format.Format.cbSize = wanted > 2 ? 22 : 0;
      format.Samples.wValidBitsPerSample = 16;
      format.dwChannelMask = kMasks[wanted];
      format.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
      WaveShape shape;
      if (!ReadWaveFormat(&format.Format, &shape)) continue;
      NTSTATUS opened = STATUS_UNSUCCESSFUL;
      stream->m_Engine = RenderEngine::Attach(device, shape, stream.get(), &opened);
      *status = opened;
      if (stream->m_Engine) break;
    }
    if (!stream->m_Engine) return nullptr;
    WaveShape running;
    if (!RenderEngine::RunningShape(device, &running)) return nullptr;
    stream->m_Rate = running.format.Format.nSamplesPerSec;
    stream->m_Channels = running.format.Format.nChannels;
    *status = STATUS_SUCCESS;
    return stream;
  }
  ~ProgramStream() override {
    if (m_Engine) m_Engine->Detach(this);
  }

  uint32_t Rate() const override { return m_Rate; }
  uint32_t Channels() const override { return m_Channels; }
  void Feed(hostlink::RenderRing* ring) override { m_Ring.store(ring, std::memory_order_release); }
  hostlink::Status Start() override {
    m_Engine->Start();
    return STATUS_SUCCESS;
  }

  ULONG MixInto(double* mix, ULONG frames, ULONG channels, ULONG) override {
    hostlink::RenderRing* ring = m_Ring.load(std::memory_order_acquire);
    if (ring == nullptr || channels != ring->Channels()) return 0;
    return ring->MixInto(mix, frames);
  }

 private:
  ProgramStream() = default;
  std::shared_ptr<RenderEngine> m_Engine;
  std::atomic<hostlink::RenderRing*> m_Ring{nullptr};
  uint32_t m_Rate = 0;
  uint32_t m_Channels = 0;
};

}  // namespace
}  // namespace w32::winmm

void w32sim::ServeProgramAudio() {
  hostlink::SetRenderTapFactory(&w32::winmm::ProgramStream::Open);
  w32::audio::ServeProgramCapture();
}
