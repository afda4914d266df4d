// The property-set interface of a wrapped buffer: the forwarded request
// bytes (types 304 and 305), the data-length limit, the answers without a
// connection, the DMA a query needs, and the EAX support decision.
#include <cstring>
#include <string>

#include "hook/hook_log.h"
#include "hook/ks_property_set.h"
#include "tests/hook/hook_log_capture.h"
#include "tests/hook/wrapper_fixture.h"

namespace hooktest {
namespace {

// Drives a wrapped 3D buffer's IKsPropertySet against a fake driver whose responder answers each
// forwarded request, then checks the bytes the wrapper sent. SetUp creates the buffer and gets the
// interface. The helpers Last, Count and Word read the recorded requests under the fake's lock.
// Each test sets result_, driverSupport_ or HookSettings fields before a call, so one responder
// covers success, refusal and the per-process support decision. TearDown releases the interface
// before the buffer.
const GUID kEax50Source = {0x5EDF82F0, 0x24A7, 0x4F38, {0x8E, 0x64, 0x2F, 0x09, 0xCA, 0x05, 0xDE, 0xE1}};
const GUID kEax50Slot0 = {0x91F9590F, 0xC388, 0x407A, {0x84, 0xB0, 0x1B, 0xAE, 0x0E, 0xF7, 0x1A, 0xBC}};
const GUID kEax50Slot1 = {0x8F5F7ACA, 0x9608, 0x4965, {0x81, 0x37, 0x82, 0x13, 0xC7, 0xB9, 0xD9, 0xDE}};
const GUID kEax40Source = {0x1B86B823, 0x22DF, 0x4EAE, {0x8B, 0x3C, 0x12, 0x78, 0xCE, 0x54, 0x42, 0x27}};
const GUID kEax40Context = {0x1D4870AD, 0x0DEF, 0x43C0, {0xA4, 0x0C, 0x52, 0x36, 0x32, 0x29, 0x63, 0x42}};
const GUID kEax30Listener = {0xA8FA6882, 0xB476, 0x11D3, {0xBD, 0xB9, 0x00, 0xC0, 0xF0, 0x2D, 0xDF, 0x87}};
const GUID kEax20Listener = {0x0306A6A8, 0xB224, 0x11D2, {0x99, 0xE5, 0x00, 0x00, 0xE8, 0xD8, 0xC7, 0x22}};

class PropertySetTest : public WrapperTest {
 protected:
  void SetUp() override {
    WrapperTest::SetUp();
    // Every test starts as process "game", a name with no special case in the decision table
    // below; tests that need another name overwrite it.
    strcpy(HookSettings.ModuleName, "game");
    buffer_ = Create(DSBCAPS_CTRL3D, 4096, ktest::PcmFormat{.channels = 2, .rate = 44100, .bits = 16});
    ASSERT_NE(buffer_, nullptr);
    ASSERT_EQ(buffer_->QueryInterface(IID_IKsPropertySet, reinterpret_cast<void**>(&ks_)), S_OK);
    // The "driver" answers a support query with driverSupport_, a get with
    // bytes 0xA0, 0xA1, ... and fails with result_.
    divo_.responder = [this](BYTE* payload, ULONG length) {
      ULONG type = 0;
      memcpy(&type, payload, 4);
      // The length check keeps the answer word at bytes 32 to 35 inside the request; a query
      // request is exactly 36 bytes, so the answer fits.
      if (type == 305 && length >= 36) memcpy(payload + 32, &driverSupport_, 4);
      if (type == 304) {
        // Byte i gets 0xA0 plus its offset from byte 36, so the first data byte reads 0xA0 and the
        // fourth reads 0xA3.
        for (ULONG i = 36; i < length; ++i) payload[i] = static_cast<BYTE>(0xA0 + i - 36);
      }
      // The same result is returned for every type, so setting result_ makes sets, gets and
      // queries fail alike.
      return result_;
    };
  }
  void TearDown() override {
    if (ks_ != nullptr) ks_->Release();
    if (buffer_ != nullptr) buffer_->Release();
    WrapperTest::TearDown();
  }
  // Returns a copy of the newest request, so no reference into the shared list outlives the lock.
  std::vector<BYTE> Last() {
    std::lock_guard<std::mutex> guard(divo_.lock);
    return divo_.requests.back();
  }
  size_t Count() {
    std::lock_guard<std::mutex> guard(divo_.lock);
    return divo_.requests.size();
  }
  // Reads four bytes at offset at, in native byte order; memcpy avoids an unaligned ULONG read
  // inside the byte vector.
  static ULONG Word(const std::vector<BYTE>& r, size_t at) {
    ULONG w = 0;
    memcpy(&w, r.data() + at, 4);
    return w;
  }

