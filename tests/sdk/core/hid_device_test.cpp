// IKvHID and its hardware-function interfaces on the simulated 9112 and R326
// chips, end to end: the HID collection the bus publishes, found through
// SetupAPI and hid.dll, overlapped reads and writes on it, and the chip's
// firmware answering. Checked: the report bytes each operation sends, the
// EEPROM image after identification, store, verify and invalidate, I2C
// chunking, SPI reply offsets, key clicks and holds from the key matrix in
// order, status bits, the R326 chip code, the refused sizes, serialised
// reads, and arrival, removal and thread stop on close and unplug.
#include <gtest/gtest.h>

#include <hidsdi.h>
#include <ksim/hid_collections.h>
#include <ksim/io.h>

#include <algorithm>
#include <functional>
#include <thread>
#include <tuple>
#include <vector>

#include "sdk/include/kv_hid_interfaces.h"
#include "sdk/core/kv_instance_objects.h"
#include "tests/sdk/core/sdk_fixture.h"

namespace {

// The notice codes given to the SDK; all lie in the WM_APP to WM_APP + 100 range that Notices()
// removes.
constexpr UINT kArrival = WM_APP + 1, kRemoval = WM_APP + 2, kStatusSet = WM_APP + 3, kStatusCleared = WM_APP + 4,
               kClick = WM_APP + 5, kHold = WM_APP + 6, kGpio = WM_APP + 7, kRegister = WM_APP + 8,
               kSpi = WM_APP + 9;

struct Notice {
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  // Compares all three fields, so a test expects the exact code, wParam and lParam.
  bool operator==(const Notice& o) const {
    return message == o.message && wParam == o.wParam && lParam == o.lParam;
  }
};

std::ostream& operator<<(std::ostream& out, const Notice& n) {
  // Prints the code as its offset from WM_APP, so a kClick notice prints as {5, …}.
  return out << "{" << n.message - WM_APP << ", " << n.wParam << ", " << n.lParam << "}";
}

// A 17-byte 9112 report: command, payload length, payload, zeros.
std::vector<uint8_t> Report9112(uint8_t command, std::vector<uint8_t> payload) {
  // Byte 0 stays zero; e.g. Report9112(2, {0x80}) is {0, 2, 1, 0x80} followed by 13 zeros, so the
  // payload must fit in the 14 bytes from byte 3.
  std::vector<uint8_t> r(17, 0);
  r[1] = command;
  r[2] = static_cast<uint8_t>(payload.size());
  std::copy(payload.begin(), payload.end(), r.begin() + 3);
  return r;
}

template <class FamilyTraits>
class HidTestOf : public sdktest::SdkTest {
 protected:
  // Selects the simulated family by the traits' name; that name must be one FindFamily knows,
  // because its result is dereferenced.
  const kestrel::sim::FamilyChoice& Family() override { return *kestrel::sim::FindFamily(FamilyTraits::kName); }
  void SetUp() override {
    SdkTest::SetUp();
    device_ = CreateDevice();
    category_ = DevCtrlCategory(device_);
    instance_ = FirstInstance(category_);
    window_ = MakeWindow("client");
    // If this assertion fails, hid_ stays null, which TearDown checks before releasing.
    ASSERT_EQ(instance_->QueryInterface(IID_IKvHID, reinterpret_cast<void**>(&hid_)), S_OK);
  }
  void TearDown() override {
    for (IUnknown* held : held_) held->Release();
    // Functions held from hid_ are released before hid_ itself.
    if (hid_ != nullptr) hid_->Release();
    DestroyWindow(window_);
    instance_->Release();
    category_->Release();
    device_->Release();
    SdkTest::TearDown();
  }
  template <class I>
  I* Function(REFIID iid) {
    // Every interface a test gets here goes into held_, so TearDown releases it and tests must
    // not.
    I* object = nullptr;
    EXPECT_EQ(hid_->QueryInterface(iid, reinterpret_cast<void**>(&object)), S_OK);
    if (object != nullptr) held_.push_back(object);
    return object;
  }
  std::vector<Notice> Notices() {
    std::vector<Notice> got;
    MSG m;
    while (PeekMessageA(&m, window_, WM_APP, WM_APP + 100, PM_REMOVE)) got.push_back({m.message, m.wParam, m.lParam});
    return got;
  }
  // Polls on the machine's clock until `done` (or gives up after 5 s).
  static bool WaitFor(const std::function<bool()>& done) {
    // Tries 500 times with 10 ms between tries, then checks once more, so a condition met at the
    // very end still counts.
    for (int i = 0; i < 500; ++i) {
      if (done()) return true;
      Sleep(10);
    }
    return done();
  }
  void Open() {
    // OpenHid must post the arrival at once: exactly one arrival notice is in the queue when it
    // returns.
    ASSERT_EQ(hid_->OpenHid(window_, nullptr, kArrival, kRemoval), S_OK);
    ASSERT_EQ(Notices(), (std::vector<Notice>{{kArrival, 0, 0}}));
  }

