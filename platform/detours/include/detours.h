// The detour library's calls, over the process's entry tables: a routed
// export (ole32, dsound, winmm) is detoured by pointing its slot at the
// replacement, and the caller's pointer variable then holds the slot's
// previous target, which plays the trampoline. Changes are made in
// transactions, one thread's at a time, and take effect all or not at all.
#pragma once
#include <windows.h>

// Opens a transaction for this thread. ERROR_INVALID_OPERATION while one is open.
LONG DetourTransactionBegin();
// Drops the transaction's pending changes; nothing is patched.
LONG DetourTransactionAbort();
// Applies every pending change, or none: the first failure (an attach or
// detach refused while queued, or a target that changed since) is returned and
// the transaction is abandoned with nothing patched.
LONG DetourTransactionCommit();
// As DetourTransactionCommit; on failure *failedPointer (when given) is the
// pointer variable whose change failed.
LONG DetourTransactionCommitEx(PVOID** failedPointer);
// Threads that might be inside a target while it changes. Entry slots change
// atomically, so a thread only has to be a real one.
LONG DetourUpdateThread(HANDLE thread);
// Queues the detour of *pointer (a routed export, or the trampoline of an
// earlier detour of it) to `detour`. On commit *pointer becomes the trampoline.
LONG DetourAttach(PVOID* pointer, PVOID detour);
// Queues the removal of `detour`, whose trampoline *pointer holds. On commit
// the target calls what it called before and *pointer becomes that again.
LONG DetourDetach(PVOID* pointer, PVOID detour);
// Puts back what a launch through the detour library changed in the process
// image. No program is launched that way here: FALSE, ERROR_MOD_NOT_FOUND.
BOOL DetourRestoreAfterWith();
