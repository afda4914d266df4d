// Replaced wave handles: each is a HookedWaveRecord whose address is the
// handle the program holds. Its lock covers the header queue and the stop
// flag; the pump thread takes only that lock, the program's calls take the
// list lock (the wrapper lock) first.
#include "hook/wave_api_replacements.h"

#include <ksmedia.h>
#include <mmreg.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "hook/hook_log.h"
#include "hook/hook_requests.h"
#include "hook/my_direct_sound.h"

namespace {

constexpr DWORD kPumpPeriodMs = 5;
constexpr DWORD kDoneDelayMs = 30;
constexpr ULONG kBaseRingFrames = 2048;
// The ring grows with the rate above 48 kHz, up to 384 kHz's: a program's
// rate is not bounded, and a rate in the gigahertz would ask for gigabytes
// (and wrap the ring's 32-bit byte count).
constexpr ULONG kMostRingSteps = 8;
// Nor are its channels and sample size: a ring of more than this (eight
// 32-bit channels at 384 kHz take 512 KiB) is no stream a device plays.
constexpr ULONGLONG kMostRingBytes = 16ull << 20;

struct HookedWaveRecord {
  HookedWaveRecord* Self;
  UINT DeviceIndex;
  WAVEFORMATEX Format;
  HWND Window;
  DWORD_PTR Instance;
  DWORD OpenFlags;
  IDivoDevice* Device;
  IDivoConnection* Connection;
  IDivoDma* Dma;
  ULONG RingFrames;
  DWORD PreSent;
  LPWAVEHDR PreSentHeader;  // the one header the pre-sent bytes belong to
  BYTE* Silence;
  BYTE* Scratch;  // one tick's bytes, data then silence
  bool Running;
  LPWAVEHDR Queue;
  HANDLE Thread;
  LONG Stop;
  HANDLE Wake;
  CRITICAL_SECTION Lock;
  HookedWaveRecord* Next;
};

HookedWaveRecord* g_waveOutList = nullptr;  // under the wrapper lock
HookedWaveRecord* g_waveInList = nullptr;

DWORD Block(const HookedWaveRecord* r) { return static_cast<DWORD>(r->Format.nChannels) * r->Format.wBitsPerSample / 8; }
DWORD RingBytes(const HookedWaveRecord* r) { return r->RingFrames * Block(r); }
bool Stopping(HookedWaveRecord* r) { return InterlockedCompareExchange(&r->Stop, 0, 0) != 0; }
void SetStop(HookedWaveRecord* r, bool stop) { InterlockedExchange(&r->Stop, stop ? 1 : 0); }

HookedWaveRecord* Find(HookedWaveRecord* list, const void* handle) {
  for (HookedWaveRecord* r = list; r != nullptr; r = r->Next) {
    if (r == handle && r->Self == r) return r;
  }
  return nullptr;
}
HookedWaveRecord* FindOut(HWAVEOUT handle) {
  EnterWrapperLock();
  HookedWaveRecord* r = Find(g_waveOutList, handle);
  LeaveWrapperLock();
  return r;
}
HookedWaveRecord* FindIn(HWAVEIN handle) {
  EnterWrapperLock();
  HookedWaveRecord* r = Find(g_waveInList, handle);
  LeaveWrapperLock();
  return r;
}

bool Unlink(HookedWaveRecord** list, HookedWaveRecord* record) {
  for (HookedWaveRecord** link = list; *link != nullptr; link = &(*link)->Next) {
    if (*link == record) {
      *link = record->Next;
      return true;
    }
  }
  return false;
}

bool InQueue(HookedWaveRecord* r, LPWAVEHDR header) {
  for (LPWAVEHDR h = r->Queue; h != nullptr; h = h->lpNext) {
    if (h == header) return true;
  }
  return false;
}
bool RemoveFromQueue(HookedWaveRecord* r, LPWAVEHDR header) {
  for (LPWAVEHDR* link = &r->Queue; *link != nullptr; link = &(*link)->lpNext) {
    if (*link == header) {
      *link = header->lpNext;
      header->lpNext = nullptr;
      return true;
    }
  }
  return false;
}

bool PcmFormat(const WAVEFORMATEX* f) {
  if (f->wFormatTag == WAVE_FORMAT_PCM) return true;
  // An extensible format too short for its sub-format would be read past its end.
  if (f->wFormatTag != WAVE_FORMAT_EXTENSIBLE || f->cbSize < 22) return false;
  GUID sub{};
  std::memcpy(&sub, reinterpret_cast<const BYTE*>(f) + 24, sizeof(sub));
  return sub == KSDATAFORMAT_SUBTYPE_PCM;
}

bool Replaceable(DWORD flags, const void* handle, const WAVEFORMATEX* f, bool waveOut) {
  if (handle == nullptr || f == nullptr || flags != CALLBACK_WINDOW || !PcmFormat(f)) return false;
  // No channels, or samples not of whole bytes, give a block alignment of 0
  // (or one that splits samples), and every pump tick divides by it. What
  // the device cannot play its driver refuses at prepare.
  if (f->nChannels == 0 || f->wBitsPerSample == 0 || f->wBitsPerSample % 8 != 0) return false;
  return !waveOut || f->wBitsPerSample >= 16;
}

void WaitThread(HookedWaveRecord* r) {
  if (r->Thread == nullptr) return;
  // The thread sleeps at most 30 ms between looks at the stop flag; the
  // record must outlive it, so there is no giving up here.
  WaitForSingleObject(r->Thread, INFINITE);
  CloseHandle(r->Thread);
  r->Thread = nullptr;
}

void StopDma(HookedWaveRecord* r) {
  if (r->Running && r->Dma != nullptr) r->Dma->Stop();
  r->Running = false;
}

// The handle's wake event, ring, connection and device, once its thread has ended.
void ReleaseStreamObjects(HookedWaveRecord* r) {
  if (r->Wake != nullptr) CloseHandle(r->Wake);
  r->Wake = nullptr;
  StopDma(r);
  if (r->Dma != nullptr) r->Dma->Release();
  if (r->Connection != nullptr) r->Connection->Release();
  if (r->Device != nullptr) r->Device->Release();
  r->Dma = nullptr;
  r->Connection = nullptr;
  r->Device = nullptr;
}

void ReleaseObjects(HookedWaveRecord* r) {
  SetStop(r, true);
  // The wake event is closed only once the thread that waits on it has ended
  // (ReleaseStreamObjects): closed first, it would leave the thread waiting
  // on a closed, perhaps reused, handle.
  if (r->Wake != nullptr) SetEvent(r->Wake);
  WaitThread(r);
  ReleaseStreamObjects(r);
  delete[] r->Silence;
  delete[] r->Scratch;
  r->Silence = r->Scratch = nullptr;
  DeleteCriticalSection(&r->Lock);
  r->Self = nullptr;
}

MMRESULT Open(bool waveOut, DWORD flags, UINT device, void** handle, LPCWAVEFORMATEX format, DWORD_PTR callback,
              DWORD_PTR instance, WaveDeviceFinder find) {
  const char* name = waveOut ? "hookedWaveOutOpen" : "hookedWaveInOpen";
  if (!Replaceable(flags, handle, format, waveOut) || find == nullptr) return MMSYSERR_INVALHANDLE;
  HookLog("[WAV] %s() DeviceID=%d\n", name, static_cast<int>(device));
  const UINT index = device == WAVE_MAPPER ? 0 : device;
  if (waveOut) {
    WAVEOUTCAPSA caps{};
    if (waveOutGetDevCapsA(index, &caps, sizeof(caps)) == MMSYSERR_NOERROR) {
      HookLog("[WAV] waveOut device %u \"%.*s\" formats 0x%X\n", index, MAXPNAMELEN, caps.szPname,
              static_cast<unsigned>(caps.dwFormats));
    }
  } else {
    WAVEINCAPSA caps{};
    if (waveInGetDevCapsA(index, &caps, sizeof(caps)) == MMSYSERR_NOERROR) {
      HookLog("[WAV] waveIn device %u \"%.*s\" formats 0x%X\n", index, MAXPNAMELEN, caps.szPname,
              static_cast<unsigned>(caps.dwFormats));
    }
  }
  IDivoDevice* divo = find(index, waveOut);
  if (divo == nullptr) {
    HookLog("[WAV] %s() get Divo device failed!\n", name);
    return MMSYSERR_NODRIVER;
  }
  auto* r = new (std::nothrow) HookedWaveRecord{};
  if (r == nullptr) {
    divo->Release();
    return MMSYSERR_NOMEM;
  }
  r->Self = r;
  r->DeviceIndex = index;
  std::memcpy(&r->Format, format, sizeof(WAVEFORMATEX));
  r->Format.cbSize = 0;
  r->Window = reinterpret_cast<HWND>(callback);
  r->Instance = instance;
  r->OpenFlags = flags;
  r->Device = divo;
  r->RingFrames = kBaseRingFrames;
  InitializeCriticalSection(&r->Lock);
  if (FAILED(divo->AcquireConnection(&r->Connection, hookreq::kHookConnection)) || r->Connection == nullptr) {
    r->Connection = nullptr;
    ReleaseObjects(r);
    delete r;
    return MMSYSERR_NODRIVER;
  }
  EnterWrapperLock();
  HookedWaveRecord** list = waveOut ? &g_waveOutList : &g_waveInList;
  r->Next = *list;
  *list = r;
  LeaveWrapperLock();
  *handle = r;
  PostMessageA(r->Window, waveOut ? MM_WOM_OPEN : MM_WIM_OPEN, reinterpret_cast<WPARAM>(r), 0);
  HookLog("[WAV] %s(%d %d %d) returns %d\n", name, static_cast<int>(r->Format.nSamplesPerSec),
          r->Format.nChannels, r->Format.wBitsPerSample, 1);
  return MMSYSERR_NOERROR;
}

// A waveIn handle left without any header gives up its capture: its thread,
// which takes the handle's lock, is ended and awaited outside that lock; then
// its DMA, connection and device go, so that its close releases nothing twice
// and its calls answer "no connection" meanwhile.
void EndCapture(HookedWaveRecord* r) {
  if (r->Wake != nullptr) SetEvent(r->Wake);
  WaitThread(r);
  EnterCriticalSection(&r->Lock);
  ReleaseStreamObjects(r);
  LeaveCriticalSection(&r->Lock);
}

// Step 2 of a prepare: a header still queued on another handle of the same
// direction leaves that queue (its chain would run into ours) and that
// handle's ring stops; a waveIn handle that had only this header ends its capture.
void TakeFromOtherHandles(HookedWaveRecord* list, HookedWaveRecord* self, LPWAVEHDR header, bool waveOut) {
  for (HookedWaveRecord* other = list; other != nullptr; other = other->Next) {
    if (other == self) continue;
    bool endCapture = false;
    EnterCriticalSection(&other->Lock);
    if (RemoveFromQueue(other, header)) {
      HookLog("[WAV] header 0x%p still queued on handle 0x%p\n", static_cast<void*>(header),
              static_cast<void*>(other));
      if (other->Running) {
        SetStop(other, true);
        StopDma(other);
      }
      if (other->PreSentHeader == header) other->PreSentHeader = nullptr;
      if (!waveOut && other->Queue == nullptr) {
        SetStop(other, true);
        endCapture = true;
      }
    }
    LeaveCriticalSection(&other->Lock);
    if (endCapture) EndCapture(other);
  }
}

MMRESULT Prepare(bool waveOut, HookedWaveRecord* r, LPWAVEHDR header) {
  if (header == nullptr) return MMSYSERR_INVALPARAM;
  EnterWrapperLock();
  TakeFromOtherHandles(waveOut ? g_waveOutList : g_waveInList, r, header, waveOut);
  LeaveWrapperLock();
  EnterCriticalSection(&r->Lock);
  if ((header->dwFlags & WHDR_PREPARED) != 0 && InQueue(r, header)) {
    LeaveCriticalSection(&r->Lock);
    return MMSYSERR_NOERROR;
  }
  if (r->Connection == nullptr) {
    LeaveCriticalSection(&r->Lock);
    return MMSYSERR_NODRIVER;
  }
  if (r->Dma == nullptr) {
    if (r->Format.nSamplesPerSec > 48000) {
      r->RingFrames = std::min<ULONG>(r->Format.nSamplesPerSec / 48000, kMostRingSteps) * kBaseRingFrames;
    }
    hookreq::StreamSetupRequest setup{hookreq::kStreamSetup,
                                      hookreq::kSet,
                                      16,
                                      hookreq::kStreamPrimary | hookreq::kStreamRmaa,
                                      0,
                                      {0, 0}};
    r->Connection->SendRequest(&setup, sizeof(setup));
    DivoStreamFormat format{r->Format.nChannels, r->Format.nSamplesPerSec, Block(r), r->Format.wBitsPerSample, 1};
    IDivoDma* dma = nullptr;
    if (FAILED(r->Connection->AcquireDma(waveOut ? 1 : 0, &format, r->RingFrames, &dma, nullptr, nullptr)) ||
        dma == nullptr) {
      HookLog(waveOut ? "[WAV] Divo AcquireDma() failed!\n" : "[WAV] Divo AcquireDma() for recording failed!\n");
    } else if (static_cast<ULONGLONG>(r->RingFrames) * Block(r) > kMostRingBytes) {
      HookLog("[WAV] ring of %u frames of %u bytes refused\n", static_cast<unsigned>(r->RingFrames),
              static_cast<unsigned>(Block(r)));
      dma->Release();
    } else {
      r->Dma = dma;
    }
    // The silence and the scratch are the ring's: made only for a ring the
    // driver gave. After a failed acquisition nothing pumps, so none is made.
    if (waveOut && r->Dma != nullptr) {
      delete[] r->Silence;
      delete[] r->Scratch;
      r->Silence = new (std::nothrow) BYTE[RingBytes(r)];
      r->Scratch = new (std::nothrow) BYTE[RingBytes(r)];
      if (r->Silence != nullptr) std::memset(r->Silence, r->Format.wBitsPerSample == 8 ? 0x80 : 0, RingBytes(r));
      if ((r->Silence == nullptr || r->Scratch == nullptr) && r->Dma != nullptr) {
        r->Dma->Release();
        r->Dma = nullptr;
      }
    } else if (r->Dma != nullptr) {
      HookLog("[WAV] recording ring of %u frames\n", static_cast<unsigned>(r->Dma->GetBufferFrames()));
    }
  }
  if (r->Dma == nullptr) {
    LeaveCriticalSection(&r->Lock);
    return MMSYSERR_NOMEM;
  }
  LPWAVEHDR* tail = &r->Queue;
  while (*tail != nullptr) tail = &(*tail)->lpNext;
  *tail = header;
  header->lpNext = nullptr;
  header->reserved = 0;
  if (!waveOut) header->dwBytesRecorded = 0;
  header->dwFlags = (header->dwFlags & ~WHDR_DONE) | WHDR_PREPARED;
  LeaveCriticalSection(&r->Lock);
  return MMSYSERR_NOERROR;
}

// The first queued header that is prepared, not done and written (waveOut)
// or armed (waveIn).
LPWAVEHDR FirstPending(HookedWaveRecord* r) {
  for (LPWAVEHDR h = r->Queue; h != nullptr; h = h->lpNext) {
    if ((h->dwFlags & WHDR_PREPARED) != 0 && (h->dwFlags & WHDR_DONE) == 0 && h->reserved != 0) return h;
  }
  return nullptr;
}

// One tick: the header returned when it was completed now.
LPWAVEHDR WaveOutPumpOnce(HookedWaveRecord* r) {
  LPWAVEHDR done = nullptr;
  EnterCriticalSection(&r->Lock);
  if (r->Running && !Stopping(r)) {
    LPWAVEHDR h = FirstPending(r);
    if (h == nullptr) {
      SetStop(r, true);
    } else if (h->dwBufferLength == 0) {
      h->dwFlags |= WHDR_DONE;
      done = h;
    } else {
      const DWORD block = Block(r);
      const BYTE* start = reinterpret_cast<const BYTE*>(h->lpData);
      const BYTE* end = start + h->dwBufferLength;
      const BYTE* p = reinterpret_cast<const BYTE*>(h->reserved);
      const DWORD offset = h == r->PreSentHeader ? r->PreSent : 0;
      DWORD bytes = r->Dma->GetFreeFrames();
      // Silence and scratch copies are ring-sized: a driver answer larger
      // than the ring would run them past their blocks.
      bytes = bytes > r->RingFrames ? RingBytes(r) : bytes * block;
      if (bytes > static_cast<DWORD>(end - p)) bytes = static_cast<DWORD>(end - p);
      if (bytes > 0) {
        const BYTE* from = p + offset;
        DWORD data = from < end ? static_cast<DWORD>(end - from) : 0;
        if (data > bytes) data = bytes;
        std::memcpy(r->Scratch, from, data);
        DWORD silence = bytes - data;
        // The pre-sent header's tail is padded with silence only when no
        // written header follows: the next one carries on the stream.
        if (silence > 0) {
          bool follows = false;
          for (LPWAVEHDR n = h->lpNext; n != nullptr; n = n->lpNext) {
            if ((n->dwFlags & WHDR_PREPARED) != 0 && (n->dwFlags & WHDR_DONE) == 0 && n->reserved != 0) follows = true;
          }
          if (follows) {
            bytes = static_cast<DWORD>(end - p);
            silence = 0;
          }
        }
        std::memcpy(r->Scratch + data, r->Silence, silence);
        const DWORD frames = (data + silence) / block;
        if (frames > 0) r->Dma->Write(r->Scratch, frames);
        p += bytes;
        h->reserved = reinterpret_cast<DWORD_PTR>(p);
      }
      if (p >= end) {
        h->dwFlags |= WHDR_DONE;
        if (h == r->PreSentHeader) r->PreSentHeader = nullptr;
        done = h;
      }
    }
  }
  LeaveCriticalSection(&r->Lock);
  return done;
}

DWORD WINAPI waveOutThreadProc(LPVOID context) {
  auto* r = static_cast<HookedWaveRecord*>(context);
  while (!Stopping(r)) {
    LPWAVEHDR done = WaveOutPumpOnce(r);
    if (done != nullptr) {
      Sleep(kDoneDelayMs);
      PostMessageA(r->Window, MM_WOM_DONE, reinterpret_cast<WPARAM>(r), reinterpret_cast<LPARAM>(done));
    }
    Sleep(kPumpPeriodMs);
  }
  return 0;
}

void StartThread(HookedWaveRecord* r, LPTHREAD_START_ROUTINE proc) {
  // A thread that found nothing to do has ended or is ending.
  if (r->Thread != nullptr && Stopping(r)) WaitThread(r);
  if (r->Thread != nullptr) return;
  SetStop(r, false);
  r->Thread = CreateThread(nullptr, 0, proc, r, 0, nullptr);
}

// Header completion messages, in queue order, for the headers not done yet.
void ReturnPending(HookedWaveRecord* r, UINT message, bool armedOnly) {
  LPWAVEHDR headers[64];
  for (;;) {
    int n = 0;
    bool more = false;
    EnterCriticalSection(&r->Lock);
    for (LPWAVEHDR h = r->Queue; h != nullptr; h = h->lpNext) {
      if ((h->dwFlags & WHDR_DONE) != 0 || (armedOnly && h->reserved == 0)) continue;
      if (n == 64) {
        more = true;
        break;
      }
      h->dwFlags |= WHDR_DONE;
      headers[n++] = h;
    }
    LeaveCriticalSection(&r->Lock);
    for (int i = 0; i < n; ++i) {
      PostMessageA(r->Window, message, reinterpret_cast<WPARAM>(r), reinterpret_cast<LPARAM>(headers[i]));
    }
    if (!more) return;
  }
}

// waveIn: one tick; the header filled now, if any.
LPWAVEHDR WaveInPumpOnce(HookedWaveRecord* r) {
  LPWAVEHDR done = nullptr;
  EnterCriticalSection(&r->Lock);
  if (r->Running && !Stopping(r)) {
    LPWAVEHDR h = FirstPending(r);
    if (h == nullptr) {
      SetStop(r, true);
    } else {
      const DWORD block = Block(r);
      if (h->dwBytesRecorded < h->dwBufferLength) {
        ULONG frames = r->Dma->GetFreeFrames();
        if (frames > r->RingFrames) frames = r->RingFrames;
        DWORD bytes = frames * block;
        const DWORD space = h->dwBufferLength - h->dwBytesRecorded;
        if (bytes > space) bytes = space;
        bytes -= bytes % block;
        if (bytes > 0) {
          HookLog("[WAV]\tWaveIn DataSize=%d (BytesRecorded=%d) (%d)\n", static_cast<int>(bytes),
                  static_cast<int>(h->dwBytesRecorded), static_cast<int>(h->dwBufferLength));
          r->Dma->Write(h->lpData + h->dwBytesRecorded, bytes / block);
          h->dwBytesRecorded += bytes;
        }
      }
      // Full once less than a block is left: a length that is no whole number
      // of blocks would otherwise never fill, and recording would stall.
      if (h->dwBufferLength - h->dwBytesRecorded < block) {
        h->dwFlags |= WHDR_DONE;
        done = h;
      }
    }
  }
  LeaveCriticalSection(&r->Lock);
  return done;
}

DWORD WINAPI waveInThreadProc(LPVOID context) {
  auto* r = static_cast<HookedWaveRecord*>(context);
  for (;;) {
    LPWAVEHDR done = WaveInPumpOnce(r);
    if (done != nullptr) {
      PostMessageA(r->Window, MM_WIM_DATA, reinterpret_cast<WPARAM>(r), reinterpret_cast<LPARAM>(done));
    }
    if (Stopping(r)) break;
    if (WaitForSingleObject(r->Wake, kPumpPeriodMs) == WAIT_OBJECT_0) {
      ReturnPending(r, MM_WIM_DATA, true);
      SetStop(r, true);
      break;
    }
  }
  HookLog("[WAV] waveInThreadProc() terminated for 0x%X.\n",
          static_cast<unsigned>(reinterpret_cast<uintptr_t>(r)));
  return 0;
}

MMRESULT Unprepare(HookedWaveRecord* r, LPWAVEHDR header, bool waveOut) {
  if (header == nullptr) return MMSYSERR_INVALPARAM;
  EnterCriticalSection(&r->Lock);
  // A header prepared on another handle is not this one's to unprepare.
  if ((header->dwFlags & WHDR_PREPARED) == 0 || !InQueue(r, header)) {
    LeaveCriticalSection(&r->Lock);
    return MMSYSERR_NOERROR;
  }
  if ((header->dwFlags & WHDR_DONE) == 0) {
    LeaveCriticalSection(&r->Lock);
    return WAVERR_STILLPLAYING;
  }
  RemoveFromQueue(r, header);
  if (r->PreSentHeader == header) r->PreSentHeader = nullptr;
  header->dwFlags = 0;
  const bool empty = r->Queue == nullptr;
  if (empty) SetStop(r, true);
  LeaveCriticalSection(&r->Lock);
  if (empty) {
    if (!waveOut && r->Wake != nullptr) SetEvent(r->Wake);
    WaitThread(r);
    // Closed after the capture thread has ended, never before it: the thread
    // waits on it every 5 ms.
    if (!waveOut && r->Wake != nullptr) {
      CloseHandle(r->Wake);
      r->Wake = nullptr;
    }
    EnterCriticalSection(&r->Lock);
    StopDma(r);
    LeaveCriticalSection(&r->Lock);
  }
  return MMSYSERR_NOERROR;
}

// A handle found and its ring in place: what every streaming call needs.
MMRESULT CheckRing(const HookedWaveRecord* r) {
  if (r == nullptr) return MMSYSERR_INVALHANDLE;
  if (r->Connection == nullptr) return MMSYSERR_NODRIVER;
  if (r->Dma == nullptr) return MMSYSERR_NOMEM;
  return MMSYSERR_NOERROR;
}

// Takes the record out of its list, releases it and tells its window.
MMRESULT CloseRecord(HookedWaveRecord** list, void* handle, UINT closeMessage, HookedWaveRecord** found) {
  EnterWrapperLock();
  HookedWaveRecord* r = Find(*list, handle);
  if (r != nullptr) Unlink(list, r);
  LeaveWrapperLock();
  *found = r;
  if (r == nullptr) return MMSYSERR_INVALHANDLE;
  const HWND window = r->Window;
  ReleaseObjects(r);
  PostMessageA(window, closeMessage, reinterpret_cast<WPARAM>(r), 0);
  delete r;
  return MMSYSERR_NOERROR;
}

}  // namespace

