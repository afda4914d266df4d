// The cross-program rules (and window calls) tried within one program, for
// tests and fuzzing: the same steps the station link takes on each side, the
// socket left out.
#include <hostlink/station_wire.h>
#include <w32sim/crossing.h>

#include "user32/cross_program_calls.h"
#include "user32/cross_program_messages.h"
#include "user32/message_queue.h"
#include "user32/window_station.h"

// Gives one kind per rule, in CrossingRules' order: its name, payload kind and message list.
std::vector<w32sim::CrossingKind> w32sim::CrossingKinds() {
  std::vector<CrossingKind> kinds;
  for (const w32::user::CrossingRule& rule : w32::user::CrossingRules()) {
    kinds.push_back({rule.Name, rule.Travels, {rule.Messages.begin(), rule.Messages.end()}});
  }
  return kinds;
}

// Messages from WM_USER up come out as Plain's name here, whatever their class refuses.
std::string w32sim::CrossingKindOf(UINT message, WPARAM wParam) {
  return w32::user::RuleOf(w32::user::CrossingOf(message, wParam)).Name;
}

w32sim::CrossingPacked w32sim::PackCrossingSend(UINT message, WPARAM wParam, LPARAM lParam, CrossingSend* send) {
  return w32::user::PackCrossing(message, wParam, lParam, send);
}

bool w32sim::ServeCrossingSend(HWND window, UINT message, const CrossingSend& send, LRESULT* result,
                               std::vector<uint8_t>* back) {
  using namespace w32::user;
  auto sent = std::make_shared<SentMessage>();
  sent->Window = window;
  const auto* data = reinterpret_cast<const uint8_t*>(send.Data.data());
  // A WindowCall payload goes through TakeWindowCall and any other kind through TakeCrossing; a
  // refused send returns false before anything is queued or served.
  const bool call = send.PayloadKind == hostlink::station::WindowCall;
  if (call ? !TakeWindowCall(message, send.WParam, send.LParam, data, send.Data.size(), *sent)
           : !TakeCrossing(message, send.PayloadKind, send.WParam, send.LParam, data, send.Data.size(), *sent)) {
    return false;
  }
  // Served from this thread's queue, as a send from another program is.
  const SentMessage* self = sent.get();
  bool answered = false;
  // The reply holds the message by raw pointer, since capturing `sent` would make it own itself;
  // when undelivered, answered stays false and back is emptied.
  sent->OnReply = [&, self](LRESULT r, bool delivered) {
    answered = delivered;
    *result = r;
    back->assign(self->Back.begin(), self->Back.begin() + static_cast<ptrdiff_t>(delivered ? AnswerLength(*self) : 0));
  };
  std::shared_ptr<ThreadQueue> queue = CurrentQueue();
  {
    std::lock_guard<std::mutex> guard(StationLock());
    // The station lock guards the queue's Sent list while the send joins it.
    queue->Sent.push_back(sent);
  }
  // The window runs on this thread, from its own queue.
  ServeSentMessages(*queue);
  // True only when the reply came with delivered set.
  return answered;
}

void w32sim::UnpackCrossingSend(UINT message, WPARAM wParam, LPARAM lParam, const CrossingSend& send,
                                const std::vector<uint8_t>& back, LRESULT* result) {
  w32::user::UnpackCrossing(message, wParam, lParam, send, back, result);
}
