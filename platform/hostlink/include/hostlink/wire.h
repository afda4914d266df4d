// The messages of the user-mode link over its unix socket. Every message is a
// header {Type, Length} and Length bytes of body; a descriptor travels beside
// a message (SCM_RIGHTS), at most one. A program sends one request at a time and waits for
// its answer; meanwhile and between requests its reader takes the machine's
// own messages: map memory (answered at once), unmap, and the end of a
// request the driver left pending (IoComplete, sent only between answers). Types 0x100 and above are
// left for the named objects programs share (mutexes, events, file mappings).
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace hostlink::wire {

enum MessageType : uint32_t {
  Hello = 1,              // {ProcessId, Is32Bit}                       -> HelloAnswer {Status}
  HelloAnswer = 2,
  Open = 3,               // {DesiredAccess, UTF-16 path}               -> OpenAnswer {Status, pad, File}
  OpenAnswer = 4,
  DeviceControl = 5,      // {File, Code, InLength, OutLength, OutCarried, in[, out]} -> DeviceControlAnswer {Status, Returned, out}
  DeviceControlAnswer = 6,
  Close = 7,              // {File}                                     -> CloseAnswer {Status}
  CloseAnswer = 8,
  CreateEvent = 9,        // {ManualReset, InitialState} + eventfd      -> CreateEventAnswer {Status, pad, Handle}
  CreateEventAnswer = 10,
  CloseHandle = 11,       // {Handle}                                   -> CloseHandleAnswer {Status}
  CloseHandleAnswer = 12,
  SystemTime = 13,        // {}                                         -> SystemTimeAnswer {Status, pad, Time}
  SystemTimeAnswer = 14,
  DeviceNodes = 15,       // {}                                         -> DeviceNodesAnswer {Status, nodes (device_listing.h)}
  DeviceNodesAnswer = 16,
  DeviceInterfaces = 17,  // {16-byte category}                         -> DeviceInterfacesAnswer {Status, interfaces}
  DeviceInterfacesAnswer = 18,
  RenderOpen = 19,        // {Pin, Channels, UTF-16 wave filter path}   -> RenderOpenAnswer {Status, Channels, Rate, Frames, Stream} + memfd (render_streams.h)
  RenderOpenAnswer = 20,
  RenderStart = 21,       // {Stream}                                   -> RenderStartAnswer {Status}
  RenderStartAnswer = 22,
  RenderClose = 23,       // {Stream}                                   -> RenderCloseAnswer {Status}
  RenderCloseAnswer = 24,
  CaptureOpen = 25,       // {Pin, Channels = 0, UTF-16 wave filter path} -> CaptureOpenAnswer {as RenderOpenAnswer} + memfd
  CaptureOpenAnswer = 26,
  CaptureStart = 27,      // {Stream}                                   -> CaptureStartAnswer {Status}
  CaptureStartAnswer = 28,
  CaptureClose = 29,      // {Stream}                                   -> CaptureCloseAnswer {Status}
  CaptureCloseAnswer = 30,
  // Mixer change notices every program's mixer handles hear (mixer_notices.h).
  MixerWatch = 0x40,      // {Event, UTF-16 topology filter path}       -> MixerWatchAnswer {Status, pad, Watch}
  MixerWatchAnswer = 0x41,
  MixerChange = 0x42,     // {Message, Value, UTF-16 topology filter path} -> MixerChangeAnswer {Status}
  MixerChangeAnswer = 0x43,
  MixerNotices = 0x44,    // {Watch}                                    -> MixerNoticesAnswer {Status, Count, {Message, Value} x Count}
  MixerNoticesAnswer = 0x45,
  MixerUnwatch = 0x46,    // {Watch}                                    -> MixerUnwatchAnswer {Status}
  MixerUnwatchAnswer = 0x47,
  // The machine's registry (registry_requests.h): each request is a
  // RegistryRequestBody and its texts and bytes, each answer a RegistryAnswerBody and its.
  RegistryOpenKey = 0x50,     // {.., Access, Create, Options, path}        -> RegistryOpenKeyAnswer {Status, Disposition}
  RegistryOpenKeyAnswer = 0x51,
  RegistryQueryValue = 0x52,  // {.., Access, path, name}                   -> {Status, Type, data}
  RegistryQueryValueAnswer = 0x53,
  RegistrySetValue = 0x54,    // {.., Access, Type, path, name, data}       -> {Status}
  RegistrySetValueAnswer = 0x55,
  RegistryDeleteValue = 0x56, // {.., Access, path, name}                   -> {Status}
  RegistryDeleteValueAnswer = 0x57,
  RegistryDeleteKey = 0x58,   // {.., Access, path}                         -> {Status}
  RegistryDeleteKeyAnswer = 0x59,
  RegistryEnumKey = 0x5A,     // {.., Access, Index, path}                  -> {Status, LastWrite, name}
  RegistryEnumKeyAnswer = 0x5B,
  RegistryEnumValue = 0x5C,   // {.., Access, Index, path}                  -> {Status, Type, name, data}
  RegistryEnumValueAnswer = 0x5D,
  RegistryQueryKey = 0x5E,    // {.., Access, path}                         -> {Status, LastWrite, key counts}
  RegistryQueryKeyAnswer = 0x5F,
  // Requests a program does not wait for (reads, writes, device control).
  IoStart = 0x60,         // {Tag, File, Offset, Kind, Code, InLength, OutLength, OutCarried, Pad, in[, out]} -> IoStartAnswer {Status, Returned, Tag, data}
  IoStartAnswer = 0x61,   //   Status STATUS_PENDING: an IoComplete of the same Tag follows when it ends
  IoCancel = 0x62,        // {Tag}                                      -> IoCancelAnswer {Status}
  IoCancelAnswer = 0x63,
  IoComplete = 0x64,      // machine: {Status, Returned, Tag, data}, no answer
  MapRequest = 0x80,      // machine: {Offset, Length, Below4GB} + memfd -> MapAnswer {Address} (0: failed)
  MapAnswer = 0x81,
  Unmap = 0x82,           // machine: {Address, Length}, no answer
  FirstNamedObjectType = 0x100,
  // Named objects the machine's programs share (kinds: 1 event, 2 mutex, 3 file mapping,
  // 4 a program's process, opened only, named by its id in decimal).
  NamedCreate = 0x100,        // {Kind, Flags, Size, UTF-16 name}           -> NamedAnswer {Status, Existed, Object} (+ memfd)
  NamedOpen = 0x102,          // {Kind, Flags = 0, Size = 0, UTF-16 name}   -> NamedAnswer
  NamedAnswer = 0x101,
  NamedOpenAnswer = 0x103,
  NamedSignal = 0x104,        // {Object, Operation}                         -> NamedSignalAnswer {Status}
  NamedSignalAnswer = 0x105,
  NamedWait = 0x106,          // {Object, Milliseconds (0xFFFFFFFF: forever)} -> NamedWaitAnswer {Status}
  NamedWaitAnswer = 0x107,
  NamedClose = 0x108,         // {Object}                                    -> NamedCloseAnswer {Status}
  NamedCloseAnswer = 0x109,
};

struct Header {
  uint32_t Type;
  uint32_t Length;
};
static_assert(sizeof(Header) == 8, "wire header");

struct HelloBody { uint32_t ProcessId; uint32_t Is32Bit; };
struct StatusBody { int32_t Status; };
struct OpenBody { uint32_t DesiredAccess; /* UTF-16 path follows */ };
struct OpenAnswerBody { int32_t Status; uint32_t Pad; uint64_t File; };
// OutCarried 1: the output buffer's contents follow the input (codes whose
// drivers read the output buffer: METHOD_NEITHER and METHOD_IN_DIRECT).
struct DeviceControlBody { uint64_t File; uint32_t Code; uint32_t InLength; uint32_t OutLength; uint32_t OutCarried; };
struct DeviceControlAnswerBody { int32_t Status; uint32_t Returned; /* Returned bytes follow */ };
struct FileBody { uint64_t File; };
struct CreateEventBody { uint32_t ManualReset; uint32_t InitialState; };
// A CreateEvent body may carry flags after it (kEventRecordsResets).
struct CreateEventFlagsBody { uint32_t ManualReset; uint32_t InitialState; uint32_t Flags; uint32_t Pad; };
struct IoStartBody {
  uint64_t Tag; uint64_t File; uint64_t Offset;
  uint32_t Kind; uint32_t Code; uint32_t InLength; uint32_t OutLength; uint32_t OutCarried; uint32_t Pad;
};
struct IoAnswerBody { int32_t Status; uint32_t Returned; uint64_t Tag; /* Returned bytes follow for reads and device control */ };
struct HandleAnswerBody { int32_t Status; uint32_t Pad; uint64_t Handle; };
struct HandleBody { uint64_t Handle; };
struct SystemTimeAnswerBody { int32_t Status; uint32_t Pad; int64_t Time; };
struct MapRequestBody { uint64_t Offset; uint64_t Length; uint32_t Below4GB; uint32_t Pad; };
struct MapAnswerBody { uint64_t Address; };
struct UnmapBody { uint64_t Address; uint64_t Length; };
struct RenderOpenBody { uint32_t Pin; uint32_t Channels; /* UTF-16 path follows */ };
struct RenderOpenAnswerBody { int32_t Status; uint32_t Channels; uint32_t Rate; uint32_t Frames; uint64_t Stream; };
struct MixerWatchBody { uint64_t Event; /* UTF-16 path follows */ };
struct MixerChangeBody { uint32_t Message; uint32_t Value; /* UTF-16 path follows */ };
struct MixerNoticeRecord { uint32_t Message; uint32_t Value; };
struct MixerNoticesAnswerBody { int32_t Status; uint32_t Count; /* Count records follow */ };

// PathLength and NameLength in UTF-16 code units; the path, the name and
// DataLength bytes follow, nothing else.
struct RegistryRequestBody {
  uint32_t PathLength; uint32_t NameLength; uint32_t DataLength; uint32_t Type;
  uint32_t Index; uint32_t Access; uint32_t Create; uint32_t Options;
};
struct RegistryAnswerBody {
  int32_t Status; uint32_t Type; uint32_t NameLength; uint32_t DataLength; uint32_t Disposition; uint32_t Pad;
  int64_t LastWrite;
  uint32_t SubKeys; uint32_t MaxNameBytes; uint32_t MaxClassBytes; uint32_t Values; uint32_t MaxValueNameBytes;
  uint32_t MaxValueDataBytes;
  /* NameLength UTF-16 code units, then DataLength bytes */
};
static_assert(sizeof(RegistryRequestBody) == 32, "registry request");
static_assert(sizeof(RegistryAnswerBody) == 56, "registry answer");

struct NamedBody { uint32_t Kind; uint32_t Flags; uint64_t Size; /* UTF-16 name follows */ };
struct NamedAnswerBody { int32_t Status; uint32_t Existed; uint64_t Object; };
struct NamedSignalBody { uint64_t Object; uint32_t Operation; uint32_t Pad; };
struct NamedWaitBody { uint64_t Object; uint32_t Milliseconds; uint32_t Pad; };

// Largest body either side accepts (a device-control buffer and its header).
constexpr uint32_t kMaxBody = 16u << 20;

struct Message {
  uint32_t Type = 0;
  std::vector<uint8_t> Body;
  int Fd = -1;  // a received descriptor, owned by the receiver
};

// Whole-message send and receive; false when the peer is gone or the message
// is malformed (a message with more than one descriptor beside it is). Safe for one sender and one receiver at a time.
bool Send(int socket, uint32_t type, const void* body, uint32_t length, int fd = -1);
bool Send(int socket, uint32_t type, const std::vector<uint8_t>& body, int fd = -1);
// A body is received in steps of this many bytes; each step but the first
// is charged before it is read.
constexpr size_t kBodyStep = 64u << 10;

// What the bodies a connection receives may hold while they arrive: Take
// charges one step (false: past the bound, the message is refused and its
// connection is to end), Give returns steps charged. A body's steps are
// given back once it is whole (or refused). A message begun must go on
// within StallMilliseconds between any two of its parts (-1: no limit).
class BodyMeter {
 public:
  virtual bool Take() = 0;
  virtual void Give(size_t steps) = 0;
  virtual int StallMilliseconds() const { return -1; }

 protected:
  ~BodyMeter() = default;
};

// Receive refuses a body longer than `maxBody`, and reserves memory for a body
// only as its bytes arrive, charged to `meter` (null: not charged, no stall
// limit).
bool Receive(int socket, Message* message, uint32_t maxBody = kMaxBody, BodyMeter* meter = nullptr);

template <typename T>
std::vector<uint8_t> Bytes(const T& record, const void* tail = nullptr, size_t tailLength = 0) {
  std::vector<uint8_t> out(sizeof(T) + tailLength);
  __builtin_memcpy(out.data(), &record, sizeof(T));
  if (tailLength != 0) __builtin_memcpy(out.data() + sizeof(T), tail, tailLength);
  return out;
}

// Reads a record from the front of a body; false when the body is shorter.
template <typename T>
bool Read(const std::vector<uint8_t>& body, T* record) {
  if (body.size() < sizeof(T)) return false;
  __builtin_memcpy(record, body.data(), sizeof(T));
  return true;
}

}  // namespace hostlink::wire
