// What the PnP manager tells user mode about the device tree: a device
// interface enabled or disabled (with its symbolic link), "the tree
// changed", and "a driver wired two of its filters" (the audio endpoints are
// built from those wires, which a driver registers after its filters'
// interfaces arrived). Buses, the interface registry and PortCls report
// here; the user-mode window station listens and turns the first three into
// WM_DEVICECHANGE.
#pragma once
#include <wdm.h>

#include <functional>
#include <string>

namespace ksim {

enum class PnpNoticeKind { InterfaceArrival, InterfaceRemoval, DeviceTreeChanged, FiltersConnected };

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
