// A program's waveOut tone and another's DirectSound tone play at once: both
// arrive at the device's slots at their own levels and the device's signal
// is their sum. On Windows XP the driver offers a render pin per stream and
// mixes them itself; from Vista on it offers one, which the system's audio
// engine would share.
#include <gtest/gtest.h>
#include <dsound.h>
#include <ksim/clock.h>
#include <mmsystem.h>
#include <w32sim/machine.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

#include "tests/support/audio_device_fixture.h"
#include "tests/support/signal_meters.h"

namespace {

constexpr DWORD kMixedRate = 48000;

class WaveOutWithDirectSoundTest : public ktest::AudioDeviceTest {
 protected:
  WaveOutWithDirectSoundTest() { plugOnSetUp_ = false; }
  void SetUp() override {
    AudioDeviceTest::SetUp();
    w32sim::SetWindowsVersion(w32sim::WindowsVersion::XP);
    Plug();
  }
};

WAVEFORMATEX Stereo16() {
  WAVEFORMATEX f = {};
  f.wFormatTag = WAVE_FORMAT_PCM;
  f.nChannels = 2;
  f.nSamplesPerSec = kMixedRate;
  f.wBitsPerSample = 16;
  f.nBlockAlign = 4;
  f.nAvgBytesPerSec = kMixedRate * 4;
  return f;
}

std::vector<int16_t> ToneSamples(double hz, double amplitude, size_t frames) {
  std::vector<int16_t> pcm(frames * 2);
  for (size_t i = 0; i < frames; ++i) {
    const auto v = static_cast<int16_t>(std::lround(amplitude * 32767 * std::sin(2 * std::numbers::pi * hz * i / kMixedRate)));
    pcm[2 * i] = pcm[2 * i + 1] = v;
  }
  return pcm;
}

TEST_F(WaveOutWithDirectSoundTest, BothTonesArriveAndSum) {
  WAVEFORMATEX format = Stereo16();
  IDirectSound8* ds = nullptr;
  ASSERT_EQ(DirectSoundCreate8(nullptr, &ds, nullptr), DS_OK);
  DSBUFFERDESC desc = {sizeof(DSBUFFERDESC), DSBCAPS_GLOBALFOCUS, kMixedRate * 4, 0, &format, GUID_NULL};
  IDirectSoundBuffer* buffer = nullptr;
  ASSERT_EQ(ds->CreateSoundBuffer(&desc, &buffer, nullptr), DS_OK);
  void* first = nullptr;
  void* second = nullptr;
  DWORD firstBytes = 0, secondBytes = 0;
  ASSERT_EQ(buffer->Lock(0, 0, &first, &firstBytes, &second, &secondBytes, DSBLOCK_ENTIREBUFFER), DS_OK);
  const std::vector<int16_t> directTone = ToneSamples(1500, 0.25, kMixedRate);
  std::memcpy(first, directTone.data(), firstBytes);
  ASSERT_EQ(buffer->Unlock(first, firstBytes, second, secondBytes), DS_OK);

  std::vector<int16_t> waveTone = ToneSamples(1000, 0.25, kMixedRate);
  WAVEHDR header = {};
  header.lpData = reinterpret_cast<LPSTR>(waveTone.data());
  header.dwBufferLength = static_cast<DWORD>(waveTone.size() * 2);
  DeviceOutput();  // from here on
  ASSERT_EQ(buffer->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  HWAVEOUT out = nullptr;
  ASSERT_EQ(waveOutOpen(&out, 0, &format, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
  ASSERT_EQ(waveOutPrepareHeader(out, &header, sizeof header), MMSYSERR_NOERROR);
  ASSERT_EQ(waveOutWrite(out, &header, sizeof header), MMSYSERR_NOERROR);
  ksim::Advance(ktest::milliseconds(700));
  ASSERT_EQ(buffer->Stop(), DS_OK);
  const ktest::WavAudio played = DeviceOutput();
  ASSERT_EQ(waveOutReset(out), MMSYSERR_NOERROR);
  ksim::RunUntilIdle();
  ASSERT_EQ(waveOutUnprepareHeader(out, &header, sizeof header), MMSYSERR_NOERROR);
  ASSERT_EQ(waveOutClose(out), MMSYSERR_NOERROR);
  buffer->Release();
  EXPECT_EQ(ds->Release(), 0u);

  ASSERT_GE(played.Frames(), played.sampleRate / 2);
  for (uint16_t ch = 0; ch < 2; ++ch) {
    std::vector<double> x = Channel(played, ch, played.sampleRate / 5);
    x.resize(played.sampleRate / 4);
    EXPECT_NEAR(ktest::ToneLevelDb(x, 1000, played.sampleRate), -12.04, 0.3) << "waveOut's tone, channel " << ch;
    EXPECT_NEAR(ktest::ToneLevelDb(x, 1500, played.sampleRate), -12.04, 0.3) << "DirectSound's tone, channel " << ch;
    // Two uncorrelated tones of amplitude 0.25: RMS of the sum sqrt(2 * 0.25^2 / 2) = 0.25.
    EXPECT_NEAR(ktest::Rms(x), 0.25, 0.01) << "channel " << ch;
  }
}

}  // namespace
