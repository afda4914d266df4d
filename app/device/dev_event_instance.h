// CDevEventInstance: the process's device-event listener list and one
// broadcast per event, each calling its slot on every listener in
// registration order (three of them skip the sender).
#pragma once
#include <windows.h>

#include <string>
#include <vector>

#include "app/device/dev_event_notify.h"

class CDevEventInstance {
 public:
  static CDevEventInstance* GetInstance();
  static void Release();
  virtual ~CDevEventInstance() = default;

  BOOL AddNotify(CDevEventNotify* listener);
  void RemoveNotify(CDevEventNotify* listener);
  size_t ListenerCount() const { return listeners_.size(); }

  void NotifyChangSpk();
  void NotifyInputChange();
  void NotifyCallbackVistaMixer(int type, GUID endpoint);
  void NotifySpdifChange(int mode);
  void NotifyDspFuncChange();
  void NotifyMixerControlChange();
  void NotifyHookSwitchChange(int state);
  void NotifyDspText(CDevEventNotify* sender, int value, const std::string& text);
  void NotifyEqText(CDevEventNotify* sender, int value, const std::string& text);
  void NotifyRefreshState(CDevEventNotify* sender, int value);
  void NotifyLockControls(int flag);
  void NotifyAppEndSession();
  void NotifyAppModeChange();
  void NotifyParamsLoaded();
  void NotifyConverterChange();

 private:
  CDevEventInstance() = default;
  template <typename Call>
  void Broadcast(CDevEventNotify* skip, Call call);

  std::vector<CDevEventNotify*> listeners_;
};
