// The SDK as a program uses it: the device object from COM, the category of
// the driver's property set, the instance of the plugged R307, its identity
// texts from the driver, and the audio object's sample rates, whose change
// reaches the engine and every registered client window.
#include <gtest/gtest.h>

#include <cstring>

#include "driver/core/wave_miniport.h"
#include "tests/sdk/core/sdk_fixture.h"

namespace {

// ProgramTest adds nothing to SdkTest, so each test starts with the machine booted, the R307
// plugged and started, the SDK registered and COM initialised.
class ProgramTest : public sdktest::SdkTest {};

TEST_F(ProgramTest, WalksToTheDeviceAndReadsItsIdentity) {
  IKvDevice* device = CreateDevice();
  ASSERT_NE(device, nullptr);
  IKvDeviceCategory* category = DevCtrlCategory(device);
  ASSERT_NE(category, nullptr);
  int count = 0;
  // The count is 1 because the fixture plugs exactly one device, so instance 0 is the only one to
  // walk to.
  EXPECT_EQ(category->GetInstanceCount(&count), S_OK);
  EXPECT_EQ(count, 1);
  IKvDeviceInstance* instance = FirstInstance(category);
  ASSERT_NE(instance, nullptr);

  // One buffer is reused by every string getter below, so each expectation checks only what the
  // latest call wrote into it.
  char text[512] = {};
  EXPECT_EQ(instance->GetDriverVersion(text), S_OK);
  EXPECT_STREQ(text, "8.0.8.2159");
  EXPECT_EQ(instance->GetDriverName(text), S_OK);
  EXPECT_STREQ(text, "Kestrel.SYS");
  // Passing selector 0 must fail, so this getter is not one of the texts the driver answers.
  EXPECT_EQ(instance->GetInfoString10(text, 0), E_FAIL) << "selector 10 is not the driver's";
  EXPECT_EQ(instance->GetChipName(text), S_OK);
  EXPECT_EQ(std::strncmp(text, "KV", 2), 0) << text;
  EXPECT_EQ(instance->GetInstanceId(text), S_OK);
  EXPECT_EQ(std::strncmp(text, "USB\\VID_", 8), 0) << text;
  EXPECT_EQ(instance->IsUsbAudioDriver(), E_FAIL) << "the device runs on this system's driver";
  // The 600 bytes are room for the path record; the record's own size field gives its length, and
  // that length must match the record the fixture enumerated at set-up.
  std::vector<unsigned char> record(600);
  auto* path = reinterpret_cast<DevicePathRecord*>(record.data());
  EXPECT_EQ(instance->GetDevicePath(path), S_OK);
  EXPECT_EQ(path->size, pathRecord_.size());
  // A byte-for-byte match means the SDK and the fixture's own enumeration found the same
  // interface.
  EXPECT_EQ(std::memcmp(record.data(), pathRecord_.data(), pathRecord_.size()), 0);
  EXPECT_EQ(device->GetVersion(text), S_OK);
  EXPECT_STREQ(text, "3.1.4.15");
  EXPECT_EQ(device->GetModulePath(text), S_OK);
  EXPECT_STREQ(text, sdktest::kLibraryPath);
  EXPECT_EQ(device->GetDirectXVersion(text), S_OK);
  EXPECT_STREQ(text, "DirectX 9.0c") << "DxDiag's answer, as on Windows 7";

  IKvAudio* audio = AudioOf(instance);
  ASSERT_NE(audio, nullptr);
  int code = 0;
  // Only the success of these two reads is checked; their values are not compared here.
  EXPECT_EQ(audio->GetSampleRate(&code), S_OK);
  int mask = -1;
  EXPECT_EQ(audio->GetSupportedSampleRates(&mask), S_OK);
  // Objects are released in reverse order of how they were obtained, innermost first.
  audio->Release();
  instance->Release();
  category->Release();
  device->Release();
}

TEST_F(ProgramTest, SampleRateChangeReachesTheEngineAndEveryClientWindow) {
  HWND first = MakeWindow("first client");
  HWND second = MakeWindow("second client");
  IKvDevice* device = CreateDevice();
  IKvDeviceCategory* category = DevCtrlCategory(device);
  IKvDeviceInstance* one = FirstInstance(category);
  EXPECT_EQ(one->RegisterClientWindow(first), S_OK);
  // A second program's instance of the same device registers its own window.
  IKvDevice* otherDevice = CreateDevice();
  IKvDeviceCategory* otherCategory = DevCtrlCategory(otherDevice);
  IKvDeviceInstance* other = FirstInstance(otherCategory);
  // Each CreateDevice chain yields its own instance object even for the same device, so each
  // program has its own registration.
  EXPECT_NE(other, one);
  EXPECT_EQ(other->RegisterClientWindow(second), S_OK);
  // ClientWindows reads the driver's InstCount and Inst0, Inst1 named values, so this checks the
  // registrations where the driver keeps them, in registration order.
  EXPECT_EQ(ClientWindows(), (std::vector<HWND>{first, second}));

  IKvAudio* audio = AudioOf(one);
  // Each SDK code is paired with the rate in Hz the miniport must hold after the set; 44100 comes
  // last and is the state the refused code must later leave in place.
  for (const auto& [code, rate] : {std::pair{KV_RATE_48000, 48000u}, std::pair{KV_RATE_96000, 96000u},
                                   std::pair{KV_RATE_44100, 44100u}}) {
    // The trace starts before the set so that notices posted by it are captured, and the pump
    // below dispatches every queued message so each one is in the trace.
    w32sim::StartMessageTrace();
    EXPECT_EQ(audio->SetSampleRate(code), S_OK);
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&message);
    const auto trace = w32sim::StopMessageTrace();
    // The wave miniport keeps the rate in Hz, so KV_RATE_96000 must show up as 96000.
    EXPECT_EQ(machine_.Miniport()->m_OutputFormat, rate);
    int read = 0;
    EXPECT_EQ(audio->GetSampleRate(&read), S_OK);
    EXPECT_EQ(read, code);
    for (HWND window : {first, second}) {
      int notices = 0;
      for (const auto& m : trace) {
        if (m.Window == window && m.Message == WM_KVI_NOTIFY) {
          EXPECT_EQ(m.WParam, static_cast<WPARAM>(KV_NOTIFY_SAMPLE_RATE));
          ++notices;
        }
      }
      // Exactly one KV_NOTIFY_SAMPLE_RATE per window per change: a notice missing from either
      // window, or a second copy, fails the count.
      EXPECT_EQ(notices, 1) << "window " << window << " rate " << rate;
    }
  }
  // An unknown code changes nothing and tells nobody.
  EXPECT_EQ(audio->SetSampleRate(5), E_INVALIDARG);
  // Still the 44100 left by the last pass of the loop.
  EXPECT_EQ(machine_.Miniport()->m_OutputFormat, 44100u);
  MSG left;
  // PM_NOREMOVE only looks at the queue; an empty queue means the refused code posted no notice.
  EXPECT_FALSE(PeekMessageA(&left, nullptr, 0, 0, PM_NOREMOVE));

  audio->Release();
  other->Release();
  otherCategory->Release();
  otherDevice->Release();
  // The other program's chain is released first, so its window leaves while the first instance
  // still holds its own.
  EXPECT_EQ(ClientWindows(), (std::vector<HWND>{first})) << "a released instance takes its window out";
  one->Release();
  category->Release();
  device->Release();
  // After the last instance goes, the driver lists no windows.
  EXPECT_EQ(ClientWindows(), (std::vector<HWND>{}));
  // The windows are destroyed only after every instance that listed them has been released.
  DestroyWindow(first);
  DestroyWindow(second);
}

}  // namespace
