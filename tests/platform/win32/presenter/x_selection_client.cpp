// The clipboard cases' other X client (x_selection_client.h).
#include "tests/platform/win32/presenter/x_selection_client.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace ktest {
namespace {

// Interns with only-if-exists False, so a name the server has not seen yet is created instead of
// coming back as None; every caller therefore gets a usable atom.
Atom A(Display* d, const char* name) { return XInternAtom(d, name, False); }

std::string NameOf(Display* d, Atom atom) {
  // None has no name on the server, so it is turned into a readable word before any request is
  // made.
  if (atom == None) return "None";
  char* name = XGetAtomName(d, atom);
  // A failed lookup yields "?" rather than a null string.
  std::string text = name != nullptr ? name : "?";
  if (name != nullptr) XFree(name);
  return text;
}

// An event of `type` for `window`, awaited on the connection itself: false
// once the server has sent nothing more for `quietMilliseconds` (poll's own
// bound: the other side stopped answering).
bool WaitFor(Display* d, Window window, int type, XEvent* e, int quietMilliseconds) {
  // Loops because readable socket data may hold only events for other windows or types; those stay
  // queued, and the wait starts again with a fresh timeout.
  for (;;) {
    // Reads all the server has sent so far; others' events stay queued.
    if (XCheckTypedWindowEvent(d, window, type, e)) return true;
    pollfd fd{ConnectionNumber(d), POLLIN, 0};
    // Both a timeout (0) and an error (-1) end the wait as false.
    if (poll(&fd, 1, quietMilliseconds) != 1) return false;
  }
}

// A property taken (read and deleted): false when absent.
bool Take(Display* d, Window window, Atom property, Atom* type, int* format, std::string* bytes,
          std::vector<unsigned long>* items32) {
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  // The length is counted in 32-bit units. True for delete makes the read also remove the property
  // once it is wholly read, and that delete is what an INCR owner treats as the cue for its next
  // piece.
  if (XGetWindowProperty(d, window, property, 0, 1 << 22, True, AnyPropertyType, type, format, &items, &after,
                         &data) != Success) {
    return false;
  }
  bytes->clear();
  items32->clear();
  // For format 8 the item count is the byte count.
  if (*format == 8 && data != nullptr) bytes->assign(reinterpret_cast<const char*>(data), items);
  if (*format == 32 && data != nullptr) {
    // Xlib hands back format-32 data as an array of C long, so it is read as unsigned long
    // whatever the host's long width.
    const auto* longs = reinterpret_cast<const unsigned long*>(data);
    items32->assign(longs, longs + items);
  }
  if (data != nullptr) XFree(data);
  // A missing property still returns Success, with type None, so absence is told by the type; the
  // outputs have been cleared either way.
  return *type != None;
}

}  // namespace

// Shared by the test thread (reader connection) and the serving thread (owner connection); each
// thread uses only its own Display, and the values both touch while serving runs are served
// (atomic) and completed (under lock).
struct XSelectionClient::State {
  Display* reader = nullptr;  // the test thread's
  Window readerWindow = 0;
  // Stays -1 without the XFixes extension, which LastClaimTime checks before taking any notice.
  int fixesEvents = -1;
  unsigned long lastClaim = 0;
  Display* owner = nullptr;  // the serving thread's
  Window ownerWindow = 0;
  // Event counters the serving thread polls beside its X socket: stop ends Serve, resume releases
  // a stalled transfer.
  int stop = -1, resume = -1;
  std::thread serving;
  std::atomic<int> served{0};
  Answer answer = Answer::Text;
  std::string text;
  // Bytes per INCR piece; Own replaces it with a value of at least 1.
  size_t pieceBytes = 65521;
  std::mutex lock;
  std::condition_variable changed;
  // INCR transfers finished since the last Own, guarded by lock and announced through changed.
  int completed = 0;

  // The one transfer in pieces under way.
  struct Transfer {
    bool active = false;
    Window requestor = 0;
    Atom property = 0;
    // Offset into text of the next piece to send.
    size_t at = 0;
    int pieces = 0;
    // Pieces after which the transfer stops or stalls; -1 means it runs to the end.
    int stopAfter = -1;
    bool stall = false;  // at stopAfter: held until resumed, not left
    bool held = false;
    bool resumed = false;  // before it was held
    // Set once the zero-length closing piece is written; the requestor's next delete then finishes
    // the transfer.
    bool lastSent = false;
  };

  void EndTransfer(Transfer* t) {
    // Stops watching the requestor's properties, so its later deletes no longer reach this
    // connection, then resets every field, leaving active false.
    XSelectInput(owner, t->requestor, NoEventMask);
    *t = Transfer{};
  }

