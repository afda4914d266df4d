// Hook support through the user-mode link: connections bound to the program
// that opened them, the connection commands and typed requests, a render DMA
// ring shared with the program whose audio plays through the engine to the
// device, and clean-up when a program ends or the device goes away.
#include <ksim/clock.h>
#include <ksim/pool.h>

#include <cmath>

#include "driver/core/adapter_extension.h"
#include "driver/core/hook_render_dma.h"
#include "driver/core/hook_stream.h"
#include "driver/core/node_value.h"
#include "driver/core/private_property_set.h"
#include "driver/core/registry_settings.h"
#include "driver/core/topology_filter_tables.h"
#include "driver/core/wave_miniport.h"
#include <pcsim/ks_client.h>
#include "tests/driver/core/sharing_fixture.h"
#include "tests/support/signal_meters.h"
#include "tools/kestrel-sim/render_job.h"

namespace ktest {
namespace {

// The answer's payload follows the request header; typed request bodies start DIVO_FRAME_BYTES
// further on, at kBody.
constexpr size_t kPayload = sizeof(PrivateRequestHeader);
constexpr size_t kBody = kPayload + DIVO_FRAME_BYTES;

// These helpers wrap the fixture's Divo command path, and each helper fixes the place, command and
// payload layout that it sends.
class HookSupportTest : public SharingTest {
 protected:
  // Opens a connection with an empty payload and reads the handle from byte 8 of the answer.
  ULONGLONG Open(Program& program, ULONG place = DIVO_PLACE_HOOK_1) {
    const Answer answer = Divo(program, place, DIVO_CMD_OPEN, 0, 2, {});
    EXPECT_EQ(answer.Status, STATUS_SUCCESS);
    return answer.At<ULONGLONG>(8);
  }
  // The body is wrapped in a Frame with its type and subtype; the place defaults to hook 1, whose
  // connection list is separate from hook 4's.
  Answer Request(Program& program, ULONGLONG handle, ULONG type, ULONG subtype, const std::vector<uint8_t>& body,
                 ULONG place = DIVO_PLACE_HOOK_1) {
    return Divo(program, place, DIVO_CMD_REQUEST, handle, 2, Frame(type, subtype, body));
  }
  // The payload is a ULONG render flag (1 render, 0 capture), then the HookStreamFormat, then a
  // ULONG frame count. A count of 0 lets the driver pick the ring size from the rate.
  Answer DmaSetup(Program& program, ULONGLONG handle, HookStreamFormat format, ULONG frames, ULONG render = 1) {
    std::vector<uint8_t> payload = BytesOf(render);
    const std::vector<uint8_t> f = BytesOf(format), n = BytesOf(frames);
    payload.insert(payload.end(), f.begin(), f.end());
    payload.insert(payload.end(), n.begin(), n.end());
    return Divo(program, DIVO_PLACE_HOOK_1, DIVO_CMD_DMA_SETUP, handle, 2, payload);
  }
  // The answer holds the frame count at kPayload, a word at kPayload + 4, and the ring's address
  // in the program at kPayload + 8.
  Answer DmaQuery(Program& program, ULONGLONG handle) {
    return Divo(program, DIVO_PLACE_HOOK_1, DIVO_CMD_DMA_QUERY, handle, 1, std::vector<uint8_t>(16));
  }
  // In these tests kind 2 sets the state (2 runs the ring, 1 stops it and rewinds the position),
  // and kind 1 reads the state back.
  Answer DmaState(Program& program, ULONGLONG handle, ULONG kind, ULONG state) {
    return Divo(program, DIVO_PLACE_HOOK_1, DIVO_CMD_DMA_STATE, handle, kind, BytesOf(state));
  }
  // Block align 4 is 2 channels of 16 bits; the last field is the format tag, with 1 for PCM.
  static HookStreamFormat Stereo16(ULONG rate) { return HookStreamFormat{2, rate, 4, 16, 1}; }
  // The answer echoes the record the driver actually kept, which can differ from the one asked for
  // when a link is refused.
  HookStreamSetup Setup(Program& program, ULONGLONG handle, ULONG flags, ULONGLONG link) {
    const Answer answer = Request(program, handle, DIVO_REQ_STREAM_SETUP, DIVO_SET, BytesOf(HookStreamSetup{flags, 0, link}));
    EXPECT_EQ(answer.Status, STATUS_SUCCESS);
    return answer.At<HookStreamSetup>(kBody);
  }
  // A 48 kHz ring looping a 1500 Hz tone at -12 dB (64 whole periods in 2048 frames), running.
  void PlayTone(Program& program, ULONGLONG handle) {
    // At 48 kHz a ring of the default size has 2048 frames, and 1500 × 2048 / 48000 = 64 whole
    // periods.
    ASSERT_EQ(DmaSetup(program, handle, Stereo16(48000), 0).Status, STATUS_SUCCESS);
    const Answer query = DmaQuery(program, handle);
    ASSERT_EQ(query.Status, STATUS_SUCCESS);
    // DIVO_RING_DATA_OFFSET skips the header words at the ring's start to reach the samples.
    auto* pcm = reinterpret_cast<int16_t*>(query.At<ULONGLONG>(kPayload + 8) + DIVO_RING_DATA_OFFSET);
    for (int i = 0; i < 2048; ++i) {
      // An amplitude of 8192 out of 32768 gives 20·log10(0.25) ≈ -12 dB.
      const int16_t v = static_cast<int16_t>(std::lround(8192 * std::sin(2 * M_PI * 1500.0 * i / 48000.0)));
      pcm[2 * i] = v;
      pcm[2 * i + 1] = v;
    }
    ASSERT_EQ(DmaState(program, handle, 2, 2).Status, STATUS_SUCCESS);
  }
  // The control program's hook control (gains and one mute for both sides).
  void HookControl(ULONG left, ULONG right, ULONG mute) {
    NTSTATUS opened = STATUS_UNSUCCESSFUL;
    // Each call opens its own topology handle, which is released when it goes out of scope.
    auto topology = pcsim::KsHandle::OpenFilterOnDevice(machine_.AdapterDevice(), u"AA_Topology", &opened);
    ASSERT_NE(topology, nullptr) << opened;
    // Words 1 to 3 carry the left gain, the right gain and the mute flag.
    ULONG control[4] = {4104, left, right, mute};
    ASSERT_EQ(topology->Property(KSPROPSETID_DevCtrl, KSPROPERTY_DEVCTRL_HOOK_CONTROL, KSPROPERTY_TYPE_SET, control,
                                 sizeof(control)),
              STATUS_SUCCESS);
  }
  // The 1500 Hz level of each side over the last 100 ms of the next 200 ms the device plays.
  std::pair<double, double> SideLevels() {
    // Only what endpoint 0x01 plays after the clear is decoded.
    machine_.Device().ClearOut(0x01);
    ksim::Advance(std::chrono::milliseconds(200));
    const ktest::WavAudio out = kestrel::sim::DecodeRecord(machine_.Device().Out(0x01), kestrel::sim::DeviceChannels(2));
    std::vector<double> l, r;
    // Samples are interleaved left and right; the 4800 frames from the end are measured.
    for (size_t i = out.Frames() - 4800; i < out.Frames(); ++i) {
      l.push_back(out.samples[i * 2]);
      r.push_back(out.samples[i * 2 + 1]);
    }
    return {ToneLevelDb(l, 1500.0, out.sampleRate), ToneLevelDb(r, 1500.0, out.sampleRate)};
  }
  // The 4-character tag is copied with its terminator into a buffer of 5, as PoolTagFromName takes
  // it.
  static size_t LiveBlocks(const char* tag) {
    char name[5];
    std::memcpy(name, tag, 5);
    return ksim::LivePoolBlocksWithTag(ksim::PoolTagFromName(name));
  }
};

TEST_F(HookSupportTest, ConnectionAnswersVersionCapabilitiesAndPolicy) {
  Program program = StartProgram();
  const ULONGLONG handle = Open(program);
  ASSERT_NE(handle, 0u);

  Answer version = Request(program, handle, DIVO_REQ_VERSION, DIVO_GET, std::vector<uint8_t>(4));
  ASSERT_EQ(version.Status, STATUS_SUCCESS);
  // The answer body starts at kBody, past the request header and the frame.
  EXPECT_EQ(version.At<uint32_t>(kBody), 0x08000001u);  // bytes 1, 0, 0, 8

  for (const auto& [selector, expected] : std::vector<std::pair<ULONG, std::vector<ULONG>>>{
           {0, {0x78, 0x3, 0x6}}, {5, {0x7F, 0x1F, 0x17}}}) {
    // The selector goes in the first word of a 16-byte payload; its three answer words follow at
    // kPayload + 4, + 8 and + 12.
    std::vector<uint8_t> payload(16);
    std::memcpy(payload.data(), &selector, 4);
    const Answer query = Divo(program, DIVO_PLACE_HOOK_1, DIVO_CMD_CONN_QUERY, handle, 1, payload);
    ASSERT_EQ(query.Status, STATUS_SUCCESS);
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(query.At<uint32_t>(kPayload + 4 * (i + 1)), expected[i]);
  }
  EXPECT_EQ(Request(program, handle, DIVO_REQ_HOOK_POLICY, DIVO_GET, std::vector<uint8_t>(4)).Status, STATUS_SUCCESS);

  // Refused: unknown types, wrong subtypes, 3D requests without a 3D ring, bodies past the payload.
  struct Case {
    ULONG type, subtype;
    size_t body;
  };
  // Type 273 is the three-float request used in the 3D test; this connection has no 3D ring, so
  // setting it is refused.
  for (const Case& c : {Case{281, DIVO_GET, 12}, Case{5, DIVO_GET, 4}, Case{DIVO_REQ_VERSION, DIVO_SET, 4},
                        Case{DIVO_REQ_VERSION, DIVO_GET, 3}, Case{273, DIVO_SET, 12}, Case{DIVO_REQ_VOLUME, 1, 4}}) {
    EXPECT_EQ(Request(program, handle, c.type, c.subtype, std::vector<uint8_t>(c.body)).Status,
              STATUS_INVALID_PARAMETER)
        << c.type;
  }
  // The frame's length word at byte 8 is overwritten with a value near 2^32. If it were added to a
  // small header size it would wrap, so the request must be refused and not read past its payload.
  std::vector<uint8_t> overlong = Frame(DIVO_REQ_VERSION, DIVO_GET, std::vector<uint8_t>(4));
  const ULONG huge = 0xFFFFFFF8;
  std::memcpy(overlong.data() + 8, &huge, 4);
  EXPECT_EQ(Divo(program, DIVO_PLACE_HOOK_1, DIVO_CMD_REQUEST, handle, 2, overlong).Status, STATUS_INVALID_PARAMETER);

  // After the close, the same handle names no connection.
  EXPECT_EQ(Divo(program, DIVO_PLACE_HOOK_1, DIVO_CMD_CLOSE, handle, 2, {}).Status, STATUS_SUCCESS);
  EXPECT_EQ(Request(program, handle, DIVO_REQ_VERSION, DIVO_GET, std::vector<uint8_t>(4)).Status,
            STATUS_INVALID_PARAMETER);
}

TEST_F(HookSupportTest, NamedConnectionsFallBackToFunctionAAndBoundTheirPath) {
  Program program = StartProgram();
  std::vector<uint8_t> path(512, 0);
  const char text[] = "\\\\?\\usb#vid_0000&pid_0000#1&2&3&4#{65e8773d-8f56-11d0-a3b9-00a0c9223196}\\aa_wave";
  // The copy includes the terminating NUL, so the path ends inside the 512-byte buffer.
  std::memcpy(path.data(), text, sizeof(text));
  EXPECT_EQ(Divo(program, DIVO_PLACE_HOOK_1, DIVO_CMD_OPEN_NAMED, 0, 2, path).Status, STATUS_SUCCESS);
  std::vector<uint8_t> unterminated(1500, 'a');  // longer than a path may be: the default connection
  const Answer fallback = Divo(program, DIVO_PLACE_HOOK_1, DIVO_CMD_OPEN_NAMED, 0, 2, unterminated);
  EXPECT_EQ(fallback.Status, STATUS_SUCCESS);
  EXPECT_EQ(Request(program, fallback.At<ULONGLONG>(8), DIVO_REQ_VERSION, DIVO_GET, std::vector<uint8_t>(4)).Status,
            STATUS_SUCCESS);
  // A 511-byte payload, one byte short of the 512 sent above, is refused.
  EXPECT_EQ(Divo(program, DIVO_PLACE_HOOK_1, DIVO_CMD_OPEN_NAMED, 0, 2, std::vector<uint8_t>(511)).Status,
            STATUS_INVALID_PARAMETER);
}

TEST_F(HookSupportTest, DeviceThatRefusesHookingHasNoHookSwitch) {
  // The simulated families all carry the policy word 0xFFFFFFFF.
  Program program = StartProgram();
  const ULONGLONG handle = Open(program);
  const Answer policy = Request(program, handle, DIVO_REQ_HOOK_POLICY, DIVO_GET, std::vector<uint8_t>(4));
  ASSERT_EQ(policy.Status, STATUS_SUCCESS);
  ASSERT_EQ(policy.At<uint32_t>(kBody), 0xFFFFFFFFu);
  // The GET body is filled with 0xEE, so nothing it holds can look like a valid switch.
  EXPECT_EQ(Request(program, handle, DIVO_REQ_HOOK_SWITCH, DIVO_GET, std::vector<uint8_t>(4, 0xEE)).Status,
            STATUS_UNSUCCESSFUL);
  EXPECT_EQ(Request(program, handle, DIVO_REQ_HOOK_SWITCH, DIVO_SET, BytesOf(ULONG{0})).Status, STATUS_UNSUCCESSFUL);
  // 0xAB is a sentinel: if the read leaves it unchanged, the driver stored no HsSwitch value.
  ULONG stored = 0xAB;
  RegistryBinaryValue(machine_.AdapterDevice(), REGISTRY_OPERATION_READ, &stored, sizeof(stored), u"HsSwitch");
  EXPECT_EQ(stored, 0xABu) << "nothing written";
}

TEST_F(HookSupportTest, ConnectionsBelongToTheProgramThatOpenedThem) {
  Program owner = StartProgram();
  Program other = StartProgram();
  const ULONGLONG handle = Open(owner);
  // The handle is valid, but not in this program's list, so the request is refused.
  EXPECT_EQ(Request(other, handle, DIVO_REQ_VERSION, DIVO_GET, std::vector<uint8_t>(4)).Status,
            STATUS_INVALID_PARAMETER);
  EXPECT_EQ(Divo(other, DIVO_PLACE_HOOK_1, DIVO_CMD_CLOSE, handle, 2, {}).Status, STATUS_INVALID_PARAMETER);
  // Places 1 and 4 keep separate connection lists.
  EXPECT_EQ(Request(owner, handle, DIVO_REQ_VERSION, DIVO_GET, std::vector<uint8_t>(4), DIVO_PLACE_HOOK_4).Status,
            STATUS_INVALID_PARAMETER);
  EXPECT_EQ(Request(owner, handle, DIVO_REQ_VERSION, DIVO_GET, std::vector<uint8_t>(4)).Status, STATUS_SUCCESS);
}

TEST_F(HookSupportTest, SecondaryStreamFollowsAnOpenPrimaryOfItsProgramOnly) {
  Program program = StartProgram();
  Program other = StartProgram();
  const ULONGLONG primary = Open(program);
  const ULONGLONG secondary = Open(program);
  const ULONGLONG foreign = Open(other);
  // The lambda always sends from `program`; only the handle and the link change between calls.
  auto setup = [&](ULONGLONG handle, ULONGLONG link) {
    const HookStreamSetup record{0, 0, link};
    const Answer answer = Request(program, handle, DIVO_REQ_STREAM_SETUP, DIVO_SET, BytesOf(record));
    EXPECT_EQ(answer.Status, STATUS_SUCCESS);
    return answer.At<HookStreamSetup>(kBody);
  };
  HookStreamSetup linked = setup(secondary, primary);
  EXPECT_EQ(linked.Flags & HOOK_STREAM_PRIMARY, 0u);
  EXPECT_EQ(linked.Link, primary);
  // A link to another program's connection, to a made-up handle, or to the connection itself still
  // succeeds. The record comes back as a primary with no link.
  for (ULONGLONG badLink : {foreign, ULONGLONG{0xDEAD0}, secondary}) {
    const HookStreamSetup alone = setup(secondary, badLink);
    EXPECT_NE(alone.Flags & HOOK_STREAM_PRIMARY, 0u);
    EXPECT_EQ(alone.Link, 0u);
  }
}

TEST_F(HookSupportTest, DmaRingSizesFollowTheRateAndOnlyOneExists) {
  Program program = StartProgram();
  // A new connection is opened for each rate. These render rings hold 2048 frames at 44.1 kHz and
  // 4096 at 96 kHz.
  for (const auto& [rate, frames] : std::vector<std::pair<ULONG, ULONG>>{{44100, 2048}, {96000, 4096}}) {
    const ULONGLONG handle = Open(program);
    ASSERT_EQ(DmaSetup(program, handle, Stereo16(rate), 0).Status, STATUS_SUCCESS);
    // A second set-up on a connection that already has a ring is refused.
    EXPECT_EQ(DmaSetup(program, handle, Stereo16(rate), 0).Status, STATUS_INVALID_PARAMETER);
    const Answer query = DmaQuery(program, handle);
    ASSERT_EQ(query.Status, STATUS_SUCCESS);
    EXPECT_EQ(query.At<uint32_t>(kPayload), frames);
    EXPECT_EQ(query.At<uint32_t>(kPayload + 4), 8u);
    EXPECT_EQ(Divo(program, DIVO_PLACE_HOOK_1, DIVO_CMD_DMA_RELEASE, handle, 2, {}).Status, STATUS_SUCCESS);
    // After the release the connection has no ring to query, and a new set-up succeeds.
    EXPECT_EQ(DmaQuery(program, handle).Status, STATUS_INVALID_PARAMETER);
    EXPECT_EQ(DmaSetup(program, handle, Stereo16(rate), 0).Status, STATUS_SUCCESS);
  }
}

TEST_F(HookSupportTest, CompressedDmaPlaysFromAMappedRingOfItsOwn) {
  Program program = StartProgram();
  const ULONGLONG handle = Open(program);
  // The format tag is 0x92 instead of PCM's 1.
  ASSERT_EQ(DmaSetup(program, handle, HookStreamFormat{2, 48000, 4, 16, 0x92}, 0).Status, STATUS_SUCCESS);
  const Answer query = DmaQuery(program, handle);
  ASSERT_EQ(query.Status, STATUS_SUCCESS);
  EXPECT_EQ(query.At<uint32_t>(kPayload), 2048u);
  EXPECT_NE(query.At<ULONGLONG>(kPayload + 8), 0u) << "the ring is mapped into the program";
}

TEST_F(HookSupportTest, DmaSetupRefusesFormatsThatDoNotHoldTogether) {
  Program program = StartProgram();
  const ULONGLONG handle = Open(program);
  struct Case {
    const char* what;
    HookStreamFormat format;
    ULONG frames;
    NTSTATUS status;
    ULONG render = 1;
  };
  // Only zero channels fails with STATUS_UNSUCCESSFUL. 65535 × 2 = 131070 keeps block align
  // consistent and is still refused. 0x40000001 × 4 wraps to 4 in 32 bits. 20000 × 4 = 80000 bytes
  // is refused as larger than a stream buffer.
  const Case cases[] = {
      {"zero channels", {0, 48000, 4, 16, 1}, 0, STATUS_UNSUCCESSFUL},
      {"capture, block align not channels x bits", {2, 48000, 3, 16, 1}, 0, STATUS_INVALID_PARAMETER, 0},
      {"block align not channels x bits", {2, 48000, 3, 16, 1}, 0, STATUS_INVALID_PARAMETER},
      {"65535 channels", {65535, 48000, 131070, 16, 1}, 0, STATUS_INVALID_PARAMETER},
      {"frames x block align past 32 bits", {2, 48000, 4, 16, 1}, 0x40000001, STATUS_INVALID_PARAMETER},
      {"ring larger than a stream buffer", {2, 48000, 4, 16, 1}, 20000, STATUS_INVALID_PARAMETER},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DmaSetup(program, handle, c.format, c.frames, c.render).Status, c.status) << c.what;
  }
}

// A program's volume and pan are kept to what a 16.16 level still carries
// (v x 655.36 within 32 bits), and no narrower.
TEST_F(HookSupportTest, VolumeAndPanAreBoundedWhereTheirLevelStillFits) {
  Program program = StartProgram();
  const ULONGLONG handle = Open(program);
  ASSERT_EQ(DmaSetup(program, handle, Stereo16(48000), 0).Status, STATUS_SUCCESS);
  // 3276799 × 655.36 ≈ 2147482989, which still fits below 2^31. 3276800 × 655.36 = 2^31 does not
  // fit, so requests beyond ±3276799 come back clamped to it, with 0x7FFFFFFF kept as 3276799.
  const struct {
    ULONG request;
    LONG asked, kept;
  } cases[] = {
      {DIVO_REQ_VOLUME, -20000, -20000},      {DIVO_REQ_VOLUME, 600, 600},
      {DIVO_REQ_VOLUME, -3276799, -3276799},  {DIVO_REQ_VOLUME, -3276800, -3276799},
      {DIVO_REQ_VOLUME, 0x7FFFFFFF, 3276799}, {DIVO_REQ_PAN, 20000, 20000},
      {DIVO_REQ_PAN, -3276799, -3276799},     {DIVO_REQ_PAN, 3276800, 3276799},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.request) + " " + std::to_string(c.asked));
    ASSERT_EQ(Request(program, handle, c.request, DIVO_SET, BytesOf(c.asked)).Status, STATUS_SUCCESS);
    const Answer get = Request(program, handle, c.request, DIVO_GET, std::vector<uint8_t>(4));
    ASSERT_EQ(get.Status, STATUS_SUCCESS);
    EXPECT_EQ(get.At<LONG>(kBody), c.kept);
  }
}

