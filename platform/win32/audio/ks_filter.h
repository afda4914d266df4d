// KS filters as a program reaches them: in the machine's own process through
// the kernel's objects, in a program of kestrel-host by opening the interface
// path over the link and sending IOCTL_KS_PROPERTY, as Windows' audio
// services do from user mode.
#pragma once
#include <windows.h>
#include <ks.h>

#include <memory>
#include <string>
#include <vector>

namespace pcsim {
class KsHandle;
}
namespace hostlink {
class Link;
}

namespace w32::audio {

// True when this program reaches the machine in kestrel-host.
bool OverHostLink();
// That link and its socket (null and empty in the machine's own process).
std::shared_ptr<hostlink::Link> HostLink();
std::string HostSocketPath();

class KsFilter {
 public:
  static std::unique_ptr<KsFilter> Open(const std::u16string& symbolicLink);
  ~KsFilter();
  KsFilter(const KsFilter&) = delete;
  KsFilter& operator=(const KsFilter&) = delete;

  // IOCTL_KS_PROPERTY with a caller-built record; *returned gets the bytes answered.
  NTSTATUS Property(const void* property, ULONG propertyLength, void* value, ULONG valueLength,
                    ULONG* returned = nullptr);
  NTSTATUS Property(const GUID& set, ULONG id, ULONG verb, void* value, ULONG valueLength, ULONG* returned = nullptr);

 private:
  KsFilter() = default;
  std::unique_ptr<pcsim::KsHandle> m_Local;
  std::shared_ptr<hostlink::Link> m_Link;
  uint64_t m_File = 0;
};

// An enabled interface of a filter: its path, the subdevice it names (the
// path's reference part) and the device it belongs to.
struct FilterInterface {
  std::u16string symbolicLink;
  std::u16string reference;
  PDEVICE_OBJECT device = nullptr;  // in the machine's own process only
  std::u16string instance;          // "USB\VID_..\<instance>", from the path
};
std::vector<FilterInterface> FilterInterfaces(const GUID& category);
bool SameDevice(const FilterInterface& a, const FilterInterface& b);
// The interface with this path is enabled.
bool InterfacePresent(const std::u16string& symbolicLink);

// "USB\VID_..&PID_..\<instance>" from "\\?\USB#VID_..#<instance>#{category}\<reference>".
std::u16string InstanceIdOf(const std::u16string& link);
// The reference part after the category, or empty.
std::u16string ReferenceOf(const std::u16string& link);

}  // namespace w32::audio
