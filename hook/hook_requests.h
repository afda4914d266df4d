// The typed requests the hook library sends on a DIVO connection:
// {type, subtype, body size, body}.
#pragma once
#include <windows.h>

namespace hookreq {

constexpr ULONG kGet = 1;
constexpr ULONG kSet = 2;

constexpr ULONG kHookSwitch = 2;
constexpr ULONG kFocusNotice = 3;
constexpr ULONG kHookPolicy = 4;
constexpr ULONG kStreamSetup = 256;
constexpr ULONG kFrequency = 257;
constexpr ULONG kVolume = 258;
constexpr ULONG kPan = 259;

// The connection kind the library opens: the hook place.
constexpr ULONG kHookConnection = 1;

// A request with one 32-bit value: 16 bytes.
struct ValueRequest {
  ULONG Type;
  ULONG Subtype;
  ULONG BodySize;
  ULONG Value;
};
static_assert(sizeof(ValueRequest) == 16, "a one-value request is 16 bytes");

// The stream set-up: 28 bytes.
struct StreamSetupRequest {
  ULONG Type;
  ULONG Subtype;
  ULONG BodySize;
  ULONG Flags;  // bit 0 3D, bit 1 primary, bit 2 measuring program
  ULONG Reserved;
  ULONG LinkId[2];
};
static_assert(sizeof(StreamSetupRequest) == 28, "the stream set-up request is 28 bytes");

constexpr ULONG kStream3D = 0x1;
constexpr ULONG kStreamPrimary = 0x2;
constexpr ULONG kStreamRmaa = 0x4;

}  // namespace hookreq
