// The window station as kestrel-host keeps it for every program: their
// top-level windows by handle, the registered message numbers, the global
// hooks, and the routes of posted and sent messages. A program's windows and
// hooks go when it disconnects.
#pragma once
#include <hostlink/peer_identity.h>
#include <hostlink/wire.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>

namespace hostlink {

// Serves one program's station connection (after its StationHello) until it
// disconnects. `processId` is the id the program names itself by to others;
// what it may hold is counted for `peer`, its OS process (the socket's peer
// credentials), over all of that process's connections. Its messages' bodies
// are charged to `bodies` as they arrive (null: not charged).
void ServeStationClient(int socket, uint32_t processId, const PeerIdentity& peer,
                        wire::BodyMeter* bodies = nullptr);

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
// Some program's thread has the machine's clipboard open.
bool StationClipboardOpen();
// Registered names (atoms) the station holds.
size_t StationAtomCount();
// What the latest leave took off the station's tables: records in all, the
// holds of the station's lock it took, and the most records one hold took.
struct StationLeaveWork {
  size_t Records = 0;
  size_t Holds = 0;
  size_t MostInOneHold = 0;
};
StationLeaveWork LatestStationLeave();
bool WaitForStationProcessToLeave(uint32_t processId, int hostMilliseconds);

}  // namespace hostlink
