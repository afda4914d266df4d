// Session messages from the devices. Every offset, length and count in a
// message is checked against the bytes actually received before it is read.
#include <cstring>

#include "sdk/wireless/asio_capture_host.h"
#include "sdk/wireless/drovel.h"
#include "sdk/wireless/session_layer.h"

namespace kvwireless {
namespace {

// An announcement is read up to word B at +216, so anything shorter than the full 220 bytes is
// ignored.
constexpr int kAnnouncementBytes = 220;
constexpr int kPayloadOffset = 16;
constexpr int kServiceCodesOffset = 206;
constexpr int kMaxServiceCodes = 2;  // +206 and +207; word A follows at +208

int32_t Read32(const uint8_t* message, int offset) {
  int32_t v;
  std::memcpy(&v, message + offset, 4);
  return v;
}

// A fixed text field copied and always terminated.
void CopyText(char* to, size_t room, const uint8_t* from, size_t available) {
  // At most room - 1 bytes are copied and the rest of the field is zeroed: with room 32 and 32
  // bytes available, 31 are copied and byte 31 is zero.
  size_t count = available < room - 1 ? available : room - 1;
  std::memcpy(to, from, count);
  std::memset(to + count, 0, room - count);
}

// Bit i moves to bit 31 - i, so 0x00000001 becomes 0x80000000.
uint32_t ReverseBits(uint32_t v) {
  uint32_t r = 0;
  for (int i = 0; i < 32; ++i) r |= ((v >> i) & 1u) << (31 - i);
  return r;
}

bool OffersService(const uint8_t* message, int service) {
  // The count at +212 is clamped to the two code bytes, so it never reads past +207; a negative
  // count offers nothing.
  int32_t count = Read32(message, 212);
  if (count < 0) return false;
  if (count > kMaxServiceCodes) count = kMaxServiceCodes;
  for (int i = 0; i < count; ++i) {
    if (message[kServiceCodesOffset + i] == service) return true;
  }
  return false;
}

// Type 1 state 0 and type 12: refresh a known device or append a new one
// (refused when the table is full), then ask it for service 2.
void OnAnnouncement(const uint8_t* message, int length) {
  if (length < kAnnouncementBytes) return;
  SessionLayer& l = Layer();
  const int32_t id = Read32(message, 0);
  EnterCriticalSection(&l.tableLock);
  int i = FindDeviceById(id);
  bool known = i >= 0;
  if (known) {
    l.devices[i].lastSeen = GetTickCount();
  } else if (l.deviceCount < kMaxDevices) {
    DeviceEntry& e = l.devices[l.deviceCount];
    std::memset(&e, 0, sizeof e);
    e.deviceId = id;
    e.wordA = Read32(message, 208);
    e.wordB = Read32(message, 216);
    e.lastSeen = GetTickCount();
    CopyText(e.name, sizeof e.name, message + 8, 32);
    CopyText(e.textA, sizeof e.textA, message + 46, 32);
    CopyText(e.textB, sizeof e.textB, message + 78, kServiceCodesOffset - 78);
    std::memcpy(e.address, message + 40, 6);
    ++l.deviceCount;
    known = true;
  }
  LeaveCriticalSection(&l.tableLock);
  // Sent after the lock is released, on every announcement from a device offering service 2,
  // whether it was known or just added.
  if (known && OffersService(message, 2)) SendControl(0, static_cast<uint16_t>(id), 2, 0xFFFF);
}

// Type 1 state 1: the capability words from the TLV list into the link table.
void OnServiceResponse(const uint8_t* message, int length) {
  SessionLayer& l = Layer();
  const int32_t id = Read32(message, 0);
  const int32_t payloadLength = Read32(message, 12);
  // The payload length at +12 must fit the bytes received after the header, so the walk below
  // stays inside the message.
  if (payloadLength < 0 || payloadLength > length - kPayloadOffset) return;
  const uint8_t* payload = message + kPayloadOffset;
  uint32_t words[2] = {0, 0};  // a missing tag leaves 0
  // Entries are a tag byte, a size byte, then size value bytes; the walk stops at the first entry
  // that would end past the payload. For 83 04 AA BB CC DD, 0xAABBCCDD is bit-reversed into
  // words[0] and the walk moves on to offset 6.
  for (int at = 0; at + 2 <= payloadLength;) {
    int tag = payload[at], size = payload[at + 1];
    if (at + 2 + size > payloadLength) break;
    if ((tag == 0x83 || tag == 0x84) && size >= 4) {
      const uint8_t* v = payload + at + 2;
      uint32_t bigEndian = (uint32_t{v[0]} << 24) | (uint32_t{v[1]} << 16) | (uint32_t{v[2]} << 8) | v[3];
      // Tag 0x83 fills the hardware word and 0x84 the DSP word; a repeated tag keeps its last
      // value.
      words[tag - 0x83] = ReverseBits(bigEndian);
    }
    at += size + 2;
  }
  EnterCriticalSection(&l.tableLock);
  int device = FindDeviceById(id);
  if (device < 0) {
    LeaveCriticalSection(&l.tableLock);
    return;
  }
  l.devices[device].lastSeen = GetTickCount();
  int link = FindLink(id);
  // With the link table full the capability words are dropped, yet the device is still refreshed
  // and notified.
  if (link < 0 && l.linkCount < kMaxLinks) link = l.linkCount++;
  if (link >= 0) {
    LinkEntry& e = l.links[link];
    delete[] e.payload;
    e.deviceId = id;
    e.kind = 2;
    e.hardwareWord = words[0];
    e.dspWord = words[1];
    e.payloadLength = payloadLength;
    // At least one byte is allocated, so a zero-length payload still leaves a non-null buffer.
    e.payload = new uint8_t[payloadLength > 0 ? payloadLength : 1];
    std::memcpy(e.payload, payload, static_cast<size_t>(payloadLength));
  }
  l.devices[device].owner[0] = '\0';
  LeaveCriticalSection(&l.tableLock);
  NotifyDevice(id);
  SendControl(10, static_cast<uint16_t>(id), 2, 0xFFFF);
}

void OnLinkReply(uint32_t type, const uint8_t* message, int length) {
  if (length < kPayloadOffset + 4) return;
  int32_t code = Read32(message, 12);
  if (code != 0 && code != 6) return;
  SessionLayer& l = Layer();
  const int32_t linkId = Read32(message, kPayloadOffset);
  EnterCriticalSection(&l.tableLock);
  int i = FindDeviceById(Read32(message, 0));
  // A type 15 reply records the link id; a type 17 reply clears it only when it names the stored
  // id, so a late unlink reply cannot erase a newer link.
  if (i >= 0 && type == 15) l.devices[i].linkId = linkId;
  if (i >= 0 && type == 17 && l.devices[i].linkId == linkId) l.devices[i].linkId = 0;
  LeaveCriticalSection(&l.tableLock);
  // Wakes Connect, which waits on this event before it sends its connect.
  if (i >= 0 && type == 15 && l.linkEvent != nullptr) SetEvent(l.linkEvent);
}

// The entry whose stream matches a type 4/5 message, or -1.
int FindStreamEntry(const uint8_t* message) {
  // Only messages with 2 at +12 name a stream; +8 is matched against the connection id Connect
  // set. It reads the table, so callers hold the table lock.
  if (Read32(message, 12) != 2) return -1;
  int32_t connection = Read32(message, 8);
  for (int i = 0; i < Layer().deviceCount; ++i) {
    if (Layer().devices[i].connectionId == connection) return i;
  }
  return -1;
}

void OnStreamClosedByDevice(const uint8_t* message) {
  SessionLayer& l = Layer();
  EnterCriticalSection(&l.tableLock);
  int i = FindStreamEntry(message);
  bool streaming = i >= 0 && l.devices[i].streaming;
  uint8_t address[6] = {};
  // The address is copied so DisconnectSession, which takes the locks and stops the stream threads
  // itself, runs after the lock is released.
  if (i >= 0) std::memcpy(address, l.devices[i].address, 6);
  LeaveCriticalSection(&l.tableLock);
  if (streaming) CDrovel::DisconnectSession(address);
}

void OnStreamAnswer(const uint8_t* message, int length) {
  if (length < kPayloadOffset + 4 || Read32(message, 8) != 2) return;
  SessionLayer& l = Layer();
  const int32_t id = Read32(message, 0);
  EnterCriticalSection(&l.tableLock);
  int i = FindDeviceById(id);
  // Only a stream this layer asked for can be accepted: an answer from a
  // device with no stream session open to it starts nothing.
  bool accepted = i >= 0 && Read32(message, kPayloadOffset) == 0 && l.devices[i].streamSession != nullptr &&
                  !l.devices[i].streaming;
  uint8_t address[6] = {};
  if (accepted) {
    DeviceEntry& e = l.devices[i];
    DWORD size = sizeof e.owner;
    // The owner becomes this computer's name, or empty if that call fails.
    if (!GetComputerNameA(e.owner, &size)) e.owner[0] = '\0';
    e.owner[sizeof e.owner - 1] = '\0';
    e.lastSeen = GetTickCount();
    std::memcpy(address, e.address, 6);
  }
  LeaveCriticalSection(&l.tableLock);
  if (!accepted) return;
  // The pump starts outside the table lock, so the entry is found again by id before it is marked
  // streaming.
  StartStreamPump(i);
  EnterCriticalSection(&l.tableLock);
  i = FindDeviceById(id);
  if (i >= 0) l.devices[i].streaming = 1;
  LeaveCriticalSection(&l.tableLock);
  NotifyAddress(kNotifyStreamAccepted, address, nullptr, 9999);
  NotifyDevice(id);
}

void OnStreamEnded(const uint8_t* message) {
  // Capture stops before the message is matched, so even a type 5 naming no known stream stops it.
  StopCapture();
  SessionLayer& l = Layer();
  EnterCriticalSection(&l.tableLock);
  int i = FindStreamEntry(message);
  uint8_t address[6] = {};
  int32_t id = 0;
  if (i >= 0) {
    l.devices[i].connectionId = 0;
    std::memcpy(address, l.devices[i].address, 6);
    id = l.devices[i].deviceId;
  }
  LeaveCriticalSection(&l.tableLock);
  if (i < 0) return;
  NotifyAddress(kNotifyStreamClosed, address, nullptr, 0);
  NotifyDevice(id);
}

void OnOwnerUpdate(const uint8_t* message, int length) {
  SessionLayer& l = Layer();
  const int32_t id = Read32(message, 0);
  const int32_t textLength = Read32(message, 12);
  EnterCriticalSection(&l.tableLock);
  int i = FindDeviceById(id);
  if (i >= 0) {
    char* owner = l.devices[i].owner;
    if (textLength < 1) {
      owner[0] = '\0';
    } else {
      // Never negative, as the dispatcher requires 16 bytes. The copy takes the smaller of the
      // stated and received text lengths: textLength 40 with length 36 copies 20 bytes.
      size_t available = static_cast<size_t>(length - kPayloadOffset);
      CopyText(owner, sizeof l.devices[i].owner, message + kPayloadOffset,
               static_cast<size_t>(textLength) < available ? static_cast<size_t>(textLength) : available);
    }
  }
  LeaveCriticalSection(&l.tableLock);
  if (i >= 0) NotifyDevice(id);
}

}  // namespace

void HandleSessionMessage(const ControlHeader& header, const uint8_t* message, int length) {
  if (message == nullptr || length < kPayloadOffset || length > kReceivePayloadBytes) return;
  const uint32_t type = header.type;
  const uint8_t state = message[4];
  // Each type reaches at most one handler; type 12 with state 0 is handled as an announcement too,
  // and other types are ignored.
  if (type == 1 && state == 0) OnAnnouncement(message, length);
  if (type == 1 && state == 1) OnServiceResponse(message, length);
  if (type == 15 || type == 17) OnLinkReply(type, message, length);
  if (type == 4) OnStreamClosedByDevice(message);
  if (type == 3) OnStreamAnswer(message, length);
  if (type == 5) OnStreamEnded(message);
  if (type == 11) OnOwnerUpdate(message, length);
  if (type == 12 && state == 0) OnAnnouncement(message, length);
}

}  // namespace kvwireless
