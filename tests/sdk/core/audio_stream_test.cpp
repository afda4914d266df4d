// IKvAudioStream: handed out on this driver and refused by it (the driver
// does not serve the stream channel), then against a stand-in of the
// channel that records every request and shares rings in this process:
// delivery order, the 3000-byte limit, wrap, ring choice, untrusted ring
// positions, tagged blocks through each stream's own embedder, the
// converter notices, and a stop that waits for the thread.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "sdk/core/client_window_list.h"
#include "sdk/core/kv_audio_stream.h"
#include "sdk/core/kv_instance_objects.h"
#include "tests/sdk/core/feature_fixture.h"

namespace {

// The first four fields are filled from the first 16 bytes of each request's buffer, so their
// order must match the request header's; status is added after the request is handled.
struct ChannelRequest {
  DWORD target, code, direction, length;
  NTSTATUS status;
};

// Data bytes in each ring; Produce wraps modulo it, and a slot open writes it into the ring's size
// word.
constexpr DWORD kRingBytes = 8192;
// Returned at payload offset 4 by a connection open; a slot open must carry it in the upper 16
// bits of its target, e.g. slot 1 is (0x42 << 16) | 1.
constexpr WORD kConnection = 0x42;

// Wraps the driver's device-control dispatch: requests on the stream
// channel are recorded, and answered here when `serve` is set (else they
// go on to the driver).
class StreamChannelStandIn {
 public:
  // Dispatch is a plain function pointer with no context, so the instance and the serve flag go
  // into statics; one instance at a time is assumed.
  StreamChannelStandIn(PDRIVER_OBJECT driver, bool serve) : driver_(driver) {
    self_ = this;
    serve_ = serve;
    original_ = driver->MajorFunction[IRP_MJ_DEVICE_CONTROL];
    driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = Dispatch;
  }
  // The fixture resets channel_ before FeatureTest::TearDown, so the driver's own entry is back
  // before the machine goes.
  ~StreamChannelStandIn() {
    driver_->MajorFunction[IRP_MJ_DEVICE_CONTROL] = original_;
    self_ = nullptr;
  }
  // Swaps the list out under the lock, so each call returns only the requests made since the
  // previous call; tests also call it just to drop earlier requests.
  std::vector<ChannelRequest> Take() {
    std::lock_guard<std::mutex> guard(lock_);
    std::vector<ChannelRequest> taken;
    taken.swap(requests_);
    return taken;
  }
  // Null for a slot no served open has made yet.
  BYTE* Ring(int slot) {
    std::lock_guard<std::mutex> guard(lock_);
    return rings_.count(slot) != 0 ? rings_[slot].data() : nullptr;
  }
  // The driver's side of a ring: data at the write position, wrapping.
  void Produce(int slot, const std::vector<BYTE>& data) {
    BYTE* ring = Ring(slot);
    ASSERT_NE(ring, nullptr);
    // The write position is loaded and stored atomically because the stream's reader polls the
    // same word; the bytes go in before the store, so a reader that sees the new position finds
    // them. From 7192 (kRingBytes - 1000), 7000 bytes fill the last 1000 and wrap, ending at 6000.
    std::atomic_ref<uint32_t> write(*reinterpret_cast<uint32_t*>(ring + KV_RING_WRITE));
    uint32_t at = write.load();
    for (BYTE b : data) {
      ring[KV_RING_DATA + at] = b;
      at = (at + 1) % kRingBytes;
    }
    write.store(at);
  }
  // No check on the value: tests use it to write sizes and positions that lie outside the ring.
  void SetWord(int slot, size_t offset, uint32_t value) {
    std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(Ring(slot) + offset)).store(value);
  }
  // Clearing the active byte is how the test makes the reader leave ring 0 for ring 1.
  void SetActive(int slot, bool active) {
    std::atomic_ref<uint8_t>(Ring(slot)[KV_RING_ACTIVE]).store(active ? 1 : 0);
  }
  // Held for STREAM_CONTROL: a set request writes it, a get request reads it.
  int control = 0;

