// Driver entry, start and removal under the PortCls stand-in, with doubles
// for the USB adapter and the miniports: the exact call trace for one- and
// two-function devices, physical connections, the clean-up of every failing
// step, the removal order, surprise removal by OS level, and the hardware-id
// parser.
#include "driver/core/adapter.h"

#include <gtest/gtest.h>

#include <ksim/files.h>
#include <ksim/io.h>
#include <ksim/pool.h>
#include <ksim/registry.h>
#include <ksim/unicode.h>
#include <pcsim/pnp.h>
#include <pcsim/portcls.h>

#include <functional>
#include <string>
#include <vector>

#include "driver/core/driver_components.h"
#include "driver/core/registry_settings.h"
#include "tests/driver/core/adapter_doubles.h"
#include "tests/support/kernel_fixture.h"

namespace {

using coretest::g_Doubles;
using AdapterTrace = std::vector<std::string>;

class AdapterTest : public ktest::KernelTest {
 protected:
  void SetUp() override {
    KernelTest::SetUp();
    ksim::ResetRegistry();
    ksim::UseTemporaryStateFolder();
    pcsim::ResetPortCls();
    ksim::ResetWdmVersion();
    g_Doubles = {};
    saved_ = g_DriverComponents;
    g_DriverComponents = {coretest::CreateTestUsbAdapter, coretest::CreateTestMiniportA,
                          coretest::CreateTestMiniportB};
    devicesBefore_ = ksim::LiveDeviceObjects();
    driver_ = ksim::CreateDriverObject(u"\\Driver\\Kestrel");
    UNICODE_STRING path = RTL_CONSTANT_STRING(u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\Kestrel");
    ASSERT_EQ(DriverEntry(driver_, &path), STATUS_SUCCESS);
    pdo_ = pcsim::CreatePhysicalDevice();
  }

  void TearDown() override {
    if (added_ && !removed_) Remove();
    pcsim::DeletePhysicalDevice(pdo_);
    ksim::DeleteDriverObject(driver_);
    EXPECT_EQ(ksim::LiveDeviceObjects(), devicesBefore_) << "a device reference was kept";
    EXPECT_EQ(coretest::g_LiveDoubles.load(), 0);
    EXPECT_EQ(pcsim::LiveObjectCount(), 0u);
    g_DriverComponents = saved_;
    pcsim::ResetPortCls();
    ksim::ResetWdmVersion();
    ksim::RemoveTemporaryStateFolder();
    KernelTest::TearDown();
  }

  NTSTATUS Start() {
    EXPECT_EQ(pcsim::PnpAddDevice(driver_, pdo_), STATUS_SUCCESS);
    added_ = true;
    fdo_ = IoGetAttachedDevice(pdo_);
    pcsim::ClearTrace();
    return pcsim::PnpStartDevice(pdo_);
  }

  void Remove() {
    EXPECT_EQ(pcsim::PnpRemoveDevice(pdo_), STATUS_SUCCESS);
    removed_ = true;
  }

  AdapterExtension* Extension() { return GetAdapterExtension(fdo_); }

  DriverComponents saved_ = {};
  size_t devicesBefore_ = 0;
  PDRIVER_OBJECT driver_ = nullptr;
  PDEVICE_OBJECT pdo_ = nullptr;
  PDEVICE_OBJECT fdo_ = nullptr;
  bool added_ = false;
  bool removed_ = false;
};

const AdapterTrace kFunctionAStart = {
    "PcNewPort Topology",
    "MiniportA.Create",
    "Port.Init Topology",
    "MiniportA.Init Topology",
    "PcRegisterSubdevice AA_Topology",
    "PcNewPort WaveCyclic",
    "Port.Init WaveCyclic",
    "MiniportA.Init Wave",
    "PcRegisterSubdevice AA_Wave",
    "MiniportA.GetConnectionPins",
    "Adapter.RegisterPrivateHandlers",
    "PcRegisterPhysicalConnection AA_Topology:1->AA_Wave:2",
    "PcRegisterPhysicalConnection AA_Wave:1->AA_Topology:0",
    "PcRegisterPhysicalConnection AA_Wave:4->AA_Topology:2",
};

AdapterTrace Concat(std::initializer_list<AdapterTrace> parts) {
  AdapterTrace all;
  for (const AdapterTrace& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

TEST_F(AdapterTest, DriverEntryHandsPnpAndDeviceControlToTheDriverAndTheRestToPortCls) {
  EXPECT_EQ(driver_->MajorFunction[IRP_MJ_PNP], AdapterPnp);
  EXPECT_EQ(driver_->MajorFunction[IRP_MJ_DEVICE_CONTROL], AdapterDeviceControl);
  EXPECT_NE(driver_->MajorFunction[IRP_MJ_CREATE], nullptr);
  EXPECT_EQ(driver_->MajorFunction[IRP_MJ_CREATE], driver_->MajorFunction[IRP_MJ_CLOSE]);
  EXPECT_EQ(driver_->DriverExtension->AddDevice, AddDevice);
}

TEST_F(AdapterTest, OneFunctionDeviceStartsWithTheExactTrace) {
  ASSERT_EQ(Start(), STATUS_SUCCESS);
  EXPECT_EQ(pcsim::TraceLog(),
            Concat({{"PcDispatchIrp PNP START_DEVICE", "PcNewPort WaveCyclic", "Port.Delete WaveCyclic",
                     "Adapter.Create", "Adapter.Init 3468:258", "Adapter.GetFunctionCount"},
                    kFunctionAStart,
                    {"PcRegisterAdapterPowerManagement", "MiniportA.DeviceStarted"}}));
  EXPECT_EQ(pcsim::Subdevices(fdo_), (std::vector<std::u16string>{u"AA_Topology", u"AA_Wave"}));
  const auto connections = pcsim::PhysicalConnections(fdo_);
  ASSERT_EQ(connections.size(), 3u);
  EXPECT_EQ(connections[1].From, u"AA_Wave");
  EXPECT_EQ(connections[1].To, u"AA_Topology");

  AdapterExtension* ext = Extension();
  EXPECT_NE(ext->Adapter, nullptr);
  EXPECT_EQ(ext->PhysicalDevice, pdo_);
  EXPECT_EQ(ext->LowerDevice, pdo_);
  EXPECT_NE(ext->Ports[0], nullptr);
  EXPECT_NE(ext->MiniportPrivates[0], nullptr);
  EXPECT_EQ(ext->Ports[1], nullptr);
  EXPECT_NE(ext->TimerService, nullptr);
  EXPECT_NE(ext->EventList, nullptr);
  EXPECT_EQ(OsLevelProbe(), 1);  // known from start-device on
  // The subdevices are what user mode finds.
  EXPECT_EQ(pcsim::DeviceInterfaces(KSCATEGORY_TOPOLOGY).size(), 1u);
  EXPECT_EQ(pcsim::DeviceInterfaces(KSCATEGORY_RENDER).size(), 1u);
}

TEST_F(AdapterTest, RemovalReleasesEverythingBeforePortClsLetsGoOfTheSubdevices) {
  ASSERT_EQ(Start(), STATUS_SUCCESS);
  pcsim::ClearTrace();
  Remove();
  // The timer service and the event list are gone before PortCls drops the
  // last miniport; the adapter object outlives the miniport and PortCls's
  // power-management reference.
  EXPECT_EQ(pcsim::TraceLog(),
            (AdapterTrace{"PcDispatchIrp PNP REMOVE_DEVICE", "MiniportA.Delete timer=0 events=0",
                   "Port.Delete WaveCyclic AA_Wave", "Port.Delete Topology AA_Topology", "Adapter.Delete"}));
  EXPECT_TRUE(pcsim::DeviceInterfaces(KSCATEGORY_AUDIO).empty());
}

TEST_F(AdapterTest, TwoFunctionDeviceInstallsFunctionB) {
  g_Doubles.Adapter.Functions = 2;
  g_Doubles.Miniports[1].Pins[1] = CONNECTION_PIN_NONE;  // function B's capture pins are missing
  g_Doubles.Miniports[1].Pins[4] = CONNECTION_PIN_NONE;
  g_Doubles.Miniports[1].Pins[2] = CONNECTION_PIN_NONE;  // and its second render bridge
  ASSERT_EQ(Start(), STATUS_SUCCESS);
  const AdapterTrace functionB = {
      "PcNewPort Topology",
      "MiniportB.Create",
      "Port.Init Topology",
      "MiniportB.Init Topology",
      "PcRegisterSubdevice AB_Topology",
      "PcNewPort WaveCyclic",
      "Port.Init WaveCyclic",
      "MiniportB.Init Wave",
      "PcRegisterSubdevice AB_Wave",
      "MiniportB.GetConnectionPins",
      "Adapter.RegisterPrivateHandlers",
      // Function B registers its capture connection without looking at the pins.
      "PcRegisterPhysicalConnection AB_Topology:-1->AB_Wave:-1",
      "PcRegisterPhysicalConnection AB_Wave:1->AB_Topology:0",
  };
  EXPECT_EQ(pcsim::TraceLog(),
            Concat({{"PcDispatchIrp PNP START_DEVICE", "PcNewPort WaveCyclic", "Port.Delete WaveCyclic",
                     "Adapter.Create", "Adapter.Init 3468:258", "Adapter.GetFunctionCount"},
                    kFunctionAStart,
                    functionB,
                    {"PcRegisterAdapterPowerManagement", "MiniportA.DeviceStarted", "MiniportB.DeviceStarted"}}));
  EXPECT_EQ(pcsim::Subdevices(fdo_),
            (std::vector<std::u16string>{u"AA_Topology", u"AA_Wave", u"AB_Topology", u"AB_Wave"}));
  EXPECT_EQ(pcsim::PhysicalConnections(fdo_).size(), 4u);  // the -1 pins were refused by PortCls
  EXPECT_NE(Extension()->Ports[1], nullptr);
  EXPECT_NE(Extension()->MiniportPrivates[1], nullptr);
}

TEST_F(AdapterTest, FunctionAWithoutCapturePinsGetsNoCaptureConnection) {
  g_Doubles.Miniports[0].Pins[1] = CONNECTION_PIN_NONE;
  g_Doubles.Miniports[0].Pins[5] = CONNECTION_PIN_NONE;
  ASSERT_EQ(Start(), STATUS_SUCCESS);
  const auto connections = pcsim::PhysicalConnections(fdo_);
  ASSERT_EQ(connections.size(), 1u);
  EXPECT_EQ(connections[0].From, u"AA_Wave");
  EXPECT_EQ(connections[0].FromPin, 1u);
  EXPECT_EQ(connections[0].ToPin, 0u);
}

TEST_F(AdapterTest, CaptureOnlyFunctionAGetsOnlyTheCaptureConnection) {
  g_Doubles.Miniports[0].Pins[0] = CONNECTION_PIN_NONE;  // no wave render bridge
  g_Doubles.Miniports[0].Pins[3] = CONNECTION_PIN_NONE;  // no topology render input
  g_Doubles.Miniports[0].Pins[2] = CONNECTION_PIN_NONE;  // nor the second render pair
  g_Doubles.Miniports[0].Pins[5] = CONNECTION_PIN_NONE;
  ASSERT_EQ(Start(), STATUS_SUCCESS);
  for (const std::string& line : pcsim::TraceLog()) {
    EXPECT_EQ(line.find("AA_Wave:-1"), std::string::npos) << line;
  }
  const auto connections = pcsim::PhysicalConnections(fdo_);
  ASSERT_EQ(connections.size(), 1u);
  EXPECT_EQ(connections[0].From, u"AA_Topology");
  EXPECT_EQ(connections[0].To, u"AA_Wave");
}

struct FailureCase {
  const char* name;
  std::function<void()> inject;
  NTSTATUS expected;
  std::vector<std::u16string> subdevicesLeft;
  bool timerAndEventsKept;
};

// Every step of start-device that can fail, failing: the start reports the
// step's status, the timer service and event list are gone unless the start
// still succeeds, and a removal afterwards leaves nothing behind.
TEST_F(AdapterTest, EveryFailingStepIsCleanedUp) {
  const std::vector<std::u16string> none;
  const std::vector<std::u16string> topologyOnly = {u"AA_Topology"};
  const std::vector<std::u16string> functionA = {u"AA_Topology", u"AA_Wave"};
  const std::vector<std::u16string> twoFunctions = {u"AA_Topology", u"AA_Wave", u"AB_Topology", u"AB_Wave"};
  const FailureCase cases[] = {
      {"timer service memory", [] { ksim::FailAllocationsWithTag('EMIT', 1); }, STATUS_INSUFFICIENT_RESOURCES, none,
       false},
      {"event list memory (not a failure)", [] { ksim::FailAllocationsWithTag('NEVE', 1); }, STATUS_SUCCESS,
       functionA, true},
      {"adapter object memory", [] { g_Doubles.Adapter.CreateStatus = STATUS_INSUFFICIENT_RESOURCES; },
       STATUS_INSUFFICIENT_RESOURCES, none, false},
      {"adapter Init", [] { g_Doubles.Adapter.InitStatus = STATUS_DEVICE_CONFIGURATION_ERROR; },
       STATUS_DEVICE_CONFIGURATION_ERROR, none, false},
      {"no IDeviceFunctionInfo", [] { g_Doubles.Adapter.HasFunctionInfo = false; }, STATUS_INVALID_PARAMETER, none,
       false},
      {"topology port", [] { pcsim::FailCall("PcNewPort", STATUS_INSUFFICIENT_RESOURCES, 2); },
       STATUS_INSUFFICIENT_RESOURCES, none, false},
      {"miniport A", [] { g_Doubles.Miniports[0].CreateStatus = STATUS_INSUFFICIENT_RESOURCES; },
       STATUS_INSUFFICIENT_RESOURCES, none, false},
      {"topology port Init", [] { pcsim::FailCall("Port.Init", STATUS_UNSUCCESSFUL); }, STATUS_UNSUCCESSFUL, none,
       false},
      {"topology registration", [] { pcsim::FailCall("PcRegisterSubdevice", STATUS_OBJECT_NAME_COLLISION); },
       STATUS_OBJECT_NAME_COLLISION, none, false},
      {"wave port", [] { pcsim::FailCall("PcNewPort", STATUS_INSUFFICIENT_RESOURCES, 3); },
       STATUS_INSUFFICIENT_RESOURCES, topologyOnly, false},
      {"wave port Init", [] { pcsim::FailCall("Port.Init", STATUS_UNSUCCESSFUL, 2); }, STATUS_UNSUCCESSFUL,
       topologyOnly, false},
      {"wave registration", [] { pcsim::FailCall("PcRegisterSubdevice", STATUS_INSUFFICIENT_RESOURCES, 2); },
       STATUS_INSUFFICIENT_RESOURCES, topologyOnly, false},
      {"miniport B",
       [] {
         g_Doubles.Adapter.Functions = 2;
         g_Doubles.Miniports[1].CreateStatus = STATUS_INSUFFICIENT_RESOURCES;
       },
       STATUS_INSUFFICIENT_RESOURCES, functionA, false},
      {"function B wave registration",
       [] {
         g_Doubles.Adapter.Functions = 2;
         pcsim::FailCall("PcRegisterSubdevice", STATUS_UNSUCCESSFUL, 4);
       },
       STATUS_UNSUCCESSFUL, {u"AA_Topology", u"AA_Wave", u"AB_Topology"}, false},
      {"physical connection (not a failure)",
       [] { pcsim::FailCall("PcRegisterPhysicalConnection", STATUS_UNSUCCESSFUL); }, STATUS_SUCCESS, functionA, true},
      {"power management (not a failure)",
       [] { pcsim::FailCall("PcRegisterAdapterPowerManagement", STATUS_UNSUCCESSFUL); }, STATUS_SUCCESS, functionA,
       true},
      {"no function A miniport in the driver", [] { g_DriverComponents.CreateWaveMiniport = nullptr; },
       STATUS_NOT_IMPLEMENTED, none, false},
      {"two functions, all well", [] { g_Doubles.Adapter.Functions = 2; }, STATUS_SUCCESS, twoFunctions, true},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    g_Doubles = {};
    g_DriverComponents = {coretest::CreateTestUsbAdapter, coretest::CreateTestMiniportA,
                          coretest::CreateTestMiniportB};
    pcsim::ClearFaults();
    OsLevelResetCache();  // the probe's port is always PortCls's first port
    pdo_ = pdo_ != nullptr ? pdo_ : pcsim::CreatePhysicalDevice();
    ASSERT_EQ(pcsim::PnpAddDevice(driver_, pdo_), STATUS_SUCCESS);
    fdo_ = IoGetAttachedDevice(pdo_);
    c.inject();
    EXPECT_EQ(pcsim::PnpStartDevice(pdo_), c.expected);
    ksim::ClearPoolFaults();
    EXPECT_EQ(pcsim::Subdevices(fdo_), c.subdevicesLeft);
    EXPECT_EQ(Extension()->TimerService != nullptr, c.timerAndEventsKept);
    EXPECT_EQ(ksim::LivePoolBlocksWithTag('EMIT'), c.timerAndEventsKept ? 1u : 0u);
    EXPECT_EQ(Extension()->Adapter != nullptr, NT_SUCCESS(c.expected));
    // After a failed start the PnP manager removes the device.
    ASSERT_EQ(pcsim::PnpRemoveDevice(pdo_), STATUS_SUCCESS);
    EXPECT_EQ(coretest::g_LiveDoubles.load(), 0);
    EXPECT_EQ(pcsim::LiveObjectCount(), 0u);
    EXPECT_EQ(LeakReport(), "");
  }
  removed_ = true;
  added_ = true;
}

TEST_F(AdapterTest, RemovalSendsTheAsioNoticeAndShutsTheDispatcherDown) {
  ASSERT_EQ(Start(), STATUS_SUCCESS);
  struct Asio {
    static NTSTATUS Handle(PVOID context, PVOID buffer, ULONG length) {
      auto* notice = static_cast<RemovalNotice*>(buffer);
      auto* seen = static_cast<std::vector<ULONG>*>(context);
      seen->assign(notice->Words, notice->Words + 4);
      seen->push_back(length);
      pcsim::AddTrace("Asio.Removal");
      return STATUS_SUCCESS;
    }
  };
  struct Dispatcher : IPrivateRequestHandler {
    STDMETHODIMP_(NTSTATUS) QueryInterface(REFIID, PVOID* object) override {
      *object = nullptr;
      return STATUS_INVALID_PARAMETER;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
    STDMETHODIMP_(ULONG) Release() override { return --refs; }
    STDMETHODIMP_(NTSTATUS) HandleRequest(PVOID, ULONG) override { return STATUS_SUCCESS; }
    STDMETHODIMP_(NTSTATUS) Shutdown() override {
      pcsim::AddTrace("Dispatcher.Shutdown refs=" + std::to_string(refs));
      return STATUS_SUCCESS;
    }
    ULONG refs = 1;
  } dispatcher;
  std::vector<ULONG> seen;
  Extension()->AsioRequestContext = &seen;
  Extension()->AsioRequestHandler = Asio::Handle;
  Extension()->IoctlDispatcher = &dispatcher;
  pcsim::ClearTrace();
  Remove();
  AdapterTrace trace = pcsim::TraceLog();
  ASSERT_GE(trace.size(), 3u);
  EXPECT_EQ(trace[0], "Asio.Removal");
  EXPECT_EQ(trace[1], "Dispatcher.Shutdown refs=2");  // the dispatcher is held while it shuts down
  EXPECT_EQ(trace[2], "PcDispatchIrp PNP REMOVE_DEVICE");
  EXPECT_EQ(seen, (std::vector<ULONG>{0xFFFFFFFF, 0xC0000001, 2, 0xFFFFFFFF, 0xFFFFFFFF}));
  EXPECT_EQ(dispatcher.refs, 1u);
}

TEST_F(AdapterTest, SurpriseRemovalPowersMiniportsDownOnlyOnWindows2000) {
  for (bool windows2000 : {false, true}) {
    SCOPED_TRACE(windows2000 ? "level 3" : "level 1");
    if (windows2000) ksim::SetWdmVersion(1, 0x10);
    OsLevelResetCache();
    pdo_ = pdo_ != nullptr ? pdo_ : pcsim::CreatePhysicalDevice();
    ASSERT_EQ(Start(), STATUS_SUCCESS);
    pcsim::ClearTrace();
    ASSERT_EQ(pcsim::PnpSurpriseRemoval(pdo_), STATUS_SUCCESS);
    AdapterTrace expected = {"PcDispatchIrp PNP SURPRISE_REMOVAL"};
    if (windows2000) {
      expected = {"MiniportA.PowerChangeNotify D3", "MiniportA.WaitForIdle", "PcDispatchIrp PNP SURPRISE_REMOVAL"};
    }
    EXPECT_EQ(pcsim::TraceLog(), expected);
    Remove();
  }
}

TEST_F(AdapterTest, FailingAddDeviceKeepsNoReference) {
  pcsim::FailCall("PcAddAdapterDevice", STATUS_INSUFFICIENT_RESOURCES);
  EXPECT_EQ(pcsim::PnpAddDevice(driver_, pdo_), STATUS_INSUFFICIENT_RESOURCES);
  EXPECT_EQ(IoGetAttachedDevice(pdo_), pdo_);
}

TEST_F(AdapterTest, StartImportsTheIniFileOfTheDevice) {
  const std::string ini =
      "[VERSION]\r\nVer=3\r\n[KELVRA]\r\nPCI\\VEN_0d8c&DEV_0102&SUBSYS_00000000 = Orvane\r\n"
      "[Orvane]\r\nSpeakerConfig = 0x04\r\n";
  ASSERT_EQ(ksim::WriteStateFile(u"\\SystemRoot\\Kestrel.ini", ini.data(), ini.size()), STATUS_SUCCESS);
  ASSERT_EQ(Start(), STATUS_SUCCESS);
  UCHAR speaker = 0;
  EXPECT_EQ(RegistryBinaryValue(fdo_, REGISTRY_OPERATION_READ, &speaker, 1, u"SpeakerConfig"), STATUS_SUCCESS);
  EXPECT_EQ(speaker, 4);
}

class DriverEntryTest : public ktest::KernelTest {};

TEST_F(DriverEntryTest, FailingPortClsLeavesTheDispatchRoutinesAlone) {
  PDRIVER_OBJECT driver = ksim::CreateDriverObject(u"\\Driver\\Kestrel2");
  PDRIVER_DISPATCH before = driver->MajorFunction[IRP_MJ_PNP];
  pcsim::FailCall("PcInitializeAdapterDriver", STATUS_INSUFFICIENT_RESOURCES);
  EXPECT_EQ(DriverEntry(driver, nullptr), STATUS_INSUFFICIENT_RESOURCES);
  EXPECT_EQ(driver->MajorFunction[IRP_MJ_PNP], before);
  ksim::DeleteDriverObject(driver);
  pcsim::ResetPortCls();
}

class HardwareIdsTest : public ktest::KernelTest {};

TEST_F(HardwareIdsTest, ParsesVendorDeviceAndSubsystem) {
  const struct {
    std::u16string text;
    USHORT vendor;
    USHORT device;
    ULONG subsystem;
  } cases[] = {
      {u"USB\\VID_0D8C&PID_0102&REV_0010", 0x0D8C, 0x0102, 0},
      {u"usb\\vid_0d8c&pid_01a2&rev_0010", 0x0D8C, 0x01A2, 0},  // any case
      {u"PCI\\VEN_1102&DEV_0004&SUBSYS_00511102&REV_04", 0x1102, 0x0004, 0x00511102},
      {u"USB\\DEV_1234&VID_", 0, 0, 0},                       // "DEV_" before any "VEN_"/"VID_" counts for nothing
      {u"USB\\VID_0D8C&REV_0010", 0x0D8C, 0, 0},               // vendor only
      {u"USB\\VID_0D8C&PID_0102&SUBSYS_12", 0x0D8C, 0x0102, 0x12},  // the text ends early
      {u"ROOT\\KESTREL", 0, 0, 0},
  };
  for (const auto& c : cases) {
    pcsim::PhysicalDeviceOptions options;
    options.HardwareIds = {c.text, u"USB\\VID_FFFF&PID_FFFF"};  // only the first string counts
    PDEVICE_OBJECT pdo = pcsim::CreatePhysicalDevice(options);
    HardwareIds ids = {};
    EXPECT_EQ(ParseHardwareIds(pdo, &ids), STATUS_SUCCESS);
    EXPECT_EQ(ids.VendorId, c.vendor) << ksim::Utf16ToUtf8(c.text);
    EXPECT_EQ(ids.DeviceId, c.device) << ksim::Utf16ToUtf8(c.text);
    EXPECT_EQ(ids.SubsystemId, c.subsystem) << ksim::Utf16ToUtf8(c.text);
    pcsim::DeletePhysicalDevice(pdo);
  }
}

TEST_F(HardwareIdsTest, AFailedReadLeavesTheRecordAsItWas) {
  pcsim::PhysicalDeviceOptions options;
  options.HardwareIds = {};
  PDEVICE_OBJECT pdo = pcsim::CreatePhysicalDevice(options);
  HardwareIds ids = {0x1111, 0x2222, 0x33333333};
  EXPECT_FALSE(NT_SUCCESS(ParseHardwareIds(pdo, &ids)));
  EXPECT_EQ(ids.VendorId, 0x1111);
  EXPECT_EQ(ids.SubsystemId, 0x33333333u);
  pcsim::DeletePhysicalDevice(pdo);
}

}  // namespace
