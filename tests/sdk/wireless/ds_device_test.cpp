// The device enumeration on the simulated machine: the plugged device's
// render and capture devices through DirectSound's private enumeration,
// classified from their paths; the excluded module; records of unplugged
// devices kept but not handed out; interface notices on unplug.
#include "sdk/wireless/ds_device.h"

#include <gtest/gtest.h>
#include <dbt.h>

#include <algorithm>
#include <string>
#include <vector>

#include "driver/core/wave_miniport.h"
#include "sdk/include/kv_interfaces.h"
#include "tests/sdk/core/request_trace.h"
#include "tests/sdk/wireless/message_pump.h"
#include "tests/support/audio_device_fixture.h"

namespace {

using kvwireless::DsDeviceInfo;

// Every WM_DEVICECHANGE wParam the notice window receives, in arrival order; NoticeWindow clears
// it.
std::vector<WPARAM> g_events;
// The handle of each DBT_DEVTYP_HANDLE notice that reports DBT_DEVICEREMOVECOMPLETE.
std::vector<HANDLE> g_removedHandles;

// Records device-change notices into the two globals, then hands every message to the default
// procedure so window creation and destruction proceed normally.
LRESULT CALLBACK NoticeProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_DEVICECHANGE) {
    g_events.push_back(wParam);
    const auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(lParam);
    // lParam can be null for some device-change messages, so the header is checked before its type
    // is read. Only handle-type removal notices are read as DEV_BROADCAST_HANDLE.
    if (header != nullptr && header->dbch_devicetype == DBT_DEVTYP_HANDLE && wParam == DBT_DEVICEREMOVECOMPLETE)
      g_removedHandles.push_back(reinterpret_cast<const DEV_BROADCAST_HANDLE*>(lParam)->dbch_handle);
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

class DsDeviceTest : public ktest::AudioDeviceTest {
 protected:
  // Only a test that made a notice window destroys it and unregisters its class, and this happens
  // before the base fixture's teardown.
  void TearDown() override {
    if (window_ != nullptr) {
      DestroyWindow(window_);
      UnregisterClassA(kNoticeClass, nullptr);
    }
    AudioDeviceTest::TearDown();
  }
  // A window that keeps the device-change notices it hears (none heard yet).
  HWND NoticeWindow() {
    // The globals outlive each test, so notices from an earlier test are dropped here.
    g_events.clear();
    g_removedHandles.clear();
    WNDCLASSA windowClass{};
    windowClass.lpfnWndProc = NoticeProc;
    windowClass.lpszClassName = kNoticeClass;
    // RegisterClassA fails while the class is still registered, which is why TearDown unregisters
    // it after each test.
    EXPECT_NE(RegisterClassA(&windowClass), 0);
    // A zero-size window without a parent or a visible style; it exists only to receive
    // device-change messages.
    window_ = CreateWindowExA(0, kNoticeClass, "", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    return window_;
  }

  static constexpr char kNoticeClass[] = "DsDeviceNotices";
  // Each call writes its error text here, and the tests compare it against the exact message.
  char error_[260] = {};
  HWND window_ = nullptr;
};

// Before any scan, both the count and the info fail with pEnumDevice=NULL. After a scan with mask
// -1, the one plugged device is counted in both list 1 and list 0.
TEST_F(DsDeviceTest, ListsThePluggedDeviceWithItsClassification) {
  kvwireless::DsDevice* devices = kvwireless::DsDeviceCreate(nullptr, 0, nullptr, error_);
  ASSERT_NE(devices, nullptr) << error_;
  DsDeviceInfo info{};
  EXPECT_EQ(kvwireless::DsDeviceGetNumDevice(devices, 1, error_), -1) << "nothing scanned yet";
  EXPECT_STREQ(error_, "[DsDeviceGetNumDevice] pEnumDevice=NULL");
  EXPECT_EQ(kvwireless::DsDeviceGetDeviceInfo(devices, 1, 0, sizeof info, &info, error_), -1);
  EXPECT_STREQ(error_, "[DsDeviceGetDeviceInfo] pEnumDevice=NULL");
  ASSERT_EQ(kvwireless::DsDeviceScanDevices(devices, -1, error_), 0) << error_;
  ASSERT_EQ(kvwireless::DsDeviceGetNumDevice(devices, 1, error_), 1);
  EXPECT_EQ(kvwireless::DsDeviceGetNumDevice(devices, 0, error_), 1);

  // The size check refuses a buffer one byte short of DsDeviceInfo. Index 1 is refused because it
  // is past the single entry.
  EXPECT_EQ(kvwireless::DsDeviceGetDeviceInfo(devices, 1, 0, sizeof info - 1, &info, error_), -1);
  EXPECT_STREQ(error_, "[DsDeviceGetDeviceInfo] buffer too small");
  EXPECT_EQ(kvwireless::DsDeviceGetDeviceInfo(devices, 1, 1, sizeof info, &info, error_), -1);
  EXPECT_STREQ(error_, "[DsDeviceGetDeviceInfo] Index too large");
  ASSERT_EQ(kvwireless::DsDeviceGetDeviceInfo(devices, 1, 0, sizeof info, &info, error_), 0);
  EXPECT_EQ(info.size, 808u);
  EXPECT_EQ(std::string(info.interfacePath).rfind("\\\\?\\USB#VID_", 0), 0u) << info.interfacePath;
  EXPECT_NE(info.description[0], '\0');
  EXPECT_EQ(info.vendorType, 1u);
  EXPECT_EQ(info.driverKind, 1u);
  const std::string path = info.interfacePath;
  // The low 16 bits of ids hold the vendor id and the high 16 bits the product id, each parsed
  // here as the four hex digits after VID_ and PID_ in the path.
  EXPECT_EQ(info.ids & 0xFFFF, std::stoul(path.substr(path.find("VID_") + 4, 4), nullptr, 16));
  EXPECT_EQ(info.ids >> 16, std::stoul(path.substr(path.find("PID_") + 4, 4), nullptr, 16));
  EXPECT_EQ(info.maxChannels, 2u);

  // A scan mask without the device's driver kind counts nothing.
  ASSERT_EQ(kvwireless::DsDeviceScanDevices(devices, 2, error_), 0);
  EXPECT_EQ(kvwireless::DsDeviceGetNumDevice(devices, 1, error_), 0);
  kvwireless::DsDeviceDestroy(devices);
}

// The maximum channel count the kind-2 drivers are asked for: what the device
// can take, whatever it is set to now; the configuration read first is
// written back unchanged (the device answers the kind-2 USB driver's
// property set).
TEST_F(DsDeviceTest, MaxChannelsIsWhatTheDeviceCanTakeAndNothingIsSet) {
  // The info is read and the handle destroyed at once; FindMaxChannels needs only the interface
  // path and the property set.
  kvwireless::DsDevice* devices = kvwireless::DsDeviceCreate(nullptr, 0, nullptr, error_);
  ASSERT_NE(devices, nullptr) << error_;
  ASSERT_EQ(kvwireless::DsDeviceScanDevices(devices, -1, error_), 0) << error_;
  DsDeviceInfo info{};
  ASSERT_EQ(kvwireless::DsDeviceGetDeviceInfo(devices, 1, 0, sizeof info, &info, error_), 0);
  kvwireless::DsDeviceDestroy(devices);
  const GUID kind2UsbSet = {0xAF0F92A5, 0x75D7, 0x42AB, {0xAF, 0xD1, 0x06, 0x33, 0xB7, 0xCB, 0x97, 0xC2}};
  // The trace records the requests reaching the adapter's driver and serves requests on the kind-2
  // set under KV_CATEGORY_DEVCTRL.
  sdktest::RequestTrace trace(machine_.AdapterDevice()->DriverObject);
  trace.ServeSetAs(kind2UsbSet, KV_CATEGORY_DEVCTRL);
  ASSERT_EQ(playable_.deviceChannels, 8u) << "the R307 takes 7.1";
  // Whatever speaker configuration is set, the answer is 8, and the miniport's configuration and
  // listener mode end as they were.
  for (uint32_t configuration : {4u, 6u, 3u, 7u}) {
    machine_.SetSpeakerConfiguration(configuration);
    const ULONG listener = machine_.Miniport()->m_ListenerMode;
    // Drains requests left from setup and earlier rounds, so the next Take holds only this call's
    // requests.
    trace.Take();
    EXPECT_EQ(kvwireless::FindMaxChannels(info.interfacePath, &kind2UsbSet, error_), 8) << configuration;
    EXPECT_EQ(machine_.Miniport()->m_SpeakerConfig, configuration);
    EXPECT_EQ(machine_.Miniport()->m_ListenerMode, listener);
    std::vector<uint8_t> read, written;
    for (const sdktest::TracedRequest& r : trace.Take()) {
      // The last get and the last set of request id 4 are kept for comparison; each set of id 6
      // must send 1 as its first word.
      if (r.IsGet() && r.id == 4) read = r.answered;
      if (r.IsSet() && r.id == 4) written = r.sent;
      if (r.IsSet() && r.id == 6) {
        EXPECT_EQ(r.SentWord(0), 1u) << configuration;
      }
    }
    if (configuration != 7) {
      EXPECT_EQ(written, read) << configuration;
    }
  }
  // A null path is refused with 0 channels and the error text below.
  EXPECT_EQ(kvwireless::FindMaxChannels(nullptr, &kind2UsbSet, error_), 0);
  EXPECT_STREQ(error_, "FindMaxChannels: invalid parameters");
}

// The third argument names a module to exclude. Its device is still recorded in list 1, flagged
// excluded, but it is not counted.
TEST_F(DsDeviceTest, ExcludedModuleAndUnpluggedDevicesAreNotHandedOut) {
  kvwireless::DsDevice* excluding = kvwireless::DsDeviceCreate(nullptr, 0, "kestrel.sys", error_);
  ASSERT_NE(excluding, nullptr);
  ASSERT_EQ(kvwireless::DsDeviceScanDevices(excluding, -1, error_), 0);
  EXPECT_EQ(kvwireless::DsDeviceGetNumDevice(excluding, 1, error_), 0);
  EXPECT_EQ(excluding->lists[1].size(), 1u);
  EXPECT_TRUE(excluding->lists[1][0].excluded);
  kvwireless::DsDeviceDestroy(excluding);

  kvwireless::DsDevice* devices = kvwireless::DsDeviceCreate(nullptr, 0, nullptr, error_);
  ASSERT_EQ(kvwireless::DsDeviceScanDevices(devices, -1, error_), 0);
  ASSERT_EQ(kvwireless::DsDeviceGetNumDevice(devices, 1, error_), 1);
  // After unplugging, a rescan keeps the device's record with present cleared, and the count
  // leaves that record out.
  machine_.Unplug();
  ASSERT_EQ(kvwireless::DsDeviceScanDevices(devices, -1, error_), 0);
  EXPECT_EQ(kvwireless::DsDeviceGetNumDevice(devices, 1, error_), 0);
  ASSERT_EQ(devices->lists[1].size(), 1u) << "the entry stays";
  EXPECT_FALSE(devices->lists[1][0].present);
  kvwireless::DsDeviceDestroy(devices);
  // A null handle is reported by name in the error text with -1.
  EXPECT_EQ(kvwireless::DsDeviceGetNumDevice(nullptr, 1, error_), -1);
  EXPECT_STREQ(error_, "[DsDeviceGetNumDevice] hDsDevice=NULL");
}

// Clears the output and returns E_FAIL, so a scan using it cannot obtain the class factory.
HRESULT NoClassObject(REFCLSID, REFIID, LPVOID* object) {
  *object = nullptr;
  return E_FAIL;
}

// A scan that cannot reach DirectSound's enumeration hands out nothing, not
// the devices an earlier scan found.
TEST_F(DsDeviceTest, AFailedScanHandsOutNothing) {
  kvwireless::DsDevice* devices = kvwireless::DsDeviceCreate(nullptr, 0, nullptr, error_);
  ASSERT_NE(devices, nullptr) << error_;
  ASSERT_EQ(kvwireless::DsDeviceScanDevices(devices, -1, error_), 0) << error_;
  ASSERT_EQ(kvwireless::DsDeviceGetNumDevice(devices, 1, error_), 1);
  // The handle calls the getter stored in this field. Swapping the field makes the next scan fail,
  // and the saved getter is put back before the rescan and Destroy.
  const LPFNGETCLASSOBJECT real = devices->getClassObject;
  devices->getClassObject = NoClassObject;
  // The failed scan drops the earlier result, so both lists report pEnumDevice=NULL just as before
  // any scan.
  EXPECT_EQ(kvwireless::DsDeviceScanDevices(devices, -1, error_), -1);
  EXPECT_STREQ(error_, "[KsDeviceEnumerate] Failed to get ClassFactory interface !");
  EXPECT_EQ(kvwireless::DsDeviceGetNumDevice(devices, 1, error_), -1);
  EXPECT_EQ(kvwireless::DsDeviceGetNumDevice(devices, 0, error_), -1);
  EXPECT_STREQ(error_, "[DsDeviceGetNumDevice] pEnumDevice=NULL");
  DsDeviceInfo info{};
  EXPECT_EQ(kvwireless::DsDeviceGetDeviceInfo(devices, 1, 0, sizeof info, &info, error_), -1);
  devices->getClassObject = real;
  ASSERT_EQ(kvwireless::DsDeviceScanDevices(devices, -1, error_), 0);
  EXPECT_EQ(kvwireless::DsDeviceGetNumDevice(devices, 1, error_), 1) << "the next good scan lists it again";
  kvwireless::DsDeviceDestroy(devices);
}

// With kDsNotifyInterfaces and a window, unplugging must produce a DBT_DEVICEREMOVECOMPLETE notice
// on that window.
TEST_F(DsDeviceTest, InterfaceNoticesArriveWhenTheDeviceIsUnplugged) {
  HWND window = NoticeWindow();
  ASSERT_NE(window, nullptr);
  // Without a window the notices cannot be registered: the text says so, and
  // the handle still scans.
  kvwireless::DsDevice* unnoticed = kvwireless::DsDeviceCreate(nullptr, kvwireless::kDsNotifyInterfaces, nullptr, error_);
  ASSERT_NE(unnoticed, nullptr);
  EXPECT_STREQ(error_, "[DsDeviceNotifyInterfaceInit] hwndParent=NULL");
  EXPECT_EQ(kvwireless::DsDeviceScanDevices(unnoticed, -1, error_), 0);
  EXPECT_EQ(kvwireless::DsDeviceGetNumDevice(unnoticed, 1, error_), 1);
  kvwireless::DsDeviceDestroy(unnoticed);
  kvwireless::DsDevice* devices = kvwireless::DsDeviceCreate(window, kvwireless::kDsNotifyInterfaces, nullptr, error_);
  ASSERT_NE(devices, nullptr) << error_;
  machine_.Unplug();
  // Notices arrive as window messages, so this thread must pump them; pumping stops when the
  // predicate holds or at the 500 limit.
  wirelesstest::PumpMessagesUntil([] { return !g_events.empty(); }, 500);
  EXPECT_NE(std::find(g_events.begin(), g_events.end(), static_cast<WPARAM>(DBT_DEVICEREMOVECOMPLETE)), g_events.end());
  kvwireless::DsDeviceDestroy(devices);
}

// The excluded device (the wireless device's own) is watched through an
// opened handle: its window hears of that device's removal.
TEST_F(DsDeviceTest, TheExcludedDeviceGetsHandleNoticesWhenUnplugged) {
  HWND window = NoticeWindow();
  ASSERT_NE(window, nullptr);
  // Excluding a module without kDsNotifyExcludedHandle registers no handle notice, even when a
  // window is given.
  kvwireless::DsDevice* unwatched = kvwireless::DsDeviceCreate(window, 0, "kestrel.sys", error_);
  ASSERT_EQ(kvwireless::DsDeviceScanDevices(unwatched, -1, error_), 0);
  EXPECT_EQ(unwatched->sourceNotify, nullptr) << "only with the flag";
  kvwireless::DsDeviceDestroy(unwatched);

  kvwireless::DsDevice* devices =
      kvwireless::DsDeviceCreate(window, kvwireless::kDsNotifyExcludedHandle, "kestrel.sys", error_);
  ASSERT_NE(devices, nullptr) << error_;
  ASSERT_EQ(kvwireless::DsDeviceScanDevices(devices, -1, error_), 0);
  EXPECT_EQ(kvwireless::DsDeviceGetNumDevice(devices, 1, error_), 0);
  ASSERT_NE(devices->sourceNotify, nullptr);
  // A second scan must not register again, so sourceNotify keeps its first value.
  const HDEVNOTIFY first = devices->sourceNotify;
  ASSERT_EQ(kvwireless::DsDeviceScanDevices(devices, -1, error_), 0);
  EXPECT_EQ(devices->sourceNotify, first) << "registered once";
  // The error buffer comes first here, then the handle; a null handle returns -1.
  EXPECT_EQ(kvwireless::DsDeviceNotifySourceHandleInit(error_, nullptr, "x"), -1);
  EXPECT_STREQ(error_, "[DsDeviceNotifySourceHandleInit] hDsDevice=NULL");

  machine_.Unplug();
  wirelesstest::PumpMessagesUntil([] { return !g_removedHandles.empty(); }, 500);
  // Exactly one handle removal notice arrives, and it names the file handle opened on the excluded
  // device.
  EXPECT_EQ(g_removedHandles, std::vector<HANDLE>(1, devices->sourceFile));
  kvwireless::DsDeviceDestroy(devices);
}

}  // namespace
