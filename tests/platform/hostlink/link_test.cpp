// The user-mode link: requests reach a driver as user-mode IRPs with the
// caller's process and bitness; memory a driver maps appears at an address of
// the caller's own; handles are per process; a process that ends is cleaned
// up; and the same holds for a separate program over kestrel-host's socket.
#include <hostlink/hostlink.h>
#include <hostlink/render_streams.h>
#include <hostlink/wire.h>
#include <ksim/io.h>
#include <ksim/pool.h>
#include <ksim/process.h>
#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <vector>

#include "platform/hostlink/named_objects.h"
#include "tests/platform/hostlink/probe_device.h"
#include "tests/support/child_program.h"
#include "tests/support/kernel_fixture.h"
#include "tests/support/run_program.h"
#include "tests/support/served_machine.h"

namespace hostlink_test {
namespace {

// Fixture for the link tests. It builds on the kernel fixture and adds the probe device. The
// device is created only after the base setup and removed before the base teardown, so it exists
// only while the kernel fixture is up.
class LinkTest : public ktest::KernelTest {
 protected:
  void SetUp() override {
    KernelTest::SetUp();
    CreateProbeDevice();
  }
  void TearDown() override {
    RemoveProbeDevice();
    KernelTest::TearDown();
  }

  // Opens the probe device by name and returns the link's file handle, or 0 if the open fails. It
  // uses EXPECT rather than ASSERT because gtest's ASSERT macros can only be used in functions
  // returning void.
  static uint64_t OpenProbe(hostlink::Link& link) {
    uint64_t file = 0;
    EXPECT_EQ(link.Open(kProbeDeviceName, 0x80000000u, &file), STATUS_SUCCESS);
    return file;
  }
};

// For each process, a fresh in-process link opens the probe, and the probe's identify control
// reports back what the driver saw in the request.
TEST_F(LinkTest, RequestsCarryTheCallersProcessAndBitness) {
  // Process 12 is a 64-bit caller and process 13 is a 32-bit one, so both bitness values cross the
  // link.
  const hostlink::ProcessInfo cases[] = {{12, false}, {13, true}};
  for (const hostlink::ProcessInfo& process : cases) {
    auto link = hostlink::OpenInProcess(process);
    const uint64_t file = OpenProbe(*link);
    ProbeIdentity id{};
    uint32_t returned = 0;
    // There is no input buffer. The output is a whole ProbeIdentity, and the returned count must
    // cover all of it.
    ASSERT_EQ(link->DeviceControl(file, kProbeIdentify, nullptr, 0, &id, sizeof(id), &returned), STATUS_SUCCESS);
    EXPECT_EQ(returned, sizeof(id));
    EXPECT_EQ(id.ProcessId, process.Id);
    EXPECT_EQ(id.Is32Bit, process.Is32Bit ? 1u : 0u);
    // The driver must see the request as coming from user mode, not kernel mode.
    EXPECT_EQ(id.RequestorMode, static_cast<uint32_t>(UserMode));
  }
}

// Each refusal has its own status: an unknown device name, a path outside the device namespace,
// and a handle value this link never returned.
TEST_F(LinkTest, UnknownPathsAndFilesAreRefused) {
  auto link = hostlink::OpenInProcess({5, false});
  uint64_t file = 0;
  EXPECT_EQ(link->Open(u"\\Device\\NoSuchDevice", 0, &file), STATUS_OBJECT_NAME_NOT_FOUND);
  EXPECT_EQ(link->Open(u"C:\\file.txt", 0, &file), STATUS_OBJECT_NAME_INVALID);
  uint32_t returned = 0;
  // Buffers are empty here, and the handle is still what gets refused.
  EXPECT_EQ(link->DeviceControl(999, kProbeIdentify, nullptr, 0, nullptr, 0, &returned), STATUS_INVALID_HANDLE);
  EXPECT_EQ(link->Close(999), STATUS_INVALID_HANDLE);
}

TEST_F(LinkTest, MappedRingIsSharedAtTheProcessesOwnAddress) {
  // The same mapping check runs once for a 64-bit caller and once for a 32-bit one.
  for (const bool is32Bit : {false, true}) {
    auto link = hostlink::OpenInProcess({21, is32Bit});
    const uint64_t file = OpenProbe(*link);
    // With 4096-byte pages, 5000 bytes spans two pages, so the last byte at index 4999 sits in a
    // partly used second page.
    const uint32_t bytes = 5000;  // not a page multiple
    ProbeMapAnswer map{};
    uint32_t returned = 0;
    ASSERT_EQ(link->DeviceControl(file, kProbeMap, &bytes, sizeof(bytes), &map, sizeof(map), &returned),
              STATUS_SUCCESS);
    // The ring is seen at two addresses: the driver's own, and one placed in the calling process.
    EXPECT_NE(map.UserAddress, map.KernelAddress);
    if (is32Bit) {
      // A 32-bit caller must get an address it can hold, below 4 GiB.
      EXPECT_LT(map.UserAddress, 1ull << 32);
    }
    auto* user = reinterpret_cast<uint8_t*>(map.UserAddress);
    // Every byte the driver filled must be readable through the caller's view; a failure reports
    // the failing index.
    for (uint32_t i = 0; i < bytes; ++i) ASSERT_EQ(user[i], ProbePattern(i)) << i;
    // Write the first and last bytes through the caller's view, then read the ring back through
    // the driver. This shows both views are the same memory, edges included.
    user[0] = 0xEE;
    user[bytes - 1] = 0xDD;
    uint8_t back[5000] = {};
    ASSERT_EQ(link->DeviceControl(file, kProbeRead, nullptr, 0, back, sizeof(back), &returned), STATUS_SUCCESS);
    EXPECT_EQ(back[0], 0xEE);
    EXPECT_EQ(back[bytes - 1], 0xDD);
    // Closing the file must succeed while the mapping is still live.
    EXPECT_EQ(link->Close(file), STATUS_SUCCESS);
  }
}

// Two processes on separate links. An event created by one must not be usable from the other.
TEST_F(LinkTest, EventHandlesBelongToTheirProcess) {
  auto owner = hostlink::OpenInProcess({31, false});
  auto other = hostlink::OpenInProcess({32, false});
  // The eventfd is non-blocking, so reading it with no signal fails instead of hanging the test.
  const int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  uint64_t handle = 0;
  ASSERT_EQ(owner->CreateEvent(true, false, fd, &handle), STATUS_SUCCESS);
  uint32_t returned = 0;
  const uint64_t otherFile = OpenProbe(*other);
  // The other process passes the owner's handle value. It means nothing in that process's table,
  // so the request is refused.
  EXPECT_EQ(other->DeviceControl(otherFile, kProbeSignal, &handle, sizeof(handle), nullptr, 0, &returned),
            STATUS_INVALID_HANDLE);
  uint64_t count = 0;
  // A failed read shows the counter is still zero, so the refused request did not signal the
  // event.
  EXPECT_LT(read(fd, &count, sizeof(count)), 0);
  const uint64_t ownerFile = OpenProbe(*owner);
  EXPECT_EQ(owner->DeviceControl(ownerFile, kProbeSignal, &handle, sizeof(handle), nullptr, 0, &returned),
            STATUS_SUCCESS);
  // After the owner's own signal, exactly one eight-byte count of 1 is waiting.
  ASSERT_EQ(read(fd, &count, sizeof(count)), static_cast<ssize_t>(sizeof(count)));
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(owner->CloseHandle(handle), STATUS_SUCCESS);
  // A second close of the same value fails because the first close removed it.
  EXPECT_EQ(owner->CloseHandle(handle), STATUS_INVALID_HANDLE);
  close(fd);
}

// The link is destroyed at the closing brace while the file is open and its ring still mapped. The
// leak report must then be empty.
TEST_F(LinkTest, ProcessEndCleansUpItsFiles) {
  {
    auto link = hostlink::OpenInProcess({41, false});
    const uint64_t file = OpenProbe(*link);
    const uint32_t bytes = 4096;
    ProbeMapAnswer map{};
    uint32_t returned = 0;
    ASSERT_EQ(link->DeviceControl(file, kProbeMap, &bytes, sizeof(bytes), &map, sizeof(map), &returned),
              STATUS_SUCCESS);
  }  // the program ends with the file open: cleanup unmaps in its context
  EXPECT_EQ(LeakReport(), "");
}

// Same as above, but the probe is told to keep its mapping. The end of the process is then
// expected to raise the PROCESS_HAS_LOCKED_PAGES violation.
TEST_F(LinkTest, MappingLeftAtProcessEndIsReported) {
  {
    auto link = hostlink::OpenInProcess({42, false});
    const uint64_t file = OpenProbe(*link);
    const uint32_t bytes = 4096;
    ProbeMapAnswer map{};
    uint32_t returned = 0;
    ASSERT_EQ(link->DeviceControl(file, kProbeMap, &bytes, sizeof(bytes), &map, sizeof(map), &returned),
              STATUS_SUCCESS);
    ASSERT_EQ(link->DeviceControl(file, kProbeKeepMapping, nullptr, 0, nullptr, 0, &returned), STATUS_SUCCESS);
  }
  ExpectViolation("PROCESS_HAS_LOCKED_PAGES");
}

// A separate program reaches the machine over the socket, as it would reach kestrel-host.
TEST_F(LinkTest, SeparateProgramOverTheSocket) {
  // Serve the machine on a socket whose path is made from this template.
  ktest::ServedMachine served;
  ASSERT_TRUE(served.Serve("/tmp/hostlink-XXXXXX"));

  // The cancel count is compared as a difference, so requests cancelled earlier in the run do not
  // matter.
  const int cancelledBefore = ProbeCancelledRequests();
  ktest::ChildProgram program;
  // The child program gets its own path and the socket path as arguments.
  ASSERT_TRUE(program.Start({ktest::ProgramBesideTests(HOSTLINK_USER_PROGRAM), served.Socket()}));
  EXPECT_EQ(program.Wait(), 0) << "the program's failed step";

  served.Server()->Stop();  // waits for the dead program's session to end
  EXPECT_EQ(served.Server()->Sessions(), 0u);
  EXPECT_EQ(ProbeCancelledRequests(), cancelledBefore + 2) << "the one it cancelled and the one it left pending";
  EXPECT_EQ(ksim::LiveIrps(), 0u);
  EXPECT_EQ(LeakReport(), "");
}

// Nodes and interfaces are encoded, decoded back field by field, and then truncated and padded
// bodies are checked for refusal.
TEST(DeviceListingTest, NodesAndInterfacesSurviveTheirEncodingAndShortBodiesAreRefused) {
  hostlink::ListedNode node;
  node.Key = 0x1234;
  node.ParentKey = 0x99;
  node.Present = true;
  node.InstanceId = u"USB\\VID_7A11&PID_3071\\0000";
  node.Service = u"Kestrel";
  node.Properties[1] = {1, 2, 3};
  // A property with an empty value must survive as empty, not vanish.
  node.Properties[9] = {};
  // Only the key is set on this node, so it checks that a node's other default fields also
  // round-trip.
  hostlink::ListedNode absent;
  absent.Key = 7;
  hostlink::ListedInterface entry;
  entry.Category[0] = 0x40;
  entry.Category[15] = 0xEE;
  entry.SymbolicLink = u"\\\\?\\usb#x#{c}\\topology";

  const std::vector<uint8_t> nodes = hostlink::EncodeNodes({node, absent});
  std::vector<hostlink::ListedNode> decoded;
  ASSERT_TRUE(hostlink::DecodeNodes(nodes.data(), nodes.size(), &decoded));
  ASSERT_EQ(decoded.size(), 2u);
  EXPECT_EQ(decoded[0].Key, node.Key);
  EXPECT_EQ(decoded[0].ParentKey, node.ParentKey);
  EXPECT_TRUE(decoded[0].Present);
  EXPECT_EQ(decoded[0].InstanceId, node.InstanceId);
  EXPECT_EQ(decoded[0].Service, node.Service);
  // The whole property map is compared, so keys and byte values must all match, including the
  // empty entry.
  EXPECT_EQ(decoded[0].Properties, node.Properties);
  EXPECT_FALSE(decoded[1].Present);
  const std::vector<uint8_t> interfaces = hostlink::EncodeInterfaces({entry});
  std::vector<hostlink::ListedInterface> listed;
  ASSERT_TRUE(hostlink::DecodeInterfaces(interfaces.data(), interfaces.size(), &listed));
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(std::memcmp(listed[0].Category, entry.Category, 16), 0);
  EXPECT_EQ(listed[0].SymbolicLink, entry.SymbolicLink);
  // Every shorter body, and a longer one, is refused.
  for (size_t n = 0; n < nodes.size(); ++n) EXPECT_FALSE(hostlink::DecodeNodes(nodes.data(), n, &decoded)) << n;
  // Every prefix of the interfaces body, from zero bytes up to one short, must also be refused.
  for (size_t n = 0; n < interfaces.size(); ++n) {
    EXPECT_FALSE(hostlink::DecodeInterfaces(interfaces.data(), n, &listed)) << n;
  }
  // One extra trailing byte is refused too, so the node decoder accepts only an exact length.
  std::vector<uint8_t> longer = nodes;
  longer.push_back(0);
  EXPECT_FALSE(hostlink::DecodeNodes(longer.data(), longer.size(), &decoded));
}

// A program that shrinks or grows its ring, or seals it, is refused; the engine
// goes on taking what the program writes.
}  // namespace
}  // namespace hostlink_test

