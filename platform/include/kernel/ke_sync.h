// The kernel's dispatcher layer: waitable objects (events, mutexes,
// semaphores, timers, threads), spin locks, fast mutexes, DPCs, system
// threads, work items and the clock. All of it runs on the simulated
// machine's one virtual clock (ksim/clock.h).
#pragma once
#include "ke_base.h"

// ---- Dispatcher objects -------------------------------------------------------
// Layouts follow x64 Windows so driver code that stores these objects in
// fixed-size blocks keeps working.

typedef struct _DISPATCHER_HEADER {
  UCHAR Type;      // which kind of object (event, mutant, timer, ...)
  UCHAR Absolute;  // timers: due time was given as system time
  UCHAR Size;      // object size in LONGs
  UCHAR Inserted;  // timers: set and not yet expired
  LONG SignalState;
  LIST_ENTRY WaitListHead;
} DISPATCHER_HEADER, *PDISPATCHER_HEADER;
static_assert(sizeof(DISPATCHER_HEADER) == 24, "x64 DISPATCHER_HEADER");

typedef CHAR CCHAR;  // processor numbers
typedef struct _KTHREAD *PKTHREAD, *PRKTHREAD;
typedef struct _ETHREAD *PETHREAD;
typedef struct _KDPC *PKDPC, *PRKDPC;

typedef enum _EVENT_TYPE { NotificationEvent, SynchronizationEvent } EVENT_TYPE;
typedef enum _TIMER_TYPE { NotificationTimer, SynchronizationTimer } TIMER_TYPE;
typedef enum _WAIT_TYPE { WaitAll, WaitAny } WAIT_TYPE;

typedef enum _KWAIT_REASON {
  Executive,
  FreePage,
  PageIn,
  PoolAllocation,
  DelayExecution,
  Suspended,
  UserRequest,
  WrExecutive,
  WrFreePage,
  WrPageIn,
  WrPoolAllocation,
  WrDelayExecution,
  WrSuspended,
  WrUserRequest,
  WrEventPair,
  WrQueue,
  WrLpcReceive,
  WrLpcReply,
  WrVirtualMemory,
  WrPageOut,
  WrRendezvous,
  MaximumWaitReason = 37
} KWAIT_REASON;

typedef LONG KPRIORITY;
#define LOW_PRIORITY 0
#define LOW_REALTIME_PRIORITY 16
#define HIGH_PRIORITY 31
#define MAXIMUM_PRIORITY 32

// Priority boost given to a waiter by KeSetEvent; recorded, not used.
#define EVENT_INCREMENT 1

typedef struct _KEVENT {
  DISPATCHER_HEADER Header;
} KEVENT, *PKEVENT, *PRKEVENT;
static_assert(sizeof(KEVENT) == 24, "driver code keeps events in 24-byte blocks");

typedef struct _KMUTANT {
  DISPATCHER_HEADER Header;  // SignalState 1 when free; 1 - SignalState = recursion depth
  LIST_ENTRY MutantListEntry;
  PKTHREAD OwnerThread;
  BOOLEAN Abandoned;
  UCHAR ApcDisable;
} KMUTANT, *PKMUTANT, *PRKMUTANT, KMUTEX, *PKMUTEX, *PRKMUTEX;
static_assert(sizeof(KMUTEX) == 56, "x64 KMUTEX");

typedef struct _KSEMAPHORE {
  DISPATCHER_HEADER Header;
  LONG Limit;
} KSEMAPHORE, *PKSEMAPHORE, *PRKSEMAPHORE;
static_assert(sizeof(KSEMAPHORE) == 32, "x64 KSEMAPHORE");

typedef struct _KTIMER {
  DISPATCHER_HEADER Header;
  ULARGE_INTEGER DueTime;  // interrupt time of the next expiry
  LIST_ENTRY TimerListEntry;
  PKDPC Dpc;
  ULONG Processor;
  LONG Period;  // milliseconds, 0 for a one-shot timer
} KTIMER, *PKTIMER, *PRKTIMER;
static_assert(sizeof(KTIMER) == 64, "x64 KTIMER");

