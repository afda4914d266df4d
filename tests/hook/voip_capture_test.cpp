// Voice-chat capture: the notices a voice-chat program's capture objects
// cause (first user 1, last user 3), the holders of the capture device, the
// per-device voice-chat list in the registry, and the wrappers that leave
// recording to the real objects.
#include <dsound.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "hook/divo_discovery.h"
#include "hook/hook_entry.h"
#include "hook/hook_settings.h"
#include "hook/my_direct_sound.h"
#include "hook/voip_capture.h"
#include "hook/wave_in_voip.h"
#include "tests/hook/fake_divo.h"
#include "tests/support/win32_fixture.h"

namespace hooktest {
namespace {

// A real capture object as DirectSound would hand it: counts its references.
class RealCapture final : public IDirectSoundCapture {
 public:
  // Exercises the voice-chat capture hooks with test objects that play the real capture objects,
  // plus a test device discovery. RealCapture and RealDuplex count references, so each test can
  // check that the wrappers release what they were given. FindFake writes g_PathFound into
  // DivoParams.Path, reads the per-device list while HookSettings.VoIPApp is false, and returns a
  // FakeDevice over divo_ unless g_State is null; FindWave passes a waveIn index to it. Tests call
  // the hook entry points in the order a program creates, starts, stops and releases. Notices
  // reads the type-3 requests back as values, and SetUp and TearDown reset process, voice-chat and
  // registry state.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (iid != IID_IDirectSoundCapture && iid != IID_IUnknown) return E_NOINTERFACE;
    AddRef();
    *out = this;
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++count; }
  ULONG STDMETHODCALLTYPE Release() override { return --count; }
  HRESULT STDMETHODCALLTYPE CreateCaptureBuffer(LPCDSCBUFFERDESC, IDirectSoundCaptureBuffer**, LPUNKNOWN) override {
    ++calls;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetCaps(LPDSCCAPS) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Initialize(LPCGUID) override { return S_OK; }
  // Starts at 1 for the creator's reference; nothing is deleted, so a wrapper that releases all it
  // took brings this to 0.
  ULONG count = 1;
  // Counts the CreateCaptureBuffer calls forwarded by the wrapper.
  int calls = 0;
};

// Hands out its embedded RealCapture for IID_IDirectSoundCapture and nothing else, adding the
// reference to that object rather than to itself.
class RealDuplex final : public IDirectSoundFullDuplex {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (iid != IID_IDirectSoundCapture) return E_NOINTERFACE;
    capture.AddRef();
    *out = &capture;
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++count; }
  ULONG STDMETHODCALLTYPE Release() override { return --count; }
  HRESULT STDMETHODCALLTYPE Initialize(LPCGUID, LPCGUID, LPCDSCBUFFERDESC, LPCDSBUFFERDESC, HWND, DWORD,
                                       IDirectSoundCaptureBuffer8**, IDirectSoundBuffer8**) override {
    return S_OK;
  }
  ULONG count = 1;
  RealCapture capture;
};

// g_State null makes discovery find no device; the three globals are shared by FindFake and the
// tests.
FakeDivoState* g_State = nullptr;
int g_Finds = 0;
const char* g_PathFound = "";
// The discovery of the tests: the path it "found" goes to DivoParams and the
// list is read there, as GetDivoDeviceFromSymbolicData does.
IDivoDevice* FindFake(bool, const GUID*) {
  ++g_Finds;
  snprintf(DivoParams.Path, sizeof(DivoParams.Path), "%s", g_PathFound);
  if (!HookSettings.VoIPApp) HookSettings.VoIPApp = CheckExtraVoIPList();
  return g_State != nullptr ? new FakeDevice(g_State) : nullptr;
}

UINT g_WaveIndex = 99;
// Checks that a capture device was asked for, and keeps the index so tests can see which one was
// looked up.
IDivoDevice* FindWave(UINT index, bool waveOut) {
  EXPECT_FALSE(waveOut);
  g_WaveIndex = index;
  return FindFake(false, nullptr);
}

class VoipCaptureTest : public ktest::Win32Test {
 protected:
  void SetUp() override {
    Win32Test::SetUp();
    // Keys are removed first in case an earlier run left them behind.
    ClearLists();
    InitWrapperLock();
    ResetHookProcessState();
    ResetVoipCaptureState();
    g_State = &divo_;
    g_Finds = 0;
    // A USB path carrying VID_7E21&PID_2C41, the hardware id of the list key the tests write and
    // ClearLists removes.
    g_PathFound = "\\\\?\\usb#vid_7e21&pid_2c41&mi_00#6&1234#{6994ad04-93ef-11d0-a3cc-00a0c9223196}\\wave";
    // Module "talker" matches the Talker.exe entries that the list tests write.
    strcpy(HookSettings.ModuleName, "talker");
  }
  void TearDown() override {
    // Every FakeDevice handed out must have been released by the hooks by now.
    EXPECT_EQ(divo_.livingObjects, 0) << "a DIVO object was left";
    ClearLists();
    ResetVoipCaptureState();
    ResetHookProcessState();
    g_State = nullptr;
    Win32Test::TearDown();
  }
  // The notices sent: their values, in order, each checked for its layout.
  std::vector<ULONG> Notices() {
    // Each notice is a 28-byte request of seven words; every word but word 4 must hold the fixed
    // values checked here, and word 4 is collected in send order.
    std::vector<ULONG> values;
    for (const auto& r : divo_.RequestsOfType(3)) {
      EXPECT_EQ(r.size(), 28u);
      ULONG w[7];
      memcpy(w, r.data(), 28);
      EXPECT_EQ(w[1], 2u);
      EXPECT_EQ(w[2], 16u);
      EXPECT_EQ(w[3], 6u);
      EXPECT_EQ(w[5], 0xFFFFFFFFu);
      EXPECT_EQ(w[6], 0xFFFFFFFFu);
      values.push_back(w[4]);
    }
    return values;
  }
  // The lists the tests write, gone before and after each test.
  static void ClearLists() {
    // The results of RegDeleteKeyA are ignored, so a key that does not exist is no error.
    for (const char* id : {"VID_7E21&PID_2C41", "VEN_1102&DEV_0011&SUBSYS_00441102", "VID_1111&PID_2222"}) {
      RegDeleteKeyA(HKEY_CURRENT_USER, (std::string("Software\\DurerUZ\\VoiceEX\\") + id).c_str());
    }
  }
  static void WriteList(const char* key, const char* name, DWORD type, const char* text) {
    HKEY k = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, key, 0, nullptr, 0, KEY_ALL_ACCESS | KEY_WOW64_64KEY, nullptr, &k,
                              nullptr),
              ERROR_SUCCESS);
    // The length counts the terminating zero.
    RegSetValueExA(k, name, 0, type, reinterpret_cast<const BYTE*>(text), static_cast<DWORD>(strlen(text) + 1));
    RegCloseKey(k);
  }

  FakeDivoState divo_;
};

