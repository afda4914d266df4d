// The measuring program's wave handles on DIVO rings: which opens are
// replaced, the bytes that reach the render ring (pre-send, multi-header
// streams, silence tail), the completion messages in order, reset, close,
// calls on foreign handles, and recording from the capture ring.
#include <gtest/gtest.h>
#include <ksim/clock.h>
#include <ksmedia.h>
#include <mmreg.h>
#include <mmsystem.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "hook/hook_entry.h"
#include "hook/hook_settings.h"
#include "hook/my_direct_sound.h"
#include "hook/wave_api_replacements.h"
#include "tests/hook/fake_divo.h"
#include "tests/hook/wrapper_fixture.h"
#include "tests/support/win32_fixture.h"

namespace hooktest {
namespace {

// The fake DIVO state FindFake builds devices on. While it is null, FindFake reports that no
// device exists and the open is refused.
FakeDivoState* g_State = nullptr;
// Records the direction of the last lookup, so a test can check that waveIn opens ask for a
// capture device.
bool g_AskedWaveOut = false;
IDivoDevice* FindFake(UINT, bool waveOut) {
  g_AskedWaveOut = waveOut;
  return g_State != nullptr ? new FakeDevice(g_State) : nullptr;
}

// One posted wave message: its id, the handle carried in wParam, and the header carried in lParam
// (0 for open and close).
struct Message {
  UINT id;
  WPARAM handle;
  LPARAM header;
  bool operator==(const Message& o) const { return id == o.id && handle == o.handle && header == o.header; }
};

// A header over its own counting pattern, different for each `seed`.
struct Header {
  // The value is seed*37 + 1 + (i*7) % 251, truncated to a byte. For seed 1, byte 0 is 38 and byte
  // 1 is 45. hdr.lpData points into this object's own vector, so a copy of a Header would still
  // point at the original's bytes.
  Header(DWORD bytes, int seed) : data(bytes) {
    for (DWORD i = 0; i < bytes; ++i) data[i] = static_cast<BYTE>(seed * 37 + 1 + (i * 7) % 251);
    hdr.lpData = reinterpret_cast<LPSTR>(data.data());
    hdr.dwBufferLength = bytes;
  }
  std::vector<BYTE> data;
  WAVEHDR hdr{};
};

class WaveApiTest : public ktest::Win32Test {
 protected:
  void SetUp() override {
    Win32Test::SetUp();
    InitWrapperLock();
    ResetHookProcessState();
    // Marks the process as the measuring program, without which no open is replaced.
    HookSettings.IsRmaa = true;
    g_State = &divo_;
    // The window receives the CALLBACK_WINDOW messages. RegisterClassA's result is not checked, so
    // a class left by an earlier test still serves CreateWindowExA.
    WNDCLASSA windowClass{};
    windowClass.lpfnWndProc = DefWindowProcA;
    windowClass.lpszClassName = "WaveTestMeter";
    RegisterClassA(&windowClass);
    window_ = CreateWindowExA(0, "WaveTestMeter", "meter", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr, nullptr,
                              nullptr, nullptr);
    ASSERT_NE(window_, nullptr);
  }
  void TearDown() override {
    // Handles are freed first. The simulated clock then runs until idle so pending pump work
    // finishes before the window goes and the DIVO object count is checked.
    FreeAllHookedWaveOut();
    FreeAllHookedWaveIn();
    ksim::RunUntilIdle();
    DestroyWindow(window_);
    EXPECT_EQ(divo_.livingObjects, 0) << "a DIVO object was left";
    g_State = nullptr;
    ResetHookProcessState();
    Win32Test::TearDown();
  }
  // Opens on WAVE_MAPPER with a window callback and instance data 7, and expects the open to be
  // replaced.
  HWAVEOUT OpenOut(WAVEFORMATEX format) {
    HWAVEOUT h = nullptr;
    EXPECT_EQ(hookedWaveOutOpen(CALLBACK_WINDOW, WAVE_MAPPER, &h, &format, reinterpret_cast<DWORD_PTR>(window_), 7,
                                &FindFake),
              MMSYSERR_NOERROR);
    return h;
  }
  HWAVEIN OpenIn(WAVEFORMATEX format) {
    HWAVEIN h = nullptr;
    EXPECT_EQ(hookedWaveInOpen(CALLBACK_WINDOW, 0, &h, &format, reinterpret_cast<DWORD_PTR>(window_), 7, &FindFake),
              MMSYSERR_NOERROR);
    return h;
  }
  // The wave messages posted so far, in order.
  std::vector<Message> Messages() {
    std::vector<Message> out;
    MSG msg;
    // The range MM_WOM_OPEN to MM_WIM_DATA covers the open, close and done messages of both
    // directions. PM_REMOVE makes each call return only the messages posted since the last call.
    while (PeekMessageA(&msg, window_, MM_WOM_OPEN, MM_WIM_DATA, PM_REMOVE)) {
      out.push_back({msg.message, msg.wParam, msg.lParam});
    }
    return out;
  }
  // The ring takes `frames` and the pump runs for `ms`.
  void Play(ULONG frames, int ms = 5) {
    // The fake ring takes `frames` frames before the simulated clock moves, so the pump sees free
    // room when it runs.
    divo_.Consume(frames);
    ksim::Advance(std::chrono::milliseconds(ms));
  }
  static WPARAM W(const void* h) { return reinterpret_cast<WPARAM>(h); }
  static LPARAM L(const WAVEHDR* h) { return reinterpret_cast<LPARAM>(h); }

