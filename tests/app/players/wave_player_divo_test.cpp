// The DIVO wave player on the started driver: the speaker test tone of a
// slot sounds in its device channel through the hook ring, ends in silence
// and is reported once; a stop from two threads at once releases the ring
// once; the reader takes the format from the "fmt " chunk and walks chunks.
#include <gtest/gtest.h>
#include <ksim/clock.h>
#include <ksmedia.h>
#include <w32sim/modules.h>

#include <cmath>
#include <algorithm>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "app/players/player_messages.h"
#include "app/players/speaker_clip_resources.h"
#include "app/players/speaker_clip_tones.h"
#include "app/players/wave_player_divo.h"
#include "app/shell/common/app_settings.h"
#include "tests/app/players/sdk_wrapper_session.h"
#include "tests/app/players/second_device.h"
#include "tests/divo/divo_fixture.h"
#include "tests/support/signal_meters.h"
#include "tools/kestrel-sim/render_job.h"

namespace {

using std::chrono::milliseconds;

// Unlike the chunk builder in the plain wave reader test, this one adds no pad byte. The odd-sized
// LIST case below therefore appends its pad by hand.
std::string Chunk(const char* id, const std::string& body) {
  std::string out(id, 4);
  const uint32_t size = static_cast<uint32_t>(body.size());
  out.append(reinterpret_cast<const char*>(&size), 4);
  return out + body;
}

std::string Fmt(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits) {
  // For 2 channels of 16 bits at 48000 Hz, align is 4 and the byte rate is 192000.
  const uint16_t align = static_cast<uint16_t>(channels * bits / 8);
  const uint32_t perSecond = rate * align;
  std::string body;
  auto put = [&](const void* p, size_t n) { body.append(static_cast<const char*>(p), n); };
  put(&tag, 2), put(&channels, 2), put(&rate, 4), put(&perSecond, 4), put(&align, 2), put(&bits, 2);
  return Chunk("fmt ", body);
}

// WAVE_FORMAT_EXTENSIBLE's "fmt ": the plain fields, then valid bits, a
// stereo mask and the sub-format.
std::string ExtensibleFmt(uint16_t channels, uint32_t rate, uint16_t bits, const GUID& subFormat) {
  // substr(8) drops the plain chunk's header and keeps its 16-byte body. The body then grows by 2
  // + 2 + 4 + 16 bytes to 40, which matches the declared 22 extra bytes.
  std::string body = Fmt(WAVE_FORMAT_EXTENSIBLE, channels, rate, bits).substr(8);
  const uint16_t extra = 22;
  const uint32_t mask = 3;
  auto put = [&](const void* p, size_t n) { body.append(static_cast<const char*>(p), n); };
  put(&extra, 2), put(&bits, 2), put(&mask, 4), put(&subFormat, sizeof subFormat);
  return Chunk("fmt ", body);
}

// A stereo 48 kHz tone in the left channel.
std::string StereoTone(double hz, double seconds) {
  std::string pcm;
  // The frame count is 48000 * seconds, for example 0.505 s gives 24240 frames and 96960 bytes.
  // Every right sample is 0, so only channel 0 carries the tone.
  for (size_t i = 0; i < static_cast<size_t>(48000 * seconds); ++i) {
    const int16_t l = static_cast<int16_t>(std::lround(8192 * std::sin(2 * M_PI * hz * i / 48000))), r = 0;
    pcm.append(reinterpret_cast<const char*>(&l), 2).append(reinterpret_cast<const char*>(&r), 2);
  }
  return pcm;
}

void WriteFileBytes(const char* path, const std::string& bytes) {
  // CREATE_ALWAYS lets several tests write the same path with different lengths.
  HANDLE file = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE) << path;
  DWORD written = 0;
  WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  CloseHandle(file);
}

