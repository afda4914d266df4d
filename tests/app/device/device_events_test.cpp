// Device events: each broadcast reaches its slot on every listener in
// registration order, the sender is skipped where it should be, listeners
// may come and go during a broadcast, and the USB device's arrival and
// removal reach the listeners through WM_DEVICECHANGE.
#include "app/device/dev_event_instance.h"

#include <dbt.h>
#include <gtest/gtest.h>
#include <ksim/usb_bus.h>
#include <ksim/usb_profiles.h>
#include <usbiodef.h>

#include <functional>
#include <memory>

#include "app/device/driver_monitor.h"
#include "app/device/kvi_driver_func.h"
#include "tests/support/user_fixture.h"

namespace {

// One trace for every Recorder, so entries show the order across listeners as well as which slot
// was called.
std::vector<std::string> g_trace;

// The tests rely on a Recorder being registered with the event list while it exists: constructing
// one adds it and destroying it removes it, as ListenerCount shows.
class Recorder : public CDevEventNotify {
 public:
  explicit Recorder(std::string name) : name_(std::move(name)) {}
  std::function<void()> onDspFunc;

  void Note(const std::string& what) { g_trace.push_back(name_ + ":" + what); }
  void OnChangSpk() override { Note("ChangSpk"); }
  void OnInputChange() override { Note("InputChange"); }
  void OnCallbackVistaMixer(int type, GUID endpoint) override {
    Note("VistaMixer " + std::to_string(type) + " " + std::to_string(endpoint.Data1));
  }
  void OnSpdifChange(int mode) override { Note("Spdif " + std::to_string(mode)); }
  // onDspFunc lets a test act from inside a broadcast, adding or removing listeners while the list
  // is walked.
  void OnDspFuncChange() override {
    Note("DspFunc");
    if (onDspFunc) onDspFunc();
  }
  void OnMixerControlChange() override { Note("MixerControl"); }
  void OnHookSwitchChange(int state) override { Note("Hook " + std::to_string(state)); }
  void OnDspText(int value, std::string text) override { Note("DspText " + std::to_string(value) + " " + text); }
  void OnEqText(int value, std::string text) override { Note("EqText " + std::to_string(value) + " " + text); }
  void OnRefreshState(int value) override { Note("RefreshState " + std::to_string(value)); }
  void OnLockControls(int flag) override { Note("Lock " + std::to_string(flag)); }
  void OnAppEndSession() override { Note("EndSession"); }
  void OnAppModeChange() override { Note("AppMode"); }
  void OnParamsLoaded() override { Note("ParamsLoaded"); }
  void OnConverterChange() override { Note("Converter"); }

