// The user-mode link to the simulated machine: what a user-mode program does
// with the kernel, as that program. A link is one process (its id and
// bitness); through it the program opens device paths, sends reads, writes and
// device-control requests (they reach drivers as IRPs from user mode, in the process's
// context), makes events that drivers may signal through their handles, and
// receives the memory drivers map into it (a driver's answer carries an
// address that is valid in the program). Closing the link ends the process:
// its files are cleaned up and closed in its context, its handles dropped.
//
// Two ways, one path in the machine: OpenInProcess when the machine runs in
// this process, ConnectToHost when it runs in `kestrel-host` (unix socket;
// see wire.h). The win32 layer puts CreateFile/DeviceIoControl/CloseHandle on it.
#pragma once
// windows.h names CreateEvent as a macro; the link's member keeps its own name.
#pragma push_macro("CreateEvent")
#undef CreateEvent
#include <cstdint>
#include <functional>
#include <memory>
#include <chrono>
#include <string>
#include <vector>

#include "hostlink/bound.h"
#include "hostlink/device_listing.h"
#include "hostlink/registry_requests.h"

namespace hostlink {

using Status = int32_t;  // NTSTATUS values

struct ProcessInfo {
  uint32_t Id = 0;  // non-zero, unique among the machine's programs
  bool Is32Bit = false;
};

// Named objects shared by every program of a machine in kestrel-host.
// Processes are opened only (by their id as decimal text): one stands for a
// program's session and is signalled when that session ends.
enum class NamedKind : uint32_t { Event = 1, Mutex = 2, Mapping = 3, Process = 4 };
// Flags of a creation: events 1 manual reset, 2 initially set; mutexes 1
// initially owned (by the creating program); mappings 1 read-only.
enum class NamedOperation : uint32_t { SetEvent = 1, ResetEvent = 2, PulseEvent = 3, ReleaseMutex = 4 };
struct NamedObject {
  uint64_t Object = 0;  // names it in this link
  bool Existed = false;
  int MappingFd = -1;   // mappings: the shared memory, owned by the caller
};

// A program's render or capture stream through the machine's audio engine (render_streams.h).
struct RenderStreamInfo {
  uint64_t Stream = 0;
  uint32_t Channels = 0;  // the engine's, which the program mixes to
  uint32_t Rate = 0;
  uint32_t Frames = 0;    // of the ring
  int RingFd = -1;        // the ring's shared memory, owned by the caller
};

// A mixer change another program made: MM_MIXM_CONTROL_CHANGE or
// MM_MIXM_LINE_CHANGE and the control's or line's id.
struct MixerNotice {
  uint32_t Message = 0;
  uint32_t Value = 0;
};

// A request a program starts without waiting for it.
enum class IoKind : uint32_t { Read = 1, Write = 2, DeviceControl = 3 };
struct IoRequest {
  IoKind Kind = IoKind::DeviceControl;
  uint64_t File = 0;
  uint32_t Code = 0;             // device control
  const void* In = nullptr;      // device-control input, or the bytes written
  uint32_t InLength = 0;
  void* Out = nullptr;           // device-control output, or the buffer read into
  uint32_t OutLength = 0;
  uint64_t Offset = 0;           // reads and writes
};
// How a request left pending ends: its status and the bytes it moved (its
// answer is in the request's Out by then).
using IoDone = std::function<void(Status status, uint32_t returned)>;
// CreateEvent's flags: 8-byte records, 1 for each set and 2 for each reset
// by a driver, in order.
constexpr uint32_t kEventRecordsResets = 1;

class Link {
 public:
  virtual ~Link() = default;
  // Opens a device interface path ("\\?\...#{category}\reference") or a named
  // device ("\Device\..."); *file names the open file in this link.
  virtual Status Open(const std::u16string& path, uint32_t desiredAccess, uint64_t* file) = 0;
  // Sends a device-control request (IRP_MJ_DEVICE_CONTROL, user requestor
  // mode) on an open file and waits for it. *returned gets the bytes copied
  // back into `out`.
  virtual Status DeviceControl(uint64_t file, uint32_t code, const void* in, uint32_t inLength, void* out,
                               uint32_t outLength, uint32_t* returned) = 0;
  // Cleans the file up and closes it. Over the socket a file with no request
  // of the program's pending is closed without waiting for the answer
  // (STATUS_SUCCESS once sent): the host has closed it before the program's
  // next request.
  virtual Status Close(uint64_t file) = 0;
  // An event in this process's handle table: every signal a driver gives it
  // writes an 8-byte 1 to `signalFd` (the link keeps its own duplicate): in
  // the machine's own process an eventfd, over the socket one end of a pair
  // from OpenEventSignal (anything else is STATUS_INVALID_PARAMETER).
  // *handle is the value the program passes in requests.
  virtual Status CreateEvent(bool manualReset, bool initialState, int signalFd, uint64_t* handle,
                             uint32_t flags = 0) = 0;
  virtual Status CloseHandle(uint64_t handle) = 0;
  // The machine's system time (100 ns since 1601), the clock programs read.
  virtual Status QuerySystemTime(int64_t* systemTime) = 0;
  virtual ProcessInfo Process() const = 0;

