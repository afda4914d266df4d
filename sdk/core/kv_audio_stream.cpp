// CKvAudioStream: the stream channel's requests, the capture threads and
// the endpoint lookup.
#include "sdk/core/kv_audio_stream.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <new>

#include "sdk/core/client_window_list.h"
#include "sdk/core/device_registry_names.h"
#include "sdk/core/kv_audio.h"
#include "sdk/core/kv_device_instance.h"
#include "sdk/core/os_code.h"

namespace kvsdk {
namespace {

constexpr DWORD kPlainChunkBytes = 3000;
// A tagged block is three sections of 300 stereo 16-bit frames: 3 * 300 * 2 * 2 = 3600 bytes, or
// 900 frames per embedder call.
constexpr int kSectionFrames = 300;
constexpr int kTagChannels = 2;
constexpr double kTagFactor = 0.05;
constexpr DWORD kTaggedBlockBytes = 3 * kSectionFrames * kTagChannels * sizeof(int16_t);  // 3600
constexpr DWORD kStartSettleMs = 1000;
constexpr DWORD kConnectionPayload = 8;
constexpr DWORD kSlotPayload = 24;
// The ring's 8-byte address sits at this byte offset of the 24-byte open-slot answer.
constexpr size_t kSlotRingAddress = 16;
constexpr char kConverterValue[] = "EnableConverter";
constexpr char kCountName[] = "InstCount";

// The ring header words the driver and the SDK share without a lock.
std::atomic_ref<uint32_t> RingWord(BYTE* ring, size_t offset) {
  return std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(ring + offset));
}

bool RingActive(BYTE* ring) {
  // A null ring, meaning a slot of the pair that was never opened, counts as inactive; otherwise
  // the byte at offset 17 decides.
  return ring != nullptr && std::atomic_ref<uint8_t>(*reinterpret_cast<uint8_t*>(ring + KV_RING_ACTIVE)).load() != 0;
}

// Both capture loops run this on every pass, so capture follows whichever ring is active and
// prefers ring[0] when both are. On false, the three cached pointers keep their earlier values.
bool ChooseRing(StreamRecord* record) {
  for (BYTE* ring : record->ring) {
    if (RingActive(ring)) {
      record->currentRing = ring;
      record->dataBase = ring + KV_RING_DATA;
      record->ringInformation = ring + KV_RING_INFORMATION;
      return true;
    }
  }
  return false;
}

// deliveryLock points at the owning stream object's single lock, so callbacks from two running
// records of the same object never overlap.
void Deliver(StreamRecord* record, const BYTE* data, DWORD bytes) {
  // StartStream takes any callback: calling a null one would crash the thread.
  if (record->callback == nullptr) return;
  EnterCriticalSection(record->deliveryLock);
  record->callback(data, record->ringInformation, static_cast<int>(bytes));
  LeaveCriticalSection(record->deliveryLock);
}

// Runs while state is 1 and hands over at most 3000 bytes of an unwrapped span per pass. It stores
// the new read position only after the callback returns, so the driver does not reuse those bytes
// while the client reads them. It sleeps 1 ms when nothing is ready and after taking the tail of a
// wrapped ring.
DWORD WINAPI PlainCapture(LPVOID context) {
  auto* record = static_cast<StreamRecord*>(context);
  while (record->state.load() == 1) {
    RingSpan span;
    if (!ChooseRing(record) || !TakeRingSpan(record->currentRing, kPlainChunkBytes, &span)) {
      Sleep(1);
      continue;
    }
    Deliver(record, record->dataBase + span.offset, span.bytes);
    RingWord(record->currentRing, KV_RING_READ).store(span.nextRead);
    if (span.wrapped) Sleep(1);
  }
  return 0;
}

// Takes whole spans and repacks them into 3600-byte blocks. Each full block runs through the
// embedder before delivery, so while streaming the client gets tagged blocks of exactly 3600
// bytes, however the driver split its writes. Unlike PlainCapture, it sleeps 1 ms after every
// pass.
DWORD WINAPI TaggedCapture(LPVOID context) {
  auto* record = static_cast<StreamRecord*>(context);
  BYTE block[kTaggedBlockBytes];
  int16_t processed[kTaggedBlockBytes / sizeof(int16_t)];
  DWORD filled = 0;
  while (record->state.load() == 1) {
    RingSpan span;
    if (ChooseRing(record) && TakeRingSpan(record->currentRing, UINT32_MAX, &span)) {
      const BYTE* data = record->dataBase + span.offset;
      DWORD left = span.bytes;
      while (left > 0) {
        // A full block goes out when the next samples arrive.
        if (filled == kTaggedBlockBytes) {
          int16_t samples[kTaggedBlockBytes / sizeof(int16_t)];
          std::memcpy(samples, block, sizeof samples);
          record->embedder->Process(samples, processed, 3 * kSectionFrames);
          Deliver(record, reinterpret_cast<const BYTE*>(processed), kTaggedBlockBytes);
          filled = 0;
        }
        // Example: with filled at 3000 and left at 1000, take is 600, which completes the block.
        // The next turn delivers the block and resets it, then takes the other 400.
        const DWORD take = std::min(left, kTaggedBlockBytes - filled);
        std::memcpy(block + filled, data, take);
        filled += take;
        data += take;
        left -= take;
      }
      // The read position is published only after the whole span sits in the block, so none of it
      // is still needed from the ring.
      RingWord(record->currentRing, KV_RING_READ).store(span.nextRead);
    }
    Sleep(1);
  }
  if (filled > 0) Deliver(record, block, filled);  // an empty block is no partly filled one
  return 0;
}

}  // namespace

