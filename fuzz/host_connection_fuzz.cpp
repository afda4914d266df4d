// One program's whole connection to kestrel-host, as a hostile program would
// write it: a Hello (when the first byte asks for one), then frames cut from
// the input and written as they are (headers, lengths and bodies all fuzzed),
// each with a descriptor beside it when its flag asks. The program then hangs
// up. The host must answer, refuse or drop the connection, never crash, and
// once the session has ended hold no more descriptors, no more kernel
// handles and no more IRPs than before it. A small device ("\Device\FuzzPend")
// leaves reads pending until a write or a cancel, so requests that stay
// pending, their cancels and the hang-up that ends them are reached too.
#include <hostlink/hostlink.h>
#include <hostlink/wire.h>
#include <ksim/handles.h>
#include <ksim/io.h>
#include <wdm.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <algorithm>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "fuzz/fuzz_machine.h"

namespace wire = hostlink::wire;

namespace {

// The pending device: reads wait (cancellable) for a write; device control answers at once.
std::mutex g_readsLock;
std::deque<PIRP> g_reads;

NTSTATUS Finish(PIRP irp, NTSTATUS status, ULONG_PTR information) {
  irp->IoStatus.Status = status;
  irp->IoStatus.Information = information;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return status;
}

void CancelRead(PDEVICE_OBJECT, PIRP irp) {
  IoReleaseCancelSpinLock(irp->CancelIrql);
  {
    std::lock_guard<std::mutex> lock(g_readsLock);
    g_reads.erase(std::remove(g_reads.begin(), g_reads.end(), irp), g_reads.end());
  }
  Finish(irp, STATUS_CANCELLED, 0);
}

NTSTATUS Succeed(PDEVICE_OBJECT, PIRP irp) { return Finish(irp, STATUS_SUCCESS, 0); }

NTSTATUS Read(PDEVICE_OBJECT, PIRP irp) {
  std::lock_guard<std::mutex> lock(g_readsLock);
  IoMarkIrpPending(irp);
  IoSetCancelRoutine(irp, CancelRead);
  if (irp->Cancel && IoSetCancelRoutine(irp, nullptr) != nullptr) {
    irp->IoStatus.Status = STATUS_CANCELLED;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return STATUS_PENDING;
  }
  g_reads.push_back(irp);
  return STATUS_PENDING;
}

NTSTATUS Write(PDEVICE_OBJECT, PIRP irp) {
  const ULONG length = IoGetCurrentIrpStackLocation(irp)->Parameters.Write.Length;
  PIRP read = nullptr;
  {
    std::lock_guard<std::mutex> lock(g_readsLock);
    while (!g_reads.empty() && read == nullptr) {
      PIRP next = g_reads.front();
      g_reads.pop_front();
      if (IoSetCancelRoutine(next, nullptr) != nullptr) read = next;
    }
  }
  if (read != nullptr) {
    const ULONG n = std::min(length, IoGetCurrentIrpStackLocation(read)->Parameters.Read.Length);
    if (n != 0) std::memcpy(read->AssociatedIrp.SystemBuffer, irp->AssociatedIrp.SystemBuffer, n);
    Finish(read, STATUS_SUCCESS, n);
  }
  return Finish(irp, STATUS_SUCCESS, length);
}

NTSTATUS Control(PDEVICE_OBJECT, PIRP irp) {
  const ULONG out = IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceIoControl.OutputBufferLength;
  const ULONG code = IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceIoControl.IoControlCode;
  // Buffered codes answer up to 4 bytes; the others answer none.
  return Finish(irp, STATUS_SUCCESS, METHOD_FROM_CTL_CODE(code) == METHOD_BUFFERED ? std::min<ULONG>(out, 4) : 0);
}

void CreatePendingDevice() {
  PDRIVER_OBJECT driver = ksim::CreateDriverObject(u"\\Driver\\FuzzPend");
  driver->MajorFunction[IRP_MJ_CREATE] = Succeed;
  driver->MajorFunction[IRP_MJ_CLEANUP] = Succeed;
  driver->MajorFunction[IRP_MJ_CLOSE] = Succeed;
  driver->MajorFunction[IRP_MJ_READ] = Read;
  driver->MajorFunction[IRP_MJ_WRITE] = Write;
  driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = Control;
  UNICODE_STRING name;
  RtlInitUnicodeString(&name, u"\\Device\\FuzzPend");
  PDEVICE_OBJECT device = nullptr;
  if (!NT_SUCCESS(IoCreateDevice(driver, 0, &name, FILE_DEVICE_UNKNOWN, 0, FALSE, &device))) std::abort();
  device->Flags |= DO_BUFFERED_IO;
  device->Flags &= ~DO_DEVICE_INITIALIZING;
}

struct Host {
  std::string folder;
  std::string socket;
  std::unique_ptr<hostlink::HostServer> server;
};

Host& TheHost() {
  static Host* host = [] {
    kfuzz::UseFuzzMachine();
    CreatePendingDevice();
    auto* h = new Host;
    char folder[] = "/tmp/host-connection-fuzz-XXXXXX";
    if (mkdtemp(folder) == nullptr) std::abort();
    h->folder = folder;
    h->socket = h->folder + "/machine";
    hostlink::Status status = 0;
    hostlink::HostLimits limits;
    limits.Connections.Total = 16;
    limits.Connections.Reserve = 0;
    limits.HelloMilliseconds = 2000;
    h->server = hostlink::HostServer::Listen(h->socket, &status, limits);
    if (!h->server) std::abort();
    std::atexit([] {
      TheHost().server->Stop();
      std::filesystem::remove_all(TheHost().folder);
    });
    return h;
  }();
  return *host;
}

size_t OpenDescriptors() {
  return static_cast<size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                                           std::filesystem::directory_iterator{}));
}

