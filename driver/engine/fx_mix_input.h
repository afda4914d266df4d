// CFxMixInput: mixes one voice's block onto a mix bus's planes (L, R, Ls,
// Rs, C, LFE, Lb, Rb). A 2D voice has eight per-channel gains; a 3D voice an
// interaural delay pair, front and surround gains for each ear, and centre and
// back feeds taken from its pan position. Every gain or delay change
// crossfades over the fade length. The bus makes one input per voice and links
// it to the master stage of the voice's rate tier, which pulls it each pass.
#pragma once
#include <wdm.h>

#include <atomic>

#include "driver/engine/engine_interfaces.h"
#include "driver/engine/fx_ref_counted.h"
#include "driver/engine/stream_interfaces.h"

class CFxMixBus;

// Plane order of the gains and of the outputs.
enum MixPlane : ULONG { kPlaneL, kPlaneR, kPlaneLs, kPlaneRs, kPlaneC, kPlaneLfe, kPlaneLb, kPlaneRb, kMixPlanes };

// The centre and back extraction of a 3D source (16.16 gains in place),
// shared with the tests. a: azimuth, e: elevation in degrees.
void CentreExtract6(LONG azimuth, LONG elevation, ULONG* l, ULONG* r, ULONG* c);
void CentreExtract8(LONG azimuth, LONG elevation, ULONG* l, ULONG* r, ULONG* c, ULONG* ls, ULONG* rs, ULONG* lb,
                    ULONG* rb);

// Counts its own references and takes no owner: the voice's port holds a
// reference on its input, so counts delegated to the voice would make the voice
// hold itself and its last Release would never come.
class CFxMixInput : public CFxRefCounted, public IVoiceControl, public IMixInput3D, public IStreamSource {
 public:
  static constexpr ULONG kHistory = 64;  // delay-line samples kept from the last block

  CFxMixInput();
  // Allocates and constructs an input with no references; null when the pool is empty.
  static CFxMixInput* Create();

  // Set-up: stores the bus (referenced) and the voice port, reads channels and
  // rate from the format, allocates the delay line, registers with the port
  // and links itself to the bus's master stage for the rate. The split switch
  // applies to 3D inputs; the envelopes are the stage's 128-entry ramps.
  // E_OUTOFMEMORY, E_INVALIDARG, or the port's or the link's failure, after
  // which nothing is left registered or linked.
  HRESULT Init(CFxMixBus* bus, IVoicePort* source, const EngineWaveFormat* format, ULONG is3D, ULONG split,
               const float* fadeIn, const float* fadeOut, ULONG outputChannels);

  // ---- IUnknown ------------------------------------------------------------------
  STDMETHODIMP QueryInterface(REFIID iid, void** object) override;
  STDMETHODIMP_(ULONG) AddRef() override { return CFxRefCounted::AddRef(); }
  STDMETHODIMP_(ULONG) Release() override { return CFxRefCounted::Release(); }
  void DeletingDestructor(ULONG flags) override;

  // ---- IStreamControl / IVoiceControl ---------------------------------------------
  STDMETHODIMP_(NTSTATUS) Play() override;
  STDMETHODIMP_(NTSTATUS) Stop() override;
  STDMETHODIMP_(NTSTATUS) EndBlock() override { return STATUS_SUCCESS; }
  STDMETHODIMP_(NTSTATUS) SetVolume(const LONG* gains) override;
  STDMETHODIMP_(NTSTATUS) GetPosition(PULONG position) override;
  STDMETHODIMP_(NTSTATUS) MarkIdle() override;
  STDMETHODIMP_(NTSTATUS) ClearIdle(IUnknown* object) override;
  STDMETHODIMP_(BOOL) IsConnected(ULONG) override { return TRUE; }
  STDMETHODIMP SetChannelVolume(LONG channel, ULONG gain) override;
  // The input's set-up is Init; acquiring resources is the voice's business.
  STDMETHODIMP AcquireResources(ULONG) override { return E_NOTIMPL; }

  // ---- IMixInput3D ------------------------------------------------------------------
  STDMETHODIMP SetSpatialParams(LONG azimuth, LONG elevation, SHORT leftDelay, SHORT rightDelay, ULONG leftGain,
                                ULONG rightGain, ULONG frontWeight, ULONG rearWeight) override;