// ---- Render streams: the ring programs hand their mix through ----------------------------

namespace hostlink_test {
namespace {

using hostlink::RenderRing;

TEST(RenderRingTest, FramesCrossInOrderAcrossTheWrapAndNoFurtherThanTheRoom) {
  // Two channels, 48000 Hz, and room for 8 frames. The frames are interleaved doubles, and value i
  // is i/32.
  auto machine = RenderRing::Create(2, 48000, 8);
  ASSERT_NE(machine, nullptr);
  // The program side maps the same descriptor with the same shape.
  auto program = RenderRing::Map(machine->Fd(), 2, 48000, 8);
  ASSERT_NE(program, nullptr);
  std::vector<double> frames;
  for (int i = 0; i < 24; ++i) frames.push_back(i / 32.0);
  EXPECT_EQ(program->Write(frames.data(), 6), 6u);
  // This asks for frames 6 to 11 (values 12 to 23). With 6 of 8 frames queued, only values 12 to
  // 15 fit.
  EXPECT_EQ(program->Write(frames.data() + 12, 6), 2u) << "only the room left";
  EXPECT_EQ(program->Queued(), 8u);
  std::vector<double> mix(10, 1.0);
  // Mixes 5 frames, values 0 to 9, adding them onto the 1.0 already in the buffer. That leaves 8 −
  // 5 = 3 queued.
  ASSERT_EQ(machine->MixInto(mix.data(), 5), 5u);
  for (int i = 0; i < 10; ++i) EXPECT_DOUBLE_EQ(mix[i], 1.0 + i / 32.0) << "added to what the mix held";
  EXPECT_EQ(program->Queued(), 3u);
  // Values 16 to 23 land in ring slots 0 to 3, past the end, making 7 frames queued.
  EXPECT_EQ(program->Write(frames.data() + 16, 4), 4u) << "written over the wrap";
  std::vector<double> rest(14, 0.0);
  // Asking for 9 frames yields the 7 queued: values 10 to 15 left from before, then 16 to 23 from
  // across the wrap.
  ASSERT_EQ(machine->MixInto(rest.data(), 9), 7u) << "no more than was queued";
  const double want[] = {10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23};
  for (int i = 0; i < 14; ++i) EXPECT_DOUBLE_EQ(rest[i], want[i] / 32.0);
  EXPECT_EQ(program->Queued(), 0u);
}

// A program that counts frames as written without writing them is heard as
// silence, never as what it wrote a ring before.
TEST(RenderRingTest, FramesCountedButNeverWrittenPlayAsSilence) {
  auto machine = RenderRing::Create(1, 48000, 4);
  ASSERT_NE(machine, nullptr);
  auto program = RenderRing::Map(machine->Fd(), 1, 48000, 4);
  ASSERT_NE(program, nullptr);
  const double written[4] = {0.25, 0.25, 0.25, 0.25};
  ASSERT_EQ(program->Write(written, 4), 4u);
  std::vector<double> mix(4, 0.0);
  ASSERT_EQ(machine->MixInto(mix.data(), 4), 4u);
  EXPECT_EQ(mix, std::vector<double>(4, 0.25));
  // Map the shared header page directly, as a program could, without going through Write.
  auto* header = static_cast<hostlink::RenderRingHeader*>(
      mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, machine->Fd(), 0));
  ASSERT_NE(header, MAP_FAILED);
  // Advancing the count with no new samples must play silence, not the 0.25 values left from the
  // previous lap.
  header->Written.store(header->Written.load() + 4);  // counted, not written
  std::vector<double> again(4, 0.0);
  EXPECT_EQ(machine->MixInto(again.data(), 4), 4u);
  EXPECT_EQ(again, std::vector<double>(4, 0.0));
  munmap(header, 4096);
}

TEST(RenderRingTest, TheMachineBelievesNothingButFiniteSamplesFromTheProgram) {
  auto machine = RenderRing::Create(1, 48000, 4);
  ASSERT_NE(machine, nullptr);
  auto* header = static_cast<hostlink::RenderRingHeader*>(
      mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, machine->Fd(), 0));
  ASSERT_NE(header, MAP_FAILED);
  // Samples sit right after the header as floats, so the test can plant hostile values in place.
  auto* samples = reinterpret_cast<float*>(header + 1);
  samples[0] = std::numeric_limits<float>::quiet_NaN();
  samples[1] = std::numeric_limits<float>::infinity();
  samples[2] = 1e30f;
  samples[3] = -0.5f;
  struct Case {
    uint64_t written;
    uint32_t taken;
  } cases[] = {{~0ull, 4}, {0, 0}, {2, 2}};  // far ahead: one ring's worth; behind: nothing
  for (const Case& c : cases) {
    header->Written.store(c.written + header->Read.load());
    std::vector<double> mix(8, 0.0);
    EXPECT_EQ(machine->MixInto(mix.data(), 8), c.taken) << c.written;
    // Whatever was planted, NaN, infinity, or 1e30, every mixed value comes out finite and within
    // ±8.
    for (double v : mix) EXPECT_TRUE(std::isfinite(v) && std::fabs(v) <= 8.0);
  }
  // A count behind Read is treated as nothing queued.
  header->Written.store(header->Read.load() - 1);
  std::vector<double> mix(8, 0.0);
  EXPECT_EQ(machine->MixInto(mix.data(), 8), 0u) << "a count behind the machine's";
  // A zeroed magic value makes Map reject the memory as not a ring.
  header->Magic = 0;
  EXPECT_EQ(RenderRing::Map(machine->Fd(), 1, 48000, 4), nullptr) << "not a ring";
  munmap(header, 4096);
  auto other = RenderRing::Create(2, 48000, 4);
  // Map is refused when the asked frame count is larger than the real ring, or the channel count
  // differs from it.
  EXPECT_EQ(RenderRing::Map(other->Fd(), 2, 48000, 400), nullptr) << "smaller than the answer said";
  EXPECT_EQ(RenderRing::Map(other->Fd(), 1, 48000, 4), nullptr) << "another shape";
}

