// CFftVirtualizer: the headphone virtualizer and virtual speaker of the render
// chain. Five channels (L, C, R, Ls, Rs) become a stereo pair by fast
// convolution with a filter set decoded from the coefficient file's blobs:
// per channel a 1024-tap filter to each ear, and one shared room filter of up
// to 12 x 512 taps that hears the weighted channel mix two blocks late.
#pragma once
#include <ipps.h>
#include <wdm.h>

#include <atomic>

class CWdmDriverContext;
class CEngineSettings;

class CFftVirtualizer {
 public:
  static constexpr int kBlobCount = 13;
  static constexpr int kBlockFrames = 512;
  static constexpr int kChannels = 5;  // L, C, R, Ls, Rs
  static constexpr int kSharedPartitions = 12;
  static constexpr int kParseAreaBytes = 68;
  static constexpr int kMaxBandLimit = 256;

  // One filter set's place in the blob table.
  struct SetEntry {
    LONG rate;  // Hz, -1 for any rate, 0 for a blob that does not parse
    LONG key;
  };

  // The header fields the virtualizer uses.
  struct BlobHeader {
    LONG length;
    LONG key;
    LONG rate;
    LONG mask;
    LONG maxWidth;
    LONG exponent;
    SHORT gains[kChannels];
    SHORT bandLimits[kSharedPartitions];
    SHORT matrix[kChannels][2];
    LONG trailingCount;
    UCHAR trailing[kParseAreaBytes];
    ULONG payloadOffset;
  };

  // blobSource: the engine's coefficient table (13 record pointers), which
  // keeps owning the records; engine: gives the settings record (may be null,
  // then Process treats the feature as on and the boost as off).
  CFftVirtualizer(UCHAR** blobSource, CWdmDriverContext* engine);

  // The render stream's creation: AlignedPoolAlloc, construct with the
  // engine's coefficient table, InitFft, LoadFilterSets, SetRoom (key, rate);
  // null (and nothing allocated) when a step fails.
  static CFftVirtualizer* Create(CWdmDriverContext* engine, LONG key, LONG rate);
  // FreeFft, then the block; null is ignored.
  static void Destroy(CFftVirtualizer* object);

  bool InitFft();
  void FreeFft();
  // Shares the blobs, scans them and selects the set for key 1 at 48000 Hz.
  bool LoadFilterSets();
  bool ResetFilterState();
  bool ScanBlobs();
  bool SelectFilterSet(LONG key, LONG rate);
  // Asks for the set of `key` at processing rate `rate`; the render pass
  // reloads and reselects at its next block. Callable from any thread.
  bool SetRoom(LONG key, LONG rate);
  // One render block on the engine's planes (L, R, Ls, Rs, C, LFE, Lb, Rb);
  // writes output planes 0 and 1 only.
  void Process(float* const* inPlanes, float* const* outPlanes, ULONG frames);

  // The set in use and the scan result, for the render stream's logs and tests.
  LONG ActiveKey() const { return activeKey; }
  SetEntry TableEntry(int index) const { return setTable[index]; }
  // Frames between an input frame and its output with calls of `frames` frames.
  static ULONG LatencyFrames(ULONG frames) { return frames >= kBlockFrames ? 0 : kBlockFrames - frames; }

  // Parses a blob's header; false for a bad version, rate code, width or
  // band limit, or a trailing count outside -1..67.
  static bool ParseBlobHeader(const UCHAR* blob, BlobHeader* header);
  // Maps a rate code to Hz (-1 for any rate); 0 for an unknown code.
  static LONG RateFromCode(LONG code);

 private:
  class BitReader;
  void ClearBuffers();
  void DecodeBlock(BitReader* reader, const BlobHeader& header);
  void ProcessBlock();
  void AccumulateChannel(int channel, bool first);
  void AccumulateShared();
  void WriteOutput();

  float inputHistory[kBlockFrames][kChannels];
  float outputBuffer[kBlockFrames][2];
  LONG blockPosition;
  std::atomic<LONG> roomKey;
  std::atomic<LONG> roomRate;
  std::atomic<LONG> reloadFlag;
  UCHAR* blobTable[kBlobCount];
  UCHAR** blobSource;
  CWdmDriverContext* engine;
  CEngineSettings* settings;
  LONG activeKey;
  float previousInput[kChannels][kBlockFrames];
  Ipp32fc transformBuffer[kBlockFrames];
  Ipp32fc leftAccumulator[kBlockFrames];
  Ipp32fc rightAccumulator[kBlockFrames];
  Ipp32fc transformWork[kBlockFrames];
  IppsFFTSpec_C_32fc* fftSpec;

  // Filter state. Per object rather than shared by the driver, so a reload or
  // a second engine cannot change the filters of a running stream.
  SetEntry setTable[kBlobCount];
  float inputGains[kChannels];
  float matrix[kChannels][2];
  LONG bandCount[kBlockFrames];
  Ipp32fc channelFilters[kChannels][kBlockFrames][4];
  Ipp32fc channelDelay[kChannels][kBlockFrames][2];
  LONG channelSlot;
  Ipp32fc sharedFilter[kBlockFrames][kSharedPartitions][2];
  Ipp32fc sharedInput[kBlockFrames];
  Ipp32fc sharedDelay[kBlockFrames][kSharedPartitions];
  LONG sharedSlot;
};
