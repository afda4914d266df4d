// What the host has to tell one program's connection, waiting for the
// connection's own writer thread: a program that stops reading stalls only
// itself. The host's services (the window station, the audio notices) each
// keep their own counts of what waits; an outbox tells them when a message
// leaves it, written or dropped. A message counts until it is written.
#pragma once
#include <hostlink/wire.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace hostlink {

// A message's body as queued, shared by every outbox it waits in and
// counted once in `held` (the service's bytes) while any of them holds it.
class SharedBody {
 public:
  SharedBody(std::vector<uint8_t>&& bytes, std::atomic<size_t>* held) : Bytes(std::move(bytes)), m_Held(held) {
    m_Held->fetch_add(Bytes.size());
  }
  ~SharedBody() { m_Held->fetch_sub(Bytes.size()); }
  SharedBody(const SharedBody&) = delete;
  SharedBody& operator=(const SharedBody&) = delete;
  const std::vector<uint8_t> Bytes;

 private:
  std::atomic<size_t>* m_Held;
};

class Outbox {
 public:
  struct Entry {
    uint32_t Type = 0;
    std::shared_ptr<const SharedBody> Body;
    size_t Kind = 0;  // the service's own: which count it was charged to
  };
  // `lock` guards the queue (the caller's, maybe shared by several outboxes
  // of one program); `left` runs under it for each entry that leaves.
  Outbox(int socket, std::mutex* lock, std::function<void(const Entry&)> left)
      : m_Socket(socket), m_Lock(lock), m_Left(std::move(left)) {}
  ~Outbox();
  Outbox(const Outbox&) = delete;
  Outbox& operator=(const Outbox&) = delete;

  // Starts the writer; false when the system has no thread for it (the
  // connection cannot be served and is to be refused).
  [[nodiscard]] bool Start();

  // All of these with the lock held.
  bool ClosedLocked() const { return m_Closed; }
  size_t SizeLocked() const { return m_Queue.size(); }
  void PushLocked(Entry entry);
  // Drops the first waiting entry `match` accepts (not the one being
  // written); whether there was one.
  bool DropFirstLocked(const std::function<bool(const Entry&)>& match);
  // Nothing more is written; what waits is dropped. `shut`: the socket is
  // shut down too, so the program's reader sees the end.
  void CloseLocked(bool shut);

  // Waits for the writer to end (after CloseLocked, without the lock).
  void Join();

 private:
  void WriteLoop();

  int m_Socket;
  std::mutex* m_Lock;
  std::function<void(const Entry&)> m_Left;
  std::condition_variable m_Ready;
  std::deque<Entry> m_Queue;  // the front is being written while m_Writing
  bool m_Writing = false;
  bool m_Closed = false;
  std::thread m_Writer;
};

// The next `count` writers fail to start, as when the system has no thread
// left for them: for tests of a host short of threads.
void FailNextWriterStarts(size_t count);

}  // namespace hostlink
