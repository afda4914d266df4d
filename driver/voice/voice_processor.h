// CVoiceProcessor: the capture effect that turns the device's two
// microphones, plus the echo reference from the render path, into one clean
// voice channel. It decimates 48000 Hz captured frames exactly 3:1, runs one
// core at 16000 Hz chosen by three switches (echo cancellation, microphone
// array, noise reduction), interpolates back and writes the result into both
// channels. The capture effects host owns it and calls Process per block.
#pragma once
#include <atomic>

#include "driver/core/core_interfaces.h"
#include "driver/core/unknown.h"
#include "driver/usb/usb_interfaces.h"
#include "driver/voice/frame_processor.h"
#include "driver/voice/third_band_resampler.h"

class CPcmDumpFile;

// The processor's configuration: eight little-endian 16-bit words.
struct VoiceProcessorConfig {
  SHORT SpacingMm;          // microphone spacing
  SHORT ArrayType;          // 1 broadside, any other value endfire
  SHORT DumpFlag;           // nonzero records the 16000 Hz PCM dumps
  SHORT Reserved1;
  SHORT EndfireCriteria;    // 0, 1 or 2
  SHORT BroadsideCriteria;  // as stored; mapped by the processor
  SHORT EchoMode;           // 0 to 3
  SHORT Reserved2;
};
static_assert(sizeof(VoiceProcessorConfig) == 16, "the voice configuration is sixteen bytes");

// What Process takes: interleaved signed 16-bit stereo frames (left =
// microphone 0, right = microphone 1), processed in place, and the echo
// reference frames of the same count (16-bit stereo, left used).
struct VoiceBlock {
  SHORT* Captured;
  const SHORT* Reference;
};

// Processing modes.
#define VOICE_MODE_ARRAY_ECHO 0
#define VOICE_MODE_ECHO 1
#define VOICE_MODE_ARRAY 2
#define VOICE_MODE_NOISE 3
#define VOICE_MODE_NONE 4

// The record-selector value that runs the processor.
#define VOICE_RUN_SELECTOR 4

enum class VoiceCoreKind { None, ArrayEchoCanceller, EchoCanceller, EndfireBeamformer, BroadsideBeamformer, NoiseReducer };

class CVoiceProcessor : public IParameterBlock, public CUnknown {
 public:
  static constexpr ULONG kChunkFrames = 1024;
  static constexpr ULONG kLowRate = 16000;
  static constexpr int kLowSamples = (kChunkFrames + 2) / 3 + 1;

  DECLARE_STD_UNKNOWN();
  // `rate` is not used: the cores always run at 16000 Hz.
  CVoiceProcessor(PUNKNOWN outerUnknown, ULONG rate, const VoiceProcessorConfig& config);
  ~CVoiceProcessor() override;

  // IParameterBlock: Set and Get are refused; SetValues is the record-selector
  // notice (SetRunState); Process takes a VoiceBlock and a frame count;
  // Reset asks for ApplySettings at the next block.
  STDMETHODIMP_(NTSTATUS) Set(PVOID Buffer, ULONG Size) override;
  STDMETHODIMP_(NTSTATUS) SetValues(PLONG Left, PLONG Right, ULONG Flags) override;
  STDMETHODIMP_(NTSTATUS) Get(PVOID Buffer, ULONG Size) override;
  STDMETHODIMP_(NTSTATUS) Process(PVOID Buffer, ULONG Size) override;
  STDMETHODIMP_(NTSTATUS) Reset() override;

  // A value of 4 starts processing (applying the settings once), any other stops it.
  NTSTATUS SetRunState(const LONG* value);
  // Dispatch level, under the capture host's lock. Frames pass unchanged
  // while stopped, while every switch is off, or while the capture frames are
  // not 16-bit stereo.
  NTSTATUS ProcessBlock(const VoiceBlock* block, ULONG frames);

