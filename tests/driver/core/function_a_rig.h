// A rig that starts function A the way start-device does, with the driver's
// own wave miniport and settings over the USB test family's device model on
// the simulated bus, and reaches it as a user-mode caller would: KS property
// requests on the topology filter, the "Settings" key as the registry holds it.
#pragma once
#include <gtest/gtest.h>
#include <ksim/files.h>
#include <ksim/io.h>
#include <ksim/registry.h>
#include <pcsim/ks_client.h>
#include <pcsim/pnp.h>
#include <pcsim/portcls.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "driver/core/adapter.h"
#include "driver/core/core_interfaces.h"
#include "driver/core/driver_components.h"
#include "driver/core/registry_settings.h"
#include "driver/core/wave_miniport.h"
#include "tests/driver/usb/usb_driver_rig.h"
#include "tests/support/machine_fixture.h"

namespace functiona {

// The bus PDO has no driver key of its own: PortCls uses the class's first instance.
inline const std::u16string kSettings =
    u"\\Registry\\Machine\\System\\CurrentControlSet\\Control\\Class\\{4d36e96c-e325-11ce-bfc1-08002be10318}"
    u"\\0000\\Settings";

inline NTSTATUS CreateTestFamilyAdapter(PUNKNOWN* unknown) {
  auto* adapter = new (NonPagedPool, USB_ADAPTER_POOL_TAG) usbdrv::CTestAdapter(nullptr);
  if (adapter == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  return adapter->NonDelegatingQueryInterface(IID_IUnknown, reinterpret_cast<PVOID*>(unknown));
}

class FunctionARig : public ktest::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    ksim::ResetRegistry();
    ksim::UseTemporaryStateFolder();
    pcsim::ResetPortCls();
    ksim::ResetWdmVersion();
    savedDriver_ = g_DriverComponents;
    g_DriverComponents = {CreateTestFamilyAdapter, CreateWaveMiniport, nullptr};
    bus_ = std::make_unique<ksim::usb::Bus>();
    device_ = std::make_shared<ksim::usb::SimDevice>(usbdrv::TestFamily());
    pdo_ = bus_->Plug(device_);
    driver_ = ksim::CreateDriverObject(u"\\Driver\\Kestrel");
    UNICODE_STRING path = RTL_CONSTANT_STRING(u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\Kestrel");
    ASSERT_EQ(DriverEntry(driver_, &path), STATUS_SUCCESS);
  }

  void TearDown() override {
    filter_.reset();
    // Work the driver queued at start (the mic effects' 20 ms registration) runs before the removal.
    ksim::Advance(std::chrono::milliseconds(50));
    if (fdo_ != nullptr) Remove();
    bus_.reset();
    device_.reset();
    ksim::DeleteDriverObject(driver_);
    EXPECT_EQ(pcsim::LiveObjectCount(), 0u);
    g_DriverComponents = savedDriver_;
    pcsim::ResetPortCls();
    ksim::ResetWdmVersion();
    OsLevelResetCache();
    ksim::RemoveTemporaryStateFolder();
    MachineTest::TearDown();
  }

  // Add-device and the PnP start through the stack, then the topology filter opened as user mode opens it.
  void Start() {
    ASSERT_EQ(pcsim::PnpAddDevice(driver_, pdo_), STATUS_SUCCESS);
    fdo_ = IoGetAttachedDevice(pdo_);
    ASSERT_EQ(pcsim::PnpStartDevice(pdo_), STATUS_SUCCESS);
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    filter_ = pcsim::KsHandle::OpenFilterOnDevice(fdo_, u"AA_Topology", &status);
    ASSERT_EQ(status, STATUS_SUCCESS);
  }
  void Remove() {
    filter_.reset();
    EXPECT_EQ(pcsim::PnpRemoveDevice(pdo_), STATUS_SUCCESS);
    fdo_ = nullptr;
  }
  // The driver goes and comes back; only the registry carries anything over,
  // saved to its file and loaded from it as a new boot of the machine would.
  void Restart() {
    Remove();
    const std::string file =
        (std::filesystem::temp_directory_path() / ("kestrel-registry-" + std::to_string(::getpid()) + ".txt")).string();
    std::string error;
    ASSERT_TRUE(ksim::SaveRegistry(file, &error)) << error;
    ksim::ResetRegistry();
    const bool loaded = ksim::LoadRegistry(file, &error);
    std::filesystem::remove(file);
    ASSERT_TRUE(loaded) << error;
    Start();
  }

  CWaveMiniport* Miniport() { return static_cast<CWaveMiniport*>(GetAdapterExtension(fdo_)->MiniportPrivates[0]); }

  // A private item request; `returned` gets the bytes answered.
  NTSTATUS Get(ULONG id, void* value, ULONG size, ULONG* returned = nullptr) {
    return filter_->Property(KSPROPSETID_DevCtrl, id, KSPROPERTY_TYPE_GET, value, size, returned);
  }
  NTSTATUS Set(ULONG id, const void* value, ULONG size) {
    return filter_->Property(KSPROPSETID_DevCtrl, id, KSPROPERTY_TYPE_SET, const_cast<void*>(value), size);
  }
  template <size_t N>
  NTSTATUS SetWords(ULONG id, const ULONG (&words)[N]) {
    return Set(id, words, sizeof(words));
  }

  void Setting(const std::u16string& name, ULONG value) {
    ASSERT_TRUE(ksim::SetRegistryValue(kSettings, name, REG_BINARY, &value, sizeof(value)));
  }
  std::optional<std::vector<uint8_t>> StoredBytes(const std::u16string& name) {
    auto value = ksim::GetRegistryValue(kSettings, name);
    if (!value) return std::nullopt;
    return value->data;
  }
  std::optional<LONG> Stored(const std::u16string& name) {
    auto bytes = StoredBytes(name);
    if (!bytes || bytes->size() != 4) return std::nullopt;
    LONG v;
    std::memcpy(&v, bytes->data(), 4);
    return v;
  }

  DriverComponents savedDriver_ = {};
  std::unique_ptr<ksim::usb::Bus> bus_;
  std::shared_ptr<ksim::usb::SimDevice> device_;
  PDEVICE_OBJECT pdo_ = nullptr;
  PDRIVER_OBJECT driver_ = nullptr;
  PDEVICE_OBJECT fdo_ = nullptr;
  std::unique_ptr<pcsim::KsHandle> filter_;
};

}  // namespace functiona
