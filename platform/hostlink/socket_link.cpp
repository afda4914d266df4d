// The link when the machine runs in `kestrel-host`: each call is one request
// message and its answer; while waiting, the program maps the memory the
// machine hands it and drops mappings it is told to drop.
#include <hostlink/hostlink.h>
#include <hostlink/wire.h>
#include <ntstatus.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

namespace hostlink {
namespace {

constexpr Status kStatusInvalidParameter = static_cast<Status>(0xC000000D);
constexpr Status kStatusPipeBroken = static_cast<Status>(0xC000014B);

class SocketLink : public Link {
 public:
  SocketLink(int socket, ProcessInfo process) : m_Socket(socket), m_Info(process) {}
  ~SocketLink() override {
    // The program leaves: it waits (bounded) until the host has ended its
    // session, so a link opened next under the same id is not refused.
    shutdown(m_Socket, SHUT_WR);
    char buffer[4096];
    pollfd fd{m_Socket, POLLIN, 0};
    while (poll(&fd, 1, 5000) > 0) {
      const ssize_t n = recv(m_Socket, buffer, sizeof buffer, 0);
      if (n <= 0 && !(n < 0 && errno == EINTR)) break;
    }
    close(m_Socket);
  }

  Status Hello() {
    const wire::HelloBody body{m_Info.Id, m_Info.Is32Bit ? 1u : 0u};
    wire::Message answer;
    if (!Call(wire::Hello, wire::Bytes(body), -1, wire::HelloAnswer, &answer)) return kStatusPipeBroken;
    return StatusOf(answer);
  }

  Status Open(const std::u16string& path, uint32_t desiredAccess, uint64_t* file) override {
    *file = 0;
    const wire::OpenBody body{desiredAccess};
    wire::Message answer;
    if (!Call(wire::Open, wire::Bytes(body, path.data(), path.size() * sizeof(char16_t)), -1, wire::OpenAnswer,
              &answer)) {
      return kStatusPipeBroken;
    }
    wire::OpenAnswerBody result{};
    if (!wire::Read(answer.Body, &result)) return kStatusPipeBroken;
    *file = result.File;
    return result.Status;
  }

  Status DeviceControl(uint64_t file, uint32_t code, const void* in, uint32_t inLength, void* out, uint32_t outLength,
                       uint32_t* returned) override {
    *returned = 0;
    if ((in == nullptr && inLength != 0) || inLength > wire::kMaxBody / 2 || outLength > wire::kMaxBody / 2) {
      return kStatusInvalidParameter;
    }
    // A driver of these methods reads the output buffer too (a KS property's value on a set).
    const uint32_t method = code & 3;
    const bool carryOut = out != nullptr && outLength != 0 && (method == 3 || method == 1);
    const wire::DeviceControlBody body{file, code, inLength, out != nullptr ? outLength : 0, carryOut ? 1u : 0u};
    std::vector<uint8_t> request = wire::Bytes(body, in, inLength);
    if (carryOut) request.insert(request.end(), static_cast<uint8_t*>(out), static_cast<uint8_t*>(out) + outLength);
    wire::Message answer;
    if (!Call(wire::DeviceControl, request, -1, wire::DeviceControlAnswer, &answer)) {
      return kStatusPipeBroken;
    }
    wire::DeviceControlAnswerBody result{};
    if (!wire::Read(answer.Body, &result)) return kStatusPipeBroken;
    const size_t carried = answer.Body.size() - sizeof(result);
    const uint32_t n = static_cast<uint32_t>(std::min<size_t>({carried, size_t{result.Returned}, size_t{outLength}}));
    if (n != 0) std::memcpy(out, answer.Body.data() + sizeof(result), n);
    *returned = n;
    return result.Status;
  }

  Status Close(uint64_t file) override {
    wire::Message answer;
    if (!Call(wire::Close, wire::Bytes(wire::FileBody{file}), -1, wire::CloseAnswer, &answer)) return kStatusPipeBroken;
    return StatusOf(answer);
  }

