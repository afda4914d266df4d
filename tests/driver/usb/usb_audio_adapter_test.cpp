// CUsbAudioAdapter against simulated devices: the start-up request trace and
// the chip-family decision for every kind of evidence, synchronous URBs under
// injected faults and after removal, the pools, the asynchronous pipe URB,
// bus time on both OS paths, and the interfaces the adapter answers.
#include <ksim/pool.h>

#include <cstdio>
#include <optional>

#include "tests/driver/usb/usb_driver_rig.h"

namespace {

using ksim::usb::ConfigurationBuilder;
using ksim::usb::DeviceProfile;
using ksim::usb::Fault;
using ksim::usb::FaultKind;
using ksim::usb::RequestMatch;
using usbdrv::UsbDriverTest;

// A device that carries only the evidence the family choice looks at: string
// descriptors 50 and 80, feature units and the configuration's total length.
DeviceProfile EvidenceProfile(std::optional<std::u16string> string50, std::optional<std::u16string> string80,
                              uint16_t totalLength, const std::vector<uint8_t>& featureUnits) {
  // Builds one interface with an audio control header and one feature unit per id, then pads the
  // configuration to totalLength, so the length evidence is exactly the case's value. A string is
  // stored only when its optional holds one; an empty optional leaves that descriptor unanswered,
  // and the start trace then shows the failed read.
  DeviceProfile p;
  p.name = "evidence";
  p.device = ksim::usb::DeviceDescriptor(0x7A11, 0x0E0E, 0x0100, false);
  ConfigurationBuilder b;
  b.Interface(0, 0, 0, 1, 1).AcHeader({});
  for (uint8_t id : featureUnits) b.FeatureUnit(id, 1, {0x03});
  b.PadTo(totalLength);
  p.configuration = b.Build();
  if (string50) p.strings[50] = *string50;
  if (string80) p.strings[80] = *string80;
  return p;
}

// Formats v as four lowercase hex digits, the form the trace uses for wLength; for example, 119
// becomes "0077". The eight-byte buffer leaves room for the terminator, and snprintf cuts anything
// longer.
std::string Hex4(unsigned v) {
  char text[8];
  std::snprintf(text, sizeof text, "%04x", v);
  return text;
}

// Each case plugs a fresh evidence device, starts the adapter on its bare model, and checks three
// things: the requests sent, the family chosen and, on success, the model number. The case names
// state which piece of evidence wins over which.
TEST_F(UsbDriverTest, StartTraceAndFamilyChoiceFollowTheEvidence) {
  // Used as string 50 in the first case, where it has to win over length 119, which on its own
  // gives R307 in a later case.
  const std::u16string r307b = {11, 5, 80, 'x'};
  struct Case {
    const char* name;
    std::optional<std::u16string> string50;
    std::optional<std::u16string> string80;
    uint16_t length;
    std::vector<uint8_t> units;
    UsbChipFamily family;
    ULONG model;
  };
  // Eleven feature unit ids, 9 through 19, so that the count has to stop at ten.
  std::vector<uint8_t> eleven = {9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19};
  // Among these cases, feature units matter only at length 116: unit 9 alone gives 9133, while
  // unit 5 alone or several units give 9471.
  const Case cases[] = {
      {"R307B signature beats the length", r307b, std::nullopt, 119, {9}, UsbChipFamilyR307B, 0},
      {"9126 first signature", std::u16string{10, 33, 89}, std::nullopt, 200, {}, UsbChipFamily9126, 0},
      {"9126 second signature", std::u16string{13, 6, 80, 1}, std::nullopt, 200, {}, UsbChipFamily9126, 0},
      {"R584 7341", u"7341-A", std::nullopt, 200, {}, UsbChipFamilyR584, 0},
      {"R584 7352", u"7352", std::nullopt, 200, {}, UsbChipFamilyR584, 0},
      {"R584 7365", u"7365", std::nullopt, 200, {}, UsbChipFamilyR584, 0},
      {"other string 50: length decides, 80 unread", u"Kestrel", u"9112", 110, {}, UsbChipFamilyR318, 0},
      {"short string 50 is not a signature", std::u16string{11, 5}, std::nullopt, 119, {}, UsbChipFamilyR307, 0},
      {"9112 by string 80", std::nullopt, u"9112AB", 200, {}, UsbChipFamily9112, 0},
      {"9145 by string 80", std::nullopt, u"9145", 200, {}, UsbChipFamily9145, 0},
      {"9152 by string 80 is R326 with its model", std::nullopt, u"9152", 200, {}, UsbChipFamilyR326, 9152},
      {"other string 80: length 113", std::nullopt, u"0000", 113, {}, UsbChipFamilyR326, 0},
      {"length 199", std::nullopt, std::nullopt, 199, {}, UsbChipFamilyR326, 0},
      {"length 228", std::nullopt, std::nullopt, 228, {}, UsbChipFamilyR326, 0},
      {"length 116, one unit 9", std::nullopt, std::nullopt, 116, {9}, UsbChipFamily9133, 0},
      {"length 116, one unit 5", std::nullopt, std::nullopt, 116, {5}, UsbChipFamily9471, 0},
      {"length 116, units 9 and 10", std::nullopt, std::nullopt, 116, {9, 10}, UsbChipFamily9471, 0},
      {"length 116, eleven units count as ten", std::nullopt, std::nullopt, 116, eleven, UsbChipFamily9471, 0},
      {"length 119", std::nullopt, std::nullopt, 119, {}, UsbChipFamilyR307, 0},
      {"length 315", std::nullopt, std::nullopt, 315, {}, UsbChipFamilyR307, 0},
      {"no evidence", std::nullopt, std::nullopt, 120, {}, UsbChipFamilyNone, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Plug(EvidenceProfile(c.string50, c.string80, c.length, c.units));
    // The status is kept rather than asserted because the no-evidence case has to fail.
    const NTSTATUS status = Start(/*bareModel=*/true);
    // The fixed prefix: the bus interface query, the 18-byte device descriptor, the 9-byte
    // configuration header, the full configuration at the case's length, the selection, then
    // string 50 (index 0x32, language 0x0409, 0x68 bytes).
    std::vector<std::string> expected = {
        "QUERY_INTERFACE USBDI",
        "GET_DESCRIPTOR 80 06 0100 0000 0012",
        "GET_DESCRIPTOR 80 06 0200 0000 0009",
        "GET_DESCRIPTOR 80 06 0200 0000 " + Hex4(c.length),
        "SELECT_CONFIGURATION 1",
        "GET_DESCRIPTOR 80 06 0332 0409 0068",
    };
    // When string 50 exists the trace ends at its read, so string 80 (index 0x50) is never
    // requested, even when the device has one.
    if (!c.string50) {
      // A failed read is followed by the port check of every failed request.
      expected.insert(expected.end(), {"GET_PORT_STATUS", "GET_DESCRIPTOR 80 06 0350 0409 0068"});
      // Only a missing string 80 adds a second port status request after its read.
      if (!c.string80) expected.push_back("GET_PORT_STATUS");
    }
    EXPECT_EQ(Trace(), expected);
    EXPECT_EQ(adapter_->GetChipFamily(), c.family);
    // A device with no family fails the start and never gets a model, so the model checks below
    // are skipped.
    if (c.family == UsbChipFamilyNone) {
      EXPECT_EQ(status, STATUS_UNSUCCESSFUL);
      EXPECT_FALSE(adapter_->modelCreated);
      continue;
    }
    ASSERT_EQ(status, STATUS_SUCCESS);
    // The 9152 case is the only one whose model carries a number, and it still reports family
    // R326.
    EXPECT_EQ(adapter_->requestedFamily, c.family);
    EXPECT_EQ(Model()->modelNumber, c.model);
    EXPECT_TRUE(static_cast<IAdapterCommonUsb*>(adapter_)->IsDevicePresent());
  }
}

// Eleven units in a 116-byte configuration: the search fills all ten slots, reports the overflow
// as STATUS_INSUFFICIENT_RESOURCES, and the last slot holds 18, the tenth id in order.
TEST_F(UsbDriverTest, FeatureUnitsAreCountedToTenWithinTheConfiguration) {
  Plug(EvidenceProfile(std::nullopt, std::nullopt, 116, {9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19}));
  ASSERT_EQ(Start(true), STATUS_SUCCESS);
  ULONG ids[10] = {};
  ULONG count = 0;
  EXPECT_EQ(adapter_->FindFeatureUnits(ids, &count), STATUS_INSUFFICIENT_RESOURCES);
  EXPECT_EQ(count, 10u);
  EXPECT_EQ(ids[9], 18u);
}

TEST_F(UsbDriverTest, StartRefusesMalformedConfigurationsAndFreesWhatItBuilt) {
  // wTotalLength below the header, and a second read that disagrees with the first.
  DeviceProfile tooShort = ksim::usb::GenericStereoUac1Profile();
  // Bytes 2 and 3 of a configuration descriptor hold wTotalLength, little-endian, so this sets it
  // to 5, less than the 9-byte header.
  tooShort.configuration[2] = 5;
  tooShort.configuration[3] = 0;
  Plug(tooShort);
  EXPECT_EQ(Start(true), STATUS_DEVICE_CONFIGURATION_ERROR);
  // The start stops right after the header read, before any full-length read is sent.
  EXPECT_EQ(Trace().back(), "GET_DESCRIPTOR 80 06 0200 0000 0009");

  // An interface the configuration announces but never describes.
  DeviceProfile missing = EvidenceProfile(std::nullopt, std::nullopt, 119, {});
  // Byte 4 is bNumInterfaces; setting it to 2 announces a second interface that the evidence
  // profile never describes.
  missing.configuration[4] = 2;
  Plug(missing);
  EXPECT_EQ(Start(true), STATUS_DEVICE_CONFIGURATION_ERROR);

  // A stalled device descriptor ends the start.
  Plug(usbdrv::TestFamily());
  // A stalled device descriptor gives STATUS_UNSUCCESSFUL, not the configuration error of the two
  // cases above.
  bus_->InjectFault(pdo_, {FaultKind::Stall, RequestMatch::Urb(URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE), 0, 1});
  EXPECT_EQ(Start(true), STATUS_UNSUCCESSFUL);

  // Pools that cannot be filled.
  Plug(usbdrv::TestFamily());
  ksim::FailAllocationsWithTag('1BRU', 1);
  EXPECT_EQ(Start(true), STATUS_UNSUCCESSFUL);
  // The pool fault is cleared right away so that the next start in this test can allocate.
  ksim::ClearPoolFaults();

  // No lower device to send to.
  Plug(usbdrv::TestFamily());
  // Without a lower device the start fails with STATUS_INSUFFICIENT_RESOURCES, a status none of
  // the other failures here return.
  GetAdapterExtension(fdo_)->LowerDevice = nullptr;
  EXPECT_EQ(Start(true), STATUS_INSUFFICIENT_RESOURCES);
}

// The adapter asks for the 2 ms timer resolution once it has a device model,
// and cancels only the request it made: a start that failed earlier leaves
// another requester's resolution alone.
TEST_F(UsbDriverTest, TimerResolutionIsCancelledOnlyByTheAdapterThatRaisedIt) {
  // ExSetTimerResolution counts in 100-ns units, so 20000 is the same 2 ms that the adapter asks
  // for.
  ExSetTimerResolution(20000, TRUE);  // someone else's request (the timer service)
  const ULONG before = ksim::TimerResolutionRequests();

  Plug(usbdrv::TestFamily());
  bus_->InjectFault(pdo_, {FaultKind::Stall, RequestMatch::Urb(URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE), 0, 1});
  // The stall hits before any device model exists, so releasing this adapter has no request of its
  // own to cancel.
  EXPECT_EQ(Start(true), STATUS_UNSUCCESSFUL);
  ReleaseAdapter();
  EXPECT_EQ(ksim::TimerResolutionRequests(), before) << "a failed start raised nothing and cancels nothing";
  EXPECT_EQ(ksim::TimerResolution(), 20000u);

  Plug(usbdrv::TestFamily());
  ASSERT_EQ(Start(true), STATUS_SUCCESS);
  // A successful start adds exactly one request, and releasing it takes back exactly that one.
  EXPECT_EQ(ksim::TimerResolutionRequests(), before + 1);
  ReleaseAdapter();
  EXPECT_EQ(ksim::TimerResolutionRequests(), before);
  EXPECT_EQ(ksim::TimerResolution(), 20000u) << "the other request still holds";
  // Drops this test's own request so that no resolution request outlives the test.
  ExSetTimerResolution(0, FALSE);
}

// Each case starts a clean adapter, then injects faults or unplugs the device before one
// synchronous device-descriptor request. It checks the status, the presence flag and what reached
// the bus. A stall alone keeps the device present, while a failing port check or a "gone" answer
// marks it absent.
TEST_F(UsbDriverTest, SynchronousUrbsUnderEachFault) {
  struct Case {
    const char* name;
    std::vector<Fault> faults;
    bool unplug;
    NTSTATUS removedStatus;
    NTSTATUS expected;
    bool present;
    std::vector<std::string> trace;
  };
  const std::string get = "GET_DESCRIPTOR 80 06 0100 0000 0012";
  Fault stall{FaultKind::Stall, RequestMatch::Urb(URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE)};
  Fault portFails{FaultKind::PortStatusFails, RequestMatch::Any()};
  Fault gone{FaultKind::DeviceGone, RequestMatch::Urb(URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE)};
  // With removedStatus STATUS_NO_SUCH_DEVICE the adapter sends a port status request before it
  // reports not connected; with STATUS_DEVICE_NOT_CONNECTED it sends none.
  const Case cases[] = {
      {"clean", {}, false, 0, STATUS_SUCCESS, true, {get}},
      {"stall, port connected", {stall}, false, 0, STATUS_UNSUCCESSFUL, true, {get, "GET_PORT_STATUS"}},
      {"stall, port status fails", {stall, portFails}, false, 0, STATUS_DEVICE_NOT_CONNECTED, false,
       {get, "GET_PORT_STATUS"}},
      {"device gone", {gone}, false, 0, STATUS_DEVICE_NOT_CONNECTED, false, {get}},
      {"unplugged", {}, true, STATUS_DEVICE_NOT_CONNECTED, STATUS_DEVICE_NOT_CONNECTED, false,
       {"SURPRISE_REMOVAL", get}},
      {"unplugged, no such device", {}, true, STATUS_NO_SUCH_DEVICE, STATUS_DEVICE_NOT_CONNECTED, false,
       {"SURPRISE_REMOVAL", get, "GET_PORT_STATUS"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ksim::usb::BusOptions options;
    if (c.removedStatus != 0) options.removedStatus = c.removedStatus;
    Plug(usbdrv::TestFamily(), options);
    ASSERT_EQ(Start(), STATUS_SUCCESS);
    bus_->ClearTrace();
    for (const Fault& f : c.faults) bus_->InjectFault(pdo_, f);
    if (c.unplug) bus_->Unplug(pdo_);
    // The URB comes from the ten-entry pool and goes back at the end of each case, so the six
    // cases never drain the pool.
    UrbDescriptor* d = Access()->AcquireUrb();
    ASSERT_NE(d, nullptr);
    uint8_t buffer[18];
    // Asks for 18 bytes, matching the 0x12 length in the expected trace line.
    UsbBuildGetDescriptorRequest(d->Urb, sizeof(struct _URB_CONTROL_DESCRIPTOR_REQUEST), USB_DEVICE_DESCRIPTOR_TYPE, 0,
                                 0, buffer, nullptr, 18, nullptr);
    EXPECT_EQ(Access()->SubmitUrbSync(d->Urb), c.expected);
    EXPECT_EQ(static_cast<IAdapterCommonUsb*>(adapter_)->IsDevicePresent() != 0, c.present);
    EXPECT_EQ(Trace(), c.trace);
    if (!c.present) {
      // From now on every request fails at once, without a word on the bus.
      bus_->ClearTrace();
      EXPECT_EQ(Access()->SubmitUrbSync(d->Urb), STATUS_DEVICE_NOT_CONNECTED);
      EXPECT_TRUE(Trace().empty());
      // An unplugged device stays absent. One marked absent only by a fault answers again once
      // SetPresent resets the flag and the faults are cleared.
      if (!c.unplug) {
        Access()->SetPresent(TRUE);
        bus_->ClearFaults(pdo_);
        EXPECT_EQ(Access()->SubmitUrbSync(d->Urb), STATUS_SUCCESS) << "only SetPresent brings it back";
      }
    }
    Access()->ReleaseUrb(d);
  }
}

// The bus pends control requests, so SubmitUrbSync has to wait for each completion. The one-shot
// stall fails the first request, and the second returns the descriptor, whose first byte is its
// length, 18.
TEST_F(UsbDriverTest, PendingCompletionsAreWaitedFor) {
  ksim::usb::BusOptions options;
  options.pendControlRequests = true;
  Plug(usbdrv::TestFamily(), options);
  ASSERT_EQ(Start(), STATUS_SUCCESS);
  bus_->InjectFault(pdo_, {FaultKind::Stall, RequestMatch::Urb(URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE), 0, 1});
  UrbDescriptor* d = Access()->AcquireUrb();
  uint8_t buffer[18];
  UsbBuildGetDescriptorRequest(d->Urb, sizeof(struct _URB_CONTROL_DESCRIPTOR_REQUEST), USB_DEVICE_DESCRIPTOR_TYPE, 0, 0,
                               buffer, nullptr, 18, nullptr);
  EXPECT_EQ(Access()->SubmitUrbSync(d->Urb), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(Access()->SubmitUrbSync(d->Urb), STATUS_SUCCESS);
  EXPECT_EQ(buffer[0], 18);
  Access()->ReleaseUrb(d);
}

TEST_F(UsbDriverTest, PoolsHoldTenOfEachAndNeverGrow) {
  Plug(usbdrv::TestFamily());
  ASSERT_EQ(Start(), STATUS_SUCCESS);
  std::vector<UrbDescriptor*> urbs;
  std::vector<IrpDescriptor*> irps;
  for (int i = 0; i < 10; ++i) {
    urbs.push_back(Access()->AcquireUrb());
    irps.push_back(Access()->AcquireIrp());
    ASSERT_NE(urbs.back(), nullptr);
    ASSERT_NE(irps.back(), nullptr);
    EXPECT_EQ(irps.back()->Irp->StackCount, pdo_->StackSize + 1);
  }
  // An eleventh acquire returns nullptr rather than allocating a new entry.
  EXPECT_EQ(Access()->AcquireUrb(), nullptr);
  EXPECT_EQ(Access()->AcquireIrp(), nullptr);
  // A synchronous request without a free IRP fails instead of waiting.
  EXPECT_EQ(Access()->SubmitUrbSync(urbs[0]->Urb), STATUS_UNSUCCESSFUL);
  // Released out of order, they come back.
  Access()->ReleaseUrb(urbs[4]);
  Access()->ReleaseIrp(irps[7]);
  // The only free entry is the one just released, so the next acquire has to return that same
  // pointer.
  EXPECT_EQ(Access()->AcquireUrb(), urbs[4]);
  EXPECT_EQ(Access()->AcquireIrp(), irps[7]);
  // urbs[4] and irps[7] were acquired again, so each entry here is released exactly once.
  for (UrbDescriptor* u : urbs) Access()->ReleaseUrb(u);
  for (IrpDescriptor* i : irps) Access()->ReleaseIrp(i);
}

TEST_F(UsbDriverTest, PipeUrbsBuiltAndSentAsynchronously) {
  Plug(usbdrv::TestFamily());
  ASSERT_EQ(Start(), STATUS_SUCCESS);
  PUSB_CONFIGURATION_DESCRIPTOR cd = Access()->GetConfigurationDescriptor();
  // Interface 1, alternate setting 1, class 1 (audio) subclass 2, any protocol: the setting that
  // has the OUT pipe.
  PUSB_INTERFACE_DESCRIPTOR alt1 = USBD_ParseConfigurationDescriptorEx(cd, cd, 1, 1, 1, 2, -1);
  ASSERT_NE(alt1, nullptr);
  // Backing the URB with uint64_t storage aligns it to 8 bytes and leaves one spare word past
  // sizeof(URB).
  std::vector<uint64_t> storage(sizeof(URB) / 8 + 1);
  auto* urb = reinterpret_cast<PURB>(storage.data());
  // The buffer must hold every pipe of the setting the device describes.
  EXPECT_EQ(Access()->BuildSelectInterface(alt1, 56, urb), STATUS_INVALID_PARAMETER);
  ASSERT_EQ(Access()->BuildSelectInterface(alt1, 56 + 24, urb), STATUS_SUCCESS);
  EXPECT_EQ(urb->UrbSelectInterface.Interface.Length, 48);
  EXPECT_EQ(urb->UrbSelectInterface.Interface.Pipes[0].MaximumTransferSize, 192000u);
  ASSERT_EQ(Access()->SubmitUrbSync(urb), STATUS_SUCCESS);
  // Copied once the select has completed, so that the reset and abort below name the pipe the bus
  // opened.
  USBD_PIPE_INFORMATION pipe = urb->UrbSelectInterface.Interface.Pipes[0];
  EXPECT_EQ(pipe.EndpointAddress, 0x01);

  bus_->ClearTrace();
  std::vector<uint64_t> pipeStorage(sizeof(URB) / 8 + 1);
  auto* pipeUrb = reinterpret_cast<PURB>(pipeStorage.data());
  ASSERT_EQ(Access()->BuildResetPipe(&pipe, pipeUrb), STATUS_SUCCESS);
  EXPECT_EQ(pipeUrb->UrbHeader.Length, 40);
  EXPECT_EQ(Access()->SubmitPipeUrbAsync(pipeUrb), STATUS_SUCCESS);
  // The abort reuses pipeUrb only after the reset was submitted, and the trace shows both requests
  // reaching endpoint 0x01 in that order.
  ASSERT_EQ(Access()->BuildAbortPipe(&pipe, pipeUrb), STATUS_SUCCESS);
  EXPECT_EQ(Access()->SubmitPipeUrbAsync(pipeUrb), STATUS_SUCCESS);
  EXPECT_EQ(Trace(), (std::vector<std::string>{"RESET_PIPE 01", "ABORT_PIPE 01"}));
  // The copies and their IRPs went with their completions (the pool check at the end sees the rest).
}

TEST_F(UsbDriverTest, BusTimeAndSpeedOnBothOsPaths) {
  for (bool high : {false, true}) {
    for (LONG level : {1, 3}) {
      SCOPED_TRACE(level);
      usbdrv::SetOsLevel(level);
      DeviceProfile profile = usbdrv::TestFamily();
      if (high) profile.speed = ksim::usb::Speed::High;
      Plug(profile);
      ASSERT_EQ(Start(), STATUS_SUCCESS);
      // Advances 7 ms so the frame number has moved since the start. Both paths have to report the
      // bus's frame, and a null out-pointer still succeeds.
      ksim::Advance(ktest::milliseconds(7));
      ULONG frame = 0;
      EXPECT_EQ(Access()->GetCurrentFrame(&frame), STATUS_SUCCESS);
      EXPECT_EQ(frame, bus_->CurrentFrame());
      EXPECT_EQ(Access()->GetCurrentFrame(nullptr), STATUS_SUCCESS);
      // The old systems' path has no speed query.
      EXPECT_EQ(Access()->IsHighSpeed(), level == 1 && high ? TRUE : FALSE);
      // Level 1 starts with the USBDI interface query; level 3 goes straight to the device
      // descriptor.
      EXPECT_EQ(Trace().front(), level == 1 ? "QUERY_INTERFACE USBDI" : "GET_DESCRIPTOR 80 06 0100 0000 0012");
      ReleaseAdapter();
      EXPECT_EQ(bus_->BusInterfaceReferences(pdo_), 0) << "the bus interface is handed back";
    }
  }
}

TEST_F(UsbDriverTest, DeviceInformationAndTheInterfacesTheAdapterAnswers) {
  Plug(usbdrv::TestFamily());
  ASSERT_EQ(Start(), STATUS_SUCCESS);
  auto* common = static_cast<IAdapterCommonUsb*>(adapter_);
  UsbDeviceInfo info = {};
  ASSERT_EQ(common->GetDeviceInfo(&info), STATUS_SUCCESS);
  EXPECT_EQ(info.VendorId, 0x7A11);
  EXPECT_EQ(info.DeviceId, 0x7E57);
  EXPECT_EQ(info.VendorId2, 0x7A11);
  EXPECT_EQ(info.DeviceId2, 0x7E57);
  EXPECT_EQ(info.Capability, 0x4C2B01A5u);
  // Setting a different capability on the model after the first query has to leave the reported
  // value unchanged.
  Model()->SetCapability(1);
  common->GetDeviceInfo(&info);
  EXPECT_EQ(info.Capability, 0x4C2B01A5u) << "asked once, then kept";

  ULONG units = 0;
  EXPECT_EQ(common->GetMaxFeatureUnits(&units), STATUS_SUCCESS);
  EXPECT_EQ(units, 10u);
  // A null out-pointer fails with STATUS_UNSUCCESSFUL, not an invalid-parameter status.
  EXPECT_EQ(common->GetMaxFeatureUnits(nullptr), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(common->DeviceControl(fdo_, nullptr), STATUS_NOT_IMPLEMENTED);

  PVOID p = nullptr;
  ASSERT_EQ(common->QueryInterface(IID_IDeviceFunctionInfo, &p), STATUS_SUCCESS);
  // The function-info interface is the model object itself, and each QueryInterface reference is
  // released at once.
  EXPECT_EQ(p, static_cast<IDeviceFunctionInfo*>(Model()));
  static_cast<IUnknown*>(p)->Release();
  ASSERT_EQ(common->QueryInterface(IID_IAdapterPowerManagement, &p), STATUS_SUCCESS);
  static_cast<IUnknown*>(p)->Release();
  ASSERT_EQ(common->QueryInterface(IID_IUsbAccess, &p), STATUS_SUCCESS);
  EXPECT_EQ(p, Access());
  static_cast<IUnknown*>(p)->Release();
  // The adapter does not expose IDeviceModel, and on refusal it resets the out-pointer to nullptr.
  EXPECT_EQ(common->QueryInterface(IID_IDeviceModel, &p), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(p, nullptr);
  // Every reference taken from the aggregated model went back: only the creator's is left.
  EXPECT_EQ(common->AddRef(), 2u);
  // An AddRef of 2 followed by a Release of 1 shows the count is back to a single reference.
  EXPECT_EQ(common->Release(), 1u);
}

}  // namespace