  // The capture host tells the format of the frames it will pass: 16-bit
  // stereo at any rate is processed (STATUS_SUCCESS); any other layout is
  // refused with STATUS_NOT_SUPPORTED and its frames pass unchanged.
  NTSTATUS SetCaptureFormat(ULONG rate, ULONG bitsPerSample, ULONG channels);

  // The property objects' switches; each takes effect at the next block.
  void SetAecProp(ULONG value);
  void SetMicArrayProp(ULONG value);
  void SetNoiseReductionProp(ULONG value);

  LONG Mode() const { return m_Mode; }
  VoiceCoreKind CoreKind() const { return m_CoreKind; }
  CFrameProcessor* Core() const { return m_pCore; }
  BOOLEAN IsRunning() const { return m_Running.load() ? TRUE : FALSE; }
  float SpacingMm() const { return m_SpacingMm; }
  LONG ArrayType() const { return m_ArrayType; }
  LONG DumpFlag() const { return m_DumpFlag; }
  LONG EndfireCriteria() const { return m_EndfireCriteria; }
  LONG BroadsideCriteria() const { return m_BroadsideCriteria; }
  BOOLEAN ReducedRate() const { return m_ReducedRate; }
  LONG EchoMode() const { return m_EchoMode; }
  LONG DecimationPhase() const { return m_Phase; }

 private:
  void ApplyProps();
  void SetMode(LONG mode);
  void ApplySettings();
  void SetCriteria(LONG criteria);
  void DestroyCore();
  void ProcessChunk(SHORT* captured, const SHORT* reference, ULONG k);
  void AppendDump(CPcmDumpFile* file, const float* left, const float* right, int m);

  // Configuration.
  ULONG m_Rate;
  float m_FullScale;
  float m_SpacingMm;  // per processor: two devices keep their own spacing
  LONG m_ArrayType;
  LONG m_DumpFlag;
  LONG m_EndfireCriteria;
  LONG m_BroadsideCriteria;  // mapped
  BOOLEAN m_ReducedRate;
  LONG m_EchoMode;
  LONG m_HighPassOption;
  LONG m_CalibrationOption;
  LONG m_PostFilterOption;

  // Switches and flags shared with the property and notice paths.
  std::atomic<LONG> m_AecSwitch;
  std::atomic<LONG> m_ArraySwitch;
  std::atomic<LONG> m_NoiseSwitch;
  std::atomic<LONG> m_Changed;
  std::atomic<LONG> m_Running;
  std::atomic<LONG> m_ApplyPending;
  std::atomic<LONG> m_FormatAccepted;

  // Data path state.
  LONG m_Mode;
  VoiceCoreKind m_CoreKind;
  CFrameProcessor* m_pCore;
  LONG m_Phase;
  float m_Taps[kThirdBandTaps];
  ResampleHistory m_Histories[6];  // decimators of mic 0, mic 1, reference; interpolator
  float m_Stage[3][kChunkFrames + 2];
  float m_Low[3][kLowSamples];
  SHORT m_DumpStage[2 * kLowSamples];
  CPcmDumpFile* m_pDumps[3];  // DualMic_Record, Ref_AEC, out
};

// Creates the voice processor of a capture host: the configuration from the
// file "\DosDevices\C:\AEC_MA_Coefs.ccs" when it can be read, else from the
// registry; registers it for id 22 with the wave miniport (when given).
// `arrayType` is the host's "MicArrayType"; `adapter` gives the registry's
// device object. The processor's IParameterBlock goes to *place.
NTSTATUS CreateVoiceProcessor(IParameterBlock** place, IMiniportPrivate* miniport, ULONG arrayType,
                              IAdapterCommonUsb* adapter);
// The same with the registry's device object given directly.
NTSTATUS CreateVoiceProcessorForDevice(IParameterBlock** place, IMiniportPrivate* miniport, ULONG arrayType,
                                       PDEVICE_OBJECT deviceObject);
// Builds the configuration the way CreateVoiceProcessor does.
void ReadVoiceProcessorConfig(PDEVICE_OBJECT deviceObject, ULONG arrayType, VoiceProcessorConfig* config);