 private:
  std::string name_;
};

class DeviceEventsTest : public ::testing::Test {
 protected:
  void SetUp() override { g_trace.clear(); }
  // Releasing the singleton after each test keeps one test's listeners out of the next.
  void TearDown() override { CDevEventInstance::Release(); }
  CDevEventInstance* list() { return CDevEventInstance::GetInstance(); }
};

TEST_F(DeviceEventsTest, EveryBroadcastReachesItsSlotInRegistrationOrder) {
  Recorder a("a"), b("b");
  // Data1 0x1234 appears as 4660 in the trace line.
  const GUID endpoint = {0x1234, 0, 0, {0}};
  const struct {
    std::function<void()> raise;
    std::string slot;
  } cases[] = {
      {[&] { list()->NotifyChangSpk(); }, "ChangSpk"},
      {[&] { list()->NotifyInputChange(); }, "InputChange"},
      {[&] { list()->NotifyCallbackVistaMixer(4097, endpoint); }, "VistaMixer 4097 4660"},
      {[&] { list()->NotifySpdifChange(32); }, "Spdif 32"},
      {[&] { list()->NotifyDspFuncChange(); }, "DspFunc"},
      {[&] { list()->NotifyMixerControlChange(); }, "MixerControl"},
      {[&] { list()->NotifyHookSwitchChange(1); }, "Hook 1"},
      {[&] { list()->NotifyDspText(nullptr, -1, ""); }, "DspText -1 "},
      {[&] { list()->NotifyEqText(nullptr, 3, "Rock"); }, "EqText 3 Rock"},
      {[&] { list()->NotifyRefreshState(nullptr, 2); }, "RefreshState 2"},
      {[&] { list()->NotifyLockControls(1); }, "Lock 1"},
      {[&] { list()->NotifyAppEndSession(); }, "EndSession"},
      {[&] { list()->NotifyAppModeChange(); }, "AppMode"},
      {[&] { list()->NotifyParamsLoaded(); }, "ParamsLoaded"},
      {[&] { list()->NotifyConverterChange(); }, "Converter"},
  };
  // Each raise must reach a, then b, and nothing else.
  for (const auto& c : cases) {
    g_trace.clear();
    c.raise();
    EXPECT_EQ(g_trace, (std::vector<std::string>{"a:" + c.slot, "b:" + c.slot}));
  }
}

TEST_F(DeviceEventsTest, SenderSkippingBroadcastsSkipOnlyTheSender) {
  Recorder a("a"), b("b"), c("c");
  // b is skipped for DspText, a for EqText and c for RefreshState; SpdifChange takes no sender and
  // reaches all three.
  list()->NotifyDspText(&b, 1, "x");
  list()->NotifyEqText(&a, 2, "y");
  list()->NotifyRefreshState(&c, 3);
  list()->NotifySpdifChange(16);  // no sender to skip
  EXPECT_EQ(g_trace, (std::vector<std::string>{"a:DspText 1 x", "c:DspText 1 x", "b:EqText 2 y", "c:EqText 2 y",
                                                "a:RefreshState 3", "b:RefreshState 3", "a:Spdif 16", "b:Spdif 16",
                                                "c:Spdif 16"}));
}

TEST_F(DeviceEventsTest, ListenersComingAndGoingDuringABroadcast) {
  auto a = std::make_unique<Recorder>("a");
  auto b = std::make_unique<Recorder>("b");
  auto c = std::make_unique<Recorder>("c");
  std::unique_ptr<Recorder> late;
  // b leaves during its own call: c, now in its place, is still called.
  b->onDspFunc = [&] { b.reset(); };
  // c adds a listener, which is called in the same broadcast.
  c->onDspFunc = [&] { late = std::make_unique<Recorder>("late"); };
  list()->NotifyDspFuncChange();
  // Three remain afterwards: a, c and late, since b is gone.
  EXPECT_EQ(g_trace, (std::vector<std::string>{"a:DspFunc", "b:DspFunc", "c:DspFunc", "late:DspFunc"}));
  EXPECT_EQ(list()->ListenerCount(), 3u);

  // A listener removing an earlier one: nobody is called twice or skipped.
  g_trace.clear();
  // a has already been called when c removes it; late still follows exactly once.
  c->onDspFunc = [&] { a.reset(); };
  list()->NotifyDspFuncChange();
  EXPECT_EQ(g_trace, (std::vector<std::string>{"a:DspFunc", "c:DspFunc", "late:DspFunc"}));
}

TEST_F(DeviceEventsTest, ReleasedListIsMadeAgainForALateListener) {
  auto a = std::make_unique<Recorder>("a");
  // Releasing while a listener still lives: its later destruction goes to a newly made, empty
  // list, and the count stays 0.
  CDevEventInstance::Release();
  a.reset();  // unregisters from a fresh, empty list
  EXPECT_EQ(CDevEventInstance::GetInstance()->ListenerCount(), 0u);
  CDevEventInstance::GetInstance()->NotifyChangSpk();
  EXPECT_TRUE(g_trace.empty());
}

TEST(DriverMonitorTest, RemovedOnceAndForGood) {
  EXPECT_FALSE(CDriverMonitor::GetInstance()->IsDriverRemoved());
  CDriverMonitor::GetInstance()->SetDriverRemoved();
  EXPECT_TRUE(CDriverMonitor::GetInstance()->IsDriverRemoved());
}

class DeviceChangeTest : public ktest::UserTest {
 protected:
  // The event list is released before the user fixture's teardown.
  void TearDown() override {
    CDevEventInstance::Release();
    UserTest::TearDown();
  }
};

TEST_F(DeviceChangeTest, OnlyUsbDeviceInterfaceArrivalAndRemovalCount) {
  CKviDriverFunc func;
  // Builds a device-interface broadcast record with the given device type and class GUID.
  auto record = [](DWORD type, const GUID& guid) {
    DEV_BROADCAST_DEVICEINTERFACE_A r = {};
    r.dbcc_size = sizeof r;
    r.dbcc_devicetype = type;
    r.dbcc_classguid = guid;
    return r;
  };
  DEV_BROADCAST_DEVICEINTERFACE_A usb = record(DBT_DEVTYP_DEVICEINTERFACE, GUID_DEVINTERFACE_USB_DEVICE);
  // Right class but a device type other than DBT_DEVTYP_DEVICEINTERFACE, so it is not counted.
  DEV_BROADCAST_DEVICEINTERFACE_A volume = record(2, GUID_DEVINTERFACE_USB_DEVICE);
  DEV_BROADCAST_DEVICEINTERFACE_A other = record(DBT_DEVTYP_DEVICEINTERFACE, GUID_NULL);
  const struct {
    WPARAM event;
    void* data;
    BOOL answer;
    BOOL arrived;
  } cases[] = {
      {DBT_DEVICEARRIVAL, &usb, TRUE, TRUE},      {DBT_DEVICEREMOVECOMPLETE, &usb, TRUE, FALSE},
      {DBT_DEVICEARRIVAL, &volume, FALSE, 7},     {DBT_DEVICEARRIVAL, &other, FALSE, 7},
      {DBT_DEVNODES_CHANGED, nullptr, FALSE, 7},  {DBT_DEVICEARRIVAL, nullptr, FALSE, 7},
  };
  for (const auto& c : cases) {
    BOOL arrived = 7;
    // The record's address travels in LPARAM, as in a real WM_DEVICECHANGE.
    EXPECT_EQ(func.OnDeviceChange(c.event, reinterpret_cast<LPARAM>(c.data), &arrived), c.answer);
    EXPECT_EQ(arrived, c.arrived);
  }
}

TEST_F(DeviceChangeTest, UnplugAndReplugReachTheListenersThroughTheWindow) {
  Recorder listener("main");
  CKviDriverFunc func;
  std::vector<BOOL> changes;
  // What the main window does with the notice: the device's presence, then a
  // device-input change for the listeners.
  HWND window = MakeWindow("main", WS_OVERLAPPED, nullptr,
                           [&](HWND, UINT m, WPARAM w, LPARAM l) -> std::optional<LRESULT> {
                             BOOL arrived = FALSE;
                             // A fresh CKviDriverFunc decides in the window procedure; notices it
                             // does not count fall through to the default handling.
                             if (m != WM_DEVICECHANGE || !CKviDriverFunc().OnDeviceChange(w, l, &arrived)) {
                               return std::nullopt;
                             }
                             changes.push_back(arrived);
                             CDevEventInstance::GetInstance()->NotifyInputChange();
                             return TRUE;
                           });
  HDEVNOTIFY registration = nullptr;
  // Registers the window for USB device-interface notifications.
  ASSERT_TRUE(func.DoRegisterDeviceInterface(window, &registration));
  ASSERT_NE(registration, nullptr);
  {
    // Two plugs and two removals on the simulated bus; the expected list below counts them as four
    // notices, arrival first.
    ksim::usb::Bus bus;
    auto device = std::make_shared<ksim::usb::SimDevice>(ksim::usb::GenericStereoUac1Profile());
    PDEVICE_OBJECT pdo = bus.Plug(device);
    bus.Unplug(pdo);
    bus.Remove(pdo);
    pdo = bus.Plug(device);
    bus.Remove(pdo);
  }
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
  EXPECT_EQ(changes, (std::vector<BOOL>{TRUE, FALSE, TRUE, FALSE}));
  // Each counted notice raises one InputChange for the single listener.
  EXPECT_EQ(g_trace.size(), 4u);
  EXPECT_TRUE(UnregisterDeviceNotification(registration));
  EXPECT_TRUE(DestroyWindow(window));

  // Starts non-null to show that a failed registration on an invalid window writes null.
  HDEVNOTIFY none = reinterpret_cast<HDEVNOTIFY>(1);
  EXPECT_FALSE(func.DoRegisterDeviceInterface(reinterpret_cast<HWND>(0x7FFF0000), &none));
  EXPECT_EQ(none, nullptr);
}

}  // namespace
