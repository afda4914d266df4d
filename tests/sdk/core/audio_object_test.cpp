// The audio object's feature frame: features made on first request and
// cached, refused when their probe fails, forgotten at their last release,
// and usable after the audio object is gone (they own their path copy).
#include <gtest/gtest.h>

#include "sdk/core/feature_iids.h"
#include "sdk/core/kv_feature.h"
#include "sdk/core/property_accessors.h"
#include "tests/sdk/core/sdk_fixture.h"

namespace {

// Row shared by kvsdk::g_featureCreators and kvsdk::kFeatureTable; the fixture points its creator
// at MakeTestFeature, and its interface id is the one the tests query.
constexpr int kEqualizerRow = 6;
// Returned by TestFeature::Probe; SetUp sets it back to true so a test that ends with it false
// leaves no later test refused.
bool g_probeAnswers = true;
// Counts TestFeature constructions; SetUp zeroes it, so each test's expected counts start from
// nothing.
int g_made = 0;

// A feature of the frame as the feature classes build on it.
class TestFeature : public kvsdk::CKvFeature {
 public:
  explicit TestFeature(kvsdk::CKvAudio* audio) : CKvFeature(audio, kEqualizerRow) { ++g_made; }
  // Reads through the feature's own Address(), not the audio object's, and returns
  // GetOutputSampleRate's result as is (the test expects 1 with 48000).
  int ReadRate(DWORD* rate) { return kvsdk::GetOutputSampleRate(Address(), rate); }
  // Makes the protected NotifyAll callable, so a test can post a notice from a feature whose audio
  // object is gone.
  void Tell(int code) { NotifyAll(code); }

 protected:
  // A false answer makes the audio object's QueryInterface return E_FAIL; the feature is still
  // constructed first, so a refused query also raises g_made.
  bool Probe() override { return g_probeAnswers; }
};

// Makes a new TestFeature on every call; whether a query calls it or returns a cached feature is
// decided by the audio object.
kvsdk::CKvFeature* MakeTestFeature(kvsdk::CKvAudio* audio) { return new TestFeature(audio); }

class AudioObjectTest : public sdktest::SdkTest {
 protected:
  void SetUp() override {
    SdkTest::SetUp();
    // Saved so TearDown can put the library's creator back; without it, later tests in the process
    // would keep building TestFeature.
    libraryCreator_ = kvsdk::g_featureCreators[kEqualizerRow];
    kvsdk::g_featureCreators[kEqualizerRow] = &MakeTestFeature;
    g_probeAnswers = true;
    g_made = 0;
    device_ = CreateDevice();
    category_ = DevCtrlCategory(device_);
    instance_ = FirstInstance(category_);
  }
  void TearDown() override {
    // Released in the reverse of the order SetUp got them.
    instance_->Release();
    category_->Release();
    device_->Release();
    kvsdk::g_featureCreators[kEqualizerRow] = libraryCreator_;
    SdkTest::TearDown();
  }
  kvsdk::FeatureCreator libraryCreator_ = nullptr;
  IKvDevice* device_ = nullptr;
  IKvDeviceCategory* category_ = nullptr;
  IKvDeviceInstance* instance_ = nullptr;
};

TEST_F(AudioObjectTest, FeaturesAreMadeOnceAndForgottenAtTheirLastRelease) {
  IKvAudio* audio = AudioOf(instance_);
  const GUID equalizer = kvsdk::kFeatureTable[kEqualizerRow].iid;
  IUnknown* first = nullptr;
  IUnknown* second = nullptr;
  // Trace of g_made: both queries share one feature (1); after both releases the next query makes
  // another (2); the refused query still builds one (3); the retry builds the fourth.
  ASSERT_EQ(audio->QueryInterface(equalizer, reinterpret_cast<void**>(&first)), S_OK);
  ASSERT_EQ(audio->QueryInterface(equalizer, reinterpret_cast<void**>(&second)), S_OK);
  EXPECT_EQ(first, second);
  EXPECT_EQ(g_made, 1);
  first->Release();
  second->Release();
  ASSERT_EQ(audio->QueryInterface(equalizer, reinterpret_cast<void**>(&first)), S_OK);
  EXPECT_EQ(g_made, 2) << "a new object after the last release";
  IUnknown* other = nullptr;
  EXPECT_EQ(first->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&other)), E_NOINTERFACE);
  first->Release();

  EXPECT_EQ(audio->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&other)), E_NOINTERFACE);
  EXPECT_EQ(other, nullptr);
  EXPECT_EQ(audio->QueryInterface(kvsdk::kFeatureTable[kvsdk::ROW_AUDIO_STREAM].iid, reinterpret_cast<void**>(&other)),
            S_OK)
      << "the stream interface opens its device whether or not the driver serves the channel";
  other->Release();
  IKvAudio* same = nullptr;
  ASSERT_EQ(audio->QueryInterface(IID_IKvAudio, reinterpret_cast<void**>(&same)), S_OK);
  EXPECT_EQ(same, audio);
  same->Release();
  // A device that does not serve the feature: refused, and asked again next time.
  g_probeAnswers = false;
  // A refusal is not cached: with the probe answering again, the next query makes and returns a
  // feature.
  EXPECT_EQ(audio->QueryInterface(equalizer, reinterpret_cast<void**>(&other)), E_FAIL);
  EXPECT_EQ(other, nullptr);
  g_probeAnswers = true;
  EXPECT_EQ(audio->QueryInterface(equalizer, reinterpret_cast<void**>(&other)), S_OK);
  EXPECT_EQ(g_made, 4);
  other->Release();
  audio->Release();
}

TEST_F(AudioObjectTest, AFeatureOutlivesItsAudioObject) {
  HWND client = MakeWindow("client");
  instance_->RegisterClientWindow(client);
  IKvAudio* audio = AudioOf(instance_);
  IUnknown* unknown = nullptr;
  ASSERT_EQ(audio->QueryInterface(kvsdk::kFeatureTable[kEqualizerRow].iid, reinterpret_cast<void**>(&unknown)), S_OK);
  // The interface pointer is the CKvFeature base, so it is cast back through it to reach the
  // test's own members.
  auto* feature = static_cast<TestFeature*>(static_cast<kvsdk::CKvFeature*>(unknown));
  // Releasing the audio object first shows the feature still reads the device and posts notices on
  // its own.
  audio->Release();
  DWORD rate = 0;
  EXPECT_EQ(feature->ReadRate(&rate), 1) << "its own copy of the device path";
  EXPECT_EQ(rate, 48000u);
  feature->Tell(KV_NOTIFY_EQUALIZER);
  MSG message;
  // The notice reaches the client window registered on the instance as WM_KVI_NOTIFY, with the
  // code in wParam.
  ASSERT_TRUE(PeekMessageA(&message, client, WM_KVI_NOTIFY, WM_KVI_NOTIFY, PM_REMOVE));
  EXPECT_EQ(message.wParam, static_cast<WPARAM>(KV_NOTIFY_EQUALIZER));
  feature->Release();
  // A new audio object after the old one is gone.
  IKvAudio* again = AudioOf(instance_);
  EXPECT_NE(again, nullptr);
  again->Release();
  DestroyWindow(client);
}

}  // namespace
