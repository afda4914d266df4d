// Test doubles of the driver-core services the USB layer calls.
#include "tests/driver/usb/core_doubles.h"

#include <cstring>

#include "driver/core/registry_settings.h"
#include "driver/core/unknown.h"

namespace usbdrv {
namespace {
LONG g_osLevel = 1;
}

std::map<std::u16string, std::vector<uint8_t>>& Settings() {
  static std::map<std::u16string, std::vector<uint8_t>> settings;
  return settings;
}

void SetSetting(const std::u16string& name, ULONG value) {
  Settings()[name].assign(reinterpret_cast<uint8_t*>(&value), reinterpret_cast<uint8_t*>(&value) + 4);
}

void SetOsLevel(LONG level) { g_osLevel = level; }

}  // namespace usbdrv

NTSTATUS RegistryValue(PDEVICE_OBJECT, ULONG Operation, PCWSTR SubKey, PCWSTR Name, ULONG Type, PVOID Data,
                       ULONG Size) {
  if (Type != REG_SZ && Type != REG_BINARY && Type != REG_DWORD) return STATUS_UNSUCCESSFUL;
  std::u16string key = SubKey ? std::u16string(SubKey) + u"\\" + Name : std::u16string(Name);
  auto& settings = usbdrv::Settings();
  if (Operation == REGISTRY_OPERATION_WRITE) {
    settings[key].assign(static_cast<uint8_t*>(Data), static_cast<uint8_t*>(Data) + Size);
    return STATUS_SUCCESS;
  }
  auto it = settings.find(key);
  if (it == settings.end()) return STATUS_OBJECT_NAME_NOT_FOUND;
  if (it->second.size() > Size) return STATUS_UNSUCCESSFUL;
  if (!it->second.empty()) std::memcpy(Data, it->second.data(), it->second.size());
  return STATUS_SUCCESS;
}

NTSTATUS RegistryBinaryValue(PDEVICE_OBJECT DeviceObject, ULONG Operation, PVOID Data, ULONG Size, PCWSTR Name) {
  return RegistryValue(DeviceObject, Operation, nullptr, Name, REG_BINARY, Data, Size);
}

LONG OsLevelProbe() { return usbdrv::g_osLevel; }

namespace {

// NewCallbackParameter's object: Get and Set go to the callback.
class CCallbackParameter : public IParameterBlock, public CUnknown {
 public:
  DECLARE_STD_UNKNOWN();
  CCallbackParameter(PVOID context, PPARAMETER_CALLBACK callback)
      : CUnknown(nullptr), m_Context(context), m_Callback(callback) {}
  STDMETHODIMP_(NTSTATUS) Set(PVOID Buffer, ULONG Size) override {
    return m_Callback ? m_Callback(PARAMETER_VERB_SET, Buffer, Size, m_Context) : STATUS_UNSUCCESSFUL;
  }
  STDMETHODIMP_(NTSTATUS) SetValues(PLONG, PLONG, ULONG) override { return STATUS_NOT_IMPLEMENTED; }
  STDMETHODIMP_(NTSTATUS) Get(PVOID Buffer, ULONG Size) override {
    return m_Callback ? m_Callback(PARAMETER_VERB_GET, Buffer, Size, m_Context) : STATUS_UNSUCCESSFUL;
  }
  STDMETHODIMP_(NTSTATUS) Process(PVOID, ULONG) override { return STATUS_NOT_IMPLEMENTED; }
  STDMETHODIMP_(NTSTATUS) Reset() override { return STATUS_NOT_IMPLEMENTED; }

 private:
  PVOID m_Context;
  PPARAMETER_CALLBACK m_Callback;
};

STDMETHODIMP_(NTSTATUS) CCallbackParameter::NonDelegatingQueryInterface(REFIID iid, PVOID* object) {
  if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, IID_IParameterBlock)) {
    *object = static_cast<IParameterBlock*>(this);
    AddRef();
    return STATUS_SUCCESS;
  }
  *object = nullptr;
  return STATUS_INVALID_PARAMETER;
}

}  // namespace

IParameterBlock* NewCallbackParameter(PVOID Context, PPARAMETER_CALLBACK Callback) {
  auto* p = new (NonPagedPool, 'OPOT') CCallbackParameter(Context, Callback);
  if (p == nullptr) return nullptr;
  p->AddRef();
  return p;
}
