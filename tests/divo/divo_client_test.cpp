// The DIVO client against the started driver: the factory finds the device
// and pins its identity, CreateDIVODevice checks its block, a connection's
// render ring pumped through GetFreeFrames and Write plays at the device in
// the channel written, and every object goes back to the driver once.
#include <gtest/gtest.h>
#include <ksim/clock.h>

#include <cmath>
#include <cstring>

#include "divo/divo_class_table.h"
#include "divo/divo_dma.h"
#include "divo/divo_wire.h"
#include "divo/divo_factory.h"
#include "tests/divo/divo_fixture.h"

namespace divotest {
namespace {

// {D0A84405-C689-44A0-8717-32C94DB9787F}: the identity the driver answers.
const GUID kDriverIdentity = {0xD0A84405, 0xC689, 0x44A0, {0x87, 0x17, 0x32, 0xC9, 0x4D, 0xB9, 0x78, 0x7F}};
// Differs from the driver's identity only in its last byte, so a match must compare the whole
// GUID.
const GUID kOtherIdentity = {0xD0A84405, 0xC689, 0x44A0, {0x87, 0x17, 0x32, 0xC9, 0x4D, 0xB9, 0x78, 0x70}};

// params starts zeroed and strncpy copies at most one byte less than Path, so the path stays
// terminated and an overlong one is cut. Size defaults to the whole block; tests pass smaller
// sizes to exercise the size check.
DivoDeviceParams Params(const std::string& path, DWORD size = sizeof(DivoDeviceParams)) {
  DivoDeviceParams params{};
  params.Size = size;
  std::strncpy(params.Path, path.c_str(), sizeof(params.Path) - 1);
  return params;
}

using DivoClientTest = DivoTest;

// The driver's door for DIVO requests, answering every typed request itself
// with a payload length far past what was sent.
class OverlongAnswers {
 public:
  // Swaps the driver's device-control dispatch for its own for this object's life; the destructor
  // puts the saved one back.
  explicit OverlongAnswers(PDRIVER_OBJECT driver) : driver_(driver) {
    original_ = driver->MajorFunction[IRP_MJ_DEVICE_CONTROL];
    driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = Dispatch;
  }
  ~OverlongAnswers() { driver_->MajorFunction[IRP_MJ_DEVICE_CONTROL] = original_; }
  static constexpr ULONG kClaimed = 4096;

 private:
  // Passes on anything that is not the DIVO control code, has no buffer, or is shorter than a
  // header. For a request command, it rewrites the header's PayloadLength to kClaimed and fills
  // the rest of the output buffer with 0x5A. It completes with the full output length as its
  // Information.
  static NTSTATUS Dispatch(PDEVICE_OBJECT device, PIRP irp) {
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    auto* buffer = static_cast<BYTE*>(irp->AssociatedIrp.SystemBuffer);
    const ULONG length = stack->Parameters.DeviceIoControl.OutputBufferLength;
    divo::PrivateRequestHeader header{};
    if (stack->Parameters.DeviceIoControl.IoControlCode != divo::kDivoControlCode || buffer == nullptr ||
        length < sizeof header) {
      return original_(device, irp);
    }
    std::memcpy(&header, buffer, sizeof header);
    if (header.Command != divo::kCmdRequest) return original_(device, irp);
    header.PayloadLength = kClaimed;
    std::memcpy(buffer, &header, sizeof header);
    // Cannot underflow: the length check above guarantees at least a header.
    std::memset(buffer + sizeof header, 0x5A, length - sizeof header);
    irp->IoStatus.Status = STATUS_SUCCESS;
    irp->IoStatus.Information = length;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return STATUS_SUCCESS;
  }

