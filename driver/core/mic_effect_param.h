// CMicEffectParam: the microphone effects of the karaoke page (echo or magic
// voice) on the engine's voice-changer component, kept under "Settings" and
// served through the private mic-effects item. While the effect is on and
// the microphone is the recording source it runs the microphone loop-back.
#pragma once
#include "driver/core/parameter_block.h"
#include "driver/core/wave_miniport_components.h"
#include "driver/engine/magic_voice.h"

#define MIC_EFFECT_PARAM_TAG 'VGAM'  // "MAGV"

class CMicEffectParam : public CParameterBlock {
 public:
  CMicEffectParam(PDEVICE_OBJECT RegistryDevice, IMagicVoice* Component, PCAPTUREMONITOR Loopback,
                  PUNKNOWN DevicePath);
  ~CMicEffectParam() override;
  void Load();
  STDMETHODIMP_(NTSTATUS) Set(PVOID Buffer, ULONG Size) override;
  STDMETHODIMP_(NTSTATUS) SetValues(PLONG Left, PLONG Right, ULONG Key) override;
  STDMETHODIMP_(NTSTATUS) Get(PVOID Buffer, ULONG Size) override;
  STDMETHODIMP_(NTSTATUS) Process(PVOID Buffer, ULONG Size) override;
  STDMETHODIMP_(NTSTATUS) Reset() override { return STATUS_SUCCESS; }

  // Registers the object for the recording-source node value 20 ms from now,
  // on a work item that holds both objects until it ran.
  NTSTATUS QueueSelectorRegistration(IMiniportPrivate* Miniport);

 private:
  NTSTATUS Recompute();
  void StartLoop();
  void StopLoop();
  void SwitchDevicePath(BOOLEAN On);
  static void RegistrationWork(PDEVICE_OBJECT Device, PVOID Context);

  IMagicVoice* m_pVoiceChanger;
  PCAPTUREMONITOR m_pLoopback;
  PUNKNOWN m_pDevicePath;
  ULONG m_MicEchoGain;
  ULONG m_MicEffectMode;  // 0 microphone echo, 1 magic voice
  ULONG m_MagicVoiceMode;
  UCHAR m_bEnableMicEffect, m_bEnableMicEcho, m_bEnableMagicVoice, m_bMagicVoiceSupport;
  UCHAR m_bActive;
  LONG m_RecordSel;
  UCHAR m_Pending[8];
  BOOLEAN m_bLoopRunning;
  PIO_WORKITEM m_pWorkItem;
  IMiniportPrivate* m_pRegisteringMiniport;
};

NTSTATUS CreateMicEffectParam(IParameterBlock** Place, PMINIPORTPRIVATE Miniport, PDEVICE_OBJECT Device,
                              PCAPTUREMONITOR Loopback, PUNKNOWN DevicePath);