 private:
  // Other control codes go to the driver untouched; stream requests are recorded whether forwarded
  // or served, after they finish, so the recorded status is the one the caller saw.
  static NTSTATUS Dispatch(PDEVICE_OBJECT device, PIRP irp) {
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    if (stack->Parameters.DeviceIoControl.IoControlCode != IOCTL_KV_AUDIO_STREAM) return self_->original_(device, irp);
    auto* buffer = static_cast<BYTE*>(irp->AssociatedIrp.SystemBuffer);
    const ULONG in = stack->Parameters.DeviceIoControl.InputBufferLength;
    ChannelRequest request{};
    // A buffer shorter than the header leaves the request recorded as all zeros.
    if (buffer != nullptr && in >= KV_STREAM_REQUEST_HEADER) std::memcpy(&request, buffer, 16);
    NTSTATUS status = STATUS_INVALID_DEVICE_REQUEST;
    ULONG answered = 0;
    if (!serve_) {
      status = self_->original_(device, irp);
    } else {
      // When served, the request is completed here with Information covering header plus payload,
      // and never reaches the driver.
      status = self_->Serve(request, buffer, &answered);
      irp->IoStatus.Status = status;
      irp->IoStatus.Information = answered;
      IoCompleteRequest(irp, IO_NO_INCREMENT);
    }
    request.status = status;
    std::lock_guard<std::mutex> guard(self_->lock_);
    self_->requests_.push_back(request);
    return status;
  }

  NTSTATUS Serve(const ChannelRequest& r, BYTE* buffer, ULONG* answered) {
    BYTE* payload = buffer + KV_STREAM_REQUEST_HEADER;
    *answered = KV_STREAM_REQUEST_HEADER + r.length;
    switch (r.code) {
      case STREAM_OPEN_CONNECTION:
        // Zeroes the whole payload first, so only the connection id at offset 4 carries a value.
        std::memset(payload, 0, r.length);
        std::memcpy(payload + 4, &kConnection, 2);
        return STATUS_SUCCESS;
      case STREAM_OPEN_SLOT: {
        // Refuses a foreign connection or a payload too short to hold the ring address written at
        // offset 16.
        if ((r.target >> 16) != kConnection || r.length < 24) return STATUS_INVALID_PARAMETER;
        std::lock_guard<std::mutex> guard(lock_);
        // The slot is the target's low 16 bits; reopening a slot resets its ring to zeros, with
        // read and write positions back at 0.
        std::vector<BYTE>& ring = rings_[static_cast<int>(r.target & 0xFFFF)];
        ring.assign(KV_RING_DATA + kRingBytes, 0);
        const uint32_t size = kRingBytes;
        std::memcpy(ring.data() + KV_RING_SIZE, &size, 4);
        ring[KV_RING_ACTIVE] = 1;
        // Ten fixed bytes plus the slot's low byte make the 11 bytes Collect copies; tests read
        // byte 10 to tell which ring delivered.
        std::memcpy(ring.data() + KV_RING_INFORMATION, "ring-info-", 10);
        ring[KV_RING_INFORMATION + 10] = static_cast<BYTE>(r.target & 0xFF);
        // The vector's own address goes back, so the stream reads the very bytes the test writes.
        BYTE* address = ring.data();
        std::memcpy(payload + 16, &address, sizeof address);
        return STATUS_SUCCESS;
      }
      case STREAM_CONTROL:
        if (r.direction == STREAM_GET) {
          std::memcpy(payload, &control, 4);
        } else {
          std::memcpy(&control, payload, 4);
        }
        return STATUS_SUCCESS;
      // Any other code, such as a slot close, succeeds and changes nothing.
      default:
        return STATUS_SUCCESS;
    }
  }

  static inline StreamChannelStandIn* self_ = nullptr;
  static inline PDRIVER_DISPATCH original_ = nullptr;
  static inline bool serve_ = false;
  PDRIVER_OBJECT driver_;
  std::mutex lock_;
  std::vector<ChannelRequest> requests_;
  std::map<int, std::vector<BYTE>> rings_;
};

// What the client callback received.
struct Delivered {
  std::vector<BYTE> data;
  std::string information;
  int bytes;
};
std::mutex g_deliveredLock;
std::vector<Delivered> g_delivered;
// Counts callbacks in progress; g_overlapped is set if one starts while another runs, and the
// tests expect it to stay false.
std::atomic<int> g_inCallback{0};
std::atomic<bool> g_overlapped{false};

