// IParameterBlock: the one interface of the driver's parameter objects
// (registry-backed settings, callback wrappers, the USB mixer controls) and of
// the stream filters (sample-rate converter, volume with peak meter, DC
// blocker). Shared here so the driver core, the USB layer and the effects
// reach the same declaration.
#pragma once
#include "driver/core/core_interfaces.h"

// Slots after IUnknown, in table order. Each object gives the operations its
// own meaning; the ones it lacks return STATUS_NOT_IMPLEMENTED.
//  Set        a record from the caller (a format, a configuration, a value)
//  SetValues  the object-specific operation: two channel values and a word
//             (the volume filter's gains and sample width, the USB controls'
//             channel levels and calling node)
//  Get        a record for the caller (a value, a peak, a node description)
//  Process    a block of data (for the stream filters: buffer, frame count)
//  Reset      back to the initial state (the controls: send the stored values again)
struct IParameterBlock : public IUnknown {
  STDMETHOD_(NTSTATUS, Set)(PVOID Buffer, ULONG Size) PURE;
  STDMETHOD_(NTSTATUS, SetValues)(PLONG Channel1, PLONG Channel2, ULONG Flags) PURE;
  STDMETHOD_(NTSTATUS, Get)(PVOID Buffer, ULONG Size) PURE;
  STDMETHOD_(NTSTATUS, Process)(PVOID Buffer, ULONG Size) PURE;
  STDMETHOD_(NTSTATUS, Reset)() PURE;
};
typedef IParameterBlock* PPARAMETERBLOCK;

#include "driver/core/unknown.h"

// CParameterBlock: the base of the driver's registry-backed parameter
// objects. Every slot answers STATUS_NOT_IMPLEMENTED until a class serves it;
// its unknown answers IUnknown and IParameterBlock.
class CParameterBlock : public IParameterBlock, public CUnknown {
 public:
  DECLARE_STD_UNKNOWN();
  explicit CParameterBlock(PDEVICE_OBJECT RegistryDevice) : CUnknown(nullptr), m_pRegistryDevice(RegistryDevice) {}

  STDMETHODIMP_(NTSTATUS) Set(PVOID, ULONG) override { return STATUS_NOT_IMPLEMENTED; }
  STDMETHODIMP_(NTSTATUS) SetValues(PLONG, PLONG, ULONG) override { return STATUS_NOT_IMPLEMENTED; }
  STDMETHODIMP_(NTSTATUS) Get(PVOID, ULONG) override { return STATUS_NOT_IMPLEMENTED; }
  STDMETHODIMP_(NTSTATUS) Process(PVOID, ULONG) override { return STATUS_NOT_IMPLEMENTED; }
  STDMETHODIMP_(NTSTATUS) Reset() override { return STATUS_NOT_IMPLEMENTED; }

 protected:
  // A REG_BINARY value under "Settings": a read goes over what Data holds.
  NTSTATUS ReadValue(PCWSTR Name, PVOID Data, ULONG Size);
  NTSTATUS WriteValue(PCWSTR Name, const void* Data, ULONG Size);

  PDEVICE_OBJECT m_pRegistryDevice;

 public:
  // Hands the new object's IParameterBlock to *Place (one reference) and
  // registers it for its private item; on failure the object is released.
  NTSTATUS Publish(IParameterBlock** Place, IMiniportPrivate* Miniport, ULONG Id);
};
