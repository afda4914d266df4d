// The link when the machine runs in `kestrel-host`: each call is one request
// message and its answer; while waiting, the program maps the memory the
// machine hands it and drops mappings it is told to drop. A call reads its own
// answer; a reader thread reads when no call does.
#include <hostlink/hostlink.h>
#include <hostlink/wire.h>
#include <ntstatus.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

namespace hostlink {
namespace {

constexpr Status kStatusInvalidParameter = static_cast<Status>(0xC000000D);
constexpr Status kStatusPipeBroken = static_cast<Status>(0xC000014B);
constexpr Status kStatusPending = static_cast<Status>(0x00000103);

class SocketLink : public Link {
 public:
  SocketLink(int socket, ProcessInfo process) : m_Socket(socket), m_Info(process) {}
  // The reader thread starts once the host has welcomed the program: an
  // answer the host sends as the connection arrives (a refusal) is read by
  // the Hello call itself, never by a reader with no call waiting for it.
  void StartReader() { m_Reader = std::thread([this] { ReadMessages(); }); }
  ~SocketLink() override {
    // The program leaves: it waits (bounded) until the host has ended its
    // session, so a link opened next under the same id is not refused.
    shutdown(m_Socket, SHUT_WR);
    if (m_Reader.joinable()) {
      std::unique_lock<std::mutex> lock(m_State);
      if (!m_StateChanged.wait_for(lock, std::chrono::seconds(5), [this] { return m_ReaderEnded; })) {
        shutdown(m_Socket, SHUT_RDWR);
      }
      lock.unlock();
      m_Reader.join();
    }
    close(m_Socket);
    close(m_Wake);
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
    // With nothing of the program's pending on the file, the close has
    // nothing to tell before it returns: it is sent and not waited for. The
    // host takes the program's requests in order, so the file is closed
    // before anything the program asks next; its answer is passed over.
    {
      std::lock_guard<std::mutex> serial(m_Mutex);
      bool pending = false;
      {
        std::lock_guard<std::mutex> lock(m_State);
        if (m_LinkEnded) return kStatusPipeBroken;
        for (const auto& [tag, request] : m_Requests) pending |= request.File == file;
        if (!pending) ++m_UnansweredCloses;
      }
      if (!pending) {
        bool sent;
        {
          std::lock_guard<std::mutex> lock(m_Send);
          sent = wire::Send(m_Socket, wire::Close, wire::Bytes(wire::FileBody{file}));
        }
        if (sent) return 0;
        std::lock_guard<std::mutex> lock(m_State);
        --m_UnansweredCloses;
        return kStatusPipeBroken;
      }
    }
    wire::Message answer;
    if (!Call(wire::Close, wire::Bytes(wire::FileBody{file}), -1, wire::CloseAnswer, &answer)) return kStatusPipeBroken;
    return StatusOf(answer);
  }