class WavePlayerDivoTest : public divotest::DivoTest {
 protected:
  void SetUp() override {
    DivoTest::SetUp();
    w32sim::ModuleDefinition program;
    program.path = "C:\\Program Files\\Orvane\\OrvaneAudioCenter.exe";
    // The main module is set to the application's path before the settings paths are initialised
    // from it. TearDown puts the simulator's own path back.
    w32sim::SetMainModule(program);
    ASSERT_TRUE(RegisterSpeakerClipResources(nullptr));
    // Six speakers keep slots 4, 5 and 6 in separate device channels, so a tone's channel can be
    // identified.
    machine_.SetSpeakerConfiguration(6);  // 5.1 speakers: the engine keeps six channels apart
    CAppSettings::GetInstance()->InitModulePaths();
    CAppSettings::GetInstance()->InitUserSettingsFile();
    WNDCLASSA wc{};
    wc.lpfnWndProc = DefWindowProcA;
    wc.lpszClassName = "DivoPlayerOwner";
    ASSERT_NE(RegisterClassA(&wc), 0);
    window_ = CreateWindowExA(0, "DivoPlayerOwner", "owner", WS_OVERLAPPED, 0, 0, 10, 10, nullptr, nullptr, nullptr,
                              nullptr);
    // BeforeOpen runs before the SDK wrapper opens, so a device plugged by a subclass already
    // exists when the application opens one.
    BeforeOpen();
    playertest::OpenSdkWrapper();
  }
  void TearDown() override {
    // The SDK wrapper is closed before the second device is removed and the window destroyed,
    // which is the reverse of SetUp.
    playertest::CloseSdkWrapper();
    second_.Remove();
    DestroyWindow(window_);
    UnregisterClassA("DivoPlayerOwner", nullptr);
    w32sim::ModuleDefinition program;
    program.path = "C:\\Program Files\\Kestrel\\kestrel.exe";
    w32sim::SetMainModule(program);
    DivoTest::TearDown();
  }
  int DoneMessages() {
    int count = 0;
    MSG message;
    while (PeekMessageA(&message, window_, WM_WAVEPLAY_DONE, WM_WAVEPLAY_DONE, PM_REMOVE)) ++count;
    return count;
  }
  // What the device received since the last call, all its channels.
  ktest::WavAudio DeviceOutput() {
    // The device output is decoded as 8 channels and then cleared, so each call returns only what
    // arrived since the previous call.
    const ktest::WavAudio out =
        kestrel::sim::DecodeRecord(machine_.Device().Out(0x01), kestrel::sim::DeviceChannels(8));
    machine_.Device().ClearOut(0x01);
    return out;
  }
  static std::vector<double> Channel(const ktest::WavAudio& out, int c) {
    std::vector<double> x;
    for (size_t f = 0; f < out.Frames(); ++f) x.push_back(out.samples[f * out.channels + c]);
    return x;
  }
  static double LevelDb(const std::vector<double>& x, double hz, double rate) {
    // Fewer than 64 samples are too few to measure, so they count as -200 dB.
    return x.size() < 64 ? -200.0 : ktest::ToneLevelDb(x, hz, rate);
  }
  // The one device channel `hz` sounds in (-1 when none or several).
  static int ChannelOfTone(const ktest::WavAudio& out, double hz) {
    // A channel counts when the tone is above -40 dB there. A tone found only in channel 4 gives
    // 4; a tone in both 4 and 5 gives -1.
    int found = -1, loud = 0;
    for (int c = 0; c < out.channels; ++c) {
      if (LevelDb(Channel(out, c), hz, out.sampleRate) > -40) found = c, ++loud;
    }
    return loud == 1 ? found : -1;
  }
  // Seconds from the first to the last sample above a tenth of the peak.
  static double SoundingSeconds(const std::vector<double>& x, double rate) {
    // The span runs from the first to the last sample above a tenth of the peak. For example,
    // indices 0 to 47999 at 48000 Hz give 48000 / 48000 = 1.0 s; a silent or one-sample signal
    // gives 0.
    const double threshold = ktest::Peak(x) / 10;
    size_t first = x.size(), last = 0;
    for (size_t i = 0; i < x.size(); ++i) {
      if (std::fabs(x[i]) > threshold) first = std::min(first, i), last = i;
    }
    return first < last ? static_cast<double>(last - first + 1) / rate : 0.0;
  }