TEST(RenderRingTest, CaptureFramesReachTheProgramExactlyAndALaggingProgramLosesTheOldest) {
  auto machine = RenderRing::Create(2, 48000, 4);
  ASSERT_NE(machine, nullptr);
  auto program = RenderRing::Map(machine->Fd(), 2, 48000, 4);
  ASSERT_NE(program, nullptr);
  const int16_t recorded[] = {-32768, 32767, 1, -1, 12345, -12345, 0, 7, 100, 200, 300, 400};
  // Puts 3 stereo frames, which is 6 samples.
  machine->Put(recorded, 3);
  int16_t got[12] = {};
  // Two frames fill got[0..3]. The next Take asks for 8 but gets only the third frame, into
  // got[4..5].
  ASSERT_EQ(program->Take(got, 2), 2u);
  ASSERT_EQ(program->Take(got + 4, 8), 1u);
  EXPECT_TRUE(std::equal(got, got + 6, recorded)) << "16-bit samples cross unchanged";
  // Putting 6 frames into a 4-frame ring drops the oldest two. The program then takes frames 2 to
  // 5, which are samples 4 to 11.
  machine->Put(recorded, 6);  // more than the ring holds before the program looks again
  ASSERT_EQ(program->Take(got, 8), 4u);
  EXPECT_TRUE(std::equal(got, got + 8, recorded + 4)) << "the newest four frames, in order";
}