TEST_F(HookSupportTest, RingIsMappedIntoItsProgramOnlyAndPlaysThroughTheEngine) {
  Program program = StartProgram();
  const ULONGLONG handle = Open(program);
  ASSERT_EQ(DmaSetup(program, handle, Stereo16(48000), 0).Status, STATUS_SUCCESS);
  const Answer query = DmaQuery(program, handle);
  ASSERT_EQ(query.Status, STATUS_SUCCESS);
  // The ring address is a pointer in the program's view, and this test reads and writes through it
  // directly.
  auto* ring = reinterpret_cast<uint8_t*>(query.At<ULONGLONG>(kPayload + 8));
  ASSERT_NE(ring, nullptr);

  // 1500 Hz repeats exactly 64 times in the 2048-frame ring, so the loop is seamless.
  auto* pcm = reinterpret_cast<int16_t*>(ring + DIVO_RING_DATA_OFFSET);
  for (int i = 0; i < 2048; ++i) {
    const int16_t v = static_cast<int16_t>(std::lround(8192 * std::sin(2 * M_PI * 1500.0 * i / 48000.0)));
    pcm[2 * i] = v;
    pcm[2 * i + 1] = v;
  }
  machine_.Device().ClearOut(0x01);
  ASSERT_EQ(DmaState(program, handle, 2, 2).Status, STATUS_SUCCESS);
  // Reading back with kind 1 returns the running state 2 that was just set.
  EXPECT_EQ(DmaState(program, handle, 1, 0).At<uint32_t>(kPayload), 2u);
  ksim::Advance(std::chrono::milliseconds(300));
  const auto* header = reinterpret_cast<const volatile uint32_t*>(ring);
  // After 300 ms the position has wrapped and stays below the ring's 2048 frames.
  EXPECT_LT(header[1], 2048u) << "position in frames";

  const ktest::WavAudio out = kestrel::sim::DecodeRecord(machine_.Device().Out(0x01), kestrel::sim::DeviceChannels(2));
  ASSERT_GT(out.Frames(), 9600u);
  std::vector<double> left;
  // 9600 frames from the end of the left channel are measured.
  for (size_t i = out.Frames() - 9600; i < out.Frames(); ++i) left.push_back(out.samples[i * 2]);
  EXPECT_NEAR(ToneLevelDb(left, 1500.0, out.sampleRate), 20 * std::log10(8192.0 / 32768.0), 1.0);

  // -100 dB from the program brings it down to silence.
  EXPECT_EQ(Request(program, handle, DIVO_REQ_VOLUME, DIVO_SET, BytesOf(LONG{-10000})).Status, STATUS_SUCCESS);
  machine_.Device().ClearOut(0x01);
  ksim::Advance(std::chrono::milliseconds(200));
  const ktest::WavAudio quiet = kestrel::sim::DecodeRecord(machine_.Device().Out(0x01), kestrel::sim::DeviceChannels(2));
  std::vector<double> tail;
  for (size_t i = quiet.Frames() - 4800; i < quiet.Frames(); ++i) tail.push_back(quiet.samples[i * 2]);
  EXPECT_LT(ToneLevelDb(tail, 1500.0, quiet.sampleRate), -90.0);

  // The volume is set back to 0 so that the hook control below is the only thing changing the
  // level.
  EXPECT_EQ(Request(program, handle, DIVO_REQ_VOLUME, DIVO_SET, BytesOf(LONG{0})).Status, STATUS_SUCCESS);
  // The control program's hook control: gain 0 on the left side mutes it, the right plays on.
  NTSTATUS opened = STATUS_UNSUCCESSFUL;
  auto topology = pcsim::KsHandle::OpenFilterOnDevice(machine_.AdapterDevice(), u"AA_Topology", &opened);
  ASSERT_NE(topology, nullptr) << opened;
  // A left gain of 0, a right gain of 0xFFFF and no mute.
  ULONG control[4] = {4104, 0, 0xFFFF, 0};
  ASSERT_EQ(topology->Property(KSPROPSETID_DevCtrl, KSPROPERTY_DEVCTRL_HOOK_CONTROL, KSPROPERTY_TYPE_SET, control,
                               sizeof(control)),
            STATUS_SUCCESS);
  machine_.Device().ClearOut(0x01);
  ksim::Advance(std::chrono::milliseconds(200));
  const ktest::WavAudio sides = kestrel::sim::DecodeRecord(machine_.Device().Out(0x01), kestrel::sim::DeviceChannels(2));
  std::vector<double> l, r;
  for (size_t i = sides.Frames() - 4800; i < sides.Frames(); ++i) {
    l.push_back(sides.samples[i * 2]);
    r.push_back(sides.samples[i * 2 + 1]);
  }
  EXPECT_LT(ToneLevelDb(l, 1500.0, sides.sampleRate), -90.0);
  EXPECT_NEAR(ToneLevelDb(r, 1500.0, sides.sampleRate), 20 * std::log10(8192.0 / 32768.0), 1.0);

  // Another program's query names no connection of its own.
  Program other = StartProgram();
  // The handle is in `program`'s list only, so another program's query is refused. The ring is
  // then stopped.
  EXPECT_EQ(DmaQuery(other, handle).Status, STATUS_INVALID_PARAMETER);
  ASSERT_EQ(DmaState(program, handle, 2, 1).Status, STATUS_SUCCESS);
}

