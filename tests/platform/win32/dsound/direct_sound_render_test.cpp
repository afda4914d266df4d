// DirectSound playing through the driver: a secondary buffer's tone arrives
// at the device's slots at its level and frequency under the buffer's
// controls, a one-shot buffer ends and signals its stop event, and the
// device list, creation and bad calls behave as programs rely on.
#include <gtest/gtest.h>
#include <dsound.h>
#include <ksim/clock.h>
#include <ksim/io.h>
#include <pcsim/ks_client.h>
#include <pcsim/portcls.h>
#include <w32sim/entry_tables.h>
#include <w32sim/machine.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <string>
#include <vector>

#include "driver/core/adapter_extension.h"
#include "driver/core/registry_settings.h"
#include "driver/core/wave_miniport.h"
#include "driver/core/wave_node_properties.h"
#include "tests/support/audio_device_fixture.h"
#include "tests/support/pcm_format.h"
#include "tests/support/signal_meters.h"

namespace {

using ktest::milliseconds;

// Creates the DirectSound object on first use and records every buffer it makes, so TearDown can
// release buffers before the object.
class DirectSoundTest : public ktest::AudioDeviceTest {
 protected:
  void TearDown() override {
    // Buffers go first, because the object's Release is expected to reach zero only once no buffer
    // holds it.
    for (IDirectSoundBuffer* b : buffers_) b->Release();
    if (ds_ != nullptr) {
      EXPECT_EQ(ds_->Release(), 0u);
    }
    ktest::AudioDeviceTest::TearDown();
  }
  IDirectSound8* Ds() {
    // Creation is lazy, so a test that never calls Ds() never creates an object. On failure the
    // error is recorded and null is returned.
    if (ds_ == nullptr) {
      EXPECT_EQ(DirectSoundCreate8(nullptr, &ds_, nullptr), DS_OK);
    }
    return ds_;
  }
  IDirectSoundBuffer* Secondary(const WAVEFORMATEX& format, DWORD bytes, DWORD flags) {
    // The copy gives the description the non-const format pointer it takes.
    WAVEFORMATEX copy = format;
    DSBUFFERDESC desc = {sizeof(DSBUFFERDESC), flags, bytes, 0, &copy, GUID_NULL};
    IDirectSoundBuffer* buffer = nullptr;
    EXPECT_EQ(Ds()->CreateSoundBuffer(&desc, &buffer, nullptr), DS_OK);
    // Only a real buffer is recorded, so TearDown never releases null.
    if (buffer != nullptr) buffers_.push_back(buffer);
    return buffer;
  }
  // Fills the whole buffer with a sine (every channel) through Lock/Unlock.
  static void FillTone(IDirectSoundBuffer* buffer, const WAVEFORMATEX& f, double hz, double amplitude) {
    void* first = nullptr;
    void* second = nullptr;
    DWORD firstBytes = 0, secondBytes = 0;
    // Locking the whole buffer from zero gives a single span, and the loop below writes only that
    // first span.
    ASSERT_EQ(buffer->Lock(0, 0, &first, &firstBytes, &second, &secondBytes, DSBLOCK_ENTIREBUFFER), DS_OK);
    ASSERT_EQ(secondBytes, 0u);
    auto* bytes = static_cast<uint8_t*>(first);
    // The frame count truncates any partial frame at the end.
    for (DWORD frame = 0; frame < firstBytes / f.nBlockAlign; ++frame) {
      // Sample n is amplitude × sin(2π·hz·n / rate). For example, 1000 Hz at 48000 Hz gives 48
      // samples per cycle.
      const double v = amplitude * std::sin(2 * std::numbers::pi * hz * frame / f.nSamplesPerSec);
      for (WORD c = 0; c < f.nChannels; ++c) {
        // Channel c's sample sits c sample-widths into its frame.
        uint8_t* at = bytes + frame * f.nBlockAlign + c * (f.wBitsPerSample / 8);
        if (f.wBitsPerSample == 8) {
          *at = static_cast<uint8_t>(std::lround(128 + v * 127));
        } else {
          // Anything other than 8 bits is written as 16-bit signed, scaled by 32767. For example,
          // 0.5 rounds to 16384.
          const int16_t s = static_cast<int16_t>(std::lround(v * 32767));
          std::memcpy(at, &s, 2);
        }
      }
    }
    ASSERT_EQ(buffer->Unlock(first, firstBytes, second, secondBytes), DS_OK);
  }

