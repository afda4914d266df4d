// CDeviceDetect: the monitor copy's probe of whether the SDK reaches a device
// (the SDK tree walked down to the first instance's audio interface).
#pragma once
#include <windows.h>

#include "sdk/include/kv_interfaces.h"

class CDeviceDetect {
 public:
  CDeviceDetect() = default;
  virtual ~CDeviceDetect();
  CDeviceDetect(const CDeviceDetect&) = delete;
  CDeviceDetect& operator=(const CDeviceDetect&) = delete;

  // TRUE exactly when the audio interface is held afterwards.
  BOOL OpenDeviceSdk();

 private:
  void ReleaseAll();

  IKvDevice* m_pIKvDevice = nullptr;
  IKvDeviceCategory* m_pIKvDeviceCategory = nullptr;
  IKvDeviceInstance* m_pIKvDeviceInstance = nullptr;
  IKvAudio* m_pIKvAudio = nullptr;
};
