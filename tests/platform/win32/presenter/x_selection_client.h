// Another X client for the clipboard's cases, apart from the Windows headers
// (X's macros clash with them): it owns CLIPBOARD and answers requests as
// told on a thread of its own (well, never, with a wrong type, too much, or
// in INCR pieces), and reads CLIPBOARD as a pasting client does.
#pragma once
#include <memory>
#include <string>

namespace ktest {

class XSelectionClient {
 public:
  explicit XSelectionClient(const std::string& display);
  ~XSelectionClient();
  XSelectionClient(const XSelectionClient&) = delete;
  XSelectionClient& operator=(const XSelectionClient&) = delete;
  bool ok() const;

  enum class Answer { Text, Never, WrongType, TooBig, Pieces };
  // Owns CLIPBOARD from now on, answering UTF8_STRING requests with `utf8`
  // as `answer` says; true once the server has it as the owner.
  bool Own(Answer answer, const std::string& utf8 = "");
  // Requests served so far while owning.
  int Served() const;
  // Whether any client owns CLIPBOARD, and whether it is this one.
  bool Owned() const;
  bool OwnedByUs() const;
  // Reads CLIPBOARD as `target` (an atom's name): the answer's type name and
  // bytes (32-bit items as their atoms' names, one a line); false when the
  // owner refused, or did not answer within `hostMilliseconds`.
  bool Read(const std::string& target, std::string* type, std::string* bytes, int hostMilliseconds = 20000);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace ktest