  virtual void BeforeOpen() {}

  HWND window_ = nullptr;
  playertest::SecondDevice second_;
};

// Each slot gets a fresh player, so one slot's feeder cannot affect the next.
TEST_F(WavePlayerDivoTest, SpeakerToneSoundsInItsChannelEndsInSilenceAndIsReportedOnce) {
  int channelOf[kSpeakerSlots] = {};
  for (int slot : {4, 5, 6}) {
    CWavePlayerDIVO player;
    DeviceOutput();
    ASSERT_TRUE(player.PlayTestTone(slot, 6, 0, window_)) << slot;
    // The 1600 ms cover the one-second clip plus the time the ring needs to drain.
    ksim::Advance(milliseconds(1600));  // one second of tone and the ring's drain
    EXPECT_EQ(DoneMessages(), 1) << slot;
    ASSERT_NE(player.Feeder(), nullptr);
    EXPECT_FALSE(player.Feeder()->IsPlaying());
    const ktest::WavAudio out = DeviceOutput();
    channelOf[slot] = ChannelOfTone(out, SpeakerClipToneHz(slot));
    ASSERT_GE(channelOf[slot], 0) << slot;
    // The tone lasts its one second: nothing of its beginning sounds again after it.
    EXPECT_NEAR(SoundingSeconds(Channel(out, channelOf[slot]), out.sampleRate), 1.0, 0.003) << slot;
    // For this player, stopping after the sound has ended posts no second message.
    player.Stop();
    EXPECT_EQ(DoneMessages(), 0) << "stopping an ended sound does nothing";
  }
  EXPECT_EQ(channelOf[6], channelOf[4]) << "LB in a 5.1 layout is the left back speaker";
  EXPECT_EQ(channelOf[4], 4);
  EXPECT_NE(channelOf[5], channelOf[4]);
}

// 0.505 s is 50.5 writes of 10 ms, so the final write is half sound. The span must stay at 0.505 s
// within 3 ms, which rules out the start of the sound repeating after it.
TEST_F(WavePlayerDivoTest, PlayOnceSoundIsFollowedBySilenceNotByItsBeginning) {
  // 0.505 s: the feeder's 10 ms writes do not divide it, so its last write runs past the end.
  WriteFileBytes("C:\\short.wav",
                 Chunk("RIFF", "WAVE" + Fmt(1, 2, 48000, 16) + Chunk("data", StereoTone(500, 0.505))));
  CWavePlayerDIVO player;
  DeviceOutput();
  ASSERT_TRUE(player.PlayFile("C:\\short.wav", window_));
  ksim::Advance(milliseconds(1200));
  EXPECT_EQ(DoneMessages(), 1);
  EXPECT_NEAR(SoundingSeconds(Channel(DeviceOutput(), 0), 48000), 0.505, 0.003);
}