MMRESULT CheckWaveHeader(LPWAVEHDR header, UINT size) {
  if (header == nullptr || size < sizeof(WAVEHDR)) return MMSYSERR_INVALPARAM;
  if (header->lpData == nullptr && header->dwBufferLength != 0) return MMSYSERR_INVALPARAM;
  return MMSYSERR_NOERROR;
}

MMRESULT hookedWaveOutOpen(DWORD flags, UINT device, HWAVEOUT* handle, LPCWAVEFORMATEX format, DWORD_PTR callback,
                           DWORD_PTR instance, WaveDeviceFinder find) {
  return Open(true, flags, device, reinterpret_cast<void**>(handle), format, callback, instance, find);
}

MMRESULT hookedWaveOutPrepareHeader(HWAVEOUT handle, LPWAVEHDR header) {
  HookedWaveRecord* r = FindOut(handle);
  return r == nullptr ? MMSYSERR_INVALHANDLE : Prepare(true, r, header);
}

MMRESULT hookedWaveOutWrite(HWAVEOUT handle, LPWAVEHDR header) {
  HookedWaveRecord* r = FindOut(handle);
  if (const MMRESULT ring = CheckRing(r); ring != MMSYSERR_NOERROR) return ring;
  if (header == nullptr) return MMSYSERR_INVALPARAM;
  EnterCriticalSection(&r->Lock);
  if (!InQueue(r, header) || (header->dwFlags & WHDR_PREPARED) == 0) {
    LeaveCriticalSection(&r->Lock);
    return WAVERR_UNPREPARED;
  }
  // A header written again plays again.
  header->dwFlags &= ~WHDR_DONE;
  header->reserved = reinterpret_cast<DWORD_PTR>(header->lpData);
  if (header->dwBufferLength == 0) header->reserved = 1;
  if (!r->Running) {
    const DWORD block = Block(r);
    DWORD bytes = r->Format.nAvgBytesPerSec * 30 / 1000;
    if (bytes >= RingBytes(r)) bytes = RingBytes(r) * 2 / 3;
    if (bytes > header->dwBufferLength) bytes = header->dwBufferLength;
    bytes -= bytes % block;
    if (bytes > 0) r->Dma->Write(header->lpData, bytes / block);
    r->PreSent = bytes;
    r->PreSentHeader = header;
  }
  LeaveCriticalSection(&r->Lock);
  StartThread(r, &waveOutThreadProc);
  EnterCriticalSection(&r->Lock);
  if (!r->Running) {
    r->Dma->Start();
    r->Running = true;
  }
  LeaveCriticalSection(&r->Lock);
  return MMSYSERR_NOERROR;
}

