// CNeoParam: the filter-bank upmixer's settings ("NeoParam"), pushed into the
// engine at creation and served through the private NeoParam item.
#pragma once
#include "driver/core/parameter_block.h"
#include "driver/engine/engine_interfaces.h"
#include "driver/engine/engine_settings.h"

#define NEO_PARAM_TAG 'NSTD'  // "DTSN"

class CNeoParam : public CParameterBlock {
 public:
  CNeoParam(PDEVICE_OBJECT RegistryDevice, IEngineFilterBankUpmixer* Engine);
  ~CNeoParam() override;
  // Applies the stored record (over the defaults) to the engine.
  void Load();
  STDMETHODIMP_(NTSTATUS) Set(PVOID Buffer, ULONG Size) override;
  STDMETHODIMP_(NTSTATUS) Get(PVOID Buffer, ULONG Size) override;

 private:
  IEngineFilterBankUpmixer* m_pEngine;
  FilterBankUpmixerRecord m_Record;
};

NTSTATUS CreateNeoParam(IParameterBlock** Place, PMINIPORTPRIVATE Miniport, PDEVICE_OBJECT Device);