  Status CreateEvent(bool manualReset, bool initialState, int signalFd, uint64_t* handle) override {
    *handle = 0;
    if (signalFd < 0) return kStatusInvalidParameter;
    const wire::CreateEventBody body{manualReset ? 1u : 0u, initialState ? 1u : 0u};
    wire::Message answer;
    if (!Call(wire::CreateEvent, wire::Bytes(body), signalFd, wire::CreateEventAnswer, &answer)) {
      return kStatusPipeBroken;
    }
    wire::HandleAnswerBody result{};
    if (!wire::Read(answer.Body, &result)) return kStatusPipeBroken;
    *handle = result.Handle;
    return result.Status;
  }

  Status CloseHandle(uint64_t handle) override {
    wire::Message answer;
    if (!Call(wire::CloseHandle, wire::Bytes(wire::HandleBody{handle}), -1, wire::CloseHandleAnswer, &answer)) {
      return kStatusPipeBroken;
    }
    return StatusOf(answer);
  }

  Status QuerySystemTime(int64_t* systemTime) override {
    *systemTime = 0;
    wire::Message answer;
    if (!Call(wire::SystemTime, {}, -1, wire::SystemTimeAnswer, &answer)) return kStatusPipeBroken;
    wire::SystemTimeAnswerBody result{};
    if (!wire::Read(answer.Body, &result)) return kStatusPipeBroken;
    *systemTime = result.Time;
    return result.Status;
  }

  ProcessInfo Process() const override { return m_Info; }

  Status ListDeviceNodes(std::vector<ListedNode>* nodes) override {
    wire::Message answer;
    if (!Call(wire::DeviceNodes, {}, -1, wire::DeviceNodesAnswer, &answer)) return kStatusPipeBroken;
    const Status status = StatusOf(answer);
    if (status != 0) return status;
    const size_t skip = sizeof(wire::StatusBody);
    return DecodeNodes(answer.Body.data() + skip, answer.Body.size() - skip, nodes) ? 0 : kStatusPipeBroken;
  }
  Status ListDeviceInterfaces(const uint8_t category[16], std::vector<ListedInterface>* interfaces) override {
    wire::Message answer;
    const std::vector<uint8_t> body(category, category + 16);
    if (!Call(wire::DeviceInterfaces, body, -1, wire::DeviceInterfacesAnswer, &answer)) return kStatusPipeBroken;
    const Status status = StatusOf(answer);
    if (status != 0) return status;
    const size_t skip = sizeof(wire::StatusBody);
    return DecodeInterfaces(answer.Body.data() + skip, answer.Body.size() - skip, interfaces) ? 0 : kStatusPipeBroken;
  }

  Status OpenRenderStream(const std::u16string& waveLink, uint32_t pin, uint32_t channels,
                          RenderStreamInfo* stream) override {
    return OpenStream(wire::RenderOpen, waveLink, pin, channels, stream);
  }
  Status OpenCaptureStream(const std::u16string& waveLink, uint32_t pin, RenderStreamInfo* stream) override {
    return OpenStream(wire::CaptureOpen, waveLink, pin, 0, stream);
  }
  Status StartCaptureStream(uint64_t stream) override { return StreamCall(wire::CaptureStart, stream); }
  Status CloseCaptureStream(uint64_t stream) override { return StreamCall(wire::CaptureClose, stream); }
  Status StartRenderStream(uint64_t stream) override { return StreamCall(wire::RenderStart, stream); }
  Status CloseRenderStream(uint64_t stream) override { return StreamCall(wire::RenderClose, stream); }

