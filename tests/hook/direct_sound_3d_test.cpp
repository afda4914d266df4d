// The 3D buffer and listener of a wrapped buffer: the request every Get and
// Set sends (type, subtype, body), what a Get hands back, the deferred flag
// with the release rule, and the answers without a connection.
#include <cmath>
#include <cstring>
#include <functional>

#include "hook/my_direct_sound_buffer.h"
#include "tests/hook/wrapper_fixture.h"

namespace hooktest {
namespace {

struct Sent {
  ULONG type, subtype, bodySize;
  std::vector<BYTE> body;
  size_t length;
};
Sent Parse(const std::vector<BYTE>& r) {
  Sent s{};
  memcpy(&s.type, r.data(), 4);
  memcpy(&s.subtype, r.data() + 4, 4);
  memcpy(&s.bodySize, r.data() + 8, 4);
  s.body.assign(r.begin() + 12, r.end());
  s.length = r.size();
  return s;
}
template <typename T>
std::vector<BYTE> Bytes(std::initializer_list<T> values) {
  std::vector<BYTE> out(values.size() * sizeof(T));
  memcpy(out.data(), std::data(values), out.size());
  return out;
}

class Direct3DTest : public WrapperTest {
 protected:
  void SetUp() override {
    WrapperTest::SetUp();
    buffer_ = Create(DSBCAPS_CTRL3D, 4096, ktest::PcmFormat{.channels = 1, .rate = 44100, .bits = 16});
    ASSERT_NE(buffer_, nullptr);
    ASSERT_EQ(buffer_->QueryInterface(IID_IDirectSound3DBuffer, reinterpret_cast<void**>(&b3d_)), S_OK);
    ASSERT_EQ(buffer_->QueryInterface(IID_IDirectSound3DListener, reinterpret_cast<void**>(&l3d_)), S_OK);
  }
  void TearDown() override {
    if (l3d_ != nullptr) l3d_->Release();
    if (b3d_ != nullptr) b3d_->Release();
    if (buffer_ != nullptr) buffer_->Release();
    WrapperTest::TearDown();
  }
  Sent Last() {
    std::lock_guard<std::mutex> guard(divo_.lock);
    return Parse(divo_.requests.back());
  }
  size_t RequestCount() {
    std::lock_guard<std::mutex> guard(divo_.lock);
    return divo_.requests.size();
  }
  bool Pending() { return static_cast<myDirectSoundBuffer*>(buffer_)->Buffer3D().DeferredPending(); }