  IKvDevice* device_ = nullptr;
  IKvDeviceCategory* category_ = nullptr;
  IKvDeviceInstance* instance_ = nullptr;
  IKvHID* hid_ = nullptr;
  HWND window_ = nullptr;
  std::vector<IUnknown*> held_;
};

struct On9112 {
  // Each traits type only names the simulated family HidTestOf builds.
  static constexpr const char* kName = "9112";
};
struct OnR326 {
  static constexpr const char* kName = "r326";
};
struct OnR307 {
  static constexpr const char* kName = "r307";
};

class Hid9112Test : public HidTestOf<On9112> {
 protected:
  void SetUp() override {
    HidTestOf::SetUp();
    // The cast gives null when the machine's HID function is not a 9112, which the assertion
    // catches.
    chip_ = std::dynamic_pointer_cast<ksim::usb::Hid9112Function>(machine_.Device().Hid());
    ASSERT_NE(chip_, nullptr);
  }
  std::shared_ptr<ksim::usb::Hid9112Function> chip_;
};

TEST_F(Hid9112Test, OpeningFindsTheCollectionStartsTheChipAndRemovalIsPostedOnce) {
  Open();
  // On opening, exactly one report goes out: command 2 with the single payload byte 0x80.
  EXPECT_EQ(chip_->OutputReports(), (std::vector<std::vector<uint8_t>>{Report9112(2, {0x80})}));
  // Re-created on refresh while the device stays: no notice either way.
  chip_->ClearOutputReports();
  EXPECT_EQ(hid_->RefreshHid(0, 0), S_OK);
  EXPECT_EQ(Notices(), std::vector<Notice>{});
  // The refresh sends exactly one report again, the start report, yet posts no notice.
  EXPECT_EQ(chip_->OutputReports().size(), 1u);

  auto* gpio = Function<IKvGPIOControl>(IID_IKvGPIOControl);
  ASSERT_EQ(gpio->SetGpioNotifyMessage(kGpio), S_OK);
  chip_->SendGpioWord(0x1234);
  // A GPIO notice shows the reader thread is running and waiting before the unplug.
  ASSERT_TRUE(WaitFor([&] { return !Notices().empty(); }));

  // The device goes while the reader waits: a report it never got fails the
  // direction word (the output word's result is ignored); the next refresh
  // posts the removal, once.
  machine_.Unplug();
  EXPECT_EQ(gpio->SetGpioDirection(3), E_FAIL);
  EXPECT_EQ(gpio->SetGpioOutput(3), S_OK);
  EXPECT_EQ(hid_->RefreshHid(0, 0), S_OK);
  EXPECT_EQ(Notices(), (std::vector<Notice>{{kRemoval, 0, 0}}));
  // A second refresh after the removal posts nothing more.
  EXPECT_EQ(hid_->RefreshHid(0, 0), S_OK);
  EXPECT_EQ(Notices(), std::vector<Notice>{});
  // With the device gone, the output word now fails too.
  EXPECT_EQ(gpio->SetGpioOutput(1), E_FAIL);
  EXPECT_EQ(hid_->CloseHid(), S_OK);
}

TEST_F(Hid9112Test, AfterTheCollectionComesBackTheNextRefreshPostsTheArrival) {
  Open();
  PDEVICE_OBJECT pdo = nullptr;
  for (const ksim::DeviceNodeInfo& node : ksim::DeviceNodes()) {
    // Finds the node of the 9112's USB instance; if several match, the last one is used.
    if (node.InstanceId.rfind(u"USB\\VID_7A11&PID_9112", 0) == 0) pdo = node.Pdo;
  }
  ASSERT_NE(pdo, nullptr);
  ksim::WithdrawHidCollection(pdo);
  EXPECT_EQ(hid_->RefreshHid(0, 0), S_OK);
  // Withdrawing the collection is reported as a removal at the next refresh.
  EXPECT_EQ(Notices(), (std::vector<Notice>{{kRemoval, 0, 0}}));
  auto collection = ksim::PublishHidCollection(pdo, 0x7A11, 0x9112, 0x0100, chip_);
  std::weak_ptr<ksim::HidCollection> weak = collection;
  // The sink holds only a weak pointer, so the chip's input reports reach the new collection while
  // it lives and are dropped after it goes.
  chip_->SetInputSink([weak](const std::vector<uint8_t>& r) {
    if (auto c = weak.lock()) c->InputReport(r);
  });
  EXPECT_EQ(hid_->RefreshHid(0, 0), S_OK);
  EXPECT_EQ(Notices(), (std::vector<Notice>{{kArrival, 0, 0}}));
  auto* gpio = Function<IKvGPIOControl>(IID_IKvGPIOControl);
  ASSERT_EQ(gpio->SetGpioNotifyMessage(kGpio), S_OK);
  chip_->SendGpioWord(0x00A5);
  std::vector<Notice> got;
  ASSERT_TRUE(WaitFor([&] {
    got = Notices();
    return !got.empty();
  }));
  EXPECT_EQ(got[0].message, kGpio);
  // The GPIO notice carries the word in wParam.
  EXPECT_EQ(got[0].wParam, 0x00A5u);
  EXPECT_EQ(hid_->CloseHid(), S_OK);
}

TEST_F(Hid9112Test, CloseStopsTheReaderAndFunctionsFailWithoutADevice) {
  auto* led = Function<IKvLEDControl>(IID_IKvLEDControl);
  auto* keys = Function<IKvKeyScan>(IID_IKvKeyScan);
  // A function taken before OpenHid exists but fails while no device is open.
  EXPECT_EQ(led->SetLEDState(1, 1), E_FAIL) << "not open yet";
  Open();
  ASSERT_EQ(keys->SetKeyScanNotify(kClick, kHold), S_OK);
  chip_->WireKeyMatrix(2, 4);
  ASSERT_EQ(keys->StartKeyScan(2, 4, 0), S_OK);
  // More than three scan reports on row 0 show the scan thread is running before the close.
  ASSERT_TRUE(WaitFor([&] { return chip_->ScanReports(0) > 3; }));
  auto* gpio = Function<IKvGPIOControl>(IID_IKvGPIOControl);
  ASSERT_EQ(gpio->SetGpioNotifyMessage(kGpio), S_OK);
  EXPECT_EQ(hid_->CloseHid(), S_OK);
  // Both threads have ended: no drive goes out and no report is read.
  const int scans = chip_->ScanReports(0);
  // Drains what the scan and the open queued, so only notices sent after the close would show.
  Notices();
  chip_->SendGpioWord(0x0001);
  Sleep(100);
  // After 100 ms the row count is unchanged: no scan report has gone out since the close.
  EXPECT_EQ(chip_->ScanReports(0), scans);
  EXPECT_EQ(Notices(), std::vector<Notice>{});
  EXPECT_EQ(led->SetLEDState(1, 1), E_FAIL);
  EXPECT_EQ(keys->StartKeyScan(2, 4, 0), E_FAIL);
  // StopKeyScan still succeeds after the close, although StartKeyScan fails.
  EXPECT_EQ(keys->StopKeyScan(), S_OK);
  // Nothing reopens after a close.
  EXPECT_EQ(hid_->RefreshHid(0, 0), S_OK);
  // Closing leaves nothing to reopen: the refresh posts no arrival.
  EXPECT_EQ(Notices(), std::vector<Notice>{});
}

TEST_F(Hid9112Test, EachOperationSendsTheReportBytesOfItsCommand) {
  Open();
  auto* led = Function<IKvLEDControl>(IID_IKvLEDControl);
  auto* buzzer = Function<IKvBuzzer>(IID_IKvBuzzer);
  auto* gpio = Function<IKvGPIOControl>(IID_IKvGPIOControl);
  auto* i2c = Function<IKvI2CControl>(IID_IKvI2CControl);
  struct Case {
    const char* name;
    std::function<HRESULT()> call;
    HRESULT result;
    std::vector<std::vector<uint8_t>> reports;
  };
  const std::vector<Case> cases = {
      {"LED level 255 -> 12", [&] { return led->SetLEDLevel(1, 255, 0); }, S_OK, {Report9112(17, {12, 0})}},
      {"LED 3 level", [&] { return led->SetLEDLevel(3, 100, 21); }, S_OK, {Report9112(21, {5, 1})}},
      {"LED level type 4", [&] { return led->SetLEDLevel(4, 1, 1); }, E_FAIL, {}},
      {"LED timing, 256 cut to 0", [&] { return led->SetLEDTiming(255, 256); }, S_OK, {Report9112(15, {6, 0})}},
      {"LED 2 on", [&] { return led->SetLEDState(1, 2); }, S_OK,
       {Report9112(2, {0x90}), Report9112(2, {0x98})}},
      {"LED 2 off", [&] { return led->SetLEDState(0, 2); }, S_OK,
       {Report9112(2, {0x98}), Report9112(2, {0x90})}},
      {"LED 4", [&] { return led->SetLEDState(1, 4); }, E_FAIL, {}},
      {"buzzer on", [&] { return buzzer->SetBuzzerEnable(1); }, S_OK, {Report9112(2, {0x91})}},
      {"buzzer tune", [&] { return buzzer->PlayBuzzer(1, 2, 3, 4, 5, 0x1FF); }, S_OK,
       {Report9112(9, {1, 2, 3, 4, 5, 0xFF})}},
      {"GPIO output", [&] { return gpio->SetGpioOutput(0x1234); }, S_OK, {Report9112(7, {0x34, 0x12})}},
      {"GPIO direction", [&] { return gpio->SetGpioDirection(0xBEEF); }, S_OK, {Report9112(5, {0xEF, 0xBE})}},
      {"I2C init", [&] { return i2c->I2CInit(1); }, E_FAIL, {}},
      {"I2C write of 20 at 12", [&] {
         // Twenty bytes at register 12 go as chunks of 8, 8 and 4 at registers 12, 20 and 28; the
         // short last chunk is zero-padded and gives its count, 4.
         BYTE data[20];
         for (int i = 0; i < 20; ++i) data[i] = static_cast<BYTE>(0xC0 + i);
         return i2c->I2CWrite(12, data, 20);
       }, S_OK,
       {Report9112(0x40, {0xA0, 12, 0, 0xC0, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7, 8, 0x82, 1}),
        Report9112(0x40, {0xA0, 20, 0, 0xC8, 0xC9, 0xCA, 0xCB, 0xCC, 0xCD, 0xCE, 0xCF, 8, 0x82, 1}),
        Report9112(0x40, {0xA0, 28, 0, 0xD0, 0xD1, 0xD2, 0xD3, 0, 0, 0, 0, 4, 0x82, 1})}},
      {"I2C write of nothing", [&] { return i2c->I2CWrite(0, nullptr, 4); }, E_FAIL, {}},
  };
  for (const Case& c : cases) {
    // The report log is cleared before each case, so a case's list holds exactly the reports that
    // call sent.
    chip_->ClearOutputReports();
    EXPECT_EQ(c.call(), c.result) << c.name;
    EXPECT_EQ(chip_->OutputReports(), c.reports) << c.name;
  }
  const auto eeprom = chip_->Eeprom();
  // After the cases, the chunked I2C write has put 0xC0 to 0xD3 at EEPROM bytes 12 to 31.
  for (int i = 0; i < 20; ++i) EXPECT_EQ(eeprom[12 + i], 0xC0 + i);
  EXPECT_EQ(chip_->GpioOutput(), 0x1234);
  EXPECT_EQ(chip_->GpioDirection(), 0xBEEF);
}

TEST_F(Hid9112Test, I2CReadsComeBackInChunksAndStrayRegisterDataIsPosted) {
  Open();
  auto* i2c = Function<IKvI2CControl>(IID_IKvI2CControl);
  std::vector<uint8_t> image(20);
  // Each byte is 3i + 1, so every position is distinct and a misplaced chunk shows.
  for (int i = 0; i < 20; ++i) image[i] = static_cast<uint8_t>(3 * i + 1);
  chip_->SetEeprom(0x40, image);
  chip_->ClearOutputReports();
  BYTE back[20] = {};
  ASSERT_EQ(i2c->I2CRead(0x40, back, 20), S_OK);
  EXPECT_TRUE(std::equal(image.begin(), image.end(), back));
  // Per chunk: select register data, the read request, the fetch.
  const auto reports = chip_->OutputReports();
  // Twenty bytes make chunks of 8, 8 and 4, at three reports each, giving 9.
  ASSERT_EQ(reports.size(), 9u);
  EXPECT_EQ(reports[0], Report9112(1, {0x43}));
  // The second chunk's read request asks for register 0x48, which is 0x40 + 8.
  EXPECT_EQ(reports[4], Report9112(0x40, {0xA1, 0x48, 0, 0, 0, 0, 0, 0, 0, 0, 0, 8, 0x82, 1}));
  EXPECT_EQ(reports[8], Report9112(0x4E, {1}));

  ASSERT_EQ(i2c->SetI2CNotifyMessage(kRegister), S_OK);
  // Data the SDK did not ask for is posted with its first four bytes, low byte first, in wParam
  // and the next four in lParam.
  chip_->SendRegisterData({1, 2, 3, 4, 5, 6, 7, 8});
  std::vector<Notice> got;
  ASSERT_TRUE(WaitFor([&] {
    auto more = Notices();
    got.insert(got.end(), more.begin(), more.end());
    return !got.empty();
  }));
  EXPECT_EQ(got, (std::vector<Notice>{{kRegister, 0x04030201, 0x08070605}}));
  // A bus that does not answer fails the read after its wait.
  chip_->SetI2CSilent(true);
  // With no answer from the chip, the read fails once its wait is over.
  EXPECT_EQ(i2c->I2CRead(0, back, 1), E_FAIL);
}

TEST_F(Hid9112Test, ConcurrentReadsEachGetTheirOwnReply) {
  Open();
  auto* i2c = Function<IKvI2CControl>(IID_IKvI2CControl);
  auto* spi = Function<IKvSPIControl>(IID_IKvSPIControl);
  std::vector<uint8_t> image(256);
  for (int i = 0; i < 256; ++i) image[i] = static_cast<uint8_t>(i ^ 0x5A);
  chip_->SetEeprom(0, image);
  chip_->SetSpiMemory(0, image);
  std::atomic<int> wrong{0};
  auto reader = [&](int first) {
    for (int n = 0; n < 12; ++n) {
      // Masking keeps registers in 0 to 127, so reg + 1 stays inside the 256-byte image; e.g.
      // thread b at n = 11 reads (7 + 176) & 0x7F = 55.
      const int reg = (first + 16 * n) & 0x7F;
      BYTE got[4] = {};
      // Both threads read at the same time, and any reply that does not match its own register's
      // bytes is counted.
      if (i2c->I2CRead(reg, got, 4) != S_OK || !std::equal(got, got + 4, image.begin() + reg)) ++wrong;
      BYTE command[1] = {static_cast<BYTE>(0x80 | reg)};
      BYTE two[2] = {};
      if (spi->SPIRead(command, 1, two, 2) != S_OK || two[0] != image[reg] || two[1] != image[reg + 1]) ++wrong;
    }
  };
  std::thread a(reader, 1), b(reader, 7);
  a.join();
  b.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST_F(Hid9112Test, SpiRepliesAreTakenAfterTheCommandBytes) {
  Open();
  auto* spi = Function<IKvSPIControl>(IID_IKvSPIControl);
  // The memory bytes 0x10 to 0x16 are distinct, so each reply shows which offset it came from.
  chip_->SetSpiMemory(0, {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16});
  chip_->ClearOutputReports();
  BYTE twoByteCommand[2] = {0x01, 0x85};
  BYTE one[1] = {};
  ASSERT_EQ(spi->SPIRead(twoByteCommand, 2, one, 1), S_OK);
  EXPECT_EQ(one[0], 0x15) << "input byte 6";
  EXPECT_EQ(chip_->OutputReports().back(), Report9112(0x50, {0x01, 0x85, 0x00, 0x43, 0x80, 0x01}));
  BYTE oneByteCommand[1] = {0x83};
  BYTE two[2] = {};
  ASSERT_EQ(spi->SPIRead(oneByteCommand, 1, two, 2), S_OK);
  EXPECT_EQ(two[0], 0x13) << "input byte 5";
  EXPECT_EQ(two[1], 0x14);

  chip_->ClearOutputReports();
  BYTE write[1] = {0x20};
  BYTE data[2] = {0xAB, 0xCD};
  ASSERT_EQ(spi->SetSPINotifyMessage(kSpi), S_OK);
  Notices();
  // A write goes as one 0x50 report: the command byte, then the data bytes.
  ASSERT_EQ(spi->SPIWrite(write, 1, data, 2), S_OK);
  EXPECT_EQ(chip_->OutputReports(), (std::vector<std::vector<uint8_t>>{Report9112(0x50, {0x20, 0xAB, 0xCD, 3, 0x80, 1})}));
  EXPECT_EQ(chip_->SpiMemory()[0x20], 0xAB);
  EXPECT_EQ(chip_->SpiMemory()[0x21], 0xCD);
  // The write's echo comes back unasked: posted as SPI data.
  std::vector<Notice> got;
  WaitFor([&] {
    auto more = Notices();
    got.insert(got.end(), more.begin(), more.end());
    return !got.empty();
  });
  // The echo's bytes 0x20, 0xAB, 0xCD are packed low byte first into wParam as 0xCDAB20.
  EXPECT_EQ(got, (std::vector<Notice>{{kSpi, 0xCDAB20, 0}}));

  // Each pair is a command size and a buffer size; every pair is refused by both read and write
  // before any report is sent.
  for (auto sizes : {std::pair{2, 2}, std::pair{3, 1}, std::pair{1, 0}, std::pair{0, 1}}) {
    chip_->ClearOutputReports();
    BYTE command[3] = {}, buffer[3] = {};
    EXPECT_EQ(spi->SPIRead(command, sizes.first, buffer, sizes.second), E_FAIL);
    EXPECT_EQ(spi->SPIWrite(command, sizes.first, buffer, sizes.second), E_FAIL);
    EXPECT_TRUE(chip_->OutputReports().empty());
  }
}

TEST_F(Hid9112Test, EepromIdentificationBlocksAndDataLeaveTheDescribedImage) {
  Open();
  auto* burn = Function<IKvBurn>(IID_IKvBurn);
  WORD vendor = 0x3A5F, product = 0x0C21;
  // Mode 0 writes the identification: 'K', 'V' at the start and the vendor and product low byte
  // first at bytes 8 to 11.
  ASSERT_EQ(burn->CheckEepromId(0, &vendor, &product), S_OK);
  auto image = chip_->Eeprom();
  EXPECT_EQ(image[0], 'K');
  EXPECT_EQ(image[1], 'V');
  EXPECT_EQ(std::vector<uint8_t>(image.begin() + 8, image.begin() + 12), (std::vector<uint8_t>{0x5F, 0x3A, 0x21, 0x0C}));
  WORD readVendor = 0, readProduct = 0;
  ASSERT_EQ(burn->CheckEepromId(1, &readVendor, &readProduct), S_OK);
  EXPECT_EQ(readVendor, 0x3A5F);
  EXPECT_EQ(readProduct, 0x0C21);
  ASSERT_EQ(burn->CheckEepromId(2, &readVendor, &readProduct), S_OK);
  // Mode 2 clears byte 0, after which mode 1 fails and leaves its outputs untouched.
  EXPECT_EQ(chip_->Eeprom()[0], 0);
  readVendor = readProduct = 7;
  EXPECT_EQ(burn->CheckEepromId(1, &readVendor, &readProduct), E_FAIL);
  EXPECT_EQ(readVendor, 7);
  EXPECT_EQ(readProduct, 7);
  // Mode 3 is refused.
  EXPECT_EQ(burn->CheckEepromId(3, &readVendor, &readProduct), E_FAIL);

  struct Block {
    const char* name;
    // A pointer to one of the three block methods, so one loop tests all three; `start` is the
    // block's offset in the image and `bit` its enable bit in byte 3.
    HRESULT (STDMETHODCALLTYPE IKvBurn::*write)(int, BYTE*, int);
    int start, largest;
    uint8_t bit;
  };
  const Block blocks[] = {{"A", &IKvBurn::WriteEepromBlockA, 0x0C, 30, 0x01},
                          {"B", &IKvBurn::WriteEepromBlockB, 0x2A, 60, 0x02},
                          {"C", &IKvBurn::WriteEepromBlockC, 0x66, 16, 0x04}};
  uint8_t enabled = 0;
  for (const Block& b : blocks) {
    std::vector<BYTE> data(300);
    // The fill depends on the block's bit, so each block's data differs from the others.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<BYTE>(b.bit * 16 + i);
    chip_->ClearOutputReports();
    EXPECT_EQ((burn->*b.write)(0, data.data(), b.largest + 1), E_FAIL) << b.name;
    // A count 256 above the largest is also refused, so more than the count's low byte is checked.
    EXPECT_EQ((burn->*b.write)(0, data.data(), b.largest + 256), E_FAIL) << b.name << ": the whole count is checked";
    EXPECT_EQ((burn->*b.write)(0, data.data(), 0), E_FAIL) << b.name;
    EXPECT_TRUE(chip_->OutputReports().empty()) << b.name << ": refused before the EEPROM is touched";
    ASSERT_EQ((burn->*b.write)(0, data.data(), b.largest), S_OK) << b.name;
    enabled |= b.bit;
    image = chip_->Eeprom();
    // Each stored block adds its bit to byte 3: 0x01 after A, 0x03 after B, 0x07 after C.
    EXPECT_EQ(image[3], enabled) << b.name;
    EXPECT_TRUE(std::equal(data.begin(), data.begin() + b.largest, image.begin() + b.start)) << b.name;
    std::vector<BYTE> back(b.largest);
    // Mode 1 on the same method reads the block back.
    ASSERT_EQ((burn->*b.write)(1, back.data(), b.largest), S_OK) << b.name;
    EXPECT_TRUE(std::equal(back.begin(), back.end(), data.begin())) << b.name;
  }
  // Mode 2 invalidates block B, clearing its bit so 0x07 becomes 0x05.
  ASSERT_EQ(burn->WriteEepromBlockB(2, image.data(), 1), S_OK);
  EXPECT_EQ(chip_->Eeprom()[3], 0x05);
  BYTE back[60];
  EXPECT_EQ(burn->WriteEepromBlockB(1, back, 60), E_FAIL) << "an invalidated block is not read";
  EXPECT_EQ(burn->WriteEepromBlockA(3, back, 10), E_FAIL);

  BYTE data[5] = {9, 8, 7, 6, 5};
  ASSERT_EQ(burn->WriteEepromData(0, 20, data, 5), S_OK);
  // The data area starts at EEPROM byte 0xCA, so offset 20 lands at 0xCA + 20.
  EXPECT_EQ(chip_->Eeprom()[0xCA + 20], 9);
  EXPECT_EQ(chip_->Eeprom()[0xCA + 24], 5);
  BYTE read[5] = {};
  ASSERT_EQ(burn->WriteEepromData(1, 20, read, 5), S_OK);
  EXPECT_TRUE(std::equal(read, read + 5, data));
  // Offset 20 with 5 bytes is accepted, while offset 21 with 5 bytes is refused, as are a negative
  // offset and mode 2.
  EXPECT_EQ(burn->WriteEepromData(0, 21, data, 5), E_FAIL);
  EXPECT_EQ(burn->WriteEepromData(0, -1, data, 2), E_FAIL);
  EXPECT_EQ(burn->WriteEepromData(2, 0, data, 2), E_FAIL);
}

TEST_F(Hid9112Test, KeyClicksAndHoldsOnTheMatrixArriveInOrder) {
  Open();
  auto* keys = Function<IKvKeyScan>(IID_IKvKeyScan);
  ASSERT_EQ(keys->SetKeyScanNotify(kClick, kHold), S_OK);
  // Sizes that would run past the 128-key arrays are refused.
  EXPECT_EQ(keys->StartKeyScan(8, 16, 1), E_INVALIDARG);
  EXPECT_EQ(keys->StartKeyScan(0, 26, 0), E_INVALIDARG);
  EXPECT_EQ(keys->StartKeyScan(17, 1, 0), E_INVALIDARG);
  EXPECT_EQ(keys->StartKeyScan(0, 25, 0), S_OK) << "columns past the GPIO word still fit the arrays";

  chip_->WireKeyMatrix(4, 4);
  ASSERT_EQ(keys->StartKeyScan(4, 4, 0), S_OK);
  // 4 rows at 10 ms: a hold is 1 + 500 / 40 = 13 reports of its row.
  auto held = [&](int row, int column, int reports) {
    const int from = chip_->ScanReports(row);
    chip_->SetKey(row, column, true);
    ASSERT_TRUE(WaitFor([&] { return chip_->ScanReports(row) >= from + reports; }));
    chip_->SetKey(row, column, false);
    const int at = chip_->ScanReports(row);
    ASSERT_TRUE(WaitFor([&] { return chip_->ScanReports(row) >= at + 2; }));
  };
  held(1, 2, 4);   // key 1 * 4 + 2 + 1 = 7: a click
  // 41 reports pass the 13-report threshold three times (39), so three holds are posted with
  // counts 1, 2 and 3, and no click on release.
  held(2, 0, 41);  // key 9: held three thresholds and a little, no click
  held(3, 3, 2);   // key 16: a click
  std::vector<Notice> got = Notices();
  const std::vector<Notice> expected = {{kClick, 7, 0}, {kHold, 9, 1}, {kHold, 9, 2}, {kHold, 9, 3}, {kClick, 16, 0}};
  EXPECT_EQ(got, expected);
  // The drives of the scan: row bit in the direction word, row pins high.
  const auto reports = chip_->OutputReports();
  // One of the scan's reports is the direction word with the row pins, as the comment above
  // describes.
  EXPECT_NE(std::find(reports.begin(), reports.end(), Report9112(5, {0x04, 0x00, 0x0F, 0x00})), reports.end());
  EXPECT_EQ(keys->StopKeyScan(), S_OK);

  // Without rows the word's bits are the keys of row 4 (threshold 1).
  ASSERT_EQ(keys->StartKeyScan(0, 8, 0), S_OK);
  // Bit 2 set then cleared is a press and a release of key 4 × 8 + 2 + 1 = 35, posted as one
  // click.
  chip_->SendGpioWord(0x0004);
  chip_->SendGpioWord(0x0000);
  ASSERT_TRUE(WaitFor([&] {
    got = Notices();
    return !got.empty();
  }));
  EXPECT_EQ(got, (std::vector<Notice>{{kClick, 4 * 8 + 2 + 1, 0}}));
}

TEST_F(Hid9112Test, StatusBitsPostSetAndClearedAndBitThreeEveryTime) {
  // The status codes are set before OpenHid.
  ASSERT_EQ(hid_->SetHidNotify(kStatusSet, kStatusCleared), S_OK);
  Open();
  std::vector<Notice> got;
  auto collect = [&](size_t n) {
    return WaitFor([&] {
      auto more = Notices();
      got.insert(got.end(), more.begin(), more.end());
      return got.size() >= n;
    });
  };
  chip_->SetStatus(0x08);
  chip_->SetStatus(0x08);
  // 0x05 sets bits 0 and 2 and posts them separately as 1 and 4; the following 0x00 clears both,
  // but only bit 0 posts a cleared notice.
  chip_->SetStatus(0x05);
  chip_->SetStatus(0x00);
  ASSERT_TRUE(collect(5));
  // Waits a little longer for a sixth notice; the result is not checked, and the expectation
  // requires exactly five.
  Sleep(50);
  collect(6);
  EXPECT_EQ(got, (std::vector<Notice>{{kStatusSet, 8, 0},
                                      {kStatusSet, 8, 0},
                                      {kStatusSet, 1, 0},
                                      {kStatusSet, 4, 0},
                                      {kStatusCleared, 1, 0}}))
      << "bit 2 going clear posts nothing";
}

TEST_F(Hid9112Test, AFunctionReleasedToZeroIsMadeAgain) {
  IKvMCU* mcu = nullptr;
  ASSERT_EQ(hid_->QueryInterface(IID_IKvMCU, reinterpret_cast<void**>(&mcu)), S_OK);
  IUnknown* other = nullptr;
  // The function interface refuses IUnknown.
  EXPECT_EQ(mcu->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&other)), E_NOINTERFACE);
  IKvMCU* again = nullptr;
  ASSERT_EQ(hid_->QueryInterface(IID_IKvMCU, reinterpret_cast<void**>(&again)), S_OK);
  // While the first reference is held, a second query returns the same object.
  EXPECT_EQ(again, mcu);
  again->Release();
  mcu->Release();
  GUID unknown = IID_IKvMCU;
  unknown.Data1 ^= 1;
  // A GUID one bit away from a known one is refused, and the output is set to null.
  EXPECT_EQ(hid_->QueryInterface(unknown, reinterpret_cast<void**>(&other)), E_NOINTERFACE);
  EXPECT_EQ(other, nullptr);
  // After both references are released to zero, the query still succeeds and gives a new object.
  ASSERT_EQ(hid_->QueryInterface(IID_IKvMCU, reinterpret_cast<void**>(&again)), S_OK);
  again->Release();
}

