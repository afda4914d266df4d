// How much of one resource the host grants: a share per program, a total,
// and the total's last part (its reserve) kept for programs that hold little,
// so that programs at their shares still leave room for a newcomer (many
// programs each holding a little still use a total up). Every thing a
// program can make the host hold one by one is bounded by one of these: the
// link's in HostLimits, the window station's as constants of its own (one
// station for the whole host); queues of messages keep rules of their own
// (docs/host-limits.md).
#pragma once
#include <cstddef>

namespace hostlink {

struct Bound {
  size_t PerProgram = 0;
  size_t Total = 0;
  size_t Reserve = 0;       // of Total
  size_t ReserveBelow = 0;  // what a program may hold at the reserve's top and still take from it

  enum class Verdict { Granted, OverShare, OverTotal };
  // `amount` more for a program holding `held` while all programs hold
  // `inUse`. Within the reserve, what a program may hold shrinks as the
  // reserve is used, down to nothing at its end: a program that holds none
  // gets one while any is left.
  Verdict Check(size_t held, size_t inUse, size_t amount = 1) const;
  bool Allows(size_t held, size_t inUse, size_t amount = 1) const {
    return Check(held, inUse, amount) == Verdict::Granted;
  }
  // This bound with its total cut down to `total` (never raised), its share
  // and reserve shrinking with it.
  Bound Within(size_t total) const;
};

}  // namespace hostlink
