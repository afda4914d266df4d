// A send to another program's window as it travels, and what a send comes
// to on the sender's side: the station link's and the trials' one shape.
#pragma once
#include <cstdint>
#include <string>

namespace w32sim {

// The station record's payload kind and numbers, and the data after the
// record (hostlink/station_wire.h).
struct CrossingSend {
  uint32_t PayloadKind = 0;
  uint64_t WParam = 0;
  int64_t LParam = 0;
  std::string Data;
};

enum class CrossingPacked {
  Send,      // the CrossingSend goes to the window's program
  Refused,   // it points at data that do not cross
  Answered,  // nothing to copy: answered 0 without sending
};

}  // namespace w32sim