TEST_F(VoipCaptureTest, TwoCaptureObjectsOfAVoiceChatProgramGiveOneStartAndOneStop) {
  // Marked as a voice-chat program directly, so FindFake skips the list.
  strcpy(HookSettings.ModuleName, "skype");
  HookSettings.VoIPApp = true;
  RealCapture real1, real2;
  IDirectSoundCapture* first = &real1;
  IDirectSoundCapture* second = &real2;
  // The first creation wraps the object, takes a holder on the found device and sends start notice
  // 1.
  ASSERT_EQ(VoipCaptureCreated(S_OK, nullptr, &first, false, &FindFake), S_OK);
  EXPECT_NE(first, &real1) << "wrapped";
  EXPECT_EQ(Notices(), (std::vector<ULONG>{1}));
  // The second creation adds a user and a holder but sends no notice while a user is already
  // counted.
  ASSERT_EQ(VoipCaptureCreated(S_OK, nullptr, &second, true, &FindFake), S_OK);
  EXPECT_EQ(Notices(), (std::vector<ULONG>{1}));
  EXPECT_EQ(VoipCaptureUsers(), 2);
  EXPECT_EQ(VoipDeviceHolders(), 2);
  EXPECT_EQ(g_Finds, 1) << "the second holder takes the held device";

  // The wrapper passes calls to the real object and hands out its interfaces.
  EXPECT_EQ(first->CreateCaptureBuffer(nullptr, nullptr, nullptr), S_OK);
  EXPECT_EQ(real1.calls, 1);
  IUnknown* unknown = nullptr;
  // The wrapper's IUnknown is the real object itself, so the Release below goes straight to real1.
  ASSERT_EQ(first->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown)), S_OK);
  EXPECT_EQ(unknown, static_cast<IUnknown*>(&real1));
  unknown->Release();

  // Releasing the wrapper brings real1 to 0, while the second user keeps the device and nothing is
  // sent.
  EXPECT_EQ(first->Release(), 0u);
  EXPECT_EQ(real1.count, 0u);
  EXPECT_EQ(Notices(), (std::vector<ULONG>{1}));
  // The last user's release sends stop notice 3 and drops the last holder.
  EXPECT_EQ(second->Release(), 0u);
  EXPECT_EQ(Notices(), (std::vector<ULONG>{1, 3}));
  EXPECT_FALSE(VoipHasCaptureDevice());
  EXPECT_EQ(VoipDeviceHolders(), 0);
}

