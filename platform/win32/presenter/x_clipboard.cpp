// The CLIPBOARD selection for the machine's clipboard. The thread here owns
// its X connection and an unmapped window: it claims the selection when a
// program of the machine changed the clipboard, answers other clients'
// requests (TARGETS, TIMESTAMP, MULTIPLE, UTF8_STRING, STRING, TEXT) from the
// machine's clipboard text, a text larger than a piece in pieces (INCR), and
// asks another client that owns the selection for its text, at once or in
// pieces. A read is bounded in host time (each answer and piece) and size:
// the first 1 MiB is kept, cut at a whole character, and the rest taken and
// dropped so the owner ends its transfer; an owner that never answers,
// answers another type or stops part of the way reads as no text.
#include "presenter/x_clipboard.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "display/display.h"
#include "presenter/x_clipboard_text.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace w32::presenter {
namespace {

using w32::display::ScreenClipboardRead;
using Clock = std::chrono::steady_clock;

// How long another client may take to answer or to give (or take) the next
// piece, and how long a read in pieces may take as a whole (an owner that
// trickles for ever is given up too).
constexpr auto kAnswerLimit = std::chrono::milliseconds(1500);
constexpr auto kWholeLimit = std::chrono::seconds(15);
// The most text taken from another client or given to one.
constexpr size_t kMostTextBytes = 1 << 20;
// A text larger than this goes in pieces (below the server's request limit,
// which Xvfb and most servers put far above the text's bound).
constexpr size_t kPieceBytes = 256 << 10;
// A caller waits for the thread a little past the answer's limit without news
// from it; a read in pieces gives news with each piece.
constexpr auto kCallerLimit = std::chrono::milliseconds(2500);
// Transfers in pieces under way at once, and the pairs of one MULTIPLE.
constexpr size_t kMostSends = 8;
constexpr long kMostPairs = 64;
// Properties our reads take turns on: a read given up leaves its owner free to
// go on writing to its property, which is drained, the next read asking on
// another.
constexpr int kReadProperties = 4;

struct Job {
  enum Kind { Claim, Read } kind = Claim;
  uint32_t machineClaim = 0;
  bool done = false;
  uint32_t heard = 0;  // pieces taken so far
  uint32_t claimed = 0;
  ScreenClipboardRead read = ScreenClipboardRead::Nothing;
  std::string text;
};

// Text bytes cut to the bound: Latin-1 at any byte, UTF-8 at a whole character.
void CutToBound(std::string* bytes, bool utf8) {
  if (bytes->size() <= kMostTextBytes) return;
  bytes->resize(kMostTextBytes);
  if (utf8) bytes->resize(WithoutSplitCharacter(*bytes));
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
    timestamp_ = XInternAtom(display_, "TIMESTAMP", False);
    multiple_ = XInternAtom(display_, "MULTIPLE", False);
    atomPair_ = XInternAtom(display_, "ATOM_PAIR", False);
    utf8_ = XInternAtom(display_, "UTF8_STRING", False);
    text_ = XInternAtom(display_, "TEXT", False);
    incr_ = XInternAtom(display_, "INCR", False);
    for (int i = 0; i < kReadProperties; ++i) {
      const std::string property = "KESTREL_CLIPBOARD_" + std::to_string(i);
      readProperties_[i] = XInternAtom(display_, property.c_str(), False);
    }
    stamp_ = XInternAtom(display_, "KESTREL_CLIPBOARD_TIME", False);
    // What one request may carry: the request's limit less its header.
    const long longs = XExtendedMaxRequestSize(display_) != 0 ? XExtendedMaxRequestSize(display_)
                                                               : XMaxRequestSize(display_);
    piece_ = std::min(kPieceBytes, static_cast<size_t>(std::max(longs * 4 - 64, 1024L)));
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

  // From any thread: the job handed to the thread and waited for, bounded
  // without news from it and as a whole; what it came to (not done: too late,
  // and the thread's later answer is dropped).
  Job Do(const std::shared_ptr<Job>& job) {
    std::unique_lock<std::mutex> lock(lock_);
    if (!running_) return *job;
    jobs_.push_back(job);
    lock.unlock();
    Ring();
    lock.lock();
    const auto until = Clock::now() + kWholeLimit + kCallerLimit;
    uint32_t heard = job->heard;
    while (!job->done && Clock::now() < until) {
      if (!done_.wait_for(lock, kCallerLimit, [&] { return job->done || job->heard != heard; })) break;
      heard = job->heard;
    }
    return *job;
  }

 private:
  // Text given to another client in pieces.
  struct Send {
    Window requestor = 0;
    Atom property = 0, type = 0;
    std::string bytes;
    size_t at = 0;
    Clock::time_point deadline;
  };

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
      Dispatch();
      Expire();
      XFlush(display_);
      if (!later_.empty() || XPending(display_) > 0) continue;
      int timeout = -1;
      if (const auto next = NextDeadline()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*next - Clock::now()).count() + 1;
        timeout = static_cast<int>(std::clamp<long long>(left, 0, 60000));
      }
      pollfd fds[2] = {{ConnectionNumber(display_), POLLIN, 0}, {wake_, POLLIN, 0}};
      poll(fds, 2, timeout);
    }
    if (reading_) Finish(ScreenClipboardRead::Nothing, {});
  }

  // The events set aside while the server's time was awaited, then the queue's.
  void Dispatch() {
    for (;;) {
      XEvent e;
      if (!later_.empty()) {
        e = later_.front();
        later_.pop_front();
      } else if (XPending(display_) > 0) {
        XNextEvent(display_, &e);
      } else {
        return;
      }
      Handle(e);
    }
  }

  std::optional<Clock::time_point> NextDeadline() const {
    std::optional<Clock::time_point> next;
    auto take = [&](Clock::time_point at) {
      if (!next || at < *next) next = at;
    };
    if (reading_) take(std::min(deadline_, wholeDeadline_));
    for (const Send& send : sends_) take(send.deadline);
    return next;
  }

  void Expire() {
    const auto now = Clock::now();
    if (reading_ && (now >= deadline_ || now >= wholeDeadline_)) GiveUp();
    for (size_t i = 0; i < sends_.size();) {
      if (now >= sends_[i].deadline) {
        EndSend(i);  // the requestor stopped taking the pieces
      } else {
        ++i;
      }
    }
  }

  // The server's time now, from a change of a property of our own window
  // (a claim made with CurrentTime could not be told from a later one). The
  // window's other notices wait for the loop, never handled inside a job.
  Time ServerTime() {
    XChangeProperty(display_, window_, stamp_, XA_STRING, 8, PropModeAppend, nullptr, 0);
    for (;;) {
      XEvent e;
      XWindowEvent(display_, window_, PropertyChangeMask, &e);
      if (e.xproperty.atom == stamp_) return e.xproperty.time;
      later_.push_back(e);
    }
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
    wholeDeadline_ = Clock::now() + kWholeLimit;
    Ask(utf8_);
  }

  Atom ReadProperty() const { return readProperties_[readProperty_]; }

  void Ask(Atom target) {
    asked_ = target;
    pieces_ = false;
    pieceType_ = None;
    spoiled_ = false;
    cut_ = false;
    kept_.clear();
    deadline_ = Clock::now() + kAnswerLimit;
    XDeleteProperty(display_, window_, ReadProperty());
    askedAt_ = ServerTime();
    XConvertSelection(display_, clipboard_, target, ReadProperty(), window_, askedAt_);
  }

  template <typename Fill>
  void Complete(const std::shared_ptr<Job>& job, Fill fill) {
    std::lock_guard<std::mutex> guard(lock_);
    fill();
    job->done = true;
    done_.notify_all();
  }

  // A piece came: the caller waits on.
  void Heard() {
    deadline_ = Clock::now() + kAnswerLimit;
    std::lock_guard<std::mutex> guard(lock_);
    ++reading_->heard;
    done_.notify_all();
  }

  void Finish(ScreenClipboardRead read, std::string text) {
    std::shared_ptr<Job> job = std::move(reading_);
    reading_ = nullptr;
    pieces_ = false;
    kept_.clear();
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

  // The owner kept us waiting past the bound. It may still write to our
  // property: that is deleted now (an owner waiting for the delete goes on)
  // and as often as it writes again, and the next read asks on another.
  void GiveUp() {
    XDeleteProperty(display_, window_, ReadProperty());
    readProperty_ = (readProperty_ + 1) % kReadProperties;
    Finish(ScreenClipboardRead::Nothing, {});
  }

  // The text taken, cut to the bound where more came.
  void Taken(Atom type, std::string bytes, bool cut) {
    if (type == utf8_) {
      if (cut) bytes.resize(WithoutSplitCharacter(bytes));
      Finish(ScreenClipboardRead::Text, std::move(bytes));
    } else if (type == XA_STRING) {
      Finish(ScreenClipboardRead::Text, Latin1ToUtf8(bytes));
    } else {
      Finish(ScreenClipboardRead::Nothing, {});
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
      case PropertyNotify:
        if (e.xproperty.window == window_) {
          if (e.xproperty.state != PropertyNewValue || e.xproperty.atom == stamp_) break;
          if (e.xproperty.atom == ReadProperty()) {
            if (reading_ && pieces_) Piece();
          } else if (std::find(std::begin(readProperties_), std::end(readProperties_), e.xproperty.atom) !=
                     std::end(readProperties_)) {
            XDeleteProperty(display_, window_, e.xproperty.atom);  // a read given up: its owner goes on to its end
          }
        } else if (e.xproperty.state == PropertyDelete) {
          SendNext(e.xproperty.window, e.xproperty.atom);
        }
        break;
      case DestroyNotify:
        for (size_t i = 0; i < sends_.size();) {
          if (sends_[i].requestor == e.xdestroywindow.window) {
            EndSend(i);
          } else {
            ++i;
          }
        }
        break;
      default:
        break;
    }
  }

  // Another client's answer to our read: the text, or the start of its pieces.
  void Answered(const XSelectionEvent& answer) {
    // An answer to an earlier request (one given up, or the one before a
    // fallback) is not this read's.
    if (pieces_ || answer.target != asked_ || (answer.time != askedAt_ && answer.time != CurrentTime)) return;
    if (answer.property == None) {
      if (asked_ == utf8_) {
        Ask(XA_STRING);  // an older client may have Latin-1 text only
      } else {
        Finish(ScreenClipboardRead::Nothing, {});
      }
      return;
    }
    if (answer.property != ReadProperty()) return;
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    const int status = XGetWindowProperty(display_, window_, ReadProperty(), 0, kMostTextBytes / 4, True,
                                          AnyPropertyType, &type, &format, &items, &after, &data);
    std::string bytes;
    if (status == Success && format == 8 && data != nullptr) bytes.assign(reinterpret_cast<const char*>(data), items);
    if (data != nullptr) XFree(data);
    // More than the bound is left behind by the read: it goes.
    if (status != Success || after > 0) XDeleteProperty(display_, window_, ReadProperty());
    if (status != Success || type == None) {
      Finish(ScreenClipboardRead::Nothing, {});
    } else if (type == incr_) {
      pieces_ = true;  // its delete above asked for the first piece
      Heard();
    } else if (format != 8) {
      Finish(ScreenClipboardRead::Nothing, {});
    } else {
      Taken(type, std::move(bytes), after > 0);
    }
  }

  // The next piece of a read in pieces: kept up to the bound, the rest taken
  // and dropped so the owner goes on to its end; a zero-length piece ends it.
  void Piece() {
    const size_t room = kMostTextBytes - kept_.size();
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    const int status = XGetWindowProperty(display_, window_, ReadProperty(), 0, static_cast<long>((room + 3) / 4), True,
                                          AnyPropertyType, &type, &format, &items, &after, &data);
    if (status != Success || type == None) {  // an old notice of a piece already taken
      if (data != nullptr) XFree(data);
      return;
    }
    const bool last = items == 0 && after == 0;
    if (!last) {
      if (pieceType_ == None) pieceType_ = type;
      // Pieces of another type or size of item spoil the text, read to its end all the same.
      if (format != 8 || type != pieceType_) spoiled_ = true;
      if (!spoiled_ && data != nullptr) {
        kept_.append(reinterpret_cast<const char*>(data), std::min<size_t>(items, room));
        if (items > room) cut_ = true;
      }
      if (after > 0) {
        cut_ = true;
        XDeleteProperty(display_, window_, ReadProperty());
      }
    }
    if (data != nullptr) XFree(data);
    if (!last) {
      Heard();
    } else if (spoiled_) {
      Finish(ScreenClipboardRead::Nothing, {});
    } else {
      Taken(pieceType_ != None ? pieceType_ : type, std::move(kept_), cut_);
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
                      request.requestor != window_ && (request.time == CurrentTime || request.time >= claimedAt_);
    if (ours && request.target == multiple_) {
      if (request.property != None && Multiple(request.requestor, request.property)) reply.property = property;
    } else if (ours && Answer(request.requestor, request.target, property, true)) {
      reply.property = property;
    }
    XSendEvent(display_, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
  }

  // One target answered into the requestor's property; a text larger than a
  // piece goes in pieces where `inPieces`, else is refused. False: refused.
  bool Answer(Window requestor, Atom target, Atom property, bool inPieces) {
    if (target == targets_) {
      const Atom offered[] = {targets_, timestamp_, multiple_, utf8_, XA_STRING, text_};
      XChangeProperty(display_, requestor, property, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(offered), static_cast<int>(std::size(offered)));
      return true;
    }
    if (target == timestamp_) {
      const long claimed = static_cast<long>(claimedAt_);
      XChangeProperty(display_, requestor, property, XA_INTEGER, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(&claimed), 1);
      return true;
    }
    std::string utf8;
    if ((target != utf8_ && target != XA_STRING && target != text_) || !w32::display::ClipboardTextForScreen(&utf8)) {
      return false;
    }
    // TEXT is answered as UTF-8, as today's clients take it.
    const bool latin1 = target == XA_STRING;
    std::string bytes = latin1 ? Utf8ToLatin1(utf8) : std::move(utf8);
    CutToBound(&bytes, !latin1);
    const Atom type = latin1 ? XA_STRING : utf8_;
    if (bytes.size() <= piece_) {
      XChangeProperty(display_, requestor, property, type, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
      return true;
    }
    if (!inPieces) return false;
    for (size_t i = 0; i < sends_.size(); ++i) {
      if (sends_[i].requestor == requestor && sends_[i].property == property) {
        EndSend(i);  // asked again on the same property: the new transfer replaces it
        break;
      }
    }
    if (sends_.size() >= kMostSends) return false;
    // Its deletes (and its end) reach us before the transfer starts.
    XSelectInput(display_, requestor, PropertyChangeMask | StructureNotifyMask);
    const long size = static_cast<long>(bytes.size());  // a lower bound of the whole
    XChangeProperty(display_, requestor, property, incr_, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&size), 1);
    sends_.push_back({requestor, property, type, std::move(bytes), 0, Clock::now() + kAnswerLimit});
    return true;
  }

  // A requestor deleted a property: the next piece of a transfer there, a
  // zero-length one after the last.
  void SendNext(Window requestor, Atom property) {
    for (size_t i = 0; i < sends_.size(); ++i) {
      Send& send = sends_[i];
      if (send.requestor != requestor || send.property != property) continue;
      const size_t piece = std::min(piece_, send.bytes.size() - send.at);
      XChangeProperty(display_, requestor, property, send.type, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(send.bytes.data() + send.at), static_cast<int>(piece));
      send.at += piece;
      send.deadline = Clock::now() + kAnswerLimit;
      if (piece == 0) EndSend(i);
      return;
    }
  }

  void EndSend(size_t index) {
    const Window requestor = sends_[index].requestor;
    sends_.erase(sends_.begin() + static_cast<long>(index));
    for (const Send& send : sends_) {
      if (send.requestor == requestor) return;
    }
    XSelectInput(display_, requestor, NoEventMask);  // a window gone by now: the error is ignored
  }

  // A MULTIPLE request: the property holds (target, property) pairs, each
  // answered or refused with None in place of its property, and the list
  // written back; a list malformed or too long refuses the whole. A text
  // larger than a piece is refused here, never sent in pieces.
  bool Multiple(Window requestor, Atom property) {
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    const int status = XGetWindowProperty(display_, requestor, property, 0, 2 * kMostPairs, False, atomPair_, &type,
                                          &format, &items, &after, &data);
    std::vector<unsigned long> pairs;
    const bool fits = status == Success && type == atomPair_ && format == 32 && after == 0 && items > 0 &&
                      items % 2 == 0 && data != nullptr;
    if (fits) {
      const auto* atoms = reinterpret_cast<const unsigned long*>(data);  // Xlib's 32-bit items are longs
      pairs.assign(atoms, atoms + items);
    }
    if (data != nullptr) XFree(data);
    if (!fits) return false;
    for (size_t i = 0; i < pairs.size(); i += 2) {
      const Atom target = pairs[i], into = pairs[i + 1];
      if (into == None || target == multiple_ || !Answer(requestor, target, into, false)) pairs[i + 1] = None;
    }
    XChangeProperty(display_, requestor, property, atomPair_, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(pairs.data()), static_cast<int>(pairs.size()));
    return true;
  }

  Display* display_ = nullptr;
  Window window_ = 0;
  Atom clipboard_ = 0, targets_ = 0, timestamp_ = 0, multiple_ = 0, atomPair_ = 0, utf8_ = 0, text_ = 0, incr_ = 0,
       stamp_ = 0;
  Atom readProperties_[kReadProperties] = {};
  size_t piece_ = kPieceBytes;
  int wake_ = -1;
  std::thread thread_;
  // The thread's own.
  std::deque<XEvent> later_;
  Time claimedAt_ = 0;  // 0: not the selection's owner
  std::vector<Send> sends_;
  std::shared_ptr<Job> reading_;
  std::deque<std::shared_ptr<Job>> waiting_;
  int readProperty_ = 0;
  Atom asked_ = 0;
  Time askedAt_ = 0;
  bool pieces_ = false;  // the owner answers in pieces
  Atom pieceType_ = 0;
  bool spoiled_ = false, cut_ = false;
  std::string kept_;
  Clock::time_point deadline_, wholeDeadline_;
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
