// The machine's one registry: a tree of keys with values, shared by the
// kernel's Zw* key calls, the machine controls (ksim/registry.h) and, later,
// the user-mode Reg* calls. Everything in it is guarded by StoreMutex().
#pragma once
#include <wdm.h>

#include <atomic>
#include <cwctype>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace ksim::registry {

// Who a key or value is charged to: the machine itself, or a program of it.
struct Owner {
  bool program = false;
  uint32_t id = 0;
  auto operator<=>(const Owner&) const = default;
};

struct Value {
  std::u16string name;
  ULONG type = REG_NONE;
  // Replaced whole, never changed in place, so a save's snapshot shares it.
  std::shared_ptr<const std::vector<uint8_t>> data;
  Owner owner;
};

struct Key;
// A saved key's children's records in enumeration order (registry_text.cpp).
struct SavedChildren;

// A key and everything below it that is not volatile, as a save last took
// them: shared by that save's snapshot, and kept by the key for the next
// save, which takes again only what changed since.
struct SavedKey {
  std::shared_ptr<const Key> key;  // for its name, which never changes
  std::shared_ptr<const std::vector<Value>> values;
  // Null for none. Shared with the records earlier saves made of the key: a
  // save puts in a changed child by copying only the part on its way.
  std::shared_ptr<const SavedChildren> children;
};

struct Key {
  std::u16string name;  // as first created
  std::u16string className;
  bool isVolatile = false;
  // Made by the machine: programs may not delete it.
  bool isProtected = false;
  // Set when the key leaves the tree (deleted, or the store was reset); its
  // open handles then fail with STATUS_KEY_DELETED.
  bool deleted = false;
  Owner owner;
  std::weak_ptr<Key> parent;
  // By upper-cased name, which is also the enumeration order.
  std::map<std::u16string, std::shared_ptr<Key>> subkeys;
  // In the order first set; `valueIndex` finds them by upper-cased name.
  // Shared with a save's snapshot, which takes them without copying:
  // changed through ValuesToChange, which copies them first while shared.
  std::shared_ptr<std::vector<Value>> values = std::make_shared<std::vector<Value>>();
  std::unordered_map<std::u16string, size_t> valueIndex;
  // The subkeys in enumeration order, rebuilt by the first enumeration
  // after a change, so each step of one is constant time.
  std::vector<Key*> enumeration;
  bool enumerationValid = false;
  // What the last save took of it (null before the first), and whether it
  // or a key below it changed since.
  std::shared_ptr<const SavedKey> saved;
  bool changedSinceSave = true;
  // The children added, deleted or changed since, by upper-cased name: the
  // next save takes again only those, whatever the number of the others.
  std::set<std::u16string> changedChildren;
  // A save is taking it now, with the store let go between its slices:
  // what changes at it or below from then on is noted for the next.
  bool taking = false;
};

// Limits of the Windows registry.
constexpr size_t kMaxKeyNameChars = 255;
constexpr size_t kMaxValueNameChars = 16383;
// Larger values are refused; driver settings are a few bytes.
constexpr size_t kMaxValueBytes = 16u << 20;

// The store's bounds: bytes count names, classes, data and a fixed cost per
// key and value. The machine's own writes count against the total only.
constexpr uint64_t kMaxTotalBytes = 64ull << 20;
constexpr uint64_t kMaxTotalKeys = 200000;
constexpr uint64_t kMaxProgramBytes = 16ull << 20;
constexpr uint64_t kMaxProgramKeys = 50000;
constexpr uint64_t kKeyCost = 96;
constexpr uint64_t kValueCost = 48;
inline uint64_t KeyCharge(size_t nameChars, size_t classChars) { return kKeyCost + 2 * (nameChars + classChars); }
inline uint64_t ValueCharge(size_t nameChars, size_t dataBytes) { return kValueCost + 2 * nameChars + dataBytes; }
// The root's name, and the keys every store has (ResetLocked makes them,
// protected): paths below the root, each after its parent.
inline constexpr std::u16string_view kRootName = u"REGISTRY";
std::vector<std::u16string> SkeletonKeys();

// The store's lock: a mutex that a save's snapshot, between its slices,
// hands to a thread waiting for it rather than taking it straight back.
class StoreLock {
 public:
  void lock();
  void unlock() { mutex_.unlock(); }
  bool try_lock() { return mutex_.try_lock(); }
  // The caller holds it: when a thread waits for it, lets it go until that
  // thread had it, then takes it again. False when none waited (it was kept).
  bool PassToWaiting();

