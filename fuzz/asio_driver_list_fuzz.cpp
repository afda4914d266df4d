// Feeds the ASIO host code's driver list registry entries made of the input
// (key names, CLSID values of any type and length, descriptions); whatever
// it lists must fit a host's 32-byte name, and loading any listed name must
// fail cleanly (the one registered class has no loadable server).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <windows.h>
#include <asiodrivers.h>
#include <ksim/files.h>
#include <w32sim/machine.h>

namespace {

constexpr char kClsid[] = "{A5A50001-0000-4000-8000-000000000001}";
constexpr char kServer[] = "C:\\fuzz_asio.dll";

void Prepare() {
  static const bool ready = [] {
    if (ksim::UseTemporaryStateFolder().empty()) std::abort();
    std::atexit([] { ksim::RemoveTemporaryStateFolder(); });
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_CLASSES_ROOT, (std::string("CLSID\\") + kClsid + "\\InprocServer32").c_str(), 0, nullptr,
                        0, KEY_ALL_ACCESS, nullptr, &key, nullptr) != ERROR_SUCCESS) {
      std::abort();
    }
    RegSetValueExA(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(kServer), sizeof kServer);
    RegCloseKey(key);
    HANDLE file = CreateFileA(kServer, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) std::abort();
    CloseHandle(file);
    return true;
  }();
  (void)ready;
}

struct Reader {
  const uint8_t* data;
  size_t size;
  bool Take(size_t bytes, std::string* out) {
    if (bytes > size) bytes = size;
    out->assign(reinterpret_cast<const char*>(data), bytes);
    data += bytes;
    size -= bytes;
    return true;
  }
  uint8_t Byte() {
    if (size == 0) return 0;
    --size;
    return *data++;
  }
};

void ClearList() {
  HKEY list = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\ASIO", 0, KEY_ALL_ACCESS, &list) != ERROR_SUCCESS) return;
  std::vector<std::string> names;
  char name[1024];
  for (DWORD index = 0;; ++index) {
    DWORD bytes = sizeof name;
    if (RegEnumKeyExA(list, index, name, &bytes, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    names.push_back(name);
  }
  RegCloseKey(list);
  for (const std::string& child : names) RegDeleteKeyA(HKEY_LOCAL_MACHINE, ("SOFTWARE\\ASIO\\" + child).c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Prepare();
  ClearList();
  Reader in{data, size};
  const int entries = in.Byte() % 6;
  for (int i = 0; i < entries; ++i) {
    std::string keyName, clsid, description;
    in.Take(in.Byte() % 40, &keyName);
    const DWORD clsidType = in.Byte() % 4;  // REG_NONE, REG_SZ, REG_EXPAND_SZ, REG_BINARY
    // Mostly the registered class, or the input's own bytes.
    if (in.Byte() & 1) clsid = kClsid;
    else in.Take(in.Byte(), &clsid);
    in.Take(in.Byte() + in.Byte(), &description);
    if (keyName.empty() || keyName.find('\\') != std::string::npos || keyName.find('\0') != std::string::npos) continue;
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, ("SOFTWARE\\ASIO\\" + keyName).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                        nullptr, &key, nullptr) != ERROR_SUCCESS) {
      continue;
    }
    RegSetValueExA(key, "CLSID", 0, clsidType, reinterpret_cast<const BYTE*>(clsid.data()),
                   static_cast<DWORD>(clsid.size()));
    RegSetValueExA(key, "Description", 0, REG_SZ, reinterpret_cast<const BYTE*>(description.data()),
                   static_cast<DWORD>(description.size()));
    RegCloseKey(key);
  }

  AsioDrivers list;
  const int32_t count = list.asioGetNumDev();
  if (count < 0 || count > entries) std::abort();
  std::vector<std::vector<char>> storage(static_cast<size_t>(count), std::vector<char>(kAsioDriverNameBytes + 8, 'X'));
  std::vector<char*> names;
  for (auto& name : storage) names.push_back(name.data());
  if (list.getDriverNames(names.data(), count) != count) std::abort();
  for (auto& name : storage) {
    if (std::memchr(name.data(), '\0', kAsioDriverNameBytes) == nullptr) std::abort();  // not cut to fit
    for (int i = kAsioDriverNameBytes; i < kAsioDriverNameBytes + 8; ++i) {
      if (name[static_cast<size_t>(i)] != 'X') std::abort();  // written past the name
    }
    if (list.loadDriver(name.data())) std::abort();
  }
  ASIODriverInfo info{};
  if (ASIOInit(&info) != ASE_NotPresent || ASIOControlPanel() != ASE_NotPresent) std::abort();
  return 0;
}
