// The rig of the USB-layer tests: the simulated bus with one device, the
// adapter device object attached on its PDO, an adapter whose family model is
// the test-only family below, and helpers that read the bus trace.
#pragma once
#include <ksim/clock.h>
#include <ksim/io.h>
#include <ksim/usb_bus.h>
#include <ksim/usb_descriptors.h>
#include <ksim/usb_profiles.h>
#include <usbdlib.h>

#include <memory>
#include <string>
#include <vector>

#include "driver/usb/usb_audio_adapter.h"
#include "driver/usb/usb_device_model.h"
#include "tests/driver/usb/core_doubles.h"
#include "tests/support/machine_fixture.h"

namespace usbdrv {

// Builds the fixture the USB tests share. PlugDevice creates a fresh bus with one simulated device
// and attaches a new device object over its PDO. Start then creates a CTestAdapter and runs its
// Init against that stack, and the adapter's CreateFamilyModel answers any family with a
// CTestDeviceModel. That model fills its function record, feature keys, connector table and five
// controls in ChipFamilyInit, and writes four registers in RestoreRegisters. Plug must come before
// Start, which uses fdo_ and ids_.
constexpr ULONG kTestFamilyTag = 'tseT';  // "Test"

// Converts decibels to 16.16 fixed point: Db(-6) is -393216 and Db(1.5) is 98304. The cast
// truncates toward zero.
constexpr LONG Db(double db) { return static_cast<LONG>(db * 65536.0); }

// The lowest level a control takes: the device mutes there.
constexpr LONG kSilence = static_cast<LONG>(0x80000000);

// The test-only chip family: one function, a connector table, feature keys,
// five controls on the test profile's units and four byte registers written
// with vendor requests (bRequest 8). `bare` leaves controls and registers out
// (for devices that have neither, as in the family-choice table).
class CTestDeviceModel : public CUsbDeviceModel {
 public:
  // Each range lists maximum, minimum and step, the order in which Describe reports them.
  static inline const UsbLevelRange kGainRange = {Db(12), Db(-34.5), Db(1.5)};
  static inline const UsbLevelRange kGroupRange = {0, Db(-96), Db(0.25)};
  static inline const UsbLevelRange kInputRange = {Db(22.5), Db(-96), Db(0.25)};
  static constexpr UCHAR kRegisters[4] = {0x11, 0x22, 0x33, 0x44};

  CTestDeviceModel(PUNKNOWN outer, bool bare) : CUsbDeviceModel(outer, kTestFamilyTag), m_Bare(bare) {}

