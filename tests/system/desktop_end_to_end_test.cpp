// The control application on a person's desktop: run-app on a private Xvfb
// with a real window manager and its system tray (icewm; openbox and marco
// with trayer, jwm and fluxbox as other desktops, from the desktop's packages), every input
// XTest at the place on the screen where the control shows. What is checked
// is what the screen computes: which windows the manager holds, the
// stacking order, a window's place, pixels before and after. Waits are on
// the screen, bounded in host time only to catch a hang; screenshots are
// kept in the test artifact folder.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/child_program.h"
#include "tests/support/main_window_spots.h"
#include "tests/support/run_program.h"
#include "tests/support/served_machine.h"
#include "tests/support/test_artifacts.h"
#include "tests/support/xtest_input.h"
#include "tests/support/xvfb_server.h"

// After the test headers: Xlib's macros would change them.
#include "platform/win32/presenter/x_properties.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>

namespace {

namespace fs = std::filesystem;
namespace spots = ktest::app_spots;
using w32::presenter::ReadProperty32;
using w32::presenter::SendToRoot;

constexpr char kDesktopTitle[] = "Pelion Marlo Audio Center";
constexpr int kDesktopPatienceMs = 60000;  // only a hung program takes this long
constexpr int kFirstShowMs = 3 * kDesktopPatienceMs;  // the first window of a sanitized build
constexpr int kDoubleClickAgainMs = 15000;  // nothing opened: a person tries again

// What the test reads from the X server beside XTest: who holds a window,
// where it is in the stack, its owner.
class XLook {
 public:
  explicit XLook(const std::string& display) : display_(XOpenDisplay(display.c_str())) {}
  ~XLook() {
    if (display_ != nullptr) XCloseDisplay(display_);
  }
  bool ok() const { return display_ != nullptr; }
  Display* display() { return display_; }

  // The root's child that holds `window` (itself, or the manager's frame).
  ::Window TopOf(::Window window) {
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    for (::Window w = window;;) {
      if (!XQueryTree(display_, w, &root, &parent, &children, &count)) return 0;
      if (children != nullptr) XFree(children);
      if (parent == root) return w;
      w = parent;
    }
  }
  // Place in the stack of the root's children, bottom 0; -1 when not there.
  int StackIndex(::Window window) {
    const ::Window top = TopOf(window);
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    int index = -1;
    if (XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &count)) {
      for (unsigned i = 0; i < count; ++i) {
        if (children[i] == top) index = static_cast<int>(i);
      }
      if (children != nullptr) XFree(children);
    }
    return index;
  }
  // The shown windows of the root's stack, top first, each as its place and
  // the first name found in it ("12 another program"): what a failure says.
  std::string StackText() {
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    std::string text;
    if (!XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &count)) return text;
    std::vector<::Window> stack(children, children + count);
    if (children != nullptr) XFree(children);
    for (int i = static_cast<int>(stack.size()) - 1; i >= 0; --i) {
      if (!Viewable(stack[i])) continue;
      std::string name;
      Walk(stack[i], [&](::Window w) {
        char* n = nullptr;
        if (name.empty() && XFetchName(display_, w, &n) && n != nullptr) name = n;
        if (n != nullptr) XFree(n);
      });
      text += (text.empty() ? "" : ", ") + std::to_string(i) + " " + (name.empty() ? std::to_string(stack[i]) : name);
    }
    return text;
  }
  // The desktop's work area (_NET_WORKAREA), the screen without one.
  ktest::XTestInput::Rect WorkArea(const ktest::XTestInput::Rect& screen) {
    const std::vector<long> v = ReadProperty32(display_, DefaultRootWindow(display_),
                                               XInternAtom(display_, "_NET_WORKAREA", False), XA_CARDINAL, 4);
    if (v.size() != 4) return screen;
    return {static_cast<int>(v[0]), static_cast<int>(v[1]), static_cast<int>(v[2]), static_cast<int>(v[3])};
  }
  // The window the manager has active (_NET_ACTIVE_WINDOW).
  ::Window ActiveWindow() {
    const std::vector<long> active = ReadProperty32(
        display_, DefaultRootWindow(display_), XInternAtom(display_, "_NET_ACTIVE_WINDOW", False), XA_WINDOW, 1);
    return active.size() == 1 ? static_cast<::Window>(active[0]) : 0;
  }
  // The window holding the keyboard focus.
  ::Window Focus() {
    ::Window focus = 0;
    int revert = 0;
    XGetInputFocus(display_, &focus, &revert);
    return focus;
  }
  bool OverrideRedirect(::Window window) {
    XWindowAttributes a;
    return XGetWindowAttributes(display_, window, &a) && a.override_redirect;
  }
  bool Viewable(::Window window) {
    XWindowAttributes a;
    return XGetWindowAttributes(display_, window, &a) && a.map_state == IsViewable;
  }
  // The viewable window (at any depth) that names `owner` its WM_TRANSIENT_FOR
  // and is wider than `minWidth`; 0 if none.
  ::Window OwnedBy(::Window owner, int minWidth) {
    ::Window found = 0;
    Walk(DefaultRootWindow(display_), [&](::Window w) {
      ::Window of = 0;
      XWindowAttributes a;
      if (found == 0 && XGetTransientForHint(display_, w, &of) && of == owner && XGetWindowAttributes(display_, w, &a) &&
          a.map_state == IsViewable && a.width > minWidth) {
        found = w;
      }
    });
    return found;
  }

  // The task bar's button of `window`: the manager's clients in the order
  // it mapped them (_NET_CLIENT_LIST), those on the task bar, are its
  // buttons left to right. Its centre; false when they do not tally.
  bool TaskButtonOf(::Window window, ::Window pane, int* x, int* y) {
    std::vector<::Window> clients;
    for (long c : ReadProperty32(display_, DefaultRootWindow(display_),
                                 XInternAtom(display_, "_NET_CLIENT_LIST", False), XA_WINDOW, 1024)) {
      ::Window of = 0;
      const ::Window client = static_cast<::Window>(c);
      if (!HasState(client, "_NET_WM_STATE_SKIP_TASKBAR") && !XGetTransientForHint(display_, client, &of)) {
        clients.push_back(client);
      }
    }
    struct Button {
      int x, y, width, height;
    };
    std::vector<Button> buttons;
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (XQueryTree(display_, pane, &root, &parent, &children, &count)) {
      for (unsigned i = 0; i < count; ++i) {
        XWindowAttributes a;
        if (XGetWindowAttributes(display_, children[i], &a) && a.map_state == IsViewable && a.width > 24) {
          buttons.push_back({a.x, a.y, a.width, a.height});
        }
      }
      if (children != nullptr) XFree(children);
    }
    std::sort(buttons.begin(), buttons.end(), [](const Button& a, const Button& b) { return a.x < b.x; });
    const auto at = std::find(clients.begin(), clients.end(), window);
    if (at == clients.end() || buttons.size() != clients.size()) return false;
    const Button& b = buttons[at - clients.begin()];
    ::Window child = 0;
    return XTranslateCoordinates(display_, pane, DefaultRootWindow(display_), b.x + b.width / 2, b.y + b.height / 2, x,
                                 y, &child);
  }

  // The buttons the task bar's pane shows.
  int TaskButtons(::Window pane) {
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    int buttons = 0;
    if (XQueryTree(display_, pane, &root, &parent, &children, &count)) {
      for (unsigned i = 0; i < count; ++i) {
        XWindowAttributes a;
        buttons += XGetWindowAttributes(display_, children[i], &a) && a.map_state == IsViewable && a.width > 24;
      }
      if (children != nullptr) XFree(children);
    }
    return buttons;
  }
  // Whether the window's _NET_WM_STATE holds `state`.
  bool HasState(::Window window, const char* state) {
    const std::vector<long> states =
        ReadProperty32(display_, window, XInternAtom(display_, "_NET_WM_STATE", False), XA_ATOM, 64);
    return std::find(states.begin(), states.end(), static_cast<long>(XInternAtom(display_, state, False))) !=
           states.end();
  }

  // How many of the program's windows (the presenter's, any depth) are viewable and wider than `minWidth`.
  int ShownWindows(int minWidth) { return static_cast<int>(ProgramWindows(minWidth).size()); }

  // Of the pixels of `window` (at `at` on the screen) that `hole` covers, how
  // many its X shape keeps; of the others, how many it cuts away.
  struct ShapeAgainst {
    long keptInHole = 0, cutOutside = 0;
  };
  ShapeAgainst ShapeWith(::Window window, const ktest::XTestInput::Rect& at, const ktest::XTestInput::Rect& hole) {
    std::vector<char> in(static_cast<size_t>(at.width) * at.height, 0);
    int count = 0, ordering = 0;
    XRectangle* rects = XShapeGetRectangles(display_, window, ShapeBounding, &count, &ordering);
    for (int i = 0; i < count; ++i) {
      for (int y = std::max(0, static_cast<int>(rects[i].y)); y < std::min(at.height, rects[i].y + rects[i].height); ++y) {
        for (int x = std::max(0, static_cast<int>(rects[i].x)); x < std::min(at.width, rects[i].x + rects[i].width); ++x) {
          in[static_cast<size_t>(y) * at.width + x] = 1;
        }
      }
    }
    if (rects != nullptr) XFree(rects);
    ShapeAgainst result;
    for (int y = 0; y < at.height; ++y) {
      for (int x = 0; x < at.width; ++x) {
        const int sx = at.x + x, sy = at.y + y;
        const bool inHole = sx >= hole.x && sx < hole.x + hole.width && sy >= hole.y && sy < hole.y + hole.height;
        const bool kept = in[static_cast<size_t>(y) * at.width + x] != 0;
        if (inHole && kept) ++result.keptInHole;
        if (!inHole && !kept) ++result.cutOutside;
      }
    }
    return result;
  }

  // The program's viewable windows (the presenter's, any depth) wider than `minWidth`.
  std::vector<::Window> ProgramWindows(int minWidth) {
    const ::Atom handle = XInternAtom(display_, "_KESTREL_HWND", False);
    std::vector<::Window> windows;
    Walk(DefaultRootWindow(display_), [&](::Window w) {
      XWindowAttributes a;
      if (ReadProperty32(display_, w, handle, XA_CARDINAL, 1).size() == 1 && XGetWindowAttributes(display_, w, &a) &&
          a.map_state == IsViewable && a.width > minWidth) {
        windows.push_back(w);
      }
    });
    return windows;
  }

  // Another program's plain window, filled with `rgb`, where the manager puts it.
  ::Window MakeWindow(int x, int y, int width, int height, unsigned long rgb) {
    const ::Window w = XCreateSimpleWindow(display_, DefaultRootWindow(display_), x, y, width, height, 0, 0, rgb);
    XSizeHints hints{};
    hints.flags = USPosition | USSize;
    hints.x = x;
    hints.y = y;
    hints.width = width;
    hints.height = height;
    XSetWMNormalHints(display_, w, &hints);
    XStoreName(display_, w, "another program");
    XMapRaised(display_, w);
    XSync(display_, False);
    return w;
  }

 private:
  void Walk(::Window w, const std::function<void(::Window)>& each) {
    each(w);
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display_, w, &root, &parent, &children, &count)) return;
    std::vector<::Window> kids(children, children + count);
    if (children != nullptr) XFree(children);
    for (::Window c : kids) Walk(c, each);
  }

  Display* display_;
};

int IgnoreXErrors(Display*, XErrorEvent*) { return 0; }  // a window gone while looked at

// Rows of `pixels` (`width` wide) holding a run of the X window's unpainted
// black longer than a skin's corners and lettering; `counted` says which
// pixels are looked at.
int UnpaintedRows(const std::vector<uint32_t>& pixels, int width, const std::function<bool(int, int)>& counted) {
  int rows = 0;
  for (int y = 0; y < static_cast<int>(pixels.size()) / width; ++y) {
    int run = 0, longest = 0;
    for (int x = 0; x < width; ++x) {
      run = counted(x, y) && (pixels[y * width + x] & 0xFFFFFF) == 0 ? run + 1 : 0;
      longest = std::max(longest, run);
    }
    rows += longest >= 64;
  }
  return rows;
}

class DesktopEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!ktest::XvfbServer::Installed()) GTEST_SKIP() << "no Xvfb";
    if (access(ManagerPath(), X_OK) != 0) GTEST_SKIP() << ManagerPath() << " is not installed (scripts/bootstrap installs it)";
    ASSERT_TRUE(display_.Start(1024, 768));
    XSetErrorHandler(&IgnoreXErrors);
    look_ = std::make_unique<XLook>(display_.display());
    ASSERT_TRUE(look_->ok());
    input_ = std::make_unique<ktest::XTestInput>(display_.display());
    ASSERT_TRUE(input_->ok());
    fs::create_directory(folder_.Path() + "/shots");
    fs::create_directory(folder_.Path() + "/tmp");
    fs::create_directory(folder_.Path() + "/home");
    std::vector<std::string> environment = {"DISPLAY=" + display_.display(), "HOME=" + folder_.Path() + "/home"};
    ASSERT_TRUE(WriteManagerSettings(folder_.Path() + "/home", &environment))
        << "the manager's settings could not be written";
    // The manager with its task bar and tray, its own settings in a home of
    // its own; what it says goes to a file of the test's, published beside
    // its screenshots at the end.
    ASSERT_TRUE(manager_.Start({ManagerPath()}, environment, ManagerLog().string()));
    ASSERT_TRUE(input_->WaitUntil([&] { return ManagerReady(); }, kDesktopPatienceMs)) << ManagerPath() << " never came up";
    ASSERT_TRUE(StartTray()) << "the desktop's system tray never came up";
    ASSERT_TRUE(ManagerSetUp()) << "the test's own window was not taken in by the manager";
    std::vector<std::string> argv = {"/bin/bash", ktest::ProgramBesideTests(KESTREL_SOURCE_DIR "/scripts/run-app"),
                                     "--build", ktest::ProgramBesideTests(KESTREL_BUILD_DIR)};
    ASSERT_TRUE(runApp_.Start(argv, {"DISPLAY=" + display_.display(), "TMPDIR=" + folder_.Path() + "/tmp"}));
    std::string line;
    int hostPid = 0;
    do {
      line = runApp_.Line();
    } while (std::sscanf(line.c_str(), "run-app: kestrel-host %d is ready", &hostPid) != 1 &&
             line.rfind("<ended", 0) != 0 && line.rfind("<no line", 0) != 0);
    ASSERT_GT(hostPid, 0) << line;
    line = runApp_.Line();
    ASSERT_EQ(std::sscanf(line.c_str(), "run-app: the application's group %d started", &appGroup_), 1) << line;
  }
  virtual const char* ManagerPath() const { return "/usr/bin/icewm"; }
  // The manager's own settings written in its home before it starts (none:
  // its defaults), and what it needs in its environment beside them.
  virtual bool WriteManagerSettings(const std::string& /*home*/, std::vector<std::string>* /*environment*/) {
    return true;
  }
  // A file of the manager's home with this text; false when it could not be written.
  static bool WriteFile(const std::string& path, const std::string& text) {
    FILE* file = std::fopen(path.c_str(), "w");
    if (file == nullptr) return false;
    const bool written = std::fputs(text.c_str(), file) >= 0;
    return std::fclose(file) == 0 && written;
  }
  // The manager is up (icewm: its task bar, its tray with it).
  virtual bool ManagerReady() { return input_->FindByTitle("TaskPane") != 0; }
  // A desktop whose tray is a program of its own starts it here, once the
  // manager is up, and waits for it; true when it is up.
  virtual bool StartTray() { return true; }
  bool TrayUp() {
    return XGetSelectionOwner(look_->display(), XInternAtom(look_->display(), "_NET_SYSTEM_TRAY_S0", False)) != 0;
  }
  // A manager with no tray of its own gets trayer's, at the screen's foot.
  bool StartTrayer() {
    return trayer_.Start({"/usr/bin/trayer", "--edge", "bottom", "--align", "right", "--widthtype", "request",
                          "--height", "24"},
                         {"DISPLAY=" + display_.display(), "HOME=" + folder_.Path() + "/home"}) &&
           input_->WaitUntil([&] { return TrayUp(); }, kDesktopPatienceMs);
  }
  // An EWMH manager is up: its check window is on the root.
  bool CheckWindowUp() {
    return ReadProperty32(look_->display(), DefaultRootWindow(look_->display()),
                          XInternAtom(look_->display(), "_NET_SUPPORTING_WM_CHECK", False), XA_WINDOW, 1)
               .size() == 1;
  }
  void TearDown() override {
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    if (fs::exists(ManagerLog())) {
      ktest::PublishArtifact(ManagerLog(), std::string("DesktopEndToEndTest/") + test->test_suite_name() + "." +
                                               test->name() + "-manager.log");
    }
    if (stalled_) Resume();
    if (runApp_.Pid() != 0) {
      kill(runApp_.Pid(), SIGTERM);  // run-app ends what it started
      runApp_.Wait();
    }
    if (trayer_.Pid() != 0) {
      kill(trayer_.Pid(), SIGTERM);
      trayer_.Wait();
    }
  }

  // The application stopped, as a machine too busy to run it for a while
  // stops it: what the manager does meanwhile reaches it late, all at once
  // when it is resumed.
  void Stall() {
    ASSERT_EQ(kill(-appGroup_, SIGSTOP), 0);
    stalled_ = true;
  }
  void Resume() {
    kill(-appGroup_, SIGCONT);
    stalled_ = false;
  }
  // The main window's WM_STATE (1 normal, 3 iconic; 0 none).
  long ManagersState() {
    const ::Atom wmState = XInternAtom(look_->display(), "WM_STATE", False);
    const std::vector<long> s = ReadProperty32(look_->display(), main_, wmState, wmState, 2);
    return s.empty() ? 0L : s[0];
  }
  // The main window back, its panel shown again as a window of its own, and
  // the main window the active one with the keyboard: at once and still
  // once the manager has done all the restore asked of it.
  void RestoredActive(const std::string& when) {
    EXPECT_TRUE(input_->WaitUntil(
        [&] {
          panel_ = look_->OwnedBy(main_, 300);
          return look_->Viewable(main_) && panel_ != 0 && look_->ActiveWindow() == main_ && look_->Focus() == main_;
        },
        kDesktopPatienceMs))
        << when << ": after the restore the main window is " << (look_->Viewable(main_) ? "shown" : "not shown")
        << ", the active window " << look_->ActiveWindow() << " and the keyboard at " << look_->Focus()
        << " (main window " << main_ << ", panel " << panel_ << ")";
    ASSERT_TRUE(ManagerDone());
    EXPECT_TRUE(input_->WaitUntil([&] { return look_->ActiveWindow() == main_ && look_->Focus() == main_; },
                                  kDesktopPatienceMs))
        << when << ": once the manager was done the active window is " << look_->ActiveWindow()
        << " and the keyboard at " << look_->Focus() << " (main window " << main_ << ", panel " << panel_ << ")";
  }
  // The panel stands behind the main window in the screen's stack (the
  // program keeps it there: it shows the main window cut out of it).
  void PanelBehind(const std::string& when) {
    EXPECT_TRUE(input_->WaitUntil(
        [&] {
          panel_ = look_->OwnedBy(main_, 300);
          return panel_ != 0 && look_->StackIndex(panel_) < look_->StackIndex(main_);
        },
        kDesktopPatienceMs))
        << when << ": the panel stays above the main window in the stack";
  }
  // A person's tool activating the main window through the manager (xdotool
  // windowactivate, wmctrl -a: EWMH's activation as a pager asks it).
  void ActivateByTool() {
    constexpr long kPersonsTool = 2;  // EWMH's source of the request
    SendToRoot(look_->display(), main_, XInternAtom(look_->display(), "_NET_ACTIVE_WINDOW", False), {kPersonsTool});
    XSync(look_->display(), False);
  }
  // The main window minimised through the manager (xdotool windowminimize)
  // and brought back by `restore`, the application stalled across the
  // minimise, the restore or both, each done by the manager before the
  // application runs again; then, once it has read all of it late, it is
  // where a person left it: shown and active with the keyboard, its panel
  // shown behind it.
  enum StallSpan { kMinimise = 1, kRestore = 2, kBoth = 3 };
  void MinimisedAndRestoredWhileStalled(const std::string& shot, const std::function<void()>& restore) {
    OpenFromTray();
    ASSERT_TRUE(FindPanel());
    const StallSpan spans[] = {kMinimise, kMinimise, kRestore, kBoth, kMinimise};
    for (int round = 1; round <= static_cast<int>(std::size(spans)); ++round) {
      const StallSpan span = spans[round - 1];
      const std::string when = "round " + std::to_string(round) + " (stalled across the " +
                               (span == kMinimise ? "minimise" : span == kRestore ? "restore" : "minimise and restore") +
                               ")";
      if (span & kMinimise) {
        ASSERT_NO_FATAL_FAILURE(Stall());
      }
      XIconifyWindow(look_->display(), main_, DefaultScreen(look_->display()));
      XSync(look_->display(), False);
      ASSERT_TRUE(input_->WaitUntil([&] { return ManagersState() == IconicState && !look_->Viewable(main_); },
                                    kDesktopPatienceMs))
          << when << ": the manager did not minimise";
      ASSERT_TRUE(ManagerDone());
      if (!(span & kRestore)) Resume();
      if ((span & kRestore) && !(span & kMinimise)) {
        const ::Window panel = panel_;
        XWindowAttributes gone;
        ASSERT_TRUE(input_->WaitUntil([&] { return !XGetWindowAttributes(look_->display(), panel, &gone); },
                                      kDesktopPatienceMs))
            << when << ": the program did not take the minimise";
        ASSERT_NO_FATAL_FAILURE(Stall());
      }
      restore();
      ASSERT_TRUE(input_->WaitUntil([&] { return ManagersState() == NormalState && look_->Viewable(main_); },
                                    kDesktopPatienceMs))
          << when << ": the manager did not restore";
      ASSERT_TRUE(ManagerDone());
      if (stalled_) Resume();
      ASSERT_NO_FATAL_FAILURE(RestoredActive(when));
      PanelBehind(when);
      if (HasFailure()) break;
      window_ = Place(main_);
    }
    Screenshot(shot);
  }

  // The viewable X window of the title wider than `minWidth`.
  unsigned long FindWindow(int minWidth, ktest::XTestInput::Rect* place) {
    for (unsigned long w : input_->FindAllByTitle(kDesktopTitle)) {
      if (input_->RootRect(w, place) && place->width > minWidth) return w;
    }
    return 0;
  }
  ktest::XTestInput::Rect Place(unsigned long window) {
    ktest::XTestInput::Rect r;
    input_->RootRect(window, &r);
    return r;
  }
  std::vector<uint32_t> Pixels(const ktest::XTestInput::Rect& rect) {
    std::vector<uint32_t> pixels;
    input_->ReadScreen(rect, &pixels);
    return pixels;
  }
  // The screen saved in the test's own folder, then published for a person
  // (never read back: another run may publish the same name).
  void Screenshot(const std::string& name) {
    const fs::path own = fs::path(folder_.Path()) / "shots" / (name + ".png");
    EXPECT_TRUE(input_->SavePng(input_->ScreenRect(), own.string())) << name;
    ktest::PublishArtifact(own, "DesktopEndToEndTest/" + name + ".png");
  }
  fs::path ManagerLog() const { return fs::path(folder_.Path()) / "manager.log"; }
  void ClickAt(int x, int y) {
    input_->MoveTo(x - 3, y - 2);
    input_->MoveTo(x, y);
    input_->Press();
    input_->Release();
  }

  // The tray icon, docked in the manager's tray, double-clicked until the
  // main window shows, painted; `icon` and the main window's place kept.
  // Docked: the tray has taken the icon in, given it its size and shown it;
  // a click before that would land where the icon was made, or on the tray.
  void IconDocked() {
    ASSERT_TRUE(input_->WaitUntil(
        [&] {
          iconWindow_ = FindWindow(0, &icon_);
          return iconWindow_ != 0 && look_->TopOf(iconWindow_) != iconWindow_ && look_->Viewable(iconWindow_) &&
                 icon_.width >= 16;
        },
        kDesktopPatienceMs))
        << "no tray icon docked in the tray";
    ASSERT_LT(icon_.width, 64) << "the main window shows before it is asked for";
  }
  // A tray that sizes itself to its icons (trayer) may move an icon after it
  // docked: a person clicks where it is now.
  void IconWhereItIs() {
    ktest::XTestInput::Rect now;
    if (iconWindow_ != 0 && input_->RootRect(iconWindow_, &now) && now.width >= 16) icon_ = now;
  }
  // Double clicks on the tray icon until a main window shows (its windows
  // are made anew each time they come onto the screen): a person
  // double-clicks again when nothing opens for a while. One that was only
  // slow opens the same window again, which changes nothing.
  bool ShowFromTray(int patienceMs) {
    for (int tries = 0; tries < patienceMs / kDoubleClickAgainMs; ++tries) {
      IconWhereItIs();
      input_->DoubleClick(icon_.CentreX(), icon_.CentreY());
      if (input_->WaitUntil([&] { return (main_ = FindWindow(64, &window_)) != 0; }, kDoubleClickAgainMs)) return true;
    }
    return false;
  }
  void OpenFromTray() {
    ASSERT_NO_FATAL_FAILURE(IconDocked());
    // A double click that reached the icon before its program listened is lost.
    if (!ShowFromTray(kFirstShowMs)) {
      Screenshot("no-window-from-the-tray");
      FAIL() << "the double clicks on the tray icon at " << icon_.x << "," << icon_.y << " (" << icon_.width << "x"
             << icon_.height << ") showed no window";
    }
    // Painted whole: the wheel comes first, the skin's background and the
    // pages later; an unpainted part of the window is the X window's black.
    ASSERT_TRUE(input_->WaitUntil(
        [&] {
          const std::vector<uint32_t> pixels = Pixels(window_);
          const auto black = std::count_if(pixels.begin(), pixels.end(), [](uint32_t p) { return (p & 0xFFFFFF) == 0; });
          return input_->PixelAt(window_.x + spots::kWheelCentre.x, window_.y + spots::kWheelCentre.y) != 0 &&
                 black * 100 < static_cast<long>(pixels.size());  // its shape's corners aside
        },
        kFirstShowMs))
        << "the main window was never painted whole";
    // Shown from the tray, the main window is the desktop's active one with
    // the keyboard, though a manager focused the panel shown before it
    // (fluxbox); the test goes on once the manager is done with the showing.
    ASSERT_TRUE(input_->WaitUntil([&] { return look_->ActiveWindow() == main_ && look_->Focus() == main_; },
                                  kDesktopPatienceMs))
        << "the main window shown from the tray is not the active one: the active window is " << look_->ActiveWindow()
        << " and the keyboard at " << look_->Focus() << " (main window " << main_ << ")";
    ASSERT_TRUE(ManagerDone());
    window_ = Place(main_);
  }
  // The status panel: the main window's owned window wider than it is tall.
  bool FindPanel() {
    return input_->WaitUntil(
        [&] {
          panel_ = look_->OwnedBy(main_, 300);
          if (panel_ != 0) panelAt_ = Place(panel_);
          return panel_ != 0;
        },
        kDesktopPatienceMs);
  }
  struct Point {
    int x, y;
  };
  // The centres of the panel's buttons on the screen: close, minimise, information, open arrow.
  std::vector<Point> PanelButtons() const {
    std::vector<Point> buttons;
    for (const spots::Spot& b : spots::PanelButtons(panelAt_.width, panelAt_.height)) {
      buttons.push_back({panelAt_.x + b.x, panelAt_.y + b.y});
    }
    return buttons;
  }
  // The panel shows the main window where it is on the screen: the panel's
  // shape cuts out that place and no more than its own corners beside it,
  // and none of the panel beside it is the X window's unpainted black.
  bool MainCutFromPanel(std::string* why) {
    window_ = Place(main_);
    panelAt_ = Place(panel_);
    const XLook::ShapeAgainst shape = look_->ShapeWith(panel_, panelAt_, window_);
    const int blackRows = UnpaintedRows(Pixels(panelAt_), panelAt_.width,
                                        [&](int x, int y) { return !InsideMain({panelAt_.x + x, panelAt_.y + y}); });
    *why = "the panel at " + std::to_string(panelAt_.x) + "," + std::to_string(panelAt_.y) + " keeps " +
           std::to_string(shape.keptInHole) + " pixels over the main window at " + std::to_string(window_.x) + "," +
           std::to_string(window_.y) + ", cuts " + std::to_string(shape.cutOutside) + " beside it and has " +
           std::to_string(blackRows) + " rows unpainted";
    // Each window's own rounded corners aside.
    return shape.keptInHole < 400 && shape.cutOutside < 400 && blackRows == 0;
  }
  // Waits until the application has painted all it had to and the screen
  // shows it: a tool tip of the status panel's buttons shows on a timer, and
  // a thread's timers come only once it has nothing to paint. Each look takes
  // the next of the panel's four buttons: a tip shows again only once its
  // button has seen the pointer leave, and the pointer goes from it to the
  // panel's body, where it shows nothing, which the button is not told.
  bool Painted() {
    const std::vector<Point> buttons = PanelButtons();
    if (tipsUsed_ >= buttons.size()) return false;
    const Point button = buttons[tipsUsed_++];
    const Point away{buttons[2].x, buttons[2].y + spots::kPanelButton};
    input_->MoveTo(away.x, away.y);
    const std::vector<unsigned long> before = input_->ViewableTopLevels();
    input_->MoveTo(button.x - 2, button.y);
    input_->MoveTo(button.x, button.y);
    unsigned long tip = 0;
    ktest::XTestInput::Rect tipAt;
    const bool shown = input_->WaitUntil(
        [&] {
          for (unsigned long w : input_->ViewableTopLevels()) {
            if (std::find(before.begin(), before.end(), w) == before.end()) tip = w;
          }
          // Painted too: what the server shows of the windows painted before it is there.
          return tip != 0 && input_->RootRect(tip, &tipAt) && input_->PixelAt(tipAt.x + 2, tipAt.y + 2) != 0u;
        },
        kDesktopPatienceMs);
    input_->MoveTo(away.x, away.y);
    return shown;
  }
  // The Effect tab, and on it the equalizer's preset name box, shown
  // white inside once the page has painted; its place on the screen kept.
  void OpenPresetNameBox() {
    ClickAt(window_.x + spots::kEffectTab.x, window_.y + spots::kEffectTab.y);
    const spots::Area area = spots::kPresetNameBox;
    presetName_ = {window_.x + area.x, window_.y + area.y, area.width, area.height};
    ASSERT_TRUE(input_->WaitUntil([&] { return PresetNameInk() < area.width; }, kDesktopPatienceMs))
        << "the Effect tab shows no empty name box";
  }
  // The name box's dark pixels: the name and the caret darken its inside,
  // and each key typed darkens more.
  long PresetNameInk() {
    const std::vector<uint32_t> pixels = Pixels(presetName_);
    return std::count_if(pixels.begin(), pixels.end(), [](uint32_t p) { return (p & 0xFF) < 0x80; });
  }
  // The name box's dark pixels without the caret's, which blinks: the
  // caret's line is the only ink in the box's top row (no letter typed here
  // reaches it). A box covered there (a window's picture over it) counts whole.
  long PresetNameTextInk() {
    const std::vector<uint32_t> pixels = Pixels(presetName_);
    const int width = presetName_.width;
    auto dark = [&](size_t i) { return (pixels[i] & 0xFF) < 0x80; };
    std::vector<bool> caret(width, false);
    int caretColumns = 0;
    for (int x = 0; x < width && static_cast<size_t>(x) < pixels.size(); ++x) {
      if (!dark(x)) continue;
      caret[x] = true;
      ++caretColumns;
    }
    if (caretColumns > 2) caret.assign(width, false);
    long ink = 0;
    for (size_t i = 0; i < pixels.size(); ++i) ink += dark(i) && !caret[i % width];
    return ink;
  }
  // How many pixels of `rect` differ from `was`.
  long ChangedPixels(const ktest::XTestInput::Rect& rect, const std::vector<uint32_t>& was) {
    const std::vector<uint32_t> now = Pixels(rect);
    long count = 0;
    for (size_t i = 0; i < now.size() && i < was.size(); ++i) count += now[i] != was[i];
    return count;
  }
  // How many pixels of `rect` differ from `was`, and where the first do (in the rect's pixels).
  std::string Differences(const ktest::XTestInput::Rect& rect, const std::vector<uint32_t>& was) {
    const std::vector<uint32_t> now = Pixels(rect);
    std::string where;
    int count = 0;
    for (size_t i = 0; i < now.size() && i < was.size(); ++i) {
      if (now[i] == was[i]) continue;
      if (count++ < 8) {
        where += " " + std::to_string(static_cast<int>(i) % rect.width) + "," +
                 std::to_string(static_cast<int>(i) / rect.width);
      }
    }
    return std::to_string(count) + " pixels differ, at" + where;
  }
  bool InsideMain(Point p) const {
    return p.x >= window_.x && p.x < window_.x + window_.width && p.y >= window_.y && p.y < window_.y + window_.height;
  }

  // What the test needs of the manager before the application starts.
  virtual bool ManagerSetUp() { return true; }
  // The manager has handled all it was given before: it answers a request
  // for a new window's frame sizes (EWMH) after them.
  virtual bool ManagerDone() {
    Display* d = look_->display();
    const ::Window probe = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
    const ::Atom extents = XInternAtom(d, "_NET_FRAME_EXTENTS", False);
    SendToRoot(d, probe, XInternAtom(d, "_NET_REQUEST_FRAME_EXTENTS", False), {});
    XSync(d, False);
    const bool done = input_->WaitUntil(
        [&] { return !ReadProperty32(d, probe, extents, AnyPropertyType, 4).empty(); }, kDesktopPatienceMs);
    XDestroyWindow(d, probe);
    XSync(d, False);
    return done;
  }
  // The application's windows as the test looks at their focus changes.
  void WatchFocus(std::initializer_list<::Window> windows) {
    for (::Window w : windows) XSelectInput(look_->display(), w, FocusChangeMask);
    XSync(look_->display(), False);
  }
  // The manager's keyboard grab has ended: the focus window heard it (or,
  // with `orShown`, a window of the manager's came up meanwhile).
  bool GrabEnded(const std::vector<unsigned long>* orShownBeside = nullptr) {
    return input_->WaitUntil(
        [&] {
          XEvent e;
          while (XPending(look_->display()) > 0) {
            XNextEvent(look_->display(), &e);
            if ((e.type == FocusIn || e.type == FocusOut) && e.xfocus.mode == NotifyUngrab) return true;
          }
          if (orShownBeside == nullptr) return false;
          for (unsigned long w : input_->ViewableTopLevels()) {
            if (std::find(orShownBeside->begin(), orShownBeside->end(), w) == orShownBeside->end()) return true;
          }
          return false;
        },
        kDesktopPatienceMs);
  }
  // The manager's own Alt+Tab as a person gives it: Alt held until the
  // manager shows what it shows, then released.
  // - kNothing: it has no window to switch to and lets the keyboard go.
  // - kList: it has windows to switch to and shows its list: Alt is held
  //   until that list is up and the manager holds the keyboard for it (the
  //   focus window heard a grab last), since a release that comes between
  //   the end of the key's own grab and the manager's would leave the list open.
  // - kGrab: it switches without a list (fluxbox), holding the keyboard
  //   until Alt's release ends the switch: Alt is held until it has the keyboard.
  // The last two need the focus window's focus changes watched (WatchFocus).
  enum class AltTabShows { kNothing, kList, kGrab };
  bool AltTab(AltTabShows shows = AltTabShows::kNothing) {
    const std::vector<unsigned long> before = input_->ViewableTopLevels();
    input_->KeyDown(XK_Alt_L);
    input_->Key(XK_Tab);
    bool held = false;
    const bool listed = shows == AltTabShows::kNothing
                            ? GrabEnded(&before)
                            : input_->WaitUntil(
                                  [&] {
                                    XEvent e;
                                    while (XPending(look_->display()) > 0) {
                                      XNextEvent(look_->display(), &e);
                                      if (e.type == FocusOut && e.xfocus.mode == NotifyGrab) held = true;
                                      if (e.type == FocusIn && e.xfocus.mode == NotifyUngrab) held = false;
                                    }
                                    return held && (shows == AltTabShows::kGrab ||
                                                    input_->ViewableTopLevels().size() > before.size());
                                  },
                                  kDesktopPatienceMs);
    input_->KeyUp(XK_Alt_L);
    return listed;
  }
  // The program's window shown since `was` was taken that has the keyboard; 0 while none.
  ::Window FocusedNewWindow(const std::vector<::Window>& was) {
    const ::Window focus = look_->Focus();
    for (::Window w : look_->ProgramWindows(100)) {
      if (w == focus && std::find(was.begin(), was.end(), w) == was.end()) return w;
    }
    return 0;
  }
  // The tray menu's About (the icon right-clicked, the item chosen with the
  // keys): the About box open with the keyboard.
  ::Window AboutFromTray() {
    const std::vector<::Window> shown = look_->ProgramWindows(100), all = look_->ProgramWindows(0);
    // The menu up: a new pop-up of the program, holding the pointer and the
    // keys. A click that reached the icon before its program listened is
    // lost: a person clicks again when nothing opens for a while.
    auto menuUp = [&] {
      for (::Window w : look_->ProgramWindows(0)) {
        if (std::find(all.begin(), all.end(), w) == all.end() && look_->OverrideRedirect(w) &&
            input_->PointerGrabbed()) {
          return true;
        }
      }
      return false;
    };
    bool menu = false;
    for (int tries = 0; !menu && tries < kFirstShowMs / kDoubleClickAgainMs; ++tries) {
      IconWhereItIs();
      input_->Click(icon_.CentreX(), icon_.CentreY(), 3);
      menu = input_->WaitUntil(menuUp, kDoubleClickAgainMs);
    }
    EXPECT_TRUE(menu) << "right clicks on the tray icon showed no menu";
    input_->Key(XK_Home);
    input_->Key(XK_Down);  // Restore, then About
    input_->Key(XK_Return);
    ::Window about = 0;
    EXPECT_TRUE(input_->WaitUntil([&] { return (about = FocusedNewWindow(shown)) != 0; }, kDesktopPatienceMs))
        << "the tray menu's About opened no box with the keyboard; the keyboard is at " << look_->Focus();
    return about;
  }
  // The About box opened from the tray with the main window hidden (as the
  // application starts) is listed by the manager as Windows lists it: a
  // person who went to another program comes back to it with the manager's
  // Alt+Tab, and Esc closes it.
  void AboutFromTheTrayComesBackByAltTab(const std::string& shot, bool listShows) {
    ASSERT_NO_FATAL_FAILURE(IconDocked());
    const ::Window about = AboutFromTray();
    ASSERT_NE(about, 0u);
    const ktest::XTestInput::Rect aboutAt = Place(about);
    // Another program beside it, clicked.
    const ::Window other = look_->MakeWindow(20, 20, 200, 150, 0x00FF00);
    ASSERT_TRUE(input_->WaitUntil([&] { return input_->PixelAt(120, 95) == 0x00FF00u; }, kDesktopPatienceMs));
    ClickAt(120, 95);
    ASSERT_TRUE(input_->WaitUntil([&] { return look_->Focus() == other; }, kDesktopPatienceMs))
        << "a click on another program's window did not give it the keyboard";
    WatchFocus({other});
    if (listShows) {
      ASSERT_TRUE(AltTab(AltTabShows::kList)) << "the manager's Alt+Tab showed nothing and kept the keyboard";
    } else {
      // A manager that cycles without a list (jwm) holds the keyboard while
      // Alt is down and hands it on at Alt's release.
      input_->KeyDown(XK_Alt_L);
      input_->Key(XK_Tab);
      input_->KeyUp(XK_Alt_L);
    }
    EXPECT_TRUE(input_->WaitUntil([&] { return look_->Focus() == about; }, kDesktopPatienceMs))
        << "the manager's Alt+Tab did not come back to the About box; the keyboard is at " << look_->Focus()
        << " (the other program's window " << other << ", the box " << about << ")";
    Screenshot(shot);
    input_->Key(XK_Escape);
    EXPECT_TRUE(input_->WaitUntil([&] { return !look_->Viewable(about); }, kDesktopPatienceMs))
        << "Esc did not close the About box at " << aboutAt.x << "," << aboutAt.y;
    XDestroyWindow(look_->display(), other);
    XSync(look_->display(), False);
  }
  // With the main window in the screen's bottom-right corner, the About box
  // opens wholly on the screen; a click on the main window, which the box
  // keeps disabled, leaves the box the desktop's active window with the
  // keyboard, and Esc closes it.
  void ADialogOverItsOwnerStaysOnTheScreenAndActive(const std::string& shot) {
    OpenFromTray();
    ASSERT_TRUE(FindPanel());
    const ktest::XTestInput::Rect screen = input_->ScreenRect();
    // Moved into the work area's corner by a person's tool through the
    // manager (xdotool windowmove).
    const ktest::XTestInput::Rect area = look_->WorkArea(screen);
    // At the work area's foot. A manager that keeps the status panel (wider
    // than the main window, beside it) on the screen moves it left, and the
    // main window follows its panel: the corner is then as far right as the
    // panel lets it be.
    auto atFoot = [&] {
      window_ = Place(main_);
      return window_.y + window_.height >= area.y + area.height - 2;
    };
    // A person whose drag did not take drags again.
    for (int tries = 0; tries < 3 && !atFoot(); ++tries) {
      XMoveWindow(look_->display(), main_, area.x + area.width - window_.width, area.y + area.height - window_.height);
      XSync(look_->display(), False);
      input_->WaitUntil(atFoot, kDesktopPatienceMs / 3);
    }
    ASSERT_TRUE(ManagerDone());
    ASSERT_TRUE(atFoot()) << "the move left the main window at " << window_.x << "," << window_.y;
    const ::Window about = AboutFromTray();
    ASSERT_NE(about, 0u);
    const ktest::XTestInput::Rect aboutAt = Place(about);
    Screenshot(shot + "-opened");
    EXPECT_TRUE(aboutAt.x >= area.x && aboutAt.y >= area.y && aboutAt.x + aboutAt.width <= area.x + area.width &&
                aboutAt.y + aboutAt.height <= area.y + area.height)
        << "the About box is at " << aboutAt.x << "," << aboutAt.y << ", " << aboutAt.width << " x " << aboutAt.height
        << ", the work area " << area.x << "," << area.y << ", " << area.width << " x " << area.height;
    // A click on the main window beside the box (the box is the taller) and
    // its panel (behind the main window, partly beside it).
    panelAt_ = Place(panel_);
    auto in = [](Point p, const ktest::XTestInput::Rect& r) {
      return p.x >= r.x && p.x < r.x + r.width && p.y >= r.y && p.y < r.y + r.height;
    };
    Point beside{0, 0};
    for (int x : {window_.x + 20, window_.x + window_.width - 20}) {
      for (int y : {window_.y + window_.height - 40, window_.y + window_.height / 2, window_.y + 40}) {
        if (beside.x == 0 && !in({x, y}, aboutAt) && !in({x, y}, panelAt_)) beside = {x, y};
      }
    }
    ASSERT_NE(beside.x, 0) << "the About box and the panel cover the main window";
    ClickAt(beside.x, beside.y);
    ASSERT_TRUE(ManagerDone());
    EXPECT_TRUE(input_->WaitUntil([&] { return look_->ActiveWindow() == about && look_->Focus() == about; },
                                  kDesktopPatienceMs))
        << "after a click on the disabled main window the active window is " << look_->ActiveWindow()
        << " and the keyboard at " << look_->Focus() << " (main window " << main_ << ", its panel " << panel_
        << ", the box " << about << ")";
    Screenshot(shot);
    input_->Key(XK_Escape);
    EXPECT_TRUE(input_->WaitUntil([&] { return !look_->Viewable(about); }, kDesktopPatienceMs))
        << "Esc did not close the About box";
  }
  // The caret in the equalizer's preset name box; the About box opened with
  // the status panel's information button (the click activates the panel
  // first) and closed with Esc, three times: each time the main window,
  // which ran the box, is the desktop's active window with the keyboard once
  // the manager is done, and a letter typed shows in the box. A click on the
  // panel after that is the person's choice: the panel keeps the keyboard.
  void TypingGoesOnAfterTheAboutBox(const std::string& shot) {
    OpenFromTray();
    ASSERT_TRUE(FindPanel());
    ASSERT_NO_FATAL_FAILURE(OpenPresetNameBox());
    const long empty = PresetNameTextInk();
    ClickAt(presetName_.CentreX(), presetName_.CentreY());
    input_->Key(XK_m);
    ASSERT_TRUE(Painted()) << "no tip showed";
    long ink = PresetNameTextInk();
    ASSERT_GT(ink, empty + 4) << "typed \"m\" into the name box, it shows " << ink << " dark pixels";
    for (int round = 1; round <= 3; ++round) {
      const std::string when = "round " + std::to_string(round);
      const std::vector<::Window> shown = look_->ProgramWindows(100);
      const Point information = PanelButtons()[2];
      const std::vector<uint32_t> box = Pixels(presetName_);
      ClickAt(information.x, information.y);
      ::Window about = 0;
      ASSERT_TRUE(input_->WaitUntil([&] { return (about = FocusedNewWindow(shown)) != 0; }, kDesktopPatienceMs))
          << when << ": the panel's information button opened no About box with the keyboard; the keyboard is at "
          << look_->Focus();
      // Esc once the box shows over the name box, as a person sees it: a
      // compositing manager (marco) may paint it late, and shows a window's
      // last picture fading after it is gone.
      ASSERT_TRUE(input_->WaitUntil(
          [&] { return ChangedPixels(presetName_, box) > static_cast<long>(box.size() / 2); },
          kDesktopPatienceMs))
          << when << ": the About box does not show over the name box";
      input_->Key(XK_Escape);
      ASSERT_TRUE(input_->WaitUntil([&] { return !look_->Viewable(about); }, kDesktopPatienceMs))
          << when << ": Esc did not close the About box";
      ASSERT_TRUE(ManagerDone());
      EXPECT_TRUE(input_->WaitUntil([&] { return look_->ActiveWindow() == main_ && look_->Focus() == main_; },
                                    kDesktopPatienceMs))
          << when << ": once the About box was closed the active window is " << look_->ActiveWindow()
          << " and the keyboard at " << look_->Focus() << " (main window " << main_ << ", panel " << panel_ << ")";
      // The name is read once it shows as it did before the box.
      long now = ink;
      EXPECT_TRUE(input_->WaitUntil([&] { return (now = PresetNameTextInk()) <= ink + 4; }, kDesktopPatienceMs))
          << when << ": the About box's picture stayed over the name box (" << now << " dark pixels, "
          << ink << " before the box)";
      input_->Key(XK_m);
      EXPECT_TRUE(input_->WaitUntil([&] { return (now = PresetNameTextInk()) > ink + 4; }, kDesktopPatienceMs))
          << when << ": typed after the About box's Esc, nothing showed in the name box";
      ink = now;
      if (HasFailure()) break;
    }
    Screenshot(shot);
    // The panel's body, where it shows nothing.
    const Point body{PanelButtons()[2].x, PanelButtons()[2].y + spots::kPanelButton};
    ClickAt(body.x, body.y);
    auto panelHasIt = [&] { return look_->ActiveWindow() == panel_ && look_->Focus() == panel_; };
    EXPECT_TRUE(input_->WaitUntil(panelHasIt, kDesktopPatienceMs) && ManagerDone() && panelHasIt())
        << "after a click on the panel the active window is " << look_->ActiveWindow() << " and the keyboard at "
        << look_->Focus() << " (main window " << main_ << ", panel " << panel_ << ")";
  }
  // A double click on the tray icon until the main window shows again: a
  // double click whose clicks a busy machine set too far apart is two single
  // clicks, and a person double-clicks again when nothing shows.
  void RestoreFromTray() {
    for (int tries = 0; tries < kDesktopPatienceMs / kDoubleClickAgainMs; ++tries) {
      IconWhereItIs();
      input_->DoubleClick(icon_.CentreX(), icon_.CentreY());
      if (input_->WaitUntil([&] { return look_->Viewable(main_); }, kDoubleClickAgainMs)) break;
    }
  }
  // Minimised through the manager and restored three times, by a person's
  // tool through the manager or (`fromTray`) by a double click on the tray icon.
  void RestoreThreeTimes(const std::string& shot, bool fromTray = false) {
  OpenFromTray();
  ASSERT_TRUE(FindPanel());
  ASSERT_TRUE(input_->WaitUntil([&] { return look_->ActiveWindow() == main_ && look_->Focus() == main_; }, kDesktopPatienceMs))
      << "opened, the active window is " << look_->ActiveWindow() << " and the keyboard at " << look_->Focus()
      << " (main window " << main_ << ", panel " << panel_ << ")";
  for (int round = 1; round <= 3; ++round) {
    // Minimised through the manager, as a person's tool asks it (xdotool windowminimize).
    XIconifyWindow(look_->display(), main_, DefaultScreen(look_->display()));
    XSync(look_->display(), False);
    ASSERT_TRUE(input_->WaitUntil([&] { return !look_->Viewable(main_) && !look_->Viewable(panel_); }, kDesktopPatienceMs))
        << "round " << round << ": the minimise left a window on the screen";
    if (fromTray) {
      RestoreFromTray();
    } else {
      ActivateByTool();
    }
    ASSERT_NO_FATAL_FAILURE(RestoredActive("round " + std::to_string(round)));
  }
  // The picture of the window restored, once it has painted again.
  int unpainted = 0;
  EXPECT_TRUE(input_->WaitUntil(
      [&] {
        window_ = Place(main_);
        unpainted = UnpaintedRows(Pixels(window_), window_.width, [](int, int) { return true; });
        return unpainted == 0;
      },
      kDesktopPatienceMs))
      << "the restored main window kept " << unpainted << " rows unpainted";
  Screenshot(shot);
  }

  // The application started a second time on the same machine, as run-app
  // started the first copy (its host, its state folder, its command line),
  // until that copy has ended: it hands over to the first and leaves.
  void StartAgain() {
    std::string work;
    for (const auto& entry : fs::directory_iterator(folder_.Path() + "/tmp")) {
      if (entry.path().filename().string().rfind("kestrel-run-app-", 0) == 0) work = entry.path().string();
    }
    ASSERT_FALSE(work.empty()) << "run-app's folder is not in " << folder_.Path() << "/tmp";
    const std::string program = "C:\\Program Files\\Orvane\\OrvaneAudioCenter.exe";
    ktest::ChildProgram again;
    ASSERT_TRUE(again.Start({ktest::ProgramBesideTests(KESTREL_BUILD_DIR "/app/program/OrvaneAudioCenter")},
                            {"DISPLAY=" + display_.display(), "KESTREL_START_HOST_SOCKET=" + work + "/machine",
                             "KESTREL_START_STATE_FOLDER=" + work + "/state", "KESTREL_START_PROGRAM_PATH=" + program,
                             "KESTREL_START_COMMAND_LINE=\"" + program + "\""}));
    std::string line;
    do {
      line = again.Line();
    } while (line.rfind("<ended", 0) != 0 && line.rfind("<no line", 0) != 0);
    EXPECT_EQ(line, "<ended 0>") << "the second start did not end by itself";
  }

  // How a person brings back the main window that another program's window covers.
  enum class Way { kClick, kManagersActivation, kAltTab, kSecondStart, kSecondStartHidden };
  static const char* WayName(Way way) {
    switch (way) {
      case Way::kClick: return "a click on its visible part";
      case Way::kManagersActivation: return "the manager's activation";
      case Way::kAltTab: return "the manager's Alt+Tab";
      case Way::kSecondStart: return "a second start";
      case Way::kSecondStartHidden: return "a second start with the application hidden";
    }
    return "?";
  }
  // Each way in turn, with another program's window raised over the middle
  // of the main window and holding the keyboard: once the manager is done,
  // the main window is above the other window on the screen (its own pixel
  // shows where the other one was), the active one with the keyboard, and
  // its panel is not under the other window either. `altTab`: what the
  // manager's Alt+Tab shows while Alt is held.
  void TheMainWindowComesToTheTop(std::initializer_list<Way> ways, AltTabShows altTab, const std::string& shot) {
    OpenFromTray();
    ASSERT_TRUE(FindPanel());
    for (Way way : ways) {
      const std::string when = WayName(way);
      window_ = Place(main_);
      // Over the main window's left edge: the pointer clicks it beside the
      // main window, where it shows no tip or hover of the main window's own
      // over the place looked at.
      const ktest::XTestInput::Rect cover{std::max(0, window_.x - 100), window_.y + 60, 200, 200};
      const int lookX = window_.x + 60, lookY = window_.y + 240;  // the page's empty foot
      const int awayX = cover.x + 20;
      ASSERT_LT(awayX, window_.x) << "the main window is too near the screen's edge";
      input_->MoveTo(awayX, lookY);
      const uint32_t mainPixel = input_->PixelAt(lookX, lookY);  // the page may still paint: said, not compared
      ASSERT_NE(mainPixel, 0xFF0000u);
      const ::Window other = look_->MakeWindow(cover.x, cover.y, cover.width, cover.height, 0xFF0000);
      if (!input_->WaitUntil([&] { return input_->PixelAt(lookX, lookY) == 0xFF0000u; }, kDesktopPatienceMs)) {
        Screenshot(shot + "-uncovered-" + std::to_string(static_cast<int>(way)));
        FAIL() << when << ": the other program's window does not cover the main window: it is at "
               << look_->StackIndex(other) << " in the stack, the main window at " << look_->StackIndex(main_)
               << ", its panel at " << look_->StackIndex(panel_) << "; the screen shows " << std::hex
               << input_->PixelAt(lookX, lookY) << std::dec << "; the active window is " << look_->ActiveWindow()
               << " (main window " << main_ << ", panel " << panel_ << ", the other " << other << "); the stack from the top: "
               << look_->StackText();
      }
      ClickAt(awayX, lookY);
      ASSERT_TRUE(input_->WaitUntil([&] { return look_->Focus() == other; }, kDesktopPatienceMs))
          << when << ": a click on the other program's window did not give it the keyboard";
      ASSERT_TRUE(ManagerDone());
      switch (way) {
        case Way::kClick:
          ClickAt(window_.x + 300, window_.y + 20);
          break;
        case Way::kManagersActivation:
          ActivateByTool();
          break;
        case Way::kAltTab:
          WatchFocus({other});
          ASSERT_TRUE(AltTab(altTab)) << when << ": the manager's Alt+Tab never held the keyboard";
          break;
        case Way::kSecondStart:
          ASSERT_NO_FATAL_FAILURE(StartAgain());
          break;
        case Way::kSecondStartHidden: {
          // The panel's close button hides the application (its windows leave
          // the screen), and the second start shows it again.
          panelAt_ = Place(panel_);
          const Point close = PanelButtons()[0];
          ClickAt(close.x, close.y);
          ASSERT_TRUE(input_->WaitUntil([&] { return !look_->Viewable(main_) && !look_->Viewable(panel_); },
                                        kDesktopPatienceMs))
              << when << ": the panel's close button left the application on the screen";
          ASSERT_TRUE(ManagerDone());
          ASSERT_NO_FATAL_FAILURE(StartAgain());
          ASSERT_TRUE(input_->WaitUntil([&] { return (main_ = FindWindow(64, &window_)) != 0; }, kDesktopPatienceMs))
              << when << ": the second start showed no main window";
          break;
        }
      }
      auto onTop = [&] {
        panel_ = look_->OwnedBy(main_, 300);
        const int otherAt = look_->StackIndex(other);
        const uint32_t shows = input_->PixelAt(lookX, lookY);
        return look_->StackIndex(main_) > otherAt && panel_ != 0 && look_->StackIndex(panel_) > otherAt &&
               shows != 0xFF0000u && shows != 0 && look_->ActiveWindow() == main_ && look_->Focus() == main_;
      };
      const bool cameUp = input_->WaitUntil(onTop, kDesktopPatienceMs);
      ASSERT_TRUE(ManagerDone());
      EXPECT_TRUE(cameUp && onTop()) << when << ": once the manager was done the main window is at "
                                     << look_->StackIndex(main_) << " in the stack, its panel at "
                                     << look_->StackIndex(panel_) << ", the other program's window at "
                                     << look_->StackIndex(other) << "; the screen shows " << std::hex
                                     << input_->PixelAt(lookX, lookY) << " where the main window showed " << mainPixel
                                     << std::dec << "; the active window is " << look_->ActiveWindow()
                                     << " and the keyboard at " << look_->Focus() << " (main window " << main_
                                     << ", panel " << panel_ << ", the other " << other
                                     << "); the stack from the top: " << look_->StackText();
      Screenshot(shot + "-" + std::to_string(static_cast<int>(way)));
      XDestroyWindow(look_->display(), other);
      XSync(look_->display(), False);
      if (HasFailure()) break;
    }
  }

  ktest::XvfbServer display_;
  ktest::TemporaryFolder folder_{"/tmp/kestrel-desktop-e2e-XXXXXX"};
  std::unique_ptr<XLook> look_;
  std::unique_ptr<ktest::XTestInput> input_;
  ktest::ChildProgram manager_, runApp_, trayer_;
  ktest::XTestInput::Rect icon_, window_, panelAt_, presetName_;
  unsigned long iconWindow_ = 0, main_ = 0, panel_ = 0;
  int appGroup_ = 0;  // the application's process group
  bool stalled_ = false;
  size_t tipsUsed_ = 0;  // the panel's buttons whose tips Painted() has shown
};