// Copies the data and 11 bytes of the ring information into g_delivered, in call order.
void Collect(const BYTE* data, void* information, int bytes) {
  if (g_inCallback.fetch_add(1) != 0) g_overlapped = true;
  std::lock_guard<std::mutex> guard(g_deliveredLock);
  g_delivered.push_back({std::vector<BYTE>(data, data + bytes),
                         std::string(static_cast<const char*>(information), 11), bytes});
  g_inCallback.fetch_sub(1);
}

std::vector<BYTE> Pattern(size_t bytes, int seed) {
  std::vector<BYTE> data(bytes);
  // The i / 256 term shifts each 256-byte run: with seed 1, byte 0 is 13 and byte 256 is 14, so a
  // repeated or skipped run shows in a comparison; the seed tells bursts apart.
  for (size_t i = 0; i < bytes; ++i) data[i] = static_cast<BYTE>((i * 7 + seed * 13 + i / 256) & 0xFF);
  return data;
}

class AudioStreamTest : public sdktest::FeatureTest {
 protected:
  void SetUp() override {
    FeatureTest::SetUp();
    // The deliveries are globals, so each test starts with none.
    std::lock_guard<std::mutex> guard(g_deliveredLock);
    g_delivered.clear();
    g_overlapped = false;
  }
  std::vector<Delivered> Received() {
    std::lock_guard<std::mutex> guard(g_deliveredLock);
    return g_delivered;
  }
  // Waits on the machine's clock until `bytes` arrived (or gives up).
  std::vector<BYTE> ReceivedBytes(size_t bytes) {
    // Polls up to 200 times with 10 ms sleeps and returns what came, in delivery order, so a short
    // delivery fails the comparison instead of hanging.
    std::vector<BYTE> all;
    for (int i = 0; i < 200; ++i) {
      all.clear();
      for (const Delivered& d : Received()) all.insert(all.end(), d.data.begin(), d.data.end());
      if (all.size() >= bytes) break;
      Sleep(10);
    }
    return all;
  }
  // The notices posted to one window since the last call.
  std::vector<WPARAM> NoticesTo(HWND window) {
    std::vector<WPARAM> codes;
    MSG message;
    while (PeekMessageA(&message, window, WM_KVI_NOTIFY, WM_KVI_NOTIFY, PM_REMOVE)) codes.push_back(message.wParam);
    return codes;
  }
  StreamChannelStandIn* Channel(bool serve) {
    // Made before the feature is requested, so its opening requests are recorded too.
    channel_ = std::make_unique<StreamChannelStandIn>(machine_.AdapterDevice()->DriverObject, serve);
    return channel_.get();
  }
  void TearDown() override {
    // Restores the driver's dispatch before the base fixture tears the machine down.
    channel_.reset();
    FeatureTest::TearDown();
  }
  std::unique_ptr<StreamChannelStandIn> channel_;
};

TEST_F(AudioStreamTest, OnThisDriverItIsHandedOutButEveryStreamRequestIsRefused) {
  StreamChannelStandIn* channel = Channel(false);
  auto* stream = Feature<IKvAudioStream>("IKvAudioStream");
  ASSERT_NE(stream, nullptr) << "the stream device opens, so the interface is handed out";
  // Connection open, reset, open again: all refused by the driver.
  std::vector<ChannelRequest> made = channel->Take();
  ASSERT_EQ(made.size(), 3u);
  // Code, direction and length for the connection open, the reset and the second open, in that
  // order.
  const DWORD expected[3][3] = {{1, 1, 8}, {5, 2, 0}, {1, 1, 8}};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(made[i].target, KV_STREAM_DEVICE_TARGET);
    EXPECT_EQ(made[i].code, expected[i][0]);
    EXPECT_EQ(made[i].direction, expected[i][1]);
    EXPECT_EQ(made[i].length, expected[i][2]);
    EXPECT_FALSE(NT_SUCCESS(made[i].status));
  }
  StreamRecord* record = reinterpret_cast<StreamRecord*>(0x1);
  EXPECT_EQ(stream->OpenStream(&record), E_FAIL);
  EXPECT_EQ(stream->OpenStream(&record), E_FAIL);
  made = channel->Take();
  ASSERT_EQ(made.size(), 2u);
  EXPECT_EQ(made[0].code, 3u);
  // The second open asks for the same slot, so the first failed open did not keep it.
  EXPECT_EQ(made[1].target, made[0].target) << "the failed open gave its slot back";
  int value = 7;
  EXPECT_EQ(stream->GetStreamControl(&value), E_FAIL);
  // A failed get leaves the caller's value as it was.
  EXPECT_EQ(value, 7);
  EXPECT_EQ(stream->SetStreamControl(3), E_FAIL);
  EXPECT_EQ(stream->StartStream(nullptr, Collect), E_FAIL);
  EXPECT_EQ(stream->StopStream(nullptr), E_FAIL);
  EXPECT_EQ(stream->Reserved3(0), S_OK);
  EXPECT_EQ(stream->Reserved4(1, 2), S_OK);
}

