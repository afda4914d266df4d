// Requests of one user-mode process on the machine: device paths resolved to
// device objects, file objects, and create, device-control, cleanup and
// close IRPs sent with user requestor mode in the process's context.
#include "machine_session.h"

#include <ksim/io.h>
#include <pcsim/portcls.h>
#include <sys/mman.h>

#include <cstring>

namespace hostlink {
namespace {

NTSTATUS SignalOnCompletion(PDEVICE_OBJECT, PIRP, PVOID context) {
  KeSetEvent(static_cast<PKEVENT>(context), IO_NO_INCREMENT, FALSE);
  return STATUS_MORE_PROCESSING_REQUIRED;
}

// Create, cleanup and close: an IRP of our own, down the file's device stack.
NTSTATUS SendFileRequest(PDEVICE_OBJECT device, PFILE_OBJECT file, UCHAR major, ULONG desiredAccess) {
  PDEVICE_OBJECT top = IoGetAttachedDeviceReference(device);
  PIRP irp = IoAllocateIrp(top->StackSize, FALSE);
  if (irp == nullptr) {
    ObDereferenceObject(top);
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  irp->RequestorMode = UserMode;
  irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
  irp->Tail.Overlay.OriginalFileObject = file;
  PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
  next->MajorFunction = major;
  next->FileObject = file;
  if (major == IRP_MJ_CREATE) next->Parameters.Create.SecurityContext = nullptr;
  (void)desiredAccess;
  KEVENT done;
  KeInitializeEvent(&done, NotificationEvent, FALSE);
  IoSetCompletionRoutine(irp, SignalOnCompletion, &done, TRUE, TRUE, TRUE);
  NTSTATUS status = IoCallDriver(top, irp);
  if (status == STATUS_PENDING) KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
  status = irp->IoStatus.Status;
  IoFreeIrp(irp);
  ObDereferenceObject(top);
  return status;
}

bool StartsWith(const std::u16string& s, const char16_t* prefix) {
  const size_t n = std::char_traits<char16_t>::length(prefix);
  return s.size() >= n && s.compare(0, n, prefix) == 0;
}

}  // namespace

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

MachineSession::MachineSession(ProcessInfo process, std::shared_ptr<ksim::UserAddressSpace> space, PKEVENT cancel)
    : m_Info(process),
      m_Cancel(cancel != nullptr ? cancel : &m_OwnCancel),
      m_Process(ksim::CreateUserProcess(process.Id, process.Is32Bit, std::move(space))) {
  KeInitializeEvent(&m_OwnCancel, NotificationEvent, FALSE);
}

MachineSession::~MachineSession() { Exit(); }

Status MachineSession::Open(const std::u16string& path, uint32_t desiredAccess, uint64_t* file) {
  *file = 0;
  PDEVICE_OBJECT device = nullptr;
  std::u16string name;
  if (StartsWith(path, u"\\\\?\\") || StartsWith(path, u"\\??\\")) {
    std::optional<pcsim::DeviceInterface> found = pcsim::FindDeviceInterface(u"\\\\?\\" + path.substr(4));
    if (!found) return STATUS_OBJECT_NAME_NOT_FOUND;
    device = found->Device;
    ObReferenceObject(device);
    name = u"\\" + found->Reference;
  } else if (StartsWith(path, u"\\Device\\")) {
    device = ksim::ReferenceNamedDevice(path);
    if (device == nullptr) return STATUS_OBJECT_NAME_NOT_FOUND;
  } else {
    return STATUS_OBJECT_NAME_INVALID;
  }
  OpenFile open{device, new FILE_OBJECT{}, std::vector<WCHAR>(name.begin(), name.end())};
  open.File->Type = IO_TYPE_FILE;
  open.File->Size = sizeof(FILE_OBJECT);
  open.File->DeviceObject = device;
  open.File->FileName.Buffer = open.Name.empty() ? nullptr : open.Name.data();
  open.File->FileName.Length = static_cast<USHORT>(open.Name.size() * sizeof(WCHAR));
  open.File->FileName.MaximumLength = open.File->FileName.Length;
  open.File->ReadAccess = (desiredAccess & 0x80000000u) ? TRUE : FALSE;   // GENERIC_READ
  open.File->WriteAccess = (desiredAccess & 0x40000000u) ? TRUE : FALSE;  // GENERIC_WRITE
  NTSTATUS status;
  {
    ksim::ProcessScope scope(m_Process);
    status = SendFileRequest(device, open.File, IRP_MJ_CREATE, desiredAccess);
  }
  if (!NT_SUCCESS(status)) {
    delete open.File;
    ObDereferenceObject(device);
    return status;
  }
  std::lock_guard<std::mutex> lock(m_Mutex);
  *file = m_NextFile;
  m_NextFile += 4;
  auto placed = m_Files.emplace(*file, std::move(open)).first;
  placed->second.File->FileName.Buffer = placed->second.Name.empty() ? nullptr : placed->second.Name.data();
  return STATUS_SUCCESS;
}

bool MachineSession::Find(uint64_t file, OpenFile* out) {
  std::lock_guard<std::mutex> lock(m_Mutex);
  auto it = m_Files.find(file);
  if (it == m_Files.end()) return false;
  *out = {it->second.Device, it->second.File, {}};
  return true;
}

Status MachineSession::DeviceControl(uint64_t file, uint32_t code, const void* in, uint32_t inLength, void* out,
                                     uint32_t outLength, uint32_t* returned) {
  *returned = 0;
  OpenFile open;
  if (!Find(file, &open)) return STATUS_INVALID_HANDLE;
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
  const bool pending = status == STATUS_PENDING;
  if (pending) {
    // A request the driver leaves pending ends with the session: it is cancelled when the program hangs up.
    PVOID objects[2] = {&held, m_Cancel};
    if (KeWaitForMultipleObjects(2, objects, WaitAny, Executive, KernelMode, FALSE, nullptr, nullptr) ==
        STATUS_WAIT_1) {
      IoCancelIrp(irp);
      KeWaitForSingleObject(&held, Executive, KernelMode, FALSE, nullptr);
    }
  }
  IoCompleteRequest(irp, IO_NO_INCREMENT);  // the last step: copies the answer back and frees the IRP
  if (pending) status = iosb.Status;
  ObDereferenceObject(top);
  if (!NT_ERROR(status) && out != nullptr) {
    *returned = static_cast<uint32_t>(std::min<ULONG_PTR>(iosb.Information, outLength));
  }
  return status;
}

void MachineSession::CloseFile(OpenFile& open) {
  // A device that is gone gets no more requests; its driver let go of the file at removal.
  if (!ksim::DeviceDeleted(open.Device)) {
    ksim::ProcessScope scope(m_Process);
    SendFileRequest(open.Device, open.File, IRP_MJ_CLEANUP, 0);
    SendFileRequest(open.Device, open.File, IRP_MJ_CLOSE, 0);
  }
  delete open.File;
  ObDereferenceObject(open.Device);
}

Status MachineSession::Close(uint64_t file) {
  OpenFile open;
  {
    std::lock_guard<std::mutex> lock(m_Mutex);
    auto it = m_Files.find(file);
    if (it == m_Files.end()) return STATUS_INVALID_HANDLE;
    open = std::move(it->second);
    m_Files.erase(it);
  }
  CloseFile(open);
  return STATUS_SUCCESS;
}

Status MachineSession::CreateEvent(bool manualReset, bool initialState, int signalFd, uint64_t* handle) {
  HANDLE h = nullptr;
  NTSTATUS status = ksim::CreateUserEvent(m_Process, manualReset ? NotificationEvent : SynchronizationEvent,
                                          initialState, signalFd, &h);
  *handle = reinterpret_cast<uint64_t>(h);
  return status;
}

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

Status MachineSession::QuerySystemTime(int64_t* systemTime) {
  LARGE_INTEGER now;
  KeQuerySystemTime(&now);
  *systemTime = now.QuadPart;
  return STATUS_SUCCESS;
}

void MachineSession::Exit() {
  std::map<uint64_t, OpenFile> files;
  {
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (m_Exited) return;
    m_Exited = true;
    files.swap(m_Files);
  }
  for (auto& [id, open] : files) CloseFile(open);
  ksim::ExitUserProcess(m_Process);
  m_Process = nullptr;
}

}  // namespace hostlink
