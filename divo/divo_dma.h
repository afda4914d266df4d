// CDivoDma: a DMA ring the driver maps into this process. A pump thread asks
// for the free frames and writes PCM straight into the shared memory; the
// driver's private render stream moves the position word.
#pragma once
#include "divo/divo_device.h"

namespace divo {

// The frames a writer may fill: from its write position up to the driver's
// position (plus the start offset), around the ring.
ULONG DivoFreeFrames(ULONG driverPosition, ULONG startOffset, ULONG writePosition, ULONG ringFrames);

class CDivoDma : public DivoObject<IDivoDma> {
 public:
  static HRESULT Create(CDivoDevice* device, const PrivateRequestHeader& connectionTemplate, ULONG direction,
                        DivoStreamFormat* format, ULONG frames, DIVO_DMA_ROUTINE routine, void* context,
                        CDivoDma** dma);

  HRESULT STDMETHODCALLTYPE Start() override;
  HRESULT STDMETHODCALLTYPE Stop() override;
  ULONG STDMETHODCALLTYPE GetBufferFrames() override { return m_RingFrames; }
  ULONG STDMETHODCALLTYPE GetFreeFrames() override;
  HRESULT STDMETHODCALLTYPE Write(void* data, ULONG frames) override;

 private:
  CDivoDma(CDivoDevice* device, const PrivateRequestHeader& connectionTemplate);
  ~CDivoDma() override;
  void LastRelease() override;
  HRESULT SetUp(ULONG direction, DivoStreamFormat* format, ULONG frames);
  HRESULT SendState(ULONG state);
  ULONG RingStatus() const;
  ULONG RingPosition() const;
  BYTE* RingData() const { return m_Ring + kRingDataOffset; }

  CDivoDevice* m_Device;  // referenced
  PrivateRequestHeader m_Template;
  ULONG m_Direction = 0;
  DivoStreamFormat m_Format{};
  ULONG m_SetupFrames = 0;
  ULONG m_RingFrames = 0;
  BYTE* m_Ring = nullptr;  // the ring's header; mapped by the driver
  ULONG m_State = kDmaStopped;
  DIVO_DMA_ROUTINE m_Routine = nullptr;
  void* m_Context = nullptr;
  ULONG m_WritePosition = 0;
  ULONG m_StartOffset = 0;
  bool m_Acquired = false;
};

}  // namespace divo
