// CBassManagementParam: the engine's bass management as the speaker pages set
// it (speaker sizes, mode and crossover, delays and compensation, bass gain),
// kept under eight "Settings" values and served through the private
// bass-speaker item; a GET answers the query a SET primed.
#pragma once
#include "driver/core/parameter_block.h"
#include "driver/engine/engine_interfaces.h"

#define BASS_MANAGEMENT_PARAM_TAG 'GMPS'  // "SPMG"

struct BassManagementRequest {
  LONG Selector;  // bit 31: a query
  ULONG Kind;     // 0 sizes and mode, 1 delays and compensation, 2 bass gain
  ULONG Value;
  ULONG Value2;
};
static_assert(sizeof(BassManagementRequest) == 16, "the bass-management record is 16 bytes");

class CBassManagementParam : public CParameterBlock {
 public:
  CBassManagementParam(PDEVICE_OBJECT RegistryDevice, IEngineBassManagement* Engine);
  ~CBassManagementParam() override;
  void Load();
  STDMETHODIMP_(NTSTATUS) Set(PVOID Buffer, ULONG Size) override;
  STDMETHODIMP_(NTSTATUS) Get(PVOID Buffer, ULONG Size) override;

 private:
  NTSTATUS SetSizesAndMode(const BassManagementRequest& r);
  NTSTATUS SetDelays(const BassManagementRequest& r);
  NTSTATUS SetBassGain(const BassManagementRequest& r);

  IEngineBassManagement* m_pEngine;
  ULONG m_Mode;        // "BassManagement"
  ULONG m_Crossover;   // "BassCornerFrequency"
  ULONG m_BassGain;    // "SMBassGain": the bits of a float in dB
  ULONG m_SpeakerSize; // "SpeakerSize": bit n for selector n
  ULONG m_Compensation;
  ULONG m_CenterDelay, m_SurroundDelay, m_BackDelay;
  BassManagementRequest m_Pending;
};

NTSTATUS CreateBassManagementParam(IParameterBlock** Place, PMINIPORTPRIVATE Miniport, PDEVICE_OBJECT Device);
