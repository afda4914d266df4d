// CUSBMonitor2Dlg: the window of the hidden monitor copy ("-usb_monitor").
// It waits for a device of the product table to be plugged in and, while
// the visible application is missing, starts it with "-show_trayicon" so
// that the user gets the tray icon without starting anything.
#pragma once
#include <afxwin.h>

#include "app/device/device_detect.h"

class CUSBMonitor2Dlg : public CDialog {
 public:
  static constexpr UINT_PTR kStartTimer = 2096;
  static constexpr UINT kStartPeriod = 1000;  // ms between start attempts
  static constexpr int kTriesFromWindows7 = 10;

  explicit CUSBMonitor2Dlg(CWnd* parent = nullptr);
  ~CUSBMonitor2Dlg() override;

  // A dialog titled with the product title of the device that arrived
  // (before any arrival: this copy's own product) exists. The monitor copy
  // never learns its product at start, so the plain title would miss the
  // second product's running application and start surplus copies.
  BOOL IsUIRunning();

 protected:
  BOOL OnInitDialog() override;
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

 private:
  // A product's arrival (re)starts the tries; other notices are ignored.
  void OnUsbDeviceChange(WPARAM event, LPARAM data);
  void OnStartTimer();
  void StopStartTimer();

  // Held, never polled: the monitor copy only watches for arrivals; the
  // visible copy sees a removal itself and ends after its own checks.
  CDeviceDetect m_deviceDetect;
  UINT_PTR m_nTimer = 0;
  int m_timesForW7 = 0;
  HDEVNOTIFY m_hDevNotify = nullptr;
  int m_productCode;  // of the device that arrived last
};

// Starts this program with `arguments`: the program file by name and a
// command line with the path quoted, so a path with spaces cannot start
// another program. FALSE when it could not be started.
BOOL callOrvaneExe(const char* arguments, WORD show = SW_SHOWNORMAL);
