// CCmdTarget: the message-map walk (a class's own entries, then its base's)
// and command routing through it.
#include <afxwin.h>

IMPLEMENT_DYNAMIC(CCmdTarget, CObject)

const AFX_MSGMAP* CCmdTarget::GetThisMessageMap() {
  // The table holds only a terminator, and the entry walk stops at the first entry whose pfn is
  // null, so CCmdTarget handles no messages of its own.
  static const AFX_MSGMAP_ENTRY entries[] = {{0, 0, 0, 0, nullptr, nullptr}};
  // A null base-map function marks the end of the chain, so FindEntry stops after this map.
  static const AFX_MSGMAP map = {nullptr, &entries[0]};
  return &map;
}

const AFX_MSGMAP* CCmdTarget::GetMessageMap() const { return GetThisMessageMap(); }

// Searches the most derived class's table first, then each base's in turn, so a derived entry
// hides a base entry for the same message. Registered-message entries match on the message value
// alone, and only for values of 0xC000 and up. All other entries need the message and code to
// match exactly and the id to fall in the inclusive range: nID 100 and nLastID 105 match id 103.
const AFX_MSGMAP_ENTRY* CCmdTarget::FindEntry(UINT message, UINT code, UINT id) const {
  for (const AFX_MSGMAP* map = GetMessageMap(); map != nullptr;
       map = map->pfnGetBaseMap != nullptr ? map->pfnGetBaseMap() : nullptr) {
    for (const AFX_MSGMAP_ENTRY* e = map->lpEntries; e->pfn != nullptr; ++e) {
      if (e->pRegistered != nullptr) {
        if (message >= 0xC000 && *e->pRegistered == message) return e;
        continue;
      }
      if (e->nMessage == message && e->nCode == code && id >= e->nID && id <= e->nLastID) return e;
    }
    if (map->pfnGetBaseMap == nullptr) break;
  }
  return nullptr;
}

// A TRUE result means a handler ran, which tells the caller to stop routing. The handler's LRESULT
// is thrown away.
BOOL CCmdTarget::OnCmdMsg(UINT id, int code, WPARAM wParam, LPARAM lParam) {
  const AFX_MSGMAP_ENTRY* e = FindEntry(WM_COMMAND, static_cast<UINT>(code), id);
  if (e == nullptr) return FALSE;
  LRESULT ignored = 0;
  e->pfn(this, id, wParam, lParam, &ignored);
  return TRUE;
}
