// The AC-3 encoder core: turns 256-frame blocks of up to six channels into
// A/52 syncframes at one configuration (48 kHz, 640 kbit/s, 3/2 with LFE, 1280
// words per six blocks). The AC-3 encoder stream owns the record, converts the
// PCM into it, calls EncodeBlock once per block and wraps the frames in bursts.
#pragma once
#include <ipps.h>
#include <wdm.h>

// Block parameters the stream sets before each block.
struct Ac3ChannelEntry {
  const double* samples;  // first sample of the channel in the converted block
  ULONG stride;           // in samples; 0 = channel absent (coded as silence)
};

// Channel slots in A/52 order for 3/2 with LFE.
enum Ac3Channel : int { kAc3Left, kAc3Centre, kAc3Right, kAc3LeftSurround, kAc3RightSurround, kAc3Lfe };
constexpr int kAc3Channels = 6;
constexpr int kAc3FullBandChannels = 5;

constexpr USHORT kAc3ModeWord = 15;       // acmod 7, lfeon 1, fscod 0
constexpr USHORT kAc3ServiceWord = 1183;  // dialnorm 31, dsurmod 0, bandwidth code 9
constexpr ULONG kAc3BlockFrames = 256;
constexpr ULONG kAc3BlocksPerFrame = 6;
constexpr ULONG kAc3FrameWords = 1280;
constexpr ULONG kAc3BurstBytes = 6144;
constexpr SIZE_T kAc3CoreBytes = 62784;
constexpr int kAc3FullBandBins = 181;  // endmant of every full-band channel
constexpr int kAc3LfeBins = 7;
// Rows of the spread mask: each channel's coded bins rounded up to the
// search's chunks of 16 bins.
constexpr int kAc3SpreadRow = 192;
constexpr int kAc3SpreadBins = kAc3FullBandChannels * kAc3SpreadRow + 16;

struct Ac3BlockParams {
  Ac3ChannelEntry channels[kAc3Channels];
  USHORT modeWord;
  USHORT serviceWord;
  UCHAR* output;       // start of the frame inside the current burst buffer
  ULONG frameWords;    // 16-bit words written to the frame so far
  ULONG blockNumber;   // 0..5
};

// The forward transform of one channel block: x is the current block's 256
// pre-filtered samples, overlap the 128 folded values the previous block left
// (replaced by this block's). A long block gives 256 coefficients; a short pair
// interleaves its two 128-coefficient halves. Coefficients are twice the A/52
// analysis of x. fft64/fft128 scale the forward result by 1/N.
void Ac3ForwardTransform(const double* x, double* overlap, bool shortBlocks, const IppsFFTSpec_C_64fc* fft64,
                         const IppsFFTSpec_C_64fc* fft128, Ipp64fc* scratch, Ipp8u* work, double* coefficients);

// The core record: plain data in one zero-filled non-paged block of
// kAc3CoreBytes, made and freed by the stream.
struct CAc3EncoderCore {
  // Points the output at the second burst buffer, starts the signal kit and
  // makes the transforms and filter states. STATUS_INSUFFICIENT_RESOURCES
  // when one cannot be had (everything made so far is released).
  NTSTATUS Create();
  // Codes block `params.blockNumber` and advances the number (5 wraps to 0);
  // returns the words of the frame written so far (kAc3FrameWords after block 5).
  ULONG EncodeBlock();
  // Releases the transforms and filter states, then the record itself.
  void Free();
  // Releases the transforms and filter states only.
  void ReleaseKitObjects();
  // The steps of one block; nothing when the frame's words put the core in its error state.
  ULONG CodeBlock(ULONG block);

  UCHAR* BurstBuffer(ULONG index) { return output[index & 1]; }

  // ---- Block parameters and buffers shared with the stream.
  Ac3BlockParams params;
  double input[kAc3BlockFrames * kAc3Channels];
  UCHAR output[2][kAc3BurstBytes];
  ULONG currentBurst;

  // ---- State carried from block to block.
  double prefilter[kAc3Channels];
  double overlap[kAc3Channels][128];
  double lastPeak[kAc3FullBandChannels][3];  // last segment of levels 1, 2, 3
  double energy[kAc3FullBandChannels];
  double previousEnergy[kAc3FullBandChannels];
  UCHAR previousBlksw[kAc3FullBandChannels];      // for dithflag
  UCHAR strategyHistory[kAc3FullBandChannels];    // previous blksw for the exponent strategy
  IppsIIRState_64f* transientFilter[kAc3FullBandChannels];
  IppsIIRState_64f* lfeFilter;
  IppsFFTSpec_C_64fc* fft64;
  IppsFFTSpec_C_64fc* fft128;
  ULONG firstFrameDone;
  ULONG errorState;

  // ---- This block.
  double work[kAc3BlockFrames];
  double coefficients[kAc3Channels][256];
  UCHAR exps[kAc3Channels][256];
  int16_t psd[kAc3Channels][256];
  int16_t bndpsd[kAc3Channels][50];
  int16_t mask[kAc3Channels][50];
  int16_t binMask[kAc3SpreadBins];  // each coded bin's band mask less the floor, a row per channel
  UCHAR bap[kAc3Channels][256];
  int16_t mantissa[kAc3Channels][256];
  UCHAR blksw[kAc3FullBandChannels];
  UCHAR dithflag[kAc3FullBandChannels];
  UCHAR expstr[kAc3FullBandChannels];  // 2 = D25, 3 = D45
  UCHAR groupedExps[kAc3Channels][91]; // exps[0], then the 7-bit groups
  UCHAR groupCount[kAc3Channels];
  ULONG csnroffst;
  ULONG fsnroffst;

  // ---- This frame.
  ULONG bitAccumulator;
  ULONG bitCount;
  ULONG wordsWritten;
  LONG blockBudget[kAc3BlocksPerFrame];
  LONG carry;

  // ---- Transform scratch.
  Ipp64fc fftScratch[128];
  Ipp8u fftWork[2048];
};

static_assert(sizeof(CAc3EncoderCore) <= kAc3CoreBytes, "the core record fits the stream's allocation");
