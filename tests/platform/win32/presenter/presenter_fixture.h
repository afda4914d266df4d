// The presenter tests' fixture: one private Xvfb for the suite (320 x 240
// unless the suite asks for another size; skipped where Xvfb is not
// installed), the presenter started on it for each test, a second X client
// to look at the screen and a person's pointer and keys (XTest).
#pragma once
#include <w32sim/screen.h>

#include <memory>

#include "tests/platform/win32/presenter/x_client.h"
#include "tests/support/user_fixture.h"
#include "tests/support/xtest_input.h"
#include "tests/support/xvfb_server.h"

namespace ktest {

class PresenterTest : public UserTest {
 protected:
  static void SetUpTestSuite() { StartServer(320, 240); }
  static void StartServer(int width, int height) {
    server_ = new XvfbServer;
    if (!server_->Start(width, height)) {
      delete server_;
      server_ = nullptr;
    }
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    UserTest::SetUp();
    if (server_ == nullptr) GTEST_SKIP() << "Xvfb is not installed";
    XClient::IgnoreErrors();  // before the presenter, which hands it what is not its own
    ASSERT_TRUE(w32sim::StartPresenter(server_->display().c_str()));
    x_ = std::make_unique<XClient>(server_->display());
    ASSERT_TRUE(x_->ok());
    input_ = std::make_unique<XTestInput>(server_->display());
    if (!input_->ok()) GTEST_SKIP() << "the X server has no XTest";
  }
  void TearDown() override {
    input_.reset();
    x_.reset();
    w32sim::StopPresenter();
    UserTest::TearDown();
  }

  static inline XvfbServer* server_ = nullptr;
  std::unique_ptr<XClient> x_;
  std::unique_ptr<XTestInput> input_;
};

inline void Pump() {
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
}

}  // namespace ktest
