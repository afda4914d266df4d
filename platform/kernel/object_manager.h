// The kernel's object manager: reference-counted objects with a header in
// front of the body, and the handle table through which callers name them.
// Threads, files, registry keys and events are made here.
#pragma once
#include <wdm.h>

struct _OBJECT_TYPE {
  const char* Name;
  // Called once when the last reference goes; frees what the body owns (not the body).
  void (*Delete)(PVOID body);
};

// A new object with one reference, its body zeroed. Null when out of memory.
PVOID KiCreateObject(POBJECT_TYPE type, SIZE_T bodySize);
POBJECT_TYPE KiObjectTypeOf(PVOID body);

// Makes a handle for the object (taking one more reference). A kernel handle
// (OBJ_KERNEL_HANDLE) cannot be used from user mode.
NTSTATUS KiInsertHandle(PVOID body, ACCESS_MASK grantedAccess, ULONG attributes, PHANDLE handle);

// Object types of the kernel's own objects.
extern POBJECT_TYPE KiEventType;
extern POBJECT_TYPE KiThreadType;
extern POBJECT_TYPE KiFileType;
extern POBJECT_TYPE KiKeyType;

#include <ksim/handles.h>
