// The hook capture ring writer against a capture host double: ring sizes,
// the sink's wrap-around copy and frame position, what stop resets, and the
// signal a format change of the host gives the program.
#include <cstring>
#include <vector>

#include <ksim/pool.h>

#include "driver/core/hook_ring_writer.h"
#include "driver/core/shared_mapping.h"
#include "tests/support/kernel_fixture.h"
#include "tests/support/pcm_format.h"

namespace {

// The capture host as the writer reaches it: it delivers 48 kHz 16-bit stereo.
class FakeCaptureHost : public ICaptureHost, public ICaptureHostControl {
 public:
  // Any id other than the control id gets the ICaptureHost face, so this query never fails, and
  // each answer counts a reference just as AddRef does.
  STDMETHODIMP_(NTSTATUS) QueryInterface(REFIID iid, PVOID* object) override {
    if (IsEqualGUID(iid, IID_ICaptureHostControl)) {
      *object = static_cast<ICaptureHostControl*>(this);
    } else {
      *object = static_cast<ICaptureHost*>(this);
    }
    ++refs;
    return STATUS_SUCCESS;
  }
  // AddRef and Release only count and never free; the fixture owns the object, and refs starts at
  // 1 for that ownership.
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
  STDMETHODIMP_(ULONG) Release() override { return --refs; }
  STDMETHODIMP_(NTSTATUS) Init() override { return STATUS_SUCCESS; }
  // Keeps the client so tests can call DeliverData and FormatChanged on it directly, and notes the
  // tag the writer asked for. It then overwrites the format with 48 kHz 16-bit stereo (block align
  // 4, 192000 bytes a second), which is the host format the writer gets back.
  STDMETHODIMP_(NTSTATUS) AttachClient(ICaptureClient* c, PWAVEFORMATEX format) override {
    client = c;
    askedTag = format->wFormatTag;
    *format = {WAVE_FORMAT_PCM, 2, 48000, 192000, 4, 16, 0};
    return STATUS_SUCCESS;
  }
  // Only clears the stored client; a test that calls the client after a detach would call through
  // null.
  STDMETHODIMP_(NTSTATUS) DetachClient(ICaptureClient*) override {
    client = nullptr;
    return STATUS_SUCCESS;
  }
  STDMETHODIMP_(NTSTATUS) Reserved() override { return STATUS_SUCCESS; }
  STDMETHODIMP_(NTSTATUS) StartClient(ICaptureClient*) override { return STATUS_SUCCESS; }
  STDMETHODIMP_(NTSTATUS) StopClient(ICaptureClient*) override { return STATUS_SUCCESS; }
  STDMETHODIMP_(NTSTATUS) Process() override { return STATUS_SUCCESS; }
  STDMETHODIMP_(NTSTATUS) PowerNotify(ULONG) override { return STATUS_SUCCESS; }
  ULONG refs = 1;
  ICaptureClient* client = nullptr;
  WORD askedTag = 0;
};

// Only what the writer calls: its capture host and the format check.
class FakeHookMiniport : public IMiniportPrivate {
 public:
  // The host is borrowed, not owned; the fixture declares host_ before miniport_, so the pointer
  // is valid when this is built.
  explicit FakeHookMiniport(FakeCaptureHost* host) : host_(host) {}
  STDMETHODIMP_(NTSTATUS) QueryInterface(REFIID iid, PVOID* object) override {
    // Only the capture host id is passed on to the host; every other id is refused here before the
    // host is asked.
    if (!IsEqualGUID(iid, IID_ICaptureHost)) return STATUS_INVALID_PARAMETER;
    return host_->QueryInterface(iid, object);
  }
  // Fixed counts: the fake's lifetime belongs to the fixture, so references are not tracked.
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  STDMETHODIMP_(NTSTATUS) GetConnectionPins(PULONG, PULONG, PULONG, PULONG, PULONG, PULONG) override {
    return STATUS_NOT_IMPLEMENTED;
  }
  STDMETHODIMP_(NTSTATUS) RegisterPropertyHandler(ULONG, IParameterBlock*, ULONG) override {
    return STATUS_NOT_IMPLEMENTED;
  }
  STDMETHODIMP_(NTSTATUS) GetEffectsEngine(IEffectsEngine**) override { return STATUS_NOT_IMPLEMENTED; }
  // Hands back the wave format that directly follows the KSDATAFORMAT header, so callers must pass
  // a KSDATAFORMAT with a WAVEFORMATEX laid out right after it.
  STDMETHODIMP_(NTSTATUS) ValidateFormat(BOOLEAN, PKSDATAFORMAT format, PWAVEFORMATEX* wave) override {
    *wave = reinterpret_cast<PWAVEFORMATEX>(format + 1);
    return STATUS_SUCCESS;
  }
  STDMETHODIMP_(NTSTATUS) WaitForIdle() override { return STATUS_SUCCESS; }
  STDMETHODIMP_(NTSTATUS) DeviceStarted() override { return STATUS_SUCCESS; }
  STDMETHODIMP_(NTSTATUS) NewInternalStream(PMINIPORTWAVECYCLICSTREAM*, PDMACHANNEL*, PSERVICEGROUP*, PWAVEFORMATEX,
                                            BOOLEAN, ULONG) override {
    return STATUS_NOT_IMPLEMENTED;
  }
  STDMETHODIMP_(NTSTATUS) NotifyPort(PSERVICEGROUP) override { return STATUS_NOT_IMPLEMENTED; }
  STDMETHODIMP_(NTSTATUS) GetSubdeviceNames(PWSTR, PWSTR) override { return STATUS_NOT_IMPLEMENTED; }
  STDMETHODIMP_(NTSTATUS) GetStreamStatus(PULONG, PULONG, PULONG) override { return STATUS_NOT_IMPLEMENTED; }

