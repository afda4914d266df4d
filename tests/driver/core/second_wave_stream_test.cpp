// Function B's stream against a scripted device: the left and right gains
// applied to what the device plays or delivered, the regions a device
// position gives, and the formats and states it refuses.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "driver/core/adapter_extension.h"
#include "driver/core/second_wave_miniport.h"
#include "driver/core/second_wave_stream.h"
#include "driver/core/timer_service.h"
#include "tests/driver/core/function_a_rig.h"
#include "tests/driver/core/usb_stream_doubles.h"
#include "tests/support/pcm_format.h"

namespace {

// Copies the bytes into SHORTs with memcpy, so the byte buffer need not be aligned for 16-bit
// reads.
std::vector<SHORT> Samples(const UCHAR* data, ULONG bytes) {
  std::vector<SHORT> s(bytes / 2);
  std::memcpy(s.data(), data, bytes);
  return s;
}

TEST(SecondWaveGainTest, FramesAreScaledPerSideAndTruncatedTowardZero) {
  // The samples are interleaved left, right. With gains 0.5 and 0.25: 3 × 0.5 = 1.5 gives 1, −3 ×
  // 0.25 = −0.75 gives 0, 32767 × 0.5 = 16383.5 gives 16383, and −32768 × 0.25 = −8192.
  const SHORT in[] = {1000, -1000, 2000, -2000, 3, -3, 32767, -32768};
  UCHAR region[sizeof(in)];
  std::memcpy(region, in, sizeof(in));
  ScaleStereo16(region, sizeof(region), 0.5f, 0.25f);
  EXPECT_EQ(Samples(region, sizeof(region)), (std::vector<SHORT>{500, -250, 1000, -500, 1, 0, 16383, -8192}));
}

class SecondWaveStreamTest : public functiona::FunctionARig {
 protected:
  void SetUp() override {
    FunctionARig::SetUp();
    Start();
    // Built in non-paged pool with the miniport tag. The fixture holds the single reference and
    // drops it in TearDown.
    miniport_ = new (NonPagedPool, SECOND_MINIPORT_TAG) CSecondWaveMiniport(nullptr);
    miniport_->NonDelegatingAddRef();
    // Bound with no port and no service groups, so these tests only move data and never ask for
    // service.
    miniport_->Bind(fdo_, nullptr, nullptr, nullptr);
    // Left is halved and right quartered in both directions, so scaled samples show which gain was
    // used.
    miniport_->m_PlayGainL = 0.5f;
    miniport_->m_RecGainL = 0.5f;
    miniport_->m_PlayGainR = 0.25f;
    miniport_->m_RecGainR = 0.25f;
  }
  void TearDown() override {
    // The stream is released before the check, because closing it is what gives its direction back
    // to the miniport.
    if (stream_ != nullptr) stream_->NonDelegatingRelease();
    EXPECT_FALSE(miniport_->IsOpen(FALSE) || miniport_->IsOpen(TRUE)) << "closing gives the direction back";
    miniport_->NonDelegatingRelease();
    FunctionARig::TearDown();
  }
  NTSTATUS Open(BOOLEAN capture, WAVEFORMATEX format = ktest::PcmFormat{.channels = 2, .rate = 48000}) {
    stream_ = new (NonPagedPool, SECOND_STREAM_TAG) CSecondWaveStream(nullptr);
    stream_->NonDelegatingAddRef();
    // Pin 0 is used for capture and pin 2 for render. The format lives on this frame only for the
    // call.
    return stream_->Init(miniport_, capture ? 0 : 2, capture, &format, &adapter_);
  }
  // 16-bit samples 1000, -1000, 2000, -2000, ... repeated over `data`.
  static void Fill(UCHAR* data, ULONG bytes) {
    const SHORT pattern[] = {1000, -1000, 2000, -2000};
    // i % 4 cycles through the pattern, so every 8 bytes (two stereo frames) repeat.
    for (ULONG i = 0; i < bytes / 2; ++i) std::memcpy(data + i * 2, &pattern[i % 4], 2);
  }
  // GetPosition is the call that moves samples between the stream's buffer and the device ring up
  // to the scripted position. The returned offset is not checked here.
  void PollAt(ULONG position) {
    adapter_.usb.position = position;
    ULONG offset = 0;
    ASSERT_EQ(stream_->GetPosition(&offset), STATUS_SUCCESS);
  }

