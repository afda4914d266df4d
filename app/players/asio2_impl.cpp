// CAsio2Impl: the shared DIVO device, the connection and ring, the feeder
// thread and its stop.
#include "app/players/asio2_impl.h"

#include <cstring>
#include <new>

#include "app/players/divo_device_path.h"
#include "app/players/player_messages.h"
#include "divo/divo_wire.h"

namespace {

constexpr DWORD kFeederPeriodMs = 10;
constexpr DWORD kStopDelayMs = 200;

// The process's DIVO device, made on first need.
struct SharedDivoDevice {
  SharedDivoDevice() { InitializeCriticalSection(&Lock); }
  CRITICAL_SECTION Lock;
  IDivoDevice* Device = nullptr;
};

SharedDivoDevice& Shared() {
  static SharedDivoDevice* shared = new SharedDivoDevice;
  return *shared;
}

// The shared device with a reference for the caller, or null.
IDivoDevice* ReferenceSharedDevice() {
  SharedDivoDevice& s = Shared();
  EnterCriticalSection(&s.Lock);
  if (s.Device == nullptr) {
    DivoDeviceParams params;
    if (GetDivoDeviceParams(&params) && FAILED(CreateDIVODevice(&s.Device, &params))) s.Device = nullptr;
  }
  IDivoDevice* device = s.Device;
  if (device != nullptr) device->AddRef();
  LeaveCriticalSection(&s.Lock);
  return device;
}

}  // namespace

CAsio2Impl::CAsio2Impl() { InitializeCriticalSection(&m_DmaLock); }

CAsio2Impl::~CAsio2Impl() {
  Release();
  DeleteCriticalSection(&m_DmaLock);
}

void CAsio2Impl::ReleaseDivoDevice() {
  SharedDivoDevice& s = Shared();
  EnterCriticalSection(&s.Lock);
  if (s.Device != nullptr) s.Device->Release();
  s.Device = nullptr;
  LeaveCriticalSection(&s.Lock);
}

void CAsio2Impl::SetSource(IAsioBuffer* buffer, DWORD totalBytes) {
  if (buffer != nullptr) buffer->AddRef();
  if (m_pSource != nullptr) m_pSource->Release();
  m_pSource = buffer;
  m_SourceBytes = totalBytes;
  m_ReadPosition = 0;
}

HRESULT CAsio2Impl::InitStream(DWORD channels, DWORD bits, DWORD rate) {
  IDivoDevice* device = ReferenceSharedDevice();
  if (device == nullptr) return E_FAIL;
  const HRESULT hr = m_pConnection == nullptr ? device->AcquireConnection(&m_pConnection, divo::kPlaceHook) : S_OK;
  device->Release();
  if (FAILED(hr) || m_pConnection == nullptr) return E_FAIL;
  m_Format = DivoStreamFormat{channels, rate, channels * bits / 8, bits, 1};
  return S_OK;
}

HRESULT CAsio2Impl::AcquireDma() {
  if (m_pConnection == nullptr) return E_FAIL;
  EnterCriticalSection(&m_DmaLock);
  HRESULT hr = S_OK;
  if (m_pDma == nullptr) {
    hr = m_pConnection->AcquireDma(1, &m_Format, kDmaFrames, &m_pDma, nullptr, nullptr);
    if (SUCCEEDED(hr)) {
      const DWORD bytes = m_pDma->GetBufferFrames();
      delete[] m_Staging;
      m_Staging = new (std::nothrow) BYTE[bytes == 0 ? 1 : bytes]();
      m_StagingBytes = m_Staging != nullptr ? bytes : 0;
    } else {
      m_pDma = nullptr;
    }
  }
  LeaveCriticalSection(&m_DmaLock);
  return hr;
}

