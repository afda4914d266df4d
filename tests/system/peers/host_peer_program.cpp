// A program of kestrel-host for the test that runs well-behaved programs
// beside hostile ones.
//  good SOCKET WAVE ID INDEX COUNT FREQUENCY: plays a tone of its own into the
//    machine's engine, joins the window station with one window ("good-INDEX")
//    and answers every message sent to it. For each line on its input it tops
//    its ring up, sets and waits on an event of its own, takes and gives back
//    the mutex every program shares, and sends one message to the next good
//    program's window; then it says "k". It says "ready RATE" once its tone
//    plays and leaves when its input ends.
//  hostile SOCKET WAVE ID VICTIM FAULT: does one of the things the host must
//    survive (see the Fault list) and ends, or says "h" and holds until it is
//    killed. Exit 0: the host refused what it had to; otherwise the step that
//    the host let through.
#include <fcntl.h>
#include <hostlink/hostlink.h>
#include <poll.h>
#include <hostlink/render_streams.h>
#include <hostlink/station_wire.h>
#include <hostlink/wire.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/raw_link.h"
#include "tests/support/descriptor_frames.h"

namespace {

namespace wire = hostlink::wire;
namespace st = hostlink::station;

constexpr hostlink::Status kWait0 = 0, kAbandoned = 0x80;
constexpr uint32_t kInfinite = 0xFFFFFFFFu;
constexpr int32_t kAccessDenied = static_cast<int32_t>(0xC0000022);
constexpr int32_t kQuotaExceeded = static_cast<int32_t>(0xC0000044);
constexpr int32_t kInsufficientResources = static_cast<int32_t>(0xC000009A);

// A refusal of the host's limits, as it must say it.
bool IsLimitRefusal(int32_t status) { return status == kQuotaExceeded || status == kInsufficientResources; }

using ktest::SendWithDescriptors;

std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

void Say(const std::string& line) {
  const std::string text = line + "\n";
  (void)!write(STDOUT_FILENO, text.data(), text.size());
}

// One window on the station: its own connection, a reader that answers what
// is sent to the window and hands the host's answers to the caller.
class Station {
 public:
  bool Join(const std::string& socketPath, uint32_t id, int64_t replyBase) {
    m_Socket = ktest::ConnectRaw(socketPath);
    if (m_Socket < 0 || !wire::Send(m_Socket, st::StationHello, wire::Bytes(st::HelloBody{id}))) return false;
    wire::Message welcome;
    st::WelcomeBody body{};
    if (!ktest::NextOfType(m_Socket, st::Welcome, &welcome) || !wire::Read(welcome.Body, &body)) return false;
    m_HandleBase = body.HandleBase;
    m_ReplyBase = replyBase;
    m_Reader = std::thread([this] { Read(); });
    return true;
  }
  ~Station() {
    if (m_Socket >= 0) shutdown(m_Socket, SHUT_RDWR);
    if (m_Reader.joinable()) m_Reader.join();
    if (m_Socket >= 0) close(m_Socket);
  }
  bool Publish(const std::string& title) {
    const std::string className = "KestrelPeer";
    const st::WindowRecord record{Request(), m_HandleBase + 1, 1, 0, 0, static_cast<uint32_t>(className.size()),
                                  static_cast<uint32_t>(title.size()), 0};
    std::vector<uint8_t> body = wire::Bytes(record, className.data(), className.size());
    body.insert(body.end(), title.begin(), title.end());
    return Ask(st::Publish, body, record.RequestId).Found != 0;
  }
  uint32_t Find(const std::string& title) {
    const st::QueryBody query{Request(), st::FindWindow, 0, 0, 0xFFFFFFFFu, static_cast<uint32_t>(title.size())};
    const st::QueryAnswerBody found = Ask(st::Query, wire::Bytes(query, title.data(), title.size()), query.RequestId);
    return found.Found != 0 ? found.Value : 0;
  }
  // A sent message and its reply.
  bool SendTo(uint32_t window, uint64_t wParam, st::ReplyBody* reply) {
    const uint32_t id = Request();
    if (!Write(st::Send, wire::Bytes(st::MessageBody{id, window, 0x8061, st::NoPayload, wParam, 0}))) return false;
    wire::Message m;
    if (!Wait(st::Reply, id, &m)) return false;
    return wire::Read(m.Body, reply);
  }
  // Any message, with what follows its record; its reply.
  bool SendMessage(uint32_t window, uint32_t message, uint32_t kind, uint64_t wParam, int64_t lParam,
                   const std::string& payload, st::ReplyBody* reply) {
    const uint32_t id = Request();
    if (!Write(st::Send, wire::Bytes(st::MessageBody{id, window, message, kind, wParam, lParam}, payload.data(),
                                     payload.size()))) {
      return false;
    }
    wire::Message m;
    return Wait(st::Reply, id, &m) && wire::Read(m.Body, reply);
  }
  // A child window of another program's window, by its class.
  uint32_t FindChild(uint32_t parent, const std::string& className) {
    st::ReplyBody reply{};
    const uint64_t lengths = className.size() | (uint64_t{0xFFFFFFFFu} << 32);
    if (!SendMessage(parent, 0, st::FindChild, 0, static_cast<int64_t>(lengths), className, &reply)) return 0;
    return reply.Delivered != 0 ? static_cast<uint32_t>(reply.Result) : 0;
  }
  bool Broadcast(size_t payload) {
    const std::vector<uint8_t> bytes(payload, 0x61);
    return Write(st::Post, wire::Bytes(st::MessageBody{0, st::kBroadcast, 0x8062, st::NoPayload, 0, 0},
                                      bytes.data(), bytes.size()));
  }
  bool Write(uint32_t type, const std::vector<uint8_t>& body) {
    std::lock_guard<std::mutex> guard(m_WriteLock);
    return wire::Send(m_Socket, type, body);
  }
  int Socket() const { return m_Socket; }
  uint32_t HandleBase() const { return m_HandleBase; }

