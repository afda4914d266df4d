// The render road's host side: the render effects host copying engine blocks
// into the USB stream's ring (sizes, wraps, the recorder's pieces, the
// position arithmetic the engine paces itself by), and the engine's output
// object made by the engine host (ring sizes, refusals, the encoder swap in
// the AC-3 mode, regions across the wrap, detaching on release).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "driver/core/engine_host.h"
#include "driver/core/live_encode_render.h"
#include "driver/core/render_effects_host.h"
#include "tests/driver/core/usb_stream_doubles.h"
#include "tests/driver/core/wave_miniport_fixture.h"
#include "tests/support/kernel_fixture.h"
#include "tests/support/pcm_format.h"

namespace {

using wavetest::FakeFunction;
using usbtest::FakeUsbAdapter;
using usbtest::FakeUsbStream;

// ---- Doubles of what the render host drives ---------------------------------------------------

// The recorder: the pieces it was handed.
class FakeRecorder final : public IParameterBlock {
 public:
  // Refuses every interface query. Only Process records anything; the other calls succeed and do
  // nothing.
  STDMETHODIMP_(NTSTATUS) QueryInterface(REFIID, PVOID*) override { return STATUS_INVALID_PARAMETER; }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
  STDMETHODIMP_(ULONG) Release() override { return --refs; }
  STDMETHODIMP_(NTSTATUS) Set(PVOID, ULONG) override { return STATUS_SUCCESS; }
  STDMETHODIMP_(NTSTATUS) SetValues(PLONG, PLONG, ULONG) override { return STATUS_SUCCESS; }
  STDMETHODIMP_(NTSTATUS) Get(PVOID, ULONG) override { return STATUS_SUCCESS; }
  // Records the byte count of each call but not its contents, so one block copied in two parts
  // shows up as two pieces.
  STDMETHODIMP_(NTSTATUS) Process(PVOID, ULONG bytes) override {
    pieces.push_back(bytes);
    return STATUS_SUCCESS;
  }
  STDMETHODIMP_(NTSTATUS) Reset() override { return STATUS_SUCCESS; }
  // Starts at the test's own reference; TearDown expects it back at 1 after the host is released.
  ULONG refs = 1;
  std::vector<ULONG> pieces;
};

// A block source handing out regions the test sets up.
class FakeBlockSource final : public IPullSource {
 public:
  // The reference count is fixed at 1, so this double tracks no lifetime.
  STDMETHODIMP_(NTSTATUS) QueryInterface(REFIID, PVOID*) override { return STATUS_INVALID_PARAMETER; }
  STDMETHODIMP_(ULONG) AddRef() override { return 1; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  // Hands out the same two back-to-back slices of data on every call: first bytes from the start,
  // then second bytes right after. The test must keep first + second within data.size(), and every
  // block repeats the same bytes.
  STDMETHODIMP_(NTSTATUS) GetRegions(PVOID* r0, PULONG n0, PVOID* r1, PULONG n1) override {
    *r0 = data.data();
    *n0 = first;
    *r1 = data.data() + first;
    *n1 = second;
    return STATUS_SUCCESS;
  }
  std::vector<UCHAR> data;
  // Both default to 0, so an untouched source hands out an empty block.
  ULONG first = 0, second = 0;
};

class RenderHostTest : public ktest::KernelTest {
 protected:
  // Drops the test's host reference if a test left one. It then checks that the host gave back
  // every reference it took on the adapter and the recorder.
  void TearDown() override {
    if (host_ != nullptr) host_->NonDelegatingRelease();
    EXPECT_EQ(adapter_.refs, 1u) << "the host gave its adapter reference back";
    EXPECT_EQ(recorder_.refs, 1u);
    KernelTest::TearDown();
  }
  // Builds the host on the fake adapter. A null recorder means no recorder at all, and the
  // reference taken here is the one TearDown or the test drops with NonDelegatingRelease.
  CRenderEffectsHost* Make(IParameterBlock* recorder = nullptr) {
    host_ = new (NonPagedPool, RENDER_EFFECTS_HOST_TAG) CRenderEffectsHost(nullptr, &adapter_, recorder, nullptr);
    host_->NonDelegatingAddRef();
    return host_;
  }
  // Opens 48 kHz stereo 16-bit with a block source of `bytes` counter bytes.
  void Open(const WAVEFORMATEX& format, ULONG bytes) {
    // SetFormat opens the USB stream in the format the test passes. The pull source is attached
    // only after the data is filled.
    ASSERT_EQ(host_->SetFormat(&format), STATUS_SUCCESS);
    source_.data.resize(bytes);
    // Byte i holds i * 7 + 1 truncated to 8 bits, for example 1 at index 0, 8 at index 1 and 4 at
    // index 37 (260 minus 256). A copy to the wrong place shows up in memcmp.
    for (ULONG i = 0; i < bytes; ++i) source_.data[i] = static_cast<UCHAR>(i * 7 + 1);
    ASSERT_EQ(host_->SetPullSource(&source_), STATUS_SUCCESS);
  }

