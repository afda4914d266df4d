// Doubles of the USB side a miniport stream drives: a USB stream whose ring
// the test reads and whose play position the test moves (every copy into the
// ring is checked against the ring's end), and the adapter that opens it.
#pragma once
#include <gtest/gtest.h>
#include <portcls.h>

#include <cstring>
#include <vector>

#include "driver/usb/usb_interfaces.h"

namespace usbtest {

// The USB stream: a ring the test reads, a play position the test moves.
class FakeUsbStream final : public IUsbStream, public IDmaChannel {
 public:
  STDMETHODIMP_(NTSTATUS) QueryInterface(REFIID iid, PVOID* object) override {
    if (IsEqualGUID(iid, IID_IDmaChannel)) {
      *object = static_cast<IDmaChannel*>(this);
    } else if (IsEqualGUID(iid, IID_IUsbStream) || IsEqualGUID(iid, IID_IUnknown)) {
      *object = static_cast<IUsbStream*>(this);
    } else {
      *object = nullptr;
      return STATUS_INVALID_PARAMETER;
    }
    AddRef();
    return STATUS_SUCCESS;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
  STDMETHODIMP_(ULONG) Release() override { return --refs; }
  // IUsbStream
  STDMETHODIMP_(NTSTATUS) Init() override { return STATUS_SUCCESS; }
  STDMETHODIMP_(NTSTATUS) Open(PWAVEFORMATEX, BOOLEAN, BOOLEAN, UsbStreamCallback*) override { return STATUS_SUCCESS; }
  STDMETHODIMP_(NTSTATUS) Close() override {
    ++closes;
    return STATUS_SUCCESS;
  }
  STDMETHODIMP_(NTSTATUS) Start() override {
    ++starts;
    return startStatus;
  }
  STDMETHODIMP_(NTSTATUS) Stop() override {
    ++stops;
    return STATUS_SUCCESS;
  }
  STDMETHODIMP_(NTSTATUS) Reserved8() override { return STATUS_NOT_IMPLEMENTED; }
  STDMETHODIMP_(NTSTATUS) Reserved9() override { return STATUS_NOT_IMPLEMENTED; }
  STDMETHODIMP_(NTSTATUS) Reserved10() override { return STATUS_NOT_IMPLEMENTED; }
  STDMETHODIMP_(NTSTATUS) SetFormat(PWAVEFORMATEX format) override {
    formats.push_back(*format);
    return STATUS_SUCCESS;
  }
  STDMETHODIMP_(ULONG) GetPosition() override { return position; }
  STDMETHODIMP_(NTSTATUS) AdvancePosition(ULONG) override { return STATUS_SUCCESS; }
  STDMETHODIMP_(NTSTATUS) SetState(LONG) override { return STATUS_SUCCESS; }
  // IDmaChannel
  STDMETHODIMP_(NTSTATUS) AllocateBuffer(ULONG size, PPHYSICAL_ADDRESS) override {
    ring.assign(size, 0);
    return STATUS_SUCCESS;
  }
  STDMETHODIMP_(void) FreeBuffer() override { ring.clear(); }
  STDMETHODIMP_(ULONG) TransferCount() override { return 0; }
  STDMETHODIMP_(ULONG) MaximumBufferSize() override { return static_cast<ULONG>(ring.size()); }
  STDMETHODIMP_(ULONG) AllocatedBufferSize() override { return static_cast<ULONG>(ring.size()); }
  STDMETHODIMP_(ULONG) BufferSize() override { return static_cast<ULONG>(ring.size()); }
  STDMETHODIMP_(void) SetBufferSize(ULONG) override {}
  STDMETHODIMP_(PVOID) SystemAddress() override { return ring.data(); }
  STDMETHODIMP_(PHYSICAL_ADDRESS) PhysicalAddress() override { return {}; }
  STDMETHODIMP_(PADAPTER_OBJECT) GetAdapterObject() override { return nullptr; }
  STDMETHODIMP_(void) CopyTo(PVOID destination, PVOID source, ULONG bytes) override {
    auto* d = static_cast<UCHAR*>(destination);
    ASSERT_GE(d, ring.data());
    ASSERT_LE(d + bytes, ring.data() + ring.size()) << "a copy past the ring's end";
    std::memcpy(destination, source, bytes);
    copies.push_back(bytes);
  }
  STDMETHODIMP_(void) CopyFrom(PVOID destination, PVOID source, ULONG bytes) override {
    auto* from = static_cast<UCHAR*>(source);
    ASSERT_GE(from, ring.data());
    ASSERT_LE(from + bytes, ring.data() + ring.size()) << "a copy from past the ring's end";
    std::memcpy(destination, source, bytes);
    copies.push_back(bytes);
  }

  ULONG refs = 1;
  int closes = 0, starts = 0, stops = 0;
  NTSTATUS startStatus = STATUS_SUCCESS;
  ULONG position = 0;
  std::vector<UCHAR> ring;
  std::vector<ULONG> copies;
  std::vector<WAVEFORMATEX> formats;
};

class FakeUsbAdapter final : public IAdapterCommonUsb {
 public:
  STDMETHODIMP_(NTSTATUS) QueryInterface(REFIID, PVOID*) override { return STATUS_INVALID_PARAMETER; }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
  STDMETHODIMP_(ULONG) Release() override { return --refs; }
  STDMETHODIMP_(NTSTATUS) Init(PRESOURCELIST, PDEVICE_OBJECT, HardwareIds*) override { return STATUS_SUCCESS; }
  STDMETHODIMP_(PDEVICE_OBJECT) GetDeviceObject() override { return nullptr; }
  STDMETHODIMP_(NTSTATUS) OpenStream(UsbStreamRequest* request, IUsbStream** stream) override {
    requests.push_back(*request);
    *stream = nullptr;
    if (!NT_SUCCESS(openStatus)) return openStatus;
    *stream = &usb;  // the device model keeps its streams: no reference for the opener
    return STATUS_SUCCESS;
  }
  STDMETHODIMP_(NTSTATUS) GetDeviceInfo(UsbDeviceInfo*) override { return STATUS_NOT_IMPLEMENTED; }
  STDMETHODIMP_(NTSTATUS) DeviceControl(PDEVICE_OBJECT, PIRP) override { return STATUS_NOT_IMPLEMENTED; }
  STDMETHODIMP_(BOOLEAN) IsDevicePresent() override { return TRUE; }
  STDMETHODIMP_(NTSTATUS) GetMaxFeatureUnits(PULONG) override { return STATUS_NOT_IMPLEMENTED; }
  STDMETHODIMP_(NTSTATUS) GetReserved(PULONGLONG) override { return STATUS_NOT_IMPLEMENTED; }
  STDMETHODIMP_(PUSBD_PIPE_INFORMATION) GetCurrentOutPipe() override { return nullptr; }
  STDMETHODIMP_(NTSTATUS) IsHighSpeed(PBOOLEAN) override { return STATUS_NOT_IMPLEMENTED; }

  ULONG refs = 1;
  NTSTATUS openStatus = STATUS_SUCCESS;
  std::vector<UsbStreamRequest> requests;
  FakeUsbStream usb;
};

}  // namespace usbtest