  // Created lazily by Ds(). buffers_ holds references that TearDown releases.
  IDirectSound8* ds_ = nullptr;
  std::vector<IDirectSoundBuffer*> buffers_;
};

// One table row: the format and tone written, the controls applied, and the frequency and
// per-channel levels expected at the device.
struct ToneCase {
  const char* name;
  WORD channels;
  DWORD rate;
  WORD bits;
  double toneHz;     // written into the buffer
  DWORD frequency;   // SetFrequency, 0 keeps the buffer's rate
  // Volume is in hundredths of a dB, so −600 lowers the level by 6 dB: −6.02 becomes −12.02. Pan
  // runs from −10000 to 10000, and 10000 silences the left channel.
  LONG volume;
  LONG pan;
  double heardHz;    // at the device
  double leftDb, rightDb;  // tone level per front channel (-200: silent)
  DWORD location = 0;      // DSBCAPS_LOCHARDWARE asked for
};

class ToneTable : public DirectSoundTest, public ::testing::WithParamInterface<ToneCase> {};

TEST_P(ToneTable, SecondaryBufferToneArrivesAtTheDevice) {
  const ToneCase& c = GetParam();
  const WAVEFORMATEX f = ktest::PcmFormat{.channels = c.channels, .rate = c.rate, .bits = c.bits};
  // The buffer holds one second of audio in the given format.
  IDirectSoundBuffer* buffer =
      Secondary(f, f.nAvgBytesPerSec,
                DSBCAPS_CTRLVOLUME | DSBCAPS_CTRLPAN | DSBCAPS_CTRLFREQUENCY | DSBCAPS_GLOBALFOCUS | c.location);
  ASSERT_NE(buffer, nullptr);
  // An amplitude of 0.5 is 20·log10(0.5) = −6.02 dB, the level the table expects at volume 0 with
  // the pan centred.
  FillTone(buffer, f, c.toneHz, 0.5);
  if (c.frequency != 0) {
    ASSERT_EQ(buffer->SetFrequency(c.frequency), DS_OK);
  }
  ASSERT_EQ(buffer->SetVolume(c.volume), DS_OK);
  ASSERT_EQ(buffer->SetPan(c.pan), DS_OK);
  ASSERT_EQ(buffer->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  DWORD status = 0;
  ASSERT_EQ(buffer->GetStatus(&status), DS_OK);
  // This driver layout offers one render pin, the engine's: every buffer is mixed in software.
  EXPECT_EQ(status, static_cast<DWORD>(DSBSTATUS_PLAYING | DSBSTATUS_LOOPING | DSBSTATUS_LOCSOFTWARE));
  // 600 ms covers the half second that the output-length check requires.
  ksim::Advance(milliseconds(600));
  ASSERT_EQ(buffer->Stop(), DS_OK);
  const ktest::WavAudio out = DeviceOutput();
  ASSERT_GE(out.Frames(), out.sampleRate / 2) << "the device played for the whole time";
  // The first 100 ms are skipped so startup doesn't skew the measurement. Then a third of a second
  // per channel is analysed.
  const size_t skip = out.sampleRate / 10;
  const double expected[2] = {c.leftDb, c.rightDb};
  for (uint16_t ch = 0; ch < 2; ++ch) {
    std::vector<double> x = Channel(out, ch, skip);
    x.resize(out.sampleRate / 3);
    const double level = ktest::ToneLevelDb(x, c.heardHz, out.sampleRate, 1.0);
    // −200 marks a silent channel in the table. Any value under −150 switches to a peak check
    // below −80 dBFS instead of measuring the tone.
    if (expected[ch] < -150) {
      EXPECT_LT(ktest::DbFs(ktest::Peak(x)), -80.0) << c.name << " channel " << ch << " is silent";
      continue;
    }
    // The tone must be within 0.3 dB of its level and within 1 Hz of its frequency, with
    // distortion plus noise under −40 dB.
    EXPECT_NEAR(level, expected[ch], 0.3) << c.name << " channel " << ch;
    EXPECT_NEAR(ZeroCrossingHz(x, out.sampleRate), c.heardHz, 1.0) << c.name << " channel " << ch;
    EXPECT_LT(ktest::ThdPlusNoise(x, c.heardHz, out.sampleRate).ratioDb, -40.0) << c.name << " is a clean tone";
  }
}

// doubledFrequency writes 500 Hz at 24000 Hz but plays at 48000 Hz, so the device hears 1000 Hz.
// hardwareAskedFor asks for hardware but still expects software-mixed levels.
INSTANTIATE_TEST_SUITE_P(
    Cases, ToneTable,
    ::testing::Values(ToneCase{"stereo16", 2, 48000, 16, 1000, 0, 0, 0, 1000, -6.02, -6.02},
                      ToneCase{"volumeMinus6dB", 2, 48000, 16, 1000, 0, -600, 0, 1000, -12.02, -12.02},
                      ToneCase{"panRight", 2, 48000, 16, 1000, 0, 0, 10000, 1000, -200, -6.02},
                      ToneCase{"mono8bitAt22k", 1, 22050, 8, 1000, 0, 0, 0, 1000, -6.06, -6.06},
                      ToneCase{"doubledFrequency", 1, 24000, 16, 500, 48000, 0, 0, 1000, -6.02, -6.02},
                      ToneCase{"hardwareAskedFor", 2, 44100, 16, 1000, 0, -600, 0, 1000, -12.02, -12.02,
                               DSBCAPS_LOCHARDWARE}),
    [](const auto& info) { return std::string(info.param.name); });

// Each quarter-amplitude tone alone is 20·log10(0.25) = −12.04 dB. Both keeping that level in the
// sum shows the mix adds them rather than averaging.
TEST_F(DirectSoundTest, TwoBuffersSumInTheMix) {
  const WAVEFORMATEX f = ktest::PcmFormat{.channels = 2, .rate = 48000, .bits = 16};
  IDirectSoundBuffer* a = Secondary(f, f.nAvgBytesPerSec, 0);
  IDirectSoundBuffer* b = Secondary(f, f.nAvgBytesPerSec, 0);
  FillTone(a, f, 1000, 0.25);
  FillTone(b, f, 1500, 0.25);
  ASSERT_EQ(a->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  ASSERT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  ksim::Advance(milliseconds(400));
  const ktest::WavAudio out = DeviceOutput();
  // 100 ms are skipped, then 200 ms of the left channel are analysed.
  std::vector<double> left = Channel(out, 0, out.sampleRate / 10);
  left.resize(out.sampleRate / 5);
  EXPECT_NEAR(ktest::ToneLevelDb(left, 1000, out.sampleRate), -12.04, 0.3);
  EXPECT_NEAR(ktest::ToneLevelDb(left, 1500, out.sampleRate), -12.04, 0.3);
}

TEST_F(DirectSoundTest, ADuplicatePlaysTheSameMemoryOnItsOwn) {
  const WAVEFORMATEX f = ktest::PcmFormat{.channels = 2, .rate = 48000, .bits = 16};
  IDirectSoundBuffer* original = Secondary(f, f.nAvgBytesPerSec, 0);
  IDirectSoundBuffer* duplicate = nullptr;
  ASSERT_EQ(Ds()->DuplicateSoundBuffer(original, &duplicate), DS_OK);
  buffers_.push_back(duplicate);
  FillTone(original, f, 1000, 0.5);  // written through the original only
  void *a = nullptr, *b = nullptr;
  DWORD aBytes = 0, bBytes = 0;
  // Both locks return the same address, so the duplicate plays the original's memory rather than a
  // copy.
  ASSERT_EQ(original->Lock(0, 0, &a, &aBytes, nullptr, nullptr, DSBLOCK_ENTIREBUFFER), DS_OK);
  ASSERT_EQ(duplicate->Lock(0, 0, &b, &bBytes, nullptr, nullptr, DSBLOCK_ENTIREBUFFER), DS_OK);
  EXPECT_EQ(a, b);
  original->Unlock(a, aBytes, nullptr, 0);
  duplicate->Unlock(b, bBytes, nullptr, 0);
  // Only the duplicate plays, so the full −6.02 dB tone can come only from memory written through
  // the original.
  ASSERT_EQ(duplicate->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  ksim::Advance(milliseconds(300));
  DWORD status = 0;
  ASSERT_EQ(original->GetStatus(&status), DS_OK);
  EXPECT_EQ(status & DSBSTATUS_PLAYING, 0u) << "the original stays stopped";
  const ktest::WavAudio out = DeviceOutput();
  std::vector<double> left = Channel(out, 0, out.sampleRate / 10);
  left.resize(out.sampleRate / 6);
  EXPECT_NEAR(ktest::ToneLevelDb(left, 1000, out.sampleRate), -6.02, 0.3);
  IDirectSoundBuffer* none = nullptr;
  // A null source is rejected.
  EXPECT_EQ(Ds()->DuplicateSoundBuffer(nullptr, &none), DSERR_INVALIDPARAM);
  // Another object's buffer is not this object's to duplicate.
  IDirectSound8* other = nullptr;
  ASSERT_EQ(DirectSoundCreate8(nullptr, &other, nullptr), DS_OK);
  WAVEFORMATEX g = f;
  DSBUFFERDESC desc = {sizeof(DSBUFFERDESC), 0, 4800, 0, &g, GUID_NULL};
  IDirectSoundBuffer* foreign = nullptr;
  ASSERT_EQ(other->CreateSoundBuffer(&desc, &foreign, nullptr), DS_OK);
  EXPECT_EQ(Ds()->DuplicateSoundBuffer(foreign, &none), DSERR_INVALIDCALL);
  // The failed duplicate also leaves the out pointer null.
  EXPECT_EQ(none, nullptr);
  // The foreign buffer is released before its own object.
  foreign->Release();
  other->Release();
}

TEST_F(DirectSoundTest, OneShotBufferEndsAndSignalsItsEvents) {
  const WAVEFORMATEX f = ktest::PcmFormat{.channels = 2, .rate = 48000, .bits = 16};
  IDirectSoundBuffer* buffer = Secondary(f, f.nAvgBytesPerSec / 10, DSBCAPS_CTRLPOSITIONNOTIFY);  // 100 ms
  FillTone(buffer, f, 1000, 0.5);
  IDirectSoundNotify* notify = nullptr;
  ASSERT_EQ(buffer->QueryInterface(IID_IDirectSoundNotify, reinterpret_cast<void**>(&notify)), S_OK);
  HANDLE half = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  HANDLE stop = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  // The format is 192000 bytes per second, so the buffer holds 19200 bytes. The half mark at 9600
  // bytes is 50 ms in.
  const DSBPOSITIONNOTIFY marks[] = {{f.nAvgBytesPerSec / 20, half}, {DSBPN_OFFSETSTOP, stop}};
  ASSERT_EQ(notify->SetNotificationPositions(2, marks), DS_OK);
  // Flags 0 make a one-shot play, which stops at the end of the buffer.
  ASSERT_EQ(buffer->Play(0, 0, 0), DS_OK);
  EXPECT_EQ(notify->SetNotificationPositions(2, marks), DSERR_INVALIDCALL) << "not while playing";
  // After 20 ms the play cursor is past zero but short of the 9600-byte mark, so neither event has
  // fired yet.
  ksim::Advance(milliseconds(20));
  DWORD status = 0, play = 0, write = 0;
  ASSERT_EQ(buffer->GetStatus(&status), DS_OK);
  EXPECT_EQ(status & (DSBSTATUS_PLAYING | DSBSTATUS_LOOPING), static_cast<DWORD>(DSBSTATUS_PLAYING));
  ASSERT_EQ(buffer->GetCurrentPosition(&play, &write), DS_OK);
  EXPECT_GT(play, 0u);
  EXPECT_LT(play, f.nAvgBytesPerSec / 20);
  EXPECT_NE(write, play) << "the write cursor leads";
  EXPECT_EQ(WaitForSingleObject(half, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_EQ(WaitForSingleObject(stop, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  // 200 more ms runs past the 100 ms end, so both events fire and playing clears.
  ksim::Advance(milliseconds(200));
  EXPECT_EQ(WaitForSingleObject(half, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(stop, 0), WAIT_OBJECT_0) << "a buffer played once signals its stop event";
  ASSERT_EQ(buffer->GetStatus(&status), DS_OK);
  EXPECT_EQ(status & DSBSTATUS_PLAYING, 0u);
  // Exactly the buffer's 100 ms of tone reached the device.
  const ktest::WavAudio out = DeviceOutput();
  // 100 ms at 48 kHz is 4800 frames, and the window allows 4512 to 4800 loud samples. A tone cut
  // short or one repeating past the buffer falls outside it.
  size_t loud = 0;
  for (double s : Channel(out, 0)) loud += std::fabs(s) > 0.01;
  EXPECT_NEAR(static_cast<double>(loud), 4800 * 0.97, 4800 * 0.03);
  notify->Release();
  CloseHandle(half);
  CloseHandle(stop);
}

TEST_F(DirectSoundTest, EnumerationNamesTheDeviceAndItsDriver) {
  struct Seen {
    std::vector<std::string> descriptions, modules;
    std::vector<GUID> guids;
  } seen;
  ASSERT_EQ(DirectSoundEnumerateA(
                [](LPGUID guid, LPCSTR description, LPCSTR module, LPVOID context) -> BOOL {
                  auto* s = static_cast<Seen*>(context);
                  s->descriptions.push_back(description);
                  s->modules.push_back(module);
                  s->guids.push_back(guid == nullptr ? GUID_NULL : *guid);
                  return TRUE;
                },
                &seen),
            DS_OK);
  // The list needs at least the primary entry and this driver's device.
  ASSERT_GE(seen.guids.size(), 2u);
  EXPECT_EQ(seen.descriptions[0], "Primary Sound Driver");
  EXPECT_EQ(seen.guids[0], GUID_NULL);
  EXPECT_EQ(seen.modules[1], "kestrel.sys");
  EXPECT_NE(seen.guids[1], GUID_NULL);
  EXPECT_NE(seen.descriptions[1].find("("), std::string::npos) << seen.descriptions[1];
  // The GUID creates the object; an unknown one does not.
  IDirectSound* ds = nullptr;
  // The enumerated GUID must create an object.
  ASSERT_EQ(DirectSoundCreate(&seen.guids[1], &ds, nullptr), DS_OK);
  ds->Release();
  const GUID unknown = {0x12345678, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
  EXPECT_EQ(DirectSoundCreate(&unknown, &ds, nullptr), DSERR_NODRIVER);
  GUID resolved{};
  // The default-playback alias resolves to the enumerated device's GUID.
  ASSERT_EQ(GetDeviceID(&DSDEVID_DefaultPlayback, &resolved), DS_OK);
  EXPECT_EQ(resolved, seen.guids[1]);
  // A callback that answers FALSE ends the walk.
  int calls = 0;
  // The comma operator counts the call, then returns FALSE to stop the enumeration.
  DirectSoundEnumerateA([](LPGUID, LPCSTR, LPCSTR, LPVOID c) -> BOOL { return ++*static_cast<int*>(c), FALSE; },
                        &calls);
  EXPECT_EQ(calls, 1);
}

TEST_F(DirectSoundTest, ExportsAreFoundByNameAndOrdinal) {
  HMODULE module = LoadLibraryA("dsound.dll");
  ASSERT_NE(module, nullptr);
  // Each name and ordinal must resolve to the same address as the linked function.
  EXPECT_EQ(GetProcAddress(module, "DirectSoundCreate"), reinterpret_cast<FARPROC>(&DirectSoundCreate));
  EXPECT_EQ(GetProcAddress(module, MAKEINTRESOURCEA(1)), reinterpret_cast<FARPROC>(&DirectSoundCreate));
  EXPECT_EQ(GetProcAddress(module, MAKEINTRESOURCEA(11)), reinterpret_cast<FARPROC>(&DirectSoundCreate8));
  EXPECT_EQ(GetProcAddress(module, MAKEINTRESOURCEA(6)), reinterpret_cast<FARPROC>(&DirectSoundCaptureCreate));
  EXPECT_EQ(GetProcAddress(module, MAKEINTRESOURCEA(12)), reinterpret_cast<FARPROC>(&DirectSoundCaptureCreate8));
  EXPECT_EQ(GetProcAddress(module, MAKEINTRESOURCEA(10)), reinterpret_cast<FARPROC>(&DirectSoundFullDuplexCreate));
  EXPECT_NE(GetProcAddress(module, "DirectSoundEnumerateA"), nullptr);
  FreeLibrary(module);
}

// A detour library swaps an entry's slot; the program's calls then reach the detour.
TEST_F(DirectSoundTest, CreationEntriesCallThroughTheirSlots) {
  // These are statics because the detour is a captureless lambda converted to a function pointer.
  // The counter is reset because a static outlives a single run.
  static int detourCalls = 0;
  detourCalls = 0;
  using Create8 = decltype(DirectSoundCreate8);
  // All five creation entries must have slots found by name.
  for (const char* name : {"DirectSoundCreate", "DirectSoundCreate8", "DirectSoundCaptureCreate",
                           "DirectSoundCaptureCreate8", "DirectSoundFullDuplexCreate"}) {
    EXPECT_NE(w32sim::FindEntry("dsound.dll", name), nullptr) << name;
  }
  w32sim::EntrySlotBase* slot = w32sim::FindEntry(reinterpret_cast<const void*>(&DirectSoundCreate8));
  ASSERT_NE(slot, nullptr);
  static Create8* original = nullptr;
  Create8* detour = [](LPCGUID device, LPDIRECTSOUND8* ds, LPUNKNOWN outer) -> HRESULT {
    ++detourCalls;
    return original(device, ds, outer);
  };
  // Swap returns the previous entry. The detour forwards to it, so creation still succeeds.
  original = reinterpret_cast<Create8*>(slot->Swap(reinterpret_cast<void*>(detour)));
  IDirectSound8* ds = nullptr;
  EXPECT_EQ(DirectSoundCreate8(nullptr, &ds, nullptr), DS_OK);
  EXPECT_EQ(detourCalls, 1);
  ds->Release();
  // After Restore, calls bypass the detour, so the count stays 1.
  slot->Restore();
  EXPECT_EQ(DirectSoundCreate8(nullptr, &ds, nullptr), DS_OK);
  EXPECT_EQ(detourCalls, 1);
  ds->Release();
}

TEST_F(DirectSoundTest, BadCallsGetTheirErrors) {
  IDirectSound8* ds = Ds();
  EXPECT_EQ(DirectSoundCreate8(nullptr, nullptr, nullptr), DSERR_INVALIDPARAM);
  IDirectSound8* other = nullptr;
  // Aggregation is refused, and the out pointer stays null.
  EXPECT_EQ(DirectSoundCreate8(nullptr, &other, reinterpret_cast<IUnknown*>(ds)), DSERR_NOAGGREGATION);
  EXPECT_EQ(other, nullptr);
  EXPECT_EQ(ds->QueryInterface(IID_IDirectSound8, nullptr), E_POINTER);
  EXPECT_EQ(ds->SetCooperativeLevel(nullptr, 9), DSERR_INVALIDPARAM);
  EXPECT_EQ(ds->GetCaps(nullptr), DSERR_INVALIDPARAM);

  WAVEFORMATEX good = ktest::PcmFormat{.channels = 2, .rate = 48000, .bits = 16};
  // A block align of 3 doesn't match stereo 16-bit.
  WAVEFORMATEX wrongAlign = good;
  wrongAlign.nBlockAlign = 3;
  WAVEFORMATEX float32 = ktest::PcmFormat{.channels = 2, .rate = 48000, .bits = 32};
  float32.wFormatTag = WAVE_FORMAT_IEEE_FLOAT;
  WAVEFORMATEX tooFast = ktest::PcmFormat{.channels = 2, .rate = 400000, .bits = 16};
  struct DescCase {
    DWORD size, flags, bytes;
    WAVEFORMATEX* format;
    HRESULT expected;
  } cases[] = {
      {sizeof(DSBUFFERDESC) - 4, 0, 4800, &good, DSERR_INVALIDPARAM},
      {sizeof(DSBUFFERDESC), 0, 4800, nullptr, DSERR_INVALIDPARAM},
      {sizeof(DSBUFFERDESC), 0, 2, &good, DSERR_INVALIDPARAM},
      {sizeof(DSBUFFERDESC), 0, DSBSIZE_MAX + 1, &good, DSERR_INVALIDPARAM},
      {sizeof(DSBUFFERDESC), DSBCAPS_LOCHARDWARE | DSBCAPS_LOCSOFTWARE, 4800, &good, DSERR_INVALIDPARAM},
      {sizeof(DSBUFFERDESC), DSBCAPS_CTRL3D, 4800, &good, DSERR_INVALIDPARAM},  // 3D needs mono
      {sizeof(DSBUFFERDESC), 0, 4800, &wrongAlign, DSERR_INVALIDPARAM},
      {sizeof(DSBUFFERDESC), 0, 4800, &float32, DSERR_BADFORMAT},
      {sizeof(DSBUFFERDESC), 0, 4800, &tooFast, DSERR_BADFORMAT},
      {sizeof(DSBUFFERDESC), DSBCAPS_PRIMARYBUFFER, 0, &good, DSERR_INVALIDPARAM},
      {sizeof(DSBUFFERDESC), DSBCAPS_PRIMARYBUFFER | DSBCAPS_CTRLFREQUENCY, 0, nullptr, DSERR_INVALIDPARAM},
  };
  for (const DescCase& c : cases) {
    DSBUFFERDESC desc = {c.size, c.flags, c.bytes, 0, c.format, GUID_NULL};
    // A non-null preset value shows that each failing call clears the out pointer.
    IDirectSoundBuffer* buffer = reinterpret_cast<IDirectSoundBuffer*>(1);
    EXPECT_EQ(ds->CreateSoundBuffer(&desc, &buffer, nullptr), c.expected) << c.size << " " << c.flags << " " << c.bytes;
    EXPECT_EQ(buffer, nullptr);
  }
  EXPECT_EQ(ds->CreateSoundBuffer(nullptr, nullptr, nullptr), DSERR_INVALIDPARAM);

  IDirectSoundBuffer* buffer = Secondary(good, 4800, 0);
  ASSERT_NE(buffer, nullptr);
  void *first = nullptr, *second = nullptr;
  DWORD firstBytes = 0, secondBytes = 0;
  // The buffer is 4800 bytes. An offset of 4800 is past the end, and a length of 4801 is too long.
  // Zero bytes without the entire-buffer flag is invalid, and so is a null first pointer.
  EXPECT_EQ(buffer->Lock(4800, 4, &first, &firstBytes, &second, &secondBytes, 0), DSERR_INVALIDPARAM);
  EXPECT_EQ(buffer->Lock(0, 4801, &first, &firstBytes, &second, &secondBytes, 0), DSERR_INVALIDPARAM);
  EXPECT_EQ(buffer->Lock(0, 0, &first, &firstBytes, &second, &secondBytes, 0), DSERR_INVALIDPARAM);
  EXPECT_EQ(buffer->Lock(0, 4, nullptr, &firstBytes, &second, &secondBytes, 0), DSERR_INVALIDPARAM);
  // A span across the end comes back as two.
  ASSERT_EQ(buffer->Lock(4000, 1600, &first, &firstBytes, &second, &secondBytes, 0), DS_OK);
  EXPECT_EQ(firstBytes, 800u);
  EXPECT_EQ(secondBytes, 800u);
  EXPECT_EQ(static_cast<uint8_t*>(first) - static_cast<uint8_t*>(second), 4000);
  EXPECT_EQ(buffer->Unlock(first, firstBytes + 4, second, secondBytes), DSERR_INVALIDPARAM) << "past the end";
  uint8_t elsewhere[16];
  EXPECT_EQ(buffer->Unlock(elsewhere, 16, nullptr, 0), DSERR_INVALIDPARAM) << "not the buffer's memory";
  EXPECT_EQ(buffer->Unlock(first, firstBytes, second, secondBytes), DS_OK);
  // Controls the buffer was not created with.
  LONG value = 0;
  // The buffer was created with flags 0, so it has no volume, pan, frequency or notify control.
  EXPECT_EQ(buffer->SetVolume(-100), DSERR_CONTROLUNAVAIL);
  EXPECT_EQ(buffer->GetPan(&value), DSERR_CONTROLUNAVAIL);
  EXPECT_EQ(buffer->SetFrequency(22050), DSERR_CONTROLUNAVAIL);
  IDirectSoundNotify* notify = nullptr;
  EXPECT_EQ(buffer->QueryInterface(IID_IDirectSoundNotify, reinterpret_cast<void**>(&notify)), E_NOINTERFACE);
  EXPECT_EQ(buffer->SetFormat(&good), DSERR_INVALIDCALL) << "a secondary buffer keeps its format";
  // Position 4800 equals the size, so it is out of range.
  EXPECT_EQ(buffer->SetCurrentPosition(4800), DSERR_INVALIDPARAM);
  // The reserved first argument must be zero.
  EXPECT_EQ(buffer->Play(1, 0, 0), DSERR_INVALIDPARAM);
  EXPECT_EQ(buffer->GetStatus(nullptr), DSERR_INVALIDPARAM);
  DWORD written = 0;
  WAVEFORMATEX back = {};
  // 10 bytes is smaller than a WAVEFORMATEX.
  EXPECT_EQ(buffer->GetFormat(&back, 10, &written), DSERR_INVALIDPARAM);
  ASSERT_EQ(buffer->GetFormat(&back, sizeof back, &written), DS_OK);
  EXPECT_EQ(std::memcmp(&back, &good, sizeof good), 0);
}

TEST_F(DirectSoundTest, PrimaryBufferIsSharedAndItsFormatNeedsPriority) {
  IDirectSound8* ds = Ds();
  DSBUFFERDESC desc = {sizeof(DSBUFFERDESC), DSBCAPS_PRIMARYBUFFER | DSBCAPS_CTRLVOLUME, 0, 0, nullptr, GUID_NULL};
  IDirectSoundBuffer* primary = nullptr;
  IDirectSoundBuffer* again = nullptr;
  ASSERT_EQ(ds->CreateSoundBuffer(&desc, &primary, nullptr), DS_OK);
  ASSERT_EQ(ds->CreateSoundBuffer(&desc, &again, nullptr), DS_OK);
  // Both requests return one shared interface. The extra reference is released.
  EXPECT_EQ(primary, again);
  again->Release();
  const WAVEFORMATEX f = ktest::PcmFormat{.channels = 2, .rate = 44100, .bits = 16};
  EXPECT_EQ(primary->SetFormat(&f), DSERR_PRIOLEVELNEEDED);
  ASSERT_EQ(ds->SetCooperativeLevel(nullptr, DSSCL_PRIORITY), DS_OK);
  EXPECT_EQ(primary->SetFormat(&f), DS_OK);
  WAVEFORMATEX back = {};
  ASSERT_EQ(primary->GetFormat(&back, sizeof back, nullptr), DS_OK);
  EXPECT_EQ(back.nSamplesPerSec, 44100u);
  void* first = nullptr;
  DWORD firstBytes = 0;
  // Even at priority level the primary buffer cannot be locked.
  EXPECT_EQ(primary->Lock(0, 4, &first, &firstBytes, nullptr, nullptr, 0), DSERR_PRIOLEVELNEEDED);
  // Up to XP the driver's DAC node takes the layout: its channel mask (and stereo geometry) read back.
  const w32sim::WindowsVersion system = w32sim::CurrentWindowsVersion();
  w32sim::SetWindowsVersion(w32sim::WindowsVersion::XP);
  NTSTATUS status = STATUS_UNSUCCESSFUL;
  auto wave = pcsim::KsHandle::OpenFilterOnDevice(machine_.AdapterDevice(), u"AA_Wave", &status);
  ASSERT_TRUE(wave) << status;
  // The miniport in slot 0 gives the DAC node's id, which the property queries need.
  auto* miniport = static_cast<CWaveMiniport*>(GetAdapterExtension(machine_.AdapterDevice())->MiniportPrivates[0]);
  const ULONG dac = static_cast<ULONG>(miniport->WaveNodeId(WaveNodeDac));
  struct SpeakerCase {
    DWORD config;
    LONG mask, geometry;
  } speakers[] = {{DSSPEAKER_HEADPHONE, 0x3, -1},   {DSSPEAKER_QUAD, 0x33, 0},     {DSSPEAKER_5POINT1, 0x3F, 0},
                  {DSSPEAKER_7POINT1, 0xFF, 0},     {DSSPEAKER_STEREO, 0x3, 20},
                  {DSSPEAKER_COMBINED(DSSPEAKER_STEREO, 10), 0x3, 10}};
  for (const SpeakerCase& c : speakers) {
    DWORD back = 0;
    ASSERT_EQ(ds->SetSpeakerConfig(c.config), DS_OK);
    ASSERT_EQ(ds->GetSpeakerConfig(&back), DS_OK);
    EXPECT_EQ(back, c.config);
    LONG mask = 0, geometry = 0;
    ASSERT_EQ(wave->NodeProperty(dac, KSPROPSETID_Audio, KSPROPERTY_AUDIO_CHANNEL_CONFIG, KSPROPERTY_TYPE_GET, &mask,
                                 sizeof(mask)),
              STATUS_SUCCESS);
    EXPECT_EQ(mask, c.mask) << c.config;
    if (c.geometry != 0) {
      ASSERT_EQ(wave->NodeProperty(dac, KSPROPSETID_Audio, KSPROPERTY_AUDIO_STEREO_SPEAKER_GEOMETRY,
                                   KSPROPERTY_TYPE_GET, &geometry, sizeof(geometry)),
                STATUS_SUCCESS);
      EXPECT_EQ(geometry, c.geometry) << c.config;
    }
  }
  // From Vista on the call leaves the system's layout alone.
  w32sim::SetWindowsVersion(w32sim::WindowsVersion::Seven);
  DWORD config = 0;
  LONG mask = 0;
  ASSERT_EQ(ds->SetSpeakerConfig(DSSPEAKER_QUAD), DS_OK);
  ASSERT_EQ(ds->GetSpeakerConfig(&config), DS_OK);
  EXPECT_EQ(config, static_cast<DWORD>(DSSPEAKER_QUAD));
  ASSERT_EQ(wave->NodeProperty(dac, KSPROPSETID_Audio, KSPROPERTY_AUDIO_CHANNEL_CONFIG, KSPROPERTY_TYPE_GET, &mask,
                               sizeof(mask)),
            STATUS_SUCCESS);
  EXPECT_EQ(mask, 0x3) << "the last layout set on XP stays";
  w32sim::SetWindowsVersion(system);
  // 0x77 is not an accepted config.
  EXPECT_EQ(ds->SetSpeakerConfig(0x77), DSERR_INVALIDPARAM);
  primary->Release();
}

// A driver that offers a 3D node on its render pins (its layout below OS level 6).
class ThreeDDriverTest : public DirectSoundTest {
 protected:
  // plugOnSetUp_ is cleared so the base doesn't plug the device. Port events and the WDM version
  // are set first, and Plug comes last, so the driver starts under them.
  void SetUp() override {
    plugOnSetUp_ = false;
    DirectSoundTest::SetUp();
    pcsim::SetPortEventsSupported(true);
    ksim::SetWdmVersion(1, 0x10);
    OsLevelResetCache();
    Plug();
  }
  void TearDown() override {
    // The base TearDown releases the buffers while the changed settings still hold, and then the
    // settings are reset.
    DirectSoundTest::TearDown();
    ksim::ResetWdmVersion();
    OsLevelResetCache();
  }
};

// A 3D buffer on a voice of its own: its parameters and the listener's reach
// the driver's 3D node, deferred ones only when committed; the buffer's
// property set reads them back from there.
TEST_F(ThreeDDriverTest, ThreeDParametersReachTheDriversVoice) {
  IDirectSound8* ds = Ds();
  // A primary buffer with CTRL3D provides the listener interface.
  DSBUFFERDESC primaryDesc = {sizeof(DSBUFFERDESC), DSBCAPS_PRIMARYBUFFER | DSBCAPS_CTRL3D, 0, 0, nullptr, GUID_NULL};
  IDirectSoundBuffer* primary = nullptr;
  ASSERT_EQ(ds->CreateSoundBuffer(&primaryDesc, &primary, nullptr), DS_OK);
  IDirectSound3DListener* listener = nullptr;
  ASSERT_EQ(primary->QueryInterface(IID_IDirectSound3DListener, reinterpret_cast<void**>(&listener)), S_OK);
  const WAVEFORMATEX f = ktest::PcmFormat{.channels = 1, .rate = 48000, .bits = 16};
  // The buffer is mono because a 3D buffer needs mono. 9600 bytes is 100 ms at 48 kHz, 16-bit.
  IDirectSoundBuffer* buffer = Secondary(f, 9600, DSBCAPS_CTRL3D | DSBCAPS_LOCHARDWARE);
  ASSERT_NE(buffer, nullptr);
  IDirectSound3DBuffer* voice = nullptr;
  ASSERT_EQ(buffer->QueryInterface(IID_IDirectSound3DBuffer, reinterpret_cast<void**>(&voice)), S_OK);
  IKsPropertySet* properties = nullptr;
  ASSERT_EQ(buffer->QueryInterface(IID_IKsPropertySet, reinterpret_cast<void**>(&properties)), S_OK);

  ASSERT_EQ(voice->SetPosition(1.0f, 2.0f, 3.0f, DS3D_IMMEDIATE), DS_OK);
  ASSERT_EQ(buffer->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  DWORD status = 0;
  ASSERT_EQ(buffer->GetStatus(&status), DS_OK);
  EXPECT_TRUE(status & DSBSTATUS_LOCHARDWARE) << "a voice of its own where the driver offers pins per stream";
  ksim::Advance(milliseconds(10));
  // Reads the position stored at the driver through the buffer's property set. 60 bytes runs from
  // vPosition to the end of DS3DBUFFER.
  auto driverPosition = [&] {
    DS3DBUFFER all = {};
    ULONG returned = 0;
    EXPECT_EQ(properties->Get(KSPROPSETID_DirectSound3DBuffer, 0, nullptr, 0, &all.vPosition, 60, &returned), S_OK);
    return all.vPosition;
  };
  D3DVECTOR at = driverPosition();
  EXPECT_EQ(at.x, 1.0f);
  EXPECT_EQ(at.z, 3.0f);
  // A deferred setting stays unapplied until the listener's CommitDeferredSettings applies it.
  ASSERT_EQ(voice->SetPosition(-4.0f, 0.0f, 8.0f, DS3D_DEFERRED), DS_OK);
  EXPECT_EQ(driverPosition().x, 1.0f) << "deferred until committed";
  ASSERT_EQ(listener->CommitDeferredSettings(), DS_OK);
  at = driverPosition();
  EXPECT_EQ(at.x, -4.0f);
  EXPECT_EQ(at.z, 8.0f);
  D3DVECTOR kept{};
  ASSERT_EQ(voice->GetPosition(&kept), DS_OK);
  EXPECT_EQ(kept.x, -4.0f);
  // Bad parameters change nothing.
  EXPECT_EQ(voice->SetPosition(NAN, 0.0f, 0.0f, DS3D_IMMEDIATE), DSERR_INVALIDPARAM);
  EXPECT_EQ(voice->SetConeAngles(200, 100, DS3D_IMMEDIATE), DSERR_INVALIDPARAM);
  EXPECT_EQ(voice->SetMode(DS3DMODE_NORMAL, 7), DSERR_INVALIDPARAM);
  EXPECT_EQ(listener->SetRolloffFactor(11.0f, DS3D_IMMEDIATE), DSERR_INVALIDPARAM);
  EXPECT_EQ(voice->GetAllParameters(nullptr), DSERR_INVALIDPARAM);
  ASSERT_EQ(listener->SetPosition(0.5f, 0.0f, 0.0f, DS3D_IMMEDIATE), DS_OK);
  D3DVECTOR heard{};
  ASSERT_EQ(listener->GetPosition(&heard), DS_OK);
  EXPECT_EQ(heard.x, 0.5f);
  properties->Release();
  voice->Release();
  listener->Release();
  primary->Release();
}

TEST_F(DirectSoundTest, PullingTheDeviceLosesItsBuffers) {
  const WAVEFORMATEX f = ktest::PcmFormat{.channels = 2, .rate = 48000, .bits = 16};
  IDirectSoundBuffer* software = Secondary(f, 9600, 0);
  IDirectSoundBuffer* hardware = Secondary(f, 9600, DSBCAPS_LOCHARDWARE);
  ASSERT_EQ(software->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  ASSERT_EQ(hardware->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  ksim::Advance(milliseconds(20));
  DWORD status = 0;
  ASSERT_EQ(software->GetStatus(&status), DS_OK);
  EXPECT_EQ(status & DSBSTATUS_BUFFERLOST, 0u);
  // Restore on a buffer that isn't lost succeeds.
  EXPECT_EQ(software->Restore(), DS_OK);
  machine_.Unplug();
  ksim::Advance(milliseconds(20));
  for (IDirectSoundBuffer* buffer : {software, hardware}) {
    ASSERT_EQ(buffer->GetStatus(&status), DS_OK);
    // After the device is pulled, status is exactly BUFFERLOST, with playing cleared.
    EXPECT_EQ(status, static_cast<DWORD>(DSBSTATUS_BUFFERLOST));
    EXPECT_EQ(buffer->Restore(), DSERR_BUFFERLOST);
    EXPECT_EQ(buffer->Play(0, 0, 0), DSERR_BUFFERLOST);
    void* first = nullptr;
    DWORD bytes = 0;
    EXPECT_EQ(buffer->Lock(0, 4, &first, &bytes, nullptr, nullptr, 0), DSERR_BUFFERLOST);
    // Stop still succeeds on a lost buffer.
    EXPECT_EQ(buffer->Stop(), DS_OK);
  }
  // The buffers are released after the device went (by the fixture), as a program would.
}

class NoDeviceTest : public DirectSoundTest {
 protected:
  void SetUp() override {
    // With no plug, the test runs with no device at all.
    plugOnSetUp_ = false;
    DirectSoundTest::SetUp();
  }
};

TEST_F(NoDeviceTest, WithoutADeviceThereIsNoDriver) {
  IDirectSound8* ds = nullptr;
  EXPECT_EQ(DirectSoundCreate8(nullptr, &ds, nullptr), DSERR_NODRIVER);
  // Failure also leaves the out pointer null.
  EXPECT_EQ(ds, nullptr);
  int calls = 0;
  auto count = [](LPGUID, LPCSTR, LPCSTR, LPVOID c) -> BOOL { return ++*static_cast<int*>(c), TRUE; };
  EXPECT_EQ(DirectSoundEnumerateA(count, &calls), DS_OK);
  // Not even the primary entry is listed when there is no device.
  EXPECT_EQ(calls, 0);
}

}  // namespace