TEST_F(WavePlayerDivoTest, FinishedOrStoppedSoundPlaysAgain) {
  // The file is written once, and later calls name only a missing file. They can only sound by
  // reusing this 0.3 s sound.
  WriteFileBytes("C:\\short.wav",
                 Chunk("RIFF", "WAVE" + Fmt(1, 2, 48000, 16) + Chunk("data", StereoTone(500, 0.3))));
  CWavePlayerDIVO player;
  DeviceOutput();
  ASSERT_TRUE(player.PlayFile("C:\\short.wav", window_));
  ksim::Advance(milliseconds(1000));
  ASSERT_EQ(DoneMessages(), 1);
  // The output of the first play is discarded, so the reading below holds only the fallback play.
  DeviceOutput();
  // A file that does not load falls back to the sound played before: it sounds again, whole, and ends.
  ASSERT_TRUE(player.PlayFile("C:\\missing.wav", window_));
  ksim::Advance(milliseconds(1000));
  EXPECT_EQ(DoneMessages(), 1);
  EXPECT_FALSE(player.Feeder()->IsPlaying());
  EXPECT_NEAR(SoundingSeconds(Channel(DeviceOutput(), 0), 48000), 0.3, 0.003);
  // Stopped half way, then started again.
  ASSERT_TRUE(player.PlayFile("C:\\missing.wav", window_));
  ksim::Advance(milliseconds(100));
  player.Stop();
  EXPECT_EQ(DoneMessages(), 1);
  // The extra 300 ms let the stopped sound's tail pass before the output is discarded, so the next
  // reading holds only the restarted sound.
  ksim::Advance(milliseconds(300));
  DeviceOutput();
  ASSERT_TRUE(player.PlayFile("C:\\missing.wav", window_));
  ksim::Advance(milliseconds(1000));
  EXPECT_EQ(DoneMessages(), 1);
  EXPECT_NEAR(SoundingSeconds(Channel(DeviceOutput(), 0), 48000), 0.3, 0.003);
}

TEST_F(WavePlayerDivoTest, AStoppedSoundPlaysOnForTwoHundredMilliseconds) {
  // A two-second sound is still playing when it is stopped at 500 ms.
  WriteFileBytes("C:\\long.wav", Chunk("RIFF", "WAVE" + Fmt(1, 2, 48000, 16) + Chunk("data", StereoTone(500, 2))));
  CWavePlayerDIVO player;
  DeviceOutput();
  ASSERT_TRUE(player.PlayFile("C:\\long.wav", window_));
  ksim::Advance(milliseconds(500));
  const double before = SoundingSeconds(Channel(DeviceOutput(), 0), 48000);
  player.Stop();
  EXPECT_EQ(DoneMessages(), 1);
  ksim::Advance(milliseconds(300));
  // After the stop, about 0.2 s more sound reaches the device, within 50 ms.
  EXPECT_NEAR(SoundingSeconds(Channel(DeviceOutput(), 0), 48000), 0.2, 0.05) << "after " << before << " s";
}

TEST_F(WavePlayerDivoTest, WithoutARingTheOwnerIsToldAtOnce) {
  WriteFileBytes("C:\\short.wav",
                 Chunk("RIFF", "WAVE" + Fmt(1, 2, 48000, 16) + Chunk("data", StereoTone(500, 0.3))));
  CWavePlayerDIVO player;
  // The loaded file gives the missing file something to fall back to, so the first play succeeds.
  ASSERT_TRUE(player.LoadFile("C:\\short.wav"));
  ASSERT_TRUE(player.PlayFile("C:\\missing.wav", window_));
  ksim::Advance(milliseconds(100));
  player.Stop();
  ASSERT_EQ(DoneMessages(), 1);
  // PlayFile's result is not checked after the unplug, only that the owner still gets exactly one
  // done message and the feeder is idle.
  machine_.Unplug();  // no new connection, so no ring, can be had
  player.PlayFile("C:\\missing.wav", window_);
  EXPECT_EQ(DoneMessages(), 1);
  EXPECT_FALSE(player.Feeder()->IsPlaying());
}

