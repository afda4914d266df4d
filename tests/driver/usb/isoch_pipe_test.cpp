// CIsochPipe's worker state machine on the simulated bus, through the test
// family's render pipe: start and stop with their traces, transfer errors
// with error tolerance and recovery, cancel and the power sequence, surprise
// removal, failed starts, injected allocation failures and destruction while
// streaming. Each trace joins the pipe's worker states (render a->b) with the
// bus requests in the order they happened.
#include <ksim/pool.h>

#include <algorithm>
#include <functional>

#include "tests/driver/usb/pipe_rig.h"

namespace {

using ksim::usb::Fault;
using ksim::usb::FaultKind;
using ksim::usb::RequestMatch;

const std::string kRate48k = "CLASS_ENDPOINT 22 01 0100 0001 0003 80 bb 00";

class IsochPipeTest : public pipetest::PipeTest {
 protected:
  // The render stream at 48 kHz, streaming, fed on time.
  void StartRender(bool armTolerance = false) {
    ASSERT_EQ(StartPipes(), STATUS_SUCCESS);
    ASSERT_EQ(OpenStream(USB_STREAM_RENDER, format_), STATUS_SUCCESS);
    // A power transition arms error tolerance; a first start does not.
    if (armTolerance) RunPipes(1);
    ClearTrace();
    ASSERT_EQ(Stream(USB_STREAM_RENDER)->Start(), STATUS_SUCCESS);
    feed_ = std::make_unique<pipetest::RenderFeeder>(Stream(USB_STREAM_RENDER), format_);
  }
  void Run(int ms) { feed_->Run(ms); }
  // Runs `ms` milliseconds checking every millisecond that at most three transfers are on the bus.
  void RunChecked(int ms) {
    for (int t = 0; t < ms; t += 2) {
      Run(2);
      ASSERT_LE(bus_->PendingTransfers(pdo_), 3u);
    }
  }
  void ExpectStreaming() {
    const size_t before = device_->Out(0x01).packetLengths.size();
    Run(50);
    EXPECT_EQ(RenderPipe()->GetWorkerState(), PipeStateStreaming);
    EXPECT_EQ(bus_->PendingTransfers(pdo_), 3u);
    EXPECT_GE(device_->Out(0x01).packetLengths.size(), before + 40) << "packets keep reaching the device";
  }
  static std::vector<std::string> Tail(const std::vector<std::string>& v, size_t n) {
    return std::vector<std::string>(v.end() - static_cast<ptrdiff_t>(std::min(n, v.size())), v.end());
  }

