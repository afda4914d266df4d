// The session layer's life: machine-wide single start, binding, the control
// receive thread, keep-alive timeouts and notifications to the engine.
#include "sdk/wireless/session_layer.h"

#include <cstring>

#include "sdk/wireless/asio_capture_host.h"
#include "sdk/wireless/drovel.h"

namespace kvwireless {
namespace {

// The reserved block ZEVR_Initialize takes.
uint8_t reservedBlock[40];

// This runs under tableLock, which ClearTables' callers take; every payload is freed before the
// table is zeroed.
void FreeLinks() {
  for (int i = 0; i < Layer().linkCount; ++i) delete[] Layer().links[i].payload;
  std::memset(Layer().links, 0, sizeof Layer().links);
  Layer().linkCount = 0;
}

// Undoes a start that failed at some step, in reverse order.
int FailStart(bool threadStarted) {
  // Each call comes after both critical sections were initialized and the mutex created, so every
  // step is undone unconditionally. Releasing and closing the mutex lets a later start succeed,
  // and the result 1 matches a failed mutex creation.
  SessionLayer& l = Layer();
  if (threadStarted) StopWorker(&l.control, 1000);
  if (l.controlSession != nullptr) l.zevr.destroySession(l.controlSession);
  l.controlSession = nullptr;
  EndZevr(&l.zevr);
  UnbindFlac(&l.flac);
  UnbindZevr(&l.zevr);
  EndCaptureWorker();
  DeleteCriticalSection(&l.connectionLock);
  DeleteCriticalSection(&l.startLock);
  ReleaseMutex(l.mutex);
  CloseHandle(l.mutex);
  l.mutex = nullptr;
  return 1;
}

}  // namespace

// One function-local static holds the whole layer for the process and is built on first use.
SessionLayer& Layer() {
  static SessionLayer layer;
  return layer;
}

// After a stop the worker is reset to empty, so a second call returns at once.
void StopWorker(WorkerThread* worker, DWORD waitMs) {
  if (worker->thread == nullptr) return;
  SetEvent(worker->stop);
  DWORD code = 0;
  // The exit event is waited on first and the handle second, each for up to waitMs, so a stuck
  // thread delays the caller by at most twice waitMs.
  if (GetExitCodeThread(worker->thread, &code) && code == STILL_ACTIVE) WaitForSingleObject(worker->exit, waitMs);
  // The exit event is set just before the thread returns.
  WaitForSingleObject(worker->thread, waitMs);
  CloseHandle(worker->thread);
  CloseHandle(worker->stop);
  CloseHandle(worker->exit);
  *worker = WorkerThread{};
}

int CDrovel::StartEngine(SessionNotifyFn notify, void* context) {
  SessionLayer& l = Layer();
  // The result is 4 while anyone holds the named mutex, 1 when it cannot be made, and 0 on
  // success.
  HANDLE other = OpenMutexA(SYNCHRONIZE, FALSE, kEngineMutexName);
  if (other != nullptr) {
    CloseHandle(other);
    return 4;
  }
  // The mutex is created owned, which is what lets FailStart and ShutdownEngine call ReleaseMutex.
  l.mutex = CreateMutexA(nullptr, TRUE, kEngineMutexName);
  if (l.mutex == nullptr) return 1;
  if (GetLastError() == ERROR_ALREADY_EXISTS) {  // another start won the race
    CloseHandle(l.mutex);
    l.mutex = nullptr;
    return 4;
  }
  l.streamReceive = WorkerThread{};
  InitializeCriticalSection(&l.connectionLock);
  InitializeCriticalSection(&l.startLock);
  StartCaptureWorker();
  l.notify = notify;
  l.context = context;
  // Every failure from here on unwinds through FailStart, and none has started the thread yet.
  if (!BindZevr(&l.zevr) || !BindFlac(&l.flac)) return FailStart(false);
  if (l.zevr.initialize(kEnginePort, OnSessionEvent, reservedBlock) != 1) return FailStart(false);
  l.controlSession = l.zevr.createSession(0, 277, 0);
  if (l.controlSession == nullptr) return FailStart(false);
  l.control.stop = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  l.control.exit = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  // The thread is created suspended so that its priority is set and the tables are cleared before
  // it receives anything.
  l.control.thread = CreateThread(nullptr, 0, CDrovel::ReceiveThread, nullptr, CREATE_SUSPENDED, nullptr);
  if (l.control.thread == nullptr) {
    CloseHandle(l.control.stop);
    CloseHandle(l.control.exit);
    l.control = WorkerThread{};
    return FailStart(false);
  }
  SetThreadPriority(l.control.thread, THREAD_PRIORITY_ABOVE_NORMAL);
  // Cleared before the receive thread runs: cleared after, an announcement or
  // service answer it had taken would be wiped, and the link table freed
  // while the thread appends to it.
  EnterCriticalSection(&l.tableLock);
  ClearTables();
  LeaveCriticalSection(&l.tableLock);
  ResumeThread(l.control.thread);
  // If no window has the title, FindWindowA gives null and SetTimer makes a thread timer with a
  // new id. Keeping the returned id lets KillTimer end either kind.
  l.timerWindow = FindWindowA(nullptr, kHiddenWindowTitle);
  l.timerId = SetTimer(l.timerWindow, 0, kKeepAliveMs, CheckDeviceTimeouts);
  l.started = true;
  l.streaming = false;
  // ShutdownEngine sets this named event as its final step.
  l.engineEvent = CreateEventA(nullptr, FALSE, FALSE, kEngineEventName);
  return 0;
}

void CDrovel::ShutdownEngine() {
  SessionLayer& l = Layer();
  if (!l.started) return;
  // The timer is killed first so that no timeout pass touches the tables or sessions being torn
  // down.
  KillTimer(l.timerWindow, l.timerId);
  l.timerId = 0;
  // The control receive thread ends first: no message can start a stream
  // while the stream side is taken down, and no receive call runs on a
  // destroyed session.
  StopWorker(&l.control, 1000);
  StopCapture();
  StopStreamThreads();
  Sleep(20);
  EndCaptureWorker();
  // Both sessions are destroyed before EndZevr and under connectionLock, and the stream session is
  // disconnected before it is destroyed.
  EnterCriticalSection(&l.connectionLock);
  if (l.streamSession != nullptr) {
    l.zevr.disconnect(l.streamSession);
    l.zevr.destroySession(l.streamSession);
    l.streamSession = nullptr;
  }
  l.zevr.destroySession(l.controlSession);
  l.controlSession = nullptr;
  EndZevr(&l.zevr);
  LeaveCriticalSection(&l.connectionLock);
  EnterCriticalSection(&l.tableLock);
  ClearTables();
  LeaveCriticalSection(&l.tableLock);
  DeleteCriticalSection(&l.connectionLock);
  DeleteCriticalSection(&l.startLock);
  // The libraries are unbound only after every call made through l.zevr during teardown.
  UnbindFlac(&l.flac);
  UnbindZevr(&l.zevr);
  // Releasing the mutex lets a new StartEngine pass its check.
  ReleaseMutex(l.mutex);
  CloseHandle(l.mutex);
  l.mutex = nullptr;
  l.started = false;
  if (l.engineEvent != nullptr) {
    SetEvent(l.engineEvent);
    CloseHandle(l.engineEvent);
    l.engineEvent = nullptr;
  }
}

DWORD WINAPI CDrovel::ReceiveThread(LPVOID) {
  SessionLayer& l = Layer();
  uint8_t message[kReceivePayloadBytes];
  // The stop event is polled with a zero wait between receives. Lengths outside
  // 0..kReceivePayloadBytes are dropped, and messages of other classes are ignored.
  while (WaitForSingleObject(l.control.stop, 0) != WAIT_OBJECT_0) {
    ControlHeader header{};
    int length = 0;
    l.zevr.recvData(l.controlSession, &header, message, &length);
    if (length < 0 || length > kReceivePayloadBytes) continue;
    if (header.messageClass == kControlClass) HandleSessionMessage(header, message, length);
    else if (header.messageClass == kStreamReportClass) HandleStreamReport(header, message, length);
  }
  // StopWorker waits on this event before it waits on the thread handle.
  SetEvent(l.control.exit);
  return 0;
}

void OnSessionEvent(int code, int, int) {
  // Only event code 5 is acted on.
  if (code == 5) ReconnectStreamingDevices();
}

// Both shown callers hold tableLock around this call.
void ClearTables() {
  SessionLayer& l = Layer();
  std::memset(l.devices, 0, sizeof l.devices);
  l.deviceCount = 0;
  FreeLinks();
}

// This is a linear search that returns the first match, or -1 when absent; callers hold tableLock.
int FindDeviceById(int32_t deviceId) {
  for (int i = 0; i < Layer().deviceCount; ++i) {
    if (Layer().devices[i].deviceId == deviceId) return i;
  }
  return -1;
}

int FindDeviceByAddress(const uint8_t* address) {
  for (int i = 0; i < Layer().deviceCount; ++i) {
    if (std::memcmp(Layer().devices[i].address, address, 6) == 0) return i;
  }
  return -1;
}

int FindLink(int32_t deviceId) {
  for (int i = 0; i < Layer().linkCount; ++i) {
    if (Layer().links[i].deviceId == deviceId) return i;
  }
  return -1;
}

// Notices are dropped while no callback is registered.
void NotifyEngine(int type, void* argument) {
  SessionLayer& l = Layer();
  if (l.notify != nullptr) l.notify(type, argument, l.context);
}

void NotifyDevice(int32_t deviceId) {
  static const SupportedFormat kFormats[6] = {{0, 2, 16, 48000}, {0, 6, 16, 44100}, {0, 6, 16, 48000},
                                              {0, 4, 16, 44100}, {0, 4, 16, 48000}, {0, 2, 16, 44100}};
  // The record is filled under the lock and sent after leaving it, so the engine's callback never
  // runs while holding tableLock. An unknown id still sends the all-zero record.
  SessionRecord record;
  std::memset(&record, 0, sizeof record);
  SessionLayer& l = Layer();
  EnterCriticalSection(&l.tableLock);
  int i = FindDeviceById(deviceId);
  if (i >= 0) {
    const DeviceEntry& e = l.devices[i];
    std::memcpy(record.address, e.address, 6);
    std::memcpy(record.name, e.name, sizeof record.name);
    std::memcpy(record.formats, kFormats, sizeof kFormats);
    record.recordSize = sizeof record;
    std::memcpy(record.owner, e.owner, sizeof record.owner);
    record.wordB = e.wordB;
    record.deviceBufferSize = kStreamRingCapacity;
    record.modelWord = 220;
    record.furtherValues[0] = 54;
    record.furtherValues[1] = 54;
    std::memcpy(record.textA, e.textA, sizeof record.textA);
  }
  LeaveCriticalSection(&l.tableLock);
  NotifyEngine(kNotifyDeviceChanged, &record);
}

void NotifyAddress(int type, const uint8_t* address, const char* owner, int32_t value) {
  DeviceNotice notice;
  std::memset(&notice, 0, sizeof notice);
  std::memcpy(notice.address, address, 6);
  notice.value = value;
  // The notice is zeroed and at most size-1 bytes are copied, so the owner is always terminated; a
  // null owner leaves it empty.
  if (owner != nullptr) std::strncpy(notice.owner, owner, sizeof notice.owner - 1);
  NotifyEngine(type, &notice);
}

bool SendControl(uint32_t type, uint16_t deviceId, uint16_t service, uint16_t third, bool withPayload) {
  SessionLayer& l = Layer();
  ControlHeader header{kControlClass, type};
  ControlPayload payload{deviceId, service, third};
  // Without a payload, a null pointer and length 0 are sent. The result is true when sendData
  // returns nonzero.
  return l.zevr.sendData(l.controlSession, &header, withPayload ? &payload : nullptr,
                         withPayload ? static_cast<int>(sizeof payload) : 0) != 0;
}

void SendScan(bool quick) {
  // The scan is type 0 with no payload. The quick flag makes the next timer pass also drop devices
  // silent for kQuickSilenceTimeoutMs, and that pass clears the flag again.
  SendControl(0, 0, 0, 0, false);
  Layer().quickTimeout = quick;
}

void CALLBACK CheckDeviceTimeouts(HWND, UINT, UINT_PTR, DWORD) {
  SessionLayer& l = Layer();
  if (!l.started) return;
  const DWORD now = GetTickCount();
  NotifyEngine(kNotifyTimerPass, nullptr);
  // The lock is taken per step and the entry is copied out, so DisconnectSession,
  // updateDeviceRemove and the removal notice all run unlocked.
  for (int i = 0;;) {
    EnterCriticalSection(&l.tableLock);
    if (i >= l.deviceCount) {
      LeaveCriticalSection(&l.tableLock);
      break;
    }
    DeviceEntry entry = l.devices[i];
    LeaveCriticalSection(&l.tableLock);
    // Unsigned subtraction keeps the elapsed time correct across a GetTickCount wraparound.
    DWORD silent = now - entry.lastSeen;
    if (silent < kSilenceTimeoutMs && !(l.quickTimeout && silent >= kQuickSilenceTimeoutMs)) {
      // i advances only for a kept device, because after a removal the next device has shifted
      // into slot i.
      ++i;
      continue;
    }
    if (entry.streamSession != nullptr && entry.streaming) CDrovel::DisconnectSession(entry.address);
    l.zevr.updateDeviceRemove(entry.deviceId);
    EnterCriticalSection(&l.tableLock);
    int link = FindLink(entry.deviceId);
    if (link >= 0) {
      delete[] l.links[link].payload;
      for (int k = link; k + 1 < l.linkCount; ++k) l.links[k] = l.links[k + 1];
      std::memset(&l.links[--l.linkCount], 0, sizeof(LinkEntry));
    }
    // The entry is found again by id after relocking, since the table may have changed while it
    // was unlocked.
    int at = FindDeviceById(entry.deviceId);
    if (at >= 0) {
      for (int k = at; k + 1 < l.deviceCount; ++k) l.devices[k] = l.devices[k + 1];
      std::memset(&l.devices[--l.deviceCount], 0, sizeof(DeviceEntry));
    }
    LeaveCriticalSection(&l.tableLock);
    NotifyAddress(kNotifyDeviceRemoved, entry.address, nullptr, 0);
  }
  l.quickTimeout = false;
}

}  // namespace kvwireless
