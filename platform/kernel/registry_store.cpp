// The registry tree: keys, values, path handling, and the machine controls
// that read and write it by path.
#include "registry_store.h"

#include <ksim/registry.h>

#include <atomic>
#include <cstring>

namespace ksim::registry {
namespace {

// Empty until Root() first asks for it; ResetLocked puts a fresh root here, and the old tree stays
// reachable only through shared pointers held elsewhere.
std::shared_ptr<Key>& RootSlot() {
  static auto* root = new std::shared_ptr<Key>;  // outlives static destructors of tests
  return *root;
}

// What the store holds, in all and per program. Guarded by StoreMutex.
struct Usage {
  uint64_t bytes = 0;
  uint64_t keys = 0;
};
// One Usage for the whole store and one per program id; an entry appears when Charge first bills a
// program and goes when Release brings both its counts back to zero.
struct Accounts {
  Usage total;
  std::map<uint32_t, Usage> programs;
};
// Allocated once and never freed, like the root slot, so it stays usable during static
// destruction.
Accounts& Usages() {
  static auto* accounts = new Accounts;
  return *accounts;
}

uint64_t ChargeOfKey(const Key& key) { return KeyCharge(key.name.size(), key.className.size()); }

// Checks the store-wide limits first, then the per-program ones only for a program owner; an owner
// with program false is bounded by the totals alone. The totals use > and the per-program limits
// use <=, so reaching a limit exactly passes both: a program at kMaxProgramBytes - 10 may add 10
// bytes but not 11.
bool MayCharge(Owner owner, uint64_t bytes, uint64_t keys) {
  const Accounts& a = Usages();
  if (a.total.bytes + bytes > kMaxTotalBytes || a.total.keys + keys > kMaxTotalKeys) return false;
  if (!owner.program) return true;
  auto it = a.programs.find(owner.id);
  const Usage used = it == a.programs.end() ? Usage{} : it->second;
  return used.bytes + bytes <= kMaxProgramBytes && used.keys + keys <= kMaxProgramKeys;
}

// Adds without checking, so callers ask MayCharge first; ResetLocked charges the root directly.
void Charge(Owner owner, uint64_t bytes, uint64_t keys) {
  Accounts& a = Usages();
  a.total.bytes += bytes;
  a.total.keys += keys;
  if (owner.program) {
    Usage& used = a.programs[owner.id];
    used.bytes += bytes;
    used.keys += keys;
  }
}

// Must mirror an earlier Charge to the same owner, since the counts are unsigned. The totals drop
// even when the program has no entry.
void Release(Owner owner, uint64_t bytes, uint64_t keys) {
  Accounts& a = Usages();
  a.total.bytes -= bytes;
  a.total.keys -= keys;
  if (owner.program) {
    auto it = a.programs.find(owner.id);
    if (it == a.programs.end()) return;
    it->second.bytes -= bytes;
    it->second.keys -= keys;
    if (it->second.bytes == 0 && it->second.keys == 0) a.programs.erase(it);
  }
}

// Marks the key and everything below it deleted and gives back what they held.
void MarkDeleted(Key& key) {
  key.deleted = true;
  key.saved.reset();  // its record holds the key
  key.changedChildren.clear();
  // Each value is given back to its own owner, which SetValue may have made someone other than the
  // key's owner.
  for (const Value& v : *key.values) Release(v.owner, ValueCharge(v.name.size(), v.data->size()), 0);
  Release(key.owner, ChargeOfKey(key), 1);
  // Children stay linked in subkeys; only their flags and accounts change, so a deleted subtree
  // still reads the same through any pointer kept to it.
  for (auto& [name, child] : key.subkeys) MarkDeleted(*child);
}

std::shared_ptr<Key> MakeKey(std::u16string_view name) {
  auto key = std::make_shared<Key>();
  key->name = std::u16string(name);
  return key;
}

// Starts as Owner{}, the same owner ResetLocked bills the skeleton to, until a RegistryCallerScope
// on this thread names a program.
thread_local Owner t_caller;
// Bumped by NoteChangeLocked; the keeper compares it with what its file holds.
uint64_t g_changes = 0;  // guarded by StoreMutex
uint64_t g_lookups = 0;  // guarded by StoreMutex
uint64_t g_marks = 0;    // guarded by StoreMutex

// Follows an absolute path; null when any component is missing.
std::shared_ptr<Key> FindKeyLocked(std::u16string_view path) {
  // An empty rest gives no components and so the root: "\\REGISTRY" finds the root, and
  // "\\registry\\machine\\software" matches MACHINE and SOFTWARE by folded name. A trailing
  // backslash fails the split and returns null.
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
      // Refusing at the root keeps its children to the skeleton's. A quota failure deeper down
      // returns null but leaves any keys this call already made.
      if (key == Root()) return nullptr;
      next = AddSubkey(key, c, false);
      if (!next) return nullptr;
    }
    key = next;
  }
  return key;
}

}  // namespace

