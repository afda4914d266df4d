// CVoiceEffectParam: the voice-chat effects ("CadrelleParam") on the engine's
// voice-effect component, served through the private voice-effects item and
// told by the hook support which applications hold the focus or chat.
#pragma once
#include "driver/core/parameter_block.h"
#include "driver/core/wave_miniport_components.h"
#include "driver/engine/voice_effect.h"

#define VOICE_EFFECT_PARAM_TAG 'LRDC'  // "CDRL"
#define VOICE_EFFECT_APPLICATIONS 10

class CVoiceEffectParam : public CParameterBlock {
 public:
  CVoiceEffectParam(PDEVICE_OBJECT RegistryDevice, IVoiceEffectControl* Component, IMiniportPrivate* Miniport);
  ~CVoiceEffectParam() override;
  void Load();
  STDMETHODIMP_(NTSTATUS) Set(PVOID Buffer, ULONG Size) override;
  STDMETHODIMP_(NTSTATUS) SetValues(PLONG Left, PLONG Right, ULONG Key) override;
  STDMETHODIMP_(NTSTATUS) Get(PVOID Buffer, ULONG Size) override;
  STDMETHODIMP_(NTSTATUS) Process(PVOID Buffer, ULONG Size) override;
  STDMETHODIMP_(NTSTATUS) Reset() override { return STATUS_SUCCESS; }
  // Applications the hook support has told of as chatting, not yet ended.
  ULONG ChattingApplications() const;

 private:
  struct Application {
    ULONGLONG Id;
    ULONG InUse;
    ULONG Spare;
  };
  NTSTATUS ApplicationNotice(ULONG Event, ULONGLONG Id);
  void Store();

  IVoiceEffectControl* m_pVoiceEffect;
  IMiniportPrivate* m_pMiniport;  // not counted: the miniport owns this object
  ULONG m_Words[8];               // W0..W7 of "CadrelleParam"
  Application m_Focus[VOICE_EFFECT_APPLICATIONS];
  Application m_Chat[VOICE_EFFECT_APPLICATIONS];
  UCHAR m_Pending[16];
  LONG m_RecordSel;
};

NTSTATUS CreateVoiceEffectParam(IParameterBlock** Place, PMINIPORTPRIVATE Miniport, PDEVICE_OBJECT Device,
                                PCAPTUREMONITOR Loopback);