  // ---- IStreamSource (pulled by the stage's node link) -------------------------------
  STDMETHODIMP_(NTSTATUS) AttachSink(IStreamControl* sink) override;
  STDMETHODIMP_(NTSTATUS) AddStereo(FLOAT* l, FLOAT* r, PULONG written, ULONG frames, ULONG pass) override;
  STDMETHODIMP_(NTSTATUS) AddQuad(FLOAT* l, FLOAT* r, PULONG written, FLOAT* ls, FLOAT* rs, PULONG surroundWritten,
                                  ULONG frames, ULONG pass) override;
  STDMETHODIMP_(NTSTATUS) AddSix(FLOAT* l, FLOAT* r, PULONG written, FLOAT* c, FLOAT* lfe, PULONG centreWritten,
                                 FLOAT* ls, FLOAT* rs, PULONG surroundWritten, ULONG frames, ULONG pass) override;
  STDMETHODIMP_(NTSTATUS) AddEight(FLOAT* l, FLOAT* r, PULONG written, FLOAT* c, FLOAT* lfe, PULONG centreWritten,
                                   FLOAT* ls, FLOAT* rs, PULONG surroundWritten, FLOAT* lb, FLOAT* rb,
                                   PULONG backWritten, ULONG frames, ULONG pass) override;

  // ---- State, for the bus and for tests ----------------------------------------------
  ULONG BlockLength() const { return m_Block; }
  ULONG FadeLength() const { return m_FadeLength; }
  ULONG OutputChannels() const { return m_OutChannels; }
  ULONG InputChannels() const { return m_InChannels; }
  bool HasSurround() const { return m_HasSurround != 0; }
  bool SplitMode() const { return m_Split != 0; }
  bool Started() const { return m_Started.load(std::memory_order_acquire) != 0; }
  ULONG UpdateState() const { return m_UpdateState.load(std::memory_order_acquire); }
  ULONG RequestedGain(ULONG plane) const { return plane < kMixPlanes ? m_Requested[plane] : 0; }
  ULONG AppliedGain(ULONG plane) const {
    return plane < kMixPlanes ? m_Applied[plane].load(std::memory_order_relaxed) : 0;
  }
  LONG AppliedDelay(ULONG side) const { return side < 2 ? m_AppliedDelay[side].load(std::memory_order_relaxed) : 0; }
  LONG Idle() const { return m_Idle.load(std::memory_order_relaxed); }

 private:
  // One 3D parameter set: delays in samples, gains linear.
  struct Params3D {
    LONG delayL;
    LONG delayR;
    float gainL;
    float gainR;
    float surroundL;
    float surroundR;
    LONG valid;
  };
  // The output planes of one pull, in plane order (null where the caller
  // gave none), and the content flags of the four pairs.
  struct Outputs {
    float* plane[kMixPlanes];
    PULONG written[4];  // front, surround, centre, back
  };

  ~CFxMixInput() = default;
  NTSTATUS Mix(Outputs& out, ULONG frames, ULONG pass);
  void PullSource(ULONG frames);
  void Mix2D(Outputs& out, ULONG frames, ULONG state);
  void Mix3D(Outputs& out, ULONG frames, ULONG state);
  void FillParams(Params3D* set);
  // Runs the change test: when the requested gains or delays differ from
  // the applied ones, they are applied and the render path crossfades.
  void ChangeTest();
  float RampIn(ULONG i, ULONG length) const;
  float RampOut(ULONG i, ULONG length) const;
  const float* InputPlane(ULONG channel) const;

  CFxMixBus* m_Bus;
  IVoicePort* m_Source;
  IStreamControl* m_Stream;
  ULONG m_OutChannels;
  ULONG m_InChannels;
  ULONG m_HasSurround;
  ULONG m_Split;
  ULONG m_Is3D;
  ULONG m_Block;
  ULONG m_FadeLength;
  ULONG m_MixRate;
  ULONG m_VoiceRate;
  ULONG m_CentreDelay;
  std::atomic<LONG> m_Started{0};
  std::atomic<ULONG> m_UpdateState{0};
  std::atomic<LONG> m_Idle{0};

  // Written by the parameter path; the render path reads the applied words
  // when the update state says they changed.
  std::atomic<ULONG> m_Applied[kMixPlanes];
  std::atomic<LONG> m_AppliedDelay[2];
  ULONG m_Requested[kMixPlanes];
  LONG m_RequestedDelay[2];

  const float* m_FadeIn;
  const float* m_FadeOut;

  // Render path only.
  Params3D m_Current;
  Params3D m_Next;
  float m_Gains[kMixPlanes];
  float m_NextGains[kMixPlanes];

  // 64 samples of history, then the mono block; then one block per channel
  // for stereo and multichannel voices.
  float* m_DelayLine;
};
