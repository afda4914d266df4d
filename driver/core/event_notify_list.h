// CEventNotifyList: user-mode events that want to hear of driver-side
// changes, each under a 64-bit key; signalling a key sets the events
// registered under it. Registered through private control code 0x222140 and
// through the private property item for event registration.
//
// A registration belongs to the process that made it: only that process
// removes it, and it ends with that process. Programs close their device
// handle right after each request, so a registration outlives the file it
// came through, but never the program: one that ended without removing its
// registrations leaves no event (and no descriptor of the host's) behind.
#pragma once
#include <wdm.h>

class CObjectList;

#define EVENT_NOTIFY_LIST_TAG 'NEVE'  // "EVEN": the list, its nodes and its entries

// The key the driver signals when the topology filter's speaker configuration changes.
#define EVENT_KEY_SPEAKER_CONFIG_HIGH 2
#define EVENT_KEY_SPEAKER_CONFIG_LOW 3

// Operations of the registration record.
#define EVENT_REQUEST_REMOVE 0
#define EVENT_REQUEST_REGISTER 1

// The property item's registration record (at least 24 bytes).
#pragma pack(push, 4)
struct EventRegistrationRecord {
  ULONGLONG Handle;  // the user event handle, as the caller's process names it
  ULONG Operation;   // EVENT_REQUEST_REMOVE or EVENT_REQUEST_REGISTER
  ULONG Reserved;
  ULONG KeyLow;
  ULONG KeyHigh;
};
#pragma pack(pop)
static_assert(sizeof(EventRegistrationRecord) == 24, "the event registration record is 24 bytes");
static_assert(offsetof(EventRegistrationRecord, Operation) == 8, "operation at byte 8");
static_assert(offsetof(EventRegistrationRecord, KeyLow) == 16, "key low word at byte 16");
static_assert(offsetof(EventRegistrationRecord, KeyHigh) == 20, "key high word at byte 20");

// Registrations one process may hold at once; more are refused with
// STATUS_INSUFFICIENT_RESOURCES.
#define EVENT_REGISTRATIONS_PER_PROCESS 256

class CEventNotifyList {
 public:
  CObjectList* List;   // null when it could not be allocated: every operation then fails
  KMUTEX Mutex;        // serialises every operation
  BOOLEAN Listening;   // hears when a process ends (releases its registrations)
};

// Null when the object cannot be allocated.
CEventNotifyList* CreateEventNotifyList();
// References the event object behind the current process's user handle; the
// same handle may be registered more than once, each registration an entry of
// its own, owned by the current process.
NTSTATUS RegisterEvent(CEventNotifyList* List, HANDLE Handle, ULONG KeyHigh, ULONG KeyLow);
// Removes the first entry of the current process with that handle; success
// also when none matched.
NTSTATUS RemoveEvent(CEventNotifyList* List, HANDLE Handle);
// TRUE while the process still holds a registration of that handle.
BOOLEAN IsEventRegistered(CEventNotifyList* List, HANDLE ProcessId, HANDLE Handle);
// The property item's record: register or remove.
NTSTATUS HandleEventRequest(CEventNotifyList* List, const void* Record, ULONG Size);
// Sets the event of every entry registered under the key.
NTSTATUS SignalEvents(CEventNotifyList* List, ULONG KeyHigh, ULONG KeyLow);
// Removes every entry and frees the object list; the caller then frees the
// object with ExFreePoolWithTag(List, EVENT_NOTIFY_LIST_TAG).
void DestroyEventNotifyList(CEventNotifyList* List);
