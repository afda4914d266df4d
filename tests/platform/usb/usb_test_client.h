// A client driver's view of the simulated bus for its tests: URB builders and
// a sender that records how and when each request completed.
#pragma once
#include <ksim/clock.h>
#include <ksim/usb_bus.h>
#include <ksim/usb_profiles.h>
#include <usbdlib.h>

#include <algorithm>
#include <deque>
#include <vector>

#include "tests/support/machine_fixture.h"

namespace usbtest {

// URB storage with the alignment a pool block has. It always holds a whole
// URB union, so the compiler sees every member access inside it; size() is
// the length the request declares.
class UrbBuffer {
 public:
  explicit UrbBuffer(size_t bytes = sizeof(URB)) : words_((std::max(bytes, sizeof(URB)) + 7) / 8, 0), bytes_(bytes) {}
  PURB get() { return reinterpret_cast<PURB>(words_.data()); }
  PURB operator->() { return get(); }
  size_t size() const { return bytes_; }

 private:
  std::vector<uint64_t> words_;
  size_t bytes_;
};

inline UrbBuffer DescriptorRequest(UCHAR type, UCHAR index, USHORT language, void* buffer, ULONG length) {
  UrbBuffer u(sizeof(struct _URB_CONTROL_DESCRIPTOR_REQUEST));
  UsbBuildGetDescriptorRequest(u.get(), sizeof(struct _URB_CONTROL_DESCRIPTOR_REQUEST), type, index, language, buffer,
                               nullptr, length, nullptr);
  return u;
}

inline UrbBuffer VendorClassRequest(USHORT function, bool in, UCHAR request, USHORT value, USHORT index, void* buffer,
                                    ULONG length) {
  UrbBuffer u(sizeof(struct _URB_CONTROL_VENDOR_OR_CLASS_REQUEST));
  UsbBuildVendorRequest(u.get(), function, sizeof(struct _URB_CONTROL_VENDOR_OR_CLASS_REQUEST),
                        in ? USBD_TRANSFER_DIRECTION_IN : USBD_TRANSFER_DIRECTION_OUT, 0, request, value, index,
                        buffer, nullptr, length, nullptr);
  return u;
}

inline UrbBuffer SelectInterface(USBD_CONFIGURATION_HANDLE config, UCHAR number, UCHAR alternate, ULONG pipes) {
  UrbBuffer u(GET_SELECT_INTERFACE_REQUEST_SIZE(pipes));
  u->UrbHeader.Length = static_cast<USHORT>(u.size());
  u->UrbHeader.Function = URB_FUNCTION_SELECT_INTERFACE;
  u->UrbSelectInterface.ConfigurationHandle = config;
  u->UrbSelectInterface.Interface.Length = static_cast<USHORT>(GET_USBD_INTERFACE_SIZE(pipes));
  u->UrbSelectInterface.Interface.InterfaceNumber = number;
  u->UrbSelectInterface.Interface.AlternateSetting = alternate;
  return u;
}

inline UrbBuffer PipeRequest(USHORT function, USBD_PIPE_HANDLE pipe) {
  UrbBuffer u(sizeof(struct _URB_PIPE_REQUEST));
  u->UrbHeader.Length = sizeof(struct _URB_PIPE_REQUEST);
  u->UrbHeader.Function = function;
  u->UrbPipeRequest.PipeHandle = pipe;
  return u;
}

// An isochronous URB over `buffer` with `packets` packets of `packetBytes` (OUT lengths; IN capacity).
inline UrbBuffer IsoRequest(USBD_PIPE_HANDLE pipe, bool in, bool asap, ULONG startFrame, ULONG packets,
                            ULONG packetBytes, std::vector<uint8_t>& buffer) {
  UrbBuffer u(GET_ISO_URB_SIZE(packets));
  buffer.resize(static_cast<size_t>(packets) * packetBytes);
  auto& iso = u->UrbIsochronousTransfer;
  iso.Hdr.Length = static_cast<USHORT>(u.size());
  iso.Hdr.Function = URB_FUNCTION_ISOCH_TRANSFER;
  iso.PipeHandle = pipe;
  iso.TransferFlags = (in ? USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK : 0) |
                      (asap ? USBD_START_ISO_TRANSFER_ASAP : 0);
  iso.TransferBuffer = buffer.data();
  iso.TransferBufferLength = static_cast<ULONG>(buffer.size());
  iso.StartFrame = startFrame;
  iso.NumberOfPackets = packets;
  for (ULONG i = 0; i < packets; ++i) {
    iso.IsoPacket[i].Offset = i * packetBytes;
    iso.IsoPacket[i].Length = in ? 0 : packetBytes;
  }
  return u;
}

// One request sent to the bus and what came back.
struct Sent {
  PIRP irp = nullptr;
  NTSTATUS returned = 0;      // what IoCallDriver returned
  bool completed = false;
  bool completedInline = false;  // the completion ran before IoCallDriver returned
  NTSTATUS status = 0;
  KIRQL irql = 0;
  uint32_t frame = 0;  // bus frame at completion
  ksim::usb::Bus* bus = nullptr;
  bool inCall = false;
};

class Client {
 public:
  Client(ksim::usb::Bus& bus, PDEVICE_OBJECT pdo) : bus_(bus), pdo_(pdo) {}
  ~Client() {
    for (Sent& s : sent_) {
      if (s.completed) IoFreeIrp(s.irp);
    }
  }

