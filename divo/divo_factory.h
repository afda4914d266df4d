// CDivoFactory (application build only): the DIVO devices behind the
// topology interfaces, each kept as {path, identity, version}, counted and
// opened by identity under one critical section.
#pragma once
#include <string>
#include <vector>

#include "divo/divo_object.h"

namespace divo {

class CDivoFactory : public DivoObject<IDivoFactory> {
 public:
  // The class table's creation routine.
  static HRESULT Create(IDivoFactory** factory);

  HRESULT STDMETHODCALLTYPE GetDeviceCount(const GUID* identity, BOOL refresh, ULONG* count) override;
  HRESULT STDMETHODCALLTYPE GetDevicePath(char* buffer, const GUID* identity, ULONG index) override;
  HRESULT STDMETHODCALLTYPE GetDeviceInfo(void* out16, ULONG index) override;
  HRESULT STDMETHODCALLTYPE CreateDevice(IDivoDevice** device, const GUID* identity, ULONG index, void* context,
                                         DIVO_DEVICE_ROUTINE routine) override;

 private:
  struct DeviceRecord {
    std::string Path;
    GUID Identity;
    ULONG Version;
  };

  CDivoFactory();
  ~CDivoFactory() override;
  void Enumerate();
  const DeviceRecord* Matching(const GUID* identity, ULONG index) const;

  CRITICAL_SECTION m_Lock;
  std::vector<DeviceRecord> m_Records;
};

}  // namespace divo