// Only the slow path counts as waiting and bumps served_, which PassToWaiting watches; a try_lock
// success is invisible to it.
void StoreLock::lock() {
  if (mutex_.try_lock()) return;
  waiting_.fetch_add(1, std::memory_order_relaxed);
  mutex_.lock();
  waiting_.fetch_sub(1, std::memory_order_relaxed);
  served_.fetch_add(1, std::memory_order_release);
  served_.notify_all();
}

// The caller must hold the lock; it returns holding it again either way, after at least one thread
// that waited in lock() has had it.
bool StoreLock::PassToWaiting() {
  if (waiting_.load(std::memory_order_relaxed) == 0) return false;
  // A thread blocked in lock() takes it once let go, whoever else comes
  // meanwhile: its turn counts it served.
  const uint32_t before = served_.load(std::memory_order_acquire);
  mutex_.unlock();
  served_.wait(before, std::memory_order_acquire);
  mutex_.lock();
  return true;
}

StoreLock& StoreMutex() {
  static auto* m = new StoreLock;
  return *m;
}

// Callers hold the store lock, since an empty slot is filled by ResetLocked here.
std::shared_ptr<Key> Root() {
  std::shared_ptr<Key>& root = RootSlot();
  if (!root) ResetLocked();
  return root;
}

Owner CurrentCaller() { return t_caller; }

// The count is raised before NotifyRegistryKeeper reads it through ChangeCountLocked; that call
// takes the keeper's mutex while the store lock is held, the same order KeepRegistryIn uses.
void NoteChangeLocked() {
  ++g_changes;
  NotifyRegistryKeeper();
}

namespace {

// The next save takes the child of that upper-cased name of `parent` again.
// A parent never saved yet takes all of them, unless a save is taking it
// now: it then notes the child for the next.
void NoteChangedChild(Key& parent, std::u16string folded) {
  // insert reports false for a name already noted, so g_marks counts each noted child once until
  // the save clears the set.
  if ((parent.saved != nullptr || parent.taking) && parent.changedChildren.insert(std::move(folded)).second) {
    ++g_marks;
  }
}

// What changed at `key` is no longer what the last save took of it or of
// any key above it: each parent notes the child on the way, so the next
// save takes again that child only. A key changed already has told its
// parents.
void ForgetSaved(Key& key) {
  // The climb stops at the first key already changed, since that key has told every key above it.
  // Changing C under B under A marks C, B and A; a second change in C marks nothing. `parent`
  // keeps the next key alive while it is read.
  std::shared_ptr<Key> parent;
  for (Key* k = &key; k != nullptr && !k->changedSinceSave;) {
    k->changedSinceSave = true;
    ++g_marks;
    parent = k->parent.lock();
    if (parent) NoteChangedChild(*parent, FoldName(k->name));
    k = parent.get();
  }
}

// The child of that upper-cased name was added to `parent` or taken out.
void ForgetChild(Key& parent, std::u16string folded) {
  NoteChangedChild(parent, std::move(folded));
  ForgetSaved(parent);
}

}  // namespace

// These three read counters guarded by the store lock, so callers hold it.
uint64_t ChangeCountLocked() { return g_changes; }

uint64_t SubkeyLookupsLocked() { return g_lookups; }

uint64_t MarksLocked() { return g_marks; }

// Keeps the length and folds each char16_t alone; names that fold alike are one key or one value.
std::u16string FoldName(std::u16string_view name) {
  std::u16string folded(name);
  for (char16_t& c : folded) c = FoldChar(c);
  return folded;
}

// Counts every lookup, found or not.
std::shared_ptr<Key> FindSubkey(const Key& key, std::u16string_view name) {
  ++g_lookups;
  auto it = key.subkeys.find(FoldName(name));
  return it == key.subkeys.end() ? nullptr : it->second;
}

// The pointer is into the current values vector, so a push_back, erase or ValuesToChange copy
// afterwards leaves it dangling.
Value* FindValue(Key& key, std::u16string_view name) {
  auto it = key.valueIndex.find(FoldName(name));
  return it == key.valueIndex.end() ? nullptr : &(*key.values)[it->second];
}

