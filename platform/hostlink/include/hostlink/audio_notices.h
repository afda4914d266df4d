// Notices of the machine's audio service that every program of kestrel-host
// hears: an endpoint's volume or mute changed (with the context GUID of the
// change, so the program that made it knows its own). On Windows the audio
// service tells every process whose IAudioEndpointVolume has callbacks; here
// a program that changes an endpoint's volume says so, and the host passes
// the notice on to every other program's notice connection.
//
// A notice connection opens with NoticeHello instead of Hello and is
// answered NoticeWelcome once the host hears it; from then on every notice
// reaches it. What the host sends a program waits in that program's bounded
// queue, written by a thread of its own, so a program that stops reading
// stalls nobody; notices of an endpoint already queued are merged into the
// newest once the queue is long, a program whose queue still overflows
// loses the newer notices, and one that is behind when all the queues
// together reach their bound is cut off. The host believes nothing a program says of itself: the sender
// is the connection the notice came on.
#pragma once
#include <hostlink/wire.h>

#include <cstddef>
#include <cstdint>

namespace hostlink::audio {

enum MessageType : uint32_t {
  NoticeHello = 0x300,      // {}                                  -> NoticeWelcome {}
  NoticeWelcome = 0x301,
  EndpointVolume = 0x302,   // {16-byte context} + UTF-16 endpoint id; program -> host, host -> every other program
};

// An endpoint id is at most this many UTF-16 units (Windows' are about 60).
constexpr size_t kMaxEndpointIdUnits = 512;
constexpr uint32_t kMaxNoticeBody = 16 + kMaxEndpointIdUnits * 2;
// Queued notices at which those of one endpoint are merged, and past which
// a program's notices are dropped.
constexpr size_t kMergeAtQueued = 64;
constexpr size_t kMaxQueuedNotices = 1024;
// What all queues hold together: each notice's body once however many
// queues it waits in, and 64 bytes for each place in a queue. Once a notice
// would pass it, the programs with kMergeAtQueued or more waiting are cut
// off; past it a notice is dropped.
constexpr size_t kMaxQueuedNoticeBytes = 4u << 20;

// Serves one program's notice connection (after its NoticeHello) until it
// disconnects; its messages' bodies are charged to `bodies` as they arrive
// (null: not charged).
void ServeNoticeClient(int socket, wire::BodyMeter* bodies = nullptr);

// For tests: notice connections served now.
size_t NoticeClientCount();
// What the queues hold now, counted as kMaxQueuedNoticeBytes counts it.
size_t QueuedNoticeBytes();

}  // namespace hostlink::audio