  // Starts a read, write or device-control request (IRP_MJ_READ, _WRITE,
  // _DEVICE_CONTROL, user requestor mode) without waiting for it. *request
  // names it for CancelIo (set before the driver sees it). Ended at once: its
  // status, the answer in Out and *returned set; `done` never runs. Left
  // pending by the driver: STATUS_PENDING, and `done` runs once as the request
  // ends (on another thread), after its answer is in Out; Out stays in use
  // until then. A closed file or an ended link ends its pending requests.
  virtual Status StartIo(const IoRequest&, IoDone, uint64_t* request, uint32_t* returned) {
    *request = 0;
    *returned = 0;
    return kNotSupported;
  }
  // Asks the request's driver to cancel it (its cancel routine runs); the
  // request ends through its `done`. STATUS_NOT_FOUND when it is no longer pending.
  virtual Status CancelIo(uint64_t) { return kNotSupported; }

  // In-process only: the event object behind a handle CreateEvent gave,
  // referenced (the caller dereferences it), so the program can wait on the
  // very object a driver signals. Null over the socket.
  virtual void* ReferenceEvent(uint64_t) { return nullptr; }

  // Named objects (events, mutexes, paging-file mappings) that all programs of
  // kestrel-host share by name. A program in the machine's own process has its
  // namespace to itself, so the in-process link answers STATUS_NOT_SUPPORTED.
  // Waits are measured on the machine's clock and hold this link meanwhile;
  // a mutex belongs to the program that took it.
  virtual Status CreateNamed(NamedKind, const std::u16string&, uint32_t, uint64_t, NamedObject*) {
    return kNotSupported;
  }
  virtual Status OpenNamed(NamedKind, const std::u16string&, NamedObject*) { return kNotSupported; }
  virtual Status SignalNamed(uint64_t, NamedOperation) { return kNotSupported; }
  // STATUS_WAIT_0, STATUS_ABANDONED_WAIT_0 or STATUS_TIMEOUT.
  virtual Status WaitNamed(uint64_t, uint32_t) { return kNotSupported; }
  virtual Status CloseNamed(uint64_t) { return kNotSupported; }

  // The machine's device nodes and a category's enabled interfaces, for
  // SetupAPI in a program of kestrel-host. The in-process link answers
  // STATUS_NOT_SUPPORTED: such a program reads the kernel itself.
  virtual Status ListDeviceNodes(std::vector<ListedNode>*) { return kNotSupported; }
  virtual Status ListDeviceInterfaces(const uint8_t[16], std::vector<ListedInterface>*) { return kNotSupported; }

  // Render streams into the audio engine that feeds a wave filter's pin on the
  // machine's side, for a program of kestrel-host; the in-process link answers
  // STATUS_NOT_SUPPORTED (such a program runs the engine itself).
  virtual Status OpenRenderStream(const std::u16string&, uint32_t, uint32_t, RenderStreamInfo*) {
    return kNotSupported;
  }
  virtual Status StartRenderStream(uint64_t) { return kNotSupported; }
  virtual Status CloseRenderStream(uint64_t) { return kNotSupported; }
  // Capture streams from the engine of a wave filter's capture pin, the same way round.
  virtual Status OpenCaptureStream(const std::u16string&, uint32_t, RenderStreamInfo*) { return kNotSupported; }
  virtual Status StartCaptureStream(uint64_t) { return kNotSupported; }
  virtual Status CloseCaptureStream(uint64_t) { return kNotSupported; }

  // Mixer change notices across programs: a watch on a topology filter's path
  // queues every change other programs publish for it and signals `event` (a
  // handle CreateEvent gave); the program takes the queued notices. The
  // in-process link answers STATUS_NOT_SUPPORTED (one program, no one to tell).
  virtual Status WatchMixer(const std::u16string&, uint64_t, uint64_t*) { return kNotSupported; }
  virtual Status PublishMixerChange(const std::u16string&, uint32_t, uint32_t) { return kNotSupported; }
  virtual Status TakeMixerNotices(uint64_t, std::vector<MixerNotice>*) { return kNotSupported; }
  virtual Status UnwatchMixer(uint64_t) { return kNotSupported; }

