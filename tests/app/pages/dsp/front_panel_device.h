// The device layer with the parts our driver families do not have: a
// front-panel switch with a headphone jack on the front panel, and
// optionally the HDMI output switch. Everything else goes to the real driver.
#pragma once
#include <cstring>

#include "app/device/driver_instance2.h"

namespace dsplisttest {

class FrontPanelDevice : public CDriverInstance2 {
 public:
  bool frontPanelPresent = true;
  int frontPanel = 0;
  JackChangeRecord jack = {0, 1, 2, 0x20, 0};
  bool hdmiPresent = false;
  int hdmiOn = 0;
  // Writes the device refuses.
  bool refuseSpkData = false, refuseSpdif = false;

  BOOL KVSUP_W_GetFrontPanelEnable(int* enable) override {
    if (!frontPanelPresent) return FALSE;
    *enable = frontPanel;
    return TRUE;
  }
  BOOL KVSUP_W_SetFrontPanelEnable(int enable) override {
    if (!frontPanelPresent) return FALSE;
    frontPanel = enable;
    return TRUE;
  }
  BOOL KV_JackCtrl_GetJackChange(void* buffer, int size) override {
    if (!frontPanelPresent || size < static_cast<int>(sizeof jack)) return FALSE;
    std::memcpy(buffer, &jack, sizeof jack);
    return TRUE;
  }
  BOOL KVSUP_W_SetSpkData(int code) override {
    return refuseSpkData ? FALSE : CDriverInstance2::KVSUP_W_SetSpkData(code);
  }
  BOOL KVSUP_W_SetSpdifStatus(int mode) override {
    return refuseSpdif ? FALSE : CDriverInstance2::KVSUP_W_SetSpdifStatus(mode);
  }
  BOOL KVSUP_W_GetHDMICtrlEnable(int* enable) override {
    if (!hdmiPresent) return FALSE;
    *enable = hdmiOn;
    return TRUE;
  }
};

}  // namespace dsplisttest
