// The rig of the chip-family tests: the real adapter (family chosen from the
// device's evidence, model made by the family table) on a family profile,
// streams opened through the adapter as a miniport opens them, the model
// trace from the family's first request on, and the capture host's drain.
#pragma once
#include <ksim/usb_family_profiles.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "driver/usb/families/device_model_9471.h"
#include "driver/usb/families/device_model_r307.h"
#include "driver/usb/families/device_model_r318.h"
#include "tests/driver/usb/pipe_rig.h"

namespace familytest {


// Settings a start reads, as (name, value) pairs.
using SettingList = std::vector<std::pair<std::u16string, ULONG>>;

// One step of a table: an action that must succeed, and the bus requests it makes.
struct ActionStep {
  const char* name;
  std::function<NTSTATUS()> action;
  std::vector<std::string> wire;
};

// One node set through SetNode: its status and the bus requests it makes.
struct NodeStep {
  const char* name;
  ULONG node;
  std::optional<LONG> left, right;
  NTSTATUS status;
  std::vector<std::string> wire;
};

// A speaker configuration (private command 10), with "MuteFrontWhenSelectHeadphone"
// set or not, its status and the bus requests it makes.
struct SpeakerConfigCase {
  ULONG code;
  bool muteFront;
  NTSTATUS status;
  std::vector<std::string> wire;
};

// A node set through the control itself, with what the caller's buffer holds after (left, else right).
struct NodeValueStep {
  const char* name;
  ULONG node;
  std::optional<LONG> left, right;
  NTSTATUS status;
  std::vector<std::string> wire;
  LONG given;
};

class FamilyTest : public usbdrv::UsbDriverTest {
 protected:
  void TearDown() override {
    ReleaseFamily();
    usbdrv::UsbDriverTest::TearDown();
  }

  // Plugs the device and starts the adapter as start-device does.
  NTSTATUS StartFamily(ksim::usb::DeviceProfile profile) {
    ReleaseFamily();
    Plug(std::move(profile));
    return StartAdapter();
  }

