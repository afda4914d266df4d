// CSmartVolumeParam: the engine's smart-volume (output level) mode,
// "SmartVolumeParams", served through the private smart-volume item.
#pragma once
#include "driver/core/parameter_block.h"
#include "driver/engine/engine_interfaces.h"

#define SMART_VOLUME_PARAM_TAG 'loVS'  // "SVol"

class CSmartVolumeParam : public CParameterBlock {
 public:
  CSmartVolumeParam(PDEVICE_OBJECT RegistryDevice, IEngineOutputLevel* Engine);
  ~CSmartVolumeParam() override;
  void Load();
  STDMETHODIMP_(NTSTATUS) Set(PVOID Buffer, ULONG Size) override;
  STDMETHODIMP_(NTSTATUS) Get(PVOID Buffer, ULONG Size) override;

 private:
  IEngineOutputLevel* m_pEngine;
  LONG m_Mode;
};

NTSTATUS CreateSmartVolumeParam(IParameterBlock** Place, PMINIPORTPRIVATE Miniport, PDEVICE_OBJECT Device);