MMRESULT hookedWaveOutReset(HWAVEOUT handle) {
  HookedWaveRecord* r = FindOut(handle);
  if (r == nullptr) return MMSYSERR_INVALHANDLE;
  HookLog("[WAV] hookedWaveOutReset(0x%X) called...\n", static_cast<unsigned>(reinterpret_cast<uintptr_t>(r)));
  if (r->Thread != nullptr) {
    SetStop(r, true);
    WaitThread(r);
  }
  ReturnPending(r, MM_WOM_DONE, false);
  EnterCriticalSection(&r->Lock);
  r->PreSentHeader = nullptr;
  LeaveCriticalSection(&r->Lock);
  return MMSYSERR_NOERROR;
}

MMRESULT hookedWaveOutUnprepareHeader(HWAVEOUT handle, LPWAVEHDR header) {
  HookedWaveRecord* r = FindOut(handle);
  return r == nullptr ? MMSYSERR_INVALHANDLE : Unprepare(r, header, true);
}

MMRESULT hookedWaveOutClose(HWAVEOUT handle) {
  HookedWaveRecord* r = nullptr;
  const MMRESULT result = CloseRecord(&g_waveOutList, handle, MM_WOM_CLOSE, &r);
  if (r == nullptr) HookLog("[WAV] hookedWaveOutClose() failed!\n");
  return result;
}