typedef struct _KWAIT_BLOCK {
  LIST_ENTRY WaitListEntry;
  PKTHREAD Thread;
  PVOID Object;
  struct _KWAIT_BLOCK* NextWaitBlock;
  USHORT WaitKey;
  UCHAR WaitType;
  UCHAR BlockState;
  LONG SpareLong;
} KWAIT_BLOCK, *PKWAIT_BLOCK, *PRKWAIT_BLOCK;
static_assert(sizeof(KWAIT_BLOCK) == 48, "x64 KWAIT_BLOCK");

// A thread has wait blocks for this many objects; more need a caller's array.
#define THREAD_WAIT_OBJECTS 3
#define MAXIMUM_WAIT_OBJECTS 64

// ---- Events ---------------------------------------------------------------------
// Notification events stay signalled until reset; synchronization events
// release one waiter and reset themselves (several sets before a wait make one wake).
void KeInitializeEvent(PRKEVENT event, EVENT_TYPE type, BOOLEAN state);
// Returns the previous signal state. `wait` is accepted and has no effect.
LONG KeSetEvent(PRKEVENT event, KPRIORITY increment, BOOLEAN wait);
LONG KeResetEvent(PRKEVENT event);
void KeClearEvent(PRKEVENT event);
LONG KeReadStateEvent(PRKEVENT event);
// Releases the current waiters (as a set would) and leaves the event reset.
LONG KePulseEvent(PRKEVENT event, KPRIORITY increment, BOOLEAN wait);

// ---- Kernel mutexes ---------------------------------------------------------------
// Owner-recursive: the owner may wait on it again; each wait needs a release.
void KeInitializeMutex(PRKMUTEX mutex, ULONG level);
// Returns the previous signal state. Release by a thread that does not own
// the mutex is a verifier violation (MUTANT_NOT_OWNED).
LONG KeReleaseMutex(PRKMUTEX mutex, BOOLEAN wait);
LONG KeReadStateMutex(PRKMUTEX mutex);
#define KeWaitForMutexObject KeWaitForSingleObject

// ---- Semaphores --------------------------------------------------------------------
void KeInitializeSemaphore(PRKSEMAPHORE semaphore, LONG count, LONG limit);
// Returns the previous count; going above the limit is a verifier violation.
LONG KeReleaseSemaphore(PRKSEMAPHORE semaphore, KPRIORITY increment, LONG adjustment, BOOLEAN wait);
LONG KeReadStateSemaphore(PRKSEMAPHORE semaphore);

// ---- Waits --------------------------------------------------------------------------
// Timeout: null waits forever, negative is relative (100 ns units), positive
// is an absolute system time, zero only polls. Times are virtual machine time.
// A wait that can block (timeout not zero) needs IRQL <= APC_LEVEL; a zero
// time-out poll (a mutex try-acquire, say) is allowed at DISPATCH_LEVEL.
// Returns STATUS_WAIT_0 + index of the object that satisfied the wait
// (STATUS_WAIT_0 for WaitAll), or STATUS_TIMEOUT. There are no APCs, so an
// alertable wait is never alerted.
NTSTATUS KeWaitForSingleObject(PVOID object, KWAIT_REASON waitReason, KPROCESSOR_MODE waitMode,
                               BOOLEAN alertable, PLARGE_INTEGER timeout);
NTSTATUS KeWaitForMultipleObjects(ULONG count, PVOID object[], WAIT_TYPE waitType, KWAIT_REASON waitReason,
                                  KPROCESSOR_MODE waitMode, BOOLEAN alertable, PLARGE_INTEGER timeout,
                                  PKWAIT_BLOCK waitBlockArray);
// Sleeps for `interval` (negative relative, positive absolute). PASSIVE or APC level.
NTSTATUS KeDelayExecutionThread(KPROCESSOR_MODE waitMode, BOOLEAN alertable, PLARGE_INTEGER interval);
// A busy wait on Windows; here no virtual time passes for it.
void KeStallExecutionProcessor(ULONG microseconds);

// ---- Fast mutexes -------------------------------------------------------------------
// Not recursive; held at APC_LEVEL.
typedef struct _FAST_MUTEX {
  LONG Count;  // 1 free, 0 owned, below 0 owned with waiters
  PKTHREAD Owner;
  ULONG Contention;
  KEVENT Event;
  ULONG OldIrql;
} FAST_MUTEX, *PFAST_MUTEX;
static_assert(sizeof(FAST_MUTEX) == 56, "x64 FAST_MUTEX");