// A stand-in engine: it counts the streams joined and started.
struct FakeTap : hostlink::RenderTap {
  // These counters are shared by all instances. The streams test resets Started itself, while Live
  // relies on every tap being destroyed.
  static inline int Live = 0, Started = 0;
  static inline FakeTap* Last = nullptr;
  // The comma operator counts the new tap and records it in Last. The sealing test mixes from
  // Last's ring.
  FakeTap() { ++Live, Last = this; }
  ~FakeTap() override { --Live; }
  uint32_t Rate() const override { return 48000; }
  uint32_t Channels() const override { return 2; }
  // Keeps the ring the session hands over, so the test can mix from it as the engine would.
  void Feed(RenderRing* ring) override { Ring = ring; }
  // Counts the start and returns status 0.
  hostlink::Status Start() override { return ++Started, 0; }
  RenderRing* Ring = nullptr;
};
// Serves both render and capture. The link "\\?\missing" fails with 0xC0000034 and yields no tap;
// any other link gets a new FakeTap.
std::unique_ptr<hostlink::RenderTap> OpenFakeTap(const std::u16string& link, uint32_t, uint32_t, hostlink::Status* s) {
  if (link == u"\\\\?\\missing") {
    *s = static_cast<hostlink::Status>(0xC0000034);
    return nullptr;
  }
  return std::make_unique<FakeTap>();
}