TEST_F(HookSupportTest, ThreeDStreamsSetNowOrOnCommit) {
  Program program = StartProgram();
  const ULONGLONG handle = Open(program);
  // A 3D primary: the short set-up record sets bit 0 and makes it primary.
  const Answer setup = Request(program, handle, DIVO_REQ_STREAM_SETUP, DIVO_SET, BytesOf(ULONG{1}));
  ASSERT_EQ(setup.Status, STATUS_SUCCESS);
  // Format tag 3 is not PCM and is refused for a 3D stream.
  EXPECT_EQ(DmaSetup(program, handle, HookStreamFormat{2, 48000, 4, 16, 3}, 0).Status, STATUS_INVALID_PARAMETER)
      << "3D needs PCM";
  // A capture payload laid out as DmaSetup builds it, with the render flag 0.
  std::vector<uint8_t> capture = BytesOf(ULONG{0});
  const std::vector<uint8_t> f = BytesOf(Stereo16(48000)), n = BytesOf(ULONG{0});
  capture.insert(capture.end(), f.begin(), f.end());
  capture.insert(capture.end(), n.begin(), n.end());
  EXPECT_EQ(Divo(program, DIVO_PLACE_HOOK_1, DIVO_CMD_DMA_SETUP, handle, 2, capture).Status, STATUS_INVALID_PARAMETER)
      << "no 3D capture";
  ASSERT_EQ(DmaSetup(program, handle, Stereo16(48000), 0).Status, STATUS_SUCCESS);

  auto position = [&](float x, float y, float z) {
    const float v[3] = {x, y, z};
    return std::vector<uint8_t>(reinterpret_cast<const uint8_t*>(v), reinterpret_cast<const uint8_t*>(v) + 12);
  };
  auto readPosition = [&] {
    const Answer get = Request(program, handle, 273, DIVO_GET, std::vector<uint8_t>(12));
    EXPECT_EQ(get.Status, STATUS_SUCCESS);
    return std::vector<float>{get.At<float>(kBody), get.At<float>(kBody + 4), get.At<float>(kBody + 8)};
  };
  ASSERT_EQ(Request(program, handle, 273, DIVO_SET, position(1, 2, 3)).Status, STATUS_SUCCESS);
  EXPECT_EQ(readPosition(), (std::vector<float>{1, 2, 3}));
  // A deferred set is held until DIVO_REQ_3DCOMMIT, so a read in between still returns the old
  // position.
  ASSERT_EQ(Request(program, handle, 273, DIVO_SET_DEFERRED, position(4, 5, 6)).Status, STATUS_SUCCESS);
  EXPECT_EQ(readPosition(), (std::vector<float>{1, 2, 3})) << "deferred until the commit";
  ASSERT_EQ(Request(program, handle, DIVO_REQ_3DCOMMIT, 0, {}).Status, STATUS_SUCCESS);
  EXPECT_EQ(readPosition(), (std::vector<float>{4, 5, 6}));
  // 8 bytes are fewer than the 12 that three floats need.
  EXPECT_EQ(Request(program, handle, 273, DIVO_SET, std::vector<uint8_t>(8)).Status, STATUS_INVALID_PARAMETER);
  const Answer all = Request(program, handle, 288, DIVO_GET, std::vector<uint8_t>(64));
  ASSERT_EQ(all.Status, STATUS_SUCCESS);
  // The first word of the type-288 answer is 64, the size of the body that was asked for.
  EXPECT_EQ(all.At<uint32_t>(kBody), 64u);
}

