// One capture engine per capture filter, shared while any stream holds it.
#include "mmdevapi/capture_engine.h"

#include <algorithm>
#include <map>

namespace w32::audio {
namespace {

std::mutex g_enginesLock;
std::map<std::u16string, std::weak_ptr<CaptureEngine>>& Engines() {
  static auto* engines = new std::map<std::u16string, std::weak_ptr<CaptureEngine>>;
  return *engines;
}

}  // namespace

std::shared_ptr<CaptureEngine> CaptureEngine::For(const std::u16string& filterLink, ULONG pinId) {
  std::lock_guard<std::mutex> guard(g_enginesLock);
  if (auto engine = Engines()[filterLink].lock()) return engine;
  std::shared_ptr<CaptureEngine> engine(new CaptureEngine);
  std::vector<uint8_t> format = pcsim::PcmDataFormat(kChannels, kRate, 16, false);
  NTSTATUS status = STATUS_UNSUCCESSFUL;
  engine->m_Client =
      pcsim::WaveClient::Open(filterLink, pinId, reinterpret_cast<const KSDATAFORMAT*>(format.data()), &status);
  if (!engine->m_Client) return nullptr;
  CaptureEngine* raw = engine.get();
  engine->m_Client->SetSink([raw](const UCHAR* data, ULONG bytes) { raw->Fill(data, bytes); });
  Engines()[filterLink] = engine;
  return engine;
}

CaptureEngine::~CaptureEngine() {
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

}  // namespace w32::audio