 private:
  uint32_t Request() { return ++m_NextRequest; }
  st::QueryAnswerBody Ask(uint32_t type, const std::vector<uint8_t>& body, uint32_t id) {
    st::QueryAnswerBody answer{};
    wire::Message m;
    if (Write(type, body) && Wait(st::QueryAnswer, id, &m)) wire::Read(m.Body, &answer);
    return answer;
  }
  // The host's answer to request `id` (its first field).
  bool Wait(uint32_t type, uint32_t id, wire::Message* m) {
    std::unique_lock<std::mutex> lock(m_Lock);
    for (;;) {
      for (auto i = m_Answers.begin(); i != m_Answers.end(); ++i) {
        uint32_t request = 0;
        if (i->Type == type && wire::Read(i->Body, &request) && request == id) {
          *m = std::move(*i);
          m_Answers.erase(i);
          return true;
        }
      }
      if (m_Ended) return false;
      m_Changed.wait(lock);
    }
  }
  void Read() {
    wire::Message m;
    while (wire::Receive(m_Socket, &m)) {
      if (m.Fd >= 0) close(m.Fd);
      if (m.Type == st::Send) {
        st::MessageBody body{};
        if (wire::Read(m.Body, &body)) {
          Write(st::Reply, wire::Bytes(st::ReplyBody{body.RequestId, 1, m_ReplyBase + static_cast<int64_t>(body.WParam)}));
        }
      } else if (m.Type == st::Reply || m.Type == st::QueryAnswer) {
        std::lock_guard<std::mutex> guard(m_Lock);
        m_Answers.push_back(std::move(m));
        m_Changed.notify_all();
      }
      m = {};
    }
    std::lock_guard<std::mutex> guard(m_Lock);
    m_Ended = true;
    m_Changed.notify_all();
  }

