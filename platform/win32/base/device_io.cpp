// CreateFile / DeviceIoControl / CloseHandle on devices, over the process's
// user-mode link to the machine.
#include "base/device_io.h"
#include "base/event_relay.h"

#include <fcntl.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <list>
#include <mutex>

#include <w32sim/machine.h>

#include "base/ansi_text.h"
#include "base/status_errors.h"
#include "base/sync_objects.h"

// Here CreateEvent is the link's member, not the Win32 call.
#undef CreateEvent

namespace w32::detail {
namespace {

struct ProcessLink {
  std::mutex lock;
  std::shared_ptr<hostlink::Link> link;
  std::string hostSocket;  // empty: the machine in this process
  bool overSocket = false;
  hostlink::Status hostStatus = STATUS_SUCCESS;  // the last UseHostMachine's
  std::mutex socketRequests;  // one request at a time on a socket link
};

ProcessLink& P() {
  static auto* link = new ProcessLink;
  return *link;
}

std::shared_ptr<hostlink::Link> CurrentLink(NTSTATUS* status) {
  std::lock_guard<std::mutex> guard(P().lock);
  *status = STATUS_SUCCESS;
  if (P().link == nullptr) {
    hostlink::ProcessInfo process{GetCurrentProcessId(), false};
    if (P().hostSocket.empty()) {
      P().link = hostlink::OpenInProcess(process);
    } else {
      hostlink::Status connected = STATUS_SUCCESS;
      P().link = hostlink::ConnectToHost(P().hostSocket, process, &connected);
      *status = connected;
    }
  }
  return P().link;
}

// A request of the program's that its driver may leave pending.
struct DeviceRequest {
  DeviceRequest() { KeInitializeEvent(&ended, NotificationEvent, FALSE); }
  LPOVERLAPPED overlapped = nullptr;
  DWORD thread = 0;
  uint64_t id = 0;          // the link's name for it, once known
  NTSTATUS status = STATUS_PENDING;
  uint32_t returned = 0;
  KEVENT ended;             // what a caller that waits for it waits on
};

struct DeviceObject : UserObject {
  DeviceObject() : UserObject(ObjectKind::Device) { KeInitializeEvent(&ended, NotificationEvent, FALSE); }
  ~DeviceObject() override {
    // Closing the file ends what is pending on it; their ends touch this object, so it waits for them.
    if (link != nullptr) link->Close(file);
    std::unique_lock<std::mutex> guard(lock);
    drained.wait(guard, [this] { return pending.empty(); });
  }
  // The file handle is signalled as a request on it ends, as on Windows.
  PVOID Waitable() override { return &ended; }
  std::shared_ptr<hostlink::Link> link;
  uint64_t file = 0;
  bool overSocket = false;
  bool overlapped = false;  // opened with FILE_FLAG_OVERLAPPED
  std::string path;  // as the program opened it
  KEVENT ended;
  std::mutex lock;
  std::condition_variable drained;
  std::list<std::shared_ptr<DeviceRequest>> pending;
};

}  // namespace

std::shared_ptr<hostlink::Link> SharedNamespaceLink() {
  std::lock_guard<std::mutex> guard(P().lock);
  return P().overSocket ? P().link : nullptr;
}

std::string HostSocketPath() {
  std::lock_guard<std::mutex> guard(P().lock);
  return P().overSocket ? P().hostSocket : std::string();
}

namespace {

// Over the socket the host's event writes a record for each set and reset a
// driver gives it, and the relay does the same to this program's own event.
HANDLE CreateRelayedEvent(const std::shared_ptr<hostlink::Link>& link, bool manualReset, bool initialState) {
  // Records, so the driver's resets come through too, in order.
  int ends[2];
  if (!hostlink::OpenEventSignal(ends)) return nullptr;
  uint64_t kernelHandle = 0;
  NTSTATUS status;
  {
    std::lock_guard<std::mutex> serial(P().socketRequests);
    status = link->CreateEvent(manualReset, initialState, ends[1], &kernelHandle, hostlink::kEventRecordsResets);
  }
  close(ends[1]);  // the host holds its own copy
  if (!NT_SUCCESS(status)) {
    close(ends[0]);
    return nullptr;
  }
  auto event = std::make_shared<EventObject>(manualReset, initialState);
  event->link = link;
  event->kernelHandle = kernelHandle;
  event->relayFd = ends[0];
  RelayDriverSignals(ends[0], &event->event, /*records=*/true);
  HANDLE handle = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(kernelHandle));
  if (!InsertHandleAt(handle, event)) return nullptr;  // the event's destructor ends the relay
  SetLastError(ERROR_SUCCESS);
  return handle;
}

}  // namespace

