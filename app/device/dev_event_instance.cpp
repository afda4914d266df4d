// The listener list. Listeners may register or unregister while a broadcast
// runs: the loop re-reads the list at every step, calls a listener added on
// the way, and never calls one that has gone.
#include "app/device/dev_event_instance.h"

#include <algorithm>
#include <cstdlib>

namespace {
CDevEventInstance* g_list = nullptr;
}  // namespace

CDevEventNotify::CDevEventNotify() { CDevEventInstance::GetInstance()->AddNotify(this); }
CDevEventNotify::~CDevEventNotify() { CDevEventInstance::GetInstance()->RemoveNotify(this); }

CDevEventInstance* CDevEventInstance::GetInstance() {
  if (g_list == nullptr) {
    g_list = new CDevEventInstance();
    // Every list made, also one made again after a release, goes at exit.
    std::atexit(&CDevEventInstance::Release);
  }
  return g_list;
}

void CDevEventInstance::Release() {
  delete g_list;
  g_list = nullptr;
}

BOOL CDevEventInstance::AddNotify(CDevEventNotify* listener) {
  listeners_.push_back(listener);
  return TRUE;
}

void CDevEventInstance::RemoveNotify(CDevEventNotify* listener) {
  auto it = std::find(listeners_.begin(), listeners_.end(), listener);
  if (it != listeners_.end()) listeners_.erase(it);
}

template <typename Call>
void CDevEventInstance::Broadcast(CDevEventNotify* skip, Call call) {
  size_t index = 0;
  while (index < listeners_.size()) {
    CDevEventNotify* listener = listeners_[index];
    if (listener != skip) call(listener);
    // A listener that left (itself or one before it) moved the rest up by
    // one: the listener now at this index, or after the caller, is next.
    if (index < listeners_.size() && listeners_[index] == listener) {
      ++index;
    } else {
      auto it = std::find(listeners_.begin(), listeners_.end(), listener);
      if (it != listeners_.end()) index = static_cast<size_t>(it - listeners_.begin()) + 1;
    }
  }
}

void CDevEventInstance::NotifyChangSpk() {
  Broadcast(nullptr, [](CDevEventNotify* l) { l->OnChangSpk(); });
}
void CDevEventInstance::NotifyInputChange() {
  Broadcast(nullptr, [](CDevEventNotify* l) { l->OnInputChange(); });
}
void CDevEventInstance::NotifyCallbackVistaMixer(int type, GUID endpoint) {
  Broadcast(nullptr, [&](CDevEventNotify* l) { l->OnCallbackVistaMixer(type, endpoint); });
}
void CDevEventInstance::NotifySpdifChange(int mode) {
  Broadcast(nullptr, [&](CDevEventNotify* l) { l->OnSpdifChange(mode); });
}
void CDevEventInstance::NotifyDspFuncChange() {
  Broadcast(nullptr, [](CDevEventNotify* l) { l->OnDspFuncChange(); });
}
void CDevEventInstance::NotifyMixerControlChange() {
  Broadcast(nullptr, [](CDevEventNotify* l) { l->OnMixerControlChange(); });
}
void CDevEventInstance::NotifyHookSwitchChange(int state) {
  Broadcast(nullptr, [&](CDevEventNotify* l) { l->OnHookSwitchChange(state); });
}
void CDevEventInstance::NotifyDspText(CDevEventNotify* sender, int value, const std::string& text) {
  Broadcast(sender, [&](CDevEventNotify* l) { l->OnDspText(value, text); });
}
void CDevEventInstance::NotifyEqText(CDevEventNotify* sender, int value, const std::string& text) {
  Broadcast(sender, [&](CDevEventNotify* l) { l->OnEqText(value, text); });
}
void CDevEventInstance::NotifyRefreshState(CDevEventNotify* sender, int value) {
  Broadcast(sender, [&](CDevEventNotify* l) { l->OnRefreshState(value); });
}
void CDevEventInstance::NotifyLockControls(int flag) {
  Broadcast(nullptr, [&](CDevEventNotify* l) { l->OnLockControls(flag); });
}
void CDevEventInstance::NotifyAppEndSession() {
  Broadcast(nullptr, [](CDevEventNotify* l) { l->OnAppEndSession(); });
}
void CDevEventInstance::NotifyAppModeChange() {
  Broadcast(nullptr, [](CDevEventNotify* l) { l->OnAppModeChange(); });
}
void CDevEventInstance::NotifyParamsLoaded() {
  Broadcast(nullptr, [](CDevEventNotify* l) { l->OnParamsLoaded(); });
}
void CDevEventInstance::NotifyConverterChange() {
  Broadcast(nullptr, [](CDevEventNotify* l) { l->OnConverterChange(); });
}