  usbtest::FakeUsbAdapter adapter_;
  CSecondWaveMiniport* miniport_ = nullptr;
  CSecondWaveStream* stream_ = nullptr;
};

TEST_F(SecondWaveStreamTest, RenderPlaysTheBufferAtTheGainsAcrossTheDevicesWrap) {
  ASSERT_EQ(Open(FALSE), STATUS_SUCCESS);
  ASSERT_EQ(adapter_.requests.size(), 1u);
  EXPECT_EQ(adapter_.requests[0].FunctionIndex, 1u) << "function B's stream";
  EXPECT_FALSE(adapter_.requests[0].Capture);
  EXPECT_TRUE(miniport_->IsOpen(FALSE));
  const ULONG size = stream_->DeviceBufferSize();
  // The whole allocated buffer is filled, so any region the stream reads holds the pattern.
  Fill(static_cast<UCHAR*>(stream_->SystemAddress()), stream_->AllocatedBufferSize());
  ASSERT_EQ(stream_->SetState(KSSTATE_RUN), STATUS_SUCCESS);
  // The first poll moves size − 8 bytes from the start of the stream's buffer.
  PollAt(size - 8);
  PollAt(size + 10);  // rounded down to whole frames: 8 bytes before the wrap, 8 after
  // Moving to size + 10 adds 18 bytes, which whole 4-byte frames round down to 16. That splits
  // into 8 before the ring's end and 8 after the wrap.
  EXPECT_EQ(adapter_.usb.copies, (std::vector<ULONG>{size - 8, 8, 8}));
  const std::vector<SHORT> expected = {500, -250, 1000, -500};
  // Because the pattern repeats every 8 bytes, both the ring's start and its last 8 bytes must
  // hold the scaled pattern, whichever copy wrote them.
  EXPECT_EQ(Samples(adapter_.usb.ring.data(), 8), expected);
  EXPECT_EQ(Samples(adapter_.usb.ring.data() + size - 8, 8), expected);
  EXPECT_EQ(stream_->BufferOffset(), 8u);
  // Scaling happens on the way to the device; the source buffer is left as the program wrote it.
  EXPECT_EQ(Samples(static_cast<UCHAR*>(stream_->SystemAddress()), 8), (std::vector<SHORT>{1000, -1000, 2000, -2000}))
      << "the stream's own buffer keeps the program's samples";
}

TEST_F(SecondWaveStreamTest, CaptureDeliversTheDevicesSamplesAtTheGains) {
  ASSERT_EQ(Open(TRUE), STATUS_SUCCESS);
  EXPECT_TRUE(adapter_.requests[0].Capture);
  ASSERT_EQ(stream_->SetState(KSSTATE_RUN), STATUS_SUCCESS);
  // The ring is filled after RUN; the next poll is what reads it.
  Fill(adapter_.usb.ring.data(), static_cast<ULONG>(adapter_.usb.ring.size()));
  // Sixteen bytes is four frames, delivered scaled into the stream's buffer, which advances the
  // buffer offset by 16.
  PollAt(16);
  EXPECT_EQ(Samples(static_cast<UCHAR*>(stream_->SystemAddress()), 16),
            (std::vector<SHORT>{500, -250, 1000, -500, 500, -250, 1000, -500}));
  EXPECT_EQ(stream_->BufferOffset(), 16u);
  EXPECT_EQ(Samples(adapter_.usb.ring.data(), 8), (std::vector<SHORT>{1000, -1000, 2000, -2000}))
      << "the device's ring is read, not scaled in place";
  ASSERT_EQ(stream_->SetState(KSSTATE_STOP), STATUS_SUCCESS);
  // In STOP, a poll at a later position moves nothing.
  PollAt(64);
  EXPECT_EQ(stream_->BufferOffset(), 16u) << "nothing moves outside RUN";
}

// A timer service that ticks only when the test says so, and a port whose
// service group counts the services it was asked for.
class HandTimer : public ITimerClient {
 public:
  // Only ITimerClient and IUnknown are answered; anything else clears the out pointer and fails.
  STDMETHODIMP_(NTSTATUS) QueryInterface(REFIID iid, PVOID* object) override {
    if (!IsEqualGUID(iid, IID_ITimerClient) && !IsEqualGUID(iid, IID_IUnknown)) {
      *object = nullptr;
      return STATUS_INVALID_PARAMETER;
    }
    *object = static_cast<ITimerClient*>(this);
    return STATUS_SUCCESS;
  }
  // The object is a fixture member, so reference counts are fixed and never free it.
  STDMETHODIMP_(ULONG) AddRef() override { return 1; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  // Keeps one client at a time, always at index 0. A later AddClient replaces the earlier one.
  STDMETHODIMP_(NTSTATUS) AddClient(const TimerClientRecord* record, PULONG index) override {
    client = *record;
    *index = 0;
    return STATUS_SUCCESS;
  }
  // Clearing the record leaves Callback null, which is how the tests see the poll removed.
  STDMETHODIMP_(NTSTATUS) RemoveClient(ULONG) override {
    client = {};
    return STATUS_SUCCESS;
  }
  // Calls the registered callback directly with null for its other two arguments. Without a client
  // it does nothing.
  void Tick() {
    if (client.Callback != nullptr) client.Callback(client.Context, nullptr, nullptr);
  }
  TimerClientRecord client = {};
};

class CountingGroup : public IServiceGroup {
 public:
  // Refuses every interface query, and counts only RequestService.
  STDMETHODIMP_(NTSTATUS) QueryInterface(REFIID, PVOID* object) override {
    *object = nullptr;
    return STATUS_INVALID_PARAMETER;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return 1; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  STDMETHODIMP_(void) RequestService() override { ++services; }
  STDMETHODIMP_(NTSTATUS) AddMember(PSERVICESINK) override { return STATUS_SUCCESS; }
  STDMETHODIMP_(void) RemoveMember(PSERVICESINK) override {}
  STDMETHODIMP_(void) SupportDelayedService() override {}
  STDMETHODIMP_(void) RequestDelayedService(ULONGLONG) override {}
  STDMETHODIMP_(void) CancelDelayedService() override {}
  int services = 0;
};

class SecondWavePollTest : public SecondWaveStreamTest {
 protected:
  void SetUp() override {
    SecondWaveStreamTest::SetUp();
    // The adapter's timer service is swapped for the hand-driven one and restored in TearDown.
    savedTimer_ = GetAdapterExtension(fdo_)->TimerService;
    GetAdapterExtension(fdo_)->TimerService = &timer_;
    PPORT port = nullptr;
    // A real wave-cyclic port from the simulated port class library. QueryInterface gives its own
    // reference, so the first one is released.
    ASSERT_EQ(PcNewPort(&port, CLSID_PortWaveCyclic), STATUS_SUCCESS);
    ASSERT_EQ(port->QueryInterface(IID_IPortWaveCyclic, reinterpret_cast<PVOID*>(&port_)), STATUS_SUCCESS);
    port->Release();
    // group_ stands in for both service-group arguments, so a service request through either one
    // is counted.
    miniport_->Bind(fdo_, port_, &group_, &group_);
  }
  void TearDown() override {
    // Nulls stream_ so the base TearDown does not release it a second time. The miniport is
    // unbound before the port it holds is released.
    if (stream_ != nullptr) stream_->NonDelegatingRelease();
    stream_ = nullptr;
    miniport_->Bind(fdo_, nullptr, nullptr, nullptr);
    if (port_ != nullptr) port_->Release();
    GetAdapterExtension(fdo_)->TimerService = savedTimer_;
    SecondWaveStreamTest::TearDown();
  }