// The request buffer is allocated without throwing. If that fails, every Request returns false and
// the feature cannot reach the driver.
CKvAudioStream::CKvAudioStream(CKvAudio* audio)
    : CKvFeatureOf(audio, ROW_AUDIO_STREAM), m_nOsCode(audio->OsCode()) {
  std::memcpy(m_szInstanceId, audio->InstanceId(), kInstanceIdBytes);
  m_szInstanceId[kInstanceIdBytes - 1] = '\0';
  InitializeCriticalSection(&m_deliveryLock);
  InitializeCriticalSection(&m_requestLock);
  m_pRequest = new (std::nothrow) BYTE[KV_STREAM_REQUEST_BYTES];
}

// The close-connection request must go before the buffer is freed and the handle closed, since
// Request needs both. Its target carries the connection in the high 16 bits.
CKvAudioStream::~CKvAudioStream() {
  if (m_pRequest != nullptr && m_hStream != INVALID_HANDLE_VALUE) {
    BYTE payload[kConnectionPayload] = {};
    Request(static_cast<DWORD>(m_wConnection) << 16, STREAM_CLOSE_CONNECTION, STREAM_SET, payload, sizeof payload);
  }
  delete[] m_pRequest;
  if (m_hStream != INVALID_HANDLE_VALUE) CloseHandle(m_hStream);
  DeleteCriticalSection(&m_requestLock);
  DeleteCriticalSection(&m_deliveryLock);
}

// Later calls return true at once while the handle stays open. The device is opened for reading
// and shared for read and write.
bool CKvAudioStream::Probe() {
  if (m_hStream != INVALID_HANDLE_VALUE) return true;
  if (m_pDevicePath == nullptr) return false;
  m_hStream = CreateFileA(m_pDevicePath->path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                          OPEN_EXISTING, 0, nullptr);
  if (m_hStream == INVALID_HANDLE_VALUE) return false;
  OpenConnection();
  return true;
}

