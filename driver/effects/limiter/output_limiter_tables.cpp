// The output limiter's weighting-filter taps (half tables, bit patterns).
#include "driver/effects/limiter/output_limiter_tables.h"

#include <bit>
#include <cstdint>

// Tap 0 is -0.001456522, the centre tap 50 is 0.6591155.
const ULONG kLimiterWeighting48000[kLimiterWeightingStoredTaps] = {
    0xBABEE8C5, 0xBABE8A0B, 0xBAD4495D, 0xBAD36AFF, 0xBAEA6A86, 0xBAFDD615, 0xBB118D98, 0xBB187607,
    0xBB2BF69C, 0xBB3BB31B, 0xBB4F5DCC, 0xBB55405F, 0xBB6DE1B8, 0xBB7C116B, 0xBB8871E7, 0xBB8A4E89,
    0xBB98AFAF, 0xBB9E5363, 0xBBA81ACB, 0xBBACA19F, 0xBBBD8A85, 0xBBC1C833, 0xBBCAD75D, 0xBBCF8D9C,
    0xBBE4518E, 0xBBE41961, 0xBBF39641, 0xBBFC70C7, 0xBC0CE4B2, 0xBC0D27A4, 0xBC1A6004, 0xBC24B6D7,
    0xBC3689E2, 0xBC36B666, 0xBC4B7379, 0xBC57E8D0, 0xBC70BCEF, 0xBC6F24DE, 0xBC8EC97F, 0xBC95C796,
    0xBCA6F08A, 0xBCA2F5F5, 0xBCCDDF69, 0xBCD30CB4, 0xBCE2BFED, 0xBCC6E103, 0xBD0FD663, 0xBC90F570,
    0xBB6E8015, 0x3E4942CE, 0x3F28BBCB,
};

// Tap 0 is -0.001659146, the centre tap 50 is 0.6926921.
const ULONG kLimiterWeightingOther[kLimiterWeightingStoredTaps] = {
    0xBAD977B4, 0xBAC7B594, 0xBADA45BA, 0xBACDCF56, 0xBAD52696, 0xBAD34003, 0xBAECC5DE, 0xBAEC4CC5,
    0xBB05EAAE, 0xBB12111C, 0xBB27D678, 0xBB2E5B14, 0xBB4EADAF, 0xBB57A486, 0xBB7274B4, 0xBB775141,
    0xBB910B63, 0xBB8EFCE2, 0xBBA1125B, 0xBBA2AD7B, 0xBBB80A60, 0xBBB3600E, 0xBBCC2F77, 0xBBCE5A27,
    0xBBDEAF49, 0xBBDE115F, 0xBBF8C9ED, 0xBBF8A0ED, 0xBC055FAD, 0xBC0B5F0D, 0xBC1BCF20, 0xBC1AB95C,
    0xBC30ADA8, 0xBC37FD71, 0xBC4F87D5, 0xBC48E659, 0xBC778968, 0xBC6E5BF0, 0xBC8F0C27, 0xBC8B9194,
    0xBCB7DD44, 0xBC9F638E, 0xBCD3A906, 0xBCCC199A, 0xBD068FA7, 0xBCBF7D63, 0xBD1E382A, 0xBCB30EB7,
    0xBC7A1FD9, 0x3E3F4F4C, 0x3F315445,
};

void BuildLimiterWeightingTaps(ULONG rate, float taps[kLimiterWeightingTaps]) {
  const ULONG* half = rate == 48000 ? kLimiterWeighting48000 : kLimiterWeightingOther;
  for (ULONG k = 0; k < kLimiterWeightingStoredTaps; ++k) {
    const float tap = 2.0f * std::bit_cast<float>(static_cast<uint32_t>(half[k]));
    taps[k] = tap;
    taps[kLimiterWeightingTaps - 1 - k] = tap;
  }
  if (rate == 48000) taps[0] = 1.0f;
}