MMRESULT hookedWaveInOpen(DWORD flags, UINT device, HWAVEIN* handle, LPCWAVEFORMATEX format, DWORD_PTR callback,
                          DWORD_PTR instance, WaveDeviceFinder find) {
  return Open(false, flags, device, reinterpret_cast<void**>(handle), format, callback, instance, find);
}

MMRESULT hookedWaveInPrepareHeader(HWAVEIN handle, LPWAVEHDR header) {
  HookedWaveRecord* r = FindIn(handle);
  return r == nullptr ? MMSYSERR_INVALHANDLE : Prepare(false, r, header);
}

MMRESULT hookedWaveInAddBuffer(HWAVEIN handle, LPWAVEHDR header) {
  HookedWaveRecord* r = FindIn(handle);
  if (const MMRESULT ring = CheckRing(r); ring != MMSYSERR_NOERROR) return ring;
  if (header == nullptr) return MMSYSERR_INVALPARAM;
  EnterCriticalSection(&r->Lock);
  MMRESULT result = WAVERR_UNPREPARED;
  if (InQueue(r, header) && (header->dwFlags & WHDR_PREPARED) != 0) {
    header->reserved = 1;
    header->dwBytesRecorded = 0;
    header->dwFlags &= ~WHDR_DONE;
    result = MMSYSERR_NOERROR;
  }
  const bool running = r->Running;
  LeaveCriticalSection(&r->Lock);
  // A thread that ended on an empty queue would leave this buffer unfilled.
  if (result == MMSYSERR_NOERROR && running) StartThread(r, &waveInThreadProc);
  return result;
}

