// EngineTickTrace: a diagnostic hook on the engine's processing tick. When
// Pass is set, Service reports every bus pass (the bus's kind, its
// ProcessBlock flags and frames) just before the pass runs, in tick order.
#pragma once
#include <wdm.h>

struct EngineTickTrace {
  void (*Pass)(void* context, ULONG busKind, ULONG flags, ULONG frames) = nullptr;
  void* Context = nullptr;
};
