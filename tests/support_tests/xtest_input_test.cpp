// The XTest helper against a plain X window on a private Xvfb: it finds the
// window by name and by handle property, places it on the screen, and its
// clicks and typed text arrive as the events a person's would.
#include "tests/support/xtest_input.h"

// Before X11's headers, whose None macro would rename one of its types.
#include <gtest/gtest.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <string>

#include "tests/support/xvfb_server.h"

namespace {

class XTestInputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!server_.Start(320, 240)) GTEST_SKIP() << "Xvfb is not installed";
    x_ = XOpenDisplay(server_.display().c_str());
    ASSERT_NE(x_, nullptr);
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.background_pixel = 0x3366CC;
    attributes.event_mask = ButtonPressMask | ButtonReleaseMask | KeyPressMask;
    window_ = XCreateWindow(x_, DefaultRootWindow(x_), 40, 30, 100, 80, 0, CopyFromParent, InputOutput, CopyFromParent,
                            CWOverrideRedirect | CWBackPixel | CWEventMask, &attributes);
    XStoreName(x_, window_, "probe");
    const unsigned long handle = 0x1234;
    XChangeProperty(x_, window_, XInternAtom(x_, "_KESTREL_HWND", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&handle), 1);
    XMapWindow(x_, window_);
    XSync(x_, False);
  }
  void TearDown() override {
    if (x_ != nullptr) XCloseDisplay(x_);
  }

  // The next event of `type` on the probe window, waited for by the helper.
  bool NextEvent(ktest::XTestInput& input, int type, XEvent* event) {
    return input.WaitUntil([&] { return XCheckTypedWindowEvent(x_, window_, type, event) != 0; });
  }

  ktest::XvfbServer server_;
  Display* x_ = nullptr;
  ::Window window_ = 0;
};

TEST_F(XTestInputTest, FindsTheWindowAndPlacesItOnTheScreen) {
  ktest::XTestInput input(server_.display());
  ASSERT_TRUE(input.ok());
  EXPECT_EQ(input.WaitForTitle("probe"), window_);
  EXPECT_EQ(input.FindByHandle(0x1234), window_);
  EXPECT_EQ(input.FindByHandle(0x1238), 0u);
  EXPECT_EQ(input.FindByTitle("nothing"), 0u);
  ktest::XTestInput::Rect rect;
  ASSERT_TRUE(input.RootRect(window_, &rect));
  EXPECT_EQ(rect.x, 40);
  EXPECT_EQ(rect.y, 30);
  EXPECT_EQ(rect.width, 100);
  EXPECT_EQ(rect.height, 80);
  EXPECT_EQ(input.ViewableTopLevels(), std::vector<unsigned long>{window_});
  XClearWindow(x_, window_);
  XSync(x_, False);
  EXPECT_EQ(input.PixelAt(rect.CentreX(), rect.CentreY()), 0x3366CCu);
  EXPECT_EQ(input.PixelAt(10, 10), 0u);
}

TEST_F(XTestInputTest, ClicksAndKeysArriveWhereAPersonsWould) {
  ktest::XTestInput input(server_.display());
  ASSERT_TRUE(input.ok());
  input.Click(40 + 25, 30 + 15, 3);
  XEvent event;
  ASSERT_TRUE(NextEvent(input, ButtonPress, &event));
  EXPECT_EQ(event.xbutton.button, 3u);
  EXPECT_EQ(event.xbutton.x, 25);
  EXPECT_EQ(event.xbutton.y, 15);
  ASSERT_TRUE(NextEvent(input, ButtonRelease, &event));

  // The server's focus follows the pointer (PointerRoot), here on the window.
  ASSERT_TRUE(input.Type("aB1?"));
  input.Key(XK_F5, ktest::XTestInput::kControl | ktest::XTestInput::kShift);
  std::string typed;
  while (typed.size() < 4 && NextEvent(input, KeyPress, &event)) {
    char text[8] = {};
    if (XLookupString(&event.xkey, text, sizeof text, nullptr, nullptr) == 1) typed += text;
  }
  EXPECT_EQ(typed, "aB1?");
  do {
    ASSERT_TRUE(NextEvent(input, KeyPress, &event));
  } while (XLookupKeysym(&event.xkey, 0) != XK_F5);
  EXPECT_EQ(event.xkey.state & (ControlMask | ShiftMask | Mod1Mask), unsigned{ControlMask | ShiftMask});
}

}  // namespace
