// Sending and receiving the link's messages over a unix stream socket, with
// one descriptor beside a message when it carries one; a message that brings
// more is refused, and those past the first never enter the table.
#include <hostlink/wire.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace hostlink::wire {
namespace {

// The header and the body as they are, without a copy of the body (a large
// one may wait a long time for a slow reader).
bool WriteAll(int socket, const Header& header, const void* body, size_t length, int fd) {
  bool fdSent = fd < 0;
  iovec parts[2] = {{const_cast<Header*>(&header), sizeof header}, {const_cast<void*>(body), length}};
  iovec* next = parts;
  size_t count = length != 0 ? 2 : 1;
  while (count > 0) {
    msghdr msg{};
    msg.msg_iov = next;
    msg.msg_iovlen = count;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
    if (!fdSent) {
      msg.msg_control = control;
      msg.msg_controllen = sizeof(control);
      cmsghdr* c = CMSG_FIRSTHDR(&msg);
      c->cmsg_level = SOL_SOCKET;
      c->cmsg_type = SCM_RIGHTS;
      c->cmsg_len = CMSG_LEN(sizeof(int));
      std::memcpy(CMSG_DATA(c), &fd, sizeof(int));
    }
    const ssize_t n = sendmsg(socket, &msg, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    fdSent = true;
    size_t sent = static_cast<size_t>(n);
    while (count > 0 && sent >= next->iov_len) {
      sent -= next->iov_len;
      ++next;
      --count;
    }
    if (count > 0) {
      next->iov_base = static_cast<uint8_t*>(next->iov_base) + sent;
      next->iov_len -= sent;
    }
  }
  return true;
}

// The descriptors one message may carry: an event's signal beside a
// CreateEvent, a memory object beside a named mapping's or a stream's answer
// or a map request; no message carries two. A receive has room for no more,
// so the kernel closes any others (MSG_CTRUNC) before they reach this
// process's table.
constexpr size_t kMaxDescriptorsPerMessage = 1;

// Takes the descriptors a receive brought as the message's own; false (each
// closed) when they are more than a message may carry.
bool TakeDescriptors(msghdr* msg, int* fd) {
  bool fits = true;
  size_t received = 0;
  for (cmsghdr* c = CMSG_FIRSTHDR(msg); c != nullptr; c = CMSG_NXTHDR(msg, c)) {
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS || c->cmsg_len < CMSG_LEN(0)) continue;
    const size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (size_t i = 0; i < count; ++i) {
      int one;
      std::memcpy(&one, CMSG_DATA(c) + i * sizeof(int), sizeof(int));
      ++received;
      if (fits && *fd < 0) {
        *fd = one;
      } else {
        fits = false;
        close(one);
      }
    }
  }
  // Cut short with a descriptor handed over: more came than there was room
  // for. Cut short with none, this process had no descriptor left for the
  // one that came (or for any of more): the message goes on without it, as
  // a request whose descriptor is missing.
  if ((msg->msg_flags & MSG_CTRUNC) != 0 && received != 0) fits = false;
  return fits;
}

// Whether more of a message begun comes within `stallMilliseconds` (-1: waits).
bool GoesOn(int socket, int stallMilliseconds) {
  if (stallMilliseconds < 0) return true;
  for (;;) {
    pollfd ready{socket, POLLIN, 0};
    const int n = poll(&ready, 1, stallMilliseconds);
    if (n < 0 && errno == EINTR) continue;
    return n > 0;
  }
}

// `begun`: part of the message has come, so the rest must not stall. A
// descriptor beside any part is the message's; more than one over all its
// parts ends the read.
bool ReadAll(int socket, uint8_t* data, size_t length, int* fd, int stallMilliseconds, bool begun) {
  while (length > 0) {
    if (begun && !GoesOn(socket, stallMilliseconds)) return false;
    begun = true;
    iovec iov{data, length};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(kMaxDescriptorsPerMessage * sizeof(int))];
    msg.msg_control = control;
    msg.msg_controllen = sizeof(control);
    const ssize_t n = recvmsg(socket, &msg, MSG_CMSG_CLOEXEC);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (!TakeDescriptors(&msg, fd)) return false;
    if (n == 0) return false;
    data += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

bool Send(int socket, uint32_t type, const void* body, uint32_t length, int fd) {
  if (length > kMaxBody) return false;
  const Header header{type, length};
  return WriteAll(socket, header, body, length, fd);
}

bool Send(int socket, uint32_t type, const std::vector<uint8_t>& body, int fd) {
  return Send(socket, type, body.data(), static_cast<uint32_t>(body.size()), fd);
}

bool Receive(int socket, Message* message, uint32_t maxBody, BodyMeter* meter) {
  message->Fd = -1;
  // A large body of an earlier message is not kept for this one.
  if (message->Body.capacity() > kBodyStep) {
    std::vector<uint8_t>().swap(message->Body);
  } else {
    message->Body.clear();
  }
  const int stall = meter != nullptr ? meter->StallMilliseconds() : -1;
  size_t charged = 0;
  auto fail = [message, meter, &charged] {
    if (message->Fd >= 0) close(message->Fd);
    message->Fd = -1;
    std::vector<uint8_t>().swap(message->Body);
    if (meter != nullptr && charged != 0) meter->Give(charged);
    return false;
  };
  Header header{};
  // Idle before a message as long as the program likes; once it begins, it
  // goes on (ReadAll counts it begun after its first part).
  if (!ReadAll(socket, reinterpret_cast<uint8_t*>(&header), sizeof(header), &message->Fd, stall, false)) {
    return fail();
  }
  if (header.Length > maxBody || header.Length > kMaxBody) return fail();
  message->Type = header.Type;
  // The body grows as its bytes arrive, each step charged first: a header
  // alone reserves little.
  while (message->Body.size() < header.Length) {
    const size_t have = message->Body.size();
    const size_t step = std::min<size_t>(kBodyStep, header.Length - have);
    // The first step is not charged: a small message always passes, and
    // the connections' bound bounds those.
    if (meter != nullptr && have != 0) {
      if (!meter->Take()) return fail();
      ++charged;
    }
    if (have + step > message->Body.capacity()) {
      message->Body.reserve(std::min<size_t>(header.Length, std::max(2 * message->Body.capacity(), have + step)));
    }
    message->Body.resize(have + step);
    if (!ReadAll(socket, message->Body.data() + have, step, &message->Fd, stall, true)) return fail();
  }
  if (meter != nullptr && charged != 0) meter->Give(charged);
  return true;
}

}  // namespace hostlink::wire
