// The clipboard cases' other X client (x_selection_client.h).
#include "tests/platform/win32/presenter/x_selection_client.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace ktest {

struct XSelectionClient::State {
  Display* reader = nullptr;  // the test thread's
  Window readerWindow = 0;
  Display* owner = nullptr;   // the serving thread's
  Window ownerWindow = 0;
  int stop = -1;
  std::thread serving;
  std::atomic<int> served{0};
  Answer answer = Answer::Text;
  std::string text;

  Atom A(Display* d, const char* name) { return XInternAtom(d, name, False); }

  void Serve() {
    const Atom clipboard = A(owner, "CLIPBOARD"), utf8 = A(owner, "UTF8_STRING"), incr = A(owner, "INCR");
    for (;;) {
      while (XPending(owner) > 0) {
        XEvent e;
        XNextEvent(owner, &e);
        if (e.type != SelectionRequest || e.xselectionrequest.selection != clipboard) continue;
        ++served;
        const XSelectionRequestEvent& r = e.xselectionrequest;
        XSelectionEvent reply{};
        reply.type = SelectionNotify;
        reply.requestor = r.requestor;
        reply.selection = r.selection;
        reply.target = r.target;
        reply.time = r.time;
        reply.property = r.property;
        if (answer == Answer::Never) continue;
        if (answer == Answer::Text && r.target == utf8) {
          XChangeProperty(owner, r.requestor, r.property, utf8, 8, PropModeReplace,
                          reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
        } else if (answer == Answer::WrongType) {
          const Atom png = A(owner, "image/png");
          const unsigned char bytes[] = {0x89, 'P', 'N', 'G'};
          XChangeProperty(owner, r.requestor, r.property, png, 8, PropModeReplace, bytes, 4);
        } else if (answer == Answer::TooBig) {
          const std::string big((1 << 20) + 16, 'x');
          XChangeProperty(owner, r.requestor, r.property, utf8, 8, PropModeReplace,
                          reinterpret_cast<const unsigned char*>(big.data()), static_cast<int>(big.size()));
        } else if (answer == Answer::Pieces) {
          const long size = 4096;
          XChangeProperty(owner, r.requestor, r.property, incr, 32, PropModeReplace,
                          reinterpret_cast<const unsigned char*>(&size), 1);
        } else {
          reply.property = None;
        }
        XSendEvent(owner, r.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
        XFlush(owner);
      }
      pollfd fds[2] = {{ConnectionNumber(owner), POLLIN, 0}, {stop, POLLIN, 0}};
      poll(fds, 2, -1);
      if (fds[1].revents != 0) return;
    }
  }
};

XSelectionClient::XSelectionClient(const std::string& display) : state_(std::make_unique<State>()) {
  state_->reader = XOpenDisplay(display.c_str());
  state_->owner = XOpenDisplay(display.c_str());
  state_->stop = eventfd(0, EFD_CLOEXEC);
  if (!ok()) return;
  for (auto [d, w] : {std::pair{state_->reader, &state_->readerWindow}, std::pair{state_->owner, &state_->ownerWindow}}) {
    *w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
    XSelectInput(d, *w, PropertyChangeMask);
  }
}

XSelectionClient::~XSelectionClient() {
  if (state_->serving.joinable()) {
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t written = write(state_->stop, &one, sizeof one);
    state_->serving.join();
  }
  if (state_->reader != nullptr) XCloseDisplay(state_->reader);
  if (state_->owner != nullptr) XCloseDisplay(state_->owner);
  if (state_->stop >= 0) close(state_->stop);
}

bool XSelectionClient::ok() const { return state_->reader != nullptr && state_->owner != nullptr && state_->stop >= 0; }

bool XSelectionClient::Own(Answer answer, const std::string& utf8) {
  if (state_->serving.joinable()) {
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t written = write(state_->stop, &one, sizeof one);
    state_->serving.join();
    uint64_t count = 0;
    [[maybe_unused]] ssize_t taken = read(state_->stop, &count, sizeof count);
  }
  state_->answer = answer;
  state_->text = utf8;
  Display* d = state_->owner;
  // A timestamp of the server's own, from a change of our window's property.
  const Atom stamp = state_->A(d, "KESTREL_TEST_TIME");
  XChangeProperty(d, state_->ownerWindow, stamp, XA_STRING, 8, PropModeAppend, nullptr, 0);
  XEvent e;
  do {
    XWindowEvent(d, state_->ownerWindow, PropertyChangeMask, &e);
  } while (e.xproperty.atom != stamp);
  const Atom clipboard = state_->A(d, "CLIPBOARD");
  XSetSelectionOwner(d, clipboard, state_->ownerWindow, e.xproperty.time);
  const bool owned = XGetSelectionOwner(d, clipboard) == state_->ownerWindow;
  state_->served = 0;
  state_->serving = std::thread([this] { state_->Serve(); });
  return owned;
}

int XSelectionClient::Served() const { return state_->served.load(); }

bool XSelectionClient::Owned() const {
  return XGetSelectionOwner(state_->reader, state_->A(state_->reader, "CLIPBOARD")) != None;
}

bool XSelectionClient::OwnedByUs() const {
  return XGetSelectionOwner(state_->reader, state_->A(state_->reader, "CLIPBOARD")) == state_->ownerWindow;
}

bool XSelectionClient::Read(const std::string& target, std::string* type, std::string* bytes, int hostMilliseconds) {
  Display* d = state_->reader;
  const Atom clipboard = state_->A(d, "CLIPBOARD"), property = state_->A(d, "KESTREL_TEST_PASTE");
  XConvertSelection(d, clipboard, state_->A(d, target.c_str()), property, state_->readerWindow, CurrentTime);
  XFlush(d);
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(hostMilliseconds);
  for (;;) {
    XEvent e;
    if (XCheckTypedWindowEvent(d, state_->readerWindow, SelectionNotify, &e)) {
      if (e.xselection.property == None) return false;
      break;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd fd{ConnectionNumber(d), POLLIN, 0};
    if (XPending(d) == 0) poll(&fd, 1, static_cast<int>(left.count()));
  }
  Atom actual = None;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, state_->readerWindow, property, 0, 1 << 20, True, AnyPropertyType, &actual, &format, &items,
                         &after, &data) != Success) {
    return false;
  }
  char* name = actual != None ? XGetAtomName(d, actual) : nullptr;
  *type = name != nullptr ? name : "";
  if (name != nullptr) XFree(name);
  bytes->clear();
  if (format == 8) {
    bytes->assign(reinterpret_cast<const char*>(data), items);
  } else if (format == 32) {
    for (unsigned long i = 0; i < items; ++i) {
      char* atom = XGetAtomName(d, reinterpret_cast<const Atom*>(data)[i]);
      *bytes += std::string(atom != nullptr ? atom : "?") + "\n";
      if (atom != nullptr) XFree(atom);
    }
  }
  if (data != nullptr) XFree(data);
  return true;
}

}  // namespace ktest
