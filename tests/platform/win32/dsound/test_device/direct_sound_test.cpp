// DirectSound on the tests' own audio device, without the product driver:
// the device in the render and capture lists, a played buffer reaching the
// device's render buffer sample for sample, a capture buffer reading back
// exactly what the device captured, a mix the device refuses falling back
// to stereo, bad formats refused, and a pulled device's buffers lost.
#include <gtest/gtest.h>
#include <dsound.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "tests/platform/support/test_audio_device_fixture.h"

namespace {

using ktest::TestAudioDevice;

class DirectSoundTest : public ktest::TestAudioDeviceTest {
 protected:
  void TearDown() override {
    // The buffer is released before the DirectSound object that made it. Each Release must return
    // 0, so no reference taken during a test may be left behind.
    if (buffer_ != nullptr) {
      EXPECT_EQ(buffer_->Release(), 0u);
    }
    if (ds_ != nullptr) {
      EXPECT_EQ(ds_->Release(), 0u);
    }
    ktest::TestAudioDeviceTest::TearDown();
  }
  // A secondary buffer of `format` holding `pcm`, made on a fresh DirectSound object.
  void MakeBuffer(const WAVEFORMATEX& format, const std::vector<int16_t>& pcm) {
    ASSERT_EQ(DirectSoundCreate8(nullptr, &ds_, nullptr), DS_OK);
    WAVEFORMATEX copy = format;
    // The buffer size is in bytes, two for each int16_t sample. DSBCAPS_GLOBALFOCUS keeps the
    // buffer audible when no window of this process has focus, and no cooperative level is set
    // here.
    DSBUFFERDESC desc = {sizeof desc, DSBCAPS_GLOBALFOCUS, static_cast<DWORD>(pcm.size() * 2), 0, &copy, GUID_NULL};
    ASSERT_EQ(ds_->CreateSoundBuffer(&desc, &buffer_, nullptr), DS_OK);
    void* first = nullptr;
    void* second = nullptr;
    DWORD firstBytes = 0, secondBytes = 0;
    // DSBLOCK_ENTIREBUFFER ignores the offset and size and locks the whole buffer from its start.
    ASSERT_EQ(buffer_->Lock(0, 0, &first, &firstBytes, &second, &secondBytes, DSBLOCK_ENTIREBUFFER), DS_OK);
    // Locking the entire buffer from offset 0 cannot wrap, so all of it comes back as the first
    // part and the memcpy fills every sample.
    ASSERT_EQ(firstBytes, pcm.size() * 2);
    std::memcpy(first, pcm.data(), firstBytes);
    ASSERT_EQ(buffer_->Unlock(first, firstBytes, second, secondBytes), DS_OK);
  }
  // Played samples from the first frame of `sent` on, checked against it.
  void ExpectPlayed(const std::vector<int16_t>& sent) {
    const std::vector<int16_t> played = device_.TakePlayedSamples();
    // A negative result means the first frame of `sent` was never found among the played samples.
    // The next assert relies on `start` being non-negative before the unsigned subtraction.
    const long start = Find(played, sent);
    ASSERT_GE(start, 0) << "the first frame reached the device";
    ASSERT_GE(played.size() - start, sent.size()) << "every frame reached the device";
    for (size_t i = 0; i < sent.size(); ++i) ASSERT_EQ(played[start + i], sent[i]) << "sample " << i;
  }

