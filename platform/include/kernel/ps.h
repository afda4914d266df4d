// Processes as a driver sees them: the process a request runs for, its id and
// whether it is a 32-bit program.
#pragma once
#include "ke_base.h"

typedef struct _EPROCESS* PEPROCESS;
typedef struct _IRP* PIRP;

// The process the current thread acts for; the system process when no user
// request is under way.
PEPROCESS IoGetCurrentProcess();
PEPROCESS PsGetCurrentProcess();
HANDLE PsGetCurrentProcessId();
HANDLE PsGetProcessId(PEPROCESS Process);
// TRUE when the request comes from a 32-bit program.
BOOLEAN IoIs32bitProcess(PIRP Irp);

// Attaching the current thread to another process's address space (to undo
// what was done in it); the state record keeps what to return to.
typedef struct _KAPC_STATE {
  PEPROCESS Previous;
  UCHAR Reserved[40];
} KAPC_STATE, *PKAPC_STATE, *PRKAPC_STATE;
void KeStackAttachProcess(PEPROCESS Process, PRKAPC_STATE ApcState);
void KeUnstackDetachProcess(PRKAPC_STATE ApcState);

// Routines told of every process that starts (Create TRUE) or ends (FALSE);
// an ending process's routines run in that process's context.
typedef void (*PCREATE_PROCESS_NOTIFY_ROUTINE)(HANDLE ParentId, HANDLE ProcessId, BOOLEAN Create);
NTSTATUS PsSetCreateProcessNotifyRoutine(PCREATE_PROCESS_NOTIFY_ROUTINE NotifyRoutine, BOOLEAN Remove);
