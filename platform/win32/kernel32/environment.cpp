// The process environment (names without regard to case) and the fixed
// folders of the machine's Windows installation and user profile.
#include <map>
#include <mutex>
#include <string>

#include <w32sim/machine.h>

#include "base/user_objects.h"
#include "base/windows_path.h"
#include "kernel32/user_mode_reset.h"

namespace {

const char* const kDefaults[][2] = {
    {"SystemDrive", "C:"},
    {"SystemRoot", "C:\\Windows"},
    {"windir", "C:\\Windows"},
    {"COMPUTERNAME", "KESTREL-PC"},
    {"USERNAME", "kestrel"},
    {"USERPROFILE", "C:\\Users\\kestrel"},
    {"APPDATA", "C:\\Users\\kestrel\\AppData\\Roaming"},
    {"LOCALAPPDATA", "C:\\Users\\kestrel\\AppData\\Local"},
    {"TEMP", "C:\\Users\\kestrel\\AppData\\Local\\Temp"},
    {"TMP", "C:\\Users\\kestrel\\AppData\\Local\\Temp"},
    {"ProgramFiles", "C:\\Program Files"},
    {"CommonProgramFiles", "C:\\Program Files\\Common Files"},
    {"PATH", "C:\\Windows\\system32;C:\\Windows"},
};

std::string Fold(std::string_view name) {
  std::string folded(name);
  for (char& c : folded) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return folded;
}

struct Environment {
  std::mutex lock;
  std::map<std::string, std::pair<std::string, std::string>> variables;  // folded name -> (name, value)
  Environment() { Reset(); }
  void Reset() {
    variables.clear();
    for (const auto& entry : kDefaults) variables[Fold(entry[0])] = {entry[0], entry[1]};
  }
};

Environment& E() {
  static auto* environment = new Environment;
  return *environment;
}

bool Lookup(std::string_view name, std::string* value) {
  std::lock_guard<std::mutex> guard(E().lock);
  auto it = E().variables.find(Fold(name));
  if (it == E().variables.end()) return false;
  *value = it->second.second;
  return true;
}

UINT DirectoryAnswer(const std::string& path, LPSTR buffer, UINT size) {
  return w32::detail::CopyOutString(path, buffer, size);
}

}  // namespace

namespace w32::detail {
void ResetEnvironment() {
  std::lock_guard<std::mutex> guard(E().lock);
  E().Reset();
}
}  // namespace w32::detail

DWORD GetEnvironmentVariableA(LPCSTR name, LPSTR buffer, DWORD size) {
  std::string value;
  if (name == nullptr || !Lookup(name, &value)) {
    SetLastError(ERROR_ENVVAR_NOT_FOUND);
    return 0;
  }
  return w32::detail::CopyOutString(value, buffer, size);
}

BOOL SetEnvironmentVariableA(LPCSTR name, LPCSTR value) {
  if (name == nullptr || *name == '\0' || std::string_view(name).find('=') != std::string_view::npos) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard<std::mutex> guard(E().lock);
  if (value == nullptr) {
    E().variables.erase(Fold(name));
  } else {
    E().variables[Fold(name)] = {name, value};
  }
  return TRUE;
}

DWORD ExpandEnvironmentStringsA(LPCSTR source, LPSTR destination, DWORD size) {
  if (source == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::string_view text(source);
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    size_t open = text.find('%', i);
    size_t close = open == std::string_view::npos ? open : text.find('%', open + 1);
    if (close == std::string_view::npos) {
      out += text.substr(i);
      break;
    }
    out += text.substr(i, open - i);
    std::string value;
    if (close > open + 1 && Lookup(text.substr(open + 1, close - open - 1), &value)) {
      out += value;
      i = close + 1;
    } else {
      out += text.substr(open, close - open);  // the second '%' may open the next name
      i = close;
    }
  }
  if (destination != nullptr && size > out.size()) {
    out.copy(destination, out.size());
    destination[out.size()] = '\0';
  }
  return static_cast<DWORD>(out.size() + 1);
}

UINT GetWindowsDirectoryA(LPSTR buffer, UINT size) { return DirectoryAnswer("C:\\Windows", buffer, size); }
UINT GetSystemDirectoryA(LPSTR buffer, UINT size) { return DirectoryAnswer(w32::detail::kSystemFolder, buffer, size); }

DWORD GetTempPathA(DWORD size, LPSTR buffer) {
  std::string path;
  if (!Lookup("TMP", &path) && !Lookup("TEMP", &path) && !Lookup("USERPROFILE", &path)) path = "C:\\Windows";
  if (path.empty() || path.back() != '\\') path += '\\';
  return DirectoryAnswer(path, buffer, size);
}