  IDirectSound8* ds_ = nullptr;
  IDirectSoundBuffer* buffer_ = nullptr;
};

TEST_F(DirectSoundTest, TheDeviceIsListedForPlayingAndRecording) {
  struct Listed {
    std::vector<std::string> names;
  } render, capture;
  // A capture-less lambda converts to the plain callback pointer both enumerators take. Returning
  // TRUE asks for the next device, so every entry is collected in the order it is reported.
  auto collect = [](LPGUID, LPCSTR description, LPCSTR, LPVOID context) -> BOOL {
    static_cast<Listed*>(context)->names.push_back(description);
    return TRUE;
  };
  ASSERT_EQ(DirectSoundEnumerateA(collect, &render), DS_OK);
  ASSERT_EQ(DirectSoundCaptureEnumerateA(collect, &capture), DS_OK);
  // The default entry ("Primary ...") is reported before the device's own entry, so the order of
  // the vector is part of the expectation.
  EXPECT_EQ(render.names, (std::vector<std::string>{"Primary Sound Driver", "Speakers (Test Audio Device)"}));
  EXPECT_EQ(capture.names,
            (std::vector<std::string>{"Primary Sound Capture Driver", "Microphone (Test Audio Device)"}));
}

TEST_F(DirectSoundTest, APlayedBufferReachesTheDeviceSampleForSample) {
  const std::vector<int16_t> sent = NumberedFrames(12000);  // 250 ms
  MakeBuffer(ktest::PcmFormat{.channels = 2, .rate = 48000}, sent);
  // Play without DSBPLAY_LOOPING plays the buffer once. Running for 500 ms gives it time to finish
  // before its status is read.
  ASSERT_EQ(buffer_->Play(0, 0, 0), DS_OK);
  Run(500);
  DWORD status = 0;
  ASSERT_EQ(buffer_->GetStatus(&status), DS_OK);
  EXPECT_EQ(status & DSBSTATUS_PLAYING, 0u) << "a one-shot buffer ends";
  {
    // The device's shared state is read under its own lock.
    std::lock_guard<std::mutex> guard(TestAudioDevice::State().lock);
    EXPECT_EQ(TestAudioDevice::State().renderFormat.nSamplesPerSec, 48000u);
    EXPECT_EQ(TestAudioDevice::State().renderFormat.nChannels, 2);
  }
  ExpectPlayed(sent);
}

TEST_F(DirectSoundTest, AMixTheDeviceRefusesFallsBackToStereo) {
  ASSERT_EQ(DirectSoundCreate8(nullptr, &ds_, nullptr), DS_OK);
  // Any non-null window handle will do. The priority level is needed before the primary buffer's
  // format may be set.
  HWND window = reinterpret_cast<HWND>(1);
  ASSERT_EQ(ds_->SetCooperativeLevel(window, DSSCL_PRIORITY), DS_OK);
  DSBUFFERDESC primaryDesc = {sizeof primaryDesc, DSBCAPS_PRIMARYBUFFER, 0, 0, nullptr, GUID_NULL};
  IDirectSoundBuffer* primary = nullptr;
  ASSERT_EQ(ds_->CreateSoundBuffer(&primaryDesc, &primary, nullptr), DS_OK);
  WAVEFORMATEXTENSIBLE six = {};
  six.Format = ktest::PcmFormat{.channels = 6, .rate = 48000};
  six.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
  // The extension is the part of WAVEFORMATEXTENSIBLE past WAVEFORMATEX. SetFormat reads this many
  // extra bytes after the base format.
  six.Format.cbSize = sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX);
  six.Samples.wValidBitsPerSample = 16;
  // One mask bit is set for each of the six channels.
  six.dwChannelMask = 0x3F;
  six.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
  // SetFormat reports success even though the device refuses six channels. The checks below show
  // that the refusal happened and that rendering fell back to two channels.
  ASSERT_EQ(primary->SetFormat(&six.Format), DS_OK);
  const std::vector<int16_t> sent = NumberedFrames(4800);
  WAVEFORMATEX format = ktest::PcmFormat{.channels = 2, .rate = 48000};
  DSBUFFERDESC desc = {sizeof desc, 0, static_cast<DWORD>(sent.size() * 2), 0, &format, GUID_NULL};
  ASSERT_EQ(ds_->CreateSoundBuffer(&desc, &buffer_, nullptr), DS_OK);
  void* data = nullptr;
  DWORD bytes = 0;
  // Passing null for the second part is allowed here because the whole-buffer lock returns
  // everything in the first part.
  ASSERT_EQ(buffer_->Lock(0, 0, &data, &bytes, nullptr, nullptr, DSBLOCK_ENTIREBUFFER), DS_OK);
  std::memcpy(data, sent.data(), bytes);
  ASSERT_EQ(buffer_->Unlock(data, bytes, nullptr, 0), DS_OK);
  ASSERT_EQ(buffer_->Play(0, 0, 0), DS_OK);
  Run(300);
  {
    std::lock_guard<std::mutex> guard(TestAudioDevice::State().lock);
    // refusedFormats counts device format requests that were turned down, so at least one means
    // the six-channel mix was tried first.
    EXPECT_GE(TestAudioDevice::State().refusedFormats, 1) << "the six-channel pin was asked for";
    EXPECT_EQ(TestAudioDevice::State().renderFormat.nChannels, 2);
  }
  const std::vector<int16_t> played = device_.TakePlayedSamples();
  EXPECT_GE(Find(played, sent), 0) << "the stereo mix still plays";
  // The primary buffer is released here because TearDown only releases `buffer_` and `ds_`.
  EXPECT_EQ(primary->Release(), 0u);
}

