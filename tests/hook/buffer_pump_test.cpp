// The pump of a wrapped buffer, measured at the fake ring: the bytes the
// driver receives (pre-send, ticks, the end of a one-shot buffer), the
// notification events, the play and write positions, and the silence of a
// game that lost the foreground.
#include <algorithm>

#include "tests/hook/wrapper_fixture.h"

namespace hooktest {
namespace {

bool Fired(HANDLE event) { return WaitForSingleObject(event, 0) == WAIT_OBJECT_0; }

class BufferPumpTest : public WrapperTest {};

TEST_F(BufferPumpTest, OneShotBufferArrivesWholeAfterThePreSendAndStopsItself) {
  // A quarter second of 44.1 kHz 16-bit stereo.
  IDirectSoundBuffer* b = Create(DSBCAPS_GLOBALFOCUS | DSBCAPS_CTRLPOSITIONNOTIFY, 44100, ktest::PcmFormat{.channels = 2, .rate = 44100, .bits = 16});
  const std::vector<BYTE> pattern = Fill(b);
  HANDLE middle = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE end = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE stop = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  IDirectSoundNotify* notify = nullptr;
  ASSERT_EQ(b->QueryInterface(IID_IDirectSoundNotify, reinterpret_cast<void**>(&notify)), S_OK);
  DSBPOSITIONNOTIFY positions[3] = {{22052, middle}, {0, end}, {DSBPN_OFFSETSTOP, stop}};
  ASSERT_EQ(notify->SetNotificationPositions(3, positions), S_OK);
  notify->Release();

  ASSERT_EQ(b->Play(0, 0, 0), S_OK);
  EXPECT_EQ(divo_.Written().size(), 5292u) << "30 ms pre-sent before the first tick";
  EXPECT_EQ(divo_.dmaStarts, 1);
  DWORD play = 0, write = 0;
  b->GetCurrentPosition(&play, &write);
  EXPECT_EQ(play, 5292u);

  int ticks = 0;
  bool middleSeenBeforeEnd = false;
  DWORD status = DSBSTATUS_PLAYING;
  while (status != 0 && ticks < 100) {
    Tick(441);  // 10 ms of the ring played
    ++ticks;
    if (Fired(middle) && !Fired(end)) middleSeenBeforeEnd = true;
    b->GetStatus(&status);
  }
  EXPECT_EQ(ticks, 22) << "38808 bytes after the pre-send in ticks of 1764";
  EXPECT_EQ(divo_.Written(), pattern) << "byte-exact, nothing after the end";
  EXPECT_TRUE(middleSeenBeforeEnd);
  EXPECT_TRUE(Fired(end));
  EXPECT_TRUE(Fired(stop));
  EXPECT_EQ(divo_.dmaStops, 1);
  b->GetCurrentPosition(&play, nullptr);
  EXPECT_EQ(play, 0u) << "back at the start for the next Play";
  Tick(441);
  EXPECT_EQ(divo_.Written().size(), 44100u) << "a stopped buffer sends nothing";
  b->Release();
  CloseHandle(middle);
  CloseHandle(end);
  CloseHandle(stop);
}

TEST_F(BufferPumpTest, LoopingBufferWrapsAndFiresItsEndNotificationEachLap) {
  IDirectSoundBuffer* b = Create(DSBCAPS_GLOBALFOCUS, 4400, ktest::PcmFormat{.channels = 2, .rate = 44100, .bits = 16});  // 25 ms
  const std::vector<BYTE> pattern = Fill(b);
  HANDLE lap = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  IDirectSoundNotify* notify = nullptr;
  b->QueryInterface(IID_IDirectSoundNotify, reinterpret_cast<void**>(&notify));
  DSBPOSITIONNOTIFY position = {0, lap};
  notify->SetNotificationPositions(1, &position);
  notify->Release();
  ASSERT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), S_OK);
  EXPECT_TRUE(divo_.Written().empty()) << "no pre-send for a looping buffer";
  int laps = 0;
  for (int i = 0; i < 25; ++i) {
    Tick(441);
    if (Fired(lap)) ++laps;
  }
  const std::vector<BYTE> written = divo_.Written();
  ASSERT_EQ(written.size(), 25u * 1764u);
  for (size_t i = 0; i < written.size(); ++i) ASSERT_EQ(written[i], pattern[i % pattern.size()]) << i;
  EXPECT_EQ(laps, 10) << "44100 bytes hold ten laps of 4400";
  DWORD status = 0;
  b->GetStatus(&status);
  EXPECT_EQ(status, static_cast<DWORD>(DSBSTATUS_PLAYING | DSBSTATUS_LOOPING));
  // A whole ring offered at once: more than the buffer holds, repeated.
  Tick(2047);
  EXPECT_EQ(divo_.Written().size(), written.size() + 2047u * 4);
  b->Stop();
  b->Release();
  CloseHandle(lap);
}

TEST_F(BufferPumpTest, OneShotShorterThanThePreSendPlaysOnce) {
  IDirectSoundBuffer* b = Create(DSBCAPS_GLOBALFOCUS, 400, ktest::PcmFormat{.channels = 2, .rate = 44100, .bits = 16});
  const std::vector<BYTE> pattern = Fill(b);
  ASSERT_EQ(b->Play(0, 0, 0), S_OK);
  Tick(441);
  Tick(441);
  EXPECT_EQ(divo_.Written(), pattern);
  DWORD status = 1;
  b->GetStatus(&status);
  EXPECT_EQ(status, 0u);
  b->Release();
}

