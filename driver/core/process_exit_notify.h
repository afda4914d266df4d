// Sharing objects bind what they hand out (connections, rings mapped into a
// program) to the program that asked; this tells them when a program ends,
// in that program's context, so they release its share there.
#pragma once
#include <wdm.h>

// Once, from DriverEntry, before any listener.
void InitializeProcessExitNotify();

typedef void (*PPROCESS_EXIT_CALLBACK)(PVOID Context, HANDLE ProcessId);

// At most PROCESS_EXIT_LISTENERS at a time; registration fails beyond.
#define PROCESS_EXIT_LISTENERS 16
NTSTATUS AddProcessExitListener(PPROCESS_EXIT_CALLBACK Callback, PVOID Context);
// When this returns, the callback is not running and will not run again.
void RemoveProcessExitListener(PPROCESS_EXIT_CALLBACK Callback, PVOID Context);
