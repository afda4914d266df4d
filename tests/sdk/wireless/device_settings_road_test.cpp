// The wireless engine on the simulated machine's device, reached through the
// SDK as a program reaches it: the device instance's S/PDIF setter drives the
// engine (format refreshed at once, capture stopped, the stream reopened
// 700 ms later on the client window's thread, the audio back at the fake
// receiver), and the engine makes the device's own playback endpoint the
// user's preferred playback device.
#include <dsound.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "outside/fake_receiver.h"
#include "outside/modules.h"
#include "outside/virtual_asio.h"
#include "sdk/core/kv_device_instance.h"
#include "sdk/include/kv_spdif_speaker.h"
#include "sdk/core/sound_mapper.h"
#include "sdk/wireless/asio_capture_host.h"
#include "sdk/wireless/kv_airlume_connection.h"
#include "tests/sdk/core/feature_fixture.h"
#include "tests/sdk/wireless/client_callback.h"
#include "tests/sdk/wireless/message_pump.h"

namespace {

using sdktest::Words;

using wirelesstest::ClientCallback;
using wirelesstest::g_accepted;
using wirelesstest::g_entries;

constexpr char kSoundMapper[] = "Software\\Microsoft\\Multimedia\\Sound Mapper";
constexpr char kMediaClass[] = "SYSTEM\\CurrentControlSet\\Control\\Class\\{4D36E96C-E325-11CE-BFC1-08002BE10318}";

class DeviceSettingsRoadTest : public sdktest::FeatureTest {
 protected:
  void SetUp() override {
    FeatureTest::SetUp();
    outside::RegisterOutsideModules();
    outside::RegisterVirtualAsio();
    outside::SetVirtualAsioSignal(outside::AsioSignal::kSine);
    g_entries = 0;
    g_accepted = 0;
    // The wireless family's requests reach the device as its own set's.
    trace_->ServeSetAs(KV_CATEGORY_AIRLUME, KV_CATEGORY_DEVCTRL);
  }
  // The device's digital output, which this device lacks, stood in: 48 kHz
  // PCM with every code allowed. (Stand-ins answer every set's item of
  // that id, the endpoint's pin reads too: they come after the endpoint's
  // names are read.)
  void StandInDigitalOutput() {
    trace_->StandIn(105, Words({48000, 0}, 8));
    trace_->StandIn(2, Words({1}, 12));
  }
  void TearDown() override {
    if (connection_ != nullptr) connection_->Release();
    kvwireless::CDrovel::ShutdownEngine();
    receiver_.reset();
    outside::UnregisterVirtualAsio();
    FeatureTest::TearDown();
  }

  void Connect() {
    auto* object = new kvwireless::CKvAirlumeConnection(
        &slot_, KV_CATEGORY_AIRLUME, reinterpret_cast<const DevicePathRecord*>(pathRecord_.data()));
    slot_ = object;
    engine_ = &object->Engine();
    ASSERT_EQ(object->QueryInterface(IID_IKvAirlumeConnection, reinterpret_cast<void**>(&connection_)), S_OK);
  }

  // The driver key the engine reads and the device's DirectSound playback
  // description, as the machine gives them.
  std::string DriverKey() {
    char key[260] = {};
    kvsdk::GetDriverInfoString({KV_CATEGORY_DEVCTRL, reinterpret_cast<const DevicePathRecord*>(pathRecord_.data())},
                               9, key, sizeof key);
    return key;
  }
  static BOOL CALLBACK Collect(LPGUID guid, LPCSTR description, LPCSTR, LPVOID context) {
    if (guid != nullptr) static_cast<std::vector<std::string>*>(context)->push_back(description);
    return TRUE;
  }
  static std::vector<std::string> PlaybackDescriptions() {
    std::vector<std::string> out;
    DirectSoundEnumerateA(Collect, &out);
    return out;
  }
  static void SeedMediaClass(const char* subkey, const std::string& driver, const std::string& description) {
    HKEY key = nullptr;
    const std::string path = std::string(kMediaClass) + "\\" + subkey;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegSetValueExA(key, "Driver", 0, REG_SZ, reinterpret_cast<const BYTE*>(driver.c_str()),
                   static_cast<DWORD>(driver.size() + 1));
    RegSetValueExA(key, "DriverDesc", 0, REG_SZ, reinterpret_cast<const BYTE*>(description.c_str()),
                   static_cast<DWORD>(description.size() + 1));
    RegCloseKey(key);
  }
  static std::string PreferredPlayback() {
    char text[260] = {};
    return kvsdk::AccessSoundMapperDevice(false, true, text) ? text : "";
  }

