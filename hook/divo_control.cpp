// CDivoControl: set-up, DMA, the pre-send, the pump tick and the teardown.
#include "hook/divo_control.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "hook/hook_log.h"
#include "hook/hook_requests.h"
#include "hook/hook_settings.h"

namespace {

// PumpThread waits up to this long on the stop event between ticks. A tick therefore runs about
// every 10 ms until a stop is signalled.
constexpr DWORD kPumpPeriodMs = 10;
// Used twice: to prime the ring in Start and to place the write cursor in GetCurrentPosition. At
// 48000 Hz with a 4-byte block it is 48000 × 4 × 30 / 1000 = 5760 bytes.
constexpr DWORD kPreSendMs = 30;
// Rates above 48000 scale this by a whole multiple. Worked values: 96000 gives 4096 frames, 192000
// gives 8192, and 88200 gives 1 × 2048 because the division truncates. Any rate up to 48000, such
// as 44100, gets 2048.
constexpr ULONG kRingFramesAt48k = 2048;
// Notification arrays beyond DirectSound's own limit (DSBNOTIFICATIONS_MAX)
// are refused, and so is a null array: count x 8 would overflow a 32-bit
// size and the copy overrun its short allocation, and a null array would be
// read through.
constexpr DWORD kMaxNotifications = 100000;

// With no foreground window the process id stays 0, which never equals the current process id. The
// result is then false, and a buffer without global focus is silenced.
bool ForegroundIsThisProcess() {
  HWND window = GetForegroundWindow();
  DWORD process = 0;
  if (window != nullptr) GetWindowThreadProcessId(window, &process);
  return process == GetCurrentProcessId();
}

// The product is formed in 64 bits so that blockAlign × frequency × ms cannot wrap before the
// division. The result is truncated to a DWORD.
DWORD BytesForMs(DWORD frequency, DWORD blockAlign, DWORD ms) {
  return static_cast<DWORD>(static_cast<ULONGLONG>(blockAlign) * frequency * ms / 1000);
}

}  // namespace

// Both locks live exactly as long as the object; the destructor deletes them last.
CDivoControl::CDivoControl() {
  InitializeCriticalSection(&m_ThreadLock);
  InitializeCriticalSection(&m_Lock);
}

// StopThread runs first, so no pump tick can touch the members released below. Each COM pointer is
// nulled after its Release, and the dump file is closed if it was ever opened.
CDivoControl::~CDivoControl() {
  StopThread();
  EnterCriticalSection(&m_Lock);
  if (m_Dma != nullptr) m_Dma->Release();
  m_Dma = nullptr;
  if (m_Connection != nullptr) m_Connection->Release();
  m_Connection = nullptr;
  if (m_Source != nullptr) m_Source->Release();
  m_Source = nullptr;
  delete[] m_Transfer;
  m_Transfer = nullptr;
  delete[] m_Notifications;
  m_Notifications = nullptr;
  if (m_DumpFile != INVALID_HANDLE_VALUE) CloseHandle(m_DumpFile);
  m_DumpFile = INVALID_HANDLE_VALUE;
  LeaveCriticalSection(&m_Lock);
  DeleteCriticalSection(&m_Lock);
  DeleteCriticalSection(&m_ThreadLock);
}

// The new source is AddRef'd before the old one is released, so passing the same source again
// never frees it in between. The owner gets no reference. The play position restarts at 0.
void CDivoControl::SetSource(IDirectSoundBuffer* owner, IDataTransfer* source, DWORD sourceSize) {
  EnterCriticalSection(&m_Lock);
  m_Owner = owner;
  if (source != nullptr) source->AddRef();
  if (m_Source != nullptr) m_Source->Release();
  m_Source = source;
  m_SourceSize = sourceSize;
  m_Position = 0;
  LeaveCriticalSection(&m_Lock);
}