  PDRIVER_OBJECT driver_;
  // Static because Dispatch is a static function with no object to reach; one door should
  // therefore be alive at a time.
  static inline PDRIVER_DISPATCH original_ = nullptr;
};

TEST_F(DivoClientTest, FactoryFindsTheDeviceAndOpensItOnlyByItsIdentity) {
  void* none = nullptr;
  // Only the factory class is offered; asking for a device class directly is refused.
  EXPECT_EQ(divo::DivoCreateInstance(IID_IDivoDevice, IID_IDivoFactory, &none), CLASS_E_CLASSNOTAVAILABLE);
  IDivoFactory* factory = nullptr;
  ASSERT_EQ(divo::DivoCreateInstance(CLSID_DivoFactory, IID_IDivoFactory, reinterpret_cast<void**>(&factory)), S_OK);
  ULONG count = 0;
  ASSERT_EQ(factory->GetDeviceCount(nullptr, TRUE, &count), S_OK);
  EXPECT_EQ(count, 1u);
  ASSERT_EQ(factory->GetDeviceCount(&kDriverIdentity, FALSE, &count), S_OK);
  EXPECT_EQ(count, 1u);
  ASSERT_EQ(factory->GetDeviceCount(&kOtherIdentity, FALSE, &count), S_OK);
  EXPECT_EQ(count, 0u);
  GUID identity{};
  ASSERT_EQ(factory->GetDeviceInfo(&identity, 0), S_OK);
  EXPECT_TRUE(IsEqualGUID(identity, kDriverIdentity));
  // Index 1 is past the single device counted above.
  EXPECT_EQ(factory->GetDeviceInfo(&identity, 1), E_FAIL);
  char path[DIVO_PATH_CHARS] = {};
  ASSERT_EQ(factory->GetDevicePath(path, &kDriverIdentity, 0), S_OK);
  // The path contains the device interface class GUID as text.
  EXPECT_NE(std::string(path).find("{dda54a40-1e4c-11d1-a050-405705c10000}"), std::string::npos) << path;

  IDivoDevice* device = nullptr;
  EXPECT_EQ(factory->CreateDevice(&device, &kOtherIdentity, 0, nullptr, nullptr), E_FAIL);
  EXPECT_EQ(factory->CreateDevice(&device, nullptr, 0, nullptr, nullptr), E_FAIL) << "nothing to identify into";
  ASSERT_EQ(factory->CreateDevice(&device, &kDriverIdentity, 0, nullptr, nullptr), S_OK);
  IUnknown* inner = nullptr;
  IDivoDevice* same = nullptr;
  ASSERT_EQ(device->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&inner)), S_OK);
  ASSERT_EQ(device->QueryInterface(IID_IDivoDevice, reinterpret_cast<void**>(&same)), S_OK);
  EXPECT_EQ(same, device);
  // QueryInterface for IUnknown returns a pointer distinct from the IDivoDevice pointer, while
  // IDivoDevice returns the same pointer.
  EXPECT_NE(static_cast<void*>(inner), static_cast<void*>(device)) << "the inner unknown is its own table";
  EXPECT_EQ(device->QueryInterface(IID_IDivoDma, &none), E_NOINTERFACE);
  inner->Release();
  same->Release();
  device->Release();
  factory->Release();
}

TEST_F(DivoClientTest, CreateDivoDeviceChecksItsParameterBlock) {
  const std::string path = TopologyPath();
  struct Case {
    const char* what;
    std::string path;
    DWORD size;
    HRESULT expected;
  };
  // A size of 515 is E_INVALIDARG, while a well-sized block with a bad or empty path is E_FAIL, so
  // size and path failures stay distinguishable.
  const Case cases[] = {
      {"whole block", path, 516, S_OK},
      {"one byte short", path, 515, E_INVALIDARG},
      {"empty path", "", 516, E_FAIL},
      {"no such device", "\\\\?\\usb#vid_0000&pid_0000#0#{dda54a40-1e4c-11d1-a050-405705c10000}\\none", 516, E_FAIL},
  };
  for (const Case& c : cases) {
    const DivoDeviceParams params = Params(c.path, c.size);
    IDivoDevice* device = nullptr;
    EXPECT_EQ(CreateDIVODevice(&device, &params), c.expected) << c.what;
    // A device comes back only on S_OK; every failure leaves the out pointer null.
    EXPECT_EQ(device != nullptr, c.expected == S_OK) << c.what;
    if (device != nullptr) device->Release();
  }
  IDivoDevice* device = nullptr;
  EXPECT_EQ(CreateDIVODevice(&device, nullptr), E_INVALIDARG);
  DivoDeviceParams unterminated = Params(path);
  // Every Path byte is 'a', so no terminator is left anywhere in the block.
  std::memset(unterminated.Path, 'a', sizeof(unterminated.Path));
  EXPECT_EQ(CreateDIVODevice(&device, &unterminated), E_INVALIDARG);
}

// The request is 4 ULONGs, 16 bytes, inside a 64-byte buffer. The door claims 4096 bytes of
// payload, yet only bytes 0 to 15 may change to 0x5A, and bytes 16 to 63 must keep 0xCC.
TEST_F(DivoClientTest, AnAnswerLongerThanTheRequestFillsOnlyWhatWasSent) {
  const DivoDeviceParams params = Params(TopologyPath());
  IDivoDevice* device = nullptr;
  ASSERT_EQ(CreateDIVODevice(&device, &params), S_OK);
  IDivoConnection* connection = nullptr;
  ASSERT_EQ(device->AcquireConnection(&connection, divo::kPlaceHook), S_OK);
  {
    // Installed after the connection is acquired, so only the SendRequest below goes through the
    // door.
    OverlongAnswers door(machine_.AdapterDevice()->DriverObject);
    BYTE buffer[64];
    std::memset(buffer, 0xCC, sizeof buffer);
    const ULONG request[4] = {divo::kReqHookSwitch, divo::kGet, 4, 0};
    std::memcpy(buffer, request, sizeof request);
    ASSERT_EQ(connection->SendRequest(buffer, sizeof request), S_OK);
    for (size_t i = 0; i < sizeof request; ++i) EXPECT_EQ(buffer[i], 0x5A) << "the answer fills the request, byte " << i;
    for (size_t i = sizeof request; i < sizeof buffer; ++i) EXPECT_EQ(buffer[i], 0xCC) << "past the request, byte " << i;
  }
  connection->Release();
  device->Release();
}