TEST_F(DesktopEndToEndTest, TheWindowsAreTheManagersAndThePanelIsWithinReach) {
  OpenFromTray();
  // The icon docked in the tray (not a window of its own) at the tray's icon size.
  EXPECT_NE(look_->TopOf(iconWindow_), iconWindow_) << "the icon is not docked in the tray";
  EXPECT_GE(icon_.width, 16) << "the icon docks " << icon_.width << " pixels wide";
  EXPECT_GE(icon_.height, 16);
  Screenshot("1-shown");

  // The main window and its panel are the manager's, not override-redirect.
  EXPECT_FALSE(look_->OverrideRedirect(main_)) << "the main window is outside the manager's reach";
  EXPECT_NE(look_->TopOf(main_), main_) << "the manager does not hold the main window";
  ASSERT_TRUE(FindPanel()) << "the status panel is not the main window's owned window";
  EXPECT_FALSE(look_->OverrideRedirect(panel_));
  // The task bar shows the main window alone: the panel shown beside it
  // without the focus is not marked as asking for attention.
  const unsigned long tasks = input_->FindByTitle("TaskPane");
  ASSERT_NE(tasks, 0u) << "icewm shows no task bar";
  EXPECT_TRUE(input_->WaitUntil(
      [&] { return !look_->HasState(panel_, "_NET_WM_STATE_DEMANDS_ATTENTION") && look_->TaskButtons(tasks) == 1; },
      kDesktopPatienceMs))
      << "the task bar shows " << look_->TaskButtons(tasks) << " buttons; the panel "
      << (look_->HasState(panel_, "_NET_WM_STATE_DEMANDS_ATTENTION") ? "asks" : "does not ask") << " for attention";

  // Behind the main window, the panel's buttons and its open arrow are in sight.
  for (Point p : PanelButtons()) {
    EXPECT_FALSE(InsideMain(p)) << "a panel button at " << p.x << "," << p.y << " lies under the main window";
    // The panel paints after the main window: wait for its face, not for time.
    EXPECT_TRUE(input_->WaitUntil([&] { return input_->PixelAt(p.x, p.y) != 0u; }, kDesktopPatienceMs))
        << "nothing shows at the panel button at " << p.x << "," << p.y;
  }

  // The volume wheel's value tip, shown while the wheel turns, is above the main window.
  const std::vector<unsigned long> popupsBefore = input_->ViewableTopLevels();
  const spots::Spot full = spots::WheelThumbAt(spots::kWheelFull);
  const int thumbX = window_.x + full.x, thumbY = window_.y + full.y;
  input_->MoveTo(thumbX, thumbY);
  input_->Press();
  const spots::Spot turned = spots::WheelThumbAt(spots::kWheelFull + 0.3);
  input_->MoveTo(window_.x + turned.x, window_.y + turned.y);
  unsigned long tip = 0;
  const bool tipShown = input_->WaitUntil(
      [&] {
        for (unsigned long w : input_->ViewableTopLevels()) {
          if (std::find(popupsBefore.begin(), popupsBefore.end(), w) == popupsBefore.end()) tip = w;
        }
        return tip != 0;
      },
      kDesktopPatienceMs);
  Screenshot("2-value-tip");
  EXPECT_TRUE(tipShown) << "no value tip showed while the wheel turned";
  if (tipShown) {
    EXPECT_GT(look_->StackIndex(tip), look_->StackIndex(main_)) << "the value tip is under the main window";
  }
  input_->Release();

  // Another program's window raised over the main window covers it.
  const ktest::XTestInput::Rect middle{window_.x + 200, window_.y + 100, 1, 1};
  const ::Window other = look_->MakeWindow(window_.x + 100, window_.y + 40, 400, 240, 0x00FF00);
  EXPECT_TRUE(input_->WaitUntil([&] { return input_->PixelAt(middle.x, middle.y) == 0x00FF00u; }, kDesktopPatienceMs))
      << "another program's window raised over the main window does not cover it";
  EXPECT_GT(look_->StackIndex(other), look_->StackIndex(main_));
  Screenshot("3-covered");
  XDestroyWindow(look_->display(), other);
  XSync(look_->display(), False);
  ASSERT_TRUE(input_->WaitUntil([&] { return input_->PixelAt(middle.x, middle.y) != 0x00FF00u; }, kDesktopPatienceMs));
}