// Replaces any earlier connection. On any failure m_Connection stays null, so HasConnection
// reports false. `linkId` must point at two ULONGs.
HRESULT CDivoControl::Init(IDivoDevice* device, const WAVEFORMATEX* format, bool is3D, bool isPrimary,
                           ULONG* linkId) {
  if (device == nullptr || format == nullptr || linkId == nullptr) return E_INVALIDARG;
  EnterCriticalSection(&m_Lock);
  if (m_Connection != nullptr) m_Connection->Release();
  m_Connection = nullptr;
  IDivoConnection* connection = nullptr;
  HRESULT hr = device->AcquireConnection(&connection, hookreq::kHookConnection);
  if (FAILED(hr) || connection == nullptr) {
    LeaveCriticalSection(&m_Lock);
    // A success code that still yields no connection is reported as E_FAIL.
    return FAILED(hr) ? hr : E_FAIL;
  }
  HookLog("[OSC] CDivoControl::Init() [0x%X %d %d %d] Is3D=%d IsPrimary=%d\n", format->wFormatTag,
          static_cast<int>(format->nSamplesPerSec), format->nChannels, format->wBitsPerSample, is3D ? 1 : 0,
          isPrimary ? 1 : 0);
  hookreq::StreamSetupRequest setup{hookreq::kStreamSetup, hookreq::kSet, 16, 0, 0, {0, 0}};
  setup.Flags = (is3D ? hookreq::kStream3D : 0) | (isPrimary ? hookreq::kStreamPrimary : 0) |
                (HookSettings.IsRmaa ? hookreq::kStreamRmaa : 0);
  if (!isPrimary) {
    setup.LinkId[0] = linkId[0];
    setup.LinkId[1] = linkId[1];
  }
  // The request is answered in place, which is how a primary buffer's setup gets back the driver's
  // link id.
  hr = connection->SendRequest(&setup, sizeof(setup));
  if (FAILED(hr)) {
    connection->Release();
    LeaveCriticalSection(&m_Lock);
    return hr;
  }
  // The connection is kept only after the setup request succeeded; on failure it was released
  // above.
  m_Connection = connection;
  if (isPrimary) {
    linkId[0] = setup.LinkId[0];
    linkId[1] = setup.LinkId[1];
  }
  m_Format.FormatTag = format->wFormatTag;
  m_Format.SampleRate = format->nSamplesPerSec;
  m_Format.Channels = format->nChannels;
  m_Format.BitsPerSample = format->wBitsPerSample;
  // Derived from channels and bits rather than taken from the format's own block field. Stereo
  // 16-bit gives 2 × 16 / 8 = 4; stereo 24-bit gives 6.
  m_Format.BlockAlign = static_cast<ULONG>(format->nChannels) * format->wBitsPerSample / 8;
  // Starts at the sample rate and changes only through SetPlaybackFrequency. It feeds the pre-send
  // size and the write cursor, not the stream format.
  m_PlaybackFrequency = format->nSamplesPerSec;
  LeaveCriticalSection(&m_Lock);
  return S_OK;
}

bool CDivoControl::HasConnection() {
  EnterCriticalSection(&m_Lock);
  const bool has = m_Connection != nullptr;
  LeaveCriticalSection(&m_Lock);
  return has;
}

// Called with m_Lock held. The new buffer is silenced before the old one is freed. If allocation
// fails, the old buffer and its size stay untouched and false is returned.
bool CDivoControl::ResizeTransfer(DWORD bytes) {
  BYTE* bigger = new (std::nothrow) BYTE[bytes];
  if (bigger == nullptr) return false;
  Silence(bigger, bytes);
  delete[] m_Transfer;
  m_Transfer = bigger;
  m_TransferSize = bytes;
  return true;
}

// 8-bit PCM is unsigned, so its silence is the midpoint 0x80. Wider samples are signed and fall
// silent at 0.
void CDivoControl::Silence(BYTE* data, DWORD bytes) const {
  std::memset(data, m_Format.BitsPerSample == 8 ? 0x80 : 0, bytes);
}

void CDivoControl::AcquireDma() {
  EnterCriticalSection(&m_Lock);
  AcquireDmaLocked();
  LeaveCriticalSection(&m_Lock);
}