 private:
  FakeCaptureHost* host_;
};

// An attached writer's ring as the program sees it: its header words
// (status, position) and its data.
struct MappedRing {
  ULONG frames = 0;
  // Seen from the program side: header[0] is the status word and header[1] is the write position
  // in frames.
  volatile ULONG* header = nullptr;
  const UCHAR* data = nullptr;
};

class HookRingWriterTest : public ktest::KernelTest {
 protected:
  // Query gives the frame count, the data offset and the ring's base address. The header words sit
  // at the base and the data at base plus offset. Because of the ASSERT inside, callers wrap it in
  // ASSERT_NO_FATAL_FAILURE.
  static void Map(CHookRingWriter& writer, MappedRing* ring) {
    ULONG offset = 0;
    ULONGLONG address = 0;
    ASSERT_EQ(writer.Query(&ring->frames, &offset, &address), STATUS_SUCCESS);
    ring->header = reinterpret_cast<volatile ULONG*>(address);
    ring->data = reinterpret_cast<const UCHAR*>(address + offset);
  }

  FakeCaptureHost host_;
  // Members are built in declaration order, so host_ exists when its address is taken here.
  FakeHookMiniport miniport_{&host_};
};

TEST_F(HookRingWriterTest, RingFramesFollowTheRate) {
  struct Case {
    ULONG rate, frames;
  };
  // A frame count of 0 lets the writer size the ring from the rate: 2048 frames at 44.1 kHz, 9600
  // at 48 kHz, and 19200 at 96 kHz.
  for (const Case& c : {Case{44100, 2048}, Case{48000, 9600}, Case{96000, 19200}}) {
    CHookRingWriter writer;
    ASSERT_EQ(writer.Attach(&miniport_, HookStreamFormat{2, c.rate, 4, 16, 1}, 0, FALSE), STATUS_SUCCESS);
    MappedRing ring;
    ASSERT_NO_FATAL_FAILURE(Map(writer, &ring));
    EXPECT_EQ(ring.frames, c.frames) << c.rate;
  }
  // A program's frame count: at most 1 MiB of ring, whatever it asks.
  const struct {
    ULONG frames;
    NTSTATUS status;
  } asked[] = {{262144, STATUS_SUCCESS}, {262145, STATUS_INVALID_PARAMETER}, {0x40000001, STATUS_INVALID_PARAMETER}};
  for (const auto& a : asked) {
    CHookRingWriter writer;
    EXPECT_EQ(writer.Attach(&miniport_, HookStreamFormat{2, 48000, 4, 16, 1}, a.frames, FALSE), a.status)
        << a.frames << " frames";
  }
}

TEST_F(HookRingWriterTest, SinkWrapsAroundTheRingAndPublishesFrames) {
  CHookRingWriter writer;
  // 100 frames of 4 bytes make a 400-byte ring, and every wrap count below is worked out from that
  // size.
  ASSERT_EQ(writer.Attach(&miniport_, HookStreamFormat{2, 48000, 4, 16, 1}, 100, TRUE), STATUS_SUCCESS);
  EXPECT_EQ(host_.askedTag, HOOK_RMAA_FORMAT_TAG);
  MappedRing ring;
  ASSERT_NO_FATAL_FAILURE(Map(writer, &ring));
  volatile ULONG* header = ring.header;
  const UCHAR* data = ring.data;

  std::vector<UCHAR> block(240);
  // Bytes 1..240 make every byte's place in the block traceable once it has been copied into the
  // ring.
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<UCHAR>(i + 1);
  host_.client->DeliverData(block.data(), 240);
  EXPECT_EQ(header[1], 0u) << "not running: ignored";

  ASSERT_EQ(writer.ChangeState(TRUE), STATUS_SUCCESS);
  host_.client->DeliverData(block.data(), 240);  // 60 frames
  EXPECT_EQ(header[1], 60u);
  // 160 bytes were left before the end, so block[0..159] fill data[240..399] and block[160..239]
  // go to data[0..79]. The position is (60 + 60) mod 100 = 20.
  host_.client->DeliverData(block.data(), 240);  // 40 frames to the end, 20 from the start
  EXPECT_EQ(header[1], 20u);
  EXPECT_EQ(data[0], block[160]);
  EXPECT_EQ(data[399], block[159]);
  std::vector<UCHAR> rest(320, 9);
  // 320 bytes are 80 frames: 20 + 80 reaches 100, so the position wraps to 0.
  host_.client->DeliverData(rest.data(), 320);  // exactly the room left
  EXPECT_EQ(header[1], 0u);

  // 250 frames would give 50 if all were counted. Because only the last 100 frames are written,
  // the position goes 0 + 100 → 0.
  std::vector<UCHAR> longer(1000, 7);  // more than the ring: the newest 400 bytes stay
  host_.client->DeliverData(longer.data(), 1000);
  EXPECT_EQ(header[1], 0u);
  EXPECT_EQ(data[100], 7);

  // Stopping rewinds the position and zeroes the ring data, as data[100] shows.
  ASSERT_EQ(writer.ChangeState(FALSE), STATUS_SUCCESS);
  EXPECT_EQ(header[1], 0u);
  EXPECT_EQ(data[100], 0);
}

TEST_F(HookRingWriterTest, HostFormatChangeSwapsTheConverterAndSignalsTheProgram) {
  CHookRingWriter writer;
  ASSERT_EQ(writer.Attach(&miniport_, HookStreamFormat{2, 48000, 4, 16, 1}, 0, FALSE), STATUS_SUCCESS);
  MappedRing ring;
  ASSERT_NO_FATAL_FAILURE(Map(writer, &ring));
  volatile ULONG* header = ring.header;
  WAVEFORMATEX same = ktest::PcmFormat{.channels = 2, .rate = 48000};
  host_.client->FormatChanged(&same);
  // FormatChanged with the stream's own rate and width leaves the status word untouched.
  EXPECT_EQ(header[0], 0u) << "same rate and width: nothing to tell";
  WAVEFORMATEX other = ktest::PcmFormat{.channels = 2, .rate = 44100};
  host_.client->FormatChanged(&other);
  // 2 is the status seen after a change the writer could handle; the failure test below sees 1.
  EXPECT_EQ(header[0], 2u);
  ASSERT_EQ(writer.ChangeState(TRUE), STATUS_SUCCESS);
  // 441 frames is 10 ms at 44.1 kHz; the test only asks that converted frames arrive, not how
  // many.
  std::vector<UCHAR> block(441 * 4, 0);
  host_.client->DeliverData(block.data(), static_cast<ULONG>(block.size()));
  EXPECT_GT(header[1], 0u) << "the converter wrote into the ring";

  // Back at the stream's 48 kHz the blocks are copied as they come, and the program hears of it.
  ASSERT_EQ(writer.ChangeState(FALSE), STATUS_SUCCESS);
  // The program side clears the status word itself so the next signal can be seen. The ring is
  // stopped first, which also rewinds the position to 0.
  header[0] = 0;
  host_.client->FormatChanged(&same);
  EXPECT_EQ(header[0], 2u);
  ASSERT_EQ(writer.ChangeState(TRUE), STATUS_SUCCESS);
  std::vector<UCHAR> last(480 * 4);
  // The i*7+3 pattern makes any shifted or altered byte show up in the comparison below.
  for (size_t i = 0; i < last.size(); ++i) last[i] = static_cast<UCHAR>(i * 7 + 3);
  host_.client->DeliverData(last.data(), static_cast<ULONG>(last.size()));
  // 480 frames, 10 ms at 48 kHz, are written from position 0 with no conversion.
  EXPECT_EQ(header[1], 480u);
  EXPECT_EQ(std::vector<UCHAR>(ring.data, ring.data + last.size()), last) << "copied unchanged";
}

// A host format no converter can be made for must not reach the program at
// the host's rate: the ring stays silent, the status word says so, and the
// next format the stream can take brings the blocks back.
TEST_F(HookRingWriterTest, AFormatWithoutAConverterLeavesTheRingSilentAndSaysSo) {
  struct Case {
    const char* what;
    ULONG rate;
    bool outOfMemory;
  };
  // 22050 has no converter, while 44100 does and fails only because its allocation is made to
  // fail.
  for (const Case& c : {Case{"a rate no converter takes", 22050, false}, Case{"no memory", 44100, true}}) {
    CHookRingWriter writer;
    ASSERT_EQ(writer.Attach(&miniport_, HookStreamFormat{2, 48000, 4, 16, 1}, 0, FALSE), STATUS_SUCCESS);
    MappedRing ring;
    ASSERT_NO_FATAL_FAILURE(Map(writer, &ring));
    volatile ULONG* header = ring.header;
    const UCHAR* data = ring.data;
    ASSERT_EQ(writer.ChangeState(TRUE), STATUS_SUCCESS);
    std::vector<UCHAR> block(480 * 4, 0x55);
    host_.client->DeliverData(block.data(), static_cast<ULONG>(block.size()));
    // Ten ms at the stream rate before the change sets the baseline of 480 frames.
    ASSERT_EQ(header[1], 480u) << c.what;

    WAVEFORMATEX other = ktest::PcmFormat{.channels = 2, .rate = c.rate};
    // Faults are cleared right after the change, so only the converter allocation fails and the
    // rest of the loop allocates normally.
    if (c.outOfMemory) ksim::FailAllocationsWithTag(SRC_CONVERTER_POOL_TAG);
    host_.client->FormatChanged(&other);
    ksim::ClearPoolFaults();
    EXPECT_EQ(header[0], 1u) << c.what << ": the program hears that the capture failed";
    // This is 10 ms at the host rate: 22050/100 = 220 frames (880 bytes), and 44100/100 = 441
    // frames (1764 bytes).
    std::vector<UCHAR> foreign(c.rate / 100 * 4, 0x77);
    host_.client->DeliverData(foreign.data(), static_cast<ULONG>(foreign.size()));
    EXPECT_EQ(header[1], 480u) << c.what << ": nothing at the wrong rate";
    // data[1920] is the first byte past the 480 frames already written, and it stays zero.
    EXPECT_EQ(data[480 * 4], 0) << c.what;

    WAVEFORMATEX same = ktest::PcmFormat{.channels = 2, .rate = 48000};
    host_.client->FormatChanged(&same);
    EXPECT_EQ(header[0], 2u) << c.what;
    host_.client->DeliverData(block.data(), static_cast<ULONG>(block.size()));
    // The copy goes straight in again: 480 + 480 = 960.
    EXPECT_EQ(header[1], 960u) << c.what << ": copied again";
  }
}

}  // namespace
