// The digital render stream against a scripted device: what it asks the
// adapter to open, the regions a device position gives (wraps of the device
// and of a smaller stream buffer), the mute, and the positions and refusals
// that follow the state.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "driver/core/digital_render_stream.h"
#include "driver/core/sharing_interfaces.h"
#include "driver/core/stream_control_interfaces.h"
#include "tests/driver/core/function_a_rig.h"
#include "tests/driver/core/usb_stream_doubles.h"

namespace {

WAVEFORMATEX RenderStereo16() {
  WAVEFORMATEX f = {};
  f.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
  f.nChannels = 2;
  f.nSamplesPerSec = 48000;
  f.wBitsPerSample = 16;
  f.nBlockAlign = 4;
  f.nAvgBytesPerSec = 192000;
  f.cbSize = 22;
  return f;
}

class DigitalStreamTest : public functiona::FunctionARig {
 protected:
  void SetUp() override {
    FunctionARig::SetUp();
    Start();
    stream_ = new (NonPagedPool, DIGITAL_STREAM_TAG) CDigitalRenderStream(nullptr);
    stream_->NonDelegatingAddRef();
    WAVEFORMATEX format = RenderStereo16();
    ASSERT_EQ(stream_->Init(Miniport(), &format, &adapter_, DigitalKindPin), STATUS_SUCCESS);
    // The program's bytes: a counter the ring must show in order.
    auto* data = static_cast<UCHAR*>(stream_->SystemAddress());
    for (ULONG i = 0; i < stream_->AllocatedBufferSize(); ++i) data[i] = static_cast<UCHAR>(i * 7 + 1);
  }
  void TearDown() override {
    if (stream_ != nullptr) stream_->NonDelegatingRelease();
    Miniport()->m_Key66Status = 0;
    EXPECT_EQ(usb().closes, 1) << "the stream closed its device stream";
    FunctionARig::TearDown();
  }
  usbtest::FakeUsbStream& usb() { return adapter_.usb; }
  void TickAt(ULONG position) {
    usb().position = position;
    ASSERT_EQ(stream_->TimerTick(), STATUS_SUCCESS);
  }
  // Whether ring[from, from + n) holds the program's bytes from stream offset `offset` (modulo `size`).
  bool RingHolds(ULONG from, ULONG n, ULONG offset, ULONG size) {
    for (ULONG i = 0; i < n; ++i) {
      if (usb().ring[from + i] != static_cast<UCHAR>(((offset + i) % size) * 7 + 1)) return false;
    }
    return true;
  }