// The caller holds m_Lock. This does nothing if a ring already exists or there is no connection,
// so every request path can call it cheaply.
void CDivoControl::AcquireDmaLocked() {
  if (m_Dma != nullptr || m_Connection == nullptr) return;
  const ULONG rate = m_Format.SampleRate;
  const ULONG frames = rate <= 48000 ? kRingFramesAt48k : rate / 48000 * kRingFramesAt48k;
  DivoStreamFormat format = m_Format;
  IDivoDma* dma = nullptr;
  const HRESULT hr = m_Connection->AcquireDma(1, &format, frames, &dma, nullptr, nullptr);
  if (FAILED(hr) || dma == nullptr) {
    HookLog("[OSC] Acquire DMA failed! (0x%X)\n", static_cast<unsigned>(hr));
    return;
  }
  // Sized from the frames the ring actually reports, not the count requested, and computed in 64
  // bits before the range check.
  const ULONGLONG bytes = static_cast<ULONGLONG>(dma->GetBufferFrames()) * m_Format.BlockAlign;
  // Without a transfer buffer of the ring's size the pump would write into a
  // missing or short one: such a ring is given back and the buffer has no DMA.
  if (bytes == 0 || bytes > 0x7FFFFFFF || !ResizeTransfer(static_cast<DWORD>(bytes))) {
    dma->Release();
    HookLog("[OSC] Acquire DMA failed! (0x%X)\n", static_cast<unsigned>(E_OUTOFMEMORY));
    return;
  }
  m_Dma = dma;
}

// Locks are taken in the order ThreadLock, then Lock. A Start while already running changes
// nothing, including the flags.
void CDivoControl::Start(DWORD playFlags, DWORD bufferFlags) {
  EnterCriticalSection(&m_ThreadLock);
  EnterCriticalSection(&m_Lock);
  HookLog("[OSC] CDivoControl::Start(0x%X 0x%X) Running=%d\n", static_cast<unsigned>(playFlags),
          static_cast<unsigned>(bufferFlags), m_Running ? 1 : 0);
  if (m_Running) {
    LeaveCriticalSection(&m_Lock);
    LeaveCriticalSection(&m_ThreadLock);
    return;
  }
  AcquireDmaLocked();
  m_PlayFlags = playFlags;
  m_BufferFlags = bufferFlags;
  const bool looping = (playFlags & DSBPLAY_LOOPING) != 0;
  // No pre-send without a ring: Write would reach no object, and the position
  // would move over bytes nobody sent.
  if ((!looping || HookSettings.IsRmaa) && m_Dma != nullptr && m_Source != nullptr && m_SourceSize != 0) {
    const DWORD block = m_Format.BlockAlign;
    DWORD bytes = BytesForMs(m_PlaybackFrequency, block, kPreSendMs);
    // A pre-send as large as the transfer buffer is cut to half of it. For example, an 8192-byte
    // buffer keeps 5760 bytes, while a 4096-byte buffer drops to 2048.
    if (bytes >= m_TransferSize) bytes = m_TransferSize / 2;
    // A one-shot buffer sends no more than it holds.
    if (!looping && bytes > m_SourceSize - m_Position) bytes = m_SourceSize - m_Position;
    // Rounds down to whole frames. A one-shot buffer with 1001 bytes left and a 4-byte block sends
    // 1000.
    if (block != 0) bytes -= bytes % block;
    if (bytes != 0) {
      const DWORD got = m_Source->Read(m_Transfer, bytes, m_Position);
      HookLog("[OSC] CDivoControl:: Got presend data length %d. (%d wanted, SrcBufferSize=%d) [%d %d]\n",
              static_cast<int>(got), static_cast<int>(bytes), static_cast<int>(m_SourceSize),
              static_cast<int>(m_Position), static_cast<int>(m_TransferSize));
      m_Position += got;
      // A one-shot buffer whose end went out stays at its end: the first tick stops it.
      if (looping || m_Position < m_SourceSize) m_Position %= m_SourceSize;
      // Write takes a frame count, so the byte count is divided by the block.
      if (got != 0) m_Dma->Write(m_Transfer, got / block);
    }
  }
  // The thread starts while m_Lock is held, so its first tick blocks until m_Running is set just
  // below.
  StartThread();
  if (m_Dma != nullptr) m_Dma->Start();
  m_Running = true;
  LeaveCriticalSection(&m_Lock);
  LeaveCriticalSection(&m_ThreadLock);
}

