// The monitor copy's window: a 1 x 1 tool window that hides itself, hears of
// USB device arrivals and, after one of the products arrives, tries once a
// second to see the visible application, starting it while it is missing.
#include "app/shell/usb_monitor2_dlg.h"

#include <dbt.h>
#include <usbiodef.h>

#include <cstddef>
#include <string>

#include "app/device/kvi_driver_func.h"
#include "app/device/registered_messages.h"
#include "app/resources/resource.h"
#include "app/shell/common/app_settings.h"
#include "app/shell/common/kv_log.h"
#include "app/shell/common/product_table.h"
#include "app/shell/common/system_helpers.h"

namespace {

// The interface name of a USB device's arrival record, read within the
// record's own size; false for any other notice.
bool UsbArrivalName(WPARAM event, LPARAM data, std::string* name) {
  if (event != DBT_DEVICEARRIVAL || data == 0) return false;
  const auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(data);
  if (header->dbch_devicetype != DBT_DEVTYP_DEVICEINTERFACE) return false;
  constexpr size_t kNameOffset = offsetof(DEV_BROADCAST_DEVICEINTERFACE_A, dbcc_name);
  if (header->dbch_size <= kNameOffset) return false;
  const auto* record = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_A*>(data);
  if (!IsEqualGUID(record->dbcc_classguid, GUID_DEVINTERFACE_USB_DEVICE)) return false;
  const char* text = record->dbcc_name;
  const size_t room = header->dbch_size - kNameOffset;
  size_t length = 0;
  while (length < room && text[length] != '\0') ++length;
  name->assign(text, length);
  return true;
}

}  // namespace

CUSBMonitor2Dlg::CUSBMonitor2Dlg(CWnd* parent) : CDialog(IDD_USB_MONITOR, parent), m_productCode(GetProductCode()) {}

CUSBMonitor2Dlg::~CUSBMonitor2Dlg() = default;

BOOL CUSBMonitor2Dlg::OnInitDialog() {
  CDialog::OnInitDialog();
  MoveWindow(0, 0, 1, 1, FALSE);
  ModifyStyleEx(WS_EX_APPWINDOW, WS_EX_TOOLWINDOW);
  SetWindowText(kMonitorWindowTitle);
  CKviDriverFunc().DoRegisterDeviceInterface(m_hWnd, &m_hDevNotify);
  return TRUE;
}

BOOL CUSBMonitor2Dlg::IsUIRunning() {
  const std::string title = CAppSettings::GetInstance()->GetProductTitle(m_productCode);
  return ::FindWindowA("#32770", title.c_str()) != nullptr;
}

LRESULT CUSBMonitor2Dlg::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_DEVICECHANGE:
      OnUsbDeviceChange(wParam, lParam);
      break;
    case WM_TIMER:
      if (wParam == kStartTimer) OnStartTimer();
      break;
    case WM_PAINT:
      ShowWindow(SW_HIDE);
      break;
    case WM_DESTROY:
      StopStartTimer();
      if (m_hDevNotify != nullptr) ::UnregisterDeviceNotification(m_hDevNotify);
      m_hDevNotify = nullptr;
      break;
    default:
      break;
  }
  return CDialog::WindowProc(message, wParam, lParam);
}

void CUSBMonitor2Dlg::OnUsbDeviceChange(WPARAM event, LPARAM data) {
  std::string name;
  if (!UsbArrivalName(event, data, &name)) return;
  int code = 0;
  if (!MapHardwareIdToProduct(&code, name.c_str()) || (code != 201 && code != 202)) return;
  StopStartTimer();
  m_productCode = code;
  m_timesForW7 = IsOsWindows7OrLater() ? kTriesFromWindows7 : 1;
  m_nTimer = SetTimer(kStartTimer, kStartPeriod, nullptr);
}

void CUSBMonitor2Dlg::OnStartTimer() {
  --m_timesForW7;
  KvLogLine("m_timesForW7(%d)\n", m_timesForW7);
  if (m_timesForW7 <= 0) StopStartTimer();
  const BOOL running = IsUIRunning();
  KvLogLine("isOrvaneUIRunning(%d)\n", running);
  if (running) {
    // The application is there: no more tries.
    m_timesForW7 = 0;
    StopStartTimer();
  } else {
    callOrvaneExe("-show_trayicon");
  }
}

void CUSBMonitor2Dlg::StopStartTimer() {
  if (m_nTimer == 0) return;
  KillTimer(kStartTimer);
  m_nTimer = 0;
}

BOOL callOrvaneExe(const char* arguments, WORD show) {
  char program[MAX_PATH] = {};
  const DWORD length = ::GetModuleFileNameA(nullptr, program, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return FALSE;
  std::string commandLine = "\"" + std::string(program) + "\"";
  if (arguments != nullptr && *arguments != '\0') commandLine += " " + std::string(arguments);
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = show;
  PROCESS_INFORMATION process{};
  if (!::CreateProcessA(program, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process)) {
    return FALSE;  // the monitor's next tick tries again
  }
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  return TRUE;
}