TEST_F(DesktopEndToEndTest, ThePanelOpensWithItsArrowAndItsCloseButtonHidesTheApplication) {
  OpenFromTray();
  ASSERT_TRUE(FindPanel());
  const int closedTop = panelAt_.y;
  const Point arrow = PanelButtons()[3];
  ClickAt(arrow.x, arrow.y);
  // Slid out above the main window: its top well above where it was, all of it in sight.
  ASSERT_TRUE(input_->WaitUntil(
      [&] {
        panelAt_ = Place(panel_);
        window_ = Place(main_);
        return panelAt_.y + panelAt_.height <= window_.y + 40 && panelAt_.y < closedTop - 100;
      },
      kDesktopPatienceMs))
      << "the arrow did not open the panel";
  std::string why;
  EXPECT_TRUE(input_->WaitUntil([&] { return MainCutFromPanel(&why); }, kDesktopPatienceMs)) << why;
  Screenshot("7-panel-open");
  // Its close button hides the application: no window of it left on the screen, the icon stays.
  const Point close = PanelButtons()[0];
  ClickAt(close.x, close.y);
  EXPECT_TRUE(input_->WaitUntil([&] { return !look_->Viewable(main_) && !look_->Viewable(panel_); }, kDesktopPatienceMs))
      << "the panel's close button left the application on the screen";
  ktest::XTestInput::Rect icon;
  EXPECT_NE(FindWindow(0, &icon), 0u) << "the tray icon went with the window";
  Screenshot("8-closed");
}