// Must run before FindValue or any index into the vector is used for writing, since it may swap in
// a copy.
std::vector<Value>& ValuesToChange(Key& key) {
  // A holder is added only under the store's lock, held here: once the
  // count is one, no snapshot reads them any more.
  if (key.values.use_count() != 1) key.values = std::make_shared<std::vector<Value>>(*key.values);
  std::atomic_thread_fence(std::memory_order_acquire);
  return *key.values;
}

namespace {

// The quota is checked before anything is touched, so a refusal leaves tree and accounts as they
// were. Assigning into subkeys would replace a child of the same folded name; both callers look it
// up first.
std::shared_ptr<Key> AddSubkeyAs(const std::shared_ptr<Key>& parent, std::u16string_view name, bool isVolatile,
                                 std::u16string_view className, Owner owner) {
  std::shared_ptr<Key> key = MakeKey(name);
  key->className = std::u16string(className);
  if (!MayCharge(owner, ChargeOfKey(*key), 1)) return nullptr;
  Charge(owner, ChargeOfKey(*key), 1);
  key->owner = owner;
  key->isVolatile = isVolatile;
  key->parent = parent;
  std::u16string folded = FoldName(name);
  parent->subkeys[folded] = key;
  // SubkeyAt rebuilds its cached order on the next call.
  parent->enumerationValid = false;
  ++g_marks;  // the key itself, new
  ForgetChild(*parent, std::move(folded));
  NoteChangeLocked();
  return key;
}

}  // namespace

std::shared_ptr<Key> AddSubkey(const std::shared_ptr<Key>& parent, std::u16string_view name, bool isVolatile,
                               std::u16string_view className) {
  return AddSubkeyAs(parent, name, isVolatile, className, CurrentCaller());
}

// A key without a parent, such as the root, is only marked. The Key object lives on while anyone
// still holds it, flagged deleted.
void DetachKey(const std::shared_ptr<Key>& key) {
  if (std::shared_ptr<Key> parent = key->parent.lock()) {
    std::u16string folded = FoldName(key->name);
    parent->subkeys.erase(folded);
    parent->enumerationValid = false;
    ForgetChild(*parent, std::move(folded));
  }
  MarkDeleted(*key);
  NoteChangeLocked();
}

NTSTATUS SetValue(Key& key, std::u16string_view name, ULONG type, const uint8_t* data, size_t size) {
  const Owner owner = CurrentCaller();
  const uint64_t charge = ValueCharge(name.size(), size);
  // Runs before the quota check, so a refused set still marks the key for the next save, though
  // the change count stays the same.
  ForgetSaved(key);
  // Taken before FindValue so the pointer below points into the vector being changed.
  std::vector<Value>& values = ValuesToChange(key);
  Value* v = FindValue(key, name);
  if (v != nullptr) {
    const uint64_t old = ValueCharge(v->name.size(), v->data->size());
    // The old value is released first so a replacement is judged by its net size; if it is
    // refused, the old charge goes back to its previous owner.
    Release(v->owner, old, 0);
    if (!MayCharge(owner, charge, 0)) {
      Charge(v->owner, old, 0);
      return STATUS_INSUFFICIENT_RESOURCES;
    }
  } else {
    if (!MayCharge(owner, charge, 0)) return STATUS_INSUFFICIENT_RESOURCES;
    // The index is the position push_back is about to fill.
    key.valueIndex.emplace(FoldName(name), values.size());
    values.push_back(Value{std::u16string(name), type, {}, owner});
    v = &values.back();
  }
  Charge(owner, charge, 0);
  // Ownership moves to the caller, who now carries the charge.
  v->owner = owner;
  v->type = type;
  // A new data buffer, so snapshots holding the old one keep reading it unchanged.
  v->data = std::make_shared<const std::vector<uint8_t>>(data, data + size);
  NoteChangeLocked();
  return STATUS_SUCCESS;
}

bool DeleteValue(Key& key, std::u16string_view name) {
  auto it = key.valueIndex.find(FoldName(name));
  if (it == key.valueIndex.end()) return false;
  const size_t at = it->second;
  ForgetSaved(key);
  std::vector<Value>& values = ValuesToChange(key);
  const Value& v = values[at];
  Release(v.owner, ValueCharge(v.name.size(), v.data->size()), 0);
  key.valueIndex.erase(it);
  values.erase(values.begin() + static_cast<ptrdiff_t>(at));
  // Later values shift down by one: with a, b, c, deleting b at 1 moves c's index from 2 to 1.
  for (auto& [folded, index] : key.valueIndex) {
    if (index > at) --index;
  }
  NoteChangeLocked();
  return true;
}