  void GiveNext(Transfer* t) {
    // at never passes text.size(), so this cannot underflow; once all is sent the piece is empty,
    // the INCR end marker. With 10 bytes and pieceBytes 4 the pieces are 4, 4, 2, then 0.
    const size_t piece = std::min(pieceBytes, text.size() - t->at);
    XChangeProperty(owner, t->requestor, t->property, A(owner, "UTF8_STRING"), 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(text.data() + t->at), static_cast<int>(piece));
    t->at += piece;
    ++t->pieces;
    t->lastSent = piece == 0;
  }

  void Serve() {
    const Atom clipboard = A(owner, "CLIPBOARD"), utf8 = A(owner, "UTF8_STRING"), incr = A(owner, "INCR");
    Transfer t;
    bool first = true;
    for (;;) {
      // Drains what Xlib has already buffered before blocking, since poll only sees socket data
      // not yet read.
      while (XPending(owner) > 0) {
        XEvent e;
        XNextEvent(owner, &e);
        // The requestor deleting our property means it took the INCR header or the last piece and
        // wants the next.
        if (e.type == PropertyNotify && t.active && e.xproperty.window == t.requestor &&
            e.xproperty.atom == t.property && e.xproperty.state == PropertyDelete) {
          if (t.lastSent) {
            EndTransfer(&t);
            std::lock_guard<std::mutex> guard(lock);
            ++completed;
            changed.notify_all();
          } else if (t.stopAfter >= 0 && t.pieces >= t.stopAfter && t.stall) {
            // Cleared so the stall happens only once per transfer.
            t.stopAfter = -1;
            if (t.resumed) {
              GiveNext(&t);
            } else {
              t.held = true;
            }
          } else if (t.stopAfter >= 0 && t.pieces >= t.stopAfter) {
            // Nothing further is sent; the reader is left waiting.
            EndTransfer(&t);  // left for good, free for the next
          } else {
            GiveNext(&t);
          }
          XFlush(owner);
          continue;
        }
        // Only CLIPBOARD requests are answered; every other event is dropped.
        if (e.type != SelectionRequest || e.xselectionrequest.selection != clipboard) continue;
        // Counted before the Never check, so Served includes requests that get no reply.
        ++served;
        const XSelectionRequestEvent& r = e.xselectionrequest;
        XSelectionEvent reply{};
        reply.type = SelectionNotify;
        reply.requestor = r.requestor;
        reply.selection = r.selection;
        reply.target = r.target;
        reply.time = r.time;
        reply.property = r.property;
        // No SelectionNotify at all, so the reader times out.
        if (answer == Answer::Never) continue;
        const bool pieces = answer == Answer::Pieces || answer == Answer::StopsPartWay || answer == Answer::Stalls;
        // Only one INCR transfer runs at a time; any request meanwhile is refused.
        if (t.active) {
          reply.property = None;  // busy with a transfer in pieces
        } else if (answer == Answer::Text && r.target == utf8) {
          XChangeProperty(owner, r.requestor, r.property, utf8, 8, PropModeReplace,
                          reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
        } else if (answer == Answer::WrongType) {
          const Atom png = A(owner, "image/png");
          const unsigned char bytes[] = {0x89, 'P', 'N', 'G'};
          XChangeProperty(owner, r.requestor, r.property, png, 8, PropModeReplace, bytes, 4);
        } else if (pieces && r.target == utf8) {
          // The requestor's property changes must be watched before the INCR header is written, or
          // its delete could be missed.
          XSelectInput(owner, r.requestor, PropertyChangeMask);
          const long size = static_cast<long>(text.size());
          // The header holds the total size as one 32-bit item, passed to Xlib as a long.
          XChangeProperty(owner, r.requestor, r.property, incr, 32, PropModeReplace,
                          reinterpret_cast<const unsigned char*>(&size), 1);
          t = Transfer{};
          t.active = true;
          t.requestor = r.requestor;
          t.property = r.property;
          // Only the first transfer after Own stops or stalls. Trace: the header's delete sends
          // piece 1 (pieces 0 < 1); the next delete finds pieces 1 >= 1 and stops or stalls, so
          // one piece is delivered.
          t.stopAfter = answer != Answer::Pieces && first ? 1 : -1;
          t.stall = answer == Answer::Stalls;
          first = false;
        } else {
          reply.property = None;
        }
        // Refusals carry property None; accepted answers name the request's property.
        XSendEvent(owner, r.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
        XFlush(owner);
      }
      pollfd fds[3] = {{ConnectionNumber(owner), POLLIN, 0}, {stop, POLLIN, 0}, {resume, POLLIN, 0}};
      // No timeout: only X traffic, stop or resume wakes the thread.
      poll(fds, 3, -1);
      if (fds[2].revents != 0) {
        uint64_t count = 0;
        // Reading resets the counter so poll does not keep reporting it.
        [[maybe_unused]] ssize_t taken = read(resume, &count, sizeof count);
        // If already held, the next piece goes now; if the stall point is not reached yet, resumed
        // makes it send at once there; with no transfer the resume is dropped.
        if (t.active && t.held) {
          t.held = false;
          GiveNext(&t);
          XFlush(owner);
        } else if (t.active) {
          t.resumed = true;
        }
      }
      if (fds[1].revents != 0) {
        // Ends any transfer so the requestor's window is no longer selected; the stop counter is
        // left set for Own to read back.
        if (t.active) EndTransfer(&t);
        XFlush(owner);
        return;
      }
    }
  }

  // Asks the owner for `target` into the reader's paste property; the answer's
  // notice, false when refused or the owner fell silent.
  bool Ask(Atom target, Atom property, int quietMilliseconds) {
    Display* d = reader;
    // Deleting and syncing first puts that delete's notice in the queue, so the drain below
    // removes it with older ones.
    XDeleteProperty(d, readerWindow, property);
    XSync(d, False);
    XEvent e;
    // Notices of earlier reads are no part of this one.
    while (XCheckTypedWindowEvent(d, readerWindow, PropertyNotify, &e) ||
           XCheckTypedWindowEvent(d, readerWindow, SelectionNotify, &e)) {
    }
    XConvertSelection(d, A(d, "CLIPBOARD"), target, property, readerWindow, CurrentTime);
    XFlush(d);
    // Property None in the notice is the owner's refusal.
    return WaitFor(d, readerWindow, SelectionNotify, &e, quietMilliseconds) && e.xselection.property != None;
  }

  // The next piece of a transfer into `property`: false when the owner fell silent.
  bool NextPiece(Atom property, Atom* type, std::string* bytes, int quietMilliseconds) {
    for (;;) {
      XEvent e;
      if (!WaitFor(reader, readerWindow, PropertyNotify, &e, quietMilliseconds)) return false;
      // Deletes, including those Take causes, and other properties are skipped.
      if (e.xproperty.atom != property || e.xproperty.state != PropertyNewValue) continue;
      int format = 0;
      std::vector<unsigned long> items;
      if (Take(reader, readerWindow, property, type, &format, bytes, &items)) return true;
      // Absent: the notice of a piece already taken.
    }
  }

  void Render(Atom type, int format, const std::string& bytes, const std::vector<unsigned long>& items,
              std::string* out) {
    // Anything not format 32 is returned as its raw bytes.
    if (format != 32) {
      *out = bytes;
      return;
    }
    out->clear();
    // Atom lists print one name per line; other 32-bit values print as decimals, one per line.
    const bool atoms = type == XA_ATOM || type == A(reader, "ATOM_PAIR");
    for (unsigned long item : items) *out += (atoms ? NameOf(reader, item) : std::to_string(item)) + "\n";
  }
};

// Two connections, one per thread, so the serving thread and the test thread never share a
// Display.
XSelectionClient::XSelectionClient(const std::string& display) : state_(std::make_unique<State>()) {
  state_->reader = XOpenDisplay(display.c_str());
  state_->owner = XOpenDisplay(display.c_str());
  state_->stop = eventfd(0, EFD_CLOEXEC);
  // resume is nonblocking so the serving thread's read cannot hang; stop is read only after the
  // join in Own.
  state_->resume = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  // On any failure no windows are made; callers check ok().
  if (!ok()) return;
  for (auto [d, w] : {std::pair{state_->reader, &state_->readerWindow}, std::pair{state_->owner, &state_->ownerWindow}}) {
    *w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
    // The reader watches its paste properties; the owner needs the timestamp event in Own.
    XSelectInput(d, *w, PropertyChangeMask);
  }
  int errors = 0;
  // Claim notices are subscribed only when XFixes is present.
  if (XFixesQueryExtension(state_->reader, &state_->fixesEvents, &errors)) {
    XFixesSelectSelectionInput(state_->reader, state_->readerWindow, A(state_->reader, "CLIPBOARD"),
                               XFixesSetSelectionOwnerNotifyMask);
  }
  XSync(state_->reader, False);
}

XSelectionClient::~XSelectionClient() {
  // The thread exists only after Own; it is stopped and joined before its connection is closed.
  if (state_->serving.joinable()) {
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t written = write(state_->stop, &one, sizeof one);
    state_->serving.join();
  }
  if (state_->reader != nullptr) XCloseDisplay(state_->reader);
  if (state_->owner != nullptr) XCloseDisplay(state_->owner);
  if (state_->stop >= 0) close(state_->stop);
  if (state_->resume >= 0) close(state_->resume);
}

bool XSelectionClient::ok() const {
  return state_->reader != nullptr && state_->owner != nullptr && state_->stop >= 0 && state_->resume >= 0;
}

bool XSelectionClient::Own(Answer answer, const std::string& utf8, size_t pieceBytes) {
  if (state_->serving.joinable()) {
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t written = write(state_->stop, &one, sizeof one);
    state_->serving.join();
    uint64_t count = 0;
    // Drains the stop signal so the next Serve's poll does not see it at once.
    [[maybe_unused]] ssize_t taken = read(state_->stop, &count, sizeof count);
  }
  state_->answer = answer;
  state_->text = utf8;
  // A size of 0 would make the first piece empty and end the transfer immediately.
  state_->pieceBytes = std::max<size_t>(pieceBytes, 1);
  {
    std::lock_guard<std::mutex> guard(state_->lock);
    state_->completed = 0;
  }
  Display* d = state_->owner;
  // A timestamp of the server's own, from a change of our window's property.
  const Atom stamp = A(d, "KESTREL_TEST_TIME");
  // Appending zero bytes still raises PropertyNotify with the server's time, so the claim below
  // carries a real timestamp rather than CurrentTime.
  XChangeProperty(d, state_->ownerWindow, stamp, XA_STRING, 8, PropModeAppend, nullptr, 0);
  XEvent e;
  do {
    // Blocks; other property events on the window are discarded until the stamp's arrives.
    XWindowEvent(d, state_->ownerWindow, PropertyChangeMask, &e);
  } while (e.xproperty.atom != stamp);
  const Atom clipboard = A(d, "CLIPBOARD");
  XSetSelectionOwner(d, clipboard, state_->ownerWindow, e.xproperty.time);
  // XSetSelectionOwner reports nothing, so the claim is confirmed by asking back.
  const bool owned = XGetSelectionOwner(d, clipboard) == state_->ownerWindow;
  state_->served = 0;
  // The thread starts even when the claim failed.
  state_->serving = std::thread([this] { state_->Serve(); });
  return owned;
}

void XSelectionClient::Resume() {
  const uint64_t one = 1;
  // Each write adds one to the counter; several resumes before a read wake the thread once.
  [[maybe_unused]] ssize_t written = write(state_->resume, &one, sizeof one);
}

int XSelectionClient::Served() const { return state_->served.load(); }

bool XSelectionClient::WaitCompleted(int count, int hostMilliseconds) {
  std::unique_lock<std::mutex> lock(state_->lock);
  // The predicate guards against spurious wakes; false means the time ran out.
  return state_->changed.wait_for(lock, std::chrono::milliseconds(hostMilliseconds),
                                  [&] { return state_->completed >= count; });
}

bool XSelectionClient::Owned() const {
  // Asked on the reader connection, leaving the owner connection to the serving thread.
  return XGetSelectionOwner(state_->reader, A(state_->reader, "CLIPBOARD")) != None;
}

bool XSelectionClient::OwnedByUs() const {
  return XGetSelectionOwner(state_->reader, A(state_->reader, "CLIPBOARD")) == state_->ownerWindow;
}

unsigned long XSelectionClient::LastClaimTime() {
  // The server's notices of claims made before now are in the queue after a round trip.
  XSync(state_->reader, False);
  XEvent e;
  // XFixes event codes are offset by the extension's event base.
  const int notice = state_->fixesEvents + XFixesSelectionNotify;
  // Each newer notice overwrites, so the latest claim wins; with none new the earlier value, or 0,
  // is returned.
  while (state_->fixesEvents >= 0 && XCheckTypedEvent(state_->reader, notice, &e)) {
    state_->lastClaim = reinterpret_cast<const XFixesSelectionNotifyEvent*>(&e)->selection_timestamp;
  }
  return state_->lastClaim;
}

// The owner's first answer to a read, taken from the reader's property.
struct XSelectionClient::FirstAnswer {
  Atom property = None, actual = None;
  int format = 0;
  std::string taken;
  std::vector<unsigned long> items;
};

bool XSelectionClient::AskAndTake(const std::string& target, int hostMilliseconds, FirstAnswer* answer) {
  Display* d = state_->reader;
  // Every read uses the same property, emptied by Ask first.
  answer->property = A(d, "KESTREL_TEST_PASTE");
  if (!state_->Ask(A(d, target.c_str()), answer->property, hostMilliseconds)) return false;
  return Take(d, state_->readerWindow, answer->property, &answer->actual, &answer->format, &answer->taken,
              &answer->items);
}

bool XSelectionClient::Read(const std::string& target, std::string* type, std::string* bytes, int hostMilliseconds) {
  Display* d = state_->reader;
  FirstAnswer answer;
  if (!AskAndTake(target, hostMilliseconds, &answer)) return false;
  const Atom property = answer.property;
  Atom& actual = answer.actual;
  int& format = answer.format;
  std::string& taken = answer.taken;
  const std::vector<unsigned long>& items = answer.items;
  // An INCR header means the value comes in pieces.
  if (actual == A(d, "INCR")) {
    // Its delete above asked for the first piece; a zero-length one ends them.
    taken.clear();
    for (;;) {
      std::string piece;
      // Any silent gap fails the whole read, discarding what arrived.
      if (!state_->NextPiece(property, &actual, &piece, hostMilliseconds)) return false;
      if (piece.empty()) break;
      taken += piece;
    }
    // Pieces are read as 8-bit text; actual holds the last piece's type.
    format = 8;
  }
  *type = NameOf(d, actual);
  state_->Render(actual, format, taken, items, bytes);
  return true;
}

bool XSelectionClient::ReadPartWay(const std::string& target, int hostMilliseconds) {
  Display* d = state_->reader;
  FirstAnswer answer;
  // Fails unless the owner answers with an INCR header.
  if (!AskAndTake(target, hostMilliseconds, &answer) || answer.actual != A(d, "INCR")) return false;
  const Atom property = answer.property;
  // The first piece is awaited, and left in place.
  for (;;) {
    XEvent e;
    if (!WaitFor(d, state_->readerWindow, PropertyNotify, &e, hostMilliseconds)) return false;
    // The piece is not taken, so the owner sees no delete and sends no more.
    if (e.xproperty.atom == property && e.xproperty.state == PropertyNewValue) return true;
  }
}

bool XSelectionClient::ReadMultiple(const std::vector<std::string>& list, std::vector<std::string>* back,
                                    const std::string& listType, int format) {
  Display* d = state_->reader;
  const Atom property = A(d, "KESTREL_TEST_MULTIPLE");
  std::vector<long> atoms;
  // Stored as long because Xlib takes format-32 data as longs.
  for (const std::string& name : list) atoms.push_back(static_cast<long>(A(d, name.c_str())));
  XDeleteProperty(d, state_->readerWindow, property);
  // Format 32 writes the atoms; any other format writes the names as space-separated text, both
  // typed as listType.
  if (format == 32) {
    XChangeProperty(d, state_->readerWindow, property, A(d, listType.c_str()), 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(atoms.data()), static_cast<int>(atoms.size()));
  } else {
    std::string names;
    for (const std::string& name : list) names += name + " ";
    XChangeProperty(d, state_->readerWindow, property, A(d, listType.c_str()), 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(names.data()), static_cast<int>(names.size()));
  }
  XSync(d, False);
  XEvent e;
  // Only stale SelectionNotify events are drained here, unlike Ask.
  while (XCheckTypedWindowEvent(d, state_->readerWindow, SelectionNotify, &e)) {
  }
  XConvertSelection(d, A(d, "CLIPBOARD"), A(d, "MULTIPLE"), property, state_->readerWindow, CurrentTime);
  XFlush(d);
  if (!WaitFor(d, state_->readerWindow, SelectionNotify, &e, 20000) ||
      e.xselection.property == None) {
    return false;
  }
  Atom actual = None;
  int actualFormat = 0;
  std::string bytes;
  std::vector<unsigned long> items;
  if (!Take(d, state_->readerWindow, property, &actual, &actualFormat, &bytes, &items)) return false;
  back->clear();
  // Every returned item is named as an atom; an 8-bit reply leaves the list empty.
  for (unsigned long item : items) back->push_back(NameOf(d, item));
  return true;
}

bool XSelectionClient::TakeProperty(const std::string& name, std::string* type, std::string* bytes) {
  Display* d = state_->reader;
  Atom actual = None;
  int format = 0;
  std::string taken;
  std::vector<unsigned long> items;
  // Reads and deletes the named property on the reader's window, failing when it is absent.
  if (!Take(d, state_->readerWindow, A(d, name.c_str()), &actual, &format, &taken, &items)) return false;
  *type = NameOf(d, actual);
  state_->Render(actual, format, taken, items, bytes);
  return true;
}

}  // namespace ktest
