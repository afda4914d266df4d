// The framework's random seed: the system time when a processing node is
// configured. Nodes that jitter their delays (the reverb network) reseed the
// run-time random generator with it each time they are set up.
#pragma once
#include <wdm.h>

#include <atomic>

// The full 64-bit system time of the last SystemTimeSeed call (100 ns units).
extern std::atomic<ULONGLONG> g_SystemTimeSeed;

// Reads the system time, keeps it in g_SystemTimeSeed and returns its low 32 bits.
ULONG SystemTimeSeed();
