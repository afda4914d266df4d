// The DirectSound players on the device: a slot's clip sounds in the device
// channel its layout gives and WM_WAVEPLAY_DONE follows its end (also when
// the player cannot start, never after a stop); the driver INI may replace a
// clip with a file below the Windows folder; the silence player loops.
#include <gtest/gtest.h>
#include <ksim/clock.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "app/device/driver_instance2.h"
#include "app/players/dsound_device_choice.h"
#include "app/players/player_messages.h"
#include "app/players/silence_player_dx.h"
#include "app/players/speaker_clip_resources.h"
#include "app/players/speaker_clip_tones.h"
#include "app/players/wave_player_dx.h"
#include "tests/support/audio_device_fixture.h"
#include "tests/support/signal_meters.h"
#include "tools/kestrel-sim/sim_settings.h"

namespace {

using ktest::milliseconds;

// Each test gets the speaker clip resources and a hidden owner window. TearDown destroys the
// window and unregisters its class, so the next test's RegisterClassA succeeds again.
class DirectSoundPlayersTest : public ktest::AudioDeviceTest {
 protected:
  void SetUp() override {
    AudioDeviceTest::SetUp();
    // The players' slot clips come from these registered resources, so every PlayTestTone below
    // depends on this succeeding.
    ASSERT_TRUE(RegisterSpeakerClipResources(nullptr));
    WNDCLASSA wc{};
    wc.lpfnWndProc = DefWindowProcA;
    wc.lpszClassName = "PlayersTestOwner";
    ASSERT_NE(RegisterClassA(&wc), 0);
    // The window is never shown. It only receives the WM_WAVEPLAY_DONE messages that the players
    // post to the hwnd they are given.
    window_ = CreateWindowExA(0, "PlayersTestOwner", "owner", WS_OVERLAPPED, 0, 0, 10, 10, nullptr, nullptr, nullptr,
                              nullptr);
    ASSERT_NE(window_, nullptr);
  }
  void TearDown() override {
    DestroyWindow(window_);
    UnregisterClassA("PlayersTestOwner", nullptr);
    AudioDeviceTest::TearDown();
  }
  // WM_WAVEPLAY_DONE messages waiting for the owner window (taken off the queue).
  int DoneMessages() {
    // The filter takes only WM_WAVEPLAY_DONE for this window, and PM_REMOVE empties the queue as
    // it counts. Each call therefore counts only messages posted since the previous call, and
    // tests also call it just to drain the queue.
    int count = 0;
    MSG message;
    while (PeekMessageA(&message, window_, WM_WAVEPLAY_DONE, WM_WAVEPLAY_DONE, PM_REMOVE)) ++count;
    return count;
  }
  // The device channel where `hz` is loudest, and that it is the only one it sounds in.
  int ChannelOfTone(const ktest::WavAudio& out, double hz) {
    // The search starts from -200 dB and channel -1. A channel of 64 samples or fewer is given
    // -200 dB instead of being measured, so it can never win.
    int loudest = -1;
    double best = -200;
    std::vector<double> levels;
    for (uint16_t c = 0; c < out.channels; ++c) {
      std::vector<double> x = Channel(out, c);
      levels.push_back(x.size() > 64 ? ktest::ToneLevelDb(x, hz, out.sampleRate) : -200.0);
      if (levels.back() > best) best = levels.back(), loudest = c;
    }
    // The tone must reach -30 dB in its loudest channel. Every other channel must be at least 60
    // dB below that: for example, a best of -12 dB allows at most -72 dB elsewhere.
    EXPECT_GT(best, -30.0) << hz << " Hz is not heard";
    for (uint16_t c = 0; c < out.channels; ++c) {
      if (static_cast<int>(c) != loudest) {
        EXPECT_LT(levels[c], best - 60) << hz << " Hz in channel " << c;
      }
    }
    return loudest;
  }
  // Half a second of a 16-bit tone, the same in every channel.
  static void WriteToneWave(const char* path, double hz, DWORD rate, WORD channels = 1) {
    // The buffer holds rate / 2 frames times the channel count, for example 4000 samples for 8000
    // Hz mono. Dividing i by channels gives the frame index, so every channel of a frame gets the
    // same sample.
    std::vector<int16_t> samples(rate / 2 * channels);
    for (size_t i = 0; i < samples.size(); ++i) {
      // An amplitude of 8192 is a quarter of the 16-bit full scale 32768.
      samples[i] = static_cast<int16_t>(std::lround(8192 * std::sin(2 * M_PI * hz * (i / channels) / rate)));
    }
    // For 8000 Hz mono, data is 8000 bytes and the RIFF size is 36 + 8000 = 8036. The 36 covers
    // "WAVE", the 8-byte fmt header, the 16-byte fmt body and the 8-byte data header.
    const DWORD data = static_cast<DWORD>(samples.size() * 2);
    const DWORD riff = 36 + data, fmt = 16, byteRate = rate * 2 * channels;
    const WORD pcm = 1, mono = channels, align = static_cast<WORD>(2 * channels), bits = 16;
    std::string bytes = "RIFF";
    auto put = [&](const void* p, size_t n) { bytes.append(static_cast<const char*>(p), n); };
    put(&riff, 4);
    bytes += "WAVEfmt ";
    // Each field is copied in the machine's byte order, which on Windows is the little-endian
    // order RIFF expects.
    put(&fmt, 4), put(&pcm, 2), put(&mono, 2), put(&rate, 4), put(&byteRate, 4), put(&align, 2), put(&bits, 2);
    bytes += "data";
    put(&data, 4);
    put(samples.data(), data);
    // CREATE_ALWAYS overwrites an existing file, so a test can rewrite the same path with another
    // layout.
    HANDLE file = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << path;
    DWORD written = 0;
    WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(file);
  }

