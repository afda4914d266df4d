// The analog render stream over the wave miniport and its real effects
// engine: buffer sizes and fills, format changes, the engine's pull through
// the cyclic buffer, interpolated positions on the stepped clock, channel
// levels with their fan-out, gains and limits, digital rights counted across
// streams, the engine started by the first stream and stopped by the last,
// and the 3D and reverb properties passed on to the voice.
#include <gtest/gtest.h>
#include <ksim/clock.h>

#include <cstring>
#include <vector>

#include "driver/core/analog_render_stream.h"
#include "driver/core/level_conversions.h"
#include "driver/core/topology_filter_tables.h"
#include "driver/core/wave_filter_tables.h"
#include "driver/engine/fx_voice.h"
#include "driver/engine/wdm_driver_context.h"
#include "tests/driver/core/wave_miniport_fixture.h"
#include "tests/support/pcm_format.h"

namespace {

using namespace wavetest;
using ktest::microseconds;

// Property set identifiers used as opaque keys. Request routes a request to the 3D buffer or
// listener handler by comparing against the first two. The reverb set goes to the basic-support or
// other-property handler, and the last is the set expected inside a basic-support answer.
DEFINE_GUID(kDs3dBufferSet, 0x6D047B41, 0x7AF9, 0x11D0, 0x92, 0x94, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00);
DEFINE_GUID(kDs3dListenerSet, 0x6D047B40, 0x7AF9, 0x11D0, 0x92, 0x94, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00);
DEFINE_GUID(kReverbSet, 0x24A4A6C0, 0x900D, 0x11D1, 0xB9, 0xD1, 0xD9, 0xD0, 0x9B, 0xDE, 0x7E, 0x20);
DEFINE_GUID(kBoolTypeSet, 0x45FFAAA0, 0x6E1B, 0x11D0, 0xBC, 0xF2, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00);

// A KSDATAFORMAT_WAVEFORMATEX block for the render pin.
struct PinFormat {
  // Fills the header so NewStream sees a PCM WAVEFORMATEX data format. Only the plain WAVEFORMATEX
  // is copied into the block, so any extension behind w, counted by its cbSize, is not carried to
  // the pin.
  explicit PinFormat(const WAVEFORMATEX& w) {
    block.DataFormat.FormatSize = sizeof(KSDATAFORMAT) + sizeof(WAVEFORMATEX);  // 82: no padding
    block.DataFormat.MajorFormat = KSDATAFORMAT_TYPE_AUDIO;
    block.DataFormat.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
    block.DataFormat.Specifier = KSDATAFORMAT_SPECIFIER_WAVEFORMATEX;
    block.WaveFormatEx = w;
  }
  // Hands out the header's address; the WAVEFORMATEX follows it in the same block, which is how a
  // reader of a KSDATAFORMAT reaches the format.
  PKSDATAFORMAT Get() { return &block.DataFormat; }
  // Value-initialised, so the header fields the constructor leaves alone, such as Flags,
  // SampleSize and Reserved, start at zero.
  KSDATAFORMAT_WAVEFORMATEX block = {};
};

// The render host as the engine's output object sees it: accepts every
// format (or refuses while `refuse` is set) and counts opens and closes.
class CountingRenderHost final : public IRenderTarget, public IPullTarget, public IRenderBuffer, public IStreamControl {
 public:
  // Serves three of the four interfaces it derives from, with IUnknown answered by the
  // IRenderTarget base. The stream-control face is only handed out through AttachSource. Any other
  // IID clears the out pointer and fails without taking a reference.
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
    // Each successful query adds one reference, which its caller must release so refs is back at 1
    // by TearDown.
    AddRef();
    return STATUS_SUCCESS;
  }
  // A plain counter with no deletion at zero: host_ lives inside the fixture, and the count only
  // lets TearDown check that every reference taken was released.
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
  STDMETHODIMP_(ULONG) Release() override { return --refs; }
  // The format call the engine makes when it opens its output. It counts an open unless refuse is
  // set, which lets a test make engine start-up fail.
  STDMETHODIMP_(NTSTATUS) SetFormat(const WAVEFORMATEX*) override {
    if (refuse) return STATUS_UNSUCCESSFUL;
    ++opens;
    return STATUS_SUCCESS;
  }
  // Counted so a test can see the engine close its output when the last stream leaves.
  STDMETHODIMP_(NTSTATUS) Close() override {
    ++closes;
    return STATUS_SUCCESS;
  }
  // A non-null source gets this object's stream-control face as its sink. A null source detaches
  // the sink of the one attached before. The pointer is stored without a reference, so the host
  // does not keep its source alive.
  STDMETHODIMP_(NTSTATUS) AttachSource(REFIID, IStreamSource* s) override {
    if (s != nullptr) s->AttachSink(static_cast<IStreamControl*>(this));
    else if (source != nullptr) source->AttachSink(nullptr);
    source = s;
    return STATUS_SUCCESS;
  }
  // These calls accept everything and report success, so the engine's use of them never fails
  // here; the write position is always reported as offset 0.
  STDMETHODIMP_(NTSTATUS) Notify(ULONG, ULONG_PTR) override { return STATUS_SUCCESS; }
  STDMETHODIMP_(NTSTATUS) SetPullSource(IPullSource*) override { return STATUS_SUCCESS; }
  STDMETHODIMP_(NTSTATUS) GetBuffer(PVOID*, PULONG, PWAVEFORMATEX) override { return STATUS_SUCCESS; }
  STDMETHODIMP_(NTSTATUS) GetWritePosition(PULONG offset) override {
    *offset = 0;
    return STATUS_SUCCESS;
  }
  STDMETHODIMP_(NTSTATUS) Play() override { return STATUS_SUCCESS; }
  STDMETHODIMP_(NTSTATUS) SetLead(ULONG) override { return STATUS_SUCCESS; }

  // Starts at 1 for the fixture's own hold on host_; TearDown expects exactly this value back once
  // every stream has closed.
  ULONG refs = 1;
  int opens = 0, closes = 0;
  // Set by a test to make SetFormat fail, so the engine cannot open its output.
  bool refuse = false;
  // The source last attached, kept so a later detach with a null source can clear that source's
  // sink.
  IStreamSource* source = nullptr;
};

// Global because CreateCountingHost has the fixed creator signature with no room for the fixture.
// SetUp points it at host_ and TearDown clears it.
CountingRenderHost* g_Host = nullptr;

// Installed as the render effects host creator: every call hands back the same host with one more
// reference, which the caller gives back. The miniport and parameter block are not used.
NTSTATUS CreateCountingHost(CWaveMiniport*, IParameterBlock*, PRENDERHOST* host) {
  g_Host->AddRef();
  *host = g_Host;
  return STATUS_SUCCESS;
}

class AnalogRenderStreamTest : public WaveMiniportTest {
 protected:
  // After the base setup, puts the real analog render stream creator and the counting host creator
  // into the global component table. Every stream a test opens is then a CAnalogRenderStream whose
  // engine reaches host_.
  void SetUp() override {
    WaveMiniportTest::SetUp();
    g_Host = &host_;
    g_WaveMiniportComponents.CreateAnalogRenderStream = CreateAnalogRenderStream;
    g_WaveMiniportComponents.CreateRenderEffectsHost = CreateCountingHost;
  }
  void TearDown() override {
    // Streams still open are closed before the base teardown, so their references are back before
    // refs is checked. Close resets each record, so streams a test already closed with CloseAt are
    // skipped.
    for (Opened& o : opened_) Close(o);
    opened_.clear();
    WaveMiniportTest::TearDown();
    EXPECT_EQ(host_.refs, 1u) << "every reference on the render host was given back";
    g_Host = nullptr;
    // Puts the performance counter back to 10 MHz, since one test switches it to an odd frequency
    // and later tests must start from the same clock.
    ksim::SetPerformanceFrequency(10'000'000);
  }

  // A render device with a digital output, so the digital switch exists.
  void BuildRenderDevice() {
    // One render function whose features include a digital output; if Build fails the test stops
    // here.
    FakeFunction f;
    f.Words[0] = FUNCTION_FLAG_RENDER;
    f.Features = {FEATURE_DIGITAL_OUT};
    ASSERT_EQ(Build(f), STATUS_SUCCESS);
  }