TEST_F(DivoClientTest, RenderRingPumpedInOddChunksPlaysInTheLeftChannelOnly) {
  const DivoDeviceParams params = Params(TopologyPath());
  IDivoDevice* device = nullptr;
  ASSERT_EQ(CreateDIVODevice(&device, &params), S_OK);
  IDivoConnection* connection = nullptr;
  ASSERT_EQ(device->AcquireConnection(&connection, 1), S_OK);
  // Releasing the device here checks that the connection alone keeps it alive until the end.
  device->Release();  // the connection holds the device

  ULONG words[3] = {};
  EXPECT_EQ(connection->QueryProperty(0x105, words), S_OK) << "selector 5 by its low byte";
  EXPECT_EQ(words[0], 0x7Fu);

  DivoStreamFormat format = Stereo16At48k();
  IDivoDma* dma = nullptr;
  ASSERT_EQ(connection->AcquireDma(1, &format, 0, &dma, nullptr, nullptr), S_OK);
  const ULONG ringFrames = dma->GetBufferFrames();
  ASSERT_GT(ringFrames, 1000u);
  EXPECT_EQ(format.SampleRate, 48000u);
  std::vector<int16_t> whole = LeftTone(0, ringFrames);
  EXPECT_EQ(dma->Write(whole.data(), ringFrames), E_FAIL) << "a whole ring is one frame too many";
  EXPECT_EQ(dma->GetFreeFrames(), 0u) << "nothing played yet: the writer sits on the driver's position";

  // Clears what the device recorded before Start, so MeasurePlayed sees only this playback.
  machine_.Device().ClearOut(0x01);
  ASSERT_EQ(dma->Start(), S_OK);
  // 331 frames per write: the writes cross the ring's end at ever other places.
  size_t written = 0;
  // 160 steps of 5 ms is 800 ms of simulated time, about 38400 frames at 48 kHz. Free space is
  // counted down locally, so one query per step is enough.
  for (int step = 0; step < 160; ++step) {
    ULONG free = dma->GetFreeFrames();
    while (free >= 331) {
      // Each chunk starts at the absolute frame `written`, so the tone continues across chunks.
      std::vector<int16_t> chunk = LeftTone(written, 331);
      ASSERT_EQ(dma->Write(chunk.data(), 331), S_OK);
      written += 331;
      free -= 331;
    }
    ksim::Advance(std::chrono::milliseconds(5));
  }
  EXPECT_GT(written, 4u * ringFrames) << "the ring went round several times";
  // 9600 frames at 48 kHz is the last 200 ms played.
  const Played played = MeasurePlayed(9600);
  EXPECT_NEAR(played.LeftDb, 20 * std::log10(kToneAmplitude), 1.0);
  // The engine alone leaves about -45 dB on a seamless ring; a misplaced chunk shows far above.
  EXPECT_LT(played.LeftResidualDb, -40.0) << "the chunks join without a gap or a jump";
  EXPECT_LT(played.RightDb, -90.0);

  IDivoDma* second = nullptr;
  // While the first ring lives, a second one is refused.
  EXPECT_EQ(connection->AcquireDma(1, &format, 0, &second, nullptr, nullptr), E_FAIL);
  EXPECT_EQ(dma->Stop(), S_OK);
  dma->Release();
  // Still refused after the ring is released: a connection hands out one ring in its life.
  EXPECT_EQ(connection->AcquireDma(1, &format, 0, &second, nullptr, nullptr), E_FAIL) << "one ring in a life";
  connection->Release();

  // The driver took the ring and the connection back: a new connection gets a ring again.
  ASSERT_EQ(CreateDIVODevice(&device, &params), S_OK);
  ASSERT_EQ(device->AcquireConnection(&connection, 1), S_OK);
  ASSERT_EQ(connection->AcquireDma(1, &format, 0, &dma, nullptr, nullptr), S_OK);
  dma->Release();
  connection->Release();
  device->Release();
}

// Free frames are (driver + offset - write) taken around the ring. For driver 10, offset 0, write
// 4090, frames 4096: 10 - 4090 + 4096 = 16. With offset 20 the driver side becomes 30, giving 36.
// With 0 frames the result is 0.
TEST(DivoFreeFramesTest, CountsFromTheWritePositionToTheDriversAroundTheRing) {
  struct Case {
    ULONG driver, offset, write, frames, expected;
  };
  const Case cases[] = {
      {10, 0, 4090, 4096, 16},   // the driver has wrapped, the writer not yet
      {100, 0, 40, 4096, 60},
      {40, 0, 40, 4096, 0},      // caught up: nothing to fill
      {4100, 0, 0, 4096, 4},     // a position past the ring is taken modulo
      {10, 20, 4090, 4096, 36},  // the start offset moves the driver's side
      {5, 0, 0, 0, 0},           // no ring
  };
  for (const Case& c : cases) {
    EXPECT_EQ(divo::DivoFreeFrames(c.driver, c.offset, c.write, c.frames), c.expected)
        << c.driver << " " << c.write << " " << c.frames;
  }
}

}  // namespace
}  // namespace divotest
