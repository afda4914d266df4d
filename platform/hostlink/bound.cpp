// One rule for every resource the host grants programs.
#include <hostlink/bound.h>

#include <algorithm>

namespace hostlink {
namespace {

using Wide = unsigned __int128;

size_t Scaled(size_t value, size_t now, size_t was) {
  return was == 0 ? value : static_cast<size_t>(Wide{value} * now / was);
}

}  // namespace

Bound::Verdict Bound::Check(size_t held, size_t inUse, size_t amount) const {
  if (amount > PerProgram || held > PerProgram - amount) return Verdict::OverShare;
  if (inUse > Total || amount > Total - inUse) return Verdict::OverTotal;
  const size_t reserve = std::min(Reserve, Total);
  const size_t left = Total - inUse;
  if (left - amount >= reserve) return Verdict::Granted;
  // At the reserve's top a program holding fewer than ReserveBelow may take;
  // that falls in step with what is left.
  return Wide{held} * reserve < Wide{ReserveBelow} * left ? Verdict::Granted : Verdict::OverTotal;
}

Bound Bound::Within(size_t total) const {
  if (total >= Total) return *this;
  Bound fitted;
  fitted.Total = total;
  fitted.PerProgram = std::max<size_t>(1, Scaled(PerProgram, total, Total));
  fitted.Reserve = Scaled(std::min(Reserve, Total), total, Total);
  fitted.ReserveBelow = std::max<size_t>(1, Scaled(ReserveBelow, total, Total));
  return fitted;
}

}  // namespace hostlink