TEST_F(HookSupportTest, CaptureRingIsFedByTheCaptureHost) {
  Program program = StartProgram();
  const ULONGLONG handle = Open(program);
  std::vector<uint8_t> payload = BytesOf(ULONG{0});  // capture
  const std::vector<uint8_t> f = BytesOf(Stereo16(48000)), n = BytesOf(ULONG{0});
  payload.insert(payload.end(), f.begin(), f.end());
  payload.insert(payload.end(), n.begin(), n.end());
  ASSERT_EQ(Divo(program, DIVO_PLACE_HOOK_1, DIVO_CMD_DMA_SETUP, handle, 2, payload).Status, STATUS_SUCCESS);
  const Answer query = DmaQuery(program, handle);
  ASSERT_EQ(query.Status, STATUS_SUCCESS);
  // With a frame count of 0 the capture ring is sized from the rate, 9600 frames at 48 kHz.
  EXPECT_EQ(query.At<uint32_t>(kPayload), 9600u) << "50 ms at 48 kHz";
  auto* header = reinterpret_cast<const volatile uint32_t*>(query.At<ULONGLONG>(kPayload + 8));
  ASSERT_EQ(DmaState(program, handle, 2, 2).Status, STATUS_SUCCESS);
  // 30 ms lets the capture host write some frames without filling the ring.
  ksim::Advance(std::chrono::milliseconds(30));
  EXPECT_GT(header[1], 0u) << "frames written";
  EXPECT_LT(header[1], 9600u);
  EXPECT_EQ(Request(program, handle, DIVO_REQ_VOLUME, DIVO_GET, std::vector<uint8_t>(4)).Status,
            STATUS_INVALID_PARAMETER)
      << "no buffer controls on a capture ring";
  // Stopping rewinds the position to 0, which the header shows at once.
  ASSERT_EQ(DmaState(program, handle, 2, 1).Status, STATUS_SUCCESS);
  EXPECT_EQ(header[1], 0u);
}

