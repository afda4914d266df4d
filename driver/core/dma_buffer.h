// CDmaBuffer: the driver's software DMA channel. The device has no DMA engine;
// a stream hands PortCls this object, which answers the DMA-channel questions
// from a plain non-paged buffer. The USB stream and the capture stream build
// on it and replace some of its operations.
#pragma once
#include <portcls.h>

#include "driver/core/unknown.h"

// Size of the buffer Init allocates, and the largest a stream may ask for.
#define DMA_BUFFER_INITIAL_SIZE 16384
#define DMA_BUFFER_MAXIMUM_SIZE 65536

// True when [Address, Address + Bytes) lies inside [Base, Base + Size): the
// check every stream makes before it copies to or from its buffer.
bool RangeInBuffer(const void* Base, ULONG Size, const void* Address, ULONG Bytes);

class CDmaBuffer : public IDmaChannel, public CUnknown {
 public:
  explicit CDmaBuffer(PUNKNOWN outerUnknown);
  ~CDmaBuffer() override;

  DECLARE_STD_UNKNOWN();

  // A zeroed buffer of DMA_BUFFER_INITIAL_SIZE bytes.
  NTSTATUS Init();

  // IDmaChannel
  STDMETHODIMP_(NTSTATUS) AllocateBuffer(ULONG BufferSize, PPHYSICAL_ADDRESS PhysicalAddressConstraint) override;
  STDMETHODIMP_(void) FreeBuffer() override;
  STDMETHODIMP_(ULONG) TransferCount() override;
  STDMETHODIMP_(ULONG) MaximumBufferSize() override;
  STDMETHODIMP_(ULONG) AllocatedBufferSize() override;
  STDMETHODIMP_(ULONG) BufferSize() override;
  STDMETHODIMP_(void) SetBufferSize(ULONG BufferSize) override;
  STDMETHODIMP_(PVOID) SystemAddress() override;
  STDMETHODIMP_(PHYSICAL_ADDRESS) PhysicalAddress() override;
  STDMETHODIMP_(PADAPTER_OBJECT) GetAdapterObject() override;
  // Copies only when the range in the buffer lies wholly inside it.
  STDMETHODIMP_(void) CopyTo(PVOID Destination, PVOID Source, ULONG ByteCount) override;
  STDMETHODIMP_(void) CopyFrom(PVOID Destination, PVOID Source, ULONG ByteCount) override;

 protected:
  // True when [p, p + bytes) lies inside the allocated buffer.
  bool InBuffer(const void* p, ULONG bytes) const;

  ULONG m_AllocatedSize;
  ULONG m_RequestedSize;  // last SetBufferSize; 0 = none
  PUCHAR m_Buffer;
};
