// KS filters in this process's machine or over the kestrel-host link.
#include "audio/ks_filter.h"

#include <hostlink/hostlink.h>
#include <pcsim/ks_client.h>
#include <pcsim/portcls.h>

#include <cstring>

#include "base/device_io.h"
#include "base/device_tree.h"

namespace w32::audio {

bool OverHostLink() { return w32::detail::SharedNamespaceLink() != nullptr; }
std::shared_ptr<hostlink::Link> HostLink() { return w32::detail::SharedNamespaceLink(); }
std::string HostSocketPath() { return w32::detail::HostSocketPath(); }

std::unique_ptr<KsFilter> KsFilter::Open(const std::u16string& symbolicLink) {
  std::unique_ptr<KsFilter> filter(new KsFilter);
  if (std::shared_ptr<hostlink::Link> link = w32::detail::SharedNamespaceLink()) {
    if (link->Open(symbolicLink, GENERIC_READ | GENERIC_WRITE, &filter->m_File) != STATUS_SUCCESS) return nullptr;
    filter->m_Link = std::move(link);
    return filter;
  }
  NTSTATUS status = STATUS_UNSUCCESSFUL;
  filter->m_Local = pcsim::KsHandle::OpenFilter(symbolicLink, &status);
  if (!filter->m_Local) return nullptr;
  return filter;
}

KsFilter::~KsFilter() {
  if (m_Link) m_Link->Close(m_File);
}

NTSTATUS KsFilter::Property(const void* property, ULONG propertyLength, void* value, ULONG valueLength,
                            ULONG* returned) {
  if (m_Local) return m_Local->Property(property, propertyLength, value, valueLength, returned);
  uint32_t answered = 0;
  const NTSTATUS status =
      m_Link->DeviceControl(m_File, IOCTL_KS_PROPERTY, property, propertyLength, value, valueLength, &answered);
  if (returned != nullptr) *returned = answered;
  return status;
}

NTSTATUS KsFilter::Property(const GUID& set, ULONG id, ULONG verb, void* value, ULONG valueLength, ULONG* returned) {
  KSPROPERTY property = {};
  property.Set = set;
  property.Id = id;
  property.Flags = verb;
  return Property(&property, sizeof(property), value, valueLength, returned);
}

std::u16string InstanceIdOf(const std::u16string& link) {
  size_t start = link.rfind(u"\\\\?\\", 0) == 0 ? 4 : 0;
  size_t end = link.find(u"#{", start);
  std::u16string id = link.substr(start, end == std::u16string::npos ? std::u16string::npos : end - start);
  for (char16_t& c : id) {
    if (c == u'#') c = u'\\';
  }
  return id;
}

std::u16string ReferenceOf(const std::u16string& link) {
  const size_t category = link.find(u"#{");
  if (category == std::u16string::npos) return {};
  const size_t slash = link.find(u'\\', category);
  return slash == std::u16string::npos ? std::u16string() : link.substr(slash + 1);
}

std::vector<FilterInterface> FilterInterfaces(const GUID& category) {
  std::vector<FilterInterface> found;
  if (OverHostLink()) {
    for (const w32::detail::ListedInterfacePath& i : w32::detail::MachineInterfaces(category)) {
      found.push_back({i.symbolicLink, ReferenceOf(i.symbolicLink), nullptr, InstanceIdOf(i.symbolicLink)});
    }
    return found;
  }
  for (const pcsim::DeviceInterface& i : pcsim::DeviceInterfaces(category)) {
    found.push_back({i.SymbolicLink, i.Reference, i.Device, InstanceIdOf(i.SymbolicLink)});
  }
  return found;
}

bool SameDevice(const FilterInterface& a, const FilterInterface& b) {
  if (a.device != nullptr || b.device != nullptr) return a.device == b.device;
  return w32::detail::SameTextIgnoringCase(a.instance, b.instance);
}

bool InterfacePresent(const std::u16string& symbolicLink) {
  if (!OverHostLink()) return pcsim::FindDeviceInterface(symbolicLink).has_value();
  for (const w32::detail::ListedInterfacePath& i : w32::detail::MachineInterfaces(KSCATEGORY_AUDIO)) {
    if (w32::detail::SameTextIgnoringCase(i.symbolicLink, symbolicLink)) return true;
  }
  return false;
}

}  // namespace w32::audio
