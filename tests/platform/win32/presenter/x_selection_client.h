// Another X client for the clipboard's cases, apart from the Windows headers
// (X's macros clash with them): it owns CLIPBOARD and answers requests as
// told on a thread of its own (well, never, with a wrong type, in INCR
// pieces, or in pieces it stops giving part of the way), and reads CLIPBOARD
// as a pasting client does, in pieces too.
#pragma once
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace ktest {

class XSelectionClient {
 public:
  explicit XSelectionClient(const std::string& display);
  ~XSelectionClient();
  XSelectionClient(const XSelectionClient&) = delete;
  XSelectionClient& operator=(const XSelectionClient&) = delete;
  bool ok() const;

  enum class Answer { Text, Never, WrongType, Pieces, StopsPartWay, Stalls };
  // Owns CLIPBOARD from now on, answering UTF8_STRING requests with `utf8`
  // as `answer` says: Text at once (however large), Pieces in INCR pieces of
  // `pieceBytes`, StopsPartWay as Pieces but leaving its first transfer after
  // the first piece, Stalls as Pieces but holding its first transfer after
  // the first piece until Resume(). Like a simple owner it gives one transfer
  // in pieces at a time, and refuses other requests until the requestor
  // deleted its last, zero-length piece. True once the server has it as the owner.
  bool Own(Answer answer, const std::string& utf8 = "", size_t pieceBytes = 65521);
  // A stalled transfer goes on.
  void Resume();
  // Requests served so far while owning.
  int Served() const;
  // Waits until `count` transfers in pieces have ended with the requestor's
  // delete of the zero-length piece; false when not within the limit.
  bool WaitCompleted(int count, int hostMilliseconds = 20000);
  // Whether any client owns CLIPBOARD, and whether it is this one.
  bool Owned() const;
  bool OwnedByUs() const;
  // The time the last claim of CLIPBOARD was made with, as the server told.
  unsigned long LastClaimTime();

  // Reads CLIPBOARD as `target` (an atom's name), following INCR pieces to
  // their end: the answer's type name and bytes (32-bit items one a line, as
  // atoms' names for ATOM and ATOM_PAIR, else as numbers); false when the
  // owner refused, or the server sent nothing for `hostMilliseconds` while
  // an answer or a piece was awaited (the owner stopped answering).
  bool Read(const std::string& target, std::string* type, std::string* bytes, int hostMilliseconds = 20000);
  // Starts a read that the owner answers in pieces and leaves it, the first
  // piece not taken; true when the owner answered in pieces and gave it
  // (awaited as Read awaits an answer).
  bool ReadPartWay(const std::string& target, int hostMilliseconds = 20000);
  // Reads CLIPBOARD as MULTIPLE with `list` (atoms' names: target, property,
  // ...) written as `listType` in items of `format` bits; false when refused,
  // else the list as written back (atoms' names, "None").
  bool ReadMultiple(const std::vector<std::string>& list, std::vector<std::string>* back,
                    const std::string& listType = "ATOM_PAIR", int format = 32);
  // Takes the reader's property `name` as Read gives an answer; false when absent.
  bool TakeProperty(const std::string& name, std::string* type, std::string* bytes);

 private:
  struct State;
  struct FirstAnswer;
  // Asks the owner for `target` and takes its first answer.
  bool AskAndTake(const std::string& target, int hostMilliseconds, FirstAnswer* answer);
  std::unique_ptr<State> state_;
};

}  // namespace ktest