// Positions follow the subkeys map's order; the cache holds raw pointers, valid while those
// children stay in the map.
const Key* SubkeyAt(Key& key, size_t index) {
  if (index >= key.subkeys.size()) return nullptr;
  if (!key.enumerationValid) {
    key.enumeration.clear();
    key.enumeration.reserve(key.subkeys.size());
    for (const auto& [folded, child] : key.subkeys) key.enumeration.push_back(child.get());
    key.enumerationValid = true;
  }
  return key.enumeration[index];
}

// Starts with the root's own name, so a key SOFTWARE below MACHINE gives "\\" + root name +
// "\\MACHINE\\SOFTWARE", each name in its stored case.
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

// The components are views into `path`, so it must outlive them. An empty path gives none and
// succeeds; "A\\B" gives A and B, while "A\\\\B", a leading or trailing backslash, an overlong
// name or an embedded NUL fails.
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
  // The folded text is compared with upper-case letters, so any case matches. "\\Registry" leaves
  // an empty rest, "\\REGISTRY\\USER" leaves "USER", and "\\REGISTRYX" fails.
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

std::vector<std::u16string> SkeletonKeys() {
  return {u"MACHINE",
          u"USER",
          std::u16string(u"USER\\") + kCurrentUserSid,
          u"MACHINE\\HARDWARE",
          u"MACHINE\\SOFTWARE",
          u"MACHINE\\SYSTEM",
          u"MACHINE\\SYSTEM\\CurrentControlSet",
          u"MACHINE\\SYSTEM\\CurrentControlSet\\Control",
          u"MACHINE\\SYSTEM\\CurrentControlSet\\Enum",
          u"MACHINE\\SYSTEM\\CurrentControlSet\\Services"};
}

// The old tree is marked deleted for whoever still holds it, then the accounts are zeroed whatever
// that released.
void ResetLocked() {
  std::shared_ptr<Key>& root = RootSlot();
  if (root) MarkDeleted(*root);
  Usages() = Accounts{};
  constexpr Owner kMachine{};
  root = MakeKey(kRootName);
  Charge(kMachine, ChargeOfKey(*root), 1);
  std::vector<std::u16string_view> components;
  for (const std::u16string& path : SkeletonKeys()) {
    SplitKeyPath(path, &components);
    std::shared_ptr<Key> key = root;
    for (std::u16string_view c : components) {
      std::shared_ptr<Key> next = FindSubkey(*key, c);
      // AddSubkeyAs is called directly because CreateKeyLocked refuses keys at the root's level;
      // each added key also raises the change count.
      key = next ? next : AddSubkeyAs(key, c, false, {}, kMachine);
    }
    key->isProtected = true;
  }
}

}  // namespace ksim::registry

