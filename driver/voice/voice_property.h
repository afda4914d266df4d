// The common part of the voice processor's three property objects: a
// registry-backed IParameterBlock that stores its value under "Settings" and
// forwards the switch to the voice processor. The capture host keeps the
// processor alive longer than these objects, so they hold a plain pointer.
#pragma once
#include "driver/voice/voice_processor.h"

class CVoiceProperty : public IParameterBlock, public CUnknown {
 public:
  DECLARE_STD_UNKNOWN();
  CVoiceProperty(PDEVICE_OBJECT deviceObject, CVoiceProcessor* processor, PCWSTR valueName, ULONG size);

  // Set and Get take exactly the value's size (else STATUS_UNSUCCESSFUL); a
  // Set stores the value, writes it to the registry and forwards the switch.
  STDMETHODIMP_(NTSTATUS) Set(PVOID Buffer, ULONG Size) override;
  STDMETHODIMP_(NTSTATUS) SetValues(PLONG, PLONG, ULONG) override { return STATUS_UNSUCCESSFUL; }
  STDMETHODIMP_(NTSTATUS) Get(PVOID Buffer, ULONG Size) override;
  STDMETHODIMP_(NTSTATUS) Process(PVOID, ULONG) override { return STATUS_SUCCESS; }
  STDMETHODIMP_(NTSTATUS) Reset() override { return STATUS_SUCCESS; }

  // Reads the stored value over the zeroed value and forwards it.
  void Load();
  const UCHAR* Value() const { return m_Value; }

 protected:
  static constexpr ULONG kMaxValueSize = 40;
  // Hands the switch on to the processor.
  virtual void Forward() = 0;
  ULONG Word(int index) const;

  PDEVICE_OBJECT m_pDeviceObject;
  CVoiceProcessor* m_pProcessor;
  PCWSTR m_ValueName;
  ULONG m_Size;
  UCHAR m_Value[kMaxValueSize];
};

// Property 103: the microphone-array switch "MICARRAYPROP".
class CMicArrayProp : public CVoiceProperty {
 public:
  CMicArrayProp(PDEVICE_OBJECT deviceObject, CVoiceProcessor* processor)
      : CVoiceProperty(deviceObject, processor, u"MICARRAYPROP", 4) {}

 protected:
  void Forward() override { m_pProcessor->SetMicArrayProp(Word(0)); }
};

// Property 111: the noise-reduction switch "NOISEREDUCTIONPROP".
class CNoiseReductionProp : public CVoiceProperty {
 public:
  CNoiseReductionProp(PDEVICE_OBJECT deviceObject, CVoiceProcessor* processor)
      : CVoiceProperty(deviceObject, processor, u"NOISEREDUCTIONPROP", 4) {}

 protected:
  void Forward() override { m_pProcessor->SetNoiseReductionProp(Word(0)); }
};

// Property 100: the 40-byte echo-cancellation record "AECPROP"; its switch
// is the third 32-bit word (where the control library writes it), the other
// nine words are kept and returned as they came.
class CAecProp : public CVoiceProperty {
 public:
  static constexpr ULONG kRecordSize = 40;
  CAecProp(PDEVICE_OBJECT deviceObject, CVoiceProcessor* processor)
      : CVoiceProperty(deviceObject, processor, u"AECPROP", kRecordSize) {}

 protected:
  void Forward() override { m_pProcessor->SetAecProp(Word(2)); }
};

#define KSPROPERTY_DEVCTRL_AEC 100
#define KSPROPERTY_DEVCTRL_MIC_ARRAY 103
#define KSPROPERTY_DEVCTRL_NOISE_REDUCTION 111
#define VOICE_PROCESSOR_HANDLER_ID 22

// Each creates its object (pool tag "VOIP"), loads and forwards the stored
// value, hands out its IParameterBlock and registers it with the wave
// miniport (when given) for its property id. `processor` is the voice
// processor's IParameterBlock from CreateVoiceProcessor.
NTSTATUS CreateMicArrayProp(IParameterBlock** place, IMiniportPrivate* miniport, PDEVICE_OBJECT deviceObject,
                            IParameterBlock* processor);
NTSTATUS CreateNoiseReductionProp(IParameterBlock** place, IMiniportPrivate* miniport, PDEVICE_OBJECT deviceObject,
                                  IParameterBlock* processor);
NTSTATUS CreateAecProp(IParameterBlock** place, IMiniportPrivate* miniport, PDEVICE_OBJECT deviceObject,
                       IParameterBlock* processor);
