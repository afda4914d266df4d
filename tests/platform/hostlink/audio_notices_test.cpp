// The audio service's notices between programs: a notice reaches every other
// program and not its sender, a program that stops reading stalls nobody and
// holds a bounded queue, and one that speaks out of turn is let go alone.
#include <gtest/gtest.h>
#include <hostlink/audio_notices.h>
#include <hostlink/wire.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace hostlink_test {
namespace {

namespace an = hostlink::audio;
namespace wire = hostlink::wire;

// A notice's 16-byte context, as the link carries it.
struct Ctx {
  uint32_t Data1, A, B, C;
  bool operator==(const Ctx&) const = default;
};
Ctx Context(uint32_t n) { return Ctx{n, 1, 2, 3}; }

// A program's notice connection, the host's side served on a thread.
class NoticeProgram {
 public:
  NoticeProgram() {
    socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, m_Pair);
    m_Server = std::thread([this] { an::ServeNoticeClient(m_Pair[0]); });
    wire::Message welcome;
    m_Welcomed = wire::Receive(m_Pair[1], &welcome) && welcome.Type == an::NoticeWelcome;
  }
  ~NoticeProgram() { Leave(); }
  void Leave() {
    if (!m_Server.joinable()) return;
    shutdown(m_Pair[1], SHUT_RDWR);
    m_Server.join();
    close(m_Pair[0]);
    close(m_Pair[1]);
  }
  bool Welcomed() const { return m_Welcomed; }
  bool Say(const Ctx& context, const std::u16string& endpoint) {
    return wire::Send(m_Pair[1], an::EndpointVolume, Notice(context, endpoint));
  }
  static std::vector<uint8_t> Notice(const Ctx& context, const std::u16string& endpoint) {
    return wire::Bytes(context, endpoint.data(), endpoint.size() * sizeof(char16_t));
  }
  // The next notice's context and endpoint; false at the end of the connection.
  bool Hear(Ctx* context, std::u16string* endpoint) {
    wire::Message m;
    if (!wire::Receive(m_Pair[1], &m) || m.Type != an::EndpointVolume || m.Body.size() < 16) return false;
    std::memcpy(context, m.Body.data(), 16);
    endpoint->assign((m.Body.size() - 16) / 2, u'\0');
    std::memcpy(endpoint->data(), m.Body.data() + 16, m.Body.size() - 16);
    return true;
  }
  // Something is waiting to be read (bounded host wait; only for "nothing came").
  bool Pending(int milliseconds) {
    pollfd p{m_Pair[1], POLLIN, 0};
    return poll(&p, 1, milliseconds) > 0;
  }
  bool HostHungUp() {
    char byte;
    pollfd p{m_Pair[1], POLLIN, 0};
    return poll(&p, 1, 10000) > 0 && recv(m_Pair[1], &byte, 1, MSG_DONTWAIT) == 0;
  }
  int Socket() const { return m_Pair[1]; }

 private:
  int m_Pair[2] = {-1, -1};
  std::thread m_Server;
  bool m_Welcomed = false;
};



TEST(AudioNotices, ANoticeReachesEveryOtherProgramAndNotItsSender) {
  NoticeProgram a, b, c;
  ASSERT_TRUE(a.Welcomed() && b.Welcomed() && c.Welcomed());
  EXPECT_EQ(an::NoticeClientCount(), 3u);
  ASSERT_TRUE(a.Say(Context(7), u"{0.0.0.00000000}.{abc}"));
  for (NoticeProgram* p : {&b, &c}) {
    Ctx context{};
    std::u16string endpoint;
    ASSERT_TRUE(p->Hear(&context, &endpoint));
    EXPECT_EQ(context, Context(7));
    EXPECT_EQ(endpoint, u"{0.0.0.00000000}.{abc}");
  }
  // b answers; a hears it, and its own notice never came back to it.
  ASSERT_TRUE(b.Say(Context(8), u"x"));
  Ctx context{};
  std::u16string endpoint;
  ASSERT_TRUE(a.Hear(&context, &endpoint));
  EXPECT_EQ(context, Context(8));
  c.Leave();
  b.Leave();
  a.Leave();
  EXPECT_EQ(an::NoticeClientCount(), 0u);
}

TEST(AudioNotices, AProgramThatSpeaksOutOfTurnIsLetGoAlone) {
  const std::u16string tooLong(an::kMaxEndpointIdUnits + 1, u'a');
  struct Case {
    const char* name;
    uint32_t type;
    std::vector<uint8_t> body;
  } cases[] = {
      {"unknown type", 0x3FF, NoticeProgram::Notice(Context(1), u"x")},
      {"no endpoint", an::EndpointVolume, wire::Bytes(Context(1))},
      {"half a unit", an::EndpointVolume, std::vector<uint8_t>(17, 1)},
      {"id too long", an::EndpointVolume, NoticeProgram::Notice(Context(1), tooLong)},
      {"a welcome", an::NoticeWelcome, {}},
  };
  NoticeProgram bystander;
  for (const Case& c : cases) {
    NoticeProgram liar;
    ASSERT_TRUE(liar.Welcomed());
    ASSERT_TRUE(wire::Send(liar.Socket(), c.type, c.body));
    EXPECT_TRUE(liar.HostHungUp()) << c.name;
    EXPECT_FALSE(bystander.Pending(0)) << c.name << ": nothing passed on";
  }
  // The bystander is still served.
  NoticeProgram speaker;
  ASSERT_TRUE(speaker.Say(Context(2), u"y"));
  Ctx context{};
  std::u16string endpoint;
  ASSERT_TRUE(bystander.Hear(&context, &endpoint));
  EXPECT_EQ(context, Context(2));
}

