// Tools for the DTS-format encoder tests: tone inputs, a run through the
// stream between the encoder-stream doubles, a reader of the core frame's
// side information written from the coherent-acoustics syntax, and the fits
// (delay, gain, SNR, tone level) that judge ffmpeg's decoded output.
#pragma once
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "driver/effects/dts/dts_encoder_stream.h"
#include "tests/driver/effects/ac3/ac3_test_rig.h"
#include "tests/support/pcm_format.h"

namespace dtstest {

using Planes = std::vector<std::vector<double>>;  // input order L, R, C, LFE, Ls, Rs; full scale 1.0

inline Planes Tones(size_t frames, const double (&hz)[6], const double (&amp)[6]) {
  Planes planes(6, std::vector<double>(frames));
  for (int c = 0; c < 6; ++c) {
    for (size_t n = 0; n < frames; ++n) planes[c][n] = amp[c] * std::sin(2 * M_PI * hz[c] * n / 48000.0);
  }
  return planes;
}

struct DtsRun {
  std::vector<uint8_t> output;
  NTSTATUS formatStatus = STATUS_SUCCESS;
};

// Runs the PCM through a stream in host passes of `chunkFrames`, with two
// frames of silence after it to push the last frame out.
inline DtsRun EncodeThroughDts(const Planes& planes, size_t chunkFrames = 96) {
  DtsRun run;
  ac3test::FakeRenderHost host;
  ac3test::FakeLiveEncodeRender render;
  auto padded = planes;
  for (auto& p : padded) p.resize(p.size() + 2 * 512, 0.0);
  render.pcm = ac3test::Pcm16(padded);
  render.frameBytes = 12;
  render.chunkFrames = chunkFrames;
  auto* stream = new (NonPagedPool, kAc3StreamObjectTag) CDtsEncoderStream(&host);
  if (stream == nullptr) return run;
  stream->NonDelegatingAddRef();
  const WAVEFORMATEX format = ktest::PcmFormat{.channels = 6};
  run.formatStatus = stream->SetFormat(&format);
  if (NT_SUCCESS(run.formatStatus)) {
    stream->SetPullSource(&render);
    stream->AttachSource(IID_IStreamSource, &render);
    while (!render.Done()) host.Pass();
    stream->AttachSource(IID_IStreamSource, nullptr);
  }
  run.output = host.received;
  stream->NonDelegatingRelease();
  return run;
}

// The core frames of the bursts (every 2048 bytes from the first preamble on
// a stereo frame), in stream byte order.
inline std::vector<std::vector<uint8_t>> CoreFrames(const std::vector<uint8_t>& output) {
  std::vector<std::vector<uint8_t>> frames;
  size_t first = 0;
  while (first + 8 <= output.size() && !(ac3test::Le16(output, first) == 0xF872 && ac3test::Le16(output, first + 2) == 0x4E1F)) {
    first += 4;
  }
  for (size_t pos = first; pos + 2048 <= output.size(); pos += 2048) {
    if (ac3test::Le16(output, pos) != 0xF872) continue;
    std::vector<uint8_t> frame;
    for (size_t i = 8; i < 8 + 2032; i += 2) {
      frame.push_back(output[pos + i + 1]);
      frame.push_back(output[pos + i]);
    }
    frame.resize(2031);
    frames.push_back(std::move(frame));
  }
  return frames;
}

// Reads bits MSB first.
struct BitReader {
  const uint8_t* bytes;
  size_t size;
  size_t pos = 0;
  uint32_t Get(int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i, ++pos) v = (v << 1) | (pos / 8 < size ? (bytes[pos / 8] >> (7 - pos % 8)) & 1 : 0);
    return v;
  }
};

// The side information of a core frame as this encoder codes it (five
// channels, 32 subbands, VQ from 30, one subframe of two subsubframes, no
// entropy codes), read by the standard's syntax.
struct SideInfo {
  uint32_t sync = 0, fsize = 0, amode = 0;
  int pmode[5][32] = {}, pvq[5][32] = {}, abits[5][32] = {}, tmode[5][32] = {};
  int scale[5][32][2] = {};
  int lfeCodes[8] = {}, lfeScale = -1;
  size_t audioStart = 0;  // bit where the first subsubframe's samples begin
  bool dsyncOk = false;   // both DSYNC words where the sample codes end
  size_t endBit = 0;
};

