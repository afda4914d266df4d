// The ASIO host code: the driver list read from the registry with every
// value read into a bounded buffer, the current driver made through its
// CLSID, and the host's calls on that driver.
#include "asiodrivers.h"

#include <objbase.h>

#include <cstring>

namespace {

// Key under HKEY_LOCAL_MACHINE with one subkey per installed driver.
constexpr char kListKey[] = "SOFTWARE\\ASIO";
// ParseClsid accepts only text of exactly this length, braces included.
constexpr int kClsidChars = 38;  // "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}"
// Room a driver's text may fill beyond the published sizes; what is kept is cut to those.
constexpr int kDriverTextBytes = 256;

// One driver at a time per process, as the host calls take no list.
IASIO* g_driver = nullptr;
// The object that loaded g_driver; only that object releases it through asioCloseDriver.
AsioDrivers* g_owner = nullptr;
// Set by AsioSetHostLog; while null, Log writes nothing.
void (*g_log)(const char*) = nullptr;

void Log(const char* line) {
  if (g_log != nullptr) g_log(line);
}

// Copies at most bytes - 1 characters and always terminates; with bytes 4 and "abcdef" the result
// is "abc". bytes must be at least 1.
void CopyCut(char* out, size_t bytes, const char* text) {
  size_t length = strnlen(text, bytes - 1);
  std::memcpy(out, text, length);
  out[length] = '\0';
}

// A REG_SZ value into `text` (at most bytes - 1 characters); false when it
// is missing, of another type or longer.
bool ReadString(HKEY key, const char* name, char* text, DWORD bytes) {
  // One byte is kept back because a stored string need not end in a terminator; a longer value
  // fails the query and returns false.
  DWORD size = bytes - 1, type = REG_NONE;
  if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(text), &size) != ERROR_SUCCESS ||
      type != REG_SZ) {
    return false;
  }
  // size counts the bytes actually stored, so the terminator lands right after them.
  text[size] = '\0';
  return true;
}

bool ParseClsid(const char* text, CLSID* clsid) {
  if (std::strlen(text) != kClsidChars || text[0] != '{' || text[kClsidChars - 1] != '}') return false;
  WCHAR wide[kClsidChars + 1];
  // The loop includes index 38 to copy the terminator, and bytes of 0x80 or above are refused so
  // widening each char to WCHAR stays exact.
  for (int i = 0; i <= kClsidChars; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) return false;
    wide[i] = c;
  }
  return SUCCEEDED(CLSIDFromString(wide, clsid));
}

// The class is registered with a server file that exists.
bool ServerInstalled(const char* clsidText) {
  HKEY key = nullptr;
  const std::string name = std::string("CLSID\\") + clsidText + "\\InprocServer32";
  if (RegOpenKeyExA(HKEY_CLASSES_ROOT, name.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  char path[MAX_PATH];
  // A null value name reads the key's default value, which holds the server path.
  const bool named = ReadString(key, nullptr, path, sizeof path);
  RegCloseKey(key);
  return named && path[0] != '\0' && GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES;
}

}  // namespace

AsioDrivers::AsioDrivers() {
  HKEY list = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kListKey, 0, KEY_READ, &list) != ERROR_SUCCESS) return;
  for (DWORD index = 0;; ++index) {
    char keyName[256];
    DWORD keyBytes = sizeof keyName;
    const LONG status = RegEnumKeyExA(list, index, keyName, &keyBytes, nullptr, nullptr, nullptr, nullptr);
    // ERROR_MORE_DATA means the name is longer than 255 characters; that driver is skipped and
    // enumeration goes on with the next index.
    if (status == ERROR_MORE_DATA) continue;  // a name no host could hold
    if (status != ERROR_SUCCESS) break;
    HKEY driver = nullptr;
    if (RegOpenKeyExA(list, keyName, 0, KEY_READ, &driver) != ERROR_SUCCESS) continue;
    char clsidText[64];
    char description[kDriverTextBytes];
    Entry entry;
    // A driver is listed only if its CLSID reads, parses and names an installed server; the checks
    // stop at the first failure.
    const bool usable = ReadString(driver, "CLSID", clsidText, sizeof clsidText) &&
                        ParseClsid(clsidText, &entry.clsid) && ServerInstalled(clsidText);
    const bool described = ReadString(driver, "Description", description, sizeof description) && description[0] != '\0';
    RegCloseKey(driver);
    if (!usable) continue;
    char name[kAsioDriverNameBytes];
    // Without a non-empty description the key name is used, cut to kAsioDriverNameBytes - 1
    // characters.
    CopyCut(name, sizeof name, described ? description : keyName);
    entry.name = name;
    entries_.push_back(entry);
  }
  RegCloseKey(list);
  // COM is started only when there is a driver to create, and the result is kept so the destructor
  // uninitializes only after a successful start.
  if (!entries_.empty()) comInitialized_ = SUCCEEDED(CoInitialize(nullptr));
}

