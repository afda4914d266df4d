// Isochronous transfers on the bus frame clock: never completed inline or
// early, ASAP transfers back to back, explicit start frames checked and
// written back, cancel, abort, removal, injected transfer and packet faults,
// what OUT endpoints record and what IN endpoints play, full and high speed.
#include <cstring>

#include "tests/platform/usb/usb_test_client.h"
#include <ksim/usb_family_profiles.h>

#include "tests/support/counter_pattern.h"

namespace {

using ksim::usb::Fault;
using ksim::usb::FaultKind;
using ksim::usb::RequestMatch;
using usbtest::UrbBuffer;

constexpr ULONG kPacket48k = 192;  // 1 ms of 48 kHz stereo 16-bit

// Start plugs a profile, configures it, and selects alternate setting 1 of interface 1 (render,
// endpoint 0x01) and interface 2 (capture, endpoint 0x82). It then calls AlignToFrame before any
// test reads CurrentFrame.
class UsbIsochTest : public usbtest::BusTest {
 protected:
  void Start(ksim::usb::DeviceProfile profile = ksim::usb::GenericStereoUac1Profile()) {
    Plug(std::move(profile));
    config_ = client_->Configure(device_->Profile().configuration);
    render_ = client_->SelectOnePipe(config_, 1, 1);
    capture_ = client_->SelectOnePipe(config_, 2, 1);
    AlignToFrame();
  }
  // Endpoint class SET_CUR with control selector 1 sends the rate as 3 little-endian bytes, so
  // rates up to 0xFFFFFF fit.
  void SetRate(uint8_t endpoint, ULONG rate) {
    UrbBuffer urb = usbtest::VendorClassRequest(URB_FUNCTION_CLASS_ENDPOINT, false, USB_AUDIO_SET_CUR, 0x0100,
                                                endpoint, &rate, 3);
    ASSERT_EQ(client_->SubmitNow(urb.get()), STATUS_SUCCESS);
  }
  // One transfer with its buffer and URB kept alive until the test ends.
  struct Transfer {
    std::vector<uint8_t> buffer;
    UrbBuffer urb;
    usbtest::Sent* sent = nullptr;
    PURB operator->() { return urb.get(); }
  };
  Transfer& Send(USBD_PIPE_HANDLE pipe, bool in, bool asap, ULONG startFrame, ULONG packets, ULONG bytes,
                 const std::vector<uint8_t>* data = nullptr) {
    transfers_.emplace_back();
    Transfer& t = transfers_.back();
    t.urb = usbtest::IsoRequest(pipe, in, asap, startFrame, packets, bytes, t.buffer);
    // Data longer than the buffer IsoRequest sized is cut to fit, and shorter data leaves the rest
    // of the buffer as IsoRequest made it.
    if (data) std::memcpy(t.buffer.data(), data->data(), std::min(data->size(), t.buffer.size()));
    t.sent = &client_->Submit(t.urb.get());
    return t;
  }