void ExInitializeFastMutex(PFAST_MUTEX fastMutex);
void ExAcquireFastMutex(PFAST_MUTEX fastMutex);
void ExReleaseFastMutex(PFAST_MUTEX fastMutex);
BOOLEAN ExTryToAcquireFastMutex(PFAST_MUTEX fastMutex);
// The caller is already at APC_LEVEL (or in a critical region); IRQL is left alone.
void ExAcquireFastMutexUnsafe(PFAST_MUTEX fastMutex);
void ExReleaseFastMutexUnsafe(PFAST_MUTEX fastMutex);

// No APCs are delivered on this machine; the calls only keep their pairing.
void KeEnterCriticalRegion();
void KeLeaveCriticalRegion();

// ---- Spin locks -----------------------------------------------------------------------
// A held lock records its owner; acquiring raises to DISPATCH_LEVEL.
typedef ULONG_PTR KSPIN_LOCK, *PKSPIN_LOCK;

void KeInitializeSpinLock(PKSPIN_LOCK spinLock);
void KeAcquireSpinLock(PKSPIN_LOCK spinLock, PKIRQL oldIrql);
void KeReleaseSpinLock(PKSPIN_LOCK spinLock, KIRQL newIrql);
KIRQL KeAcquireSpinLockRaiseToDpc(PKSPIN_LOCK spinLock);
// These two require the caller to be at DISPATCH_LEVEL already.
void KeAcquireSpinLockAtDpcLevel(PKSPIN_LOCK spinLock);
void KeReleaseSpinLockFromDpcLevel(PKSPIN_LOCK spinLock);
BOOLEAN KeTryToAcquireSpinLockAtDpcLevel(PKSPIN_LOCK spinLock);
BOOLEAN KeTestSpinLock(PKSPIN_LOCK spinLock);

// ---- DPCs ------------------------------------------------------------------------------
typedef VOID KDEFERRED_ROUTINE(struct _KDPC* dpc, PVOID deferredContext, PVOID systemArgument1,
                               PVOID systemArgument2);
typedef KDEFERRED_ROUTINE* PKDEFERRED_ROUTINE;

typedef enum _KDPC_IMPORTANCE {
  LowImportance,
  MediumImportance,
  HighImportance,  // queued at the head instead of the tail
  MediumHighImportance
} KDPC_IMPORTANCE;

typedef struct _KDPC {
  UCHAR Type;
  UCHAR Importance;
  volatile USHORT Number;
  LIST_ENTRY DpcListEntry;
  PKDEFERRED_ROUTINE DeferredRoutine;
  PVOID DeferredContext;
  PVOID SystemArgument1;
  PVOID SystemArgument2;
  PVOID volatile DpcData;  // non-null while queued
} KDPC, *PKDPC, *PRKDPC;
static_assert(sizeof(KDPC) == 64, "x64 KDPC");

void KeInitializeDpc(PRKDPC dpc, PKDEFERRED_ROUTINE deferredRoutine, PVOID deferredContext);
// FALSE when the DPC is already queued (its arguments are then left as they were).
BOOLEAN KeInsertQueueDpc(PRKDPC dpc, PVOID systemArgument1, PVOID systemArgument2);
// TRUE when the DPC was queued and is now taken off the queue.
BOOLEAN KeRemoveQueueDpc(PRKDPC dpc);
void KeSetImportanceDpc(PRKDPC dpc, KDPC_IMPORTANCE importance);
// One processor: recorded, no effect.
void KeSetTargetProcessorDpc(PRKDPC dpc, CCHAR number);
// Returns once every queued DPC has run. PASSIVE_LEVEL.
void KeFlushQueuedDpcs();

// ---- Timers -----------------------------------------------------------------------------
// A timer is a waitable object, signalled when it expires; a timer with a
// DPC queues it on each expiry (arguments: system time, low and high parts).
void KeInitializeTimer(PKTIMER timer);
void KeInitializeTimerEx(PKTIMER timer, TIMER_TYPE type);
// Returns TRUE when the timer was already set (it is then re-set).
BOOLEAN KeSetTimer(PKTIMER timer, LARGE_INTEGER dueTime, PKDPC dpc);
BOOLEAN KeSetTimerEx(PKTIMER timer, LARGE_INTEGER dueTime, LONG period, PKDPC dpc);
// Returns TRUE when the timer was set. A DPC already queued still runs.
BOOLEAN KeCancelTimer(PKTIMER timer);
BOOLEAN KeReadStateTimer(PKTIMER timer);

