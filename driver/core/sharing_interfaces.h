// Interfaces of the user-mode sharing objects: the request registry of the
// private dispatcher and the shared ring that user-mode programs and the
// driver exchange samples through.
#pragma once
#include <portcls.h>

#include "driver/core/core_interfaces.h"

DEFINE_GUID(IID_IPrivateRequestRegistry, 0xDE2DE661, 0xF3CB, 0x41DA, 0x94, 0x3C, 0x7D, 0xF9, 0x8A, 0x92, 0xA5, 0x7B);
DEFINE_GUID(IID_ISharedRing, 0xDE2DE662, 0xF3CB, 0x41DA, 0x94, 0x3C, 0x7D, 0xF9, 0x8A, 0x92, 0xA5, 0x7B);

// Sub-handler places of the dispatcher: 0 the DIVO object, 1 and 4 hook support.
#define PRIVATE_REQUEST_PLACES 6

struct IPrivateRequestRegistry : public IUnknown {
  // With a handler: fills the empty place. Without: empties the full place.
  // The place holds a plain pointer: the handler removes itself before it goes.
  STDMETHOD_(NTSTATUS, Register)(ULONG Index, IPrivateRequestHandler* Handler) PURE;
};
typedef IPrivateRequestRegistry* PPRIVATEREQUESTREGISTRY;

// A ring of non-paged memory behind an 8-byte header of two 32-bit words,
// mapped into the process that asks for it.
struct ISharedRing : public IUnknown {
  STDMETHOD_(PVOID, GetData)() PURE;       // kernel address of the data, or null
  STDMETHOD_(ULONG, GetSize)() PURE;       // data bytes
  STDMETHOD_(NTSTATUS, SetPosition)(ULONG Value) PURE;  // header word 1
  STDMETHOD_(NTSTATUS, SetStatus)(ULONG Value) PURE;    // header word 0
  // The data offset (8) and the address of the header in the calling
  // process, mapping it on first use.
  STDMETHOD_(NTSTATUS, MapToCaller)(PULONG Offset, PULONGLONG UserAddress) PURE;
};
typedef ISharedRing* PSHAREDRING;
