// CChannelVolumeParam: the eight output channel gains of the control
// program's channel-volume page ("WaveOutVolL" ... "LfeVol"), combined with
// the master volume and mute node values it listens to, and pushed into the
// engine's output parameters.
#pragma once
#include "driver/core/parameter_block.h"
#include "driver/engine/engine_interfaces.h"

#define CHANNEL_VOLUME_PARAM_TAG 'LVDR'  // "RDVL"
#define CHANNEL_VOLUME_SILENCE ((LONG)0x80000000)

// Gains in the item's record order.
enum ChannelVolumeSlot { VolFrontLeft, VolFrontRight, VolCentre, VolLfe, VolRearLeft, VolRearRight, VolSideLeft, VolSideRight, VolSlots };

class CChannelVolumeParam : public CParameterBlock {
 public:
  CChannelVolumeParam(PDEVICE_OBJECT RegistryDevice, IEffectsEngine* Engine, IEngineOutputLevel* OutputLevel,
                      ULONG ChannelMode, BOOLEAN LinkLevel);
  ~CChannelVolumeParam() override;
  void Load();
  STDMETHODIMP_(NTSTATUS) Set(PVOID Buffer, ULONG Size) override;
  STDMETHODIMP_(NTSTATUS) SetValues(PLONG Left, PLONG Right, ULONG Key) override;
  STDMETHODIMP_(NTSTATUS) Get(PVOID Buffer, ULONG Size) override;
  STDMETHODIMP_(NTSTATUS) Reset() override { return Apply(); }

 private:
  NTSTATUS Apply();

  IEffectsEngine* m_pEngine;
  IEngineOutputLevel* m_pOutputLevel;
  ULONG m_ChannelMode;
  BOOLEAN m_bLinkLevel;
  LONG m_MuteL, m_MuteR;
  LONG m_VolL, m_VolR;
  LONG m_Gains[VolSlots];
  LONG m_LfeOffset;
};

NTSTATUS CreateChannelVolumeParam(IParameterBlock** Place, PMINIPORTPRIVATE Miniport, PDEVICE_OBJECT Device,
                                  ULONG ChannelMode, ULONG SecondFeatures);