  // The three objects NewStream hands back for one stream, each holding a reference that Close
  // gives back.
  struct Opened {
    PMINIPORTWAVECYCLICSTREAM stream = nullptr;
    PDMACHANNEL dma = nullptr;
    PSERVICEGROUP group = nullptr;
  };
  // Releases the service group, then the DMA channel, then the stream, skipping null pointers. The
  // record is then reset, so closing the same record twice does nothing.
  static void Close(Opened& o) {
    if (o.group != nullptr) o.group->Release();
    if (o.dma != nullptr) o.dma->Release();
    if (o.stream != nullptr) o.stream->Release();
    o = {};
  }
  // The cast holds because SetUp installs CreateAnalogRenderStream as the creator of every stream
  // opened here.
  static CAnalogRenderStream* Of(const Opened& o) { return static_cast<CAnalogRenderStream*>(o.stream); }

  // A stream of the analog render pin, closed by the fixture unless the test closes it first.
  NTSTATUS OpenPin(const WAVEFORMATEX& w, CAnalogRenderStream** stream, size_t* index = nullptr) {
    // Opens through the port-facing IMiniportWaveCyclic::NewStream on the analog render pin id as
    // a render stream, with Capture FALSE, collecting the DMA channel and service group into the
    // record.
    PinFormat format(w);
    Opened o;
    NTSTATUS status = static_cast<IMiniportWaveCyclic*>(miniport_)->NewStream(
        &o.stream, nullptr, NonPagedPool, miniport_->WavePinId(WavePinRender), FALSE, format.Get(), &o.dma, &o.group);
    // A failed open records nothing, so TearDown has nothing to close for it.
    if (!NT_SUCCESS(status)) return status;
    // Recorded before the stream is handed back, so TearDown closes it. The index stays valid
    // because records are only cleared in place until TearDown.
    opened_.push_back(o);
    if (index != nullptr) *index = opened_.size() - 1;
    *stream = Of(o);
    return status;
  }
  // A stream without a pin, of a kind the sharing objects or the monitor ask for.
  NTSTATUS OpenInternal(const WAVEFORMATEX& w, ULONG kind, CAnalogRenderStream** stream, size_t* index = nullptr) {
    // Same bookkeeping as OpenPin, but the stream is created directly by the miniport for the
    // given kind, with no pin or data format block.
    Opened o;
    // The creator's record may carry the extensible part behind the header.
    NTSTATUS status = miniport_->NewInternalStream(&o.stream, &o.dma, &o.group, const_cast<PWAVEFORMATEX>(&w), FALSE,
                                                   kind);
    // A refused kind or format records nothing.
    if (!NT_SUCCESS(status)) return status;
    opened_.push_back(o);
    if (index != nullptr) *index = opened_.size() - 1;
    *stream = Of(o);
    return status;
  }
  // Closes one stream early but keeps its slot, so indexes handed out earlier still name the right
  // records.
  void CloseAt(size_t index) { Close(opened_[index]); }

  // The engine context behind the miniport's engine interface, read for its Initialized flag.
  CWdmDriverContext* Engine() { return CWdmDriverContext::FromInterface(miniport_->Engine()); }
  // Null until the stream has made its voice. In the tests that happens at RUN, on a frequency
  // write, on a 3D buffer property or on non-zero voice flags.
  static CFxVoice* VoiceOf(CAnalogRenderStream* s) {
    return s->Voice() != nullptr ? CFxVoice::FromInterface(s->Voice()) : nullptr;
  }
  // Writes i*7+3 into each byte. Since 7 is odd the pattern repeats only every 256 bytes, so a
  // read from a wrong offset or a missed wrap shows up as a mismatch.
  static void FillCounter(CAnalogRenderStream* s) {
    auto* data = static_cast<PUCHAR>(s->SystemAddress());
    for (ULONG i = 0; i < s->AllocatedBufferSize(); ++i) data[i] = static_cast<UCHAR>(i * 7 + 3);
  }

  // Declared before opened_, so it outlives the records; TearDown still closes all streams first
  // so their engine lets go of it.
  CountingRenderHost host_;
  std::vector<Opened> opened_;
};

// ---- Buffers -------------------------------------------------------------------------------------

TEST_F(AnalogRenderStreamTest, BufferHoldsFiftyMillisecondsAboveFortyEightKilohertzElse1168Frames) {
  // Each case goes through AnalogRenderBufferBytes: above 48 kHz the buffer holds 50 ms, at or
  // below it 1168 frames. For example, 96000 Hz stereo 16-bit is 4800 frames of 4 bytes, 19200.
  // 48000 Hz 6-channel 24-bit is 1168 frames of 18 bytes, 21024. 88200 Hz 6-channel 16-bit is 4410
  // frames of 12 bytes, 52920.
  struct Case {
    ULONG rate;
    USHORT channels, bits;
    ULONG bytes;
  } cases[] = {
      {96000, 2, 16, 19200},  // 50 ms
      {48000, 2, 16, 4672},   // 1168 frames
      {44100, 2, 16, 4672},   {8000, 1, 8, 1168},   {192000, 2, 16, 38400},
      {48000, 6, 24, 21024},  {88200, 6, 16, 52920},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AnalogRenderBufferBytes(ktest::PcmFormat{.channels = c.channels, .rate = c.rate, .bits = c.bits}), c.bytes) << c.rate << " " << c.channels;
  }
  BuildRenderDevice();
  CAnalogRenderStream* s = nullptr;
  // A stream opened with the first case's format allocates exactly the computed 19200 bytes and
  // reports it as its size.
  ASSERT_EQ(OpenInternal(ktest::PcmFormat{.channels = 2, .rate = 96000, .bits = 16}, KindCaptureMonitor, &s), STATUS_SUCCESS);
  EXPECT_EQ(s->AllocatedBufferSize(), 19200u);
  EXPECT_EQ(s->BufferSize(), 19200u);
  // The reported size follows SetBufferSize, while MaximumBufferSize stays at 65536.
  s->SetBufferSize(8000);
  EXPECT_EQ(s->BufferSize(), 8000u) << "a size PortCls asks for wins";
  EXPECT_EQ(s->MaximumBufferSize(), 65536u);
}

TEST_F(AnalogRenderStreamTest, BuffersStartSilentAndTheAsioChannelCarriesItsHeader) {
  BuildRenderDevice();
  CAnalogRenderStream* eight = nullptr;
  // 48 kHz stereo 8-bit is 1168 frames of 2 bytes, 2336 bytes, every one filled with unsigned
  // 8-bit silence.
  ASSERT_EQ(OpenInternal(ktest::PcmFormat{.channels = 2, .rate = 48000, .bits = 8}, KindCaptureMonitor, &eight), STATUS_SUCCESS);
  ASSERT_EQ(eight->AllocatedBufferSize(), 2336u);
  const auto* data = static_cast<const UCHAR*>(eight->SystemAddress());
  EXPECT_EQ(std::vector<UCHAR>(data, data + 2336), std::vector<UCHAR>(2336, 0x80)) << "8-bit silence is 0x80";

  CAnalogRenderStream* asio = nullptr;
  // The ASIO kind keeps two ULONGs right before its data: the buffer length in bytes, 4672 here,
  // and the engine's read offset in bytes.
  ASSERT_EQ(OpenInternal(ktest::PcmFormat{.channels = 2, .rate = 48000, .bits = 16}, KindAsioChannel, &asio), STATUS_SUCCESS);
  const auto* header = static_cast<const ULONG*>(asio->SystemAddress()) - 2;
  EXPECT_EQ(header[0], 4672u) << "length word";
  EXPECT_EQ(header[1], 0u) << "read offset word";
  std::vector<UCHAR> out(4 * 100);
  // 100 frames of 4 bytes move the offset word to 400. A fresh 16-bit buffer holds zero silence,
  // so the pulled bytes are all zero.
  asio->Read(out.data(), 100, 0);
  EXPECT_EQ(header[1], 400u) << "the header follows the engine's reads";
  EXPECT_EQ(out, std::vector<UCHAR>(400, 0));
  // The stream goes down through PAUSE before STOP; STOP resets both the header word and
  // ReadOffset.
  asio->SetState(KSSTATE_PAUSE);
  asio->SetState(KSSTATE_STOP);
  EXPECT_EQ(header[1], 0u) << "STOP rewinds the header too";
  EXPECT_EQ(asio->ReadOffset(), 0u);
}

