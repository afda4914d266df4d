// IMainWindowCalls: what the panels and pages ask of the main window, which
// sits above them. The main window registers itself while its window lives;
// a test may register a stand-in. With none registered, each caller takes
// the way it has without a main window.
#pragma once
#include <windows.h>

class IMainWindowCalls {
 public:
  // The registered main window, or null.
  static IMainWindowCalls* Get();
  static void Register(IMainWindowCalls* main);
  // Clears the registration when it is still `main`'s.
  static void Unregister(IMainWindowCalls* main);

  // The hook switch is there, and the command that syncs it with the driver.
  virtual BOOL IsHookSwitchSupported() const = 0;
  virtual BOOL SyncHookEnable() = 0;
  // The smart-volume button re-read after a page switched smart volume.
  virtual void RefreshSmartVolume() = 0;
  // The application's mode (-1 none): its copy, mode buttons and status panel follow.
  virtual void SetAppMode(int mode) = 0;

 protected:
  ~IMainWindowCalls() = default;
};