  // Starts the adapter on the device plugged, as start-device does.
  NTSTATUS StartAdapter() {
    family_ = new (NonPagedPool, USB_ADAPTER_POOL_TAG) CUsbAudioAdapter(nullptr);
    if (family_ == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
    static_cast<IAdapterCommonUsb*>(family_)->AddRef();
    return family_->Init(nullptr, fdo_, &ids_);
  }

  void ReleaseFamily() {
    if (family_ == nullptr) return;
    for (ULONG i = 0; i < USB_STREAM_COUNT; ++i) {
      CUsbStream* s = FamilyStream(i);
      if (s != nullptr && s->IsOpen()) s->Close();
    }
    EXPECT_EQ(static_cast<IAdapterCommonUsb*>(family_)->Release(), 0u) << "the adapter outlived its last reference";
    family_ = nullptr;
  }

  IUsbAccess* FamilyAccess() { return static_cast<IUsbAccess*>(family_); }
  IDeviceModel* DeviceModel() { return family_ ? FamilyAccess()->GetDeviceModel() : nullptr; }
  IDeviceFunctionInfo* Functions() {
    return static_cast<IDeviceFunctionInfo*>(static_cast<CUsbDeviceModel*>(DeviceModel()));
  }
  CDeviceModelR307* R307() { return static_cast<CDeviceModelR307*>(static_cast<CUsbDeviceModel*>(DeviceModel())); }
  CVendorStereoModel* Stereo() {
    return static_cast<CVendorStereoModel*>(static_cast<CUsbDeviceModel*>(DeviceModel()));
  }
  virtual CUsbStream* FamilyStream(ULONG index) = 0;

  NTSTATUS OpenFamilyStream(ULONG index, WAVEFORMATEX format, UsbStreamCallback* callback = nullptr) {
    UsbStreamRequest request = {};
    request.Capture = index == USB_STREAM_CAPTURE;
    request.SecondRender = index == USB_STREAM_SECOND_RENDER;
    request.Callback = callback;
    request.Format = &format;
    IUsbStream* opened = nullptr;
    return static_cast<IAdapterCommonUsb*>(family_)->OpenStream(&request, &opened);
  }

  // Opens capture at 48 kHz stereo, starts and stops it: every transfer is
  // back, so `pipe`'s first record is the test's to fill and complete.
  IsochIrpRecord* StoppedCaptureRecord(CIsochPipe* pipe) {
    if (!NT_SUCCESS(OpenFamilyStream(USB_STREAM_CAPTURE, ktest::PcmFormat{.channels = 2, .rate = 48000}))) return nullptr;
    CUsbStream* s = FamilyStream(USB_STREAM_CAPTURE);
    if (s == nullptr || !NT_SUCCESS(s->Start()) || !NT_SUCCESS(s->Stop())) return nullptr;
    return pipe->GetRecord(0);
  }

  // The bus requests from the family's first one on: the model's side of the start.
  std::vector<std::string> ModelTrace(const std::string& first) {
    std::vector<std::string> t = Trace();
    auto it = std::find(t.begin(), t.end(), first);
    return std::vector<std::string>(it, t.end());
  }

  NTSTATUS SetNode(ULONG node, std::optional<LONG> left, std::optional<LONG> right = std::nullopt) {
    UsbControlRef ref = {};
    NTSTATUS status = Functions()->FindControl(0, node, &ref);
    if (!NT_SUCCESS(status)) return status;
    LONG l = left.value_or(0), r = right.value_or(0);
    return ref.Control->SetValues(left ? &l : nullptr, right ? &r : nullptr, node);
  }

  ULONG Capability() {
    UsbDeviceInfo info = {};
    static_cast<IAdapterCommonUsb*>(family_)->GetDeviceInfo(&info);
    return info.Capability;
  }

  DeviceFunctionInfo Record() {
    DeviceFunctionInfo info = {};
    Functions()->GetFunctionInfo(0, &info);
    return info;
  }

  // Plays a counter pattern through a render stream for `ms`; what the device received, per device channel.
  ksim::usb::OutRecord Play(ULONG index, const WAVEFORMATEX& format, int ms, ktest::CounterPattern* pattern) {
    CUsbStream* s = FamilyStream(index);
    EXPECT_EQ(s->Start(), STATUS_SUCCESS);
    pipetest::RenderFeeder feed(s, format);
    feed.Prefill(format.nSamplesPerSec / 50);
    feed.Run(ms);
    EXPECT_EQ(s->Stop(), STATUS_SUCCESS);
    if (pattern != nullptr) *pattern = feed.Pattern();
    return device_->Out(0x01);
  }

  // The capture host's 2 ms tick: everything the position says has arrived.
  void Drain(int ms, ULONG& offset, std::vector<int16_t>& captured) {
    CUsbStream* s = FamilyStream(USB_STREAM_CAPTURE);
    auto* buffer = static_cast<uint8_t*>(s->SystemAddress());
    const ULONG size = s->BufferSize();
    for (int t = 0; t < ms; t += 2) {
      ksim::Advance(ktest::milliseconds(2));
      const ULONG position = s->GetPosition();
      ULONG bytes = (position + size - offset) % size;
      ktest::ScopedIrql dispatch(DISPATCH_LEVEL);
      while (bytes > 0) {
        const ULONG n = std::min(bytes, size - offset);
        std::vector<int16_t> block(n / 2);
        s->CopyFrom(block.data(), buffer + offset, n);
        captured.insert(captured.end(), block.begin(), block.end());
        offset = (offset + n) % size;
        bytes -= n;
      }
    }
  }

  // Clears the settings, then stores each of `settings`.
  void UseSettings(const SettingList& settings) {
    usbdrv::ClearSettings();
    for (const auto& [name, value] : settings) usbdrv::SetSetting(name, value);
  }

  // Powers the model down (D3) and up again (D0); the trace holds the power-up only.
  void PowerCycle() {
    auto* power = static_cast<IAdapterPowerManagement*>(static_cast<CUsbDeviceModel*>(DeviceModel()));
    POWER_STATE state = {};
    state.DeviceState = PowerDeviceD3;
    power->PowerChangeState(state);
    bus_->ClearTrace();
    state.DeviceState = PowerDeviceD0;
    power->PowerChangeState(state);
  }

  // Each case on a fresh start (`start` plugs and starts the family, trace cleared).
  template <size_t N>
  void RunSpeakerConfigs(const SpeakerConfigCase (&cases)[N], const std::function<void()>& start) {
    for (const SpeakerConfigCase& c : cases) {
      SCOPED_TRACE(c.code);
      usbdrv::ClearSettings();
      if (c.muteFront) usbdrv::SetSetting(u"MuteFrontWhenSelectHeadphone", 1);
      start();
      ULONG record[2] = {c.code, 0};
      EXPECT_EQ(Functions()->SendPrivateCommand(10, record), c.status);
      EXPECT_EQ(Trace(), c.wire);
      ReleaseFamily();
    }
  }

  template <size_t N>
  void RunSteps(const ActionStep (&steps)[N]) {
    for (const ActionStep& s : steps) {
      SCOPED_TRACE(s.name);
      bus_->ClearTrace();
      EXPECT_EQ(s.action(), STATUS_SUCCESS);
      EXPECT_EQ(Trace(), s.wire);
    }
  }

  template <size_t N>
  void RunSteps(const NodeStep (&steps)[N]) {
    for (const NodeStep& s : steps) {
      SCOPED_TRACE(s.name);
      bus_->ClearTrace();
      EXPECT_EQ(SetNode(s.node, s.left, s.right), s.status);
      EXPECT_EQ(Trace(), s.wire);
    }
  }

  template <size_t N>
  void RunSteps(const NodeValueStep (&steps)[N]) {
    for (const NodeValueStep& s : steps) {
      SCOPED_TRACE(s.name);
      bus_->ClearTrace();
      UsbControlRef ref = {};
      ASSERT_EQ(Functions()->FindControl(0, s.node, &ref), STATUS_SUCCESS);
      LONG l = s.left.value_or(0), r = s.right.value_or(0);
      EXPECT_EQ(ref.Control->SetValues(s.left ? &l : nullptr, s.right ? &r : nullptr, s.node), s.status);
      EXPECT_EQ(Trace(), s.wire);
      if (s.left || s.right) {
        EXPECT_EQ(s.left ? l : r, s.given);
      }
    }
  }

  CUsbAudioAdapter* family_ = nullptr;
};

// How the family tests check a whole stream against its counter pattern: the
// first frame sets the phase, and the silence before the data is passed over.
inline ktest::CounterCheckOptions StreamCheckOptions() {
  ktest::CounterCheckOptions options;
  options.syncToFirstFrame = true;
  options.skipLeadingSilence = true;
  return options;
}

// Every device slot of a render record, frame by frame.
template <typename Sample>
std::vector<Sample> InterleaveSlots(const ksim::usb::OutRecord& out) {
  std::vector<Sample> interleaved;
  for (size_t n = 0; !out.slots.empty() && n < out.slots[0].size(); ++n) {
    for (const auto& slot : out.slots) interleaved.push_back(static_cast<Sample>(slot[n]));
  }
  return interleaved;
}

// The wire form of a HID register report.
inline std::string HidReport(uint8_t reg, uint16_t value) {
  char text[64];
  std::snprintf(text, sizeof text, "CLASS_INTERFACE 21 09 0200 0003 0004 20 %02x %02x %02x", value & 0xFF, value >> 8, reg);
  return text;
}
// The wire forms of the vendor register requests.
inline std::string VendorRead(uint8_t reg) {
  char text[64];
  std::snprintf(text, sizeof text, "VENDOR_OTHER c3 81 0000 %04x 0001", reg);
  return text;
}
inline std::string VendorWrite(uint8_t reg, uint8_t value) {
  char text[64];
  std::snprintf(text, sizeof text, "VENDOR_OTHER 43 01 %04x %04x 0000", value, reg);
  return text;
}
// The 9112 form of the register requests (also R326's).
inline std::string Read9112(uint8_t reg) {
  char text[64];
  std::snprintf(text, sizeof text, "VENDOR_OTHER c3 00 %04x 0000 0001", reg);
  return text;
}
inline std::string Write9112(uint8_t reg, uint8_t value) {
  char text[64];
  std::snprintf(text, sizeof text, "VENDOR_OTHER 43 08 %04x 0000 0001 %02x", reg, value);
  return text;
}
// SET_CUR to a unit of the control interface: one or two data bytes.
inline std::string SetCur(uint8_t unit, uint8_t selector, uint8_t channel, int length, uint16_t value) {
  char text[80];
  if (length == 1) {
    std::snprintf(text, sizeof text, "CLASS_INTERFACE 21 01 %02x%02x %02x00 0001 %02x", selector, channel, unit, value & 0xFF);
  } else {
    std::snprintf(text, sizeof text, "CLASS_INTERFACE 21 01 %02x%02x %02x00 0002 %02x %02x", selector, channel, unit,
                  value & 0xFF, value >> 8);
  }
  return text;
}

}  // namespace familytest
