// An audio endpoint device: its id and state, its read-only property store
// (form factor, friendly names, endpoint GUID) and the objects it activates
// (audio client, endpoint volume, session manager).
#pragma once
#include <mmdeviceapi.h>

#include <atomic>

#include "audio/audio_endpoints.h"

namespace w32::audio {

class CMMDevice final : public IMMDevice, public IMMEndpoint {
 public:
  explicit CMMDevice(const AudioEndpoint& endpoint) : m_Endpoint(endpoint) {}
  STDMETHODIMP QueryInterface(REFIID iid, void** object) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;
  STDMETHODIMP Activate(REFIID iid, DWORD context, PROPVARIANT* parameters, void** object) override;
  STDMETHODIMP OpenPropertyStore(DWORD access, IPropertyStore** store) override;
  STDMETHODIMP GetId(LPWSTR* id) override;
  STDMETHODIMP GetState(DWORD* state) override;
  STDMETHODIMP GetDataFlow(EDataFlow* flow) override;

 private:
  ~CMMDevice() = default;
  bool Present() const;
  std::atomic<ULONG> m_Refs{1};
  AudioEndpoint m_Endpoint;
};

// CoTaskMemAlloc'd copy of a wide string.
LPWSTR CoTaskString(const std::u16string& text);

}  // namespace w32::audio
