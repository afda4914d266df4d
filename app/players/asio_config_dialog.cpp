// The ASIO configuration: the driver list read anew, the driver chosen and
// loaded by its CLSID, initialised once when its bit-depth setting is
// missing, and its control panel opened from the message loop. The dialog
// ends by destroying its window, which frees the object and the list.
#include "app/players/asio_config_dialog.h"

#include <objbase.h>
#include <strings.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/resources/app_resources.h"
#include "app/shell/common/kv_log.h"

namespace {

// The device's ASIO driver, whose per-user settings hold "BitDepthSupport".
const CLSID kAsioDriverClsid = {0x71E563BB, 0x2BEB, 0x4AF6, {0x9F, 0x4B, 0x26, 0x29, 0xAC, 0x49, 0x31, 0x4F}};
constexpr char kProductLineWord[] = "Pelion";
constexpr int32_t kHostAsioVersion = 2;

void LogHostLine(const char* line) { KvLogLine("%s", line); }

}  // namespace

CAsioConfigDialog* CAsioConfigDialog::s_pInstance = nullptr;

CAsioConfigDialog::CAsioConfigDialog(CWnd* parent) : CDialog(IDD, parent) { AsioSetHostLog(LogHostLine); }

CAsioConfigDialog::~CAsioConfigDialog() { delete m_pDrivers; }

CAsioConfigDialog* CAsioConfigDialog::CreateInstance(CWnd* parent) {
  if (s_pInstance != nullptr) return s_pInstance;
  auto* dialog = new CAsioConfigDialog(parent);
  s_pInstance = dialog;
  if (!dialog->Create(parent)) {
    // A window that came and went has freed the object already.
    if (s_pInstance == dialog) {
      s_pInstance = nullptr;
      delete dialog;
    }
    return nullptr;
  }
  return s_pInstance;
}

CAsioConfigDialog* CAsioConfigDialog::GetInstance() { return s_pInstance; }

BOOL CAsioConfigDialog::Create(CWnd* parent) { return CDialog::Create(IDD, parent); }

const rc::Dialog& CAsioConfigDialog::Template() { return *FindAppDialog(IDD); }

int CAsioConfigDialog::ChooseDriver(char* const* names, int count) {
  if (names == nullptr || count <= 0) return -1;
  for (int i = 0; i < count; ++i) {
    if (names[i] != nullptr && strncasecmp(names[i], kProductLineWord, kAsioDriverNameBytes) > 0) return i;
  }
  return 0;
}

BOOL CAsioConfigDialog::IsBitDepthSupportRegExist() {
  WCHAR wide[39];
  char clsid[64];
  if (StringFromGUID2(kAsioDriverClsid, wide, 39) == 0 ||
      WideCharToMultiByte(CP_ACP, 0, wide, -1, clsid, sizeof clsid, nullptr, nullptr) == 0) {
    KvLogLine("CAsioConfigDialog::IsBitDepthSupportRegExist() failed to call WideCharToMultiByte\n");
    return FALSE;
  }
  char keyName[128];
  std::snprintf(keyName, sizeof keyName, "SOFTWARE\\KELVRA\\%s\\%s", clsid, "Params");
  KvLogLine("CAsioConfigDialog::IsBitDepthSupportRegExist() \n");
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, keyName, 0, KEY_READ, &key) != ERROR_SUCCESS) return FALSE;
  DWORD value = 0, size = sizeof value, type = REG_NONE;
  const LONG status = RegQueryValueExA(key, "BitDepthSupport", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
  RegCloseKey(key);
  return status == ERROR_SUCCESS && size == sizeof value;
}

BOOL CAsioConfigDialog::OnInitDialog() {
  CDialog::OnInitDialog();
  delete m_pDrivers;
  m_pDrivers = new AsioDrivers;
  // As many names as the list holds, so no installed driver is cut off.
  const int32_t count = m_pDrivers->asioGetNumDev();
  std::vector<std::vector<char>> storage(static_cast<size_t>(count), std::vector<char>(kAsioDriverNameBytes, '\0'));
  std::vector<char*> names;
  for (auto& name : storage) names.push_back(name.data());
  const int32_t got = m_pDrivers->getDriverNames(names.data(), count);
  const int chosen = ChooseDriver(names.data(), got);
  if (chosen >= 0) {
    const std::string name = names[static_cast<size_t>(chosen)];
    m_pDrivers->loadDriver(name.c_str());
    if (!IsBitDepthSupportRegExist()) {
      // One initialisation lets the driver write its setting; a fresh list then loads it anew.
      ASIODriverInfo info{};
      info.asioVersion = kHostAsioVersion;
      info.sysRef = m_hWnd;
      if (ASIOInit(&info) == ASE_OK) ASIOExit();
      delete m_pDrivers;
      m_pDrivers = new AsioDrivers;
      m_pDrivers->loadDriver(name.c_str());
    }
  }
  PostMessage(kOpenControlPanel);
  return TRUE;
}

LRESULT CAsioConfigDialog::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == kOpenControlPanel) {
    ASIOControlPanel();
    // Destroyed, not only told WM_DESTROY: the window and this object go
    // (PostNcDestroy); nothing here is touched after.
    DestroyWindow();
    return 0;
  }
  if (message == WM_DESTROY) {
    delete m_pDrivers;
    m_pDrivers = nullptr;
  }
  return CDialog::WindowProc(message, wParam, lParam);
}

void CAsioConfigDialog::PostNcDestroy() {
  if (s_pInstance == this) s_pInstance = nullptr;
  delete this;
}