  // The function count, capability word and function flags are set first, so a bare model still
  // has one function; only the full model adds keys, connectors and controls.
  STDMETHODIMP_(NTSTATUS) ChipFamilyInit() override {
    m_FunctionCount = 1;
    m_Capability = 0x4C2B01A5;
    m_FunctionInfo[0].Words[0] = FUNCTION_FLAG_RENDER | FUNCTION_FLAG_CAPTURE;
    m_FunctionInfo[0].Words[6] = 0x61;
    if (m_Bare) return STATUS_SUCCESS;
    AddFeatureKey(0, FirstKeys, 9, 1, u"DisableSurround");
    AddFeatureKey(0, FirstKeys, 3, 1, u"DisableMic");
    AddFeatureKey(0, FirstKeys, 12, 0, u"DisableSpdifOut");
    AddFeatureKey(0, SecondKeys, 2, 1, nullptr);
    UsbConnectorTable& t = m_Connectors;
    t.GroupCount = 2;
    t.Groups[0] = {0, 3, {{1, 1, 33, 0}, {4, 2, 2, 0}, {3, 128, 128, 0}}};
    t.Groups[1] = {1, 1, {{11, 16, 16, 4}}};
    // One past the last group, so id 44 answers no get until a Set selects an entry.
    t.SelectedGroup = t.GroupCount;
    NTSTATUS status = STATUS_SUCCESS;
    // A request's first field becomes the high byte of wValue, its second the low byte, its fifth
    // the high byte of wIndex and its last wLength. Node 8's request gives wValue 0x0200, wIndex
    // 0x0d00 and two data bytes. Controls are made in the order 8, 19, 4, 22, 26, and restore
    // replays them in reverse.
    CUsbControl* group = Make(8, {2, 0, 0xFF, 0xFF, 13, 0, 2}, 1, FALSE, &kGroupRange, UsbControlBehaviour::FollowersOnly);
    if (group) group->SetInitialValues(0x0025, 0);
    Make(19, {1, 0, 0xFF, 0xFF, 13, 0, 1}, 1, TRUE, nullptr, UsbControlBehaviour::Raw);
    CUsbControl* gain = Make(4, {2, 1, 2, 2, 13, 0, 2}, 0, TRUE, &kGainRange, UsbControlBehaviour::Level);
    CUsbControl* input = Make(22, {0, 0, 0xFF, 0xFF, 7, 0, 1}, 0, TRUE, nullptr, UsbControlBehaviour::Raw);
    if (input) input->SetInitialValues(1, 0);
    Make(26, {2, 1, 2, 2, 9, 0, 2}, 1, TRUE, &kInputRange, UsbControlBehaviour::Level);
    if (group == nullptr || gain == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
    status = group->AddListener(gain);
    return status;
  }

  // Each register is one OUT vendor request with bRequest 8 and wValue set to the register number.
  // The loop stops at the first failure and returns that status, after releasing the access
  // reference taken by QueryInterface.
  STDMETHODIMP_(NTSTATUS) RestoreRegisters() override {
    if (m_Bare) return STATUS_SUCCESS;
    PVOID p = nullptr;
    NTSTATUS status = GetOuterUnknown()->QueryInterface(IID_IUsbAccess, &p);
    if (!NT_SUCCESS(status)) return status;
    auto* access = static_cast<IUsbAccess*>(p);
    for (USHORT reg = 0; reg < 4 && NT_SUCCESS(status); ++reg) {
      UrbDescriptor* d = access->AcquireUrb();
      if (d == nullptr) {
        status = STATUS_UNSUCCESSFUL;
        break;
      }
      RtlZeroMemory(d->Urb, USB_CONTROL_URB_SIZE);
      // The byte sits in the descriptor's Scratch so the buffer outlives the synchronous submit;
      // it appears as the last byte of a VENDOR_OTHER trace line.
      d->Scratch = kRegisters[reg];
      UsbBuildVendorRequest(d->Urb, URB_FUNCTION_VENDOR_OTHER, sizeof(struct _URB_CONTROL_VENDOR_OR_CLASS_REQUEST),
                            USBD_TRANSFER_DIRECTION_OUT, 0, 8, reg, 0, &d->Scratch, nullptr, 1, nullptr);
      status = access->SubmitUrbSync(d->Urb);
      access->ReleaseUrb(d);
    }
    access->Release();
    return status;
  }

  STDMETHODIMP_(NTSTATUS) NewStream() override { return STATUS_SUCCESS; }
  STDMETHODIMP_(NTSTATUS) SetModelNumber(ULONG Number) override {
    modelNumber = Number;
    return STATUS_SUCCESS;
  }
  STDMETHODIMP_(NTSTATUS) RunPipes(LONG Value) override {
    lastRun = Value;
    return STATUS_SUCCESS;
  }
  STDMETHODIMP_(NTSTATUS) RunPipes(ULONG Value) override { return CUsbDeviceModel::RunPipes(Value); }
  STDMETHODIMP_(NTSTATUS) ResetPipes(LONG Value) override {
    lastReset = Value;
    return STATUS_SUCCESS;
  }

  CUsbControl* Control(ULONG node) { return FindUsbControl(0, node); }
  UsbConnectorTable& Connectors() { return m_Connectors; }
  void SetCapability(ULONG c) { m_Capability = c; }

  ULONG modelNumber = 0;
  LONG lastRun = -1;
  LONG lastReset = -1;

 private:
  // Parents the control to the adapter when one is set, and otherwise to the outer unknown. It
  // takes one reference before AddControl registers it under function 0, and returns null if the
  // allocation fails.
  CUsbControl* Make(ULONG node, UsbClassRequest request, ULONG kind, BOOLEAN send, const UsbLevelRange* range,
                    UsbControlBehaviour behaviour) {
    auto* c = new (NonPagedPool, kTestFamilyTag) CUsbControl(m_pAdapter ? m_pAdapter : GetOuterUnknown(), node, request,
                                                             kind, send, range, behaviour);
    if (c == nullptr) return nullptr;
    c->AddRef();
    AddControl(0, c);
    return c;
  }
  bool m_Bare;
};

// An adapter whose family factory is the test family's, recording what it was asked for.
class CTestAdapter : public CUsbAudioAdapter {
 public:
  using CUsbAudioAdapter::CUsbAudioAdapter;
  UsbChipFamily requestedFamily = UsbChipFamilyNone;
  bool bareModel = false;
  bool modelCreated = false;