// One buffer carries the request out and the answer back, so the lock spans filling it, the device
// call and copying out. The header words are target, code, direction and length, and a payload may
// take up to 2560 - 16 = 2544 bytes. Example: asking for 8 bytes when the driver reports 24 and
// returns 20 copies min(24, 8, 4) = 4 bytes.
bool CKvAudioStream::Request(DWORD target, DWORD code, DWORD direction, void* payload, DWORD length) {
  if (m_pRequest == nullptr || m_hStream == INVALID_HANDLE_VALUE ||
      length > KV_STREAM_REQUEST_BYTES - KV_STREAM_REQUEST_HEADER) {
    return false;
  }
  EnterCriticalSection(&m_requestLock);
  const DWORD header[4] = {target, code, direction, length};
  std::memcpy(m_pRequest, header, sizeof header);
  if (length != 0) std::memcpy(m_pRequest + KV_STREAM_REQUEST_HEADER, payload, length);
  const DWORD total = KV_STREAM_REQUEST_HEADER + length;
  DWORD returned = 0;
  bool ok = DeviceIoControl(m_hStream, IOCTL_KV_AUDIO_STREAM, m_pRequest, total, m_pRequest, total, &returned,
                            nullptr) != FALSE;
  if (ok && direction == STREAM_GET) {
    // The answered length is the driver's: never more than was asked for
    // nor more than came back.
    DWORD answered = 0;
    std::memcpy(&answered, m_pRequest + 12, sizeof answered);
    const DWORD came = returned > KV_STREAM_REQUEST_HEADER ? returned - KV_STREAM_REQUEST_HEADER : 0;
    std::memcpy(payload, m_pRequest + KV_STREAM_REQUEST_HEADER, std::min({answered, length, came}));
  }
  LeaveCriticalSection(&m_requestLock);
  return ok;
}

// If the open fails, the device is reset and the open tried once more. The connection number is
// the 16-bit value at payload offset 4, and it stays 0 if both attempts fail.
void CKvAudioStream::OpenConnection() {
  BYTE payload[kConnectionPayload] = {};
  bool ok = Request(KV_STREAM_DEVICE_TARGET, STREAM_OPEN_CONNECTION, STREAM_GET, payload, sizeof payload);
  if (!ok) {
    Request(KV_STREAM_DEVICE_TARGET, STREAM_RESET, STREAM_SET, nullptr, 0);
    std::memset(payload, 0, sizeof payload);
    ok = Request(KV_STREAM_DEVICE_TARGET, STREAM_OPEN_CONNECTION, STREAM_GET, payload, sizeof payload);
  }
  if (ok) std::memcpy(&m_wConnection, payload + 4, sizeof m_wConnection);
}

HRESULT CKvAudioStream::Reserved3(DWORD) { return S_OK; }

HRESULT CKvAudioStream::Reserved4(int first, int second) {
  m_wReserved[0] = static_cast<WORD>(first);
  m_wReserved[1] = static_cast<WORD>(second);
  return S_OK;
}

// Ignores indexes out of range, such as -1 from a pair never filled, and slots not marked used.
// The slot is marked free whether or not the driver accepted the close.
void CKvAudioStream::CloseSlot(int index) {
  if (index < 0 || index >= KV_STREAM_SLOTS || !m_bSlotUsed[index]) return;
  BYTE payload[kSlotPayload] = {};
  Request(SlotTarget(index), STREAM_CLOSE_SLOT, STREAM_SET, payload, sizeof payload);
  m_bSlotUsed[index] = false;
}

