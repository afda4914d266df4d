// The streaming session layer against fake receivers on the wire: discovery
// into the tables, the machine-wide single engine, keep-alive timeouts on
// the virtual clock, and network input that lies about its lengths.
#include <gtest/gtest.h>
#include <w32sim/modules.h>

#include "outside/zevr_library.h"
#include "tests/sdk/wireless/wireless_fixture.h"

namespace {

using kvtest::WirelessTest;
using kvwireless::CDrovel;

// Drives the streaming session layer through the shared wireless fixture, which starts the engine,
// adds fake receivers, pumps messages and records notifications. The first tests put real
// datagrams on the wire: announcements and service answers filling the device and link tables, one
// engine per machine behind a named mutex and event, and removal of silent devices on the
// keep-alive timer. SessionMessageTest skips the wire and hands raw messages straight to
// HandleSessionMessage. Those checks cover table limits and lengths that claim more than arrived.
// Timing checks rely on timer passes 5 s apart, the spacing that 10100 ms yielding two passes
// shows.
class SessionLayerTest : public WirelessTest {};

outside::ReceiverIdentity Speaker() {
  outside::ReceiverIdentity id;
  id.name = "Kitchen";
  id.textA = "Text A";
  id.textB = "Text B of the speaker";
  id.wordA = 0x1234;
  id.wordB = 0x5678;
  id.hardwareWord = 0x80000001;  // bit order matters: read reversed from the wire
  id.dspWord = 0x00000C00;
  return id;
}

// One announcement makes one device entry and one service request. The answer to that request adds
// a link entry tied to the same device id and a change notification carrying the full session
// record with both formats.
TEST_F(SessionLayerTest, AnnouncementAndServiceResponseFillTheTables) {
  ASSERT_EQ(Start(), 0);
  outside::FakeReceiver& speaker = AddReceiver(Speaker());
  speaker.Announce();
  ASSERT_TRUE(PumpUntil([&] { return !Notifications(kvwireless::kNotifyDeviceChanged).empty(); }));
  ASSERT_TRUE(PumpUntil([&] { return speaker.ServiceAnswers() == 1; }));
  EXPECT_EQ(speaker.ServiceRequests(), 1);

  ASSERT_EQ(DeviceCount(), 1);
  const kvwireless::DeviceEntry& e = L().devices[0];
  EXPECT_STREQ(e.name, "Kitchen");
  EXPECT_STREQ(e.textA, "Text A");
  EXPECT_STREQ(e.textB, "Text B of the speaker");
  EXPECT_EQ(e.wordA, 0x1234);
  EXPECT_EQ(e.wordB, 0x5678);
  EXPECT_EQ(std::memcmp(e.address, Speaker().address.data(), 6), 0);
  ASSERT_EQ(L().linkCount, 1);
  EXPECT_EQ(L().links[0].deviceId, e.deviceId);
  EXPECT_EQ(L().links[0].kind, 2);
  EXPECT_EQ(L().links[0].hardwareWord, 0x80000001u);
  EXPECT_EQ(L().links[0].dspWord, 0x00000C00u);

  const kvwireless::SessionRecord r = Notifications(kvwireless::kNotifyDeviceChanged)[0].record;
  EXPECT_EQ(std::memcmp(r.address, e.address, 6), 0);
  EXPECT_STREQ(r.name, "Kitchen");
  EXPECT_EQ(r.recordSize, 344u);
  EXPECT_EQ(r.deviceBufferSize, 576000u);
  EXPECT_EQ(r.modelWord, 220u);
  EXPECT_EQ(r.wordB, 0x5678);
  EXPECT_STREQ(r.textA, "Text A");
  EXPECT_EQ(r.formats[0].channels, 2);
  EXPECT_EQ(r.formats[0].rate, 48000u);
  EXPECT_EQ(r.formats[1].channels, 6);
  EXPECT_EQ(r.formats[1].rate, 44100u);

  // A second announcement refreshes, it does not add.
  speaker.Announce();
  ASSERT_TRUE(PumpUntil([&] { return speaker.ServiceRequests() == 2; }));
  EXPECT_EQ(DeviceCount(), 1);
}

// A second Start while the engine runs returns 4. A library lacking an export the layer calls
// makes Start return 1 and release everything: no machine-wide mutex stays open and the library is
// unloaded to a load count of 0.
TEST_F(SessionLayerTest, OneEnginePerMachineAndAFailedStartReleasesIt) {
  ASSERT_EQ(Start(), 0);
  EXPECT_EQ(Start(), 4);
  EXPECT_TRUE(L().started);
  CDrovel::ShutdownEngine();

  // A library without an export the layer calls: refused, nothing kept.
  w32sim::ModuleDefinition partial;
  partial.path = "C:\\Program Files\\Kestrel\\ZEVR.dll";
  partial.exports = {{"ZEVR_Initialize", w32sim::Export(&outside::ZevrInitialize)}};
  w32sim::RegisterModule(partial);
  EXPECT_EQ(Start(), 1);
  HANDLE mutex = OpenMutexA(SYNCHRONIZE, FALSE, kvwireless::kEngineMutexName);
  EXPECT_EQ(mutex, nullptr) << "the failed start left the machine-wide mutex";
  if (mutex != nullptr) CloseHandle(mutex);
  EXPECT_EQ(w32sim::ModuleLoadCount(partial.path), 0);

  outside::RegisterOutsideModules();
  EXPECT_EQ(Start(), 0);
}

// The observer creates an auto-reset event under the engine's name. It stays unsignalled through a
// start and is signalled by shutdown.
TEST_F(SessionLayerTest, StartAndShutdownSignalTheNamedEvent) {
  HANDLE observer = CreateEventA(nullptr, FALSE, FALSE, kvwireless::kEngineEventName);
  ASSERT_EQ(Start(), 0);
  EXPECT_EQ(WaitForSingleObject(observer, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  CDrovel::ShutdownEngine();
  EXPECT_EQ(WaitForSingleObject(observer, 0), WAIT_OBJECT_0);
  CloseHandle(observer);
}

// The device survives 14 s of silence and leaves on the first timer pass past 15 s. Passes come
// every 5 s, so removal lands by about 20 s. After a quick scan an unanswering device goes on the
// pass past 5 s, within about 10 s, and the quick-timeout flag is cleared.
TEST_F(SessionLayerTest, SilentDevicesLeaveAfter15SecondsOr5AfterAQuickScan) {
  ASSERT_EQ(Start(), 0);
  outside::FakeReceiver& speaker = AddReceiver(Speaker());
  speaker.Announce();
  ASSERT_TRUE(PumpUntil([&] { return DeviceCount() == 1; }));
  const DWORD announced = L().devices[0].lastSeen;
  speaker.Stop();
  Pump(14000);
  EXPECT_EQ(DeviceCount(), 1);
  ASSERT_TRUE(PumpUntil([&] { return DeviceCount() == 0; }, 8000));
  const DWORD gone = GetTickCount() - announced;
  EXPECT_GE(gone, 15000u);
  EXPECT_LE(gone, 20100u) << "removed on the first timer pass past 15 s";
  ASSERT_EQ(Notifications(kvwireless::kNotifyDeviceRemoved).size(), 1u);
  EXPECT_EQ(std::memcmp(Notifications(kvwireless::kNotifyDeviceRemoved)[0].notice.address, Speaker().address.data(), 6),
            0);
  EXPECT_EQ(L().linkCount, 0);
  EXPECT_GE(Notifications(kvwireless::kNotifyTimerPass).size(), 3u);

  // With a quick scan, a device that does not answer goes after 5 s.
  ASSERT_TRUE(speaker.Start());
  speaker.Announce();
  ASSERT_TRUE(PumpUntil([&] { return DeviceCount() == 1; }));
  const DWORD back = GetTickCount();
  speaker.Stop();
  kvwireless::SendScan(true);
  ASSERT_TRUE(PumpUntil([&] { return DeviceCount() == 0; }, 11000));
  EXPECT_LT(GetTickCount() - back, 10100u);
  EXPECT_FALSE(L().quickTimeout) << "cleared after the pass";
}

// When a window with the hidden window's title exists, the engine puts its timer there. Two passes
// fire in 10100 ms, and none fire after shutdown.
TEST_F(SessionLayerTest, KeepAliveTimerRunsOnTheHiddenWindowWhenThereIsOne) {
  WNDCLASSA windowClass{};
  windowClass.lpfnWndProc = DefWindowProcA;
  windowClass.lpszClassName = "DrovelTestWindow";
  ASSERT_NE(RegisterClassA(&windowClass), 0);
  HWND hidden = CreateWindowExA(0, "DrovelTestWindow", "Drovel Hidden Window Class", WS_OVERLAPPED, 0, 0, 10, 10,
                                nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(hidden, nullptr);
  ASSERT_EQ(Start(), 0);
  EXPECT_EQ(L().timerWindow, hidden);
  Pump(10100);
  EXPECT_EQ(Notifications(kvwireless::kNotifyTimerPass).size(), 2u);
  CDrovel::ShutdownEngine();
  Pump(10000);
  EXPECT_EQ(Notifications(kvwireless::kNotifyTimerPass).size(), 2u) << "the timer ends with the engine";
  DestroyWindow(hidden);
  UnregisterClassA("DrovelTestWindow", nullptr);
}

TEST_F(SessionLayerTest, QuickScanKeepsDevicesThatAnswer) {
  ASSERT_EQ(Start(), 0);
  outside::FakeReceiver& speaker = AddReceiver(Speaker());
  kvwireless::SendScan(false);
  ASSERT_TRUE(PumpUntil([&] { return DeviceCount() == 1; }));
  EXPECT_EQ(speaker.Scans(), 1);
  // Each quick scan goes out halfway between two timer passes. A scan in
  // step with the timer is answered exactly 5 s before the next pass, and a
  // device silent that long after a quick scan is rightly dropped; whether
  // an answer is seen before or after a 10 ms pump step is up to the host's
  // scheduling, so the phase is set here, not left to chance.
  ASSERT_TRUE(PumpUntil([&] { return Notifications(kvwireless::kNotifyTimerPass).size() == 1; }, 6000));
  // Waiting 2500 ms past a pass puts each 5 s scan midway between passes. After three scans, 2500
  // + 15000 ms past the first pass make passes 2 to 4, hence 4 in all. The scan count is the first
  // scan plus three.
  Pump(2500);
  for (int i = 0; i < 3; ++i) {
    kvwireless::SendScan(true);
    Pump(5000);
  }
  EXPECT_EQ(Notifications(kvwireless::kNotifyTimerPass).size(), 4u);
  EXPECT_EQ(speaker.Scans(), 4);
  EXPECT_EQ(DeviceCount(), 1);
  EXPECT_TRUE(Notifications(kvwireless::kNotifyDeviceRemoved).empty());
}

// Messages as the control receive thread would hand them on, with lengths
// that do not fit what was received.
class SessionMessageTest : public WirelessTest {
 protected:
  void SetUp() override {
    WirelessTest::SetUp();
    ASSERT_EQ(Start(), 0);
  }
  // Builds a 220-byte announcement: id at 0, name at 8, the id's low two bytes at 40 and 41 so
  // each id differs, one service code byte at 206 and a code count of 1 at 212.
  static std::vector<uint8_t> Announcement(int32_t id) {
    std::vector<uint8_t> m(220);
    std::memcpy(&m[0], &id, 4);
    std::memcpy(&m[8], "Speaker", 7);
    m[40] = static_cast<uint8_t>(id);
    m[41] = static_cast<uint8_t>(id >> 8);
    m[206] = 2;
    int32_t count = 1;
    std::memcpy(&m[212], &count, 4);
    return m;
  }
  // A negative length delivers the whole vector; a given length says fewer bytes arrived than the
  // vector holds.
  static void Deliver(uint32_t type, std::vector<uint8_t> m, int length = -1) {
    kvwireless::ControlHeader header{1, type};
    kvwireless::HandleSessionMessage(header, m.data(), length < 0 ? static_cast<int>(m.size()) : length);
  }
  static void Put(std::vector<uint8_t>& m, size_t at, int32_t v) { std::memcpy(&m[at], &v, 4); }
};

// Twenty-five ids are announced and the table stops at kMaxDevices. Twenty-five service answers
// with one 6-byte capability element stop at kMaxLinks. The element's bytes 0x80, 0, 0, 0 read as
// a hardware word of 1 through the reversed bit order.
TEST_F(SessionMessageTest, TablesHoldTwentyDevicesAndRefuseMore) {
  for (int32_t id = 1; id <= 25; ++id) Deliver(1, Announcement(id));
  EXPECT_EQ(DeviceCount(), kvwireless::kMaxDevices);
  for (int32_t id = 1; id <= 25; ++id) {
    std::vector<uint8_t> m(220);
    Put(m, 0, id);
    m[4] = 1;
    Put(m, 12, 6);
    const uint8_t tlv[6] = {0x83, 4, 0x80, 0, 0, 0};
    std::memcpy(&m[16], tlv, 6);
    Deliver(1, m);
  }
  EXPECT_EQ(L().linkCount, kvwireless::kMaxLinks);
  EXPECT_EQ(L().links[0].hardwareWord, 1u);
}

TEST_F(SessionMessageTest, LengthsFromTheNetworkAreBoundedByWhatArrived) {
  Deliver(1, Announcement(7));
  ASSERT_EQ(DeviceCount(), 1);
  struct Case {
    const char* what;
    uint32_t type;
    int state;
    int32_t length12;
    std::vector<uint8_t> tail;  // bytes at +16
    int received;
  } cases[] = {
      {"service payload longer than the buffer", 1, 1, 100000, {0x83, 4, 1, 2, 3, 4}, 220},
      {"service payload past what arrived", 1, 1, 50, {0x83, 4, 1, 2, 3, 4}, 40},
      {"negative service payload", 1, 1, -5, {}, 220},
      {"TLV element running off the payload", 1, 1, 6, {0x01, 200, 0x83, 4, 1, 2}, 220},
      {"capability tag too short", 1, 1, 4, {0x83, 2, 1, 2}, 220},
      {"owner longer than the buffer", 11, 0, 5000, std::vector<uint8_t>(204, 'x'), 220},
      {"owner past what arrived", 11, 0, 100, std::vector<uint8_t>(204, 'y'), 20},
      {"announcement cut short", 1, 0, 0, {}, 100},
      {"link reply cut short", 15, 0, 0, {}, 18},
      {"header only", 3, 0, 0, {}, 16},
      {"less than a header", 1, 1, 6, {}, 3},
  };
  // Every case must leave the single device in place with its owner text terminated inside its
  // buffer, whatever length the message claims.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> m(220);
    Put(m, 0, 7);
    m[4] = static_cast<uint8_t>(c.state);
    Put(m, 8, 2);
    Put(m, 12, c.length12);
    std::copy(c.tail.begin(), c.tail.end(), m.begin() + 16);
    Deliver(c.type, m, c.received);
    EXPECT_EQ(DeviceCount(), 1);
    EXPECT_LT(std::strlen(L().devices[0].owner), sizeof L().devices[0].owner);
  }
  // The owner case that received 20 bytes keeps only 20 − 16 header bytes, so the owner is four
  // 'y' characters.
  EXPECT_EQ(L().devices[0].owner[0], 'y') << "the owner text is cut to what arrived";
  EXPECT_EQ(std::strlen(L().devices[0].owner), 4u);
  // Only the one well-formed TLV element (tag too short) made an entry; its word stays 0.
  ASSERT_EQ(L().linkCount, 1);
  EXPECT_EQ(L().links[0].hardwareWord, 0u);
}

// A code count of 1000000 is bounded to the bytes present and the device is still added. A service
// answer from id 99, never announced, adds no link and sends no change notice.
TEST_F(SessionMessageTest, ServiceCodeCountIsBoundedAndUnknownIdsAreIgnored) {
  std::vector<uint8_t> m = Announcement(9);
  Put(m, 212, 1000000);  // far past the two code bytes
  m[206] = 5;
  m[207] = 6;
  m[208] = 2;  // word A's first byte is not a service code
  Deliver(1, m);
  EXPECT_EQ(DeviceCount(), 1);
  std::vector<uint8_t> response(220);
  Put(response, 0, 99);
  response[4] = 1;
  Put(response, 12, 0);
  Deliver(1, response);
  EXPECT_EQ(L().linkCount, 0) << "a response from a device never announced";
  EXPECT_TRUE(Notifications(kvwireless::kNotifyDeviceChanged).empty());
}

// A stream answer (type 3) for a device never asked to connect leaves it not streaming, starts no
// pump thread and sends no accepted notice.
TEST_F(SessionMessageTest, StreamAnswerWithoutAConnectStartsNothing) {
  Deliver(1, Announcement(9));
  std::vector<uint8_t> answer(220);
  Put(answer, 0, 9);
  Put(answer, 8, 2);
  Put(answer, 16, 0);
  Deliver(3, answer);
  EXPECT_EQ(L().devices[0].streaming, 0);
  EXPECT_EQ(L().streamPump.thread, nullptr);
  EXPECT_TRUE(Notifications(kvwireless::kNotifyStreamAccepted).empty());
}

}  // namespace