class HidR326Test : public HidTestOf<OnR326> {
 protected:
  void SetUp() override {
    HidTestOf::SetUp();
    chip_ = std::dynamic_pointer_cast<ksim::usb::HidR326Function>(machine_.Device().Hid());
    ASSERT_NE(chip_, nullptr);
  }
  std::shared_ptr<ksim::usb::HidR326Function> chip_;
};

TEST_F(HidR326Test, TheChipCodeIsReadThroughItsRegisters) {
  // Register r holds 0x1100 × (r mod 7) + r; e.g. register 22 holds 0x1116.
  for (int r = 0; r < 64; ++r) chip_->SetRegister(static_cast<uint8_t>(r), static_cast<uint16_t>(0x1100 * (r % 7) + r));
  IKvKuroKey* key = nullptr;
  ASSERT_EQ(instance_->QueryInterface(IID_IKvKuroKey, reinterpret_cast<void**>(&key)), S_OK);
  BYTE code[20] = {};
  // No OpenHid is needed: the code is read through the instance's IKvKuroKey.
  ASSERT_EQ(key->ReadChipCode(code), S_OK);
  for (int i = 0; i < 10; ++i) {
    const int r = 22 + i;
    // Registers 22 to 31 fill the 20 bytes, low byte first; e.g. code[0] = 0x16 and code[1] =
    // 0x11.
    EXPECT_EQ(code[2 * i], static_cast<uint8_t>(0x1100 * (r % 7) + r)) << r;
    EXPECT_EQ(code[2 * i + 1], static_cast<uint8_t>((0x1100 * (r % 7) + r) >> 8)) << r;
  }
  const auto reports = chip_->OutputReports();
  // One report per register, ten in all.
  ASSERT_EQ(reports.size(), 10u);
  EXPECT_EQ(reports[0], (std::vector<uint8_t>{0x00, 0x80, 0x00, 0x00, 0x80 | 22}));
  key->Release();
}

