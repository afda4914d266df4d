// CUsbStream over a scripted pipe: the open guard, start failures, the
// position across ring wraps and frame-size changes, the gating of copies,
// write-position adjustment and the shadow buffer; and the shared family
// operations: the format table, stream routing and pipe reset.
#include <vector>

#include "driver/usb/shared_pipe_operations.h"
#include "driver/usb/usb_stream.h"
#include "tests/driver/usb/pipe_rig.h"
#include "tests/support/kernel_fixture.h"

namespace {


// A pipe whose answers the test sets and whose calls it records.
class ScriptedPipe : public IIsochPipe {
 public:
  // Checks CUsbStream against ScriptedPipe, an IIsochPipe whose statuses, ring size, frame size
  // and position the test sets. The pipe records each open, start, stop, copy, write-position
  // adjustment and pipe state it receives. UsbStreamTest builds a CUsbStream over that pipe, so
  // each test drives the stream and then reads what reached the pipe. The last two tests call
  // CheckPipeFormat directly on a table of cases, and open streams through the pipe rig's adapter
  // with a capture-only model.
  STDMETHODIMP_(NTSTATUS) QueryInterface(REFIID, PVOID* object) override {
    *object = nullptr;
    return STATUS_INVALID_PARAMETER;
  }
  // Reference counts are fixed at 1: the pipe is a fixture member, and no Release frees it.
  STDMETHODIMP_(ULONG) AddRef() override { return 1; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  STDMETHODIMP_(NTSTATUS) Init(IEchoReferenceReader*) override { return STATUS_SUCCESS; }
  STDMETHODIMP_(NTSTATUS) Open(PWAVEFORMATEX, ULONG, UsbStreamCallback*) override {
    ++opens;
    return openStatus;
  }
  STDMETHODIMP_(NTSTATUS) Close(ULONG) override {
    ++closes;
    return STATUS_SUCCESS;
  }
  // Stores the ring pointer as an offset from the start of the ring, so a test sees where in the
  // ring each copy lands.
  STDMETHODIMP_(NTSTATUS) WriteRing(ULONG client, PUCHAR ring, PUCHAR, ULONG frames) override {
    writes.push_back({client, static_cast<ULONG>(ring - this->ring.data()), frames});
    return STATUS_SUCCESS;
  }
  STDMETHODIMP_(NTSTATUS) ReadRing(ULONG client, PUCHAR, PUCHAR ring, ULONG frames, PUCHAR shadowDestination,
                                   PUCHAR shadowSource) override {
    reads.push_back({client, static_cast<ULONG>(ring - this->ring.data()), frames});
    // A shadow copy is counted only when both shadow pointers arrive non-null.
    shadowCopies += shadowDestination != nullptr && shadowSource != nullptr;
    return STATUS_SUCCESS;
  }
  STDMETHODIMP_(NTSTATUS) Start(ULONG) override {
    ++starts;
    return startStatus;
  }
  STDMETHODIMP_(NTSTATUS) Stop(ULONG) override {
    ++stops;
    return STATUS_SUCCESS;
  }
  STDMETHODIMP_(ULONG) GetRingSize() override { return ringSize; }
  STDMETHODIMP_(ULONG) GetActiveRingSize() override { return ringSize; }
  // With shadow off, the stream sees no shadow ring and its shadow-buffer interface is refused.
  STDMETHODIMP_(PUCHAR) GetShadowRing() override { return shadow ? shadowRing.data() : nullptr; }
  STDMETHODIMP_(PUCHAR) GetRing() override { return ring.data(); }
  STDMETHODIMP_(ULONG) GetFrameBytes(ULONG) override { return frameBytes; }
  STDMETHODIMP_(ULONG) GetPosition(ULONG) override { return position; }
  STDMETHODIMP_(NTSTATUS) CheckFormat(PWAVEFORMATEX, ULONG, BOOLEAN) override { return checkStatus; }
  STDMETHODIMP_(NTSTATUS) AdjustWritePosition(ULONG bytes) override {
    adjusted.push_back(bytes);
    return STATUS_SUCCESS;
  }
  STDMETHODIMP_(NTSTATUS) Cancel() override {
    ++cancels;
    return STATUS_SUCCESS;
  }
  STDMETHODIMP_(NTSTATUS) SetPipeState(LONG value) override {
    pipeStates.push_back(value);
    return STATUS_SUCCESS;
  }
  STDMETHODIMP_(NTSTATUS) ApplyFormat(PWAVEFORMATEX) override { return STATUS_NOT_IMPLEMENTED; }
  STDMETHODIMP_(NTSTATUS) BuildUrb(IsochIrpRecord*) override { return STATUS_NOT_IMPLEMENTED; }
  STDMETHODIMP_(NTSTATUS) SelectAlternate() override { return STATUS_NOT_IMPLEMENTED; }
  STDMETHODIMP_(NTSTATUS) StartInterface(ULONG) override { return STATUS_NOT_IMPLEMENTED; }
  STDMETHODIMP_(NTSTATUS) CloseInterface() override { return STATUS_NOT_IMPLEMENTED; }
  STDMETHODIMP_(NTSTATUS) FillSilence(IsochIrpRecord*) override { return STATUS_NOT_IMPLEMENTED; }
  STDMETHODIMP_(NTSTATUS) Nop() override { return STATUS_SUCCESS; }
  STDMETHODIMP_(ULONG) GetPacketsPerUrb() override { return 10; }
  STDMETHODIMP_(ULONG) GetIrpCount() override { return 3; }
  STDMETHODIMP_(NTSTATUS) ProcessCompletion(IsochIrpRecord*) override { return STATUS_NOT_IMPLEMENTED; }
  STDMETHODIMP_(NTSTATUS) ReselectInterface() override { return STATUS_NOT_IMPLEMENTED; }
  STDMETHODIMP_(NTSTATUS) Resync(ULONG) override { return STATUS_NOT_IMPLEMENTED; }
  STDMETHODIMP_(void) Rearm(IsochIrpRecord*) override {}
  STDMETHODIMP_(NTSTATUS) PipeCompletion(PIRP, IsochIrpRecord*) override { return STATUS_NOT_IMPLEMENTED; }
  STDMETHODIMP_(NTSTATUS) ResetCaptureCounters() override { return STATUS_NOT_IMPLEMENTED; }
  STDMETHODIMP_(NTSTATUS) ResetCounters(ULONG) override { return STATUS_NOT_IMPLEMENTED; }

  struct Copy {
    ULONG client;
    ULONG ringOffset;
    ULONG frames;
    bool operator==(const Copy&) const = default;
  };
  NTSTATUS checkStatus = STATUS_SUCCESS;
  NTSTATUS openStatus = STATUS_SUCCESS;
  NTSTATUS startStatus = STATUS_SUCCESS;
  ULONG ringSize = 1000;
  ULONG frameBytes = 4;
  ULONG position = 0;
  bool shadow = false;
  std::vector<UCHAR> ring = std::vector<UCHAR>(2000);
  std::vector<UCHAR> shadowRing = std::vector<UCHAR>(2000);
  int opens = 0, closes = 0, starts = 0, stops = 0, cancels = 0, shadowCopies = 0;
  std::vector<Copy> writes, reads;
  std::vector<ULONG> adjusted;
  std::vector<LONG> pipeStates;
};

class UsbStreamTest : public ktest::KernelTest {
 protected:
  void SetUp() override {
    ktest::KernelTest::SetUp();
    Make(USB_STREAM_RENDER);
  }
  // Release must drop the stream's last reference; a count above zero fails the test.
  void TearDown() override {
    if (stream_ != nullptr) {
      if (stream_->IsOpen()) stream_->Close();
      EXPECT_EQ(stream_->Release(), 0u);
    }
    ktest::KernelTest::TearDown();
  }
  void Make(UCHAR index) {
    if (stream_ != nullptr) {
      if (stream_->IsOpen()) stream_->Close();
      stream_->Release();
    }
    stream_ = new (NonPagedPool, 'tseT') CUsbStream(nullptr, &pipe_, index);
    stream_->AddRef();
    ASSERT_EQ(stream_->Init(), STATUS_SUCCESS);
  }
  // PcmFormat is 16-bit here, so stereo gives the 4-byte stream frames that the position and copy
  // tests assume.
  void OpenAndStart(USHORT channels = 2) {
    WAVEFORMATEX f = ktest::PcmFormat{.channels = channels, .rate = 48000};
    ASSERT_EQ(stream_->Open(&f, FALSE, FALSE, nullptr), STATUS_SUCCESS);
    ASSERT_EQ(stream_->Start(), STATUS_SUCCESS);
  }
  PUCHAR Buffer() { return static_cast<PUCHAR>(stream_->SystemAddress()); }