TEST(AudioNotices, AProgramThatStopsReadingStallsNobodyAndKeepsTheNewestOfEachEndpoint) {
  NoticeProgram deaf, listener, speaker;
  // Far more than a socket buffer and the queue hold: the speaker is never held up.
  const int kNotices = 20000;
  const std::u16string endpoints[2] = {u"{render}", u"{capture}"};
  bool heardLast = false;
  std::thread listen([&] {
    Ctx context{};
    std::u16string endpoint;
    while (listener.Hear(&context, &endpoint)) {
      if (context.Data1 == kNotices - 1) {
        heardLast = true;
        return;
      }
    }
  });
  for (int i = 0; i < kNotices; ++i) ASSERT_TRUE(speaker.Say(Context(i), endpoints[i % 2]));
  // The listener heard the last one: the host has passed every notice on.
  listen.join();
  EXPECT_TRUE(heardLast);
  // The deaf program, reading at last, finds the newest notice of each endpoint among what waited.
  std::vector<uint32_t> lastOf[2];
  Ctx context{};
  std::u16string endpoint;
  size_t read = 0;
  while (deaf.Pending(200) && deaf.Hear(&context, &endpoint)) {
    ++read;
    lastOf[endpoint == endpoints[1]].push_back(context.Data1);
  }
  EXPECT_LT(read, static_cast<size_t>(kNotices) / 2) << "bounded: the queue and the socket's buffer";
  ASSERT_FALSE(lastOf[0].empty());
  ASSERT_FALSE(lastOf[1].empty());
  EXPECT_EQ(lastOf[0].back(), static_cast<uint32_t>(kNotices - 2));
  EXPECT_EQ(lastOf[1].back(), static_cast<uint32_t>(kNotices - 1));
}

// Programs that join one after another and never read each hold up to a
// full queue of notices nobody else holds: together the queues stay within
// the host's total, the programs that fell behind are cut off, a program
// that reads hears every notice, and once everyone has left nothing is held.
TEST(AudioNotices, AllTheQueuesTogetherStayWithinTheHostsTotal) {
  NoticeProgram listener, speaker;
  std::vector<std::unique_ptr<NoticeProgram>> deaf;
  constexpr int kRounds = 8;
  constexpr int kPerRound = static_cast<int>(an::kMaxQueuedNotices);
  constexpr int kHeardEvery = 32;  // far less than a socket buffer: the listener never falls behind
  size_t most = 0;
  int heard = 0;
  for (int round = 0; round < kRounds; ++round) {
    deaf.push_back(std::make_unique<NoticeProgram>());
    ASSERT_TRUE(deaf.back()->Welcomed()) << round;
    for (int i = 0; i < kPerRound; ++i) {
      const int n = round * kPerRound + i;
      // Each endpoint named apart, the longest allowed: nothing merges.
      std::u16string endpoint(an::kMaxEndpointIdUnits, u'x');
      const std::string number = std::to_string(n);
      std::copy(number.begin(), number.end(), endpoint.begin());
      ASSERT_TRUE(speaker.Say(Context(n), endpoint));
      if ((n + 1) % kHeardEvery != 0) continue;
      Ctx context{};
      std::u16string got;
      while (heard <= n && listener.Hear(&context, &got)) {
        EXPECT_EQ(context.Data1, static_cast<uint32_t>(heard)) << "every notice, in order";
        heard = static_cast<int>(context.Data1) + 1;
      }
      most = std::max(most, an::QueuedNoticeBytes());
    }
  }
  EXPECT_EQ(heard, kRounds * kPerRound);
  EXPECT_LE(most, an::kMaxQueuedNoticeBytes);
  // The first to fall behind finds the end of its connection after what it was sent.
  bool ended = false;
  for (Ctx context{}; !ended && deaf.front()->Pending(10000);) {
    std::u16string got;
    ended = !deaf.front()->Hear(&context, &got);
  }
  EXPECT_TRUE(ended) << "the first to fall behind was cut off";
  // Everyone leaves: a queue's writer may still hold the place of a notice
  // its program has already read, until its leave joins that writer.
  deaf.clear();
  listener.Leave();
  speaker.Leave();
  EXPECT_EQ(an::QueuedNoticeBytes(), 0u) << "nothing is held once they left";
}

}  // namespace
}  // namespace hostlink_test