  // The machine's registry for a program of kestrel-host (registry_requests.h):
  // its answer in *answer. The in-process link answers STATUS_NOT_SUPPORTED
  // (such a program reads the kernel's store itself).
  virtual Status CallRegistry(const RegistryRequest&, RegistryAnswer*) { return kNotSupported; }

 protected:
  static constexpr Status kNotSupported = static_cast<Status>(0xC00000BB);
};

class PeerQuotas;

// The machine runs in this process; requests run in the calling thread.
std::unique_ptr<Link> OpenInProcess(ProcessInfo process);
// The machine runs in `kestrel-host`, listening at `socketPath`.
std::unique_ptr<Link> ConnectToHost(const std::string& socketPath, ProcessInfo process, Status* status);
// The descriptors of an event over the socket: the program reads and waits
// on ends[0] (non-blocking, an 8-byte record a signal) and gives ends[1] to
// CreateEvent, then closes it. A socket, so the host can write it without
// ever waiting on the program; a record the program leaves unread past the
// socket's room (thousands, where the system allows) is dropped.
bool OpenEventSignal(int ends[2]);

// What the host grants programs, each resource a share per program (one
// operating-system process), a total, and the total's last part kept for
// programs that hold little (hostlink/bound.h). A connection over its bound
// is answered a HelloAnswer with the refusal (STATUS_QUOTA_EXCEEDED past the
// program's share, STATUS_INSUFFICIENT_RESOURCES past the total) and closed
// as it arrives; a request over one gets that status.
struct HostLimits {
  // Host time a new connection has to say Hello before it is dropped, and a
  // message begun has to go on (between any two parts of it) before its
  // connection ends.
  uint32_t HelloMilliseconds = 10000;
  uint32_t StallMilliseconds = 60000;
  // Connections of every kind (link, station, notices), with or without Hello.
  Bound Connections{64, 256, 64, 16};
  // Descriptors the host keeps for programs: links' events, shared mappings,
  // streams' rings.
  Bound Descriptors{1024, 8192, 1024, 128};
  // Message bodies still arriving, in bytes (charged 64 KiB at a time as
  // they come, a body's first step free); past it the connection ends.
  Bound BodyBytes{64u << 20, 256u << 20, 64u << 20, 16u << 20};
  // Requests left pending in drivers, and the bytes their buffers hold
  // (the input, and twice the output: the program's copy and the system's).
  Bound PendingIo{256, 2048, 256, 64};
  Bound PendingIoBytes{64u << 20, 256u << 20, 64u << 20, 16u << 20};
  // The memory of programs' render and capture rings.
  Bound RingBytes{64u << 20, 256u << 20, 64u << 20, 16u << 20};
  // Handles of named objects (events, mutexes, semaphores, mappings).
  Bound NamedObjects{4096, 32768, 4096, 512};
};

// Raises this process's soft limit of open descriptors to its hard limit
// (kestrel-host does at start); the soft limit it then has.
size_t RaiseDescriptorLimit();

// `limits` fitted to `descriptors` open at once: the host keeps a part for
// itself, each connection takes a few, and the descriptors it keeps for
// programs get what is left; every share and reserve shrinks with its total.
HostLimits FitToDescriptors(HostLimits limits, size_t descriptors);

// The machine's side of the socket: one session (one process) per connection,
// served on its own thread until the program disconnects or Stop. A process
// id is bound to the peer that uses it (see process_identity.h); a program's
// hang-up ends its session's waits and pending requests.
class HostServer {
 public:
  // `limits` as they are: kestrel-host fits them to its descriptors first.
  static std::unique_ptr<HostServer> Listen(const std::string& socketPath, Status* status,
                                            const HostLimits& limits = {});
  virtual ~HostServer() = default;
  // Stops accepting, ends every session (their processes exit) and waits.
  virtual void Stop() = 0;
  // Connections served now (sessions and those yet to say Hello).
  virtual size_t Sessions() const = 0;
  // Waits until every session has ended and its thread is joined; false if
  // that did not happen within `bound`.
  virtual bool WaitUntilNoSessions(std::chrono::milliseconds bound) = 0;
  // Bytes of message bodies charged as they arrive and not yet whole.
  virtual size_t BodyBytesInFlight() const = 0;
  // Waits until exactly `bytes` of bodies are in flight; false if that did
  // not happen within `bound`.
  virtual bool WaitUntilBodyBytesInFlight(size_t bytes, std::chrono::milliseconds bound) const = 0;
  // What each program holds of each resource, and all of them (the host's own counters).
  virtual const PeerQuotas& Quotas() const = 0;
};

}  // namespace hostlink

#pragma pop_macro("CreateEvent")