// One reply from a session: its message type, its body, and a descriptor, which stays -1 when none
// is sent.
struct Answer {
  uint32_t Type = 0;
  std::vector<uint8_t> Body;
  int Fd = -1;
  // Reads the leading four bytes of the body as a status, so the body must hold at least four
  // bytes. memcpy avoids any alignment need.
  int32_t Status() const {
    int32_t s = 0;
    std::memcpy(&s, Body.data(), sizeof s);
    return s;
  }
};
// Wraps a type and body in a message and passes it to the session, which fills in the reply.
Answer Ask(hostlink::SessionRenderStreams& streams, uint32_t type, std::vector<uint8_t> body) {
  hostlink::wire::Message request;
  request.Type = type;
  request.Body = std::move(body);
  Answer a;
  streams.Handle(request, &a.Type, &a.Body, &a.Fd);
  return a;
}
// The fixed open header is followed by the link's UTF-16 units, two bytes each.
std::vector<uint8_t> OpenBody(uint32_t channels, const std::u16string& link) {
  return hostlink::wire::Bytes(hostlink::wire::RenderOpenBody{0, channels}, link.data(), link.size() * 2);
}

TEST(RenderStreamsTest, RequestsAreCheckedAndStreamsEndWithTheirProgram) {
  namespace wire = hostlink::wire;
  FakeTap::Started = 0;
  // With no factory, render and capture opens are both refused with 0xC00000BB.
  hostlink::SetRenderTapFactory(nullptr);
  {
    hostlink::SessionRenderStreams streams;
    EXPECT_EQ(Ask(streams, wire::RenderOpen, OpenBody(2, u"\\\\?\\wave")).Status(),
              static_cast<int32_t>(0xC00000BB)) << "no engine in this process";
    EXPECT_EQ(Ask(streams, wire::CaptureOpen, OpenBody(0, u"\\\\?\\wave")).Status(),
              static_cast<int32_t>(0xC00000BB));
  }
  hostlink::SetRenderTapFactory(&OpenFakeTap);
  hostlink::SetCaptureTapFactory(&OpenFakeTap);
  {
    hostlink::SessionRenderStreams streams;
    std::vector<uint8_t> odd = OpenBody(2, u"\\\\?\\wave");
    // Dropping one byte leaves half a UTF-16 unit at the end of the link.
    odd.pop_back();
    const struct {
      uint32_t type;
      std::vector<uint8_t> body;
      int32_t status;
    } refused[] = {
        {wire::RenderOpen, {1, 2, 3}, static_cast<int32_t>(0xC000000D)},
        {wire::RenderOpen, OpenBody(2, u""), static_cast<int32_t>(0xC000000D)},
        {wire::RenderOpen, odd, static_cast<int32_t>(0xC000000D)},
        {wire::RenderOpen, OpenBody(0, u"\\\\?\\wave"), static_cast<int32_t>(0xC000000D)},
        {wire::RenderOpen, OpenBody(9, u"\\\\?\\wave"), static_cast<int32_t>(0xC000000D)},
        {wire::RenderOpen, OpenBody(2, u"\\\\?\\missing"), static_cast<int32_t>(0xC0000034)},
        {wire::RenderStart, wire::Bytes(wire::HandleBody{77}), static_cast<int32_t>(0xC0000008)},
        {wire::RenderClose, {1, 2}, static_cast<int32_t>(0xC000000D)},
        {wire::CaptureOpen, OpenBody(2, u"\\\\?\\wave"), static_cast<int32_t>(0xC000000D)},
    };
    // Each refusal answers with the request type plus one and sends no descriptor.
    for (const auto& r : refused) {
      Answer a = Ask(streams, r.type, r.body);
      EXPECT_EQ(a.Type, r.type + 1);
      EXPECT_EQ(a.Status(), r.status) << r.type << " with " << r.body.size() << " bytes";
      EXPECT_EQ(a.Fd, -1);
    }
    // No tap survives any refused request.
    EXPECT_EQ(FakeTap::Live, 0);

    // The program asks for 6 channels; the answer carries the engine's 2.
    Answer opened = Ask(streams, wire::RenderOpen, OpenBody(6, u"\\\\?\\wave"));
    wire::RenderOpenAnswerBody result{};
    ASSERT_EQ(opened.Type, static_cast<uint32_t>(wire::RenderOpenAnswer));
    ASSERT_TRUE(wire::Read(opened.Body, &result));
    ASSERT_EQ(result.Status, 0);
    EXPECT_EQ(result.Channels, 2u) << "the engine's channels, not the program's wish";
    EXPECT_EQ(result.Rate, 48000u);
    // The descriptor is closed right after mapping; the test then only needs the mapping.
    auto ring = RenderRing::Map(opened.Fd, result.Channels, result.Rate, result.Frames);
    close(opened.Fd);
    ASSERT_NE(ring, nullptr) << "the program maps the ring the machine made";
    EXPECT_EQ(Ask(streams, wire::CaptureStart, wire::Bytes(wire::HandleBody{result.Stream})).Status(),
              static_cast<int32_t>(0xC0000008)) << "a render stream is no capture stream";
    EXPECT_EQ(Ask(streams, wire::RenderStart, wire::Bytes(wire::HandleBody{result.Stream})).Status(), 0);
    EXPECT_EQ(FakeTap::Started, 1);
    // A capture open asks for 0 channels, while asking for 2 was refused above. This adds a second
    // live tap.
    Answer recording = Ask(streams, wire::CaptureOpen, OpenBody(0, u"\\\\?\\wave"));
    ASSERT_EQ(recording.Type, static_cast<uint32_t>(wire::CaptureOpenAnswer));
    ASSERT_EQ(recording.Status(), 0);
    close(recording.Fd);
    EXPECT_EQ(FakeTap::Live, 2);
    EXPECT_EQ(Ask(streams, wire::RenderClose, wire::Bytes(wire::HandleBody{result.Stream})).Status(), 0);
    EXPECT_EQ(FakeTap::Live, 1);
    // Starts at 1 because the capture stream still counts, so the loop brings the total to
    // kMaxStreams.
    for (size_t i = 1; i < hostlink::SessionRenderStreams::kMaxStreams; ++i) {
      Answer a = Ask(streams, wire::RenderOpen, OpenBody(2, u"\\\\?\\wave"));
      ASSERT_EQ(a.Status(), 0);
      close(a.Fd);
    }
    EXPECT_EQ(Ask(streams, wire::RenderOpen, OpenBody(2, u"\\\\?\\wave")).Status(), static_cast<int32_t>(0xC000009A))
        << "a program holds a bounded number of streams";
    EXPECT_EQ(FakeTap::Live, static_cast<int>(hostlink::SessionRenderStreams::kMaxStreams));
  }
  EXPECT_EQ(FakeTap::Live, 0) << "the program's streams end with its session";
  // Clearing both factories leaves no engine for later tests in the process.
  hostlink::SetRenderTapFactory(nullptr);
  hostlink::SetCaptureTapFactory(nullptr);
}

