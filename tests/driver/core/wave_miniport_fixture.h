// A fixture that builds function A's wave miniport the way the two ports do
// (topology Init, then wave Init, each followed by one GetDescription) over a
// test-described device function, with its registry under a PnP device of
// the PortCls stand-in and the OS level the test chooses.
#pragma once
#include <gtest/gtest.h>
#include <ksim/io.h>
#include <ksim/pool.h>
#include <ksim/registry.h>
#include <pcsim/pnp.h>
#include <pcsim/portcls.h>

#include <cstring>
#include <optional>
#include <string>

#include "driver/core/registry_settings.h"
#include "driver/core/wave_miniport.h"
#include "tests/driver/core/wave_miniport_doubles.h"
#include "tests/support/machine_fixture.h"

namespace wavetest {

// The PDO made in SetUp gets this driver key name, so the miniport's settings sit under
// kSettingsPath, the Settings subkey of that class instance, which is where Setting and Stored
// read and write.
inline const std::u16string kDriverKey = u"{4d36e96c-e325-11ce-bfc1-08002be10318}\\0007";
inline const std::u16string kSettingsPath =
    u"\\Registry\\Machine\\System\\CurrentControlSet\\Control\\Class\\" + kDriverKey + u"\\Settings";

// The OS levels by the WDM version the machine reports (level 6 by a PortCls without events).
inline void UseOsLevel(LONG level) {
  pcsim::SetPortEventsSupported(level != 6);
  // Levels 1 to 5 each set a WDM version; any other level, 6 included, leaves the version from the
  // last reset or call.
  switch (level) {
    case 1:
      ksim::SetWdmVersion(6, 1);
      break;
    case 2:
      ksim::SetWdmVersion(1, 0x20);
      break;
    case 3:
      ksim::SetWdmVersion(1, 0x10);
      break;
    case 4:
      ksim::SetWdmVersion(1, 0x05);
      break;
    case 5:
      ksim::SetWdmVersion(1, 0x00);
      break;
    default:
      break;
  }
  // Runs after every change above, so the level is worked out again from the new version and event
  // support instead of being taken from a cache.
  OsLevelResetCache();
}

class WaveMiniportTest : public ktest::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    ksim::ResetRegistry();
    pcsim::ResetPortCls();
    ksim::ResetWdmVersion();
    OsLevelResetCache();
    // The global component table is saved for TearDown and emptied, so a test gets stream or
    // recording doubles only by installing them itself.
    savedComponents_ = g_WaveMiniportComponents;
    g_WaveMiniportComponents = {};
    Trace().clear();
    Streams().clear();
    RenderHostPower().clear();
    CaptureHostPower().clear();
    g_Options = {};
    pcsim::PhysicalDeviceOptions options;
    options.DriverKeyName = kDriverKey;
    pdo_ = pcsim::CreatePhysicalDevice(options);
  }

  void TearDown() override {
    // Release comes first so the miniport, ports and adapter have dropped their references before
    // the double and PortCls object counts are checked; the PDO goes only after that.
    Release();
    EXPECT_EQ(g_LiveDoubles.load(), 0) << "a double outlived the miniport";
    EXPECT_EQ(pcsim::LiveObjectCount(), 0u) << "a PortCls object was kept";
    g_WaveMiniportComponents = savedComponents_;
    pcsim::DeletePhysicalDevice(pdo_);
    pcsim::ResetPortCls();
    ksim::ResetWdmVersion();
    OsLevelResetCache();
    MachineTest::TearDown();
  }

  void Setting(const std::u16string& name, ULONG value) {
    // Written as a 4-byte REG_BINARY value; tests call this before Build so that the miniport's
    // Init finds it.
    ASSERT_TRUE(ksim::SetRegistryValue(kSettingsPath, name, REG_BINARY, &value, sizeof(value)));
  }
  std::optional<LONG> Stored(const std::u16string& name) {
    auto value = ksim::GetRegistryValue(kSettingsPath, name);
    // Absent values, and values of any size other than 4 bytes, read as nullopt.
    if (!value || value->data.size() != 4) return std::nullopt;
    LONG v;
    std::memcpy(&v, value->data.data(), 4);
    return v;
  }

  // Creates the miniport and runs both Inits as the ports would; the
  // descriptors are kept for the test. Returns the first failure.
  NTSTATUS Build(const FakeFunction& function) {
    // Building again replaces whatever an earlier Build left.
    Release();
    adapter_ = new CFakeAdapter(function, pdo_);
    PUNKNOWN unknown = nullptr;
    NTSTATUS status = CreateWaveMiniport(&unknown, GUID_NULL, nullptr, NonPagedPool);
    // A creation failure returns before any fixture pointer is set.
    if (!NT_SUCCESS(status)) return status;
    // private_ keeps the only reference the fixture holds; miniport_ is the same object seen as
    // CWaveMiniport and holds none.
    unknown->QueryInterface(IID_IMiniportPrivate, reinterpret_cast<PVOID*>(&private_));
    unknown->Release();
    miniport_ = static_cast<CWaveMiniport*>(private_);
    PPORT port = nullptr;
    // The IPort from PcNewPort is released as soon as the specific port interface holds its own
    // reference.
    EXPECT_EQ(PcNewPort(&port, CLSID_PortTopology), STATUS_SUCCESS);
    port->QueryInterface(IID_IPortTopology, reinterpret_cast<PVOID*>(&topologyPort_));
    port->Release();
    EXPECT_EQ(PcNewPort(&port, CLSID_PortWaveCyclic), STATUS_SUCCESS);
    port->QueryInterface(IID_IPortWaveCyclic, reinterpret_cast<PVOID*>(&wavePort_));
    port->Release();
    // Each step returns at its first failure but leaves the pointers set, so a test can still
    // probe the half-built miniport, as the Init-failure tests do; Release cleans up.
    status = static_cast<IMiniportTopology*>(miniport_)->Init(static_cast<IAdapterCommonUsb*>(adapter_), nullptr,
                                                              topologyPort_);
    if (!NT_SUCCESS(status)) return status;
    status = static_cast<IMiniportTopology*>(miniport_)->GetDescription(&topology_);
    if (!NT_SUCCESS(status)) return status;
    status = static_cast<IMiniportWaveCyclic*>(miniport_)->Init(static_cast<IAdapterCommonUsb*>(adapter_), nullptr,
                                                                wavePort_);
    if (!NT_SUCCESS(status)) return status;
    return static_cast<IMiniportWaveCyclic*>(miniport_)->GetDescription(&wave_);
  }

  void Release() {
    // Every pointer is checked, so Release does nothing before a Build or after an earlier
    // Release; the descriptor pointers are only cleared, never released.
    if (private_ != nullptr) private_->Release();
    private_ = nullptr;
    miniport_ = nullptr;
    topology_ = nullptr;
    wave_ = nullptr;
    if (topologyPort_ != nullptr) topologyPort_->Release();
    topologyPort_ = nullptr;
    if (wavePort_ != nullptr) wavePort_->Release();
    wavePort_ = nullptr;
    if (adapter_ != nullptr) static_cast<IAdapterCommonUsb*>(adapter_)->Release();
    adapter_ = nullptr;
  }

  // Needs a built miniport; returns nullptr when the miniport has no node-value list.
  CNodeValue* Value(ULONG key) {
    CNodeValue* v = nullptr;
    if (miniport_->NodeValues() != nullptr) miniport_->NodeValues()->FindByKey(key, &v);
    return v;
  }

  PDEVICE_OBJECT pdo_ = nullptr;
  CFakeAdapter* adapter_ = nullptr;
  PMINIPORTPRIVATE private_ = nullptr;
  CWaveMiniport* miniport_ = nullptr;
  PPORTTOPOLOGY topologyPort_ = nullptr;
  PPORTWAVECYCLIC wavePort_ = nullptr;
  PPCFILTER_DESCRIPTOR topology_ = nullptr;
  PPCFILTER_DESCRIPTOR wave_ = nullptr;
  WaveMiniportComponents savedComponents_ = {};
};

}  // namespace wavetest
