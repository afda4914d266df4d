// CSecondWaveMiniport: the miniport of audio function B. This part holds
// what function B's streams share with it: the software gains its volume,
// mute and selector nodes set, the wave port with its render and capture
// service groups, the device, and the stream bookkeeping with the idle event.
#pragma once
#include <portcls.h>

#include "driver/core/unknown.h"

#define SECOND_MINIPORT_TAG 'rCcP'  // "PcCr"

class CSecondWaveMiniport : public CUnknown {
 public:
  explicit CSecondWaveMiniport(PUNKNOWN OuterUnknown);
  ~CSecondWaveMiniport() override;

  // Binds the wave port and its two service groups (each referenced) and the device.
  void Bind(PDEVICE_OBJECT Device, PPORTWAVECYCLIC Port, PSERVICEGROUP RenderGroup, PSERVICEGROUP CaptureGroup);

  PDEVICE_OBJECT Device() const { return m_pDevice; }
  PPORTWAVECYCLIC WavePort() const { return m_pWavePort; }
  PSERVICEGROUP ServiceGroup(BOOLEAN Capture) const { return Capture ? m_pCaptureGroup : m_pRenderGroup; }
  // Every stream counts itself open after its Init and closed in its destructor.
  void StreamOpened(BOOLEAN Capture);
  void StreamClosed(BOOLEAN Capture);
  BOOLEAN IsOpen(BOOLEAN Capture) const { return (Capture ? m_CaptureOpen : m_RenderOpen) != 0; }

  // Linear gains between 0 and 1, read by the streams' poll.
  FLOAT volatile m_PlayGainL, m_PlayGainR, m_RecGainL, m_RecGainR;

 private:
  PDEVICE_OBJECT m_pDevice;
  PPORTWAVECYCLIC m_pWavePort;
  PSERVICEGROUP m_pRenderGroup;
  PSERVICEGROUP m_pCaptureGroup;
  LONG volatile m_RenderOpen;
  LONG volatile m_CaptureOpen;
  LONG volatile m_Streams;
  KEVENT m_IdleEvent;
};
