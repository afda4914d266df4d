// Fixture for the feature-interface tests: the SDK tree opened down to the
// audio object, a client window registered for the change notices, the
// driver's requests traced, and a checker for tables of expected requests.
#pragma once
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sdk/core/feature_iids.h"
#include "tests/sdk/core/request_trace.h"
#include "tests/sdk/core/sdk_fixture.h"

namespace sdktest {

// The selector bit of a setting's first word.
constexpr uint32_t kSelect = 0x80000000;

// A float's bits, as the driver's records carry it.
inline uint32_t Bits(float f) { return std::bit_cast<uint32_t>(f); }

// One expected request: 'G' or 'S', the id, and the leading words of the
// record as the SDK sent it.
struct Expected {
  char kind;
  ULONG id;
  std::vector<uint32_t> words;
};

// One method call, the requests it must make in order, and the change
// notices the client window must receive.
struct TraceCase {
  std::string name;
  std::function<HRESULT()> call;
  HRESULT result;
  std::vector<Expected> requests;
  std::vector<WPARAM> notices = {};
};

// Two expected sequences, one after the other.
std::vector<Expected> Chain(std::vector<Expected> first, const std::vector<Expected>& then);
std::vector<uint8_t> Words(std::initializer_list<uint32_t> words, size_t bytes);
uint32_t WordAt(const std::vector<uint8_t>& record, size_t offset);

class FeatureTest : public SdkTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The feature interface of that name through the audio object (null when refused).
  template <class I>
  I* Feature(const char* name, HRESULT expected = S_OK) {
    void* object = nullptr;
    const int row = RowNamed(name);
    EXPECT_EQ(audio_->QueryInterface(kvsdk::kFeatureTable[row].iid, &object), expected) << name;
    if (object != nullptr) held_.push_back(static_cast<IUnknown*>(object));
    return static_cast<I*>(object);
  }
  static int RowNamed(const char* name);
  // Runs each case and compares the requests it made on the driver's set
  // (named-value requests left out).
  void ExpectTraces(const std::vector<TraceCase>& cases);
  // The WM_KVI_NOTIFY codes the client window received since the last call.
  std::vector<WPARAM> Notices();

  IKvDevice* device_ = nullptr;
  IKvDeviceCategory* category_ = nullptr;
  IKvDeviceInstance* instance_ = nullptr;
  IKvAudio* audio_ = nullptr;
  HWND window_ = nullptr;
  std::unique_ptr<RequestTrace> trace_;

 private:
  std::vector<IUnknown*> held_;
};

}  // namespace sdktest