  Status WatchMixer(const std::u16string& topologyLink, uint64_t event, uint64_t* watch) override {
    *watch = 0;
    wire::Message answer;
    const wire::MixerWatchBody body{event};
    if (!Call(wire::MixerWatch, wire::Bytes(body, topologyLink.data(), topologyLink.size() * sizeof(char16_t)), -1,
              wire::MixerWatchAnswer, &answer)) {
      return kStatusPipeBroken;
    }
    wire::HandleAnswerBody result{};
    if (!wire::Read(answer.Body, &result)) return kStatusPipeBroken;
    *watch = result.Handle;
    return result.Status;
  }
  Status PublishMixerChange(const std::u16string& topologyLink, uint32_t message, uint32_t value) override {
    wire::Message answer;
    const wire::MixerChangeBody body{message, value};
    if (!Call(wire::MixerChange, wire::Bytes(body, topologyLink.data(), topologyLink.size() * sizeof(char16_t)), -1,
              wire::MixerChangeAnswer, &answer)) {
      return kStatusPipeBroken;
    }
    return StatusOf(answer);
  }
  Status TakeMixerNotices(uint64_t watch, std::vector<MixerNotice>* notices) override {
    notices->clear();
    wire::Message answer;
    if (!Call(wire::MixerNotices, wire::Bytes(wire::HandleBody{watch}), -1, wire::MixerNoticesAnswer, &answer)) {
      return kStatusPipeBroken;
    }
    // A refusal may carry the status alone.
    if (const Status status = StatusOf(answer); status != 0) return status;
    wire::MixerNoticesAnswerBody result{};
    if (!wire::Read(answer.Body, &result)) return kStatusPipeBroken;
    const size_t records = (answer.Body.size() - sizeof(result)) / sizeof(wire::MixerNoticeRecord);
    for (size_t i = 0; i < std::min<size_t>(records, result.Count); ++i) {
      wire::MixerNoticeRecord record{};
      std::memcpy(&record, answer.Body.data() + sizeof(result) + i * sizeof(record), sizeof(record));
      notices->push_back({record.Message, record.Value});
    }
    return 0;
  }
  Status UnwatchMixer(uint64_t watch) override { return StreamCall(wire::MixerUnwatch, watch); }

  Status CreateNamed(NamedKind kind, const std::u16string& name, uint32_t flags, uint64_t size,
                     NamedObject* object) override {
    return Named(wire::NamedCreate, wire::NamedAnswer, kind, name, flags, size, object);
  }
  Status OpenNamed(NamedKind kind, const std::u16string& name, NamedObject* object) override {
    return Named(wire::NamedOpen, wire::NamedOpenAnswer, kind, name, 0, 0, object);
  }
  Status SignalNamed(uint64_t object, NamedOperation operation) override {
    wire::Message answer;
    const wire::NamedSignalBody body{object, static_cast<uint32_t>(operation), 0};
    if (!Call(wire::NamedSignal, wire::Bytes(body), -1, wire::NamedSignalAnswer, &answer)) return kStatusPipeBroken;
    return StatusOf(answer);
  }
  Status WaitNamed(uint64_t object, uint32_t milliseconds) override {
    wire::Message answer;
    const wire::NamedWaitBody body{object, milliseconds, 0};
    if (!Call(wire::NamedWait, wire::Bytes(body), -1, wire::NamedWaitAnswer, &answer)) return kStatusPipeBroken;
    return StatusOf(answer);
  }
  Status CloseNamed(uint64_t object) override {
    wire::Message answer;
    if (!Call(wire::NamedClose, wire::Bytes(wire::HandleBody{object}), -1, wire::NamedCloseAnswer, &answer)) {
      return kStatusPipeBroken;
    }
    return StatusOf(answer);
  }

 private:
  Status OpenStream(uint32_t type, const std::u16string& waveLink, uint32_t pin, uint32_t channels,
                    RenderStreamInfo* stream) {
    *stream = {};
    const wire::RenderOpenBody body{pin, channels};
    wire::Message answer;
    if (!Call(type, wire::Bytes(body, waveLink.data(), waveLink.size() * sizeof(char16_t)), -1, type + 1, &answer,
              /*keepFd=*/true)) {
      return kStatusPipeBroken;
    }
    wire::RenderOpenAnswerBody result{};
    if (!wire::Read(answer.Body, &result) || (result.Status == 0 && answer.Fd < 0)) {
      if (answer.Fd >= 0) close(answer.Fd);
      return kStatusPipeBroken;
    }
    if (result.Status != 0) {
      if (answer.Fd >= 0) close(answer.Fd);
      return result.Status;
    }
    *stream = {result.Stream, result.Channels, result.Rate, result.Frames, answer.Fd};
    return 0;
  }
  Status StreamCall(uint32_t type, uint64_t stream) {
    wire::Message answer;
    if (!Call(type, wire::Bytes(wire::HandleBody{stream}), -1, type + 1, &answer)) return kStatusPipeBroken;
    return StatusOf(answer);
  }