 private:
  std::mutex mutex_;
  std::atomic<uint32_t> waiting_{0};  // threads blocked in lock()
  std::atomic<uint32_t> served_{0};   // of those, how many have had it
};

StoreLock& StoreMutex();
// "\REGISTRY". The caller holds StoreMutex.
std::shared_ptr<Key> Root();

// Names compare by their upper-cased characters.
inline char16_t FoldChar(char16_t c) { return static_cast<char16_t>(towupper(c)); }
std::u16string FoldName(std::u16string_view name);

// Whose calls this thread makes now: the machine's unless a
// RegistryCallerScope (ksim/registry.h) names a program.
Owner CurrentCaller();

// The caller holds StoreMutex for all of the following.
// Each call counts one lookup of a path's component (SubkeyLookupsLocked).
std::shared_ptr<Key> FindSubkey(const Key& key, std::u16string_view name);
// The lookups of subkeys by name since the process started: what walking
// paths costs the store.
uint64_t SubkeyLookupsLocked();
Value* FindValue(Key& key, std::u16string_view name);
// The key's values to change in place; a snapshot that shares them keeps its own.
std::vector<Value>& ValuesToChange(Key& key);
// Adds a subkey (which must not exist yet) charged to the current caller
// and returns it; null when the caller's or the store's bounds are reached.
std::shared_ptr<Key> AddSubkey(const std::shared_ptr<Key>& parent, std::u16string_view name, bool isVolatile,
                               std::u16string_view className = {});
// Takes the key (and everything below it) out of the tree.
void DetachKey(const std::shared_ptr<Key>& key);
// Sets a value, charged to the current caller; STATUS_INSUFFICIENT_RESOURCES
// when the bounds are reached (the value is then as it was).
NTSTATUS SetValue(Key& key, std::u16string_view name, ULONG type, const uint8_t* data, size_t size);
bool DeleteValue(Key& key, std::u16string_view name);
// The subkey at `index` of the enumeration order; null past the end.
const Key* SubkeyAt(Key& key, size_t index);
// Counts every change and wakes the registry keeper, which saves the store
// once changes settle.
void NoteChangeLocked();
uint64_t ChangeCountLocked();
// Counts each key marked to be taken again by the next save (a new key
// too) and each child noted as changed: what a save has left to take is
// about this count's growth since it last took everything.
uint64_t MarksLocked();
void NotifyRegistryKeeper();
// "\REGISTRY\MACHINE\..." as the key's names are stored.
std::u16string FullPath(const Key& key);

// Splits "a\b\c" into components; false on an empty component or one that
// is too long or holds a NUL.
bool SplitKeyPath(std::u16string_view path, std::vector<std::u16string_view>* components);
// An absolute path below "\REGISTRY" (case-insensitive); false when the path
// does not start there. The remainder has no leading backslash.
bool StripRegistryPrefix(std::u16string_view path, std::u16string_view* rest);

// Replaces the whole store with an empty machine: \REGISTRY\MACHINE (with
// HARDWARE, SOFTWARE and SYSTEM\CurrentControlSet\{Control,Enum,
// Services}) and \REGISTRY\USER with the user's hive, all protected. The
// caller holds StoreMutex.
void ResetLocked();

// A save's snapshot takes the keys changed in slices of at most this many
// steps (a step looks up one changed child, or makes one key's record) and
// between two slices hands the store to a thread waiting for it; only its
// last slice, which takes what changed meanwhile, may be longer.
constexpr uint64_t kSaveSlice = 256;

// What the last snapshot did while it held the store: the keys whose
// record it made again, the links to a child's record it wrote into them,
// its slices and the most steps one of them made. The caller holds
// StoreMutex.
struct SnapshotWork {
  uint64_t records = 0;
  uint64_t childLinks = 0;
  uint64_t slices = 0;
  uint64_t mostStepsInOneSlice = 0;
};
SnapshotWork LastSnapshotWorkLocked();

// The store's file text (ksim/registry.h): the store is held only while a
// snapshot is taken, a slice at a time, and formatted after without it.
// The text is the store at one moment, the end of the snapshot's last
// hold. `changes`: the store's change count the text holds.
std::string ToText(uint64_t* changes = nullptr);
// For tests: called between a snapshot's slices, with the store let go
// whether a thread waits for it or not; null for none. It may change the
// store, but not save it.
void SetSnapshotSliceHook(std::function<void()> hook);
bool FromText(const std::string& text, std::string* error);

}  // namespace ksim::registry