  static void Pump(DWORD ms) { wirelesstest::PumpMessages(ms); }
  static bool PumpUntil(const std::function<bool()>& condition, DWORD ms = 3000) {
    return wirelesstest::PumpMessagesUntil(condition, ms);
  }

  kvwireless::CKvAirlumeConnection* slot_ = nullptr;
  kvwireless::CDrovel* engine_ = nullptr;
  IKvAirlumeConnection* connection_ = nullptr;
  std::unique_ptr<outside::FakeReceiver> receiver_;
};

// The S/PDIF setter of the wireless device's instance reaches the engine of
// the connection that made the instance: the format is refreshed at once
// and the capture stops; 700 ms later, on the client window's thread, the
// stream is reopened and the audio comes back.
TEST_F(DeviceSettingsRoadTest, TheSpdifSetterReconnectsTheStreamAndTheAudioResumes) {
  Connect();
  HWND client = MakeWindow("airlume client");
  ASSERT_EQ(connection_->StartEngine(client, reinterpret_cast<void*>(ClientCallback)), S_OK);
  ASSERT_TRUE(kvwireless::CaptureDriverPresent());
  receiver_ = std::make_unique<outside::FakeReceiver>(0, outside::ReceiverIdentity{});
  ASSERT_TRUE(receiver_->Start());
  receiver_->Announce();
  ASSERT_TRUE(PumpUntil([] { return g_entries == 1; }));
  const outside::ReceiverIdentity identity;
  int index = 5;
  ASSERT_EQ(connection_->SelectDevice(identity.address.data(), &index), S_OK);
  ASSERT_TRUE(PumpUntil([&] { return receiver_->Recording().size() > 48000 * 2; }));

  // The wireless device's instance, as the connection hands one out.
  kvsdk::CategoryEntry entry{};
  entry.set = KV_CATEGORY_AIRLUME;
  entry.path = reinterpret_cast<DevicePathRecord*>(pathRecord_.data());
  auto* instance = new kvsdk::CKvDeviceInstance(nullptr, kvsdk::FamilyKind::WirelessConnection, 0, entry);
  instance->SetWirelessEngine(engine_);
  instance->AddRef();
  IKvAudio* audio = nullptr;
  ASSERT_EQ(instance->QueryInterface(IID_IKvAudio, reinterpret_cast<void**>(&audio)), S_OK);
  IKvSPDIF* spdif = nullptr;
  ASSERT_EQ(audio->QueryInterface(kvsdk::kFeatureTable[RowNamed("IKvSPDIF")].iid, reinterpret_cast<void**>(&spdif)),
            S_OK);
  StandInDigitalOutput();

  EXPECT_EQ(engine_->StreamFormat().format, 0);
  const int acceptedBefore = g_accepted;
  ASSERT_EQ(spdif->SetSpdifStatus(16), S_OK);  // a compressed pass-through output
  EXPECT_EQ(sdktest::WordAt(trace_->StoodIn(2), 0) & 0xFF, 16u);
  const kvwireless::StreamFormatRecord refreshed = engine_->StreamFormat();
  EXPECT_EQ(refreshed.format, 1) << "the engine read the new output at once";
  EXPECT_EQ(refreshed.channels, 2);
  EXPECT_EQ(refreshed.rate, 48000u);
  EXPECT_FALSE(kvwireless::CaptureStarted()) << "the capture stops at once";
  Pump(500);
  EXPECT_EQ(g_accepted, acceptedBefore) << "no reconnect before 700 ms";
  ASSERT_TRUE(PumpUntil([&] { return g_accepted == acceptedBefore + 1; }, 1000)) << "the stream was opened again";
  const size_t before = receiver_->Recording().size();
  ASSERT_TRUE(PumpUntil([&] { return receiver_->Recording().size() > before + 48000; }));
  EXPECT_TRUE(kvwireless::CaptureStarted());
  Pump(1500);
  EXPECT_EQ(g_accepted, acceptedBefore + 1) << "one reconnect";

  spdif->Release();
  audio->Release();
  EXPECT_EQ(connection_->Disconnect(), S_OK);
  instance->Release();
  connection_->Release();
  connection_ = nullptr;
  DestroyWindow(client);
}

// A digital-output read that fails keeps the stream's pass-through flag and
// rate as they were, but the speakers' channels are taken, and the engine
// says the read was incomplete.
TEST_F(DeviceSettingsRoadTest, AFailedOutputReadKeepsFormatAndRateButTakesTheSpeakers) {
  Connect();
  trace_->StandIn(2, Words({2}, 12));  // 44.1 kHz PCM
  machine_.SetSpeakerConfiguration(1);
  ASSERT_EQ(engine_->UpdateStreamFormat(), 1);
  ASSERT_EQ(engine_->StreamFormat().rate, 44100u);
  trace_->StandIn(2, std::vector<uint8_t>(4));  // a record of the wrong size: the read fails
  for (uint32_t speakers : {6u, 5u, 1u}) {
    machine_.SetSpeakerConfiguration(speakers);
    EXPECT_EQ(engine_->UpdateStreamFormat(), 0) << speakers;
    const kvwireless::StreamFormatRecord format = engine_->StreamFormat();
    EXPECT_EQ(format.channels, speakers == 6 ? 6 : speakers == 5 ? 4 : 2) << speakers;
    EXPECT_EQ(format.format, 0) << speakers;
    EXPECT_EQ(format.rate, 44100u) << speakers;
  }
}

// A selection through the SDK's own connection re-enumerates the wireless
// category: its device, kept back until a session is open, is then handed
// out first, and the index says so.
TEST_F(DeviceSettingsRoadTest, SelectingADeviceListsItInTheWirelessCategory) {
  IKvDeviceCategory* category = nullptr;
  ASSERT_EQ(device_->QueryInterface(KV_CATEGORY_AIRLUME, reinterpret_cast<void**>(&category)), S_OK);
  int count = -1;
  ASSERT_EQ(category->GetInstanceCount(&count), S_OK);
  EXPECT_EQ(count, 0) << "nothing handed out before a session";
  ASSERT_EQ(device_->QueryInterface(IID_IKvAirlumeConnection, reinterpret_cast<void**>(&connection_)), S_OK);
  HWND client = MakeWindow("airlume client");
  ASSERT_EQ(connection_->StartEngine(client, reinterpret_cast<void*>(ClientCallback)), S_OK);
  receiver_ = std::make_unique<outside::FakeReceiver>(0, outside::ReceiverIdentity{});
  ASSERT_TRUE(receiver_->Start());
  receiver_->Announce();
  ASSERT_TRUE(PumpUntil([] { return g_entries == 1; }));
  const outside::ReceiverIdentity identity;
  int index = 5;
  ASSERT_EQ(connection_->SelectDevice(identity.address.data(), &index), S_OK);
  EXPECT_EQ(index, 0);
  ASSERT_EQ(category->GetInstanceCount(&count), S_OK);
  EXPECT_EQ(count, 1);
  IUnknown* instance = nullptr;
  ASSERT_EQ(category->GetInstance(index, &instance), S_OK);
  char id[512] = {};
  EXPECT_EQ(static_cast<IKvDeviceInstance*>(instance)->GetInstanceId(id), S_OK);
  EXPECT_NE(std::string(id).find("VID_"), std::string::npos) << id;
  instance->Release();
  EXPECT_EQ(connection_->Disconnect(), S_OK);

  // Without a category object held, nothing is listed and the index stays -1.
  category->Release();
  index = 5;
  ASSERT_EQ(connection_->SelectDevice(identity.address.data(), &index), S_OK);
  EXPECT_EQ(index, -1);
  EXPECT_EQ(connection_->Disconnect(), S_OK);
  connection_->Release();
  connection_ = nullptr;
  DestroyWindow(client);
}

// The device's playback endpoint: the media class's subkey whose driver is
// the device's driver key (read from the driver; compared without case)
// gives the driver description, and the DirectSound playback device that
// agrees with it is the one. Without a description nothing is chosen.
TEST_F(DeviceSettingsRoadTest, ThePlaybackEndpointIsFoundThroughTheDriverKey) {
  ASSERT_EQ(DriverKey(), "Kestrel.SYS");
  const std::vector<std::string> playback = PlaybackDescriptions();
  ASSERT_EQ(playback.size(), 2u);
  const std::string speakers = playback[0];
  ASSERT_EQ(speakers, "Speakers (USB Audio Device)");
  struct Case {
    const char* name;
    std::string driver, description;
    std::string found;
  } cases[] = {
      {"no class entry", "", "", ""},
      {"another driver's entry", "other.sys", speakers, ""},
      {"the device's entry", "KESTREL.sys", speakers, speakers},
      {"the shorter text agrees", "kestrel.sys", "Speakers", speakers},
      {"an empty description", "kestrel.sys", "", ""},
  };
  HWND client = MakeWindow("airlume client");
  for (const Case& c : cases) {
    if (!c.driver.empty()) SeedMediaClass("0007", c.driver, c.description);
    SeedMediaClass("0002", "usbaudio.sys", "Headset");  // another device of the class
    Connect();
    ASSERT_EQ(connection_->StartEngine(client, nullptr), S_OK);
    EXPECT_EQ(std::string(engine_->PlaybackDescription()), c.found) << c.name;
    connection_->Release();
    connection_ = nullptr;
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, (std::string(kMediaClass) + "\\0007").c_str());
  }
  DestroyWindow(client);
}