TEST_F(HookSupportTest, ProgramThatEndsWithItsRingMappedLeavesNothing) {
  {
    Program program = StartProgram();
    const ULONGLONG handle = Open(program);
    ASSERT_EQ(DmaSetup(program, handle, Stereo16(48000), 0).Status, STATUS_SUCCESS);
    ASSERT_EQ(DmaQuery(program, handle).Status, STATUS_SUCCESS);
    ASSERT_EQ(DmaState(program, handle, 2, 2).Status, STATUS_SUCCESS);
    ksim::Advance(std::chrono::milliseconds(20));
  }  // no close, no release: the program just ends
  // Lets the clean-up queued by the program's end run before the pool is counted.
  ksim::RunUntilIdle();
  // Its connection, DMA object, stream ring and mapping are gone (the fixture
  // reports a mapping left in the ended program as a violation).
  for (const char* tag : {"OisM", "HukS", "HukR", "OisB"}) {
    char name[5];
    std::memcpy(name, tag, 5);
    EXPECT_EQ(ksim::LivePoolBlocksWithTag(ksim::PoolTagFromName(name)), 0u) << tag;
  }
}

TEST_F(HookSupportTest, SurpriseRemovalReleasesEveryConnectionAndMapping) {
  Program program = StartProgram();
  const ULONGLONG handle = Open(program);
  ASSERT_EQ(DmaSetup(program, handle, Stereo16(48000), 0).Status, STATUS_SUCCESS);
  ASSERT_EQ(DmaQuery(program, handle).Status, STATUS_SUCCESS);
  ASSERT_EQ(DmaState(program, handle, 2, 2).Status, STATUS_SUCCESS);
  // The device goes while the ring is running and mapped.
  machine_.Unplug();
  // The program lets go of its handle; its process, connection and mapping stay.
  ASSERT_EQ(program.Link->Close(program.File), STATUS_SUCCESS);
  // Shutdown runs after the program closed its handle but while it is still alive.
  machine_.Shutdown();  // removal drops every connection; the fixture's leak check covers the rest
}