  USBD_CONFIGURATION_HANDLE config_ = nullptr;
  USBD_PIPE_HANDLE render_ = nullptr;
  USBD_PIPE_HANDLE capture_ = nullptr;
  std::deque<Transfer> transfers_;
};

// Makes `frames` stereo 16-bit counter frames starting at `first`, as raw bytes, so 4 bytes per
// frame. For example, 480 frames give 1920 bytes.
std::vector<uint8_t> CounterBytes(size_t frames, uint32_t first) {
  ktest::CounterPattern p{2, 16, first};
  std::vector<int16_t> samples = ktest::MakeCounterFrames16(p, frames);
  std::vector<uint8_t> bytes(samples.size() * 2);
  std::memcpy(bytes.data(), samples.data(), bytes.size());
  return bytes;
}

TEST_F(UsbIsochTest, AsapTransfersRunBackToBackAndCompleteOnlyAfterTheirLastFrame) {
  Start();
  const uint32_t f = bus_->CurrentFrame();
  // 1440 frames are sent as three transfers of 480 frames. Each transfer is 1920 bytes in ten
  // 192-byte packets. An ASAP transfer starts 2 frames ahead of an idle schedule and then back to
  // back, so the starts are f+2, f+12 and f+22.
  const std::vector<uint8_t> data = CounterBytes(3 * 480, 0);
  std::vector<Transfer*> out;
  for (int i = 0; i < 3; ++i) {
    std::vector<uint8_t> part(data.begin() + i * 1920, data.begin() + (i + 1) * 1920);
    out.push_back(&Send(render_, false, true, 0, 10, kPacket48k, &part));
    EXPECT_EQ(out.back()->sent->returned, STATUS_PENDING);
    EXPECT_FALSE(out.back()->sent->completed) << "no completion inside IoCallDriver";
    EXPECT_EQ((*out.back())->UrbIsochronousTransfer.StartFrame, f + 2 + 10 * i) << "start frame written back";
  }
  // One tick before the first transfer's last frame has passed nothing is done.
  ksim::AdvanceTo(ksim::Interval((f + 12 - bus_->Options().firstFrame) * 10000LL - 1));
  EXPECT_FALSE(out[0]->sent->completed);
  AdvanceFrames(21);
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(out[i]->sent->completed);
    EXPECT_EQ(out[i]->sent->status, STATUS_SUCCESS);
    // Each transfer completes at its start frame plus its 10 packets (f+12, f+22, f+32) and at
    // DISPATCH_LEVEL.
    EXPECT_EQ(out[i]->sent->frame, f + 12 + 10 * i);
    EXPECT_EQ(out[i]->sent->irql, DISPATCH_LEVEL);
    EXPECT_EQ((*out[i])->UrbIsochronousTransfer.ErrorCount, 0u);
  }
  // The device took every byte, packet by packet, in order.
  ksim::usb::OutRecord rec = device_->Out(0x01);
  EXPECT_EQ(rec.packetLengths, std::vector<uint32_t>(30, kPacket48k));
  EXPECT_EQ(rec.firstFrame, f + 2);
  std::vector<int32_t> interleaved;
  for (size_t i = 0; i < rec.slots[0].size(); ++i) {
    interleaved.push_back(rec.slots[0][i]);
    interleaved.push_back(rec.slots[1][i]);
  }
  ktest::CounterCheck check = ktest::CheckCounterFrames(interleaved, {2, 16, 0});
  EXPECT_TRUE(check.ok) << check.Describe();
  // 30 packets of 48 frames make 1440 frames, all checked against the counter pattern.
  EXPECT_EQ(check.framesChecked, 1440u);

  // After the schedule ran dry the next ASAP transfer starts a few frames ahead again.
  AdvanceFrames(5);
  Transfer& later = Send(render_, false, true, 0, 10, kPacket48k);
  EXPECT_EQ(later->UrbIsochronousTransfer.StartFrame, bus_->CurrentFrame() + 2);
  AdvanceFrames(12);
  EXPECT_TRUE(later.sent->completed);
}

