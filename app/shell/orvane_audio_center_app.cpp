// Start-up by role and the fixed order of shut-down. Other copies are started
// by the program file's name with a quoted command line, the running copy is
// only waited for (not controlled), and uninstall removes every profile's
// settings folder, never through a link a user planted.
#include "app/shell/orvane_audio_center_app.h"

#include <gdiplus.h>
#include <objbase.h>
#include <shellapi.h>

#include <cstdlib>
#include <string>

#include "app/device/app_mode.h"
#include "app/device/dev_event_instance.h"
#include "app/device/driver_instance2.h"
#include "app/device/driver_monitor.h"
#include "app/device/mixer_support.h"
#include "app/device/product_check.h"
#include "app/device/registered_messages.h"
#include "app/device/tarnel_func.h"
#include "app/pages/voip/voip_app_list.h"
#include "app/resources/resource.h"
#include "app/shell/common/app_settings.h"
#include "app/shell/common/kv_log.h"
#include "app/shell/common/music_handler.h"
#include "app/shell/common/product_table.h"
#include "app/shell/common/system_helpers.h"
#include "app/shell/orvane_audio_center_dlg.h"
#include "app/shell/skin/layered_button.h"
#include "app/shell/skin/skin_button.h"
#include "app/shell/usb_monitor2_dlg.h"