  WAVEFORMATEX format_ = ktest::PcmFormat{.channels = 2, .rate = 48000};
  std::unique_ptr<pipetest::RenderFeeder> feed_;
};

TEST_F(IsochPipeTest, StartSendsThreeTransfersAndStopCancelsThemThenClosesTheInterface) {
  StartRender();
  EXPECT_EQ(Joined(), (std::vector<std::string>{"render 0->4", "SELECT_INTERFACE 1 1", kRate48k, "RESET_PIPE 01",
                                                "ISOCH 01 OUT asap 10 pending", "ISOCH 01 OUT asap 10 pending",
                                                "ISOCH 01 OUT asap 10 pending", "render 4->5"}));
  RunChecked(300);
  EXPECT_LE(MostInFlight(0x01), 3u);
  EXPECT_EQ(RenderPipe()->GetOutstandingIrps(), 3);

  ASSERT_EQ(Stream(USB_STREAM_RENDER)->Stop(), STATUS_SUCCESS);
  const std::vector<std::string> trace = Joined();
  EXPECT_EQ(Tail(trace, 4),
            (std::vector<std::string>{"render 5->1", "render 1->3", "SELECT_INTERFACE 1 0", "render 3->0"}));
  // Exactly the three transfers on the bus were cancelled; none completed after the stop.
  EXPECT_EQ(std::count_if(trace.begin(), trace.end(), [](const std::string& l) { return l.find("cancelled") != std::string::npos; }), 3);
  EXPECT_EQ(std::count_if(trace.begin(), trace.end(), [](const std::string& l) { return l.find("pending") != std::string::npos; }), 0);
  EXPECT_EQ(bus_->PendingTransfers(pdo_), 0u);
  EXPECT_EQ(RenderPipe()->GetOutstandingIrps(), 0);
  EXPECT_EQ(device_->AlternateSetting(1), 0);

  // A stop of the idle pipe leaves it in drain mode with nothing on the bus; a
  // start from there opens the interface again rather than resynchronising nothing.
  ASSERT_EQ(RenderPipe()->Stop(USB_STREAM_RENDER), STATUS_SUCCESS);
  EXPECT_EQ(RenderPipe()->GetWorkerState(), PipeStateStopped);
  ClearTrace();
  ASSERT_EQ(Stream(USB_STREAM_RENDER)->Start(), STATUS_SUCCESS);
  EXPECT_EQ(Joined(0, false), (std::vector<std::string>{"render 1->4", "render 4->3", "SELECT_INTERFACE 1 0",
                                                        "render 3->4", "SELECT_INTERFACE 1 1", kRate48k,
                                                        "RESET_PIPE 01", "render 4->5"}));
  ExpectStreaming();
}

TEST_F(IsochPipeTest, ARecoveryThatCannotReadThePortEndsIdleAndTheNextStartStreams) {
  usbdrv::SetOsLevel(2);
  StartRender();
  Run(20);
  ClearTrace();
  bus_->InjectFault(pdo_, {FaultKind::TransferError, RequestMatch::Endpoint(0x01), 0, 1});
  bus_->InjectFault(pdo_, {FaultKind::PortStatusFails, RequestMatch::Any(), 0, 1});
  Run(40);
  EXPECT_EQ(Joined(0, false),
            (std::vector<std::string>{"render 5->7", "render 7->8", "GET_PORT_STATUS", "render 8->0"}));
  EXPECT_TRUE(RenderPipe()->IsWorkerRunning());
  // Neither the stop nor the power-down waits for a recovery that ended.
  ASSERT_EQ(Stream(USB_STREAM_RENDER)->Stop(), STATUS_SUCCESS);
  ASSERT_EQ(Stream(USB_STREAM_RENDER)->SetState(0), STATUS_SUCCESS);
  ASSERT_EQ(Stream(USB_STREAM_RENDER)->SetState(1), STATUS_SUCCESS);
  ASSERT_EQ(Stream(USB_STREAM_RENDER)->Start(), STATUS_SUCCESS);
  ExpectStreaming();
}

// The port reset of a recovery that finds no free request descriptor never
// reaches the port: the pipe ends idle and not present with STATUS_UNSUCCESSFUL
// and keeps its worker. A port that refuses the reset is gone: the worker ends.
TEST_F(IsochPipeTest, ARecoveryWithoutADescriptorForThePortResetIsToldFromAFailedReset) {
  struct Case {
    const char* name;
    bool noDescriptor;
    std::vector<std::string> trace;
    bool workerStays;
  } cases[] = {
      {"no descriptor", true, {"render 5->7", "render 7->8", "GET_PORT_STATUS", "ABORT_PIPE 01", "render 8->0"}, true},
      {"port refuses",
       false,
       {"render 5->7", "render 7->8", "GET_PORT_STATUS", "ABORT_PIPE 01", "RESET_PORT", "SELECT_INTERFACE 1 0",
        "render 8->0"},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    usbdrv::SetOsLevel(2);
    StartRender();
    Run(20);
    ClearTrace();
    bus_->InjectFault(pdo_, {FaultKind::TransferError, RequestMatch::Endpoint(0x01), 0, 1});
    bus_->InjectFault(pdo_, {FaultKind::PortNotEnabled, RequestMatch::Any(), 0, 1});
    if (c.noDescriptor) {
      pipes_->irpBudget = 1;  // the port status only
    } else {
      bus_->InjectFault(pdo_, {FaultKind::ResetPortFails, RequestMatch::Any(), 0, 1});
    }
    Run(40);
    pipes_->irpBudget = -1;
    EXPECT_EQ(Joined(0, false), c.trace);
    EXPECT_EQ(RenderPipe()->GetWorkerState(), PipeStateIdle);
    EXPECT_FALSE(RenderPipe()->IsPresent());
    EXPECT_FALSE(static_cast<IAdapterCommonUsb*>(pipes_)->IsDevicePresent());
    EXPECT_EQ(RenderPipe()->IsWorkerRunning(), c.workerStays);
    ReleasePipes();
  }
}

TEST_F(IsochPipeTest, TransferErrorsAreRecoveredInOrderAndStreamingGoesOn) {
  // Without error tolerance (OS level 2) every transfer error is recovered.
  const std::vector<std::string> reselect = {"render 8->5", "SELECT_INTERFACE 1 0", "SELECT_INTERFACE 1 1", kRate48k,
                                             "RESET_PIPE 01"};
  auto with = [&](std::vector<std::string> head) {
    head.insert(head.end(), reselect.begin(), reselect.end());
    return head;
  };
  struct Case {
    const char* name;
    std::vector<Fault> faults;
    std::vector<std::string> trace;  // from the error on, without transfers
  };
  const Fault transferError{FaultKind::TransferError, RequestMatch::Endpoint(0x01), 4, 1};
  const Case cases[] = {
      {"transfer error: pipe reset",
       {transferError},
       with({"render 5->7", "render 7->8", "GET_PORT_STATUS", "RESET_PIPE 01"})},
      {"halted endpoint: the pipe reset clears it",
       {{FaultKind::HaltEndpoint, RequestMatch::Endpoint(0x01), 4, 1}},
       with({"render 5->7", "render 7->8", "GET_PORT_STATUS", "RESET_PIPE 01"})},
      {"port not enabled: abort, port reset, then the pipe reset",
       {transferError, {FaultKind::PortNotEnabled, RequestMatch::Any(), 0, 1}},
       with({"render 5->7", "render 7->8", "GET_PORT_STATUS", "ABORT_PIPE 01", "RESET_PORT", "RESET_PIPE 01"})},
      {"pipe reset refused: port reset and a fresh start of the interface",
       {transferError, {FaultKind::RequestError, RequestMatch::Urb(URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL), 0, 1}},
       with({"render 5->7", "render 7->8", "GET_PORT_STATUS", "RESET_PIPE 01", "SELECT_INTERFACE 1 0", "RESET_PORT",
             "SELECT_INTERFACE 1 1", kRate48k, "RESET_PIPE 01"})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    usbdrv::SetOsLevel(2);
    StartRender();
    Run(20);
    ClearTrace();
    for (const Fault& f : c.faults) bus_->InjectFault(pdo_, f);
    RunChecked(100);
    EXPECT_EQ(Joined(0, false), c.trace);
    ExpectStreaming();
    EXPECT_LE(MostInFlight(0x01), 3u);
    ReleasePipes();
  }
}

TEST_F(IsochPipeTest, ErrorToleranceAtOsLevelOneAbsorbsAnErrorUntilEveryFailedRecordRanCleanFiveTimes) {
  struct Case {
    const char* name;
    LONG osLevel;
    bool powerTransition;  // SetPipeState(1) arms the tolerance
    bool recovers;
  };
  const Case cases[] = {
      {"level 1 after a power transition: absorbed", 1, true, false},
      {"level 1 on a first start: recovered", 1, false, true},
      {"level 2: recovered", 2, true, true},
  };
  // The next transfer sent fails.
  const Fault oneError{FaultKind::TransferError, RequestMatch::Endpoint(0x01), 0, 1};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    usbdrv::SetOsLevel(c.osLevel);
    StartRender(c.powerTransition);
    Run(20);
    ClearTrace();
    bus_->InjectFault(pdo_, oneError);
    Run(60);
    const std::vector<std::string> all = Joined();
    ASSERT_EQ(std::count(all.begin(), all.end(), "ISOCH 01 OUT asap 10 failed"), 1);
    const std::vector<std::string> trace = Joined(0, false);
    EXPECT_EQ(std::find(trace.begin(), trace.end(), "GET_PORT_STATUS") != trace.end(), c.recovers);
    EXPECT_EQ(RenderPipe()->GetWorkerState(), PipeStateStreaming);
    ReleasePipes();
  }

  // Two errors of one record before it ran clean five times: the second is recovered.
  usbdrv::SetOsLevel(1);
  StartRender(true);
  Run(20);
  ClearTrace();
  // Transfers go out on records 0, 1, 2, 0, ...: the first and the fourth are one record's
  // (the second fault counts the transfers the first one let through).
  bus_->InjectFault(pdo_, {FaultKind::TransferError, RequestMatch::Endpoint(0x01), 0, 1});
  bus_->InjectFault(pdo_, {FaultKind::TransferError, RequestMatch::Endpoint(0x01), 2, 1});
  Run(80);
  std::vector<std::string> trace = Joined(0, false);
  EXPECT_EQ(std::count(trace.begin(), trace.end(), "GET_PORT_STATUS"), 1);
  ExpectStreaming();

  // Once every failed record ran clean five times the tolerance is off until the next power transition.
  ReleasePipes();
  StartRender(true);
  Run(20);
  bus_->InjectFault(pdo_, oneError);
  Run(200);  // five clean rounds of the failed record: 150 ms
  ClearTrace();
  bus_->InjectFault(pdo_, oneError);
  Run(60);
  trace = Joined(0, false);
  EXPECT_EQ(std::count(trace.begin(), trace.end(), "GET_PORT_STATUS"), 1);
}

TEST_F(IsochPipeTest, SurpriseRemovalLeavesThePipeNotPresentAndItsThreadEnded) {
  StartRender();
  Run(30);
  ASSERT_TRUE(RenderPipe()->IsWorkerRunning());
  ClearTrace();
  bus_->Unplug(pdo_);
  Run(10);
  EXPECT_EQ(Joined(0, false), (std::vector<std::string>{"SURPRISE_REMOVAL", "render 5->7", "render 7->8",
                                                        "GET_PORT_STATUS", "render 8->0"}));
  EXPECT_FALSE(RenderPipe()->IsPresent());
  EXPECT_FALSE(static_cast<IAdapterCommonUsb*>(pipes_)->IsDevicePresent());
  EXPECT_FALSE(RenderPipe()->IsWorkerRunning());
  EXPECT_TRUE(CapturePipe()->IsWorkerRunning()) << "only the pipe that saw the removal ends its worker";
  EXPECT_EQ(RenderPipe()->GetOutstandingIrps(), 0);
  EXPECT_EQ(bus_->PendingTransfers(pdo_), 0u);

  // Stop and the power-down that follow return without a worker to wait for.
  EXPECT_EQ(Stream(USB_STREAM_RENDER)->Stop(), STATUS_SUCCESS);
  EXPECT_EQ(Stream(USB_STREAM_RENDER)->SetState(0), STATUS_SUCCESS);
  EXPECT_EQ(Stream(USB_STREAM_RENDER)->SetState(1), STATUS_SUCCESS);
  EXPECT_EQ(Stream(USB_STREAM_RENDER)->Start(), STATUS_DEVICE_NOT_CONNECTED);
  EXPECT_FALSE(Stream(USB_STREAM_RENDER)->IsRunning());
  EXPECT_EQ(Stream(USB_STREAM_RENDER)->GetPosition(), 0u);
}

TEST_F(IsochPipeTest, CancelThenThePowerSequenceStreamsAgain) {
  StartRender();
  Run(30);
  ClearTrace();
  // Private command 15 from the miniport's power notice: both pipes cancel.
  ULONG record[1] = {0};
  ASSERT_EQ(PipeModel()->SendPrivateCommand(PRIVATE_COMMAND_RESET_PIPES, record), STATUS_SUCCESS);
  EXPECT_EQ(bus_->PendingTransfers(pdo_), 0u);
  EXPECT_EQ(RenderPipe()->GetWorkerState(), PipeStateStreaming) << "the previous state comes back";
  // The hosts stop, the miniport stops the pipes (D3), then powers them up (D0) and the hosts start.
  ASSERT_EQ(Stream(USB_STREAM_RENDER)->Stop(), STATUS_SUCCESS);
  RunPipes(0);
  RunPipes(1);
  ASSERT_EQ(Stream(USB_STREAM_RENDER)->Start(), STATUS_SUCCESS);
  EXPECT_EQ(Joined(0, false),
            (std::vector<std::string>{"render 5->11", "render 11->5", "capture 0->11", "capture 11->0", "render 5->1",
                                      "render 1->3", "SELECT_INTERFACE 1 0", "render 3->0", "render 0->12",
                                      "capture 0->12", "render 12->0", "capture 12->0", "render 0->4",
                                      "SELECT_INTERFACE 1 1", kRate48k, "RESET_PIPE 01", "render 4->5"}));
  ExpectStreaming();
}

TEST_F(IsochPipeTest, AFailedStartLeavesTheStreamStoppedAndTheInterfaceClosed) {
  struct Case {
    const char* name;
    std::function<void(ksim::usb::DeviceProfile&)> profile;
    std::vector<Fault> faults;
    NTSTATUS status;
    std::vector<std::string> trace;
  };
  Fault rateStall{FaultKind::Stall, RequestMatch::Control(0x22, USB_AUDIO_SET_CUR), 0, 1};
  const Case cases[] = {
      {"the rate request stalls", nullptr, {rateStall}, STATUS_UNSUCCESSFUL,
       {"render 0->4", "SELECT_INTERFACE 1 1", kRate48k, "GET_PORT_STATUS", "SELECT_INTERFACE 1 0", "render 4->0"}},
      {"an alternate setting with more endpoints than the request holds",
       [](ksim::usb::DeviceProfile& p) {
         p.configuration = ksim::usb::ConfigurationBuilder()
                               .Interface(0, 0, 0, 1, 1)
                               .AcHeader({1})
                               .Interface(1, 0, 0, 1, 2)
                               .Interface(1, 1, 3, 1, 2)
                               .AsGeneral(1)
                               .FormatTypeI(2, 2, 16, {48000})
                               .IsoEndpoint(0x01, 196, 2)
                               .AudioEndpoint(true)
                               .IsoEndpoint(0x03, 196, 2)
                               .AudioEndpoint(false)
                               .IsoEndpoint(0x05, 196, 2)
                               .AudioEndpoint(false)
                               .Build();
       },
       {}, STATUS_INVALID_PARAMETER, {"render 0->4", "SELECT_INTERFACE 1 0", "render 4->0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ksim::usb::DeviceProfile profile = usbdrv::TestFamily();
    if (c.profile) c.profile(profile);
    pipetest::ModelOptions options;
    options.capture = false;
    ASSERT_EQ(StartPipes(options, profile), STATUS_SUCCESS);
    ASSERT_EQ(OpenStream(USB_STREAM_RENDER, format_), STATUS_SUCCESS);
    ClearTrace();
    for (const Fault& f : c.faults) bus_->InjectFault(pdo_, f);
    EXPECT_EQ(Stream(USB_STREAM_RENDER)->Start(), c.status);
    EXPECT_EQ(Joined(), c.trace);
    EXPECT_FALSE(Stream(USB_STREAM_RENDER)->IsRunning());
    EXPECT_EQ(RenderPipe()->GetWorkerState(), PipeStateIdle);
    EXPECT_EQ(device_->AlternateSetting(1), 0);
    // Nothing reaches the ring while the stream is stopped.
    std::vector<uint8_t> block(192, 0x5A);
    Stream(USB_STREAM_RENDER)->CopyTo(Stream(USB_STREAM_RENDER)->SystemAddress(), block.data(), 192);
    EXPECT_EQ(static_cast<PUCHAR>(Stream(USB_STREAM_RENDER)->SystemAddress())[0], 0);
    ReleasePipes();
  }
}

TEST_F(IsochPipeTest, InjectedAllocationFailuresFailTheStartCleanly) {
  Plug(usbdrv::TestFamily());
  int failures = 0;
  for (uint64_t nth = 1; nth < 400; ++nth) {
    const uint64_t mark = ksim::PoolMark();
    const uint64_t failedBefore = ksim::PoolAllocationsFailed();
    ksim::FailNthAllocation(nth);
    const NTSTATUS status = StartAdapter({});
    const bool failed = ksim::PoolAllocationsFailed() > failedBefore;
    ksim::ClearPoolFaults();
    if (NT_SUCCESS(status)) {
      // Only a settings read may fail without failing the start: the setting
      // then counts as not set.
      const bool optional = failed && ksim::LastFailedAllocationTag() == ksim::PoolTagFromName("RegS");
      EXPECT_TRUE(!failed || optional) << "allocation " << nth << " ("
                                       << ksim::PoolTagName(ksim::LastFailedAllocationTag())
                                       << ") failed, yet the start succeeded";
      if (!failed) break;
    } else {
      ++failures;
    }
    ReleasePipes();
    ksim::RunUntilIdle();
    ASSERT_EQ(ksim::LivePoolBlocks(mark), 0u) << "after failing allocation " << nth << ":\n" << ksim::PoolLeakReport(mark);
    ASSERT_EQ(ksim::LiveSystemThreadCount(), 0u) << "after failing allocation " << nth;
  }
  EXPECT_GT(failures, 20);
}

TEST_F(IsochPipeTest, APipeReleasedWhileStreamingTakesItsTransfersBackFirst) {
  ASSERT_EQ(StartPipes(), STATUS_SUCCESS);
  // A pipe of its own on the render interface, streaming on its own.
  auto* pipe = new (NonPagedPool, pipetest::kPipeTag)
      pipetest::CTestRenderPipe(static_cast<IAdapterCommonUsb*>(pipes_), 192, 1920);
  ASSERT_NE(pipe, nullptr);
  pipe->NonDelegatingAddRef();
  ASSERT_EQ(pipe->Init(nullptr), STATUS_SUCCESS);
  WAVEFORMATEX f = format_;
  ASSERT_EQ(pipe->Open(&f, USB_STREAM_RENDER, nullptr), STATUS_SUCCESS);
  ASSERT_EQ(pipe->Start(USB_STREAM_RENDER), STATUS_SUCCESS);
  RunMs(25);
  ASSERT_EQ(bus_->PendingTransfers(pdo_), 3u);
  EXPECT_EQ(pipe->NonDelegatingRelease(), 0u);
  EXPECT_EQ(bus_->PendingTransfers(pdo_), 0u);
  RunMs(20);  // nothing of the freed pipe may run
}

}  // namespace
