// Requests of one user-mode process on the machine: device paths resolved to
// device objects, file objects, and create, device-control, cleanup and
// close IRPs sent with user requestor mode in the process's context.
#include "machine_session.h"

#include <ksim/hid_collections.h>
#include <ksim/io.h>
#include <pcsim/portcls.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <set>

namespace hostlink {
namespace {

// Sets the waiter's event and returns STATUS_MORE_PROCESSING_REQUIRED, which stops the I/O
// manager's completion here so the IRP stays with the sender, who reads IoStatus and frees it.
NTSTATUS SignalOnCompletion(PDEVICE_OBJECT, PIRP, PVOID context) {
  KeSetEvent(static_cast<PKEVENT>(context), IO_NO_INCREMENT, FALSE);
  return STATUS_MORE_PROCESSING_REQUIRED;
}

// Create, cleanup and close: an IRP of our own, down the file's device stack.
NTSTATUS SendFileRequest(PDEVICE_OBJECT device, PFILE_OBJECT file, UCHAR major, ULONG desiredAccess) {
  // The top of the stack comes back referenced; that reference is dropped on both the failure path
  // and the normal path.
  PDEVICE_OBJECT top = IoGetAttachedDeviceReference(device);
  // Sized for the top device's stack, so every driver below it gets a stack location.
  PIRP irp = IoAllocateIrp(top->StackSize, FALSE);
  if (irp == nullptr) {
    ObDereferenceObject(top);
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  // Drivers see the request as coming from user mode, as the program's own would.
  irp->RequestorMode = UserMode;
  // This status is the result if no driver writes IoStatus before completing.
  irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
  irp->Tail.Overlay.OriginalFileObject = file;
  PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
  next->MajorFunction = major;
  next->FileObject = file;
  if (major == IRP_MJ_CREATE) next->Parameters.Create.SecurityContext = nullptr;
  (void)desiredAccess;
  KEVENT done;
  KeInitializeEvent(&done, NotificationEvent, FALSE);
  // The routine runs on success, error and cancel alike, so every outcome signals the event and
  // keeps the IRP.
  IoSetCompletionRoutine(irp, SignalOnCompletion, &done, TRUE, TRUE, TRUE);
  NTSTATUS status = IoCallDriver(top, irp);
  // The event is waited on only for a pending request; otherwise the routine has already run. The
  // result is taken from IoStatus, not from IoCallDriver's return value.
  if (status == STATUS_PENDING) KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
  status = irp->IoStatus.Status;
  // Freed here because the completion routine kept it from the I/O manager.
  IoFreeIrp(irp);
  ObDereferenceObject(top);
  return status;
}

// This is false when the string is shorter than the prefix; the prefix's length is counted up to
// its terminator.
bool StartsWith(const std::u16string& s, const char16_t* prefix) {
  const size_t n = std::char_traits<char16_t>::length(prefix);
  return s.size() >= n && s.compare(0, n, prefix) == 0;
}

}  // namespace

// Maps the descriptor shared and read-write, in the low 4 GB when asked. It returns 0 on failure,
// which is what MapAnswer uses to mean failed.
uint64_t LocalAddressSpace::Map(int fd, uint64_t offset, uint64_t length, bool below4GB) {
  void* p = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED | (below4GB ? MAP_32BIT : 0), fd,
                 static_cast<off_t>(offset));
  return p == MAP_FAILED ? 0 : reinterpret_cast<uint64_t>(p);
}

void LocalAddressSpace::Unmap(uint64_t address, uint64_t length) { munmap(reinterpret_cast<void*>(address), length); }

// Holds a device-control IRP back from its last completion step, so the IRP
// stays valid for a cancel until the session finishes it.
NTSTATUS HoldOnCompletion(PDEVICE_OBJECT, PIRP, PVOID context) {
  KeSetEvent(static_cast<PKEVENT>(context), IO_NO_INCREMENT, FALSE);
  return STATUS_MORE_PROCESSING_REQUIRED;
}

// m_Cancel points at the caller's event, or at the session's own event when the caller gives none.
// Only the own event is initialized here.
MachineSession::MachineSession(ProcessInfo process, std::shared_ptr<ksim::UserAddressSpace> space, PKEVENT cancel)
    : m_Info(process),
      m_Cancel(cancel != nullptr ? cancel : &m_OwnCancel),
      m_Process(ksim::CreateUserProcess(process.Id, process.Is32Bit, std::move(space))) {
  KeInitializeEvent(&m_OwnCancel, NotificationEvent, FALSE);
}

// Exit runs only once, so this does nothing after an explicit Exit.
MachineSession::~MachineSession() { Exit(); }

Status MachineSession::Open(const std::u16string& path, uint32_t desiredAccess, uint64_t* file) {
  *file = 0;
  PDEVICE_OBJECT device = nullptr;
  std::u16string name;
  if (StartsWith(path, u"\\\\?\\") || StartsWith(path, u"\\??\\")) {
    const std::u16string link = u"\\\\?\\" + path.substr(4);
    std::optional<pcsim::DeviceInterface> found = pcsim::FindDeviceInterface(link);
    if (found) {
      device = found->Device;
      ObReferenceObject(device);
      name = u"\\" + found->Reference;
    } else {
      // A HID collection: its interface is the HID class driver's.
      device = ksim::ReferenceHidCollectionDevice(link);
      if (device == nullptr) return STATUS_OBJECT_NAME_NOT_FOUND;
    }
  } else if (StartsWith(path, u"\\Device\\")) {
    device = ksim::ReferenceNamedDevice(path);
    if (device == nullptr) return STATUS_OBJECT_NAME_NOT_FOUND;
  } else {
    return STATUS_OBJECT_NAME_INVALID;
  }
  // The OpenFile owns the new file object and the name's characters; FileName.Buffer points into
  // that vector.
  OpenFile open{device, new FILE_OBJECT{}, std::vector<WCHAR>(name.begin(), name.end())};
  open.File->Type = IO_TYPE_FILE;
  open.File->Size = sizeof(FILE_OBJECT);
  open.File->DeviceObject = device;
  open.File->FileName.Buffer = open.Name.empty() ? nullptr : open.Name.data();
  // The length is in bytes, so a 5-character name gives 10.
  open.File->FileName.Length = static_cast<USHORT>(open.Name.size() * sizeof(WCHAR));
  open.File->FileName.MaximumLength = open.File->FileName.Length;
  open.File->ReadAccess = (desiredAccess & 0x80000000u) ? TRUE : FALSE;   // GENERIC_READ
  open.File->WriteAccess = (desiredAccess & 0x40000000u) ? TRUE : FALSE;  // GENERIC_WRITE
  NTSTATUS status;
  {
    // The create IRP is sent in the process's context. The scope ends before m_Mutex is taken.
    ksim::ProcessScope scope(m_Process);
    status = SendFileRequest(device, open.File, IRP_MJ_CREATE, desiredAccess);
  }
  // A refused create undoes both the allocation and the device reference taken above.
  if (!NT_SUCCESS(status)) {
    delete open.File;
    ObDereferenceObject(device);
    return status;
  }
  // Handles step by 4 from m_NextFile; if it is 8, this file gets 8 and the next gets 12.
  std::lock_guard<std::mutex> lock(m_Mutex);
  *file = m_NextFile;
  m_NextFile += 4;
  auto placed = m_Files.emplace(*file, std::move(open)).first;
  // Buffer is set again on the copy held in m_Files, so it points at the name that stays alive.
  placed->second.File->FileName.Buffer = placed->second.Name.empty() ? nullptr : placed->second.Name.data();
  return STATUS_SUCCESS;
}

// Copies only the device and file pointers, under m_Mutex; the name is left out.
bool MachineSession::Find(uint64_t file, OpenFile* out) {
  std::lock_guard<std::mutex> lock(m_Mutex);
  auto it = m_Files.find(file);
  if (it == m_Files.end()) return false;
  *out = {it->second.Device, it->second.File, {}};
  return true;
}

// Synchronous device control. The completion routine holds the IRP back until either the driver
// ends it or m_Cancel is set; m_Cancel cancels it and then waits for the end anyway.
Status MachineSession::DeviceControl(uint64_t file, uint32_t code, const void* in, uint32_t inLength, void* out,
                                     uint32_t outLength, uint32_t* returned) {
  *returned = 0;
  OpenFile open;
  if (!Find(file, &open)) return STATUS_INVALID_HANDLE;
  // A device marked deleted gets no new requests.
  if (ksim::DeviceDeleted(open.Device)) return STATUS_NO_SUCH_DEVICE;
  ksim::ProcessScope scope(m_Process);
  PDEVICE_OBJECT top = IoGetAttachedDeviceReference(open.Device);
  KEVENT done;
  KeInitializeEvent(&done, NotificationEvent, FALSE);
  IO_STATUS_BLOCK iosb = {};
  PIRP irp = IoBuildDeviceIoControlRequest(code, top, const_cast<void*>(in), inLength, out, outLength, FALSE, &done,
                                           &iosb);
  if (irp == nullptr) {
    ObDereferenceObject(top);
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  irp->RequestorMode = UserMode;
  irp->Tail.Overlay.OriginalFileObject = open.File;
  IoGetNextIrpStackLocation(irp)->FileObject = open.File;
  KEVENT held;
  KeInitializeEvent(&held, NotificationEvent, FALSE);
  IoSetCompletionRoutine(irp, HoldOnCompletion, &held, TRUE, TRUE, TRUE);
  NTSTATUS status = IoCallDriver(top, irp);
  // When the request does not pend, HoldOnCompletion has already run and the IRP is waiting for
  // its last step.
  const bool pending = status == STATUS_PENDING;
  if (pending) {
    // A request the driver leaves pending ends with the session: it is cancelled when the program hangs up.
    PVOID objects[2] = {&held, m_Cancel};
    // STATUS_WAIT_1 means m_Cancel fired before the driver ended the request.
    if (KeWaitForMultipleObjects(2, objects, WaitAny, Executive, KernelMode, FALSE, nullptr, nullptr) ==
        STATUS_WAIT_1) {
      IoCancelIrp(irp);
      KeWaitForSingleObject(&held, Executive, KernelMode, FALSE, nullptr);
    }
  }
  // The IRP was held back by STATUS_MORE_PROCESSING_REQUIRED, so completing it again runs the
  // built request's own finish, which also sets iosb.
  IoCompleteRequest(irp, IO_NO_INCREMENT);  // the last step: copies the answer back and frees the IRP
  if (pending) status = iosb.Status;
  ObDereferenceObject(top);
  // Error statuses return 0 bytes. Otherwise the count is capped by the buffer: Information 100
  // with outLength 64 gives 64.
  if (!NT_ERROR(status) && out != nullptr) {
    *returned = static_cast<uint32_t>(std::min<ULONG_PTR>(iosb.Information, outLength));
  }
  return status;
}

// ---- Requests that are not waited for -------------------------------------------

struct MachineSession::Pending {
  MachineSession* Session;
  uint64_t Tag;
  uint64_t File;
  IoKind Kind;
  // This is cleared by FinishIo once the IRP is freed.
  PIRP Irp = nullptr;
  PDEVICE_OBJECT Top = nullptr;  // referenced
  // In holds the input or the data to write, and Out holds the output or read buffer. Both live as
  // long as the IRP does.
  std::vector<uint8_t> In, Out;
  IO_STATUS_BLOCK Iosb{};
  // Called once, only for a request that pended, with the status, the count and the trimmed
  // output.
  IoDone Done;
  bool Returned = false;   // StartIo has returned STATUS_PENDING for it
  bool Completed = false;  // the IRP is back with us
  bool Finishing = false;  // one thread finishes it
  bool Finished = false;
  int Cancelling = 0;      // threads inside IoCancelIrp for it
  size_t Accounted = 0;    // its bytes in m_PendingBytes
};

// Marks the request Completed under m_IoMutex. If a canceller is still inside IoCancelIrp, the
// canceller finishes it; otherwise this routine claims Finishing. It always keeps the IRP, so
// FinishIo does the last step.
NTSTATUS MachineSession::OnIoCompletion(PDEVICE_OBJECT, PIRP, PVOID context) {
  auto* request = static_cast<Pending*>(context);
  MachineSession* session = request->Session;
  {
    std::lock_guard<std::mutex> lock(session->m_IoMutex);
    request->Completed = true;
    // A canceller still inside IoCancelIrp holds the IRP: it finishes the request.
    if (request->Cancelling > 0) return STATUS_MORE_PROCESSING_REQUIRED;
    request->Finishing = true;
  }
  session->FinishIo(request);
  return STATUS_MORE_PROCESSING_REQUIRED;
}

// The returned count is capped by In for writes and by Out for the others. For example, a read
// with Out of 4096 and Information 512 returns 512 and trims Out to 512. If StartIo has not yet
// returned pending, only Finished is set, and StartIo answers and deletes the request.
void MachineSession::FinishIo(Pending* request) {
  ksim::FinishBuiltRequestNow(request->Irp);  // the answer is in Out, the IRP freed
  request->Irp = nullptr;
  ObDereferenceObject(request->Top);
  request->Top = nullptr;
  const NTSTATUS status = request->Iosb.Status;
  uint32_t returned = 0;
  if (!NT_ERROR(status)) {
    const size_t limit = request->Kind == IoKind::Write ? request->In.size() : request->Out.size();
    returned = static_cast<uint32_t>(std::min<ULONG_PTR>(request->Iosb.Information, limit));
  }
  request->Out.resize(request->Kind == IoKind::Write ? 0 : returned);
  {
    std::lock_guard<std::mutex> lock(m_IoMutex);
    request->Finished = true;
    if (!request->Returned) return;  // ended before StartIo returned: StartIo answers it
  }
  // Done is called outside the lock. After it, the request leaves m_Pending and the waiters in
  // CancelAndDrain are woken.
  request->Done(status, returned, std::move(request->Out));
  {
    std::lock_guard<std::mutex> lock(m_IoMutex);
    m_PendingBytes -= request->Accounted;
    m_Pending.erase(request->Tag);
    m_IoEnded.notify_all();
  }
  delete request;
}

// Starts a read, write or device control without waiting. The request is answered in place if the
// driver ends it before IoCallDriver returns; otherwise the function returns STATUS_PENDING and
// Done delivers the end. The completion routine, CancelIo and this function use the flags under
// m_IoMutex to decide which of them finishes the request.
Status MachineSession::StartIo(uint64_t tag, IoKind kind, uint64_t file, uint32_t code, std::vector<uint8_t> in,
                               uint32_t outLength, const uint8_t* carried, uint64_t offset,
                               std::vector<uint8_t>* answer, uint32_t* returned, IoDone done) {
  answer->clear();
  *returned = 0;
  if (kind != IoKind::Read && kind != IoKind::Write && kind != IoKind::DeviceControl) return STATUS_INVALID_PARAMETER;
  OpenFile open;
  if (!Find(file, &open)) return STATUS_INVALID_HANDLE;
  if (ksim::DeviceDeleted(open.Device)) return STATUS_NO_SUCH_DEVICE;
  auto* request = new Pending{this, tag, file, kind, nullptr, nullptr, {}, {}, {}, {}};
  request->In = std::move(in);
  request->Out.resize(kind == IoKind::Write ? 0 : outLength);
  // carried must hold at least outLength bytes; Out is sized to outLength for reads and device
  // control.
  if (carried != nullptr && !request->Out.empty()) std::memcpy(request->Out.data(), carried, request->Out.size());
  request->Done = std::move(done);
  {
    std::lock_guard<std::mutex> lock(m_IoMutex);
    // New requests are refused once the session is closing, while their file is closing, or when
    // their tag is already in use.
    if (m_IoClosed || m_ClosingFiles.count(file) != 0 || m_Pending.count(tag) != 0) {
      delete request;
      return STATUS_INVALID_PARAMETER;
    }
    m_Pending[tag] = request;
    // Both buffers count toward m_PendingBytes until the request leaves m_Pending.
    request->Accounted = request->In.size() + request->Out.size();
    m_PendingBytes += request->Accounted;
  }
  ksim::ProcessScope scope(m_Process);
  request->Top = IoGetAttachedDeviceReference(open.Device);
  void* inData = request->In.empty() ? nullptr : request->In.data();
  void* outData = request->Out.empty() ? nullptr : request->Out.data();
  LARGE_INTEGER at;
  at.QuadPart = static_cast<LONGLONG>(offset);
  switch (kind) {
    case IoKind::DeviceControl:
      request->Irp = IoBuildDeviceIoControlRequest(code, request->Top, inData, static_cast<ULONG>(request->In.size()),
                                                   outData, outLength, FALSE, nullptr, &request->Iosb);
      break;
    case IoKind::Read:
      request->Irp =
          IoBuildSynchronousFsdRequest(IRP_MJ_READ, request->Top, outData, outLength, &at, nullptr, &request->Iosb);
      break;
    case IoKind::Write:
      request->Irp = IoBuildSynchronousFsdRequest(IRP_MJ_WRITE, request->Top, inData,
                                                  static_cast<ULONG>(request->In.size()), &at, nullptr, &request->Iosb);
      break;
  }
  // A failed build undoes the registration, so the tag can be used again.
  if (request->Irp == nullptr) {
    ObDereferenceObject(request->Top);
    std::lock_guard<std::mutex> lock(m_IoMutex);
    m_PendingBytes -= request->Accounted;
    m_Pending.erase(tag);
    delete request;
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  request->Irp->RequestorMode = UserMode;
  request->Irp->Tail.Overlay.OriginalFileObject = open.File;
  IoGetNextIrpStackLocation(request->Irp)->FileObject = open.File;
  IoSetCompletionRoutine(request->Irp, OnIoCompletion, request, TRUE, TRUE, TRUE);
  // The return value is ignored; Finished, set by FinishIo, tells whether the request has already
  // ended.
  IoCallDriver(request->Top, request->Irp);
  {
    std::unique_lock<std::mutex> lock(m_IoMutex);
    if (!request->Finished) {
      request->Returned = true;
      // Its file closed or the process ended meanwhile: nobody else cancels it now.
      const bool cancel = m_IoClosed || m_ClosingFiles.count(file) != 0;
      lock.unlock();
      if (cancel) CancelIo(tag);
      return STATUS_PENDING;
    }
    m_PendingBytes -= request->Accounted;
    m_Pending.erase(tag);
  }
  // FinishIo has already trimmed Out to the returned count, so a read or device control reports
  // Out.size().
  const NTSTATUS status = request->Iosb.Status;
  *returned = static_cast<uint32_t>(kind == IoKind::Write ? std::min<ULONG_PTR>(request->Iosb.Information,
                                                                                  request->In.size())
                                                          : request->Out.size());
  if (NT_ERROR(status)) *returned = 0;
  *answer = std::move(request->Out);
  delete request;
  return status;
}

// Only a registered request that has returned pending and is not yet completed can be cancelled;
// any other gets STATUS_NOT_FOUND. Cancelling keeps the completion routine from finishing the IRP
// while IoCancelIrp uses it. The last canceller out finishes the request if it completed
// meanwhile. Success means the cancel was asked for, not that the request has ended.
Status MachineSession::CancelIo(uint64_t tag) {
  Pending* request = nullptr;
  {
    std::lock_guard<std::mutex> lock(m_IoMutex);
    auto it = m_Pending.find(tag);
    if (it == m_Pending.end() || it->second->Completed || !it->second->Returned) return STATUS_NOT_FOUND;
    request = it->second;
    ++request->Cancelling;
  }
  IoCancelIrp(request->Irp);
  {
    std::lock_guard<std::mutex> lock(m_IoMutex);
    --request->Cancelling;
    if (request->Cancelling != 0 || !request->Completed || request->Finishing) return STATUS_SUCCESS;
    request->Finishing = true;
  }
  FinishIo(request);
  return STATUS_SUCCESS;
}

size_t MachineSession::PendingIo() {
  std::lock_guard<std::mutex> lock(m_IoMutex);
  return m_Pending.size();
}

// Counts the In and Out bytes of every request from registration in StartIo until it leaves
// m_Pending.
size_t MachineSession::PendingIoBytes() {
  std::lock_guard<std::mutex> lock(m_IoMutex);
  return m_PendingBytes;
}

// file 0 means every request, and the session also takes no new I/O after it. Otherwise only that
// file's requests are drained, and new ones on the file are refused until the drain ends. Cancels
// run outside the lock because CancelIo takes it.
void MachineSession::CancelAndDrain(uint64_t file) {
  auto mine = [file](const Pending* p) { return file == 0 || p->File == file; };
  std::vector<uint64_t> tags;
  {
    std::lock_guard<std::mutex> lock(m_IoMutex);
    if (file == 0) {
      m_IoClosed = true;
    } else {
      m_ClosingFiles.insert(file);
    }
    for (const auto& [tag, request] : m_Pending) {
      if (mine(request)) tags.push_back(tag);
    }
  }
  for (uint64_t tag : tags) CancelIo(tag);
  // A driver without a cancel routine ends its requests when it will; the file waits for them.
  std::unique_lock<std::mutex> lock(m_IoMutex);
  m_IoEnded.wait(lock, [&] {
    return std::none_of(m_Pending.begin(), m_Pending.end(), [&](const auto& entry) { return mine(entry.second); });
  });
  if (file != 0) m_ClosingFiles.erase(file);
}

// The order is cleanup, then drain, then close, then free; the file object must outlive every IRP
// that names it.
void MachineSession::CloseFile(uint64_t id, OpenFile& open) {
  // A device that is gone gets no more requests; its driver let go of the file at removal.
  const bool present = !ksim::DeviceDeleted(open.Device);
  if (present) {
    ksim::ProcessScope scope(m_Process);
    SendFileRequest(open.Device, open.File, IRP_MJ_CLEANUP, 0);
  }
  // The file object lives until its requests have ended: what the driver did
  // not end at cleanup is cancelled.
  CancelAndDrain(id);
  if (present) {
    ksim::ProcessScope scope(m_Process);
    SendFileRequest(open.Device, open.File, IRP_MJ_CLOSE, 0);
  }
  delete open.File;
  ObDereferenceObject(open.Device);
}

// The file leaves m_Files first, so Find refuses new requests on it while it closes.
Status MachineSession::Close(uint64_t file) {
  OpenFile open;
  {
    std::lock_guard<std::mutex> lock(m_Mutex);
    auto it = m_Files.find(file);
    if (it == m_Files.end()) return STATUS_INVALID_HANDLE;
    open = std::move(it->second);
    m_Files.erase(it);
  }
  CloseFile(file, open);
  return STATUS_SUCCESS;
}

// Manual reset maps to a notification event and auto reset to a synchronization event. The
// kEventRecordsResets flag is passed on as a bool.
Status MachineSession::CreateEvent(bool manualReset, bool initialState, int signalFd, uint64_t* handle,
                                   uint32_t flags) {
  HANDLE h = nullptr;
  NTSTATUS status = ksim::CreateUserEvent(m_Process, manualReset ? NotificationEvent : SynchronizationEvent,
                                          initialState, signalFd, &h, (flags & kEventRecordsResets) != 0);
  *handle = reinterpret_cast<uint64_t>(h);
  return status;
}

// The handle is looked up in the process's table with user-mode access checks. On success a
// referenced event comes back, which the caller must dereference; on failure the result is null.
void* MachineSession::ReferenceEvent(uint64_t handle) {
  ksim::ProcessScope scope(m_Process);
  PVOID event = nullptr;
  if (!NT_SUCCESS(ObReferenceObjectByHandle(reinterpret_cast<HANDLE>(handle), EVENT_ALL_ACCESS, *ExEventObjectType,
                                            UserMode, &event, nullptr))) {
    return nullptr;
  }
  return event;
}

Status MachineSession::CloseHandle(uint64_t handle) {
  return ksim::CloseUserHandle(m_Process, reinterpret_cast<HANDLE>(handle));
}

// KeQuerySystemTime gives 100-nanosecond units since 1601, in UTC.
Status MachineSession::QuerySystemTime(int64_t* systemTime) {
  LARGE_INTEGER now;
  KeQuerySystemTime(&now);
  *systemTime = now.QuadPart;
  return STATUS_SUCCESS;
}

// Runs once, guarded by m_Exited. Files are taken out under the lock, all I/O is drained with the
// session closed to new requests, each file gets cleanup and close, and then the process ends.
void MachineSession::Exit() {
  std::map<uint64_t, OpenFile> files;
  {
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (m_Exited) return;
    m_Exited = true;
    files.swap(m_Files);
  }
  CancelAndDrain(0);  // the process's I/O ends before its files close
  for (auto& [id, open] : files) CloseFile(id, open);
  ksim::ExitUserProcess(m_Process);
  m_Process = nullptr;
}

}  // namespace hostlink