  FakeDivoState divo_;
  HWND window_ = nullptr;
};

TEST_F(WaveApiTest, OnlyWindowCallbackPcmOpensOfTheMeasuringProgramAreReplaced) {
  // WAVEFORMATEXTENSIBLE is 40 bytes. Three WAVEFORMATEX structures give 54 bytes of room.
  WAVEFORMATEX ext[3]{};  // room for WAVEFORMATEXTENSIBLE
  auto extensible = [&](const GUID& sub) {
    std::memset(ext, 0, sizeof(ext));
    ext[0] = ktest::PcmFormat{.channels = 2, .rate = 48000, .bits = 16};
    ext[0].wFormatTag = WAVE_FORMAT_EXTENSIBLE;
    // Sets cbSize to 22 extra bytes past WAVEFORMATEX. SubFormat sits at offset 24, after the
    // 18-byte header, the 2-byte Samples union and the 4-byte channel mask.
    ext[0].cbSize = 22;
    std::memcpy(reinterpret_cast<BYTE*>(ext) + 24, &sub, sizeof(GUID));
    return ext;
  };
  WAVEFORMATEX pcm = ktest::PcmFormat{.channels = 2, .rate = 48000, .bits = 16}, eight = ktest::PcmFormat{.channels = 2, .rate = 48000, .bits = 8}, huge = ktest::PcmFormat{.channels = 2, .rate = 4000000000u, .bits = 16};
  WAVEFORMATEX floats = ktest::PcmFormat{.channels = 2, .rate = 48000, .bits = 32};
  // 3 is WAVE_FORMAT_IEEE_FLOAT.
  floats.wFormatTag = 3;
  WAVEFORMATEX noChannels = pcm, twelveBits = pcm;
  noChannels.nChannels = 0;
  twelveBits.wBitsPerSample = 12;
  struct Case {
    const char* name;
    DWORD flags;
    const WAVEFORMATEX* format;
    bool waveOut;
    bool replaced;
  };
  // Replaced opens use a window callback and no format query. They also have a PCM or
  // extensible-PCM format with at least one channel and whole-byte samples. 8 bits are refused for
  // output but accepted for input. A very high rate is still accepted at open.
  const Case cases[] = {
      {"window callback", CALLBACK_WINDOW, &pcm, true, true},
      {"function callback", CALLBACK_FUNCTION, &pcm, true, false},
      {"format query", CALLBACK_WINDOW | WAVE_FORMAT_QUERY, &pcm, true, false},
      {"8-bit out", CALLBACK_WINDOW, &eight, true, false},
      {"8-bit in", CALLBACK_WINDOW, &eight, false, true},
      {"no format", CALLBACK_WINDOW, nullptr, true, false},
      {"float", CALLBACK_WINDOW, &floats, true, false},
      {"rate past the device's (its driver answers at prepare)", CALLBACK_WINDOW, &huge, true, true},
      {"no channels", CALLBACK_WINDOW, &noChannels, true, false},
      {"bits not whole bytes", CALLBACK_WINDOW, &twelveBits, true, false},
      {"extensible PCM", CALLBACK_WINDOW, extensible(KSDATAFORMAT_SUBTYPE_PCM), true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    void* handle = nullptr;
    const MMRESULT r =
        c.waveOut ? hookedWaveOutOpen(c.flags, 0, reinterpret_cast<HWAVEOUT*>(&handle), c.format,
                                      reinterpret_cast<DWORD_PTR>(window_), 0, &FindFake)
                  : hookedWaveInOpen(c.flags, 0, reinterpret_cast<HWAVEIN*>(&handle), c.format,
                                     reinterpret_cast<DWORD_PTR>(window_), 0, &FindFake);
    EXPECT_EQ(r == MMSYSERR_NOERROR, c.replaced);
    // A refused open must leave the out handle null.
    if (r != MMSYSERR_NOERROR) {
      EXPECT_EQ(handle, nullptr);
      continue;
    }
    EXPECT_EQ(g_AskedWaveOut, c.waveOut);
    // The open posts MM_WOM_OPEN or MM_WIM_OPEN, with the handle in wParam and 0 in lParam. The
    // close posts the matching close message in the same form.
    EXPECT_EQ(Messages(), (std::vector<Message>{{static_cast<UINT>(c.waveOut ? MM_WOM_OPEN : MM_WIM_OPEN), W(handle), 0}}));
    EXPECT_EQ(c.waveOut ? hookedWaveOutClose(static_cast<HWAVEOUT>(handle))
                        : hookedWaveInClose(static_cast<HWAVEIN>(handle)),
              MMSYSERR_NOERROR);
    EXPECT_EQ(Messages(), (std::vector<Message>{{static_cast<UINT>(c.waveOut ? MM_WOM_CLOSE : MM_WIM_CLOSE), W(handle), 0}}));
  }
  // No device, or a device that gives no connection: Windows opens it.
  HWAVEOUT h = nullptr;
  // No device at all refuses the open. The refused connection below refuses it too, and the device
  // found for it must still be released.
  g_State = nullptr;
  EXPECT_NE(hookedWaveOutOpen(CALLBACK_WINDOW, 0, &h, &pcm, 0, 0, &FindFake), MMSYSERR_NOERROR);
  g_State = &divo_;
  divo_.refuseConnection = true;
  EXPECT_NE(hookedWaveOutOpen(CALLBACK_WINDOW, 0, &h, &pcm, 0, 0, &FindFake), MMSYSERR_NOERROR);
  EXPECT_EQ(h, nullptr);
  EXPECT_EQ(divo_.livingObjects, 0);
}

TEST_F(WaveApiTest, OneSecondHeaderPreSendsThirtyMillisecondsAndEndsWithThatMuchSilence) {
  // At 48000 Hz with 2 channels of 16 bits, a frame is 4 bytes and one second is 192000 bytes.
  HWAVEOUT h = OpenOut(ktest::PcmFormat{.channels = 2, .rate = 48000, .bits = 16});
  Header one(192000, 1);
  ASSERT_EQ(hookedWaveOutPrepareHeader(h, &one.hdr), MMSYSERR_NOERROR);
  EXPECT_EQ(one.hdr.dwFlags, static_cast<DWORD>(WHDR_PREPARED));
  // Prepare sends one setup request of type 256. Its second and third words carry the channels (2)
  // and bits (16). Its fourth word carries 6, which the message below describes as the primary and
  // the measuring program.
  const auto setups = divo_.RequestsOfType(256);
  ASSERT_EQ(setups.size(), 1u);
  ULONG w[7];
  std::memcpy(w, setups[0].data(), 28);
  EXPECT_EQ(w[1], 2u);
  EXPECT_EQ(w[2], 16u);
  EXPECT_EQ(w[3], 6u) << "primary and measuring program";
  // The ring asks for 2048 frames and is opened for render (direction 1) with 4-byte frames.
  EXPECT_EQ(divo_.askedFrames, 2048u);
  EXPECT_EQ(divo_.lastDirection, 1u);
  EXPECT_EQ(divo_.format.BlockAlign, 4u);

  ASSERT_EQ(hookedWaveOutWrite(h, &one.hdr), MMSYSERR_NOERROR);
  // Write pre-sends 30 ms at once: 48000 × 0.03 = 1440 frames × 4 = 5760 bytes. It also starts the
  // DMA exactly once.
  ASSERT_EQ(divo_.Written().size(), 5760u);
  EXPECT_EQ(divo_.dmaStarts, 1);
  // Unprepare is refused while the header is still queued.
  EXPECT_EQ(hookedWaveOutUnprepareHeader(h, &one.hdr), static_cast<MMRESULT>(WAVERR_STILLPLAYING));

  // Each tick frees 2047 frames (8188 bytes). Sixty ticks give 491280 bytes, well over the 197760
  // needed.
  for (int tick = 0; tick < 60 && (one.hdr.dwFlags & WHDR_DONE) == 0; ++tick) Play(2047);
  ASSERT_NE(one.hdr.dwFlags & WHDR_DONE, 0u);
  const std::vector<BYTE> written = divo_.Written();
  // After the header's 192000 bytes the ring gets 5760 zero bytes, the same 30 ms as the pre-send.
  ASSERT_EQ(written.size(), 192000u + 5760u);
  EXPECT_TRUE(std::equal(one.data.begin(), one.data.end(), written.begin())) << "the stream as the program gave it";
  EXPECT_TRUE(std::all_of(written.begin() + 192000, written.end(), [](BYTE v) { return v == 0; }));

  // The done message is posted later than the WHDR_DONE flag, so the clock runs on before the
  // messages are read.
  ksim::Advance(std::chrono::milliseconds(40));
  EXPECT_EQ(Messages(), (std::vector<Message>{{MM_WOM_OPEN, W(h), 0}, {MM_WOM_DONE, W(h), L(&one.hdr)}}));
  EXPECT_EQ(hookedWaveOutUnprepareHeader(h, &one.hdr), MMSYSERR_NOERROR);
  EXPECT_EQ(one.hdr.dwFlags, 0u);
  EXPECT_EQ(divo_.dmaStops, 1) << "the last header unprepared stops the ring";
  EXPECT_EQ(hookedWaveOutClose(h), MMSYSERR_NOERROR);
  EXPECT_EQ(Messages(), (std::vector<Message>{{MM_WOM_CLOSE, W(h), 0}}));
}

TEST_F(WaveApiTest, MultiHeaderStreamReachesTheRingByteExactWithDoneMessagesInOrder) {
  // At 44100 Hz a 30 ms pre-send is 1323 frames × 4 = 5292 bytes. Each header of 8820 bytes is 100
  // ms, and c (4400 bytes) is 1100 whole frames.
  HWAVEOUT h = OpenOut(ktest::PcmFormat{.channels = 2, .rate = 44100, .bits = 16});
  Messages();
  Header a(8820, 1), b(8820, 2), c(4400, 3), d(8820, 4);
  for (Header* x : {&a, &b, &c}) ASSERT_EQ(hookedWaveOutPrepareHeader(h, &x->hdr), MMSYSERR_NOERROR);
  for (Header* x : {&a, &b, &c}) ASSERT_EQ(hookedWaveOutWrite(h, &x->hdr), MMSYSERR_NOERROR);
  EXPECT_EQ(divo_.Written().size(), 5292u) << "44100 Hz: 30 ms of 4-byte frames";
  // Play(441) frees 10 ms of frames per tick.
  for (int tick = 0; tick < 40 && (c.hdr.dwFlags & WHDR_DONE) == 0; ++tick) Play(441);
  // A header written after the queue drained restarts the pump.
  ASSERT_EQ(hookedWaveOutPrepareHeader(h, &d.hdr), MMSYSERR_NOERROR);
  // The 50 ms gap lets the queue sit empty before d is written.
  ksim::Advance(std::chrono::milliseconds(50));
  ASSERT_EQ(hookedWaveOutWrite(h, &d.hdr), MMSYSERR_NOERROR);
  for (int tick = 0; tick < 40 && (d.hdr.dwFlags & WHDR_DONE) == 0; ++tick) Play(441);
  ksim::Advance(std::chrono::milliseconds(40));

  std::vector<BYTE> expected;
  for (Header* x : {&a, &b, &c, &d}) expected.insert(expected.end(), x->data.begin(), x->data.end());
  // The ring must hold exactly the four headers back to back, with no byte repeated after the
  // pre-send.
  EXPECT_EQ(divo_.Written(), expected) << "the pre-sent bytes are skipped in the first header only";
  EXPECT_EQ(Messages(), (std::vector<Message>{{MM_WOM_DONE, W(h), L(&a.hdr)},
                                              {MM_WOM_DONE, W(h), L(&b.hdr)},
                                              {MM_WOM_DONE, W(h), L(&c.hdr)},
                                              {MM_WOM_DONE, W(h), L(&d.hdr)}}));
  EXPECT_EQ(hookedWaveOutClose(h), MMSYSERR_NOERROR);
}

TEST_F(WaveApiTest, ResetReturnsEveryPendingHeaderInOrderAndTheRingRunsOn) {
  HWAVEOUT h = OpenOut(ktest::PcmFormat{.channels = 2, .rate = 48000, .bits = 16});
  Messages();
  // Each header is 19200 bytes, 100 ms at 48000 Hz stereo 16-bit. Play(480) below frees only 10
  // ms, so both headers are still pending at the reset.
  Header a(19200, 1), b(19200, 2);
  for (Header* x : {&a, &b}) ASSERT_EQ(hookedWaveOutPrepareHeader(h, &x->hdr), MMSYSERR_NOERROR);
  for (Header* x : {&a, &b}) ASSERT_EQ(hookedWaveOutWrite(h, &x->hdr), MMSYSERR_NOERROR);
  Play(480);
  // Reset marks every pending header done and posts MM_WOM_DONE for each in queue order, but
  // leaves the DMA running.
  ASSERT_EQ(hookedWaveOutReset(h), MMSYSERR_NOERROR);
  EXPECT_NE(a.hdr.dwFlags & WHDR_DONE, 0u);
  EXPECT_NE(b.hdr.dwFlags & WHDR_DONE, 0u);
  EXPECT_EQ(Messages(), (std::vector<Message>{{MM_WOM_DONE, W(h), L(&a.hdr)}, {MM_WOM_DONE, W(h), L(&b.hdr)}}));
  EXPECT_EQ(divo_.dmaStops, 0);
  const size_t before = divo_.Written().size();
  Play(2000, 20);
  EXPECT_EQ(divo_.Written().size(), before) << "nothing pending after a reset";
  EXPECT_TRUE(Messages().empty());
  EXPECT_EQ(hookedWaveOutUnprepareHeader(h, &a.hdr), MMSYSERR_NOERROR);
  EXPECT_EQ(hookedWaveOutUnprepareHeader(h, &b.hdr), MMSYSERR_NOERROR);
  // Unpreparing the last prepared header stops the ring, once.
  EXPECT_EQ(divo_.dmaStops, 1);
  EXPECT_EQ(hookedWaveOutClose(h), MMSYSERR_NOERROR);
}

TEST_F(WaveApiTest, CallsOnForeignHandlesAndBadHeadersAreRefusedWithoutHarm) {
  HWAVEOUT h = OpenOut(ktest::PcmFormat{.channels = 2, .rate = 48000, .bits = 16});
  Header a(4800, 1), stray(4800, 2);
  int local = 0;
  // The address of a local int was never issued by the hook, so every call on it must fail with
  // MMSYSERR_INVALHANDLE and touch nothing.
  auto* foreign = reinterpret_cast<HWAVEOUT>(&local);
  auto* foreignIn = reinterpret_cast<HWAVEIN>(&local);
  EXPECT_EQ(hookedWaveOutPrepareHeader(foreign, &a.hdr), MMSYSERR_INVALHANDLE);
  EXPECT_EQ(hookedWaveOutWrite(foreign, &a.hdr), MMSYSERR_INVALHANDLE);
  EXPECT_EQ(hookedWaveOutUnprepareHeader(foreign, &a.hdr), MMSYSERR_INVALHANDLE);
  EXPECT_EQ(hookedWaveOutReset(foreign), MMSYSERR_INVALHANDLE);
  EXPECT_EQ(hookedWaveOutClose(foreign), MMSYSERR_INVALHANDLE);
  // A waveOut handle is foreign to the waveIn calls.
  EXPECT_EQ(hookedWaveInClose(reinterpret_cast<HWAVEIN>(h)), MMSYSERR_INVALHANDLE) << "a waveOut handle";
  EXPECT_EQ(hookedWaveInStart(foreignIn), MMSYSERR_INVALHANDLE);
  MMTIME t{};
  EXPECT_EQ(hookedWaveInGetPosition(foreignIn, &t), MMSYSERR_INVALHANDLE);

  // The ring is created by the first prepare, so a write before it fails with MMSYSERR_NOMEM.
  EXPECT_EQ(hookedWaveOutWrite(h, &a.hdr), MMSYSERR_NOMEM) << "no ring before the first prepare";
  ASSERT_EQ(hookedWaveOutPrepareHeader(h, &a.hdr), MMSYSERR_NOERROR);
  EXPECT_EQ(hookedWaveOutPrepareHeader(h, &a.hdr), MMSYSERR_NOERROR) << "already prepared";
  // A header that was never prepared is refused by write but accepted by unprepare, and neither
  // call sends any byte to the ring.
  EXPECT_EQ(hookedWaveOutWrite(h, &stray.hdr), static_cast<MMRESULT>(WAVERR_UNPREPARED));
  EXPECT_EQ(hookedWaveOutUnprepareHeader(h, &stray.hdr), MMSYSERR_NOERROR) << "never prepared";
  EXPECT_EQ(hookedWaveOutWrite(h, nullptr), static_cast<MMRESULT>(MMSYSERR_INVALPARAM));
  EXPECT_EQ(divo_.Written().size(), 0u);

  WAVEHDR shortHeader{};
  // CheckWaveHeader refuses a size one byte short of WAVEHDR, a nonzero length with null data, and
  // a null header.
  EXPECT_EQ(CheckWaveHeader(&shortHeader, sizeof(WAVEHDR) - 1), static_cast<MMRESULT>(MMSYSERR_INVALPARAM));
  shortHeader.dwBufferLength = 10;
  EXPECT_EQ(CheckWaveHeader(&shortHeader, sizeof(WAVEHDR)), static_cast<MMRESULT>(MMSYSERR_INVALPARAM));
  EXPECT_EQ(CheckWaveHeader(nullptr, sizeof(WAVEHDR)), static_cast<MMRESULT>(MMSYSERR_INVALPARAM));

  // A header moved to a second handle leaves the first one's queue.
  HWAVEOUT second = OpenOut(ktest::PcmFormat{.channels = 2, .rate = 48000, .bits = 16});
  ASSERT_EQ(hookedWaveOutWrite(h, &a.hdr), MMSYSERR_NOERROR);
  // Clearing the flag lets the same header be prepared on second, which takes it out of h's queue.
  // That leaves h with no header, so its ring stops.
  a.hdr.dwFlags &= ~WHDR_PREPARED;
  ASSERT_EQ(hookedWaveOutPrepareHeader(second, &a.hdr), MMSYSERR_NOERROR);
  EXPECT_EQ(hookedWaveOutWrite(h, &a.hdr), static_cast<MMRESULT>(WAVERR_UNPREPARED));
  EXPECT_EQ(divo_.dmaStops, 1) << "the first handle's ring stopped";
  // h no longer owns the header, so unprepare succeeds without clearing WHDR_PREPARED.
  EXPECT_EQ(hookedWaveOutUnprepareHeader(h, &a.hdr), MMSYSERR_NOERROR) << "not this handle's header";
  EXPECT_NE(a.hdr.dwFlags & WHDR_PREPARED, 0u) << "still queued on the second handle";

  // An empty header is returned at once.
  Header empty(0, 3);
  // A zero-length header with null data is accepted by prepare and write and completes without
  // playing.
  empty.hdr.lpData = nullptr;
  ASSERT_EQ(hookedWaveOutPrepareHeader(second, &empty.hdr), MMSYSERR_NOERROR);
  ASSERT_EQ(hookedWaveOutWrite(second, &empty.hdr), MMSYSERR_NOERROR);
  ASSERT_EQ(hookedWaveOutWrite(second, &a.hdr), MMSYSERR_NOERROR);
  for (int tick = 0; tick < 10 && (empty.hdr.dwFlags & WHDR_DONE) == 0; ++tick) Play(2047);
  EXPECT_NE(empty.hdr.dwFlags & WHDR_DONE, 0u);
  EXPECT_NE(a.hdr.dwFlags & WHDR_DONE, 0u);
  EXPECT_EQ(hookedWaveOutClose(second), MMSYSERR_NOERROR);
  EXPECT_EQ(hookedWaveOutClose(h), MMSYSERR_NOERROR);
  // The first close removed the handle, so the second close does not recognise it.
  EXPECT_EQ(hookedWaveOutClose(h), MMSYSERR_INVALHANDLE) << "closed twice";
}

TEST_F(WaveApiTest, RecordingFillsHeadersFromTheCaptureRingInOrder) {
  HWAVEIN h = OpenIn(ktest::PcmFormat{.channels = 2, .rate = 48000, .bits = 16});
  Messages();
  // The captured bytes follow 3 + (i × 11) % 241, so any misordering shows up in the comparison
  // below.
  divo_.captured.resize(20000);
  for (size_t i = 0; i < divo_.captured.size(); ++i) divo_.captured[i] = static_cast<BYTE>(3 + i * 11 % 241);
  // Each header is 3840 bytes, 20 ms at 48000 Hz stereo 16-bit.
  Header a(3840, 0), b(3840, 0), c(3840, 0);
  for (Header* x : {&a, &b, &c}) ASSERT_EQ(hookedWaveInPrepareHeader(h, &x->hdr), MMSYSERR_NOERROR);
  // The ring is opened for capture (direction 0) at prepare.
  EXPECT_EQ(divo_.lastDirection, 0u);
  EXPECT_EQ(hookedWaveInStart(h), MMSYSERR_NOERROR);
  EXPECT_EQ(hookedWaveInAddBuffer(h, &a.hdr), MMSYSERR_NOERROR);
  EXPECT_EQ(hookedWaveInAddBuffer(h, &b.hdr), MMSYSERR_NOERROR);
  // Started before any buffer was added: the buffers added later are still
  // filled, and a reset returns them.
  ksim::Advance(std::chrono::milliseconds(10));
  // No capture frames were made available yet, so the reset returns a and b empty.
  ASSERT_EQ(hookedWaveInReset(h), MMSYSERR_NOERROR);
  EXPECT_EQ(Messages(), (std::vector<Message>{{MM_WIM_DATA, W(h), L(&a.hdr)}, {MM_WIM_DATA, W(h), L(&b.hdr)}}));
  EXPECT_EQ(a.hdr.dwBytesRecorded, 0u);

  for (Header* x : {&a, &b, &c}) ASSERT_EQ(hookedWaveInAddBuffer(h, &x->hdr), MMSYSERR_NOERROR);
  ASSERT_EQ(hookedWaveInStart(h), MMSYSERR_NOERROR);
  // 600 frames × 4 bytes = 2400 bytes go into a, which still has room for 1440.
  Play(600);  // 2400 bytes waiting
  EXPECT_EQ(a.hdr.dwBytesRecorded, 2400u);
  // 100 more frames (400 bytes) wait in the ring unread. The position counts them with what is
  // already recorded.
  divo_.Consume(100);
  MMTIME t{};
  ASSERT_EQ(hookedWaveInGetPosition(h, &t), MMSYSERR_NOERROR);
  EXPECT_EQ(t.wType, static_cast<UINT>(TIME_BYTES));
  EXPECT_EQ(t.u.cb, 2400u + 400u) << "recorded plus waiting in the ring";
  for (int tick = 0; tick < 10 && (b.hdr.dwFlags & WHDR_DONE) == 0; ++tick) Play(600);
  // a and b are full, and together they equal the first 7680 captured bytes.
  EXPECT_EQ(a.hdr.dwBytesRecorded, 3840u);
  EXPECT_EQ(b.hdr.dwBytesRecorded, 3840u);
  std::vector<BYTE> got(a.data);
  got.insert(got.end(), b.data.begin(), b.data.end());
  EXPECT_TRUE(std::equal(got.begin(), got.end(), divo_.captured.begin())) << "the capture stream, byte-exact";
  const size_t inC = c.hdr.dwBytesRecorded;
  // c is only partly filled when b completes. The reset returns it in order after a and b.
  EXPECT_LT(inC, 3840u);
  ASSERT_EQ(hookedWaveInReset(h), MMSYSERR_NOERROR);
  EXPECT_EQ(Messages(), (std::vector<Message>{{MM_WIM_DATA, W(h), L(&a.hdr)},
                                              {MM_WIM_DATA, W(h), L(&b.hdr)},
                                              {MM_WIM_DATA, W(h), L(&c.hdr)}}));
  EXPECT_EQ(hookedWaveInUnprepareHeader(h, &a.hdr), MMSYSERR_NOERROR);
  EXPECT_EQ(hookedWaveInClose(h), MMSYSERR_NOERROR);
  EXPECT_EQ(Messages(), (std::vector<Message>{{MM_WIM_CLOSE, W(h), 0}}));
}

// A prepare that takes a waveIn handle's only queued header ends that
// handle's capture and releases its ring, connection and device; the handle
// then answers "no connection" and its close releases nothing twice. A
// handle that keeps another header keeps all of it.
TEST_F(WaveApiTest, APrepareThatTakesAWaveInHandlesOnlyHeaderEndsItsCapture) {
  // A handle with no connection left answers MMSYSERR_NODRIVER to start, add-buffer, position and
  // prepare.
  const WAVEFORMATEX format = ktest::PcmFormat{.channels = 2, .rate = 48000, .bits = 16};
  divo_.captured.resize(20000);
  HWAVEIN first = OpenIn(format);
  HWAVEIN second = OpenIn(format);
  Header a(3840, 0), b(3840, 1);
  ASSERT_EQ(hookedWaveInPrepareHeader(first, &a.hdr), MMSYSERR_NOERROR);
  ASSERT_EQ(hookedWaveInPrepareHeader(first, &b.hdr), MMSYSERR_NOERROR);
  ASSERT_EQ(hookedWaveInAddBuffer(first, &a.hdr), MMSYSERR_NOERROR);
  ASSERT_EQ(hookedWaveInStart(first), MMSYSERR_NOERROR);
  Play(200);
  // The count of live DIVO objects after both opens and the first handle's prepares and start,
  // used as the baseline for the moves below.
  const int living = divo_.livingObjects;

  // b moves: the first handle keeps a, its connection and its ring.
  b.hdr.dwFlags &= ~WHDR_PREPARED;
  ASSERT_EQ(hookedWaveInPrepareHeader(second, &b.hdr), MMSYSERR_NOERROR);
  // Preparing on second creates second's ring. The first handle still has a, so it keeps
  // everything and still starts.
  EXPECT_EQ(divo_.livingObjects, living + 1) << "the second handle's ring";
  EXPECT_EQ(hookedWaveInStart(first), MMSYSERR_NOERROR);

  // a moves: the first handle has nothing left and gives up its ring, connection and device.
  a.hdr.dwFlags &= ~WHDR_PREPARED;
  const int stops = divo_.dmaStops;
  ASSERT_EQ(hookedWaveInPrepareHeader(second, &a.hdr), MMSYSERR_NOERROR);
  EXPECT_EQ(divo_.dmaStops, stops + 1);
  // The first handle's ring, connection and device go: 3 objects. Its capture DMA stops once.
  EXPECT_EQ(divo_.livingObjects, living + 1 - 3);
  EXPECT_EQ(hookedWaveInStart(first), MMSYSERR_NODRIVER);
  EXPECT_EQ(hookedWaveInAddBuffer(first, &a.hdr), MMSYSERR_NODRIVER);
  MMTIME t{};
  EXPECT_EQ(hookedWaveInGetPosition(first, &t), MMSYSERR_NODRIVER);
  Header c(3840, 2);
  EXPECT_EQ(hookedWaveInPrepareHeader(first, &c.hdr), MMSYSERR_NODRIVER);

  // Closing the emptied handle succeeds without releasing anything twice. Closing second then
  // releases everything left.
  EXPECT_EQ(hookedWaveInClose(first), MMSYSERR_NOERROR);
  EXPECT_EQ(divo_.livingObjects, living + 1 - 3) << "nothing released twice";
  EXPECT_EQ(hookedWaveInClose(second), MMSYSERR_NOERROR);
  EXPECT_EQ(divo_.livingObjects, 0);
}

}  // namespace
}  // namespace hooktest