// A program that shrinks or grows its ring, or seals it, is refused; the engine
// goes on taking what the program writes.
TEST(RenderStreamsTest, RingsAreSealedAgainstResizingAndTheEngineKeepsMixing) {
  namespace wire = hostlink::wire;
  hostlink::SetRenderTapFactory(&OpenFakeTap);
  {
    hostlink::SessionRenderStreams streams;
    Answer opened = Ask(streams, wire::RenderOpen, OpenBody(2, u"\\\\?\\wave"));
    wire::RenderOpenAnswerBody result{};
    ASSERT_TRUE(wire::Read(opened.Body, &result));
    ASSERT_EQ(result.Status, 0);
    // The program's descriptor can't shrink, grow to 64 MiB, or add a write seal.
    EXPECT_NE(ftruncate(opened.Fd, 0), 0);
    EXPECT_NE(ftruncate(opened.Fd, 64 << 20), 0);
    EXPECT_NE(fcntl(opened.Fd, F_ADD_SEALS, F_SEAL_WRITE), 0);
    // The refused attempts leave the ring mappable and its shape intact.
    auto ring = RenderRing::Map(opened.Fd, result.Channels, result.Rate, result.Frames);
    close(opened.Fd);
    ASSERT_NE(ring, nullptr);
    const double frames[4] = {0.25, -0.25, 0.5, -0.5};
    ASSERT_EQ(ring->Write(frames, 2), 2u);
    double mix[4] = {};
    ASSERT_NE(FakeTap::Last, nullptr);
    // The tap's ring yields exactly the two stereo frames the program wrote, added onto zeros.
    ASSERT_EQ(FakeTap::Last->Ring->MixInto(mix, 2), 2u);
    EXPECT_TRUE(std::equal(mix, mix + 4, frames));
  }
  hostlink::SetRenderTapFactory(nullptr);
}