HANDLE CreateDriverVisibleEvent(bool manualReset, bool initialState) {
  NTSTATUS status = STATUS_SUCCESS;
  std::shared_ptr<hostlink::Link> link;
  bool overSocket = false;
  {
    std::lock_guard<std::mutex> guard(P().lock);
    if (!P().overSocket && !P().hostSocket.empty()) return nullptr;
    overSocket = P().overSocket;
  }
  link = CurrentLink(&status);
  if (link == nullptr) return nullptr;
  if (overSocket) return CreateRelayedEvent(link, manualReset, initialState);
  // The kernel writes each signal to this descriptor too; the program waits
  // on the kernel's event itself, so it is closed at once (the kernel keeps its own).
  int signalFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (signalFd < 0) return nullptr;
  uint64_t kernelHandle = 0;
  status = link->CreateEvent(manualReset, initialState, signalFd, &kernelHandle);
  close(signalFd);
  if (!NT_SUCCESS(status)) return nullptr;
  auto* kernelEvent = static_cast<PKEVENT>(link->ReferenceEvent(kernelHandle));
  if (kernelEvent == nullptr) {
    link->CloseHandle(kernelHandle);
    return nullptr;
  }
  auto event = std::make_shared<EventObject>(manualReset, initialState);
  event->kernelEvent = kernelEvent;
  event->link = link;
  event->kernelHandle = kernelHandle;
  HANDLE handle = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(kernelHandle));
  if (!InsertHandleAt(handle, event)) return nullptr;  // the event's destructor gives the kernel's handle back
  SetLastError(ERROR_SUCCESS);
  return handle;
}

bool IsDevicePath(LPCSTR path) {
  std::string_view p(path != nullptr ? path : "");
  return p.rfind("\\\\?\\", 0) == 0 || p.rfind("\\\\.\\", 0) == 0;
}

HANDLE OpenDevice(LPCSTR path, DWORD desiredAccess, DWORD flags) {
  NTSTATUS status = STATUS_SUCCESS;
  std::shared_ptr<hostlink::Link> link = CurrentLink(&status);
  if (link == nullptr) {
    SetLastError(Win32ErrorFromStatus(NT_SUCCESS(status) ? STATUS_DEVICE_NOT_CONNECTED : status));
    return INVALID_HANDLE_VALUE;
  }
  std::u16string name = AnsiToWide(path);
  // "\\.\NAME" is the DOS device NAME, here the device \Device\NAME
  // (the machine keeps no table of DOS device links).
  if (name.rfind(u"\\\\.\\", 0) == 0) name = u"\\Device\\" + name.substr(4);
  auto device = std::make_shared<DeviceObject>();
  {
    std::unique_lock<std::mutex> serial(P().socketRequests, std::defer_lock);
    if (P().overSocket) serial.lock();
    status = link->Open(name, desiredAccess, &device->file);
  }
  if (!NT_SUCCESS(status)) {
    SetLastError(Win32ErrorFromStatus(status));
    return INVALID_HANDLE_VALUE;
  }
  device->link = link;
  device->overSocket = P().overSocket;
  device->overlapped = (flags & FILE_FLAG_OVERLAPPED) != 0;
  device->path = path;
  SetLastError(ERROR_SUCCESS);
  return InsertHandle(std::move(device), desiredAccess);
}

