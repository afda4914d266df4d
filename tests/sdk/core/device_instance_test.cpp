// The device instance: the client-window list every SDK user shares in the
// driver's named values, the notices posted to it, the notification threads
// the Windows version decides, and the identity answers that depend on it.
#include <gtest/gtest.h>
#include <ksim/clock.h>

#include <memory>

#include "driver/core/adapter_extension.h"
#include "driver/core/event_notify_list.h"
#include "tests/sdk/core/request_trace.h"
#include "tests/sdk/core/sdk_fixture.h"

namespace {

// Each Open builds a fresh device, DevCtrl category and first instance, so two Opens act as two
// SDK users sharing the driver's named values. Close releases them in reverse order of creation.
class DeviceInstanceTest : public sdktest::SdkTest {
 protected:
  // One "program": its device object, category and instance.
  struct Program {
    IKvDevice* device = nullptr;
    IKvDeviceCategory* category = nullptr;
    IKvDeviceInstance* instance = nullptr;
  };
  Program Open() {
    Program p;
    p.device = CreateDevice();
    p.category = DevCtrlCategory(p.device);
    p.instance = FirstInstance(p.category);
    return p;
  }
  static void Close(Program& p) {
    p.instance->Release();
    p.category->Release();
    p.device->Release();
  }
  // The WM_KVI_NOTIFY codes each window of this thread received.
  static std::vector<std::pair<HWND, WPARAM>> Notices() {
    std::vector<std::pair<HWND, WPARAM>> notices;
    MSG message;
    // PM_REMOVE drains the whole queue and drops every other message, so a later call sees only
    // what was posted after this one. The tests also call it just to clear the queue.
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
      if (message.message == WM_KVI_NOTIFY) notices.emplace_back(message.hwnd, message.wParam);
    }
    return notices;
  }
  void RaiseSpeakerEvent() {
    // The Notices read right after this call depend on the 150 ms sleep. The thread posts
    // asynchronously, and a check made sooner can run before its post.
    SignalEvents(GetAdapterExtension(machine_.AdapterDevice())->EventList, 2, 3);
    Sleep(150);  // a notification round
  }
};

TEST_F(DeviceInstanceTest, ClientWindowsAreSharedPackedAndTakenOut) {
  // Registrations from separate programs go into one shared list in registration order.
  Program a = Open(), b = Open();
  HWND first = MakeWindow("first"), second = MakeWindow("second"), third = MakeWindow("third");
  a.instance->RegisterClientWindow(first);
  b.instance->RegisterClientWindow(second);
  EXPECT_EQ(ClientWindows(), (std::vector<HWND>{first, second}));
  DestroyWindow(first);
  // Rewriting the list on this registration drops first, the destroyed window, so third follows
  // second instead of taking first's place.
  a.instance->RegisterClientWindow(third);
  EXPECT_EQ(ClientWindows(), (std::vector<HWND>{second, third})) << "the dead window is dropped";
  // Before Close(b) the list is {second, third, fourth}. Removing second shifts the other two
  // down, which packs the list to {third, fourth}.
  Program c = Open();
  HWND fourth = MakeWindow("fourth");
  c.instance->RegisterClientWindow(fourth);
  Close(b);  // its window was Inst0 of three
  EXPECT_EQ(ClientWindows(), (std::vector<HWND>{third, fourth}));
  // A change through one program reaches the windows of every program.
  c.instance->NotifyClients(KV_NOTIFY_EQUALIZER);
  const auto notices = Notices();
  // Notices arrive in list order, third before fourth, each with the code c sent.
  EXPECT_EQ(notices, (std::vector<std::pair<HWND, WPARAM>>{{third, KV_NOTIFY_EQUALIZER}, {fourth, KV_NOTIFY_EQUALIZER}}));
  Close(a);
  Close(c);
  // Closing a and c removes their windows from the list but does not destroy them. first was
  // destroyed earlier, so only the other three are destroyed here.
  EXPECT_TRUE(ClientWindows().empty());
  for (HWND w : {second, third, fourth}) DestroyWindow(w);
}