TEST_F(HookSupportTest, LinksThatLeadBackAreRefusedAndAnEndingProgramLeavesNothing) {
  {
    Program program = StartProgram();
    // Every link is made through Setup with flags 0, and its kept record is checked.
    const ULONGLONG a = Open(program), b = Open(program), c = Open(program);
    EXPECT_EQ(Setup(program, a, 0, b).Link, b) << "a one-way link";
    // b may not follow a (a follows b), and c may not follow a secondary.
    for (const auto& [from, to] : {std::pair{b, a}, std::pair{c, a}}) {
      const HookStreamSetup refused = Setup(program, from, 0, to);
      EXPECT_NE(refused.Flags & HOOK_STREAM_PRIMARY, 0u);
      EXPECT_EQ(refused.Link, 0u);
    }
    EXPECT_EQ(Setup(program, c, 0, b).Link, b) << "two secondaries of one primary";
    // All three connections hold a ring when the program ends, so the clean-up must release linked
    // secondaries and their primary together.
    for (ULONGLONG handle : {a, b, c}) ASSERT_EQ(DmaSetup(program, handle, Stereo16(48000), 0).Status, STATUS_SUCCESS);
  }  // ends without closing anything
  ksim::RunUntilIdle();
  for (const char* tag : {"OisM", "HukS", "HukR", "OisB"}) EXPECT_EQ(LiveBlocks(tag), 0u) << tag;
}

