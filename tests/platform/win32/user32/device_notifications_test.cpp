// Device notifications: registration checks, the broadcast records windows
// receive for the classes they registered, "device tree changed" for every
// top-level window, and a device plugged and pulled on the simulated bus
// while a program waits in its message loop.
#include <dbt.h>
#include <gtest/gtest.h>
#include <ksim/usb_bus.h>
#include <ksim/usb_profiles.h>
#include <usbiodef.h>

#include <cstddef>

#include "tests/support/user_fixture.h"

namespace {

using ktest::UserTest;

// A second interface class, used for an arrival that only the window registered for all classes
// should see.
constexpr GUID kAudioCategory = {0x6994AD04, 0x93EF, 0x11D0, {0xA3, 0xCC, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}};

// One WM_DEVICECHANGE as a window saw it. Category, Name and Size stay empty or zero when lParam
// carries no record, as with DBT_DEVNODES_CHANGED.
struct Received {
  WPARAM Event;
  GUID Category;
  std::string Name;
  DWORD Size;
};

// Records every WM_DEVICECHANGE, with a copy of its record.
UserTest::Handler Recorder(std::vector<Received>* into) {
  // Other messages return nullopt so they get default handling. A device change is answered with
  // TRUE and appended to *into in arrival order.
  return [into](HWND, UINT m, WPARAM w, LPARAM l) -> std::optional<LRESULT> {
    if (m != WM_DEVICECHANGE) return std::nullopt;
    Received r{w, {}, {}, 0};
    // The name is copied into a std::string, so the test can compare it after the handler has
    // returned.
    if (l != 0) {
      const auto* record = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_A*>(l);
      EXPECT_EQ(record->dbcc_devicetype, static_cast<DWORD>(DBT_DEVTYP_DEVICEINTERFACE));
      r.Category = record->dbcc_classguid;
      r.Name = record->dbcc_name;
      r.Size = record->dbcc_size;
    }
    into->push_back(r);
    return TRUE;
  };
}

// A device-interface filter for one class. dbcc_size is the full structure size; the registration
// test shrinks it to show that a short size is refused.
DEV_BROADCAST_DEVICEINTERFACE_A Filter(const GUID& category) {
  DEV_BROADCAST_DEVICEINTERFACE_A filter{};
  filter.dbcc_size = sizeof(filter);
  filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  filter.dbcc_classguid = category;
  return filter;
}

// Drains the calling thread's queue without blocking. Broadcasts reach a window only when its
// thread reads its queue, so the checks must come after this.
void Pump() {
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
}

class DeviceNotificationsTest : public UserTest {};

TEST_F(DeviceNotificationsTest, RegistrationIsChecked) {
  HWND window = MakeWindow("registrant");
  DEV_BROADCAST_DEVICEINTERFACE_A good = Filter(GUID_DEVINTERFACE_USB_DEVICE);
  DEV_BROADCAST_DEVICEINTERFACE_A shortFilter = good;
  // 8 bytes is smaller than the interface record, so registration must refuse it with
  // ERROR_INVALID_DATA.
  shortFilter.dbcc_size = 8;
  DEV_BROADCAST_HDR otherType{sizeof(DEV_BROADCAST_HDR), 2, 0};  // a volume
  // A handle filter whose dbch_handle is null names no opened device, hence ERROR_INVALID_HANDLE.
  DEV_BROADCAST_HANDLE onHandle{};
  onHandle.dbch_size = sizeof(onHandle);
  onHandle.dbch_devicetype = DBT_DEVTYP_HANDLE;
  struct Case {
    const char* name;
    HANDLE recipient;
    void* filter;
    DWORD flags;
    DWORD error;
  };
  const Case cases[] = {
      {"no filter", window, nullptr, DEVICE_NOTIFY_WINDOW_HANDLE, ERROR_INVALID_DATA},
      {"short filter", window, &shortFilter, DEVICE_NOTIFY_WINDOW_HANDLE, ERROR_INVALID_DATA},
      {"other device type", window, &otherType, DEVICE_NOTIFY_WINDOW_HANDLE, ERROR_INVALID_DATA},
      {"service recipient", window, &good, DEVICE_NOTIFY_SERVICE_HANDLE, ERROR_INVALID_PARAMETER},
      {"no such window", reinterpret_cast<HANDLE>(0x7FFF0000), &good, DEVICE_NOTIFY_WINDOW_HANDLE,
       ERROR_INVALID_WINDOW_HANDLE},
      {"no opened device", window, &onHandle, DEVICE_NOTIFY_WINDOW_HANDLE, ERROR_INVALID_HANDLE},
  };
  for (const Case& c : cases) {
    // Clearing the error first keeps a value left by the previous case from satisfying the check.
    SetLastError(0);
    EXPECT_EQ(RegisterDeviceNotificationA(c.recipient, c.filter, c.flags), nullptr) << c.name;
    EXPECT_EQ(GetLastError(), c.error) << c.name;
  }
  HDEVNOTIFY handle = RegisterDeviceNotificationA(window, &good, DEVICE_NOTIFY_WINDOW_HANDLE);
  ASSERT_NE(handle, nullptr);
  EXPECT_TRUE(UnregisterDeviceNotification(handle));
  // A handle is good for one unregistration only; the second call fails with ERROR_INVALID_HANDLE.
  EXPECT_FALSE(UnregisterDeviceNotification(handle));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_TRUE(DestroyWindow(window));
}

TEST_F(DeviceNotificationsTest, WindowsGetTheRecordsOfTheirClasses) {
  std::vector<Received> usb, all, child;
  HWND usbWindow = MakeWindow("usb", WS_OVERLAPPED, nullptr, Recorder(&usb));
  HWND allWindow = MakeWindow("all", WS_OVERLAPPED, nullptr, Recorder(&all));
  HWND childWindow = MakeWindow("child", WS_CHILD, allWindow, Recorder(&child));
  DEV_BROADCAST_DEVICEINTERFACE_A filter = Filter(GUID_DEVINTERFACE_USB_DEVICE);
  HDEVNOTIFY a = RegisterDeviceNotificationA(usbWindow, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
  // With DEVICE_NOTIFY_ALL_INTERFACE_CLASSES, the filter's class does not limit delivery, so this
  // window also gets the audio arrival.
  HDEVNOTIFY b = RegisterDeviceNotificationA(allWindow, &filter, DEVICE_NOTIFY_ALL_INTERFACE_CLASSES);
  const std::string usbName = "\\\\?\\USB#VID_0D8C&PID_0102#5&0&0&1#{a5dcbf10-6530-11d2-901f-00c04fb951ed}";
  w32sim::BroadcastInterfaceArrival(GUID_DEVINTERFACE_USB_DEVICE, usbName);
  w32sim::BroadcastInterfaceArrival(kAudioCategory, "\\\\?\\audio");
  w32sim::BroadcastDeviceTreeChanged();
  // Unregistering before the removal is broadcast means the USB window must not see that removal.
  UnregisterDeviceNotification(a);
  w32sim::BroadcastInterfaceRemoval(GUID_DEVINTERFACE_USB_DEVICE, usbName);
  EXPECT_TRUE(usb.empty());  // nothing reaches a window before its thread reads its queue
  Pump();

  ASSERT_EQ(usb.size(), 2u);  // its class, then the tree change; not after unregistering
  EXPECT_EQ(usb[0].Event, static_cast<WPARAM>(DBT_DEVICEARRIVAL));
  EXPECT_EQ(usb[0].Category, GUID_DEVINTERFACE_USB_DEVICE);
  EXPECT_EQ(usb[0].Name, usbName);
  // The record size is the offset of dbcc_name plus the name and its terminator. For example, a
  // 10-character name would give that offset plus 11.
  EXPECT_EQ(usb[0].Size, offsetof(DEV_BROADCAST_DEVICEINTERFACE_A, dbcc_name) + usbName.size() + 1);
  EXPECT_EQ(usb[1].Event, static_cast<WPARAM>(DBT_DEVNODES_CHANGED));
  // allWindow sees the USB arrival, the audio arrival, the tree change and the USB removal, at
  // indices 0 to 3.
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all[1].Category, kAudioCategory);
  EXPECT_EQ(all[3].Event, static_cast<WPARAM>(DBT_DEVICEREMOVECOMPLETE));
  EXPECT_EQ(all[3].Name, usbName);
  EXPECT_TRUE(child.empty());  // broadcasts go to top-level windows
  UnregisterDeviceNotification(b);
  EXPECT_TRUE(DestroyWindow(usbWindow));
  EXPECT_TRUE(DestroyWindow(allWindow));
  // The child went with its parent's destruction.
  EXPECT_FALSE(IsWindow(childWindow));
}

// Shared by the test and the program thread. ready is a manual-reset event set once registration
// is done. received is written only by the program thread and read after it has been joined.
struct Program {
  HANDLE ready;
  std::vector<Received> received;
};

DWORD WINAPI ProgramWaitingInItsLoop(LPVOID context) {
  auto* program = static_cast<Program*>(context);
  HWND window = UserTest::MakeWindow("program", WS_OVERLAPPED, nullptr, Recorder(&program->received));
  DEV_BROADCAST_DEVICEINTERFACE_A filter = Filter(GUID_DEVINTERFACE_USB_DEVICE);
  HDEVNOTIFY handle = RegisterDeviceNotificationA(window, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
  // Signalled only after registering, so no bus event can come before the window is registered.
  SetEvent(program->ready);
  MSG msg;
  while (GetMessageA(&msg, nullptr, 0, 0) > 0) DispatchMessageA(&msg);
  UnregisterDeviceNotification(handle);
  DestroyWindow(window);
  return 0;
}

TEST_F(DeviceNotificationsTest, PlugAndPullOnTheBusReachAProgramInItsMessageLoop) {
  // The event starts unsignalled, so the wait below blocks until the thread signals it.
  Program program{CreateEventA(nullptr, TRUE, FALSE, nullptr), {}};
  DWORD id = 0;
  HANDLE thread = CreateThread(nullptr, 0, ProgramWaitingInItsLoop, &program, 0, &id);
  WaitForSingleObject(program.ready, INFINITE);
  {
    // The bus lives in its own block, so it is destroyed before the quit is posted.
    ksim::usb::Bus bus;
    auto device = std::make_shared<ksim::usb::SimDevice>(ksim::usb::GenericStereoUac1Profile());
    PDEVICE_OBJECT pdo = bus.Plug(device);
    bus.Unplug(pdo);
    bus.Remove(pdo);
    bus.Remove(bus.Plug(device));  // plugged back, then gone for good
  }
  PostThreadMessageA(id, WM_QUIT, 0, 0);
  // Joining the thread before reading program.received means its writes are complete by then.
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  CloseHandle(program.ready);

  std::vector<std::pair<WPARAM, std::string>> events;
  for (const Received& r : program.received) events.emplace_back(r.Event, r.Name);
  // Each plug-and-remove cycle yields an arrival, a tree change, a removal and another tree
  // change: 2 cycles × 4 = 8.
  ASSERT_EQ(events.size(), 8u);
  EXPECT_EQ(events[0].first, static_cast<WPARAM>(DBT_DEVICEARRIVAL));
  EXPECT_EQ(events[0].second.rfind("\\\\?\\USB#VID_", 0), 0u) << events[0].second;
  EXPECT_NE(events[0].second.find("#{a5dcbf10-6530-11d2-901f-00c04fb951ed}"), std::string::npos);
  EXPECT_EQ(events[1], std::make_pair(static_cast<WPARAM>(DBT_DEVNODES_CHANGED), std::string()));
  EXPECT_EQ(events[2], std::make_pair(static_cast<WPARAM>(DBT_DEVICEREMOVECOMPLETE), events[0].second));
  EXPECT_EQ(events[3].first, static_cast<WPARAM>(DBT_DEVNODES_CHANGED));
  EXPECT_EQ(events[4], events[0]);  // the same device back under the same name
  // Index 6 is the second removal, which should match the first one at index 2.
  EXPECT_EQ(events[6], events[2]);
}

}  // namespace