inline SideInfo ReadSideInfo(const uint8_t* frame, size_t size) {
  SideInfo s;
  BitReader r{frame, size};
  s.sync = r.Get(32);
  r.Get(1 + 5 + 1 + 7);
  s.fsize = r.Get(14);
  s.amode = r.Get(6);
  // SFREQ .. DIALNORM, then SUBFS and PCHS.
  const int headerRest[] = {4, 5, 1, 1, 1, 1, 1, 3, 1, 1, 2, 1, 1, 4, 2, 3, 1, 1, 4, 4, 3};
  for (int bits : headerRest) r.Get(bits);
  // SUBS, VQSUB, JOINX, THUFF, SHUFF, BHUFF, SEL for ABITS 1..10, each for five channels.
  const int perChannel[] = {5, 5, 3, 2, 3, 3, 1, 2, 2, 2, 2, 3, 3, 3, 3, 3};
  for (int bits : perChannel) r.Get(bits * 5);
  r.Get(2 + 3);  // SSC, PSC
  for (auto& ch : s.pmode) {
    for (int& v : ch) v = static_cast<int>(r.Get(1));
  }
  for (int ch = 0; ch < 5; ++ch) {
    for (int k = 0; k < 32; ++k) {
      if (s.pmode[ch][k]) s.pvq[ch][k] = static_cast<int>(r.Get(12));
    }
  }
  for (auto& ch : s.abits) {
    for (int k = 0; k < 30; ++k) ch[k] = static_cast<int>(r.Get(5));
  }
  for (int ch = 0; ch < 5; ++ch) {
    for (int k = 0; k < 30; ++k) {
      if (s.abits[ch][k] > 0) s.tmode[ch][k] = static_cast<int>(r.Get(2));
    }
  }
  for (int ch = 0; ch < 5; ++ch) {
    for (int k = 0; k < 32; ++k) {
      if (k < 30 && s.abits[ch][k] == 0) continue;
      s.scale[ch][k][0] = s.scale[ch][k][1] = static_cast<int>(r.Get(7));
      if (k < 30 && s.tmode[ch][k]) s.scale[ch][k][1] = static_cast<int>(r.Get(7));
    }
  }
  r.Get(5 * 2 * 10);  // high-frequency VQ indices
  for (int& v : s.lfeCodes) v = static_cast<int8_t>(r.Get(8));
  s.lfeScale = static_cast<int>(r.Get(8));
  s.audioStart = r.pos;
  static const int kBlockBits[8] = {0, 7, 10, 12, 13, 15, 17, 19};
  s.dsyncOk = true;
  for (int sub = 0; sub < 2; ++sub) {
    for (int ch = 0; ch < 5; ++ch) {
      for (int k = 0; k < 30; ++k) {
        const int a = s.abits[ch][k];
        if (a >= 1 && a <= 7) r.Get(2 * kBlockBits[a]);
        if (a > 7) r.Get(8 * (a - 3));
      }
    }
    s.dsyncOk = s.dsyncOk && r.Get(16) == 0xFFFF;
  }
  s.endBit = r.pos;
  return s;
}

inline SideInfo ReadSideInfo(const std::vector<uint8_t>& frame) { return ReadSideInfo(frame.data(), frame.size()); }

struct Fit {
  double snrDb = -1e9;
  double gain = 0;
  size_t lag = 0;
};

// Best fit of `decoded` to `reference` over lags minLag..maxLag on reference[from, from + count).
inline Fit FitDelayAndGain(const std::vector<double>& reference, const std::vector<double>& decoded, size_t from,
                           size_t count, size_t minLag, size_t maxLag) {
  Fit best;
  for (size_t lag = minLag; lag <= maxLag; ++lag) {
    double xy = 0, xx = 0, yy = 0;
    for (size_t n = from; n < from + count; ++n) {
      const double x = reference[n];
      const double y = n + lag < decoded.size() ? decoded[n + lag] : 0.0;
      xy += x * y;
      xx += x * x;
      yy += y * y;
    }
    if (xx == 0) continue;
    const double g = xy / xx;
    if (g <= 0) continue;  // half a period away with the sign turned is not a fit
    const double snr = 10 * std::log10(g * xy / std::max(yy - g * xy, 1e-30));
    if (snr > best.snrDb) best = {snr, g, lag};
  }
  return best;
}

// Amplitude of the sinusoid at `hz` in x[from, from + count) (least squares; the
// window should hold whole periods of every tone in the signal).
inline double ToneAmplitude(const std::vector<double>& x, double hz, size_t from, size_t count) {
  double c = 0, s = 0;
  for (size_t n = from; n < from + count; ++n) {
    c += x[n] * std::cos(2 * M_PI * hz * n / 48000.0);
    s += x[n] * std::sin(2 * M_PI * hz * n / 48000.0);
  }
  return 2 * std::hypot(c, s) / static_cast<double>(count);
}

inline double Db(double ratio) { return 20 * std::log10(ratio); }

}  // namespace dtstest

namespace dtstest {

// A core record of its own, zero-filled like the stream's allocation.
class CoreUnderTest {
 public:
  explicit CoreUnderTest(ULONG bitsPerSample = 16) : memory_(kDtsCoreBytes / sizeof(uint64_t) + 1, 0) {
    core_ = new (memory_.data()) CDtsEncoderCore();
    core_->Create(bitsPerSample);
  }
  CDtsEncoderCore& operator*() { return *core_; }
  CDtsEncoderCore* operator->() { return core_; }

  // Codes the planes (stream order L, R, C, LFE, Ls, Rs, full scale 1.0) at
  // 24-bit resolution frame by frame, plus `silentFrames` to push the last
  // samples out; returns the frames back to back, the raw form of a DTS file.
  std::vector<uint8_t> EncodeRaw(const Planes& planes, size_t silentFrames = 2) {
    static const int kInputOfPlane[kDtsPlanes] = {2, 0, 1, 4, 5, 3};
    const size_t frames = (planes[0].size() + 511) / 512 + silentFrames;
    std::vector<uint8_t> out;
    for (size_t f = 0; f < frames; ++f) {
      for (int p = 0; p < kDtsPlanes; ++p) {
        const auto& src = planes[kInputOfPlane[p]];
        for (size_t n = 0; n < 512; ++n) {
          const size_t i = f * 512 + n;
          const double v = i < src.size() ? std::clamp(std::round(src[i] * 8388608.0), -8388608.0, 8388607.0) : 0.0;
          core_->input[p][n] = static_cast<int32_t>(v);
        }
      }
      core_->EncodeFrame();
      for (ULONG b = 0; b < kDtsFrameBytes; ++b) out.push_back(static_cast<uint8_t>(core_->frame[b / 4] >> (24 - 8 * (b % 4))));
    }
    return out;
  }

 private:
  std::vector<uint64_t> memory_;
  CDtsEncoderCore* core_;
};

// Decodes raw core frames with ffmpeg's dts demuxer and dca decoder.
inline ac3test::DecodeResult DecodeRawDts(const std::vector<uint8_t>& raw) {
  return ac3test::DecodeStreamWithFfmpeg(raw, "dts", "bitstream+explode");
}

}  // namespace dtstest
