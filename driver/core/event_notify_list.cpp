// CEventNotifyList: keyed user events on a CObjectList, every operation under
// the list's kernel mutex; each entry owned by the process that registered it.
#include "driver/core/event_notify_list.h"

#include "driver/core/object_list.h"
#include "driver/core/process_exit_notify.h"

namespace {

struct EventEntry {
  HANDLE Owner;  // the registering process's id
  HANDLE UserHandle;
  PKEVENT Event;  // referenced while the entry exists
  ULONGLONG Key;
  ULONG KeyHigh;
  ULONG KeyLow;
};

struct SignalRequest {
  ULONGLONG Key;
};

void ReleaseEntry(PVOID Item, PVOID) {
  auto* entry = static_cast<EventEntry*>(Item);
  if (entry->Event != nullptr) ObDereferenceObject(entry->Event);
  ExFreePoolWithTag(entry, EVENT_NOTIFY_LIST_TAG);
}

struct OwnedHandle {
  HANDLE Owner;
  HANDLE Handle;
};

BOOLEAN HasOwnedHandle(PVOID Item, PVOID Context) {
  const auto* entry = static_cast<EventEntry*>(Item);
  const auto* wanted = static_cast<OwnedHandle*>(Context);
  return entry->Owner == wanted->Owner && entry->UserHandle == wanted->Handle ? TRUE : FALSE;
}

BOOLEAN IsOwnedBy(PVOID Item, PVOID Context) {
  return static_cast<EventEntry*>(Item)->Owner == static_cast<HANDLE>(Context) ? TRUE : FALSE;
}

struct OwnerCount {
  HANDLE Owner;
  ULONG Count;
};

void CountOwned(PVOID Item, PVOID Context) {
  auto* count = static_cast<OwnerCount*>(Context);
  if (static_cast<EventEntry*>(Item)->Owner == count->Owner) ++count->Count;
}

struct OwnedHandleCount {
  OwnedHandle Wanted;
  ULONG Count;
};

void CountOwnedHandle(PVOID Item, PVOID Context) {
  auto* count = static_cast<OwnedHandleCount*>(Context);
  if (HasOwnedHandle(Item, &count->Wanted)) ++count->Count;
}

void SignalIfKey(PVOID Item, PVOID Context) {
  auto* entry = static_cast<EventEntry*>(Item);
  if (entry->Key == static_cast<SignalRequest*>(Context)->Key && entry->Event != nullptr) {
    KeSetEvent(entry->Event, IO_NO_INCREMENT, FALSE);
  }
}

class CListLock {
 public:
  explicit CListLock(CEventNotifyList* list) : m_List(list) {
    KeWaitForSingleObject(&m_List->Mutex, Executive, KernelMode, FALSE, nullptr);
  }
  ~CListLock() { KeReleaseMutex(&m_List->Mutex, FALSE); }

 private:
  CEventNotifyList* m_List;
};

// Runs in the ending process's context: what it registered goes with it.
void ReleaseProcessEvents(PVOID Context, HANDLE ProcessId) {
  auto* list = static_cast<CEventNotifyList*>(Context);
  CListLock lock(list);
  if (list->List == nullptr) return;
  while (list->List->RemoveFirst(IsOwnedBy, ProcessId)) {
  }
}

}  // namespace

CEventNotifyList* CreateEventNotifyList() {
  PAGED_CODE();
  auto* list = static_cast<CEventNotifyList*>(
      ExAllocatePoolWithTag(NonPagedPool, sizeof(CEventNotifyList), EVENT_NOTIFY_LIST_TAG));
  if (list == nullptr) return nullptr;
  RtlZeroMemory(list, sizeof(*list));
  KeInitializeMutex(&list->Mutex, 0);
  if (CObjectList::Create(&list->List, EVENT_NOTIFY_LIST_TAG, 0, nullptr) != nullptr) {
    list->List->SetNodeTag(EVENT_NOTIFY_LIST_TAG);
    list->List->SetRemovalCallback(ReleaseEntry, nullptr);
    // Without it the list still works; registrations then last until removed.
    list->Listening = NT_SUCCESS(AddProcessExitListener(ReleaseProcessEvents, list)) ? TRUE : FALSE;
  }
  return list;
}

