// The monitor copy's window: its shape as other copies find it, and the
// start attempts after a product's arrival on the virtual clock (launches
// counted with their command lines): ten a second apart from Windows 7,
// one before it, none for other devices, stopping when the application's
// window appears, whose title follows the product that arrived; a real plug
// on the simulated bus, and the modal run the monitor copy lives in.
#include "app/shell/usb_monitor2_dlg.h"

#include <dbt.h>
#include <gtest/gtest.h>
#include <ksim/usb_bus.h>
#include <ksim/usb_profiles.h>
#include <usbiodef.h>
#include <w32sim/machine.h>
#include <w32sim/processes.h>
#include <w32sim/user.h>

#include <cstddef>
#include <cstring>
#include <memory>
#include <string>

#include "app/resources/app_resources.h"
#include "app/resources/resource.h"
#include "app/shell/common/app_settings.h"
#include "app/shell/common/product_table.h"
#include "tests/app/support/app_files_fixture.h"
#include "tests/app/support/pump.h"

namespace {

// The titles the monitor looks for. kTreskTitle belongs to the product with PID 2C5A, and
// kMarloTitle to the one with PIDs 2C41 and 2C47, as the tests below pair them.
constexpr char kMarloTitle[] = "Pelion Marlo Audio Center";
constexpr char kTreskTitle[] = "Pelion Tresk Audio Center";
// The exact command line every launch must carry: the program path in quotes, then the tray-icon
// switch.
const std::string kStartLine = std::string("\"") + apptest::kProgramPath + "\" -show_trayicon";

// Builds an interface name shaped like the ones the system broadcasts. For example,
// UsbName("VID_7E21&PID_2C41") gives \\?\USB#VID_7E21&PID_2C41#5&0&0&1#{…}, with the USB device
// interface class in braces.
std::string UsbName(const char* ids) {
  return std::string("\\\\?\\USB#") + ids + "#5&0&0&1#{a5dcbf10-6530-11d2-901f-00c04fb951ed}";
}

class UsbMonitorTest : public apptest::AppFilesTest {
 protected:
  // Loaded once for the suite, so every test can create dialogs from IDD_USB_MONITOR.
  static void SetUpTestSuite() { ASSERT_TRUE(AddAppResources(nullptr)); }
  void SetUp() override {
    AppFilesTest::SetUp();
    SetProductCode(0);  // the monitor copy runs no device check
    w32sim::ClearLaunchRequests();
    // These baselines are taken after the base setup, so TearDown blames a test only for windows,
    // timers and device notifications it left itself.
    windows_ = w32sim::LiveWindowCount();
    timers_ = w32sim::LiveTimerCount();
    registrations_ = w32sim::DeviceNotificationCount();
  }
  void TearDown() override {
    // The application windows made by ShowApplication are destroyed and freed before the counts
    // are compared.
    for (CDialog* ui : uis_) {
      ui->DestroyWindow();
      delete ui;
    }
    // Lets the messages of the destroyed windows run before the leak counts are read.
    apptest::Pump();
    CWnd::DeleteTempMap();
    EXPECT_EQ(w32sim::LiveWindowCount(), windows_) << "a window was left";
    EXPECT_EQ(w32sim::LiveTimerCount(), timers_) << "a timer was left";
    EXPECT_EQ(w32sim::DeviceNotificationCount(), registrations_) << "a device notification was left";
    w32sim::ClearLaunchRequests();
    SetProductCode(0);
    AppFilesTest::TearDown();
  }
  // Launches recorded since the last ClearLaunchRequests.
  static size_t Launches() { return w32sim::LaunchRequests().size(); }
  // The visible application's window: a dialog with the product's title.
  void ShowApplication(const char* title) {
    // The monitor's template is reused only to get a window whose title can be set. uis_ owns the
    // dialog, and TearDown destroys it.
    auto* ui = new CDialog(IDD_USB_MONITOR);
    ASSERT_TRUE(ui->Create(IDD_USB_MONITOR));
    ui->SetWindowText(title);
    uis_.push_back(ui);
  }
  // Pumps after the broadcast, so the monitor has handled WM_DEVICECHANGE before the caller checks
  // timers or launches.
  static void Arrive(const std::string& name, const GUID& category = GUID_DEVINTERFACE_USB_DEVICE) {
    w32sim::BroadcastInterfaceArrival(category, name);
    apptest::Pump();
  }