TEST_F(VoipCaptureTest, OrdinaryProgramKeepsTheRealObjectAndSendsNothing) {
  RealCapture real;
  IDirectSoundCapture* object = &real;
  // "talker" has no list entry and VoIPApp is false, so the object stays unwrapped after one
  // discovery call and no request goes out.
  EXPECT_EQ(VoipCaptureCreated(S_OK, nullptr, &object, false, &FindFake), S_OK);
  EXPECT_EQ(object, &real);
  EXPECT_EQ(g_Finds, 1) << "one look at the device's list";
  EXPECT_TRUE(divo_.requests.empty());
  // A failed creation is returned as it is, without a look.
  EXPECT_EQ(VoipCaptureCreated(DSERR_NODRIVER, nullptr, &object, false, &FindFake), DSERR_NODRIVER);
  // The count is still 1, so the failed creation did no lookup.
  EXPECT_EQ(g_Finds, 1);
}

TEST_F(VoipCaptureTest, StopWithNoUsersLeftSendsTheStopNoticeAgain) {
  HookSettings.VoIPApp = true;
  // Takes a holder directly, without a capture object.
  ASSERT_TRUE(VoipTakeHolder(&FindFake, nullptr));
  VoipCaptureStarted();
  VoipCaptureStopped();
  VoipCaptureStopped();
  // Each stop sends 3 even with no user left, so two stops give two notices.
  EXPECT_EQ(Notices(), (std::vector<ULONG>{1, 3, 3}));
  VoipDropHolder();
  VoipDropHolder();  // nothing held: nothing happens
  EXPECT_FALSE(VoipHasCaptureDevice());
  // Without a held device no notice goes out.
  EXPECT_EQ(SendVoipCaptureNotice(1), E_POINTER);
  // NotifyCadrelle refuses null arguments with E_INVALIDARG.
  EXPECT_EQ(NotifyCadrelle(nullptr, nullptr, 1), E_INVALIDARG);
}

TEST_F(VoipCaptureTest, NoDeviceToHoldLeavesTheObjectWrappedWithoutNotices) {
  HookSettings.VoIPApp = true;
  // Discovery returns nullptr: the object is still wrapped but counts no user.
  g_State = nullptr;
  RealCapture real;
  IDirectSoundCapture* object = &real;
  EXPECT_EQ(VoipCaptureCreated(S_OK, nullptr, &object, false, &FindFake), S_OK);
  EXPECT_NE(object, &real);
  EXPECT_EQ(VoipCaptureUsers(), 0);
  EXPECT_EQ(object->Release(), 0u);
  EXPECT_TRUE(divo_.requests.empty());
}

