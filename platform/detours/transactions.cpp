// Detour transactions over the process's entry tables. Changes queue in the
// open transaction and are checked again at commit against the slots as they
// are then; only when every one holds are the slots swapped and the callers'
// pointer variables written, so a failed commit leaves nothing patched.
#include <detours.h>
#include <w32sim/entry_tables.h>

#include <map>
#include <mutex>
#include <vector>

namespace {

struct Change {
  bool attach;
  PVOID* pointer;
  PVOID detour;
  w32sim::EntrySlotBase* slot;
  PVOID trampoline;  // detach: what the slot goes back to
};

// A detour in place and the target it took over, newest last per slot.
struct Attached {
  PVOID detour;
  PVOID trampoline;
};

struct State {
  std::mutex lock;
  DWORD owner = 0;  // thread with the open transaction; 0: none
  std::vector<Change> changes;
  LONG pendingError = NO_ERROR;
  PVOID* pendingPointer = nullptr;
  std::map<w32sim::EntrySlotBase*, std::vector<Attached>> attached;
};

State& S() {
  static auto* state = new State;
  return *state;
}

bool OwnsTransactionLocked() { return S().owner != 0 && S().owner == GetCurrentThreadId(); }

void EndLocked() {
  S().owner = 0;
  S().changes.clear();
  S().pendingError = NO_ERROR;
  S().pendingPointer = nullptr;
}

// Remembers the first refused change; the commit reports it.
LONG RefuseLocked(LONG error, PVOID* pointer) {
  if (S().pendingError == NO_ERROR) {
    S().pendingError = error;
    S().pendingPointer = pointer;
  }
  return error;
}

// Detours of a slot that was put back behind the library's back (a new
// process) no longer count.
std::vector<Attached>& AttachedTo(w32sim::EntrySlotBase* slot) {
  std::vector<Attached>& list = S().attached[slot];
  if (slot->Current() == slot->Implementation()) list.clear();
  return list;
}

}  // namespace

LONG DetourTransactionBegin() {
  std::lock_guard<std::mutex> guard(S().lock);
  if (S().owner != 0) return ERROR_INVALID_OPERATION;
  EndLocked();
  S().owner = GetCurrentThreadId();
  return NO_ERROR;
}

LONG DetourTransactionAbort() {
  std::lock_guard<std::mutex> guard(S().lock);
  if (!OwnsTransactionLocked()) return ERROR_INVALID_OPERATION;
  EndLocked();
  return NO_ERROR;
}

LONG DetourUpdateThread(HANDLE thread) {
  std::lock_guard<std::mutex> guard(S().lock);
  if (!OwnsTransactionLocked()) return ERROR_INVALID_OPERATION;
  if (thread == nullptr || thread == INVALID_HANDLE_VALUE) return RefuseLocked(ERROR_INVALID_HANDLE, nullptr);
  return NO_ERROR;
}

LONG DetourAttach(PVOID* pointer, PVOID detour) {
  std::lock_guard<std::mutex> guard(S().lock);
  if (!OwnsTransactionLocked()) return ERROR_INVALID_OPERATION;
  if (pointer == nullptr || *pointer == nullptr || detour == nullptr) return RefuseLocked(ERROR_INVALID_HANDLE, pointer);
  // Only routed exports can be patched; any other code is not ours to rewrite.
  w32sim::EntrySlotBase* slot = w32sim::FindEntry(*pointer);
  if (slot == nullptr) return RefuseLocked(ERROR_INVALID_BLOCK, pointer);
  S().changes.push_back({true, pointer, detour, slot, nullptr});
  return NO_ERROR;
}