TEST_F(HidR326Test, OnlyRegisterReadsWorkAndAOneByteReadStaysInItsBuffer) {
  Open();
  auto* burn = Function<IKvBurn>(IID_IKvBurn);
  auto* gpio = Function<IKvGPIOControl>(IID_IKvGPIOControl);
  auto* i2c = Function<IKvI2CControl>(IID_IKvI2CControl);
  auto* led = Function<IKvLEDControl>(IID_IKvLEDControl);
  WORD v = 0, p = 0;
  BYTE data[4] = {};
  // On the R326, EEPROM, LED and I2C writes fail, while the GPIO calls succeed without sending any
  // report.
  EXPECT_EQ(burn->CheckEepromId(1, &v, &p), E_FAIL);
  EXPECT_EQ(led->SetLEDState(1, 1), E_FAIL);
  EXPECT_EQ(i2c->I2CWrite(1, data, 1), E_FAIL);
  EXPECT_EQ(gpio->SetGpioOutput(3), S_OK);
  EXPECT_EQ(gpio->SetGpioDirection(3), S_OK);
  EXPECT_TRUE(chip_->OutputReports().empty()) << "GPIO words are only kept";

  chip_->SetRegister(5, 0xBEEF);
  BYTE one[2] = {0, 0x77};
  ASSERT_EQ(i2c->I2CRead(5, one, 1), S_OK);
  // A one-byte read gives the register's low byte, 0xEF of 0xBEEF.
  EXPECT_EQ(one[0], 0xEF);
  EXPECT_EQ(one[1], 0x77) << "one byte asked, one byte written";
  // Register 64 is refused.
  EXPECT_EQ(i2c->I2CRead(64, one, 2), E_FAIL);

  ASSERT_EQ(i2c->SetI2CNotifyMessage(kRegister), S_OK);
  chip_->SendRegister(5);
  std::vector<Notice> got;
  ASSERT_TRUE(WaitFor([&] {
    got = Notices();
    return !got.empty();
  }));
  // The unasked register is posted with register 5 and its value 0xBEEF packed into wParam as
  // shown, and lParam is 0.
  EXPECT_EQ(got, (std::vector<Notice>{{kRegister, 0x05BEEFC0, 0}}));
}