AsioDrivers::~AsioDrivers() {
  asioCloseDriver();
  if (comInitialized_) CoUninitialize();
}

int32_t AsioDrivers::getDriverNames(char** names, int32_t max) const {
  if (names == nullptr) return 0;
  int32_t count = 0;
  for (const Entry& entry : entries_) {
    if (count >= max) break;
    // Each slot must hold kAsioDriverNameBytes bytes; the copy stops at the first null slot.
    if (names[count] == nullptr) break;
    CopyCut(names[count], kAsioDriverNameBytes, entry.name.c_str());
    ++count;
  }
  return count;
}

bool AsioDrivers::loadDriver(const char* name) {
  if (name == nullptr) return false;
  int found = -1;
  for (size_t i = 0; i < entries_.size() && found < 0; ++i) {
    // With duplicate names the first entry wins.
    if (std::strncmp(entries_[i].name.c_str(), name, kAsioDriverNameBytes) == 0) found = static_cast<int>(i);
  }
  if (found < 0) return false;
  // Loading the driver already loaded by this object reuses it.
  if (g_owner == this && current_ == found && g_driver != nullptr) return true;
  // Any driver loaded by another object is closed first; if creation then fails, no driver is
  // loaded at all.
  if (g_owner != nullptr) g_owner->asioCloseDriver();
  void* object = nullptr;
  const CLSID& clsid = entries_[static_cast<size_t>(found)].clsid;
  // The class ID is passed as the interface ID too.
  if (FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, clsid, &object)) || object == nullptr) {
    return false;
  }
  g_driver = static_cast<IASIO*>(object);
  g_owner = this;
  current_ = found;
  return true;
}

void AsioDrivers::asioCloseDriver() {
  Log("### AsioDrivers::asioCloseDriver() ENTER\n");
  // Only the owner releases the driver; on any other object this just clears its own current_.
  if (g_owner == this) {
    if (g_driver != nullptr) g_driver->Release();
    g_driver = nullptr;
    g_owner = nullptr;
  }
  current_ = -1;
}

ASIOError ASIOInit(ASIODriverInfo* info) {
  if (info == nullptr) return ASE_InvalidParameter;
  // Outputs are cleared first so every failure returns empty text.
  info->driverVersion = 0;
  info->name[0] = '\0';
  info->errorMessage[0] = '\0';
  if (g_driver == nullptr) return ASE_NotPresent;
  // Text starts zeroed and its last byte is forced to zero after each driver call, so CopyCut sees
  // terminated text even if the driver writes 256 bytes without a terminator.
  char text[kDriverTextBytes] = {};
  if (!g_driver->init(info->sysRef)) {
    g_driver->getErrorMessage(text);
    text[sizeof text - 1] = '\0';
    CopyCut(info->errorMessage, sizeof info->errorMessage, text);
    return ASE_NotPresent;
  }
  info->driverVersion = g_driver->getDriverVersion();
  g_driver->getDriverName(text);
  text[sizeof text - 1] = '\0';
  CopyCut(info->name, sizeof info->name, text);
  return ASE_OK;
}

ASIOError ASIOExit() {
  // A driver with no owner is released directly.
  if (g_owner != nullptr) {
    g_owner->asioCloseDriver();
  } else if (g_driver != nullptr) {
    g_driver->Release();
    g_driver = nullptr;
  }
  return ASE_OK;
}

// Returns ASE_NotPresent while no driver is loaded.
ASIOError ASIOControlPanel() { return g_driver != nullptr ? g_driver->controlPanel() : ASE_NotPresent; }

void AsioSetHostLog(void (*log)(const char* line)) { g_log = log; }