// The caret in the equalizer's preset name box and a name typed; the
// application hidden by the panel's close button, then brought back by a
// double click on the tray icon: what is typed next goes on in the box.
// Read on the screen, each time once a panel button's tip has shown (the
// program paints what a key changed before it shows a tip): the name and
// the caret darken the box's inside, and each key typed darkens more.
TEST_F(DesktopEndToEndTest, TypingGoesOnInThePresetNameBoxAfterTheTraysRestore) {
  OpenFromTray();
  ASSERT_TRUE(FindPanel());
  ASSERT_NO_FATAL_FAILURE(OpenPresetNameBox());
  const long empty = PresetNameInk();
  ClickAt(presetName_.CentreX(), presetName_.CentreY());
  input_->Key(XK_m);
  input_->Key(XK_w);
  ASSERT_TRUE(Painted()) << "no tip showed";
  const long typed = PresetNameInk();
  ASSERT_GT(typed, empty + 20) << "typed \"mw\" into the name box, it shows " << typed << " dark pixels";
  const Point close = PanelButtons()[0];
  ClickAt(close.x, close.y);
  ASSERT_TRUE(input_->WaitUntil([&] { return !look_->Viewable(main_) && !look_->Viewable(panel_); }, kDesktopPatienceMs))
      << "the panel's close button left the application on the screen";
  ASSERT_TRUE(ManagerDone());
  ASSERT_TRUE(ShowFromTray(kDesktopPatienceMs)) << "the double clicks on the tray icon showed no main window";
  ASSERT_NO_FATAL_FAILURE(RestoredActive("after the tray's restore"));
  panelAt_ = Place(panel_);
  ASSERT_TRUE(Painted()) << "no tip showed after the restore";
  EXPECT_EQ(PresetNameInk(), typed) << "the name box after the restore: the name and the caret as they were";
  input_->Key(XK_m);
  ASSERT_TRUE(Painted()) << "no tip showed after the key";
  EXPECT_GT(PresetNameInk(), typed + 4) << "typed after the tray's restore, nothing showed in the name box";
  Screenshot("9-typed-after-restore");
}

// A name longer than the equalizer's preset name box (no ES_AUTOHSCROLL):
// the 26 letters typed, the box takes each that fits and shows them whole
// with the caret after them; the letters it holds are counted on the screen
// by BackSpaces, each of which changes the box until it is empty; Ctrl+Z
// brings them all back; the preset added with the "+" button is saved in
// the page's settings file under exactly those letters.
class PresetNameOnScreen {
 public:
  PresetNameOnScreen(ktest::XTestInput& input, const ktest::XTestInput::Rect& box) : input_(input), box_(box) {}
  std::vector<uint32_t> Pixels() {
    std::vector<uint32_t> pixels;
    input_.ReadScreen(box_, &pixels);
    return pixels;
  }
  static bool Dark(uint32_t p) { return (p & 0xFF) < 0x80; }
  // The longest run of dark pixels down column `x`.
  int Run(const std::vector<uint32_t>& pixels, int x) const {
    int longest = 0, run = 0;
    for (int y = 0; y < box_.height; ++y) {
      run = Dark(pixels[static_cast<size_t>(y * box_.width + x)]) ? run + 1 : 0;
      longest = std::max(longest, run);
    }
    return longest;
  }
  // The rightmost column with ink, -1 for none.
  int RightmostInk(const std::vector<uint32_t>& pixels) const {
    for (int x = box_.width - 1; x >= 0; --x) {
      if (Run(pixels, x) > 0) return x;
    }
    return -1;
  }
  // A caret ends the line: the rightmost ink is a column taller than any letter's.
  bool CaretEndsTheLine(const std::vector<uint32_t>& pixels, std::string* why) const {
    const int caret = RightmostInk(pixels);
    int tallestLetter = 0;
    for (int x = 0; x < caret; ++x) tallestLetter = std::max(tallestLetter, Run(pixels, x));
    *why = "the rightmost ink at " + std::to_string(caret) + " of " + std::to_string(box_.width) + " is " +
           std::to_string(caret < 0 ? 0 : Run(pixels, caret)) + " pixels tall, the tallest letter " +
           std::to_string(tallestLetter);
    return caret > 0 && Run(pixels, caret) > tallestLetter;
  }

 private:
  ktest::XTestInput& input_;
  ktest::XTestInput::Rect box_;
};

// The user presets' names in the page's settings file under `folder`, in order.
std::vector<std::string> SavedPresetNames(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(folder, error); !error && it != fs::recursive_directory_iterator();
       it.increment(error)) {
    std::string name = it->path().filename().string();
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    if (name != "kvicnfu.ini") continue;
    FILE* file = std::fopen(it->path().c_str(), "r");
    if (file == nullptr) continue;
    char line[512];
    while (std::fgets(line, sizeof line, file) != nullptr) {
      std::string text = line;
      while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
      if (text.rfind("EQITEMNAME", 0) == 0 && text.find("_Data") == std::string::npos && text.find('=') != std::string::npos) {
        names.push_back(text.substr(text.find('=') + 1));
      }
    }
    std::fclose(file);
  }
  return names;
}