// Uses the r307 family, which the tests below open without any vendor collection.
class HidWithoutInterfaceTest : public HidTestOf<OnR307> {};

// A collection whose reports are of neither chip's sizes.
class OtherReports : public ksim::HidReportDevice {
 public:
  // Eight-byte input and output reports; output is accepted and dropped.
  uint16_t InputReportBytes() const override { return 8; }
  uint16_t OutputReportBytes() const override { return 8; }
  bool OutputReport(const uint8_t*, size_t) override { return true; }
};

TEST_F(HidWithoutInterfaceTest, ACollectionOfOtherReportSizesGetsNoDeviceObject) {
  PDEVICE_OBJECT pdo = nullptr;
  for (const ksim::DeviceNodeInfo& node : ksim::DeviceNodes()) {
    // Any USB node will do; the last match is used.
    if (node.InstanceId.rfind(u"USB\\VID_", 0) == 0) pdo = node.Pdo;
  }
  ASSERT_NE(pdo, nullptr);
  const auto& profile = machine_.Device().Profile();
  // The collection carries the device's own vendor and product ids, so only its report sizes keep
  // the SDK from using it.
  ksim::PublishHidCollection(pdo, profile.VendorId(), profile.ProductId(), 0, std::make_shared<OtherReports>());
  ASSERT_EQ(hid_->OpenHid(window_, nullptr, kArrival, kRemoval), S_OK);
  // OpenHid succeeds but posts no arrival, and the functions fail.
  EXPECT_EQ(Notices(), std::vector<Notice>{});
  auto* led = Function<IKvLEDControl>(IID_IKvLEDControl);
  EXPECT_EQ(led->SetLEDState(1, 1), E_FAIL);
  EXPECT_EQ(hid_->CloseHid(), S_OK);
  // The collection is withdrawn before the test ends.
  ksim::WithdrawHidCollection(pdo);
}

TEST_F(HidWithoutInterfaceTest, ADeviceWithoutAVendorCollectionGetsNoDeviceObject) {
  ASSERT_EQ(hid_->OpenHid(window_, nullptr, kArrival, kRemoval), S_OK);
  // With no collection, OpenHid still succeeds but posts no arrival.
  EXPECT_EQ(Notices(), std::vector<Notice>{});
  auto* buzzer = Function<IKvBuzzer>(IID_IKvBuzzer);
  EXPECT_EQ(buzzer->SetBuzzerEnable(1), E_FAIL);
  IKvKuroKey* key = nullptr;
  ASSERT_EQ(instance_->QueryInterface(IID_IKvKuroKey, reinterpret_cast<void**>(&key)), S_OK);
  BYTE code[20] = {1};
  EXPECT_EQ(key->ReadChipCode(code), E_FAIL);
  // A failed ReadChipCode leaves the caller's buffer as it was.
  EXPECT_EQ(code[0], 1);
  key->Release();
}

}  // namespace
