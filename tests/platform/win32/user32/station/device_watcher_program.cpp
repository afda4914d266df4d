// A program of kestrel-host that watches a device: it uses the machine at the
// socket it is given (and makes no call to join the window station), opens
// the device interface path it is given, registers its window "device
// watcher" for notices on that handle and on the interface's category, says
// "ready", and reports what WM_DEVICECHANGE brings: "handle removed" when the
// record names its handle, "interface removed NAME" for the category. It ends
// after the handle's notice; the exit code names the step that failed.
#include <dbt.h>
#include <ks.h>
#include <ksmedia.h>
#include <windows.h>
#include <w32sim/machine.h>

#include <cstdio>
#include <cstring>

namespace {

HANDLE g_device = INVALID_HANDLE_VALUE;

LRESULT CALLBACK Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_DEVICECHANGE && wParam == DBT_DEVICEREMOVECOMPLETE && lParam != 0) {
    const auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(lParam);
    if (header->dbch_devicetype == DBT_DEVTYP_HANDLE &&
        reinterpret_cast<const DEV_BROADCAST_HANDLE*>(lParam)->dbch_handle == g_device) {
      std::puts("handle removed");
      PostQuitMessage(0);
    } else if (header->dbch_devicetype == DBT_DEVTYP_DEVICEINTERFACE) {
      std::printf("interface removed %s\n", reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_A*>(lParam)->dbcc_name);
    }
    std::fflush(stdout);
    return TRUE;
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  w32sim::SetProcessId(0x2300);
  if (!w32sim::UseHostMachine(argv[1])) return 10;
  g_device = CreateFileA(argv[2], GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (g_device == INVALID_HANDLE_VALUE) return 11;
  WNDCLASSA wc{};
  wc.lpfnWndProc = Proc;
  wc.lpszClassName = "DeviceWatcher";
  if (RegisterClassA(&wc) == 0) return 12;
  HWND window = CreateWindowExA(0, "DeviceWatcher", "device watcher", WS_OVERLAPPED, 0, 0, 10, 10, nullptr, nullptr,
                                nullptr, nullptr);
  if (window == nullptr) return 13;
  DEV_BROADCAST_HANDLE onHandle{};
  onHandle.dbch_size = sizeof onHandle;
  onHandle.dbch_devicetype = DBT_DEVTYP_HANDLE;
  onHandle.dbch_handle = g_device;
  HDEVNOTIFY handleNotice = RegisterDeviceNotificationA(window, &onHandle, DEVICE_NOTIFY_WINDOW_HANDLE);
  DEV_BROADCAST_DEVICEINTERFACE_A onCategory{};
  onCategory.dbcc_size = sizeof onCategory;
  onCategory.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  onCategory.dbcc_classguid = KSCATEGORY_AUDIO;
  HDEVNOTIFY categoryNotice = RegisterDeviceNotificationA(window, &onCategory, DEVICE_NOTIFY_WINDOW_HANDLE);
  if (handleNotice == nullptr || categoryNotice == nullptr) return 14;
  std::puts("ready");
  std::fflush(stdout);
  MSG msg;
  while (GetMessageA(&msg, nullptr, 0, 0) > 0) DispatchMessageA(&msg);
  UnregisterDeviceNotification(handleNotice);
  UnregisterDeviceNotification(categoryNotice);
  CloseHandle(g_device);
  DestroyWindow(window);
  w32sim::UseInProcessMachine();
  return 0;
}