bool IsDeviceHandle(HANDLE handle) {
  std::shared_ptr<UserObject> object = ReferenceHandle(handle);
  return object != nullptr && object->kind == ObjectKind::Device;
}

namespace {

std::shared_ptr<DeviceObject> DeviceOf(HANDLE handle) {
  return ReferenceHandleAs<DeviceObject>(handle, ObjectKind::Device);
}

void StoreStatus(LPOVERLAPPED overlapped, NTSTATUS status, uint32_t returned) {
  overlapped->InternalHigh = returned;
  __atomic_store_n(&overlapped->Internal, static_cast<ULONG_PTR>(static_cast<ULONG>(status)), __ATOMIC_RELEASE);
}

NTSTATUS LoadStatus(const OVERLAPPED* overlapped) {
  return static_cast<NTSTATUS>(static_cast<ULONG>(__atomic_load_n(&overlapped->Internal, __ATOMIC_ACQUIRE)));
}

BOOL Finish(NTSTATUS status, uint32_t returned, LPDWORD transferred) {
  if (transferred != nullptr) *transferred = returned;
  if (status != STATUS_SUCCESS) {
    // Warnings (a short buffer) fail too, with the bytes that were moved.
    SetLastError(Win32ErrorFromStatus(status));
    return FALSE;
  }
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

// One read, write or device-control request through the link: pending on an
// overlapped handle with an OVERLAPPED, else waited for.
BOOL DeviceRequestOn(const std::shared_ptr<DeviceObject>& device, const hostlink::IoRequest& request,
                     LPDWORD transferred, LPOVERLAPPED overlapped) {
  if (transferred != nullptr) *transferred = 0;
  const bool waits = !device->overlapped || overlapped == nullptr;
  auto entry = std::make_shared<DeviceRequest>();
  entry->overlapped = overlapped;
  entry->thread = GetCurrentThreadId();
  HANDLE userEvent = overlapped != nullptr ? overlapped->hEvent : nullptr;
  if (overlapped != nullptr) {
    StoreStatus(overlapped, STATUS_PENDING, 0);
    if (userEvent != nullptr) ResetEvent(userEvent);
  }
  KeClearEvent(&device->ended);
  {
    std::lock_guard<std::mutex> guard(device->lock);
    device->pending.push_back(entry);
  }
  DeviceObject* owner = device.get();  // outlives the request: closing the file ends it first
  hostlink::IoDone done = [owner, entry, userEvent](hostlink::Status status, uint32_t returned) {
    {
      std::lock_guard<std::mutex> guard(owner->lock);
      entry->status = status;
      entry->returned = returned;
    }
    if (entry->overlapped != nullptr) StoreStatus(entry->overlapped, status, returned);
    KeSetEvent(&owner->ended, IO_NO_INCREMENT, FALSE);
    if (userEvent != nullptr) SetEvent(userEvent);
    KeSetEvent(&entry->ended, IO_NO_INCREMENT, FALSE);
    // Last: once the list is empty a closing handle may free the object.
    std::lock_guard<std::mutex> guard(owner->lock);
    owner->pending.remove(entry);
    owner->drained.notify_all();
  };
  uint64_t id = 0;
  uint32_t returned = 0;
  NTSTATUS status = device->link->StartIo(request, std::move(done), &id, &returned);
  if (status != STATUS_PENDING) {
    {
      std::lock_guard<std::mutex> guard(device->lock);
      device->pending.remove(entry);
    }
    if (overlapped != nullptr) StoreStatus(overlapped, status, returned);
    KeSetEvent(&device->ended, IO_NO_INCREMENT, FALSE);
    if (userEvent != nullptr) SetEvent(userEvent);
    return Finish(status, returned, transferred);
  }
  {
    std::lock_guard<std::mutex> guard(device->lock);
    entry->id = id;
  }
  if (!waits) {
    SetLastError(ERROR_IO_PENDING);
    return FALSE;
  }
  KeWaitForSingleObject(&entry->ended, Executive, KernelMode, FALSE, nullptr);
  std::lock_guard<std::mutex> guard(device->lock);
  return Finish(entry->status, entry->returned, transferred);
}

// Cancels the device's pending requests that `match` picks; false when none did.
bool CancelDeviceRequests(const std::shared_ptr<DeviceObject>& device,
                          const std::function<bool(const DeviceRequest&)>& match) {
  std::vector<uint64_t> ids;
  bool found = false;
  {
    std::lock_guard<std::mutex> guard(device->lock);
    for (const auto& entry : device->pending) {
      // One that has ended is no longer there to cancel, though its end is still being told.
      if (entry->status != STATUS_PENDING || !match(*entry)) continue;
      found = true;
      if (entry->id != 0) ids.push_back(entry->id);
    }
  }
  for (uint64_t id : ids) device->link->CancelIo(id);
  return found;
}

}  // namespace

namespace {

// A read or a write: the same checks and request, data going one way or the other.
BOOL TransferOn(HANDLE handle, hostlink::IoKind kind, const void* in, void* out, DWORD bytes, LPDWORD done,
                LPOVERLAPPED overlapped) {
  std::shared_ptr<DeviceObject> device = DeviceOf(handle);
  if (device == nullptr) return FALSE;
  if (in == nullptr && out == nullptr && bytes != 0) {
    SetLastError(ERROR_NOACCESS);
    return FALSE;
  }
  hostlink::IoRequest request;
  request.Kind = kind;
  request.File = device->file;
  if (kind == hostlink::IoKind::Read) {
    request.Out = out;
    request.OutLength = bytes;
  } else {
    request.In = in;
    request.InLength = bytes;
  }
  if (overlapped != nullptr) request.Offset = (uint64_t{overlapped->OffsetHigh} << 32) | overlapped->Offset;
  return DeviceRequestOn(device, request, done, overlapped);
}

}  // namespace

BOOL ReadDevice(HANDLE handle, LPVOID buffer, DWORD bytes, LPDWORD read, LPOVERLAPPED overlapped) {
  return TransferOn(handle, hostlink::IoKind::Read, nullptr, buffer, bytes, read, overlapped);
}

BOOL WriteDevice(HANDLE handle, LPCVOID buffer, DWORD bytes, LPDWORD written, LPOVERLAPPED overlapped) {
  return TransferOn(handle, hostlink::IoKind::Write, buffer, nullptr, bytes, written, overlapped);
}

bool DevicePathOf(HANDLE handle, std::string* path) {
  std::shared_ptr<UserObject> object = ReferenceHandle(handle);
  if (object == nullptr || object->kind != ObjectKind::Device) return false;
  *path = std::static_pointer_cast<DeviceObject>(object)->path;
  return true;
}

}  // namespace w32::detail