TEST_F(WavePlayerDivoTest, StopFromTwoThreadsAtOnceReleasesTheRingOnce) {
  WriteFileBytes("C:\\long.wav", Chunk("RIFF", "WAVE" + Fmt(1, 2, 48000, 16) + Chunk("data", StereoTone(500, 2))));
  LONG before = 0;
  {
    // The player lives in its own scope, so it is destroyed before the second player below is
    // created.
    CWavePlayerDIVO player;
    ASSERT_TRUE(player.PlayFile("C:\\long.wav", window_));
    ksim::Advance(milliseconds(200));
    // The living-object count is taken while the ring exists, and it must drop by exactly one
    // however many Stop calls race.
    before = DivoLivingObjects();
    CAsio2Impl* feeder = player.Feeder();
    // A lambda with no capture converts to a thread routine. The comma operator runs Stop and
    // returns 0, while the main thread calls Stop at the same moment.
    HANDLE other = CreateThread(
        nullptr, 0, [](LPVOID f) -> DWORD { return static_cast<CAsio2Impl*>(f)->Stop(), 0; }, feeder, 0, nullptr);
    ASSERT_NE(other, nullptr);
    feeder->Stop();
    WaitForSingleObject(other, INFINITE);
    CloseHandle(other);
    EXPECT_EQ(DoneMessages(), 1);
    EXPECT_EQ(DivoLivingObjects(), before - 1) << "the ring object went once";
    // 100 ms pass, that output is discarded, then a further 100 ms are measured, so any tail of
    // the stop is excluded from the silence check.
    ksim::Advance(milliseconds(100));
    DeviceOutput();
    ksim::Advance(milliseconds(100));
    EXPECT_LT(LevelDb(Channel(DeviceOutput(), 0), 500, 48000), -60.0) << "the ring is stopped";
  }
  // The driver has its ring back: a new player gets one and is heard.
  CWavePlayerDIVO again;
  DeviceOutput();
  ASSERT_TRUE(again.PlayFile("C:\\long.wav", window_));
  ksim::Advance(milliseconds(500));
  EXPECT_EQ(ChannelOfTone(DeviceOutput(), 500), 0);
  again.Stop();
  EXPECT_EQ(DoneMessages(), 1);
}

// An R318 plugged beside the R307 the application opened.
class TwoDevicesPlayerTest : public WavePlayerDivoTest {
 protected:
  // The second device is plugged before the SDK opens, so it exists when the application chooses
  // its device.
  void BeforeOpen() override {
    second_.PlugAndStart(machine_.AdapterDevice()->DriverObject, kestrel::sim::FindFamily("r318")->profile());
    ksim::Advance(milliseconds(50));
  }
};

TEST_F(TwoDevicesPlayerTest, SoundPlaysOnTheDeviceTheApplicationOpened) {
  WriteFileBytes("C:\\short.wav",
                 Chunk("RIFF", "WAVE" + Fmt(1, 2, 48000, 16) + Chunk("data", StereoTone(500, 0.3))));
  CWavePlayerDIVO player;
  DeviceOutput();
  // Both devices' output is cleared first, so each reading holds only this sound.
  second_.Device().ClearOut(0x01);
  ASSERT_TRUE(player.PlayFile("C:\\short.wav", window_));
  ksim::Advance(milliseconds(1000));
  EXPECT_EQ(DoneMessages(), 1);
  EXPECT_NEAR(SoundingSeconds(Channel(DeviceOutput(), 0), 48000), 0.3, 0.003);
  // The second device's output is decoded as 2 channels before its left channel is checked for the
  // tone.
  const ktest::WavAudio other =
      kestrel::sim::DecodeRecord(second_.Device().Out(0x01), kestrel::sim::DeviceChannels(2));
  EXPECT_LT(LevelDb(Channel(other, 0), 500, 48000), -60.0) << "nothing of it on the other device";
}