  HWND window_ = nullptr;
};

TEST_F(DirectSoundPlayersTest, SixChannelBackSlotsShareTheirChannelAndEachEndIsReported) {
  // From Vista on the speaker layout is the system's (DirectSound's setting changes nothing): set 5.1 at the
  // driver as the control panel would.
  std::string error;
  // The speaker count is set through the simulated driver, because DirectSound's own speaker
  // setting would not change the layout.
  ASSERT_TRUE(kestrel::sim::ApplySettings(machine_, {"speakers=6"}, &error)) << error;
  CWavePlayerDx player;
  int channelOf[kSpeakerSlots] = {};
  for (int slot : {4, 5, 6}) {
    // Output is discarded before each slot, so the next reading holds only that slot's clip.
    DeviceOutput();
    ASSERT_TRUE(player.PlayTestTone(slot, 6, 0, window_)) << slot;
    ksim::Advance(milliseconds(1300));  // the clip is one second
    channelOf[slot] = ChannelOfTone(DeviceOutput(), SpeakerClipToneHz(slot));
    // Each clip that plays to its end posts exactly one done message.
    EXPECT_EQ(DoneMessages(), 1) << slot;
  }
  EXPECT_EQ(channelOf[6], channelOf[4]) << "LB in a 5.1 layout is the left back speaker";
  EXPECT_EQ(channelOf[4], 4) << "the device's left back channel";
  EXPECT_NE(channelOf[5], channelOf[4]);
  // The last clip has already ended, so this stop must post nothing.
  player.Stop();
  EXPECT_EQ(DoneMessages(), 0);
}

// In a two-channel stream, slot 5 has no channel. The clip is still accepted, nothing of its tone
// reaches the device, and its end is still reported.
TEST_F(DirectSoundPlayersTest, ASlotBeyondTheStreamsChannelsPlaysSilence) {
  CWavePlayerDx player;
  DeviceOutput();
  ASSERT_TRUE(player.PlayTestTone(5, 2, 0, window_));
  ksim::Advance(milliseconds(1300));
  const ktest::WavAudio out = DeviceOutput();
  for (uint16_t c = 0; c < out.channels; ++c) {
    const std::vector<double> x = Channel(out, c);
    // This assertion requires real output to exist, so the -90 dB check cannot pass on an empty
    // channel.
    ASSERT_GT(x.size(), 64u);
    EXPECT_LT(ktest::ToneLevelDb(x, SpeakerClipToneHz(5), out.sampleRate), -90.0) << "channel " << c;
  }
  EXPECT_EQ(DoneMessages(), 1) << "its end is reported as any clip's";
}

TEST_F(DirectSoundPlayersTest, StoppedClipIsNotReportedAndFailedStartIs) {
  CWavePlayerDx player;
  ASSERT_TRUE(player.PlayTestTone(0, 2, 0, window_));
  // The player is stopped 300 ms into the one-second clip. The clock then runs past the point
  // where the clip would have ended, to show that the stop suppresses the end message.
  ksim::Advance(milliseconds(300));
  player.Stop();
  ksim::Advance(milliseconds(1300));
  EXPECT_EQ(DoneMessages(), 0);

  struct Case {
    int speaker, channels;
  };
  // Each of these speaker/channel pairs is refused. Each refusal must still post one done message,
  // so an owner waiting for the end is not left hanging.
  for (const Case& c : {Case{0, 0}, Case{0, 3}, Case{8, 2}, Case{-1, 2}}) {
    EXPECT_FALSE(player.PlayTestTone(c.speaker, c.channels, 0, window_)) << c.speaker << "/" << c.channels;
    EXPECT_EQ(DoneMessages(), 1) << "the owner's cycle goes on";
  }
}

TEST_F(DirectSoundPlayersTest, DriverIniReplacesAClipWithAFileBelowTheWindowsFolder) {
  char windows[MAX_PATH] = {};
  ASSERT_NE(GetWindowsDirectoryA(windows, MAX_PATH), 0u);
  const std::string folder(windows);
  // The result is ignored because the folder may already exist.
  CreateDirectoryA((folder + "\\system").c_str(), nullptr);
  const std::string ini = folder + "\\system\\kestrel.ini";
  WriteToneWave((folder + "\\beep.wav").c_str(), 3000.0, 8000);
  WriteToneWave((folder + "\\system\\far.wav").c_str(), 2000.0, 8000);
  // Key values are paths below the Windows folder: FRONTLEFT names a file directly in it, and
  // FRONTRIGHT names one in its system subfolder.
  ASSERT_TRUE(WritePrivateProfileStringA("WAVE", "FRONTLEFT", "beep.wav", ini.c_str()));
  ASSERT_TRUE(WritePrivateProfileStringA("WAVE", "FRONTRIGHT", "system\\far.wav", ini.c_str()));

  CWavePlayerDx player;
  DeviceOutput();
  ASSERT_TRUE(player.PlayTestTone(0, 2, 0, window_));
  // 700 ms covers the half-second file, so the first clip has ended before slot 1 starts.
  ksim::Advance(milliseconds(700));
  EXPECT_EQ(ChannelOfTone(DeviceOutput(), 3000.0), 0) << "beep.wav in the left channel";
  ASSERT_TRUE(player.PlayTestTone(1, 2, 0, window_));
  ksim::Advance(milliseconds(1300));
  EXPECT_EQ(ChannelOfTone(DeviceOutput(), 2000.0), 1) << "system\\far.wav in the right channel";
  player.Stop();
  // This drains the done messages so the second part starts with an empty queue. The count itself
  // is not checked here.
  DoneMessages();

  // A file of another layout is not taken: the slot keeps its resource clip.
  WriteToneWave((folder + "\\stereo.wav").c_str(), 3000.0, 8000, 2);
  // The two-channel file does not match the slot's layout, so it is passed over. Checking for the
  // resource clip's tone rather than 3000 Hz shows which clip actually played.
  ASSERT_TRUE(WritePrivateProfileStringA("WAVE", "FRONTLEFT", "stereo.wav", ini.c_str()));
  CWavePlayerDx next;
  ASSERT_TRUE(next.PlayTestTone(0, 2, 0, window_));
  ksim::Advance(milliseconds(700));
  EXPECT_EQ(ChannelOfTone(DeviceOutput(), SpeakerClipToneHz(0)), 0) << "the resource clip in the left channel";
  next.Stop();
  DoneMessages();
}

// The device is the one whose driver module the SDK names; the usual file
// name is only the fall-back when the SDK cannot say.
TEST_F(DirectSoundPlayersTest, TheDeviceIsFoundByTheDriverNameTheSdkGives) {
  // Only the driver name is overridden, and it is copied into the caller's buffer. That lets each
  // row steer which module name the device search compares against.
  struct NamedDriver : CDriverInstance2 {
    explicit NamedDriver(const char* name) : name(name) {}
    BOOL GetDriverName(char* text) override {
      std::strcpy(text, name);
      return TRUE;
    }
    const char* name;
  };
  // FindDirectSoundDevice takes the DirectSound module handle, so the library is loaded once for
  // all rows.
  HMODULE dsound = LoadLibraryA("dsound.dll");
  ASSERT_NE(dsound, nullptr);
  const struct {
    const char* name;
    bool found;
  } rows[] = {{"KESTREL.SYS", true}, {"usbaudio.sys", false}};
  for (const auto& row : rows) {
    // The previous row's choice is forgotten first, otherwise a device found for one name would
    // carry over to the next.
    ForgetDirectSoundDevice();
    CDriverInstance2::Replace(new NamedDriver(row.name));
    FindDirectSoundDevice(dsound);
    EXPECT_EQ(ChosenDirectSoundDevice() != nullptr, row.found) << row.name;
  }
  // Cleanup runs in reverse order: the replaced driver instance, then the remembered device, then
  // the module.
  CDriverInstance2::Release();
  ForgetDirectSoundDevice();
  FreeLibrary(dsound);
}

TEST_F(DirectSoundPlayersTest, SilencePlayerLoopsPastItsBufferUntilStopped) {
  CSilencePlayerDx silence;
  // Without an owner window, Create fails.
  EXPECT_FALSE(silence.Create(nullptr));
  ASSERT_TRUE(silence.Create(window_));
  // Stopping a player that never played still returns TRUE, and a second Play while playing also
  // succeeds.
  EXPECT_TRUE(silence.Stop()) << "nothing to stop";
  ASSERT_TRUE(silence.Play());
  EXPECT_TRUE(silence.Play()) << "already playing";
  // The clock runs past the end of the buffer before measuring, so the reading shows the loop
  // rather than the first pass.
  ksim::Advance(milliseconds(3500));  // past the three-second buffer
  DeviceOutput();
  ksim::Advance(milliseconds(500));
  const ktest::WavAudio out = DeviceOutput();
  // More than 20000 frames in 500 ms implies a device rate above 40 kHz is still streaming. The
  // zero peak shows those frames are silent.
  EXPECT_GT(out.Frames(), 20000u) << "the device still streams";
  EXPECT_EQ(ktest::Peak(Channel(out, 0)), 0.0);
  EXPECT_TRUE(silence.IsPlaying());
  EXPECT_TRUE(silence.Stop());
}

}  // namespace