MMRESULT hookedWaveInStart(HWAVEIN handle) {
  HookedWaveRecord* r = FindIn(handle);
  if (const MMRESULT ring = CheckRing(r); ring != MMSYSERR_NOERROR) return ring;
  if (r->Running) return MMSYSERR_NOERROR;
  if (r->Wake == nullptr) r->Wake = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  if (r->Wake == nullptr) return MMSYSERR_NOMEM;
  // A reset that found the thread already gone left the event set.
  if (r->Thread != nullptr && Stopping(r)) WaitThread(r);
  ResetEvent(r->Wake);
  StartThread(r, &waveInThreadProc);
  EnterCriticalSection(&r->Lock);
  r->Dma->Start();
  r->Running = true;
  LeaveCriticalSection(&r->Lock);
  return MMSYSERR_NOERROR;
}

MMRESULT hookedWaveInReset(HWAVEIN handle) {
  HookedWaveRecord* r = FindIn(handle);
  if (r == nullptr) return MMSYSERR_INVALHANDLE;
  HookLog("[WAV] hookedWaveInReset(0x%X) called...\n", static_cast<unsigned>(reinterpret_cast<uintptr_t>(r)));
  if (r->Thread != nullptr && r->Wake != nullptr) {
    SetEvent(r->Wake);
    WaitThread(r);
  }
  // Buffers added after the thread ended are returned here.
  ReturnPending(r, MM_WIM_DATA, true);
  EnterCriticalSection(&r->Lock);
  StopDma(r);
  LeaveCriticalSection(&r->Lock);
  HookLog("[WAV] hookedWaveInReset() returned TRUE.\n");
  return MMSYSERR_NOERROR;
}

