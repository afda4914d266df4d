// winmm on the tests' own audio device, without the product driver: the
// device's wave and mixer ids and caps, waveOut handing the device exactly
// the samples a program wrote, waveIn recording exactly what the device
// captured, the mixer's volume and mute reaching the topology's nodes, and
// formats the device does not take, or a device that is gone, refused.
#include <gtest/gtest.h>
#include <mmsystem.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "tests/platform/support/test_audio_device_fixture.h"

namespace {

using ktest::TestAudioDevice;

class WinmmTest : public ktest::TestAudioDeviceTest {};

// Ids count from 0, so with one device of each kind id 1 is past the end and gives
// MMSYSERR_BADDEVICEID.
TEST_F(WinmmTest, TheDeviceHasOneWaveOutWaveInAndMixerIdWithItsFormats) {
  EXPECT_EQ(waveOutGetNumDevs(), 1u);
  EXPECT_EQ(waveInGetNumDevs(), 1u);
  EXPECT_EQ(mixerGetNumDevs(), 1u);
  WAVEOUTCAPSA out = {};
  ASSERT_EQ(waveOutGetDevCapsA(0, &out, sizeof out), MMSYSERR_NOERROR);
  EXPECT_STREQ(out.szPname, "Test Audio Device");
  EXPECT_EQ(out.wChannels, 2);
  WAVEINCAPSA in = {};
  ASSERT_EQ(waveInGetDevCapsA(0, &in, sizeof in), MMSYSERR_NOERROR);
  EXPECT_STREQ(in.szPname, "Test Audio Device");
  // 16-bit mono and stereo at 44100 and 48000 Hz, nothing else.
  const DWORD offered = WAVE_FORMAT_4M16 | WAVE_FORMAT_4S16 | WAVE_FORMAT_48M16 | WAVE_FORMAT_48S16;
  // Both directions must report exactly these four flags; an extra rate or bit depth in the caps
  // fails here.
  EXPECT_EQ(out.dwFormats, offered);
  EXPECT_EQ(in.dwFormats, offered);
  EXPECT_EQ(waveOutGetDevCapsA(1, &out, sizeof out), MMSYSERR_BADDEVICEID);
}

class WaveOutRateTable : public WinmmTest, public ::testing::WithParamInterface<DWORD> {};

TEST_P(WaveOutRateTable, TheDeviceTakesTheWrittenSamplesUnchangedAndInOrder) {
  const DWORD rate = GetParam();
  // Two 16-bit channels make a frame of 4 bytes, which the buffer arithmetic below relies on.
  const WAVEFORMATEX format = ktest::PcmFormat{.channels = 2, .rate = rate};
  HWAVEOUT out = nullptr;
  ASSERT_EQ(waveOutOpen(&out, 0, &format, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
  // A tenth of a second per buffer: at 48000 Hz that is 4800 frames, so the three buffers hold
  // 14400 frames.
  const size_t framesPerBuffer = rate / 10;
  std::vector<int16_t> pcm = NumberedFrames(3 * framesPerBuffer);
  WAVEHDR headers[3] = {};
  for (size_t i = 0; i < 3; ++i) {
    // Buffer i starts i * framesPerBuffer frames in, two samples each; its length in bytes is
    // frames times 4, e.g. 4800 * 4 = 19200 at 48000 Hz.
    headers[i].lpData = reinterpret_cast<LPSTR>(pcm.data() + i * framesPerBuffer * 2);
    headers[i].dwBufferLength = static_cast<DWORD>(framesPerBuffer * 4);
    ASSERT_EQ(waveOutPrepareHeader(out, &headers[i], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    ASSERT_EQ(waveOutWrite(out, &headers[i], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  }
  Run(600);
  // All three headers must be marked done, so the device consumed the whole stream and not only
  // its start.
  for (const WAVEHDR& h : headers) EXPECT_NE(h.dwFlags & WHDR_DONE, 0u);
  {
    // The device writes its state from its own side, so the fixture's lock is held while the
    // render format is read.
    std::lock_guard<std::mutex> guard(TestAudioDevice::State().lock);
    EXPECT_EQ(TestAudioDevice::State().renderFormat.nSamplesPerSec, rate) << "the pin runs at the program's rate";
    EXPECT_EQ(TestAudioDevice::State().renderFormat.nChannels, 2);
  }
  const std::vector<int16_t> played = device_.TakePlayedSamples();
  // The device may have played other samples before the stream, so the written frames are searched
  // for; the assertions treat a negative result as not found.
  const long start = Find(played, pcm);
  ASSERT_GE(start, 0) << "the first frame reached the device";
  // Checked only once start is known to be non-negative, so the mixed subtraction does not wrap.
  ASSERT_GE(played.size() - start, pcm.size()) << "every frame reached the device";
  for (size_t i = 0; i < pcm.size(); ++i) {
    ASSERT_EQ(played[start + i], pcm[i]) << "sample " << i;
  }
  for (WAVEHDR& h : headers) EXPECT_EQ(waveOutUnprepareHeader(out, &h, sizeof h), MMSYSERR_NOERROR);
  EXPECT_EQ(waveOutClose(out), MMSYSERR_NOERROR);
}

// The two rates the caps offer; each gets its own run of the test.
INSTANTIATE_TEST_SUITE_P(Rates, WaveOutRateTable, ::testing::Values(48000u, 44100u));

TEST_F(WinmmTest, WaveInRecordsEveryCapturedFrameInOrder) {
  const WAVEFORMATEX format = ktest::PcmFormat{.channels = 2, .rate = 48000};
  HWAVEIN in = nullptr;
  ASSERT_EQ(waveInOpen(&in, 0, &format, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
  constexpr size_t kFrames = 4800;
  // Two buffers of two channels; the zero fill fails the count-up check below wherever a frame was
  // never written.
  std::vector<int16_t> pcm(2 * 2 * kFrames, 0);
  WAVEHDR headers[2] = {};
  for (size_t i = 0; i < 2; ++i) {
    headers[i].lpData = reinterpret_cast<LPSTR>(pcm.data() + i * kFrames * 2);
    headers[i].dwBufferLength = kFrames * 4;
    ASSERT_EQ(waveInPrepareHeader(in, &headers[i], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    ASSERT_EQ(waveInAddBuffer(in, &headers[i], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  }
  ASSERT_EQ(waveInStart(in), MMSYSERR_NOERROR);
  Run(400);
  for (const WAVEHDR& h : headers) {
    EXPECT_NE(h.dwFlags & WHDR_DONE, 0u);
    EXPECT_EQ(h.dwBytesRecorded, kFrames * 4);
  }
  // The device may capture more frames than the program's buffers take, hence at least rather than
  // equal.
  EXPECT_GE(TestAudioDevice::State().capturedFrames, 2 * kFrames);
  // Each frame is the device's next one: left counts up by one, right is twice left.
  for (size_t f = 0; f < 2 * kFrames; ++f) {
    const int16_t left = pcm[2 * f];
    // Doubling goes through uint16_t to wrap as the device's 16-bit value does: left 20000 gives
    // 40000, read back as -25536.
    ASSERT_EQ(pcm[2 * f + 1], static_cast<int16_t>(static_cast<uint16_t>(2 * left))) << "frame " << f;
    if (f > 0) {
      // The sum is taken in int and narrowed, so 32767 is followed by -32768.
      ASSERT_EQ(left, static_cast<int16_t>(pcm[2 * (f - 1)] + 1)) << "frame " << f;
    }
  }
  // Reset hands any pending buffers back before they are unprepared.
  EXPECT_EQ(waveInReset(in), MMSYSERR_NOERROR);
  for (WAVEHDR& h : headers) EXPECT_EQ(waveInUnprepareHeader(in, &h, sizeof h), MMSYSERR_NOERROR);
  EXPECT_EQ(waveInClose(in), MMSYSERR_NOERROR);
}

struct BadFormatCase {
  const char* name;
  DWORD rate;
  WORD channels;
  WORD bits;
  bool reachesTheDevice;  // inside the merged range winmm checks, so only the device refuses it
};
// Cases show by name in the test list.
void PrintTo(const BadFormatCase& c, std::ostream* out) { *out << c.name; }

class BadFormatTable : public WinmmTest, public ::testing::WithParamInterface<BadFormatCase> {};

TEST_P(BadFormatTable, WaveOutAndWaveInRefuseIt) {
  const BadFormatCase& c = GetParam();
  WAVEFORMATEX format = ktest::PcmFormat{.channels = c.channels, .rate = c.rate};
  format.wBitsPerSample = c.bits;
  // Block alignment and byte rate are recomputed for the case's bits and channels: six 16-bit
  // channels give 12 bytes, and at 48000 Hz 576000 bytes a second.
  format.nBlockAlign = static_cast<WORD>(c.channels * c.bits / 8);
  format.nAvgBytesPerSec = c.rate * format.nBlockAlign;
  // WAVE_FORMAT_QUERY asks about the format without opening anything, so no handle is passed.
  EXPECT_EQ(waveOutOpen(nullptr, 0, &format, 0, 0, WAVE_FORMAT_QUERY), WAVERR_BADFORMAT) << c.name;
  HWAVEOUT out = nullptr;
  EXPECT_EQ(waveOutOpen(&out, 0, &format, 0, 0, CALLBACK_NULL), WAVERR_BADFORMAT) << c.name;
  EXPECT_EQ(out, nullptr);
  HWAVEIN in = nullptr;
  EXPECT_EQ(waveInOpen(&in, 0, &format, 0, 0, CALLBACK_NULL), WAVERR_BADFORMAT) << c.name;
  EXPECT_EQ(in, nullptr);
  // Only the 46000 Hz case passes winmm's own checks and is refused by the device, which counts
  // the refusal.
  EXPECT_EQ(TestAudioDevice::State().refusedFormats > 0, c.reachesTheDevice) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Formats, BadFormatTable,
                         ::testing::Values(BadFormatCase{"22050 Hz", 22050, 2, 16, false},
                                           BadFormatCase{"8 bits", 48000, 2, 8, false},
                                           BadFormatCase{"six channels", 48000, 6, 16, false},
                                           BadFormatCase{"46000 Hz between the two rates", 46000, 2, 16, true}),
                         [](const auto& info) {
                           // Test names may hold only letters, digits and underscores, so "22050
                           // Hz" becomes "22050_Hz".
                           std::string name = info.param.name;
                           for (char& ch : name) {
                             if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           }
                           return name;
                         });

TEST_F(WinmmTest, TheMixerShowsTheSpeakerPathsVolumeAndMuteAndSetsTheNodes) {
  HMIXER mixer = nullptr;
  ASSERT_EQ(mixerOpen(&mixer, 0, 0, 0, MIXER_OBJECTF_MIXER), MMSYSERR_NOERROR);
  MIXERLINEA line = {};
  line.cbStruct = sizeof line;
  line.dwComponentType = MIXERLINE_COMPONENTTYPE_DST_SPEAKERS;
  ASSERT_EQ(mixerGetLineInfoA(reinterpret_cast<HMIXEROBJ>(mixer), &line,
                              MIXER_OBJECTF_HMIXER | MIXER_GETLINEINFOF_COMPONENTTYPE),
            MMSYSERR_NOERROR);
  // The two controls are the volume and mute fetched below.
  EXPECT_EQ(line.cControls, 2u);
  EXPECT_EQ(line.cConnections, 1u) << "the wave source";
  EXPECT_EQ(line.cChannels, ktest::kTestNodeChannels) << "the volume node's channels";

  // Fetches the speaker line's one control of the given type; a failed lookup is recorded but the
  // zeroed control is still returned.
  auto control = [&](DWORD type) {
    MIXERCONTROLA c = {};
    c.cbStruct = sizeof c;
    MIXERLINECONTROLSA controls = {};
    controls.cbStruct = sizeof controls;
    controls.dwLineID = line.dwLineID;
    controls.dwControlType = type;
    controls.cControls = 1;
    controls.cbmxctrl = sizeof c;
    controls.pamxctrl = &c;
    EXPECT_EQ(mixerGetLineControlsA(reinterpret_cast<HMIXEROBJ>(mixer), &controls,
                                    MIXER_OBJECTF_HMIXER | MIXER_GETLINECONTROLSF_ONEBYTYPE),
              MMSYSERR_NOERROR);
    return c;
  };
  const MIXERCONTROLA volume = control(MIXERCONTROL_CONTROLTYPE_VOLUME);
  const MIXERCONTROLA mute = control(MIXERCONTROL_CONTROLTYPE_MUTE);
  EXPECT_EQ(volume.Bounds.dwMinimum, 0u);
  EXPECT_EQ(volume.Bounds.dwMaximum, 0xFFFFu);

  // 0..65535 across the node's -96..0 dB, on its 0.5 dB steps; one value per channel.
  struct {
    DWORD left, right;
    double leftDb, rightDb;
  } const kLevels[] = {{65535, 16384, 0.0, -72.0}, {0, 49151, -96.0, -24.0}};
  for (const auto& level : kLevels) {
    MIXERCONTROLDETAILS_UNSIGNED values[2] = {{level.left}, {level.right}};
    MIXERCONTROLDETAILS details = {};
    details.cbStruct = sizeof details;
    details.dwControlID = volume.dwControlID;
    details.cChannels = 2;
    details.cbDetails = sizeof values[0];
    details.paDetails = values;
    ASSERT_EQ(mixerSetControlDetails(reinterpret_cast<HMIXEROBJ>(mixer), &details,
                                     MIXER_OBJECTF_HMIXER | MIXER_SETCONTROLDETAILSF_VALUE),
              MMSYSERR_NOERROR);
    {
      std::lock_guard<std::mutex> guard(TestAudioDevice::State().lock);
      // The node keeps dB times 65536, so -72 dB is stored as -4718592 and -24 dB as -1572864.
      EXPECT_EQ(TestAudioDevice::State().volume[0], static_cast<LONG>(level.leftDb * 65536));
      EXPECT_EQ(TestAudioDevice::State().volume[1], static_cast<LONG>(level.rightDb * 65536));
    }
    MIXERCONTROLDETAILS_UNSIGNED read[2] = {};
    details.paDetails = read;
    ASSERT_EQ(mixerGetControlDetails(reinterpret_cast<HMIXEROBJ>(mixer), &details,
                                     MIXER_OBJECTF_HMIXER | MIXER_GETCONTROLDETAILSF_VALUE),
              MMSYSERR_NOERROR);
    // The values set must read back unchanged, so the conversion to dB and back loses nothing at
    // these levels.
    EXPECT_EQ(read[0].dwValue, level.left);
    EXPECT_EQ(read[1].dwValue, level.right);
  }

  MIXERCONTROLDETAILS_BOOLEAN on = {TRUE};
  MIXERCONTROLDETAILS details = {};
  details.cbStruct = sizeof details;
  details.dwControlID = mute.dwControlID;
  // One value for the mute control is expected to reach both of the node's channels.
  details.cChannels = 1;
  details.cbDetails = sizeof on;
  details.paDetails = &on;
  ASSERT_EQ(mixerSetControlDetails(reinterpret_cast<HMIXEROBJ>(mixer), &details,
                                   MIXER_OBJECTF_HMIXER | MIXER_SETCONTROLDETAILSF_VALUE),
            MMSYSERR_NOERROR);
  {
    std::lock_guard<std::mutex> guard(TestAudioDevice::State().lock);
    EXPECT_EQ(TestAudioDevice::State().mute[0], TRUE);
    EXPECT_EQ(TestAudioDevice::State().mute[1], TRUE);
  }
  EXPECT_EQ(mixerClose(mixer), MMSYSERR_NOERROR);
}

TEST_F(WinmmTest, AGoneDeviceLeavesNoIdsAndAnOpenStreamStillCloses) {
  const WAVEFORMATEX format = ktest::PcmFormat{.channels = 2, .rate = 48000};
  HWAVEOUT out = nullptr;
  ASSERT_EQ(waveOutOpen(&out, 0, &format, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
  std::vector<int16_t> pcm = NumberedFrames(4800);
  WAVEHDR header = {};
  header.lpData = reinterpret_cast<LPSTR>(pcm.data());
  header.dwBufferLength = static_cast<DWORD>(pcm.size() * 2);
  ASSERT_EQ(waveOutPrepareHeader(out, &header, sizeof header), MMSYSERR_NOERROR);
  ASSERT_EQ(waveOutWrite(out, &header, sizeof header), MMSYSERR_NOERROR);
  // The stream is started before the unplug, so the device goes away with a buffer still queued.
  Run(20);
  ASSERT_EQ(device_.Unplug(), STATUS_SUCCESS);
  Run(200);
  // With the device gone winmm reports no ids of any kind.
  EXPECT_EQ(waveOutGetNumDevs(), 0u);
  EXPECT_EQ(waveInGetNumDevs(), 0u);
  EXPECT_EQ(mixerGetNumDevs(), 0u);
  HWAVEOUT second = nullptr;
  // New opens fail with MMSYSERR_NODRIVER, not a bad-id error.
  EXPECT_EQ(waveOutOpen(&second, 0, &format, 0, 0, CALLBACK_NULL), MMSYSERR_NODRIVER);
  HWAVEIN in = nullptr;
  EXPECT_EQ(waveInOpen(&in, 0, &format, 0, 0, CALLBACK_NULL), MMSYSERR_NODRIVER);
  // The handle opened before the unplug still resets, unprepares and closes without error.
  EXPECT_EQ(waveOutReset(out), MMSYSERR_NOERROR);
  EXPECT_NE(header.dwFlags & WHDR_DONE, 0u) << "the reset hands the buffer back";
  EXPECT_EQ(waveOutUnprepareHeader(out, &header, sizeof header), MMSYSERR_NOERROR);
  EXPECT_EQ(waveOutClose(out), MMSYSERR_NOERROR);
}

}  // namespace