namespace {

std::atomic<void (*)(const std::string&)> g_hostMachineObserver{nullptr};

}  // namespace

using namespace w32::detail;

void w32sim::SetHostMachineObserver(void (*observer)(const std::string& socketPath)) {
  g_hostMachineObserver = observer;
}

bool w32sim::UseHostMachine(const std::string& socketPath) {
  {
    std::lock_guard<std::mutex> guard(P().lock);
    P().link.reset();
    P().hostSocket = socketPath;
    hostlink::Status status = STATUS_SUCCESS;
    P().link = hostlink::ConnectToHost(socketPath, {GetCurrentProcessId(), false}, &status);
    P().hostStatus = status;
    P().overSocket = P().link != nullptr;
    if (P().link == nullptr) return false;
  }
  if (auto observer = g_hostMachineObserver.load()) observer(socketPath);
  return true;
}

uint32_t w32sim::HostMachineStatus() {
  std::lock_guard<std::mutex> guard(P().lock);
  return static_cast<uint32_t>(P().hostStatus);
}

void w32sim::UseInProcessMachine() {
  {
    std::lock_guard<std::mutex> guard(P().lock);
    P().link.reset();
    P().hostSocket.clear();
    P().overSocket = false;
  }
  if (auto observer = g_hostMachineObserver.load()) observer({});
}

