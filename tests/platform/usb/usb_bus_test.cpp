// The simulated bus on endpoint 0 and its control codes: descriptors and
// strings from the profile, configuration and interface selection, class,
// HID and vendor requests as wire bytes, port status and reset, removal,
// injected faults, the bus interface and the PnP relations a root-hub walk
// asks for.
#include <ksim/usb_descriptors.h>
#include <usbbusif.h>

#include <cstring>

#include "tests/platform/usb/usb_test_client.h"

namespace {

using ksim::usb::Fault;
using ksim::usb::FaultKind;
using ksim::usb::RequestMatch;
using usbtest::BusTest;
using usbtest::UrbBuffer;

// Adds nothing to BusTest. Each test works through the fixture's members: Plug puts a profile on
// the bus, client_ sends requests, device_ and bus_ are inspected, and pdo_ is the device object
// under test.
class UsbBusTest : public BusTest {};

// Each wire request below also adds one line to the bus trace. Its fields are bmRequestType,
// bRequest, wValue, wIndex and wLength in hex. For example, the 18-byte device descriptor request
// is traced as 80 06 0100 0000 0012: type 1 in the high byte of wValue, and 0x12 = 18.
TEST_F(UsbBusTest, EnumerationAnswersFromTheProfileAndTheTraceShowsTheWire) {
  Plug(ksim::usb::GenericStereoUac1Profile());
  const auto& profile = device_->Profile();

  // The 0xEE fill makes any byte written past the requested length visible.
  std::vector<uint8_t> buffer(512, 0xEE);
  UrbBuffer device = usbtest::DescriptorRequest(USB_DEVICE_DESCRIPTOR_TYPE, 0, 0, buffer.data(), 18);
  ASSERT_EQ(client_->SubmitNow(device.get()), STATUS_SUCCESS);
  EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + 18), profile.device);

  std::fill(buffer.begin(), buffer.end(), 0xEE);
  UrbBuffer header = usbtest::DescriptorRequest(USB_CONFIGURATION_DESCRIPTOR_TYPE, 0, 0, buffer.data(), 9);
  ASSERT_EQ(client_->SubmitNow(header.get()), STATUS_SUCCESS);
  // wTotalLength comes from the 9-byte header alone, which is how a client learns how much to ask
  // for next.
  const USHORT total = reinterpret_cast<PUSB_CONFIGURATION_DESCRIPTOR>(buffer.data())->wTotalLength;
  EXPECT_EQ(total, profile.configuration.size());
  EXPECT_EQ(buffer[9], 0xEE) << "a 9-byte request must not write past 9 bytes";

  UrbBuffer product = usbtest::DescriptorRequest(USB_STRING_DESCRIPTOR_TYPE, 2, 0x0409, buffer.data(), 104);
  ASSERT_EQ(client_->SubmitNow(product.get()), STATUS_SUCCESS);
  // bLength counts the 2-byte header plus 16 UTF-16 code units, so 34 for the sixteen characters
  // of the product string.
  EXPECT_EQ(buffer[0], 2 + 2 * 16);
  EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(&buffer[2]), 16), u"USB Audio Device");

  // A string the device does not have stalls; it is not an empty string.
  UrbBuffer missing = usbtest::DescriptorRequest(USB_STRING_DESCRIPTOR_TYPE, 50, 0x0409, buffer.data(), 104);
  EXPECT_EQ(client_->SubmitNow(missing.get()), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(missing->UrbHeader.Status, USBD_STATUS_STALL_PID);
  // The stalled request leaves the port connected and enabled, so a stall is a failure of that
  // request only.
  EXPECT_EQ(client_->PortStatus(), ULONG{USBD_PORT_CONNECTED | USBD_PORT_ENABLED});

  // Configure must come first because SelectInterface needs the configuration handle it returns.
  USBD_CONFIGURATION_HANDLE config = client_->Configure(profile.configuration);
  ASSERT_NE(config, nullptr);
  EXPECT_EQ(device_->Configuration(), 1);
  UrbBuffer render = usbtest::SelectInterface(config, 1, 1, 1);
  ASSERT_EQ(client_->SubmitNow(render.get()), STATUS_SUCCESS);
  const USBD_PIPE_INFORMATION& pipe = render->UrbSelectInterface.Interface.Pipes[0];
  EXPECT_EQ(render->UrbSelectInterface.Interface.NumberOfPipes, 1u);
  EXPECT_EQ(pipe.EndpointAddress, 0x01);
  EXPECT_EQ(pipe.MaximumPacketSize, 196);
  EXPECT_EQ(pipe.PipeType, UsbdPipeTypeIsochronous);
  EXPECT_NE(pipe.PipeHandle, nullptr);
  EXPECT_EQ(device_->AlternateSetting(1), 1);

  // A URB sized for fewer pipes than the setting has is refused, the setting kept.
  UrbBuffer tooSmall = usbtest::SelectInterface(config, 2, 1, 0);
  EXPECT_EQ(client_->SubmitNow(tooSmall.get()), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(device_->AlternateSetting(2), 0);

  // The refused interface-2 request is still traced, so the trace records what went on the wire,
  // not what succeeded. String index 2 appears as 0302 and index 50 as 0332, both with length 0x68
  // = 104.
  EXPECT_EQ(bus_->TraceLines(pdo_), (std::vector<std::string>{
                                        "GET_DESCRIPTOR 80 06 0100 0000 0012",
                                        "GET_DESCRIPTOR 80 06 0200 0000 0009",
                                        "GET_DESCRIPTOR 80 06 0302 0409 0068",
                                        "GET_DESCRIPTOR 80 06 0332 0409 0068",
                                        "GET_PORT_STATUS",
                                        "SELECT_CONFIGURATION 1",
                                        "SELECT_INTERFACE 1 1",
                                        "SELECT_INTERFACE 2 1",
                                    }));
}

TEST_F(UsbBusTest, ClassVendorAndEndpointRequestsReachTheDeviceAndPortResetRestoresPowerOn) {
  Plug(ksim::usb::TestFamilyProfile());
  USBD_CONFIGURATION_HANDLE config = client_->Configure(device_->Profile().configuration);
  USBD_PIPE_HANDLE render = client_->SelectOnePipe(config, 1, 1);

  // In this class request, wValue 0x0201 carries control selector 2 in the high byte and channel 1
  // in the low byte. wIndex 0x0D00 puts unit 13 in its high byte. ControlValue(13, 2, 1) reads
  // back exactly that slot.
  uint8_t level[2] = {0x25, 0x00};
  UrbBuffer setCur = usbtest::VendorClassRequest(URB_FUNCTION_CLASS_INTERFACE, false, USB_AUDIO_SET_CUR, 0x0201,
                                                 0x0D00, level, 2);
  ASSERT_EQ(client_->SubmitNow(setCur.get()), STATUS_SUCCESS);
  EXPECT_EQ(device_->ControlValue(13, 2, 1), (std::vector<uint8_t>{0x25, 0x00}));

  // Wrong length, a unit the device lacks, a channel its bitmap does not name: all stall.
  for (auto [value, index, length] : {std::tuple{0x0201, 0x0D00, 1}, {0x0201, 0x2A00, 2}, {0x0103, 0x0D00, 1}}) {
    UrbBuffer bad = usbtest::VendorClassRequest(URB_FUNCTION_CLASS_INTERFACE, false, USB_AUDIO_SET_CUR,
                                                static_cast<USHORT>(value), static_cast<USHORT>(index), level,
                                                static_cast<ULONG>(length));
    EXPECT_EQ(client_->SubmitNow(bad.get()), STATUS_UNSUCCESSFUL) << std::hex << value << " " << index;
    EXPECT_EQ(bad->UrbHeader.Status, USBD_STATUS_STALL_PID);
  }

  // The sampling-rate control on endpoint 0x01 takes 3 bytes, so only the low three bytes of the
  // little-endian ULONG are sent. 48000 is 0x00BB80, so it fits.
  ULONG rate = 48000;
  UrbBuffer setRate = usbtest::VendorClassRequest(URB_FUNCTION_CLASS_ENDPOINT, false, USB_AUDIO_SET_CUR, 0x0100,
                                                  0x01, &rate, 3);
  ASSERT_EQ(client_->SubmitNow(setRate.get()), STATUS_SUCCESS);
  EXPECT_EQ(device_->SampleRate(0x01), 48000u);

  uint8_t byte = 0x5A;
  // Vendor request 8 with wValue 3 writes register 3, and request 0 reads it back. The read with
  // wValue 8 fails, which shows the register index is checked.
  UrbBuffer write = usbtest::VendorClassRequest(URB_FUNCTION_VENDOR_OTHER, false, 8, 3, 0, &byte, 1);
  ASSERT_EQ(client_->SubmitNow(write.get()), STATUS_SUCCESS);
  uint8_t read = 0;
  UrbBuffer readBack = usbtest::VendorClassRequest(URB_FUNCTION_VENDOR_OTHER, true, 0, 3, 0, &read, 1);
  ASSERT_EQ(client_->SubmitNow(readBack.get()), STATUS_SUCCESS);
  EXPECT_EQ(read, 0x5A);
  UrbBuffer beyond = usbtest::VendorClassRequest(URB_FUNCTION_VENDOR_OTHER, true, 0, 8, 0, &read, 1);
  EXPECT_EQ(client_->SubmitNow(beyond.get()), STATUS_UNSUCCESSFUL);

  // The port reset clears the control value, the register write and the rate, then restores the
  // configuration and alternate setting. A client therefore keeps its configuration and pipe
  // handles across a port reset.
  EXPECT_EQ(client_->Send(IOCTL_INTERNAL_USB_RESET_PORT, nullptr).status, STATUS_SUCCESS);
  EXPECT_EQ(device_->Register(3), 0xA3) << "registers return to their power-on values";
  EXPECT_FALSE(device_->ControlValue(13, 2, 1).has_value());
  EXPECT_EQ(device_->SampleRate(0x01), 44100u) << "back to the format's first rate";
  EXPECT_EQ(device_->Configuration(), 1) << "the hub restores the configuration";
  EXPECT_EQ(device_->AlternateSetting(1), 1);
  EXPECT_EQ(device_->PortResets(), 1u);
  // The pipe handle from before the reset still works.
  UrbBuffer reset = usbtest::PipeRequest(URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL, render);
  EXPECT_EQ(client_->SubmitNow(reset.get()), STATUS_SUCCESS);

  EXPECT_EQ(bus_->TraceLines(pdo_).back(), "RESET_PIPE 01");
  // Entry 2 follows SELECT_CONFIGURATION and SELECT_INTERFACE. In it, 21 is a host-to-device class
  // request to an interface, 01 is SET_CUR, and the two data bytes 25 00 are listed at the end.
  EXPECT_EQ(bus_->TraceLines(pdo_)[2], "CLASS_INTERFACE 21 01 0201 0d00 0002 25 00");
}

TEST_F(UsbBusTest, InjectedFaultsFailRequestsAsTheRealStackDoes) {
  // One row per fault kind. Each row holds the IRP status and URB status expected for a
  // device-descriptor request, then the port bits and status that the following GET_PORT_STATUS
  // must return.
  struct Case {
    const char* name;
    Fault fault;
    NTSTATUS irp;
    USBD_STATUS urb;
    ULONG portBits;
    NTSTATUS portStatus;
  };
  Fault stall{FaultKind::Stall, RequestMatch::Urb(URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE)};
  Fault gone{FaultKind::DeviceGone, RequestMatch::Any()};
  Fault error{FaultKind::RequestError, RequestMatch::Control(0x80, USB_REQUEST_GET_DESCRIPTOR)};
  // A RequestError fault takes its IRP and USBD statuses from the fault itself, so the test sets
  // them here.
  error.irpStatus = STATUS_UNSUCCESSFUL;
  error.usbdStatus = USBD_STATUS_DEV_NOT_RESPONDING;
  Fault notEnabled{FaultKind::PortNotEnabled, RequestMatch::Any()};
  Fault portFails{FaultKind::PortStatusFails, RequestMatch::Any()};
  portFails.irpStatus = STATUS_INVALID_DEVICE_REQUEST;
  const ULONG both = USBD_PORT_CONNECTED | USBD_PORT_ENABLED;
  // The port faults let the descriptor request succeed and change only the port query.
  // PortNotEnabled drops USBD_PORT_ENABLED. PortStatusFails fails the IOCTL with its irpStatus,
  // and the bits read back as 0xFFFF.
  const Case cases[] = {
      {"stall", stall, STATUS_UNSUCCESSFUL, USBD_STATUS_STALL_PID, both, STATUS_SUCCESS},
      {"device gone", gone, STATUS_DEVICE_NOT_CONNECTED, USBD_STATUS_DEVICE_GONE, both, STATUS_SUCCESS},
      {"request error", error, STATUS_UNSUCCESSFUL, USBD_STATUS_DEV_NOT_RESPONDING, both, STATUS_SUCCESS},
      {"port not enabled", notEnabled, STATUS_SUCCESS, USBD_STATUS_SUCCESS, USBD_PORT_CONNECTED, STATUS_SUCCESS},
      {"port status fails", portFails, STATUS_SUCCESS, USBD_STATUS_SUCCESS, 0xFFFF, STATUS_INVALID_DEVICE_REQUEST},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row plugs a fresh device, so a fault from an earlier row cannot reach the next one.
    Plug(ksim::usb::GenericStereoUac1Profile());
    bus_->InjectFault(pdo_, c.fault);
    uint8_t buffer[18];
    UrbBuffer urb = usbtest::DescriptorRequest(USB_DEVICE_DESCRIPTOR_TYPE, 0, 0, buffer, 18);
    EXPECT_EQ(client_->SubmitNow(urb.get()), c.irp);
    EXPECT_EQ(urb->UrbHeader.Status, c.urb);
    NTSTATUS portStatus = 0;
    EXPECT_EQ(client_->PortStatus(&portStatus), c.portBits);
    EXPECT_EQ(portStatus, c.portStatus);
  }

  // `skip` lets requests through first, `count` limits how often it applies.
  Plug(ksim::usb::GenericStereoUac1Profile());
  // With skip 1 and count 1, the first request passes, the second stalls and the third passes
  // again. This gives the expected success, unsuccessful, success sequence.
  Fault once{FaultKind::Stall, RequestMatch::Any()};
  once.skip = 1;
  once.count = 1;
  bus_->InjectFault(pdo_, once);
  uint8_t buffer[18];
  std::vector<NTSTATUS> results;
  for (int i = 0; i < 3; ++i) {
    UrbBuffer urb = usbtest::DescriptorRequest(USB_DEVICE_DESCRIPTOR_TYPE, 0, 0, buffer, 18);
    results.push_back(client_->SubmitNow(urb.get()));
  }
  EXPECT_EQ(results, (std::vector<NTSTATUS>{STATUS_SUCCESS, STATUS_UNSUCCESSFUL, STATUS_SUCCESS}));
}

TEST_F(UsbBusTest, PendingControlRequestsAreMarkedPendingAndAlreadyComplete) {
  ksim::usb::BusOptions options;
  // With pendControlRequests set, the bus returns STATUS_PENDING even though the IRP is already
  // complete when IoCallDriver returns. PendingReturned is therefore set, and the final status is
  // still success.
  options.pendControlRequests = true;
  Plug(ksim::usb::GenericStereoUac1Profile(), options);
  uint8_t buffer[18];
  UrbBuffer urb = usbtest::DescriptorRequest(USB_DEVICE_DESCRIPTOR_TYPE, 0, 0, buffer, 18);
  usbtest::Sent& s = client_->Submit(urb.get());
  EXPECT_EQ(s.returned, STATUS_PENDING);
  EXPECT_TRUE(s.completed);
  EXPECT_TRUE(s.irp->PendingReturned);
  EXPECT_EQ(s.status, STATUS_SUCCESS);
}

TEST_F(UsbBusTest, RemovedDeviceFailsEveryRequestAndReportsThePortDisconnected) {
  // The test runs once for each removedStatus the bus can be set to return. The URB status stays
  // USBD_STATUS_DEVICE_GONE and the port reads 0 either way. Port reset always fails with
  // STATUS_DEVICE_NOT_CONNECTED, whatever removedStatus is.
  for (NTSTATUS removed : {STATUS_DEVICE_NOT_CONNECTED, STATUS_NO_SUCH_DEVICE}) {
    ksim::usb::BusOptions options;
    options.removedStatus = removed;
    Plug(ksim::usb::GenericStereoUac1Profile(), options);
    bus_->Unplug(pdo_);
    uint8_t buffer[18];
    UrbBuffer urb = usbtest::DescriptorRequest(USB_DEVICE_DESCRIPTOR_TYPE, 0, 0, buffer, 18);
    EXPECT_EQ(client_->SubmitNow(urb.get()), removed);
    EXPECT_EQ(urb->UrbHeader.Status, USBD_STATUS_DEVICE_GONE);
    EXPECT_EQ(client_->PortStatus(), 0u);
    EXPECT_EQ(client_->Send(IOCTL_INTERNAL_USB_RESET_PORT, nullptr).status, STATUS_DEVICE_NOT_CONNECTED);
  }
}

// Builds a synchronous PnP IRP, lets `fill` set the stack parameters, and sends it to `target`. It
// waits on the event only when the call pends. It returns the final status and can also return
// IoStatus.Information, which carries result pointers such as DEVICE_RELATIONS.
NTSTATUS SendPnp(PDEVICE_OBJECT target, UCHAR minor, const std::function<void(PIO_STACK_LOCATION)>& fill,
                 ULONG_PTR* information = nullptr) {
  KEVENT done;
  KeInitializeEvent(&done, NotificationEvent, FALSE);
  IO_STATUS_BLOCK iosb = {};
  PIRP irp = IoBuildSynchronousFsdRequest(IRP_MJ_PNP, target, nullptr, 0, nullptr, &done, &iosb);
  // A PnP IRP starts as STATUS_NOT_SUPPORTED. A driver that does not handle the minor code leaves
  // this status in place, and the tests check for it.
  irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
  PIO_STACK_LOCATION stack = IoGetNextIrpStackLocation(irp);
  stack->MinorFunction = minor;
  fill(stack);
  if (IoCallDriver(target, irp) == STATUS_PENDING) KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
  if (information) *information = iosb.Information;
  return iosb.Status;
}

TEST_F(UsbBusTest, BusInterfaceGivesFrameTimeSpeedAndCountsItsReferences) {
  for (bool high : {false, true}) {
    ksim::usb::DeviceProfile profile = ksim::usb::GenericStereoUac1Profile();
    if (high) profile.speed = ksim::usb::Speed::High;
    Plug(profile);
    USB_BUS_INTERFACE_USBDI_V1 bi = {};
    auto query = [&](USHORT size, USHORT version) {
      return SendPnp(pdo_, IRP_MN_QUERY_INTERFACE, [&](PIO_STACK_LOCATION s) {
        s->Parameters.QueryInterface.InterfaceType = &USB_BUS_INTERFACE_USBDI_GUID;
        s->Parameters.QueryInterface.Size = size;
        s->Parameters.QueryInterface.Version = version;
        s->Parameters.QueryInterface.Interface = reinterpret_cast<PINTERFACE>(&bi);
      });
    };
    // A 64-byte record with version 1 is refused. A 72-byte record succeeds and is filled in with
    // its size and version.
    EXPECT_EQ(query(64, 1), STATUS_NOT_SUPPORTED) << "version 1 needs the 72-byte record";
    ASSERT_EQ(query(72, 1), STATUS_SUCCESS);
    EXPECT_EQ(bi.Size, 72);
    EXPECT_EQ(bi.Version, 1);
    EXPECT_EQ(bi.IsDeviceHighSpeed(bi.BusContext), high ? TRUE : FALSE);
    ULONG frame = 0;
    ASSERT_EQ(bi.QueryBusTime(bi.BusContext, &frame), STATUS_SUCCESS);
    EXPECT_EQ(frame, bus_->CurrentFrame());
    // After 3 ms the bus-interface call still matches the bus's own frame counter, so the frame
    // time follows the machine clock.
    ksim::Advance(ktest::milliseconds(3));
    bi.QueryBusTime(bi.BusContext, &frame);
    EXPECT_EQ(frame, bus_->CurrentFrame());
    // The successful query took one reference. InterfaceDereference through the returned record
    // drops it back to zero.
    EXPECT_EQ(bus_->BusInterfaceReferences(pdo_), 1);
    bi.InterfaceDereference(bi.BusContext);
    EXPECT_EQ(bus_->BusInterfaceReferences(pdo_), 0);
  }
}

TEST_F(UsbBusTest, RootHubWalkFindsTheHubAndItsBusTime) {
  Plug(ksim::usb::GenericStereoUac1Profile());
  // Every device of the hub driver but the child: only the hub's FDO has the child among its bus relations.
  PDEVICE_OBJECT parent = nullptr;
  // TargetDeviceRelation returns the PDO at the bottom of d's stack. If that is d itself, d is a
  // PDO and is skipped. Otherwise `below` is the PDO under an FDO of the hub driver, and
  // BusRelations from the top of that stack decides whether its children include pdo_.
  for (PDEVICE_OBJECT d = bus_->HubDriver()->DeviceObject; d != nullptr; d = d->NextDevice) {
    if (d == pdo_) continue;
    ULONG_PTR info = 0;
    ASSERT_EQ(SendPnp(d, IRP_MN_QUERY_DEVICE_RELATIONS,
                      [](PIO_STACK_LOCATION s) { s->Parameters.QueryDeviceRelations.Type = TargetDeviceRelation; }, &info),
              STATUS_SUCCESS);
    auto* target = reinterpret_cast<PDEVICE_RELATIONS>(info);
    const bool isPdo = target->Objects[0] == d;
    ObDereferenceObject(target->Objects[0]);
    PDEVICE_OBJECT below = target->Objects[0];
    ExFreePool(target);
    if (isPdo) continue;
    // The walk queries the top of the attached stack, as the PnP manager would. The reference
    // IoGetAttachedDeviceReference takes is released after the children are checked.
    PDEVICE_OBJECT top = IoGetAttachedDeviceReference(d);
    ASSERT_EQ(SendPnp(top, IRP_MN_QUERY_DEVICE_RELATIONS,
                      [](PIO_STACK_LOCATION s) { s->Parameters.QueryDeviceRelations.Type = BusRelations; }, &info),
              STATUS_SUCCESS);
    auto* children = reinterpret_cast<PDEVICE_RELATIONS>(info);
    bool found = false;
    for (ULONG i = 0; i < children->Count; ++i) {
      found |= children->Objects[i] == pdo_;
      // Each object in a DEVICE_RELATIONS list comes referenced, so each child is dereferenced and
      // the list freed, whether or not it matched.
      ObDereferenceObject(children->Objects[i]);
    }
    ExFreePool(children);
    ObDereferenceObject(top);
    if (found) parent = below;
  }
  ASSERT_EQ(parent, bus_->RootHubPdo());
  WCHAR text[100] = {};
  ULONG length = 0;
  ASSERT_EQ(IoGetDeviceProperty(parent, DevicePropertyHardwareID, sizeof text, text, &length), STATUS_SUCCESS);
  EXPECT_EQ(std::u16string(text), u"USB\\ROOT_HUB20");
  ASSERT_EQ(IoGetDeviceProperty(pdo_, DevicePropertyHardwareID, sizeof text, text, &length), STATUS_SUCCESS);
  EXPECT_EQ(std::u16string(text), u"USB\\VID_7A11&PID_0001&REV_0100");
  ULONG frame = 0;
  // USBD_QueryBusTime returns a ULONG, hence the cast. Called on the root hub PDO the walk found,
  // it reports the same frame as the bus.
  EXPECT_EQ(USBD_QueryBusTime(parent, &frame), static_cast<ULONG>(STATUS_SUCCESS));
  EXPECT_EQ(frame, bus_->CurrentFrame());
}

class UsbdLibraryTest : public ktest::KernelTest {};

TEST_F(UsbdLibraryTest, ParsingStopsAtMalformedDescriptorsAndConfigurationRequestsAreSizedFromThem) {
  std::vector<uint8_t> config = ksim::usb::GenericStereoUac1Profile().configuration;
  auto* cd = reinterpret_cast<PUSB_CONFIGURATION_DESCRIPTOR>(config.data());
  // The arguments after the start pointer are interface number, alternate setting, class, subclass
  // and protocol, with -1 as a wildcard. Interface 2 alternate 1 is the capture streaming setting,
  // with one endpoint. Interface 2 has no alternate setting 2.
  PUSB_INTERFACE_DESCRIPTOR streaming = USBD_ParseConfigurationDescriptorEx(cd, cd, 2, 1, 1, 2, -1);
  ASSERT_NE(streaming, nullptr);
  EXPECT_EQ(streaming->bNumEndpoints, 1);
  EXPECT_EQ(USBD_ParseConfigurationDescriptorEx(cd, cd, 2, 2, -1, -1, -1), nullptr);
  // Searching from just past a match finds the next one only.
  EXPECT_EQ(USBD_ParseConfigurationDescriptorEx(cd, reinterpret_cast<PUCHAR>(streaming) + 9, 2, 1, -1, -1, -1), nullptr);
  // A zero-length descriptor before the match ends the walk instead of looping or reading on.
  std::vector<uint8_t> broken = config;
  // Byte 9 is the bLength of the first descriptor after the 9-byte configuration descriptor.
  broken[9] = 0;
  EXPECT_EQ(USBD_ParseConfigurationDescriptorEx(reinterpret_cast<PUSB_CONFIGURATION_DESCRIPTOR>(broken.data()),
                                                broken.data(), 2, 1, -1, -1, -1),
            nullptr);
  // A descriptor that claims to run past wTotalLength is not read.
  broken = config;
  // This sets wTotalLength to 12, so the descriptor at offset 9 would cross the end. Interface 0
  // alternate 0 is still not found, even though the unbroken copy yields it.
  broken[2] = 12;
  broken[3] = 0;
  EXPECT_EQ(USBD_ParseConfigurationDescriptorEx(reinterpret_cast<PUSB_CONFIGURATION_DESCRIPTOR>(broken.data()),
                                                broken.data(), 0, 0, -1, -1, -1),
            nullptr);

  // The list ends with a null entry. The call writes each entry's Interface pointer into the URB
  // it allocates.
  USBD_INTERFACE_LIST_ENTRY list[] = {{USBD_ParseConfigurationDescriptorEx(cd, cd, 0, 0, -1, -1, -1), nullptr},
                                      {USBD_ParseConfigurationDescriptorEx(cd, cd, 2, 1, -1, -1, -1), nullptr},
                                      {nullptr, nullptr}};
  PURB urb = USBD_CreateConfigurationRequestEx(cd, list);
  ASSERT_NE(urb, nullptr);
  // The URB is the 40-byte select-configuration part followed by one record per listed interface.
  // Interface 0 alternate 0 has no pipes and takes 24 bytes. The streaming setting has one pipe
  // and takes 24 + 24 = 48, the Length checked below. So list[1].Interface starts at offset 64.
  EXPECT_EQ(urb->UrbHeader.Length, 40 + 24 + (24 + 24));
  EXPECT_EQ(urb->UrbHeader.Function, URB_FUNCTION_SELECT_CONFIGURATION);
  EXPECT_EQ(reinterpret_cast<PUCHAR>(list[1].Interface) - reinterpret_cast<PUCHAR>(urb), 40 + 24);
  EXPECT_EQ(list[1].Interface->Length, 48);
  EXPECT_EQ(list[1].Interface->AlternateSetting, 1);
  EXPECT_EQ(list[1].Interface->Pipes[0].MaximumTransferSize, USBD_DEFAULT_MAXIMUM_TRANSFER_SIZE);
  ExFreePool(urb);
}

// A function driver's PnP start and power requests go down to the port's
// device object and complete there with success; queries it cannot answer
// keep the status they came with.
TEST_F(UsbBusTest, PortDeviceCompletesStartStopRemovalAndPowerRequests) {
  // The minor codes run in the order a function driver would send them. They all reach the same
  // plugged device, so each request must also succeed after the earlier ones.
  Plug(ksim::usb::GenericStereoUac1Profile());
  for (UCHAR minor : {IRP_MN_START_DEVICE, IRP_MN_QUERY_STOP_DEVICE, IRP_MN_CANCEL_STOP_DEVICE, IRP_MN_STOP_DEVICE,
                      IRP_MN_QUERY_REMOVE_DEVICE, IRP_MN_CANCEL_REMOVE_DEVICE, IRP_MN_SURPRISE_REMOVAL}) {
    EXPECT_EQ(SendPnp(pdo_, minor, [](PIO_STACK_LOCATION) {}), STATUS_SUCCESS) << int(minor);
  }
  // QUERY_RESOURCES keeps the STATUS_NOT_SUPPORTED that SendPnp put in the IRP.
  EXPECT_EQ(SendPnp(pdo_, IRP_MN_QUERY_RESOURCES, [](PIO_STACK_LOCATION) {}), STATUS_NOT_SUPPORTED);
  // These IRPs are built directly because SendPnp only builds IRP_MJ_PNP. Both ask for D3, and
  // both set and query must succeed.
  for (UCHAR minor : {IRP_MN_SET_POWER, IRP_MN_QUERY_POWER}) {
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    IO_STATUS_BLOCK iosb = {};
    PIRP irp = IoBuildSynchronousFsdRequest(IRP_MJ_POWER, pdo_, nullptr, 0, nullptr, &done, &iosb);
    PIO_STACK_LOCATION stack = IoGetNextIrpStackLocation(irp);
    stack->MinorFunction = minor;
    stack->Parameters.Power.Type = DevicePowerState;
    stack->Parameters.Power.State.DeviceState = PowerDeviceD3;
    if (IoCallDriver(pdo_, irp) == STATUS_PENDING) KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
    EXPECT_EQ(iosb.Status, STATUS_SUCCESS) << int(minor);
  }
}

}  // namespace
