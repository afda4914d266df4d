// The process's entry tables: the list of routed exports, filled as their
// slots are constructed, and the look-ups a detour library makes.
#include <w32sim/entry_tables.h>

#include <mutex>
#include <strings.h>
#include <vector>

namespace {

struct Registry {
  std::mutex lock;
  std::vector<w32sim::EntrySlotBase*> slots;
};

// Slots are built during static initialisation, in any order.
Registry& Entries() {
  static Registry registry;
  return registry;
}

template <typename Match>
w32sim::EntrySlotBase* FindSlot(Match match) {
  Registry& registry = Entries();
  std::lock_guard<std::mutex> guard(registry.lock);
  for (w32sim::EntrySlotBase* slot : registry.slots) {
    if (match(*slot)) return slot;
  }
  return nullptr;
}

}  // namespace

namespace w32sim {

EntrySlotBase::EntrySlotBase(const char* module, const char* name, void* entry, void* implementation)
    : m_Module(module), m_Name(name), m_Entry(entry), m_Implementation(implementation), m_Current(implementation) {
  Registry& registry = Entries();
  std::lock_guard<std::mutex> guard(registry.lock);
  registry.slots.push_back(this);
}

EntrySlotBase* FindEntry(const void* entry) {
  if (entry == nullptr) return nullptr;
  return FindSlot([entry](const EntrySlotBase& slot) { return slot.Entry() == entry; });
}

EntrySlotBase* FindEntry(const std::string& module, const std::string& name) {
  return FindSlot([&](const EntrySlotBase& slot) {
    return strcasecmp(slot.Module(), module.c_str()) == 0 && name == slot.Name();
  });
}

EntrySlotBase* FindEntryRoutedTo(const void* target) {
  if (target == nullptr) return nullptr;
  return FindSlot([target](const EntrySlotBase& slot) { return slot.Current() == target; });
}

void RestoreEntries() {
  Registry& registry = Entries();
  std::lock_guard<std::mutex> guard(registry.lock);
  for (EntrySlotBase* slot : registry.slots) slot->Restore();
}

}  // namespace w32sim
