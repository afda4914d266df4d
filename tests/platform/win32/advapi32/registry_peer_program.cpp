// A program of kestrel-host for the registry tests: it joins the machine at
// the socket given as its first argument (process id from the second) and
// obeys lines on standard input, each on a key below HKEY_CURRENT_USER,
// answering one line each with the call's error code first:
//   "set KEY NAME TEXT"  -> "set E"          creates KEY, sets NAME to TEXT (REG_SZ)
//   "get KEY NAME"       -> "get E TEXT"
//   "list KEY"           -> "list E SUBKEYS VALUES MAXNAME MAXDATA | sub,... | name=text,..."
//   "delvalue KEY NAME"  -> "delvalue E"
//   "delkey KEY"         -> "delkey E"
//   "readonly KEY NAME"  -> "readonly E"     sets NAME through a key opened for reading only
//   "big KEY NAME"       -> "big E"          sets 2 MiB of bytes
//   "quit"               -> "done"
#include <windows.h>
#include <w32sim/machine.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace {

void Say(const std::string& text) {
  std::printf("%s\n", text.c_str());
  std::fflush(stdout);
}

std::string List(const std::string& path) {
  HKEY key = nullptr;
  LONG e = RegOpenKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &key);
  if (e != ERROR_SUCCESS) return std::to_string(e);
  DWORD subKeys = 0, values = 0, maxName = 0, maxData = 0;
  e = RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, &values, &maxName, &maxData,
                       nullptr, nullptr);
  std::ostringstream out;
  out << e << " " << subKeys << " " << values << " " << maxName << " " << maxData << " |";
  char name[256];
  for (DWORD i = 0;; ++i) {
    DWORD size = sizeof name;
    if (RegEnumKeyExA(key, i, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    out << (i == 0 ? " " : ",") << name;
  }
  out << " |";
  for (DWORD i = 0;; ++i) {
    DWORD size = sizeof name, type = 0;
    char data[256] = {};
    DWORD dataSize = sizeof data;
    if (RegEnumValueA(key, i, name, &size, nullptr, &type, reinterpret_cast<BYTE*>(data), &dataSize) !=
        ERROR_SUCCESS) {
      break;
    }
    out << (i == 0 ? " " : ",") << name << "=" << data;
  }
  RegCloseKey(key);
  return out.str();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  w32sim::SetProcessId(static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 0)));
  if (!w32sim::UseHostMachine(argv[1])) return 10;
  Say("joined");
  std::string line;
  char buffer[1024];
  while (std::fgets(buffer, sizeof buffer, stdin) != nullptr) {
    line.assign(buffer, std::strcspn(buffer, "\n"));
    std::istringstream words(line);
    std::string command, path, name;
    words >> command >> path >> name;
    std::string rest;
    std::getline(words, rest);
    if (!rest.empty() && rest.front() == ' ') rest.erase(0, 1);
    if (command == "set") {
      HKEY key = nullptr;
      LONG e = RegCreateKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
      if (e == ERROR_SUCCESS) {
        e = RegSetValueExA(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(rest.c_str()),
                           static_cast<DWORD>(rest.size() + 1));
        RegCloseKey(key);
      }
      Say("set " + std::to_string(e));
    } else if (command == "get") {
      HKEY key = nullptr;
      char text[256] = {};
      DWORD size = sizeof text;
      LONG e = RegOpenKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, KEY_QUERY_VALUE, &key);
      if (e == ERROR_SUCCESS) {
        e = RegQueryValueExA(key, name.c_str(), nullptr, nullptr, reinterpret_cast<BYTE*>(text), &size);
        RegCloseKey(key);
      }
      Say("get " + std::to_string(e) + " " + (e == ERROR_SUCCESS ? text : ""));
    } else if (command == "list") {
      Say("list " + List(path));
    } else if (command == "delvalue") {
      HKEY key = nullptr;
      LONG e = RegOpenKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, KEY_SET_VALUE, &key);
      if (e == ERROR_SUCCESS) {
        e = RegDeleteValueA(key, name.c_str());
        RegCloseKey(key);
      }
      Say("delvalue " + std::to_string(e));
    } else if (command == "delkey") {
      Say("delkey " + std::to_string(RegDeleteKeyA(HKEY_CURRENT_USER, path.c_str())));
    } else if (command == "readonly" || command == "big") {
      HKEY key = nullptr;
      LONG e = RegOpenKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, command == "big" ? KEY_ALL_ACCESS : KEY_READ, &key);
      if (e == ERROR_SUCCESS) {
        const std::vector<BYTE> bytes(command == "big" ? 2u << 20 : 4u, 0x5A);
        e = RegSetValueExA(key, name.c_str(), 0, REG_BINARY, bytes.data(), static_cast<DWORD>(bytes.size()));
        RegCloseKey(key);
      }
      Say(command + " " + std::to_string(e));
    } else if (command == "quit") {
      break;
    }
  }
  w32sim::UseInProcessMachine();
  Say("done");
  return 0;
}
