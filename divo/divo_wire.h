// The DIVO channel as the client sends it: the 24-byte request header before
// every payload, the places, commands and typed requests of the driver's
// DIVO dispatcher (control code 0x22208C, one buffer in and out).
#pragma once
#include <windows.h>

namespace divo {

constexpr DWORD kDivoControlCode = 0x22208C;

#pragma pack(push, 4)
struct PrivateRequestHeader {
  ULONG Handler;        // place of the sub-handler
  ULONG Command;
  ULONGLONG Handle;     // the connection's handle
  ULONG Kind;           // 1 get, 2 set
  ULONG PayloadLength;  // bytes after the header
};
#pragma pack(pop)
static_assert(sizeof(PrivateRequestHeader) == 24, "the request header is 24 bytes");

constexpr ULONG kKindGet = 1;
constexpr ULONG kKindSet = 2;

constexpr ULONG kPlaceSystem = 0;
constexpr ULONG kPlaceHook = 1;

// Device-level requests at place 0: frame {request, subtype, body size}.
constexpr ULONG kSysIdentify = 1;
constexpr ULONG kSysTimeCheck = 2;
constexpr ULONG kIdentifyBody = 24;
constexpr ULONG kTimeCheckBody = 16;
constexpr char kIdentifyTag[4] = {'D', 'I', 'V', 'O'};
// The time check's proof key, the same default as the driver's; the device's
// 8-byte "DivoTimeKey" setting replaces it on both sides. The check gates nothing.
constexpr ULONGLONG kTimeKey = 0x4B657374726C4456ull;

// Connection commands.
constexpr ULONG kCmdRequest = 0;
constexpr ULONG kCmdOpen = 16;
constexpr ULONG kCmdClose = 17;
constexpr ULONG kCmdOpenNamed = 18;
constexpr ULONG kCmdConnQuery = 32;
constexpr ULONG kCmdDmaSetup = 33;
constexpr ULONG kCmdDmaRelease = 34;
constexpr ULONG kCmdDmaQuery = 35;
constexpr ULONG kCmdDmaState = 36;

// Typed requests: {type, subtype, body size, body}.
constexpr ULONG kGet = 1;
constexpr ULONG kSet = 2;
constexpr ULONG kReqHookSwitch = 2;

// Ring: {status, position in frames}, the data follows.
constexpr ULONG kRingDataOffset = 8;
constexpr ULONG kDmaStopped = 1;
constexpr ULONG kDmaRunning = 2;

}  // namespace divo
