// The session layer's process-wide state and the operations its parts share
// (session messages, keep-alive, stream connection and pump). Only files of
// the wireless client include it.
#pragma once
#include <windows.h>

#include <atomic>

#include "sdk/wireless/byte_ring_buffer.h"
#include "sdk/wireless/flac_binding.h"
#include "sdk/wireless/session_records.h"
#include "sdk/wireless/zevr_binding.h"

namespace kvwireless {

constexpr char kEngineMutexName[] = "{5719EE00-241F-440e-AFA2-0382BF3F5BA8}";
constexpr char kEngineEventName[] = "{0b9f7c35-784f-11db-969a-00e08161165f}";
constexpr char kHiddenWindowTitle[] = "Drovel Hidden Window Class";
constexpr UINT kKeepAliveMs = 5000;
constexpr DWORD kSilenceTimeoutMs = 15000;
constexpr DWORD kQuickSilenceTimeoutMs = 5000;

struct WorkerThread {
  HANDLE thread = nullptr;
  HANDLE stop = nullptr;
  HANDLE exit = nullptr;
};

struct SessionLayer {
  // The device table's lock lives as long as the process: the base protocol
  // shares the table with or without the engine running.
  SessionLayer() { InitializeCriticalSection(&tableLock); }
  SessionLayer(const SessionLayer&) = delete;
  SessionLayer& operator=(const SessionLayer&) = delete;

  std::atomic<bool> started{false};
  std::atomic<bool> streaming{false};
  std::atomic<bool> quickTimeout{false};
  HANDLE mutex = nullptr;
  HANDLE engineEvent = nullptr;
  SessionNotifyFn notify = nullptr;
  void* context = nullptr;
  ZevrEntryPoints zevr;
  FlacLibrary flac;
  ZevrSession controlSession = nullptr;
  WorkerThread control;
  HWND timerWindow = nullptr;
  UINT_PTR timerId = 0;
  CRITICAL_SECTION tableLock;
  CRITICAL_SECTION connectionLock;
  CRITICAL_SECTION startLock;
  DeviceEntry devices[kMaxDevices];
  int deviceCount = 0;
  LinkEntry links[kMaxLinks];
  int linkCount = 0;

  // Stream state.
  const uint8_t* currentAddress = nullptr;
  uint8_t currentAddressCopy[6] = {};
  StreamFormatRecord currentFormat;
  int currentParameter = 0;
  int currentReconnect = 0;
  ZevrSession streamSession = nullptr;
  WorkerThread streamReceive;
  WorkerThread streamPump;
  std::atomic<int> compression{0};
  std::atomic<int> streamChannels{0};
  uint16_t dataLength = 0;
  StreamCoding coding;
  bool linkFlag = true;
  HANDLE linkEvent = nullptr;
  uint32_t modelInfo1 = 0, modelInfo2 = 0;
  std::atomic<uint32_t> bufferLevel{0};
  uint64_t levelSum = 0;
  uint32_t levelCount = 0;
  bool haveSync = false;
  uint32_t syncTick = 0, syncPosition = 0;
  uint32_t formatRate = 48000, formatBits = 16, formatChannels = 2, formatFlag = 0, bytesPerSecond = 192000;
  ByteRingBuffer* ring = nullptr;
  CRITICAL_SECTION ringLock;
  CRITICAL_SECTION sendLock;
  bool ringLocksReady = false;
};

SessionLayer& Layer();

// Session messages (class 1) from the control receive thread; `length` is
// the bytes received into the 220-byte buffer, and bounds every read.
void HandleSessionMessage(const ControlHeader& header, const uint8_t* message, int length);
// Reports of a playing device (class 8 on the control session, class 0 on
// the stream session).
void HandleStreamReport(const ControlHeader& header, const uint8_t* message, int length);
void CALLBACK CheckDeviceTimeouts(HWND window, UINT message, UINT_PTR id, DWORD now);
void OnSessionEvent(int code, int x, int y);

// Table look-ups: index or -1; the caller holds the table lock.
int FindDeviceById(int32_t deviceId);
int FindDeviceByAddress(const uint8_t* address);
int FindLink(int32_t deviceId);
void ClearTables();

void NotifyEngine(int type, void* argument);
void NotifyDevice(int32_t deviceId);  // type 1 with the device's session record
void NotifyAddress(int type, const uint8_t* address, const char* owner, int32_t value);

bool SendControl(uint32_t type, uint16_t deviceId, uint16_t service, uint16_t third, bool withPayload = true);
void SendScan(bool quick);

// Stream side (stream_connection.cpp).
void StartStreamPump(int deviceIndex);
void StopStreamThreads();
void ReconnectStreamingDevices();
void StopWorker(WorkerThread* worker, DWORD waitMs);

}  // namespace kvwireless