void CAsio2Impl::Start(ULONG flags) {
  if (m_Playing != 0) return;
  // A stop ended the last play's thread (or is ending it): it is joined, and a new one feeds this play.
  JoinThread();
  InterlockedExchange(&m_StartFlags, static_cast<LONG>(flags));
  m_ReadPosition = 0;
  m_SourceEnded = false;
  m_SilenceFrames = 0;
  // A connection hands out one ring in its life: after a stop the next ring comes from a new connection.
  if (m_pDma == nullptr && FAILED(AcquireDma()) && SUCCEEDED(Reconnect())) AcquireDma();
  InterlockedExchange(&m_StopFlag, 0);
  if (m_StopEvent == nullptr) m_StopEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  if (m_ExitEvent == nullptr) m_ExitEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (m_pDma != nullptr && m_StopEvent != nullptr && m_ExitEvent != nullptr) {
    InterlockedExchange(&m_Playing, 1);
    m_Thread = CreateThread(nullptr, 0, ThreadProc, this, CREATE_SUSPENDED, nullptr);
    if (m_Thread != nullptr) {
      SetThreadPriority(m_Thread, THREAD_PRIORITY_TIME_CRITICAL);
      ResumeThread(m_Thread);
      return;
    }
    InterlockedExchange(&m_Playing, 0);
  }
  // Nothing can feed the sound: its owner hears of the end now rather than never.
  InterlockedExchange(&m_StartFlags, 0);
  if (m_NotifyWindow != nullptr) PostMessageA(m_NotifyWindow, WM_WAVEPLAY_DONE, 0, 0);
}

HRESULT CAsio2Impl::Reconnect() {
  if (m_pConnection == nullptr) return E_FAIL;
  m_pConnection->Release();
  m_pConnection = nullptr;
  IDivoDevice* device = ReferenceSharedDevice();
  if (device == nullptr) return E_FAIL;
  const HRESULT hr = device->AcquireConnection(&m_pConnection, divo::kPlaceHook);
  device->Release();
  if (FAILED(hr)) m_pConnection = nullptr;
  return m_pConnection != nullptr ? S_OK : E_FAIL;
}

DWORD WINAPI CAsio2Impl::ThreadProc(LPVOID self) {
  static_cast<CAsio2Impl*>(self)->PutDataProc();
  return 0;
}

void CAsio2Impl::PutDataProc() {
  bool first = true;
  while (InterlockedCompareExchange(&m_StopFlag, 0, 0) == 0) {
    CallGetData();
    if (first) {
      EnterCriticalSection(&m_DmaLock);
      if (m_pDma != nullptr) m_pDma->Start();
      LeaveCriticalSection(&m_DmaLock);
      first = false;
    }
    if (WaitForSingleObject(m_StopEvent, kFeederPeriodMs) == WAIT_OBJECT_0) break;
  }
  SetEvent(m_ExitEvent);
}

void CAsio2Impl::CallGetData() {
  EnterCriticalSection(&m_DmaLock);
  const DWORD align = m_Format.BlockAlign;
  if (m_Playing == 0 || m_pDma == nullptr || align == 0 || m_pSource == nullptr || m_SourceBytes == 0) {
    LeaveCriticalSection(&m_DmaLock);
    return;
  }
  const DWORD frames = m_pDma->GetFreeFrames();
  const DWORD n = frames * align;
  if (n == 0) {
    LeaveCriticalSection(&m_DmaLock);
    return;
  }
  if (n >= m_StagingBytes) {
    BYTE* grown = new (std::nothrow) BYTE[n]();
    if (grown == nullptr) {
      LeaveCriticalSection(&m_DmaLock);
      return;
    }
    delete[] m_Staging;
    m_Staging = grown;
    m_StagingBytes = n;
  }
  const bool loop = (m_StartFlags & kStartLoop) != 0;
  DWORD read = 0;
  if (!m_SourceEnded) {
    // A play-once sound ends in silence, not in its own beginning again.
    const DWORD left = m_SourceBytes - m_ReadPosition;
    const DWORD wanted = loop || n < left ? n : left;
    read = m_pSource->Read(m_Staging, wanted, m_ReadPosition);
    if (read == 0) {
      LeaveCriticalSection(&m_DmaLock);
      return;
    }
  }
  std::memset(m_Staging + read, 0, n - read);
  m_pDma->Write(m_Staging, frames);
  if (m_SourceEnded) {
    m_SilenceFrames += frames;
  } else {
    m_ReadPosition += read;
    if (m_ReadPosition >= m_SourceBytes) {
      if (!loop) {
        m_SourceEnded = true;
        m_SilenceFrames = (n - read) / align;
      }
      m_ReadPosition %= m_SourceBytes;
    }
  }
  // A whole ring of silence after the sound, and 200 ms more for the engine
  // behind the ring: the sound has played out.
  if (m_SourceEnded && m_SilenceFrames >= m_pDma->GetBufferFrames() + m_Format.SampleRate / 5) StopPlaying(false);
  LeaveCriticalSection(&m_DmaLock);
}

