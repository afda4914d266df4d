// CFxStereoSource: a stereo PCM stream of the host brought straight into the
// render stream beside the mix graph. Kind 1, the stereo source, is 16-bit
// stereo that the render chain adds into its float planes (spread over 4, 6 or
// 8 channels); kind 0, the device source, is stereo in the output's sample
// width whose integer samples the render stream adds into the first two
// output channels after all effects. Both read one block per call from the
// host stream's IVoiceReader.
#pragma once
#include <wdm.h>

#include <atomic>

#include "driver/engine/engine_interfaces.h"
#include "driver/engine/fx_ref_counted.h"
#include "driver/engine/fx_voice_reader.h"
#include "driver/engine/stream_interfaces.h"

class CWdmDriverContext;
class CEngineSettings;

class CFxStereoSource : public CFxRefCounted, public IStreamSource, public IVoiceControl {
 public:
  static constexpr LONG kDeviceSource = 0;
  static constexpr LONG kStereoSource = 1;
  // Level of the stereo source on the side and back pairs of an 8-channel mix.
  static constexpr float kBackLevel = 0.7079f;

  // No engine, reader, sink or buffer; both gains 1.0.
  CFxStereoSource();

  // result: on success gets the source's IVoiceControl with a reference of
  // its own. reader: the host stream (not referenced here; SetVoice hands it
  // this source). sourceKind: kStereoSource or kDeviceSource. format: 2
  // channels, block align 2 x bits / 8; 16 bits for the stereo source, 16, 24
  // or 32 for the device source. Stores the source as the engine's
  // StereoSource or DeviceSource. Returns E_INVALIDARG (no engine, no reader,
  // a format outside those), E_OUTOFMEMORY, else the result of
  // IVoiceReader::SetVoice. On failure *result is null and Init has taken no
  // reference: the caller destroys the source with DeletingDestructor(1).
  HRESULT Init(IVoiceControl** result, IVoiceReader* reader, CWdmDriverContext* engine, LONG sourceKind,
               const EngineWaveFormat* format);

  // ---- IUnknown: IUnknown, IStreamSource, IStreamControl, IVoiceControl -----
  STDMETHODIMP QueryInterface(REFIID iid, void** object) override;
  STDMETHODIMP_(ULONG) AddRef() override { return CFxRefCounted::AddRef(); }
  STDMETHODIMP_(ULONG) Release() override { return CFxRefCounted::Release(); }
  // Clears the engine's entry, detaches from the render stream, frees the buffer.
  void DeletingDestructor(ULONG flags) override;

  // ---- IStreamSource ------------------------------------------------------------
  // Non-null is kept (no reference) only while none is kept; null clears. 0.
  STDMETHODIMP_(NTSTATUS) AttachSink(IStreamControl* sink) override;
  // Every add first reads `frames` frames (at most one block) from the reader.
  // Stereo source: L += x, R += y. Device source: PullDevice into the two
  // integer planes the render stream passes as `l` and `r`.
  STDMETHODIMP_(NTSTATUS) AddStereo(FLOAT* l, FLOAT* r, PULONG flags, ULONG frames, ULONG) override;
  // The render stream's plane order: (L, R), (Ls, Rs).
  STDMETHODIMP_(NTSTATUS) AddQuad(FLOAT* l, FLOAT* r, PULONG flags, FLOAT* ls, FLOAT* rs, PULONG flags2,
                                  ULONG frames, ULONG) override;
  // (L, R), (Ls, Rs), (C, LFE): C += (x + y) >> 1, LFE untouched.
  STDMETHODIMP_(NTSTATUS) AddSix(FLOAT* l, FLOAT* r, PULONG flags, FLOAT* ls, FLOAT* rs, PULONG flags2, FLOAT* c,
                                 FLOAT* lfe, PULONG flags3, ULONG frames, ULONG) override;
  // (L, R), (Ls, Rs), (C, LFE), (Lb, Rb): the side and back pairs at 0.7079.
  STDMETHODIMP_(NTSTATUS) AddEight(FLOAT* l, FLOAT* r, PULONG flags, FLOAT* ls, FLOAT* rs, PULONG flags2, FLOAT* c,
                                   FLOAT* lfe, PULONG flags3, FLOAT* lb, FLOAT* rb, PULONG flags4, ULONG frames,
                                   ULONG) override;

  // ---- IVoiceControl --------------------------------------------------------------
  STDMETHODIMP_(NTSTATUS) Play() override { return STATUS_SUCCESS; }
  STDMETHODIMP_(NTSTATUS) Stop() override { return STATUS_SUCCESS; }
  STDMETHODIMP_(NTSTATUS) EndBlock() override { return STATUS_SUCCESS; }
  STDMETHODIMP_(NTSTATUS) SetFrequency(ULONG) override { return E_NOTIMPL; }
  STDMETHODIMP_(NTSTATUS) SetVolume(const LONG*) override { return E_NOTIMPL; }
  STDMETHODIMP_(NTSTATUS) GetPosition(PULONG) override { return E_NOTIMPL; }
  STDMETHODIMP_(NTSTATUS) SetLead(ULONG) override { return E_NOTIMPL; }
  STDMETHODIMP_(NTSTATUS) MarkIdle() override { return E_NOTIMPL; }
  STDMETHODIMP_(NTSTATUS) ClearIdle(IUnknown*) override { return E_NOTIMPL; }
  STDMETHODIMP_(BOOL) IsConnected(ULONG) override { return FALSE; }
  // Channel 0 sets the left gain, 1 the right, to gain / 65535. 0.
  STDMETHODIMP SetChannelVolume(LONG channel, ULONG gain) override;
  STDMETHODIMP AcquireResources(ULONG) override { return E_NOTIMPL; }

  // ---- Device source ------------------------------------------------------------------
  // Reads `frames` frames (at most one block) and de-interleaves them into
  // left/right scaled by the channel gains and the settings' OutputParams[0..1]:
  // SHORT arrays for 16-bit, LONG arrays otherwise (24-bit as sample x 256).
  // Gained values saturate to the sample width. Returns the frames delivered.
  ULONG PullDevice(void* left, void* right, ULONG frames);

  // ---- State ---------------------------------------------------------------------------
  LONG SourceKind() const { return sourceKind; }
  LONG BitsPerSample() const { return bitsPerSample; }
  // The buffer holds 16-bit pairs: not so for a 24/32-bit device source,
  // whose 8-byte frames the adds would read as noise.
  bool SixteenBitPairs() const { return sourceKind == kStereoSource || bitsPerSample <= 16; }
  ULONG BlockFrames() const { return blockFrames; }
  double LeftGain() const { return leftGain.load(std::memory_order_relaxed); }
  double RightGain() const { return rightGain.load(std::memory_order_relaxed); }
  IStreamControl* Sink() const { return sink; }

 private:
  ~CFxStereoSource() = default;
  // Reads min(frames, blockFrames) frames into the buffer; returns that count.
  ULONG ReadBlock(ULONG frames);

  CWdmDriverContext* engine;
  CEngineSettings* settings;
  IStreamControl* sink;
  IVoiceReader* reader;
  void* bufferMemory;
  UCHAR* buffer;
  LONG bitsPerSample;
  LONG sourceKind;
  ULONG blockFrames;
  // Set on the property path, read by the render pass.
  std::atomic<double> leftGain;
  std::atomic<double> rightGain;
  bool destroying;
};
