// The user atom table: names compared without case, numbers handed out in
// order and never reused.
#include "user32/atom_table.h"

#include <algorithm>
#include <map>
#include <mutex>

#include "user32/station_link.h"

#include "user32/station_link.h"

namespace w32::user {
namespace {

constexpr unsigned kFirstAtom = 0xC000;
constexpr unsigned kLastAtom = 0xFFFF;
constexpr size_t kMaxName = 255;

struct Table {
  std::mutex Lock;
  std::map<std::string, ATOM> ByName;  // by upper-case name
  std::map<ATOM, std::string> Names;
  unsigned Next = kFirstAtom;
};

Table& T() {
  static auto* table = new Table;
  return *table;
}

std::string Upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) {
    return static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  });
  return text;
}

}  // namespace

ATOM AddUserAtom(const std::string& name) {
  if (name.empty() || name.size() > kMaxName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (StationJoined()) {
    // The station numbers names for every program; keep its answer to name it back.
    const ATOM atom = RemoteAtom(name);
    if (atom == 0) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return 0;
    }
    std::lock_guard<std::mutex> guard(T().Lock);
    T().ByName[Upper(name)] = atom;
    T().Names[atom] = name;
    return atom;
  }
  std::lock_guard<std::mutex> guard(T().Lock);
  const std::string key = Upper(name);
  auto it = T().ByName.find(key);
  if (it != T().ByName.end()) return it->second;
  if (T().Next > kLastAtom) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  const ATOM atom = static_cast<ATOM>(T().Next++);
  T().ByName.emplace(key, atom);
  T().Names.emplace(atom, name);
  return atom;
}

std::string UserAtomName(ATOM atom) {
  std::lock_guard<std::mutex> guard(T().Lock);
  auto it = T().Names.find(atom);
  return it == T().Names.end() ? std::string() : it->second;
}

}  // namespace w32::user