TEST_F(DirectSoundTest, ACaptureBufferReadsBackEveryCapturedFrameInOrder) {
  IDirectSoundCapture* dsc = nullptr;
  ASSERT_EQ(DirectSoundCaptureCreate8(nullptr, &dsc, nullptr), DS_OK);
  WAVEFORMATEX format = ktest::PcmFormat{.channels = 2, .rate = 48000};
  // The capture buffer holds one second, nAvgBytesPerSec bytes, so 500 ms of capture does not wrap
  // round it.
  DSCBUFFERDESC desc = {sizeof desc, 0, format.nAvgBytesPerSec, 0, &format, 0, nullptr};
  IDirectSoundCaptureBuffer* buffer = nullptr;
  ASSERT_EQ(dsc->CreateCaptureBuffer(&desc, &buffer, nullptr), DS_OK);
  ASSERT_EQ(buffer->Start(0), DS_OK);
  Run(500);
  ASSERT_EQ(buffer->Stop(), DS_OK);
  DWORD captured = 0;
  // With no wrap, the capture position equals the number of bytes recorded since Start.
  ASSERT_EQ(buffer->GetCurrentPosition(&captured, nullptr), DS_OK);
  // At least four tenths of a second must have been captured during the 500 ms run.
  EXPECT_GE(captured, format.nAvgBytesPerSec * 4 / 10);
  void* data = nullptr;
  DWORD bytes = 0;
  // The span from 0 to `captured` lies before the wrap point, so it arrives whole in the first
  // part.
  ASSERT_EQ(buffer->Lock(0, captured, &data, &bytes, nullptr, nullptr, 0), DS_OK);
  ASSERT_EQ(bytes, captured);
  std::vector<int16_t> pcm(bytes / 2);
  std::memcpy(pcm.data(), data, bytes);
  ASSERT_EQ(buffer->Unlock(data, bytes, nullptr, 0), DS_OK);
  // The device's frames from its first on, each the next one (left counts
  // up by one, right is twice left); the rate converter's history frame may
  // come first, so the recording is at most one frame late.
  size_t first = 0;
  while (first < 2 && pcm[2 * first] == 0 && pcm[2 * first + 1] == 0) ++first;
  // Once any leading silent frames are skipped, the first recorded left sample must be 1.
  ASSERT_EQ(pcm[2 * first], 1) << "the device's second frame follows its first";
  for (size_t f = first; f < pcm.size() / 2; ++f) {
    // The right sample must be twice the left. The doubling is done in uint16_t and cast back, so
    // it wraps the same way a 16-bit device value would.
    ASSERT_EQ(pcm[2 * f + 1], static_cast<int16_t>(static_cast<uint16_t>(2 * pcm[2 * f]))) << "frame " << f;
    // Left samples count up from 1 at `first`. For example, frame first + 9 must hold left 10 and
    // right 20.
    ASSERT_EQ(pcm[2 * f], static_cast<int16_t>(f - first + 1)) << "frame " << f;
  }
  EXPECT_EQ(buffer->Release(), 0u);
  EXPECT_EQ(dsc->Release(), 0u);
}

struct BadFormatCase {
  const char* name;
  WORD tag;
  WORD channels;
  WORD bits;
  WORD blockAlign;  // 0: the consistent one
  // This HRESULT is expected from both the render and the capture buffer creation.
  HRESULT expected;
};
// Cases show by name in the test list.
void PrintTo(const BadFormatCase& c, std::ostream* out) { *out << c.name; }

// The fixture adds a format parameter to the DirectSound fixture, so TearDown still releases
// `ds_`.
class BadFormatTable : public DirectSoundTest, public ::testing::WithParamInterface<BadFormatCase> {};

