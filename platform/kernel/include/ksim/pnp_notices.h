// What the PnP manager tells user mode about the device tree: a device
// interface enabled or disabled (with its symbolic link) and "the tree
// changed". Buses and the interface registry report here; the user-mode
// window station listens and turns each notice into WM_DEVICECHANGE.
#pragma once
#include <wdm.h>

#include <functional>
#include <string>

namespace ksim {

enum class PnpNoticeKind { InterfaceArrival, InterfaceRemoval, DeviceTreeChanged };

struct PnpNotice {
  PnpNoticeKind Kind;
  GUID Category;               // interface notices only
  std::u16string SymbolicLink; // interface notices only
};

using PnpListener = std::function<void(const PnpNotice&)>;
// Listeners run in the reporting thread and must not block.
int AddPnpListener(PnpListener listener);
void RemovePnpListener(int cookie);
void ReportPnpNotice(const PnpNotice& notice);

}  // namespace ksim