TEST_F(AudioStreamTest, PlainCaptureDeliversTheRingInOrderWithWrapAndNotifiesTheOtherWindows) {
  StreamChannelStandIn* channel = Channel(true);
  HWND other = MakeWindow("other program");
  kvsdk::AddClientWindow(Address(), other);
  auto* stream = Feature<IKvAudioStream>("IKvAudioStream");
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(stream->SetStreamControl(5), S_OK);
  int control = 0;
  EXPECT_EQ(stream->GetStreamControl(&control), S_OK);
  EXPECT_EQ(control, 5);
  // Drops the setup and control requests so the next Take holds only OpenStream's two slot opens.
  channel->Take();

  StreamRecord* record = nullptr;
  ASSERT_EQ(stream->OpenStream(&record), S_OK);
  ASSERT_NE(record, nullptr);
  std::vector<ChannelRequest> made = channel->Take();
  ASSERT_EQ(made.size(), 2u);
  // Slot 0 and slot 1 of the connection: (0x42 << 16) | 0 and (0x42 << 16) | 1.
  EXPECT_EQ(made[0].target, (DWORD{kConnection} << 16) | 0);
  EXPECT_EQ(made[1].target, (DWORD{kConnection} << 16) | 1);

  // Start near the ring's end so the first burst wraps.
  channel->SetWord(0, KV_RING_WRITE, kRingBytes - 1000);
  // Read equal to write marks the ring empty; the next 7000 bytes cross the end after 1000.
  channel->SetWord(0, KV_RING_READ, kRingBytes - 1000);
  ASSERT_EQ(stream->StartStream(record, Collect), S_OK);
  // Starting posts the converter notice to the other listed window and sets the EnableConverter
  // value to 1.
  EXPECT_EQ(NoticesTo(other), std::vector<WPARAM>{KV_NOTIFY_CONVERTER});
  EXPECT_EQ(NamedValue("EnableConverter"), 1);

  const std::vector<BYTE> first = Pattern(7000, 1);
  channel->Produce(0, first);
  std::vector<BYTE> got = ReceivedBytes(first.size());
  EXPECT_EQ(got, first);
  for (const Delivered& d : Received()) {
    // No single delivery exceeds 3000 bytes, so the 7000-byte burst came in at least three calls.
    EXPECT_LE(d.bytes, 3000);
    EXPECT_EQ(d.information.substr(0, 10), "ring-info-");
  }
  // Ring 0 goes quiet, ring 1 carries on.
  channel->SetActive(0, false);
  const std::vector<BYTE> second = Pattern(500, 2);
  channel->Produce(1, second);
  got = ReceivedBytes(first.size() + second.size());
  ASSERT_EQ(got.size(), first.size() + second.size());
  EXPECT_TRUE(std::equal(second.begin(), second.end(), got.begin() + static_cast<long>(first.size())));
  // Byte 10 is the slot byte Serve wrote, so the last delivery came from ring 1.
  EXPECT_EQ(Received().back().information[10], 1) << "ring 1's information";
  EXPECT_FALSE(g_overlapped.load());

  ASSERT_EQ(stream->StopStream(&record), S_OK);
  EXPECT_EQ(record, nullptr);
  made = channel->Take();
  ASSERT_EQ(made.size(), 2u);
  // Stopping sends code 4 once for each of the record's two slots.
  EXPECT_EQ(made[0].code, 4u);
  EXPECT_EQ(made[1].code, 4u);
  EXPECT_EQ(NoticesTo(other), std::vector<WPARAM>{KV_NOTIFY_CONVERTER_OFF});
  EXPECT_EQ(NoticesTo(window_), std::vector<WPARAM>{}) << "not to the stream's own window";
  EXPECT_EQ(NamedValue("EnableConverter"), 0);
  // Both slots are free again.
  ASSERT_EQ(stream->OpenStream(&record), S_OK);
  made = channel->Take();
  ASSERT_EQ(made.size(), 2u);
  // A new open gets slot 0 again, so the stop gave both slots back.
  EXPECT_EQ(made[0].target & 0xFFFF, 0u);
  EXPECT_EQ(stream->StopStream(&record), S_OK);
  DestroyWindow(other);
}

