// CMicEffectParam: the microphone effects of the karaoke page (echo or magic
// voice) on the engine's voice-changer component, kept under "Settings" and
// served through the private mic-effects item. While the effect is on and
// the microphone is the recording source it runs the microphone loop-back.
#pragma once
#include "driver/core/parameter_block.h"
#include "driver/core/wave_miniport_components.h"
#include "driver/engine/magic_voice.h"

#define MIC_EFFECT_PARAM_TAG 'VGAM'  // "MAGV"

// What the capture pass reads of the object every 2 ms: enable, mode, echo
// enable and magic-voice enable, without touching a caller's pending query.
DEFINE_GUID(IID_IMicEffectSwitches, 0x3C1D5E72, 0x8B4A, 0x4F0E, 0x9D, 0x61, 0x27, 0xA4, 0xE8, 0x05, 0xB3, 0x9C);
struct IMicEffectSwitches : public IUnknown {
  STDMETHOD_(void, ReadSwitches)(ULONG Switches[4]) PURE;
};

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
  STDMETHODIMP_(NTSTATUS) NonDelegatingQueryInterface(REFIID iid, PVOID* object) override;

  // Registers the object for the recording-source node value 20 ms from now,
  // on a work item that holds both objects until it ran.
  NTSTATUS QueueSelectorRegistration(IMiniportPrivate* Miniport);

 private:
  NTSTATUS Recompute();
  void StartLoop();
  void StopLoop();
  void SwitchDevicePath(BOOLEAN On);
  static void RegistrationWork(PDEVICE_OBJECT Device, PVOID Context);

  // IMicEffectSwitches, counted on the object.
  class CSwitches : public IMicEffectSwitches {
   public:
    explicit CSwitches(CMicEffectParam* owner) : m_Owner(owner) {}
    STDMETHODIMP_(NTSTATUS) QueryInterface(REFIID iid, PVOID* object) override {
      return m_Owner->NonDelegatingQueryInterface(iid, object);
    }
    STDMETHODIMP_(ULONG) AddRef() override { return m_Owner->NonDelegatingAddRef(); }
    STDMETHODIMP_(ULONG) Release() override { return m_Owner->NonDelegatingRelease(); }
    STDMETHODIMP_(void) ReadSwitches(ULONG Switches[4]) override;

   private:
    CMicEffectParam* m_Owner;
  };
  CSwitches m_Switches{this};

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