  IDirectSoundBuffer* buffer_ = nullptr;
  IDirectSound3DBuffer* b3d_ = nullptr;
  IDirectSound3DListener* l3d_ = nullptr;
};

TEST_F(Direct3DTest, EverySetSendsItsTypeSubtypeAndBody) {
  DS3DBUFFER record{};
  record.dwSize = sizeof(record);
  record.vPosition = {1, 2, 3};
  record.dwInsideConeAngle = 40;
  record.dwOutsideConeAngle = 120;
  record.vConeOrientation = {0, 3, 4};
  record.flMaxDistance = 50;
  DS3DBUFFER sentRecord = record;
  sentRecord.vConeOrientation = {0, 0.6f, 0.8f};
  DS3DLISTENER listener{};
  listener.dwSize = sizeof(listener);
  listener.vOrientFront = {0, 0, 1};
  listener.vOrientTop = {0, 1, 0};
  listener.flDistanceFactor = 1;
  std::vector<BYTE> recordBytes(64), listenerBytes(64);
  memcpy(recordBytes.data(), &sentRecord, 64);
  memcpy(listenerBytes.data(), &listener, 64);

  struct Case {
    const char* what;
    std::function<HRESULT()> call;
    ULONG type, subtype;
    std::vector<BYTE> body;
  };
  const Case cases[] = {
      {"position deferred", [&] { return b3d_->SetPosition(1, 2, 3, DS3D_DEFERRED); }, 273, 4, Bytes({1.f, 2.f, 3.f})},
      {"velocity", [&] { return b3d_->SetVelocity(4, 5, 6, DS3D_IMMEDIATE); }, 274, 2, Bytes({4.f, 5.f, 6.f})},
      {"cone angles", [&] { return b3d_->SetConeAngles(30, 90, DS3D_IMMEDIATE); }, 275, 2, Bytes<DWORD>({30, 90})},
      {"long cone orientation is normalised", [&] { return b3d_->SetConeOrientation(0, 0, 2, DS3D_IMMEDIATE); }, 276,
       2, Bytes({0.f, 0.f, 1.f})},
      {"short cone orientation as given", [&] { return b3d_->SetConeOrientation(0, 0, 0.5f, DS3D_IMMEDIATE); }, 276,
       2, Bytes({0.f, 0.f, 0.5f})},
      {"cone outside volume", [&] { return b3d_->SetConeOutsideVolume(-600, DS3D_IMMEDIATE); }, 277, 2,
       Bytes<LONG>({-600})},
      {"min distance", [&] { return b3d_->SetMinDistance(2.5f, DS3D_IMMEDIATE); }, 278, 2, Bytes({2.5f})},
      {"max distance deferred", [&] { return b3d_->SetMaxDistance(100, DS3D_DEFERRED); }, 279, 4, Bytes({100.f})},
      {"mode", [&] { return b3d_->SetMode(DS3DMODE_HEADRELATIVE, DS3D_IMMEDIATE); }, 280, 2, Bytes<DWORD>({1})},
      {"all parameters", [&] { return b3d_->SetAllParameters(&record, DS3D_IMMEDIATE); }, 272, 2, recordBytes},
      {"listener all parameters", [&] { return l3d_->SetAllParameters(&listener, DS3D_DEFERRED); }, 288, 4,
       listenerBytes},
      {"listener position", [&] { return l3d_->SetPosition(-1, 0, 2, DS3D_IMMEDIATE); }, 289, 2,
       Bytes({-1.f, 0.f, 2.f})},
      {"listener velocity", [&] { return l3d_->SetVelocity(0, 0, 9, DS3D_IMMEDIATE); }, 290, 2,
       Bytes({0.f, 0.f, 9.f})},
      {"listener orientation", [&] { return l3d_->SetOrientation(0, 0, 1, 0, 1, 0, DS3D_IMMEDIATE); }, 291, 2,
       Bytes({0.f, 0.f, 1.f, 0.f, 1.f, 0.f})},
      {"distance factor", [&] { return l3d_->SetDistanceFactor(0.5f, DS3D_IMMEDIATE); }, 292, 2, Bytes({0.5f})},
      {"rolloff factor", [&] { return l3d_->SetRolloffFactor(2, DS3D_DEFERRED); }, 293, 4, Bytes({2.f})},
      {"doppler factor", [&] { return l3d_->SetDopplerFactor(3, DS3D_IMMEDIATE); }, 294, 2, Bytes({3.f})},
      {"commit", [&] { return l3d_->CommitDeferredSettings(); }, 295, 2, {}},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(c.call(), S_OK) << c.what;
    const Sent s = Last();
    EXPECT_EQ(s.type, c.type) << c.what;
    EXPECT_EQ(s.subtype, c.subtype) << c.what;
    EXPECT_EQ(s.bodySize, c.body.size()) << c.what;
    EXPECT_EQ(s.length, c.body.size() + 12) << c.what;
    EXPECT_EQ(s.body, c.body) << c.what;
  }
  // The game's record is left as it gave it.
  EXPECT_EQ(record.vConeOrientation.y, 3.f);
  EXPECT_EQ(record.vConeOrientation.z, 4.f);
}

TEST_F(Direct3DTest, GetsAskWithSubtypeOneAndHandBackTheAnswer) {
  // The "driver" answers each get with a body of its own: words 7, 8, 9, ...
  HRESULT result = S_OK;
  divo_.responder = [&](BYTE* payload, ULONG length) {
    for (ULONG at = 12, word = 7; at + 4 <= length; at += 4, ++word) {
      const float value = static_cast<float>(word);
      memcpy(payload + at, &value, 4);
    }
    return result;
  };
  D3DVECTOR v{}, top{};
  D3DVALUE f = 0;
  DWORD inside = 0, outside = 0;
  DS3DBUFFER all{};
  DS3DLISTENER lall{};
  ASSERT_EQ(b3d_->GetPosition(&v), S_OK);
  EXPECT_EQ(Last().type, 273u);
  EXPECT_EQ(Last().subtype, 1u);
  EXPECT_EQ(Last().length, 24u);
  EXPECT_EQ(v.x, 7.f);
  EXPECT_EQ(v.z, 9.f);
  ASSERT_EQ(l3d_->GetOrientation(&v, &top), S_OK);
  EXPECT_EQ(Last().type, 291u);
  EXPECT_EQ(Last().length, 36u);
  EXPECT_EQ(top.x, 10.f);
  EXPECT_EQ(top.z, 12.f);
  ASSERT_EQ(b3d_->GetMaxDistance(&f), S_OK);
  EXPECT_EQ(Last().type, 279u);
  EXPECT_EQ(f, 7.f);
  ASSERT_EQ(l3d_->GetDopplerFactor(&f), S_OK);
  EXPECT_EQ(Last().type, 294u);
  ASSERT_EQ(b3d_->GetAllParameters(&all), S_OK);
  EXPECT_EQ(Last().type, 272u);
  EXPECT_EQ(Last().length, 76u);
  EXPECT_EQ(all.flMaxDistance, 21.f);  // word 14 of the body
  ASSERT_EQ(l3d_->GetAllParameters(&lall), S_OK);
  EXPECT_EQ(Last().type, 288u);
  EXPECT_EQ(lall.flDopplerFactor, 22.f);
  // No out pointer: still asked, nothing written.
  ASSERT_EQ(b3d_->GetVelocity(nullptr), S_OK);
  EXPECT_EQ(Last().type, 274u);

  // After a refused request the cone angles and the listener orientation are
  // left alone; the other gets hand back what came back.
  result = E_FAIL;
  inside = outside = 1;
  v = top = D3DVECTOR{-1, -1, -1};
  EXPECT_EQ(b3d_->GetConeAngles(&inside, &outside), E_FAIL);
  EXPECT_EQ(inside, 1u);
  EXPECT_EQ(l3d_->GetOrientation(&v, &top), E_FAIL);
  EXPECT_EQ(v.x, -1.f);
  EXPECT_EQ(b3d_->GetPosition(&v), E_FAIL);
  EXPECT_EQ(v.x, 7.f);
}

TEST_F(Direct3DTest, DeferredSettingsKeepTheReleasedBufferUntilAnExtraRelease) {
  EXPECT_FALSE(Pending());
  ASSERT_EQ(b3d_->SetPosition(1, 2, 3, DS3D_IMMEDIATE), S_OK);
  EXPECT_FALSE(Pending());
  ASSERT_EQ(b3d_->SetPosition(1, 2, 3, DS3D_DEFERRED), S_OK);
  EXPECT_TRUE(Pending());
  // A listener set never marks the buffer.
  IDirectSoundBuffer* other = Create(DSBCAPS_CTRL3D, 4096, ktest::PcmFormat{.channels = 1, .rate = 44100, .bits = 16});
  IDirectSound3DListener* otherListener = nullptr;
  ASSERT_EQ(other->QueryInterface(IID_IDirectSound3DListener, reinterpret_cast<void**>(&otherListener)), S_OK);
  ASSERT_EQ(otherListener->SetPosition(0, 0, 0, DS3D_DEFERRED), S_OK);
  EXPECT_FALSE(static_cast<myDirectSoundBuffer*>(other)->Buffer3D().DeferredPending());

  auto* wrapped = static_cast<myDirectSoundBuffer*>(buffer_);
  l3d_->Release();
  b3d_->Release();
  l3d_ = nullptr;
  b3d_ = nullptr;
  EXPECT_EQ(buffer_->Release(), 0u);
  EXPECT_TRUE(wrapped->IsKept()) << "pending deferred settings keep the buffer";
  const int living = divo_.livingObjects;

  // Another buffer's listener commits: the flag goes, the buffer stays.
  ASSERT_EQ(otherListener->CommitDeferredSettings(), S_OK);
  EXPECT_FALSE(wrapped->Buffer3D().DeferredPending());
  EXPECT_TRUE(wrapped->IsKept());
  EXPECT_EQ(divo_.livingObjects, living);
  otherListener->Release();
  EXPECT_EQ(other->Release(), 0u);
  const int withoutOther = divo_.livingObjects;
  // The extra Release destroys it (its connection and DMA go back).
  EXPECT_EQ(buffer_->Release(), 0u);
  EXPECT_LT(divo_.livingObjects, withoutOther);
  buffer_ = nullptr;
}

TEST_F(WrapperTest, WithoutAConnectionEvery3DCallAnswersSFalseAndSendsNothing) {
  divo_.refuseConnection = true;
  IDirectSoundBuffer* buffer = Create(DSBCAPS_CTRL3D, 4096, ktest::PcmFormat{.channels = 1, .rate = 44100, .bits = 16});
  ASSERT_NE(buffer, nullptr);
  IDirectSound3DBuffer* b3d = nullptr;
  IDirectSound3DListener* l3d = nullptr;
  ASSERT_EQ(buffer->QueryInterface(IID_IDirectSound3DBuffer, reinterpret_cast<void**>(&b3d)), S_OK);
  ASSERT_EQ(buffer->QueryInterface(IID_IDirectSound3DListener, reinterpret_cast<void**>(&l3d)), S_OK);
  D3DVECTOR v{5, 5, 5};
  DWORD a = 9, b = 9;
  D3DVALUE f = 9;
  DS3DBUFFER record{};
  record.dwSize = sizeof(record);
  const std::function<HRESULT()> calls[] = {
      [&] { return b3d->SetPosition(1, 2, 3, DS3D_DEFERRED); },
      [&] { return b3d->SetAllParameters(&record, DS3D_IMMEDIATE); },
      [&] { return b3d->GetPosition(&v); },
      [&] { return b3d->GetConeAngles(&a, &b); },
      [&] { return b3d->GetMinDistance(&f); },
      [&] { return l3d->SetDopplerFactor(2, DS3D_IMMEDIATE); },
      [&] { return l3d->GetOrientation(&v, &v); },
      [&] { return l3d->GetRolloffFactor(&f); },
  };
  for (size_t i = 0; i < std::size(calls); ++i) EXPECT_EQ(calls[i](), S_FALSE) << "call " << i;
  EXPECT_EQ(v.x, 5.f);
  EXPECT_EQ(a, 9u);
  EXPECT_EQ(f, 9.f);
  EXPECT_TRUE(divo_.requests.empty());
  auto* wrapped = static_cast<myDirectSoundBuffer*>(buffer);
  EXPECT_TRUE(wrapped->Buffer3D().DeferredPending());
  EXPECT_EQ(l3d->CommitDeferredSettings(), S_FALSE);
  EXPECT_FALSE(wrapped->Buffer3D().DeferredPending()) << "the commit clears the flag without a connection too";
  EXPECT_TRUE(divo_.requests.empty());
  l3d->Release();
  b3d->Release();
  EXPECT_EQ(buffer->Release(), 0u);
}

TEST_F(WrapperTest, AnyBufferAnswersThe3DInterfacesWithItsOwnCount) {
  IDirectSoundBuffer* plain = Create(0, 4096, ktest::PcmFormat{.channels = 2, .rate = 44100, .bits = 16});
  IDirectSound3DListener* listener = nullptr;
  IDirectSound3DBuffer* b3d = nullptr;
  ASSERT_EQ(plain->QueryInterface(IID_IDirectSound3DListener, reinterpret_cast<void**>(&listener)), S_OK);
  ASSERT_EQ(listener->QueryInterface(IID_IDirectSound3DBuffer, reinterpret_cast<void**>(&b3d)), S_OK);
  IDirectSoundBuffer* back = nullptr;
  ASSERT_EQ(b3d->QueryInterface(IID_IDirectSoundBuffer, reinterpret_cast<void**>(&back)), S_OK);
  EXPECT_EQ(back, plain);
  EXPECT_EQ(back->Release(), 3u);
  EXPECT_EQ(b3d->Release(), 2u);
  EXPECT_EQ(listener->Release(), 1u);
  EXPECT_EQ(plain->Release(), 0u);
}

}  // namespace
}  // namespace hooktest