NTSTATUS RegisterEvent(CEventNotifyList* List, HANDLE Handle, ULONG KeyHigh, ULONG KeyLow) {
  PAGED_CODE();
  if (List == nullptr) return STATUS_UNSUCCESSFUL;
  CListLock lock(List);
  if (Handle == nullptr || List->List == nullptr) return STATUS_UNSUCCESSFUL;
  OwnerCount held = {PsGetCurrentProcessId(), 0};
  List->List->ForEach(CountOwned, &held);
  if (held.Count >= EVENT_REGISTRATIONS_PER_PROCESS) return STATUS_INSUFFICIENT_RESOURCES;
  auto* entry = static_cast<EventEntry*>(ExAllocatePoolWithTag(NonPagedPool, sizeof(EventEntry), EVENT_NOTIFY_LIST_TAG));
  if (entry == nullptr) return STATUS_UNSUCCESSFUL;
  entry->Owner = held.Owner;
  entry->UserHandle = Handle;
  entry->Event = nullptr;
  entry->KeyHigh = KeyHigh;
  entry->KeyLow = KeyLow;
  entry->Key = (static_cast<ULONGLONG>(KeyHigh) << 32) | KeyLow;
  PVOID object = nullptr;
  NTSTATUS status = ObReferenceObjectByHandle(Handle, EVENT_MODIFY_STATE, *ExEventObjectType, UserMode, &object,
                                              nullptr);
  if (NT_SUCCESS(status)) {
    entry->Event = static_cast<PKEVENT>(object);
    status = List->List->Append(entry);
  }
  if (!NT_SUCCESS(status)) ReleaseEntry(entry, nullptr);
  return status;
}

NTSTATUS RemoveEvent(CEventNotifyList* List, HANDLE Handle) {
  PAGED_CODE();
  if (List == nullptr) return STATUS_UNSUCCESSFUL;
  CListLock lock(List);
  if (Handle == nullptr || List->List == nullptr) return STATUS_UNSUCCESSFUL;
  // Another process's registration is not this one's to take away, whatever its handle's number.
  OwnedHandle wanted = {PsGetCurrentProcessId(), Handle};
  List->List->RemoveFirst(HasOwnedHandle, &wanted);
  return STATUS_SUCCESS;
}

BOOLEAN IsEventRegistered(CEventNotifyList* List, HANDLE ProcessId, HANDLE Handle) {
  PAGED_CODE();
  if (List == nullptr) return FALSE;
  CListLock lock(List);
  if (List->List == nullptr) return FALSE;
  OwnedHandleCount wanted = {{ProcessId, Handle}, 0};
  List->List->ForEach(CountOwnedHandle, &wanted);
  return wanted.Count != 0 ? TRUE : FALSE;
}

NTSTATUS HandleEventRequest(CEventNotifyList* List, const void* Record, ULONG Size) {
  PAGED_CODE();
  if (Record == nullptr || Size < sizeof(EventRegistrationRecord)) return STATUS_UNSUCCESSFUL;
  EventRegistrationRecord request;
  RtlCopyMemory(&request, Record, sizeof(request));
  HANDLE handle = reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(request.Handle));
  switch (request.Operation) {
    case EVENT_REQUEST_REMOVE:
      return RemoveEvent(List, handle);
    case EVENT_REQUEST_REGISTER:
      return RegisterEvent(List, handle, request.KeyHigh, request.KeyLow);
    default:
      return STATUS_UNSUCCESSFUL;
  }
}

NTSTATUS SignalEvents(CEventNotifyList* List, ULONG KeyHigh, ULONG KeyLow) {
  PAGED_CODE();
  if (List == nullptr) return STATUS_UNSUCCESSFUL;
  CListLock lock(List);
  if (List->List == nullptr) return STATUS_UNSUCCESSFUL;
  SignalRequest request = {(static_cast<ULONGLONG>(KeyHigh) << 32) | KeyLow};
  List->List->ForEach(SignalIfKey, &request);
  return STATUS_SUCCESS;
}

void DestroyEventNotifyList(CEventNotifyList* List) {
  PAGED_CODE();
  if (List == nullptr) return;
  // First, outside the list's lock: an ending process's release may be waiting for it.
  if (List->Listening) RemoveProcessExitListener(ReleaseProcessEvents, List);
  List->Listening = FALSE;
  CListLock lock(List);
  if (List->List != nullptr) List->List->Destroy();  // clears List->List
}