TEST_F(VoipCaptureTest, AnObjectThatHeldNothingGivesNothingBack) {
  HookSettings.VoIPApp = true;
  g_State = nullptr;  // no device to hold at first
  RealCapture realA, realB;
  IDirectSoundCapture* a = &realA;
  IDirectSoundCapture* b = &realB;
  ASSERT_EQ(VoipCaptureCreated(S_OK, nullptr, &a, false, &FindFake), S_OK);
  g_State = &divo_;
  // The device is present only from b on, so only b holds it, and b's creation sends notice 1.
  ASSERT_EQ(VoipCaptureCreated(S_OK, nullptr, &b, false, &FindFake), S_OK);
  EXPECT_EQ(Notices(), (std::vector<ULONG>{1}));
  // Releasing the object without a holder leaves the other's reference and count alone.
  EXPECT_EQ(a->Release(), 0u);
  EXPECT_EQ(VoipDeviceHolders(), 1);
  EXPECT_TRUE(VoipHasCaptureDevice());
  EXPECT_EQ(Notices(), (std::vector<ULONG>{1}));
  // b held the last holder, so its release gives stop notice 3.
  EXPECT_EQ(b->Release(), 0u);
  EXPECT_EQ(Notices(), (std::vector<ULONG>{1, 3}));
  EXPECT_FALSE(VoipHasCaptureDevice());
}

TEST_F(VoipCaptureTest, FullDuplexCaptureInterfaceCountsAsAUser) {
  HookSettings.VoIPApp = true;
  RealDuplex real;
  IDirectSoundFullDuplex* duplex = &real;
  const GUID capture = DSDEVID_DefaultVoiceCapture;
  // The wrapped duplex object itself takes no holder yet.
  ASSERT_EQ(VoipFullDuplexCreated(S_OK, &capture, &duplex, &FindFake), S_OK);
  EXPECT_NE(duplex, &real);
  EXPECT_TRUE(divo_.requests.empty()) << "the duplex object itself records nothing yet";
  IDirectSoundCapture* dsc = nullptr;
  // Only the capture interface obtained from the duplex counts as a user, which sends notice 1.
  ASSERT_EQ(duplex->QueryInterface(IID_IDirectSoundCapture, reinterpret_cast<void**>(&dsc)), S_OK);
  EXPECT_NE(dsc, &real.capture) << "the capture interface comes wrapped";
  EXPECT_EQ(Notices(), (std::vector<ULONG>{1}));
  // other is set to 1 beforehand to show that a refused interface clears the out pointer.
  void* other = reinterpret_cast<void*>(1);
  EXPECT_EQ(duplex->QueryInterface(IID_IDirectSoundBuffer, &other), E_NOINTERFACE);
  EXPECT_EQ(other, nullptr);
  EXPECT_EQ(dsc->Release(), 0u);
  EXPECT_EQ(Notices(), (std::vector<ULONG>{1, 3}));
  // After the duplex is released, the real object's count is back at 0.
  EXPECT_EQ(duplex->Release(), 0u);
  EXPECT_EQ(real.count, 0u);
}

