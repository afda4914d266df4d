// What a user-mode program of the system does with the sharing objects, as
// one scenario that runs the same in the test's own process and in a
// separate program over kestrel-host's socket: it identifies the DIVO object,
// passes the time check, counts activity, opens an ASIO render channel and a
// hook connection, sets their formats, maps both rings, fills them with a
// tone (each a whole number of cycles in its ring, so the loop is seamless:
// 16 cycles in the ASIO ring, 1500 Hz in the hook's) and runs them; later it stops and closes
// them. Each step returns 0 when it behaved, else its number.
#pragma once
#include <hostlink/hostlink.h>

#include <string>

namespace sharing_scenario {

constexpr double kHookToneHz = 1500.0;
constexpr double kToneAmplitude = 4096.0 / 32768.0;  // each tone's peak, full scale 1

struct Session {
  hostlink::Link* Link = nullptr;
  uint64_t File = 0;
  uint32_t AsioChannel = 0;
  uint64_t HookConnection = 0;
  double AsioToneHz = 0;  // set by Start from the ring's size
};

// Opens `wavePath` (function A's wave filter) and runs the set-up up to the playing rings.
int Start(Session& session, const std::u16string& wavePath);
// Stops and closes what Start opened; the activity count is 0 again.
int Finish(Session& session);

}  // namespace sharing_scenario
