// DbToGainQ10's table: T[dB] = 262144 x 10^(dB / 20), rounded, for -99..+23
// dB, and T[-100] = 0. Built once from the formula, in double precision.
#include "driver/engine/db_to_gain_q10.h"

#include <cmath>

namespace {

constexpr LONG kLowestDb = -100;
constexpr LONG kHighestDb = 23;
constexpr ULONG kTableEntries = kHighestDb - kLowestDb + 1;  // 124

struct GainTable {
  ULONG Entries[kTableEntries];
  GainTable() {
    Entries[0] = 0;
    for (ULONG i = 1; i < kTableEntries; ++i) {
      double db = static_cast<double>(static_cast<LONG>(i) + kLowestDb);
      Entries[i] = static_cast<ULONG>(std::floor(262144.0 * std::pow(10.0, db / 20.0) + 0.5));
    }
  }
};

const GainTable& Table() {
  static const GainTable table;
  return table;
}

}  // namespace

ULONG DbToGainQ10(LONG db16) {
  if (db16 <= kLowestDb * 65536) return 0;
  if (db16 >= kHighestDb * 65536) return 14464;
  LONG whole = db16 >> 16;  // floor for negative values too
  ULONG fraction = static_cast<ULONG>(db16 - whole * 65536) / 256;  // 0..255
  const ULONG* t = Table().Entries;
  ULONG index = static_cast<ULONG>(whole - kLowestDb);
  ULONG gain = (t[index] * (256 - fraction) + t[index + 1] * fraction) >> 16;
  return gain > 32767 ? 32767 : gain;
}
