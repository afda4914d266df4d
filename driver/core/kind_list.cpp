// Kind lists of the miniports' filters.
#include "driver/core/kind_list.h"

NTSTATUS AppendKindEntry(KindEntry** List, ULONG Index, LONG Kind, ULONG Tag) {
  if (List == nullptr) return STATUS_INVALID_PARAMETER;
  auto* entry = static_cast<KindEntry*>(ExAllocatePoolWithTag(NonPagedPool, sizeof(KindEntry), Tag));
  if (entry == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  entry->Kind = Kind;
  entry->Index = Index;
  entry->Next = nullptr;
  KindEntry** tail = List;
  while (*tail != nullptr) tail = &(*tail)->Next;
  *tail = entry;
  return STATUS_SUCCESS;
}

LONG FindKindIndex(const KindEntry* List, LONG Kind) {
  for (const KindEntry* e = List; e != nullptr; e = e->Next) {
    if (e->Kind == Kind) return static_cast<LONG>(e->Index);
  }
  return KIND_NOT_FOUND;
}

LONG FindIndexKind(const KindEntry* List, ULONG Index) {
  for (const KindEntry* e = List; e != nullptr; e = e->Next) {
    if (e->Index == Index) return e->Kind;
  }
  return KIND_NOT_FOUND;
}

void FreeKindList(KindEntry** List, ULONG Tag) {
  if (List == nullptr) return;
  while (*List != nullptr) {
    KindEntry* entry = *List;
    *List = entry->Next;
    ExFreePoolWithTag(entry, Tag);
  }
}