TEST_F(HookSupportTest, OneProgramHoldsABoundedNumberOfConnections) {
  Program program = StartProgram();
  std::vector<ULONGLONG> handles;
  // 256 connections are allowed in one program.
  for (int i = 0; i < 256; ++i) handles.push_back(Open(program));
  const Answer refused = Divo(program, DIVO_PLACE_HOOK_1, DIVO_CMD_OPEN, 0, 2, {});
  EXPECT_EQ(refused.Status, STATUS_INSUFFICIENT_RESOURCES);
  // A refused open returns no bytes, so no handle reaches the program.
  EXPECT_EQ(refused.Returned, 0u);
  Program other = StartProgram();
  Open(other);  // the bound is per program
  // Closing one connection frees room, so the next open succeeds again.
  ASSERT_EQ(Divo(program, DIVO_PLACE_HOOK_1, DIVO_CMD_CLOSE, handles.back(), 2, {}).Status, STATUS_SUCCESS);
  Open(program);
}

TEST_F(HookSupportTest, HookControlReachesEveryConnection) {
  Program program = StartProgram();
  // The playing connection comes after 64 idle ones, so the control must walk the whole list to
  // reach it.
  for (int i = 0; i < 64; ++i) Open(program);  // idle connections first in the list
  PlayTone(program, Open(program));
  HookControl(0, 0xFFFF, 0);
  const auto [left, right] = SideLevels();
  EXPECT_LT(left, -90.0) << "the 65th connection's left side is muted";
  EXPECT_NEAR(right, 20 * std::log10(8192.0 / 32768.0), 1.0);
}

TEST_F(HookSupportTest, EveryThreeDMemberGetsTheCommittedSettings) {
  Program program = StartProgram();
  const ULONGLONG primary = Open(program);
  // The primary is made 3D and primary explicitly, with no link.
  Setup(program, primary, HOOK_STREAM_3D | HOOK_STREAM_PRIMARY, 0);
  ASSERT_EQ(DmaSetup(program, primary, Stereo16(48000), 0).Status, STATUS_SUCCESS);
  const float position[3] = {4, 5, 6};
  const std::vector<uint8_t> body(reinterpret_cast<const uint8_t*>(position), reinterpret_cast<const uint8_t*>(position) + 12);
  std::vector<ULONGLONG> members;
  // Each of the 17 members links to the primary, gets its own ring and holds the position (4, 5,
  // 6) deferred.
  for (int i = 0; i < 17; ++i) {
    const ULONGLONG member = Open(program);
    ASSERT_EQ(Setup(program, member, HOOK_STREAM_3D, primary).Link, primary);
    ASSERT_EQ(DmaSetup(program, member, Stereo16(48000), 0).Status, STATUS_SUCCESS) << i;
    ASSERT_EQ(Request(program, member, 273, DIVO_SET_DEFERRED, body).Status, STATUS_SUCCESS);
    members.push_back(member);
  }
  // One commit on the primary must reach every member; z = 6 is checked for each one.
  ASSERT_EQ(Request(program, primary, DIVO_REQ_3DCOMMIT, 0, {}).Status, STATUS_SUCCESS);
  for (size_t i = 0; i < members.size(); ++i) {
    const Answer get = Request(program, members[i], 273, DIVO_GET, std::vector<uint8_t>(12));
    ASSERT_EQ(get.Status, STATUS_SUCCESS);
    EXPECT_EQ(get.At<float>(kBody + 8), 6.0f) << "member " << i;
  }
}