LONG DetourDetach(PVOID* pointer, PVOID detour) {
  std::lock_guard<std::mutex> guard(S().lock);
  if (!OwnsTransactionLocked()) return ERROR_INVALID_OPERATION;
  if (pointer == nullptr || *pointer == nullptr || detour == nullptr) return RefuseLocked(ERROR_INVALID_HANDLE, pointer);
  // The detour must be in place with *pointer as its trampoline: putting back
  // anything else would send callers to the wrong place. Whether it is then
  // the newest of its slot is checked at commit, after the changes before it.
  w32sim::EntrySlotBase* slot = nullptr;
  for (auto& [candidate, unused] : S().attached) {
    for (const Attached& a : AttachedTo(candidate)) {
      if (a.detour == detour && a.trampoline == *pointer) slot = candidate;
    }
  }
  if (slot == nullptr) return RefuseLocked(ERROR_INVALID_BLOCK, pointer);
  S().changes.push_back({false, pointer, detour, slot, *pointer});
  return NO_ERROR;
}

LONG DetourTransactionCommitEx(PVOID** failedPointer) {
  std::lock_guard<std::mutex> guard(S().lock);
  if (failedPointer != nullptr) *failedPointer = nullptr;
  if (!OwnsTransactionLocked()) return ERROR_INVALID_OPERATION;
  auto fail = [&](LONG error, PVOID* pointer) {
    if (failedPointer != nullptr) *failedPointer = pointer;
    EndLocked();
    return error;
  };
  if (S().pendingError != NO_ERROR) return fail(S().pendingError, S().pendingPointer);

  // Play the changes on a copy of the slots first: each must find its slot as
  // the changes before it leave it.
  std::map<w32sim::EntrySlotBase*, PVOID> start, current;
  std::map<w32sim::EntrySlotBase*, std::vector<Attached>> lists;
  std::vector<PVOID> results(S().changes.size());
  for (size_t i = 0; i < S().changes.size(); ++i) {
    const Change& c = S().changes[i];
    if (current.find(c.slot) == current.end()) {
      start[c.slot] = current[c.slot] = c.slot->Current();
      lists[c.slot] = AttachedTo(c.slot);
    }
    std::vector<Attached>& list = lists[c.slot];
    if (c.attach) {
      results[i] = current[c.slot];
      list.push_back({c.detour, current[c.slot]});
      current[c.slot] = c.detour;
    } else {
      if (current[c.slot] != c.detour || list.empty() || list.back().detour != c.detour ||
          list.back().trampoline != c.trampoline) {
        return fail(ERROR_INVALID_BLOCK, c.pointer);
      }
      list.pop_back();
      current[c.slot] = c.trampoline;
      results[i] = c.slot->Entry();
    }
  }

  // A detour may run as soon as its slot points at it, and calls on through
  // its pointer variable: attached pointers get their trampolines first.
  // Detached ones name the export again only once their slots are put back.
  std::vector<std::pair<PVOID*, PVOID>> written;
  for (size_t i = 0; i < S().changes.size(); ++i) {
    const Change& c = S().changes[i];
    if (!c.attach) continue;
    written.emplace_back(c.pointer, *c.pointer);
    *c.pointer = results[i];
  }
  // Swap every slot that changed; if one was changed meanwhile (only a
  // process reset does that), put back all that was done.
  std::vector<std::pair<w32sim::EntrySlotBase*, PVOID>> swapped;
  for (auto& [slot, target] : current) {
    const PVOID previous = slot->Swap(target);
    swapped.emplace_back(slot, previous);
    if (previous != start[slot]) {
      for (auto it = swapped.rbegin(); it != swapped.rend(); ++it) it->first->Swap(it->second);
      for (auto it = written.rbegin(); it != written.rend(); ++it) *it->first = it->second;
      PVOID* pointer = nullptr;
      for (const Change& c : S().changes) {
        if (c.slot == slot) pointer = c.pointer;
      }
      return fail(ERROR_INVALID_BLOCK, pointer);
    }
  }
  for (auto& [slot, list] : lists) S().attached[slot] = list;
  for (size_t i = 0; i < S().changes.size(); ++i) {
    if (!S().changes[i].attach) *S().changes[i].pointer = results[i];
  }
  EndLocked();
  return NO_ERROR;
}

LONG DetourTransactionCommit() { return DetourTransactionCommitEx(nullptr); }

BOOL DetourRestoreAfterWith() {
  SetLastError(ERROR_MOD_NOT_FOUND);
  return FALSE;
}