// Named mappings: no opener resizes one, and one made read-only is written by nobody.
TEST(NamedObjectsTest, MappingsAreSealedAndReadOnlyOnesStayUnwritten) {
  namespace wire = hostlink::wire;
  hostlink::SessionNamedObjects session;
  // Builds a named-object request from the fixed header and the name's UTF-16 units, and returns
  // the session's reply.
  auto ask = [&](uint32_t type, uint32_t flags, uint64_t size, const std::u16string& name) {
    wire::Message request;
    request.Type = type;
    request.Body = wire::Bytes(wire::NamedBody{3, flags, size}, name.data(), name.size() * 2);
    Answer a;
    session.Handle(request, &a.Type, &a.Body, &a.Fd);
    return a;
  };
  // A 2^40-byte size is refused with 0xC0000040.
  EXPECT_EQ(ask(wire::NamedCreate, 0, uint64_t{1} << 40, u"i61-huge").Status(), static_cast<int32_t>(0xC0000040))
      << "mapping sizes are bounded";
  EXPECT_EQ(ask(wire::NamedCreate, 0, 4096, std::u16string(300, u'n')).Status(), static_cast<int32_t>(0xC000000D))
      << "and names";
  for (const bool readOnly : {false, true}) {
    const std::u16string name = readOnly ? u"i61-read-only" : u"i61-writable";
    // Flag 1 makes the mapping read-only; flag 0 leaves it writable.
    Answer created = ask(wire::NamedCreate, readOnly ? 1 : 0, 8192, name);
    ASSERT_EQ(created.Status(), 0);
    Answer opened = ask(wire::NamedOpen, 0, 0, name);
    ASSERT_EQ(opened.Status(), 0);
    // The creator's and the opener's descriptors must both obey the same rules.
    for (const int fd : {created.Fd, opened.Fd}) {
      ASSERT_GE(fd, 0);
      EXPECT_NE(ftruncate(fd, 0), 0);
      EXPECT_NE(ftruncate(fd, 1 << 20), 0);
      void* view = mmap(nullptr, 8192, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
      // A shared writable mapping fails only for the read-only object.
      EXPECT_EQ(view == MAP_FAILED, readOnly) << "an opener's writable view";
      if (view != MAP_FAILED) munmap(view, 8192);
      const char byte = 1;
      // A direct write succeeds only when the object is writable.
      EXPECT_EQ(pwrite(fd, &byte, 1, 0) == 1, !readOnly);
      close(fd);
    }
  }
}

}  // namespace
}  // namespace hostlink_test
