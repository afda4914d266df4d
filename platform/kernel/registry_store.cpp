// The registry tree: keys, values, path handling, and the machine controls
// that read and write it by path.
#include "registry_store.h"

#include <ksim/registry.h>

#include <cstring>

namespace ksim::registry {
namespace {

std::shared_ptr<Key>& RootSlot() {
  static auto* root = new std::shared_ptr<Key>;  // outlives static destructors of tests
  return *root;
}

void MarkDeleted(Key& key) {
  key.deleted = true;
  for (auto& [name, child] : key.subkeys) MarkDeleted(*child);
}

std::shared_ptr<Key> MakeKey(std::u16string_view name) {
  auto key = std::make_shared<Key>();
  key->name = std::u16string(name);
  return key;
}

// Follows an absolute path; null when any component is missing.
std::shared_ptr<Key> FindKeyLocked(std::u16string_view path) {
  std::u16string_view rest;
  std::vector<std::u16string_view> components;
  if (!StripRegistryPrefix(path, &rest) || !SplitKeyPath(rest, &components)) return nullptr;
  std::shared_ptr<Key> key = Root();
  for (std::u16string_view c : components) {
    key = FindSubkey(*key, c);
    if (!key) return nullptr;
  }
  return key;
}

// Follows an absolute path, making what is missing. Only MACHINE and USER
// live directly below \REGISTRY.
std::shared_ptr<Key> CreateKeyLocked(std::u16string_view path) {
  std::u16string_view rest;
  std::vector<std::u16string_view> components;
  if (!StripRegistryPrefix(path, &rest) || !SplitKeyPath(rest, &components)) return nullptr;
  std::shared_ptr<Key> key = Root();
  for (std::u16string_view c : components) {
    std::shared_ptr<Key> next = FindSubkey(*key, c);
    if (!next) {
      if (key == Root()) return nullptr;
      next = AddSubkey(key, c, false);
    }
    key = next;
  }
  return key;
}

}  // namespace

std::mutex& StoreMutex() {
  static auto* m = new std::mutex;
  return *m;
}

std::shared_ptr<Key> Root() {
  std::shared_ptr<Key>& root = RootSlot();
  if (!root) ResetLocked();
  return root;
}

std::u16string FoldName(std::u16string_view name) {
  std::u16string folded(name);
  for (char16_t& c : folded) c = towupper(c);
  return folded;
}

std::shared_ptr<Key> FindSubkey(const Key& key, std::u16string_view name) {
  auto it = key.subkeys.find(FoldName(name));
  return it == key.subkeys.end() ? nullptr : it->second;
}

Value* FindValue(Key& key, std::u16string_view name) {
  const std::u16string folded = FoldName(name);
  for (Value& v : key.values) {
    if (v.name.size() == name.size() && FoldName(v.name) == folded) return &v;
  }
  return nullptr;
}

std::shared_ptr<Key> AddSubkey(const std::shared_ptr<Key>& parent, std::u16string_view name, bool isVolatile) {
  std::shared_ptr<Key> key = MakeKey(name);
  key->isVolatile = isVolatile;
  key->parent = parent;
  parent->subkeys[FoldName(name)] = key;
  return key;
}

void DetachKey(const std::shared_ptr<Key>& key) {
  if (std::shared_ptr<Key> parent = key->parent.lock()) parent->subkeys.erase(FoldName(key->name));
  MarkDeleted(*key);
}

std::u16string FullPath(const Key& key) {
  std::vector<const Key*> chain;
  std::shared_ptr<Key> hold;
  for (const Key* k = &key; k != nullptr;) {
    chain.push_back(k);
    hold = k->parent.lock();
    k = hold.get();
  }
  std::u16string path;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) path += u"\\" + (*it)->name;
  return path;
}

bool SplitKeyPath(std::u16string_view path, std::vector<std::u16string_view>* components) {
  components->clear();
  if (path.empty()) return true;
  size_t start = 0;
  for (;;) {
    const size_t end = path.find(u'\\', start);
    std::u16string_view c = path.substr(start, end == std::u16string_view::npos ? path.npos : end - start);
    if (c.empty() || c.size() > kMaxKeyNameChars || c.find(u'\0') != c.npos) return false;
    components->push_back(c);
    if (end == std::u16string_view::npos) return true;
    start = end + 1;
  }
}

bool StripRegistryPrefix(std::u16string_view path, std::u16string_view* rest) {
  constexpr std::u16string_view kPrefix = u"\\REGISTRY";
  if (path.size() < kPrefix.size() || FoldName(path.substr(0, kPrefix.size())) != kPrefix) return false;
  path.remove_prefix(kPrefix.size());
  if (path.empty()) {
    *rest = path;
    return true;
  }
  if (path[0] != u'\\') return false;
  *rest = path.substr(1);
  return true;
}

void ResetLocked() {
  std::shared_ptr<Key>& root = RootSlot();
  if (root) MarkDeleted(*root);
  root = MakeKey(u"REGISTRY");
  std::shared_ptr<Key> machine = AddSubkey(root, u"MACHINE", false);
  AddSubkey(root, u"USER", false);
  AddSubkey(machine, u"HARDWARE", false);
  AddSubkey(machine, u"SOFTWARE", false);
  std::shared_ptr<Key> system = AddSubkey(machine, u"SYSTEM", false);
  std::shared_ptr<Key> controlSet = AddSubkey(system, u"CurrentControlSet", false);
  AddSubkey(controlSet, u"Control", false);
  AddSubkey(controlSet, u"Enum", false);
  AddSubkey(controlSet, u"Services", false);
}

}  // namespace ksim::registry

