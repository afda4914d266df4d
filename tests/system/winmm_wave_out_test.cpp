// waveOut on the simulated machine: a program's tone written buffer by buffer
// arrives at the device's slots at its level and frequency, every buffer
// comes back done in order through the chosen callback, per-handle volume
// scales each channel, and bad calls get the documented errors.
#include <gtest/gtest.h>
#include <ksim/clock.h>
#include <mmddk.h>
#include <ksmedia.h>
#include <mmsystem.h>

#include <mutex>
#include <string>
#include <vector>

#include "tests/support/signal_meters.h"
#include "tests/support/spectrum.h"
#include "tests/system/winmm_machine_test.h"

namespace {

constexpr uint32_t kWaveOutRate = 48000;
// Each buffer holds 4800 frames, which is 100 ms at 48 kHz, so buffer counts below convert
// straight to tenths of a second.
constexpr size_t kBufferFrames = kWaveOutRate / 10;

class WaveOutTest : public ktest::WinmmMachineTest {
 protected:
  // Headers over `pcm`, split into buffers of kBufferFrames stereo frames.
  static std::vector<WAVEHDR> Headers(std::vector<int16_t>& pcm) {
    // One header per whole buffer of 4800 stereo frames (9600 int16 values); a trailing partial
    // buffer gets no header. For example, 5 * 4800 frames gives 48000 values and so 5 headers.
    std::vector<WAVEHDR> headers(pcm.size() / (kBufferFrames * 2));
    for (size_t i = 0; i < headers.size(); ++i) {
      headers[i] = {};
      // Header i starts i * 9600 int16 values into pcm, so the headers cover consecutive,
      // non-overlapping slices that play in write order.
      headers[i].lpData = reinterpret_cast<LPSTR>(pcm.data() + i * kBufferFrames * 2);
      // The length is in bytes: 4800 frames * 2 channels * 2 bytes = 19200.
      headers[i].dwBufferLength = kBufferFrames * 4;
    }
    return headers;
  }
  // Each header is prepared and then written at once, so it is queued in vector order; the tests
  // rely on that order when matching MM_WOM_DONE notices to headers.
  static void WriteAll(HWAVEOUT out, std::vector<WAVEHDR>& headers) {
    for (WAVEHDR& h : headers) {
      ASSERT_EQ(waveOutPrepareHeader(out, &h, sizeof h), MMSYSERR_NOERROR);
      ASSERT_EQ(waveOutWrite(out, &h, sizeof h), MMSYSERR_NOERROR);
    }
  }
  // Level (dB against full scale) and frequency of the tone in the steady middle of a channel.
  static void Measure(const std::vector<double>& channel, double* levelDb, double* hz) {
    // Needs more than 24000 samples (half a second) so that the 200 ms window below lies inside
    // the played tone.
    ASSERT_GT(channel.size(), kWaveOutRate / 2);
    // The window skips the first 4800 samples (100 ms), where start-up could distort the tone, and
    // covers the next 9600 (200 ms).
    std::span<const double> middle(channel.data() + kWaveOutRate / 10, kWaveOutRate / 5);
    *levelDb = ktest::ToneLevelDb(middle, 1000, kWaveOutRate);
    *hz = ktest::LargestPeak(ktest::MagnitudeSpectrum(middle, kWaveOutRate), 100, 20000).frequencyHz;
  }
};

TEST_F(WaveOutTest, ToneArrivesInOrderWithItsNoticesAndEachChannelsVolume) {
  ASSERT_GE(waveOutGetNumDevs(), 1u);
  WAVEOUTCAPSA caps = {};
  ASSERT_EQ(waveOutGetDevCapsA(0, &caps, sizeof caps), MMSYSERR_NOERROR);
  EXPECT_GT(strlen(caps.szPname), 0u);
  // The device must list 48 kHz stereo 16-bit, the format every test here opens first.
  EXPECT_NE(caps.dwFormats & WAVE_FORMAT_48S16, 0u);
  EXPECT_GE(caps.wChannels, 2);
  // Separate left and right volume is required because the volume check below sets each channel to
  // a different level.
  EXPECT_NE(caps.dwSupport & WAVECAPS_LRVOLUME, 0u);

  HWND window = MakeWindow("player");
  const WAVEFORMATEX format = ktest::PcmFormat{.channels = 2, .rate = kWaveOutRate};
  HWAVEOUT out = nullptr;
  // With CALLBACK_WINDOW, the open, done and close notices arrive as messages to this window,
  // which Notices reads.
  ASSERT_EQ(waveOutOpen(&out, 0, &format, reinterpret_cast<DWORD_PTR>(window), 0, CALLBACK_WINDOW),
            MMSYSERR_NOERROR);
  // Five buffers of a 1 kHz tone at amplitude 0.5, 500 ms of audio in all.
  std::vector<int16_t> pcm = Tone(1000, 0.5, kWaveOutRate, 2, 5 * kBufferFrames);
  std::vector<WAVEHDR> headers = Headers(pcm);
  // Clearing the endpoint's captured output first means DeviceChannel holds only what this handle
  // plays.
  machine_.Device().ClearOut(kRenderEndpoint);
  WriteAll(out, headers);
  // Runs for 0.8 against the 0.5 s written, so every buffer should be played and returned.
  Run(0.8);

  std::vector<Notice> notices = Notices(window);
  // One MM_WOM_OPEN followed by one MM_WOM_DONE per header: 1 + 5 = 6 notices.
  ASSERT_EQ(notices.size(), 1 + headers.size());
  EXPECT_EQ(notices[0].message, static_cast<UINT>(MM_WOM_OPEN));
  for (size_t i = 0; i < headers.size(); ++i) {
    EXPECT_EQ(notices[1 + i].message, static_cast<UINT>(MM_WOM_DONE));
    EXPECT_EQ(notices[1 + i].wParam, reinterpret_cast<WPARAM>(out));
    EXPECT_EQ(notices[1 + i].lParam, reinterpret_cast<LPARAM>(&headers[i])) << "returned in write order";
    // Exactly PREPARED and DONE, which also checks that WHDR_INQUEUE was cleared on return.
    EXPECT_EQ(headers[i].dwFlags, static_cast<DWORD>(WHDR_PREPARED | WHDR_DONE));
  }
  for (uint16_t channel : {0, 1}) {
    double level = 0, hz = 0;
    Measure(DeviceChannel(channel), &level, &hz);
    // A 0.5 amplitude is 20 * log10(0.5) = -6.02 dB at full volume.
    EXPECT_NEAR(level, -6.02, 0.2) << "channel " << channel;
    EXPECT_NEAR(hz, 1000, 2) << "channel " << channel;
  }
  // After all 5 buffers, the position is 96000 bytes (24000 frames * 4), 24000 samples or 500 ms.
  // A TIME_SMPTE request is answered in bytes, and wType is rewritten to say so. Reading u.cb for
  // every case works because cb, sample and ms share the union's first DWORD.
  struct TimeCase {
    UINT asked, answered;
    DWORD value;
  } times[] = {{TIME_BYTES, TIME_BYTES, 5 * kBufferFrames * 4},
               {TIME_SAMPLES, TIME_SAMPLES, 5 * kBufferFrames},
               {TIME_MS, TIME_MS, 500},
               {TIME_SMPTE, TIME_BYTES, 5 * kBufferFrames * 4}};
  for (const TimeCase& c : times) {
    MMTIME time = {};
    time.wType = c.asked;
    ASSERT_EQ(waveOutGetPosition(out, &time, sizeof time), MMSYSERR_NOERROR);
    EXPECT_EQ(time.wType, c.answered);
    EXPECT_EQ(time.u.cb, c.value) << "type " << c.asked;
  }

  // Left at -6 dB, right at -18 dB.
  ASSERT_EQ(waveOutSetVolume(out, 0x2000'8000), MMSYSERR_NOERROR);
  // The low word holds the left volume (0x8000) and the high word the right (0x2000); reading the
  // value back must return it exactly.
  DWORD volume = 0;
  ASSERT_EQ(waveOutGetVolume(out, &volume), MMSYSERR_NOERROR);
  EXPECT_EQ(volume, 0x2000'8000u);
  // The headers are still prepared from the first pass, so they are rewritten without another
  // waveOutPrepareHeader.
  machine_.Device().ClearOut(kRenderEndpoint);
  for (WAVEHDR& h : headers) ASSERT_EQ(waveOutWrite(out, &h, sizeof h), MMSYSERR_NOERROR);
  Run(0.8);
  // Only the five MM_WOM_DONE notices that came after the previous Notices call are expected; a
  // second open notice would break the count.
  EXPECT_EQ(Notices(window).size(), headers.size());
  // Volume scales amplitude by value / 65535. Left: 0x8000 / 65535 is about 0.5, so -6.02 - 6.02 =
  // -12.04 dB. Right: 0x2000 / 65535 is about 0.125, so -6.02 - 18.06 = -24.08 dB.
  const double expected[2] = {-6.02 + ktest::AmplitudeToDb(0x8000 / 65535.0),
                              -6.02 + ktest::AmplitudeToDb(0x2000 / 65535.0)};
  for (uint16_t channel : {0, 1}) {
    double level = 0, hz = 0;
    Measure(DeviceChannel(channel), &level, &hz);
    EXPECT_NEAR(level, expected[channel], 0.2) << "channel " << channel;
  }

  // Unpreparing is allowed here because every header has already come back done.
  for (WAVEHDR& h : headers) {
    EXPECT_EQ(waveOutUnprepareHeader(out, &h, sizeof h), MMSYSERR_NOERROR);
    EXPECT_EQ(h.dwFlags & WHDR_PREPARED, 0u);
  }
  ASSERT_EQ(waveOutClose(out), MMSYSERR_NOERROR);
  notices = Notices(window);
  // Once the handle is closed, MM_WOM_CLOSE is the only notice left.
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].message, static_cast<UINT>(MM_WOM_CLOSE));
  EXPECT_TRUE(DestroyWindow(window));
}

// What a function callback saw.
struct Seen {
  // Record appends to calls under this lock, and the test reads calls under the same lock.
  std::mutex lock;
  std::vector<std::pair<UINT, DWORD_PTR>> calls;
};

// The instance value given to waveOutOpen is the Seen pointer. For WOM_DONE, param1 is the
// returned header's address, which is what the test matches against headers[i].
void CALLBACK Record(HANDLE, UINT message, DWORD_PTR instance, DWORD_PTR param1, DWORD_PTR) {
  auto* seen = reinterpret_cast<Seen*>(instance);
  std::lock_guard<std::mutex> guard(seen->lock);
  seen->calls.push_back({message, param1});
}

TEST_F(WaveOutTest, ResetReturnsQueuedBuffersThroughFunctionAndEventCallbacks) {
  const WAVEFORMATEX format = ktest::PcmFormat{.channels = 2, .rate = kWaveOutRate};
  Seen seen;
  HWAVEOUT out = nullptr;
  // WAVE_MAPPER must also be accepted as the device id.
  ASSERT_EQ(waveOutOpen(&out, WAVE_MAPPER, &format, reinterpret_cast<DWORD_PTR>(&Record),
                        reinterpret_cast<DWORD_PTR>(&seen), CALLBACK_FUNCTION),
            MMSYSERR_NOERROR);
  // Ten buffers of audio, 1 s in all, so the 0.25 run below leaves most of them queued.
  std::vector<int16_t> pcm = Tone(1000, 0.5, kWaveOutRate, 2, 10 * kBufferFrames);
  std::vector<WAVEHDR> headers = Headers(pcm);
  WriteAll(out, headers);
  Run(0.25);
  MMTIME time = {TIME_BYTES, {}};
  ASSERT_EQ(waveOutGetPosition(out, &time, sizeof time), MMSYSERR_NOERROR);
  EXPECT_GT(time.u.cb, 0u);
  // Partway through: more than zero bytes played but fewer than all 192000 (10 * 4800 * 4).
  EXPECT_LT(time.u.cb, 10 * kBufferFrames * 4);
  // Closing while buffers are queued is refused. Unpreparing the last header is refused too, since
  // it is still in the queue.
  EXPECT_EQ(waveOutClose(out), WAVERR_STILLPLAYING);
  EXPECT_EQ(waveOutUnprepareHeader(out, &headers.back(), sizeof(WAVEHDR)), WAVERR_STILLPLAYING);
  // The reset returns every queued buffer as done, in write order. RunUntilIdle lets the callbacks
  // run before the count is checked.
  ASSERT_EQ(waveOutReset(out), MMSYSERR_NOERROR);
  ksim::RunUntilIdle();
  {
    std::lock_guard<std::mutex> guard(seen.lock);
    // WOM_OPEN plus one WOM_DONE for each of the 10 headers.
    ASSERT_EQ(seen.calls.size(), 1 + headers.size());
    EXPECT_EQ(seen.calls[0].first, static_cast<UINT>(WOM_OPEN));
    for (size_t i = 0; i < headers.size(); ++i) {
      EXPECT_EQ(seen.calls[1 + i], std::make_pair(static_cast<UINT>(WOM_DONE), reinterpret_cast<DWORD_PTR>(&headers[i])));
      EXPECT_EQ(headers[i].dwFlags & (WHDR_DONE | WHDR_INQUEUE), static_cast<DWORD>(WHDR_DONE));
    }
  }
  ASSERT_EQ(waveOutGetPosition(out, &time, sizeof time), MMSYSERR_NOERROR);
  // After waveOutReset, the byte position reads 0 again.
  EXPECT_EQ(time.u.cb, 0u) << "a reset starts the position again";
  ASSERT_EQ(waveOutClose(out), MMSYSERR_NOERROR);
  ksim::RunUntilIdle();
  EXPECT_EQ(seen.calls.back().first, static_cast<UINT>(WOM_CLOSE));

  // An auto-reset event (bManualReset FALSE): each zero-timeout wait that finds it signalled also
  // clears it. That is why the open's signal, consumed here, does not show up at the next check.
  HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  ASSERT_EQ(waveOutOpen(&out, 0, &format, reinterpret_cast<DWORD_PTR>(event), 0, CALLBACK_EVENT), MMSYSERR_NOERROR);
  ksim::RunUntilIdle();
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0) << "the open signals";
  ASSERT_EQ(waveOutPrepareHeader(out, &headers[0], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  ASSERT_EQ(waveOutWrite(out, &headers[0], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  // Writing alone does not signal; only the buffer's return does, after the 100 ms buffer plays
  // during Run(0.3).
  EXPECT_EQ(WaitForSingleObject(event, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  Run(0.3);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0) << "the buffer's return signals";
  EXPECT_NE(headers[0].dwFlags & WHDR_DONE, 0u);
  ASSERT_EQ(waveOutClose(out), MMSYSERR_NOERROR);
  CloseHandle(event);
}

TEST_F(WaveOutTest, BadCallsGetTheirErrorsAndTheDevicePathIsAnswered) {
  const WAVEFORMATEX good = ktest::PcmFormat{.channels = 2, .rate = kWaveOutRate};
  WAVEFORMATEX badTag = good;
  badTag.wFormatTag = 0x55;
  WAVEFORMATEX badAlign = good;
  // 3 does not match 2 channels * 2 bytes = 4 bytes per frame.
  badAlign.nBlockAlign = 3;
  HWAVEOUT out = nullptr;
  struct OpenCase {
    const char* what;
    LPHWAVEOUT handle;
    UINT device;
    const WAVEFORMATEX* format;
    DWORD_PTR callback;
    DWORD flags;
    MMRESULT result;
  } opens[] = {
      {"no handle", nullptr, 0, &good, 0, 0, MMSYSERR_INVALPARAM},
      {"no format", &out, 0, nullptr, 0, 0, MMSYSERR_INVALPARAM},
      {"no such device", &out, 99, &good, 0, 0, MMSYSERR_BADDEVICEID},
      {"unknown tag", &out, 0, &badTag, 0, 0, WAVERR_BADFORMAT},
      {"block align", &out, 0, &badAlign, 0, 0, WAVERR_BADFORMAT},
      {"callback kind", &out, 0, &good, 0, 0x70000, MMSYSERR_INVALFLAG},
      {"window that is not one", &out, 0, &good, 0x1234, CALLBACK_WINDOW, MMSYSERR_INVALPARAM},
      {"null function", &out, 0, &good, 0, CALLBACK_FUNCTION, MMSYSERR_INVALPARAM},
      {"query only", nullptr, 0, &good, 0, WAVE_FORMAT_QUERY, MMSYSERR_NOERROR},
      {"query of a bad format", nullptr, 0, &badTag, 0, WAVE_FORMAT_QUERY, WAVERR_BADFORMAT},
  };
  for (const OpenCase& c : opens) {
    EXPECT_EQ(waveOutOpen(c.handle, c.device, c.format, c.callback, 0, c.flags), c.result) << c.what;
    // A failed open must leave out untouched, and WAVE_FORMAT_QUERY must not fill a handle even
    // when it succeeds.
    EXPECT_EQ(out, nullptr) << c.what;
  }
  WAVEOUTCAPSA caps;
  EXPECT_EQ(waveOutGetDevCapsA(99, &caps, sizeof caps), MMSYSERR_BADDEVICEID);
  EXPECT_EQ(waveOutGetDevCapsA(0, nullptr, sizeof caps), MMSYSERR_INVALPARAM);

  ASSERT_EQ(waveOutOpen(&out, 0, &good, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
  std::vector<int16_t> pcm(kBufferFrames * 2);
  WAVEHDR header = {};
  header.lpData = reinterpret_cast<LPSTR>(pcm.data());
  header.dwBufferLength = static_cast<DWORD>(pcm.size() * 2);
  WAVEHDR noData = header;
  noData.lpData = nullptr;
  // A value never returned by waveOutOpen, used to check handle validation.
  HWAVEOUT forged = reinterpret_cast<HWAVEOUT>(0xDEAD0);
  DWORD volume = 0;
  MMTIME time = {TIME_BYTES, {}};
  struct CallCase {
    const char* what;
    // Each got is evaluated while the array is built, left to right as braced initialisers are. So
    // all the calls run, in list order, before any result is compared in the loop below.
    MMRESULT got, want;
  } calls[] = {
      {"write unprepared", waveOutWrite(out, &header, sizeof header), WAVERR_UNPREPARED},
      {"prepare short record", waveOutPrepareHeader(out, &header, 32), MMSYSERR_INVALPARAM},
      {"prepare null", waveOutPrepareHeader(out, nullptr, sizeof header), MMSYSERR_INVALPARAM},
      {"prepare no data", waveOutPrepareHeader(out, &noData, sizeof noData), MMSYSERR_INVALPARAM},
      {"forged write", waveOutWrite(forged, &header, sizeof header), MMSYSERR_INVALHANDLE},
      {"forged volume", waveOutGetVolume(forged, &volume), MMSYSERR_INVALHANDLE},
      {"null volume", waveOutGetVolume(out, nullptr), MMSYSERR_INVALPARAM},
      {"short time", waveOutGetPosition(out, &time, 4), MMSYSERR_INVALPARAM},
      {"forged reset", waveOutReset(forged), MMSYSERR_INVALHANDLE},
      {"unknown message", waveOutMessage(out, 0x7777, 0, 0), MMSYSERR_NOTSUPPORTED},
  };
  // Writing the unprepared header first leaves header unprepared for the later cases.
  for (const CallCase& c : calls) EXPECT_EQ(c.got, c.want) << c.what;

  ULONG bytes = 0;
  // The reported size is in bytes and includes the terminating UTF-16 null, hence the bytes / 2
  // and - 1 below.
  ASSERT_EQ(waveOutMessage(out, DRV_QUERYDEVICEINTERFACESIZE, reinterpret_cast<DWORD_PTR>(&bytes), 0),
            MMSYSERR_NOERROR);
  ASSERT_GT(bytes, 2u);
  std::u16string path(bytes / 2, u'\0');
  // A buffer two bytes short of the reported size is refused rather than truncated.
  EXPECT_EQ(waveOutMessage(out, DRV_QUERYDEVICEINTERFACE, reinterpret_cast<DWORD_PTR>(path.data()), bytes - 2),
            MMSYSERR_INVALPARAM);
  ASSERT_EQ(waveOutMessage(out, DRV_QUERYDEVICEINTERFACE, reinterpret_cast<DWORD_PTR>(path.data()), bytes),
            MMSYSERR_NOERROR);
  // Drops the terminating null so that find and rfind see only the path's characters.
  path.resize(bytes / 2 - 1);
  EXPECT_EQ(path.rfind(u"\\\\?\\USB#", 0), 0u);
  EXPECT_NE(path.find(u"{6994ad04-93ef-11d0-a3cc-00a0c9223196}"), std::u16string::npos) << "an audio interface";
  ULONG byId = 0;
  // Handle value 0 is taken as device id 0, which must report the same interface size as the open
  // handle.
  EXPECT_EQ(waveOutMessage(reinterpret_cast<HWAVEOUT>(0), DRV_QUERYDEVICEINTERFACESIZE,
                           reinterpret_cast<DWORD_PTR>(&byId), 0),
            MMSYSERR_NOERROR);
  EXPECT_EQ(byId, bytes) << "a device id in place of the handle";

  ASSERT_EQ(waveOutClose(out), MMSYSERR_NOERROR);
  // A second close of the same handle finds it already gone.
  EXPECT_EQ(waveOutClose(out), MMSYSERR_INVALHANDLE) << "closed once";
}

// Two programs play at once, as the system's engine mixes them into the one
// render pin: a 48 kHz stereo tone and a 44.1 kHz mono tone (converted to
// the pin's rate, on both front channels) each arrive at their own level.
TEST_F(WaveOutTest, TwoStreamsOfDifferentFormatsAreMixed) {
  const WAVEFORMATEX stereo = ktest::PcmFormat{.channels = 2, .rate = kWaveOutRate};
  const WAVEFORMATEX mono = ktest::PcmFormat{.channels = 1, .rate = 44100};
  HWAVEOUT first = nullptr, second = nullptr;
  ASSERT_EQ(waveOutOpen(&first, 0, &stereo, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
  ASSERT_EQ(waveOutOpen(&second, 0, &mono, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
  // One second of 48 kHz stereo at amplitude 0.25 (-12.04 dB).
  std::vector<int16_t> a = Tone(1000, 0.25, kWaveOutRate, 2, kWaveOutRate);
  // One second of 44.1 kHz mono at amplitude 0.25, a different frequency so each tone can be
  // measured apart.
  std::vector<int16_t> b = Tone(1500, 0.25, 44100, 1, 44100);
  WAVEHDR ha = {}, hb = {};
  ha.lpData = reinterpret_cast<LPSTR>(a.data());
  ha.dwBufferLength = static_cast<DWORD>(a.size() * 2);
  hb.lpData = reinterpret_cast<LPSTR>(b.data());
  hb.dwBufferLength = static_cast<DWORD>(b.size() * 2);
  machine_.Device().ClearOut(kRenderEndpoint);
  ASSERT_EQ(waveOutPrepareHeader(first, &ha, sizeof ha), MMSYSERR_NOERROR);
  ASSERT_EQ(waveOutPrepareHeader(second, &hb, sizeof hb), MMSYSERR_NOERROR);
  ASSERT_EQ(waveOutWrite(first, &ha, sizeof ha), MMSYSERR_NOERROR);
  ASSERT_EQ(waveOutWrite(second, &hb, sizeof hb), MMSYSERR_NOERROR);
  Run(0.6);
  for (uint16_t channel : {0, 1}) {
    const std::vector<double> x = DeviceChannel(channel);
    ASSERT_GT(x.size(), kWaveOutRate / 2);
    std::span<const double> middle(x.data() + kWaveOutRate / 10, kWaveOutRate / 5);
    // 20 * log10(0.25) = -12.04 dB for each stream, with nothing lost or added by the mixing.
    EXPECT_NEAR(ktest::ToneLevelDb(middle, 1000, kWaveOutRate), -12.04, 0.2) << "channel " << channel;
    EXPECT_NEAR(ktest::ToneLevelDb(middle, 1500, kWaveOutRate), -12.04, 0.2) << "channel " << channel;
    // Two tones of amplitude 0.25 and nothing else: RMS sqrt(2 * 0.25^2 / 2).
    EXPECT_NEAR(ktest::Rms(middle), 0.25, 0.005) << "channel " << channel;
  }
  // Only 0.6 s of the 1 s buffers has run, so each handle is reset to return its buffer before
  // unpreparing and closing.
  ASSERT_EQ(waveOutReset(first), MMSYSERR_NOERROR);
  ASSERT_EQ(waveOutReset(second), MMSYSERR_NOERROR);
  ksim::RunUntilIdle();
  waveOutUnprepareHeader(first, &ha, sizeof ha);
  waveOutUnprepareHeader(second, &hb, sizeof hb);
  EXPECT_EQ(waveOutClose(first), MMSYSERR_NOERROR);
  EXPECT_EQ(waveOutClose(second), MMSYSERR_NOERROR);
}

// Formats the pin takes play at their level under the handle's volume;
// those it does not take are refused at the open.
struct FormatCase {
  const char* name;
  WORD tag;
  WORD bits;
  // Packed as in waveOutSetVolume: low word left, high word right, each out of 0xFFFF.
  DWORD volume;
  double levelDb;  // of a 0.5 tone at the device
  // The expected waveOutOpen result. Any other result than MMSYSERR_NOERROR ends the case right
  // after the open.
  MMRESULT open;
};

class WaveOutFormatTest : public WaveOutTest, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(WaveOutFormatTest, PlaysAtItsLevelOrIsRefused) {
  const FormatCase& c = GetParam();
  WAVEFORMATEXTENSIBLE f = {};
  f.Format.wFormatTag = c.tag;
  f.Format.nChannels = 2;
  f.Format.nSamplesPerSec = kWaveOutRate;
  f.Format.wBitsPerSample = c.bits;
  // Bytes per frame for two channels: 16 bits gives 4, 24 bits gives 6. The byte rate is then
  // 48000 * 6 = 288000 for 24-bit.
  f.Format.nBlockAlign = static_cast<WORD>(2 * c.bits / 8);
  f.Format.nAvgBytesPerSec = kWaveOutRate * f.Format.nBlockAlign;
  if (c.tag == WAVE_FORMAT_EXTENSIBLE) {
    // 22 is the size of the extensible fields that follow WAVEFORMATEX.
    f.Format.cbSize = 22;
    f.Samples.wValidBitsPerSample = c.bits;
    f.dwChannelMask = SPEAKER_FRONT_LEFT | SPEAKER_FRONT_RIGHT;
    f.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
  }
  HWAVEOUT out = nullptr;
  ASSERT_EQ(waveOutOpen(&out, 0, &f.Format, 0, 0, CALLBACK_NULL), c.open) << c.name;
  if (c.open != MMSYSERR_NOERROR) return;
  ASSERT_EQ(waveOutSetVolume(out, c.volume), MMSYSERR_NOERROR);
  // A 0.5 tone in the format's width, little-endian.
  const size_t frames = kWaveOutRate / 2;
  // Bytes per sample: 2 for 16-bit, 3 for 24-bit.
  const size_t width = c.bits / 8;
  std::vector<uint8_t> pcm(frames * 2 * width);
  for (size_t i = 0; i < frames; ++i) {
    const double v = 0.5 * std::sin(2 * M_PI * 1000.0 * static_cast<double>(i) / kWaveOutRate);
    // Scales to the format's largest positive value, 32767 or 8388607. The peak is lround(0.5 *
    // 32767) = 16384 for 16-bit.
    const auto sample = static_cast<int64_t>(std::lround(v * ((int64_t{1} << (c.bits - 1)) - 1)));
    for (size_t ch = 0; ch < 2; ++ch) {
      // Lowest byte first, and only the format's width of bytes is kept. So -16384 in 16-bit is
      // written as 0x00, 0xC0.
      for (size_t b = 0; b < width; ++b) pcm[(i * 2 + ch) * width + b] = static_cast<uint8_t>(sample >> (8 * b));
    }
  }
  WAVEHDR header = {};
  header.lpData = reinterpret_cast<LPSTR>(pcm.data());
  header.dwBufferLength = static_cast<DWORD>(pcm.size());
  machine_.Device().ClearOut(kRenderEndpoint);
  ASSERT_EQ(waveOutPrepareHeader(out, &header, sizeof header), MMSYSERR_NOERROR);
  ASSERT_EQ(waveOutWrite(out, &header, sizeof header), MMSYSERR_NOERROR);
  Run(0.7);
  // The 0.5 s buffer has come back done within the 0.7 run.
  EXPECT_NE(header.dwFlags & WHDR_DONE, 0u);
  for (uint16_t channel : {0, 1}) {
    double level = 0, hz = 0;
    Measure(DeviceChannel(channel), &level, &hz);
    EXPECT_NEAR(level, c.levelDb, 0.2) << c.name << " channel " << channel;
    EXPECT_NEAR(hz, 1000, 2) << c.name;
  }
  ASSERT_EQ(waveOutUnprepareHeader(out, &header, sizeof header), MMSYSERR_NOERROR);
  ASSERT_EQ(waveOutClose(out), MMSYSERR_NOERROR);
}

// Full volume leaves the tone at -6.02 dB. 0x8000 and 0x4000 scale it by about 0.5 and 0.25,
// adding -6.02 and -12.04 dB. The 8-bit and float cases must fail at the open, so their level and
// volume are unused. Each case's name field becomes the test name.
INSTANTIATE_TEST_SUITE_P(
    Cases, WaveOutFormatTest,
    ::testing::Values(FormatCase{"pcm16FullVolume", WAVE_FORMAT_PCM, 16, 0xFFFFFFFF, -6.02, MMSYSERR_NOERROR},
                      FormatCase{"pcm24HalfVolume", WAVE_FORMAT_PCM, 24, 0x80008000, -12.04, MMSYSERR_NOERROR},
                      FormatCase{"extensible16QuarterVolume", WAVE_FORMAT_EXTENSIBLE, 16, 0x40004000, -18.06,
                                 MMSYSERR_NOERROR},
                      FormatCase{"pcm8NotTaken", WAVE_FORMAT_PCM, 8, 0xFFFFFFFF, 0, WAVERR_BADFORMAT},
                      FormatCase{"floatNotTaken", WAVE_FORMAT_IEEE_FLOAT, 32, 0xFFFFFFFF, 0, WAVERR_BADFORMAT}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