// A position set past the end plays nothing, yet the buffer does not hang
// there: a one-shot buffer stops at the next tick, a looping one wraps.
TEST_F(BufferPumpTest, APositionPastTheEndStopsOrWraps) {
  for (const DWORD flags : {0ul, static_cast<unsigned long>(DSBPLAY_LOOPING)}) {
    SCOPED_TRACE(flags);
    const size_t before = divo_.Written().size();
    IDirectSoundBuffer* b = Create(DSBCAPS_GLOBALFOCUS, 400, ktest::PcmFormat{.channels = 2, .rate = 44100, .bits = 16});
    const std::vector<BYTE> pattern = Fill(b);
    ASSERT_EQ(b->SetCurrentPosition(408), S_OK);
    ASSERT_EQ(b->Play(0, 0, flags), S_OK);
    Tick(441);
    DWORD status = 0;
    b->GetStatus(&status);
    if (flags == 0) {
      EXPECT_EQ(status, 0u);
      EXPECT_EQ(divo_.Written().size(), before);
    } else {
      // Wrapped to 8: the buffer plays on from there.
      Tick(441);
      const std::vector<BYTE> written = divo_.Written();
      ASSERT_GE(written.size(), before + 392);
      for (size_t i = 0; i < 392; ++i) ASSERT_EQ(written[before + i], pattern[8 + i]) << i;
    }
    b->Stop();
    b->Release();
  }
}

TEST_F(BufferPumpTest, WriteCursorRunsThirtyMillisecondsAndABlockAhead) {
  IDirectSoundBuffer* b = Create(0, 96000, ktest::PcmFormat{.channels = 2, .rate = 48000, .bits = 16});
  DWORD play = 1, write = 0;
  ASSERT_EQ(b->GetCurrentPosition(&play, &write), S_OK);
  EXPECT_EQ(play, 0u);
  EXPECT_EQ(write, 5764u);
  ASSERT_EQ(b->SetCurrentPosition(95999), S_OK);
  b->GetCurrentPosition(&play, &write);
  EXPECT_EQ(play, 95996u) << "rounded down to a block";
  EXPECT_EQ(write, (95996u + 5760u + 4u) % 96000u);
  b->Release();
}

TEST_F(BufferPumpTest, FocusLossSilencesWithinATickAndThePositionGoesOn) {
  WNDCLASSA windowClass{};
  windowClass.lpfnWndProc = DefWindowProcA;
  windowClass.lpszClassName = "HookTestGame";
  RegisterClassA(&windowClass);
  HWND window = CreateWindowExA(0, "HookTestGame", "game", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr,
                                nullptr, nullptr, nullptr);
  ASSERT_NE(window, nullptr);
  SetForegroundWindow(window);
  IDirectSoundBuffer* b = Create(0, 17640, ktest::PcmFormat{.channels = 2, .rate = 44100, .bits = 16});  // no global focus
  const std::vector<BYTE> pattern = Fill(b);
  ASSERT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), S_OK);
  Tick(441);
  Tick(441);
  DestroyWindow(window);  // the game's window is gone: another program has the foreground
  Tick(441);
  Tick(441);
  const std::vector<BYTE> written = divo_.Written();
  ASSERT_EQ(written.size(), 4u * 1764u);
  EXPECT_TRUE(std::equal(written.begin(), written.begin() + 3528, pattern.begin())) << "audible while in front";
  EXPECT_TRUE(std::all_of(written.begin() + 3528, written.end(), [](BYTE v) { return v == 0; })) << "silent after";
  DWORD play = 0;
  b->GetCurrentPosition(&play, nullptr);
  EXPECT_EQ(play, 4u * 1764u) << "the position still advances";
  b->Stop();
  b->Release();
}

TEST_F(BufferPumpTest, DebugDumpKeepsTheGamesBytesEvenWhenSilenced) {
  ASSERT_TRUE(CreateDirectoryA("C:\\HookDump", nullptr));
  HookSettings.DumpOSCPCM = true;
  strcpy(HookSettings.LogFilePrefix, "C:\\HookDump");
  IDirectSoundBuffer* b = Create(0, 8820, ktest::PcmFormat{.channels = 2, .rate = 44100, .bits = 16});  // no foreground window: silent
  const std::vector<BYTE> pattern = Fill(b);
  ASSERT_EQ(b->Play(0, 0, 0), S_OK);
  for (int i = 0; i < 4; ++i) Tick(441);
  const std::vector<BYTE> written = divo_.Written();
  EXPECT_EQ(written.size(), pattern.size());
  EXPECT_TRUE(std::all_of(written.begin() + 5292, written.end(), [](BYTE v) { return v == 0; }));
  b->Release();
  WIN32_FIND_DATAA found{};
  HANDLE search = FindFirstFileA("C:\\HookDump\\DumpOSC_*_44100_2_16.pcm", &found);
  ASSERT_NE(search, INVALID_HANDLE_VALUE);
  FindClose(search);
  const std::string name = std::string("C:\\HookDump\\") + found.cFileName;
  HANDLE in = CreateFileA(name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(in, INVALID_HANDLE_VALUE);
  std::vector<BYTE> dumped(20000);
  DWORD got = 0;
  ReadFile(in, dumped.data(), static_cast<DWORD>(dumped.size()), &got, nullptr);
  CloseHandle(in);
  dumped.resize(got);
  EXPECT_EQ(dumped, std::vector<BYTE>(pattern.begin() + 5292, pattern.end())) << "what the ticks read";
  DeleteFileA(name.c_str());
  RemoveDirectoryA("C:\\HookDump");
}

}  // namespace
}  // namespace hooktest
