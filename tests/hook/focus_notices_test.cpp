// Focus notices of a wrapped game: the 3D primary buffer's 100 ms timer
// tells the driver 0 when the game comes to the front and 3 when it leaves,
// on the primary buffer's stream with the game's link; releasing the primary
// buffer tells 3. Measuring and voice-chat programs run no timer.
#include <cstring>

#include "hook/divo_discovery.h"
#include "tests/hook/wrapper_fixture.h"

namespace hooktest {
namespace {

// Fixture for the focus tests. SetUp must run before any test creates a window or a primary
// buffer. Run drives the simulated clock and this thread's messages. Notices decodes the driver
// requests recorded so far.
class FocusTest : public WrapperTest {
 protected:
  void SetUp() override {
    WrapperTest::SetUp();
    AddDirectSoundToList(ds_);
    // The tests' CreateWindowExA calls need this class name, and DefWindowProcA gives those
    // windows default handling.
    WNDCLASSA windowClass{};
    windowClass.lpfnWndProc = DefWindowProcA;
    windowClass.lpszClassName = "FocusTestGame";
    RegisterClassA(&windowClass);
  }
  IDirectSoundBuffer* CreatePrimary(DWORD flags) {
    DSBUFFERDESC d = Description(DSBCAPS_PRIMARYBUFFER | flags, 0, nullptr);
    IDirectSoundBuffer* primary = nullptr;
    // EXPECT rather than ASSERT: on failure the helper still returns, with nullptr, and each
    // caller asserts on that.
    EXPECT_EQ(ds_->CreateSoundBuffer(&d, &primary, nullptr), S_OK);
    return primary;
  }
  // The game's thread runs its message loop for `ms`.
  void Run(int ms) {
    // Steps are 10 ms, so an `ms` that is not a multiple of 10 rounds up: Run(105) takes 11 steps,
    // 110 ms. Messages are drained after each step, so timer messages dispatch as the clock passes
    // them.
    for (int t = 0; t < ms; t += 10) {
      ksim::Advance(std::chrono::milliseconds(10));
      MSG msg;
      while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
    }
  }
  // The notices' values; each carries the game's link.
  std::vector<ULONG> Notices() {
    std::vector<ULONG> values;
    // The requests are never cleared here, so each call returns every notice since the start and
    // the expected vectors grow. Each record is seven ULONGs: the value is word 4, the link is
    // words 5 and 6, and words 1 and 3 are fixed.
    for (const auto& r : divo_.RequestsOfType(3)) {
      EXPECT_EQ(r.size(), 28u);
      ULONG w[7];
      memcpy(w, r.data(), 28);
      EXPECT_EQ(w[1], 2u);
      EXPECT_EQ(w[3], 6u);
      EXPECT_EQ(w[5], divo_.link[0]);
      EXPECT_EQ(w[6], divo_.link[1]);
      values.push_back(w[4]);
    }
    return values;
  }
};

TEST_F(FocusTest, ForegroundChangesReachTheDriverWithinATimerPeriod) {
  IDirectSoundBuffer* primary = CreatePrimary(DSBCAPS_CTRL3D);
  ASSERT_NE(primary, nullptr);
  Run(200);
  EXPECT_TRUE(Notices().empty()) << "no window of ours in front, as at the start";
  HWND window = CreateWindowExA(0, "FocusTestGame", "game", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr, nullptr,
                                nullptr, nullptr);
  SetForegroundWindow(window);
  // 100 ms is one timer period, enough for exactly one tick to see the change.
  Run(100);
  EXPECT_EQ(Notices(), (std::vector<ULONG>{0}));
  EXPECT_TRUE(HookSettings.HasFocus);
  Run(300);
  EXPECT_EQ(Notices(), (std::vector<ULONG>{0})) << "one notice per change";
  DestroyWindow(window);
  Run(100);
  EXPECT_EQ(Notices(), (std::vector<ULONG>{0, 3}));
  window = CreateWindowExA(0, "FocusTestGame", "game", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr, nullptr,
                           nullptr, nullptr);
  SetForegroundWindow(window);
  Run(100);
  EXPECT_EQ(Notices(), (std::vector<ULONG>{0, 3, 0}));
  EXPECT_EQ(primary->Release(), 0u);
  // This is checked straight after Release, with no Run, so the notice is sent during the release
  // itself and not by a later tick.
  EXPECT_EQ(Notices(), (std::vector<ULONG>{0, 3, 0, 3})) << "a released primary buffer says it has gone";
  EXPECT_FALSE(HookSettings.HasFocus);
  Run(200);
  EXPECT_EQ(Notices().size(), 4u) << "its timer went with it";
  DestroyWindow(window);
}

TEST_F(FocusTest, NoTimerWithout3DOrInVoiceChatAndMeasuringPrograms) {
  HWND window = CreateWindowExA(0, "FocusTestGame", "game", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr, nullptr,
                                nullptr, nullptr);
  SetForegroundWindow(window);
  struct Case {
    const char* what;
    DWORD flags;
    bool voip, rmaa;
  };
  const Case cases[] = {
      {"plain primary", 0, false, false},
      {"voice-chat program", DSBCAPS_CTRL3D, true, false},
      {"measuring program", DSBCAPS_CTRL3D, false, true},
  };
  for (const Case& c : cases) {
    HookSettings.VoIPApp = c.voip;
    HookSettings.IsRmaa = c.rmaa;
    IDirectSoundBuffer* primary = CreatePrimary(c.flags);
    ASSERT_NE(primary, nullptr) << c.what;
    Run(200);
    EXPECT_TRUE(Notices().empty()) << c.what;
    primary->Release();
    // Notices reads every recorded request, so clearing them keeps a leftover from one case out of
    // the next.
    divo_.requests.clear();
  }
  DestroyWindow(window);
}

}  // namespace
}  // namespace hooktest