TEST_F(VoipCaptureTest, PerDeviceListNamesProgramsByFullPath) {
  // The key name is the hardware id taken from the device path.
  const char* key = "Software\\DurerUZ\\VoiceEX\\VID_7E21&PID_2C41";
  WriteList(key, "VOIPList0", REG_SZ, "Talker.exe");                          // bare name: never
  WriteList(key, "Other", REG_SZ, "C:\\Apps\\Talker.exe");                    // name without VOIPList
  WriteList(key, "VOIPList1", REG_EXPAND_SZ, "C:\\Apps\\Talker.exe");         // not a plain text
  WriteList(key, "VOIPList2", REG_SZ, "C:\\Program Files\\Chat\\Caller.v2.exe");
  struct Case {
    const char* module;
    const char* path;
    bool listed;
  };
  // Module names compare regardless of case, and the path's hardware id is found in either case.
  // Another PID, a path with no VID/PID part, or an empty path finds no list. Only the REG_SZ
  // VOIPList2 entry with a full path counts, so caller matches Caller.v2.exe and talker matches
  // nothing.
  const Case cases[] = {
      {"talker", "\\\\?\\USB#VID_7E21&PID_2C41&MI_00#6&1#{X}\\WAVE", false},
      {"caller", "\\\\?\\USB#VID_7E21&PID_2C41&MI_00#6&1#{X}\\WAVE", true},
      {"CALLER", "\\\\?\\usb#vid_7e21&pid_2c41&mi_00#6&1#{x}\\wave", true},  // a lower-case path finds it too
      {"caller", "\\\\?\\usb#vid_7e21&pid_2c47&mi_00#6&1#{x}\\wave", false},  // another device
      {"caller", "\\\\?\\root#media#0000#{x}\\wave", false},                  // no hardware id
      {"caller", "", false},
  };
  for (const Case& c : cases) {
    strcpy(HookSettings.ModuleName, c.module);
    snprintf(DivoParams.Path, sizeof(DivoParams.Path), "%s", c.path);
    EXPECT_EQ(CheckExtraVoIPList(), c.listed) << c.module << " " << c.path;
  }
  // A bus-style path uses its VEN_…&DEV_…&SUBSYS_… part (33 characters).
  WriteList("Software\\DurerUZ\\VoiceEX\\VEN_1102&DEV_0011&SUBSYS_00441102", "VOIPList", REG_SZ, "D:\\x\\caller.exe");
  strcpy(HookSettings.ModuleName, "caller");
  strcpy(DivoParams.Path, "\\\\?\\pci#ven_1102&dev_0011&subsys_00441102&rev_00#4&1#{x}");
  EXPECT_TRUE(CheckExtraVoIPList());
  // A device without a list gets its key made, empty, for the application to fill in.
  strcpy(DivoParams.Path, "\\\\?\\USB#VID_1111&PID_2222#1");
  // No list exists for VID_1111&PID_2222, so the answer is false, but the key is made.
  EXPECT_FALSE(CheckExtraVoIPList());
  HKEY k = nullptr;
  EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\DurerUZ\\VoiceEX\\VID_1111&PID_2222", 0, KEY_READ, &k),
            ERROR_SUCCESS);
  if (k != nullptr) RegCloseKey(k);
  // Removes the key the check just made.
  RegDeleteKeyA(HKEY_CURRENT_USER, "Software\\DurerUZ\\VoiceEX\\VID_1111&PID_2222");
}

TEST_F(VoipCaptureTest, AProgramOnTheDeviceListBecomesAVoiceChatProgramAtCapture) {
  // The full-path entry names module "talker"; VoIPApp is still false, so FindFake reads the list
  // during the capture creation and sets it.
  WriteList("Software\\DurerUZ\\VoiceEX\\VID_7E21&PID_2C41", "VOIPList3", REG_SZ, "C:\\Apps\\Talker.exe");
  RealCapture real;
  IDirectSoundCapture* object = &real;
  EXPECT_EQ(VoipCaptureCreated(S_OK, nullptr, &object, false, &FindFake), S_OK);
  EXPECT_TRUE(HookSettings.VoIPApp);
  EXPECT_NE(object, &real);
  EXPECT_EQ(Notices(), (std::vector<ULONG>{1}));
  EXPECT_EQ(object->Release(), 0u);
  EXPECT_EQ(Notices(), (std::vector<ULONG>{1, 3}));
}