// Called from Start with both locks held. The stop event is auto-reset and the done event is
// manual-reset. A thread that survives an earlier Stop is reused, and the cleared stop flag lets
// it keep looping.
void CDivoControl::StartThread() {
  AcquireDmaLocked();
  InterlockedExchange(&m_StopFlag, 0);
  if (m_StopEvent == nullptr) m_StopEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  if (m_DoneEvent == nullptr) m_DoneEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (m_Thread == nullptr && m_StopEvent != nullptr && m_DoneEvent != nullptr) {
    ResetEvent(m_DoneEvent);
    m_Thread = CreateThread(nullptr, 0, &CDivoControl::PumpThread, this, 0, nullptr);
    if (m_Thread != nullptr) SetThreadPriority(m_Thread, THREAD_PRIORITY_TIME_CRITICAL);
  }
}

// Any result from the wait other than a timeout ends the loop, whether the event was signalled or
// the wait failed. The done event is set last and marks the point after which the thread no longer
// touches the object.
DWORD WINAPI CDivoControl::PumpThread(LPVOID context) {
  auto* self = static_cast<CDivoControl*>(context);
  while (InterlockedCompareExchange(&self->m_StopFlag, 0, 0) == 0) {
    self->PumpOnce();
    if (WaitForSingleObject(self->m_StopEvent, kPumpPeriodMs) != WAIT_TIMEOUT) break;
  }
  SetEvent(self->m_DoneEvent);
  return 0;
}

void CDivoControl::PumpOnce() {
  EnterCriticalSection(&m_Lock);
  if (!m_Running || m_Dma == nullptr || m_Source == nullptr || m_SourceSize == 0) {
    LeaveCriticalSection(&m_Lock);
    return;
  }
  // Without DSBCAPS_GLOBALFOCUS, the data goes out as silence whenever another process owns the
  // foreground.
  const bool silent = (m_BufferFlags & DSBCAPS_GLOBALFOCUS) == 0 && !ForegroundIsThisProcess();
  const DWORD block = m_Format.BlockAlign;
  // For example, 512 free frames with a 4-byte block offer 2048 bytes.
  const ULONGLONG offered = static_cast<ULONGLONG>(m_Dma->GetFreeFrames()) * block;
  // A transfer buffer that cannot grow to what the ring takes would be
  // written past its end: the tick is skipped.
  if (offered == 0 || offered > 0x7FFFFFFF || (offered > m_TransferSize && !ResizeTransfer(static_cast<DWORD>(offered)))) {
    LeaveCriticalSection(&m_Lock);
    return;
  }
  DWORD bytes = static_cast<DWORD>(offered);
  const bool looping = (m_PlayFlags & DSBPLAY_LOOPING) != 0;
  // A position past the end sends nothing but still reaches the end test
  // below: a one-shot stops and a looping one wraps, instead of "playing"
  // nothing forever with a frozen position.
  if (!looping && static_cast<ULONGLONG>(m_Position) + bytes >= m_SourceSize) {
    bytes = m_Position < m_SourceSize ? m_SourceSize - m_Position : 0;
  }
  const DWORD got = bytes != 0 ? m_Source->Read(m_Transfer, bytes, m_Position) : 0;
  if (got != 0) {
    // The dump is written before the silencing, so the file holds the game's data even while the
    // output is silenced.
    DumpPcm(m_Transfer, got);
    if (silent) Silence(m_Transfer, got);
    m_Dma->Write(m_Transfer, block != 0 ? got / block : 0);
    for (DWORD i = 0; i < m_NotificationCount; ++i) {
      const DWORD offset = m_Notifications[i].Offset;
      if (offset == DSBPN_OFFSETSTOP) continue;
      // An offset fires when it lies in (position, position + got]. At position 3000 with 2048
      // bytes read, offsets 3001 through 5048 fire. The open lower bound keeps a chunk's start
      // from firing twice.
      if (m_Position < offset && offset <= static_cast<ULONGLONG>(m_Position) + got) {
        HookLog("[NTF] Notify %d at %d\n", static_cast<int>(i), static_cast<int>(offset));
        SetEvent(m_Notifications[i].Event);
      }
    }
    m_Position += got;
  }
  const bool ended = !looping && m_Position >= m_SourceSize;
  if (!ended) {
    m_Position %= m_SourceSize;
    LeaveCriticalSection(&m_Lock);
    return;
  }
  IDirectSoundBuffer* owner = m_Owner;
  DWORD holdMs = 0;
  if (HookSettings.IsRmaa && m_Format.SampleRate != 0 && block != 0) {
    // Worked example: 48000 Hz with a 4-byte block gives 192 bytes per ms. An 8192-byte transfer
    // gives f = 42 + 1 = 43, and 43 % 10 ≠ 0 gives (2 + 4) × 10 = 60 ms. An f of 40 would give 50
    // ms.
    const DWORD perMs = m_Format.SampleRate * block / 1000;
    const DWORD f = (perMs != 0 ? m_TransferSize / perMs : 0) + 1;
    holdMs = ((f % 10 != 0 ? 2 : 1) + f / 10) * 10;
  }
  LeaveCriticalSection(&m_Lock);
  // The measuring program's last bytes are let out of the ring before the stop.
  if (holdMs != 0 && m_StopEvent != nullptr) WaitForSingleObject(m_StopEvent, holdMs);
  // Outside the lock: the buffer's Stop comes back into this control.
  if (owner != nullptr) owner->Stop();
  EnterCriticalSection(&m_Lock);
  // A one-shot buffer left at its end wraps back to 0 here, for example 10000 % 10000 = 0, so a
  // later Start plays from the beginning.
  if (m_SourceSize != 0) m_Position %= m_SourceSize;
  LeaveCriticalSection(&m_Lock);
}