  int m_Socket = -1;
  uint32_t m_HandleBase = 0;
  int64_t m_ReplyBase = 0;
  uint32_t m_NextRequest = 0;
  std::thread m_Reader;
  std::mutex m_WriteLock, m_Lock;
  std::condition_variable m_Changed;
  std::deque<wire::Message> m_Answers;
  bool m_Ended = false;
};

int Good(const std::string& socketPath, const std::u16string& wave, uint32_t id, int index, int count,
         double frequency) {
  hostlink::Status status = 0;
  auto link = hostlink::ConnectToHost(socketPath, {id, false}, &status);
  if (!link) return 10;
  hostlink::RenderStreamInfo info;
  if (link->OpenRenderStream(wave, 2, 2, &info) != 0) return 11;
  auto ring = hostlink::RenderRing::Map(info.RingFd, info.Channels, info.Rate, info.Frames);
  if (!ring) return 12;
  // A tone at -34 dBFS: twenty of them together stay well inside full scale.
  uint64_t written = 0;
  std::vector<double> block;
  auto top = [&] {
    const uint64_t room = info.Frames - ring->Queued();
    block.resize(room * info.Channels);
    for (uint64_t f = 0; f < room; ++f) {
      const double v = 0.02 * std::sin(2 * std::numbers::pi * frequency * static_cast<double>(written + f) / info.Rate);
      for (uint32_t c = 0; c < info.Channels; ++c) block[f * info.Channels + c] = v;
    }
    written += ring->Write(block.data(), static_cast<uint32_t>(room));
  };
  top();
  if (link->StartRenderStream(info.Stream) != 0) return 13;

  hostlink::NamedObject shared, own;
  if (link->CreateNamed(hostlink::NamedKind::Mutex, u"t61-shared", 0, 0, &shared) != 0) return 14;
  if (link->CreateNamed(hostlink::NamedKind::Event, u"t61-own-" + Wide(std::to_string(index)), 0, 0, &own) != 0) {
    return 15;
  }
  Station station;
  if (!station.Join(socketPath, id, 1000 * index) || !station.Publish("good-" + std::to_string(index))) return 16;
  Say("ready " + std::to_string(info.Rate));

  const int next = (index + 1) % count;
  uint32_t target = 0;
  uint64_t step = 0;
  char line[64];
  while (std::fgets(line, sizeof line, stdin) != nullptr) {
    ++step;
    top();
    if (link->SignalNamed(own.Object, hostlink::NamedOperation::SetEvent) != 0) return 20;
    if (link->WaitNamed(own.Object, kInfinite) != kWait0) return 21;
    const hostlink::Status taken = link->WaitNamed(shared.Object, kInfinite);
    if (taken != kWait0 && taken != kAbandoned) return 22;
    if (link->SignalNamed(shared.Object, hostlink::NamedOperation::ReleaseMutex) != 0) return 23;
    // The next program published its window before the first step.
    if (target == 0 && (target = station.Find("good-" + std::to_string(next))) == 0) return 24;
    st::ReplyBody reply{};
    if (!station.SendTo(target, step, &reply)) return 25;
    if (reply.Delivered != 1 || reply.Result != 1000 * next + static_cast<int64_t>(step)) return 26;
    // Posts fill the queue of any program that stopped reading.
    if (!station.Broadcast(4 << 10)) return 27;
    Say("k");
  }
  if (link->CloseRenderStream(info.Stream) != 0) return 30;
  ring.reset();
  close(info.RingFd);
  return 0;
}

// What a hostile program does; the test draws one at random.
enum Fault {
  kDieHoldingMutex,    // takes the shared mutex, waits for ever, is killed
  kResizeRing,         // shrinks and grows its ring, then runs it with a forged count and garbage
  kClaimLiveId,        // says Hello with a good program's id
  kHugeBody,           // announces the largest body and sends a little of it
  kNoHello,            // connects and says nothing
  kDescriptorFlood,    // two and three descriptors beside Hellos, then beside garbage or a request in a session
  kStopReading,        // joins the station and stops itself
  kForgeReplies,       // replies to sends that went to others
  kWriteReadOnly,      // writes a mapping created read-only
  kRenderPinZero,      // a render stream on the capture pin
  kConnectionFlood,    // many connections at once, none says Hello
  kHoldConnections,    // as many window-station connections as it is let have, held until killed
  kEventFlood,         // link events until the host refuses one
  kPointerMessages,    // sends the windowed program's controls messages that point into it
  kPostFlood,          // posts 20,000 messages to a good program's window, and 3,000 to everyone
  kFaultCount,
};

int Hostile(const std::string& socketPath, const std::u16string& wave, uint32_t id, uint32_t victim, int fault) {
  switch (fault) {
    case kDieHoldingMutex: {
      hostlink::Status status = 0;
      auto link = hostlink::ConnectToHost(socketPath, {id, false}, &status);
      if (!link) return 40;
      hostlink::NamedObject shared, never;
      if (link->CreateNamed(hostlink::NamedKind::Mutex, u"t61-shared", 0, 0, &shared) != 0) return 41;
      const hostlink::Status taken = link->WaitNamed(shared.Object, kInfinite);
      if (taken != kWait0 && taken != kAbandoned) return 42;
      if (link->CreateNamed(hostlink::NamedKind::Event, u"t61-never-" + Wide(std::to_string(id)), 1, 0, &never) != 0) {
        return 43;
      }
      Say("h");
      link->WaitNamed(never.Object, kInfinite);  // killed in here
      return 44;
    }
    case kResizeRing: {
      hostlink::Status status = 0;
      auto link = hostlink::ConnectToHost(socketPath, {id, false}, &status);
      if (!link) return 50;
      hostlink::RenderStreamInfo info;
      if (link->OpenRenderStream(wave, 2, 2, &info) != 0) return 51;
      if (ftruncate(info.RingFd, 0) == 0) return 52;
      if (ftruncate(info.RingFd, 64 << 20) == 0) return 53;
      const size_t size = sizeof(hostlink::RenderRingHeader) + size_t{info.Frames} * info.Channels * sizeof(float);
      void* memory = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, info.RingFd, 0);
      if (memory == MAP_FAILED) return 54;
      auto* header = static_cast<hostlink::RenderRingHeader*>(memory);
      auto* samples = reinterpret_cast<float*>(header + 1);
      for (size_t i = 0; i < size_t{info.Frames} * info.Channels; ++i) samples[i] = NAN;
      header->Written.store(~uint64_t{0} / 2);
      header->Read.store(12345);
      if (link->StartRenderStream(info.Stream) != 0) return 55;
      munmap(memory, size);
      close(info.RingFd);
      return 0;  // leaves without closing the stream
    }
    case kClaimLiveId: {
      const int s = ktest::ConnectRaw(socketPath);
      if (s < 0) return 60;
      wire::Send(s, wire::Hello, wire::Bytes(wire::HelloBody{victim, 0}));
      wire::Message m;
      wire::StatusBody answer{};
      const bool answered = ktest::NextOfType(s, wire::HelloAnswer, &m) && wire::Read(m.Body, &answer);
      close(s);
      return answered && answer.Status == kAccessDenied ? 0 : 61;
    }
    case kHugeBody: {
      const int s = ktest::ConnectRaw(socketPath);
      if (s < 0) return 70;
      wire::Send(s, wire::Hello, wire::Bytes(wire::HelloBody{id, 0}));
      wire::Message m;
      if (!ktest::NextOfType(s, wire::HelloAnswer, &m)) return 71;
      const wire::Header header{wire::DeviceControl, wire::kMaxBody};
      const std::vector<uint8_t> some(64 << 10, 0xEE);
      (void)!write(s, &header, sizeof header);
      (void)!write(s, some.data(), some.size());
      close(s);
      return 0;
    }
    case kNoHello: {
      const int s = ktest::ConnectRaw(socketPath);
      if (s < 0) return 80;
      Say("h");
      char byte;
      while (read(STDIN_FILENO, &byte, 1) > 0) {
      }
      close(s);
      return 0;
    }
    case kDescriptorFlood: {
      // The first an event's signal socket, which the CreateEvent below takes.
      int signal[2];
      if (!hostlink::OpenEventSignal(signal)) return 92;
      const int fd = signal[1], second = eventfd(0, EFD_CLOEXEC), third = eventfd(0, EFD_CLOEXEC);
      auto closeAll = [&] {
        for (int d : {signal[0], fd, second, third}) close(d);
      };
      // Waits for the end of a connection the host ends unanswered; false
      // when an answer of `type` came.
      auto endsUnanswered = [](int s, uint32_t type) {
        wire::Message m;
        bool answered = false;
        while (wire::Receive(s, &m)) {
          if (m.Fd >= 0) close(m.Fd);
          m.Fd = -1;
          answered |= m.Type == type + 1;
        }
        close(s);
        return !answered;
      };
      // Two or three beside a Hello, connection after connection: each ends unanswered.
      for (int i = 0; i < 20; ++i) {
        const int s = ktest::ConnectRaw(socketPath);
        if (s < 0) {
          closeAll();
          return 90;
        }
        SendWithDescriptors(s, wire::Hello, wire::Bytes(wire::HelloBody{id, 0}),
                            i % 2 == 0 ? std::vector<int>{fd, second} : std::vector<int>{fd, second, third});
        if (!endsUnanswered(s, wire::Hello)) {
          closeAll();
          return 93;
        }
      }
      // One session: a request with one beside it is served as ever; then
      // garbage or a request with two or three ends it unanswered. (One
      // session, as the program's others: each session's end is a step of
      // the machine's.)
      const int s = ktest::ConnectRaw(socketPath);
      wire::Message m;
      wire::HandleAnswerBody made{};
      const bool served = s >= 0 && wire::Send(s, wire::Hello, wire::Bytes(wire::HelloBody{id, 0})) &&
                          ktest::NextOfType(s, wire::HelloAnswer, &m) &&
                          SendWithDescriptors(s, wire::CreateEvent, wire::Bytes(wire::CreateEventBody{0, 0}), {fd}) &&
                          ktest::NextOfType(s, wire::CreateEventAnswer, &m) && wire::Read(m.Body, &made) &&
                          made.Status == 0;
      bool refused = false;
      if (served) {
        const uint32_t types[] = {0x7000 + id % 0x100, wire::NamedSignal, wire::CreateEvent};
        const uint32_t type = types[id % 3];
        const std::vector<uint8_t> body = type == wire::NamedSignal   ? wire::Bytes(wire::NamedSignalBody{1, 1, 0})
                                          : type == wire::CreateEvent ? wire::Bytes(wire::CreateEventBody{0, 0})
                                                                      : std::vector<uint8_t>(id % 64, 0xAB);
        SendWithDescriptors(s, type, body, id % 2 == 0 ? std::vector<int>{fd, second} : std::vector<int>{fd, second, third});
        refused = endsUnanswered(s, type);
      } else if (s >= 0) {
        close(s);
      }
      closeAll();
      return !served ? 91 : refused ? 0 : 94;
    }
    case kStopReading: {
      Station station;
      if (!station.Join(socketPath, id, 0) || !station.Publish("stalled-" + std::to_string(id))) return 100;
      Say("h");  // then nothing more is read: the whole program stops
      raise(SIGSTOP);
      return 0;
    }
    case kForgeReplies: {
      Station station;
      if (!station.Join(socketPath, id, 0)) return 110;
      for (uint32_t request = 1; request < 3000; ++request) {
        if (!station.Write(st::Reply, wire::Bytes(st::ReplyBody{request, 1, -666}))) break;
      }
      return 0;
    }
    case kWriteReadOnly: {
      hostlink::Status status = 0;
      auto link = hostlink::ConnectToHost(socketPath, {id, false}, &status);
      if (!link) return 120;
      const std::u16string name = u"t61-read-only-" + Wide(std::to_string(id));
      hostlink::NamedObject made, opened;
      if (link->CreateNamed(hostlink::NamedKind::Mapping, name, 1, 4096, &made) != 0) return 121;
      if (made.MappingFd >= 0) close(made.MappingFd);
      if (link->OpenNamed(hostlink::NamedKind::Mapping, name, &opened) != 0) return 122;
      int failed = 0;
      void* memory = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, opened.MappingFd, 0);
      if (memory != MAP_FAILED) {
        munmap(memory, 4096);
        failed = 123;
      } else if (pwrite(opened.MappingFd, "x", 1, 0) == 1) {
        failed = 124;
      } else if (ftruncate(opened.MappingFd, 0) == 0) {
        failed = 125;
      }
      close(opened.MappingFd);
      return failed;
    }
    case kRenderPinZero: {
      hostlink::Status status = 0;
      auto link = hostlink::ConnectToHost(socketPath, {id, false}, &status);
      if (!link) return 130;
      hostlink::RenderStreamInfo info;
      if (link->OpenRenderStream(wave, 0, 2, &info) == 0) {
        close(info.RingFd);
        return 131;
      }
      return 0;
    }
    case kConnectionFlood: {
      std::vector<int> sockets;
      for (int i = 0; i < 50; ++i) {
        const int s = ktest::ConnectRaw(socketPath);
        if (s >= 0) sockets.push_back(s);
      }
      for (int s : sockets) close(s);
      return 0;
    }
    case kHoldConnections: {
      // Each connection joins the window station, so the Hello time-out does
      // not end it; the host lets it have its share and tells it so past it.
      const size_t share = hostlink::HostLimits{}.Connections.PerProgram;
      std::vector<int> held;
      int failed = 0;
      for (size_t i = 0; i < share + 40 && failed == 0; ++i) {
        const int s = ktest::ConnectRaw(socketPath);
        if (s < 0) {
          failed = 140;
          break;
        }
        wire::Message answer;
        wire::StatusBody refusal{};
        // A refused connection may be closed before its hello is written: the refusal is read all the same.
        wire::Send(s, st::StationHello, wire::Bytes(st::HelloBody{id}));
        if (!wire::Receive(s, &answer)) {
          failed = 142;  // closed without a word
        } else if (answer.Type == st::Welcome) {
          held.push_back(s);
          if (answer.Fd >= 0) close(answer.Fd);
          continue;
        } else if (answer.Type != wire::HelloAnswer || !wire::Read(answer.Body, &refusal) ||
                   !IsLimitRefusal(refusal.Status)) {
          failed = 143;
        }
        if (answer.Fd >= 0) close(answer.Fd);
        close(s);
      }
      if (failed == 0 && held.size() > share) failed = 144;  // more than its share
      if (failed == 0 && held.size() == share + 40) failed = 145;  // never refused
      if (failed != 0) return failed;
      Say("h");
      // What the station sends them is read and dropped until the program is killed.
      std::vector<pollfd> waits;
      for (int s : held) waits.push_back({s, POLLIN, 0});
      std::vector<uint8_t> sink(64 << 10);
      while (poll(waits.data(), waits.size(), -1) > 0) {
        for (pollfd& w : waits) {
          if ((w.revents & POLLIN) != 0 && read(w.fd, sink.data(), sink.size()) <= 0) w.fd = -w.fd - 1;
        }
      }
      return 0;
    }
    case kEventFlood: {
      hostlink::Status status = 0;
      auto link = hostlink::ConnectToHost(socketPath, {id, false}, &status);
      if (!link) return 150;
      const size_t share = hostlink::HostLimits{}.Descriptors.PerProgram;
      size_t made = 0;
      hostlink::Status refused = 0;
      for (; made < share + 100; ++made) {
        int ends[2];
        if (!hostlink::OpenEventSignal(ends)) return 153;
        uint64_t handle = 0;
        const hostlink::Status created = link->CreateEvent(false, false, ends[1], &handle);
        close(ends[0]);
        close(ends[1]);
        if (created != 0) {
          refused = created;
          break;
        }
      }
      if (made > share) return 151;
      return IsLimitRefusal(refused) ? 0 : 152;  // leaves them all open: its end closes them
    }
    case kPointerMessages: {
      // The windowed program's window "PMP" with a combo box, an edit, a
      // tooltip and a list view: every message that would make it read or
      // write where this program says is refused, and it answers after.
      Station station;
      if (!station.Join(socketPath, id, 0)) return 160;
      const uint32_t pmp = station.Find("PMP");
      if (pmp == 0) return 161;
      const uint32_t combo = station.FindChild(pmp, "ComboBox"), edit = station.FindChild(pmp, "Edit");
      const uint32_t tip = station.FindChild(pmp, "tooltips_class32"), list = station.FindChild(pmp, "SysListView32");
      if (combo == 0 || edit == 0 || tip == 0 || list == 0) return 162;
      constexpr int64_t kNowhere = 0x10;
      const std::string word(2, '\xFF'), rect(3, 'r');
      struct Try {
        uint32_t window, message, kind;
        uint64_t wParam;
        std::string payload;
      };
      const Try tries[] = {
          {combo, 0x0148 /* CB_GETLBTEXT */, st::NoPayload, 0, ""},
          {combo, 0x0143 /* CB_ADDSTRING */, st::NoPayload, 0, ""},
          {combo, 0x0148, st::Marshalled, 0, "unwanted"},
          {edit, 0x00B0 /* EM_GETSEL */, st::NoPayload, kNowhere, ""},
          {edit, 0x00C2 /* EM_REPLACESEL */, st::Text, 0, "x"},
          {edit, 0x00C4 /* EM_GETLINE */, st::Marshalled, 0, std::string(3, 'w')},
          {edit, 0x00CB /* EM_SETTABSTOPS */, st::Marshalled, 1u << 30, ""},
          {edit, 0x00B3 /* EM_SETRECT */, st::Marshalled, 0, rect},
          {tip, 0x0407 /* TTM_RELAYEVENT */, st::NoPayload, 0, ""},
          {tip, 0x0404 /* TTM_ADDTOOL */, st::NoPayload, 0, ""},
          {list, 0x1005 /* LVM_GETITEM */, st::NoPayload, 0, ""},
          {list, 0x102B /* LVM_SETITEMSTATE */, st::NoPayload, 0, ""},
          {pmp, 0x0216 /* WM_MOVING */, st::NoPayload, 0, ""},
          {pmp, 0x0024 /* WM_GETMINMAXINFO */, st::NoPayload, 0, ""},
          {pmp, 0x004A /* WM_COPYDATA */, st::NoPayload, 0, ""},
      };
      int step = 163;
      for (const Try& t : tries) {
        st::ReplyBody reply{};
        if (!station.SendMessage(t.window, t.message, t.kind, t.wParam, kNowhere, t.payload, &reply) ||
            reply.Delivered != 0) {
          return step;
        }
        ++step;
        // Posted and notified, the same messages never reach the window either.
        const st::MessageBody raw{0, t.window, t.message, st::NoPayload, t.wParam, kNowhere};
        station.Write(st::Post, wire::Bytes(raw));
        station.Write(st::Notify, wire::Bytes(raw));
      }
      // Numbers only: still served, and the program is alive.
      st::ReplyBody reply{};
      if (!station.SendMessage(combo, 0x0146 /* CB_GETCOUNT */, st::NoPayload, 0, 0, "", &reply) ||
          reply.Delivered != 1 || reply.Result < 2) {
        return 190;
      }
      return 0;
    }
    case kPostFlood: {
      Station station;
      if (!station.Join(socketPath, id, 0)) return 200;
      const std::string title = "good-" + std::to_string(victim - 100);
      const uint32_t target = station.Find(title);
      if (target == 0) return 201;
      // As fast as the socket takes them, nothing read meanwhile.
      for (int i = 0; i < 20000; ++i) {
        if (!station.Write(st::Post, wire::Bytes(st::MessageBody{0, target, 0 /* WM_NULL */, st::NoPayload, 0, 0}))) {
          return 202;
        }
      }
      // Each broadcast reaches every program on the station, forty and more:
      // 3,000 are more than the 2,048 posts any one of them may have waiting,
      // so one flood fills the queue of a program that stopped reading; more
      // would only multiply the host's work.
      for (int i = 0; i < 3000; ++i) {
        if (!station.Write(st::Post, wire::Bytes(st::MessageBody{0, st::kBroadcast, 0, st::NoPayload, 0, 0}))) {
          return 203;
        }
      }
      // The receiver keeps its window: the station still finds it.
      return station.Find(title) == target ? 0 : 184;
    }
    default:
      return 2;
  }
}

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  if (argc == 8 && std::strcmp(argv[1], "good") == 0) {
    const std::string wave = argv[3];
    return Good(argv[2], Wide(wave), static_cast<uint32_t>(std::atoi(argv[4])), std::atoi(argv[5]),
                std::atoi(argv[6]), std::atof(argv[7]));
  }
  if (argc == 7 && std::strcmp(argv[1], "hostile") == 0) {
    const std::string wave = argv[3];
    return Hostile(argv[2], Wide(wave), static_cast<uint32_t>(std::atoi(argv[4])),
                   static_cast<uint32_t>(std::atoi(argv[5])), std::atoi(argv[6]));
  }
  return 2;
}