TEST_F(AudioStreamTest, RingPositionsOutsideTheRingAreNotTrusted) {
  StreamChannelStandIn* channel = Channel(true);
  auto* stream = Feature<IKvAudioStream>("IKvAudioStream");
  ASSERT_NE(stream, nullptr);
  StreamRecord* record = nullptr;
  ASSERT_EQ(stream->OpenStream(&record), S_OK);
  ASSERT_EQ(stream->StartStream(record, Collect), S_OK);
  struct Case {
    uint32_t size, write, read;
  };
  // A write past the ring's end, a read far past it, and a zero size; each stays 50 ms and none
  // may deliver.
  for (const Case& c : {Case{kRingBytes, kRingBytes + 4096, 0}, Case{kRingBytes, 10, 0xFFFFFFF0u},
                        Case{0, 100, 0}}) {
    channel->SetWord(0, KV_RING_SIZE, c.size);
    channel->SetWord(0, KV_RING_READ, c.read);
    channel->SetWord(0, KV_RING_WRITE, c.write);
    Sleep(50);
  }
  EXPECT_TRUE(Received().empty());
  // The reader is alive and served a sound ring the moment one came back.
  channel->SetWord(0, KV_RING_SIZE, kRingBytes);
  // A sound ring again, empty at 100: the 3000 bytes that follow must arrive whole.
  channel->SetWord(0, KV_RING_READ, 100);
  channel->SetWord(0, KV_RING_WRITE, 100);
  const std::vector<BYTE> data = Pattern(3000, 4);
  channel->Produce(0, data);
  EXPECT_EQ(ReceivedBytes(data.size()), data);
  ASSERT_EQ(stream->StopStream(&record), S_OK);
}

TEST_F(AudioStreamTest, ConverterNoticeGoesToTheListsLiveWindowsOnly) {
  (void)Channel(true);
  HWND other = MakeWindow("other program");
  HWND bystander = MakeWindow("not listed");
  HWND gone = MakeWindow("gone");
  DestroyWindow(gone);
  // A list another writer left: a stale broadcast value, a dead window, a live one, and a count past its end.
  const DWORD entries[] = {0xFFFF, static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(gone)),
                           static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(other))};
  for (DWORD i = 0; i < 3; ++i) {
    DWORD value = entries[i];
    ASSERT_TRUE(kvsdk::GetSetNamedValue(Address(), true, ("Inst" + std::to_string(i)).c_str(), &value));
  }
  DWORD count = 100000;
  ASSERT_TRUE(kvsdk::GetSetNamedValue(Address(), true, "InstCount", &count));
  auto* stream = Feature<IKvAudioStream>("IKvAudioStream");
  ASSERT_NE(stream, nullptr);
  StreamRecord* record = nullptr;
  ASSERT_EQ(stream->OpenStream(&record), S_OK);
  // Empties the trace so the next Take counts only what StartStream requested.
  trace_->Take();
  ASSERT_EQ(stream->StartStream(record, Collect), S_OK);
  // Two requests per entry read: the list's reader stops at 64 entries, whatever the count says.
  EXPECT_LT(trace_->Take().size(), 2u * 64 + 16) << "the written count bounds nothing";
  EXPECT_EQ(NoticesTo(other), std::vector<WPARAM>{KV_NOTIFY_CONVERTER});
  EXPECT_EQ(NoticesTo(bystander), std::vector<WPARAM>{});
  EXPECT_EQ(NoticesTo(window_), std::vector<WPARAM>{});
  ASSERT_EQ(stream->StopStream(&record), S_OK);
  EXPECT_EQ(NoticesTo(other), std::vector<WPARAM>{KV_NOTIFY_CONVERTER_OFF});
  EXPECT_EQ(NoticesTo(bystander), std::vector<WPARAM>{});
  DestroyWindow(bystander);
  DestroyWindow(other);
}

