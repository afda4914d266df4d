// The hook library on a machine with the driver: the detour table attached
// and detached in one transaction, DirectSound creation reaching the
// wrappers through DirectSound's own device enumeration and the driver's
// admission, the hook switch sending the game back to the real DirectSound,
// and a wrapped buffer's tone arriving at the device.
#include <dsound.h>
#include <gtest/gtest.h>
#include <ksim/clock.h>
#include <ksim/usb_vendor_family_profiles.h>
#include <w32sim/entry_tables.h>
#include <w32sim/machine.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <vector>

#include "divo/divo_interfaces.h"
#include "hook/divo_discovery.h"
#include "hook/hook_detours.h"
#include "hook/hook_entry.h"
#include "hook/hook_settings.h"
#include "hook/my_direct_sound.h"
#include "tests/support/signal_meters.h"
#include "tests/hook/hook_machine_fixture.h"
#include "tests/support/win32_fixture.h"
#include "tools/kestrel-sim/render_job.h"
#include "tools/kestrel-sim/sim_machine.h"

namespace hooktest {
namespace {

// Test tone frequency. At 48 kHz one period is 32 frames, so the 9600-frame buffer below holds
// exactly 300 periods and loops without a phase jump. Each 24000-frame waveOut header holds
// exactly 750 periods.
constexpr double kToneHz = 1500.0;
// DirectSound 8's class; the wrapper is made whatever class a game names.
const GUID kClsidDirectSound8 = {0x3901CC3F, 0x84B5, 0x4FA4, {0xBA, 0x35, 0xAA, 0x81, 0x72, 0xB8, 0xA0, 0x9B}};

using HookMachineTest = HookMachineFixture;

// Every import the hook library detours, as module and function name pairs. The static_assert in
// the first test keeps this table's length equal to kDetourCount, so adding a detour also means
// adding its row here.
const char* const kDetoured[][2] = {
    {"ole32.dll", "CoCreateInstance"},        {"ole32.dll", "CoCreateInstanceEx"},
    {"dsound.dll", "DirectSoundCreate"},      {"dsound.dll", "DirectSoundCreate8"},
    {"winmm.dll", "waveOutOpen"},             {"winmm.dll", "waveOutClose"},
    {"winmm.dll", "waveOutWrite"},            {"winmm.dll", "waveOutPrepareHeader"},
    {"winmm.dll", "waveOutUnprepareHeader"},  {"winmm.dll", "waveOutReset"},
    {"winmm.dll", "waveOutGetVolume"},        {"winmm.dll", "waveOutSetVolume"},
    {"winmm.dll", "waveInOpen"},              {"winmm.dll", "waveInClose"},
    {"winmm.dll", "waveInStart"},             {"winmm.dll", "waveInStop"},
    {"winmm.dll", "waveInReset"},             {"winmm.dll", "waveInPrepareHeader"},
    {"winmm.dll", "waveInUnprepareHeader"},   {"winmm.dll", "waveInAddBuffer"},
    {"winmm.dll", "waveInGetPosition"},       {"dsound.dll", "DirectSoundCaptureCreate"},
    {"dsound.dll", "DirectSoundCaptureCreate8"}, {"dsound.dll", "DirectSoundFullDuplexCreate"},
};

// Counts the table's entries that are patched right now, meaning the simulator's slot points
// somewhere other than the function's own implementation. A name the simulator does not know fails
// the test with that name and is not counted.
int DetouredCount() {
  int count = 0;
  for (const auto& entry : kDetoured) {
    w32sim::EntrySlotBase* slot = w32sim::FindEntry(entry[0], entry[1]);
    EXPECT_NE(slot, nullptr) << entry[1];
    if (slot != nullptr && slot->Current() != slot->Implementation()) ++count;
  }
  return count;
}

// AttachDetours(false) patches and AttachDetours(true) unpatches. Each step is checked as a whole
// set: zero before, all kDetourCount while attached, zero after. A partial transaction would show
// up as a count in between.
TEST_F(HookMachineTest, TheDetoursAttachTogetherAndLeaveNothingPatched) {
  static_assert(sizeof(kDetoured) / sizeof(kDetoured[0]) == kDetourCount);
  ASSERT_EQ(DetouredCount(), 0);
  ASSERT_EQ(AttachDetours(false), NO_ERROR);
  EXPECT_EQ(DetouredCount(), kDetourCount);
  // While attached, the stored real pointer must reach the function's unpatched implementation, so
  // calls made through it bypass the detour.
  EXPECT_EQ(reinterpret_cast<void*>(Real_DirectSoundCreate8),
            w32sim::FindEntry("dsound.dll", "DirectSoundCreate8")->Implementation())
      << "the real function pointer is the trampoline";
  ASSERT_EQ(AttachDetours(true), NO_ERROR);
  EXPECT_EQ(DetouredCount(), 0);
  // After detaching, the real pointer is back to the import's own address.
  EXPECT_EQ(reinterpret_cast<void*>(Real_DirectSoundCreate8), reinterpret_cast<void*>(&DirectSoundCreate8));
}

TEST_F(HookMachineTest, CreationReachesTheWrapperWhileTheSwitchIsOn) {
  // The attach result goes into DetoursAttached so the fixture's TearDown knows to call
  // ReleaseProcess.
  HookSettings.DetoursAttached = AttachDetours(false) == NO_ERROR;
  ASSERT_TRUE(HookSettings.DetoursAttached);
  const char* path = FindDirectSoundDevicePath(true, &DSDEVID_DefaultPlayback, nullptr);
  ASSERT_NE(path[0], '\0') << "the first render device of DirectSound's enumeration";
  EXPECT_EQ(std::string(FindDirectSoundDevicePath(true, nullptr, nullptr)), path) << "default id = none";

  IDirectSound8* ds = nullptr;
  // DirectSoundCreate8 is detoured here and the device admits hooking, so the caller receives the
  // library's myDirectSound wrapper. The dynamic_cast tells the wrapper apart from Windows'
  // object.
  ASSERT_EQ(DirectSoundCreate8(nullptr, &ds, nullptr), S_OK);
  EXPECT_NE(dynamic_cast<myDirectSound*>(ds), nullptr) << "the game got the wrapper";
  DSCAPS caps{};
  caps.dwSize = sizeof(caps);
  ASSERT_EQ(ds->GetCaps(&caps), S_OK);
  // dwSize is set before GetCaps, as DirectSound requires. The check then pins the wrapper's
  // reported count of 128 free hardware mixing buffers.
  EXPECT_EQ(caps.dwFreeHwMixingAllBuffers, 128u);
  EXPECT_TRUE(HookSettings.FakeEAX50Support) << "policy bit 4";
  ds->Release();

  IDirectSound* viaCom = nullptr;
  // COM creation goes through the CoCreateInstance detour. Naming DirectSound 8's class with
  // IID_IDirectSound8 still yields the wrapper, even though the result is held as IDirectSound.
  ASSERT_EQ(CoCreateInstance(kClsidDirectSound8, nullptr, CLSCTX_INPROC_SERVER, IID_IDirectSound8,
                             reinterpret_cast<void**>(&viaCom)),
            S_OK);
  EXPECT_NE(dynamic_cast<myDirectSound*>(viaCom), nullptr);
  viaCom->Release();

  // With the driver's hook switch at 0, the detour hands creation to the real DirectSound, even
  // though this device's policy admits hooking.
  SetHookSwitch(0);
  IDirectSound* real = nullptr;
  ASSERT_EQ(DirectSoundCreate(nullptr, &real, nullptr), S_OK);
  EXPECT_EQ(dynamic_cast<myDirectSound*>(real), nullptr) << "switch off: Windows' own DirectSound";
  real->Release();
  SetHookSwitch(1);
  // Passing DSDEVID_DefaultPlayback instead of null takes the same route to the wrapper once the
  // switch is back at 1.
  ASSERT_EQ(DirectSoundCreate(&DSDEVID_DefaultPlayback, &real, nullptr), S_OK);
  EXPECT_NE(dynamic_cast<myDirectSound*>(real), nullptr) << "each creation asks the driver again";
  real->Release();
}

TEST_F(HookMachineTest, WrappedToneArrivesAtTheDevice) {
  HookSettings.DetoursAttached = AttachDetours(false) == NO_ERROR;
  IDirectSound8* ds = nullptr;
  ASSERT_EQ(DirectSoundCreate8(nullptr, &ds, nullptr), S_OK);
  ASSERT_NE(dynamic_cast<myDirectSound*>(ds), nullptr);
  ASSERT_EQ(ds->SetCooperativeLevel(nullptr, DSSCL_PRIORITY), S_OK);
  WAVEFORMATEX format{};
  format.wFormatTag = WAVE_FORMAT_PCM;
  format.nChannels = 2;
  format.nSamplesPerSec = 48000;
  format.wBitsPerSample = 16;
  // Block align is 4 bytes (2 channels × 2 bytes per sample), so the average rate is 48000 × 4 =
  // 192000 bytes per second.
  format.nBlockAlign = 4;
  format.nAvgBytesPerSec = 192000;
  DSBUFFERDESC desc{};
  desc.dwSize = sizeof(desc);
  desc.dwFlags = DSBCAPS_GLOBALFOCUS | DSBCAPS_CTRLVOLUME;
  desc.dwBufferBytes = 9600 * 4;  // 200 ms, a whole number of tone periods
  desc.lpwfxFormat = &format;
  IDirectSoundBuffer* buffer = nullptr;
  ASSERT_EQ(ds->CreateSoundBuffer(&desc, &buffer, nullptr), S_OK);
  void* memory = nullptr;
  DWORD bytes = 0;
  // DSBLOCK_ENTIREBUFFER ignores the offset and size and returns all 38400 bytes as one part, so
  // the second pointer pair can be null. bytes / 4 is then 9600 frames.
  ASSERT_EQ(buffer->Lock(0, 0, &memory, &bytes, nullptr, nullptr, DSBLOCK_ENTIREBUFFER), S_OK);
  auto* samples = static_cast<int16_t*>(memory);
  for (DWORD i = 0; i < bytes / 4; ++i) {
    // The left channel gets 8192 out of the 32768 16-bit full scale, a ratio of 0.25. The right
    // channel is written as zero.
    samples[2 * i] = static_cast<int16_t>(std::lround(8192 * std::sin(2 * M_PI * kToneHz * i / 48000.0)));
    samples[2 * i + 1] = 0;
  }
  ASSERT_EQ(buffer->Unlock(memory, bytes, nullptr, 0), S_OK);
  // The device's recorded output for 0x01 is cleared first, so only what this buffer plays gets
  // decoded.
  machine_.Device().ClearOut(0x01);
  ASSERT_EQ(buffer->Play(0, 0, DSBPLAY_LOOPING), S_OK);
  // 600 ms of simulated time lets the 200 ms looping buffer play round about three times. Only the
  // last 9600 decoded frames are measured.
  ksim::Advance(std::chrono::milliseconds(600));
  const ktest::WavAudio out =
      kestrel::sim::DecodeRecord(machine_.Device().Out(0x01), kestrel::sim::DeviceChannels(2));
  ASSERT_GT(out.Frames(), 9600u);
  std::vector<double> left, right;
  for (size_t i = out.Frames() - 9600; i < out.Frames(); ++i) {
    left.push_back(out.samples[i * 2]);
    right.push_back(out.samples[i * 2 + 1]);
  }
  // The expected left level is 20·log10(0.25) ≈ −12.04 dB, allowed within 1 dB, matching the 0.25
  // amplitude written into the buffer.
  EXPECT_NEAR(ktest::ToneLevelDb(left, kToneHz, out.sampleRate), 20 * std::log10(0.25), 1.0);
  EXPECT_LT(ktest::ToneLevelDb(right, kToneHz, out.sampleRate), -90.0) << "placed in the left channel only";
  // Fitted where the tone is: mixed at 44.1 kHz, the stream plays 51.9 ppm flat.
  EXPECT_LT(ktest::ThdPlusNoise(left, kToneHz, out.sampleRate, ktest::kVoicePitchTolerance).ratioDb, -40.0)
      << "seamless: no gaps or jumps";
  buffer->Release();
  ds->Release();
}

TEST_F(HookMachineTest, MeasuringProgramsWaveOutToneArrivesThroughTheRing) {
  // The measuring-program flag and OverwritePolicy are set before attaching. The living-object
  // check after opening then shows the waveOut device is backed by the library's DIVO connection.
  HookSettings.IsRmaa = true;
  HookSettings.OverwritePolicy = true;  // the measuring set-up's own admission
  HookSettings.DetoursAttached = AttachDetours(false) == NO_ERROR;
  // The device is opened with CALLBACK_WINDOW, so this window receives the MM_WOM_* messages. Its
  // class only needs DefWindowProcA.
  WNDCLASSA windowClass{};
  windowClass.lpfnWndProc = DefWindowProcA;
  windowClass.lpszClassName = "MeterWindow";
  RegisterClassA(&windowClass);
  HWND window = CreateWindowExA(0, "MeterWindow", "meter", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr, nullptr,
                                nullptr, nullptr);
  ASSERT_NE(window, nullptr);
  WAVEFORMATEX format{};
  format.wFormatTag = WAVE_FORMAT_PCM;
  format.nChannels = 2;
  format.nSamplesPerSec = 48000;
  format.wBitsPerSample = 16;
  format.nBlockAlign = 4;
  format.nAvgBytesPerSec = 192000;
  HWAVEOUT wave = nullptr;
  ASSERT_EQ(waveOutOpen(&wave, WAVE_MAPPER, &format, reinterpret_cast<DWORD_PTR>(window), 0, CALLBACK_WINDOW),
            MMSYSERR_NOERROR);
  EXPECT_GT(DivoLivingObjects(), 0) << "served by a DIVO connection, not Windows' mixer";
  // Two half-second headers: the stream must run on seamlessly across them.
  std::vector<int16_t> samples(48000 * 2);
  // One second of tone: 48000 frames, stored as 96000 int16 values. Only the left channel is
  // written; the right values keep the vector's zero initialisation.
  for (size_t i = 0; i < samples.size() / 2; ++i) {
    samples[2 * i] = static_cast<int16_t>(std::lround(8192 * std::sin(2 * M_PI * kToneHz * i / 48000.0)));
  }
  WAVEHDR headers[2]{};
  for (int i = 0; i < 2; ++i) {
    // Each header covers half the data: 48000 int16 values = 96000 bytes = 24000 frames = 0.5 s.
    // The second header starts right where the first ends, so the sine continues with no phase
    // jump.
    headers[i].lpData = reinterpret_cast<LPSTR>(samples.data() + i * 48000);
    headers[i].dwBufferLength = 96000;
    // Headers are prepared before waveOutWrite and unprepared again after they are done, before
    // the device is closed.
    ASSERT_EQ(waveOutPrepareHeader(wave, &headers[i], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  }
  machine_.Device().ClearOut(0x01);
  for (WAVEHDR& h : headers) ASSERT_EQ(waveOutWrite(wave, &h, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  // After 700 ms the first 500 ms header has been played out.
  ksim::Advance(std::chrono::milliseconds(700));
  const ktest::WavAudio out =
      kestrel::sim::DecodeRecord(machine_.Device().Out(0x01), kestrel::sim::DeviceChannels(2));
  ASSERT_GT(out.Frames(), 28800u);
  std::vector<double> left, right;
  // Takes 19200 frames, which is 400 ms at 48 kHz, stopping 9600 frames short of the newest
  // decoded frame.
  for (size_t i = out.Frames() - 28800; i < out.Frames() - 9600; ++i) {
    left.push_back(out.samples[i * 2]);
    right.push_back(out.samples[i * 2 + 1]);
  }
  EXPECT_NEAR(ktest::ToneLevelDb(left, kToneHz, out.sampleRate), 20 * std::log10(0.25), 1.0);
  EXPECT_LT(ktest::ToneLevelDb(right, kToneHz, out.sampleRate), -90.0);
  EXPECT_LT(ktest::ThdPlusNoise(left, kToneHz, out.sampleRate).ratioDb, -40.0) << "seamless across the headers";
  // Another 500 ms brings the total to 1.2 s, past the 1 s of queued data, so both headers should
  // have completed.
  ksim::Advance(std::chrono::milliseconds(500));
  std::vector<UINT> messages;
  MSG msg;
  // Drains only the MM_WOM range of this window's queue. Each message must carry the device handle
  // in wParam. The expected order is one open, then one done per header.
  while (PeekMessageA(&msg, window, MM_WOM_OPEN, MM_WOM_DONE, PM_REMOVE)) {
    EXPECT_EQ(msg.wParam, reinterpret_cast<WPARAM>(wave));
    messages.push_back(msg.message);
  }
  EXPECT_EQ(messages, (std::vector<UINT>{MM_WOM_OPEN, MM_WOM_DONE, MM_WOM_DONE}));
  for (WAVEHDR& h : headers) EXPECT_EQ(waveOutUnprepareHeader(wave, &h, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  EXPECT_EQ(waveOutClose(wave), MMSYSERR_NOERROR);
  DestroyWindow(window);
}

// DirectSoundEnumerateA callback. Returning TRUE continues the enumeration and FALSE stops it. The
// first row with a real GUID is copied into the context, which ends the walk.
BOOL FirstDeviceGuid(LPGUID guid, LPCSTR, LPCSTR, LPVOID context) {
  if (guid == nullptr) return TRUE;  // the primary device's row
  *static_cast<GUID*>(context) = *guid;
  return FALSE;
}

TEST_F(HookMachineTest, DigitalEndpointPathIsMarkedExceptForTheMeasuringPrograms) {
  GUID endpoint = GUID_NULL;
  ASSERT_EQ(DirectSoundEnumerateA(&FirstDeviceGuid, &endpoint), S_OK);
  ASSERT_NE(endpoint, GUID_NULL);
  // The endpoint's properties are not yet written, so the path comes back unmarked. It serves as
  // the base for the later comparisons.
  const std::string plain = FindDirectSoundDevicePath(true, &endpoint, nullptr);
  ASSERT_FALSE(plain.empty());
  EXPECT_FALSE(IsDigitalOut(endpoint));
  // Builds the endpoint's Properties key path with the GUID in braced upper-case hex. 200
  // characters hold the fixed prefix, the 38-character GUID and the suffix.
  char key[200];
  snprintf(key, sizeof(key),
           "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\MMDevices\\Audio\\Render\\"
           "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}\\Properties",
           static_cast<unsigned>(endpoint.Data1), endpoint.Data2, endpoint.Data3, endpoint.Data4[0], endpoint.Data4[1],
           endpoint.Data4[2], endpoint.Data4[3], endpoint.Data4[4], endpoint.Data4[5], endpoint.Data4[6],
           endpoint.Data4[7]);
  HKEY properties = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &properties, nullptr),
            ERROR_SUCCESS);
  // Writes the value that IsDigitalOut reads for this endpoint. Once it is present, the endpoint
  // counts as digital and its path gains the "SPDIF" prefix.
  const DWORD spdif = 8;
  RegSetValueExA(properties, "{1da5d803-d492-4edd-8c23-e0c0ffee7f0e},0", 0, REG_DWORD,
                 reinterpret_cast<const BYTE*>(&spdif), sizeof(spdif));
  RegCloseKey(properties);
  EXPECT_TRUE(IsDigitalOut(endpoint));
  EXPECT_EQ(std::string(FindDirectSoundDevicePath(true, &endpoint, nullptr)), "SPDIF" + plain);
  // The measuring-program flag suppresses the prefix, so that program gets the plain path of the
  // same device.
  HookSettings.IsRightMark3D = true;
  EXPECT_EQ(std::string(FindDirectSoundDevicePath(true, &endpoint, nullptr)), plain);
  // Removes the Properties key so the marking does not outlive this test.
  RegDeleteKeyA(HKEY_LOCAL_MACHINE, key);
}

TEST_F(HookMachineTest, WaveDeviceLeadsToTheSameDeviceByItsUpperCasePath) {
  // GetDivoDeviceForWave stores the path it used in the global DivoParams, which is read after the
  // device is released.
  IDivoDevice* device = GetDivoDeviceForWave(0, true);
  ASSERT_NE(device, nullptr);
  device->Release();
  const std::string path = DivoParams.Path;
  ASSERT_FALSE(path.empty());
  EXPECT_EQ(path.find_first_of("abcdefghijklmnopqrstuvwxyz"), std::string::npos) << path;
  // An unknown wave index returns null and also empties DivoParams.Path, so the earlier call's
  // path is not left behind.
  EXPECT_EQ(GetDivoDeviceForWave(77, true), nullptr) << "no such wave device: no path";
  EXPECT_STREQ(DivoParams.Path, "");
}

TEST_F(HookMachineTest, EntryPointDefersTheJudgementToTheFirstHookCall) {
  // Process attach only records the module handle it is given. No import is patched, and the
  // settings key is not even created, although ReadHookConfig would create it.
  ASSERT_EQ(GrapnelDllMain(reinterpret_cast<HINSTANCE>(0x1000), DLL_PROCESS_ATTACH, nullptr), TRUE);
  EXPECT_EQ(DetouredCount(), 0) << "nothing under the loader lock";
  EXPECT_EQ(GetHookModuleHandle(), reinterpret_cast<HMODULE>(0x1000));
  HKEY key = nullptr;
  EXPECT_NE(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Kelvra\\Hook", 0, KEY_READ, &key), ERROR_SUCCESS);
  // The CBT hook's window-creation notification is where the decision is taken. Settings are read
  // and, for this admitted device, every detour is attached. A second notification leaves the
  // count unchanged.
  CBTHookProc(HCBT_CREATEWND, 0, 0);
  EXPECT_TRUE(HookSettings.DetoursAttached);
  EXPECT_EQ(DetouredCount(), kDetourCount);
  CBTHookProc(HCBT_CREATEWND, 0, 0);
  EXPECT_EQ(DetouredCount(), kDetourCount) << "judged once";
  IDirectSound8* ds = nullptr;
  ASSERT_EQ(DirectSoundCreate8(nullptr, &ds, nullptr), S_OK);
  EXPECT_NE(dynamic_cast<myDirectSound*>(ds), nullptr);
  // Process detach undoes every patch and clears DetoursAttached. The wrapper created earlier
  // stays alive until its Release after detaching.
  ASSERT_EQ(GrapnelDllMain(reinterpret_cast<HINSTANCE>(0x1000), DLL_PROCESS_DETACH, nullptr), TRUE);
  EXPECT_EQ(DetouredCount(), 0) << "nothing left patched";
  EXPECT_FALSE(HookSettings.DetoursAttached);
  ds->Release();
}

// A device whose policy refuses hooking leaves every program on Windows' own DirectSound.
class RefusingDeviceTest : public HookMachineTest {
 protected:
  // Uses the simulator family named "r307" in place of the fixture's hooking product.
  const kestrel::sim::FamilyChoice& Family() override { return *kestrel::sim::FindFamily("r307"); }
};

TEST_F(RefusingDeviceTest, PolicyRefusalKeepsTheRealDirectSound) {
  // Every detour is attached, yet creation still returns Windows' object, because this device's
  // policy refuses.
  HookSettings.DetoursAttached = AttachDetours(false) == NO_ERROR;
  IDirectSound8* ds = nullptr;
  ASSERT_EQ(DirectSoundCreate8(nullptr, &ds, nullptr), S_OK);
  EXPECT_EQ(dynamic_cast<myDirectSound*>(ds), nullptr);
  ds->Release();
}

// An eight-channel device on a system whose DirectSound still hands the
// speaker configuration to the driver, so a temporary real object reads back
// what another one set.
class SpeakerConfigTest : public HookMachineTest {
 protected:
  // Same family as the refusing test. The wrapper below is built through HookDirectSound directly,
  // so creation admission is not involved.
  const kestrel::sim::FamilyChoice& Family() override { return *kestrel::sim::FindFamily("r307"); }
};

TEST_F(SpeakerConfigTest, SpeakerConfigurationGoesThroughARealObjectWithItsQuirks) {
  w32sim::SetWindowsVersion(w32sim::WindowsVersion::XP);
  HookSettings.DetoursAttached = AttachDetours(false) == NO_ERROR;
  DivoDeviceParams params{sizeof(DivoDeviceParams), {}};
  strncpy(params.Path, FindDirectSoundDevicePath(true, nullptr, nullptr), sizeof(params.Path) - 1);
  IDivoDevice* device = nullptr;
  ASSERT_EQ(CreateDIVODevice(&device, &params), S_OK);
  IDirectSound8* ds = nullptr;
  // HookDirectSound builds the wrapper directly on the opened DIVO device, without going through
  // DirectSoundCreate8.
  ASSERT_EQ(HookDirectSound(device, &ds, nullptr), S_OK);
  struct Case {
    const char* module;
    DWORD set, driverHolds, get;
  };
  // Each case gives the game's value, what a fresh real object then reads from the driver, and
  // what the wrapper reports. 5.1 and 7.1 are stored in the driver as their surround forms but
  // come back through the wrapper as set. Quad passes through unchanged.
  const Case cases[] = {
      {"game", DSSPEAKER_5POINT1, DSSPEAKER_5POINT1_SURROUND, DSSPEAKER_5POINT1},
      {"game", DSSPEAKER_7POINT1, DSSPEAKER_7POINT1_SURROUND, DSSPEAKER_7POINT1},
      {"game", DSSPEAKER_QUAD, DSSPEAKER_QUAD, DSSPEAKER_QUAD},
  };
  for (const Case& c : cases) {
    strcpy(HookSettings.ModuleName, c.module);
    ASSERT_EQ(ds->SetSpeakerConfig(c.set), S_OK) << c.set;
    // SavedSpeakerConfig keeps the value exactly as the game passed it, not the surround form held
    // by the driver.
    EXPECT_EQ(HookSettings.SavedSpeakerConfig, c.set);
    IDirectSound8* real = nullptr;
    // Real_DirectSoundCreate8 bypasses the detour, so this object reads the driver's stored
    // configuration. DSSPEAKER_CONFIG keeps only the configuration byte, dropping the geometry,
    // before the comparison.
    ASSERT_EQ(Real_DirectSoundCreate8(nullptr, &real, nullptr), S_OK);
    DWORD config = 0;
    ASSERT_EQ(real->GetSpeakerConfig(&config), S_OK);
    real->Release();
    EXPECT_EQ(DSSPEAKER_CONFIG(config), c.driverHolds) << "what the driver holds for " << c.set;
    ASSERT_EQ(ds->GetSpeakerConfig(&config), S_OK);
    EXPECT_EQ(DSSPEAKER_CONFIG(config), c.get);
  }
  // 5.1 surround set elsewhere reads as 5.1 only in a program named "ra3...".
  IDirectSound8* real = nullptr;
  // Set through a real object, so SavedSpeakerConfig still holds the loop's last value, quad. The
  // reports below show the wrapper returns the driver's value instead.
  ASSERT_EQ(Real_DirectSoundCreate8(nullptr, &real, nullptr), S_OK);
  ASSERT_EQ(real->SetSpeakerConfig(DSSPEAKER_5POINT1_SURROUND), S_OK);
  real->Release();
  DWORD config = 0;
  ds->GetSpeakerConfig(&config);
  EXPECT_EQ(DSSPEAKER_CONFIG(config), static_cast<DWORD>(DSSPEAKER_5POINT1_SURROUND));
  // The name check ignores letter case: "RA3Game" matches the lower-case "ra3" from the comment
  // above.
  strcpy(HookSettings.ModuleName, "RA3Game");
  ds->GetSpeakerConfig(&config);
  EXPECT_EQ(DSSPEAKER_CONFIG(config), static_cast<DWORD>(DSSPEAKER_5POINT1));
  // A null output pointer is refused with E_INVALIDARG instead of being written through.
  EXPECT_EQ(ds->GetSpeakerConfig(nullptr), E_INVALIDARG);
  ds->Release();
}

}  // namespace
}  // namespace hooktest
