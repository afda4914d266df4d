// The driver-removed flag's singleton; it lives until the process ends.
#include "app/device/driver_monitor.h"

CDriverMonitor* CDriverMonitor::GetInstance() {
  static CDriverMonitor monitor;
  return &monitor;
}