// Each ring of the pair takes the lowest free slot, marked used before its request so the second
// pass picks another. Example: with slots 0 and 1 taken, ring 0 gets slot 2 and ring 1 gets slot
// 3. If the second open fails, the first slot is closed and the record deleted, leaving *out
// untouched.
HRESULT CKvAudioStream::OpenStream(StreamRecord** out) {
  if (out == nullptr) return E_FAIL;
  auto* record = new (std::nothrow) StreamRecord;
  if (record == nullptr) return E_FAIL;
  for (int pair = 0; pair < 2; ++pair) {
    int index = 0;
    while (index < KV_STREAM_SLOTS && m_bSlotUsed[index]) ++index;
    bool ok = index < KV_STREAM_SLOTS;
    BYTE payload[kSlotPayload] = {};
    if (ok) {
      m_bSlotUsed[index] = true;
      record->slot[pair] = index;
      ok = Request(SlotTarget(index), STREAM_OPEN_SLOT, STREAM_GET, payload, sizeof payload);
    }
    if (!ok) {
      // What was taken goes back without a close request for the failed slot.
      if (record->slot[pair] >= 0) m_bSlotUsed[record->slot[pair]] = false;
      if (pair == 1) CloseSlot(record->slot[0]);
      delete record;
      return E_FAIL;
    }
    // The whole 64-bit address: the ring lies in this process's address space.
    uint64_t address = 0;
    std::memcpy(&address, payload + kSlotRingAddress, sizeof address);
    record->ring[pair] = reinterpret_cast<BYTE*>(static_cast<uintptr_t>(address));
  }
  if (CKvDeviceInstance* instance = m_pAudio != nullptr ? m_pAudio->Instance() : nullptr) {
    std::snprintf(record->tag, sizeof record->tag, "%s", instance->StreamTag().c_str());
  }
  *out = record;
  return S_OK;
}

// state is set to 1 before the thread starts, or its loop would end at once. The tag is copied
// again, so a tag set since OpenStream applies. With no tag, or no embedder allocated, the thread
// runs PlainCapture.
HRESULT CKvAudioStream::StartStream(StreamRecord* record, KvStreamCallback callback) {
  // A record runs on one thread at a time.
  if (record == nullptr || record->thread != nullptr) return E_FAIL;
  m_bStreaming = true;
  ConverterNotice(true);
  record->callback = callback;
  record->deliveryLock = &m_deliveryLock;
  record->state = 1;
  if (CKvDeviceInstance* instance = m_pAudio != nullptr ? m_pAudio->Instance() : nullptr) {
    std::snprintf(record->tag, sizeof record->tag, "%s", instance->StreamTag().c_str());
  }
  if (record->tag[0] != '\0') {
    record->embedder = new (std::nothrow) StreamTagEmbedder;
    if (record->embedder != nullptr) {
      record->embedder->Initialise(record->tag, kTagChannels, 16, kSectionFrames, kTagFactor);
    }
  }
  record->thread =
      CreateThread(nullptr, 0, record->embedder != nullptr ? TaggedCapture : PlainCapture, record, 0, nullptr);
  Sleep(kStartSettleMs);
  return S_OK;
}

// Setting state to 2 ends the capture loop. Waiting for the thread before closing the slots and
// freeing the embedder and record keeps the thread from touching freed memory.
HRESULT CKvAudioStream::StopStream(StreamRecord** pointer) {
  if (pointer == nullptr || *pointer == nullptr) return E_FAIL;
  StreamRecord* record = *pointer;
  // The thread ends before its record and slots go away.
  record->state = 2;
  if (record->thread != nullptr) {
    WaitForSingleObject(record->thread, INFINITE);
    CloseHandle(record->thread);
  }
  CloseSlot(record->slot[0]);
  CloseSlot(record->slot[1]);
  m_bStreaming = false;
  *pointer = nullptr;
  ConverterNotice(false);
  delete record->embedder;
  delete record;
  return S_OK;
}

HRESULT CKvAudioStream::SetStreamControl(int value) {
  return Request(KV_STREAM_DEVICE_TARGET, STREAM_CONTROL, STREAM_SET, &value, sizeof value) ? S_OK : E_FAIL;
}

// With a null out, the request is still sent and the value dropped.
HRESULT CKvAudioStream::GetStreamControl(int* out) {
  int value = 0;
  if (!Request(KV_STREAM_DEVICE_TARGET, STREAM_CONTROL, STREAM_GET, &value, sizeof value)) return E_FAIL;
  if (out != nullptr) *out = value;
  return S_OK;
}

