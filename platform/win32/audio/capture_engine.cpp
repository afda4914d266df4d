// One capture engine per capture filter, shared while any stream holds it.
#include "audio/capture_engine.h"

#include <hostlink/hostlink.h>
#include <hostlink/render_streams.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <map>

#include "base/device_io.h"

namespace w32::audio {
namespace {

std::mutex g_enginesLock;
std::map<std::u16string, std::weak_ptr<CaptureEngine>>& Engines() {
  static auto* engines = new std::map<std::u16string, std::weak_ptr<CaptureEngine>>;
  return *engines;
}

}  // namespace

// The program's side of a capture stream from kestrel-host's engine: a thread
// of the program hands on what the ring holds, a service pass's worth at a
// time (its looks are waits on the program's clock).
class RemoteCapture {
 public:
  static std::unique_ptr<RemoteCapture> Open(const std::u16string& filterLink, ULONG pinId, CaptureEngine* engine) {
    std::shared_ptr<hostlink::Link> link = w32::detail::SharedNamespaceLink();
    hostlink::RenderStreamInfo info;
    if (link == nullptr || link->OpenCaptureStream(filterLink, pinId, &info) != 0) return nullptr;
    auto ring = hostlink::RenderRing::Map(info.RingFd, info.Channels, info.Rate, info.Frames);
    close(info.RingFd);
    if (!ring || ring->Channels() != CaptureEngine::kChannels || ring->Rate() != CaptureEngine::kRate) {
      link->CloseCaptureStream(info.Stream);
      return nullptr;
    }
    std::unique_ptr<RemoteCapture> capture(new RemoteCapture);
    capture->m_Link = std::move(link);
    capture->m_Stream = info.Stream;
    capture->m_Ring = std::move(ring);
    capture->m_Engine = engine;
    capture->m_Stop = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (capture->m_Stop != nullptr) capture->m_Thread = CreateThread(nullptr, 0, Pass, capture.get(), 0, nullptr);
    if (capture->m_Thread == nullptr) return nullptr;  // the stream leaves the engine
    return capture;
  }
  ~RemoteCapture() {
    if (m_Thread != nullptr) {
      SetEvent(m_Stop);
      WaitForSingleObject(m_Thread, INFINITE);
      CloseHandle(m_Thread);
    }
    if (m_Stop != nullptr) CloseHandle(m_Stop);
    m_Link->CloseCaptureStream(m_Stream);
  }
  bool Start() { return m_Link->StartCaptureStream(m_Stream) == 0; }

 private:
  RemoteCapture() = default;
  static DWORD WINAPI Pass(LPVOID self) {
    auto* capture = static_cast<RemoteCapture*>(self);
    std::vector<int16_t> chunk(CaptureEngine::kRate / 100 * CaptureEngine::kChannels);
    const uint32_t frames = static_cast<uint32_t>(chunk.size() / CaptureEngine::kChannels);
    do {
      for (uint32_t n = capture->m_Ring->Take(chunk.data(), frames); n != 0;
           n = capture->m_Ring->Take(chunk.data(), frames)) {
        capture->m_Engine->Fill(reinterpret_cast<const UCHAR*>(chunk.data()), n * CaptureEngine::kChannels * 2u);
      }
    } while (WaitForSingleObject(capture->m_Stop, 2) == WAIT_TIMEOUT);
    return 0;
  }

