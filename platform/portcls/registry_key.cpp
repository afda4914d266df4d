// Registry keys for miniports and adapters: PcNewRegistryKey and IRegistryKey
// over the kernel's Zw* registry. A device's driver key is its software key
// under the sound class key, named by the device's DriverKeyName property.
#include <pcsim/portcls.h>

#include "portcls_internal.h"

namespace pcsim::detail {
namespace {

constexpr const char16_t* kClassRoot = u"\\Registry\\Machine\\System\\CurrentControlSet\\Control\\Class\\";
// The media class with instance 0000: a device whose PnP record names no driver key gets this one.
constexpr const char16_t* kDefaultDriverKey = u"{4d36e96c-e325-11ce-bfc1-08002be10318}\\0000";

class CRegistryKey : public IRegistryKey, public CPcObject {
 public:
  explicit CRegistryKey(HANDLE key) : m_Key(key) {}
  ~CRegistryKey() override {
    if (m_Key != nullptr) ZwClose(m_Key);
  }

  STDMETHODIMP_(NTSTATUS) QueryInterface(REFIID iid, PVOID* object) override {
    if (object == nullptr) return STATUS_INVALID_PARAMETER;
    if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, IID_IRegistryKey)) {
      *object = static_cast<IRegistryKey*>(this);
      AddRef();
      return STATUS_SUCCESS;
    }
    *object = nullptr;
    return STATUS_INVALID_PARAMETER;
  }
  PCSIM_IMPLEMENT_REFCOUNT

  STDMETHODIMP_(NTSTATUS) QueryKey(KEY_INFORMATION_CLASS KeyInformationClass, PVOID KeyInformation, ULONG Length,
                                   PULONG ResultLength) override {
    return ZwQueryKey(m_Key, KeyInformationClass, KeyInformation, Length, ResultLength);
  }
  STDMETHODIMP_(NTSTATUS) EnumerateKey(ULONG Index, KEY_INFORMATION_CLASS KeyInformationClass, PVOID KeyInformation,
                                       ULONG Length, PULONG ResultLength) override {
    return ZwEnumerateKey(m_Key, Index, KeyInformationClass, KeyInformation, Length, ResultLength);
  }
  STDMETHODIMP_(NTSTATUS) QueryValueKey(PUNICODE_STRING ValueName,
                                        KEY_VALUE_INFORMATION_CLASS KeyValueInformationClass,
                                        PVOID KeyValueInformation, ULONG Length, PULONG ResultLength) override {
    return ZwQueryValueKey(m_Key, ValueName, KeyValueInformationClass, KeyValueInformation, Length, ResultLength);
  }
  STDMETHODIMP_(NTSTATUS) EnumerateValueKey(ULONG Index, KEY_VALUE_INFORMATION_CLASS KeyValueInformationClass,
                                            PVOID KeyValueInformation, ULONG Length, PULONG ResultLength) override {
    return ZwEnumerateValueKey(m_Key, Index, KeyValueInformationClass, KeyValueInformation, Length, ResultLength);
  }
  STDMETHODIMP_(NTSTATUS) SetValueKey(PUNICODE_STRING ValueName, ULONG Type, PVOID Data, ULONG DataSize) override {
    return ZwSetValueKey(m_Key, ValueName, 0, Type, Data, DataSize);
  }
  // RtlQueryRegistryValues is not part of this machine's kernel.
  STDMETHODIMP_(NTSTATUS) QueryRegistryValues(PVOID, PVOID) override { return STATUS_NOT_IMPLEMENTED; }
  STDMETHODIMP_(NTSTATUS) NewSubKey(IRegistryKey** RegistrySubKey, PUNKNOWN, ACCESS_MASK DesiredAccess,
                                    PUNICODE_STRING SubKeyName, ULONG CreateOptions, PULONG Disposition) override {
    if (RegistrySubKey == nullptr || SubKeyName == nullptr) return STATUS_INVALID_PARAMETER;
    *RegistrySubKey = nullptr;
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, SubKeyName, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, m_Key, nullptr);
    HANDLE key = nullptr;
    NTSTATUS status = ZwCreateKey(&key, DesiredAccess, &attributes, 0, nullptr, CreateOptions, Disposition);
    if (!NT_SUCCESS(status)) return status;
    *RegistrySubKey = new CRegistryKey(key);
    return STATUS_SUCCESS;
  }
  STDMETHODIMP_(NTSTATUS) DeleteKey() override { return ZwDeleteKey(m_Key); }

 private:
  HANDLE m_Key;
};