TEST_P(BadFormatTable, PlayingAndCaptureBuffersRefuseIt) {
  const BadFormatCase& c = GetParam();
  WAVEFORMATEX format = ktest::PcmFormat{.channels = c.channels, .rate = 48000};
  format.wFormatTag = c.tag;
  format.wBitsPerSample = c.bits;
  // The consistent value is channels × bits / 8. For example, 2 channels of 24 bits give 6, while
  // the third case gives 2 where 16-bit stereo would need 4.
  format.nBlockAlign = c.blockAlign != 0 ? c.blockAlign : static_cast<WORD>(c.channels * c.bits / 8);
  // The byte rate is derived from the chosen block align, so only the field a case names is out of
  // line.
  format.nAvgBytesPerSec = 48000 * format.nBlockAlign;
    ASSERT_EQ(DirectSoundCreate8(nullptr, &ds_, nullptr), DS_OK);
  DSBUFFERDESC desc = {sizeof desc, 0, 48000, 0, &format, GUID_NULL};
  IDirectSoundBuffer* buffer = nullptr;
  EXPECT_EQ(ds_->CreateSoundBuffer(&desc, &buffer, nullptr), c.expected) << c.name;
  // A refused creation must leave the out pointer null.
  EXPECT_EQ(buffer, nullptr);
  IDirectSoundCapture* dsc = nullptr;
  ASSERT_EQ(DirectSoundCaptureCreate8(nullptr, &dsc, nullptr), DS_OK);
  DSCBUFFERDESC captureDesc = {sizeof captureDesc, 0, 48000, 0, &format, 0, nullptr};
  IDirectSoundCaptureBuffer* capture = nullptr;
  EXPECT_EQ(dsc->CreateCaptureBuffer(&captureDesc, &capture, nullptr), c.expected) << c.name;
  EXPECT_EQ(capture, nullptr);
  // `ds_` is left for TearDown, but the capture object is released here.
  EXPECT_EQ(dsc->Release(), 0u);
  // A live stream count of zero shows that the refusals came before any device stream was opened.
  EXPECT_EQ(TestAudioDevice::State().liveStreams, 0) << "no pin was opened";
}

INSTANTIATE_TEST_SUITE_P(
    Formats, BadFormatTable,
    ::testing::Values(BadFormatCase{"compressed", 0x55, 2, 16, 0, DSERR_BADFORMAT},
                      BadFormatCase{"24 bits", WAVE_FORMAT_PCM, 2, 24, 0, DSERR_BADFORMAT},
                      BadFormatCase{"block align of another shape", WAVE_FORMAT_PCM, 2, 16, 2, DSERR_INVALIDPARAM}),
    [](const auto& info) {
      // Test names may hold only letters, digits and underscores, so "24 bits" becomes "24_bits".
      // The cast to unsigned char keeps isalnum defined for negative char values.
      std::string name = info.param.name;
      for (char& ch : name) {
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
      }
      return name;
    });

TEST_F(DirectSoundTest, APulledDeviceLosesItsBuffersAndIsNoLongerListed) {
  const std::vector<int16_t> sent = NumberedFrames(4800);
  MakeBuffer(ktest::PcmFormat{.channels = 2, .rate = 48000}, sent);
  // Looping keeps the buffer playing when the device is pulled.
  ASSERT_EQ(buffer_->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  Run(50);
  // The device is removed while the looping buffer is still playing.
  ASSERT_EQ(device_.Unplug(), STATUS_SUCCESS);
  Run(50);
  DWORD status = 0;
  ASSERT_EQ(buffer_->GetStatus(&status), DS_OK);
  // After the pull, the status reports the buffer as lost.
  EXPECT_NE(status & DSBSTATUS_BUFFERLOST, 0u);
  EXPECT_EQ(buffer_->Play(0, 0, 0), DSERR_BUFFERLOST);
  // Restore cannot succeed while the device stays gone.
  EXPECT_EQ(buffer_->Restore(), DSERR_BUFFERLOST);
  // Stop still succeeds on a lost buffer.
  EXPECT_EQ(buffer_->Stop(), DS_OK);
  int listed = 0;
  // The comma expression counts the entry and then returns TRUE, so enumeration goes on to the
  // end.
  ASSERT_EQ(DirectSoundEnumerateA([](LPGUID, LPCSTR, LPCSTR, LPVOID c) -> BOOL { return ++*static_cast<int*>(c), TRUE; },
                                  &listed),
            DS_OK);
  EXPECT_LE(listed, 1) << "at most the primary driver's entry";
  IDirectSound8* second = nullptr;
  // With the device gone, the default device has no driver, and the out pointer stays null.
  EXPECT_EQ(DirectSoundCreate8(nullptr, &second, nullptr), DSERR_NODRIVER);
  EXPECT_EQ(second, nullptr);
}

}  // namespace