// Run under the sanitizer build: each race ends in a use after free there when the locking is wrong.
TEST_F(HookSupportTest, SecondaryThreeDAttachRacesThePrimarysRelease) {
  Program program = StartProgram();
  const ULONGLONG primary = Open(program);
  Setup(program, primary, HOOK_STREAM_3D | HOOK_STREAM_PRIMARY, 0);
  std::vector<ULONGLONG> secondaries;
  for (int i = 0; i < 30; ++i) {
    secondaries.push_back(Open(program));
    ASSERT_EQ(Setup(program, secondaries.back(), HOOK_STREAM_3D, primary).Link, primary);
  }
  // The primary's DMA object comes and goes while each secondary attaches to it once.
  PETHREAD cycling = ksim::StartMachineThread([&] {
    for (int i = 0; i < 60; ++i) {
      if (!NT_SUCCESS(DmaSetup(program, primary, Stereo16(48000), 0).Status)) continue;
      Request(program, primary, DIVO_REQ_3DCOMMIT, 0, {});
      Divo(program, DIVO_PLACE_HOOK_1, DIVO_CMD_DMA_RELEASE, primary, 2, {});
    }
  });
  PETHREAD attaching = ksim::StartMachineThread([&] {
    // Each secondary's set-up attaches to whatever primary ring exists at that moment; its status
    // is not checked.
    for (ULONGLONG secondary : secondaries) DmaSetup(program, secondary, Stereo16(48000), 0);
  });
  // The test waits for both threads before the fixture tears down, and then drops the references
  // StartMachineThread returned.
  for (PETHREAD t : {cycling, attaching}) {
    ASSERT_NE(t, nullptr);
    KeWaitForSingleObject(t, Executive, KernelMode, FALSE, nullptr);
    ObDereferenceObject(t);
  }
}

TEST_F(HookSupportTest, SelectorMovesRaceTheCapturePassOfAClientAtAnotherRate) {
  Program program = StartProgram();
  const ULONGLONG handle = Open(program);
  // A 44.1 kHz capture ring on a stream at another rate makes the writer build a converter, which
  // each format change swaps.
  std::vector<uint8_t> payload = BytesOf(ULONG{0});  // capture at 44.1 kHz: the ring writer converts
  const std::vector<uint8_t> f = BytesOf(Stereo16(44100)), n = BytesOf(ULONG{0});
  payload.insert(payload.end(), f.begin(), f.end());
  payload.insert(payload.end(), n.begin(), n.end());
  ASSERT_EQ(Divo(program, DIVO_PLACE_HOOK_1, DIVO_CMD_DMA_SETUP, handle, 2, payload).Status, STATUS_SUCCESS);
  ASSERT_EQ(DmaState(program, handle, 2, 2).Status, STATUS_SUCCESS);
  auto* miniport = static_cast<CWaveMiniport*>(GetAdapterExtension(machine_.AdapterDevice())->MiniportPrivates[0]);
  CNodeValue* selector = nullptr;
  // The record selector node is found by key, so the test does not depend on its index in the
  // topology.
  ASSERT_EQ(miniport->NodeValues()->FindByKey(KEY_RECORD_SELECT, &selector), STATUS_SUCCESS);
  const ULONG node = selector->NodeIndex();
  NTSTATUS opened = STATUS_UNSUCCESSFUL;
  auto topology = pcsim::KsHandle::OpenFilterOnDevice(machine_.AdapterDevice(), u"AA_Topology", &opened);
  ASSERT_NE(topology, nullptr) << opened;
  // Pin 1 is the playback loopback, pin 2 the microphone; each move to the loopback tells the
  // clients of a new format while 2 ms passes run.
  PETHREAD mover = ksim::StartMachineThread([&] {
    for (int i = 0; i < 1000; ++i) {
      // i & 1 alternates pin 1 and pin 2 on each pass.
      ULONG pin = 1 + (i & 1);
      topology->NodeProperty(node, KSPROPSETID_Audio, KSPROPERTY_AUDIO_MUX_SOURCE, KSPROPERTY_TYPE_SET, &pin,
                             sizeof(pin));
      // A negative interval is relative, in 100 ns units: -10000 is 1 ms.
      LARGE_INTEGER ms = {.QuadPart = -10000};
      KeDelayExecutionThread(KernelMode, FALSE, &ms);
    }
  });
  ASSERT_NE(mover, nullptr);
  KeWaitForSingleObject(mover, Executive, KernelMode, FALSE, nullptr);
  ObDereferenceObject(mover);
  // The ring is stopped only after the mover thread has ended.
  ASSERT_EQ(DmaState(program, handle, 2, 1).Status, STATUS_SUCCESS);
}

}  // namespace
}  // namespace ktest
