// The machine's side of the named objects programs share: one namespace for
// every session, each object a kernel dispatcher object (or shared memory),
// and per session the objects it holds and the mutexes it owns.
#pragma once
#include <hostlink/hostlink.h>
#include <hostlink/peer_quotas.h>
#include <hostlink/wire.h>
#include <wdm.h>

#include <map>
#include <memory>
#include <vector>

namespace hostlink {

struct SharedNamedObject;


// The process object of a program's session: other programs open it by the
// session's process id and wait until it is signalled, when the session ends.
std::shared_ptr<SharedNamedObject> StartSessionProcess(uint32_t processId);
void EndSessionProcess(const std::shared_ptr<SharedNamedObject>& process);
// Names the shared namespace holds, of live objects and of ones gone but not swept yet.
size_t SharedNameCount();

class SessionNamedObjects {
 public:
  // `cancel` (a notification event, may be null) ends the session's waits
  // when it is set: the program hung up or the host stops. Each handle the
  // session holds is charged to `account`, and each mapping it makes one of
  // the host's descriptors besides.
  explicit SessionNamedObjects(PVOID cancel = nullptr, ProgramAccount account = {})
      : m_Cancel(cancel), m_Account(account) {}
  // Drops what the session holds; mutexes it still owns are abandoned: the
  // next program to take one hears STATUS_ABANDONED_WAIT_0.
  ~SessionNamedObjects();
  SessionNamedObjects(const SessionNamedObjects&) = delete;
  SessionNamedObjects& operator=(const SessionNamedObjects&) = delete;

  // Serves one named-object request: the answer's type and body, and a
  // descriptor to send with it (-1 for none; the caller closes it).
  void Handle(const wire::Message& request, uint32_t* answerType, std::vector<uint8_t>* answer, int* fd);

 private:
  struct HeldObject {
    std::shared_ptr<SharedNamedObject> Object;
    Charge Charged;
  };
  PVOID m_Cancel;
  ProgramAccount m_Account;
  std::map<uint64_t, HeldObject> m_Objects;
  uint64_t m_Next = 1;
};

}  // namespace hostlink
