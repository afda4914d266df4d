// The AC-3 encoder stream between its neighbours' doubles: the burst stream's
// layout read byte by byte (preambles, frame header, length, padding, both
// CRCs from the generator polynomial), push and pull output, the interface
// state machine, the forwarded controls and the failure paths with their pool use.
#include <gtest/gtest.h>

#include <ksim/pool.h>

#include <cmath>

#include "tests/driver/effects/ac3/ac3_test_rig.h"
#include "tests/support/kernel_fixture.h"
#include "tests/support/signal_generators.h"

namespace {

using ac3test::FakeLiveEncodeRender;
using ac3test::FakeRenderHost;

DEFINE_GUID(IID_IUnrelatedForTest, 0x3C1A7E55, 0x19D2, 0x4B0E, 0x9A, 0x61, 0x0D, 0x2E, 0x44, 0x87, 0x12, 0x5F);

std::vector<std::vector<double>> SixTones(size_t frames) {
  std::vector<std::vector<double>> planes;
  for (int i = 0; i < 6; ++i) planes.push_back(ktest::Sine(300.0 + 450 * i, 48000, frames, 0.3));
  return planes;
}

class Ac3StreamTest : public ktest::KernelTest {
 protected:
  void TearDown() override {
    ksim::ClearPoolFaults();
    KernelTest::TearDown();
  }

  // A stream as its owner makes it: pool tag "VRND", one reference.
  CAc3EncoderStream* NewStream() {
    auto* stream = new (NonPagedPool, kAc3StreamObjectTag) CAc3EncoderStream(&host_);
    if (stream != nullptr) stream->NonDelegatingAddRef();
    return stream;
  }

  // SetFormat, the owner's pull source and stream source, as the owner wires them.
  CAc3EncoderStream* Connected(WORD channels = 6) {
    CAc3EncoderStream* stream = NewStream();
    const WAVEFORMATEX format = ktest::PcmFormat{.channels = channels};
    EXPECT_EQ(stream->SetFormat(&format), STATUS_SUCCESS);
    EXPECT_EQ(stream->SetPullSource(&render_), STATUS_SUCCESS);
    EXPECT_EQ(stream->AttachSource(IID_IStreamSource, &render_), STATUS_SUCCESS);
    return stream;
  }

  void Release(CAc3EncoderStream* stream) {
    if (render_.sink != nullptr) stream->AttachSource(IID_IStreamSource, nullptr);
    stream->NonDelegatingRelease();
  }

