// The USB device interface the hub enables for each device it enumerates
// ("\\?\USB#VID_xxxx&PID_yyyy#<instance>#{a5dcbf10-...}"): reported to the
// PnP manager's listeners when a device is plugged and when it goes.
#include "usb_device_interface.h"

#include <ksim/pnp_notices.h>
#include <usbiodef.h>

#include <cstdio>
#include <map>
#include <mutex>

namespace ksim::usb {
namespace {

std::mutex g_lock;
std::map<PDEVICE_OBJECT, std::u16string> g_links;

bool InUse(const std::u16string& link) {
  for (const auto& [pdo, existing] : g_links) {
    if (existing == link) return true;
  }
  return false;
}

}  // namespace

void ReportUsbDeviceArrival(PDEVICE_OBJECT pdo, uint16_t vendorId, uint16_t productId) {
  std::u16string link;
  {
    std::lock_guard<std::mutex> guard(g_lock);
    // The same device plugged back gets the same name; a second one beside it the next.
    for (unsigned instance = 1; link.empty() || InUse(link); ++instance) {
      char text[128];
      std::snprintf(text, sizeof text, "\\\\?\\USB#VID_%04X&PID_%04X#5&0&0&%u#{a5dcbf10-6530-11d2-901f-00c04fb951ed}",
                    vendorId, productId, instance);
      link.assign(text, text + std::char_traits<char>::length(text));
    }
    g_links[pdo] = link;
  }
  ReportPnpNotice({PnpNoticeKind::InterfaceArrival, GUID_DEVINTERFACE_USB_DEVICE, link});
  ReportPnpNotice({PnpNoticeKind::DeviceTreeChanged, {}, {}});
}

void ReportUsbDeviceRemoval(PDEVICE_OBJECT pdo) {
  std::u16string link;
  {
    std::lock_guard<std::mutex> guard(g_lock);
    auto it = g_links.find(pdo);
    if (it == g_links.end()) return;
    link = std::move(it->second);
    g_links.erase(it);
  }
  ReportPnpNotice({PnpNoticeKind::InterfaceRemoval, GUID_DEVINTERFACE_USB_DEVICE, link});
  ReportPnpNotice({PnpNoticeKind::DeviceTreeChanged, {}, {}});
}

}  // namespace ksim::usb