// Making the endpoint preferred changes the user's Sound Mapper entry only
// where there is a choice: with this machine's one mixer it stays.
TEST_F(DeviceSettingsRoadTest, APreferredDeviceNeedsMoreThanOneMixer) {
  SeedMediaClass("0007", "kestrel.sys", "Speakers (USB Audio Device)");
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, kSoundMapper, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  RegSetValueExA(key, "Playback", 0, REG_SZ, reinterpret_cast<const BYTE*>("Other"), 5);
  RegCloseKey(key);
  ASSERT_EQ(mixerGetNumDevs(), 1u);
  EXPECT_EQ(kvwireless::SetPreferredAudioDevice(nullptr, 0, 1), 0);
  HMIXER mixer = nullptr;
  ASSERT_EQ(mixerOpen(&mixer, 0, 0, 0, 0), static_cast<MMRESULT>(MMSYSERR_NOERROR));
  EXPECT_EQ(kvwireless::SetPreferredAudioDevice(mixer, 0, 1), 1);
  mixerClose(mixer);
  EXPECT_EQ(PreferredPlayback(), "Other");

  HWND client = MakeWindow("airlume client");
  Connect();
  ASSERT_EQ(connection_->StartEngine(client, nullptr), S_OK);
  EXPECT_STREQ(engine_->PlaybackDescription(), "Speakers (USB Audio Device)");
  EXPECT_EQ(engine_->ApplyPreferredPlayback(1), 0) << "no mixer holds the endpoint's name";
  EXPECT_EQ(PreferredPlayback(), "Other");
  connection_->Release();
  connection_ = nullptr;
  DestroyWindow(client);
}

}  // namespace
