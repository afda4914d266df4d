// CDriverMonitor: the once-per-process "driver removed" flag; from then on
// the main window and the endpoint handlers ignore device messages.
#pragma once
#include <windows.h>

class CDriverMonitor {
 public:
  static CDriverMonitor* GetInstance();
  virtual ~CDriverMonitor() = default;
  BOOL IsDriverRemoved() const { return removed_; }
  void SetDriverRemoved() { removed_ = TRUE; }

 private:
  CDriverMonitor() = default;
  BOOL removed_ = FALSE;
};