BOOL DeviceIoControl(HANDLE handle, DWORD ioControlCode, LPVOID inBuffer, DWORD inBufferSize, LPVOID outBuffer,
                     DWORD outBufferSize, LPDWORD bytesReturned, LPOVERLAPPED overlapped) {
  std::shared_ptr<UserObject> object = ReferenceHandle(handle);
  if (object == nullptr) return FALSE;
  if (object->kind != ObjectKind::Device) {
    SetLastError(ERROR_INVALID_FUNCTION);
    return FALSE;
  }
  auto device = std::static_pointer_cast<DeviceObject>(object);
  if ((inBuffer == nullptr && inBufferSize != 0) || (outBuffer == nullptr && outBufferSize != 0)) {
    SetLastError(ERROR_NOACCESS);
    return FALSE;
  }
  if (overlapped != nullptr || device->overlapped) {
    // May stay pending: started, not waited for (or waited for without holding the link).
    hostlink::IoRequest request;
    request.Kind = hostlink::IoKind::DeviceControl;
    request.File = device->file;
    request.Code = ioControlCode;
    request.In = inBuffer;
    request.InLength = inBufferSize;
    request.Out = outBuffer;
    request.OutLength = outBufferSize;
    return DeviceRequestOn(device, request, bytesReturned, overlapped);
  }
  uint32_t returned = 0;
  NTSTATUS status;
  {
    std::unique_lock<std::mutex> serial(P().socketRequests, std::defer_lock);
    if (device->overSocket) serial.lock();
    status = device->link->DeviceControl(device->file, ioControlCode, inBuffer, inBufferSize, outBuffer,
                                         outBufferSize, &returned);
  }
  if (bytesReturned != nullptr) *bytesReturned = returned;
  if (status != STATUS_SUCCESS) {
    // Warnings (a short buffer) fail too, with the bytes that were copied.
    SetLastError(Win32ErrorFromStatus(status));
    return FALSE;
  }
  return TRUE;
}

BOOL GetOverlappedResult(HANDLE file, LPOVERLAPPED overlapped, LPDWORD bytesTransferred, BOOL wait) {
  std::shared_ptr<UserObject> object = ReferenceHandle(file);
  if (object == nullptr) return FALSE;
  if (overlapped == nullptr || bytesTransferred == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  NTSTATUS status = LoadStatus(overlapped);
  if (status == STATUS_PENDING && wait) {
    // The request's event, else the file handle (set as each request on it ends).
    if (overlapped->hEvent != nullptr) {
      WaitForSingleObject(overlapped->hEvent, INFINITE);
    } else if (object->Waitable() != nullptr) {
      WaitForSingleObject(file, INFINITE);
    }
    status = LoadStatus(overlapped);
  }
  *bytesTransferred = static_cast<DWORD>(overlapped->InternalHigh);
  if (status == STATUS_PENDING) {
    SetLastError(ERROR_IO_INCOMPLETE);
    return FALSE;
  }
  if (status != STATUS_SUCCESS) {
    SetLastError(Win32ErrorFromStatus(status));
    return FALSE;
  }
  return TRUE;
}

BOOL CancelIo(HANDLE file) {
  std::shared_ptr<UserObject> object = ReferenceHandle(file);
  if (object == nullptr) return FALSE;
  if (object->kind == ObjectKind::Device) {
    const DWORD thread = GetCurrentThreadId();
    CancelDeviceRequests(std::static_pointer_cast<DeviceObject>(object),
                         [thread](const DeviceRequest& r) { return r.thread == thread; });
  }
  return TRUE;
}

BOOL CancelIoEx(HANDLE file, LPOVERLAPPED overlapped) {
  std::shared_ptr<DeviceObject> device = DeviceOf(file);
  if (device == nullptr) return FALSE;
  if (!CancelDeviceRequests(device, [overlapped](const DeviceRequest& r) {
        return overlapped == nullptr || r.overlapped == overlapped;
      })) {
    SetLastError(ERROR_NOT_FOUND);
    return FALSE;
  }
  return TRUE;
}
