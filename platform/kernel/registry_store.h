// The machine's one registry: a tree of keys with values, shared by the
// kernel's Zw* key calls, the machine controls (ksim/registry.h) and, later,
// the user-mode Reg* calls. Everything in it is guarded by StoreMutex().
#pragma once
#include <wdm.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace ksim::registry {

struct Value {
  std::u16string name;
  ULONG type = REG_NONE;
  std::vector<uint8_t> data;
};

struct Key {
  std::u16string name;  // as first created
  std::u16string className;
  bool isVolatile = false;
  // Set when the key leaves the tree (deleted, or the store was reset); its
  // open handles then fail with STATUS_KEY_DELETED.
  bool deleted = false;
  std::weak_ptr<Key> parent;
  // By upper-cased name, which is also the enumeration order.
  std::map<std::u16string, std::shared_ptr<Key>> subkeys;
  // In the order first set.
  std::vector<Value> values;
};

// Limits of the Windows registry.
constexpr size_t kMaxKeyNameChars = 255;
constexpr size_t kMaxValueNameChars = 16383;
// Larger values are refused; driver settings are a few bytes.
constexpr size_t kMaxValueBytes = 16u << 20;

std::mutex& StoreMutex();
// "\REGISTRY". The caller holds StoreMutex.
std::shared_ptr<Key> Root();

std::u16string FoldName(std::u16string_view name);
// The caller holds StoreMutex for all of the following.
std::shared_ptr<Key> FindSubkey(const Key& key, std::u16string_view name);
Value* FindValue(Key& key, std::u16string_view name);
// Adds a subkey (which must not exist yet) and returns it.
std::shared_ptr<Key> AddSubkey(const std::shared_ptr<Key>& parent, std::u16string_view name, bool isVolatile);
// Takes the key (and everything below it) out of the tree.
void DetachKey(const std::shared_ptr<Key>& key);
// "\REGISTRY\MACHINE\..." as the key's names are stored.
std::u16string FullPath(const Key& key);

// Splits "a\b\c" into components; false on an empty component or one that
// is too long or holds a NUL.
bool SplitKeyPath(std::u16string_view path, std::vector<std::u16string_view>* components);
// An absolute path below "\REGISTRY" (case-insensitive); false when the path
// does not start there. The remainder has no leading backslash.
bool StripRegistryPrefix(std::u16string_view path, std::u16string_view* rest);

// Replaces the whole store with an empty machine: \REGISTRY\MACHINE (with
// HARDWARE, SOFTWARE and SYSTEM\CurrentControlSet\{Control,Enum,Services})
// and \REGISTRY\USER. The caller holds StoreMutex.
void ResetLocked();

std::string ToText();
bool FromText(const std::string& text, std::string* error);

}  // namespace ksim::registry
