// The hook library reaching a program that was built without it: the hook
// monitor's program installs the global hook, and a game that links no hook
// code loads "Grapnel.dll" from the machine's disk through the hook, judges
// itself and has its DirectSound entry detoured by the library.
#include <gtest/gtest.h>
#include <ksim/files.h>
#include <w32sim/machine.h>
#include <w32sim/modules.h>
#include <w32sim/user.h>

#include <string>

#include "tests/hook/hook_machine_fixture.h"
#include "tests/support/child_program.h"
#include "tests/support/run_program.h"
#include "tests/support/served_machine.h"
#include "tools/product-modules/grapnel_module.h"
#include "tools/product-modules/module_file.h"

namespace {

class HookFileTest : public hooktest::HookMachineFixture {
 protected:
  void SetUp() override {
    HookMachineFixture::SetUp();
    state_ = ksim::UseTemporaryStateFolder();
    ASSERT_FALSE(state_.empty());
    ASSERT_TRUE(InstallModuleFile(GRAPNEL_MODULE_PATH, ktest::ProgramBesideTests(GRAPNEL_FILE)));
    w32sim::ServeProgramAudio();
    ASSERT_TRUE(served_.Serve("/tmp/hook-file-XXXXXX"));
    ASSERT_TRUE(w32sim::JoinWindowStation(served_.Socket()));
  }
  void TearDown() override {
    game_.reset();
    w32sim::LeaveWindowStation();
    if (module_ != nullptr) FreeLibrary(module_);
    w32sim::UnregisterModule(GRAPNEL_MODULE_PATH);
    served_.Stop();
    ksim::RemoveTemporaryStateFolder();
    HookMachineFixture::TearDown();
  }

  std::string state_;
  ktest::ServedMachine served_;
  std::unique_ptr<ktest::ChildProgram> game_ = std::make_unique<ktest::ChildProgram>();
  HMODULE module_ = nullptr;
};

TEST_F(HookFileTest, GameBuiltWithoutTheLibraryLoadsItFromItsFileAndGetsTheDetours) {
  // The monitor's program has the library in-process; the game has only the file.
  RegisterGrapnelModule();
  module_ = LoadLibraryA(GRAPNEL_MODULE_PATH);
  ASSERT_NE(module_, nullptr);
  ASSERT_TRUE(game_->Start({ktest::ProgramBesideTests(HOOK_BARE_GAME_PROGRAM), served_.Socket(), state_}));
  ASSERT_EQ(game_->Line(), "joined");
  game_->Tell("detours");
  EXPECT_EQ(game_->Line(), "detoured 0 loaded 0 created 1") << "before the hook, nothing of the library is there";

  auto install = reinterpret_cast<int (*)()>(GetProcAddress(module_, "installCOMHook"));
  ASSERT_NE(install, nullptr);
  ASSERT_EQ(install(), 1);
  game_->Tell("modules 1");
  ASSERT_EQ(game_->Line(), "modules 1");
  game_->Tell("window");
  ASSERT_EQ(game_->Line(), "window");
  game_->Tell("detours");
  EXPECT_EQ(game_->Line(), "detoured 1 loaded 1 created 1");

  game_->Tell("quit");
  EXPECT_EQ(game_->Line(), "done");
  EXPECT_EQ(game_->Wait(), 0) << "the game's failed step";
  auto remove = reinterpret_cast<int (*)()>(GetProcAddress(module_, "removeCOMHook"));
  ASSERT_NE(remove, nullptr);
  EXPECT_EQ(remove(), 1);
}

}  // namespace