  std::shared_ptr<hostlink::Link> m_Link;
  uint64_t m_Stream = 0;
  std::unique_ptr<hostlink::RenderRing> m_Ring;
  CaptureEngine* m_Engine = nullptr;
  HANDLE m_Stop = nullptr;
  HANDLE m_Thread = nullptr;
};

CaptureEngine::CaptureEngine() = default;

std::shared_ptr<CaptureEngine> CaptureEngine::For(const std::u16string& filterLink, ULONG pinId, bool onMachine) {
  const bool remote = !onMachine && w32::detail::SharedNamespaceLink() != nullptr;
  const std::u16string key = (remote ? u"remote:" : u"") + filterLink;
  if (remote) {
    // Opened without the lock: the machine's side may run in this very process.
    {
      std::lock_guard<std::mutex> guard(g_enginesLock);
      if (auto engine = Engines()[key].lock()) return engine;
    }
    std::shared_ptr<CaptureEngine> engine(new CaptureEngine);
    engine->m_Remote = RemoteCapture::Open(filterLink, pinId, engine.get());
    if (!engine->m_Remote) return nullptr;
    std::shared_ptr<CaptureEngine> first;
    {
      std::lock_guard<std::mutex> guard(g_enginesLock);
      first = Engines()[key].lock();
      if (!first) Engines()[key] = engine;
    }
    return first ? first : engine;  // a second opening closes after the lock
  }
  std::lock_guard<std::mutex> guard(g_enginesLock);
  if (auto engine = Engines()[key].lock()) return engine;
  std::shared_ptr<CaptureEngine> engine(new CaptureEngine);
  std::vector<uint8_t> format = pcsim::PcmDataFormat(kChannels, kRate, 16, false);
  NTSTATUS status = STATUS_UNSUCCESSFUL;
  engine->m_Client =
      pcsim::WaveClient::Open(filterLink, pinId, reinterpret_cast<const KSDATAFORMAT*>(format.data()), &status);
  if (!engine->m_Client) return nullptr;
  CaptureEngine* raw = engine.get();
  engine->m_Client->SetSink([raw](const UCHAR* data, ULONG bytes) { raw->Fill(data, bytes); });
  Engines()[key] = engine;
  return engine;
}

CaptureEngine::~CaptureEngine() {
  m_Remote.reset();
  if (m_Client) {
    m_Client->SetState(KSSTATE_STOP);
    m_Client.reset();
  }
}

void CaptureEngine::Add(CaptureSink* sink) {
  std::lock_guard<std::mutex> guard(m_Lock);
  if (std::find(m_Sinks.begin(), m_Sinks.end(), sink) == m_Sinks.end()) m_Sinks.push_back(sink);
}

void CaptureEngine::Remove(CaptureSink* sink) {
  std::lock_guard<std::mutex> guard(m_Lock);
  m_Sinks.erase(std::remove(m_Sinks.begin(), m_Sinks.end(), sink), m_Sinks.end());
}

bool CaptureEngine::Run() {
  if (m_Remote) {
    std::lock_guard<std::mutex> guard(m_RemoteLock);
    if (!m_Running) m_Running = m_Remote->Start();
    return m_Running;
  }
  std::lock_guard<std::mutex> guard(g_enginesLock);
  if (!m_Running) m_Running = NT_SUCCESS(m_Client->SetState(KSSTATE_RUN));
  return m_Running;
}

void CaptureEngine::Fill(const UCHAR* data, ULONG bytes) {
  const size_t frames = bytes / (kChannels * 2u);
  std::lock_guard<std::mutex> guard(m_Lock);
  for (CaptureSink* sink : m_Sinks) {
    sink->Take(reinterpret_cast<const int16_t*>(data), frames, kChannels, kRate);
  }
}

namespace {

// A program's capture stream on the machine's side: the engine's passes go
// into the program's ring.
class ProgramCapture final : public CaptureSink, public hostlink::RenderTap {
 public:
  static std::unique_ptr<hostlink::RenderTap> Open(const std::u16string& waveLink, uint32_t pin, uint32_t,
                                                   hostlink::Status* status) {
    std::unique_ptr<ProgramCapture> capture(new ProgramCapture);
    capture->m_Engine = CaptureEngine::For(waveLink, pin, /*onMachine=*/true);
    *status = capture->m_Engine ? STATUS_SUCCESS : STATUS_DEVICE_NOT_CONNECTED;
    if (!capture->m_Engine) return nullptr;
    capture->m_Engine->Add(capture.get());
    return capture;
  }
  ~ProgramCapture() {
    if (m_Engine) m_Engine->Remove(this);
  }
  uint32_t Rate() const override { return CaptureEngine::kRate; }
  uint32_t Channels() const override { return CaptureEngine::kChannels; }
  void Feed(hostlink::RenderRing* ring) override { m_Ring.store(ring, std::memory_order_release); }
  hostlink::Status Start() override { return m_Engine->Run() ? STATUS_SUCCESS : STATUS_DEVICE_NOT_CONNECTED; }
  void Take(const int16_t* samples, size_t frames, WORD channels, DWORD) override {
    hostlink::RenderRing* ring = m_Ring.load(std::memory_order_acquire);
    if (ring != nullptr && channels == ring->Channels()) ring->Put(samples, static_cast<uint32_t>(frames));
  }

 private:
  ProgramCapture() = default;
  std::shared_ptr<CaptureEngine> m_Engine;
  std::atomic<hostlink::RenderRing*> m_Ring{nullptr};
};

}  // namespace

void ServeProgramCapture() { hostlink::SetCaptureTapFactory(&ProgramCapture::Open); }

}  // namespace w32::audio
