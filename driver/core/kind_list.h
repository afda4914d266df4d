// Kind lists: which pin or node index a miniport gave each of its logical
// pin and node kinds. Filters are built at run time, so the indexes differ
// from device to device; every other part of a miniport finds a pin or node
// through these lists.
#pragma once
#include <wdm.h>

#define KIND_LIST_TOPOLOGY_TAG 'OPOT'  // "TOPO": the topology pin list
#define KIND_LIST_WAVE_TAG 'EVAW'      // "WAVE": the wave filter's pin and node lists

// What a lookup yields for a kind or index that is not in the list.
#define KIND_NOT_FOUND (-1)

struct KindEntry {
  LONG Kind;
  ULONG Index;
  KindEntry* Next;
};

// Appends {kind, index} at the end; STATUS_INSUFFICIENT_RESOURCES without memory.
NTSTATUS AppendKindEntry(KindEntry** List, ULONG Index, LONG Kind, ULONG Tag);
// The topology builder's name for it (pool tag "TOPO").
inline NTSTATUS AppendPin(KindEntry** List, ULONG PinId, LONG Kind) {
  return AppendKindEntry(List, PinId, Kind, KIND_LIST_TOPOLOGY_TAG);
}
// The wave descriptor builder's (pool tag "WAVE").
inline NTSTATUS AddKindEntry(KindEntry** List, ULONG Index, LONG Kind) {
  return AppendKindEntry(List, Index, Kind, KIND_LIST_WAVE_TAG);
}
// The index of the first entry of the kind, or KIND_NOT_FOUND.
LONG FindKindIndex(const KindEntry* List, LONG Kind);
// The kind of the first entry with the index, or KIND_NOT_FOUND.
LONG FindIndexKind(const KindEntry* List, ULONG Index);
void FreeKindList(KindEntry** List, ULONG Tag);
