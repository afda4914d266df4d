// The process's entry tables: each exported function of a DLL a detour
// library patches (ole32, dsound, winmm) calls through its own slot, so the
// Detours stand-in swaps the slot where Detours would rewrite the code, and
// keeps the slot's previous target as the trampoline.
#pragma once
#include <atomic>
#include <string>

namespace w32sim {

// One exported function's slot. Defined once, at namespace scope, beside the
// export; the export calls Target().
class EntrySlotBase {
 public:
  EntrySlotBase(const char* module, const char* name, void* entry, void* implementation);
  EntrySlotBase(const EntrySlotBase&) = delete;
  EntrySlotBase& operator=(const EntrySlotBase&) = delete;

  const char* Module() const { return m_Module; }
  const char* Name() const { return m_Name; }
  void* Entry() const { return m_Entry; }                  // the exported address
  void* Implementation() const { return m_Implementation; }  // what the slot holds at first
  void* Current() const { return m_Current.load(std::memory_order_acquire); }
  // Points the slot at `target`; returns what it pointed at.
  void* Swap(void* target) { return m_Current.exchange(target, std::memory_order_acq_rel); }
  void Restore() { m_Current.store(m_Implementation, std::memory_order_release); }

 private:
  const char* m_Module;
  const char* m_Name;
  void* m_Entry;
  void* m_Implementation;
  std::atomic<void*> m_Current;
};

template <typename F>
class EntrySlot : public EntrySlotBase {
 public:
  EntrySlot(const char* module, const char* name, F* entry, F* implementation)
      : EntrySlotBase(module, name, reinterpret_cast<void*>(entry), reinterpret_cast<void*>(implementation)) {}
  F* Target() const { return reinterpret_cast<F*>(Current()); }
};

// The slot behind an exported address, or null (not a routed export).
EntrySlotBase* FindEntry(const void* entry);
// The slot behind a module's export by name ("winmm.dll", "waveOutOpen").
EntrySlotBase* FindEntry(const std::string& module, const std::string& name);
// The slot now pointing at `target` (a detour), or null.
EntrySlotBase* FindEntryRoutedTo(const void* target);
// Every slot back to its implementation (a new process; ResetUserMode).
void RestoreEntries();

}  // namespace w32sim
