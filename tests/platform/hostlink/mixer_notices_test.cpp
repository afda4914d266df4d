// Mixer change notices between programs of kestrel-host: a watch hears what
// other programs publish for its filter (not its own program's changes, not
// other filters'), its event is signalled, its queue stays bounded keeping
// the newest and one notice per change; bad requests get their status, and
// a program's watches go with it.
#include <hostlink/hostlink.h>
#include <hostlink/mixer_notices.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/kernel_fixture.h"

namespace hostlink_test {
namespace {

constexpr hostlink::Status kInvalidParameter = static_cast<hostlink::Status>(0xC000000D);
constexpr hostlink::Status kInvalidHandle = static_cast<hostlink::Status>(0xC0000008);
constexpr hostlink::Status kInsufficientResources = static_cast<hostlink::Status>(0xC000009A);
constexpr uint32_t kControlChange = 0x3D1;

class MixerNoticesTest : public ktest::KernelTest {
 protected:
  void SetUp() override {
    KernelTest::SetUp();
    char folder[] = "/tmp/mixer-notices-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    folder_ = folder;
    hostlink::Status status = 0;
    server_ = hostlink::HostServer::Listen(folder_ + "/machine", &status);
    ASSERT_NE(server_, nullptr);
  }
  void TearDown() override {
    for (int fd : fds_) close(fd);
    if (server_) server_->Stop();
    std::filesystem::remove_all(folder_);
    KernelTest::TearDown();
  }
  std::unique_ptr<hostlink::Link> Program(uint32_t id) {
    hostlink::Status status = 0;
    auto link = hostlink::ConnectToHost(folder_ + "/machine", {id, false}, &status);
    EXPECT_NE(link, nullptr);
    return link;
  }
  // An event of `program` whose signals land on a descriptor of ours.
  uint64_t Event(hostlink::Link& program, int* signal) {
    int ends[2];
    EXPECT_TRUE(hostlink::OpenEventSignal(ends));
    *signal = ends[0];
    fds_.push_back(ends[0]);
    uint64_t handle = 0;
    EXPECT_EQ(program.CreateEvent(false, false, ends[1], &handle), 0);
    close(ends[1]);
    return handle;
  }
  // Takes every record waiting: true when there was one.
  static bool Signalled(int fd) {
    uint64_t records[64];
    bool any = false;
    while (read(fd, records, sizeof records) > 0) any = true;
    return any;
  }

  std::string folder_;
  std::unique_ptr<hostlink::HostServer> server_;
  std::vector<int> fds_;
};

TEST_F(MixerNoticesTest, AWatchHearsOtherProgramsChangesBoundedAndOnce) {
  auto watcher = Program(701);
  auto changer = Program(702);
  int signal = -1;
  const uint64_t event = Event(*watcher, &signal);
  uint64_t watch = 0;
  ASSERT_EQ(watcher->WatchMixer(u"topology-a", event, &watch), 0);
  std::vector<hostlink::MixerNotice> heard;

  // Its own program's change and another filter's are not its to hear.
  EXPECT_EQ(watcher->PublishMixerChange(u"topology-a", kControlChange, 1), 0);
  EXPECT_EQ(changer->PublishMixerChange(u"topology-b", kControlChange, 2), 0);
  EXPECT_FALSE(Signalled(signal));
  ASSERT_EQ(watcher->TakeMixerNotices(watch, &heard), 0);
  EXPECT_TRUE(heard.empty());

  // The same change again and again is one notice.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(changer->PublishMixerChange(u"topology-a", kControlChange, 5), 0);
  EXPECT_TRUE(Signalled(signal));
  ASSERT_EQ(watcher->TakeMixerNotices(watch, &heard), 0);
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0].Message, kControlChange);
  EXPECT_EQ(heard[0].Value, 5u);

  // A watcher that does not take its notices holds the newest, a bounded number of them.
  for (uint32_t id = 0; id < 100; ++id) changer->PublishMixerChange(u"topology-a", kControlChange, id);
  ASSERT_EQ(watcher->TakeMixerNotices(watch, &heard), 0);
  ASSERT_EQ(heard.size(), hostlink::SessionMixerNotices::kMaxQueued);
  EXPECT_EQ(heard.front().Value, 100u - hostlink::SessionMixerNotices::kMaxQueued);
  EXPECT_EQ(heard.back().Value, 99u);
  ASSERT_EQ(watcher->TakeMixerNotices(watch, &heard), 0);
  EXPECT_TRUE(heard.empty()) << "taken once";

  EXPECT_EQ(watcher->UnwatchMixer(watch), 0);
  EXPECT_EQ(watcher->TakeMixerNotices(watch, &heard), kInvalidHandle);
  EXPECT_EQ(hostlink::MachineMixerWatchCount(), 0u);
}

TEST_F(MixerNoticesTest, BadRequestsGetTheirStatusAndAProgramsWatchesGoWithIt) {
  auto program = Program(711);
  int signal = -1;
  const uint64_t event = Event(*program, &signal);
  uint64_t watch = 0;
  const struct {
    const char* name;
    std::u16string path;
    uint64_t event;
    hostlink::Status status;
  } cases[] = {
      {"no path", u"", event, kInvalidParameter},
      {"a path over the bound", std::u16string(hostlink::SessionMixerNotices::kMaxPathCharacters + 1, u'x'), event,
       kInvalidParameter},
      {"not an event of this program", u"topology", 0x7FFF0, kInvalidHandle},
  };
  for (const auto& c : cases) EXPECT_EQ(program->WatchMixer(c.path, c.event, &watch), c.status) << c.name;
  EXPECT_EQ(program->PublishMixerChange(u"", kControlChange, 1), kInvalidParameter);
  EXPECT_EQ(program->UnwatchMixer(12345), kInvalidHandle);

  for (size_t i = 0; i < hostlink::SessionMixerNotices::kMaxWatches; ++i) {
    ASSERT_EQ(program->WatchMixer(u"topology", event, &watch), 0) << i;
  }
  EXPECT_EQ(program->WatchMixer(u"topology", event, &watch), kInsufficientResources) << "a program's watches are bounded";
  EXPECT_EQ(hostlink::MachineMixerWatchCount(), hostlink::SessionMixerNotices::kMaxWatches);
  program.reset();  // the program leaves (the link waits for its session's end)
  EXPECT_EQ(hostlink::MachineMixerWatchCount(), 0u);
}

}  // namespace
}  // namespace hostlink_test