TEST_F(DesktopEndToEndTest, ANameLongerThanThePresetBoxIsRefusedAtItsWidthAndSavedAsShown) {
  OpenFromTray();
  ASSERT_TRUE(FindPanel());
  ASSERT_NO_FATAL_FAILURE(OpenPresetNameBox());
  const ktest::XTestInput::Rect box = presetName_;
  PresetNameOnScreen name(*input_, box);
  auto ink = [&](const std::vector<uint32_t>& pixels) {
    return std::count_if(pixels.begin(), pixels.end(), &PresetNameOnScreen::Dark);
  };
  const long unfocused = ink(name.Pixels());
  ClickAt(box.CentreX(), box.CentreY());
  // Focused and empty: the caret alone.
  std::string why;
  int emptyCaret = -1;
  long emptyInk = 0;
  ASSERT_TRUE(input_->WaitUntil(
      [&] {
        const std::vector<uint32_t> pixels = name.Pixels();
        emptyCaret = name.RightmostInk(pixels);
        emptyInk = ink(pixels);
        return emptyInk > unfocused && name.CaretEndsTheLine(pixels, &why);
      },
      kDesktopPatienceMs))
      << "no caret showed in the name box after the click: " << why;
  const std::string alphabet = "abcdefghijklmnopqrstuvwxyz";
  ASSERT_TRUE(input_->Type(alphabet));
  ASSERT_TRUE(Painted()) << "no tip showed";
  const std::vector<uint32_t> full = name.Pixels();
  Screenshot("10-long-name-typed");
  EXPECT_TRUE(name.CaretEndsTheLine(full, &why)) << "typed the 26 letters, no caret after the last one shown: " << why;

  // Counted by BackSpaces: each takes one letter off the screen, the caret
  // going left with it, until the caret is where it stood in the empty box.
  // A picture is judged once it shows a caret ending the line (not one the
  // program is still painting).
  int held = 0;
  for (int caret = name.RightmostInk(full); caret > emptyCaret && held <= static_cast<int>(alphabet.size()); ++held) {
    input_->Key(XK_BackSpace);
    const int was = caret;
    ASSERT_TRUE(input_->WaitUntil(
        [&] {
          const std::vector<uint32_t> pixels = name.Pixels();
          caret = name.RightmostInk(pixels);
          return caret < was && name.CaretEndsTheLine(pixels, &why);
        },
        kDesktopPatienceMs))
        << "BackSpace " << held + 1 << " took no letter off the box: " << why;
  }
  EXPECT_GT(held, 3) << "the box held too few letters to tell anything";
  EXPECT_LT(held, static_cast<int>(alphabet.size())) << "the box took all 26 letters, more than it shows";
  input_->Key(XK_z, ktest::XTestInput::kControl);
  EXPECT_TRUE(input_->WaitUntil([&] { return name.Pixels() == full; }, kDesktopPatienceMs))
      << "Ctrl+Z did not bring the name back as it showed";

  ClickAt(window_.x + spots::kPresetAddButton.x, window_.y + spots::kPresetAddButton.y);
  std::vector<std::string> saved;
  EXPECT_TRUE(input_->WaitUntil([&] { return !(saved = SavedPresetNames(folder_.Path())).empty(); }, kDesktopPatienceMs))
      << "no preset was saved after the add button's click";
  // The page empties the box once the preset is added: the screenshot shows the page after it.
  EXPECT_TRUE(input_->WaitUntil([&] { return ink(name.Pixels()) <= emptyInk; }, kDesktopPatienceMs))
      << "the name box kept the name after the preset was added";
  Screenshot("11-long-name-added");
  ASSERT_EQ(saved.size(), 1u);
  // The letters in order, less those refused (a narrow one may fit after a wide one did not).
  size_t k = 0;
  for (char c : alphabet) k += k < saved[0].size() && saved[0][k] == c;
  EXPECT_EQ(k, saved[0].size()) << saved[0] << " is not the letters typed, in order";
  EXPECT_EQ(saved[0].rfind("abcd", 0), 0u) << saved[0];
  EXPECT_EQ(static_cast<int>(saved[0].size()), held)
      << "the preset is saved as \"" << saved[0] << "\", the box showed " << held << " letters";
}

// Typed on a German keyboard (its keys put in place on the display and read
// back before they are pressed): "Grüße" in the preset name box,
// and the preset the "+" button adds is saved under that name in the code
// page's bytes.
TEST_F(DesktopEndToEndTest, ANameTypedOnAGermanKeyboardIsSavedInTheCodePagesBytes) {
  constexpr unsigned kShift = 50, kG = 42, kR = 27, kE = 26, kUUmlaut = 34, kSharpS = 20;
  OpenFromTray();
  ASSERT_TRUE(FindPanel());
  ASSERT_NO_FATAL_FAILURE(OpenPresetNameBox());
  PresetNameOnScreen name(*input_, presetName_);
  ClickAt(presetName_.CentreX(), presetName_.CentreY());
  std::string why;
  ASSERT_TRUE(input_->WaitUntil([&] { return name.CaretEndsTheLine(name.Pixels(), &why); }, kDesktopPatienceMs))
      << "no caret showed in the name box after the click: " << why;
  const long emptyInk = PresetNameInk();
  ASSERT_TRUE(input_->MapKey(kUUmlaut, {XK_udiaeresis, XK_Udiaeresis})) << "the display kept its own key right of P";
  ASSERT_TRUE(input_->MapKey(kSharpS, {XK_ssharp, XK_question})) << "the display kept its own key right of 0";
  input_->KeycodeDown(kShift);
  input_->KeycodeDown(kG);
  input_->KeycodeUp(kG);
  input_->KeycodeUp(kShift);
  for (const unsigned key : {kR, kUUmlaut, kSharpS, kE}) {
    input_->KeycodeDown(key);
    input_->KeycodeUp(key);
  }
  // Five letters on the screen, the caret after them.
  ASSERT_TRUE(input_->WaitUntil(
      [&] {
        return PresetNameInk() > emptyInk + 40 && name.CaretEndsTheLine(name.Pixels(), &why);
      },
      kDesktopPatienceMs))
      << "the name typed shows no letters with the caret after them: " << why;
  Screenshot("16-german-name-typed");
  ClickAt(window_.x + spots::kPresetAddButton.x, window_.y + spots::kPresetAddButton.y);
  std::vector<std::string> saved;
  EXPECT_TRUE(input_->WaitUntil([&] { return !(saved = SavedPresetNames(folder_.Path())).empty(); }, kDesktopPatienceMs))
      << "no preset was saved after the add button's click";
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0], "Gr\xFC\xDF" "e") << "saved as the bytes of \"" << saved[0] << "\"";
}

TEST_F(DesktopEndToEndTest, MinimiseAndRestoreThroughTheManagerBringBothWindowsBackWhole) {
  OpenFromTray();
  ASSERT_TRUE(FindPanel());
  // The window brought up from the tray is the manager's active one and has the keyboard.
  ASSERT_TRUE(input_->WaitUntil([&] { return look_->ActiveWindow() == main_ && look_->Focus() == main_; }, kDesktopPatienceMs))
      << "the main window shown from the tray did not get the manager's focus";
  const ktest::XTestInput::Rect mainBefore = window_, panelBefore = panelAt_;
  // Active and painted: the application has painted all it had to (two
  // looks alike would not say so while it paints in steps), and the tip
  // that said so is gone again.
  auto sortedTops = [&] {
    std::vector<unsigned long> tops = input_->ViewableTopLevels();
    std::sort(tops.begin(), tops.end());
    return tops;
  };
  const std::vector<unsigned long> topsBefore = sortedTops();
  ASSERT_TRUE(Painted()) << "the application never came to paint all";
  ASSERT_TRUE(input_->WaitUntil([&] { return sortedTops() == topsBefore; }, kDesktopPatienceMs)) << "the tip stayed";
  // The button the tip showed over is as it was again: the two windows show
  // the same for a look.
  const ktest::XTestInput::Rect both{panelAt_.x, panelAt_.y, panelAt_.width, window_.y + window_.height - panelAt_.y};
  std::vector<uint32_t> settled = Pixels(both);
  ASSERT_TRUE(input_->WaitUntil(
      [&] {
        std::vector<uint32_t> now = Pixels(both);
        const bool same = now == settled;
        settled.swap(now);
        return same;
      },
      kDesktopPatienceMs));
  const std::vector<uint32_t> mainPixels = Pixels(mainBefore);
  const std::vector<uint32_t> panelButtons = Pixels({panelBefore.x + panelBefore.width - 110, panelBefore.y,
                                                     110, panelBefore.height});
  Screenshot("4-before-minimise");
  // The manager's minimise key.
  input_->Key(XK_F9, ktest::XTestInput::kAlt);
  ASSERT_TRUE(input_->WaitUntil([&] { return !look_->Viewable(main_) && !look_->Viewable(panel_); }, kDesktopPatienceMs))
      << "the manager's minimise left the main window or its panel on the screen";
  Screenshot("4-minimised");
  // The task bar's button brings it back where it was, whole, its panel in place.
  const unsigned long tasks = input_->FindByTitle("TaskPane");
  ASSERT_NE(tasks, 0u) << "icewm shows no task bar";
  int buttonX = 0, buttonY = 0;
  ASSERT_TRUE(look_->TaskButtonOf(main_, tasks, &buttonX, &buttonY)) << "no task bar button of the main window";
  ClickAt(buttonX, buttonY);
  ASSERT_TRUE(input_->WaitUntil([&] { return (main_ = FindWindow(64, &window_)) != 0; }, kDesktopPatienceMs))
      << "the task bar did not restore the main window";
  ASSERT_TRUE(FindPanel()) << "the status panel did not come back with the main window";
  EXPECT_EQ(window_.x, mainBefore.x);
  EXPECT_EQ(window_.y, mainBefore.y);
  EXPECT_EQ(panelAt_.x, panelBefore.x);
  EXPECT_EQ(panelAt_.y, panelBefore.y);
  // Back whole: all but its page exactly as it was (the frame, the wheel,
  // MUTE, the modes, the tabs), the page (whose controls may still have been
  // painting when it was looked at) with no part unpainted, and (below) no
  // panel over it.
  const ktest::XTestInput::Rect page{24, 50, 446, 240};  // in the main window
  auto inPage = [&](int x, int y) {
    return x >= page.x && x < page.x + page.width && y >= page.y && y < page.y + page.height;
  };
  int differ = 0, unpainted = 0;
  EXPECT_TRUE(input_->WaitUntil(
      [&] {
        const std::vector<uint32_t> now = Pixels(mainBefore);
        differ = 0;
        for (size_t i = 0; i < now.size() && i < mainPixels.size(); ++i) {
          differ += now[i] != mainPixels[i] && !inPage(static_cast<int>(i) % mainBefore.width,
                                                       static_cast<int>(i) / mainBefore.width);
        }
        unpainted = UnpaintedRows(now, mainBefore.width, [](int, int) { return true; });
        return differ == 0 && unpainted == 0 && now.size() == mainPixels.size();
      },
      kDesktopPatienceMs))
      << "the main window came back other than it was: " << differ << " pixels beside its page differ, " << unpainted
      << " rows unpainted";
  EXPECT_TRUE(input_->WaitUntil(
      [&] {
        return Pixels({panelBefore.x + panelBefore.width - 110, panelBefore.y, 110, panelBefore.height}) == panelButtons;
      },
      kDesktopPatienceMs))
      << "the panel's buttons came back other than they were";
  std::string why;
  EXPECT_TRUE(input_->WaitUntil([&] { return MainCutFromPanel(&why); }, kDesktopPatienceMs)) << why;
  Screenshot("5-restored");

  // A drag on the main window's body moves it by exactly the drag, the panel
  // along: the program's move loop follows the pointer on the screen, though
  // the screen shows each step of it late.
  const int dx = 60, dy = 40;
  const ktest::XTestInput::Rect mainFrom = window_, panelFrom = panelAt_;
  input_->Drag(mainFrom.x + 300, mainFrom.y + 20, mainFrom.x + 300 + dx, mainFrom.y + 20 + dy);
  EXPECT_TRUE(input_->WaitUntil(
      [&] {
        window_ = Place(main_);
        panelAt_ = Place(panel_);
        return window_.x == mainFrom.x + dx && window_.y == mainFrom.y + dy && panelAt_.x == panelFrom.x + dx &&
               panelAt_.y == panelFrom.y + dy;
      },
      kDesktopPatienceMs))
      << "dragged by " << dx << "," << dy << ", the main window is at " << window_.x << "," << window_.y
      << " and its panel at " << panelAt_.x << "," << panelAt_.y << " (from " << mainFrom.x << "," << mainFrom.y
      << " and " << panelFrom.x << "," << panelFrom.y << ")";
  Screenshot("6-dragged");
}

TEST_F(DesktopEndToEndTest, EscInDspInfoClosesDspInfoOnly) {
  OpenFromTray();
  ASSERT_TRUE(FindPanel());
  const std::vector<::Window> shown = look_->ProgramWindows(100);
  // The window of the program that was not there in `was`; 0 while none.
  auto opened = [&](const std::vector<::Window>& was) -> ::Window {
    for (::Window w : look_->ProgramWindows(100)) {
      if (std::find(was.begin(), was.end(), w) == was.end()) return w;
    }
    return 0;
  };
  const Point information = PanelButtons()[2];
  ClickAt(information.x, information.y);
  ::Window about = 0;
  ASSERT_TRUE(input_->WaitUntil([&] { return (about = opened(shown)) != 0; }, kDesktopPatienceMs))
      << "the panel's information button opened no About box";
  const ktest::XTestInput::Rect aboutAt = Place(about);
  // "Dsp Info" painted on the box: its face is the skin's button, not the box's picture under it.
  const int dspInfoX = aboutAt.x + spots::kDspInfo.x, dspInfoY = aboutAt.y + spots::kDspInfo.y;
  ASSERT_TRUE(input_->WaitUntil([&] { return input_->PixelAt(dspInfoX, dspInfoY) != 0u; }, kDesktopPatienceMs));
  Screenshot("13-about");
  // The box left of the button, which the pointer leaves as it was.
  const ktest::XTestInput::Rect aboutLeft{aboutAt.x, aboutAt.y, spots::kDspInfo.x - 40 - 4, aboutAt.height};
  const std::vector<uint32_t> aboutPixels = Pixels(aboutLeft);
  std::vector<::Window> withAbout = shown;
  withAbout.push_back(about);
  ClickAt(dspInfoX, dspInfoY);
  ::Window dspInfo = 0;
  ASSERT_TRUE(input_->WaitUntil([&] { return (dspInfo = opened(withAbout)) != 0; }, kDesktopPatienceMs))
      << "\"Dsp Info\" opened nothing";
  // Shown on top, it has the keyboard.
  ASSERT_TRUE(input_->WaitUntil([&] { return look_->Focus() == dspInfo; }, kDesktopPatienceMs))
      << "\"Dsp Info\" shown does not have the keyboard; it is at " << look_->Focus();
  Screenshot("14-dsp-info");
  input_->Key(XK_Escape);
  EXPECT_TRUE(input_->WaitUntil([&] { return !look_->Viewable(dspInfo); }, kDesktopPatienceMs))
      << "Esc left \"Dsp Info\" on the screen";
  // The About box stays, the keyboard back with it, painted again where "Dsp Info" was.
  EXPECT_TRUE(input_->WaitUntil([&] { return look_->Viewable(about) && look_->Focus() == about; }, kDesktopPatienceMs))
      << "after Esc in \"Dsp Info\" the About box is " << (look_->Viewable(about) ? "shown" : "gone")
      << " and the keyboard at " << look_->Focus();
  EXPECT_TRUE(input_->WaitUntil([&] { return Pixels(aboutLeft) == aboutPixels; }, kDesktopPatienceMs))
      << "the About box is not shown again as it was under \"Dsp Info\"";
  Screenshot("15-dsp-info-closed");
  // Esc again closes the About box, and nothing else.
  input_->Key(XK_Escape);
  auto sorted = [](std::vector<::Window> windows) {
    std::sort(windows.begin(), windows.end());
    return windows;
  };
  EXPECT_TRUE(input_->WaitUntil([&] { return sorted(look_->ProgramWindows(100)) == sorted(shown); }, kDesktopPatienceMs))
      << "the second Esc left " << look_->ProgramWindows(100).size() << " windows, " << shown.size() << " before";
}