TEST_F(AudioStreamTest, TaggedStreamsDeliverWholeEmbeddedBlocksEachThroughItsOwnEmbedder) {
  StreamChannelStandIn* channel = Channel(true);
  IKvKuroKey* key = nullptr;
  ASSERT_EQ(instance_->QueryInterface(IID_IKvKuroKey, reinterpret_cast<void**>(&key)), S_OK);
  ASSERT_EQ(key->SetStreamTag("KESTREL-07"), S_OK);
  auto* stream = Feature<IKvAudioStream>("IKvAudioStream");
  ASSERT_NE(stream, nullptr);
  StreamRecord* first = nullptr;
  StreamRecord* second = nullptr;
  ASSERT_EQ(stream->OpenStream(&first), S_OK);
  ASSERT_EQ(stream->OpenStream(&second), S_OK);
  ASSERT_EQ(stream->StartStream(first, Collect), S_OK);
  ASSERT_EQ(stream->StartStream(second, Collect), S_OK);
  // The second stream stops first: the first one's embedder is its own.
  ASSERT_EQ(stream->StopStream(&second), S_OK);

  // Three full blocks and some of a fourth, in uneven pieces; a loud first
  // section so the embedder has something to shape.
  std::vector<BYTE> data(3 * 3600 + 1000);
  for (size_t i = 0; i + 1 < data.size(); i += 2) {
    const size_t frame = (i / 4) % 900;
    const int16_t sample = static_cast<int16_t>(((i / 2) % 2 ? -1 : 1) * (frame < 300 ? 9000 : 3000) * ((i / 4) % 3 == 0 ? 1 : -1));
    std::memcpy(&data[i], &sample, 2);
  }
  // Pieces of 1777 bytes (six whole and one of 1138) never line up with the 3600-byte blocks.
  for (size_t at = 0; at < data.size(); at += 1777) {
    channel->Produce(0, std::vector<BYTE>(data.begin() + static_cast<long>(at),
                                          data.begin() + static_cast<long>(std::min(at + 1777, data.size()))));
    Sleep(5);
  }
  // Each full block goes out once the next samples came.
  ReceivedBytes(3 * 3600);
  // Time for the reader to take the last piece before the stop ends the stream.
  Sleep(50);
  ASSERT_EQ(stream->StopStream(&first), S_OK);

  std::vector<Delivered> got = Received();
  ASSERT_EQ(got.size(), 4u);
  // A fresh embedder fed the three blocks in order must match byte for byte, so the first stream's
  // embedder saw only its own blocks, untouched by the second stream's stop.
  kvsdk::StreamTagEmbedder reference;
  reference.Initialise("KESTREL-07", 2, 16, 300, 0.05);
  for (int b = 0; b < 3; ++b) {
    ASSERT_EQ(got[b].bytes, 3600);
    // 900 frames × 2 channels of 16-bit samples, the 3600 bytes of one block.
    std::vector<int16_t> expected(1800);
    ASSERT_TRUE(reference.Process(reinterpret_cast<const int16_t*>(&data[3600 * b]), expected.data(), 900));
    EXPECT_EQ(std::memcmp(got[b].data.data(), expected.data(), 3600), 0) << "block " << b;
  }
  EXPECT_NE(std::memcmp(got[0].data.data(), data.data(), 3600), 0) << "the tag changed the block";
  EXPECT_EQ(got[3].bytes, 1000) << "the partly filled block, unprocessed, at the stop";
  EXPECT_EQ(std::memcmp(got[3].data.data(), &data[3 * 3600], 1000), 0);
  key->Release();
}

TEST_F(AudioStreamTest, WithoutTheEndpointLibraryNoEndpointIsFound) {
  auto* stream = Feature<IKvAudioStream>("IKvAudioStream");
  ASSERT_NE(stream, nullptr);
  char name[256] = "unchanged";
  // The call fails and leaves the caller's buffer untouched.
  EXPECT_EQ(stream->FindAudioEndpoint(name), E_FAIL);
  EXPECT_STREQ(name, "unchanged");
}

}  // namespace
