// myDirectSound and myDirectSoundBuffer over a fake DIVO device: creation
// checks, sizes, the stream set-up bytes, the hardware voices, the request
// each setter sends and the buffer's answers without a connection.
#include <atomic>
#include <cstring>
#include <new>

#include "hook/my_direct_sound_buffer.h"

#include "tests/hook/hook_log_capture.h"
#include "tests/hook/wrapper_fixture.h"

namespace {
// The size of the one nothrow array allocation a test makes fail (0: none).
std::atomic<size_t> g_refusedArrayBytes{0};
}  // namespace

// A buffer's sound memory is the hook's one nothrow array of the buffer's size:
// refusing that size alone runs the buffer out of memory and nothing else.
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  // Only a nonzero size equal to the refused one fails, so with the default 0 this line never
  // refuses anything; the test sets the size just before the call that must fail and puts 0 back
  // straight after.
  if (size != 0 && size == g_refusedArrayBytes.load()) return nullptr;
  // Every other request goes to the throwing array new, and a bad_alloc is turned into nullptr so
  // the nothrow form still returns null instead of throwing.
  try {
    return ::operator new[](size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

namespace hooktest {
namespace {

// Room for the first seven 32-bit words of a request, the full length of the 28-byte stream
// set-up.
struct Words {
  ULONG w[7];
};
// Copies at most 28 bytes into a zeroed block: a 16-byte setter request fills w[0] to w[3] and
// leaves w[4] to w[6] at 0, while a longer request is cut after the seventh word.
Words WordsOf(const std::vector<BYTE>& bytes) {
  Words out{};
  memcpy(out.w, bytes.data(), bytes.size() < sizeof(out.w) ? bytes.size() : sizeof(out.w));
  return out;
}

TEST_F(WrapperTest, CreateSoundBufferChecksInOrder) {
  WAVEFORMATEX pcm = ktest::PcmFormat{.channels = 2, .rate = 44100, .bits = 16};
  WAVEFORMATEX ac3 = pcm;
  ac3.wFormatTag = WAVE_FORMAT_DOLBY_AC3_SPDIF;
  WAVEFORMATEX adpcm = pcm;
  adpcm.wFormatTag = 2;
  WAVEFORMATEXTENSIBLE extensible{};
  extensible.Format = pcm;
  extensible.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
  extensible.Format.cbSize = 22;
  extensible.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
  WAVEFORMATEXTENSIBLE floating = extensible;
  // Changing Data1 moves the subformat off KSDATAFORMAT_SUBTYPE_PCM, and the table expects that
  // extensible format to be refused with E_NOTIMPL while the PCM one is taken.
  floating.SubFormat.Data1 = 3;
  struct Case {
    const char* what;
    DWORD size, flags, bytes;
    WAVEFORMATEX* format;
    HRESULT result;
  };
  // The rows show the order of checks: with a 33-byte description the adpcm format still gets
  // E_NOTIMPL while a null format gets E_INVALIDARG, so the format is judged before the odd size
  // is refused, but a 12-byte description, too short to hold a format, is refused at once.
  const Case cases[] = {
      {"pcm", sizeof(DSBUFFERDESC), 0, 4000, &pcm, S_OK},
      {"ac-3 over s/pdif", sizeof(DSBUFFERDESC), 0, 4000, &ac3, S_OK},
      {"extensible pcm", sizeof(DSBUFFERDESC), 0, 4000, &extensible.Format, S_OK},
      {"extensible float", sizeof(DSBUFFERDESC), 0, 4000, &floating.Format, E_NOTIMPL},
      {"adpcm", sizeof(DSBUFFERDESC), 0, 4000, &adpcm, E_NOTIMPL},
      {"old description", sizeof(DSBUFFERDESC1), 0, 4000, &pcm, S_OK},
      {"odd description size", 33, 0, 4000, nullptr, E_INVALIDARG},
      {"odd description size with adpcm", 33, 0, 4000, &adpcm, E_NOTIMPL},
      {"description too short for a format", 12, 0, 4000, &adpcm, E_INVALIDARG},
      {"primary with a format", sizeof(DSBUFFERDESC), DSBCAPS_PRIMARYBUFFER, 0, &pcm, E_INVALIDARG},
      {"secondary of 3 bytes", sizeof(DSBUFFERDESC), 0, 3, &pcm, E_INVALIDARG},
      {"secondary over 0x0FFFFFFF", sizeof(DSBUFFERDESC), 0, 0x10000000, &pcm, E_INVALIDARG},
      {"secondary without format", sizeof(DSBUFFERDESC), 0, 4000, nullptr, E_INVALIDARG},
  };
  for (const Case& c : cases) {
    DSBUFFERDESC d = Description(c.flags, c.bytes, c.format);
    d.dwSize = c.size;
    // The out pointer starts as a non-null dummy so each failing case proves the call wrote
    // nullptr into it rather than leaving it alone.
    IDirectSoundBuffer* buffer = reinterpret_cast<IDirectSoundBuffer*>(1);
    EXPECT_EQ(ds_->CreateSoundBuffer(&d, &buffer, nullptr), c.result) << c.what;
    if (c.result != S_OK) {
      EXPECT_EQ(buffer, nullptr) << c.what;
    }
    // Only a successful creation hands back a real buffer; the dummy value 1 must never be
    // released.
    if (buffer != nullptr && c.result == S_OK) buffer->Release();
  }
  DSBUFFERDESC d = Description(0, 4000, &pcm);
  IDirectSoundBuffer* buffer = nullptr;
  EXPECT_EQ(ds_->CreateSoundBuffer(nullptr, &buffer, nullptr), E_INVALIDARG);
  EXPECT_EQ(ds_->CreateSoundBuffer(&d, nullptr, nullptr), E_INVALIDARG);
}

TEST_F(WrapperTest, SizesRoundToBlocksAndThePrimaryIsShared) {
  // The primary is described with no size and no format, since the table shows a primary with a
  // format is refused.
  DSBUFFERDESC primaryDesc = Description(DSBCAPS_PRIMARYBUFFER, 0, nullptr);
  IDirectSoundBuffer* primary = nullptr;
  ASSERT_EQ(ds_->CreateSoundBuffer(&primaryDesc, &primary, nullptr), S_OK);
  DSBCAPS caps{};
  caps.dwSize = sizeof(caps);
  primary->GetCaps(&caps);
  // The primary reports 32768 bytes though its description asked for none.
  EXPECT_EQ(caps.dwBufferBytes, 32768u);
  EXPECT_EQ(caps.dwFlags, DSBCAPS_PRIMARYBUFFER | DSBCAPS_LOCSOFTWARE);
  IDirectSoundBuffer* again = nullptr;
  ASSERT_EQ(ds_->CreateSoundBuffer(&primaryDesc, &again, nullptr), S_OK);
  EXPECT_EQ(again, primary);
  EXPECT_EQ(again->Release(), 1u) << "the second request added a reference";

  IDirectSoundBuffer* secondary = Create(0, 1001, ktest::PcmFormat{.channels = 2, .rate = 48000, .bits = 16});
  ASSERT_NE(secondary, nullptr);
  secondary->GetCaps(&caps);
  // 1001 bytes at 2 channels of 16 bits (4 bytes a block) round up to whole blocks: 1001 / 4 =
  // 250.25, so 251 blocks = 1004 bytes.
  EXPECT_EQ(caps.dwBufferBytes, 1004u);
  EXPECT_EQ(caps.dwFlags, static_cast<DWORD>(DSBCAPS_LOCHARDWARE)) << "no place named: hardware";

  // The stream set-up: the primary's answer becomes the secondary's link.
  const auto setups = divo_.RequestsOfType(256);
  ASSERT_EQ(setups.size(), 2u);
  ASSERT_EQ(setups[0].size(), 28u);
  const Words p = WordsOf(setups[0]);
  EXPECT_EQ(p.w[1], 2u);
  EXPECT_EQ(p.w[2], 16u);
  EXPECT_EQ(p.w[3], 2u) << "primary flag";
  // The primary sent zeros in words 5 and 6; the fake then wrote its link {0x51, 7} into those
  // words of the answer.
  EXPECT_EQ(p.w[5], 0u);
  EXPECT_EQ(p.w[6], 0u);
  const Words s = WordsOf(setups[1]);
  EXPECT_EQ(s.w[3], 0u);
  // Words 5 and 6 of the secondary's set-up equal the fake's link, so the hook passed on what the
  // primary's request received.
  EXPECT_EQ(s.w[5], 0x51u);
  EXPECT_EQ(s.w[6], 7u);
  // 48000 Hz asks 2048 ring frames, as in the next test's table, and BlockAlign 4 is 2 channels of
  // 2 bytes.
  EXPECT_EQ(divo_.askedFrames, 2048u);
  EXPECT_EQ(divo_.format.SampleRate, 48000u);
  EXPECT_EQ(divo_.format.BlockAlign, 4u);
  secondary->Release();
  primary->Release();
}

TEST_F(WrapperTest, RingFramesFollowTheRate) {
  // 44100, 48000 and 88200 Hz all ask 2048 frames, 96000 asks 4096 and 192000 asks 8192; the fake
  // keeps only the last AcquireDma, so each check must follow its own Create.
  const DWORD rates[][2] = {{44100, 2048}, {48000, 2048}, {88200, 2048}, {96000, 4096}, {192000, 8192}};
  for (const auto& r : rates) {
    IDirectSoundBuffer* b = Create(0, 4000, ktest::PcmFormat{.channels = 2, .rate = r[0], .bits = 16});
    EXPECT_EQ(divo_.askedFrames, r[1]) << r[0];
    b->Release();
  }
}

TEST_F(WrapperTest, HardwareVoicesRunOutAndComeBack) {
  std::vector<IDirectSoundBuffer*> buffers;
  // 128 mono hardware buffers, each taking one voice.
  for (int i = 0; i < 128; ++i) buffers.push_back(Create(DSBCAPS_LOCHARDWARE, 400, ktest::PcmFormat{.channels = 1, .rate = 22050, .bits = 16}));
  DSCAPS caps{};
  caps.dwSize = sizeof(caps);
  ASSERT_EQ(ds_->GetCaps(&caps), S_OK);
  // The all-buffers and the 3D streaming free counts both reach 0 with the same buffers.
  EXPECT_EQ(caps.dwFreeHwMixingAllBuffers, 0u);
  EXPECT_EQ(caps.dwFreeHw3DStreamingBuffers, 0u);
  EXPECT_EQ(caps.dwMaxHwMixingAllBuffers, 129u);

  WAVEFORMATEX format = ktest::PcmFormat{.channels = 1, .rate = 22050, .bits = 16};
  DSBUFFERDESC hardware = Description(DSBCAPS_LOCHARDWARE, 400, &format);
  IDirectSoundBuffer* extra = nullptr;
  // With no voice free, a buffer that asks for hardware by flag fails with E_FAIL instead of being
  // made in software.
  EXPECT_EQ(ds_->CreateSoundBuffer(&hardware, &extra, nullptr), E_FAIL);
  // A buffer that names no place is still made, as a software buffer, and
  // the counters do not run below zero.
  IDirectSoundBuffer* unplaced = Create(0, 400, format);
  DSBCAPS bcaps{};
  unplaced->GetCaps(&bcaps);
  EXPECT_EQ(bcaps.dwFlags, static_cast<DWORD>(DSBCAPS_LOCSOFTWARE));
  IDirectSoundBuffer* duplicate = nullptr;
  // A duplicate of a hardware buffer is made with no voice free, so it takes no voice of its own.
  EXPECT_EQ(ds_->DuplicateSoundBuffer(buffers[0], &duplicate), S_OK);
  ds_->GetCaps(&caps);
  EXPECT_EQ(caps.dwFreeHwMixingAllBuffers, 0u);
  duplicate->Release();
  unplaced->Release();
  ds_->GetCaps(&caps);
  EXPECT_EQ(caps.dwFreeHwMixingAllBuffers, 0u) << "software and duplicate buffers give nothing back";

  // Releasing one of the originals is what returns a voice: free goes from 0 to 1 and the next
  // hardware request succeeds.
  buffers.back()->Release();
  buffers.pop_back();
  ds_->GetCaps(&caps);
  EXPECT_EQ(caps.dwFreeHwMixingAllBuffers, 1u);
  EXPECT_EQ(ds_->CreateSoundBuffer(&hardware, &extra, nullptr), S_OK);
  extra->Release();
  // Once every original is released all 128 voices are free again.
  for (IDirectSoundBuffer* b : buffers) b->Release();
  ds_->GetCaps(&caps);
  EXPECT_EQ(caps.dwFreeHwMixingAllBuffers, 128u);
  // A dwSize of 95 is refused, so GetCaps checks the caller's size field before filling anything.
  caps.dwSize = 95;
  EXPECT_EQ(ds_->GetCaps(&caps), E_INVALIDARG);
}

// A buffer that could not get its memory is never handed out and never took a
// voice, so its end gives none back: the counters stay true.
TEST_F(WrapperTest, ABufferWithoutMemoryGivesBackNoVoice) {
  const WAVEFORMATEX format = ktest::PcmFormat{.channels = 1, .rate = 22050, .bits = 16};
  // held takes one voice, so 127 stay free through the whole loop.
  IDirectSoundBuffer* held = Create(DSBCAPS_LOCHARDWARE, 400, format);
  constexpr DWORD kRefused = 703710;
  // Both a hardware request and one naming no place are tried, since either kind would otherwise
  // take a voice.
  for (DWORD flags : {DWORD{DSBCAPS_LOCHARDWARE}, DWORD{0}}) {
    // A mutable copy, since format is const and the description holds a non-const pointer.
    WAVEFORMATEX copy = format;
    DSBUFFERDESC d = Description(flags, kRefused, &copy);
    IDirectSoundBuffer* refused = nullptr;
    g_refusedArrayBytes = kRefused;
    EXPECT_EQ(ds_->CreateSoundBuffer(&d, &refused, nullptr), E_OUTOFMEMORY) << flags;
    // Put back straight after the call so no later allocation of the same size is refused.
    g_refusedArrayBytes = 0;
    EXPECT_EQ(refused, nullptr) << flags;
    DSCAPS caps{};
    caps.dwSize = sizeof(caps);
    ASSERT_EQ(ds_->GetCaps(&caps), S_OK);
    // Still 127: the failed buffer neither kept a voice nor gave back one it never had.
    EXPECT_EQ(caps.dwFreeHwMixingAllBuffers, 127u) << flags;
    EXPECT_EQ(caps.dwFreeHw3DStreamingBuffers, 127u) << flags;
  }
  held->Release();
  DSCAPS caps{};
  caps.dwSize = sizeof(caps);
  ASSERT_EQ(ds_->GetCaps(&caps), S_OK);
  EXPECT_EQ(caps.dwFreeHwMixingAllBuffers, 128u);
}

TEST_F(WrapperTest, SettersSendTheirRequestsAndCheckRanges) {
  // GetVolume later reads back this answer for type 258, not the last value set.
  divo_.answers[258] = static_cast<ULONG>(-1200);
  IDirectSoundBuffer* b = Create(DSBCAPS_CTRLVOLUME | DSBCAPS_CTRLFREQUENCY, 4000, ktest::PcmFormat{.channels = 2, .rate = 44100, .bits = 16});
  struct Case {
    const char* what;
    HRESULT (*call)(IDirectSoundBuffer*);
    HRESULT result;
    ULONG type, subtype, value;  // type 0: no request
  };
  // Each rejected case sits one step past an edge, like volume 1 and -10001, pan 10001, frequency
  // 99 and 200001, and sends no request; frequency 0 is taken and sends 44100, the buffer's own
  // rate.
  const Case cases[] = {
      {"volume -500", [](IDirectSoundBuffer* x) { return x->SetVolume(-500); }, S_OK, 258, 2, static_cast<ULONG>(-500)},
      {"volume 1", [](IDirectSoundBuffer* x) { return x->SetVolume(1); }, E_INVALIDARG, 0, 0, 0},
      {"volume -10001", [](IDirectSoundBuffer* x) { return x->SetVolume(-10001); }, E_INVALIDARG, 0, 0, 0},
      {"pan 10000", [](IDirectSoundBuffer* x) { return x->SetPan(10000); }, S_OK, 259, 2, 10000},
      {"pan 10001", [](IDirectSoundBuffer* x) { return x->SetPan(10001); }, E_INVALIDARG, 0, 0, 0},
      {"frequency 0", [](IDirectSoundBuffer* x) { return x->SetFrequency(0); }, S_OK, 257, 2, 44100},
      {"frequency 99", [](IDirectSoundBuffer* x) { return x->SetFrequency(99); }, E_INVALIDARG, 0, 0, 0},
      {"frequency 200001", [](IDirectSoundBuffer* x) { return x->SetFrequency(200001); }, E_INVALIDARG, 0, 0, 0},
  };
  for (const Case& c : cases) {
    const size_t before = divo_.requests.size();
    EXPECT_EQ(c.call(b), c.result) << c.what;
    if (c.type == 0) {
      EXPECT_EQ(divo_.requests.size(), before) << c.what;
      continue;
    }
    ASSERT_EQ(divo_.requests.size(), before + 1) << c.what;
    // Every setter request is 16 bytes: word 0 the type, word 1 subtype 2, word 2 a body length of
    // 4 and word 3 the value, so pan 10000 gives {259, 2, 4, 10000}.
    ASSERT_EQ(divo_.requests.back().size(), 16u) << c.what;
    const Words w = WordsOf(divo_.requests.back());
    EXPECT_EQ(w.w[0], c.type) << c.what;
    EXPECT_EQ(w.w[1], c.subtype) << c.what;
    EXPECT_EQ(w.w[2], 4u) << c.what;
    EXPECT_EQ(w.w[3], c.value) << c.what;
  }
  LONG volume = 0;
  EXPECT_EQ(b->GetVolume(&volume), S_OK);
  // -1200 is the fake's answer, not the -500 set earlier, so GetVolume asks the driver.
  EXPECT_EQ(volume, -1200);
  EXPECT_EQ(b->GetVolume(nullptr), E_INVALIDARG);
  // Every type 259 request now fails, and SetPan hands that HRESULT back unchanged.
  divo_.failures[259] = E_FAIL;
  EXPECT_EQ(b->SetPan(0), E_FAIL) << "the driver's refusal reaches the game";
  b->Release();
}

// Every buffer method logs its call under its layer's tag.
TEST_F(WrapperTest, BufferMethodsLogTheirCalls) {
  IDirectSoundBuffer* b = Create(0, 4000, ktest::PcmFormat{.channels = 2, .rate = 44100, .bits = 16});
  HookLogCapture log("[DSB]");
  DWORD status = 0, play = 0;
  LONG volume = 0;
  b->GetStatus(&status);
  b->GetCurrentPosition(&play, nullptr);
  b->GetVolume(&volume);
  b->Restore();
  IDirectSoundNotify* notify = nullptr;
  ASSERT_EQ(b->QueryInterface(IID_IDirectSoundNotify, reinterpret_cast<void**>(&notify)), S_OK);
  // One position at offset 1000 with no event; its logged line carries the count of positions.
  DSBPOSITIONNOTIFY position{1000, nullptr};
  EXPECT_EQ(notify->SetNotificationPositions(1, &position), S_OK);
  notify->Release();
  // Each expected line starts with the buffer layer's tag and ends in CR LF.
  for (const char* line : {"[DSB] GetStatus\r\n", "[DSB] GetCurrentPosition\r\n", "[DSB] GetVolume\r\n",
                           "[DSB] Restore\r\n", "[DSB] SetNotificationPositions(1)\r\n"}) {
    EXPECT_TRUE(log.Has(line)) << line;
  }
  b->Release();
}

TEST_F(WrapperTest, BufferAnswersWithoutAConnectionAndItsFixedMethods) {
  // With the connection refused the buffer is still created, and calls that would need a request
  // answer instead of failing.
  divo_.refuseConnection = true;
  IDirectSoundBuffer* b = Create(0, 4000, ktest::PcmFormat{.channels = 2, .rate = 44100, .bits = 16});
  LONG volume = 0;
  // S_FALSE marks a setter or getter that had no driver to ask, apart from both S_OK and an error.
  EXPECT_EQ(b->SetVolume(0), S_FALSE);
  EXPECT_EQ(b->GetVolume(&volume), S_FALSE);
  EXPECT_EQ(b->SetFrequency(22050), S_FALSE);
  EXPECT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), S_OK) << "the pump runs and sends nothing";
  DWORD status = 0;
  EXPECT_EQ(b->GetStatus(&status), S_OK);
  EXPECT_EQ(status, static_cast<DWORD>(DSBSTATUS_PLAYING | DSBSTATUS_LOOPING));
  Tick(441);
  // With no connection no ring is ever acquired, so nothing reaches the fake's written bytes
  // though the buffer reports playing.
  EXPECT_TRUE(divo_.Written().empty());
  EXPECT_EQ(b->Stop(), S_OK);
  b->GetStatus(&status);
  EXPECT_EQ(status, 0u);

  EXPECT_EQ(b->Restore(), S_OK);
  // The IDirectSoundBuffer8 methods are reached through the same object.
  auto* b8 = static_cast<IDirectSoundBuffer8*>(b);
  EXPECT_EQ(b8->SetFX(0, nullptr, nullptr), DSERR_CONTROLUNAVAIL);
  EXPECT_EQ(b8->AcquireResources(0, 0, nullptr), S_OK);
  // AcquireResources succeeds with flags 0 and reports DSERR_CONTROLUNAVAIL with flags 1.
  EXPECT_EQ(b8->AcquireResources(1, 0, nullptr), DSERR_CONTROLUNAVAIL);
  EXPECT_EQ(b8->GetObjectInPath(GUID_NULL, 0, GUID_NULL, nullptr), DSERR_CONTROLUNAVAIL);
  void* out = nullptr;
  // The buffer answers an unknown interface and a null out pointer with E_INVALIDARG, unlike the
  // device at the end, which gives E_NOINTERFACE and E_POINTER.
  EXPECT_EQ(b->QueryInterface(IID_IDirectSound, &out), E_INVALIDARG) << "not E_NOINTERFACE";
  EXPECT_EQ(b->QueryInterface(IID_IDirectSoundBuffer8, nullptr), E_INVALIDARG);
  IDirectSoundNotify* notify = nullptr;
  ASSERT_EQ(b->QueryInterface(IID_IDirectSoundNotify, reinterpret_cast<void**>(&notify)), S_OK);
  IKsPropertySet* properties = nullptr;
  // Create leaves a count of 1, and the notify, property and IUnknown queries raise it to 4, so
  // releasing identity, properties and notify in turn gives 3, 2 and 1 on one shared count.
  ASSERT_EQ(notify->QueryInterface(IID_IKsPropertySet, reinterpret_cast<void**>(&properties)), S_OK);
  IUnknown* identity = nullptr;
  ASSERT_EQ(properties->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK);
  EXPECT_EQ(identity, static_cast<IUnknown*>(b)) << "one identity behind every interface";
  identity->Release();
  EXPECT_EQ(properties->Release(), 2u) << "one count for the buffer and its members";
  EXPECT_EQ(notify->Release(), 1u);

  WAVEFORMATEX format{};
  DWORD written = 0;
  // With no format memory the call only reports the size needed, 18 bytes, sizeof(WAVEFORMATEX); a
  // null size pointer is refused, 17 bytes is too small, and 40 is enough though only 18 are
  // written.
  EXPECT_EQ(b->GetFormat(nullptr, 0, &written), S_OK);
  EXPECT_EQ(written, 18u);
  EXPECT_EQ(b->GetFormat(nullptr, 0, nullptr), E_INVALIDARG);
  EXPECT_EQ(b->GetFormat(&format, 17, &written), E_INVALIDARG);
  EXPECT_EQ(b->GetFormat(&format, 40, &written), S_OK);
  EXPECT_EQ(written, 18u);
  EXPECT_EQ(format.nSamplesPerSec, 44100u);
  WAVEFORMATEX mulaw = ktest::PcmFormat{.channels = 1, .rate = 8000, .bits = 8};
  mulaw.wFormatTag = 7;
  // SetFormat refuses format tag 7 but takes a PCM format of another rate, which GetFormat then
  // reports.
  EXPECT_EQ(b->SetFormat(&mulaw), E_NOTIMPL);
  WAVEFORMATEX other = ktest::PcmFormat{.channels = 1, .rate = 22050, .bits = 8};
  EXPECT_EQ(b->SetFormat(&other), S_OK);
  b->GetFormat(&format, 18, &written);
  EXPECT_EQ(format.nSamplesPerSec, 22050u);
  b->Release();

  // The device takes the priority level without a window and refuses the write-primary level.
  EXPECT_EQ(ds_->SetCooperativeLevel(nullptr, DSSCL_PRIORITY), S_OK);
  EXPECT_EQ(ds_->SetCooperativeLevel(nullptr, DSSCL_WRITEPRIMARY), E_NOTIMPL);
  EXPECT_EQ(ds_->QueryInterface(IID_IDirectSoundBuffer, &out), E_NOINTERFACE);
  EXPECT_EQ(ds_->QueryInterface(IID_IDirectSound8, nullptr), E_POINTER);
}

TEST_F(WrapperTest, LateReleasedThreeDBuffersStayUntilReleasedAgainOrSalvaged) {
  IDirectSoundBuffer* keeper = Create(DSBCAPS_LOCHARDWARE, 400, ktest::PcmFormat{.channels = 1, .rate = 22050, .bits = 16});  // keeps the list non-empty
  ds_->SetLateRelease();  // the game released some buffer once too often
  auto* kept = static_cast<myDirectSoundBuffer*>(Create(DSBCAPS_CTRL3D | DSBCAPS_LOCHARDWARE, 400, ktest::PcmFormat{.channels = 1, .rate = 22050, .bits = 16}));
  IDirectSoundBuffer* plain = Create(DSBCAPS_LOCHARDWARE, 400, ktest::PcmFormat{.channels = 1, .rate = 22050, .bits = 16});
  // keeper, kept and plain each take a voice: 128 - 3 = 125.
  EXPECT_EQ(ds_->FreeHardwareVoices(), 125u);
  EXPECT_EQ(plain->Release(), 0u) << "a buffer without 3D goes at once";
  EXPECT_EQ(ds_->FreeHardwareVoices(), 126u);
  // Release returns 0 yet the object stays alive: IsKept can still be called on it and its voice
  // stays taken.
  EXPECT_EQ(kept->Release(), 0u);
  EXPECT_TRUE(kept->IsKept()) << "a 3D buffer stays with count 0 after a late release";
  EXPECT_EQ(ds_->FreeHardwareVoices(), 126u) << "and keeps its voice";
  // A second Release on the kept buffer frees it and its voice, so 127 are free.
  EXPECT_EQ(kept->Release(), 0u) << "a further Release frees it";
  EXPECT_EQ(ds_->FreeHardwareVoices(), 127u);

  // Salvage: with no voice left, a kept buffer gives its voice to the new one.
  kept = static_cast<myDirectSoundBuffer*>(Create(DSBCAPS_CTRL3D | DSBCAPS_LOCHARDWARE, 400, ktest::PcmFormat{.channels = 1, .rate = 22050, .bits = 16}));
  // Filled until no voice is free, so the next hardware request can succeed only by taking the
  // kept buffer's voice.
  std::vector<IDirectSoundBuffer*> rest;
  while (ds_->FreeHardwareVoices() > 0) rest.push_back(Create(DSBCAPS_LOCHARDWARE, 400, ktest::PcmFormat{.channels = 1, .rate = 22050, .bits = 16}));
  // The late-release flag is still set, so this release keeps the buffer at count 0 with its
  // voice.
  kept->Release();
  ASSERT_TRUE(kept->IsKept());
  IDirectSoundBuffer* salvaged = Create(DSBCAPS_LOCHARDWARE, 400, ktest::PcmFormat{.channels = 1, .rate = 22050, .bits = 16});
  EXPECT_NE(salvaged, nullptr);
  // Free stays 0: the new buffer took the kept buffer's voice rather than a fresh one.
  EXPECT_EQ(ds_->FreeHardwareVoices(), 0u);
  salvaged->Release();
  for (IDirectSoundBuffer* b : rest) b->Release();
  keeper->Release();
  EXPECT_FALSE(ds_->LateRelease()) << "an empty buffer list clears the flag";
}

TEST_F(WrapperTest, BuffersOutlivingTheirDirectSoundStillAnswer) {
  // A filled hardware buffer playing in a loop, ticked so it is running when its owner goes.
  IDirectSoundBuffer* b = Create(DSBCAPS_LOCHARDWARE | DSBCAPS_GLOBALFOCUS, 8000, ktest::PcmFormat{.channels = 2, .rate = 48000, .bits = 16});
  Fill(b);
  ASSERT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), S_OK);
  Tick(480);
  // The device's last reference goes while b is still alive, and ds_ is cleared since its object
  // is gone.
  EXPECT_EQ(ds_->Release(), 0u);
  ds_ = nullptr;
  // status starts non-zero so a 0 proves GetStatus wrote it.
  DWORD status = 1;
  b->GetStatus(&status);
  EXPECT_EQ(status, 0u) << "the owner stopped its buffers when it went";
  // Play and Stop still return S_OK with no owner left.
  EXPECT_EQ(b->Play(0, 0, 0), S_OK);
  EXPECT_EQ(b->Stop(), S_OK);
  EXPECT_EQ(b->Release(), 0u) << "no reach back into the freed owner";
}

}  // namespace
}  // namespace hooktest
