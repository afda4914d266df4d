// One connection's queue of what the host tells its program, and its writer.
#include "outbox.h"

#include <sys/socket.h>

#include <system_error>

namespace hostlink {
namespace {

// Writer starts still to fail. FailNextWriterStarts sets it, and each failing start takes one off.
std::atomic<size_t> g_failStarts{0};

// A thread as std::thread makes it, or its failure as std::thread reports it.
std::thread WriterThread(std::function<void()> body) {
  // A failed compare_exchange reloads `failing`, so the loop retries until it takes one off or
  // sees zero. With a count of 2, two starts throw and the third makes a thread.
  for (size_t failing = g_failStarts.load(); failing != 0;) {
    if (g_failStarts.compare_exchange_weak(failing, failing - 1)) {
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again), "writer");
    }
  }
  return std::thread(std::move(body));
}

}  // namespace

void FailNextWriterStarts(size_t count) { g_failStarts.store(count); }

bool Outbox::Start() {
  try {
    m_Writer = WriterThread([this] { WriteLoop(); });
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

Outbox::~Outbox() {
  {
    std::lock_guard<std::mutex> guard(*m_Lock);
    // The socket is not shut down. The writer wakes, sees m_Closed and returns.
    if (!m_Closed) CloseLocked(false);
  }
  // Joined outside the lock, which the writer needs in order to leave its wait.
  Join();
}

void Outbox::PushLocked(Entry entry) {
  m_Queue.push_back(std::move(entry));
  m_Ready.notify_one();
}

bool Outbox::DropFirstLocked(const std::function<bool(const Entry&)>& match) {
  // While m_Writing, the writer sends a copy of the front and pops the front afterwards, so the
  // front must stay in place.
  for (auto it = m_Queue.begin() + (m_Writing ? 1 : 0); it != m_Queue.end(); ++it) {
    if (!match(*it)) continue;
    m_Left(*it);
    m_Queue.erase(it);
    return true;
  }
  return false;
}

void Outbox::CloseLocked(bool shut) {
  m_Closed = true;
  if (shut) shutdown(m_Socket, SHUT_RDWR);
  for (const Entry& entry : m_Queue) m_Left(entry);
  m_Queue.clear();  // nobody will read it
  m_Ready.notify_all();
}

void Outbox::Join() {
  // Join is skipped on the writer's own thread, where joining itself would throw.
  if (m_Writer.joinable() && m_Writer.get_id() != std::this_thread::get_id()) m_Writer.join();
}

void Outbox::WriteLoop() {
  for (;;) {
    Entry next;
    {
      std::unique_lock<std::mutex> lock(*m_Lock);
      m_Ready.wait(lock, [this] { return m_Closed || !m_Queue.empty(); });
      if (m_Closed) return;
      next = m_Queue.front();
      m_Writing = true;
    }
    // Sent without the lock, so pushes, and other outboxes sharing the lock, go on meanwhile.
    // `next` keeps the body alive.
    const bool written = wire::Send(m_Socket, next.Type, next.Body->Bytes);
    std::lock_guard<std::mutex> guard(*m_Lock);
    m_Writing = false;
    if (m_Closed) return;  // the queue went, the message with it
    if (!written) {
      CloseLocked(true);
      return;
    }
    m_Left(m_Queue.front());
    m_Queue.pop_front();
  }
}

}  // namespace hostlink
