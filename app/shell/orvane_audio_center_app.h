// COrvaneAudioCenterApp: the application object. The first command-line
// argument picks the role of this copy: the visible application (single
// instance, tray icon, hidden main window), "-show_trayicon" (the same,
// started by the monitor copy, silent when a copy runs), "-usb_monitor" (the
// hidden device monitor), "-uninstall" (clean-up before removal) or
// "HiFiMode" (toggle the Hi-Fi mode once). ExitInstance releases the
// process-wide singletons in a fixed order.
#pragma once
#include <afxwin.h>

#include <string>

class COrvaneAudioCenterApp : public CWinApp {
  DECLARE_MESSAGE_MAP()

 public:
  // Named objects and windows other copies meet.
  static constexpr const char* kMonitorMutexName = "KV_USB_MONITOR";
  static constexpr const char* kDialogClass = "#32770";
  static constexpr UINT kCloseForUninstallCommand = 32900;
  static constexpr DWORD kCloseWaitMilliseconds = 2000;

  COrvaneAudioCenterApp();
  ~COrvaneAudioCenterApp() override;

  BOOL InitInstance() override;
  int ExitInstance() override;
  // Help requests (F1) have no effect.
  void WinHelp(DWORD_PTR data, UINT command = 0) override;

  // The first argument of a command line (the part after the program's
  // name), quotes removed.
  static std::string FirstArgument(LPCSTR commandLine);
  static std::string GetLangString(const std::string& key);

  // Starts a copy of this program with "-usb_monitor".
  void InvokeKvUsbMonitor();
  // Starts the HID watcher when the product is 201 and `flag` is set.
  void InvokeWatchHID(int flag);
  // No device: the plug-in message, once while any copy holds the title mutex.
  void ShowPlugInDeviceMessage();
  // Uninstall steps: the monitor copy's window closed, the running copy
  // ended (1 when there was one), this user's settings folder removed.
  void CloseMonitorWindow();
  int CloseRunningApplication();
  void DeleteUserDataFolders();

  const std::string& GetProductTitle() const { return m_strProductTitle; }
  const std::string& GetDeviceName() const { return m_strDeviceName; }
  const std::string& GetCompanyFolderName() const { return m_strCompanyFolder; }

 protected:
  // The visible role's main window, made modeless and hidden.
  virtual CWnd* CreateMainWindow();

 private:
  // Title, program paths, per-user settings file and skin settings.
  void InitPathsAndSettings();
  void LoadLanguage();

  std::string m_strDeviceName = "Kelvra Audio";
  std::string m_strCompanyFolder = "ORVANE";
  std::string m_strProductTitle = "Pelion Marlo Audio Center";
  BOOL m_bUninstall = FALSE;
  ULONG_PTR m_gdiplusToken = 0;
  BOOL m_bGdiplusStarted = FALSE;
  BOOL m_bComInitialized = FALSE;
};

// Deletes the files directly in `folder` (not its sub-folders).
void DeleteUnusedFiles(const std::string& folder);