  IDirectSoundBuffer* buffer_ = nullptr;
  IKsPropertySet* ks_ = nullptr;
  // The word the responder writes into a query's answer slot.
  ULONG driverSupport_ = 0;
  HRESULT result_ = S_OK;
};

TEST_F(PropertySetTest, SetAndGetForwardTheSetIdAndData) {
  BYTE data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  BYTE instance[4] = {9, 9, 9, 9};
  // The expected layout is a 12-byte head (type 304, then 2 for a set, then 32), the 16-byte set
  // GUID at 12, property id 5 at 28, data length 8 at 32 and the data from 36. That is 44 bytes in
  // all, and the four instance bytes are absent.
  ASSERT_EQ(ks_->Set(kEax20Listener, 5, instance, sizeof(instance), data, sizeof(data)), S_OK);
  std::vector<BYTE> r = Last();
  ASSERT_EQ(r.size(), 12u + 24 + 8) << "instance data is not sent";
  EXPECT_EQ(Word(r, 0), 304u);
  EXPECT_EQ(Word(r, 4), 2u);
  EXPECT_EQ(Word(r, 8), 32u);
  EXPECT_EQ(memcmp(r.data() + 12, &kEax20Listener, 16), 0);
  EXPECT_EQ(Word(r, 28), 5u);
  EXPECT_EQ(Word(r, 32), 8u);
  EXPECT_EQ(std::vector<BYTE>(r.begin() + 36, r.end()), std::vector<BYTE>(data, data + 8));

  BYTE out[4] = {};
  ULONG returned = 77;
  // A get uses the same layout, with 1 in the second word and 28 in the third. In both cases the
  // third word is 24 plus the data length: 24 + 8 = 32 for the set and 24 + 4 = 28 for the get.
  // The responder's 0xA0..0xA3 land in out.
  ASSERT_EQ(ks_->Get(kEax40Source, 3, nullptr, 0, out, sizeof(out), &returned), S_OK);
  r = Last();
  EXPECT_EQ(Word(r, 0), 304u);
  EXPECT_EQ(Word(r, 4), 1u);
  EXPECT_EQ(Word(r, 8), 28u);
  EXPECT_EQ(Word(r, 28), 3u);
  EXPECT_EQ(out[0], 0xA0);
  EXPECT_EQ(out[3], 0xA3);
  EXPECT_EQ(returned, 77u) << "the bytes-returned count is not written";

  // A refused get leaves the caller's data alone and returns the error.
  result_ = E_FAIL;
  // Prefilled with 5, so any overwrite by the failed get would show.
  BYTE kept[4] = {5, 5, 5, 5};
  EXPECT_EQ(ks_->Get(kEax40Source, 3, nullptr, 0, kept, sizeof(kept), nullptr), E_FAIL);
  EXPECT_EQ(kept[0], 5);
  EXPECT_EQ(ks_->Set(kEax40Source, 3, nullptr, 0, kept, sizeof(kept)), E_FAIL);
}

TEST_F(PropertySetTest, DataBeyondTheRequestBufferIsRefusedAndNothingSent) {
  // 221 bytes is one past the limit: the 256-byte request minus its 36-byte head leaves 220.
  std::vector<BYTE> data(221, 0x11);
  const size_t before = Count();
  EXPECT_EQ(ks_->Set(kEax20Listener, 1, nullptr, 0, data.data(), 221), E_INVALIDARG);
  EXPECT_EQ(ks_->Get(kEax20Listener, 1, nullptr, 0, data.data(), 221, nullptr), E_INVALIDARG);
  // A null data pointer with a nonzero length and a null support pointer are refused the same way,
  // before anything is sent.
  EXPECT_EQ(ks_->Get(kEax20Listener, 1, nullptr, 0, nullptr, 4, nullptr), E_INVALIDARG);
  EXPECT_EQ(ks_->Set(kEax20Listener, 1, nullptr, 0, nullptr, 4), E_INVALIDARG);
  EXPECT_EQ(ks_->QuerySupport(kEax20Listener, 1, nullptr), E_INVALIDARG);
  EXPECT_EQ(Count(), before);
  // 220 bytes fill the 256-byte request exactly.
  ASSERT_EQ(ks_->Set(kEax20Listener, 1, nullptr, 0, data.data(), 220), S_OK);
  EXPECT_EQ(Last().size(), 256u);
  ASSERT_EQ(ks_->Get(kEax20Listener, 1, nullptr, 0, data.data(), 220, nullptr), S_OK);
  // 0xA0 + 219 = 379, which wraps to 123 (0x7B) in a BYTE. That is the value the responder wrote
  // at offset 36 + 219 = 255, the last byte of the request.
  EXPECT_EQ(data[219], static_cast<BYTE>(0xA0 + 219));
}

TEST_F(WrapperTest, WithoutAConnectionPropertyCallsAreUnavailable) {
  // The fake refuses the connection, so the buffer is made without one; QueryInterface still
  // succeeds.
  divo_.refuseConnection = true;
  IDirectSoundBuffer* buffer = Create(0, 4096, ktest::PcmFormat{.channels = 2, .rate = 44100, .bits = 16});
  IKsPropertySet* ks = nullptr;
  ASSERT_EQ(buffer->QueryInterface(IID_IKsPropertySet, reinterpret_cast<void**>(&ks)), S_OK);
  // Turned on after creation to show that even FakeEAX50Support gives no answer without a
  // connection.
  HookSettings.FakeEAX50Support = true;
  BYTE data[4] = {1, 2, 3, 4};
  ULONG support = 0x55;
  EXPECT_EQ(ks->Get(kEax50Source, 1, nullptr, 0, data, 4, nullptr), DSERR_CONTROLUNAVAIL);
  EXPECT_EQ(ks->Set(kEax50Source, 1, nullptr, 0, data, 4), DSERR_CONTROLUNAVAIL);
  EXPECT_EQ(ks->QuerySupport(kEax50Source, 1, &support), DSERR_CONTROLUNAVAIL);
  EXPECT_EQ(support, 0x55u) << "left as it was";
  EXPECT_EQ(data[0], 1);
  EXPECT_TRUE(divo_.requests.empty());
  ks->Release();
  buffer->Release();
}

TEST_F(PropertySetTest, QuerySupportSendsType305AndMasksTheAnswer) {
  // The driver answers 0x7 and the caller gets 3 (0x7 & 3), so only the two low bits pass.
  driverSupport_ = 0x7;
  ULONG support = 0;
  ASSERT_EQ(ks_->QuerySupport(kEax20Listener, 4, &support), S_OK);
  const std::vector<BYTE> r = Last();
  // A query is only the 36-byte head: type 305, then 1, then 24, the set GUID, property id 4 at
  // 28, and the answer slot at 32.
  ASSERT_EQ(r.size(), 36u);
  EXPECT_EQ(Word(r, 0), 305u);
  EXPECT_EQ(Word(r, 4), 1u);
  EXPECT_EQ(Word(r, 8), 24u);
  EXPECT_EQ(Word(r, 28), 4u);
  EXPECT_EQ(support, 3u);
  // A failed query reports no support, and the driver's error.
  result_ = E_FAIL;
  // Setting 0x55 beforehand shows that the failure writes 0 rather than leaving the value as it
  // was.
  support = 0x55;
  EXPECT_EQ(ks_->QuerySupport(kEax20Listener, 4, &support), E_FAIL);
  EXPECT_EQ(support, 0u);
}

TEST_F(PropertySetTest, QuerySupportDecisionByPolicyProcessAndSettings) {
  struct Case {
    const char* module;
    bool rightMark, eax50, eax40, eax30, translate50;
    const GUID* set;
    ULONG driver, expected;
  };
  // Each row either forces 3 or keeps the driver's answer. With FakeEAX50Support on, the 5.0
  // source and slot 0 sets answer 3 whatever the driver says. The benchmark flag adds the 4.0
  // context and 3.0 listener sets, but only while FakeEAX50Support is on. The excepted module,
  // matched regardless of case, keeps the driver's answer for 5.0 sets unless TranslateEAX50 is
  // on, while its own 4.0 switch still forces 3.
  const Case cases[] = {
      // policy 0x10 (EAX 5.0 only) in an ordinary game
      {"game", false, true, false, false, false, &kEax50Source, 0, 3},
      {"game", false, true, false, false, false, &kEax50Slot0, 1, 3},
      {"game", false, true, false, false, false, &kEax50Slot1, 1, 1},  // slot 1 is not in the group
      {"game", false, true, false, false, false, &kEax40Source, 1, 1},
      {"game", false, true, false, false, false, &kEax30Listener, 0, 0},
      // the 3D benchmark with EAX 5.0: 4.0 and 3.0 too
      {"rightmark3dsoundbench", true, true, false, false, false, &kEax40Context, 0, 3},
      {"rightmark3dsoundbench", true, true, false, false, false, &kEax30Listener, 0, 3},
      {"rightmark3dsoundbench", true, false, false, false, false, &kEax40Context, 0, 0},
      // the EAX 5.0 exception, lifted by the translation setting
      {"bioshock", false, true, false, false, false, &kEax50Source, 2, 2},
      {"BioShock", false, true, false, false, false, &kEax50Slot0, 0, 0},
      {"bioshock", false, true, false, false, true, &kEax50Source, 0, 3},
      {"bioshock", false, true, true, false, false, &kEax40Source, 0, 3},
      // 4.0 and 3.0 switches on their own
      {"game", false, false, true, false, false, &kEax40Source, 0, 3},
      {"game", false, false, true, false, false, &kEax50Source, 0, 0},
      {"game", false, false, false, true, false, &kEax30Listener, 1, 3},
      // sets outside the groups always keep the driver's answer
      {"game", false, true, true, true, true, &kEax20Listener, 2, 2},
  };
  for (const Case& c : cases) {
    strcpy(HookSettings.ModuleName, c.module);
    HookSettings.IsRightMark3D = c.rightMark;
    HookSettings.FakeEAX50Support = c.eax50;
    HookSettings.FakeEAX40Support = c.eax40;
    HookSettings.FakeEAX30Support = c.eax30;
    HookSettings.TranslateEAX50 = c.translate50;
    driverSupport_ = c.driver;
    // Setting 0x99 before each call shows the answer is always written, even when it is the
    // driver's 0.
    ULONG support = 0x99;
    // Property id 0 throughout, so only the set GUID and the settings choose the answer.
    EXPECT_EQ(ks_->QuerySupport(*c.set, 0, &support), S_OK) << c.module;
    EXPECT_EQ(support, c.expected) << c.module << " eax50=" << c.eax50 << " driver=" << c.driver;
  }
}

TEST_F(PropertySetTest, TheBioshockExceptionIsLogged) {
  strcpy(HookSettings.ModuleName, "bioshock");
  HookSettings.FakeEAX50Support = true;
  // Collects the log lines tagged [KSP] while the object lives.
  HookLogCapture log("[KSP]");
  ULONG support = 0;
  // The excepted module with FakeEAX50Support on takes the table's no-forcing path, which writes
  // this line.
  ASSERT_EQ(ks_->QuerySupport(kEax50Source, 0, &support), S_OK);
  EXPECT_TRUE(log.Has("[KSP] No EAX5!!!\r\n"));
}

TEST_F(WrapperTest, AQueryOnABufferWithoutDmaGetsOneAndTheBufferStillPlays) {
  // A plain primary buffer gets no DMA when it is made.
  DSBUFFERDESC d = Description(DSBCAPS_PRIMARYBUFFER, 0, nullptr);
  IDirectSoundBuffer* primary = nullptr;
  ASSERT_EQ(ds_->CreateSoundBuffer(&d, &primary, nullptr), S_OK);
  EXPECT_EQ(divo_.dmasAcquired, 0);
  IKsPropertySet* ks = nullptr;
  ASSERT_EQ(primary->QueryInterface(IID_IKsPropertySet, reinterpret_cast<void**>(&ks)), S_OK);
  ULONG support = 0;
  // The first query on a buffer without DMA acquires the ring, taking dmasAcquired from 0 to 1.
  ASSERT_EQ(ks->QuerySupport(kEax40Source, 0, &support), S_OK);
  EXPECT_EQ(divo_.dmasAcquired, 1);
  // The ring stays with the stream: a connection gets one in its life, and
  // the buffer must still play into it.
  ASSERT_EQ(primary->Play(0, 0, DSBPLAY_LOOPING), S_OK);
  // Play starts DMA on the ring the query acquired, and the second query reuses it, so the count
  // stays at 1.
  EXPECT_EQ(divo_.dmaStarts, 1);
  ASSERT_EQ(ks->QuerySupport(kEax40Source, 0, &support), S_OK);
  EXPECT_EQ(divo_.dmasAcquired, 1);
  // Stopped before the interface and the buffer are released.
  primary->Stop();
  ks->Release();
  primary->Release();
}

}  // namespace
}  // namespace hooktest