// Taking the record block by block hands over every frame once, in order,
// and the device keeps no more than the block not yet taken.
TEST_F(UsbIsochTest, TakingTheOutRecordInBlocksLosesAndRepeatsNothing) {
  Start();
  const std::vector<uint8_t> data = CounterBytes(3 * 480, 0);
  std::vector<int32_t> interleaved;
  uint64_t bytes = 0;
  for (int i = 0; i < 3; ++i) {
    std::vector<uint8_t> part(data.begin() + i * 1920, data.begin() + (i + 1) * 1920);
    Send(render_, false, true, 0, 10, kPacket48k, &part);
    // 13 frames cover the 2-frame lead, the 10 packets and one more. After that the transfer is
    // done and its 480 frames wait in the record.
    AdvanceFrames(13);
    const ksim::usb::OutRecord block = device_->TakeOut(0x01);
    ASSERT_EQ(block.slots.size(), 2u);
    EXPECT_EQ(block.slots[0].size(), 480u) << "one transfer's frames per take";
    for (size_t n = 0; n < block.slots[0].size(); ++n) {
      interleaved.push_back(block.slots[0][n]);
      interleaved.push_back(block.slots[1][n]);
    }
    // block.bytes is the running total, so after the last take it equals all 5760 bytes sent.
    bytes = block.bytes;
    EXPECT_TRUE(device_->Out(0x01).slots[0].empty()) << "nothing kept once taken";
  }
  EXPECT_EQ(bytes, data.size()) << "the byte count runs on across takes";
  ktest::CounterCheck check = ktest::CheckCounterFrames(interleaved, {2, 16, 0});
  EXPECT_TRUE(check.ok) << check.Describe();
  EXPECT_EQ(check.framesChecked, 1440u);
}

// Packets that end inside a frame: the frame completes from the next packet.
TEST_F(UsbIsochTest, FramesSplitAcrossPacketsArriveWhole) {
  Start();
  // 190-byte packets hold 47.5 frames each, so every second packet ends in the middle of a stereo
  // frame.
  const std::vector<uint8_t> data = CounterBytes(475, 0);  // 1900 bytes in ten 190-byte packets
  Send(render_, false, true, 0, 10, 190, &data);
  AdvanceFrames(13);
  const ksim::usb::OutRecord rec = device_->Out(0x01);
  std::vector<int32_t> interleaved;
  for (size_t i = 0; i < rec.slots[0].size(); ++i) {
    interleaved.push_back(rec.slots[0][i]);
    interleaved.push_back(rec.slots[1][i]);
  }
  ktest::CounterCheck check = ktest::CheckCounterFrames(interleaved, {2, 16, 0});
  EXPECT_TRUE(check.ok) << check.Describe();
  EXPECT_EQ(check.framesChecked, 475u);
}

TEST_F(UsbIsochTest, OutFormatsListWhatTheEndpointDescriptorsOffer) {
  Plug(ksim::usb::R307Profile());
  // Endpoint 0x01 has one format, 8 channels of 16 bits at two rates. Endpoint 0x05 has no
  // formats.
  const std::vector<ksim::usb::OutRecord> formats = device_->OutFormats(0x01);
  ASSERT_EQ(formats.size(), 1u);
  EXPECT_EQ(formats[0].channels, 8u);
  EXPECT_EQ(formats[0].bits, 16u);
  EXPECT_EQ(formats[0].rates, (std::vector<uint32_t>{44100, 48000}));
  EXPECT_TRUE(device_->OutFormats(0x05).empty());
}

TEST_F(UsbIsochTest, ExplicitStartFramesAreCheckedAgainstTheBusFrame) {
  Start();
  const uint32_t f = bus_->CurrentFrame();
  // Start frame f is the current frame and is too late. f+1025 is too far ahead.
  Transfer& late = Send(render_, false, false, f, 10, kPacket48k);
  EXPECT_TRUE(late.sent->completedInline) << "a refused transfer fails at once";
  EXPECT_EQ(late.sent->status, STATUS_UNSUCCESSFUL);
  EXPECT_EQ(late->UrbHeader.Status, USBD_STATUS_BAD_START_FRAME);
  Transfer& far = Send(render_, false, false, f + 1025, 10, kPacket48k);
  EXPECT_EQ(far->UrbHeader.Status, USBD_STATUS_BAD_START_FRAME);
  // The transfer at f+5 covers f+5 to f+14. f+10 overlaps it and is refused. f+15 follows
  // directly, so the two complete at f+15 and f+25.
  Transfer& first = Send(render_, false, false, f + 5, 10, kPacket48k);
  EXPECT_EQ(first.sent->returned, STATUS_PENDING);
  Transfer& overlapping = Send(render_, false, false, f + 10, 10, kPacket48k);
  EXPECT_EQ(overlapping->UrbHeader.Status, USBD_STATUS_BAD_START_FRAME);
  Transfer& next = Send(render_, false, false, f + 15, 10, kPacket48k);
  EXPECT_EQ(next.sent->returned, STATUS_PENDING);
  AdvanceFrames(30);
  EXPECT_EQ(first.sent->frame, f + 15);
  EXPECT_EQ(next.sent->frame, f + 25);
  EXPECT_EQ(first->UrbIsochronousTransfer.StartFrame, f + 5);
  // The late-start fault refuses a transfer that would otherwise be fine.
  bus_->InjectFault(pdo_, {FaultKind::LateStartFrame, RequestMatch::Endpoint(0x01), 0, 1});
  Transfer& refused = Send(render_, false, true, 0, 10, kPacket48k);
  EXPECT_EQ(refused->UrbHeader.Status, USBD_STATUS_BAD_START_FRAME);
  EXPECT_TRUE(refused.sent->completedInline);
}

