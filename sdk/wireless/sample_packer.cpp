// The delta packer: header word, then per channel the first two samples, the
// group width codes, the packed groups and an end mark.
#include "sdk/wireless/sample_packer.h"

namespace kvwireless {
namespace {

// A group packed at b bits per value fills exactly b bytes, because it holds eight values;
// PackBits therefore advances by `bits`.
constexpr int kGroup = 8;

// Significant bits of a 16-bit value, negatives inverted first.
int WidthOf(int16_t value) {
  // Inverting a negative removes its sign bits, so the width leaves the sign out. For example, -1
  // and 0 give 0, 5 and -6 give 3, and -32768 gives 15, the largest code. Storing width + 1 bits
  // then keeps the value with its sign.
  uint16_t v = static_cast<uint16_t>(value < 0 ? ~value : value);
  int width = 0;
  while (v != 0) {
    ++width;
    v >>= 1;
  }
  return width;
}

// The low `bits` bits of the 8 inputs, most significant bit first.
uint8_t* PackBits(const uint8_t (&in)[kGroup], int bits, uint8_t* out) {
  // Eight bits is a plain byte copy, and PackFrame also uses this path for the low bytes of wide
  // groups.
  if (bits == 8) {
    for (int i = 0; i < kGroup; ++i) *out++ = in[i];
    return out;
  }
  // The output bytes are zeroed first because bits are only ORed into them.
  for (int b = 0; b < bits; ++b) out[b] = 0;
  int position = 0;
  for (int i = 0; i < kGroup; ++i) {
    // A code-0 value is 0 or -1, so at one bit any nonzero low byte becomes 1.
    uint8_t value = bits == 1 ? (in[i] != 0 ? 1 : 0) : static_cast<uint8_t>(in[i] & ((1u << bits) - 1));
    for (int b = bits - 1; b >= 0; --b, ++position) {
      if ((value >> b) & 1) out[position / 8] |= static_cast<uint8_t>(0x80u >> (position % 8));
    }
  }
  return out + bits;
}

size_t ChannelBlockBytes(int groups, const int* codes) {
  // There are 4 bytes for the two raw samples, plus groups/2 code bytes and the end mark when the
  // group count is even, as PackerSetup's multiple of 16 makes it. A group of code c below 8 takes
  // c+1 bytes. From code 8 on it takes 8 low bytes plus c-7 high-bit bytes, for example 16 at code
  // 15.
  size_t bytes = 4 + static_cast<size_t>(groups) / 2 + 1;
  for (int g = 0; g < groups; ++g) bytes += codes[g] < 8 ? codes[g] + 1 : 8 + (codes[g] - 7);
  return bytes;
}

}  // namespace

bool PackerSetup(PackerState* state, int channels, int samplesPerChannel) {
  int m = samplesPerChannel - 2;
  if (state == nullptr || channels < 2 || channels > 9 || m <= 0 || m % 16 != 0) return false;
  state->channels = channels;
  state->samplesPerChannel = samplesPerChannel;
  state->maximumOutput = channels * samplesPerChannel * 18 / 10;
  state->reserved = 0;
  // Channels minus 2 goes in bits 13-15, which fits 2 to 9 channels; bits 10-12 and 7-9 hold fixed
  // fields.
  uint16_t word = static_cast<uint16_t>(((channels - 2) << 13) | (((16 - 8) / 4) << 10) | (((8 - 2) / 2) << 7));
  // For N=194, m=192 = 4*48, so 2 channels give 0x0800|0x0180|3 = 0x0983. For m=64, which is no
  // multiple of 48, the result is 0x20. A length that neither form fits sets 0x40.
  if (m % 48 == 0 && m / 48 < 32) {
    word |= static_cast<uint16_t>(m / 48 - 1);
  } else if (m % 64 == 0 && m / 64 < 32) {
    word |= static_cast<uint16_t>(0x20 | (m / 64 - 1));
  } else {
    word |= 0x40;
  }
  state->headerWord = word;
  return true;
}

size_t PackerWorstCase(int channels, int samplesPerChannel) {
  int groups = (samplesPerChannel - 2) / kGroup;
  return 2 + static_cast<size_t>(channels) * (4 + groups / 2 + 1 + static_cast<size_t>(groups) * 16);
}

size_t PackFrame(const PackerState& state, const int16_t* pcm, uint8_t* output, size_t outputCapacity) {
  const int channels = state.channels;
  const int n = state.samplesPerChannel;
  const int groups = (n - 2) / kGroup;
  // The 256-group limit matches the size of the arrays below.
  if (channels < 2 || groups <= 0 || groups > 256 || pcm == nullptr || output == nullptr) return 0;
  if (outputCapacity < 2) return 0;
  uint8_t* out = output;
  *out++ = static_cast<uint8_t>(state.headerWord >> 8);
  *out++ = static_cast<uint8_t>(state.headerWord);
  int16_t values[256 * kGroup];
  int codes[256];
  for (int c = 0; c < channels; ++c) {
    auto sample = [&](int i) { return pcm[static_cast<size_t>(i) * channels + c]; };
    // The differences use wrapping 16-bit unsigned arithmetic, so a decoder can invert them
    // exactly. For example, samples 10, 13, 17, 20 have first differences 3, 4, 3 and give coded
    // values 1, -1.
    uint16_t previous = static_cast<uint16_t>(sample(1) - sample(0));
    for (int i = 1; i <= n - 2; ++i) {
      uint16_t d = static_cast<uint16_t>(sample(i + 1) - sample(i));
      values[i - 1] = static_cast<int16_t>(static_cast<uint16_t>(d - previous));
      previous = d;
    }
    for (int g = 0; g < groups; ++g) {
      int code = 0;
      for (int i = 0; i < kGroup; ++i) {
        int w = WidthOf(values[g * kGroup + i]);
        if (w > code) code = w;
      }
      codes[g] = code;
    }
    // Capacity is checked once per channel, before anything of that channel is written. A 0 return
    // leaves earlier channels' bytes in the buffer, but the frame counts as not packed.
    if (static_cast<size_t>(out - output) + ChannelBlockBytes(groups, codes) > outputCapacity) return 0;
    for (int i = 0; i < 2; ++i) {
      uint16_t s = static_cast<uint16_t>(sample(i));
      *out++ = static_cast<uint8_t>(s >> 8);
      *out++ = static_cast<uint8_t>(s);
    }
    for (int g = 0; g < groups; g += 2) {
      *out++ = static_cast<uint8_t>((codes[g] << 4) | (g + 1 < groups ? codes[g + 1] : 0));
    }
    for (int g = 0; g < groups; ++g) {
      uint8_t low[kGroup], high[kGroup];
      for (int i = 0; i < kGroup; ++i) {
        uint16_t v = static_cast<uint16_t>(values[g * kGroup + i]);
        low[i] = static_cast<uint8_t>(v);
        high[i] = static_cast<uint8_t>(v >> 8);
      }
      if (codes[g] < 8) {
        out = PackBits(low, codes[g] + 1, out);
      } else {
        out = PackBits(low, 8, out);
        out = PackBits(high, codes[g] - 7, out);
      }
    }
    *out++ = kPackerEndMark;
  }
  return static_cast<size_t>(out - output);
}

}  // namespace kvwireless
