// CDevEventNotify: the device-event listener. The main window, the status
// panel, the pages and the Vista record unit derive from it; constructing one
// registers it with the process's listener list, destroying it unregisters it.
#pragma once
#include <windows.h>

#include <string>

class CDevEventNotify {
 public:
  CDevEventNotify();
  virtual ~CDevEventNotify();
  CDevEventNotify(const CDevEventNotify&) = delete;
  CDevEventNotify& operator=(const CDevEventNotify&) = delete;

  virtual void OnChangSpk() {}
  virtual void OnInputChange() {}
  virtual void OnCallbackVistaMixer(int /*type*/, GUID /*endpoint*/) {}
  virtual void OnSpdifChange(int /*mode*/) {}
  virtual void OnDspFuncChange() {}
  virtual void OnRefresh(int /*unused*/) {}
  virtual void OnMixerControlChange() {}
  virtual void OnHookSwitchChange(int /*state*/) {}
  virtual void OnChangeJackDetect(DWORD /*first*/, DWORD /*second*/) {}
  virtual void OnDspText(int /*value*/, std::string /*text*/) {}
  virtual void OnEqText(int /*value*/, std::string /*text*/) {}
  virtual void OnRefreshState(int /*value*/) {}
  virtual void OnLockControls(int /*flag*/) {}
  virtual void OnAppEndSession() {}
  virtual void OnAppModeChange() {}
  virtual void OnParamsLoaded() {}
  virtual void OnConverterChange() {}
};