  HandTimer timer_;
  CountingGroup group_;
  PPORTWAVECYCLIC port_ = nullptr;
  PUNKNOWN savedTimer_ = nullptr;
};

TEST_F(SecondWavePollTest, TheTickNotifiesOnceTenMillisecondsHavePassedAndAPositionRequestNever) {
  ASSERT_EQ(Open(FALSE), STATUS_SUCCESS);
  ASSERT_EQ(stream_->SetState(KSSTATE_RUN), STATUS_SUCCESS);
  ASSERT_NE(timer_.client.Callback, nullptr) << "RUN registers the poll";
  PollAt(16);
  // A tick less than 10 ms after RUN requests no service.
  timer_.Tick();
  EXPECT_EQ(group_.services, 0) << "less than 10 ms since RUN";
  ksim::Advance(ktest::milliseconds(10));
  // A position request after 10 ms still requests no service; only the tick does.
  PollAt(32);
  EXPECT_EQ(group_.services, 0) << "the port asks for the position while it services the stream";
  timer_.Tick();
  EXPECT_EQ(group_.services, 1) << "the tick notifies";
  // A second tick within the same 10 ms window does not notify again.
  PollAt(48);
  timer_.Tick();
  EXPECT_EQ(group_.services, 1) << "once per 10 ms";
  ASSERT_EQ(stream_->SetState(KSSTATE_STOP), STATUS_SUCCESS);
  EXPECT_EQ(timer_.client.Callback, nullptr) << "leaving RUN removes the poll";
}

TEST_F(SecondWavePollTest, RunAgainStartsFromWhereTheDeviceStands) {
  ASSERT_EQ(Open(FALSE), STATUS_SUCCESS);
  ASSERT_EQ(stream_->SetState(KSSTATE_RUN), STATUS_SUCCESS);
  // The first run consumes 5000 bytes of device position.
  PollAt(5000);
  ASSERT_EQ(stream_->SetState(KSSTATE_STOP), STATUS_SUCCESS);
  adapter_.usb.position = 0;  // a stopped device starts again at its buffer's beginning
  adapter_.usb.copies.clear();
  // RUN again takes the device's current position as the start, so the next poll moves only the 16
  // new bytes.
  ASSERT_EQ(stream_->SetState(KSSTATE_RUN), STATUS_SUCCESS);
  PollAt(16);
  EXPECT_EQ(adapter_.usb.copies, (std::vector<ULONG>{16})) << "one move, no wrap over stale data";
  ASSERT_EQ(stream_->SetState(KSSTATE_STOP), STATUS_SUCCESS);
}

TEST_F(SecondWaveStreamTest, OnlySixteenBitStereoAtFortyFourOrFortyEightKilohertz) {
  EXPECT_EQ(Open(FALSE, ktest::PcmFormat{.channels = 2, .rate = 96000}), STATUS_INVALID_PARAMETER);
  // A refused stream is still allocated, so it is released before stream_ is pointed at a new one.
  stream_->NonDelegatingRelease();
  EXPECT_EQ(Open(FALSE, ktest::PcmFormat{.channels = 6, .rate = 48000}), STATUS_INVALID_PARAMETER);
  stream_->NonDelegatingRelease();
  // Both bad formats were refused before any stream request reached the adapter.
  EXPECT_TRUE(adapter_.requests.empty()) << "refused before the device is asked";
  ASSERT_EQ(Open(FALSE), STATUS_SUCCESS);
  ULONG framing = 0;
  EXPECT_EQ(stream_->SetNotificationFreq(20, &framing), 10u);
  EXPECT_EQ(framing, 1920u);
  std::vector<uint8_t> slower = pcsim::PcmDataFormat(2, 44100, 16);
  std::vector<uint8_t> faster = pcsim::PcmDataFormat(2, 96000, 16);
  // SetFormat enforces the same rates as Init: 96 kHz is refused.
  EXPECT_EQ(stream_->SetFormat(reinterpret_cast<PKSDATAFORMAT>(faster.data())), STATUS_INVALID_PARAMETER);
  ASSERT_EQ(stream_->SetFormat(reinterpret_cast<PKSDATAFORMAT>(slower.data())), STATUS_SUCCESS);
  // The accepted format is passed on to the device as a second entry, after the one given at open.
  ASSERT_EQ(adapter_.usb.formats.size(), 2u);
  const ULONG rate = adapter_.usb.formats[1].nSamplesPerSec;  // a copy: the packed field is unaligned
  EXPECT_EQ(rate, 44100u) << "the device follows the new rate";
  ASSERT_EQ(stream_->SetState(KSSTATE_RUN), STATUS_SUCCESS);
  // SetFormat is refused while the stream is running.
  EXPECT_EQ(stream_->SetFormat(reinterpret_cast<PKSDATAFORMAT>(slower.data())), STATUS_UNSUCCESSFUL) << "while RUN";
  ASSERT_EQ(stream_->SetState(KSSTATE_STOP), STATUS_SUCCESS);
  // Without a buffer, the stream refuses to run.
  stream_->FreeBuffer();
  EXPECT_EQ(stream_->SetState(KSSTATE_RUN), STATUS_UNSUCCESSFUL) << "RUN without a buffer";
}

TEST_F(SecondWaveStreamTest, AnswersTheContentIdAndTakesTheBufferSizeAsked) {
  ASSERT_EQ(Open(FALSE), STATUS_SUCCESS);
  PVOID drm = nullptr;
  ASSERT_EQ(stream_->NonDelegatingQueryInterface(IID_IDrmAudioStream, &drm), STATUS_SUCCESS);
  // A content id is accepted even with a null DRM-rights pointer.
  EXPECT_EQ(static_cast<PDRMAUDIOSTREAM>(drm)->SetContentId(7, nullptr), STATUS_SUCCESS);
  static_cast<PDRMAUDIOSTREAM>(drm)->Release();
  // Past the 64 KiB the stream names as its maximum, as asked.
  ASSERT_EQ(stream_->AllocateBuffer(2 * SECOND_MAX_BUFFER, nullptr), STATUS_SUCCESS);
  EXPECT_EQ(stream_->AllocatedBufferSize(), 2u * SECOND_MAX_BUFFER);
  // A zero size is refused, and the earlier buffer stays in place.
  EXPECT_EQ(stream_->AllocateBuffer(0, nullptr), STATUS_INSUFFICIENT_RESOURCES);
  EXPECT_EQ(stream_->AllocatedBufferSize(), 2u * SECOND_MAX_BUFFER) << "a refused size keeps the old buffer";
}

}  // namespace