namespace ksim {

using registry::FindKeyLocked;
using registry::Key;
using registry::StoreLock;
using registry::StoreMutex;

// Saves the thread's previous caller so nested scopes restore the outer program on exit.
RegistryCallerScope::RegistryCallerScope(uint32_t programId)
    : hadProgram_(registry::t_caller.program), previousId_(registry::t_caller.id) {
  registry::t_caller = registry::Owner{true, programId};
}

RegistryCallerScope::~RegistryCallerScope() { registry::t_caller = registry::Owner{hadProgram_, previousId_}; }

// Makes the path if it is missing, within the caller's quota.
bool ProtectRegistryKey(std::u16string_view keyPath) {
  std::lock_guard<StoreLock> lock(StoreMutex());
  std::shared_ptr<Key> key = registry::CreateKeyLocked(keyPath);
  if (key) key->isProtected = true;
  return key != nullptr;
}

void ResetRegistry() {
  std::lock_guard<StoreLock> lock(StoreMutex());
  registry::ResetLocked();
}

std::string RegistryToText() { return registry::ToText(); }

bool RegistryFromText(const std::string& text, std::string* error) { return registry::FromText(text, error); }

bool RegistryKeyExists(std::u16string_view keyPath) {
  std::lock_guard<StoreLock> lock(StoreMutex());
  return FindKeyLocked(keyPath) != nullptr;
}

bool CreateRegistryKey(std::u16string_view keyPath) {
  std::lock_guard<StoreLock> lock(StoreMutex());
  return registry::CreateKeyLocked(keyPath) != nullptr;
}

bool DeleteRegistryKey(std::u16string_view keyPath) {
  std::lock_guard<StoreLock> lock(StoreMutex());
  std::shared_ptr<Key> key = FindKeyLocked(keyPath);
  // The fixed skeleton stays.
  if (!key || key == registry::Root() || key->parent.lock() == registry::Root()) return false;
  registry::DetachKey(key);
  return true;
}

bool SetRegistryValue(std::u16string_view keyPath, std::u16string_view name, ULONG type, const void* data,
                      size_t size) {
  // Checked before the lock is taken. A null pointer with size zero is let through and stores an
  // empty value.
  if (size > registry::kMaxValueBytes || name.size() > registry::kMaxValueNameChars ||
      (data == nullptr && size != 0)) {
    return false;
  }
  std::lock_guard<StoreLock> lock(StoreMutex());
  // The key path is made first, so a refused value can still leave new keys.
  std::shared_ptr<Key> key = registry::CreateKeyLocked(keyPath);
  if (!key) return false;
  return NT_SUCCESS(registry::SetValue(*key, name, type, static_cast<const uint8_t*>(data), size));
}

bool SetRegistryDword(std::u16string_view keyPath, std::u16string_view name, uint32_t value) {
  // Stored in the host's byte order.
  return SetRegistryValue(keyPath, name, REG_DWORD, &value, sizeof(value));
}

bool SetRegistryString(std::u16string_view keyPath, std::u16string_view name, std::u16string_view text,
                       ULONG type) {
  std::u16string terminated(text);
  // The stored size counts the terminator: "ab" becomes 3 units, 6 bytes.
  terminated.push_back(u'\0');
  return SetRegistryValue(keyPath, name, type, terminated.data(), terminated.size() * sizeof(char16_t));
}

bool DeleteRegistryValue(std::u16string_view keyPath, std::u16string_view name) {
  std::lock_guard<StoreLock> lock(StoreMutex());
  std::shared_ptr<Key> key = FindKeyLocked(keyPath);
  if (!key) return false;
  return registry::DeleteValue(*key, name);
}

std::optional<RegistryValue> GetRegistryValue(std::u16string_view keyPath, std::u16string_view name) {
  std::lock_guard<StoreLock> lock(StoreMutex());
  std::shared_ptr<Key> key = FindKeyLocked(keyPath);
  if (!key) return std::nullopt;
  const registry::Value* v = registry::FindValue(*key, name);
  if (v == nullptr) return std::nullopt;
  // Copied under the lock, so the result stays valid after it is released.
  return RegistryValue{v->type, *v->data};
}

std::optional<uint32_t> GetRegistryDword(std::u16string_view keyPath, std::u16string_view name) {
  std::optional<RegistryValue> v = GetRegistryValue(keyPath, name);
  // Exactly four bytes; any other size reads as absent.
  if (!v || v->type != REG_DWORD || v->data.size() != sizeof(uint32_t)) return std::nullopt;
  uint32_t value;
  std::memcpy(&value, v->data.data(), sizeof(value));
  return value;
}

std::optional<std::u16string> GetRegistryString(std::u16string_view keyPath, std::u16string_view name) {
  std::optional<RegistryValue> v = GetRegistryValue(keyPath, name);
  if (!v || (v->type != REG_SZ && v->type != REG_EXPAND_SZ)) return std::nullopt;
  // An odd byte count drops its last byte; text ends at the first NUL, so 6 bytes "ab\0" give
  // "ab", and data without one is returned whole.
  std::u16string text(v->data.size() / sizeof(char16_t), u'\0');
  if (!text.empty()) std::memcpy(text.data(), v->data.data(), text.size() * sizeof(char16_t));
  return text.substr(0, text.find(u'\0'));
}

std::vector<std::u16string> RegistrySubkeyNames(std::u16string_view keyPath) {
  std::lock_guard<StoreLock> lock(StoreMutex());
  std::vector<std::u16string> names;
  if (std::shared_ptr<Key> key = FindKeyLocked(keyPath)) {
    // A missing key and a key with no subkeys both give an empty list.
    for (const auto& [folded, child] : key->subkeys) names.push_back(child->name);
  }
  return names;
}

std::vector<std::u16string> RegistryValueNames(std::u16string_view keyPath) {
  std::lock_guard<StoreLock> lock(StoreMutex());
  std::vector<std::u16string> names;
  if (std::shared_ptr<Key> key = FindKeyLocked(keyPath)) {
    // In the order values were added, since push_back appends and erase keeps the others in place.
    for (const registry::Value& v : *key->values) names.push_back(v.name);
  }
  return names;
}

}  // namespace ksim