namespace ksim {

using registry::FindKeyLocked;
using registry::Key;
using registry::StoreMutex;

void ResetRegistry() {
  std::lock_guard<std::mutex> lock(StoreMutex());
  registry::ResetLocked();
}

std::string RegistryToText() { return registry::ToText(); }

bool RegistryFromText(const std::string& text, std::string* error) { return registry::FromText(text, error); }

bool RegistryKeyExists(std::u16string_view keyPath) {
  std::lock_guard<std::mutex> lock(StoreMutex());
  return FindKeyLocked(keyPath) != nullptr;
}

bool CreateRegistryKey(std::u16string_view keyPath) {
  std::lock_guard<std::mutex> lock(StoreMutex());
  return registry::CreateKeyLocked(keyPath) != nullptr;
}

bool DeleteRegistryKey(std::u16string_view keyPath) {
  std::lock_guard<std::mutex> lock(StoreMutex());
  std::shared_ptr<Key> key = FindKeyLocked(keyPath);
  // The fixed skeleton stays.
  if (!key || key == registry::Root() || key->parent.lock() == registry::Root()) return false;
  registry::DetachKey(key);
  return true;
}

bool SetRegistryValue(std::u16string_view keyPath, std::u16string_view name, ULONG type, const void* data,
                      size_t size) {
  if (size > registry::kMaxValueBytes || name.size() > registry::kMaxValueNameChars ||
      (data == nullptr && size != 0)) {
    return false;
  }
  std::lock_guard<std::mutex> lock(StoreMutex());
  std::shared_ptr<Key> key = registry::CreateKeyLocked(keyPath);
  if (!key) return false;
  registry::Value* v = registry::FindValue(*key, name);
  if (v == nullptr) {
    key->values.push_back(registry::Value{std::u16string(name), type, {}});
    v = &key->values.back();
  }
  v->type = type;
  const auto* bytes = static_cast<const uint8_t*>(data);
  v->data.assign(bytes, bytes + size);
  return true;
}

bool SetRegistryDword(std::u16string_view keyPath, std::u16string_view name, uint32_t value) {
  return SetRegistryValue(keyPath, name, REG_DWORD, &value, sizeof(value));
}

bool SetRegistryString(std::u16string_view keyPath, std::u16string_view name, std::u16string_view text,
                       ULONG type) {
  std::u16string terminated(text);
  terminated.push_back(u'\0');
  return SetRegistryValue(keyPath, name, type, terminated.data(), terminated.size() * sizeof(char16_t));
}

bool DeleteRegistryValue(std::u16string_view keyPath, std::u16string_view name) {
  std::lock_guard<std::mutex> lock(StoreMutex());
  std::shared_ptr<Key> key = FindKeyLocked(keyPath);
  if (!key) return false;
  registry::Value* v = registry::FindValue(*key, name);
  if (v == nullptr) return false;
  key->values.erase(key->values.begin() + (v - key->values.data()));
  return true;
}

std::optional<RegistryValue> GetRegistryValue(std::u16string_view keyPath, std::u16string_view name) {
  std::lock_guard<std::mutex> lock(StoreMutex());
  std::shared_ptr<Key> key = FindKeyLocked(keyPath);
  if (!key) return std::nullopt;
  const registry::Value* v = registry::FindValue(*key, name);
  if (v == nullptr) return std::nullopt;
  return RegistryValue{v->type, v->data};
}

std::optional<uint32_t> GetRegistryDword(std::u16string_view keyPath, std::u16string_view name) {
  std::optional<RegistryValue> v = GetRegistryValue(keyPath, name);
  if (!v || v->type != REG_DWORD || v->data.size() != sizeof(uint32_t)) return std::nullopt;
  uint32_t value;
  std::memcpy(&value, v->data.data(), sizeof(value));
  return value;
}

std::optional<std::u16string> GetRegistryString(std::u16string_view keyPath, std::u16string_view name) {
  std::optional<RegistryValue> v = GetRegistryValue(keyPath, name);
  if (!v || (v->type != REG_SZ && v->type != REG_EXPAND_SZ)) return std::nullopt;
  std::u16string text(v->data.size() / sizeof(char16_t), u'\0');
  if (!text.empty()) std::memcpy(text.data(), v->data.data(), text.size() * sizeof(char16_t));
  return text.substr(0, text.find(u'\0'));
}

std::vector<std::u16string> RegistrySubkeyNames(std::u16string_view keyPath) {
  std::lock_guard<std::mutex> lock(StoreMutex());
  std::vector<std::u16string> names;
  if (std::shared_ptr<Key> key = FindKeyLocked(keyPath)) {
    for (const auto& [folded, child] : key->subkeys) names.push_back(child->name);
  }
  return names;
}

std::vector<std::u16string> RegistryValueNames(std::u16string_view keyPath) {
  std::lock_guard<std::mutex> lock(StoreMutex());
  std::vector<std::u16string> names;
  if (std::shared_ptr<Key> key = FindKeyLocked(keyPath)) {
    for (const registry::Value& v : key->values) names.push_back(v.name);
  }
  return names;
}

}  // namespace ksim