  FakeUsbAdapter adapter_;
  FakeRecorder recorder_;
  FakeBlockSource source_;
  CRenderEffectsHost* host_ = nullptr;
};

// The frame size is channels times bytes per sample: 2 × 16 bits gives 4, and 8 × 24 bits or 6 ×
// 32 bits give 24. The buffer holds 512 frames per whole step of rate, with a floor of one step:
// 192000 Hz gives 17 × 512 = 8704 frames, and 8000 Hz still gets 512.
TEST(RenderHostSizes, BufferIsFiveHundredTwelveFramesPerElevenKilohertzOfRate) {
  struct Case {
    ULONG rate;
    USHORT channels, bits;
    ULONG frameBytes, bufferBytes;
  } cases[] = {
      {48000, 2, 16, 4, 8192},       {44100, 2, 16, 4, 8192},      {96000, 2, 16, 4, 4096 * 4},
      {192000, 8, 24, 24, 8704 * 24}, {8000, 2, 16, 4, 512 * 4},   {11025, 6, 32, 24, 512 * 24},
  };
  // Each case builds its PCM format and checks the frame size and the buffer size independently.
  for (const Case& c : cases) {
    WAVEFORMATEX f = ktest::PcmFormat{.channels = c.channels, .rate = c.rate, .bits = c.bits};
    EXPECT_EQ(RenderHostFrameBytes(f), c.frameBytes) << c.rate;
    EXPECT_EQ(RenderHostBufferBytes(f), c.bufferBytes) << c.rate;
  }
  // The first argument is the frame size, giving the same frame count times it: 12 × 2048 = 24576
  // at 48 kHz, and 4 × 512 = 2048 at 8 kHz.
  EXPECT_EQ(LiveEncodeRingBytes(12, 48000), 24576u);
  EXPECT_EQ(LiveEncodeRingBytes(4, 8000), 2048u);
}

// SetFormat opens function 0's first render stream, neither capture nor the second render, with an
// 8192-byte ring at 48 kHz. A second SetFormat while open is refused.
TEST_F(RenderHostTest, OpensFunctionZerosMainRenderStreamOnceAndClosesIt) {
  Make();
  WAVEFORMATEX f = ktest::PcmFormat{.channels = 2, .rate = 48000, .bits = 16};
  ASSERT_EQ(host_->SetFormat(&f), STATUS_SUCCESS);
  ASSERT_EQ(adapter_.requests.size(), 1u);
  EXPECT_EQ(adapter_.requests[0].FunctionIndex, 0u);
  EXPECT_FALSE(adapter_.requests[0].Capture);
  EXPECT_FALSE(adapter_.requests[0].SecondRender);
  EXPECT_EQ(adapter_.usb.ring.size(), 8192u);
  ASSERT_EQ(adapter_.usb.formats.size(), 1u);
  EXPECT_EQ(adapter_.usb.formats[0].nSamplesPerSec, 48000u);
  EXPECT_EQ(host_->SetFormat(&f), STATUS_UNSUCCESSFUL) << "one stream at a time";
  // Close closes the USB stream once and gives back both references. After it, GetWritePosition
  // fails and zeroes its output.
  EXPECT_EQ(host_->Close(), STATUS_SUCCESS);
  EXPECT_EQ(adapter_.usb.closes, 1);
  EXPECT_EQ(adapter_.usb.refs, 1u) << "stream and DMA references given back";
  // Preset to 5 so that the zero afterwards shows the failing call wrote it.
  ULONG offset = 5;
  EXPECT_EQ(host_->GetWritePosition(&offset), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(offset, 0u);
}

// The adapter's open failure comes back unchanged, and the host stays closed: EndBlock fails and
// there is no room for even one frame. A later open with a healthy adapter succeeds.
TEST_F(RenderHostTest, FailedOpenLeavesTheHostClosed) {
  Make();
  adapter_.openStatus = STATUS_DEVICE_NOT_CONNECTED;
  WAVEFORMATEX f = ktest::PcmFormat{.channels = 2, .rate = 48000, .bits = 16};
  EXPECT_EQ(host_->SetFormat(&f), STATUS_DEVICE_NOT_CONNECTED);
  EXPECT_EQ(host_->EndBlock(), STATUS_UNSUCCESSFUL);
  EXPECT_FALSE(host_->IsConnected(1));
  adapter_.openStatus = STATUS_SUCCESS;
  EXPECT_EQ(host_->SetFormat(&f), STATUS_SUCCESS) << "a later open works";
  host_->Close();
}

// At 48 kHz the ring is 8192 bytes. Because every block repeats the source's first bytes, the
// ring's last 512 bytes must equal them.
TEST_F(RenderHostTest, BlocksLandInTheRingWrappingAtItsEnd) {
  Make(&recorder_);
  Open(ktest::PcmFormat{.channels = 2, .rate = 48000, .bits = 16}, 512);
  ASSERT_EQ(host_->Play(), STATUS_SUCCESS);
  EXPECT_EQ(adapter_.usb.starts, 1);
  // 16 blocks of 512 bytes fill the 8192-byte ring exactly; the offset comes back to 0.
  source_.first = 512;
  for (int i = 0; i < 16; ++i) ASSERT_EQ(host_->EndBlock(), STATUS_SUCCESS);
  EXPECT_EQ(host_->WriteOffset(), 0u);
  EXPECT_EQ(std::memcmp(adapter_.usb.ring.data() + 8192 - 512, source_.data.data(), 512), 0);

  // A region that straddles the end splits into two copies and two recorder pieces.
  adapter_.usb.copies.clear();
  // Clears the recorder's pieces as well, so the recorder's record restarts along with the copy
  // record.
  recorder_.pieces.clear();
  source_.first = 300;
  source_.second = 0;
  // Starting from offset 0, 27 blocks of 300 bytes reach 8100, leaving 92 bytes before the end.
  for (int i = 0; i < 27; ++i) host_->EndBlock();  // offset 8100
  ASSERT_EQ(host_->WriteOffset(), 8100u);
  // Cleared again, so the check sees only the straddling block: 92 bytes at 8100, then 208 at 0.
  adapter_.usb.copies.clear();
  recorder_.pieces.clear();
  host_->EndBlock();
  EXPECT_EQ(adapter_.usb.copies, (std::vector<ULONG>{92, 208}));
  EXPECT_EQ(recorder_.pieces, (std::vector<ULONG>{92, 208}));
  EXPECT_EQ(host_->WriteOffset(), 208u);
  EXPECT_EQ(std::memcmp(adapter_.usb.ring.data() + 8100, source_.data.data(), 92), 0);
  EXPECT_EQ(std::memcmp(adapter_.usb.ring.data(), source_.data.data() + 92, 208), 0);

  // Both regions of a wrapped block are copied in order.
  source_.first = 100;
  source_.second = 60;
  adapter_.usb.copies.clear();
  host_->EndBlock();
  EXPECT_EQ(adapter_.usb.copies, (std::vector<ULONG>{100, 60}));
  EXPECT_EQ(host_->WriteOffset(), 368u);
  // Stop stops the USB stream exactly once after the single start from Play.
  EXPECT_EQ(host_->Stop(), STATUS_SUCCESS);
  EXPECT_EQ(adapter_.usb.stops, 1);
  host_->Close();
}

TEST_F(RenderHostTest, ARegionLongerThanTheRingNeverWritesPastIt) {
  Make();
  // At 8000 Hz the ring is 512 frames × 4 bytes = 2048 bytes, so a 5000-byte region cannot fit
  // whole.
  Open(ktest::PcmFormat{.channels = 2, .rate = 8000, .bits = 16}, 5000);  // ring of 2048 bytes
  source_.first = 5000;
  EXPECT_EQ(host_->EndBlock(), STATUS_SUCCESS);  // the fake asserts every copy stays inside
  // The ring ends up holding the region's bytes 2952 through 4999 (5000 - 2048 = 2952), with byte
  // 2952 at offset 0.
  EXPECT_EQ(std::memcmp(adapter_.usb.ring.data(), source_.data.data() + 5000 - 2048, 2048), 0) << "the newest bytes";
  host_->Close();
}

// The recorder gets pieces only for 16-bit stereo at 48000 or 8000 Hz; other rates, channel counts
// or sample sizes send nothing to it.
TEST_F(RenderHostTest, RecorderTakesOnlyStereoAtFortyEightOrEightKilohertz) {
  struct Case {
    ULONG rate;
    USHORT channels;
    bool recorded;
    USHORT bits = 16;
  } cases[] = {{48000, 2, true},
               {8000, 2, true},
               {44100, 2, false},
               {48000, 6, false},
               // The recorder reads 16-bit frames: packed 24-bit output would land in its file as noise.
               {48000, 2, false, 24}};
  for (const Case& c : cases) {
    // Each case makes a fresh host on the same recorder, so the pieces are cleared before the
    // case's single block.
    Make(&recorder_);
    recorder_.pieces.clear();
    Open(ktest::PcmFormat{.channels = c.channels, .rate = c.rate, .bits = c.bits}, 96);
    source_.first = 96;
    host_->EndBlock();
    EXPECT_EQ(!recorder_.pieces.empty(), c.recorded)
        << c.rate << " Hz, " << c.channels << " channels, " << c.bits << " bits";
    host_->Close();
    host_->NonDelegatingRelease();
    // Nulling host_ after the release keeps TearDown from releasing this host a second time.
    host_ = nullptr;
    // The adapter's format record is cleared, so each case starts with an empty record.
    adapter_.usb.formats.clear();
  }
}

// The ring is 8192 bytes, or 2048 frames. The play position 1002 rounds down to frame 250, and a
// lead of 100 puts the write offset at frame 350, byte 1400.
TEST_F(RenderHostTest, QueuedFramesRoomAndLeadFollowThePlayPosition) {
  Make();
  Open(ktest::PcmFormat{.channels = 2, .rate = 48000, .bits = 16}, 0);  // 8192 bytes, 2048 frames
  ULONG frames = 99;
  adapter_.usb.position = 1002;  // not on a frame boundary: rounded down
  ASSERT_EQ(host_->SetLead(100), STATUS_SUCCESS);
  EXPECT_EQ(host_->WriteOffset(), (1002 / 4 + 100) * 4u);
  // The position reports the frames queued between the play position and the write offset: 100
  // here.
  ASSERT_EQ(host_->GetPosition(&frames), STATUS_SUCCESS);
  EXPECT_EQ(frames, 100u);
  // Room is what lies between the write offset and the play position, around the end.
  EXPECT_TRUE(host_->IsConnected(2048 - 100));
  EXPECT_FALSE(host_->IsConnected(2048 - 99));
  // The lead wraps modulo the ring.
  adapter_.usb.position = 8000;
  ASSERT_EQ(host_->SetLead(100), STATUS_SUCCESS);
  EXPECT_EQ(host_->WriteOffset(), (8000 + 400) % 8192u);
  ASSERT_EQ(host_->GetPosition(&frames), STATUS_SUCCESS);
  EXPECT_EQ(frames, 100u);
  // Write offset at the play position: no room for anything.
  adapter_.usb.position = host_->WriteOffset();
  EXPECT_FALSE(host_->IsConnected(1));
  host_->Close();
  // Once closed, GetPosition fails and zeroes frames, and SetLead fails.
  EXPECT_EQ(host_->GetPosition(&frames), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(frames, 0u);
  EXPECT_EQ(host_->SetLead(1), STATUS_UNSUCCESSFUL);
}

// Power notices pass the device state by address; here 1 stands for D0 and 4 for D3. Only a
// running stream is stopped by D3, and only a suspended one is restarted by D0.
TEST_F(RenderHostTest, PowerNoticesSuspendAndResumeARunningStream) {
  Make();
  Open(ktest::PcmFormat{.channels = 2, .rate = 48000, .bits = 16}, 0);
  ULONG d3 = 4, d0 = 1;
  host_->Notify(RENDER_HOST_POWER_DEVICE_STATE, reinterpret_cast<ULONG_PTR>(&d0));
  EXPECT_EQ(adapter_.usb.starts, 0) << "D0 while not running does nothing";
  ASSERT_EQ(host_->Play(), STATUS_SUCCESS);
  host_->Notify(RENDER_HOST_POWER_DEVICE_STATE, reinterpret_cast<ULONG_PTR>(&d3));
  EXPECT_TRUE(host_->IsSuspended());
  EXPECT_EQ(adapter_.usb.stops, 1);
  host_->Notify(RENDER_HOST_POWER_DEVICE_STATE, reinterpret_cast<ULONG_PTR>(&d0));
  EXPECT_FALSE(host_->IsSuspended());
  // On resume the host applies its format again and starts the stream again, so both counts reach
  // 2.
  EXPECT_EQ(adapter_.usb.starts, 2);
  EXPECT_EQ(adapter_.usb.formats.size(), 2u) << "the format is applied again";
  host_->Notify(RENDER_HOST_POWER_DEVICE_STATE, reinterpret_cast<ULONG_PTR>(&d0));
  EXPECT_EQ(adapter_.usb.starts, 2) << "D0 when not suspended does nothing";
  host_->Stop();
  host_->Close();
}

// A start failure comes back unchanged and leaves IsRunning false.
TEST_F(RenderHostTest, AFailedStartLeavesTheHostStopped) {
  Make();
  Open(ktest::PcmFormat{.channels = 2, .rate = 48000, .bits = 16}, 0);
  adapter_.usb.startStatus = STATUS_DEVICE_NOT_CONNECTED;
  EXPECT_EQ(host_->Play(), STATUS_DEVICE_NOT_CONNECTED);
  EXPECT_FALSE(host_->IsRunning());
  host_->Close();
}

// A second pull source is refused while one is attached, and a null one detaches it. Detaching
// with nothing attached fails, for the pull source and for both AttachSource iids.
TEST_F(RenderHostTest, SourceAndBlockSourceAttachOnceAndDetachOnce) {
  Make();
  FakeBlockSource blocks;
  EXPECT_EQ(host_->SetPullSource(nullptr), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(host_->SetPullSource(&blocks), STATUS_SUCCESS);
  EXPECT_EQ(host_->SetPullSource(&blocks), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(host_->SetPullSource(nullptr), STATUS_SUCCESS);
  EXPECT_EQ(host_->AttachSource(IID_IStreamControl, nullptr), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(host_->AttachSource(IID_IStreamSource, nullptr), STATUS_UNSUCCESSFUL);
}

// ---- The engine's output object -------------------------------------------------------------

// The render host as the output object sees it: records what it is told.
class RecordingTarget final : public IRenderTarget, public IPullTarget, public IRenderBuffer, public IStreamControl {
 public:
  // Answers IRenderTarget or IUnknown, IPullTarget and IRenderBuffer, but never IStreamControl.
  // Each answer adds a reference, so a query that is never released shows up in TearDown's count.
  STDMETHODIMP_(NTSTATUS) QueryInterface(REFIID iid, PVOID* object) override {
    if (IsEqualGUID(iid, IID_IRenderTarget) || IsEqualGUID(iid, IID_IUnknown)) {
      *object = static_cast<IRenderTarget*>(this);
    } else if (IsEqualGUID(iid, IID_IPullTarget)) {
      *object = static_cast<IPullTarget*>(this);
    } else if (IsEqualGUID(iid, IID_IRenderBuffer)) {
      *object = static_cast<IRenderBuffer*>(this);
    } else {
      *object = nullptr;
      return STATUS_INVALID_PARAMETER;
    }
    AddRef();
    return STATUS_SUCCESS;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
  STDMETHODIMP_(ULONG) Release() override { return --refs; }
  STDMETHODIMP_(NTSTATUS) SetFormat(const WAVEFORMATEX* format) override {
    formats.push_back(*format);
    return STATUS_SUCCESS;
  }
  STDMETHODIMP_(NTSTATUS) Close() override {
    ++closes;
    return STATUS_SUCCESS;
  }
  // A non-null source is told that its sink is this target's IStreamControl. Null detaches the
  // sink of the source attached before; source is stored either way.
  STDMETHODIMP_(NTSTATUS) AttachSource(REFIID, IStreamSource* s) override {
    if (s != nullptr) s->AttachSink(static_cast<IStreamControl*>(this));
    else if (source != nullptr) source->AttachSink(nullptr);
    source = s;
    return STATUS_SUCCESS;
  }
  STDMETHODIMP_(NTSTATUS) Notify(ULONG, ULONG_PTR) override { return STATUS_SUCCESS; }
  STDMETHODIMP_(NTSTATUS) SetPullSource(IPullSource* s) override {
    pull = s;
    return STATUS_SUCCESS;
  }
  STDMETHODIMP_(NTSTATUS) GetBuffer(PVOID*, PULONG, PWAVEFORMATEX) override { return STATUS_SUCCESS; }
  // Reports whatever writeOffset the test set, standing in for the host ring's write position.
  STDMETHODIMP_(NTSTATUS) GetWritePosition(PULONG offset) override {
    *offset = writeOffset;
    return STATUS_SUCCESS;
  }
  STDMETHODIMP_(NTSTATUS) Play() override {
    ++plays;
    return STATUS_SUCCESS;
  }
  STDMETHODIMP_(NTSTATUS) SetLead(ULONG) override { return STATUS_SUCCESS; }

  ULONG refs = 1;
  int closes = 0, plays = 0;
  ULONG writeOffset = 0;
  IStreamSource* source = nullptr;
  IPullSource* pull = nullptr;
  std::vector<WAVEFORMATEX> formats;
};

// The factory below is a plain function with no context argument, so it reaches the target through
// this global. EngineOutputTest sets it in SetUp and clears it in TearDown.
RecordingTarget* g_Target = nullptr;

// Hands out the test's target with one added reference, which the miniport must give back before
// TearDown's count check.
NTSTATUS CreateRecordingTarget(CWaveMiniport*, IParameterBlock*, PRENDERHOST* host) {
  g_Target->AddRef();
  *host = g_Target;
  return STATUS_SUCCESS;
}

// The engine's render stream as its output sees it: writes `blockBytes` of a
// counter into the ring per block.
class FakeEngineSource final : public IStreamSource {
 public:
  STDMETHODIMP_(NTSTATUS) QueryInterface(REFIID, PVOID*) override { return STATUS_INVALID_PARAMETER; }
  STDMETHODIMP_(ULONG) AddRef() override { return 1; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  // Stores whatever sink it is given, including null, so the test can compare it with the control
  // it holds.
  STDMETHODIMP_(NTSTATUS) AttachSink(IStreamControl* s) override {
    sink = s;
    return STATUS_SUCCESS;
  }
  // Writes blockBytes bytes of a running counter at *offset, wrapping modulo size, and leaves
  // *offset after the last byte. The counter continues across blocks, so each byte holds its
  // stream position modulo 256.
  STDMETHODIMP_(NTSTATUS) RenderBlock(PVOID buffer, ULONG size, PULONG offset) override {
    auto* ring = static_cast<UCHAR*>(buffer);
    for (ULONG i = 0; i < blockBytes; ++i) {
      ring[*offset] = static_cast<UCHAR>(counter++);
      *offset = (*offset + 1) % size;
    }
    return STATUS_SUCCESS;
  }
  IStreamControl* sink = nullptr;
  ULONG blockBytes = 512;
  ULONG counter = 0;
};

class EngineOutputTest : public wavetest::WaveMiniportTest {
 protected:
  // Swaps the render host factory so the miniport's render host is the recording target. It builds
  // with a function flagged for render, and the engine host must exist.
  void SetUp() override {
    WaveMiniportTest::SetUp();
    g_Target = &target_;
    g_WaveMiniportComponents.CreateRenderEffectsHost = CreateRecordingTarget;
    FakeFunction f;
    f.Words[0] = FUNCTION_FLAG_RENDER;
    ASSERT_EQ(Build(f), STATUS_SUCCESS);
    host_ = miniport_->EngineHost();
    ASSERT_NE(host_, nullptr);
  }
  void TearDown() override {
    WaveMiniportTest::TearDown();
    // Runs after the base teardown has destroyed the miniport, so every reference the miniport
    // took on the target must be back by then.
    EXPECT_EQ(target_.refs, 1u) << "every reference on the render host was given back";
    g_Target = nullptr;
  }
  // Copies the first sizeof(EngineWaveFormat) bytes of the PCM WAVEFORMATEX into the engine format
  // byte for byte.
  static EngineWaveFormat EngineFormat(ULONG rate, USHORT channels, USHORT bits = 16) {
    WAVEFORMATEX f = ktest::PcmFormat{.channels = channels, .rate = rate, .bits = bits};
    EngineWaveFormat e;
    std::memcpy(&e, &f, sizeof(e));
    return e;
  }
  // Opens the output and connects the fake engine source the way the host connects the render stream.
  IStreamControl* Open(const EngineWaveFormat& format) {
    // The source is attached only when a control came back, so a refused request leaves source_
    // unattached.
    IStreamControl* control = nullptr;
    EXPECT_EQ(host_->RenderOutputRequest(1, &control, nullptr, &format, 0), STATUS_SUCCESS);
    if (control != nullptr) host_->RenderObject()->AttachSource(IID_IStreamSource, &source_);
    return control;
  }

  RecordingTarget target_;
  FakeEngineSource source_;
  CEngineHost* host_ = nullptr;
};

// Output index 2 gives STATUS_NOT_IMPLEMENTED and nulls the control, which was preset to 1 to show
// the write. Five channels, one channel, 88200 Hz and 22050 Hz are refused before the target sees
// any format.
TEST_F(EngineOutputTest, RequestsOutsideTheOutputFormatsAreRefused) {
  IStreamControl* control = reinterpret_cast<IStreamControl*>(1);
  EngineWaveFormat f = EngineFormat(48000, 2);
  EXPECT_EQ(host_->RenderOutputRequest(2, &control, nullptr, &f, 0), STATUS_NOT_IMPLEMENTED);
  EXPECT_EQ(control, nullptr);
  struct Case {
    ULONG rate;
    USHORT channels;
  } refused[] = {{48000, 5}, {48000, 1}, {88200, 2}, {22050, 2}};
  for (const Case& c : refused) {
    f = EngineFormat(c.rate, c.channels);
    EXPECT_EQ(host_->RenderOutputRequest(1, &control, nullptr, &f, 0), STATUS_UNSUCCESSFUL) << c.rate << "/" << c.channels;
  }
  EXPECT_TRUE(target_.formats.empty());
}

// A four-channel 48 kHz request opens the target once in PCM, and the render object becomes the
// target's pull source.
TEST_F(EngineOutputTest, OneOutputAtATimeAndReleaseDetachesEverything) {
  IStreamControl* control = Open(EngineFormat(48000, 4));
  ASSERT_NE(control, nullptr);
  EXPECT_TRUE(miniport_->IsEngineOutputActive());
  ASSERT_EQ(target_.formats.size(), 1u);
  EXPECT_EQ(target_.formats[0].wFormatTag, WAVE_FORMAT_PCM);
  EXPECT_EQ(target_.pull, static_cast<IPullSource*>(host_->RenderObject()));
  EXPECT_NE(target_.source, nullptr) << "the output attached itself to the render host";
  EXPECT_EQ(source_.sink, control) << "the engine's stream drives the output's control";

  PVOID ring = nullptr;
  ULONG bytes = 0;
  WAVEFORMATEX format = {};
  host_->RenderObject()->GetBuffer(&ring, &bytes, &format);
  // The ring is 2048 frames of 8 bytes (four channels × 16 bits), which comes to 16384 bytes.
  EXPECT_EQ(bytes, 8u * 512 * 4);
  EXPECT_EQ(format.nChannels, 4u);

  IStreamControl* second = nullptr;
  EngineWaveFormat f = EngineFormat(48000, 4);
  // A second output request while one is active is refused.
  EXPECT_EQ(host_->RenderOutputRequest(1, &second, nullptr, &f, 0), STATUS_UNSUCCESSFUL);

  EXPECT_EQ(control->Play(), STATUS_SUCCESS);
  EXPECT_EQ(target_.plays, 1) << "start goes to the attached control";

  // Releasing the control takes the output apart: no render object, target detached from both pull
  // and source, target closed once. A new request then succeeds.
  control->Release();
  EXPECT_EQ(host_->RenderObject(), nullptr);
  EXPECT_FALSE(miniport_->IsEngineOutputActive());
  EXPECT_EQ(target_.pull, nullptr);
  EXPECT_EQ(target_.source, nullptr);
  EXPECT_EQ(target_.closes, 1);
  EXPECT_EQ(host_->RenderOutputRequest(1, &second, nullptr, &f, 0), STATUS_SUCCESS) << "a new output may open";
  second->Release();
}

TEST_F(EngineOutputTest, BlocksComeOutAsRegionsAcrossTheWrap) {
  IStreamControl* control = Open(EngineFormat(48000, 2));  // ring 4 x 512 x 4 = 8192 bytes
  ASSERT_NE(control, nullptr);
  // Each GetRegions call here yields one block of the source's counter bytes, and the check that
  // each region's first byte equals the running total shows no bytes are lost or repeated.
  IPullSource* pull = host_->RenderObject();
  PVOID r0, r1;
  ULONG n0, n1;
  ULONG seen = 0;
  // Sixteen 512-byte blocks end exactly at the ring's end: the last reports an empty second region.
  for (int i = 0; i < 16; ++i) {
    ASSERT_EQ(pull->GetRegions(&r0, &n0, &r1, &n1), STATUS_SUCCESS);
    EXPECT_EQ(n0, 512u);
    EXPECT_EQ(static_cast<UCHAR*>(r0)[0], static_cast<UCHAR>(seen));
    seen += n0 + n1;
  }
  // After the sixteenth block, which ends exactly at byte 8192, the second region is empty but its
  // pointer is still set.
  EXPECT_NE(r1, nullptr);
  EXPECT_EQ(n1, 0u);
  // 300-byte blocks: the 28th crosses the end and splits 92 + 208.
  source_.blockBytes = 300;
  // From offset 0, 27 blocks of 300 bytes reach 8100; the 28th has only 92 bytes left before the
  // end and puts its other 208 at the start.
  for (int i = 0; i < 28; ++i) pull->GetRegions(&r0, &n0, &r1, &n1);
  EXPECT_EQ(n0, 92u);
  EXPECT_EQ(n1, 208u);
  EXPECT_EQ(static_cast<UCHAR*>(r1)[0], static_cast<UCHAR>(source_.counter - n1)) << "second region continues the first";
  control->Release();
}

TEST_F(EngineOutputTest, WritePositionFollowsTheHostsRingFrameForFrame) {
  IStreamControl* control = Open(EngineFormat(48000, 2));
  ASSERT_NE(control, nullptr);
  // 700 frames of 4 bytes is byte 2800 in the target's ring.
  target_.writeOffset = 4 * 700;  // the host's 16-bit stereo frame 700
  // SetLead makes the render object take up the target's write position. Both use 4-byte frames
  // here, so the offset carries over unchanged as 2800.
  ASSERT_EQ(control->SetLead(100), STATUS_SUCCESS);
  ULONG offset = 0;
  host_->RenderObject()->GetWritePosition(&offset);
  EXPECT_EQ(offset, 700u * 4);
  control->Release();
}

TEST_F(EngineOutputTest, AcThreeModePutsAnEncoderInFrontOfTheHostWithTheEnginesPcm) {
  // AC-3 mode puts another object between the render object and the target, and the target is
  // opened with two 16-bit channels at 48 kHz instead of the engine's six.
  miniport_->m_DigitalMode = DIGITAL_MODE_AC3;
  miniport_->m_UnavailableModes[0] = 0;  // the device offers every digital mode
  IStreamControl* control = Open(EngineFormat(48000, 6));
  ASSERT_NE(control, nullptr);
  EXPECT_NE(host_->RenderObject()->Target(), static_cast<IRenderTarget*>(&target_));
  // The encoder opened the host with its burst format: 2 channels of 16 bits at 48 kHz.
  ASSERT_EQ(target_.formats.size(), 1u);
  EXPECT_EQ(target_.formats[0].nChannels, 2u);
  EXPECT_EQ(target_.formats[0].nSamplesPerSec, 48000u);
  // Releasing the control also ends the output in AC-3 mode.
  control->Release();
  EXPECT_FALSE(miniport_->IsEngineOutputActive());
}

// The device's PCM mode is at 44100 Hz while the engine asks for 48000, so the request fails with
// STATUS_INVALID_PARAMETER. It leaves no render object and no active output, and the host stream
// opened for it is closed again.
TEST_F(EngineOutputTest, ADeviceRateOtherThanTheEnginesFailsAndLeavesNothing) {
  miniport_->m_DigitalMode = DIGITAL_MODE_PCM_44100;
  IStreamControl* control = nullptr;
  EngineWaveFormat f = EngineFormat(48000, 2);
  EXPECT_EQ(host_->RenderOutputRequest(1, &control, nullptr, &f, 0), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(control, nullptr);
  EXPECT_EQ(host_->RenderObject(), nullptr);
  EXPECT_FALSE(miniport_->IsEngineOutputActive());
  EXPECT_GE(target_.closes, 1) << "the host's stream opened for the request is closed again";
}

}  // namespace