TEST_F(AnalogRenderStreamTest, SharedDmaKindsKeepTheirDataInASharedRingWithAFramePosition) {
  BuildRenderDevice();
  // Both sharing kinds open without a data buffer; the size comes later through AllocateBuffer,
  // here 2048 frames of 4 bytes, 8192.
  for (ULONG kind : {KindSharedDma, KindSharedDmaDevice}) {
    CAnalogRenderStream* s = nullptr;
    ASSERT_EQ(OpenInternal(ktest::PcmFormat{.channels = 2, .rate = 48000, .bits = 16}, kind, &s), STATUS_SUCCESS);
    EXPECT_EQ(s->SystemAddress(), nullptr) << "no buffer until the sharing object asks for one";
    ASSERT_EQ(s->AllocateBuffer(2048 * 4, nullptr), STATUS_SUCCESS);
    PSHAREDRING ring = nullptr;
    // The ring is reached through NonDelegatingQueryInterface and shows the same data address and
    // size. The reference it adds is released at the end of each pass.
    ASSERT_EQ(s->NonDelegatingQueryInterface(IID_ISharedRing, reinterpret_cast<PVOID*>(&ring)), STATUS_SUCCESS);
    EXPECT_EQ(ring->GetData(), s->SystemAddress());
    EXPECT_EQ(ring->GetSize(), 2048u * 4);
    const auto* header = static_cast<const ULONG*>(s->SystemAddress()) - 2;
    std::vector<UCHAR> out(4 * 100);
    s->Read(out.data(), 100, 0);
    // Unlike the ASIO kind, the second header word counts frames: reading 100 frames leaves 100,
    // not 400.
    EXPECT_EQ(header[1], 100u) << "position in frames";
    s->SetState(KSSTATE_PAUSE);
    s->SetState(KSSTATE_STOP);
    EXPECT_EQ(header[1], 0u);
    ring->Release();
  }
}

TEST_F(AnalogRenderStreamTest, BuffersTakeAnySizeButNone) {
  BuildRenderDevice();
  CAnalogRenderStream* s = nullptr;
  // 50 ms of 192 kHz 8-channel 32-bit: 307200 bytes.
  ASSERT_EQ(OpenInternal(ktest::PcmFormat{.channels = 8, .rate = 192000, .bits = 32}, KindCaptureMonitor, &s), STATUS_SUCCESS);
  // Each OpenInternal overwrites s but records its stream, so all three opened here are closed at
  // TearDown.
  EXPECT_EQ(s->AllocatedBufferSize(), 307200u);
  ASSERT_EQ(OpenInternal(ktest::PcmFormat{.channels = 8, .rate = 96000, .bits = 24}, KindCaptureMonitor, &s), STATUS_SUCCESS);
  // 96 kHz 8-channel 24-bit is 4800 frames of 24 bytes, 115200.
  EXPECT_EQ(s->AllocatedBufferSize(), 115200u);
  ASSERT_EQ(OpenInternal(ktest::PcmFormat{.channels = 2, .rate = 48000, .bits = 16}, KindCaptureMonitor, &s), STATUS_SUCCESS);
  PVOID before = s->SystemAddress();
  // Zero bytes fail with STATUS_INSUFFICIENT_RESOURCES and leave the earlier 4672-byte allocation
  // in place.
  EXPECT_EQ(s->AllocateBuffer(0, nullptr), STATUS_INSUFFICIENT_RESOURCES);
  EXPECT_EQ(s->SystemAddress(), before) << "a refused size keeps the old buffer";
  EXPECT_EQ(s->AllocatedBufferSize(), 4672u);
  // An odd size above the reported maximum is accepted as given, with no rounding to whole frames.
  EXPECT_EQ(s->AllocateBuffer(153601, nullptr), STATUS_SUCCESS);
  EXPECT_EQ(s->AllocatedBufferSize(), 153601u);
  EXPECT_EQ(s->MaximumBufferSize(), 65536u) << "the reported maximum stays as PortCls knows it";
}

TEST_F(AnalogRenderStreamTest, SilenceAndCopyToTouchOnlyRangesInsideTheBuffer) {
  BuildRenderDevice();
  CAnalogRenderStream* s = nullptr;
  // A 2336-byte buffer of 0x80 silence. The source is 16 bytes longer than the buffer, so no copy
  // below reads past its end.
  ASSERT_EQ(OpenInternal(ktest::PcmFormat{.channels = 2, .rate = 48000, .bits = 8}, KindCaptureMonitor, &s), STATUS_SUCCESS);
  auto* data = static_cast<PUCHAR>(s->SystemAddress());
  const ULONG size = s->AllocatedBufferSize();
  std::vector<UCHAR> source(size + 16, 0x11);
  // Ends exactly at the last byte, the longest copy allowed from that address.
  s->CopyTo(data + size - 8, source.data(), 8);
  EXPECT_EQ(data[size - 1], 0x11) << "a range ending at the buffer's end is copied";
  // Each of the next four calls breaks one rule: it runs one byte past the end, starts one byte
  // before the start, has a null source, or is one byte longer than the buffer. None of them
  // writes anything.
  s->CopyTo(data + size - 8, source.data(), 9);
  s->CopyTo(data - 1, source.data(), 4);
  s->CopyTo(data, nullptr, 4);
  s->CopyTo(data, source.data(), size + 1);
  EXPECT_EQ(data[0], 0x80) << "ranges reaching outside are not copied";
  // Bytes 0 to 15 become 0x11, then 8 to 23 are silenced, leaving 0 to 7 at 0x11 and 8 to 23 at
  // 0x80.
  s->CopyTo(data, source.data(), 16);
  s->Silence(data + 8, 16);
  EXPECT_EQ(data[7], 0x11);
  EXPECT_EQ(data[8], 0x80);
  EXPECT_EQ(data[23], 0x80);
  s->Silence(data + 4, size);  // one byte too far
  EXPECT_EQ(data[4], 0x11) << "a range reaching outside is not silenced";
  s->CopyFrom(data, source.data(), 4);
  EXPECT_EQ(data[0], 0x11) << "CopyFrom does nothing";
}

// ---- Formats -------------------------------------------------------------------------------------

