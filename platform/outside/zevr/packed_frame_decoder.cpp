// Packed frame decoding: undo the group bit packing, then the second
// differences, channel by channel.
#include "outside/packed_frame_decoder.h"

namespace outside {
namespace {

// Bounds-checked cursor over the frame. It only moves forward, and a failed Take leaves the
// position where it was.
struct Reader {
  const uint8_t* data;
  size_t length;
  size_t position = 0;
  bool Take(size_t count, const uint8_t** out) {
    // Written as a subtraction so that a huge count cannot wrap position + count. This relies on
    // position never passing length, which holds because position only grows after this check
    // succeeds.
    if (length - position < count) return false;
    *out = data + position;
    position += count;
    return true;
  }
};

// Eight `bits`-wide fields, most significant bit first, sign-extended when signed.
void Unpack(const uint8_t* in, int bits, bool sign, int (&values)[8]) {
  // Eight fields of `bits` bits use exactly `bits` bytes. That is why callers take w + 1 bytes for
  // w + 1-bit fields.
  int position = 0;
  for (int i = 0; i < 8; ++i) {
    int v = 0;
    for (int b = 0; b < bits; ++b, ++position) v = (v << 1) | ((in[position / 8] >> (7 - position % 8)) & 1);
    // Two's-complement sign extension. For example, bits = 4 and v = 0b1100 = 12 becomes 12 - 16 =
    // -4.
    if (sign && bits < 32 && (v & (1 << (bits - 1)))) v -= 1 << bits;
    values[i] = v;
  }
}

}  // namespace

bool DecodePackedFrame(const uint8_t* frame, size_t length, int samplesPerChannel, std::vector<int16_t>* samples) {
  Reader r{frame, length};
  const uint8_t* p = nullptr;
  if (!r.Take(2, &p)) return false;
  // The header is big-endian. Its top three bits give the channel count minus two, so 0 to 7 means
  // 2 to 9 channels.
  int header = (p[0] << 8) | p[1];
  int channels = (header >> 13) + 2;
  // The fields in bits 10-12 and bits 7-9 must hold exactly 2 and 3, or the frame is rejected.
  if (((header >> 10) & 7) != 2 || ((header >> 7) & 7) != 3) return false;
  int m = samplesPerChannel - 2;
  // The first two samples are stored raw, so m counts the decoded ones. m must be a positive
  // multiple of 16 so that groups is even and the 4-bit group codes fill whole bytes. For example,
  // 34 samples per channel gives m = 32, groups = 4 and 2 code bytes.
  if (m <= 0 || m % 16 != 0) return false;
  int groups = m / 8;
  std::vector<int16_t> planar(static_cast<size_t>(channels) * samplesPerChannel);
  for (int c = 0; c < channels; ++c) {
    int16_t* s = &planar[static_cast<size_t>(c) * samplesPerChannel];
    if (!r.Take(4, &p)) return false;
    // The two raw starting samples are big-endian 16-bit values.
    s[0] = static_cast<int16_t>((p[0] << 8) | p[1]);
    s[1] = static_cast<int16_t>((p[2] << 8) | p[3]);
    const uint8_t* codes = nullptr;
    if (!r.Take(static_cast<size_t>(groups) / 2, &codes)) return false;
    // d is the running first difference. It is kept as uint16_t so every addition wraps modulo
    // 65536 instead of overflowing.
    uint16_t d = static_cast<uint16_t>(s[1] - s[0]);
    for (int g = 0; g < groups; ++g) {
      // Even groups read the high nibble of their code byte and odd groups read the low nibble.
      int w = (codes[g / 2] >> (g % 2 == 0 ? 4 : 0)) & 15;
      int values[8];
      // Codes 0-7 mean narrow groups of w + 1 signed bits. Codes 8-15 mean an 8-byte block of
      // unsigned low bytes, followed by signed high parts of w - 7 bits.
      if (w < 8) {
        if (!r.Take(static_cast<size_t>(w) + 1, &p)) return false;
        Unpack(p, w + 1, true, values);
      } else {
        const uint8_t* low = nullptr;
        if (!r.Take(8, &low) || !r.Take(static_cast<size_t>(w) - 7, &p)) return false;
        int high[8];
        Unpack(p, w - 7, true, high);
        // The high part is scaled by 256 and the unsigned low byte is added. For example, with w =
        // 8 the high part is a single bit, and high = -1 with low = 0x80 gives -256 + 128 = -128.
        for (int i = 0; i < 8; ++i) values[i] = high[i] * 256 + low[i];
      }
      for (int i = 0; i < 8; ++i) {
        // n runs from 1 to m, so s[n + 1] fills indices 2 through m + 1 = samplesPerChannel - 1.
        int n = g * 8 + i + 1;
        d = static_cast<uint16_t>(d + values[i]);
        // Each value is a second difference. It is added to d, and d is then added to the previous
        // sample, all modulo 65536.
        s[n + 1] = static_cast<int16_t>(static_cast<uint16_t>(s[n]) + d);
      }
    }
    // Every channel's data must end with a 0xE2 byte.
    if (!r.Take(1, &p) || *p != 0xE2) return false;
  }
  // Leftover bytes after the last channel make the whole frame invalid, even though every channel
  // decoded.
  if (r.position != length) return false;
  // Planar channel data is interleaved sample by sample and appended to *samples. Nothing already
  // in the vector is cleared.
  for (int i = 0; i < samplesPerChannel; ++i) {
    for (int c = 0; c < channels; ++c) samples->push_back(planar[static_cast<size_t>(c) * samplesPerChannel + i]);
  }
  return true;
}

}  // namespace outside
