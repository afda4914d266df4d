// Binding of the maker's protocol library "ZEVR.dll": its eleven exports in
// lookup order, one pointer set per layer over one shared module, and the
// control and audio headers that travel through it.
#pragma once
#include <windows.h>

#include <cstdint>

namespace kvwireless {

constexpr int kEnginePort = 58548;
constexpr int kBaseProtocolPort = 58564;
constexpr uint32_t kControlClass = 1;
constexpr uint32_t kAudioClass = 2;
constexpr uint32_t kStreamReportClass = 8;
constexpr uint32_t kAudioCompressed = 4;
constexpr int kReceivePayloadBytes = 220;

using ZevrSession = void*;
using ZevrEventCallback = void (*)(int code, int x, int y);

using ZevrInitializeFn = int (*)(int port, ZevrEventCallback callback, void* reserved);
using ZevrSendDataFn = int (*)(ZevrSession session, const void* header, const void* payload, int length);
using ZevrCreateSessionFn = ZevrSession (*)(int kind, int size, int reserved);
using ZevrConnectFn = int (*)(ZevrSession session, int deviceId, int reserved1, int mode, int reserved2, int linkId,
                              const void* block, int blockLength);
using ZevrDisconnectFn = void (*)(ZevrSession session);
using ZevrRecvDataFn = void (*)(ZevrSession session, void* header, void* payload, int* length);
using ZevrExitFn = void (*)();
using ZevrUpdateDeviceRemoveFn = int (*)(int deviceId);
using ZevrAddConnectionIdFn = void (*)(ZevrSession session, int id);
using ZevrDuplicateSessionFn = ZevrSession (*)(ZevrSession session);
using ZevrDestroySessionFn = void (*)(ZevrSession session);

struct ZevrEntryPoints {
  ZevrInitializeFn initialize = nullptr;
  ZevrSendDataFn sendData = nullptr;
  ZevrCreateSessionFn createSession = nullptr;
  ZevrConnectFn connect = nullptr;
  ZevrDisconnectFn disconnect = nullptr;
  ZevrRecvDataFn recvData = nullptr;
  ZevrExitFn exit = nullptr;
  ZevrUpdateDeviceRemoveFn updateDeviceRemove = nullptr;
  ZevrAddConnectionIdFn addConnectionId = nullptr;
  ZevrDuplicateSessionFn duplicateSession = nullptr;
  ZevrDestroySessionFn destroySession = nullptr;
};

struct ControlHeader {
  uint32_t messageClass;
  uint32_t type;
};
static_assert(sizeof(ControlHeader) == 8);

struct AudioHeader {
  uint32_t messageClass;
  uint32_t flags;
  uint32_t length;
  uint32_t compressedLength;
};
static_assert(sizeof(AudioHeader) == 16);

#pragma pack(push, 1)
struct ControlPayload {
  uint16_t deviceId;
  uint16_t service;
  uint16_t third;
};
#pragma pack(pop)
static_assert(sizeof(ControlPayload) == 6);

// Loads "ZEVR.dll" from the program folder when no layer has it loaded, then
// fills the layer's set and counts it as a user. Every export the layers call
// is required (a library missing one is refused); ZEVR_Duplicate_Session,
// never called, may be absent.
bool BindZevr(ZevrEntryPoints* entries);
// ZEVR_Exit, when this set is the library's only user: another layer still
// running on it keeps its sessions.
void EndZevr(ZevrEntryPoints* entries);
// Clears the set; the last user's unbind frees the module.
void UnbindZevr(ZevrEntryPoints* entries);

}  // namespace kvwireless