 private:
  std::vector<CDialog*> uis_;
  size_t windows_ = 0, timers_ = 0, registrations_ = 0;
};

// The monitor is found by dialog class and title, sits at 0,0 with a size of 1×1, is a tool window
// rather than an app window, registers for device notifications once, and stays hidden even after
// SW_SHOW.
TEST_F(UsbMonitorTest, AOnePixelToolWindowThatOtherCopiesFindAndThatHidesItself) {
  // Taken before Create, so the +1 below counts only the monitor's own registration.
  const size_t registrations = w32sim::DeviceNotificationCount();
  CUSBMonitor2Dlg monitor;
  ASSERT_TRUE(monitor.Create(IDD_USB_MONITOR));
  EXPECT_EQ(FindWindowA("#32770", "PelionMarloMonitor"), monitor.m_hWnd);
  RECT rect;
  GetWindowRect(monitor.m_hWnd, &rect);
  EXPECT_EQ(rect.left, 0);
  EXPECT_EQ(rect.top, 0);
  EXPECT_EQ(rect.right, 1);
  EXPECT_EQ(rect.bottom, 1);
  const DWORD exStyle = monitor.GetExStyle();
  EXPECT_TRUE(exStyle & WS_EX_TOOLWINDOW);
  EXPECT_FALSE(exStyle & WS_EX_APPWINDOW);
  EXPECT_EQ(w32sim::DeviceNotificationCount(), registrations + 1);
  monitor.ShowWindow(SW_SHOW);
  monitor.UpdateWindow();
  apptest::Pump();
  EXPECT_FALSE(monitor.IsWindowVisible());
  EXPECT_TRUE(monitor.DestroyWindow());
}

// Expected launches per Windows version and device: ten on Windows 7 and 8, one on Vista and XP,
// and none for another vendor id or another interface class. Lower-case ids still match.
TEST_F(UsbMonitorTest, StartAttemptsAfterAnArrival) {
  const struct {
    const char* what;
    w32sim::WindowsVersion version;
    std::string name;
    GUID category;
    size_t launches;
  } cases[] = {
      {"first product, Windows 7", w32sim::WindowsVersion::Seven, UsbName("VID_7E21&PID_2C41"),
       GUID_DEVINTERFACE_USB_DEVICE, 10},
      {"second id, lower case, Windows 8", w32sim::WindowsVersion::Eight, UsbName("vid_7e21&pid_2c47"),
       GUID_DEVINTERFACE_USB_DEVICE, 10},
      {"second product, Vista", w32sim::WindowsVersion::Vista, UsbName("VID_7E21&PID_2C5A"),
       GUID_DEVINTERFACE_USB_DEVICE, 1},
      {"first product, XP", w32sim::WindowsVersion::XP, UsbName("VID_7E21&PID_2C41"), GUID_DEVINTERFACE_USB_DEVICE,
       1},
      {"another device", w32sim::WindowsVersion::Seven, UsbName("VID_1234&PID_2C41"), GUID_DEVINTERFACE_USB_DEVICE,
       0},
      {"another interface class", w32sim::WindowsVersion::Seven, UsbName("VID_7E21&PID_2C41"), GUID_NULL, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The version is set before this case's monitor exists.
    w32sim::SetWindowsVersion(c.version);
    w32sim::ClearLaunchRequests();
    CUSBMonitor2Dlg monitor;
    ASSERT_TRUE(monitor.Create(IDD_USB_MONITOR));
    // Taken after Create, so the final check shows that the start timer is gone.
    const size_t timers = w32sim::LiveTimerCount();
    Arrive(c.name, c.category);
    apptest::PumpFor(950);
    EXPECT_EQ(Launches(), 0u);  // the first attempt is a second after the arrival
    // By 1050 ms the first attempt has happened. The min keeps zero-launch cases at zero.
    apptest::PumpFor(100);
    EXPECT_EQ(Launches(), std::min<size_t>(c.launches, 1));
    // Fifteen more seconds covers ten attempts a second apart, the last near 10 s, with room to
    // spare.
    apptest::PumpFor(15000);
    const std::vector<w32sim::LaunchRequest> launches = w32sim::LaunchRequests();
    EXPECT_EQ(launches.size(), c.launches);
    for (const w32sim::LaunchRequest& l : launches) {
      EXPECT_EQ(l.call, "CreateProcess");
      EXPECT_EQ(l.file, apptest::kProgramPath);
      EXPECT_EQ(l.commandLine, kStartLine);
      EXPECT_EQ(l.show, SW_SHOWNORMAL);
    }
    EXPECT_EQ(w32sim::LiveTimerCount(), timers);  // the tries ran out: no timer left
    EXPECT_TRUE(monitor.DestroyWindow());
  }
}

TEST_F(UsbMonitorTest, AttemptsStopWhenTheApplicationsWindowAppears) {
  CUSBMonitor2Dlg monitor;
  ASSERT_TRUE(monitor.Create(IDD_USB_MONITOR));
  const size_t timers = w32sim::LiveTimerCount();
  Arrive(UsbName("VID_7E21&PID_2C41"));
  // Attempts come at 1, 2 and 3 s, so there are three by now.
  apptest::PumpFor(3000);
  ASSERT_EQ(Launches(), 3u);
  ShowApplication(kMarloTitle);  // the third copy came up
  apptest::PumpFor(1000);
  EXPECT_EQ(w32sim::LiveTimerCount(), timers);  // stopped at the tick that saw it
  apptest::PumpFor(10000);
  // No launch follows once the Marlo window exists.
  EXPECT_EQ(Launches(), 3u);

  // Plugged in while the application runs: one look, nothing started.
  Arrive(UsbName("VID_7E21&PID_2C47"));
  // PID 2C47 has the Marlo title, which is already shown. A timer is still armed for one look,
  // then killed at its first tick, and the launch count stays at three.
  EXPECT_EQ(w32sim::LiveTimerCount(), timers + 1);
  apptest::PumpFor(1000);
  EXPECT_EQ(w32sim::LiveTimerCount(), timers);
  apptest::PumpFor(10000);
  EXPECT_EQ(Launches(), 3u);
  EXPECT_TRUE(monitor.DestroyWindow());
}

TEST_F(UsbMonitorTest, TheTitleLookedForIsTheArrivedProducts) {
  // The Tresk window exists before the monitor is created.
  ShowApplication(kTreskTitle);
  CUSBMonitor2Dlg monitor;
  ASSERT_TRUE(monitor.Create(IDD_USB_MONITOR));
  // The second product's application runs: nothing to start.
  Arrive(UsbName("VID_7E21&PID_2C5A"));
  apptest::PumpFor(12000);
  EXPECT_EQ(Launches(), 0u);
  // After 2C5A arrives, the Tresk window counts as its application running.
  EXPECT_TRUE(monitor.IsUIRunning());
  // The first product's application does not.
  Arrive(UsbName("VID_7E21&PID_2C41"));
  // Right after the 2C41 arrival, IsUIRunning already answers for that product. It is false
  // because only the Tresk window exists.
  EXPECT_FALSE(monitor.IsUIRunning());
  apptest::PumpFor(12000);
  // With no Marlo window, all ten attempts run.
  EXPECT_EQ(Launches(), 10u);
  EXPECT_TRUE(monitor.DestroyWindow());
}

TEST_F(UsbMonitorTest, ASecondArrivalRestartsTheCount) {
  CUSBMonitor2Dlg monitor;
  ASSERT_TRUE(monitor.Create(IDD_USB_MONITOR));
  Arrive(UsbName("VID_7E21&PID_2C41"));
  apptest::PumpFor(4000);
  // Attempts came at 1, 2, 3 and 4 s.
  ASSERT_EQ(Launches(), 4u);
  Arrive(UsbName("VID_7E21&PID_2C41"));
  apptest::PumpFor(20000);
  // The second arrival restarts the count: 4 + 10 = 14.
  EXPECT_EQ(Launches(), 14u);
  // Removals and other notices are not arrivals.
  w32sim::BroadcastInterfaceRemoval(GUID_DEVINTERFACE_USB_DEVICE, UsbName("VID_7E21&PID_2C41"));
  w32sim::BroadcastDeviceTreeChanged();
  apptest::Pump();
  // Three more seconds without a new launch show that neither notice armed the timer.
  apptest::PumpFor(3000);
  EXPECT_EQ(Launches(), 14u);
  EXPECT_TRUE(monitor.DestroyWindow());
}

// A record is read only within its own size: a name cut short by the size
// is classified as cut, and records too short for a name are ignored.
TEST_F(UsbMonitorTest, TheArrivalRecordIsReadWithinItsSize) {
  CUSBMonitor2Dlg monitor;
  ASSERT_TRUE(monitor.Create(IDD_USB_MONITOR));
  const size_t timers = w32sim::LiveTimerCount();
  // Where the name begins in the record. The sizes below are measured from the record's start.
  constexpr size_t kNameOffset = offsetof(DEV_BROADCAST_DEVICEINTERFACE_A, dbcc_name);
  const std::string id = "VID_7E21&PID_2C41";  // sent without its terminator
  const struct {
    const char* what;
    WPARAM event;
    DWORD type;
    size_t size;
    bool starts;
  } cases[] = {
      {"the whole name", DBT_DEVICEARRIVAL, DBT_DEVTYP_DEVICEINTERFACE, kNameOffset + id.size(), true},
      {"a cut name", DBT_DEVICEARRIVAL, DBT_DEVTYP_DEVICEINTERFACE, kNameOffset + 12, false},
      {"no name", DBT_DEVICEARRIVAL, DBT_DEVTYP_DEVICEINTERFACE, kNameOffset, false},
      {"a header only", DBT_DEVICEARRIVAL, DBT_DEVTYP_DEVICEINTERFACE, sizeof(DEV_BROADCAST_HDR), false},
      {"a volume", DBT_DEVICEARRIVAL, 2, kNameOffset + id.size(), false},
      {"a removal", DBT_DEVICEREMOVECOMPLETE, DBT_DEVTYP_DEVICEINTERFACE, kNameOffset + id.size(), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The buffer is filled with 'X' past the id, so a read beyond dbcc_size would see no
    // terminator.
    std::vector<char> bytes(kNameOffset + id.size() + 64, 'X');
    DEV_BROADCAST_DEVICEINTERFACE_A header{};
    header.dbcc_size = static_cast<DWORD>(c.size);
    header.dbcc_devicetype = c.type;
    header.dbcc_classguid = GUID_DEVINTERFACE_USB_DEVICE;
    // Only the header part is copied. The id follows with no terminator.
    std::memcpy(bytes.data(), &header, kNameOffset);
    std::memcpy(bytes.data() + kNameOffset, id.data(), id.size());
    monitor.SendMessage(WM_DEVICECHANGE, c.event, reinterpret_cast<LPARAM>(bytes.data()));
    // A start shows as exactly one extra timer.
    EXPECT_EQ(w32sim::LiveTimerCount(), timers + (c.starts ? 1 : 0));
    // Stops any armed start timer, so the next case begins from the same count.
    monitor.KillTimer(CUSBMonitor2Dlg::kStartTimer);
  }
  // An arrival with a null record must not arm a timer.
  monitor.SendMessage(WM_DEVICECHANGE, DBT_DEVICEARRIVAL, 0);
  EXPECT_EQ(w32sim::LiveTimerCount(), timers);
  EXPECT_TRUE(monitor.DestroyWindow());
}

TEST_F(UsbMonitorTest, ARealPlugOfTheSecondProductStartsItsApplication) {
  CUSBMonitor2Dlg monitor;
  ASSERT_TRUE(monitor.Create(IDD_USB_MONITOR));
  ksim::usb::DeviceProfile profile = ksim::usb::GenericStereoUac1Profile();
  // Bytes 8–11 of a USB device descriptor are idVendor and idProduct, little-endian.
  profile.device[8] = 0x21, profile.device[9] = 0x7E;    // idVendor
  profile.device[10] = 0x5A, profile.device[11] = 0x2C;  // idProduct
  ASSERT_EQ(profile.VendorId(), 0x7E21);
  ASSERT_EQ(profile.ProductId(), 0x2C5A);
  {
    ksim::usb::Bus bus;
    PDEVICE_OBJECT pdo = bus.Plug(std::make_shared<ksim::usb::SimDevice>(profile));
    apptest::Pump();
    // Attempts come at 1 and 2 s after the plug.
    apptest::PumpFor(2000);
    EXPECT_EQ(Launches(), 2u);
    // 2C5A is the product whose application title is Tresk.
    ShowApplication(kTreskTitle);
    apptest::PumpFor(1000);
    // The device is unplugged and removed inside the scope, before the bus is destroyed.
    bus.Unplug(pdo);
    bus.Remove(pdo);
  }
  apptest::PumpFor(10000);
  // The tick that saw the Tresk window stopped the attempts, so none follow the unplug.
  EXPECT_EQ(Launches(), 2u);
  EXPECT_TRUE(monitor.DestroyWindow());
}

// The monitor copy's life: a modal run that ends when another copy closes
// its window.
TEST_F(UsbMonitorTest, TheModalRunEndsWhenItsWindowIsClosed) {
  // Static because the timer callbacks are captureless lambdas converted to TIMERPROC, which
  // cannot capture.
  static bool hidden;
  hidden = false;
  CUSBMonitor2Dlg monitor;
  // Fires at 500 ms inside the modal loop. It records whether the monitor hid itself, then
  // broadcasts an arrival.
  const UINT_PTR plug = SetTimer(nullptr, 0, 500, [](HWND, UINT, UINT_PTR id, DWORD) {
    KillTimer(nullptr, id);
    HWND window = FindWindowA("#32770", "PelionMarloMonitor");
    hidden = window != nullptr && !IsWindowVisible(window);
    w32sim::BroadcastInterfaceArrival(GUID_DEVINTERFACE_USB_DEVICE, UsbName("VID_7E21&PID_2C41"));
  });
  // At 15 s the monitor is sent WM_CLOSE, which ends DoModal with IDCANCEL.
  const UINT_PTR close = SetTimer(nullptr, 0, 15000, [](HWND, UINT, UINT_PTR id, DWORD) {
    KillTimer(nullptr, id);
    PostMessageA(FindWindowA("#32770", "PelionMarloMonitor"), WM_CLOSE, 0, 0);
  });
  ASSERT_NE(plug, 0u);
  ASSERT_NE(close, 0u);
  EXPECT_EQ(monitor.DoModal(), IDCANCEL);
  EXPECT_TRUE(hidden);
  // The ten attempts run from about 1.5 s to 10.5 s, all before the close.
  EXPECT_EQ(Launches(), 10u);
  EXPECT_EQ(FindWindowA("#32770", "PelionMarloMonitor"), nullptr);
}

}  // namespace
