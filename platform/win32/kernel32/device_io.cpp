// CreateFile / DeviceIoControl / CloseHandle on devices, over the process's
// user-mode link to the machine.
#include "kernel32/device_io.h"
#include "kernel32/event_relay.h"
#include "kernel32/hid_files.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

#include <w32sim/machine.h>

#include "kernel32/ansi_text.h"
#include "kernel32/status_errors.h"
#include "kernel32/sync_objects.h"

// Here CreateEvent is the link's member, not the Win32 call.
#undef CreateEvent

namespace w32::detail {
namespace {

struct ProcessLink {
  std::mutex lock;
  std::shared_ptr<hostlink::Link> link;
  std::string hostSocket;  // empty: the machine in this process
  bool overSocket = false;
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

struct DeviceObject : UserObject {
  DeviceObject() : UserObject(ObjectKind::Device) {}
  ~DeviceObject() override {
    if (link != nullptr) link->Close(file);
  }
  std::shared_ptr<hostlink::Link> link;
  uint64_t file = 0;
  bool overSocket = false;
  std::string path;  // as the program opened it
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

// Over the socket the host's event writes to an eventfd for each signal,
// and the relay sets this program's own event for it.
HANDLE CreateRelayedEvent(const std::shared_ptr<hostlink::Link>& link, bool manualReset, bool initialState) {
  int signalFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (signalFd < 0) return nullptr;
  uint64_t kernelHandle = 0;
  NTSTATUS status;
  {
    std::lock_guard<std::mutex> serial(P().socketRequests);
    status = link->CreateEvent(manualReset, initialState, signalFd, &kernelHandle);
  }
  if (!NT_SUCCESS(status)) {
    close(signalFd);
    return nullptr;
  }
  auto event = std::make_shared<EventObject>(manualReset, initialState);
  event->link = link;
  event->kernelHandle = kernelHandle;
  event->relayFd = signalFd;
  RelayDriverSignals(signalFd, &event->event);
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

HANDLE OpenDevice(LPCSTR path, DWORD desiredAccess) {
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
  device->path = path;
  SetLastError(ERROR_SUCCESS);
  return InsertHandle(std::move(device), desiredAccess);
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
    P().overSocket = P().link != nullptr;
    if (P().link == nullptr) return false;
  }
  if (auto observer = g_hostMachineObserver.load()) observer(socketPath);
  return true;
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
  uint32_t returned = 0;
  NTSTATUS status;
  {
    std::unique_lock<std::mutex> serial(P().socketRequests, std::defer_lock);
    if (device->overSocket) serial.lock();
    status = device->link->DeviceControl(device->file, ioControlCode, inBuffer, inBufferSize, outBuffer,
                                         outBufferSize, &returned);
  }
  if (bytesReturned != nullptr) *bytesReturned = returned;
  if (overlapped != nullptr) {
    overlapped->Internal = static_cast<ULONG_PTR>(static_cast<ULONG>(status));
    overlapped->InternalHigh = returned;
    if (overlapped->hEvent != nullptr) SetEvent(overlapped->hEvent);
  }
  if (status != STATUS_SUCCESS) {
    // Warnings (a short buffer) fail too, with the bytes that were copied.
    SetLastError(Win32ErrorFromStatus(status));
    return FALSE;
  }
  return TRUE;
}

BOOL GetOverlappedResult(HANDLE file, LPOVERLAPPED overlapped, LPDWORD bytesTransferred, BOOL wait) {
  if (ReferenceHandle(file) == nullptr) return FALSE;
  if (overlapped == nullptr || bytesTransferred == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto status = static_cast<NTSTATUS>(static_cast<ULONG>(overlapped->Internal));
  // Waiting needs the request's event: a file handle is not waitable here.
  if (status == STATUS_PENDING && wait && overlapped->hEvent != nullptr) {
    WaitForSingleObject(overlapped->hEvent, INFINITE);
    status = static_cast<NTSTATUS>(static_cast<ULONG>(overlapped->Internal));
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
  if (IsHidHandle(file)) return CancelHidIo(file);
  return ReferenceHandle(file) != nullptr ? TRUE : FALSE;
}