// Opens a key by its absolute path, making the components that are missing.
NTSTATUS CreateKeyPath(const std::u16string& path, ACCESS_MASK access, ULONG createOptions, PULONG disposition,
                       PHANDLE key) {
  const std::u16string root = u"\\Registry\\Machine";
  if (path.size() <= root.size() + 1) return STATUS_OBJECT_NAME_INVALID;
  HANDLE parent = nullptr;
  UNICODE_STRING name;
  OBJECT_ATTRIBUTES attributes;
  std::u16string rootName = path.substr(0, root.size());
  RtlInitUnicodeString(&name, rootName.c_str());
  InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
  NTSTATUS status = ZwOpenKey(&parent, KEY_CREATE_SUB_KEY, &attributes);
  if (!NT_SUCCESS(status)) return status;
  size_t start = root.size() + 1;
  while (start <= path.size()) {
    size_t end = path.find(u'\\', start);
    if (end == std::u16string::npos) end = path.size();
    std::u16string component = path.substr(start, end - start);
    const bool last = end == path.size();
    RtlInitUnicodeString(&name, component.c_str());
    InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, parent, nullptr);
    HANDLE child = nullptr;
    status = ZwCreateKey(&child, last ? access : KEY_CREATE_SUB_KEY, &attributes, 0, nullptr,
                         last ? createOptions : REG_OPTION_NON_VOLATILE, last ? disposition : nullptr);
    ZwClose(parent);
    if (!NT_SUCCESS(status)) return status;
    parent = child;
    start = end + 1;
  }
  *key = parent;
  return STATUS_SUCCESS;
}

std::u16string DriverKeyName(PDEVICE_OBJECT pdo) {
  WCHAR buffer[256] = {};
  ULONG length = 0;
  if (NT_SUCCESS(IoGetDeviceProperty(pdo, DevicePropertyDriverKeyName, sizeof(buffer) - sizeof(WCHAR), buffer,
                                     &length)) &&
      buffer[0] != 0) {
    return buffer;
  }
  return kDefaultDriverKey;
}

}  // namespace
}  // namespace pcsim::detail

using namespace pcsim::detail;

NTSTATUS PcNewRegistryKey(PREGISTRYKEY* OutRegistryKey, PUNKNOWN, ULONG RegistryKeyType, ACCESS_MASK DesiredAccess,
                          PVOID DeviceObject, PVOID, POBJECT_ATTRIBUTES ObjectAttributes, ULONG CreateOptions,
                          PULONG Disposition) {
  if (OutRegistryKey == nullptr) return STATUS_INVALID_PARAMETER;
  *OutRegistryKey = nullptr;
  NTSTATUS status = InjectedFault("PcNewRegistryKey");
  if (!NT_SUCCESS(status)) return status;
  HANDLE key = nullptr;
  switch (RegistryKeyType) {
    case GeneralRegistryKey:
      if (ObjectAttributes == nullptr) return STATUS_INVALID_PARAMETER;
      status = ZwCreateKey(&key, DesiredAccess, ObjectAttributes, 0, nullptr, CreateOptions, Disposition);
      break;
    case DriverRegistryKey: {
      if (DeviceObject == nullptr) return STATUS_INVALID_PARAMETER;
      PDEVICE_OBJECT pdo = PhysicalDeviceOf(static_cast<PDEVICE_OBJECT>(DeviceObject));
      status = CreateKeyPath(kClassRoot + DriverKeyName(pdo), DesiredAccess, REG_OPTION_NON_VOLATILE, Disposition,
                             &key);
      break;
    }
    default:
      return STATUS_NOT_IMPLEMENTED;
  }
  if (!NT_SUCCESS(status)) return status;
  *OutRegistryKey = new CRegistryKey(key);
  return STATUS_SUCCESS;
}