TEST_F(DesktopEndToEndTest, SpaceInTheInformationBoxClosesItAndOpensNoOther) {
  OpenFromTray();
  const int shown = look_->ShownWindows(100);
  ClickAt(window_.x + 218, window_.y + 78);  // the "⚠" beside System input
  ASSERT_TRUE(input_->WaitUntil([&] { return look_->ShownWindows(100) == shown + 1; }, kDesktopPatienceMs))
      << "the information box did not open";
  Screenshot("9-information-box");
  input_->Key(XK_space);
  int most = shown + 1;
  EXPECT_TRUE(input_->WaitUntil(
      [&] {
        const int now = look_->ShownWindows(100);
        most = std::max(most, now);
        return now == shown;
      },
      kDesktopPatienceMs))
      << "Space left " << look_->ShownWindows(100) - shown << " information boxes";
  EXPECT_EQ(most, shown + 1) << "Space opened another information box";
}

TEST_F(DesktopEndToEndTest, AListChosenOnTheMainPageLeavesNothingOnTheMixerPage) {
  OpenFromTray();
  ASSERT_TRUE(FindPanel());
  const ktest::XTestInput::Rect page{window_.x + 30, window_.y + 60, 430, 190};
  // A page is compared once the application has painted all it had to: a
  // page shows in steps (the first, and Mixer's, take a while), and two
  // looks alike are no sign that it is whole.
  auto shown = [&](const char* what) {
    EXPECT_TRUE(Painted()) << "the application never came to paint all after " << what;
    return Pixels(page);
  };
  // The Mixer page as it shows with no list used.
  const std::vector<uint32_t> mainPage = shown("its first show");
  ClickAt(window_.x + 157, window_.y + 331);
  const std::vector<uint32_t> mixer = shown("the Mixer tab");
  Screenshot("10-mixer");
  ASSERT_TRUE(mixer != mainPage) << "Mixer did not open";
  // Main, its sample-rate list chosen (the rate it has), then Mixer again.
  ClickAt(window_.x + 75, window_.y + 331);
  const std::vector<uint32_t> mainAgain = shown("the Main tab");
  Screenshot("11-main");
  ASSERT_TRUE(mainAgain == mainPage) << "Main did not show the main page again: " << Differences(page, mainPage);
  const std::vector<unsigned long> before = input_->ViewableTopLevels();
  ktest::XTestInput::Rect list;
  ClickAt(window_.x + 218, window_.y + 110);
  ASSERT_TRUE(input_->WaitUntil(
      [&] {
        for (unsigned long w : input_->ViewableTopLevels()) {
          if (std::find(before.begin(), before.end(), w) == before.end() && input_->RootRect(w, &list) &&
              list.width > 100) {
            return true;
          }
        }
        return false;
      },
      kDesktopPatienceMs))
      << "the sample-rate list did not drop down";
  ClickAt(list.CentreX(), list.y + list.height * 3 / 4);
  ASSERT_TRUE(input_->WaitUntil([&] { return !input_->PointerGrabbed(); }, kDesktopPatienceMs));
  ClickAt(window_.x + 157, window_.y + 331);
  const std::vector<uint32_t> mixerAfter = shown("the Mixer tab after the list");
  Screenshot("12-mixer-after-list");
  EXPECT_TRUE(mixerAfter == mixer) << "the Mixer page after a list was chosen differs from the page without it: "
                                   << Differences(page, mixer);
}

TEST_F(DesktopEndToEndTest, ADialogOverItsOwnerStaysOnTheScreenAndActive) {
  ADialogOverItsOwnerStaysOnTheScreenAndActive("16-about-in-corner");
}

// icewm gives the focus back to the panel the box was opened from.
TEST_F(DesktopEndToEndTest, TypingGoesOnInThePresetNameBoxAfterTheAboutBox) {
  TypingGoesOnAfterTheAboutBox("38-icewm-typed-after-about");
}

// The main window covered by another program's window comes to the top
// with the keyboard however a person brings it back.
TEST_F(DesktopEndToEndTest, TheMainWindowBroughtBackComesToTheTop) {
  TheMainWindowComesToTheTop({Way::kClick, Way::kManagersActivation, Way::kAltTab, Way::kSecondStart,
                              Way::kSecondStartHidden},
                             AltTabShows::kList, "34-icewm-to-the-top");
}

// The same desktop under a second window manager, openbox, with trayer's
// tray: it grabs the keyboard for its Alt+Tab and takes the Alt release,
// lists every window its type and states leave in, focuses what a restore
// brings back as it pleases, and tells a window of its place more than once.
class OpenboxDesktopTest : public DesktopEndToEndTest {
 protected:
  const char* ManagerPath() const override { return "/usr/bin/openbox"; }
  bool ManagerReady() override { return CheckWindowUp(); }
  bool StartTray() override { return StartTrayer(); }
  void SetUp() override {
    if (access("/usr/bin/trayer", X_OK) != 0) GTEST_SKIP() << "trayer is not installed (scripts/bootstrap installs it)";
    DesktopEndToEndTest::SetUp();
  }
};

// After the manager's Alt+Tab the application is still one entry: the
// main window keeps the focus, the panel is not a window of its own in the
// list. Alt pressed in the main window and released while a grab holds
// the keyboard (as the manager's Alt+Tab and its window menu take it) is
// up once the focus is back: Esc closes the information box.
TEST_F(OpenboxDesktopTest, AltTabLeavesOneEntryAndNoKeyHeld) {
  OpenFromTray();
  ASSERT_TRUE(FindPanel());
  const Point body{window_.x + 300, window_.y + 20};
  ClickAt(body.x, body.y);
  ASSERT_TRUE(input_->WaitUntil([&] { return look_->Focus() == main_; }, kDesktopPatienceMs))
      << "a click on the main window did not give it the keyboard";
  WatchFocus({main_, panel_});
  // openbox lists the one window too: Alt is held until its list is up, as
  // a release before its grab would leave the list open with the keyboard.
  ASSERT_TRUE(AltTab(AltTabShows::kList)) << "the manager's Alt+Tab showed no list";
  ASSERT_TRUE(GrabEnded()) << "the manager's Alt+Tab never let the keyboard go";
  ASSERT_TRUE(ManagerDone());
  Screenshot("20-openbox-alt-tab");
  EXPECT_EQ(look_->Focus(), main_) << "Alt+Tab from the main window went to "
                                   << (look_->Focus() == panel_ ? "the status panel" : "another window");
  ClickAt(body.x, body.y);
  ASSERT_TRUE(input_->WaitUntil([&] { return look_->Focus() == main_; }, kDesktopPatienceMs));
  // Alt held in the main window, its release taken by a grab.
  input_->KeyDown(XK_Alt_L);
  input_->Sync();
  // The manager may hold the keyboard a moment itself on Alt's press: the
  // grab is taken once it lets go.
  ASSERT_TRUE(input_->WaitUntil(
      [&] {
        return XGrabKeyboard(look_->display(), DefaultRootWindow(look_->display()), False, GrabModeAsync,
                             GrabModeAsync, CurrentTime) == GrabSuccess;
      },
      kDesktopPatienceMs))
      << "the keyboard stayed grabbed by another client";
  XSync(look_->display(), False);
  input_->KeyUp(XK_Alt_L);
  input_->Sync();
  XUngrabKeyboard(look_->display(), CurrentTime);
  XSync(look_->display(), False);
  ClickAt(body.x, body.y);
  const int shown = look_->ShownWindows(100);
  ClickAt(window_.x + 218, window_.y + 78);  // the "⚠" beside System input
  ::Window box = 0;
  ASSERT_TRUE(input_->WaitUntil(
      [&] {
        for (::Window w : look_->ProgramWindows(100)) {
          if (w != main_ && w != panel_) box = w;
        }
        return box != 0 && look_->ShownWindows(100) == shown + 1 && look_->Focus() == box;
      },
      kDesktopPatienceMs))
      << "the information box did not open with the keyboard";
  input_->Key(XK_Escape);
  EXPECT_TRUE(input_->WaitUntil([&] { return !look_->Viewable(box); }, kDesktopPatienceMs))
      << "Esc left the information box open after Alt was released during a grab";
  Screenshot("21-openbox-esc");
}

TEST_F(OpenboxDesktopTest, AboutFromTheTrayComesBackByAltTab) {
  AboutFromTheTrayComesBackByAltTab("27-openbox-about-alt-tab", true);
}
TEST_F(OpenboxDesktopTest, ADialogOverItsOwnerStaysOnTheScreenAndActive) {
  ADialogOverItsOwnerStaysOnTheScreenAndActive("28-openbox-about-in-corner");
}

// Minimised and restored by a person's tool through the manager (xdotool
// windowminimize; wmctrl -a, xdotool windowactivate: EWMH's activation as a
// pager asks it), three times: each restore leaves the main window
// active with the keyboard once the manager is done, its panel back beside it.
TEST_F(OpenboxDesktopTest, RestoredMainWindowIsTheActiveOne) { RestoreThreeTimes("22-openbox-restored"); }
TEST_F(OpenboxDesktopTest, TheMainWindowBroughtBackComesToTheTop) {
  TheMainWindowComesToTheTop({Way::kClick, Way::kManagersActivation, Way::kAltTab, Way::kSecondStart,
                              Way::kSecondStartHidden},
                             AltTabShows::kList, "35-openbox-to-the-top");
}

// The panel's arrow clicked again and again: the panel slides out and back
// each time, and the main window stays where it is.
TEST_F(OpenboxDesktopTest, ThePanelSlidesAndTheMainWindowStays) {
  OpenFromTray();
  ASSERT_TRUE(FindPanel());
  const ktest::XTestInput::Rect mainAt = Place(main_), closed = panelAt_;
  const int openTop = closed.y - spots::kPanelExpand;
  for (int click = 1; click <= 12; ++click) {
    const Point arrow = PanelButtons()[3];
    ClickAt(arrow.x, arrow.y);
    const int wanted = click % 2 == 1 ? openTop : closed.y;
    EXPECT_TRUE(input_->WaitUntil(
        [&] {
          panelAt_ = Place(panel_);
          return panelAt_.y == wanted;
        },
        kDesktopPatienceMs))
        << "click " << click << ": the panel is at " << panelAt_.y << ", not " << wanted;
    window_ = Place(main_);
    EXPECT_EQ(window_.x, mainAt.x) << "click " << click;
    EXPECT_EQ(window_.y, mainAt.y) << "click " << click;
    if (HasFailure()) break;
  }
  Screenshot("23-openbox-slides");
}

// A third desktop: jwm, with its own tray and task bar as a person set it
// up (the task list at the screen's foot on the left, the tray, a clock;
// click to focus), focuses the owned window a restore brings back last.
class JwmDesktopTest : public DesktopEndToEndTest {
 protected:
  const char* ManagerPath() const override { return "/usr/bin/jwm"; }
  bool ManagerReady() override { return TrayUp(); }
  bool WriteManagerSettings(const std::string& home, std::vector<std::string>* /*environment*/) override {
    return WriteFile(home + "/.jwmrc",
                     "<JWM><Tray x=\"0\" y=\"-1\" height=\"30\" autohide=\"off\"><TaskList maxwidth=\"256\"/>"
                     "<Dock/><Clock format=\"%H:%M\"/></Tray><FocusModel>click</FocusModel>"
                     "<Desktops width=\"1\" height=\"1\"/><Key mask=\"A\" key=\"Tab\">nextstacked</Key></JWM>\n");
  }
  // The centre of the task list's first button: the list is the first item
  // of jwm's tray (the dock window along the screen's foot), its buttons at
  // most 256 wide.
  Point FirstTaskButton() {
    Display* d = look_->display();
    const ::Atom type = XInternAtom(d, "_NET_WM_WINDOW_TYPE", False);
    const long dock = static_cast<long>(XInternAtom(d, "_NET_WM_WINDOW_TYPE_DOCK", False));
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    Point button{-1, -1};
    if (XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count)) {
      for (unsigned i = 0; i < count; ++i) {
        const ktest::XTestInput::Rect at = Place(children[i]);
        if (look_->Viewable(children[i]) && ReadProperty32(d, children[i], type, XA_ATOM, 1) == std::vector<long>{dock} &&
            at.width > at.height) {
          button = {at.x + 64, at.y + at.height / 2};
        }
      }
      if (children != nullptr) XFree(children);
    }
    return button;
  }
};

TEST_F(JwmDesktopTest, RestoredMainWindowIsTheActiveOne) { RestoreThreeTimes("24-jwm-restored"); }
TEST_F(JwmDesktopTest, MainWindowRestoredFromTheTrayIsTheActiveOne) {
  RestoreThreeTimes("25-jwm-restored-from-tray", true);
}
TEST_F(JwmDesktopTest, AboutFromTheTrayComesBackByAltTab) { AboutFromTheTrayComesBackByAltTab("26-jwm-about-alt-tab", false); }
// jwm's Alt+Tab raises no program's window: it is left out.
TEST_F(JwmDesktopTest, TheMainWindowBroughtBackComesToTheTop) {
  TheMainWindowComesToTheTop({Way::kClick, Way::kManagersActivation, Way::kSecondStart, Way::kSecondStartHidden},
                             AltTabShows::kNothing,
                             "36-jwm-to-the-top");
}

