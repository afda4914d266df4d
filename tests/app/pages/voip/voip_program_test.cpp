// The VoIP application list across programs: the application's list writer
// names a voice-chat program by its full path; that program, started as a
// program of kestrel-host of its own (voice_chat_program.cpp) with the hook
// library brought in by the global hook, records, and the driver counts it
// as chatting while it records through waveIn or holds a
// DirectSound capture object: the hook library read the list from the
// machine's one registry and its notice reached the driver. A program the
// list does not name records without being counted.
#include <ksim/clock.h>
#include <ksim/usb_vendor_family_profiles.h>
#include <w32sim/machine.h>
#include <w32sim/modules.h>
#include <w32sim/user.h>

#include <string>

#include "app/pages/voip/voip_app_list.h"
#include "driver/core/voice_effect_param.h"
#include "driver/core/wave_miniport.h"
#include "tests/app/pages/voip/voip_fixture.h"
#include "tests/support/child_program.h"
#include "tests/support/run_program.h"
#include "tests/support/served_machine.h"
#include "tools/product-modules/grapnel_module.h"

namespace voiptest {
namespace {

// The 9112 product with the vocal effects whose hook policy admits ordinary programs.
const kestrel::sim::FamilyChoice& HookingVocalEffects() {
  static const kestrel::sim::FamilyChoice family{"9112-2c5a", "", [] {
    ksim::usb::Chip9112Options options;
    options.variant = 0x05;
    options.productId = 0x2C5A;
    return ksim::usb::Chip9112Profile(options);
  }};
  return family;
}

class VoipProgramTest : public VoipTest {
 protected:
  const kestrel::sim::FamilyChoice& Family() override { return HookingVocalEffects(); }
  void SetUp() override {
    VoipTest::SetUp();
    w32sim::ServeProgramAudio();
    ASSERT_TRUE(served_.Serve("/tmp/kestrel-voip-XXXXXX"));
    ASSERT_TRUE(w32sim::JoinWindowStation(served_.Socket()));
    RegisterGrapnelModule();
    module_ = LoadLibraryA(GRAPNEL_MODULE_PATH);
    ASSERT_NE(module_, nullptr);
  }
  void TearDown() override {
    w32sim::LeaveWindowStation();
    if (module_ != nullptr) FreeLibrary(module_);
    w32sim::UnregisterModule(GRAPNEL_MODULE_PATH);
    ksim::SetClockMode(ksim::ClockMode::Stepped);
    served_.Stop();
    w32sim::UseInProcessMachine();
    RegDeleteKeyA(HKEY_CURRENT_USER, GetVoiceExKeyPath());
    VoipTest::TearDown();
  }
  int HookCall(const char* name) {
    auto call = reinterpret_cast<int (*)()>(GetProcAddress(module_, name));
    return call != nullptr ? call() : -1;
  }
  // Programs the driver's vocal effects count as chatting now.
  ULONG Chatting() {
    auto* effects = static_cast<CVoiceEffectParam*>(machine_.Miniport()->VoiceEffectsObject());
    return effects != nullptr ? effects->ChattingApplications() : 99;
  }
  static std::string Ask(ktest::ChildProgram& program, const char* command) {
    program.Tell(command);
    return program.Line();
  }

  ktest::ServedMachine served_;
  HMODULE module_ = nullptr;
};

TEST_F(VoipProgramTest, AProgramTheListNamesIsCountedAsChattingAnotherIsNot) {
  const CString key = GetVoiceExKeyPath();
  ASSERT_FALSE(key.IsEmpty());
  EXPECT_EQ(std::string(key).rfind("&PID_2C5A"), std::string(key).size() - 9) << key;
  ASSERT_TRUE(SetVoipAppListValue(1, "C:\\Apps\\Talker.exe"));
  ASSERT_NE(machine_.Miniport(), nullptr);
  ASSERT_NE(machine_.Miniport()->VoiceEffectsObject(), nullptr) << "the product carries the vocal effects";

  // Each capture path in a program of its own: the first look at the list
  // decides for the whole program.
  struct Capture {
    const char *start, *started, *stop, *stopped;
  };
  const Capture waveIn{"record", "recording 0 0", "stop", "stopped"};
  const Capture directSound{"dscapture", "dscapture 0", "dsrelease", "released"};
  struct Case {
    const char* path;
    const char* id;
    const Capture& capture;
    ULONG chatting;
  };
  const Case cases[] = {
      {"C:\\Apps\\Talker.exe", "0x5201", waveIn, 1},
      {"C:\\Apps\\Talker.exe", "0x5202", directSound, 1},
      {"C:\\Apps\\Gamer.exe", "0x5203", waveIn, 0},
      {"C:\\Apps\\Gamer.exe", "0x5204", directSound, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " " + c.capture.start);
    ktest::ChildProgram program;
    ASSERT_TRUE(program.Start({ktest::ProgramBesideTests(VOICE_CHAT_PROGRAM), served_.Socket(), c.path, c.id}));
    ASSERT_EQ(program.Line(), "joined");
    ASSERT_EQ(HookCall("installCOMHook"), 1);
    // The program loads the library on a loader thread of its own; its audio runs on its real-time clock.
    ASSERT_EQ(Ask(program, "modules 1"), "modules 1");
    ksim::SetClockMode(ksim::ClockMode::RealTime);
    ASSERT_EQ(Ask(program, "window"), "window");
    EXPECT_EQ(Chatting(), 0u);
    // The notice goes out before waveInStart (or the capture object's creation) returns to the program.
    ASSERT_EQ(Ask(program, c.capture.start), c.capture.started);
    EXPECT_EQ(Chatting(), c.chatting);
    ASSERT_EQ(Ask(program, c.capture.stop), c.capture.stopped);
    EXPECT_EQ(Chatting(), 0u) << "the stop notice ends it";
    EXPECT_EQ(Ask(program, "quit"), "done");
    EXPECT_EQ(program.Wait(), 0);
    ksim::SetClockMode(ksim::ClockMode::Stepped);
    EXPECT_EQ(HookCall("removeCOMHook"), 1);
  }
}

}  // namespace
}  // namespace voiptest