MMRESULT hookedWaveInUnprepareHeader(HWAVEIN handle, LPWAVEHDR header) {
  HookedWaveRecord* r = FindIn(handle);
  return r == nullptr ? MMSYSERR_INVALHANDLE : Unprepare(r, header, false);
}

MMRESULT hookedWaveInClose(HWAVEIN handle) {
  HookedWaveRecord* r = nullptr;
  const MMRESULT result = CloseRecord(&g_waveInList, handle, MM_WIM_CLOSE, &r);
  if (r == nullptr) {
    HookLog("[WAV] hookedWaveInClose() returning %d (g_waveInList=0x%X)\n", 0,
            static_cast<unsigned>(reinterpret_cast<uintptr_t>(g_waveInList)));
  }
  return result;
}

MMRESULT hookedWaveInGetPosition(HWAVEIN handle, LPMMTIME time) {
  HookedWaveRecord* r = FindIn(handle);
  if (r == nullptr || time == nullptr) return MMSYSERR_INVALHANDLE;
  time->wType = TIME_BYTES;
  time->u.cb = 0;
  if (r->Connection == nullptr) return MMSYSERR_NODRIVER;
  if (r->Dma == nullptr) return MMSYSERR_NOMEM;
  EnterCriticalSection(&r->Lock);
  if (r->Running) {
    DWORD bytes = 0;
    for (LPWAVEHDR h = r->Queue; h != nullptr; h = h->lpNext) {
      if ((h->dwFlags & WHDR_PREPARED) == 0 || h->reserved == 0) continue;
      bytes += h->dwBytesRecorded;
      if (h->dwBytesRecorded < h->dwBufferLength) break;
    }
    ULONG frames = r->Dma->GetFreeFrames();
    if (frames > r->RingFrames) frames = r->RingFrames;
    time->u.cb = bytes + frames * Block(r);
  }
  LeaveCriticalSection(&r->Lock);
  return MMSYSERR_NOERROR;
}

void FreeAllHookedWaveOut() {
  EnterWrapperLock();
  HookedWaveRecord* list = g_waveOutList;
  g_waveOutList = nullptr;
  LeaveWrapperLock();
  while (list != nullptr) {
    HookedWaveRecord* next = list->Next;
    ReleaseObjects(list);
    delete list;
    list = next;
  }
}

void FreeAllHookedWaveIn() {
  EnterWrapperLock();
  HookedWaveRecord* list = g_waveInList;
  g_waveInList = nullptr;
  LeaveWrapperLock();
  while (list != nullptr) {
    HookedWaveRecord* next = list->Next;
    ReleaseObjects(list);
    delete list;
    list = next;
  }
}