// The task bar's button of the active main window minimises it, its panel
// with it, and brings both back, the main window active with the keyboard;
// four times, each other round brought back by a double click on the tray
// icon instead, after which the button must minimise at the first click as
// well. A person clicks the main window first, which the manager raises with
// the panel it owns.
TEST_F(JwmDesktopTest, TheTaskButtonMinimisesTheActiveMainWindowAndRestoresIt) {
  OpenFromTray();
  ASSERT_TRUE(FindPanel());
  const Point button = FirstTaskButton();
  ASSERT_GE(button.x, 0) << "jwm shows no tray";
  for (int round = 1; round <= 4; ++round) {
    const std::string when = "round " + std::to_string(round);
    ClickAt(window_.x + 300, window_.y + 20);
    ASSERT_TRUE(input_->WaitUntil([&] { return look_->ActiveWindow() == main_ && look_->Focus() == main_; },
                                  kDesktopPatienceMs))
        << when << ": a click on the main window did not make it the active one";
    ASSERT_TRUE(ManagerDone());
    // The screen's stack says so once all is done: a click comes once the screen has settled.
    PanelBehind(when);
    ClickAt(button.x, button.y);
    const ::Window panel = panel_;
    XWindowAttributes gone;
    EXPECT_TRUE(input_->WaitUntil(
        [&] {
          return ManagersState() == IconicState && !look_->Viewable(main_) &&
                 !XGetWindowAttributes(look_->display(), panel, &gone);
        },
        kDesktopPatienceMs))
        << when << ": the task bar's button left the main window "
        << (ManagersState() == IconicState ? "minimised" : "as it was") << ", the active window "
        << look_->ActiveWindow() << " (main window " << main_ << ", panel " << panel_ << ")";
    Screenshot("29-jwm-task-button-minimised");
    if (HasFailure()) break;
    ASSERT_TRUE(ManagerDone());
    if (round % 2 == 1) {
      RestoreFromTray();
    } else {
      ClickAt(button.x, button.y);
    }
    ASSERT_NO_FATAL_FAILURE(RestoredActive(when));
    if (HasFailure()) break;
    panelAt_ = Place(panel_);
    window_ = Place(main_);
  }
  Screenshot("29-jwm-task-button-restored");
}

// A busy machine: the minimise and the restore (by a person's tool, by the
// task bar's button) done by jwm while the application stalls; the program
// reads the manager's notices late, all at once.
TEST_F(JwmDesktopTest, MinimisedAndRestoredByAToolWhileTheApplicationStalls) {
  MinimisedAndRestoredWhileStalled("32-jwm-stalled-tool", [&] { ActivateByTool(); });
}
TEST_F(JwmDesktopTest, MinimisedAndRestoredByTheTaskButtonWhileTheApplicationStalls) {
  const Point button = FirstTaskButton();
  ASSERT_GE(button.x, 0) << "jwm shows no tray";
  MinimisedAndRestoredWhileStalled("33-jwm-stalled-task-button", [&] { ClickAt(button.x, button.y); });
}

// A fifth desktop: marco, MATE's manager, with trayer's tray. It
// composites, as a person's marco does (the screen is read all the same),
// reads its settings through GSettings (its defaults here, kept in memory:
// click to focus, Alt+Tab's list), and gives the focus back to the window it
// focused last when one goes, of its own accord.
class MarcoDesktopTest : public DesktopEndToEndTest {
 protected:
  const char* ManagerPath() const override { return "/usr/bin/marco"; }
  bool ManagerReady() override { return CheckWindowUp(); }
  bool StartTray() override { return StartTrayer(); }
  bool WriteManagerSettings(const std::string& /*home*/, std::vector<std::string>* environment) override {
    // No settings service of a session here, and no accessibility bus.
    environment->push_back("GSETTINGS_BACKEND=memory");
    environment->push_back("NO_AT_BRIDGE=1");
    return true;
  }
  void SetUp() override {
    if (access("/usr/bin/trayer", X_OK) != 0) GTEST_SKIP() << "trayer is not installed (scripts/bootstrap installs it)";
    DesktopEndToEndTest::SetUp();
  }
};

// marco focuses the panel too, and fades the box in and out.
TEST_F(MarcoDesktopTest, TypingGoesOnInThePresetNameBoxAfterTheAboutBox) {
  TypingGoesOnAfterTheAboutBox("39-marco-typed-after-about");
}
TEST_F(MarcoDesktopTest, RestoredMainWindowIsTheActiveOne) { RestoreThreeTimes("40-marco-restored"); }
TEST_F(MarcoDesktopTest, MainWindowRestoredFromTheTrayIsTheActiveOne) {
  RestoreThreeTimes("41-marco-restored-from-tray", true);
}
TEST_F(MarcoDesktopTest, AboutFromTheTrayComesBackByAltTab) {
  AboutFromTheTrayComesBackByAltTab("42-marco-about-alt-tab", true);
}
TEST_F(MarcoDesktopTest, ADialogOverItsOwnerStaysOnTheScreenAndActive) {
  ADialogOverItsOwnerStaysOnTheScreenAndActive("43-marco-about-in-corner");
}
TEST_F(MarcoDesktopTest, TheMainWindowBroughtBackComesToTheTop) {
  TheMainWindowComesToTheTop({Way::kClick, Way::kManagersActivation, Way::kAltTab, Way::kSecondStart,
                              Way::kSecondStartHidden},
                             AltTabShows::kList, "44-marco-to-the-top");
}

// A fourth desktop for the minimise alone: fluxbox, with the tray of its
// tool bar, restores a minimised window it is asked to activate.
class FluxboxDesktopTest : public DesktopEndToEndTest {
 protected:
  const char* ManagerPath() const override { return "/usr/bin/fluxbox"; }
  bool ManagerReady() override { return TrayUp(); }
  // Its style's wallpaper is set by a program of its own, which, finding no
  // wallpaper setter here, opens a message box of its own in the screen's
  // middle some time later: a program that sets nothing and says nothing
  // stands in for it.
  bool WriteManagerSettings(const std::string& home, std::vector<std::string>* environment) override {
    const std::string bin = home + "/bin";
    const char* path = std::getenv("PATH");
    environment->push_back("PATH=" + bin + ":" + (path != nullptr ? path : "/usr/bin:/bin"));
    return fs::create_directory(bin) && WriteFile(bin + "/fbsetbg", "#!/bin/sh\nexit 0\n") &&
           chmod((bin + "/fbsetbg").c_str(), 0755) == 0;
  }
  // fluxbox answers no frame-extents request, and a new window is no probe
  // either: after an Alt+Tab to a window that owns another, fluxbox restacks
  // its whole layer from the next window it takes in, made on top of
  // everything, so the layer would stay above fluxbox's own bar and the
  // window after it open under them. A window of the test's own, kept off
  // the screen and out of the task bar and Alt+Tab (a dock's), is moved by a
  // pixel instead: fluxbox has handled what it was sent before once it has
  // moved it.
  bool ManagerSetUp() override {
    Display* d = look_->display();
    probe_ = XCreateSimpleWindow(d, DefaultRootWindow(d), kProbeX, kProbeY, 1, 1, 0, 0, 0);
    XSizeHints hints{};
    hints.flags = USPosition | USSize;
    hints.x = kProbeX;
    hints.y = kProbeY;
    hints.width = hints.height = 1;
    XSetWMNormalHints(d, probe_, &hints);
    const ::Atom dock = XInternAtom(d, "_NET_WM_WINDOW_TYPE_DOCK", False);
    XChangeProperty(d, probe_, XInternAtom(d, "_NET_WM_WINDOW_TYPE", False), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&dock), 1);
    XMapWindow(d, probe_);
    XSync(d, False);
    return input_->WaitUntil([&] { return look_->TopOf(probe_) != probe_ && look_->Viewable(probe_); },
                             kDesktopPatienceMs);
  }
  bool ManagerDone() override {
    Display* d = look_->display();
    const int was = ProbeX();
    probeMoved_ = !probeMoved_;  // each move a pixel from the one before
    XMoveWindow(d, probe_, kProbeX - (probeMoved_ ? 1 : 0), kProbeY);
    XSync(d, False);
    return input_->WaitUntil([&] { return ProbeX() != was; }, kDesktopPatienceMs);
  }
  // Where the probe is on the root.
  int ProbeX() {
    int x = 0, y = 0;
    ::Window child = 0;
    XTranslateCoordinates(look_->display(), probe_, DefaultRootWindow(look_->display()), 0, 0, &x, &y, &child);
    return x;
  }
  static constexpr int kProbeX = -40, kProbeY = -40;
  ::Window probe_ = 0;
  bool probeMoved_ = false;
};

// A minimise through the manager (xdotool windowminimize) right after a
// click on the main window stays: the program, which followed the manager's
// focus, asks nothing of it that would bring the window back. Checked once
// the program took the minimise (its panel gone with the main window) and the
// manager has handled all it was sent before; three times.
TEST_F(FluxboxDesktopTest, AMinimiseThroughTheManagerStays) {
  OpenFromTray();
  ASSERT_TRUE(FindPanel());
  const ::Atom wmState = XInternAtom(look_->display(), "WM_STATE", False);
  for (int round = 1; round <= 3; ++round) {
    ClickAt(window_.x + 300, window_.y + 20);
    XIconifyWindow(look_->display(), main_, DefaultScreen(look_->display()));
    XSync(look_->display(), False);
    const ::Window panel = panel_;
    XWindowAttributes gone;
    ASSERT_TRUE(input_->WaitUntil(
        [&] { return !look_->Viewable(main_) && !XGetWindowAttributes(look_->display(), panel, &gone); },
        kDesktopPatienceMs))
        << "round " << round << ": the program did not take the minimise";
    ASSERT_TRUE(ManagerDone());
    const std::vector<long> state = ReadProperty32(look_->display(), main_, wmState, wmState, 2);
    EXPECT_TRUE(state.size() == 2 && state[0] == IconicState && !look_->Viewable(main_) &&
                look_->OwnedBy(main_, 300) == 0)
        << "round " << round << ": the minimise was undone";
    Screenshot("30-fluxbox-minimised");
    if (HasFailure()) break;
    // Back from the tray for the next round.
    IconWhereItIs();
    input_->DoubleClick(icon_.CentreX(), icon_.CentreY());
    ASSERT_TRUE(input_->WaitUntil([&] { return look_->Viewable(main_); }, kDesktopPatienceMs));
    ASSERT_TRUE(FindPanel());
    window_ = Place(main_);
    // As a person does, the next round starts once the restored window is
    // the active one and the manager has done what it was asked.
    ASSERT_TRUE(input_->WaitUntil([&] { return look_->ActiveWindow() == main_; }, kDesktopPatienceMs))
        << "round " << round << ": the window restored from the tray is not the active one";
    ASSERT_TRUE(ManagerDone());
  }
}

// The main window clicked, minimised through the manager (xdotool
// windowminimize) and, once the manager has made an icon of it, activated
// again by a person's tool (xdotool windowactivate, wmctrl -a: EWMH's
// activation): it comes back as the active window with the keyboard, and
// stays so once the manager is done; five times. The activation may come
// before the program has taken the minimise, while its panel still shows.
TEST_F(FluxboxDesktopTest, AMainWindowActivatedAfterAMinimiseIsTheActiveOne) {
  OpenFromTray();
  ASSERT_TRUE(FindPanel());
  auto iconic = [&] { return ManagersState() == IconicState; };
  for (int round = 1; round <= 5; ++round) {
    ClickAt(window_.x + 300, window_.y + 20);
    ASSERT_TRUE(input_->WaitUntil([&] { return look_->ActiveWindow() == main_ && look_->Focus() == main_; },
                                  kDesktopPatienceMs))
        << "round " << round << ": a click on the main window did not make it the active one";
    XIconifyWindow(look_->display(), main_, DefaultScreen(look_->display()));
    XSync(look_->display(), False);
    ASSERT_TRUE(input_->WaitUntil(iconic, kDesktopPatienceMs)) << "round " << round << ": the manager did not minimise";
    constexpr long kPersonsTool = 2;  // EWMH's source of the request
    SendToRoot(look_->display(), main_, XInternAtom(look_->display(), "_NET_ACTIVE_WINDOW", False), {kPersonsTool});
    XSync(look_->display(), False);
    auto active = [&] {
      panel_ = look_->OwnedBy(main_, 300);
      return !iconic() && look_->Viewable(main_) && panel_ != 0 && look_->ActiveWindow() == main_ &&
             look_->Focus() == main_;
    };
    EXPECT_TRUE(input_->WaitUntil(active, kDesktopPatienceMs))
        << "round " << round << ": after the activation the main window is "
        << (look_->Viewable(main_) ? "shown" : "not shown") << ", the active window " << look_->ActiveWindow()
        << " and the keyboard at " << look_->Focus() << " (main window " << main_ << ", panel " << panel_ << ")";
    ASSERT_TRUE(ManagerDone());
    EXPECT_TRUE(input_->WaitUntil(active, kDesktopPatienceMs))
        << "round " << round << ": once the manager was done the active window is " << look_->ActiveWindow()
        << " and the keyboard at " << look_->Focus() << " (main window " << main_ << ", panel " << panel_ << ")";
    if (HasFailure()) break;
    window_ = Place(main_);
  }
  Screenshot("31-fluxbox-activated");
}

TEST_F(FluxboxDesktopTest, TheMainWindowBroughtBackComesToTheTop) {
  TheMainWindowComesToTheTop({Way::kClick, Way::kManagersActivation, Way::kAltTab, Way::kSecondStart,
                              Way::kSecondStartHidden},
                             AltTabShows::kGrab, "37-fluxbox-to-the-top");
}

// The X server going away under the running application (killed, or its
// session over) ends the application as a Windows program ends with its
// desktop: by itself, with an exit status, not a crash. run-app ends when the
// application does, and fails when the application died of a signal.
TEST_F(FluxboxDesktopTest, TheApplicationEndsByItselfWhenItsServerGoesAway) {
  OpenFromTray();
  ASSERT_TRUE(FindPanel());
  // The test's own connections go first: Xlib ends a program whose server went.
  input_.reset();
  look_.reset();
  display_.Stop();
  std::string line;
  do {
    line = runApp_.Line();
  } while (line.rfind("<ended", 0) != 0 && line.rfind("<no line", 0) != 0);
  EXPECT_EQ(line, "<ended 0>") << "the application crashed or never ended once its X server was gone";
}

}  // namespace