TEST_F(VoipCaptureTest, WaveInHandlesHoldTheDeviceAndCountBetweenStartAndStop) {
  HookSettings.VoIPApp = true;
  HWAVEIN first = reinterpret_cast<HWAVEIN>(0x1001), second = reinterpret_cast<HWAVEIN>(0x1002);
  // WAVE_MAPPER is looked up as device index 0, and the successful open takes the holder.
  ASSERT_EQ(VoipWaveInOpened(MMSYSERR_NOERROR, &first, WAVE_MAPPER, CALLBACK_WINDOW, &FindWave), MMSYSERR_NOERROR);
  EXPECT_EQ(g_WaveIndex, 0u) << "the wave mapper counts as device 0";
  // A format query and a failed open hold nothing.
  HWAVEIN none = nullptr;
  // WAVE_FORMAT_QUERY only asks about a format, and MMSYSERR_ALLOCATED is a failed open; neither
  // changes the holder count of 1.
  EXPECT_EQ(VoipWaveInOpened(MMSYSERR_NOERROR, &none, 1, WAVE_FORMAT_QUERY, &FindWave), MMSYSERR_NOERROR);
  EXPECT_EQ(VoipWaveInOpened(MMSYSERR_ALLOCATED, &none, 1, 0, &FindWave), MMSYSERR_ALLOCATED);
  EXPECT_EQ(VoipDeviceHolders(), 1);
  // A successful start counts a recorder.
  EXPECT_EQ(VoipWaveInStarted(MMSYSERR_NOERROR), MMSYSERR_NOERROR);
  EXPECT_EQ(VoipWaveInStarted(MMSYSERR_INVALHANDLE), MMSYSERR_INVALHANDLE) << "a failed start counts nothing";
  EXPECT_EQ(VoipWaveInStopped(MMSYSERR_NOERROR), MMSYSERR_NOERROR);
  EXPECT_EQ(VoipWaveInStopped(MMSYSERR_NOERROR), MMSYSERR_NOERROR);  // a reset after the stop
  EXPECT_EQ(Notices(), (std::vector<ULONG>{1, 3, 3})) << "a stop with no recorder left says so again";
  // Closing a handle that holds nothing gives nothing back.
  EXPECT_EQ(VoipWaveInClosed(MMSYSERR_NOERROR, second), MMSYSERR_NOERROR);
  EXPECT_TRUE(VoipHasCaptureDevice());
  EXPECT_EQ(VoipWaveInClosed(MMSYSERR_INVALHANDLE, first), MMSYSERR_INVALHANDLE);
  EXPECT_TRUE(VoipHasCaptureDevice()) << "a failed close keeps the holder";
  // The successful close of first drops the last holder.
  EXPECT_EQ(VoipWaveInClosed(MMSYSERR_NOERROR, first), MMSYSERR_NOERROR);
  EXPECT_FALSE(VoipHasCaptureDevice());
  EXPECT_EQ(VoipWaveHolderCount(), 0);
}

TEST_F(VoipCaptureTest, EachCapturePathInTurnGivesItsStartAndStop) {
  // DirectSound capture, then waveIn, in a program the device's list names.
  WriteList("Software\\DurerUZ\\VoiceEX\\VID_7E21&PID_2C41", "VOIPList", REG_SZ, "C:\\Apps\\Talker.exe");
  RealCapture real;
  IDirectSoundCapture* dsc = &real;
  ASSERT_EQ(VoipCaptureCreated(S_OK, nullptr, &dsc, false, &FindFake), S_OK);
  EXPECT_EQ(dsc->Release(), 0u);
  HWAVEIN handle = reinterpret_cast<HWAVEIN>(0x2001);
  // Return values are not checked here, only the notices at the end.
  VoipWaveInOpened(MMSYSERR_NOERROR, &handle, 0, CALLBACK_WINDOW, &FindWave);
  VoipWaveInStarted(MMSYSERR_NOERROR);
  VoipWaveInStopped(MMSYSERR_NOERROR);
  VoipWaveInClosed(MMSYSERR_NOERROR, handle);
  EXPECT_EQ(Notices(), (std::vector<ULONG>{1, 3, 1, 3}));
  EXPECT_FALSE(VoipHasCaptureDevice());
}

TEST_F(VoipCaptureTest, WaveInOfAnOrdinaryProgramSendsNothing) {
  strcpy(HookSettings.ModuleName, "gamer");
  HWAVEIN handle = reinterpret_cast<HWAVEIN>(0x3001);
  // "gamer" has no list entry, so FindWave looks up index 2 once and nothing is held or sent.
  VoipWaveInOpened(MMSYSERR_NOERROR, &handle, 2, CALLBACK_WINDOW, &FindWave);
  EXPECT_EQ(g_WaveIndex, 2u) << "one look at the device's list";
  VoipWaveInStarted(MMSYSERR_NOERROR);
  VoipWaveInStopped(MMSYSERR_NOERROR);
  VoipWaveInClosed(MMSYSERR_NOERROR, handle);
  EXPECT_TRUE(divo_.requests.empty());
  EXPECT_EQ(VoipWaveHolderCount(), 0);
}

}  // namespace
}  // namespace hooktest