TEST_F(DeviceInstanceTest, TheListIsBoundedAndALongListServedOnlyByTheInstance) {
  Program p = Open();
  std::vector<HWND> windows;
  for (int i = 0; i < 11; ++i) {
    windows.push_back(MakeWindow("client"));
    p.instance->RegisterClientWindow(windows.back());
  }
  // With 11 registrations and room for nine, windows[0] and windows[1] fall out, leaving
  // windows[2] through windows[10].
  EXPECT_EQ(ClientWindows(), std::vector<HWND>(windows.end() - 9, windows.end())) << "the oldest make room";
  // A list of ten written by another writer, a dead window first and this
  // instance's own window last.
  DestroyWindow(windows[0]);
  // The list written here is InstCount 10 with Inst0..Inst8 = windows[0..8] and Inst9 =
  // windows[10]. windows[0] is already dead.
  std::vector<HWND> listed(windows.begin(), windows.begin() + 9);
  listed.push_back(windows[10]);
  DWORD ten = 10;
  ASSERT_TRUE(kvsdk::GetSetNamedValue(Address(), true, "InstCount", &ten));
  for (DWORD i = 0; i < 10; ++i) {
    // Each HWND is stored cut to a 32-bit DWORD, the width of the named value.
    DWORD value = static_cast<DWORD>(reinterpret_cast<uintptr_t>(listed[i]));
    ASSERT_TRUE(kvsdk::GetSetNamedValue(Address(), true, ("Inst" + std::to_string(i)).c_str(), &value));
  }
  // The instance's own notice serves every live window of the list ...
  p.instance->NotifyClients(KV_NOTIFY_KARAOKE);
  const auto notices = Notices();
  // Ten entries minus the dead windows[0] give nine notices, in list order listed[1] through
  // listed[9].
  ASSERT_EQ(notices.size(), 9u);
  for (size_t i = 0; i < notices.size(); ++i) EXPECT_EQ(notices[i].first, listed[i + 1]);
  // ... while a setter's change and the unregistration leave a list of ten alone.
  IKvAudio* audio = AudioOf(p.instance);
  ASSERT_NE(audio, nullptr);
  EXPECT_EQ(audio->SetSampleRate(KV_RATE_48000), S_OK);
  EXPECT_TRUE(Notices().empty());
  audio->Release();
  Close(p);
  // Closing leaves a list of ten as written, so it still holds the dead windows[0].
  EXPECT_EQ(ClientWindows(), listed);
  // The loop starts at 1 because windows[0] was destroyed above.
  for (size_t i = 1; i < windows.size(); ++i) DestroyWindow(windows[i]);
}

TEST_F(DeviceInstanceTest, AWindowListedTwiceLeavesNoStaleCopy) {
  Program a = Open(), b = Open();
  HWND first = MakeWindow("first"), second = MakeWindow("second");
  a.instance->RegisterClientWindow(first);
  b.instance->RegisterClientWindow(second);
  // A second registration of first appends another copy rather than moving the first one. Closing
  // a then removes both copies.
  a.instance->RegisterClientWindow(first);
  ASSERT_EQ(ClientWindows(), (std::vector<HWND>{first, second, first}));
  Close(a);
  EXPECT_EQ(ClientWindows(), std::vector<HWND>{second});
  Close(b);
  DestroyWindow(first);
  DestroyWindow(second);
}

TEST_F(DeviceInstanceTest, RegisteringWhileTheConverterIsOnTellsTheWindow) {
  HWND player = MakeWindow("PMP");
  HWND client = MakeWindow("client");
  Program p = Open();
  p.instance->RegisterClientWindow(client);
  // The first registration is made while no EnableConverter value exists, so nothing is posted.
  // After the value is set to 1, registering the same window again posts one KV_NOTIFY_CONVERTER
  // to it.
  EXPECT_TRUE(Notices().empty()) << "no converter value yet";
  DWORD on = 1;
  ASSERT_TRUE(kvsdk::GetSetNamedValue(Address(), true, "EnableConverter", &on));
  p.instance->RegisterClientWindow(client);
  EXPECT_EQ(Notices(), (std::vector<std::pair<HWND, WPARAM>>{{client, KV_NOTIFY_CONVERTER}}));
  Close(p);
  DestroyWindow(client);
  DestroyWindow(player);
}