  FakeRenderHost host_;
  FakeLiveEncodeRender render_;
};

// ---- The burst stream ----------------------------------------------------------

struct LayoutCase {
  size_t chunkFrames;
  bool split;
};

class Ac3BurstLayoutTest : public Ac3StreamTest, public ::testing::WithParamInterface<LayoutCase> {};

// Whatever the upstream's region sizes: 6144 zero bytes, then a burst at every
// 6144-byte boundary, each with the AC-3 preamble, a 2560-byte frame with the
// fixed header and valid CRCs, and zeros to the burst's end; four output bytes
// for every input frame.
TEST_P(Ac3BurstLayoutTest, BurstsSitOnTheirBoundariesWithValidFrames) {
  const size_t frames = 10 * 1536;
  render_.pcm = ac3test::Pcm16(SixTones(frames));
  render_.chunkFrames = GetParam().chunkFrames;
  render_.split = GetParam().split;
  CAc3EncoderStream* stream = Connected();
  while (!render_.Done()) host_.Pass();
  // Passes that bring nothing hand out what a large delivery left owing.
  for (int i = 0; i < 4; ++i) host_.Pass();
  // Regions larger than the ring's room lose their excess.
  const size_t taken = frames - stream->DroppedFrames();
  EXPECT_EQ(stream->DroppedFrames() == 0, GetParam().chunkFrames < 2048);
  Release(stream);

  const auto& out = host_.received;
  ASSERT_EQ(out.size(), taken * 4);
  const size_t wholeBursts = out.size() / 6144;
  ASSERT_GE(wholeBursts, 7u);
  for (size_t i = 0; i < 6144; ++i) ASSERT_EQ(out[i], 0) << "lead-in byte " << i;
  const uint8_t preamble[8] = {0x72, 0xF8, 0x1F, 0x4E, 0x01, 0x00, 0x00, 0x50};
  for (size_t burst = 1; burst < wholeBursts; ++burst) {
    SCOPED_TRACE(burst);
    const size_t at = burst * 6144;
    for (size_t i = 0; i < 8; ++i) EXPECT_EQ(out[at + i], preamble[i]) << i;
    // Frame words little-endian: sync 0x0B77, crc1, fscod/frmsizecod 0x24 + bsid/bsmod 0x20,
    // acmod 7/cmixlev/surmixlev/lfeon 0xE1 + dialnorm 31 and three flags 0xF8.
    EXPECT_EQ(out[at + 8], 0x77);
    EXPECT_EQ(out[at + 9], 0x0B);
    EXPECT_EQ(out[at + 12], 0x20);
    EXPECT_EQ(out[at + 13], 0x24);
    EXPECT_EQ(out[at + 14], 0xF8);
    EXPECT_EQ(out[at + 15], 0xE1);
    for (size_t i = at + 8 + 2560; i < at + 6144; ++i) ASSERT_EQ(out[i], 0) << "padding byte " << i - at;
  }
  const auto bursts = ac3test::ReadBursts(out);
  ASSERT_GE(bursts.size(), wholeBursts - 1);
  for (const auto& b : bursts) {
    SCOPED_TRACE(b.offset);
    EXPECT_EQ(b.pd, 20480);
    ASSERT_EQ(b.frame.size(), 2560u);
    // crc1 protects words 1..799 (bytes 2..1599), crc2 the rest; both syndromes are 0.
    EXPECT_EQ(ac3test::A52Crc(b.frame, 2, 1598), 0);
    EXPECT_EQ(ac3test::A52Crc(b.frame, 1600, 960), 0);
    // The last block's fill, auxdatae and crcrsv sit before crc2 and are zero
    // in their last two bits.
    EXPECT_EQ(b.frame[2557] & 0x03, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(RegionSizes, Ac3BurstLayoutTest,
                         ::testing::Values(LayoutCase{96, false}, LayoutCase{96, true}, LayoutCase{256, false},
                                           LayoutCase{500, true}, LayoutCase{1, false}, LayoutCase{2048, false}),
                         [](const auto& info) {
                           return "Frames" + std::to_string(info.param.chunkFrames) + (info.param.split ? "Split" : "");
                         });

// Push mode hands out the same byte stream into the caller's ring, wrapping at its end.
TEST_F(Ac3StreamTest, PushModeWritesTheSameStreamIntoTheCallersRing) {
  const size_t frames = 4 * 1536;
  const auto pcm = ac3test::Pcm16(SixTones(frames));
  render_.pcm = pcm;
  render_.chunkFrames = 128;
  CAc3EncoderStream* stream = Connected();
  while (!render_.Done()) host_.Pass();
  Release(stream);
  const std::vector<uint8_t> pulled = host_.received;

  FakeRenderHost host2;
  FakeLiveEncodeRender render2;
  render2.pcm = pcm;
  render2.chunkFrames = 128;
  auto* pushStream = new (NonPagedPool, kAc3StreamObjectTag) CAc3EncoderStream(&host2);
  pushStream->NonDelegatingAddRef();
  const WAVEFORMATEX format = ktest::PcmFormat{.channels = 6};
  ASSERT_EQ(pushStream->SetFormat(&format), STATUS_SUCCESS);
  ASSERT_EQ(pushStream->AttachSource(IID_IStreamSource, &render2), STATUS_SUCCESS);
  std::vector<uint8_t> ring(1000);  // not a multiple of the block's bytes: every call wraps somewhere
  ULONG offset = 0;
  std::vector<uint8_t> pushed;
  while (!render2.Done()) {
    const ULONG before = offset;
    ASSERT_EQ(pushStream->RenderBlock(ring.data(), static_cast<ULONG>(ring.size()), &offset), STATUS_SUCCESS);
    for (ULONG i = before; i != offset; i = (i + 1) % ring.size()) pushed.push_back(ring[i]);
  }
  EXPECT_EQ(render2.renderCalls[6], static_cast<int>(frames / 128));
  pushStream->AttachSource(IID_IStreamSource, nullptr);
  pushStream->NonDelegatingRelease();
  EXPECT_EQ(pushed, pulled);
}

// An upstream that brings more than the ring holds: the excess is dropped and
// counted, the stream hands out four bytes per frame taken (what a frame not
// yet coded would need waits for a later pass), and the bursts stay whole and
// on their boundaries.
TEST_F(Ac3StreamTest, OverdeliveryIsClippedToTheRingAndBurstsStayWhole) {
  const size_t frames = 3 * 2048 + 1000;
  render_.pcm = ac3test::Pcm16(SixTones(frames));
  render_.chunkFrames = 3000;
  CAc3EncoderStream* stream = Connected();
  while (!render_.Done()) host_.Pass();
  for (int i = 0; i < 4; ++i) host_.Pass();
  const ULONG dropped = stream->DroppedFrames();
  Release(stream);
  EXPECT_GT(dropped, 0u);
  EXPECT_EQ(host_.received.size(), (frames - dropped) * 4);
  const auto bursts = ac3test::ReadBursts(host_.received);
  ASSERT_FALSE(bursts.empty());
  for (size_t i = 0; i < bursts.size(); ++i) {
    EXPECT_EQ(bursts[i].offset, (i + 1) * 6144);
    EXPECT_EQ(ac3test::A52Crc(bursts[i].frame, 2, 2558), 0);
  }
}

// ---- Set-up --------------------------------------------------------------------

TEST_F(Ac3StreamTest, SetFormatOpensTheDeviceInTheBurstFormatAndRegistersForPulls) {
  CAc3EncoderStream* stream = NewStream();
  const WAVEFORMATEX format = ktest::PcmFormat{.channels = 6};
  ASSERT_EQ(stream->SetFormat(&format), STATUS_SUCCESS);
  // The record is packed: read its fields by value.
  const WAVEFORMATEX f = host_.format;
  EXPECT_EQ(unsigned{f.wFormatTag}, WAVE_FORMAT_DOLBY_AC3_SPDIF);
  EXPECT_EQ(unsigned{f.nChannels}, 2u);
  EXPECT_EQ(unsigned{f.nSamplesPerSec}, 48000u);
  EXPECT_EQ(unsigned{f.nAvgBytesPerSec}, 192000u);
  EXPECT_EQ(unsigned{f.nBlockAlign}, 4u);
  EXPECT_EQ(unsigned{f.wBitsPerSample}, 16u);
  EXPECT_EQ(unsigned{f.cbSize}, 0u);
  EXPECT_EQ(host_.pullSource, static_cast<IPullSource*>(stream));
  // The core and the 2048-frame ring, both under "PcNw".
  EXPECT_EQ(ksim::LivePoolBlocksWithTag(kAc3StreamPoolTag), 2u);
  // One format per stream: its owner makes a new stream for another.
  EXPECT_EQ(stream->SetFormat(&format), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(host_.setFormats, 1);
  stream->NonDelegatingRelease();
  // Destruction unregisters, detaches and closes the device stream.
  EXPECT_EQ(host_.pullSource, nullptr);
  EXPECT_EQ(host_.closes, 1);
  EXPECT_EQ(host_.refs, 1);
  EXPECT_EQ(ksim::LivePoolBlocksWithTag(kAc3StreamPoolTag), 0u);
}

// Only 48 kHz PCM with 2, 4 or 6 channels of 16- or 32-bit words is coded;
// other widths would be read as the wrong words, so they are refused too.
TEST_F(Ac3StreamTest, SetFormatRefusesWhatItCannotCode) {
  const WAVEFORMATEX refused[] = {ktest::PcmFormat{.channels = 1},     ktest::PcmFormat{.channels = 3},     ktest::PcmFormat{.channels = 8},
                                  ktest::PcmFormat{.channels = 6, .bits = 24}, ktest::PcmFormat{.channels = 2, .bits = 8},  ktest::PcmFormat{.channels = 6, .rate = 44100, .bits = 16},
                                  ktest::PcmFormat{.channels = 2, .rate = 96000, .bits = 16}};
  for (const auto& format : refused) {
    SCOPED_TRACE(testing::Message() << unsigned{format.nChannels} << " ch " << unsigned{format.wBitsPerSample}
                                    << " bit " << unsigned{format.nSamplesPerSec});
    CAc3EncoderStream* stream = NewStream();
    EXPECT_EQ(stream->SetFormat(&format), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(ksim::LivePoolBlocksWithTag(kAc3StreamPoolTag), 0u);
    stream->NonDelegatingRelease();
  }
  EXPECT_EQ(host_.setFormats, 0);
  CAc3EncoderStream* stream = NewStream();
  EXPECT_EQ(stream->SetFormat(nullptr), STATUS_INVALID_PARAMETER);
  stream->NonDelegatingRelease();
}

TEST_F(Ac3StreamTest, SetFormatFailuresFreeEverythingAndCloseWhatWasOpened) {
  const WAVEFORMATEX format = ktest::PcmFormat{.channels = 6};
  {  // No memory for the core.
    ksim::FailAllocationsWithTag(kAc3StreamPoolTag, 1);
    CAc3EncoderStream* stream = NewStream();
    EXPECT_EQ(stream->SetFormat(&format), STATUS_INSUFFICIENT_RESOURCES);
    stream->NonDelegatingRelease();
    ksim::ClearPoolFaults();
  }
  {  // No memory for the ring (the second "PcNw" block): the format is refused.
    CAc3EncoderStream* stream = NewStream();
    ksim::FailNthAllocation(2);
    EXPECT_EQ(stream->SetFormat(&format), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(ksim::LivePoolBlocksWithTag(kAc3StreamPoolTag), 0u);
    stream->NonDelegatingRelease();
    ksim::ClearPoolFaults();
  }
  EXPECT_EQ(host_.setFormats, 0);
  {  // The device refuses the burst format: its status, nothing to close.
    host_.formatStatus = STATUS_DEVICE_NOT_CONNECTED;
    CAc3EncoderStream* stream = NewStream();
    const int closes = host_.closes;
    EXPECT_EQ(stream->SetFormat(&format), STATUS_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(ksim::LivePoolBlocksWithTag(kAc3StreamPoolTag), 0u);
    EXPECT_EQ(host_.closes, closes);
    stream->NonDelegatingRelease();
    host_.formatStatus = STATUS_SUCCESS;
  }
  {  // The device will not take the stream as its pull source: closed again.
    host_.pullTargetStatus = STATUS_UNSUCCESSFUL;
    CAc3EncoderStream* stream = NewStream();
    const int closes = host_.closes;
    EXPECT_EQ(stream->SetFormat(&format), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(host_.closes, closes + 1);
    EXPECT_EQ(ksim::LivePoolBlocksWithTag(kAc3StreamPoolTag), 0u);
    stream->NonDelegatingRelease();
    host_.pullTargetStatus = STATUS_SUCCESS;
  }
  {  // The owner's allocation of the object itself.
    ksim::FailAllocationsWithTag(kAc3StreamObjectTag, 1);
    EXPECT_EQ(new (NonPagedPool, kAc3StreamObjectTag) CAc3EncoderStream(&host_), nullptr);
  }
  EXPECT_EQ(host_.refs, 1);
}

// ---- Interfaces ----------------------------------------------------------------

TEST_F(Ac3StreamTest, AnswersItsSixInterfacesAndNothingElse) {
  CAc3EncoderStream* stream = NewStream();
  const GUID* iids[] = {&IID_IUnknown,   &IID_IRenderTarget, &IID_IStreamSource, &IID_IStreamControl,
                        &IID_IRenderBuffer, &IID_IPullSource, &IID_IPullTarget};
  for (const GUID* iid : iids) {
    PVOID object = nullptr;
    ASSERT_EQ(stream->NonDelegatingQueryInterface(*iid, &object), STATUS_SUCCESS);
    ASSERT_NE(object, nullptr);
    static_cast<IUnknown*>(object)->Release();
  }
  PVOID object = reinterpret_cast<PVOID>(1);
  EXPECT_EQ(stream->NonDelegatingQueryInterface(IID_IUnrelatedForTest, &object), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(object, nullptr);
  stream->NonDelegatingRelease();
}

TEST_F(Ac3StreamTest, AttachStateMachine) {
  CAc3EncoderStream* stream = NewStream();
  EXPECT_EQ(stream->AttachSource(IID_IPullSource, &render_), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(stream->AttachSource(IID_IStreamSource, nullptr), STATUS_UNSUCCESSFUL);
  ASSERT_EQ(stream->AttachSource(IID_IStreamSource, &render_), STATUS_SUCCESS);
  // The source got the stream's control, the device the stream as its source,
  // and the device attached its own control to the stream.
  EXPECT_EQ(render_.sink, static_cast<IStreamControl*>(stream));
  EXPECT_EQ(host_.source, static_cast<IStreamSource*>(stream));
  EXPECT_EQ(host_.control.refs, 2);
  EXPECT_EQ(stream->AttachSource(IID_IStreamSource, &render_), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(stream->AttachSink(&host_.control), STATUS_UNSUCCESSFUL);
  ASSERT_EQ(stream->AttachSource(IID_IStreamSource, nullptr), STATUS_SUCCESS);
  EXPECT_EQ(render_.sink, nullptr);
  EXPECT_EQ(host_.source, nullptr);
  EXPECT_EQ(host_.control.refs, 1);
  EXPECT_EQ(stream->AttachSink(nullptr), STATUS_UNSUCCESSFUL);

  EXPECT_EQ(stream->SetPullSource(nullptr), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(stream->SetPullSource(&render_), STATUS_SUCCESS);
  EXPECT_EQ(stream->SetPullSource(&render_), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(stream->SetPullSource(nullptr), STATUS_SUCCESS);

  EXPECT_EQ(stream->Notify(1, 0), STATUS_SUCCESS);
  EXPECT_EQ(static_cast<IStreamSource*>(stream)->AddSix(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                                        nullptr, nullptr, 0, 0),
            STATUS_NOT_IMPLEMENTED);
  EXPECT_EQ(static_cast<IStreamControl*>(stream)->SetFrequency(48000), STATUS_NOT_IMPLEMENTED);
  EXPECT_EQ(stream->GetBuffer(nullptr, nullptr, nullptr), STATUS_NOT_IMPLEMENTED);
  stream->NonDelegatingRelease();
  EXPECT_EQ(render_.refs, 1);
}

TEST_F(Ac3StreamTest, OutputCallsWithoutASourceMoveNothing) {
  CAc3EncoderStream* stream = NewStream();
  const WAVEFORMATEX format = ktest::PcmFormat{.channels = 2};
  ASSERT_EQ(stream->SetFormat(&format), STATUS_SUCCESS);
  PVOID r0 = reinterpret_cast<PVOID>(1), r1 = reinterpret_cast<PVOID>(1);
  ULONG n0 = 7, n1 = 7;
  EXPECT_EQ(stream->GetRegions(&r0, &n0, &r1, &n1), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(r0, nullptr);
  EXPECT_EQ(n0, 0u);
  EXPECT_EQ(n1, 0u);
  uint8_t ring[64];
  ULONG offset = 0;
  EXPECT_EQ(stream->RenderBlock(ring, sizeof(ring), &offset), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(offset, 0u);
  offset = sizeof(ring);
  EXPECT_EQ(stream->RenderBlock(ring, sizeof(ring), &offset), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(render_.renderCalls[2], 0);
  stream->NonDelegatingRelease();
}

// ---- Stream control --------------------------------------------------------------

TEST_F(Ac3StreamTest, ControlsReachTheDeviceOnlyThroughAnAttachedSink) {
  CAc3EncoderStream* stream = NewStream();
  IStreamControl* control = stream;
  ULONG position = 9;
  EXPECT_EQ(control->Play(), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(control->Stop(), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(control->EndBlock(), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(control->SetLead(100), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(control->GetPosition(&position), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(position, 0u);
  EXPECT_FALSE(control->IsConnected(0));
  EXPECT_EQ(host_.control.plays + host_.control.stops + host_.control.endBlocks, 0);
  stream->NonDelegatingRelease();

  stream = Connected(2);
  control = stream;
  EXPECT_EQ(control->Play(), STATUS_SUCCESS);
  EXPECT_EQ(control->EndBlock(), STATUS_SUCCESS);
  EXPECT_EQ(control->Stop(), STATUS_SUCCESS);
  EXPECT_EQ(host_.control.plays, 1);
  EXPECT_EQ(host_.control.endBlocks, 1);
  EXPECT_EQ(host_.control.stops, 1);
  Release(stream);
}

// Room, queued frames and the lead: the ring's bookkeeping seen from upstream.
TEST_F(Ac3StreamTest, RoomPositionAndLeadFollowTheRing) {
  render_.pcm = ac3test::Pcm16(SixTones(200));
  render_.chunkFrames = 200;
  CAc3EncoderStream* stream = Connected(6);
  IStreamControl* control = stream;
  // Empty ring: the device alone decides, and is asked every time.
  EXPECT_TRUE(control->IsConnected(2048));
  host_.control.deviceRoom = FALSE;
  EXPECT_FALSE(control->IsConnected(1));
  host_.control.deviceRoom = TRUE;
  EXPECT_EQ(host_.control.connectedAsks.size(), 2u);

  host_.Pass();  // 200 frames queued, short of a block
  ULONG position = 0;
  EXPECT_EQ(control->GetPosition(&position), STATUS_SUCCESS);
  EXPECT_EQ(position, 200u);
  EXPECT_TRUE(control->IsConnected(2048 - 200));
  EXPECT_FALSE(control->IsConnected(2048 - 199));
  EXPECT_EQ(host_.control.connectedAsks.size(), 4u);

  // A failing device lead changes nothing.
  host_.control.leadStatus = STATUS_DEVICE_NOT_CONNECTED;
  EXPECT_EQ(control->SetLead(480), STATUS_DEVICE_NOT_CONNECTED);
  EXPECT_EQ(control->GetPosition(&position), STATUS_SUCCESS);
  EXPECT_EQ(position, 200u);
  host_.control.leadStatus = STATUS_SUCCESS;

  // The lead empties the ring and restarts it at the device's write position,
  // taken modulo the ring when the device buffer is longer than the ring.
  host_.writePosition = 3000 * 4;
  EXPECT_EQ(control->SetLead(480), STATUS_SUCCESS);
  EXPECT_EQ(host_.control.leads, (std::vector<ULONG>{480, 480}));
  ULONG writeOffset = 0;
  EXPECT_EQ(stream->GetWritePosition(&writeOffset), STATUS_SUCCESS);
  EXPECT_EQ(writeOffset, (3000 % 2048) * 12u);
  EXPECT_EQ(control->GetPosition(&position), STATUS_SUCCESS);
  EXPECT_EQ(position, 0u);
  EXPECT_TRUE(control->IsConnected(2048));
  Release(stream);
}

}  // namespace
