// The window station as kestrel-host keeps it for every program: their
// top-level windows by handle, the registered message numbers, the global
// hooks, and the routes of posted and sent messages. A program's windows and
// hooks go when it disconnects.
#pragma once
#include <cstddef>
#include <cstdint>

namespace hostlink {

// Serves one program's station connection (after its StationHello) until it
// disconnects.
void ServeStationClient(int socket, uint32_t processId);

// For tests and tools: top-level windows the station holds, and a wait (in
// host time, bounded) until a program's connection has ended.
size_t StationWindowCount();
// Global hooks the station holds.
size_t StationHookCount();
// Bytes the station holds queued for programs, each message's body once
// however many programs it goes to.
size_t StationQueuedBytes();
// Sends passed on and not yet answered.
size_t StationPendingSends();
bool WaitForStationProcessToLeave(uint32_t processId, int hostMilliseconds);

}  // namespace hostlink