TEST_F(DeviceInstanceTest, NotificationThreadsFollowTheWindowsVersion) {
  struct Case {
    w32sim::WindowsVersion version;
    std::vector<std::pair<uint32_t, uint32_t>> keys;  // (low, high) registered
    size_t threads;
    bool speakerNotice;
    const char* engine;
  };
  const Case cases[] = {
      {w32sim::WindowsVersion::XP, {{3, 1}}, 1, false, "Vexaro3D DS3D EAX2.0"},
      {w32sim::WindowsVersion::Vista, {{3, 2}, {3, 1}}, 2, true, "Vexaro3D DS3D"},
      {w32sim::WindowsVersion::Seven, {{3, 1}}, 1, false, "Vexaro3D DS3D"},
  };
  // The baseline is taken once before the loop, and every case must return to it after Close.
  const size_t baseline = ksim::LiveSystemThreadCount();
  for (const Case& c : cases) {
    w32sim::SetWindowsVersion(c.version);
    // Each case gets a new trace, so Take returns only that case's requests.
    auto trace = std::make_unique<sdktest::RequestTrace>(machine_.AdapterDevice()->DriverObject);
    HWND client = MakeWindow("client");
    Program p = Open();
    std::vector<std::pair<uint32_t, uint32_t>> keys;
    for (const auto& r : trace->Take()) {
      // Collects the (word at 16, word at 20) pairs of id-109 requests whose word at byte 8 is 1.
      // The removals below count the same id with word 8 equal to 0.
      if (r.id == 109 && r.SentWord(8) == 1) keys.emplace_back(r.SentWord(16), r.SentWord(20));
    }
    EXPECT_EQ(keys, c.keys);
    // Vista registers two pairs and adds two threads; XP and Seven add one each.
    EXPECT_EQ(ksim::LiveSystemThreadCount(), baseline + c.threads);
    p.instance->RegisterClientWindow(client);
    // Drains anything posted by the registration, so only the speaker event's notices remain.
    Notices();
    RaiseSpeakerEvent();
    const auto notices = Notices();
    if (c.speakerNotice) {
      EXPECT_EQ(notices, (std::vector<std::pair<HWND, WPARAM>>{{client, KV_NOTIFY_DRIVER_EVENT}}));
    } else {
      EXPECT_TRUE(notices.empty());
    }
    char engine[64] = {};
    EXPECT_EQ(p.instance->Get3DEngineName(engine), S_OK);
    EXPECT_STREQ(engine, c.engine);
    Close(p);
    EXPECT_EQ(ksim::LiveSystemThreadCount(), baseline) << "threads end with the last reference";
    size_t removals = 0;
    for (const auto& r : trace->Take()) removals += r.id == 109 && r.SentWord(8) == 0;
    // Each registered pair must be removed exactly once by Close.
    EXPECT_EQ(removals, c.keys.size());
    DestroyWindow(client);
  }
}

TEST_F(DeviceInstanceTest, ReleaseWaitsForANotificationThreadHeldInTheDriver) {
  w32sim::SetWindowsVersion(w32sim::WindowsVersion::Vista);  // the speaker thread reads the driver on each event
  sdktest::RequestTrace trace(machine_.AdapterDevice()->DriverObject);
  Program p = Open();
  // Holding DEVCTRL_MINIPORT_STATE keeps the speaker thread blocked inside the driver until
  // ReleaseHeld.
  trace.Hold(kvsdk::DEVCTRL_MINIPORT_STATE);
  RaiseSpeakerEvent();  // the thread now waits for the driver's answer
  // Close runs on its own thread because it is expected to block. The lambda captures nothing, so
  // it converts to a thread routine.
  HANDLE closer = CreateThread(
      nullptr, 0, [](LPVOID program) -> DWORD { return Close(*static_cast<Program*>(program)), 0; }, &p, 0, nullptr);
  ASSERT_NE(closer, nullptr);
  Sleep(5000);
  // Still unfinished after five seconds, a zero-wait check returning WAIT_TIMEOUT shows Release
  // waits for the held thread.
  EXPECT_EQ(WaitForSingleObject(closer, 0), static_cast<DWORD>(WAIT_TIMEOUT))
      << "the instance went while its thread still ran";
  trace.ReleaseHeld();
  EXPECT_EQ(WaitForSingleObject(closer, INFINITE), WAIT_OBJECT_0);
  CloseHandle(closer);
  // Drains the notices the speaker event left for this thread's windows.
  Notices();
}

TEST_F(DeviceInstanceTest, AnInstanceOutlivesItsCategoryAndDevice) {
  Program p = Open();
  // With category and device released first, the instance alone must still answer the version text
  // and the sample rate.
  p.category->Release();
  p.device->Release();
  char text[64] = {};
  EXPECT_EQ(p.instance->GetDriverVersion(text), S_OK);
  EXPECT_STREQ(text, "8.0.8.2159");
  IKvAudio* audio = AudioOf(p.instance);
  int code = 0;
  EXPECT_EQ(audio->GetSampleRate(&code), S_OK);
  audio->Release();
  p.instance->Release();
}

}  // namespace