TEST_F(AnalogRenderStreamTest, SameFormatChangesNothingEvenWithAVoiceAndRunRefusesAnyChange) {
  BuildRenderDevice();
  CAnalogRenderStream* s = nullptr;
  ASSERT_EQ(OpenPin(ktest::PcmFormat{.channels = 2, .rate = 48000, .bits = 16}, &s), STATUS_SUCCESS);
  // RUN makes the voice. After that any SetFormat is refused, even one identical to the current
  // format.
  ASSERT_EQ(s->SetState(KSSTATE_RUN), STATUS_SUCCESS);
  ASSERT_NE(s->Voice(), nullptr);
  PinFormat same(ktest::PcmFormat{.channels = 2, .rate = 48000, .bits = 16});
  EXPECT_EQ(s->SetFormat(same.Get()), STATUS_UNSUCCESSFUL) << "no format change while RUN";
  ASSERT_EQ(s->SetState(KSSTATE_PAUSE), STATUS_SUCCESS);
  // With the counter pattern in place, a same-format change must keep both the buffer address and
  // every byte.
  FillCounter(s);
  PVOID buffer = s->SystemAddress();
  std::vector<UCHAR> before(static_cast<PUCHAR>(buffer), static_cast<PUCHAR>(buffer) + s->AllocatedBufferSize());
  EXPECT_EQ(s->SetFormat(same.Get()), STATUS_SUCCESS);
  EXPECT_EQ(s->SystemAddress(), buffer) << "the same format keeps the buffer";
  EXPECT_EQ(std::vector<UCHAR>(static_cast<PUCHAR>(buffer), static_cast<PUCHAR>(buffer) + before.size()), before)
      << "and its content";

  // A frame size that does not match the channels and width is refused
  // before the voice hears of it.
  WAVEFORMATEX odd = ktest::PcmFormat{.channels = 2, .rate = 44100, .bits = 16};
  // Two channels of 16 bits need a 4-byte block. With 3 the format fails validation, and neither
  // the stream's format nor the voice's rate leaves 48000.
  odd.nBlockAlign = 3;
  PinFormat oddFormat(odd);
  EXPECT_EQ(s->SetFormat(oddFormat.Get()), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(VoiceOf(s)->Format.Format.SamplesPerSec, 48000u);
  EXPECT_EQ(s->Format().nSamplesPerSec, 48000u);

  // 44100 Hz stereo 16-bit is again 1168 frames, 4672 bytes, so the size stays while the content
  // is reset to zero, the 16-bit silence.
  PinFormat other(ktest::PcmFormat{.channels = 2, .rate = 44100, .bits = 16});
  ASSERT_EQ(s->SetFormat(other.Get()), STATUS_SUCCESS);
  EXPECT_EQ(s->Format().nSamplesPerSec, 44100u);
  EXPECT_EQ(VoiceOf(s)->Format.Format.SamplesPerSec, 44100u) << "the voice plays the new format";
  const auto* data = static_cast<const UCHAR*>(s->SystemAddress());
  EXPECT_EQ(std::vector<UCHAR>(data, data + s->AllocatedBufferSize()), std::vector<UCHAR>(4672, 0))
      << "a new format starts from silence";
}

TEST_F(AnalogRenderStreamTest, AnExtensibleFormatReachesTheVoiceWhole) {
  BuildRenderDevice();
  WAVEFORMATEXTENSIBLE x = {};
  x.Format = ktest::PcmFormat{.channels = 6, .rate = 48000, .bits = 16};
  x.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
  // 22 bytes are the extensible fields behind WAVEFORMATEX. x.Format is passed by reference, so
  // the mask and subformat sit behind the header in the same object for the stream to read.
  x.Format.cbSize = 22;
  x.Samples.wValidBitsPerSample = 16;
  x.dwChannelMask = 0x60F;  // 5.1 with side speakers
  x.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
  CAnalogRenderStream* s = nullptr;
  ASSERT_EQ(OpenInternal(x.Format, KindCaptureMonitor, &s), STATUS_SUCCESS);
  ASSERT_EQ(s->SetState(KSSTATE_RUN), STATUS_SUCCESS);
  ASSERT_NE(VoiceOf(s), nullptr);
  EXPECT_EQ(VoiceOf(s)->Format.ChannelMask, 0x60Fu) << "the voice places channels by the client's mask";
  // Back to PAUSE so the voice is stopped before the fixture closes the stream.
  s->SetState(KSSTATE_PAUSE);
}

TEST_F(AnalogRenderStreamTest, NotificationIntervalAndPositionNormalisation) {
  BuildRenderDevice();
  CAnalogRenderStream* s = nullptr;
  ASSERT_EQ(OpenPin(ktest::PcmFormat{.channels = 2, .rate = 48000, .bits = 16}, &s), STATUS_SUCCESS);
  ULONG frame = 0;
  // Outside virtual mode 10 ms comes back whatever is asked. frame gets the bytes of that
  // interval: 480 frames of 4 bytes, 1920.
  EXPECT_EQ(s->SetNotificationFreq(5, &frame), 10u) << "the asked interval is ignored";
  EXPECT_EQ(frame, 1920u) << "10 ms of 48 kHz stereo 16-bit";
  LONGLONG position = 4800 * 4;  // bytes of 100 ms
  // 19200 bytes are 4800 frames at 48 kHz, 100 ms, which is 1,000,000 units of 100 ns.
  EXPECT_EQ(s->NormalizePhysicalPosition(&position), STATUS_SUCCESS);
  EXPECT_EQ(position, 1'000'000) << "100 ms in 100 ns units";

  // The setting is made before the open, so only the stream opened after it runs in virtual mode.
  Setting(u"VirtModeAnalogRender", 1);
  CAnalogRenderStream* v = nullptr;
  ASSERT_EQ(OpenInternal(ktest::PcmFormat{.channels = 6, .rate = 44100, .bits = 16}, KindCaptureMonitor, &v), STATUS_SUCCESS);
  EXPECT_EQ(v->SetNotificationFreq(10, &frame), 2u) << "virtual mode notifies every 2 ms";
  // 2 ms at 44100 Hz is 88.2 frames, cut to 88. Six channels of 16 bits make 12-byte frames, so
  // 1056 bytes.
  EXPECT_EQ(frame, 88u * 12) << "88 whole frames of 2 ms";
}

// ---- The engine's pull and the positions ---------------------------------------------------------

TEST_F(AnalogRenderStreamTest, ReadsWrapAtTheBufferEndAsOftenAsThePullNeeds) {
  BuildRenderDevice();
  CAnalogRenderStream* s = nullptr;
  ASSERT_EQ(OpenInternal(ktest::PcmFormat{.channels = 2, .rate = 48000, .bits = 16}, KindCaptureMonitor, &s), STATUS_SUCCESS);
  FillCounter(s);
  const auto* data = static_cast<const UCHAR*>(s->SystemAddress());
  const ULONG size = s->AllocatedBufferSize();  // 1168 frames
  ULONG expectedOffset = 0;
  ULONG pulled = 0;
  // 1000 frames, then the 168 that end exactly at the buffer's end, then one
  // that wraps once, then one longer than the whole buffer.
  for (ULONG frames : {1000u, 168u, 300u, 3000u}) {
    std::vector<UCHAR> out(frames * 4);
    EXPECT_EQ(s->Read(out.data(), frames, 0), STATUS_SUCCESS);
    for (ULONG i = 0; i < out.size(); ++i) {
      // Every pulled byte must equal the counter byte at the same position modulo the buffer size.
      ASSERT_EQ(out[i], data[(expectedOffset + i) % size]) << frames << " frames, byte " << i;
    }
    expectedOffset = (expectedOffset + frames * 4) % size;
    pulled += frames * 4;
    EXPECT_EQ(s->ReadOffset(), expectedOffset) << frames;
    if (frames == 168) {
      EXPECT_EQ(s->ReadOffset(), 0u) << "a read ending at the buffer's end leaves offset 0";
    }
  }
  // BytesPulled keeps the unwrapped total of the four reads, 4000 + 672 + 1200 + 12000 = 17872.
  EXPECT_EQ(s->BytesPulled(), pulled);
  // Starts at 1 so a GetPosition that leaves it untouched cannot match the expected 3856.
  ULONG position = 1;
  EXPECT_EQ(s->GetPosition(&position), STATUS_SUCCESS);
  EXPECT_EQ(position, expectedOffset) << "outside virtual mode the position is the read offset";
}

TEST_F(AnalogRenderStreamTest, VirtualPositionsHoldForAMillisecondThenFollowTheClockInWholeFrames) {
  BuildRenderDevice();
  Setting(u"VirtModeAnalogRender", 1);
  // An odd counter frequency, so the conversion to 100 ns units is exercised.
  ksim::SetPerformanceFrequency(3'579'545);
  CAnalogRenderStream* s = nullptr;
  ASSERT_EQ(OpenPin(ktest::PcmFormat{.channels = 2, .rate = 48000, .bits = 16}, &s), STATUS_SUCCESS);
  const ULONG size = s->AllocatedBufferSize();  // 1168 frames
  ULONG position = 77;
  ASSERT_EQ(s->GetPosition(&position), STATUS_SUCCESS);
  // Before RUN there is no run start, so GetPosition falls back to the read offset, still 0.
  EXPECT_EQ(position, 0u) << "before RUN: the read offset";
  ASSERT_EQ(s->SetState(KSSTATE_RUN), STATUS_SUCCESS);
  // Every time below is measured from this RUN instant on the simulated clock.
  const ksim::Interval run = ksim::Now();

  // Times after RUN (µs) and the frames played since the first millisecond,
  // in whole frames of 0.1 ms steps: 48 kHz is 4.8 frames per step.
  struct Case {
    LONGLONG at;
    ULONG frames;
  } cases[] = {
      {0, 0}, {500, 0}, {950, 0},           // held at 0 for the first millisecond
      {1150, 4},                            // 0.1 ms: 4.8 frames, a whole 4
      {10050, 432},                         // 9 ms
      {30050, (29 * 48) % 1168},            // 29 ms: wrapped at the buffer's end
      {60050, (59 * 48) % 1168},            // wrapped twice
  };
  // Each case advances the simulated clock and reads the position, which must be whole 4-byte
  // frames below the buffer size. For example, 60050 µs is 590 steps after the held millisecond:
  // 2832 frames, which is 496 after two wraps of 1168, so 1984 bytes.
  for (const Case& c : cases) {
    ksim::AdvanceTo(run + microseconds(c.at));
    ASSERT_EQ(s->GetPosition(&position), STATUS_SUCCESS);
    EXPECT_EQ(position, c.frames * 4) << c.at << " us";
    EXPECT_EQ(position % 4, 0u);
    EXPECT_LT(position, size);
  }
  std::vector<UCHAR> out(400);
  // The read moves the read offset, yet the virtual position stays at 496 frames, 1984 bytes.
  s->Read(out.data(), 100, 0);
  ASSERT_EQ(s->GetPosition(&position), STATUS_SUCCESS);
  EXPECT_EQ(position, (59u * 48 % 1168) * 4) << "the engine's reads do not move the virtual position";

  // A new RUN after STOP holds the first millisecond again.
  ASSERT_EQ(s->SetState(KSSTATE_PAUSE), STATUS_SUCCESS);
  // STOP clears the run, so the next RUN takes a new start time and holds its first millisecond
  // again.
  ASSERT_EQ(s->SetState(KSSTATE_STOP), STATUS_SUCCESS);
  ASSERT_EQ(s->SetState(KSSTATE_RUN), STATUS_SUCCESS);
  const ksim::Interval again = ksim::Now();
  ksim::AdvanceTo(again + microseconds(600));
  ASSERT_EQ(s->GetPosition(&position), STATUS_SUCCESS);
  EXPECT_EQ(position, 0u);
  ksim::AdvanceTo(again + microseconds(5050));
  ASSERT_EQ(s->GetPosition(&position), STATUS_SUCCESS);
  // 5050 µs is 40 steps of 0.1 ms after the held millisecond: 192 frames, 768 bytes.
  EXPECT_EQ(position, 4u * 48 * 4) << "4 ms after the held millisecond";
  s->SetState(KSSTATE_PAUSE);
}

TEST_F(AnalogRenderStreamTest, APositionDeltaFromTheRegistryShiftsTheVirtualPosition) {
  BuildRenderDevice();
  Setting(u"VirtModeAnalogRender", 1);
  // The registry word holds -3 as its unsigned bit pattern. Here the hold lasts three
  // milliseconds, so at 8050 µs, 5050 µs past the hold, 50 steps give 240 frames, 960 bytes.
  Setting(u"VirtModePosDeltaRend", static_cast<ULONG>(-3));
  CAnalogRenderStream* s = nullptr;
  ASSERT_EQ(OpenPin(ktest::PcmFormat{.channels = 2, .rate = 48000, .bits = 16}, &s), STATUS_SUCCESS);
  ASSERT_EQ(s->SetState(KSSTATE_RUN), STATUS_SUCCESS);
  const ksim::Interval run = ksim::Now();
  ULONG position = 0;
  ksim::AdvanceTo(run + microseconds(2950));
  s->GetPosition(&position);
  EXPECT_EQ(position, 0u) << "held for three milliseconds";
  ksim::AdvanceTo(run + microseconds(8050));
  s->GetPosition(&position);
  EXPECT_EQ(position, 5u * 48 * 4);
  s->SetState(KSSTATE_PAUSE);
}

// ---- Levels --------------------------------------------------------------------------------------

TEST_F(AnalogRenderStreamTest, WritesToChannelsZeroAndOneFanOutOverTheOtherChannels) {
  BuildRenderDevice();
  // Starts each read from 12345, so a read that writes nothing shows up as a mismatch.
  auto read = [](CAnalogRenderStream* s, LONG channel) {
    LONG level = 12345;
    EXPECT_EQ(s->SetChannelVolume(STREAM_VERB_READ, channel, &level, 0), STATUS_SUCCESS) << channel;
    return level;
  };
  const LONG front = Db(-6), right = Db(-3), lone = Db(-20);
  struct Case {
    USHORT channels;
    std::vector<LONG> expected;  // volumes after writing 0, 1 and then 3
  } cases[] = {
      {2, {front, right}},
      {4, {front, right, front, right}},
      {6, {front, right, right, right, front, right}},  // channel 3's own write is overwritten
      {8, {front, right, right, right, front, right, front, right}},
  };
  // Traced for 6 channels: 0 and 1 take their writes, 4 and 5 copy them, and 2 and 3 both end at
  // right (-3 dB). For 8 channels, 6 and 7 copy 0 and 1 as well.
  for (const Case& c : cases) {
    CAnalogRenderStream* s = nullptr;
    ASSERT_EQ(OpenInternal(ktest::PcmFormat{.channels = c.channels, .rate = 48000, .bits = 16}, KindCaptureMonitor, &s), STATUS_SUCCESS);
    LONG level = front;
    ASSERT_EQ(s->SetChannelVolume(STREAM_VERB_WRITE, 0, &level, 0x10000), STATUS_SUCCESS);
    level = right;
    ASSERT_EQ(s->SetChannelVolume(STREAM_VERB_WRITE, 1, &level, 0x10000), STATUS_SUCCESS);
    level = lone;
    // Stereo: beyond the count, accepted and ignored; else overwritten by the fan-out.
    EXPECT_EQ(s->SetChannelVolume(STREAM_VERB_WRITE, 3, &level, 0x10000), STATUS_SUCCESS);
    for (LONG ch = 0; ch < c.channels; ++ch) EXPECT_EQ(read(s, ch), c.expected[ch]) << c.channels << "/" << ch;
    // An index equal to the channel count is out of range.
    EXPECT_EQ(s->SetChannelVolume(STREAM_VERB_READ, c.channels, &level, 0), STATUS_INVALID_PARAMETER);
    // -1 is read as channel 0, which holds front.
    EXPECT_EQ(read(s, -1), front) << "channel -1 reads channel 0";
  }

  // Attenuations fan out alone; channel -1 writes every channel without fan-out.
  CAnalogRenderStream* s = nullptr;
  ASSERT_EQ(OpenInternal(ktest::PcmFormat{.channels = 8, .rate = 48000, .bits = 16}, KindCaptureMonitor, &s), STATUS_SUCCESS);
  LONG level = Db(-9);
  // The attenuation is written to channel 1 only, and 5 and 7 copy it. Channel 3 stays at 0, the
  // larger of channel 0's untouched 0 and channel 1's -9 dB.
  ASSERT_EQ(s->SetChannelAttenuation(STREAM_VERB_WRITE, 1, &level), STATUS_SUCCESS);
  for (LONG ch : {3, 5, 7}) {
    LONG got = 0;
    ASSERT_EQ(s->SetChannelAttenuation(STREAM_VERB_READ, ch, &got), STATUS_SUCCESS);
    EXPECT_EQ(got, ch == 3 ? 0 : Db(-9)) << ch << ": levels 2 and 3 take the larger of 0 and 1";
  }
  level = Db(-4);
  // With -1 every channel takes the same level directly, so all eight read back -4 dB.
  ASSERT_EQ(s->SetChannelVolume(STREAM_VERB_WRITE, -1, &level, 0x10000), STATUS_SUCCESS);
  for (LONG ch = 0; ch < 8; ++ch) EXPECT_EQ(read(s, ch), Db(-4)) << ch;

  // Verbs other than read and write, and a missing level, are refused.
  EXPECT_EQ(s->SetChannelVolume(3, 0, &level, 0x10000), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(s->SetChannelVolume(STREAM_VERB_WRITE, 0, nullptr, 0x10000), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(s->SetChannelAttenuation(0, 0, &level), STATUS_INVALID_PARAMETER);
  // -1 is the only negative channel accepted; -2 fails.
  EXPECT_EQ(s->SetChannelVolume(STREAM_VERB_READ, -2, &level, 0), STATUS_INVALID_PARAMETER);
}

TEST_F(AnalogRenderStreamTest, GainFactorsScaleLevelsBeforeTheSensitivityLimits) {
  BuildRenderDevice();
  // Set before the open so the stream picks up a cap of 0x8000 on each channel's level.
  Setting(u"MaxSensGain", 0x8000);
  CAnalogRenderStream* s = nullptr;
  ASSERT_EQ(OpenInternal(ktest::PcmFormat{.channels = 6, .rate = 48000, .bits = 16}, KindCaptureMonitor, &s), STATUS_SUCCESS);
  // At RUN every channel's full level is above the cap, so all six settle at 0x8000 and the
  // voice's per-channel volumes match the stream's.
  ASSERT_EQ(s->SetState(KSSTATE_RUN), STATUS_SUCCESS);
  CFxVoice* voice = VoiceOf(s);
  ASSERT_NE(voice, nullptr);
  for (ULONG ch = 0; ch < 6; ++ch) {
    EXPECT_EQ(s->ChannelLevel(ch), 0x8000u) << ch << ": full level capped";
    EXPECT_EQ(voice->ChannelVolume[ch], 0x8000u) << ch << ": and the voice got it";
  }
  // Halved first, the full level falls just below the cap and is kept.
  const ULONG full = VolumeDbToAttenuation16(0, 0);
  LONG level = 0;
  ASSERT_EQ(s->SetChannelVolume(STREAM_VERB_WRITE, 0, &level, 0x8000), STATUS_SUCCESS);
  EXPECT_EQ(s->ChannelLevel(0), full / 2);
  EXPECT_LT(full / 2, 0x8000u);
  EXPECT_EQ(s->ChannelLevel(4), full / 2) << "channel 4 takes channel 0's gain";
  EXPECT_EQ(s->ChannelLevel(1), 0x8000u);
  EXPECT_EQ(voice->ChannelVolume[0], full / 2);
  // A level in dB combines with the gain: -6 dB halved again.
  level = Db(-6);
  ASSERT_EQ(s->SetChannelVolume(STREAM_VERB_WRITE, 1, &level, 0x8000), STATUS_SUCCESS);
  // Traced: the -6 dB level is converted first, then multiplied by 0x8000 and shifted down 16
  // bits, which halves it.
  EXPECT_EQ(s->ChannelLevel(1), VolumeDbToAttenuation16(Db(-6), 0) * 0x8000ull >> 16);
  ASSERT_EQ(s->SetState(KSSTATE_PAUSE), STATUS_SUCCESS);

  // Read by the stream opened after it. -40 dB at unit gain ends below 0x4000, so channel 0 is
  // raised to that floor.
  Setting(u"MinSensGain", 0x4000);
  CAnalogRenderStream* floor = nullptr;
  ASSERT_EQ(OpenInternal(ktest::PcmFormat{.channels = 2, .rate = 48000, .bits = 16}, KindCaptureMonitor, &floor), STATUS_SUCCESS);
  level = Db(-40);
  ASSERT_EQ(floor->SetChannelVolume(STREAM_VERB_WRITE, -1, &level, 0x10000), STATUS_SUCCESS);
  EXPECT_EQ(floor->ChannelLevel(0), 0x4000u) << "quiet levels are raised to MinSensGain";
}

TEST_F(AnalogRenderStreamTest, FrequencyReadsTheRateAndAWriteReachesTheVoice) {
  BuildRenderDevice();
  CAnalogRenderStream* s = nullptr;
  ASSERT_EQ(OpenPin(ktest::PcmFormat{.channels = 2, .rate = 44100, .bits = 16}, &s), STATUS_SUCCESS);
  ULONG hertz = 0;
  // Until a write, a read gives the format's own rate.
  ASSERT_EQ(s->Frequency(STREAM_VERB_READ, &hertz), STATUS_SUCCESS);
  EXPECT_EQ(hertz, 44100u);
  hertz = 22050;
  // A write makes the voice if there is none and passes the rate to it; later reads give the
  // written 22050.
  ASSERT_EQ(s->Frequency(STREAM_VERB_WRITE, &hertz), STATUS_SUCCESS);
  ASSERT_NE(VoiceOf(s), nullptr) << "a frequency write makes the voice";
  EXPECT_EQ(VoiceOf(s)->Frequency, 22050u);
  hertz = 0;
  s->Frequency(STREAM_VERB_READ, &hertz);
  EXPECT_EQ(hertz, 22050u);
  // A null value pointer and a verb other than read or write are both refused.
  EXPECT_EQ(s->Frequency(STREAM_VERB_READ, nullptr), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(s->Frequency(4, &hertz), STATUS_INVALID_PARAMETER);
}

// ---- Rights, counts and the engine's life --------------------------------------------------------

TEST_F(AnalogRenderStreamTest, DigitalOutputIsReappliedOnlyWhenTheFirstProtectedStreamArrivesAndTheLastLeaves) {
  BuildRenderDevice();
  // Set directly so the digital switch has a mode when it is reapplied.
  miniport_->m_DigitalMode = DIGITAL_MODE_PCM_48000;
  CNodeValue* digital = Value(KEY_DIGITAL_SWITCH);
  ASSERT_NE(digital, nullptr);
  auto* watch = new CFakeControl(0);
  ASSERT_EQ(digital->AddListener(watch), STATUS_SUCCESS);
  watch->Release();
  // Calls made while adding the listener are cleared, so applied sees only the switch changes
  // caused by the streams.
  watch->calls.clear();
  // Collects the Left value of each recorded call, then clears the record so the next check starts
  // empty.
  auto applied = [&] {
    std::vector<LONG> values;
    for (const auto& c : watch->calls) values.push_back(c.Left);
    watch->calls.clear();
    return values;
  };

  CAnalogRenderStream *a = nullptr, *b = nullptr;
  size_t ia = 0, ib = 0;
  ASSERT_EQ(OpenPin(ktest::PcmFormat{.channels = 2, .rate = 48000, .bits = 16}, &a, &ia), STATUS_SUCCESS);
  ASSERT_EQ(OpenInternal(ktest::PcmFormat{.channels = 2, .rate = 48000, .bits = 16}, KindCaptureMonitor, &b, &ib), STATUS_SUCCESS);
  // DRMRIGHTS fields in order: CopyProtect, Reserved, DigitalOutputDisable.
  const DRMRIGHTS disable = {FALSE, 0, TRUE};
  const DRMRIGHTS protect = {TRUE, 0, FALSE};
  const DRMRIGHTS none = {FALSE, 0, FALSE};
  // The first stream asking to disable the digital output makes the switch reapply with 0.
  EXPECT_EQ(a->SetContentId(1, &disable), STATUS_SUCCESS);
  EXPECT_EQ(applied(), std::vector<LONG>{0}) << "the first protected stream switches the output off";
  EXPECT_EQ(b->SetContentId(2, &disable), STATUS_SUCCESS);
  EXPECT_EQ(a->SetContentId(1, &disable), STATUS_SUCCESS) << "the same rights again";
  EXPECT_TRUE(applied().empty()) << "the second protected stream changes nothing";
  // a changes from disabling to copy protection only while b still disables, so the output stays
  // off and a alone counts as copy-protected.
  EXPECT_EQ(a->SetContentId(1, &protect), STATUS_SUCCESS);
  EXPECT_TRUE(applied().empty()) << "one protected stream is left";
  EXPECT_EQ(miniport_->CopyProtectedStreams(), 1);
  // Closing b removes the last stream disabling the output, so the switch reapplies with 1.
  CloseAt(ib);
  EXPECT_EQ(applied(), std::vector<LONG>{1}) << "the last one leaving switches the output back on";
  // Clearing a's rights drops the copy-protected count to 0 and changes nothing on the switch.
  EXPECT_EQ(a->SetContentId(1, &none), STATUS_SUCCESS);
  EXPECT_EQ(miniport_->CopyProtectedStreams(), 0);
  EXPECT_TRUE(applied().empty());
  // a is marked copy-protected again, so closing it must give that count back.
  EXPECT_EQ(a->SetContentId(1, &protect), STATUS_SUCCESS);
  CloseAt(ia);
  EXPECT_EQ(miniport_->CopyProtectedStreams(), 0) << "a closing stream gives its copy protection back";
}

TEST_F(AnalogRenderStreamTest, TheFirstStreamStartsTheEngineAndTheLastStopsIt) {
  BuildRenderDevice();
  ASSERT_FALSE(miniport_->IsEngineRunning());
  CAnalogRenderStream *a = nullptr, *b = nullptr;
  size_t ia = 0, ib = 0;
  // The first stream starts the engine, which opens its output on host_ once.
  ASSERT_EQ(OpenPin(ktest::PcmFormat{.channels = 2, .rate = 48000, .bits = 16}, &a, &ia), STATUS_SUCCESS);
  EXPECT_TRUE(miniport_->IsEngineRunning());
  EXPECT_EQ(Engine()->Initialized, 1);
  EXPECT_EQ(host_.opens, 1) << "the engine opened its output";
  ASSERT_EQ(OpenInternal(ktest::PcmFormat{.channels = 2, .rate = 44100, .bits = 16}, KindCaptureMonitor, &b, &ib), STATUS_SUCCESS);
  EXPECT_EQ(host_.opens, 1) << "a second stream finds the engine running";
  // b is running when a closes, so the engine stays up until b closes too.
  ASSERT_EQ(b->SetState(KSSTATE_RUN), STATUS_SUCCESS);
  CloseAt(ia);
  EXPECT_TRUE(miniport_->IsEngineRunning()) << "one stream is still open";
  EXPECT_EQ(host_.closes, 0);
  CloseAt(ib);
  EXPECT_FALSE(miniport_->IsEngineRunning());
  EXPECT_EQ(Engine()->Initialized, 0);
  EXPECT_EQ(host_.closes, 1) << "the engine closed its output";

  // An engine that cannot start fails the stream; the next stream tries again.
  host_.refuse = true;
  CAnalogRenderStream* c = nullptr;
  EXPECT_FALSE(NT_SUCCESS(OpenPin(ktest::PcmFormat{.channels = 2, .rate = 48000, .bits = 16}, &c)));
  EXPECT_FALSE(miniport_->IsEngineRunning());
  host_.refuse = false;
  size_t ic = 0;
  ASSERT_EQ(OpenPin(ktest::PcmFormat{.channels = 2, .rate = 48000, .bits = 16}, &c, &ic), STATUS_SUCCESS);
  EXPECT_TRUE(miniport_->IsEngineRunning());
  CloseAt(ic);
  EXPECT_FALSE(miniport_->IsEngineRunning()) << "the failed stream gave its open count back";

  // Closed analog render streams count down the miniport's active streams, so
  // a removal waiting for idle goes on at once.
  const ksim::Interval before = ksim::Now();
  // With every stream closed, WaitForIdle returns without the simulated clock moving at all.
  EXPECT_EQ(miniport_->WaitForIdle(), STATUS_SUCCESS);
  EXPECT_EQ(ksim::Now(), before);
}

TEST_F(AnalogRenderStreamTest, RunNeedsABufferAndPauseStopsTheVoice) {
  BuildRenderDevice();
  CAnalogRenderStream* s = nullptr;
  ASSERT_EQ(OpenPin(ktest::PcmFormat{.channels = 2, .rate = 48000, .bits = 16}, &s), STATUS_SUCCESS);
  // Before RUN the transfer count is 16384. During RUN it equals the buffer's 4672 bytes, and
  // PAUSE sets it back.
  EXPECT_EQ(s->TransferCount(), 16384u);
  ASSERT_EQ(s->SetState(KSSTATE_ACQUIRE), STATUS_SUCCESS);
  EXPECT_EQ(s->State(), KSSTATE_PAUSE) << "ACQUIRE counts as PAUSE";
  ASSERT_EQ(s->SetState(KSSTATE_RUN), STATUS_SUCCESS);
  EXPECT_EQ(s->TransferCount(), 4672u);
  EXPECT_EQ(VoiceOf(s)->PlayState, 1) << "playing";
  std::vector<UCHAR> out(400);
  // The 400 bytes pulled here are reset by the PAUSE that follows.
  s->Read(out.data(), 100, 0);
  ASSERT_EQ(s->SetState(KSSTATE_PAUSE), STATUS_SUCCESS);
  EXPECT_EQ(VoiceOf(s)->PlayState, 2) << "stopped";
  EXPECT_EQ(s->BytesPulled(), 0u);
  EXPECT_EQ(s->TransferCount(), 16384u);
  // After FreeBuffer RUN fails, yet the stream still records RUN, so it is stepped back to PAUSE
  // before the fixture closes it.
  s->FreeBuffer();
  EXPECT_EQ(s->SetState(KSSTATE_RUN), STATUS_UNSUCCESSFUL) << "nothing to play from";
  EXPECT_EQ(s->State(), KSSTATE_RUN) << "the state is recorded anyway";
  s->SetState(KSSTATE_PAUSE);
}

// ---- 3D and reverb properties --------------------------------------------------------------------

class Stream3DTest : public AnalogRenderStreamTest {
 protected:
  // Builds a PCPROPERTY_REQUEST for stream_ and routes it: the 3D buffer and listener sets by
  // GUID, other sets by the basic-support bit. The item and instance word live in members, so the
  // request's pointers stay valid. The handler's ValueSize is copied back into *size, so a test
  // sees how many bytes were answered.
  NTSTATUS Request(const GUID& set, ULONG id, ULONG verb, void* value, ULONG* size, ULONG instance = 0) {
    item_ = {&set, id, verb, nullptr};
    PCPROPERTY_REQUEST r = {};
    r.PropertyItem = &item_;
    r.Verb = verb;
    instance_ = instance;
    r.Instance = &instance_;
    r.InstanceSize = sizeof(instance_);
    r.Value = value;
    r.ValueSize = *size;
    NTSTATUS status;
    if (IsEqualGUID(set, kDs3dBufferSet)) {
      status = stream_->Buffer3DProperty(&r);
    } else if (IsEqualGUID(set, kDs3dListenerSet)) {
      status = stream_->Listener3DProperty(&r);
    } else if (verb & KSPROPERTY_TYPE_BASICSUPPORT) {
      status = stream_->BasicSupport(&r);
    } else {
      status = stream_->OtherProperty(&r);
    }
    *size = r.ValueSize;
    return status;
  }
  // A 48 kHz stereo 16-bit pin stream with no voice until a property, a voice flag write or RUN
  // makes one.
  void Open() {
    BuildRenderDevice();
    ASSERT_EQ(OpenPin(ktest::PcmFormat{.channels = 2, .rate = 48000, .bits = 16}, &stream_), STATUS_SUCCESS);
  }
  PCPROPERTY_ITEM item_ = {};
  ULONG instance_ = 0;
  CAnalogRenderStream* stream_ = nullptr;
};

TEST_F(Stream3DTest, BufferPropertiesMakeA3DVoiceAndTravelToIt) {
  Open();
  // Starts at 5 so the read is seen to overwrite it: no voice flags are set before any 3D
  // property.
  ULONG flags = 5;
  ASSERT_EQ(stream_->VoiceFlags(STREAM_VERB_READ, &flags), STATUS_SUCCESS);
  EXPECT_EQ(flags, 0u);
  const float position[3] = {1.5f, -2.0f, 3.25f};
  ULONG size = sizeof(position);
  // Item 1 takes three floats, 12 bytes. Setting it makes a 3D voice, and the voice flags then
  // read 1.
  ASSERT_EQ(Request(kDs3dBufferSet, 1, KSPROPERTY_TYPE_SET, const_cast<float*>(position), &size), STATUS_SUCCESS);
  ASSERT_NE(VoiceOf(stream_), nullptr);
  EXPECT_EQ(VoiceOf(stream_)->Is3D, 1);
  stream_->VoiceFlags(STREAM_VERB_READ, &flags);
  EXPECT_EQ(flags, 1u);

  // Item 0 travels as the body of a 64-byte record: 60 bytes each way.
  float all[15] = {};
  // 15 floats are 60 bytes, and GET reports all 60 written; the first three are the position just
  // set.
  size = sizeof(all);
  ASSERT_EQ(Request(kDs3dBufferSet, 0, KSPROPERTY_TYPE_GET, all, &size), STATUS_SUCCESS);
  EXPECT_EQ(size, 60u);
  EXPECT_EQ(all[0], 1.5f);
  EXPECT_EQ(all[1], -2.0f);
  EXPECT_EQ(all[2], 3.25f);
  all[12] = 4.0f;  // minimum distance
  // Item 0 writes the whole record back, and item 6 reads the changed field alone as one 4-byte
  // float.
  ASSERT_EQ(Request(kDs3dBufferSet, 0, KSPROPERTY_TYPE_SET, all, &size), STATUS_SUCCESS);
  float minimum = 0;
  size = sizeof(minimum);
  ASSERT_EQ(Request(kDs3dBufferSet, 6, KSPROPERTY_TYPE_GET, &minimum, &size), STATUS_SUCCESS);
  EXPECT_EQ(minimum, 4.0f);
  EXPECT_EQ(size, 4u);

  // 56 bytes are one float short of the record.
  size = 56;
  EXPECT_EQ(Request(kDs3dBufferSet, 0, KSPROPERTY_TYPE_GET, all, &size), STATUS_INVALID_PARAMETER)
      << "the all-parameters record needs 60 bytes";
  size = sizeof(all);
  // Item 9 is refused in both sets.
  EXPECT_EQ(Request(kDs3dBufferSet, 9, KSPROPERTY_TYPE_GET, all, &size), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(Request(kDs3dListenerSet, 9, KSPROPERTY_TYPE_SET, all, &size), STATUS_UNSUCCESSFUL);

  // The listener set reaches the engine's listener named by the instance word.
  ULONG create = 1;
  size = sizeof(create);
  ASSERT_EQ(Request(kDs3dListenerSet, 8, KSPROPERTY_TYPE_SET, &create, &size, 7), STATUS_SUCCESS);
  float factor = 2.0f;
  size = sizeof(factor);
  ASSERT_EQ(Request(kDs3dListenerSet, 4, KSPROPERTY_TYPE_SET, &factor, &size, 7), STATUS_SUCCESS);
  factor = 0;
  ASSERT_EQ(Request(kDs3dListenerSet, 4, KSPROPERTY_TYPE_GET, &factor, &size, 7), STATUS_SUCCESS);
  EXPECT_EQ(factor, 2.0f);
  create = 0;
  size = sizeof(create);
  EXPECT_EQ(Request(kDs3dListenerSet, 8, KSPROPERTY_TYPE_SET, &create, &size, 7), STATUS_SUCCESS);
}

TEST_F(Stream3DTest, BasicSupportAnswersADescriptionAFlagWordOrRefusesAShortBuffer) {
  Open();
  struct Description {
    ULONG AccessFlags, DescriptionSize;
    GUID Set;
    ULONG Id, Flags, Members, Reserved;
  };
  // The answer's layout: access flags, description size, a GUID, id and flags naming the value
  // type, a member count and a reserved word, 40 bytes with no padding.
  static_assert(sizeof(Description) == 40);
  Description d = {};
  ULONG size = sizeof(d);
  // Without voice flags the answer is a full 40-byte description with zero access flags.
  ASSERT_EQ(Request(kReverbSet, 6, KSPROPERTY_TYPE_BASICSUPPORT, &d, &size), STATUS_SUCCESS);
  EXPECT_EQ(d.AccessFlags, 0u) << "without voice flags nothing is supported";
  EXPECT_EQ(size, 40u);

  ULONG flags = 1;
  ASSERT_EQ(stream_->VoiceFlags(STREAM_VERB_WRITE, &flags), STATUS_SUCCESS);
  ASSERT_NE(stream_->Voice(), nullptr) << "non-zero flags make the voice at once";
  ASSERT_EQ(Request(kReverbSet, 6, KSPROPERTY_TYPE_BASICSUPPORT, &d, &size), STATUS_SUCCESS);
  // 0x202 is basic support (0x200) with set (0x2); 0x203 below adds get (0x1).
  EXPECT_EQ(d.AccessFlags, 0x202u) << "the global reverb item is set-only";
  EXPECT_EQ(d.DescriptionSize, 40u);
  EXPECT_TRUE(IsEqualGUID(d.Set, kBoolTypeSet));
  EXPECT_EQ(d.Id, 11u);
  EXPECT_EQ(d.Flags, 0u);
  EXPECT_EQ(d.Members, 0u);
  EXPECT_EQ(d.Reserved, 0u);

  size = sizeof(d);
  ASSERT_EQ(Request(kDs3dBufferSet, 1, KSPROPERTY_TYPE_BASICSUPPORT, &d, &size), STATUS_SUCCESS);
  EXPECT_EQ(d.AccessFlags, 0x203u) << "the voice gets and sets its position";
  ULONG word = 0;
  // 39 bytes cannot hold a full description, so only the first ULONG, the access flags, is written
  // and size becomes 4. Three bytes cannot hold even that.
  size = 39;
  ASSERT_EQ(Request(kDs3dBufferSet, 1, KSPROPERTY_TYPE_BASICSUPPORT, &d, &size), STATUS_SUCCESS);
  EXPECT_EQ(size, 4u) << "39 bytes take the flag word only";
  EXPECT_EQ(d.AccessFlags, 0x203u);
  size = 3;
  EXPECT_EQ(Request(kDs3dBufferSet, 1, KSPROPERTY_TYPE_BASICSUPPORT, &word, &size), STATUS_UNSUCCESSFUL);

  // A stream whose voice was made plain at RUN has no 3D voice to answer.
  CAnalogRenderStream* plain = nullptr;
  // A stream put in RUN with no 3D property gets a plain voice, and both 3D sets then fail for it,
  // the listener set included.
  ASSERT_EQ(OpenInternal(ktest::PcmFormat{.channels = 2, .rate = 48000, .bits = 16}, KindCaptureMonitor, &plain), STATUS_SUCCESS);
  ASSERT_EQ(plain->SetState(KSSTATE_RUN), STATUS_SUCCESS);
  // Request always targets stream_, so pointing it at plain sends the next requests there. Both
  // streams stay recorded and are closed at teardown.
  stream_ = plain;
  size = sizeof(d);
  EXPECT_EQ(Request(kDs3dBufferSet, 1, KSPROPERTY_TYPE_BASICSUPPORT, &d, &size), STATUS_UNSUCCESSFUL);
  float position[3] = {};
  size = sizeof(position);
  EXPECT_EQ(Request(kDs3dListenerSet, 1, KSPROPERTY_TYPE_GET, position, &size), STATUS_UNSUCCESSFUL);
  plain->SetState(KSSTATE_PAUSE);
}

TEST_F(Stream3DTest, TheGlobalReverbItemIsSetOnlyAndNeedsTheWholeRecord) {
  Open();
  // The record is 52 bytes, with the switch word at byte 48. A set is refused before voice flags
  // exist, a get is refused because the item is set-only, and 48 bytes are refused for lacking the
  // switch word.
  UCHAR record[52] = {};
  ULONG size = sizeof(record);
  EXPECT_EQ(Request(kReverbSet, 6, KSPROPERTY_TYPE_SET, record, &size), STATUS_UNSUCCESSFUL)
      << "needs voice flags";
  ULONG flags = 1;
  stream_->VoiceFlags(STREAM_VERB_WRITE, &flags);
  EXPECT_EQ(Request(kReverbSet, 6, KSPROPERTY_TYPE_GET, record, &size), STATUS_UNSUCCESSFUL);
  size = 48;
  EXPECT_EQ(Request(kReverbSet, 6, KSPROPERTY_TYPE_SET, record, &size), STATUS_INVALID_PARAMETER)
      << "the switch word at byte 48 must be there";
}

}  // namespace
