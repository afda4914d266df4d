// The driver's private device-control codes (all METHOD_BUFFERED, so request
// and answer share the system buffer) and the two request records user mode
// sends through them.
#pragma once
#include <wdm.h>

#define IOCTL_KESTREL_SPARE_REQUEST 0x222080   // the spare callback pair (never registered)
#define IOCTL_KESTREL_ASIO_REQUEST 0x222084    // ASIO buffer sharing
#define IOCTL_KESTREL_DIVO_REQUEST 0x22208C    // DIVO requests through the request dispatcher
#define IOCTL_KESTREL_REGISTER_EVENT 0x222140  // register the notification event
#define IOCTL_KESTREL_REMOVE_EVENT 0x222144    // remove it again

// The header of every DIVO request; the payload follows at byte 24.
#pragma pack(push, 4)
struct PrivateRequestHeader {
  ULONG Handler;        // sub-handler place
  ULONG Command;        // command of the sub-handler
  ULONGLONG Handle;     // connection handle of a hook-support object
  ULONG Kind;           // 1 get, 2 set
  ULONG PayloadLength;  // bytes after the header
};
#pragma pack(pop)
static_assert(sizeof(PrivateRequestHeader) == 24, "the private request header is 24 bytes");
static_assert(offsetof(PrivateRequestHeader, Handle) == 8, "handle at byte 8");
static_assert(offsetof(PrivateRequestHeader, PayloadLength) == 20, "payload length at byte 20");

#define PRIVATE_REQUEST_GET 1
#define PRIVATE_REQUEST_SET 2

// True when the buffer holds a whole header and the payload it announces
// (computed without wrapping).
inline bool PrivateRequestFits(const void* Buffer, ULONG Length) {
  if (Buffer == nullptr || Length < sizeof(PrivateRequestHeader)) return false;
  const ULONG payload = static_cast<const PrivateRequestHeader*>(Buffer)->PayloadLength;
  return payload <= Length - sizeof(PrivateRequestHeader);
}

// The ASIO sharing record; data follows at byte 16.
struct AsioRequest {
  ULONG Channel;
  ULONG Op;
  ULONG SubOp;
  ULONG DataSize;
};
static_assert(sizeof(AsioRequest) == 16, "the ASIO request header is 16 bytes");
