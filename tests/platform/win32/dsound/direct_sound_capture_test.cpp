// DirectSound capture and the private enumeration: what the device records
// arrives in a capture buffer at its level and frequency with the cursor and
// events moving, a one-shot capture stops at the end, full duplex makes both
// buffers, and the private enumeration describes every device.
#include <gtest/gtest.h>
#include <dsound.h>
#include <ksim/clock.h>
#include <ksim/usb_device.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/support/audio_device_fixture.h"
#include "tests/support/pcm_format.h"
#include "tests/support/signal_meters.h"
#include "tools/kestrel-sim/capture_job.h"

namespace {

using ktest::milliseconds;

// Each capture test records a 1 kHz tone at amplitude 0.5 from the device: 20·log10(0.5) gives the
// -6.02 dBFS the level checks expect.
class CaptureTest : public ktest::AudioDeviceTest {
 protected:
  void SetUp() override {
    ktest::AudioDeviceTest::SetUp();
    machine_.Device().SetInSource(kestrel::sim::kCaptureEndpoint, ksim::usb::MakeToneSource(1000.0, 0.5));
  }
};

TEST_F(CaptureTest, CaptureBufferRecordsTheDeviceInput) {
  IDirectSoundCapture* dsc = nullptr;
  ASSERT_EQ(DirectSoundCaptureCreate8(nullptr, &dsc, nullptr), DS_OK);
  // Stereo 16-bit at 48 kHz has 4-byte frames, so nAvgBytesPerSec is 192000.
  WAVEFORMATEX f = ktest::PcmFormat{.channels = 2, .rate = 48000, .bits = 16};
  // The buffer is nAvgBytesPerSec long: one second of audio.
  DSCBUFFERDESC desc = {sizeof(DSCBUFFERDESC), 0, f.nAvgBytesPerSec, 0, &f, 0, nullptr};
  IDirectSoundCaptureBuffer* buffer = nullptr;
  ASSERT_EQ(dsc->CreateCaptureBuffer(&desc, &buffer, nullptr), DS_OK);
  IDirectSoundNotify* notify = nullptr;
  ASSERT_EQ(buffer->QueryInterface(IID_IDirectSoundNotify, reinterpret_cast<void**>(&notify)), S_OK);
  HANDLE quarter = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  // The mark is at 48000 bytes, a quarter of the buffer, which is 250 ms of capture.
  const DSBPOSITIONNOTIFY mark = {f.nAvgBytesPerSec / 4, quarter};
  ASSERT_EQ(notify->SetNotificationPositions(1, &mark), DS_OK);
  ASSERT_EQ(buffer->Start(DSCBSTART_LOOPING), DS_OK);
  DWORD status = 0;
  ASSERT_EQ(buffer->GetStatus(&status), DS_OK);
  EXPECT_EQ(status, static_cast<DWORD>(DSCBSTATUS_CAPTURING | DSCBSTATUS_LOOPING));
  // After 200 ms the cursor has not reached the 250 ms mark, so the event is still unsignalled.
  // After 600 ms it has passed it.
  ksim::Advance(milliseconds(200));
  EXPECT_EQ(WaitForSingleObject(quarter, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  ksim::Advance(milliseconds(400));
  EXPECT_EQ(WaitForSingleObject(quarter, 0), WAIT_OBJECT_0);
  ASSERT_EQ(buffer->Stop(), DS_OK);
  DWORD capture = 0, read = 0;
  ASSERT_EQ(buffer->GetCurrentPosition(&capture, &read), DS_OK);
  // 0.6 s of capture at 192000 bytes/s is 115200 bytes, allowed to be off by 9600 bytes (50 ms).
  EXPECT_NEAR(static_cast<double>(capture), 0.6 * f.nAvgBytesPerSec, 0.05 * f.nAvgBytesPerSec);

  void *first = nullptr, *rest = nullptr;
  DWORD firstBytes = 0, restBytes = 0;
  // The locked span stays under the one-second buffer, so `first` covers it all and the loop reads
  // only that part.
  ASSERT_EQ(buffer->Lock(0, capture, &first, &firstBytes, &rest, &restBytes, 0), DS_OK);
  std::vector<double> left;
  // Reading starts at frame 9600, 200 ms in, to skip the first part of the capture. Each frame is
  // 4 bytes and its first 2 bytes are the left sample.
  for (DWORD frame = f.nSamplesPerSec / 5; frame < capture / 4; ++frame) {
    int16_t s;
    std::memcpy(&s, static_cast<uint8_t*>(first) + frame * 4, 2);
    left.push_back(s / 32768.0);
  }
  ASSERT_EQ(buffer->Unlock(first, firstBytes, rest, restBytes), DS_OK);
  // About 28800 captured frames minus the 9600 skipped leaves about 19200. The check asks for more
  // than 9600.
  ASSERT_GT(left.size(), 9600u);
  EXPECT_NEAR(ktest::ToneLevelDb(left, 1000, 48000), -6.02, 0.5);
  EXPECT_LT(ktest::ThdPlusNoise(left, 1000, 48000).ratioDb, -40.0);

  notify->Release();
  CloseHandle(quarter);
  // A count of 0 from Release shows the test held the last reference; the notify interface was
  // released first.
  EXPECT_EQ(buffer->Release(), 0u);
  EXPECT_EQ(dsc->Release(), 0u);
}

// The engine records once for every buffer: two buffers of other formats
// get the same input, each converted to its rate, channels and width.
TEST_F(CaptureTest, BuffersOfOtherFormatsRecordTogether) {
  IDirectSoundCapture* dsc = nullptr;
  ASSERT_EQ(DirectSoundCaptureCreate8(nullptr, &dsc, nullptr), DS_OK);
  struct Shape {
    WAVEFORMATEX format;
    IDirectSoundCaptureBuffer* buffer;
  } shapes[] = {{ktest::PcmFormat{.channels = 1, .rate = 22050, .bits = 8}, nullptr}, {ktest::PcmFormat{.channels = 2, .rate = 32000, .bits = 16}, nullptr}};
  for (Shape& s : shapes) {
    DSCBUFFERDESC desc = {sizeof(DSCBUFFERDESC), 0, s.format.nAvgBytesPerSec, 0, &s.format, 0, nullptr};
    ASSERT_EQ(dsc->CreateCaptureBuffer(&desc, &s.buffer, nullptr), DS_OK);
    // Start(0) captures without looping. The 500 ms run stays inside each one-second buffer.
    ASSERT_EQ(s.buffer->Start(0), DS_OK);
  }
  ksim::Advance(milliseconds(500));
  for (Shape& s : shapes) {
    DWORD capture = 0;
    ASSERT_EQ(s.buffer->GetCurrentPosition(&capture, nullptr), DS_OK);
    // Half a second is 11025 bytes for the mono buffer and 64000 bytes for the stereo one.
    EXPECT_NEAR(static_cast<double>(capture), 0.5 * s.format.nAvgBytesPerSec, 0.05 * s.format.nAvgBytesPerSec);
    void* data = nullptr;
    DWORD bytes = 0;
    ASSERT_EQ(s.buffer->Lock(0, capture, &data, &bytes, nullptr, nullptr, 0), DS_OK);
    const WAVEFORMATEX& f = s.format;
    std::vector<double> first;
    // The first 100 ms of frames are skipped. For the stereo buffer only each frame's first
    // sample, the left one, is read.
    for (DWORD frame = f.nSamplesPerSec / 10; frame < bytes / f.nBlockAlign; ++frame) {
      const uint8_t* at = static_cast<uint8_t*>(data) + frame * f.nBlockAlign;
      if (f.wBitsPerSample == 8) {
        // 8-bit PCM is unsigned with silence at 128, so subtracting 128 centres it before scaling.
        first.push_back((at[0] - 128) / 128.0);
      } else {
        int16_t v;
        std::memcpy(&v, at, 2);
        first.push_back(v / 32768.0);
      }
    }
    ASSERT_EQ(s.buffer->Unlock(data, bytes, nullptr, 0), DS_OK);
    ASSERT_GT(first.size(), f.nSamplesPerSec / 4);
    EXPECT_NEAR(ktest::ToneLevelDb(first, 1000, f.nSamplesPerSec), -6.02, 0.5) << f.nSamplesPerSec;
    // The limit for the 8-bit buffer is looser because 8-bit samples carry far more quantisation
    // noise.
    EXPECT_LT(ktest::ThdPlusNoise(first, 1000, f.nSamplesPerSec).ratioDb, f.wBitsPerSample == 8 ? -30.0 : -40.0)
        << f.nSamplesPerSec << " Hz is the tone, resampled cleanly";
    s.buffer->Release();
  }
  EXPECT_EQ(dsc->Release(), 0u);
}

TEST_F(CaptureTest, OneShotCaptureStopsAtTheEndAndSignals) {
  IDirectSoundCapture* dsc = nullptr;
  ASSERT_EQ(DirectSoundCaptureCreate(&DSDEVID_DefaultCapture, &dsc, nullptr), DS_OK);
  WAVEFORMATEX f = ktest::PcmFormat{.channels = 2, .rate = 48000, .bits = 16};
  // A tenth of nAvgBytesPerSec is 19200 bytes, 100 ms. Without looping, capture ends well inside
  // the 300 ms run.
  DSCBUFFERDESC desc = {sizeof(DSCBUFFERDESC), 0, f.nAvgBytesPerSec / 10, 0, &f, 0, nullptr};
  IDirectSoundCaptureBuffer* buffer = nullptr;
  ASSERT_EQ(dsc->CreateCaptureBuffer(&desc, &buffer, nullptr), DS_OK);
  IDirectSoundNotify* notify = nullptr;
  ASSERT_EQ(buffer->QueryInterface(IID_IDirectSoundNotify, reinterpret_cast<void**>(&notify)), S_OK);
  HANDLE stop = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  // DSBPN_OFFSETSTOP asks for the event when capture stops, not at a byte offset.
  const DSBPOSITIONNOTIFY mark = {DSBPN_OFFSETSTOP, stop};
  ASSERT_EQ(notify->SetNotificationPositions(1, &mark), DS_OK);
  ASSERT_EQ(buffer->Start(0), DS_OK);
  ksim::Advance(milliseconds(300));
  EXPECT_EQ(WaitForSingleObject(stop, 0), WAIT_OBJECT_0);
  DWORD status = 1;
  ASSERT_EQ(buffer->GetStatus(&status), DS_OK);
  // A status of 0 means the buffer has stopped capturing by itself; it starts at 1 so a missing
  // write would show.
  EXPECT_EQ(status, 0u);
  // Bad calls.
  EXPECT_EQ(buffer->Start(0x10), DSERR_INVALIDPARAM);
  EXPECT_EQ(buffer->GetCurrentPosition(nullptr, nullptr), DSERR_INVALIDPARAM);
  void* first = nullptr;
  DWORD bytes = 0;
  // An offset equal to the buffer's length is past its last byte.
  EXPECT_EQ(buffer->Lock(desc.dwBufferBytes, 4, &first, &bytes, nullptr, nullptr, 0), DSERR_INVALIDPARAM);
  notify->Release();
  CloseHandle(stop);
  buffer->Release();
  WAVEFORMATEX odd = ktest::PcmFormat{.channels = 2, .rate = 48000, .bits = 16};
  // A byte rate that disagrees with rate × block size makes the format invalid.
  odd.nAvgBytesPerSec = 1;
  DSCBUFFERDESC bad = {sizeof(DSCBUFFERDESC), 0, 4800, 0, &odd, 0, nullptr};
  EXPECT_EQ(dsc->CreateCaptureBuffer(&bad, &buffer, nullptr), DSERR_INVALIDPARAM);
  // On failure the output pointer is set to null, not left holding the buffer released above.
  EXPECT_EQ(buffer, nullptr);
  // A dwSize that is not the structure's size is refused by itself.
  bad.dwSize = 8;
  EXPECT_EQ(dsc->CreateCaptureBuffer(&bad, &buffer, nullptr), DSERR_INVALIDPARAM);
  EXPECT_EQ(dsc->Release(), 0u);
  EXPECT_EQ(DirectSoundCaptureCreate(nullptr, nullptr, nullptr), DSERR_INVALIDPARAM);
}

TEST_F(CaptureTest, FullDuplexMakesBothBuffersOrNone) {
  WAVEFORMATEX f = ktest::PcmFormat{.channels = 2, .rate = 48000, .bits = 16};
  // 9600 bytes is 50 ms for each buffer at 192000 bytes/s.
  DSCBUFFERDESC captureDesc = {sizeof(DSCBUFFERDESC), 0, 9600, 0, &f, 0, nullptr};
  DSBUFFERDESC renderDesc = {sizeof(DSBUFFERDESC), 0, 9600, 0, &f, GUID_NULL};
  IDirectSoundFullDuplex* duplex = nullptr;
  IDirectSoundCaptureBuffer8* recorded = nullptr;
  IDirectSoundBuffer8* played = nullptr;
  ASSERT_EQ(DirectSoundFullDuplexCreate(nullptr, nullptr, &captureDesc, &renderDesc, nullptr, DSSCL_PRIORITY, &duplex,
                                        &recorded, &played, nullptr),
            DS_OK);
  ASSERT_NE(recorded, nullptr);
  ASSERT_NE(played, nullptr);
  EXPECT_EQ(played->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  EXPECT_EQ(recorded->Start(DSCBSTART_LOOPING), DS_OK);
  ksim::Advance(milliseconds(50));
  played->Release();
  recorded->Release();
  duplex->Release();
  // A refused render description leaves nothing made.
  renderDesc.dwBufferBytes = 0;
  EXPECT_EQ(DirectSoundFullDuplexCreate(nullptr, nullptr, &captureDesc, &renderDesc, nullptr, DSSCL_PRIORITY, &duplex,
                                        &recorded, &played, nullptr),
            DSERR_INVALIDPARAM);
  EXPECT_EQ(duplex, nullptr);
  EXPECT_EQ(recorded, nullptr);
}

TEST_F(CaptureTest, PrivateEnumerationDescribesEveryDevice) {
  HMODULE module = LoadLibraryA("dsound.dll");
  ASSERT_NE(module, nullptr);
  auto getClassObject = reinterpret_cast<HRESULT (*)(REFCLSID, REFIID, LPVOID*)>(
      GetProcAddress(module, "DllGetClassObject"));
  ASSERT_NE(getClassObject, nullptr);
  IClassFactory* factory = nullptr;
  // The private class is reached only through dsound.dll's DllGetClassObject. An interface id such
  // as IID_IDirectSound is not a class it serves.
  ASSERT_EQ(getClassObject(CLSID_DirectSoundPrivate, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
  IClassFactory* none = nullptr;
  EXPECT_EQ(getClassObject(IID_IDirectSound, IID_IClassFactory, reinterpret_cast<void**>(&none)),
            CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(none, nullptr);
  IKsPropertySet* properties = nullptr;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IKsPropertySet, reinterpret_cast<void**>(&properties)), S_OK);
  factory->Release();

  struct Seen {
    DIRECTSOUNDDEVICE_DATAFLOW flow;
    GUID id;
    std::string description, module, path;
  };
  std::vector<Seen> seen;
  // The callback records every device described and returns TRUE so that enumeration goes on.
  // `context` is the `seen` vector.
  DSPROPERTY_DIRECTSOUNDDEVICE_ENUMERATE_A_DATA request = {
      [](PDSPROPERTY_DIRECTSOUNDDEVICE_DESCRIPTION_A_DATA d, LPVOID context) -> BOOL {
        EXPECT_EQ(d->Type, DIRECTSOUNDDEVICE_TYPE_WDM);
        static_cast<std::vector<Seen>*>(context)->push_back(
            {d->DataFlow, d->DeviceId, d->Description, d->Module, d->Interface});
        return TRUE;
      },
      &seen};
  ULONG support = 0;
  ASSERT_EQ(properties->QuerySupport(DSPROPSETID_DirectSoundDevice, DSPROPERTY_DIRECTSOUNDDEVICE_ENUMERATE_A, &support),
            S_OK);
  // The enumeration property supports only Get.
  EXPECT_EQ(support, static_cast<ULONG>(KSPROPERTY_SUPPORT_GET));
  ASSERT_EQ(properties->Get(DSPROPSETID_DirectSoundDevice, DSPROPERTY_DIRECTSOUNDDEVICE_ENUMERATE_A, nullptr, 0,
                            &request, sizeof request, nullptr),
            S_OK);
  bool render = false, capture = false;
  for (const Seen& s : seen) {
    render |= s.flow == DIRECTSOUNDDEVICE_DATAFLOW_RENDER;
    capture |= s.flow == DIRECTSOUNDDEVICE_DATAFLOW_CAPTURE;
    EXPECT_EQ(s.module, "kestrel.sys");
    // rfind with position 0 tests whether the interface path starts with this USB prefix.
    EXPECT_EQ(s.path.rfind("\\\\?\\USB#VID_", 0), 0u) << s.path;
  }
  EXPECT_TRUE(render);
  EXPECT_TRUE(capture);
  // The render device's id is the one DirectSoundEnumerate gives and creates on.
  GUID renderId{};
  ASSERT_EQ(GetDeviceID(&DSDEVID_DefaultPlayback, &renderId), DS_OK);
  // The first device listed must be the default playback device, under the same id GetDeviceID
  // gives.
  EXPECT_EQ(seen.front().id, renderId);
  // Short or empty requests are refused, not read past.
  EXPECT_EQ(properties->Get(DSPROPSETID_DirectSoundDevice, DSPROPERTY_DIRECTSOUNDDEVICE_ENUMERATE_A, nullptr, 0,
                            &request, 4, nullptr),
            E_INVALIDARG);
  // A request with no callback is refused, not called through.
  DSPROPERTY_DIRECTSOUNDDEVICE_ENUMERATE_A_DATA empty = {nullptr, nullptr};
  EXPECT_EQ(properties->Get(DSPROPSETID_DirectSoundDevice, DSPROPERTY_DIRECTSOUNDDEVICE_ENUMERATE_A, nullptr, 0, &empty,
                            sizeof empty, nullptr),
            E_INVALIDARG);
  // Property id 99 is not in the set, so the answer is E_PROP_ID_UNSUPPORTED.
  EXPECT_EQ(properties->Get(DSPROPSETID_DirectSoundDevice, 99, nullptr, 0, &request, sizeof request, nullptr),
            E_PROP_ID_UNSUPPORTED);
  EXPECT_EQ(properties->Release(), 0u);
  FreeLibrary(module);
}

}  // namespace
