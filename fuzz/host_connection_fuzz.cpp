// One program's whole connection to kestrel-host, as a hostile program would
// write it: a Hello (when the first byte asks for one), then frames cut from
// the input and written as they are (headers, lengths and bodies all fuzzed),
// each with a descriptor beside it when its flag asks. The program then hangs
// up. The host must answer, refuse or drop the connection, never crash, and
// once the session has ended hold no more descriptors and no more kernel
// handles than before it.
#include <hostlink/hostlink.h>
#include <hostlink/wire.h>
#include <ksim/handles.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "fuzz/fuzz_machine.h"

namespace wire = hostlink::wire;

namespace {

struct Host {
  std::string folder;
  std::string socket;
  std::unique_ptr<hostlink::HostServer> server;
};

Host& TheHost() {
  static Host* host = [] {
    kfuzz::UseFuzzMachine();
    auto* h = new Host;
    char folder[] = "/tmp/host-connection-fuzz-XXXXXX";
    if (mkdtemp(folder) == nullptr) std::abort();
    h->folder = folder;
    h->socket = h->folder + "/machine";
    hostlink::Status status = 0;
    h->server = hostlink::HostServer::Listen(h->socket, &status, {16, 2000});
    if (!h->server) std::abort();
    std::atexit([] {
      TheHost().server->Stop();
      std::filesystem::remove_all(TheHost().folder);
    });
    return h;
  }();
  return *host;
}

size_t OpenDescriptors() {
  return static_cast<size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                                           std::filesystem::directory_iterator{}));
}

bool SendRaw(int socket, const uint8_t* data, size_t length, int fd) {
  iovec iov{const_cast<uint8_t*>(data), length};
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
  if (fd >= 0) {
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(c), &fd, sizeof fd);
  }
  return sendmsg(socket, &msg, MSG_NOSIGNAL) == static_cast<ssize_t>(length);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Host& host = TheHost();
  if (size == 0) return 0;
  const size_t descriptorsBefore = OpenDescriptors();
  const size_t handlesBefore = ksim::OpenHandleCount();
  {
    const int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, host.socket.c_str(), host.socket.size() + 1);
    if (connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) std::abort();
    // What the host sends (answers, map requests with their descriptors) is read and dropped.
    std::thread drain([s] {
      wire::Message m;
      while (wire::Receive(s, &m)) {
        if (m.Fd >= 0) close(m.Fd);
        // A map request gets a refusal, as a program that cannot map answers.
        if (m.Type == wire::MapRequest) wire::Send(s, wire::MapAnswer, wire::Bytes(wire::MapAnswerBody{0}));
      }
    });
    const int beside = eventfd(0, EFD_CLOEXEC);
    if ((data[0] & 1) != 0) {
      wire::Send(s, wire::Hello, wire::Bytes(wire::HelloBody{0x4000u + (data[0] >> 1), 0}));
    }
    // Frames: {length (2 bytes), flags (bit 0: a descriptor beside it)} then the bytes.
    size_t at = 1;
    while (at + 3 <= size) {
      const size_t length = std::min<size_t>(data[at] | (data[at + 1] << 8), size - at - 3);
      const bool withDescriptor = (data[at + 2] & 1) != 0;
      if (length == 0 || !SendRaw(s, data + at + 3, length, withDescriptor ? beside : -1)) break;
      at += 3 + length;
    }
    close(beside);
    shutdown(s, SHUT_WR);  // the program hangs up; the host ends its session and closes its side
    drain.join();
    close(s);
  }
  // The host joins the session and closes its socket just after; wait for that (bounded).
  for (int i = 0; i < 5000 && (host.server->Sessions() != 0 || OpenDescriptors() > descriptorsBefore); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (OpenDescriptors() > descriptorsBefore) std::abort();  // a descriptor outlived the connection
  if (ksim::OpenHandleCount() > handlesBefore) std::abort();  // and a kernel handle
  return 0;
}