  ScriptedPipe pipe_;
  CUsbStream* stream_ = nullptr;
};

// A failing CheckFormat stops Open before it reaches the pipe. A failing pipe open returns its
// status, and the following good open is the pipe's second open. A repeated open then returns
// success without a third.
TEST_F(UsbStreamTest, OpenChecksTheFormatFirstAndOpensThePipeOnce) {
  WAVEFORMATEX f = ktest::PcmFormat{.channels = 2, .rate = 48000};
  pipe_.checkStatus = STATUS_UNSUCCESSFUL;
  EXPECT_EQ(stream_->Open(&f, FALSE, FALSE, nullptr), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(pipe_.opens, 0);
  pipe_.checkStatus = STATUS_SUCCESS;
  pipe_.openStatus = STATUS_INSUFFICIENT_RESOURCES;
  EXPECT_EQ(stream_->Open(&f, FALSE, FALSE, nullptr), STATUS_INSUFFICIENT_RESOURCES);
  EXPECT_FALSE(stream_->IsOpen()) << "a failed pipe open leaves the guard clear";
  pipe_.openStatus = STATUS_SUCCESS;
  EXPECT_EQ(stream_->Open(&f, FALSE, FALSE, nullptr), STATUS_SUCCESS);
  EXPECT_EQ(stream_->Open(&f, FALSE, FALSE, nullptr), STATUS_SUCCESS);
  EXPECT_EQ(pipe_.opens, 2) << "the second open of an open stream does not reach the pipe";
  EXPECT_EQ(stream_->Close(), STATUS_SUCCESS);
  EXPECT_EQ(pipe_.closes, 1);
}

// SetState passes each value to the pipe's SetPipeState. State 0 makes Start fail before it
// reaches the pipe, and state 1 lets it through. A failed pipe start leaves the stream stopped at
// position 0.
TEST_F(UsbStreamTest, StartNeedsAnArmedStreamAndReportsThePipesFailure) {
  WAVEFORMATEX f = ktest::PcmFormat{.channels = 2, .rate = 48000};
  ASSERT_EQ(stream_->Open(&f, FALSE, FALSE, nullptr), STATUS_SUCCESS);
  ASSERT_EQ(stream_->SetState(0), STATUS_SUCCESS);
  EXPECT_EQ(stream_->Start(), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(pipe_.starts, 0);
  ASSERT_EQ(stream_->SetState(1), STATUS_SUCCESS);
  EXPECT_EQ(pipe_.pipeStates, (std::vector<LONG>{0, 1}));
  pipe_.startStatus = STATUS_DEVICE_NOT_CONNECTED;
  EXPECT_EQ(stream_->Start(), STATUS_DEVICE_NOT_CONNECTED);
  EXPECT_FALSE(stream_->IsRunning());
  EXPECT_EQ(stream_->GetPosition(), 0u);
  pipe_.startStatus = STATUS_SUCCESS;
  EXPECT_EQ(stream_->Start(), STATUS_SUCCESS);
  EXPECT_TRUE(stream_->IsRunning());
  EXPECT_EQ(stream_->SetFormat(&f), STATUS_UNSUCCESSFUL) << "no format change while running";
}

// The stream position adds up the pipe's movement converted to stream bytes. Each step takes the
// forward distance modulo the 1000-byte ring, divides it by the pipe's frame bytes, and multiplies
// by the stream's 4. From 900 to 100 is 200 bytes, giving 1100. From 100 to 500 with 8-byte pipe
// frames is 50 frames, or 200 stream bytes, giving 1300.
TEST_F(UsbStreamTest, ThePositionMovesForwardAcrossRingWrapsInStreamBytes) {
  struct Step {
    ULONG pipePosition;
    ULONG pipeFrameBytes;
    ULONG streamPosition;
  };
  // Ring of 1000 pipe bytes, buffer of 16384 stream bytes, stream frames of 4 bytes.
  const Step steps[] = {
      {0, 4, 0},      {400, 4, 400},  {900, 4, 900},
      {100, 4, 1100},  // wrapped: 200 bytes on
      {500, 8, 1300},  // pipe frames of 8 bytes: 400 pipe bytes are 200 stream bytes
  };
  pipe_.position = 0;
  OpenAndStart();
  for (const Step& s : steps) {
    pipe_.position = s.pipePosition;
    pipe_.frameBytes = s.pipeFrameBytes;
    EXPECT_EQ(stream_->GetPosition(), s.streamPosition) << "at pipe position " << s.pipePosition;
  }
  // It wraps at the DMA buffer's size.
  stream_->SetBufferSize(1200);
  pipe_.frameBytes = 4;
  pipe_.position = 700;
  EXPECT_EQ(stream_->GetPosition(), (1300u + 200) % 1200);
}

// Copies before Start are dropped whole. Once the stream runs, each copy in range is written to
// the buffer and passed to WriteRing. The ring offset is the stream's running one, not an offset
// derived from the destination address: the copies at 8 and 72 land at 0 and 64.
TEST_F(UsbStreamTest, CopiesReachThePipeOnlyInsideTheBufferWhileRunning) {
  std::vector<UCHAR> block(400, 0x3C);
  stream_->CopyTo(Buffer(), block.data(), 64);
  EXPECT_TRUE(pipe_.writes.empty()) << "not running";
  EXPECT_EQ(Buffer()[0], 0) << "a dropped copy does not write the buffer either";
  OpenAndStart();
  const ULONG size = stream_->AllocatedBufferSize();
  stream_->CopyTo(Buffer() + size - 63, block.data(), 64);
  EXPECT_TRUE(pipe_.writes.empty()) << "ends one byte past the buffer";
  stream_->CopyTo(Buffer() + 8, block.data(), 64);
  stream_->CopyTo(Buffer() + 72, block.data(), 64);
  EXPECT_EQ(Buffer()[8], 0x3C);
  // The ring offset moves by the pipe's frame bytes per frame, modulo its ring size.
  pipe_.frameBytes = 8;
  // Each 400-byte copy is 100 stream frames, which with 8-byte pipe frames is 800 pipe bytes. From
  // 128 the offset goes to 928, then to 1728 modulo 1000, which is 728.
  for (int i = 0; i < 3; ++i) stream_->CopyTo(Buffer(), block.data(), 400);
  EXPECT_EQ(pipe_.writes, (std::vector<ScriptedPipe::Copy>{{0, 0, 16}, {0, 64, 16}, {0, 128, 100}, {0, 928, 100},
                                                           {0, 728, 100}}));
  // 400 stream bytes are 100 frames, so the pipe's write position moves by 800 bytes.
  stream_->AdvancePosition(400);
  EXPECT_EQ(pipe_.adjusted, (std::vector<ULONG>{800}));
}

// Started without a format, the stream has no frame size: its copies and
// position advances succeed and move nothing (no division by zero).
TEST_F(UsbStreamTest, AStreamStartedBeforeOpenMovesNothing) {
  ASSERT_EQ(stream_->Start(), STATUS_SUCCESS);
  std::vector<UCHAR> block(64, 0x3C);
  stream_->CopyTo(Buffer(), block.data(), 64);
  std::vector<UCHAR> out(64);
  stream_->CopyFrom(out.data(), Buffer(), 64);
  EXPECT_EQ(stream_->AdvancePosition(64), STATUS_SUCCESS);
  EXPECT_TRUE(pipe_.writes.empty());
  EXPECT_TRUE(pipe_.reads.empty());
  EXPECT_TRUE(pipe_.adjusted.empty());
}

// The 100 bytes the caller reads are 25 pipe frames of 4 bytes. The 50 two-byte stream frames are
// not what the pipe is asked for, so it never fills more than the 100 bytes the caller holds.
TEST_F(UsbStreamTest, CaptureCopiesNeverAskThePipeForMoreThanTheCallerHolds) {
  Make(USB_STREAM_CAPTURE);
  pipe_.shadow = true;
  OpenAndStart(1);  // mono stream frames of 2 bytes over a pipe of 4-byte frames
  // AllocateBuffer sets the 4096-byte size that the bounds check below uses.
  ASSERT_EQ(stream_->AllocateBuffer(4096, nullptr), STATUS_SUCCESS);
  std::vector<UCHAR> out(100);
  stream_->CopyFrom(out.data(), Buffer() + 40, 100);
  ASSERT_EQ(pipe_.reads.size(), 1u);
  EXPECT_EQ(pipe_.reads[0].frames, 25u);
  EXPECT_EQ(pipe_.shadowCopies, 1) << "with a shadow buffer and ring the processed copy comes along";
  // Starting 99 bytes from the end, a 100-byte read crosses the buffer's end by one byte.
  stream_->CopyFrom(out.data(), Buffer() + 4096 - 99, 100);
  EXPECT_EQ(pipe_.reads.size(), 1u) << "a source past the buffer is refused";

  PVOID p = nullptr;
  // The shadow interface is offered only while the pipe has a shadow ring. GetShadowBuffer fails
  // on a null out pointer, and the reference taken by QueryInterface is released.
  ASSERT_EQ(stream_->QueryInterface(IID_IStreamShadowBuffer, &p), STATUS_SUCCESS);
  auto* shadow = static_cast<IStreamShadowBuffer*>(p);
  PVOID buffer = nullptr;
  EXPECT_EQ(shadow->GetShadowBuffer(&buffer), STATUS_SUCCESS);
  EXPECT_NE(buffer, nullptr);
  EXPECT_EQ(shadow->GetShadowBuffer(nullptr), STATUS_UNSUCCESSFUL);
  shadow->Release();
  pipe_.shadow = false;
  EXPECT_EQ(stream_->QueryInterface(IID_IStreamShadowBuffer, &p), STATUS_INVALID_PARAMETER);
}

// Each case runs CheckPipeFormat on a format with cbSize 22, then compares the whole structure.
// Refused formats and formats accepted as they are stay unchanged. A corrected one is rewritten to
// a stereo PcmFormat at 48 kHz, or 96 kHz for the R584 render rule, with cbSize 0. Correction
// needs allowCorrection: 6 channels at 96 kHz fails without it and becomes stereo 48 kHz with it.
TEST(SharedPipeOperations, TheFormatTableAcceptsCorrectsOrRefuses) {
  struct Case {
    PipeFormatRuleId rule;
    WAVEFORMATEX format;
    BOOLEAN allowCorrection;
    NTSTATUS status;
    WAVEFORMATEX after;
  };
  WAVEFORMATEX corrected48 = ktest::PcmFormat{.channels = 2, .rate = 48000};
  WAVEFORMATEX corrected96 = ktest::PcmFormat{.channels = 2, .rate = 96000};
  const Case cases[] = {
      {PipeFormatMultichannel16, ktest::PcmFormat{.channels = 6, .rate = 44100}, FALSE, STATUS_SUCCESS, ktest::PcmFormat{.channels = 6, .rate = 44100}},
      {PipeFormatMultichannel16, ktest::PcmFormat{.channels = 6, .rate = 96000}, FALSE, STATUS_UNSUCCESSFUL, ktest::PcmFormat{.channels = 6, .rate = 96000}},
      {PipeFormatMultichannel16, ktest::PcmFormat{.channels = 6, .rate = 96000}, TRUE, STATUS_SUCCESS, corrected48},
      {PipeFormatStereo9112, ktest::PcmFormat{.channels = 2, .rate = 32000}, FALSE, STATUS_UNSUCCESSFUL, ktest::PcmFormat{.channels = 2, .rate = 32000}},
      {PipeFormatStereo9112, ktest::PcmFormat{.channels = 2, .rate = 32000}, TRUE, STATUS_SUCCESS, corrected48},
      {PipeFormatStereo9112, ktest::PcmFormat{.channels = 2, .rate = 8000}, FALSE, STATUS_SUCCESS, ktest::PcmFormat{.channels = 2, .rate = 8000}},
      {PipeFormatStereo16, ktest::PcmFormat{.channels = 1, .rate = 48000}, TRUE, STATUS_SUCCESS, corrected48},
      {PipeFormatCapture9145, ktest::PcmFormat{.channels = 2, .rate = 22050}, FALSE, STATUS_SUCCESS, ktest::PcmFormat{.channels = 2, .rate = 22050}},
      {PipeFormatRenderR584, ktest::PcmFormat{.channels = 8, .rate = 192000, .bits = 24}, FALSE, STATUS_SUCCESS, ktest::PcmFormat{.channels = 8, .rate = 192000, .bits = 24}},
      {PipeFormatRenderR584, ktest::PcmFormat{.channels = 8, .rate = 192000, .bits = 32}, TRUE, STATUS_SUCCESS, corrected96},
      {PipeFormatCaptureR584, ktest::PcmFormat{.channels = 2, .rate = 96000, .bits = 32}, FALSE, STATUS_SUCCESS, ktest::PcmFormat{.channels = 2, .rate = 96000, .bits = 32}},
      {PipeFormatCaptureR584, ktest::PcmFormat{.channels = 2, .rate = 96000, .bits = 24}, FALSE, STATUS_UNSUCCESSFUL, ktest::PcmFormat{.channels = 2, .rate = 96000, .bits = 24}},
  };
  for (const Case& c : cases) {
    WAVEFORMATEX f = c.format;
    f.cbSize = 22;
    WAVEFORMATEX after = c.after;
    // The expected cbSize is 0 only for a successful check whose expected format differs from the
    // input; every other case keeps 22.
    after.cbSize = NT_SUCCESS(c.status) && std::memcmp(&c.format, &c.after, sizeof f) != 0 ? 0 : 22;
    EXPECT_EQ(CheckPipeFormat(c.rule, &f, c.allowCorrection), c.status) << c.rule << " " << c.format.nSamplesPerSec;
    EXPECT_EQ(std::memcmp(&f, &after, sizeof f), 0) << c.rule << " " << c.format.nSamplesPerSec;
  }
}

// Runs on the pipe rig's simulated bus, where StartPipes builds a model from ModelOptions and
// OpenStream goes through the adapter.
class SharedPipeOperationsOnTheBus : public pipetest::PipeTest {};

// The model here has only a capture function. A capture open returns the adapter's own capture
// stream, while a second-render open fails and sets the out pointer to null. A request whose first
// field is 1 also fails. The capture stream is closed before the corrected open, which writes the
// 48 kHz rate back into the caller's format.
TEST_F(SharedPipeOperationsOnTheBus, OpenStreamRoutesByRequestAndRefusesWhatTheFamilyLacks) {
  pipetest::ModelOptions options;
  options.render = false;
  options.functionWord0 = FUNCTION_FLAG_CAPTURE;
  ASSERT_EQ(StartPipes(options), STATUS_SUCCESS);
  IUsbStream* stream = nullptr;
  EXPECT_EQ(OpenStream(USB_STREAM_CAPTURE, ktest::PcmFormat{.channels = 2, .rate = 48000}, &stream), STATUS_SUCCESS);
  EXPECT_EQ(stream, static_cast<IUsbStream*>(Stream(USB_STREAM_CAPTURE)));
  EXPECT_EQ(OpenStream(USB_STREAM_SECOND_RENDER, ktest::PcmFormat{.channels = 2, .rate = 48000}, &stream), STATUS_UNSUCCESSFUL)
      << "no second render stream on a capture-only device";
  EXPECT_EQ(stream, nullptr);
  WAVEFORMATEX f = ktest::PcmFormat{.channels = 2, .rate = 48000};
  UsbStreamRequest request = {1, FALSE, FALSE, nullptr, &f};
  EXPECT_EQ(static_cast<IAdapterCommonUsb*>(pipes_)->OpenStream(&request, &stream), STATUS_UNSUCCESSFUL)
      << "function B";
  // A capture request may be corrected: the capture flag allows it.
  WAVEFORMATEX odd = ktest::PcmFormat{.channels = 2, .rate = 32000};
  Stream(USB_STREAM_CAPTURE)->Close();
  request = {0, TRUE, FALSE, nullptr, &odd};
  EXPECT_EQ(static_cast<IAdapterCommonUsb*>(pipes_)->OpenStream(&request, &stream), STATUS_SUCCESS);
  EXPECT_EQ(odd.nSamplesPerSec, 48000u);
}

}  // namespace