// The InstCount value serves only as a gate: if it cannot be read, nothing is written or posted.
// Otherwise EnableConverter is set to 1 on start and 0 on stop.
void CKvAudioStream::ConverterNotice(bool on) {
  const PropertyAddress address = Address();
  DWORD count = 0;
  if (!GetSetNamedValue(address, false, kCountName, &count)) return;
  DWORD value = on ? 1 : 0;
  GetSetNamedValue(address, true, kConverterValue, &value);
  // The list's live windows only: the driver-wide count and entries are anyone's to write.
  PostToClientWindows(address, on ? KV_NOTIFY_CONVERTER : KV_NOTIFY_CONVERTER_OFF, m_hwndClient);
}

// Before Vista, the device interface's friendly name is used. Later systems load the helper
// library under either of two names, and out receives info kind 16 of the first device the
// converter test accepts. Each visited handle is closed and the library freed. A missing library
// or export, or no converter device, gives E_FAIL.
HRESULT CKvAudioStream::FindAudioEndpoint(char* out) {
  if (out == nullptr) return E_FAIL;
  if (m_nOsCode < OS_CODE_VISTA) return GetInterfaceFriendlyName(m_pDevicePath, out) ? S_OK : E_FAIL;
  using GetCount = int (*)(int, int*, const char*);
  using GetHandle = int (*)(DWORD*, int, int, const char*);
  using CloseDevice = int (*)(DWORD*);
  using IsConverter = int (*)(DWORD);
  using QueryInfo = int (*)(DWORD, int, void*);
  HMODULE library = LoadLibraryA("Tarnel.dll");
  if (library == nullptr) library = LoadLibraryA("TarnelP8.dll");
  if (library == nullptr) return E_FAIL;
  auto count = reinterpret_cast<GetCount>(GetProcAddress(library, "VistaGetNumberAudioDevices"));
  auto byIndex = reinterpret_cast<GetHandle>(GetProcAddress(library, "VistaGetAudioDeviceHandleByIndex"));
  auto close = reinterpret_cast<CloseDevice>(GetProcAddress(library, "VistaCloseAudioDeviceHandle"));
  auto converter = reinterpret_cast<IsConverter>(GetProcAddress(library, "VistaIsConverterDevice"));
  auto query = reinterpret_cast<QueryInfo>(GetProcAddress(library, "VistaQueryAudioDeviceInfo"));
  HRESULT result = E_FAIL;
  if (count != nullptr && byIndex != nullptr && close != nullptr && converter != nullptr && query != nullptr) {
    int devices = 0;
    count(1, &devices, nullptr);
    for (int i = 0; i < devices && result != S_OK; ++i) {
      DWORD handle = 0;
      byIndex(&handle, 1, i, nullptr);
      if (converter(handle) != 0) {
        query(handle, 16, out);
        result = S_OK;
      }
      close(&handle);
    }
  }
  FreeLibrary(library);
  return result;
}

CKvFeature* CreateAudioStream(CKvAudio* audio) { return new (std::nothrow) CKvAudioStream(audio); }

// Each header word is loaded once, so the checks and the span use the same values. Example: with
// size 8192, read 1000, write 5000 and limit 3000, the span is 3000 bytes with nextRead 4000. With
// read 8000 and write 100 the ring has wrapped: the span is the 192 bytes to the end with nextRead
// 0.
bool TakeRingSpan(BYTE* ring, DWORD limit, RingSpan* span) {
  const uint32_t size = RingWord(ring, KV_RING_SIZE).load();
  const uint32_t write = RingWord(ring, KV_RING_WRITE).load();
  const uint32_t read = RingWord(ring, KV_RING_READ).load();
  if (size == 0 || write > size || read > size || write == read) return false;
  span->offset = read;
  span->wrapped = write < read;
  if (!span->wrapped) {
    span->bytes = std::min<DWORD>(write - read, limit);
    span->nextRead = read + span->bytes;
  } else {
    span->bytes = size - read;
    span->nextRead = 0;
  }
  return true;
}

}  // namespace kvsdk