TEST_F(UsbIsochTest, CancelAbortAndInterfaceChangesWhileTransfersArePending) {
  Start();
  std::vector<Transfer*> t;
  for (int i = 0; i < 3; ++i) t.push_back(&Send(render_, false, true, 0, 10, kPacket48k));
  // Ending the alternate setting with transfers on it is refused.
  UrbBuffer close = usbtest::SelectInterface(config_, 1, 0, 0);
  EXPECT_EQ(client_->SubmitNow(close.get()), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(close->UrbHeader.Status, USBD_STATUS_ERROR_BUSY);

  // Four frames in, the first transfer (start f+2) has had two packets on the wire when it is
  // cancelled.
  AdvanceFrames(4);  // the first transfer is on the wire for two frames
  EXPECT_TRUE(IoCancelIrp(t[0]->sent->irp));
  ASSERT_TRUE(t[0]->sent->completed) << "a cancelled transfer completes at once";
  EXPECT_EQ(t[0]->sent->status, STATUS_CANCELLED);
  EXPECT_EQ((*t[0])->UrbHeader.Status, USBD_STATUS_CANCELED);
  EXPECT_EQ(device_->Out(0x01).packetLengths.size(), 2u) << "the frames already sent reached the device";

  // ABORT_PIPE cancels the two transfers still queued. With nothing pending, the same interface
  // change now succeeds.
  UrbBuffer abort = usbtest::PipeRequest(URB_FUNCTION_ABORT_PIPE, render_);
  EXPECT_EQ(client_->SubmitNow(abort.get()), STATUS_SUCCESS);
  for (int i = 1; i < 3; ++i) {
    EXPECT_TRUE(t[i]->sent->completed);
    EXPECT_EQ(t[i]->sent->status, STATUS_CANCELLED);
  }
  EXPECT_EQ(bus_->PendingTransfers(pdo_), 0u);
  EXPECT_EQ(client_->SubmitNow(close.get()), STATUS_SUCCESS);
  // The old pipe is gone with its alternate setting.
  Transfer& stale = Send(render_, false, true, 0, 10, kPacket48k);
  EXPECT_EQ(stale->UrbHeader.Status, USBD_STATUS_INVALID_PIPE_HANDLE);
}

TEST_F(UsbIsochTest, RemovalFailsPendingAndNewTransfers) {
  Start();
  Transfer& a = Send(render_, false, true, 0, 10, kPacket48k);
  Transfer& b = Send(capture_, true, true, 0, 10, kPacket48k);
  // Unplug completes both the render and capture transfers at once at DISPATCH_LEVEL. It does not
  // wait for their frames.
  bus_->Unplug(pdo_);
  for (Transfer* t : {&a, &b}) {
    ASSERT_TRUE(t->sent->completed);
    EXPECT_EQ(t->sent->status, STATUS_DEVICE_NOT_CONNECTED);
    EXPECT_EQ((*t)->UrbHeader.Status, USBD_STATUS_DEVICE_GONE);
    EXPECT_EQ(t->sent->irql, DISPATCH_LEVEL);
  }
  Transfer& c = Send(render_, false, true, 0, 10, kPacket48k);
  EXPECT_EQ(c.sent->status, STATUS_DEVICE_NOT_CONNECTED);
  EXPECT_EQ(c->UrbHeader.Status, USBD_STATUS_DEVICE_GONE);
  EXPECT_EQ(client_->PortStatus(), 0u);
}

TEST_F(UsbIsochTest, InEndpointPlaysItsSourcePacketByPacket) {
  Start();
  SetRate(0x82, 48000);
  device_->SetInSource(0x82, ksim::usb::MakeCounterSource(0));
  // Every fifth packet from the third on comes back empty; packet 1 fails.
  bus_->InjectFault(pdo_, {FaultKind::ZeroLengthIn, RequestMatch::Endpoint(0x82), 2, 2, 5});
  bus_->InjectFault(pdo_, {FaultKind::PacketError, RequestMatch::Endpoint(0x82), 1, 1});
  Transfer& t = Send(capture_, true, true, 0, 10, 196);
  AdvanceFrames(12);
  ASSERT_TRUE(t.sent->completed);
  EXPECT_EQ(t.sent->status, STATUS_SUCCESS);
  const auto& iso = t->UrbIsochronousTransfer;
  EXPECT_EQ(iso.ErrorCount, 1u);
  std::vector<int32_t> got;
  for (ULONG i = 0; i < 10; ++i) {
    const ULONG expected = i == 1 || i == 2 || i == 7 ? 0 : kPacket48k;
    EXPECT_EQ(iso.IsoPacket[i].Length, expected) << "packet " << i;
    EXPECT_EQ(iso.IsoPacket[i].Status, i == 1 ? USBD_STATUS_ISO_TD_ERROR : USBD_STATUS_SUCCESS);
    const int16_t* s = reinterpret_cast<const int16_t*>(t.buffer.data() + iso.IsoPacket[i].Offset);
    for (ULONG n = 0; n < iso.IsoPacket[i].Length / 2; ++n) got.push_back(s[n]);
  }
  // The counter check passes across the empty and failed packets, so those packets use up no
  // frames of the source.
  ktest::CounterCheck check = ktest::CheckCounterFrames(got, {2, 16, 0});
  EXPECT_TRUE(check.ok) << check.Describe();
  EXPECT_EQ(check.framesChecked, 7u * 48);
}

TEST_F(UsbIsochTest, InPacketsFollowTheDeviceRateAndItsClock) {
  struct Case {
    uint32_t rate;
    double ppm;
    uint32_t frames;  // expected over 100 ms
  };
  // Ten transfers of 10 packets cover 100 ms. The rate and skew set the frame count: 48000 at
  // +1000 ppm is 4804.8, giving 4804, and at -500 ppm it is 4797.6, giving 4797.
  for (const Case& c : {Case{44100, 0, 4410}, Case{48000, 0, 4800}, Case{48000, 1000, 4804}, Case{48000, -500, 4797}}) {
    SCOPED_TRACE(c.rate);
    Start();
    // Each case plugs anew. Clearing drops the earlier cases' transfers so only this case's bytes
    // are summed.
    transfers_.clear();
    SetRate(0x82, c.rate);
    device_->SetClockSkewPpm(c.ppm);
    for (int i = 0; i < 10; ++i) Send(capture_, true, true, 0, 10, 196);
    // 110 frames cover the 2-frame lead, the 100 frames of packets and a margin, so all ten
    // transfers are complete.
    AdvanceFrames(110);
    uint32_t bytes = 0;
    for (Transfer& t : transfers_) {
      ASSERT_TRUE(t.sent->completed);
      for (ULONG i = 0; i < 10; ++i) bytes += t->UrbIsochronousTransfer.IsoPacket[i].Length;
    }
    // Four bytes per stereo 16-bit frame.
    EXPECT_EQ(bytes / 4, c.frames);
  }
}

TEST_F(UsbIsochTest, TransferErrorsCompleteOnTimeAndAHaltedEndpointNeedsAPipeReset) {
  Start();
  const uint32_t f = bus_->CurrentFrame();
  Fault error{FaultKind::TransferError, RequestMatch::Endpoint(0x01), 0, 1};
  error.irpStatus = STATUS_UNSUCCESSFUL;
  error.usbdStatus = USBD_STATUS_ISOCH_REQUEST_FAILED;
  bus_->InjectFault(pdo_, error);
  Transfer& failed = Send(render_, false, true, 0, 10, kPacket48k);
  EXPECT_FALSE(failed.sent->completed);
  AdvanceFrames(12);
  // A failed transfer still completes at f+12, just as a good one would, and carries the fault's
  // IRP and USBD statuses.
  EXPECT_EQ(failed.sent->frame, f + 12);
  EXPECT_EQ(failed.sent->status, STATUS_UNSUCCESSFUL);
  EXPECT_EQ(failed->UrbHeader.Status, USBD_STATUS_ISOCH_REQUEST_FAILED);

  // Both transfers fail as halted, even though the fault applies once, because the endpoint stays
  // halted until a pipe reset clears it.
  bus_->InjectFault(pdo_, {FaultKind::HaltEndpoint, RequestMatch::Endpoint(0x01), 0, 1});
  Transfer& halted = Send(render_, false, true, 0, 10, kPacket48k);
  Transfer& stillHalted = Send(render_, false, true, 0, 10, kPacket48k);
  AdvanceFrames(25);
  EXPECT_EQ(halted->UrbHeader.Status, USBD_STATUS_ENDPOINT_HALTED);
  EXPECT_EQ(stillHalted->UrbHeader.Status, USBD_STATUS_ENDPOINT_HALTED);
  UrbBuffer reset = usbtest::PipeRequest(URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL, render_);
  EXPECT_EQ(client_->SubmitNow(reset.get()), STATUS_SUCCESS);
  Transfer& ok = Send(render_, false, true, 0, 10, kPacket48k);
  AdvanceFrames(12);
  EXPECT_EQ(ok.sent->status, STATUS_SUCCESS);
}

TEST_F(UsbIsochTest, HighSpeedTransfersCountMicroframes) {
  ksim::usb::DeviceProfile profile = ksim::usb::GenericStereoUac1Profile();
  profile.speed = ksim::usb::Speed::High;
  Start(profile);
  SetRate(0x82, 48000);
  const uint32_t f = bus_->CurrentFrame();
  device_->SetInSource(0x82, ksim::usb::MakeCounterSource(0));
  // At high speed 80 packets are 10 frames of 8 microframes. Each packet holds 24 bytes, which is
  // 6 stereo frames of 48 kHz audio per microframe. The transfer completes at f+12, like 10
  // full-speed packets.
  Transfer& in = Send(capture_, true, true, 0, 80, 196);
  Transfer& odd = Send(render_, false, true, 0, 10, 24);
  // 10 packets is not a multiple of 8, so the transfer is refused.
  EXPECT_EQ(odd->UrbHeader.Status, USBD_STATUS_INVALID_PARAMETER) << "high speed takes whole frames of 8 packets";
  AdvanceFrames(11);
  EXPECT_FALSE(in.sent->completed);
  AdvanceFrames(1);
  ASSERT_TRUE(in.sent->completed);
  EXPECT_EQ(in.sent->frame, f + 12);
  for (ULONG i = 0; i < 80; ++i) EXPECT_EQ(in->UrbIsochronousTransfer.IsoPacket[i].Length, 24u) << i;
}

}  // namespace