bool SendRaw(int socket, const uint8_t* data, size_t length, int fd) {
  iovec iov{const_cast<uint8_t*>(data), length};
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
  if (fd >= 0) {
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(c), &fd, sizeof fd);
  }
  return sendmsg(socket, &msg, MSG_NOSIGNAL) == static_cast<ssize_t>(length);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Host& host = TheHost();
  if (size == 0) return 0;
  const size_t descriptorsBefore = OpenDescriptors();
  const size_t handlesBefore = ksim::OpenHandleCount();
  const size_t irpsBefore = ksim::LiveIrps();
  {
    const int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, host.socket.c_str(), host.socket.size() + 1);
    if (connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) std::abort();
    // What the host sends (answers, map requests with their descriptors) is read and dropped.
    std::thread drain([s] {
      wire::Message m;
      while (wire::Receive(s, &m)) {
        if (m.Fd >= 0) close(m.Fd);
        // A map request gets a refusal, as a program that cannot map answers.
        if (m.Type == wire::MapRequest) wire::Send(s, wire::MapAnswer, wire::Bytes(wire::MapAnswerBody{0}));
      }
    });
    const int beside = eventfd(0, EFD_CLOEXEC);
    if ((data[0] & 1) != 0) {
      wire::Send(s, wire::Hello, wire::Bytes(wire::HelloBody{0x4000u + (data[0] >> 1), 0}));
    }
    // Frames: {length (2 bytes), flags (bit 0: a descriptor beside it)} then the bytes.
    size_t at = 1;
    while (at + 3 <= size) {
      const size_t length = std::min<size_t>(data[at] | (data[at + 1] << 8), size - at - 3);
      const bool withDescriptor = (data[at + 2] & 1) != 0;
      if (length == 0 || !SendRaw(s, data + at + 3, length, withDescriptor ? beside : -1)) break;
      at += 3 + length;
    }
    close(beside);
    shutdown(s, SHUT_WR);  // the program hangs up; the host ends its session and closes its side
    drain.join();
    close(s);
  }
  // The host joins the session and closes its socket just after; wait for that (bounded).
  for (int i = 0; i < 5000 && (host.server->Sessions() != 0 || OpenDescriptors() > descriptorsBefore); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (OpenDescriptors() > descriptorsBefore) std::abort();  // a descriptor outlived the connection
  if (ksim::OpenHandleCount() > handlesBefore) std::abort();  // and a kernel handle
  if (ksim::LiveIrps() > irpsBefore) std::abort();            // and a request left pending
  return 0;
}