TEST_F(WavePlayerDivoTest, ReaderWalksChunksAndTakesTheFormatFromFmt) {
  const std::string data(400, '\x10');
  struct Case {
    const char* what;
    std::string file;
    BOOL ok;
    DWORD channels, rate, bits, dataBytes;
  };
  // In the "data cut to the file" case, 144 bytes leave 144 - 12 - 24 - 8 = 100 data bytes, which
  // is why 100 is expected. The "odd-sized list" case adds its own pad byte, because this file's
  // chunk builder does not pad.
  const Case cases[] = {
      {"canonical", Chunk("RIFF", "WAVE" + Fmt(1, 2, 48000, 16) + Chunk("data", data)), TRUE, 2, 48000, 16, 400},
      {"a list between fmt and data",
       Chunk("RIFF", "WAVE" + Fmt(1, 2, 48000, 16) + Chunk("LIST", "INFOabcdefghijklmnopqrstuvwxyz") +
                         Chunk("data", data)),
       TRUE, 2, 48000, 16, 400},
      {"an odd-sized list and its pad byte",
       Chunk("RIFF", "WAVE" + Fmt(1, 2, 48000, 16) + Chunk("LIST", "INFOabcde") + std::string(1, '\0') +
                         Chunk("data", data)),
       TRUE, 2, 48000, 16, 400},
      {"fmt after another chunk (not at byte 20)",
       Chunk("RIFF", "WAVE" + Chunk("JUNK", "1234") + Fmt(1, 6, 8000, 16) + Chunk("data", data)), TRUE, 6, 8000,
       16, 400},
      {"lower-case tags", Chunk("riff", "wave" + Fmt(1, 1, 8000, 8) + Chunk("data", data)), TRUE, 1, 8000, 8, 400},
      {"data cut to the file", Chunk("RIFF", "WAVE" + Fmt(1, 2, 48000, 16) + Chunk("data", data)).substr(0, 144),
       TRUE, 2, 48000, 16, 100},
      {"not a wave", Chunk("RIFF", "AVI " + Fmt(1, 2, 48000, 16) + Chunk("data", data)), FALSE, 0, 0, 0, 0},
      {"float samples", Chunk("RIFF", "WAVE" + Fmt(3, 2, 48000, 32) + Chunk("data", data)), FALSE, 0, 0, 0, 0},
      {"extensible PCM",
       Chunk("RIFF", "WAVE" + ExtensibleFmt(2, 48000, 16, KSDATAFORMAT_SUBTYPE_PCM) + Chunk("data", data)), TRUE, 2,
       48000, 16, 400},
      {"extensible float",
       Chunk("RIFF", "WAVE" + ExtensibleFmt(2, 48000, 32, KSDATAFORMAT_SUBTYPE_IEEE_FLOAT) + Chunk("data", data)),
       FALSE, 0, 0, 0, 0},
      {"empty data", Chunk("RIFF", "WAVE" + Fmt(1, 2, 48000, 16) + Chunk("data", "")), FALSE, 0, 0, 0, 0},
      {"no channels", Chunk("RIFF", "WAVE" + Fmt(1, 0, 48000, 16) + Chunk("data", data)), FALSE, 0, 0, 0, 0},
      {"12-bit samples", Chunk("RIFF", "WAVE" + Fmt(1, 2, 48000, 12) + Chunk("data", data)), FALSE, 0, 0, 0, 0},
      {"data before fmt", Chunk("RIFF", "WAVE" + Chunk("data", data) + Fmt(1, 2, 48000, 16)), FALSE, 0, 0, 0, 0},
      {"chunk header cut short", Chunk("RIFF", "WAVE" + Fmt(1, 2, 48000, 16)).substr(0, 40), FALSE, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    WriteFileBytes("C:\\layout.wav", c.file);
    HANDLE file = CreateFileA("C:\\layout.wav", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DivoWaveFormat format;
    DWORD dataBytes = 0;
    // The file size is passed as the limit, so a data chunk longer than the file is cut to what
    // the file holds.
    EXPECT_EQ(ReadWaveLayout(file, GetFileSize(file, nullptr), &format, &dataBytes), c.ok) << c.what;
    if (c.ok) {
      EXPECT_EQ(format.Channels, c.channels) << c.what;
      EXPECT_EQ(format.Rate, c.rate) << c.what;
      EXPECT_EQ(format.Bits, c.bits) << c.what;
      EXPECT_EQ(dataBytes, c.dataBytes) << c.what;
    }
    CloseHandle(file);
  }
  // A file that does not load leaves nothing to play: the owner still hears of the end.
  CWavePlayerDIVO player;
  // A fresh player has no earlier sound to fall back to, so PlayFile fails, yet one done message
  // is still posted.
  EXPECT_FALSE(player.PlayFile("C:\\missing.wav", window_));
  EXPECT_EQ(DoneMessages(), 1);
}

}  // namespace
