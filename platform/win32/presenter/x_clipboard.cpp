// The CLIPBOARD selection for the machine's clipboard. The thread here owns
// its X connection and an unmapped window: it claims the selection when a
// program of the machine changed the clipboard, answers other clients'
// requests (TARGETS, UTF8_STRING, STRING, TEXT) from the machine's clipboard
// text, and asks another client that owns the selection for its text. A read
// is bounded in host time and size: an owner that never answers, answers
// with another type, too much, or in pieces (INCR) reads as no text.
#include "presenter/x_clipboard.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "display/display.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace w32::presenter {
namespace {

using w32::display::ScreenClipboardRead;
using Clock = std::chrono::steady_clock;

// How long another client may take to answer, and the most text taken from it.
constexpr auto kAnswerLimit = std::chrono::milliseconds(1500);
constexpr long kMostTextBytes = 1 << 20;
// A caller waits for the thread a little past the answer's limit.
constexpr auto kCallerLimit = std::chrono::milliseconds(2500);

struct Job {
  enum Kind { Claim, Read } kind = Claim;
  uint32_t machineClaim = 0;
  bool done = false;
  uint32_t claimed = 0;
  ScreenClipboardRead read = ScreenClipboardRead::Nothing;
  std::string text;
};

std::string Latin1ToUtf8(const std::string& latin1) {
  std::string out;
  for (unsigned char c : latin1) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// Letters beyond Latin-1 (and broken sequences) become '?'.
std::string Utf8ToLatin1(const std::string& utf8) {
  std::string out;
  for (size_t i = 0; i < utf8.size();) {
    const unsigned char c = static_cast<unsigned char>(utf8[i]);
    size_t length = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    if (i + length > utf8.size()) length = utf8.size() - i;
    if (length == 1) {
      out += c < 0x80 ? static_cast<char>(c) : '?';
    } else if (length == 2) {
      const unsigned code = ((c & 0x1F) << 6) | (static_cast<unsigned char>(utf8[i + 1]) & 0x3F);
      out += code <= 0xFF ? static_cast<char>(code) : '?';
    } else {
      out += '?';
    }
    i += length;
  }
  return out;
}

class XClipboard {
 public:
  bool Start(const char* name) {
    wake_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wake_ < 0) return false;
    display_ = XOpenDisplay(name);
    if (display_ == nullptr) return false;
    window_ = XCreateWindow(display_, DefaultRootWindow(display_), -10, -10, 1, 1, 0, 0, InputOnly, CopyFromParent, 0,
                            nullptr);
    XSelectInput(display_, window_, PropertyChangeMask);
    clipboard_ = XInternAtom(display_, "CLIPBOARD", False);
    targets_ = XInternAtom(display_, "TARGETS", False);
    utf8_ = XInternAtom(display_, "UTF8_STRING", False);
    text_ = XInternAtom(display_, "TEXT", False);
    incr_ = XInternAtom(display_, "INCR", False);
    property_ = XInternAtom(display_, "KESTREL_CLIPBOARD", False);
    stamp_ = XInternAtom(display_, "KESTREL_CLIPBOARD_TIME", False);
    // What one reply may carry: the request's limit less its header.
    const long longs = XExtendedMaxRequestSize(display_) != 0 ? XExtendedMaxRequestSize(display_)
                                                               : XMaxRequestSize(display_);
    mostReply_ = longs * 4 - 64;
    XFlush(display_);
    running_ = true;
    thread_ = std::thread([this] { Run(); });
    return true;
  }

  Display* Connection() const { return display_; }

  ~XClipboard() {
    if (thread_.joinable()) {
      {
        std::lock_guard<std::mutex> guard(lock_);
        running_ = false;
      }
      Ring();
      thread_.join();
    }
    if (display_ != nullptr) {
      XDestroyWindow(display_, window_);
      XCloseDisplay(display_);
    }
    if (wake_ >= 0) close(wake_);
  }

  // From any thread: the job handed to the thread and waited for, bounded;
  // what it came to (not done: too late, and the thread's later answer is dropped).
  Job Do(const std::shared_ptr<Job>& job) {
    std::unique_lock<std::mutex> lock(lock_);
    if (!running_) return *job;
    jobs_.push_back(job);
    lock.unlock();
    Ring();
    lock.lock();
    done_.wait_for(lock, kCallerLimit, [&] { return job->done; });
    return *job;
  }

 private:
  void Ring() {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = write(wake_, &one, sizeof one);
  }

  void Run() {
    for (;;) {
      uint64_t count = 0;
      while (read(wake_, &count, sizeof count) > 0) {
      }
      std::deque<std::shared_ptr<Job>> jobs;
      {
        std::lock_guard<std::mutex> guard(lock_);
        if (!running_) break;
        jobs.swap(jobs_);
      }
      for (auto& job : jobs) Start(job);
      while (XPending(display_) > 0) {
        XEvent e;
        XNextEvent(display_, &e);
        Handle(e);
      }
      if (reading_ && Clock::now() >= deadline_) Finish(ScreenClipboardRead::Nothing, {});
      XFlush(display_);
      int timeout = -1;
      if (reading_) {
        timeout = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now()).count() + 1);
        if (timeout < 0) timeout = 0;
      }
      if (XPending(display_) > 0) continue;
      pollfd fds[2] = {{ConnectionNumber(display_), POLLIN, 0}, {wake_, POLLIN, 0}};
      poll(fds, 2, timeout);
    }
    if (reading_) Finish(ScreenClipboardRead::Nothing, {});
  }

  // The server's time now, from a change of a property of our own window
  // (a claim made with CurrentTime could not be told from a later one).
  Time ServerTime() {
    XChangeProperty(display_, window_, stamp_, XA_STRING, 8, PropModeAppend, nullptr, 0);
    XEvent e;
    XWindowEvent(display_, window_, PropertyChangeMask, &e);
    while (e.xproperty.atom != stamp_) {
      Handle(e);
      XWindowEvent(display_, window_, PropertyChangeMask, &e);
    }
    return e.xproperty.time;
  }

  void Start(const std::shared_ptr<Job>& job) {
    if (job->kind == Job::Claim) {
      const Time now = ServerTime();
      XSetSelectionOwner(display_, clipboard_, window_, now);
      const bool ours = XGetSelectionOwner(display_, clipboard_) == window_;
      if (ours) claimedAt_ = now;
      Complete(job, [&] { job->claimed = ours ? static_cast<uint32_t>(window_) : 0; });
      return;
    }
    const Window owner = XGetSelectionOwner(display_, clipboard_);
    if (owner == None || owner == window_ || owner == job->machineClaim) {
      Complete(job, [&] { job->read = ScreenClipboardRead::Machine; });
      return;
    }
    if (reading_) {  // one read at a time: the later one waits behind it
      waiting_.push_back(job);
      return;
    }
    reading_ = job;
    deadline_ = Clock::now() + kAnswerLimit;
    Ask(utf8_);
  }

  void Ask(Atom target) {
    asked_ = target;
    XDeleteProperty(display_, window_, property_);
    XConvertSelection(display_, clipboard_, target, property_, window_, ServerTime());
  }

  template <typename Fill>
  void Complete(const std::shared_ptr<Job>& job, Fill fill) {
    std::lock_guard<std::mutex> guard(lock_);
    fill();
    job->done = true;
    done_.notify_all();
  }

  void Finish(ScreenClipboardRead read, std::string text) {
    std::shared_ptr<Job> job = std::move(reading_);
    reading_ = nullptr;
    Complete(job, [&] {
      job->read = read;
      job->text = std::move(text);
    });
    if (!waiting_.empty()) {
      std::shared_ptr<Job> next = waiting_.front();
      waiting_.pop_front();
      Start(next);
    }
  }

  void Handle(const XEvent& e) {
    switch (e.type) {
      case SelectionNotify:
        if (reading_ && e.xselection.requestor == window_ && e.xselection.selection == clipboard_) Answered(e.xselection);
        break;
      case SelectionRequest:
        Serve(e.xselectionrequest);
        break;
      case SelectionClear:
        if (e.xselectionclear.selection == clipboard_) claimedAt_ = 0;
        break;
      default:
        break;
    }
  }

  // Another client's answer to our read.
  void Answered(const XSelectionEvent& answer) {
    if (answer.property == None) {
      if (asked_ == utf8_) {
        Ask(XA_STRING);  // an older client may have Latin-1 text only
      } else {
        Finish(ScreenClipboardRead::Nothing, {});
      }
      return;
    }
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    const int status = XGetWindowProperty(display_, window_, property_, 0, kMostTextBytes / 4, True, AnyPropertyType,
                                          &type, &format, &items, &after, &data);
    std::string text;
    const bool fits = status == Success && format == 8 && after == 0 && data != nullptr;
    if (fits) text.assign(reinterpret_cast<const char*>(data), items);
    if (data != nullptr) XFree(data);
    if (type == incr_ || !fits) {
      // Pieces (INCR) or too much: refused; the property goes.
      XDeleteProperty(display_, window_, property_);
      Finish(ScreenClipboardRead::Nothing, {});
    } else if (type == utf8_) {
      Finish(ScreenClipboardRead::Text, std::move(text));
    } else if (type == XA_STRING) {
      Finish(ScreenClipboardRead::Text, Latin1ToUtf8(text));
    } else {
      Finish(ScreenClipboardRead::Nothing, {});
    }
  }

  // Another client asks for the machine's clipboard we claimed.
  void Serve(const XSelectionRequestEvent& request) {
    XSelectionEvent reply{};
    reply.type = SelectionNotify;
    reply.display = request.display;
    reply.requestor = request.requestor;
    reply.selection = request.selection;
    reply.target = request.target;
    reply.time = request.time;
    reply.property = None;
    // An old client names no property: the target stands for it.
    const Atom property = request.property != None ? request.property : request.target;
    const bool ours = request.selection == clipboard_ && request.owner == window_ && claimedAt_ != 0 &&
                      (request.time == CurrentTime || request.time >= claimedAt_);
    std::string utf8;
    if (ours && request.target == targets_) {
      const Atom offered[] = {targets_, utf8_, XA_STRING, text_};
      XChangeProperty(display_, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(offered), 4);
      reply.property = property;
    } else if (ours && (request.target == utf8_ || request.target == XA_STRING || request.target == text_) &&
               w32::display::ClipboardTextForScreen(&utf8)) {
      // TEXT is answered as UTF-8, as today's clients take it.
      const bool latin1 = request.target == XA_STRING;
      const std::string bytes = latin1 ? Utf8ToLatin1(utf8) : utf8;
      if (static_cast<long>(bytes.size()) <= mostReply_) {
        XChangeProperty(display_, request.requestor, property, latin1 ? XA_STRING : utf8_, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
        reply.property = property;
      }
    }
    XSendEvent(display_, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
  }

  Display* display_ = nullptr;
  Window window_ = 0;
  Atom clipboard_ = 0, targets_ = 0, utf8_ = 0, text_ = 0, incr_ = 0, property_ = 0, stamp_ = 0;
  long mostReply_ = 0;
  int wake_ = -1;
  std::thread thread_;
  // The thread's own.
  Time claimedAt_ = 0;  // 0: not the selection's owner
  std::shared_ptr<Job> reading_;
  std::deque<std::shared_ptr<Job>> waiting_;
  Atom asked_ = 0;
  Clock::time_point deadline_;
  // Shared with the callers.
  std::mutex lock_;
  std::condition_variable done_;
  bool running_ = false;
  std::deque<std::shared_ptr<Job>> jobs_;
};

// Guarded by the display interface's clipboard lock while the side is given.
XClipboard* g_clipboard = nullptr;

uint32_t Claim() {
  auto job = std::make_shared<Job>();
  job->kind = Job::Claim;
  const Job done = g_clipboard->Do(job);
  return done.done ? done.claimed : 0;
}

ScreenClipboardRead ReadText(uint32_t machineClaim, std::string* utf8) {
  auto job = std::make_shared<Job>();
  job->kind = Job::Read;
  job->machineClaim = machineClaim;
  const Job done = g_clipboard->Do(job);
  if (!done.done) return ScreenClipboardRead::Nothing;
  *utf8 = done.text;
  return done.read;
}

}  // namespace

Display* StartXClipboard(const char* displayName) {
  auto clipboard = std::make_unique<XClipboard>();
  if (!clipboard->Start(displayName)) return nullptr;
  g_clipboard = clipboard.release();
  w32::display::SetScreenClipboardSide({&Claim, &ReadText});
  return g_clipboard->Connection();
}

void StopXClipboard() {
  if (g_clipboard == nullptr) return;
  w32::display::SetScreenClipboardSide({});  // waits for calls under way
  delete g_clipboard;
  g_clipboard = nullptr;
}

}  // namespace w32::presenter