  usbtest::FakeUsbAdapter adapter_;
  CDigitalRenderStream* stream_ = nullptr;
};

TEST_F(DigitalStreamTest, OpensTheSecondRenderSourceWithAPcmDeviceFormat) {
  ASSERT_EQ(adapter_.requests.size(), 1u);
  EXPECT_EQ(adapter_.requests[0].FunctionIndex, 0u);
  EXPECT_FALSE(adapter_.requests[0].Capture);
  EXPECT_TRUE(adapter_.requests[0].SecondRender);
  ASSERT_EQ(usb().formats.size(), 1u);
  EXPECT_EQ(usb().formats[0].wFormatTag, WAVE_FORMAT_PCM);
  EXPECT_EQ(usb().ring.size(), stream_->DeviceBufferSize());
  EXPECT_EQ(stream_->AllocatedBufferSize(), stream_->DeviceBufferSize());
  ULONG framing = 0;
  EXPECT_EQ(stream_->SetNotificationFreq(10, &framing), 2u);
  EXPECT_EQ(framing, 384u) << "2 ms of 48 kHz stereo 16-bit";
}

TEST_F(DigitalStreamTest, EachTickCopiesWhatTheDeviceConsumedWrapsFirstAtTheEnd) {
  const ULONG size = stream_->DeviceBufferSize();
  ASSERT_EQ(stream_->SetState(KSSTATE_RUN), STATUS_SUCCESS);
  TickAt(1000);
  TickAt(size - 192);
  EXPECT_TRUE(RingHolds(0, size - 192, 0, size));
  TickAt(size + 400);  // the device wrapped: its buffer's end, then its start
  EXPECT_EQ(usb().copies, (std::vector<ULONG>{1000, size - 1192, 192, 400}));
  EXPECT_TRUE(RingHolds(size - 192, 192, size - 192, size));
  EXPECT_TRUE(RingHolds(0, 400, 0, size)) << "the stream buffer wrapped with the device";
  EXPECT_EQ(stream_->ReadOffset(), 400u);
  TickAt(2 * size);  // a copy that ends at the buffer's end leaves the offset at 0
  EXPECT_EQ(stream_->ReadOffset(), 0u);
}

TEST_F(DigitalStreamTest, AStreamBufferSmallerThanTheDevicesIsCopiedInAsManyPiecesAsItTakes) {
  stream_->SetBufferSize(3000);
  ASSERT_EQ(stream_->SetState(KSSTATE_RUN), STATUS_SUCCESS);
  TickAt(8000);
  EXPECT_EQ(usb().copies, (std::vector<ULONG>{3000, 3000, 2000}));
  EXPECT_TRUE(RingHolds(0, 8000, 0, 3000));
  EXPECT_EQ(stream_->ReadOffset(), 2000u);
}

TEST_F(DigitalStreamTest, MutedOutputSendsZerosAndClearsWhatItSent) {
  Miniport()->m_Key66Status = 1;
  ASSERT_EQ(stream_->SetState(KSSTATE_RUN), STATUS_SUCCESS);
  usb().ring.assign(usb().ring.size(), 0x55);
  TickAt(512);
  const auto* data = static_cast<const UCHAR*>(stream_->SystemAddress());
  for (ULONG i = 0; i < 512; ++i) {
    ASSERT_EQ(usb().ring[i], 0) << i;
    ASSERT_EQ(data[i], 0) << i;
  }
  EXPECT_EQ(data[512], static_cast<UCHAR>(512 * 7 + 1)) << "nothing past the region";
}

TEST_F(DigitalStreamTest, StateRulesPositionsAndRefusals) {
  ULONG position = 1;
  EXPECT_EQ(stream_->TimerTick(), STATUS_UNSUCCESSFUL) << "outside RUN";
  ASSERT_EQ(stream_->SetState(KSSTATE_RUN), STATUS_SUCCESS);
  EXPECT_EQ(usb().starts, 1);
  TickAt(1001);
  ASSERT_EQ(stream_->SetState(KSSTATE_PAUSE), STATUS_SUCCESS);
  EXPECT_EQ(usb().stops, 1);
  ASSERT_EQ(stream_->GetPosition(&position), STATUS_SUCCESS);
  EXPECT_EQ(position, 1001u) << "the read offset, unrounded";
  EXPECT_EQ(stream_->GetPosition(nullptr), STATUS_INVALID_PARAMETER);
  LONGLONG physical = 192000;
  ASSERT_EQ(stream_->NormalizePhysicalPosition(&physical), STATUS_SUCCESS);
  EXPECT_EQ(physical, 10000000) << "one second of bytes in 100 ns units";
  std::vector<uint8_t> other = pcsim::PcmDataFormat(2, 44100, 16);
  EXPECT_EQ(stream_->SetFormat(reinterpret_cast<PKSDATAFORMAT>(other.data())), STATUS_SUCCESS);
  ASSERT_EQ(stream_->SetState(KSSTATE_RUN), STATUS_SUCCESS);
  EXPECT_EQ(stream_->SetFormat(reinterpret_cast<PKSDATAFORMAT>(other.data())), STATUS_UNSUCCESSFUL) << "while RUN";
  ASSERT_EQ(stream_->SetState(KSSTATE_STOP), STATUS_SUCCESS);
  stream_->FreeBuffer();
  EXPECT_EQ(stream_->SetState(KSSTATE_RUN), STATUS_UNSUCCESSFUL) << "RUN without a buffer";
  EXPECT_EQ(stream_->State(), KSSTATE_STOP);
}

// Virtual mode changes only the position the port sees: the port's writes
// still land in the buffer and reach the device.
TEST_F(DigitalStreamTest, VirtualModeStillTakesThePortsWrites) {
  stream_->NonDelegatingRelease();
  stream_ = nullptr;
  usb().closes = 0;
  Setting(u"VirtModeDigitalRender", 1);
  stream_ = new (NonPagedPool, DIGITAL_STREAM_TAG) CDigitalRenderStream(nullptr);
  stream_->NonDelegatingAddRef();
  WAVEFORMATEX format = RenderStereo16();
  ASSERT_EQ(stream_->Init(Miniport(), &format, &adapter_, DigitalKindPin), STATUS_SUCCESS);
  auto* data = static_cast<UCHAR*>(stream_->SystemAddress());
  std::vector<UCHAR> pcm(16);
  for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<UCHAR>(0xA0 + i);
  stream_->CopyTo(data, pcm.data(), static_cast<ULONG>(pcm.size()));
  EXPECT_EQ(std::memcmp(data, pcm.data(), pcm.size()), 0);
  ASSERT_EQ(stream_->SetState(KSSTATE_RUN), STATUS_SUCCESS);
  TickAt(usb().position + 16);
  EXPECT_EQ(std::memcmp(usb().ring.data() + (usb().position - 16), pcm.data(), pcm.size()), 0)
      << "the device plays what the port wrote";
  ASSERT_EQ(stream_->SetState(KSSTATE_STOP), STATUS_SUCCESS);
}

TEST_F(DigitalStreamTest, SharedKindsPlayFromAMappingWhoseWordFollowsTheReadFrame) {
  stream_->NonDelegatingRelease();
  usb().closes = 0;
  stream_ = new (NonPagedPool, DIGITAL_STREAM_TAG) CDigitalRenderStream(nullptr);
  stream_->NonDelegatingAddRef();
  WAVEFORMATEX format = RenderStereo16();
  format.wFormatTag = 0x92;  // AC-3 over S/PDIF, from a hooked program
  format.cbSize = 0;
  ASSERT_EQ(stream_->Init(Miniport(), &format, &adapter_, DigitalKindSharedDma), STATUS_SUCCESS);
  EXPECT_EQ(stream_->SystemAddress(), nullptr) << "the mapping comes with the buffer";
  PVOID ring = nullptr;
  EXPECT_EQ(stream_->NonDelegatingQueryInterface(IID_ISharedRing, &ring), STATUS_INVALID_PARAMETER);
  ASSERT_EQ(stream_->AllocateBuffer(4096, nullptr), STATUS_SUCCESS);
  ASSERT_EQ(stream_->NonDelegatingQueryInterface(IID_ISharedRing, &ring), STATUS_SUCCESS);
  auto* shared = static_cast<ISharedRing*>(ring);
  auto* data = static_cast<UCHAR*>(shared->GetData());
  EXPECT_EQ(data, stream_->SystemAddress()) << "the stream plays the mapping's data";
  for (ULONG i = 0; i < 4096; ++i) data[i] = static_cast<UCHAR>(i * 7 + 1);
  ASSERT_EQ(stream_->SetState(KSSTATE_RUN), STATUS_SUCCESS);
  TickAt(1000);
  EXPECT_TRUE(RingHolds(0, 1000, 0, 4096));
  ULONG word = 0;
  std::memcpy(&word, data - sizeof(ULONG), sizeof(word));
  EXPECT_EQ(word, 250u) << "the position word counts frames";
  shared->Release();

  // The hook's level controls: kept and read back, the mute level on both sides sends zeros.
  PVOID p = nullptr;
  ASSERT_EQ(stream_->NonDelegatingQueryInterface(IID_IStreamLevelControl, &p), STATUS_SUCCESS);
  auto* levels = static_cast<IStreamLevelControl*>(p);
  LONG level = -6 * 65536;
  ASSERT_EQ(levels->SetChannelVolume(STREAM_VERB_WRITE, -1, &level, 0x10000), STATUS_SUCCESS);
  TickAt(2000);
  EXPECT_TRUE(RingHolds(1000, 1000, 1000, 4096)) << "compressed data is not scaled";
  LONG mute = static_cast<LONG>(0x80000000);
  ASSERT_EQ(levels->SetChannelVolume(STREAM_VERB_WRITE, 0, &mute, 0), STATUS_SUCCESS);
  TickAt(2400);
  EXPECT_TRUE(RingHolds(2000, 400, 2000, 4096)) << "one side muted is not silence";
  ASSERT_EQ(levels->SetChannelVolume(STREAM_VERB_WRITE, 1, &mute, 0), STATUS_SUCCESS);
  TickAt(2800);
  EXPECT_EQ(std::vector<UCHAR>(usb().ring.begin() + 2400, usb().ring.begin() + 2800), std::vector<UCHAR>(400, 0));
  LONG back = 0;
  ASSERT_EQ(levels->SetChannelVolume(STREAM_VERB_READ, 1, &back, 0), STATUS_SUCCESS);
  EXPECT_EQ(back, mute);
  EXPECT_EQ(levels->SetChannelVolume(STREAM_VERB_WRITE, 2, &level, 0), STATUS_INVALID_PARAMETER) << "two channels";
  ULONG hertz = 0;
  ASSERT_EQ(levels->Frequency(STREAM_VERB_READ, &hertz), STATUS_SUCCESS);
  EXPECT_EQ(hertz, 48000u);
  hertz = 44100;
  EXPECT_EQ(levels->Frequency(STREAM_VERB_WRITE, &hertz), STATUS_INVALID_PARAMETER) << "bursts keep their rate";
  levels->Release();
}

}  // namespace
