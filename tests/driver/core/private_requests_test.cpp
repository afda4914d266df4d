// The private device-control codes, the request dispatcher and the DIVO
// object, sent by user-mode programs through the user-mode link to a started
// driver: status and bytes returned per request, the notification event per
// process, header and body limits that cannot wrap, and the device-level
// requests (identify, time check, activity count).
#include <ksim/clock.h>
#include <ksim/io.h>
#include <ksim/process.h>
#include <pcsim/ks_client.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "driver/core/adapter_extension.h"
#include "driver/core/core_interfaces.h"
#include "driver/core/divo_requests.h"
#include "driver/core/divo_system.h"
#include "driver/core/hook_support.h"
#include "driver/core/event_notify_list.h"
#include "driver/core/private_ioctl_dispatcher.h"
#include "tests/driver/core/sharing_fixture.h"
#include "tools/kestrel-sim/render_job.h"

namespace ktest {
namespace {

class PrivateRequestsTest : public SharingTest {
 protected:
  AdapterExtension* Extension() { return GetAdapterExtension(machine_.AdapterDevice()); }

  // The system time the driver reads, as a program's clock would give it.
  static LONGLONG SystemTimeNow() {
    LARGE_INTEGER now;
    KeQuerySystemTime(&now);
    return now.QuadPart;
  }
  // Builds a 16-byte time-check body: the 8-byte stamp, then an 8-byte proof equal to the stamp
  // XORed with the key. Any key other than the default one should make the proof fail.
  std::vector<uint8_t> TimeCheckBody(LONGLONG stamp, ULONGLONG key = DIVO_TIME_KEY_DEFAULT) {
    std::vector<uint8_t> body = BytesOf(stamp);
    const std::vector<uint8_t> proof = BytesOf(static_cast<ULONGLONG>(stamp) ^ key);
    body.insert(body.end(), proof.begin(), proof.end());
    return body;
  }
};

// Each case must fail with the listed status and report zero bytes returned. A fault found in the
// header, or a code nobody serves, copies nothing back to the program.
TEST_F(PrivateRequestsTest, UnservedCodesAndHeaderFaultsReturnNoBytes) {
  Program program = StartProgram();
  struct Case {
    const char* what;
    ULONG code;
    std::vector<uint8_t> buffer;
    NTSTATUS status;
  };
  // Header fields as this file uses them: place, command, a zero field, kind, and payload length.
  // Every header is 24 bytes, since a 23-byte buffer is refused for being shorter than one.
  PrivateRequestHeader emptyPlace{2, 0, 0, 2, 0};
  // Place 6 lies past the highest place a handler can take (5), so it is refused before any
  // handler is looked up.
  PrivateRequestHeader placeSix{6, 0, 0, 2, 0};
  PrivateRequestHeader shortPayload{0, 0, 0, 2, 8};
  PrivateRequestHeader wrapping{0, 0, 0, 2, 0xFFFFFFF0};
  // A 24-byte header announcing 8 payload bytes, cut to 30 bytes, carries only 6. The length check
  // must compare 24 + 8 = 32 against 30 and refuse.
  std::vector<uint8_t> thirtyBytes = BytesOf(shortPayload);
  thirtyBytes.resize(30);
  // Here 24 + 0xFFFFFFF0 is 2^32 + 8, which wraps to 8 in 32 bits. A check done in 32-bit
  // arithmetic would then find 8 ≤ 40 and pass, so the driver must refuse this 40-byte buffer all
  // the same.
  std::vector<uint8_t> wrappingBuffer = BytesOf(wrapping);
  wrappingBuffer.resize(40);
  const Case cases[] = {
      {"spare code, never registered", IOCTL_KESTREL_SPARE_REQUEST, std::vector<uint8_t>(16), STATUS_INVALID_PARAMETER},
      {"removal of an unregistered event", IOCTL_KESTREL_REMOVE_EVENT, std::vector<uint8_t>(8), STATUS_INVALID_PARAMETER},
      {"DIVO without a buffer", IOCTL_KESTREL_DIVO_REQUEST, {}, STATUS_UNSUCCESSFUL},
      {"DIVO shorter than a header", IOCTL_KESTREL_DIVO_REQUEST, std::vector<uint8_t>(23), STATUS_UNSUCCESSFUL},
      {"DIVO to an empty place", IOCTL_KESTREL_DIVO_REQUEST, BytesOf(emptyPlace), STATUS_UNSUCCESSFUL},
      {"DIVO place 6", IOCTL_KESTREL_DIVO_REQUEST, BytesOf(placeSix), STATUS_UNSUCCESSFUL},
      {"30 bytes announcing 8 of payload", IOCTL_KESTREL_DIVO_REQUEST, thirtyBytes, STATUS_UNSUCCESSFUL},
      {"payload length that wraps 24 + n", IOCTL_KESTREL_DIVO_REQUEST, wrappingBuffer, STATUS_UNSUCCESSFUL},
  };
  for (const Case& c : cases) {
    const Answer answer = Control(program, c.code, c.buffer);
    EXPECT_EQ(answer.Status, c.status) << c.what;
    EXPECT_EQ(answer.Returned, 0u) << c.what;
  }
}

// The private codes share the device with kernel-streaming requests. A pin-count property must
// still get through and return one ULONG with a nonzero count.
TEST_F(PrivateRequestsTest, KernelStreamingRequestsStillReachPortCls) {
  Program program = StartProgram();
  KSPROPERTY property{KSPROPSETID_Pin, KSPROPERTY_PIN_CTYPES, KSPROPERTY_TYPE_GET};
  ULONG pins = 0;
  uint32_t returned = 0;
  EXPECT_EQ(program.Link->DeviceControl(program.File, IOCTL_KS_PROPERTY, &property, sizeof(property), &pins,
                                        sizeof(pins), &returned),
            STATUS_SUCCESS);
  EXPECT_EQ(returned, sizeof(ULONG));
  EXPECT_GT(pins, 0u);
}

TEST_F(PrivateRequestsTest, NotificationEventBelongsToTheProgramThatRegisteredIt) {
  Program owner = StartProgram();
  Program other = StartProgram();
  // The eventfd is nonblocking, so the read further down succeeds only if the driver really
  // signalled the event. An unsignalled eventfd would make read fail instead of returning 8 bytes.
  const int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  uint64_t handle = 0;
  ASSERT_EQ(owner.Link->CreateEvent(true, false, fd, &handle), STATUS_SUCCESS);

  // Another program cannot register the owner's handle: it names nothing there.
  EXPECT_EQ(Control(other, IOCTL_KESTREL_REGISTER_EVENT, BytesOf(handle)).Status, STATUS_INVALID_HANDLE);
  EXPECT_EQ(Control(owner, IOCTL_KESTREL_REGISTER_EVENT, BytesOf(handle)).Status, STATUS_SUCCESS);
  // Registering a second time from the same program is refused while the first registration
  // stands.
  EXPECT_EQ(Control(owner, IOCTL_KESTREL_REGISTER_EVENT, BytesOf(handle)).Status, STATUS_INVALID_PARAMETER);

  // Fires every registered notification event for the speaker-configuration keys. The owner's
  // eventfd must then hold a count.
  SignalEvents(Extension()->EventList, EVENT_KEY_SPEAKER_CONFIG_HIGH, EVENT_KEY_SPEAKER_CONFIG_LOW);
  uint64_t count = 0;
  ASSERT_EQ(read(fd, &count, sizeof(count)), static_cast<ssize_t>(sizeof(count)));

  // Only the registering program takes it away; then it may register again.
  EXPECT_EQ(Control(other, IOCTL_KESTREL_REMOVE_EVENT, {}).Status, STATUS_INVALID_PARAMETER);
  EXPECT_EQ(Control(owner, IOCTL_KESTREL_REMOVE_EVENT, {}).Status, STATUS_SUCCESS);
  // After removal the same program can register the same handle again, so removal clears that
  // program's slot entirely.
  EXPECT_EQ(Control(owner, IOCTL_KESTREL_REGISTER_EVENT, BytesOf(handle)).Status, STATUS_SUCCESS);
  EXPECT_EQ(Control(owner, IOCTL_KESTREL_REMOVE_EVENT, {}).Status, STATUS_SUCCESS);
  close(fd);
}

// The handle in the request body is read at the caller's pointer width: 4 bytes from a 32-bit
// program, 8 bytes from a 64-bit one.
TEST_F(PrivateRequestsTest, EventHandleIsReadAtTheCallersWidth) {
  Program program32 = StartProgram(true);
  Program program64 = StartProgram(false);
  const int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  uint64_t handle32 = 0, handle64 = 0;
  ASSERT_EQ(program32.Link->CreateEvent(true, false, fd, &handle32), STATUS_SUCCESS);
  ASSERT_EQ(program64.Link->CreateEvent(true, false, fd, &handle64), STATUS_SUCCESS);
  const ULONG short64 = static_cast<ULONG>(handle64);
  // A 64-bit program sending only 4 bytes falls short of the 8 the driver reads from it, so the
  // request is refused.
  EXPECT_EQ(Control(program64, IOCTL_KESTREL_REGISTER_EVENT, BytesOf(short64)).Status, STATUS_INVALID_PARAMETER);
  const ULONG short32 = static_cast<ULONG>(handle32);
  EXPECT_EQ(Control(program32, IOCTL_KESTREL_REGISTER_EVENT, BytesOf(short32)).Status, STATUS_SUCCESS);
  EXPECT_EQ(Control(program32, IOCTL_KESTREL_REMOVE_EVENT, {}).Status, STATUS_SUCCESS);
  close(fd);
}

TEST_F(PrivateRequestsTest, IdentifyAnswersVersionAndIdentity) {
  Program program = StartProgram();
  // The body is "DIVO" followed by 0xCC filler. The answer overwrites the bytes read below, so a
  // check that sees them can tell they were written.
  std::vector<uint8_t> body(DIVO_IDENTIFY_BODY, 0xCC);
  std::memcpy(body.data(), "DIVO", 4);
  const Answer answer = Divo(program, DIVO_PLACE_SYSTEM, 0, 0, 2, Frame(DIVO_SYS_IDENTIFY, DIVO_GET, body));
  ASSERT_EQ(answer.Status, STATUS_SUCCESS);
  // A successful DIVO request returns the whole buffer: header, frame and body.
  EXPECT_EQ(answer.Returned, answer.Buffer.size());
  // The answer body starts after the 24-byte header and the frame. Version sits at body offset 4
  // and the identity GUID at offset 8.
  const size_t at = sizeof(PrivateRequestHeader) + DIVO_FRAME_BYTES;
  EXPECT_EQ(answer.At<uint32_t>(at + 4), 0x05000001u);  // bytes 1, 0, 0, 5
  EXPECT_TRUE(IsEqualGUID(answer.At<GUID>(at + 8), KSPROPSETID_DevCtrl));
}

// Every fault at the system place must answer STATUS_INVALID_PARAMETER with zero bytes returned,
// leaving the buffer as sent.
TEST_F(PrivateRequestsTest, DeviceLevelRequestFaultsLeaveTheBufferAsSent) {
  Program program = StartProgram();
  std::vector<uint8_t> identify(DIVO_IDENTIFY_BODY);
  std::memcpy(identify.data(), "DIVO", 4);
  std::vector<uint8_t> lowerCase = identify;
  std::memcpy(lowerCase.data(), "divo", 4);
  // Dropping the last byte leaves a frame whose own body-size field still claims the full identify
  // body, one byte more than the payload holds.
  std::vector<uint8_t> payloadShortOfBody = Frame(DIVO_SYS_IDENTIFY, DIVO_GET, identify);
  payloadShortOfBody.resize(payloadShortOfBody.size() - 1);
  std::vector<uint8_t> hugeBody = Frame(DIVO_SYS_IDENTIFY, DIVO_GET, identify);
  // The frame's body-size field sits at offset 8 of its 12 bytes. 12 + 0xFFFFFFF8 is 2^32 + 4,
  // which wraps to 4, so only 64-bit or overflow-checked arithmetic refuses it.
  const ULONG wraps = 0xFFFFFFF8;
  std::memcpy(hugeBody.data() + 8, &wraps, 4);
  struct Case {
    const char* what;
    ULONG command, kind;
    std::vector<uint8_t> payload;
  };
  const Case cases[] = {
      {"identify with \"divo\"", 0, 2, Frame(DIVO_SYS_IDENTIFY, DIVO_GET, lowerCase)},
      {"identify with a 23-byte body", 0, 2,
       Frame(DIVO_SYS_IDENTIFY, DIVO_GET, std::vector<uint8_t>(identify.begin(), identify.end() - 1))},
      {"body running past the payload", 0, 2, payloadShortOfBody},
      {"body size that wraps 12 + n", 0, 2, hugeBody},
      {"command 1", 1, 2, Frame(DIVO_SYS_IDENTIFY, DIVO_GET, identify)},
      {"kind 1", 0, 1, Frame(DIVO_SYS_IDENTIFY, DIVO_GET, identify)},
      {"payload shorter than a frame", 0, 2, std::vector<uint8_t>(11)},
      {"unknown request", 0, 2, Frame(4, DIVO_GET, identify)},
      {"activity count as a set", 0, 2, Frame(DIVO_SYS_QUERY, DIVO_SET, std::vector<uint8_t>(4))},
  };
  for (const Case& c : cases) {
    const Answer answer = Divo(program, DIVO_PLACE_SYSTEM, c.command, 0, c.kind, c.payload);
    EXPECT_EQ(answer.Status, STATUS_INVALID_PARAMETER) << c.what;
    EXPECT_EQ(answer.Returned, 0u) << c.what;
  }
}

TEST_F(PrivateRequestsTest, TimeCheckAcceptsFreshStampsWithTheProofOnly) {
  Program program = StartProgram();
  // The cases below expect the exact 50000 boundary to pass. That relies on the driver reading the
  // same system time during each case as the test read into now.
  ksim::Advance(std::chrono::seconds(1));
  const LONGLONG now = SystemTimeNow();
  struct Case {
    const char* what;
    std::vector<uint8_t> body;
    ULONG subtype;
    NTSTATUS status;
  };
  std::vector<uint8_t> badProof = TimeCheckBody(now);
  // Flips the low bit of the proof's first byte, leaving the stamp untouched.
  badProof[8] ^= 1;
  // The stamp may lag the driver's clock by at most 50000 units, inclusive, and may never run
  // ahead of it. The time check is served only as a set.
  const Case cases[] = {
      {"stamp of now", TimeCheckBody(now), DIVO_SET, STATUS_SUCCESS},
      {"exactly 50000 old", TimeCheckBody(now - 50000), DIVO_SET, STATUS_SUCCESS},
      {"50001 old", TimeCheckBody(now - 50001), DIVO_SET, STATUS_INVALID_PARAMETER},
      {"in the future", TimeCheckBody(now + 1), DIVO_SET, STATUS_INVALID_PARAMETER},
      {"wrong proof", badProof, DIVO_SET, STATUS_INVALID_PARAMETER},
      {"as a get", TimeCheckBody(now), DIVO_GET, STATUS_INVALID_PARAMETER},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Divo(program, DIVO_PLACE_SYSTEM, 0, 0, 2, Frame(DIVO_SYS_TIME_CHECK, c.subtype, c.body)).Status, c.status)
        << c.what;
  }
}

TEST_F(PrivateRequestsTest, ActivityCountFollowsOpenStreams) {
  Program program = StartProgram();
  // Queries the activity count with a 4-byte body prefilled with 0xEE. A zero read back therefore
  // shows the driver wrote the count.
  auto count = [&] {
    const Answer answer = Divo(program, DIVO_PLACE_SYSTEM, 0, 0, 2, Frame(DIVO_SYS_QUERY, DIVO_GET, std::vector<uint8_t>(4, 0xEE)));
    EXPECT_EQ(answer.Status, STATUS_SUCCESS);
    return answer.At<uint32_t>(sizeof(PrivateRequestHeader) + DIVO_FRAME_BYTES);
  };
  EXPECT_EQ(count(), 0u);
  std::string error;
  // Opening a render client opens one stream, raising the count to 1. Resetting the client closes
  // the stream and brings the count back to 0.
  auto client = kestrel::sim::OpenRenderClient(machine_, 2, 48000, &error);
  ASSERT_NE(client, nullptr) << error;
  EXPECT_EQ(count(), 1u);
  client.reset();
  EXPECT_EQ(count(), 0u);
}

// Places, their registration rules and the shut-down fan-out, on the dispatcher alone.
struct RecordingHandler : IPrivateRequestHandler {
  STDMETHODIMP_(NTSTATUS) QueryInterface(REFIID, PVOID* object) override {
    *object = nullptr;
    return STATUS_INVALID_PARAMETER;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
  STDMETHODIMP_(ULONG) Release() override { return --refs; }
  STDMETHODIMP_(NTSTATUS) HandleRequest(PVOID, ULONG) override {
    // Records the reference count during the call. With refs starting at 1 for the test's own
    // hold, a value of 2 shows the dispatcher took a reference for the call.
    heldDuringCall = refs;
    return answer;
  }
  STDMETHODIMP_(NTSTATUS) Shutdown() override {
    ++shutdowns;
    return STATUS_SUCCESS;
  }
  // Starts at 1 to stand for the reference the test itself holds. It must be back at 1 once the
  // dispatcher has let go.
  ULONG refs = 1;
  ULONG heldDuringCall = 0;
  ULONG shutdowns = 0;
  NTSTATUS answer = STATUS_SUCCESS;
};

class DispatcherTest : public KernelTest {};

TEST_F(DispatcherTest, PlacesRegisterOnceAndPassRequestsAndStatusThrough) {
  AdapterExtension ext = {};
  // Built directly with no outer unknown and a zeroed extension. The explicit AddRef gives the
  // test the reference that NonDelegatingRelease drops at the end.
  auto* dispatcher = new (NonPagedPool, PRIVATE_IOCTL_DISPATCHER_TAG) CPrivateIoctlDispatcher(nullptr, &ext);
  dispatcher->NonDelegatingAddRef();
  RecordingHandler first, second;
  // A distinctive failure status, so seeing it from HandleRequest proves the handler's own answer
  // was passed through unchanged.
  first.answer = static_cast<NTSTATUS>(0xC0000123);
  EXPECT_EQ(dispatcher->Register(1, &first), STATUS_SUCCESS);
  EXPECT_EQ(dispatcher->Register(1, &second), STATUS_UNSUCCESSFUL);  // the first stays
  EXPECT_EQ(dispatcher->Register(3, nullptr), STATUS_UNSUCCESSFUL);  // nothing to empty
  EXPECT_EQ(dispatcher->Register(6, &second), STATUS_UNSUCCESSFUL);
  // Place 5 is accepted where 6 was refused, so the valid places end at 5.
  EXPECT_EQ(dispatcher->Register(5, &second), STATUS_SUCCESS);

  PrivateRequestHeader header{1, 0, 0, 2, 0};
  EXPECT_EQ(dispatcher->HandleRequest(&header, sizeof(header)), first.answer);
  EXPECT_EQ(first.heldDuringCall, 2u);  // referenced for the call
  EXPECT_EQ(first.refs, 1u);

  // Shutdown fans out to every registered handler exactly once. The places stay registered, which
  // is why place 1 can still be emptied afterwards.
  dispatcher->Shutdown();
  EXPECT_EQ(first.shutdowns, 1u);
  EXPECT_EQ(second.shutdowns, 1u);
  EXPECT_EQ(dispatcher->Register(1, nullptr), STATUS_SUCCESS);
  // With place 1 empty, a request to it fails without reaching any handler.
  EXPECT_EQ(dispatcher->HandleRequest(&header, sizeof(header)), STATUS_UNSUCCESSFUL);
  // Empties place 5 as well before the dispatcher's last reference is dropped.
  dispatcher->Register(5, nullptr);
  dispatcher->NonDelegatingRelease();
}

TEST_F(DispatcherTest, ASharingObjectRefusedItsPlaceLeavesThePlaceToItsHolder) {
  PDRIVER_OBJECT driver = ksim::CreateDriverObject(u"\\Driver\\PlaceTest");
  PDEVICE_OBJECT device = nullptr;
  ASSERT_EQ(IoCreateDevice(driver, 0, nullptr, FILE_DEVICE_KS, 0, FALSE, &device), STATUS_SUCCESS);
  AdapterExtension ext = {};
  auto* dispatcher = new (NonPagedPool, PRIVATE_IOCTL_DISPATCHER_TAG) CPrivateIoctlDispatcher(nullptr, &ext);
  dispatcher->NonDelegatingAddRef();
  PUNKNOWN unknown = nullptr;
  // The dispatcher's IUnknown is the unknown handed to the constructors below. It is released once
  // they have been refused.
  ASSERT_EQ(dispatcher->NonDelegatingQueryInterface(IID_IUnknown, reinterpret_cast<PVOID*>(&unknown)), STATUS_SUCCESS);
  RecordingHandler holders[3];
  const ULONG places[3] = {DIVO_PLACE_SYSTEM, DIVO_PLACE_HOOK_1, DIVO_PLACE_HOOK_4};
  for (ULONG i = 0; i < 3; ++i) {
    // Each holder answers a different status, so the answer shows which handler served the place.
    holders[i].answer = static_cast<NTSTATUS>(0xC0000200 + i);
    ASSERT_EQ(dispatcher->Register(places[i], &holders[i]), STATUS_SUCCESS);
  }
  const GUID identity = {};
  PUNKNOWN made = nullptr;
  // Each creator tries to take a place already held (system, hook 1, hook 4) and must fail.
  // Because made stays null, no half-built object is left behind.
  EXPECT_FALSE(NT_SUCCESS(CreateDivoSystem(&made, nullptr, device, unknown, &identity)));
  EXPECT_FALSE(NT_SUCCESS(CreateHookSupport(&made, nullptr, device, unknown, 1)));
  EXPECT_FALSE(NT_SUCCESS(CreateHookSupport(&made, nullptr, device, unknown, 4)));
  EXPECT_EQ(made, nullptr);
  // After the refusals each place still answers with its original holder's status. The holders are
  // then removed so the dispatcher can be released.
  for (ULONG i = 0; i < 3; ++i) {
    PrivateRequestHeader header{places[i], 0, 0, 2, 0};
    EXPECT_EQ(dispatcher->HandleRequest(&header, sizeof(header)), holders[i].answer) << "place " << places[i];
    dispatcher->Register(places[i], nullptr);
  }
  unknown->Release();
  dispatcher->NonDelegatingRelease();
  IoDeleteDevice(device);
  ksim::DeleteDriverObject(driver);
}

// A handler whose requests wait inside it until the test lets them go.
struct BlockingHandler : RecordingHandler {
  BlockingHandler() { KeInitializeEvent(&go, NotificationEvent, FALSE); }
  // Blocks every request until the test sets go. This lets the test keep a request inside the
  // handler while another thread tries to empty the place.
  STDMETHODIMP_(NTSTATUS) HandleRequest(PVOID, ULONG) override {
    KeWaitForSingleObject(&go, Executive, KernelMode, FALSE, nullptr);
    return STATUS_SUCCESS;
  }
  KEVENT go;
};

TEST_F(DispatcherTest, EmptyingAPlaceWaitsForTheRequestsInsideItsHandler) {
  AdapterExtension ext = {};
  auto* dispatcher = new (NonPagedPool, PRIVATE_IOCTL_DISPATCHER_TAG) CPrivateIoctlDispatcher(nullptr, &ext);
  dispatcher->NonDelegatingAddRef();
  BlockingHandler handler;
  ASSERT_EQ(dispatcher->Register(1, &handler), STATUS_SUCCESS);
  PrivateRequestHeader header{1, 0, 0, 2, 0};
  PETHREAD request = ksim::StartMachineThread([&] { dispatcher->HandleRequest(&header, sizeof(header)); });
  while (!ksim::IsThreadWaiting(request)) std::this_thread::yield();
  std::atomic<bool> emptied{false};
  PETHREAD leaving = ksim::StartMachineThread([&] {
    EXPECT_EQ(dispatcher->Register(1, nullptr), STATUS_SUCCESS);
    emptied = true;
  });
  while (!ksim::IsThreadWaiting(leaving) && !emptied) std::this_thread::yield();
  EXPECT_FALSE(emptied) << "the handler left its place with a request inside it";
  // While the place is being emptied, new requests are turned away instead of entering the
  // handler.
  EXPECT_EQ(dispatcher->HandleRequest(&header, sizeof(header)), STATUS_UNSUCCESSFUL) << "no new request gets in";
  // Releasing the handler lets the request return. The waiting removal can then complete, and both
  // threads are joined.
  KeSetEvent(&handler.go, IO_NO_INCREMENT, FALSE);
  for (PETHREAD t : {request, leaving}) {
    KeWaitForSingleObject(t, Executive, KernelMode, FALSE, nullptr);
    ObDereferenceObject(t);
  }
  EXPECT_TRUE(emptied);
  // Back at 1 means the dispatcher released every reference it took, both for the request and for
  // the registration.
  EXPECT_EQ(handler.refs, 1u);
  dispatcher->NonDelegatingRelease();
}

TEST_F(PrivateRequestsTest, OwnersAnswerNoMoreBytesThanTheRequestCarried) {
  Program program = StartProgram();
  // A 40-byte request into a 100-byte output buffer: only the 40 bytes the owner saw come back.
  PrivateRequestHeader header{DIVO_PLACE_SYSTEM, 0, 0, 2, 16};
  std::vector<uint8_t> in = BytesOf(header);
  const std::vector<uint8_t> frame = Frame(DIVO_SYS_QUERY, DIVO_GET, std::vector<uint8_t>(4));
  in.insert(in.end(), frame.begin(), frame.end());
  // The output buffer is larger than the request and prefilled. The returned count must still be
  // 40, not 100.
  std::vector<uint8_t> out(100, 0xEE);
  uint32_t returned = 0;
  ASSERT_EQ(program.Link->DeviceControl(program.File, IOCTL_KESTREL_DIVO_REQUEST, in.data(),
                                        static_cast<uint32_t>(in.size()), out.data(), 100, &returned),
            STATUS_SUCCESS);
  EXPECT_EQ(returned, in.size());
  // The same length both ways, as the client library sends: the whole buffer comes back.
  EXPECT_EQ(Control(program, IOCTL_KESTREL_DIVO_REQUEST, in).Returned, in.size());
}

}  // namespace
}  // namespace ktest
