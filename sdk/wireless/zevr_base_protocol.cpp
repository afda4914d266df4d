// The base protocol's state, receive threads and message handling. Its
// device table is the session layer's (same entries, same count), used under
// that table's lock, which it takes inside the user-data lock when it needs
// both (the engine never takes the user-data lock holding the table's).
#include "sdk/wireless/zevr_base_protocol.h"

#include <cstdio>
#include <cstring>

#include "sdk/wireless/session_layer.h"
#include "sdk/wireless/session_records.h"
#include "sdk/wireless/user_data_parser.h"

namespace kvwireless {
namespace {

// Base messages shorter than this are dropped; link and connect replies carry their link id or
// result at this offset.
constexpr int kPayloadOffset = 16;
// Announcement layout as read below: id at 0, state byte at 4, name at 8, address at 40, text A at
// 46, text B at 78, service codes at 206, word A at 208, code count at 212.
constexpr int kAnnouncementBytes = 220;
constexpr int kServiceCodesOffset = 206;
// At most two code bytes are checked, whatever count the message gives.
constexpr int kMaxServiceCodes = 2;
constexpr uint16_t kSystemService = 1;
constexpr DWORD kLinkWaitMs = 1000;
constexpr DWORD kThreadExitWaitMs = 1000;
// The XML text arrives in pieces of at most one receive buffer; a piece whose
// header type is 1 is the last.
constexpr size_t kUserDataBytes = 16384;

// The index is the response code, 0 to 11; ResponseText returns null for any other code.
const char* const kResponseTexts[] = {
    "Success",
    "No such session",
    "Session number in use",
    "Remote Host not authenticated",
    "No more sessions on service",
    "Device locked, not accepting connections",
    "Device not locked, accepting connections",
    "Request queue full",
    "Device shutdown",
    "Format not supported",
    "Codec failed",
    "Unsupported Window Size",
};

// `stop` is set by StopWorker and `exit` by the thread as its last act. Both events are
// auto-reset.
struct ReceiveWorker {
  HANDLE thread = nullptr;
  HANDLE stop = nullptr;
  HANDLE exit = nullptr;
};

// One process-wide instance. The response codes are -1 until a reply is recorded. The receive
// threads write them under the user-data lock, and ConnectThread reads them to build its failure
// texts. linkParameter comes from a service-available message and goes into the connect block.
// userData collects the XML pieces that arrive on the connect thread.
struct BaseProtocolState {
  ZevrEntryPoints zevr;
  ZevrSession controlSession = nullptr;
  ZevrSession connectSession = nullptr;
  ReceiveWorker control;
  ReceiveWorker connect;
  HANDLE linkEvent = nullptr;
  int32_t lastLinkResponse = -1;
  int32_t lastConnectResponse = -1;
  uint8_t linkParameter[4] = {};
  char userData[kUserDataBytes];
  size_t userDataLength = 0;
};

BaseProtocolState& State() {
  static BaseProtocolState state;
  return state;
}

// memcpy avoids unaligned reads; the value is in host byte order.
int32_t Read32(const uint8_t* message, int offset) {
  int32_t v;
  std::memcpy(&v, message + offset, 4);
  return v;
}

int Fail(const char* text) {
  SetLastErrorText(text);
  return -1;
}

// Always take it after UserDataLock when both are needed, never the other way round.
class TableLock {
 public:
  TableLock() { EnterCriticalSection(&Layer().tableLock); }
  ~TableLock() { LeaveCriticalSection(&Layer().tableLock); }
  TableLock(const TableLock&) = delete;
  TableLock& operator=(const TableLock&) = delete;
};

// Returns false without sending when there is no session or sendData is unbound; otherwise it
// returns true when sendData returns non-zero.
bool SendBase(ZevrSession session, uint32_t type, uint16_t deviceId, uint16_t service, uint16_t third) {
  BaseProtocolState& s = State();
  if (session == nullptr || s.zevr.sendData == nullptr) return false;
  ControlHeader header{kControlClass, type};
  ControlPayload payload{deviceId, service, third};
  return s.zevr.sendData(session, &header, &payload, sizeof payload) != 0;
}

// The count at 212 is capped at 2, and a negative count checks nothing. Example: with count 5 and
// code bytes {3, 1}, two bytes are checked and the second one matches.
bool OffersSystemService(const uint8_t* message) {
  int32_t count = Read32(message, 212);
  if (count > kMaxServiceCodes) count = kMaxServiceCodes;
  for (int i = 0; i < count; ++i)
    if (message[kServiceCodesOffset + i] == kSystemService) return true;
  return false;
}

// Type 1 state 0 and type 12 state 0: refresh or append the device, then ask
// for the system service when it offers it.
void OnAnnouncement(uint32_t type, const uint8_t* message, int length) {
  if (length < kAnnouncementBytes) return;
  BaseProtocolState& s = State();
  const int32_t id = Read32(message, 0);
  {
    TableLock lock;
    SessionLayer& l = Layer();
    // A device already in the table only gets a new lastSeen; its name, texts and address are not
    // updated.
    int i = FindDeviceById(id);
    if (i >= 0) {
      l.devices[i].lastSeen = GetTickCount();
    } else if (l.deviceCount < kMaxDevices) {
      DeviceEntry& e = l.devices[l.deviceCount++];
      std::memset(&e, 0, sizeof e);
      e.deviceId = id;
      e.wordA = Read32(message, 208);
      e.lastSeen = GetTickCount();
      std::memcpy(e.address, message + 40, 6);
      // Type 12 copies 32 raw bytes, which need not contain a terminator. Type 1 copies up to the
      // first NUL within 32 bytes, cut to the field.
      if (type == 12) {
        // The name as 32 raw bytes, six bytes at the head of text A.
        std::memcpy(e.name, message + 8, 32);
        std::memcpy(e.textA, message + 46, 6);
      } else {
        CopyField(e.name, reinterpret_cast<const char*>(message + 8), strnlen(reinterpret_cast<const char*>(message + 8), 32));
        CopyField(e.textA, reinterpret_cast<const char*>(message + 46), strnlen(reinterpret_cast<const char*>(message + 46), 32));
      }
      const char* textB = reinterpret_cast<const char*>(message + 78);
      // Text B may run up to the service codes, 128 bytes, then is cut to its field.
      CopyField(e.textB, textB, strnlen(textB, kServiceCodesOffset - 78));
    } else {
      return;  // table full: a new device has no place
    }
  }
  // The request goes out after the table lock is released, so no lock is held during the send.
  if (OffersSystemService(message)) SendBase(s.controlSession, 0, static_cast<uint16_t>(id), kSystemService, 0xFFFF);
}

// A service response saying the device offers the system service.
void OnServiceAvailable(const uint8_t* message, int length) {
  // Only a message whose word at 8 is 1 stores the link parameter and adds the device to the
  // discovered list; any other message only refreshes lastSeen. HandleProtocolMessage checks the
  // index again under both locks, because the table may change once they are released.
  if (length < 32) return;
  BaseProtocolState& s = State();
  int index;
  {
    UserDataLock lock;
    TableLock table;
    index = FindDeviceById(Read32(message, 0));
    if (index < 0) return;
    Layer().devices[index].lastSeen = GetTickCount();
    if (Read32(message, 8) != 1) return;
    std::memcpy(s.linkParameter, message + 28, 4);
  }
  HandleProtocolMessage(1, &index, sizeof index, &UserData());
}

// Code 0 and code 6 count as accepted. Any other code is stored without touching the table, so the
// link wait times out and ConnectThread names it, for example code 3 as "Remote Host not
// authenticated". Type 15 stores the link id and wakes ConnectThread. Type 17 clears the id only
// when it matches, so a reply about an older link leaves a newer one in place.
void OnLinkReply(uint32_t type, const uint8_t* message, int length) {
  if (length < kPayloadOffset + 4) return;
  BaseProtocolState& s = State();
  const int32_t code = Read32(message, 12);
  const int32_t linkId = Read32(message, kPayloadOffset);
  UserDataLock lock;
  if (code != 0 && code != 6) {
    s.lastLinkResponse = code;
    return;
  }
  TableLock table;
  int i = FindDeviceById(Read32(message, 0));
  if (i < 0) return;
  if (type == 15) {
    Layer().devices[i].linkId = linkId;
    if (s.linkEvent != nullptr) SetEvent(s.linkEvent);
  } else if (Layer().devices[i].linkId == linkId) {
    Layer().devices[i].linkId = 0;
  }
}

// A connect is accepted when the word at 8 is 1 and the result is 0: the device is marked
// streaming and userDataFlag is set. A non-zero result is stored for ConnectThread's failure text.
// A zero result with any other word at 8 records nothing.
void OnConnectAnswer(const uint8_t* message, int length) {
  if (length < kPayloadOffset + 4) return;
  BaseProtocolState& s = State();
  const int32_t result = Read32(message, kPayloadOffset);
  UserDataLock lock;
  bool accepted = false;
  {
    TableLock table;
    int i = FindDeviceById(Read32(message, 0));
    if (i < 0) return;
    if (Read32(message, 8) == 1 && result == 0) {
      Layer().devices[i].streaming = 1;
      accepted = true;
    }
  }
  // Called with the user-data lock still held, which it takes again; the lock is re-entrant.
  if (accepted) {
    HandleProtocolMessage(3, nullptr, 0, &UserData());
  } else if (result != 0) {
    s.lastConnectResponse = result;
  }
}

// Pieces of the XML text, parsed whole when the last one arrives.
void OnUserDataPiece(const ControlHeader& header, const uint8_t* piece, int length) {
  BaseProtocolState& s = State();
  // A piece that would bring the total to 16384 bytes or more is dropped whole, but the text is
  // still parsed when the last piece arrives. Example: with 16000 bytes held, a 400-byte piece is
  // skipped.
  if (length > 0 && s.userDataLength + static_cast<size_t>(length) < kUserDataBytes) {
    std::memcpy(s.userData + s.userDataLength, piece, static_cast<size_t>(length));
    s.userDataLength += static_cast<size_t>(length);
  }
  if (header.type != 1) return;
  HandleProtocolMessage(5, s.userData, static_cast<int>(s.userDataLength), &UserData());
  // Cleared after every last piece, whatever the parse returned, so the next text starts empty.
  s.userDataLength = 0;
}

// The session is chosen once when the thread starts. `stop` is checked only between receives, so
// the thread ends only after recvData returns. Control messages from either thread go to
// HandleBaseMessage; audio-class messages are taken as user data only on the connect thread.
DWORD WINAPI ReceiveThread(LPVOID argument) {
  ReceiveWorker* worker = static_cast<ReceiveWorker*>(argument);
  BaseProtocolState& s = State();
  ZevrSession session = worker == &s.control ? s.controlSession : s.connectSession;
  uint8_t payload[kReceivePayloadBytes];
  while (WaitForSingleObject(worker->stop, 0) != WAIT_OBJECT_0) {
    ControlHeader header{};
    int length = 0;
    s.zevr.recvData(session, &header, payload, &length);
    if (length <= 0 || length > kReceivePayloadBytes) continue;
    if (header.messageClass == kControlClass) HandleBaseMessage(header, payload, length);
    if (header.messageClass == kAudioClass && worker == &s.connect) OnUserDataPiece(header, payload, length);
  }
  // Lets StopWorker's bounded wait end early.
  SetEvent(worker->exit);
  return 0;
}

// The thread is created suspended so its priority is set before it runs. On failure, handles
// already created stay in the worker for the caller's StopWorker to close.
bool StartWorker(ReceiveWorker* worker) {
  worker->stop = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  worker->exit = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  worker->thread = CreateThread(nullptr, 0, ReceiveThread, worker, CREATE_SUSPENDED, nullptr);
  if (worker->stop == nullptr || worker->exit == nullptr || worker->thread == nullptr) return false;
  SetThreadPriority(worker->thread, THREAD_PRIORITY_NORMAL);
  ResumeThread(worker->thread);
  return true;
}

// Signals stop, waits up to 1 s for `exit`, then waits without a limit for the thread itself. The
// worker is reset to empty, so StopWorker can be called again and StartWorker can reuse it. On a
// worker that was never started, it only resets it.
void StopWorker(ReceiveWorker* worker) {
  if (worker->thread != nullptr) {
    SetEvent(worker->stop);
    if (WaitForSingleObject(worker->thread, 0) != WAIT_OBJECT_0) WaitForSingleObject(worker->exit, kThreadExitWaitMs);
    // The thread reads the sessions it was started with: it must be gone
    // before they are destroyed.
    WaitForSingleObject(worker->thread, INFINITE);
    CloseHandle(worker->thread);
  }
  if (worker->stop != nullptr) CloseHandle(worker->stop);
  if (worker->exit != nullptr) CloseHandle(worker->exit);
  *worker = ReceiveWorker{};
}

// Does nothing without a session and nulls it afterwards, so repeated calls are harmless.
void DestroyConnectSession() {
  BaseProtocolState& s = State();
  if (s.connectSession == nullptr) return;
  s.zevr.destroySession(s.connectSession);
  s.connectSession = nullptr;
}

}  // namespace

const char* ResponseText(int32_t code) { return code >= 0 && code <= 11 ? kResponseTexts[code] : nullptr; }

// For types 1 and 12 the state byte at 4 picks an announcement (0) or a service-available message
// (1); other states are ignored. Types 15 and 17 are link replies, type 3 is a connect answer, and
// all other types are ignored.
void HandleBaseMessage(const ControlHeader& header, const uint8_t* message, int length) {
  if (message == nullptr || length < kPayloadOffset || length > kReceivePayloadBytes) return;
  const uint8_t state = message[4];
  switch (header.type) {
    case 1:
    case 12:
      if (state == 0) OnAnnouncement(header.type, message, length);
      if (state == 1) OnServiceAvailable(message, length);
      break;
    case 15:
    case 17:
      OnLinkReply(header.type, message, length);
      break;
    case 3:
      OnConnectAnswer(message, length);
      break;
    default:
      break;
  }
}

// Type 3 sets userDataFlag, type 5 parses the XML, and type 1 adds table entry `index` to the
// discovered list. A device whose address is already listed is skipped, and the list stops at 16.
// The name is copied as 32 raw bytes.
void HandleProtocolMessage(int type, const void* data, int length, UserDataRecord* record) {
  if (type == 3) {
    UserDataLock lock;
    record->userDataFlag = 1;
  }
  if (type == 5 && data != nullptr && length > 0) ParseUserData(static_cast<const char*>(data), static_cast<size_t>(length));
  if (type != 1 || data == nullptr || length != sizeof(int)) return;
  int index;
  std::memcpy(&index, data, sizeof index);
  UserDataLock lock;
  TableLock table;
  if (index < 0 || index >= Layer().deviceCount) return;
  const DeviceEntry& e = Layer().devices[index];
  for (int i = 0; i < record->discoveredCount; ++i)
    if (std::memcmp(record->discovered[i].address, e.address, 6) == 0) return;
  if (record->discoveredCount >= kMaxDiscovered) return;  // a 17th device has no place
  DiscoveredDevice& d = record->discovered[record->discoveredCount++];
  std::memset(&d, 0, sizeof d);
  std::memcpy(d.name, e.name, sizeof d.name);
  CopyField(d.textB, e.textB, strnlen(e.textB, sizeof e.textB));
  std::memcpy(d.address, e.address, 6);
}

// The order is bind, start the library, create the control session, reset responses and
// discoveries, start the control thread, then mark the record initialised. Each failure undoes the
// steps before it, so Initialize can be called again. A call while already initialised fails and
// changes nothing.
int ZevrBaseProtocol::Initialize(UserDataRecord* record) {
  BaseProtocolState& s = State();
  if (record->initialised) return Fail("Initialize Already !");
  if (!BindZevr(&s.zevr)) return Fail("Loading ZEVR dll failed!");
  if (s.zevr.initialize(kBaseProtocolPort, nullptr, nullptr) != 1) {
    EndZevr(&s.zevr);
    UnbindZevr(&s.zevr);
    return Fail("Device not found");
  }
  s.controlSession = s.zevr.createSession(0, 277, 0);
  if (s.controlSession == nullptr) {
    // Ended and unbound as after a failed start: a library left started
    // would fail every later Initialize.
    EndZevr(&s.zevr);
    UnbindZevr(&s.zevr);
    return Fail("Create Session for Base Protocol Service failed !");
  }
  {
    UserDataLock lock;
    s.lastLinkResponse = s.lastConnectResponse = -1;
    record->discoveredCount = 0;
  }
  if (!StartWorker(&s.control)) {
    StopWorker(&s.control);
    s.zevr.destroySession(s.controlSession);
    s.controlSession = nullptr;
    EndZevr(&s.zevr);
    UnbindZevr(&s.zevr);
    return Fail("Create Session for Base Protocol Service failed !");
  }
  UserDataLock lock;
  record->userNameChanged = 0;
  record->passwordChanged = 0;
  record->initialised = 1;
  return 0;
}

int ZevrBaseProtocol::Scan(UserDataRecord* record) {
  BaseProtocolState& s = State();
  // The same failure text is used for an uninitialised record and a failed send.
  if (!record->initialised || s.controlSession == nullptr) return Fail("ZEVR_Send_Data in ZEVR_Scan failed!");
  ControlHeader header{kControlClass, 0};
  // A control header of type 0 with no payload. Devices answer with announcements on the control
  // thread, so Scan returns before any device is listed.
  if (s.zevr.sendData(s.controlSession, &header, nullptr, 0) == 0) return Fail("ZEVR_Send_Data in ZEVR_Scan failed!");
  return 0;
}

// Finds the device by address, replaces the connect session and thread, and sends a link request
// (type 14). It waits up to 1 s for OnLinkReply to store the link id, then calls connect with a
// block whose byte 5 is 1 for flag 0 and whose bytes 8 to 11 are the link parameter. Each failure
// stops the connect thread and destroys the session, and the error text names the device's
// response when one was recorded.
int ZevrBaseProtocol::ConnectThread(const DiscoveredDevice* device, int flag) {
  BaseProtocolState& s = State();
  if (device == nullptr || !UserData().initialised) return Fail("In Connect - UnKnown Device!");
  int32_t deviceId;
  uint8_t block[12] = {0x80, 4, 0, 0, 0, 0, 0x81, 4, 0, 0, 0, 0};
  {
    UserDataLock lock;
    TableLock table;
    int i = FindDeviceByAddress(device->address);
    if (i < 0) return Fail("In Connect - UnKnown Device!");
    deviceId = Layer().devices[i].deviceId;
    block[5] = flag == 0 ? 1 : 0;
    std::memcpy(block + 8, s.linkParameter, 4);
  }
  // A connect left open by an earlier one: its session is destroyed rather
  // than leaked, and the receive thread, which reads the session it was
  // started with, ends first (it would read a destroyed session) so that the
  // new session gets a thread of its own.
  if (s.connectSession != nullptr) StopWorker(&s.connect);
  DestroyConnectSession();
  s.connectSession = s.zevr.createSession(1, 256, 0);
  if (s.connectSession == nullptr) return Fail("Create Session for ZEVR_Connect failed!");
  // Starts a connect receive thread only when none is running.
  if (s.connect.thread == nullptr && !StartWorker(&s.connect)) {
    StopWorker(&s.connect);
    DestroyConnectSession();
    return Fail("Create Session for ZEVR_Connect failed!");
  }
  s.zevr.addConnectionId(s.connectSession, 1);

  int32_t linkId = 0;
  {
    UserDataLock lock;
    {
      TableLock table;
      int i = FindDeviceById(deviceId);
      if (i >= 0) Layer().devices[i].connectionId = 1;
    }
    // Reset before every link: a link that gets no reply would otherwise
    // report an earlier attempt's response as its own.
    s.lastLinkResponse = -1;
    s.lastConnectResponse = -1;
    // Created under the lock because OnLinkReply reads linkEvent under the same lock.
    s.linkEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  }
  // A rejected link reply never sets the event, so only a send followed by an accepting type 15
  // reply within 1 s counts as linked.
  bool linked = SendBase(s.controlSession, 14, static_cast<uint16_t>(deviceId), kSystemService, 0) &&
                WaitForSingleObject(s.linkEvent, kLinkWaitMs) == WAIT_OBJECT_0;
  {
    UserDataLock lock;
    // Closed and nulled under the lock, so a late reply finds no event and does not signal a
    // closed handle.
    CloseHandle(s.linkEvent);
    s.linkEvent = nullptr;
    TableLock table;
    int i = FindDeviceById(deviceId);
    if (i >= 0) linkId = Layer().devices[i].linkId;
  }
  if (!linked) {
    StopWorker(&s.connect);
    char text[kLastErrorBytes] = "Link Request Failed";
    if (const char* response = ResponseText(s.lastLinkResponse))
      std::snprintf(text, sizeof text, "Link Request failed with Response: %s", response);
    DestroyConnectSession();
    return Fail(text);
  }
  // A non-zero result means connected. The session and thread stay up, to carry the stream answer
  // and the user data.
  if (s.zevr.connect(s.connectSession, deviceId, 0, 4, 0, linkId, block, sizeof block) != 0) return 0;

  StopWorker(&s.connect);
  // The unlink message (type 16) carries the link id as its third word; if that send fails, this
  // error is returned instead of the connect failure.
  if (!SendBase(s.controlSession, 16, static_cast<uint16_t>(deviceId), kSystemService, static_cast<uint16_t>(linkId)))
    return Fail("ZEVR_Send_Data in Disconnect failed\n!");
  DestroyConnectSession();
  char text[kLastErrorBytes] = "ZEVR_Connect failed";
  if (const char* response = ResponseText(s.lastConnectResponse))
    std::snprintf(text, sizeof text, "Zevr_Connect failed with response : %s", response);
  return Fail(text);
}

// An unknown device returns -1 without setting an error text. Without a connect session it returns
// 0 and sends nothing.
int ZevrBaseProtocol::Disconnect(const DiscoveredDevice* device) {
  BaseProtocolState& s = State();
  if (device == nullptr) return -1;
  int32_t deviceId, linkId;
  {
    TableLock table;
    int i = FindDeviceByAddress(device->address);
    if (i < 0) return -1;
    deviceId = Layer().devices[i].deviceId;
    linkId = Layer().devices[i].linkId;
  }
  if (s.connectSession == nullptr) return 0;
  s.zevr.disconnect(s.connectSession);
  if (!SendBase(s.controlSession, 16, static_cast<uint16_t>(deviceId), kSystemService, static_cast<uint16_t>(linkId)))
    return Fail("ZEVR_Send_Data in Disconnect failed\n!");
  StopWorker(&s.connect);
  DestroyConnectSession();
  return 0;
}

// The last error is cleared even when the record is not initialised. Both threads are stopped
// before the sessions are destroyed, because they read them. Afterwards the library is released
// and the record is marked uninitialised, so Initialize can run again.
void ZevrBaseProtocol::Stop(UserDataRecord* record) {
  BaseProtocolState& s = State();
  SetLastErrorText("");
  if (!record->initialised) return;
  Sleep(50);
  StopWorker(&s.connect);
  StopWorker(&s.control);
  if (s.connectSession != nullptr) s.zevr.disconnect(s.connectSession);
  DestroyConnectSession();
  if (s.controlSession != nullptr) s.zevr.destroySession(s.controlSession);
  s.controlSession = nullptr;
  EndZevr(&s.zevr);
  UnbindZevr(&s.zevr);
  UserDataLock lock;
  s.userDataLength = 0;
  record->initialised = 0;
  record->discoveredCount = 0;
}

}  // namespace kvwireless