// Runs under m_Lock from the pump. The file is opened on the first data and named after the log
// prefix, this object and its format. A failed open is retried and logged on every call, and the
// write result is ignored.
void CDivoControl::DumpPcm(const BYTE* data, DWORD bytes) {
  if (!HookSettings.DumpOSCPCM) return;
  if (m_DumpFile == INVALID_HANDLE_VALUE) {
    char name[600];
    std::snprintf(name, sizeof(name), "%s\\DumpOSC_%p_%d_%d_%d.pcm", HookSettings.LogFilePrefix,
                  static_cast<void*>(this), static_cast<int>(m_Format.SampleRate),
                  static_cast<int>(m_Format.Channels), static_cast<int>(m_Format.BitsPerSample));
    m_DumpFile = CreateFileA(name, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                             nullptr);
    HookLog("[OSC] Dump file [%s] opened with return code 0x%X\n", name,
            m_DumpFile == INVALID_HANDLE_VALUE ? static_cast<unsigned>(GetLastError()) : 0u);
  }
  if (m_DumpFile == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(m_DumpFile, data, bytes, &written, nullptr);
}

// The pump thread keeps running; its ticks return early while m_Running is false. The ring is kept
// for the next Start.
void CDivoControl::Stop() {
  EnterCriticalSection(&m_Lock);
  if (m_Running && m_Dma != nullptr) {
    HookLog("[OSC] CDivoControl::Stop()...\n");
    m_Dma->Stop();
  }
  m_Running = false;
  m_PlayFlags = 0;
  m_BufferFlags = 0;
  LeaveCriticalSection(&m_Lock);
}

void CDivoControl::StopThread() {
  EnterCriticalSection(&m_ThreadLock);
  // The flag is set before the event, so the loop ends even if the event is consumed by PumpOnce's
  // hold wait.
  InterlockedExchange(&m_StopFlag, 1);
  if (m_StopEvent != nullptr) {
    SetEvent(m_StopEvent);
    if (WaitForSingleObject(m_DoneEvent, 5000) == WAIT_TIMEOUT) {
      // Never terminated: a tick ends by itself, and the thread uses this
      // object until it sets the done event.
      HookLog("[OSC] Pump thread slow to end, still waiting\n");
      WaitForSingleObject(m_DoneEvent, INFINITE);
    }
    if (m_Thread != nullptr) {
      // Past the done event the thread touches nothing of ours; its exit may
      // wait for the loader lock a process detach holds, so the wait is bounded.
      WaitForSingleObject(m_Thread, 1000);
      CloseHandle(m_Thread);
      m_Thread = nullptr;
    }
    CloseHandle(m_StopEvent);
    m_StopEvent = nullptr;
    CloseHandle(m_DoneEvent);
    m_DoneEvent = nullptr;
  }
  // The ring is released here, so the next Start acquires a new one through AcquireDmaLocked. The
  // transfer buffer is kept.
  EnterCriticalSection(&m_Lock);
  if (m_Dma != nullptr) {
    if (m_Running) m_Dma->Stop();
    HookLog("[OSC] Releasing DIVO DMA 0x%p...\n", static_cast<void*>(m_Dma));
    m_Dma->Release();
    m_Dma = nullptr;
  }
  LeaveCriticalSection(&m_Lock);
  LeaveCriticalSection(&m_ThreadLock);
}

void CDivoControl::GetCurrentPosition(DWORD* play, DWORD* write) {
  EnterCriticalSection(&m_Lock);
  if (play != nullptr) *play = m_Position;
  const DWORD block = m_Format.BlockAlign;
  // Write cursor = position + 30 ms, rounded down to a frame, plus one frame, wrapped to the
  // buffer. Example: size 10000, position 9000 and 48000 Hz × 4 give 14760, then 14764 % 10000 =
  // 4764.
  if (write != nullptr && m_SourceSize != 0 && block != 0) {
    ULONGLONG ahead = m_Position + static_cast<ULONGLONG>(BytesForMs(m_PlaybackFrequency, block, kPreSendMs));
    ahead -= ahead % block;
    *write = static_cast<DWORD>((ahead + block) % m_SourceSize);
  }
  LeaveCriticalSection(&m_Lock);
}

// Stored as given, with no rounding or range check. The pump copes with a position past the end.
void CDivoControl::SetPosition(DWORD position) {
  EnterCriticalSection(&m_Lock);
  m_Position = position;
  LeaveCriticalSection(&m_Lock);
}

void CDivoControl::SetPlaybackFrequency(DWORD frequency) {
  EnterCriticalSection(&m_Lock);
  m_PlaybackFrequency = frequency;
  LeaveCriticalSection(&m_Lock);
}

// Always drops the old list first, so a refused count, a null array or a failed allocation leaves
// no notifications. Offset 0 is mapped using the source size at the time of this call, so
// SetSource must come first. The event handles are kept, not duplicated.
void CDivoControl::SetNotificationPositions(DWORD count, LPCDSBPOSITIONNOTIFY positions) {
  EnterCriticalSection(&m_Lock);
  delete[] m_Notifications;
  m_Notifications = nullptr;
  m_NotificationCount = 0;
  if (positions != nullptr && count != 0 && count <= kMaxNotifications) {
    m_Notifications = new (std::nothrow) Notification[count];
    if (m_Notifications != nullptr) {
      m_NotificationCount = count;
      for (DWORD i = 0; i < count; ++i) {
        HookLog("[OSC] %d %d (0x%p)\n", static_cast<int>(i), static_cast<int>(positions[i].dwOffset),
                positions[i].hEventNotify);
        // Offset 0 fires when the end of the buffer has been sent.
        m_Notifications[i].Offset = positions[i].dwOffset == 0 ? m_SourceSize : positions[i].dwOffset;
        m_Notifications[i].Event = positions[i].hEventNotify;
      }
    }
  }
  LeaveCriticalSection(&m_Lock);
}

// Signals every entry set to DSBPN_OFFSETSTOP; the pump skips these entries.
void CDivoControl::CheckNotificationPositionAtStop() {
  EnterCriticalSection(&m_Lock);
  for (DWORD i = 0; i < m_NotificationCount; ++i) {
    if (m_Notifications[i].Offset == DSBPN_OFFSETSTOP) SetEvent(m_Notifications[i].Event);
  }
  LeaveCriticalSection(&m_Lock);
}

// `value` is read for a set and written for a successful get, so it must not be null when there is
// a connection. Without a connection it is left untouched.
HRESULT CDivoControl::ValueRequest(ULONG type, ULONG subtype, ULONG* value) {
  EnterCriticalSection(&m_Lock);
  if (m_Connection == nullptr) {
    LeaveCriticalSection(&m_Lock);
    return S_FALSE;
  }
  AcquireDmaLocked();
  // A get sends 0 and reads the answer back from the same request.
  hookreq::ValueRequest request{type, subtype, 4, subtype == hookreq::kGet ? 0 : *value};
  const HRESULT hr = m_Connection->SendRequest(&request, sizeof(request));
  if (SUCCEEDED(hr) && subtype == hookreq::kGet) *value = request.Value;
  LeaveCriticalSection(&m_Lock);
  return hr;
}