 protected:
  // Records the family it was asked for but builds the test model for any family; the model's one
  // non-delegating reference goes to the caller.
  NTSTATUS CreateFamilyModel(UsbChipFamily Family, PNONDELEGATINGUNKNOWN* Model) override {
    requestedFamily = Family;
    auto* model = new (NonPagedPool, kTestFamilyTag) CTestDeviceModel(static_cast<IAdapterCommonUsb*>(this), bareModel);
    if (model == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
    model->NonDelegatingAddRef();
    *Model = model;
    modelCreated = true;
    return STATUS_SUCCESS;
  }
};

// The test-family device with evidence that picks a family at once (string
// 50 with a family signature), so a start reads one string; the test adapter
// gives every family the test model.
inline ksim::usb::DeviceProfile TestFamily() {
  ksim::usb::DeviceProfile p = ksim::usb::TestFamilyProfile();
  p.strings[50] = u"7341 test";
  return p;
}

class UsbDriverTest : public ktest::MachineTest {
 protected:
  // Each test starts with no stored settings and OS level 1; TearDown resets both again.
  void SetUp() override {
    ktest::MachineTest::SetUp();
    ClearSettings();
    SetOsLevel(1);
  }

  void TearDown() override {
    ReleaseAdapter();
    miniport_.ReleaseAll();
    Unplug();
    ClearSettings();
    SetOsLevel(1);
    ktest::MachineTest::TearDown();
  }

  void Plug(ksim::usb::DeviceProfile profile, ksim::usb::BusOptions options = {}) {
    PlugDevice(std::make_shared<ksim::usb::SimDevice>(std::move(profile)), options);
  }

  // A device with behaviour beyond its profile (a family's own SimDevice).
  void PlugDevice(std::shared_ptr<ksim::usb::SimDevice> device, ksim::usb::BusOptions options = {}) {
    ReleaseAdapter();
    Unplug();
    bus_ = std::make_unique<ksim::usb::Bus>(options);
    device_ = std::move(device);
    pdo_ = bus_->Plug(device_);
    driver_ = ksim::CreateDriverObject(u"\\Driver\\KestrelUsbTest");
    ASSERT_EQ(IoCreateDevice(driver_, ADAPTER_DEVICE_EXTENSION_SIZE, nullptr, FILE_DEVICE_KS, 0, FALSE, &fdo_),
              STATUS_SUCCESS);
    PDEVICE_OBJECT lower = IoAttachDeviceToDeviceStack(fdo_, pdo_);
    fdo_->Flags &= ~DO_DEVICE_INITIALIZING;
    AdapterExtension* ext = GetAdapterExtension(fdo_);
    ext->LowerDevice = lower;
    ext->PhysicalDevice = pdo_;
    ids_ = {device_->Profile().VendorId(), device_->Profile().ProductId(), 0};
  }

  void Unplug() {
    if (fdo_ != nullptr) {
      IoDetachDevice(pdo_);
      IoDeleteDevice(fdo_);
      ksim::DeleteDriverObject(driver_);
      fdo_ = nullptr;
      driver_ = nullptr;
    }
    bus_.reset();
    device_.reset();
  }

  // Creates the adapter the way start-device does and runs its Init.
  NTSTATUS Start(bool bareModel = false) {
    ReleaseAdapter();
    adapter_ = new (NonPagedPool, USB_ADAPTER_POOL_TAG) CTestAdapter(nullptr);
    adapter_->AddRef();
    adapter_->bareModel = bareModel;
    return adapter_->Init(nullptr, fdo_, &ids_);
  }

  void ReleaseAdapter() {
    if (adapter_ != nullptr) {
      // Release must return zero here; any reference left on the adapter fails the test.
      EXPECT_EQ(static_cast<IAdapterCommonUsb*>(adapter_)->Release(), 0u) << "the adapter outlived its last reference";
      adapter_ = nullptr;
    }
  }

  IUsbAccess* Access() { return static_cast<IUsbAccess*>(adapter_); }
  // Fetched through IUsbAccess on every call, so it follows the adapter that a later Start
  // creates.
  CTestDeviceModel* Model() { return static_cast<CTestDeviceModel*>(Access()->GetDeviceModel()); }
  IDeviceFunctionInfo* FunctionInfo() { return static_cast<IDeviceFunctionInfo*>(Model()); }

  std::vector<std::string> Trace() { return bus_->TraceLines(pdo_); }

  std::unique_ptr<ksim::usb::Bus> bus_;
  std::shared_ptr<ksim::usb::SimDevice> device_;
  PDEVICE_OBJECT pdo_ = nullptr;
  PDRIVER_OBJECT driver_ = nullptr;
  PDEVICE_OBJECT fdo_ = nullptr;
  HardwareIds ids_ = {};
  CTestAdapter* adapter_ = nullptr;
  FakeMiniport miniport_;
};

}  // namespace usbdrv