// ---- Time --------------------------------------------------------------------------------
// Interrupt time: 100 ns units since the machine booted.
ULONGLONG KeQueryInterruptTime();
ULONGLONG KeQueryUnbiasedInterruptTime();
// System time: 100 ns units since 1601-01-01 UTC (boot system time + interrupt time).
void KeQuerySystemTime(PLARGE_INTEGER currentTime);
void KeQuerySystemTimePrecise(PLARGE_INTEGER currentTime);
// The counter runs at a fixed frequency (10 MHz unless a test changes it).
LARGE_INTEGER KeQueryPerformanceCounter(PLARGE_INTEGER performanceFrequency);
// 100 ns units per clock tick (156250, the 15.625 ms tick).
ULONG KeQueryTimeIncrement();
void KeQueryTickCount(PLARGE_INTEGER tickCount);
// Records the request and returns the resolution in effect; time on this machine is exact anyway.
ULONG ExSetTimerResolution(ULONG desiredTime, BOOLEAN setResolution);

// ---- Threads -------------------------------------------------------------------------------
typedef VOID KSTART_ROUTINE(PVOID startContext);
typedef KSTART_ROUTINE* PKSTART_ROUTINE;

typedef struct _CLIENT_ID {
  HANDLE UniqueProcess;
  HANDLE UniqueThread;
} CLIENT_ID, *PCLIENT_ID;

// Starts a system thread at PASSIVE_LEVEL. The thread object is waitable and
// becomes signalled when the thread ends (by returning or by PsTerminateSystemThread).
NTSTATUS PsCreateSystemThread(PHANDLE threadHandle, ULONG desiredAccess, POBJECT_ATTRIBUTES objectAttributes,
                              HANDLE processHandle, PCLIENT_ID clientId, PKSTART_ROUTINE startRoutine,
                              PVOID startContext);
// Ends the calling system thread (does not return); STATUS_INVALID_PARAMETER
// when the caller is not a system thread.
NTSTATUS PsTerminateSystemThread(NTSTATUS exitStatus);
PETHREAD PsGetCurrentThread();
PKTHREAD KeGetCurrentThread();
HANDLE PsGetCurrentThreadId();
BOOLEAN PsIsSystemThread(PETHREAD thread);
// Recorded and returned; scheduling is not modelled.
KPRIORITY KeSetPriorityThread(PKTHREAD thread, KPRIORITY priority);
KPRIORITY KeQueryPriorityThread(PKTHREAD thread);
ULONG KeGetCurrentProcessorNumber();

// ---- Work items ------------------------------------------------------------------------------
struct _DEVICE_OBJECT;
typedef struct _DEVICE_OBJECT DEVICE_OBJECT, *PDEVICE_OBJECT;

typedef enum _WORK_QUEUE_TYPE {
  CriticalWorkQueue,
  DelayedWorkQueue,
  HyperCriticalWorkQueue,
  MaximumWorkQueue
} WORK_QUEUE_TYPE;

typedef struct _IO_WORKITEM IO_WORKITEM, *PIO_WORKITEM;
typedef VOID IO_WORKITEM_ROUTINE(PDEVICE_OBJECT deviceObject, PVOID context);
typedef IO_WORKITEM_ROUTINE* PIO_WORKITEM_ROUTINE;

// Allocated from non-paged pool; null when the pool fails. Up to DISPATCH_LEVEL.
PIO_WORKITEM IoAllocateWorkItem(PDEVICE_OBJECT deviceObject);
// The routine runs at PASSIVE_LEVEL on a worker thread; it may free the item.
void IoQueueWorkItem(PIO_WORKITEM ioWorkItem, PIO_WORKITEM_ROUTINE workerRoutine, WORK_QUEUE_TYPE queueType,
                     PVOID context);
void IoFreeWorkItem(PIO_WORKITEM ioWorkItem);