  Status Named(uint32_t type, uint32_t answerType, NamedKind kind, const std::u16string& name, uint32_t flags,
               uint64_t size, NamedObject* object) {
    *object = {};
    const wire::NamedBody body{static_cast<uint32_t>(kind), flags, size};
    wire::Message answer;
    if (!Call(type, wire::Bytes(body, name.data(), name.size() * sizeof(char16_t)), -1, answerType, &answer,
              /*keepFd=*/true)) {
      return kStatusPipeBroken;
    }
    wire::NamedAnswerBody result{};
    if (!wire::Read(answer.Body, &result)) {
      if (answer.Fd >= 0) close(answer.Fd);
      return kStatusPipeBroken;
    }
    object->Object = result.Object;
    object->Existed = result.Existed != 0;
    object->MappingFd = answer.Fd;
    return result.Status;
  }

  static Status StatusOf(const wire::Message& answer) {
    wire::StatusBody result{};
    return wire::Read(answer.Body, &result) ? result.Status : kStatusPipeBroken;
  }

  // One request in flight: send it, then serve the machine's map and unmap
  // messages until the answer comes.
  bool Call(uint32_t type, const std::vector<uint8_t>& body, int fd, uint32_t answerType, wire::Message* answer,
            bool keepFd = false) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (!wire::Send(m_Socket, type, body, fd)) return false;
    for (;;) {
      if (!wire::Receive(m_Socket, answer)) return false;
      if (answer->Type == answerType) {
        if (answer->Fd >= 0 && !keepFd) {
          close(answer->Fd);
          answer->Fd = -1;
        }
        return true;
      }
      if (answer->Type == wire::MapRequest) {
        ServeMap(*answer);
      } else if (answer->Type == wire::Unmap) {
        wire::UnmapBody unmap{};
        if (wire::Read(answer->Body, &unmap)) munmap(reinterpret_cast<void*>(unmap.Address), unmap.Length);
      }
      if (answer->Fd >= 0) close(answer->Fd);
      answer->Fd = -1;
    }
  }

  void ServeMap(const wire::Message& request) {
    wire::MapRequestBody map{};
    uint64_t address = 0;
    if (wire::Read(request.Body, &map) && request.Fd >= 0) {
      void* p = mmap(nullptr, map.Length, PROT_READ | PROT_WRITE, MAP_SHARED | (map.Below4GB ? MAP_32BIT : 0),
                     request.Fd, static_cast<off_t>(map.Offset));
      if (p != MAP_FAILED) address = reinterpret_cast<uint64_t>(p);
    }
    wire::Send(m_Socket, wire::MapAnswer, wire::Bytes(wire::MapAnswerBody{address}));
  }

  int m_Socket;
  ProcessInfo m_Info;
  std::mutex m_Mutex;
};

}  // namespace

std::unique_ptr<Link> ConnectToHost(const std::string& socketPath, ProcessInfo process, Status* status) {
  *status = kStatusPipeBroken;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (socketPath.size() >= sizeof(address.sun_path)) {
    *status = kStatusInvalidParameter;
    return nullptr;
  }
  std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
  const int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return nullptr;
  if (connect(s, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    close(s);
    return nullptr;
  }
  auto link = std::make_unique<SocketLink>(s, process);
  *status = link->Hello();
  if (*status != 0) return nullptr;
  return link;
}

}  // namespace hostlink
