// The driver's word on a process: the hook policy and the hook switch asked
// on a test connection, against the settings that skip either question.
#include <gtest/gtest.h>

#include <cstring>

#include "hook/divo_discovery.h"
#include "hook/hook_entry.h"
#include "hook/hook_settings.h"
#include "tests/hook/fake_divo.h"
#include "tests/support/win32_fixture.h"

namespace hooktest {
namespace {

class DivoAdmissionTest : public ktest::Win32Test {
 protected:
  // SetUp and TearDown both reset the process-wide hook state, so each test starts clean and
  // leaves nothing for the next.
  void SetUp() override {
    Win32Test::SetUp();
    ResetHookProcessState();
  }
  void TearDown() override {
    ResetHookProcessState();
    Win32Test::TearDown();
  }
};

// The first word of each recorded request is its type, listed in send order.
std::vector<ULONG> TypesSent(FakeDivoState& state) {
  std::vector<ULONG> types;
  for (const auto& r : state.requests) {
    ULONG t = 0;
    memcpy(&t, r.data(), 4);
    types.push_back(t);
  }
  return types;
}

TEST_F(DivoAdmissionTest, PolicyAndSwitchDecideAndSettingsSkipTheirQuestions) {
  // kNone marks a type that fails instead of answering, so it must differ from every real answer
  // in the table.
  constexpr ULONG kNone = 0xDEAD;  // no answer: the request fails
  struct Case {
    const char* what;
    bool overwrite, useSwitch, rmaa, refuseConnection;
    ULONG policy, hookSwitch;
    bool admitted, rmaaAfter;
    std::vector<ULONG> sent;
  };
  // The rows show type 4 asked first and type 2 second; OverwritePolicy skips type 4 and
  // UseHookSwitch false skips type 2; an unanswered type 4 still admits while an unanswered type 2
  // refuses; with IsRmaa set, policy 0x1A refuses after both questions and clears IsRmaa, while
  // 0x01 admits after type 4 alone and keeps it.
  const Case cases[] = {
      {"defaults, switch on", false, true, false, false, 0x1B, 1, true, false, {4, 2}},
      {"switch off", false, true, false, false, 0x1B, 0, false, false, {4, 2}},
      {"switch unanswered", false, true, false, false, 0x1B, kNone, false, false, {4, 2}},
      {"policy refuses all", false, true, false, false, 0xFFFFFFFF, 1, false, false, {4, 2}},
      {"policy unanswered", false, true, false, false, kNone, 1, true, false, {4, 2}},
      {"measuring program refused", false, true, true, false, 0x1A, 1, false, false, {4, 2}},
      {"measuring program, no switch asked", false, true, true, false, 0x01, 0, true, true, {4}},
      {"bit 0 clear for an ordinary program", false, true, false, false, 0x00, 1, true, false, {4, 2}},
      {"switch not used", false, false, false, false, 0x1B, 0, true, false, {4}},
      {"policy overwritten", true, true, false, false, 0xFFFFFFFF, 1, true, false, {2}},
      {"no connection", false, true, false, true, 0x1B, 1, false, false, {}},
  };
  for (const Case& c : cases) {
    // Reset for each case, since admission writes IsRmaa and other settings.
    ResetHookSettings();
    HookSettings.OverwritePolicy = c.overwrite;
    HookSettings.UseHookSwitch = c.useSwitch;
    HookSettings.IsRmaa = c.rmaa;
    FakeDivoState state;
    state.refuseConnection = c.refuseConnection;
    if (c.policy == kNone) {
      state.failures[4] = E_FAIL;
    } else {
      state.answers[4] = c.policy;
    }
    if (c.hookSwitch == kNone) {
      state.failures[2] = E_FAIL;
    } else {
      state.answers[2] = c.hookSwitch;
    }
    // AdmitDivoDevice is given the device's first reference and, as the livingObjects check shows,
    // either hands it back or releases it.
    IDivoDevice* device = AdmitDivoDevice(new FakeDevice(&state));
    EXPECT_EQ(device != nullptr, c.admitted) << c.what;
    EXPECT_EQ(HookSettings.IsRmaa, c.rmaaAfter) << c.what;
    EXPECT_EQ(TypesSent(state), c.sent) << c.what;
    for (const auto& r : state.requests) {
      ASSERT_EQ(r.size(), 16u) << c.what;
      ULONG words[4];
      memcpy(words, r.data(), 16);
      EXPECT_EQ(words[1], 1u) << "a get";
      EXPECT_EQ(words[2], 4u) << "one word of body";
    }
    if (device != nullptr) device->Release();
    EXPECT_EQ(state.livingObjects, 0) << c.what << ": the test connection and a refused device go back";
  }
}

TEST_F(DivoAdmissionTest, PolicyBitsSetTheEaxAnswers) {
  FakeDivoState state;
  // With these three bits set and TranslateEAX50 set beforehand, the test expects EAX 5.0 and 3.0
  // faked but not 4.0.
  state.answers[4] = 0x10 | 0x02 | 0x01;
  state.answers[2] = 1;
  HookSettings.TranslateEAX50 = true;
  IDivoDevice* device = AdmitDivoDevice(new FakeDevice(&state));
  ASSERT_NE(device, nullptr);
  EXPECT_TRUE(HookSettings.FakeEAX50Support);
  EXPECT_FALSE(HookSettings.FakeEAX40Support);
  EXPECT_TRUE(HookSettings.FakeEAX30Support);
  EXPECT_TRUE(HookSettings.TranslateEAX50) << "kept from the settings";
  device->Release();
}

}  // namespace
}  // namespace hooktest
