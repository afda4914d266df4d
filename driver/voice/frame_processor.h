// CFrameProcessor: the frame framework under every voice core. It collects
// up to three input channels into 16 ms hops, optionally halves the rate,
// high-passes each channel and calls the core's ProcessFrame once per hop;
// the output trails the input by exactly one hop.
#pragma once
#include <wdm.h>

#include "driver/voice/pool_array.h"
#include "driver/voice/voice_iir_filter.h"
#include "driver/voice/voice_object.h"

class CFrameProcessor : public CVoiceObject {
 public:
  static constexpr int kMaxChannels = 3;

  CFrameProcessor(ULONG inputRate, ULONG channels, float frameMs, float hopMs, BOOLEAN reducedRate, float fullScale);
  virtual ~CFrameProcessor() = default;
  CFrameProcessor(const CFrameProcessor&) = delete;
  CFrameProcessor& operator=(const CFrameProcessor&) = delete;

  // False when an allocation of the core (or of anything it owns) failed;
  // such a core must not run.
  virtual bool IsValid() const { return m_Valid; }

  // Feeds n samples of each used input and writes n output samples. Unused
  // inputs may be null; `out` may be one of the inputs.
  void Process(ULONG n, float* out, const float* in0, const float* in1, const float* in2);

  // One hop of the derived core (h samples per block at the internal rate);
  // it must set the fill position back to 0.
  virtual void ProcessFrame(float* out, float* block0, float* block1, float* block2);

  ULONG InputRate() const { return m_InputRate; }
  ULONG InternalRate() const { return m_InternalRate; }
  BOOLEAN IsReduced() const { return m_Factor == 2 ? TRUE : FALSE; }
  int HopLength() const { return m_H; }       // H at the input rate
  int InternalHop() const { return m_Hop; }   // h at the internal rate
  int FrameLength() const { return m_N; }
  int Overlap() const { return m_V; }
  int BinCount() const { return m_K; }
  int Phase() const { return m_Phase; }

  // Owners write these switches directly (1 = on).
  LONG m_HighPassOn;
  LONG m_PostFilterOn;

 protected:
  // Records an allocation result; any failure makes the core invalid.
  bool Track(bool allocated) {
    if (!allocated) m_Valid = false;
    return allocated;
  }

  ULONG m_InputRate;
  ULONG m_InternalRate;
  int m_Factor;
  float m_FullScale;
  int m_Channels;
  int m_H;
  int m_Hop;
  int m_N;
  int m_V;
  int m_K;
  int m_Fill;
  int m_Phase;
  bool m_Valid;

 private:
  void RunHop();

  const float* m_Inputs[kMaxChannels];
  CPoolArray<float> m_Blocks[kMaxChannels];
  CPoolArray<float> m_OutBlock;
  CVoiceIirFilter m_HighPass[kMaxChannels];
  // Rate reduction only.
  CVoiceIirFilter m_AntiAlias[kMaxChannels];
  CPoolArray<float> m_ReducedBlocks[kMaxChannels];
  CPoolArray<float> m_ReducedOut;
  CVoiceIirFilter m_AntiImage;
  CPoolArray<float> m_Stuffed;
};