namespace {

constexpr char kArgShowTrayIcon[] = "-show_trayicon";
constexpr char kArgUsbMonitor[] = "-usb_monitor";
constexpr char kArgUninstall[] = "-uninstall";
constexpr char kArgHiFiMode[] = "HiFiMode";
constexpr char kWatchHidProgram[] = "Kestreleye.exe";

std::string ProgramFilePath() {
  char path[MAX_PATH] = {};
  const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
  return length > 0 && length < MAX_PATH ? std::string(path, length) : std::string();
}

// The profiles uninstall leaves alone ("\\." also drops "." and "..").
bool IsSharedProfile(const std::string& path) {
  for (const char* name : {"All Users", "Default User", "LocalService", "NetworkService", "\\."}) {
    const size_t at = path.find(name);
    if (at != std::string::npos && at > 0) return true;
  }
  return false;
}

// True when `from` or a folder below it on the way to `to` is a reparse point.
bool PassesThroughLink(const std::string& from, const std::string& to) {
  for (size_t end = from.size(); end != std::string::npos; end = to.find('\\', end + 1)) {
    const DWORD attributes = GetFileAttributesA(to.substr(0, end).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return true;
  }
  return false;
}

// Folder paths end with a backslash; Win32 calls on the folder itself take it without.
std::string WithoutTrailingSlash(std::string path) {
  while (path.size() > 3 && path.back() == '\\') path.pop_back();
  return path;
}

HANDLE g_monitorMutex = nullptr;  // held until the process ends
HANDLE g_titleMutex = nullptr;

}  // namespace

BEGIN_MESSAGE_MAP(COrvaneAudioCenterApp, CWinApp)
  ON_COMMAND(ID_HELP, &CWinApp::OnHelp)
END_MESSAGE_MAP()

COrvaneAudioCenterApp::COrvaneAudioCenterApp() = default;

COrvaneAudioCenterApp::~COrvaneAudioCenterApp() {
  // Closed for the in-process tests, which make and end application objects
  // in one process; the program's own object ends with its process anyway.
  for (HANDLE* mutex : {&g_monitorMutex, &g_titleMutex}) {
    if (*mutex != nullptr) CloseHandle(*mutex);
    *mutex = nullptr;
  }
}

void COrvaneAudioCenterApp::WinHelp(DWORD_PTR, UINT) {}

std::string COrvaneAudioCenterApp::FirstArgument(LPCSTR commandLine) {
  if (commandLine == nullptr) return {};
  std::string text = commandLine;
  size_t start = text.find_first_not_of(" \t");
  if (start == std::string::npos) return {};
  if (text[start] == '"') {
    const size_t end = text.find('"', start + 1);
    return text.substr(start + 1, end == std::string::npos ? std::string::npos : end - start - 1);
  }
  const size_t end = text.find_first_of(" \t", start);
  return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

std::string COrvaneAudioCenterApp::GetLangString(const std::string& key) {
  return CAppSettings::GetInstance()->GetLangString(key);
}

void COrvaneAudioCenterApp::InitPathsAndSettings() {
  CAppSettings* settings = CAppSettings::GetInstance();
  // The title names the settings folder; the settings file holds the skin keys.
  m_strProductTitle = settings->GetProductTitle();
  settings->InitModulePaths();
  settings->InitUserSettingsFile();
  settings->LoadSkinSettings();
}

void COrvaneAudioCenterApp::LoadLanguage() {
  CAppSettings* settings = CAppSettings::GetInstance();
  char value[MAX_PATH] = {};
  GetPrivateProfileStringA("LANGUAGE", "DEFAULT", "", value, MAX_PATH, settings->SettingsFile().c_str());
  settings->LoadResourceStrings(value[0] != '\0' ? std::atoi(value) : -1);
}

BOOL COrvaneAudioCenterApp::InitInstance() {
  const std::string role = FirstArgument(m_lpCmdLine);
  if (role == kArgUninstall) {
    m_bUninstall = TRUE;
    KvLogLine("OrvaneAudioCenter UNSTAINLL !");
  }
  m_bComInitialized = SUCCEEDED(CoInitialize(nullptr));

  if (role == kArgUsbMonitor) {
    HANDLE mutex = CreateMutexA(nullptr, FALSE, kMonitorMutexName);
    if (mutex != nullptr && GetLastError() == ERROR_ALREADY_EXISTS) {
      CloseHandle(mutex);
      return FALSE;
    }
    g_monitorMutex = mutex;
    CUSBMonitor2Dlg monitor;
    monitor.DoModal();
    return TRUE;
  }

  // Not for the clean-up: a monitor it started would outlive the monitor it
  // closes and keep running from the software being removed.
  if (!m_bUninstall) InvokeKvUsbMonitor();

  CDriverInstance2* device = CDriverInstance2::GetInstance();
  if (device->Open() == nullptr) {

    KvLogLine("Please install the Tarvix driver and register  KvUSBDev.dll!");
    if (!m_bUninstall) ShowPlugInDeviceMessage();
    return FALSE;
  }
  if (!CheckHardwareId()) return FALSE;

  InitPathsAndSettings();
  OpenLogFile();

  if (m_bUninstall) {
    KvLogLine("OrvaneAudioCenter UNSTAINLL !");
    CloseMonitorWindow();
    CloseRunningApplication();
    DeleteVoipAppListKey();
    KvLogLine("IN USERDATA PATH");
    DeleteUserDataFolders();
    return FALSE;
  }

  if (role == kArgHiFiMode) {
    ApplyHiFiMode();
    return TRUE;
  }

  HANDLE titleMutex = CreateMutexA(nullptr, FALSE, m_strProductTitle.c_str());
  if (titleMutex != nullptr && GetLastError() == ERROR_ALREADY_EXISTS) {
    CloseHandle(titleMutex);
    KvLogLine("app already run, look for Main wnd, and show it!\n");
    if (role == kArgShowTrayIcon) return FALSE;
    HWND running = FindWindowA(kDialogClass, m_strProductTitle.c_str());
    if (running != nullptr) {
      KvLogLine("found wnd (%s) \n", m_strProductTitle.c_str());
      WriteShowMainDlg(1);
      SendRegistered(running, kShowMainWindowMessage);
      SetForegroundWindow(running);
      SetWindowPos(running, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE);
      SetWindowPos(running, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE);
    } else {
      KvLogLine("not found wnd (%s), so , do nothing and app exit! \n", m_strProductTitle.c_str());
    }
    return FALSE;
  }
  g_titleMutex = titleMutex;

  AfxEnableControlContainer();
  char deviceName[MAX_PATH] = {};
  device->KVSUP_W_GetMixerDeviceName(deviceName);
  deviceName[MAX_PATH - 1] = '\0';
  m_strDeviceName = deviceName;

  Gdiplus::GdiplusStartupInput input(nullptr, FALSE, FALSE);
  m_bGdiplusStarted = Gdiplus::GdiplusStartup(&m_gdiplusToken, &input, nullptr) == Gdiplus::Ok;
  LoadCommonButtonImages();
  LoadLanguage();
  CxSkinButton::LoadDefaultSkins();
  CAppSettings::GetInstance()->InstallSkinFont(1);
  if (GetProductCode() == 201) InvokeWatchHID(1);

  m_pMainWnd = CreateMainWindow();
  if (m_pMainWnd == nullptr || m_pMainWnd->GetSafeHwnd() == nullptr) {
    // No window to restore, no tray icon: a process left running would only
    // hold the title mutex and turn every later start away.
    KvLogLine("main window could not be made, app exit!\n");
    if (g_titleMutex != nullptr) CloseHandle(g_titleMutex);
    g_titleMutex = nullptr;
    return FALSE;
  }
  return TRUE;
}

CWnd* COrvaneAudioCenterApp::CreateMainWindow() { return new COrvaneAudioCenterDlg(); }

int COrvaneAudioCenterApp::ExitInstance() {
  if (m_pMainWnd != nullptr) {
    delete m_pMainWnd;
    m_pMainWnd = nullptr;
  }
  KvLogLine("COrvaneAudioCenterApp::ExitInstance -- begin\n");
  CDriverMonitor::GetInstance()->SetDriverRemoved();
  KvLogLine("COrvaneAudioCenterApp::ExitInstance -- CDevEventInstance::Release \n");
  CDevEventInstance::Release();
  KvLogLine("COrvaneAudioCenterApp::ExitInstance -- CDriverInstance2::Release \n");
  CDriverInstance2::Release();
  // The record side's endpoint handles go back while the endpoint library
  // is still there: at the process's exit it is gone.
  CMixerSupport::ReleaseInstance();
  KvLogLine("COrvaneAudioCenterApp::ExitInstance -- CTarnelFunc::Release \n");
  CTarnelFunc::Release();
  KvLogLine("COrvaneAudioCenterApp::ExitInstance -- CLayeredButton::ReleaseDefaultSkin\n");
  CLayeredButton::ReleaseDefaultSkin();
  KvLogLine("COrvaneAudioCenterApp::ExitInstance -- GdiplusShutdown\n");
  // GDI+ stays up on Vista and later.
  if (m_bGdiplusStarted && !IsOsVistaOrLater()) {
    Gdiplus::GdiplusShutdown(m_gdiplusToken);
    m_bGdiplusStarted = FALSE;
  }
  KvLogLine("COrvaneAudioCenterApp::ExitInstance -- CoUninitialize\n");
  if (m_bComInitialized) CoUninitialize();
  m_bComInitialized = FALSE;
  // Its deletion saves the plug state once more.
  CMusicHandler::DeleteInstance();
  KvLogLine("COrvaneAudioCenterApp::ExitInstance -- delete pLog\n");
  KvLog::DeleteInstance();
  CAppSettings::GetInstance()->ReleaseResourceStrings();
  return CWinApp::ExitInstance();
}

void COrvaneAudioCenterApp::InvokeKvUsbMonitor() {
  const std::string program = ProgramFilePath();
  if (IsOsVistaOrLater()) {
    KvLogLine("Vista InvokeKvUsbMonitor, runas (%s) param(%s)\n", program.c_str(), kArgUsbMonitor);
    callOrvaneExe(kArgUsbMonitor, SW_SHOWNORMAL);
  } else {
    KvLogLine("xp InvokeKvUsbMonitor, run(%s)\n", (program + " " + kArgUsbMonitor).c_str());
    callOrvaneExe(kArgUsbMonitor, SW_SHOW);
  }
}

void COrvaneAudioCenterApp::InvokeWatchHID(int flag) {
  if (GetProductCode() != 201 || flag == 0) return;
  char windows[MAX_PATH] = {};
  GetWindowsDirectoryA(windows, MAX_PATH);
  const std::string path = std::string(windows) + "\\system\\" + kWatchHidProgram;
  KvLogLine("InvokeWatchHID, run(%s)\n", path.c_str());
  const std::string parameters = "/\"" + ProgramFilePath() + "\"";
  ShellExecuteA(nullptr, "Open", path.c_str(), parameters.c_str(), "", SW_SHOWNORMAL);
}

void COrvaneAudioCenterApp::ShowPlugInDeviceMessage() {
  InitPathsAndSettings();
  LoadLanguage();
  std::string caption = m_strProductTitle;
  char ini[MAX_PATH] = {};
  if (GetDriverIniPath(ini)) {
    char name[MAX_PATH] = {};
    GetPrivateProfileStringA("PRODUCT", "NAME", "", name, MAX_PATH, ini);
    if (name[0] != '\0') caption = name;
  }
  const std::string text = GetLangString("IDS_PLUGIN_DEVICE_MSG");
  HANDLE mutex = CreateMutexA(nullptr, FALSE, m_strProductTitle.c_str());
  const bool existed = mutex != nullptr && GetLastError() == ERROR_ALREADY_EXISTS;
  if (g_titleMutex == nullptr) {
    g_titleMutex = mutex;
  } else if (mutex != nullptr) {
    CloseHandle(mutex);
  }
  if (!existed) MessageBoxA(nullptr, text.c_str(), caption.c_str(), MB_ICONEXCLAMATION);
}

void COrvaneAudioCenterApp::CloseMonitorWindow() {
  HWND monitor = FindWindowA(kDialogClass, kMonitorWindowTitle);
  if (monitor != nullptr) PostMessageA(monitor, WM_CLOSE, 1, 1);
}

int COrvaneAudioCenterApp::CloseRunningApplication() {
  HWND running = FindWindowA(kDialogClass, m_strProductTitle.c_str());
  if (running == nullptr) return 0;
  DWORD processId = 0;
  GetWindowThreadProcessId(running, &processId);
  // Only to wait for its end: no other right, nothing inherited.
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, processId);
  PostMessageA(running, WM_COMMAND, kCloseForUninstallCommand, 0);
  if (process != nullptr) {
    if (WaitForSingleObject(process, kCloseWaitMilliseconds) == WAIT_TIMEOUT) {
      MessageBoxA(nullptr, "Failed to close OrvaneAudioCenter.exe!", m_strProductTitle.c_str(), MB_OK);
    }
    CloseHandle(process);
  }
  return 1;
}

void COrvaneAudioCenterApp::DeleteUserDataFolders() {
  const std::string settingsFolder = CAppSettings::GetInstance()->SettingsFolder();
  const size_t slash = settingsFolder.size() > 4 ? settingsFolder.find('\\', 4) : std::string::npos;
  if (slash == std::string::npos) return;
  const std::string root = settingsFolder.substr(0, slash + 1);  // the profiles' folder
  KvLogLine("strAppDataPath=%s", root.c_str());
  const std::string middle = IsOsVistaOrLater() ? "\\AppData\\Roaming\\" : "\\Application Data\\";
  WIN32_FIND_DATAA entry{};
  HANDLE find = FindFirstFileA((root + "*.*").c_str(), &entry);
  if (find == INVALID_HANDLE_VALUE) return;
  do {
    const std::string profile = root + entry.cFileName;
    if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 || IsSharedProfile(profile)) continue;
    const std::string company = profile + middle + m_strCompanyFolder;
    const std::string userFolder = company + "\\" + m_strProductTitle + "\\";
    // Run elevated: a folder on the way that another user made a link would
    // turn the deletion on files elsewhere.
    if (PassesThroughLink(profile, userFolder)) continue;
    DeleteUnusedFiles(userFolder);
    RemoveDirectoryA(WithoutTrailingSlash(userFolder).c_str());
    // The company folder goes only when nothing else is left in it.
    RemoveDirectoryA(company.c_str());
  } while (FindNextFileA(find, &entry));
  FindClose(find);
}

void DeleteUnusedFiles(const std::string& folder) {
  KvLogLine("DeleteUnusedFiles(%s) \n", folder.c_str());
  const std::string base = folder.empty() || folder.back() == '\\' ? folder : folder + "\\";
  WIN32_FIND_DATAA entry{};
  HANDLE find = FindFirstFileA((base + "*.*").c_str(), &entry);
  if (find == INVALID_HANDLE_VALUE) return;
  do {
    const std::string name = entry.cFileName;
    if (name == "." || name == ".." || (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) continue;
    const std::string path = base + name;
    const BOOL deleted = DeleteFileA(path.c_str());
    KvLogLine("DeleteFile(%s),return(%d)\n", path.c_str(), deleted);
  } while (FindNextFileA(find, &entry));
  FindClose(find);
}
