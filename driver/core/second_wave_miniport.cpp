// CSecondWaveMiniport: the state function B's streams share with it.
#include "driver/core/second_wave_miniport.h"

CSecondWaveMiniport::CSecondWaveMiniport(PUNKNOWN OuterUnknown)
    : CUnknown(OuterUnknown),
      m_PlayGainL(1.0f),
      m_PlayGainR(1.0f),
      m_RecGainL(1.0f),
      m_RecGainR(1.0f),
      m_pDevice(nullptr),
      m_pWavePort(nullptr),
      m_pRenderGroup(nullptr),
      m_pCaptureGroup(nullptr),
      m_RenderOpen(0),
      m_CaptureOpen(0),
      m_Streams(0) {
  KeInitializeEvent(&m_IdleEvent, NotificationEvent, TRUE);
}

CSecondWaveMiniport::~CSecondWaveMiniport() {
  if (m_pRenderGroup != nullptr) m_pRenderGroup->Release();
  if (m_pCaptureGroup != nullptr) m_pCaptureGroup->Release();
  if (m_pWavePort != nullptr) m_pWavePort->Release();
}

void CSecondWaveMiniport::Bind(PDEVICE_OBJECT Device, PPORTWAVECYCLIC Port, PSERVICEGROUP RenderGroup,
                               PSERVICEGROUP CaptureGroup) {
  m_pDevice = Device;
  if (Port != nullptr) Port->AddRef();
  if (RenderGroup != nullptr) RenderGroup->AddRef();
  if (CaptureGroup != nullptr) CaptureGroup->AddRef();
  if (m_pWavePort != nullptr) m_pWavePort->Release();
  if (m_pRenderGroup != nullptr) m_pRenderGroup->Release();
  if (m_pCaptureGroup != nullptr) m_pCaptureGroup->Release();
  m_pWavePort = Port;
  m_pRenderGroup = RenderGroup;
  m_pCaptureGroup = CaptureGroup;
}

void CSecondWaveMiniport::StreamOpened(BOOLEAN Capture) {
  InterlockedExchange(Capture ? &m_CaptureOpen : &m_RenderOpen, 1);
  if (InterlockedIncrement(&m_Streams) == 1) KeClearEvent(&m_IdleEvent);
}

void CSecondWaveMiniport::StreamClosed(BOOLEAN Capture) {
  InterlockedExchange(Capture ? &m_CaptureOpen : &m_RenderOpen, 0);
  if (InterlockedDecrement(&m_Streams) == 0) KeSetEvent(&m_IdleEvent, 0, FALSE);
}
