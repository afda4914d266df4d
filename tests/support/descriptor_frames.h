// A link message sent with descriptors beside it (SCM_RIGHTS) in one record,
// as a careless or hostile program of kestrel-host may send it; for the
// host's tests and their peer programs.
#pragma once
#include <hostlink/wire.h>
#include <sys/socket.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace ktest {

inline bool SendWithDescriptors(int socket, uint32_t type, const std::vector<uint8_t>& body,
                                const std::vector<int>& fds) {
  namespace wire = hostlink::wire;
  std::vector<uint8_t> bytes(sizeof(wire::Header) + body.size());
  const wire::Header header{type, static_cast<uint32_t>(body.size())};
  std::memcpy(bytes.data(), &header, sizeof header);
  if (!body.empty()) std::memcpy(bytes.data() + sizeof header, body.data(), body.size());
  iovec iov{bytes.data(), bytes.size()};
  std::vector<char> control(CMSG_SPACE(fds.size() * sizeof(int)));
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control.data();
  msg.msg_controllen = control.size();
  cmsghdr* c = CMSG_FIRSTHDR(&msg);
  c->cmsg_level = SOL_SOCKET;
  c->cmsg_type = SCM_RIGHTS;
  c->cmsg_len = CMSG_LEN(fds.size() * sizeof(int));
  std::memcpy(CMSG_DATA(c), fds.data(), fds.size() * sizeof(int));
  return sendmsg(socket, &msg, MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

}  // namespace ktest
