// IVistaMixerDevices: what the mixer page offers the setting container on
// endpoint changes (Vista and later).
#pragma once

class IVistaMixerDevices {
 public:
  virtual ~IVistaMixerDevices() = default;
  virtual void RefreshVistaDevices() = 0;
};
