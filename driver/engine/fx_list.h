// CFxList: the framework's doubly linked list of objects (listeners, voices)
// with a count and one shared iterator. Walks use the shared iterator, so they
// do not nest; removing the entry under the iterator moves it on.
#pragma once
#include <wdm.h>

struct CFxList {
  LIST_ENTRY Head;
  LIST_ENTRY* Iterator;
  ULONG Count;

  void Init() {
    InitializeListHead(&Head);
    Iterator = nullptr;
    Count = 0;
  }
  bool IsEmpty() const { return Count == 0; }
  void PushHead(LIST_ENTRY* entry) {
    InsertHeadList(&Head, entry);
    ++Count;
  }
  void Remove(LIST_ENTRY* entry) {
    if (Iterator == entry) Iterator = entry->Flink;
    RemoveEntryList(entry);
    --Count;
  }
  // First entry of a walk, or null for an empty list.
  LIST_ENTRY* First() {
    Iterator = Head.Flink;
    return Iterator == &Head ? nullptr : Iterator;
  }
  // Next entry of the walk, or null at the end.
  LIST_ENTRY* Next() {
    if (Iterator == nullptr || Iterator == &Head) return nullptr;
    Iterator = Iterator->Flink;
    return Iterator == &Head ? nullptr : Iterator;
  }
};