  // Sends an internal control request with Argument1; the record stays valid for the client's life.
  Sent& Send(ULONG code, PVOID argument1) {
    sent_.emplace_back();
    Sent& s = sent_.back();
    s.bus = &bus_;
    s.irp = IoAllocateIrp(pdo_->StackSize, FALSE);
    PIO_STACK_LOCATION stack = IoGetNextIrpStackLocation(s.irp);
    stack->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
    stack->Parameters.DeviceIoControl.IoControlCode = code;
    stack->Parameters.Others.Argument1 = argument1;
    IoSetCompletionRoutine(s.irp, Completed, &s, TRUE, TRUE, TRUE);
    s.inCall = true;
    s.returned = IoCallDriver(pdo_, s.irp);
    s.inCall = false;
    return s;
  }
  Sent& Submit(PURB urb) { return Send(IOCTL_INTERNAL_USB_SUBMIT_URB, urb); }
  // The IRP status of a request that completes inline.
  NTSTATUS SubmitNow(PURB urb) {
    Sent& s = Submit(urb);
    EXPECT_TRUE(s.completedInline);
    return s.status;
  }
  ULONG PortStatus(NTSTATUS* status = nullptr) {
    ULONG bits = 0xFFFF;
    Sent& s = Send(IOCTL_INTERNAL_USB_GET_PORT_STATUS, &bits);
    if (status) *status = s.status;
    return bits;
  }

  // Selects the configuration with every interface at alternate setting 0.
  USBD_CONFIGURATION_HANDLE Configure(const std::vector<uint8_t>& configuration) {
    configuration_ = configuration;
    auto* cd = reinterpret_cast<PUSB_CONFIGURATION_DESCRIPTOR>(configuration_.data());
    std::vector<USBD_INTERFACE_LIST_ENTRY> list;
    for (int n = 0; n < cd->bNumInterfaces; ++n) {
      list.push_back({USBD_ParseConfigurationDescriptorEx(cd, cd, n, 0, -1, -1, -1), nullptr});
    }
    list.push_back({nullptr, nullptr});
    PURB urb = USBD_CreateConfigurationRequestEx(cd, list.data());
    EXPECT_EQ(SubmitNow(urb), STATUS_SUCCESS);
    USBD_CONFIGURATION_HANDLE handle = urb->UrbSelectConfiguration.ConfigurationHandle;
    ExFreePool(urb);
    return handle;
  }

  // Selects an alternate setting with one endpoint and returns its pipe handle.
  USBD_PIPE_HANDLE SelectOnePipe(USBD_CONFIGURATION_HANDLE config, UCHAR number, UCHAR alternate) {
    UrbBuffer u = SelectInterface(config, number, alternate, 1);
    EXPECT_EQ(SubmitNow(u.get()), STATUS_SUCCESS);
    return u->UrbSelectInterface.Interface.Pipes[0].PipeHandle;
  }

 private:
  static NTSTATUS Completed(PDEVICE_OBJECT, PIRP irp, PVOID context) {
    auto* s = static_cast<Sent*>(context);
    s->completed = true;
    s->completedInline = s->inCall;
    s->status = irp->IoStatus.Status;
    s->irql = KeGetCurrentIrql();
    s->frame = s->bus->CurrentFrame();
    return STATUS_MORE_PROCESSING_REQUIRED;
  }

  ksim::usb::Bus& bus_;
  PDEVICE_OBJECT pdo_;
  std::deque<Sent> sent_;
  std::vector<uint8_t> configuration_;
};

// The bus on the machine's stepped clock, with one device plugged.
class BusTest : public ktest::MachineTest {
 protected:
  void Plug(ksim::usb::DeviceProfile profile, ksim::usb::BusOptions options = {}) {
    client_.reset();
    bus_.reset();
    bus_ = std::make_unique<ksim::usb::Bus>(options);
    device_ = std::make_shared<ksim::usb::SimDevice>(std::move(profile));
    pdo_ = bus_->Plug(device_);
    client_ = std::make_unique<Client>(*bus_, pdo_);
  }
  void TearDown() override {
    client_.reset();
    bus_.reset();
    device_.reset();
    ktest::MachineTest::TearDown();
  }
  // Moves the clock to the start of the next bus frame.
  void AlignToFrame() {
    const int64_t now = ksim::Now().count();
    ksim::AdvanceTo(ksim::Interval((now / 10000 + 1) * 10000));
  }
  void AdvanceFrames(int64_t frames) { ksim::Advance(ksim::Interval(frames * 10000)); }

  std::unique_ptr<ksim::usb::Bus> bus_;
  std::shared_ptr<ksim::usb::SimDevice> device_;
  PDEVICE_OBJECT pdo_ = nullptr;
  std::unique_ptr<Client> client_;
};

}  // namespace usbtest
