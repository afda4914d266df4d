// The endpoint enumerator CoCreateInstance makes for CLSID_MMDeviceEnumerator:
// endpoint collections by flow and state, the default endpoints, look-up by
// id, and notification clients, told on a notifier thread when endpoints
// come and go (a device plugged or pulled) and when the default changes.
#pragma once
#include <mmdeviceapi.h>

#include <atomic>
#include <vector>

#include "audio/audio_endpoints.h"

namespace w32::audio {

class CMMDeviceEnumerator final : public IMMDeviceEnumerator {
 public:
  CMMDeviceEnumerator() = default;
  STDMETHODIMP QueryInterface(REFIID iid, void** object) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;
  STDMETHODIMP EnumAudioEndpoints(EDataFlow flow, DWORD stateMask, IMMDeviceCollection** devices) override;
  STDMETHODIMP GetDefaultAudioEndpoint(EDataFlow flow, ERole role, IMMDevice** device) override;
  STDMETHODIMP GetDevice(LPCWSTR id, IMMDevice** device) override;
  STDMETHODIMP RegisterEndpointNotificationCallback(IMMNotificationClient* client) override;
  STDMETHODIMP UnregisterEndpointNotificationCallback(IMMNotificationClient* client) override;

 private:
  ~CMMDeviceEnumerator() = default;
  std::atomic<ULONG> m_Refs{1};
};

// Endpoints this process has seen, present or not (what NOTPRESENT lists).
std::vector<AudioEndpoint> SeenAudioEndpoints();

}  // namespace w32::audio