void CAsio2Impl::Stop() { StopPlaying(true); }

void CAsio2Impl::StopPlaying(bool letTheRingPlay) {
  if (letTheRingPlay && m_Playing != 0) {
    EnterCriticalSection(&m_DmaLock);
    const bool ring = m_pDma != nullptr;
    LeaveCriticalSection(&m_DmaLock);
    if (ring) Sleep(kStopDelayMs);
  }
  // Only the first of two threads stopping at once goes on.
  if (InterlockedExchange(&m_Playing, 0) != 0) {
    EnterCriticalSection(&m_DmaLock);
    IDivoDma* dma = m_pDma;
    m_pDma = nullptr;
    LeaveCriticalSection(&m_DmaLock);
    if (dma != nullptr) {
      dma->Stop();
      dma->Release();
    }
    if (m_NotifyWindow != nullptr) PostMessageA(m_NotifyWindow, WM_WAVEPLAY_DONE, 0, 0);
    InterlockedExchange(&m_StopFlag, 1);
  }
  InterlockedExchange(&m_StartFlags, 0);
}

void CAsio2Impl::JoinThread() {
  if (m_Thread == nullptr) return;
  InterlockedExchange(&m_StopFlag, 1);
  if (m_StopEvent != nullptr) SetEvent(m_StopEvent);
  // Never terminated: the feeder blocks only inside the ring's calls, under
  // m_DmaLock and the heap, and a thread killed there leaves both held, so
  // the next lock (Release's, just below) would hang for ever all the same.
  WaitForSingleObject(m_Thread, INFINITE);
  CloseHandle(m_Thread);
  m_Thread = nullptr;
  // The next feeder must not find this one's stop still set.
  if (m_StopEvent != nullptr) ResetEvent(m_StopEvent);
  if (m_ExitEvent != nullptr) ResetEvent(m_ExitEvent);
}

void CAsio2Impl::StopThread() {
  JoinThread();
  if (m_StopEvent != nullptr) CloseHandle(m_StopEvent);
  if (m_ExitEvent != nullptr) CloseHandle(m_ExitEvent);
  m_StopEvent = m_ExitEvent = nullptr;
}

void CAsio2Impl::Release() {
  StopThread();
  EnterCriticalSection(&m_DmaLock);
  IDivoDma* dma = m_pDma;
  m_pDma = nullptr;
  LeaveCriticalSection(&m_DmaLock);
  if (dma != nullptr) {
    if (m_Playing != 0) dma->Stop();
    dma->Release();
  }
  InterlockedExchange(&m_Playing, 0);
  if (m_pConnection != nullptr) m_pConnection->Release();
  m_pConnection = nullptr;
  delete[] m_Staging;
  m_Staging = nullptr;
  m_StagingBytes = 0;
  if (m_pSource != nullptr) m_pSource->Release();
  m_pSource = nullptr;
}
