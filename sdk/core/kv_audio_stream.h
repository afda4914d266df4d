// CKvAudioStream (IKvAudioStream): raw capture from the driver's shared
// stream rings over the private stream channel (device-control code
// 0x222088), with the instance's stream tag embedded when one is set, the
// converter notice to the other client windows, and the capture endpoint's
// name. Made by the audio object's feature table.
#pragma once
#include <atomic>

#include "sdk/core/kv_feature.h"
#include "sdk/core/kv_instance_objects.h"
#include "sdk/core/stream_tag_embedder.h"

// The private stream channel's control code.
constexpr DWORD IOCTL_KV_AUDIO_STREAM = 0x222088;
// The channel's one request buffer: a 16-byte header, then the payload.
constexpr DWORD KV_STREAM_REQUEST_BYTES = 2560;
constexpr DWORD KV_STREAM_REQUEST_HEADER = 16;
// Stream slots the driver offers.
constexpr int KV_STREAM_SLOTS = 100;

// Client callback: the data, the ring's 12 information bytes, the byte count.
using KvStreamCallback = void (*)(const BYTE* data, void* ringInformation, int bytes);

struct StreamRecord;

struct IKvAudioStream : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Reserved3(DWORD unused) = 0;
  virtual HRESULT STDMETHODCALLTYPE Reserved4(int first, int second) = 0;
  virtual HRESULT STDMETHODCALLTYPE FindAudioEndpoint(char* out) = 0;
  virtual HRESULT STDMETHODCALLTYPE OpenStream(StreamRecord** out) = 0;
  virtual HRESULT STDMETHODCALLTYPE StartStream(StreamRecord* record, KvStreamCallback callback) = 0;
  virtual HRESULT STDMETHODCALLTYPE StopStream(StreamRecord** record) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetStreamControl(int value) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetStreamControl(int* out) = 0;
};

// Requests of the stream channel.
enum StreamRequestCode : DWORD {
  STREAM_OPEN_CONNECTION = 1,
  STREAM_CLOSE_CONNECTION = 2,
  STREAM_OPEN_SLOT = 3,
  STREAM_CLOSE_SLOT = 4,
  STREAM_RESET = 5,
  STREAM_CONTROL = 6,
};
enum StreamDirection : DWORD { STREAM_GET = 1, STREAM_SET = 2 };
constexpr DWORD KV_STREAM_DEVICE_TARGET = 0xFFFFFFFF;

// A slot's ring in memory the driver shares: size, write position (the
// driver's), read position (ours), active flag, ring information, data.
constexpr size_t KV_RING_SIZE = 4;
constexpr size_t KV_RING_WRITE = 8;
constexpr size_t KV_RING_READ = 12;
constexpr size_t KV_RING_ACTIVE = 17;
constexpr size_t KV_RING_INFORMATION = 20;
constexpr size_t KV_RING_DATA = 32;

namespace kvsdk {

class CKvAudioStream;

}  // namespace kvsdk

// One opened stream pair. The client holds it from OpenStream to StopStream;
// the capture thread only uses it while it runs.
struct StreamRecord {
  int slot[2] = {-1, -1};
  BYTE* ring[2] = {nullptr, nullptr};
  BYTE* dataBase = nullptr;
  BYTE* ringInformation = nullptr;
  BYTE* currentRing = nullptr;
  KvStreamCallback callback = nullptr;
  CRITICAL_SECTION* deliveryLock = nullptr;
  std::atomic<int> state{0};  // 0 opened, 1 running, 2 stop requested
  char tag[KV_STREAM_TAG_BYTES] = {};
  // This stream's own embedder (tagged streams only) and capture thread.
  kvsdk::StreamTagEmbedder* embedder = nullptr;
  HANDLE thread = nullptr;
};

namespace kvsdk {

class CKvAudioStream : public CKvFeatureOf<IKvAudioStream> {
 public:
  explicit CKvAudioStream(CKvAudio* audio);
  ~CKvAudioStream() override;

  HRESULT STDMETHODCALLTYPE Reserved3(DWORD unused) override;
  HRESULT STDMETHODCALLTYPE Reserved4(int first, int second) override;
  HRESULT STDMETHODCALLTYPE FindAudioEndpoint(char* out) override;
  HRESULT STDMETHODCALLTYPE OpenStream(StreamRecord** out) override;
  HRESULT STDMETHODCALLTYPE StartStream(StreamRecord* record, KvStreamCallback callback) override;
  HRESULT STDMETHODCALLTYPE StopStream(StreamRecord** record) override;
  HRESULT STDMETHODCALLTYPE SetStreamControl(int value) override;
  HRESULT STDMETHODCALLTYPE GetStreamControl(int* out) override;

 protected:
  // Opens the stream device (once); refused when it cannot be opened.
  bool Probe() override;

 private:
  // One request on the channel; a get copies back at most `length` bytes.
  bool Request(DWORD target, DWORD code, DWORD direction, void* payload, DWORD length);
  void OpenConnection();
  void ConverterNotice(bool on);
  void CloseSlot(int index);
  DWORD SlotTarget(int index) const { return static_cast<DWORD>(m_wConnection) << 16 | static_cast<DWORD>(index); }

  std::atomic<bool> m_bStreaming{false};
  int m_nOsCode;
  char m_szInstanceId[kInstanceIdBytes] = {};
  WORD m_wReserved[2] = {};
  WORD m_wConnection = 0;
  CRITICAL_SECTION m_deliveryLock;
  CRITICAL_SECTION m_requestLock;  // the one request buffer
  BYTE* m_pRequest = nullptr;
  HANDLE m_hStream = INVALID_HANDLE_VALUE;
  bool m_bSlotUsed[KV_STREAM_SLOTS] = {};
};

CKvFeature* CreateAudioStream(CKvAudio* audio);

// The new bytes of a ring whose header the driver writes: [read, write)
// or, wrapped, [read, size). Positions outside the ring are not trusted:
// nothing is taken. At most `limit` bytes.
struct RingSpan {
  DWORD offset = 0, bytes = 0;
  DWORD nextRead = 0;
  bool wrapped = false;
};
bool TakeRingSpan(BYTE* ring, DWORD limit, RingSpan* span);

}  // namespace kvsdk