  Status CreateEvent(bool manualReset, bool initialState, int signalFd, uint64_t* handle, uint32_t flags) override {
    *handle = 0;
    if (signalFd < 0) return kStatusInvalidParameter;
    const wire::CreateEventFlagsBody withFlags{manualReset ? 1u : 0u, initialState ? 1u : 0u, flags, 0};
    const wire::CreateEventBody body{manualReset ? 1u : 0u, initialState ? 1u : 0u};
    wire::Message answer;
    if (!Call(wire::CreateEvent, flags != 0 ? wire::Bytes(withFlags) : wire::Bytes(body), signalFd,
              wire::CreateEventAnswer, &answer)) {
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

  Status StartIo(const IoRequest& r, IoDone done, uint64_t* request, uint32_t* returned) override {
    *request = 0;
    *returned = 0;
    if ((r.In == nullptr && r.InLength != 0) || (r.Out == nullptr && r.OutLength != 0) ||
        r.InLength > wire::kMaxBody / 2 || r.OutLength > wire::kMaxBody / 2 ||
        (r.Kind == IoKind::Write && r.OutLength != 0)) {
      return kStatusInvalidParameter;
    }
    const uint64_t tag = ++m_NextTag;
    *request = tag;
    const uint32_t method = r.Code & 3;
    const bool carryOut = r.Kind == IoKind::DeviceControl && r.OutLength != 0 && (method == 3 || method == 1);
    const wire::IoStartBody body{tag,       r.File,      r.Offset,    static_cast<uint32_t>(r.Kind),
                                 r.Code,    r.InLength,  r.OutLength, carryOut ? 1u : 0u,
                                 0};
    std::vector<uint8_t> message = wire::Bytes(body, r.In, r.InLength);
    if (carryOut) {
      message.insert(message.end(), static_cast<uint8_t*>(r.Out), static_cast<uint8_t*>(r.Out) + r.OutLength);
    }
    {
      std::lock_guard<std::mutex> lock(m_State);
      m_Requests[tag] = PendingRequest{std::move(done), static_cast<uint8_t*>(r.Out), r.OutLength, r.File};
    }
    wire::Message answer;
    wire::IoAnswerBody result{};
    if (!Call(wire::IoStart, message, -1, wire::IoStartAnswer, &answer) || !wire::Read(answer.Body, &result)) {
      std::lock_guard<std::mutex> lock(m_State);
      m_Requests.erase(tag);
      return kStatusPipeBroken;
    }
    if (result.Status == kStatusPending) return result.Status;  // ends through an IoComplete
    {
      std::lock_guard<std::mutex> lock(m_State);
      m_Requests.erase(tag);
    }
    *returned = CopyAnswer(answer, result, static_cast<uint8_t*>(r.Out), r.OutLength, r.Kind == IoKind::Write);
    return result.Status;
  }

  Status CancelIo(uint64_t request) override {
    wire::Message answer;
    if (!Call(wire::IoCancel, wire::Bytes(wire::HandleBody{request}), -1, wire::IoCancelAnswer, &answer)) {
      return kStatusPipeBroken;
    }
    return StatusOf(answer);
  }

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

  Status CallRegistry(const RegistryRequest& request, RegistryAnswer* answer) override {
    *answer = {};
    const uint32_t type = static_cast<uint32_t>(request.Operation);
    if (!IsRegistryRequest(type)) return kStatusInvalidParameter;
    wire::Message reply;
    if (!Call(type, EncodeRegistryRequest(request), -1, type + 1, &reply)) return kStatusPipeBroken;
    Status status = 0;
    return DecodeRegistryAnswer(reply.Body, &status, answer) ? status : kStatusPipeBroken;
  }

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

  // The bytes an answer carries, into the caller's buffer; the count moved.
  static uint32_t CopyAnswer(const wire::Message& answer, const wire::IoAnswerBody& result, uint8_t* out,
                             uint32_t outLength, bool write) {
    if (write) return result.Returned;
    const size_t carried = answer.Body.size() - sizeof(result);
    const uint32_t n = static_cast<uint32_t>(std::min<size_t>({carried, size_t{result.Returned}, size_t{outLength}}));
    if (n != 0) std::memcpy(out, answer.Body.data() + sizeof(result), n);
    return n;
  }

  // One request in flight. The calling thread reads its own answer when no
  // one else is reading (no thread hand-over on the common path); it serves
  // the map and unmap messages it meets and passes completions to the reader
  // thread. When the reader thread is mid-message, the caller waits and takes
  // the answer the reader hands over.
  bool Call(uint32_t type, const std::vector<uint8_t>& body, int fd, uint32_t answerType, wire::Message* answer,
            bool keepFd = false) {
    std::lock_guard<std::mutex> serial(m_Mutex);
    bool reading = false;
    {
      std::lock_guard<std::mutex> lock(m_State);
      if (m_LinkEnded) return false;
      m_AnswerType = answerType;
      m_Waiting = true;
      m_HasAnswer = false;
      // Taken before sending, so the reader thread cannot step in for the answer.
      if (!m_Reading) reading = m_Reading = true;
    }
    bool sent;
    {
      std::lock_guard<std::mutex> lock(m_Send);
      sent = wire::Send(m_Socket, type, body, fd);
    }
    // Not sent (the connection broke, or `fd` is no descriptor): only what
    // the host said already is read, such as a refusal it answered as the
    // connection arrived before closing it.
    std::unique_lock<std::mutex> lock(m_State);
    while (!m_HasAnswer && !m_LinkEnded && (sent || Readable())) {
      if (!reading) {
        if (m_Reading) {
          m_StateChanged.wait(lock);
          continue;
        }
        reading = m_Reading = true;
      }
      lock.unlock();
      ReadOne();
      lock.lock();
    }
    if (reading) {
      m_Reading = false;
      m_StateChanged.notify_all();
    }
    m_Waiting = false;
    if (!m_HasAnswer) return false;
    *answer = std::move(m_Answer);
    m_HasAnswer = false;
    if (answer->Fd >= 0 && !keepFd) {
      close(answer->Fd);
      answer->Fd = -1;
    }
    return true;
  }

  bool Readable() const {
    pollfd ready{m_Socket, POLLIN, 0};
    return poll(&ready, 1, 0) > 0;
  }

  // Reads and serves one message; the caller holds the read role. An answer
  // goes to the waiting call; the machine's map and unmap messages are served
  // at once; completions queue for the reader thread, in their order.
  void ReadOne() {
    wire::Message message;
    if (!wire::Receive(m_Socket, &message)) {
      std::lock_guard<std::mutex> lock(m_State);
      m_LinkEnded = true;
      m_StateChanged.notify_all();
      return;
    }
    if (message.Type == wire::MapRequest) {
      ServeMap(message);
    } else if (message.Type == wire::Unmap) {
      wire::UnmapBody unmap{};
      if (wire::Read(message.Body, &unmap)) munmap(reinterpret_cast<void*>(unmap.Address), unmap.Length);
    } else if (message.Type == wire::IoComplete) {
      std::lock_guard<std::mutex> lock(m_State);
      m_Completions.push_back(std::move(message));
      message.Fd = -1;
      m_StateChanged.notify_all();
      // The reader thread may be waiting on the socket rather than on the state.
      const uint64_t one = 1;
      (void)!write(m_Wake, &one, sizeof(one));
    } else {
      std::lock_guard<std::mutex> lock(m_State);
      if (message.Type == wire::CloseAnswer && m_UnansweredCloses > 0) {
        --m_UnansweredCloses;  // a close not waited for: its answers come first, in order
      } else if (m_Waiting && !m_HasAnswer && message.Type == m_AnswerType) {
        m_Answer = std::move(message);
        message.Fd = -1;
        m_HasAnswer = true;
        m_StateChanged.notify_all();
      }
    }
    if (message.Fd >= 0) close(message.Fd);
  }

  // The reader thread: reads when no call is reading (the machine's map,
  // unmap and completion messages come unprompted) and runs the completions.
  void ReadMessages() {
    std::unique_lock<std::mutex> lock(m_State);
    for (;;) {
      m_StateChanged.wait(lock, [this] { return m_LinkEnded || !m_Completions.empty() || !m_Reading; });
      if (!m_Completions.empty()) {
        std::deque<wire::Message> completions;
        completions.swap(m_Completions);
        lock.unlock();
        for (const wire::Message& message : completions) {
          Complete(message);
          if (message.Fd >= 0) close(message.Fd);
        }
        lock.lock();
        continue;
      }
      if (m_LinkEnded) break;
      // Waits for bytes without the read role, so a call may take it meanwhile.
      lock.unlock();
      pollfd waits[2] = {{m_Socket, POLLIN, 0}, {m_Wake, POLLIN, 0}};
      const int polled = poll(waits, 2, -1);
      if (polled > 0 && (waits[1].revents & POLLIN) != 0) {
        uint64_t count = 0;
        (void)!read(m_Wake, &count, sizeof(count));
      }
      lock.lock();
      if (!m_Completions.empty()) continue;
      if (polled < 0 && errno != EINTR) {
        m_LinkEnded = true;
        m_StateChanged.notify_all();
        continue;
      }
      if (m_Reading || m_LinkEnded) continue;
      m_Reading = true;
      lock.unlock();
      // A call may have read those bytes before the role came here: read only
      // what is there, so the role is never held in a wait for the machine.
      pollfd ready{m_Socket, POLLIN, 0};
      if (poll(&ready, 1, 0) > 0) ReadOne();
      lock.lock();
      m_Reading = false;
      m_StateChanged.notify_all();
    }
    std::map<uint64_t, PendingRequest> left;
    left.swap(m_Requests);
    m_ReaderEnded = true;
    m_StateChanged.notify_all();
    lock.unlock();
    // The machine is gone: what was pending there ends here.
    for (auto& [tag, request] : left) request.Done(kStatusPipeBroken, 0);
  }

  void Complete(const wire::Message& message) {
    wire::IoAnswerBody result{};
    if (!wire::Read(message.Body, &result)) return;
    PendingRequest request;
    {
      std::lock_guard<std::mutex> lock(m_State);
      auto it = m_Requests.find(result.Tag);
      if (it == m_Requests.end()) return;  // not one of ours
      request = std::move(it->second);
      m_Requests.erase(it);
    }
    const uint32_t n = CopyAnswer(message, result, request.Out, request.OutLength, request.Out == nullptr);
    request.Done(result.Status, n);
  }

  void ServeMap(const wire::Message& request) {
    wire::MapRequestBody map{};
    uint64_t address = 0;
    if (wire::Read(request.Body, &map) && request.Fd >= 0) {
      void* p = mmap(nullptr, map.Length, PROT_READ | PROT_WRITE, MAP_SHARED | (map.Below4GB ? MAP_32BIT : 0),
                     request.Fd, static_cast<off_t>(map.Offset));
      if (p != MAP_FAILED) address = reinterpret_cast<uint64_t>(p);
    }
    std::lock_guard<std::mutex> lock(m_Send);
    wire::Send(m_Socket, wire::MapAnswer, wire::Bytes(wire::MapAnswerBody{address}));
  }

  struct PendingRequest {
    IoDone Done;
    uint8_t* Out = nullptr;
    uint32_t OutLength = 0;
    uint64_t File = 0;
  };

  int m_Socket;
  int m_Wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);  // wakes the reader thread for queued completions
  ProcessInfo m_Info;
  std::mutex m_Mutex;  // one call at a time
  std::mutex m_Send;   // one sender at a time (a call, the reader's map answers)
  std::mutex m_State;  // the call's answer, the read role, the pending requests
  std::condition_variable m_StateChanged;
  bool m_Waiting = false;
  bool m_HasAnswer = false;
  bool m_Reading = false;     // one thread reads the socket at a time: a call or the reader thread
  bool m_LinkEnded = false;   // the socket has failed or closed
  bool m_ReaderEnded = false;
  std::deque<wire::Message> m_Completions;  // read by a call, run by the reader thread
  uint32_t m_AnswerType = 0;
  uint32_t m_UnansweredCloses = 0;  // closes sent and not waited for, their answers still to pass over
  wire::Message m_Answer;
  std::map<uint64_t, PendingRequest> m_Requests;
  std::atomic<uint64_t> m_NextTag{0};
  std::thread m_Reader;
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
  link->StartReader();
  return link;
}

bool OpenEventSignal(int ends[2]) {
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, ends) != 0) return false;
  // Each record takes a buffer of its own: room for thousands, as a pipe
  // had, where the system allows it (it caps the size silently).
  const int room = 4 << 20;
  setsockopt(ends[1], SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
  return true;
}

}  // namespace hostlink
