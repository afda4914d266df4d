// How CDriverInstance2's wrappers reach a feature interface: asked of the
// audio object by its id on each call, released before returning; FALSE
// without the audio object or the feature, else whether the method succeeded.
#pragma once
#include <windows.h>

#include "sdk/include/kv_feature_iids.h"
#include "sdk/include/kv_interfaces.h"

// The full-width comma some of the program's log lines carry.
#define FULL_WIDTH_COMMA "\xA3\xAC"

inline BOOL Succeeded(HRESULT hr) { return SUCCEEDED(hr) ? TRUE : FALSE; }

template <typename I, typename Call>
BOOL PerCall(IKvAudio* audio, REFIID iid, Call call) {
  if (audio == nullptr) return FALSE;
  I* feature = nullptr;
  if (FAILED(audio->QueryInterface(iid, reinterpret_cast<void**>(&feature))) || feature == nullptr) {
    return FALSE;
  }
  const HRESULT hr = call(feature);
  feature->Release();
  return Succeeded(hr);
}

#define KV_FEATURE(I, call) PerCall<I>(m_pIKvAudio, IID_##I, [&](I* f) { return f->call; })
