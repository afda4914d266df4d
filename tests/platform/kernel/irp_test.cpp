// IRPs on a two-driver stack: a filter driver attached over a bus driver's
// device, both written here. The test plays the sender above them.
#include <ksim/io.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/kernel_fixture.h"

namespace {

// Internal requests the bus driver answers in different ways.
constexpr ULONG kCompleteNow = CTL_CODE(FILE_DEVICE_UNKNOWN, 0x800, METHOD_NEITHER, FILE_ANY_ACCESS);
constexpr ULONG kFail = CTL_CODE(FILE_DEVICE_UNKNOWN, 0x801, METHOD_NEITHER, FILE_ANY_ACCESS);
constexpr ULONG kPend = CTL_CODE(FILE_DEVICE_UNKNOWN, 0x802, METHOD_NEITHER, FILE_ANY_ACCESS);
constexpr ULONG kPendCancelable = CTL_CODE(FILE_DEVICE_UNKNOWN, 0x803, METHOD_NEITHER, FILE_ANY_ACCESS);
constexpr ULONG kExchange = CTL_CODE(FILE_DEVICE_UNKNOWN, 0x804, METHOD_BUFFERED, FILE_ANY_ACCESS);
constexpr ULONG_PTR kBusInformation = 42;

enum class FilterMode {
  Routine,        // copies its location down and sets a completion routine
  CopyNoRoutine,  // copies its location down, no routine
  Skip,           // hands its own location to the bus
  Hold,           // its completion routine keeps the IRP (STATUS_MORE_PROCESSING_REQUIRED)
};

struct Record {
  std::string what;
  PDEVICE_OBJECT device;  // the stack location's device, or the device a completion routine got
  PVOID context;
  int location;  // Irp->CurrentLocation when it ran
  NTSTATUS status;
  ULONG_PTR information;
  bool pendingReturned;
  PVOID argument1;
};

struct FilterExtension {
  PDEVICE_OBJECT Lower;
};

// What the drivers do and what they saw.
struct StackState {
  FilterMode filterMode = FilterMode::Routine;
  bool filterOnSuccess = true, filterOnError = true, filterOnCancel = true;
  bool busCompletesPnpLater = false;
  int busCancelCalls = 0;
  KIRQL irqlInCancelRoutine = PASSIVE_LEVEL;
  PIRP busPending = nullptr;
  std::thread completer;
  std::mutex mutex;
  std::vector<Record> records;

  void Add(Record r) {
    std::lock_guard<std::mutex> lock(mutex);
    records.push_back(std::move(r));
  }
  std::vector<std::string> Order() {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<std::string> out;
    for (const Record& r : records) out.push_back(r.what);
    return out;
  }
  Record Find(const std::string& what) {
    std::lock_guard<std::mutex> lock(mutex);
    for (const Record& r : records) {
      if (r.what == what) return r;
    }
    ADD_FAILURE() << what << " did not run";
    return Record{};
  }
};
StackState* g_state = nullptr;

Record Seen(const char* what, PDEVICE_OBJECT device, PVOID context, PIRP irp) {
  return Record{what,
                device,
                context,
                irp->CurrentLocation,
                irp->IoStatus.Status,
                irp->IoStatus.Information,
                irp->PendingReturned != FALSE,
                nullptr};
}

// ---- The bus driver --------------------------------------------------------------

void BusCancel(PDEVICE_OBJECT, PIRP irp) {
  g_state->irqlInCancelRoutine = KeGetCurrentIrql();
  ++g_state->busCancelCalls;
  g_state->busPending = nullptr;
  IoReleaseCancelSpinLock(irp->CancelIrql);
  irp->IoStatus.Status = STATUS_CANCELLED;
  irp->IoStatus.Information = 0;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
}

NTSTATUS BusInternalControl(PDEVICE_OBJECT device, PIRP irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  Record r = Seen("bus", stack->DeviceObject, nullptr, irp);
  r.argument1 = stack->Parameters.Others.Argument1;
  g_state->Add(r);
  EXPECT_EQ(stack->DeviceObject, device);
  switch (stack->Parameters.DeviceIoControl.IoControlCode) {
    case kCompleteNow:
    case kFail: {
      const NTSTATUS status = stack->Parameters.DeviceIoControl.IoControlCode == kFail ? STATUS_UNSUCCESSFUL
                                                                                        : STATUS_SUCCESS;
      irp->IoStatus.Status = status;
      irp->IoStatus.Information = kBusInformation;
      IoCompleteRequest(irp, IO_NO_INCREMENT);
      return status;
    }
    case kPendCancelable:
      IoSetCancelRoutine(irp, BusCancel);
      [[fallthrough]];
    case kPend:
      IoMarkIrpPending(irp);
      g_state->busPending = irp;
      return STATUS_PENDING;
    default:
      irp->IoStatus.Status = STATUS_INVALID_DEVICE_REQUEST;
      IoCompleteRequest(irp, IO_NO_INCREMENT);
      return STATUS_INVALID_DEVICE_REQUEST;
  }
}

// Answers IRP_MN_QUERY_ID with a pool string, now or from another thread.
NTSTATUS BusPnp(PDEVICE_OBJECT, PIRP irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  g_state->Add(Seen("bus-pnp", stack->DeviceObject, nullptr, irp));
  if (stack->MinorFunction != IRP_MN_QUERY_ID || stack->Parameters.QueryId.IdType != BusQueryInstanceID) {
    const NTSTATUS status = irp->IoStatus.Status;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
  }
  static const char16_t kId[] = u"0001";
  auto* id = static_cast<PWCHAR>(ExAllocatePoolWithTag(PagedPool, sizeof(kId), 'DIsT'));
  std::memcpy(id, kId, sizeof(kId));
  auto finish = [irp, id] {
    irp->IoStatus.Status = STATUS_SUCCESS;
    irp->IoStatus.Information = reinterpret_cast<ULONG_PTR>(id);
    IoCompleteRequest(irp, IO_NO_INCREMENT);
  };
  if (!g_state->busCompletesPnpLater) {
    finish();
    return STATUS_SUCCESS;
  }
  IoMarkIrpPending(irp);
  g_state->completer = std::thread(finish);
  return STATUS_PENDING;
}

// Reads and writes through whichever buffer the device's I/O method provides.
PVOID DataBuffer(PDEVICE_OBJECT device, PIRP irp) {
  if (device->Flags & DO_BUFFERED_IO) return irp->AssociatedIrp.SystemBuffer;
  if (device->Flags & DO_DIRECT_IO) return MmGetSystemAddressForMdlSafe(irp->MdlAddress, NormalPagePriority);
  return irp->UserBuffer;
}

NTSTATUS BusRead(PDEVICE_OBJECT device, PIRP irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  const ULONG length = stack->Parameters.Read.Length;
  auto* data = static_cast<PUCHAR>(DataBuffer(device, irp));
  for (ULONG i = 0; i < length; ++i) data[i] = static_cast<UCHAR>(stack->Parameters.Read.ByteOffset.QuadPart + i);
  irp->IoStatus.Status = STATUS_SUCCESS;
  irp->IoStatus.Information = length;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return STATUS_SUCCESS;
}

// kExchange: checks the input, answers each input byte + 1 and claims more
// output than the caller has room for.
NTSTATUS BusDeviceControl(PDEVICE_OBJECT, PIRP irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  const ULONG in = stack->Parameters.DeviceIoControl.InputBufferLength;
  const ULONG out = stack->Parameters.DeviceIoControl.OutputBufferLength;
  auto* buffer = static_cast<PUCHAR>(irp->AssociatedIrp.SystemBuffer);
  for (ULONG i = in; i < out; ++i) EXPECT_EQ(buffer[i], 0) << "system buffer byte " << i << " beyond the input";
  for (ULONG i = 0; i < out; ++i) buffer[i] = static_cast<UCHAR>(buffer[i] + 1);
  irp->IoStatus.Status = STATUS_SUCCESS;
  irp->IoStatus.Information = out + 16;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return STATUS_SUCCESS;
}

// ---- The filter driver --------------------------------------------------------------

NTSTATUS FilterCompletion(PDEVICE_OBJECT device, PIRP irp, PVOID context) {
  g_state->Add(Seen("filter-completion", device, context, irp));
  if (g_state->filterMode == FilterMode::Hold) return STATUS_MORE_PROCESSING_REQUIRED;
  if (irp->PendingReturned) IoMarkIrpPending(irp);
  return STATUS_SUCCESS;
}

NTSTATUS FilterPassDown(PDEVICE_OBJECT device, PIRP irp) {
  auto* ext = static_cast<FilterExtension*>(device->DeviceExtension);
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  Record r = Seen("filter", stack->DeviceObject, nullptr, irp);
  r.argument1 = stack->Parameters.Others.Argument1;
  g_state->Add(r);
  // A function driver that handles a PnP request on the way down says so
  // before passing it on; only the originator must preset "not supported".
  if (stack->MajorFunction == IRP_MJ_PNP) irp->IoStatus.Status = STATUS_SUCCESS;
  switch (stack->MajorFunction == IRP_MJ_INTERNAL_DEVICE_CONTROL ? g_state->filterMode : FilterMode::Skip) {
    case FilterMode::Skip:
      IoSkipCurrentIrpStackLocation(irp);
      break;
    case FilterMode::CopyNoRoutine:
      IoCopyCurrentIrpStackLocationToNext(irp);
      break;
    case FilterMode::Routine:
    case FilterMode::Hold:
      IoCopyCurrentIrpStackLocationToNext(irp);
      IoSetCompletionRoutine(irp, FilterCompletion, ext, g_state->filterOnSuccess, g_state->filterOnError,
                             g_state->filterOnCancel);
      break;
  }
  return IoCallDriver(ext->Lower, irp);
}

// ---- The sender ------------------------------------------------------------------------

int g_senderContext;

NTSTATUS SenderCompletion(PDEVICE_OBJECT device, PIRP irp, PVOID context) {
  g_state->Add(Seen("sender-completion", device, context, irp));
  return STATUS_MORE_PROCESSING_REQUIRED;  // the IRP is ours again
}

class IrpTest : public ktest::KernelTest {
 protected:
  void SetUp() override {
    KernelTest::SetUp();
    g_state = &state_;
    devicesBefore_ = ksim::LiveDeviceObjects();
    busDriver_ = ksim::CreateDriverObject(u"\\Driver\\TestBus");
    filterDriver_ = ksim::CreateDriverObject(u"\\Driver\\TestFilter");
    busDriver_->MajorFunction[IRP_MJ_INTERNAL_DEVICE_CONTROL] = BusInternalControl;
    busDriver_->MajorFunction[IRP_MJ_PNP] = BusPnp;
    busDriver_->MajorFunction[IRP_MJ_READ] = BusRead;
    busDriver_->MajorFunction[IRP_MJ_DEVICE_CONTROL] = BusDeviceControl;
    for (PDRIVER_DISPATCH& d : filterDriver_->MajorFunction) d = FilterPassDown;
    ASSERT_EQ(IoCreateDevice(busDriver_, 0, nullptr, FILE_DEVICE_BUS_EXTENDER, FILE_AUTOGENERATED_DEVICE_NAME, FALSE,
                             &pdo_),
              STATUS_SUCCESS);
    ASSERT_EQ(IoCreateDevice(filterDriver_, sizeof(FilterExtension), nullptr, FILE_DEVICE_UNKNOWN, 0, FALSE, &filter_),
              STATUS_SUCCESS);
    auto* ext = static_cast<FilterExtension*>(filter_->DeviceExtension);
    ext->Lower = IoAttachDeviceToDeviceStack(filter_, pdo_);
    ASSERT_EQ(ext->Lower, pdo_);
    ASSERT_EQ(filter_->StackSize, 2);
  }

  void TearDown() override {
    if (state_.completer.joinable()) state_.completer.join();
    IoDetachDevice(pdo_);
    IoDeleteDevice(filter_);
    IoDeleteDevice(pdo_);
    ksim::DeleteDriverObject(filterDriver_);
    ksim::DeleteDriverObject(busDriver_);
    EXPECT_EQ(ksim::LiveDeviceObjects(), devicesBefore_);
    g_state = nullptr;
    KernelTest::TearDown();
  }

  // An IRP for the stack with the sender's completion routine, as the USB
  // driver sends its URBs.
  PIRP NewInternalRequest(ULONG code, PVOID argument1 = nullptr, CCHAR stackSize = 0) {
    PIRP irp = IoAllocateIrp(stackSize ? stackSize : filter_->StackSize, FALSE);
    PrepareInternalRequest(irp, code, argument1);
    return irp;
  }
  void PrepareInternalRequest(PIRP irp, ULONG code, PVOID argument1) {
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
    next->Parameters.DeviceIoControl.IoControlCode = code;
    next->Parameters.Others.Argument1 = argument1;
    IoSetCompletionRoutine(irp, SenderCompletion, &g_senderContext, TRUE, TRUE, TRUE);
  }

  StackState state_;
  size_t devicesBefore_ = 0;
  PDRIVER_OBJECT busDriver_ = nullptr;
  PDRIVER_OBJECT filterDriver_ = nullptr;
  PDEVICE_OBJECT pdo_ = nullptr;
  PDEVICE_OBJECT filter_ = nullptr;
};

TEST_F(IrpTest, TravelsDownWithOneLocationPerLevelAndCompletesBottomUp) {
  int urb = 0;
  PIRP irp = NewInternalRequest(kCompleteNow, &urb);
  EXPECT_EQ(IoCallDriver(filter_, irp), STATUS_SUCCESS);

  EXPECT_EQ(state_.Order(),
            (std::vector<std::string>{"filter", "bus", "filter-completion", "sender-completion"}));
  const Record down1 = state_.Find("filter");
  EXPECT_EQ(down1.device, filter_);
  EXPECT_EQ(down1.location, 2);
  EXPECT_EQ(down1.argument1, &urb);
  const Record down2 = state_.Find("bus");
  EXPECT_EQ(down2.device, pdo_);
  EXPECT_EQ(down2.location, 1);
  EXPECT_EQ(down2.argument1, &urb) << "the filter's copy carries the parameters";

  const Record up1 = state_.Find("filter-completion");
  EXPECT_EQ(up1.device, filter_) << "a completion routine gets the device of the driver that set it";
  EXPECT_EQ(up1.context, filter_->DeviceExtension);
  EXPECT_EQ(up1.location, 2);
  EXPECT_EQ(up1.status, STATUS_SUCCESS);
  EXPECT_EQ(up1.information, kBusInformation);
  EXPECT_FALSE(up1.pendingReturned);
  const Record up2 = state_.Find("sender-completion");
  EXPECT_EQ(up2.device, nullptr) << "the originator has no stack location of its own";
  EXPECT_EQ(up2.context, &g_senderContext);
  EXPECT_EQ(up2.location, 3);
  EXPECT_EQ(up2.information, kBusInformation);
  IoFreeIrp(irp);
}

TEST_F(IrpTest, CompletionRoutineRunsOnlyForTheOutcomesItAskedFor) {
  struct Case {
    bool onSuccess, onError, onCancel;
    ULONG code;
    bool cancelled;
    bool invoked;
  };
  const Case cases[] = {
      {true, false, false, kCompleteNow, false, true},  {true, false, false, kFail, false, false},
      {false, true, false, kFail, false, true},         {false, true, false, kCompleteNow, false, false},
      {false, false, true, kCompleteNow, true, true},   {false, false, true, kFail, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "success " << c.onSuccess << " error " << c.onError << " cancel "
                                    << c.onCancel << " code " << c.code << " cancelled " << c.cancelled);
    state_.records.clear();
    state_.filterOnSuccess = c.onSuccess;
    state_.filterOnError = c.onError;
    state_.filterOnCancel = c.onCancel;
    PIRP irp = NewInternalRequest(c.code);
    if (c.cancelled) {
      EXPECT_FALSE(IoCancelIrp(irp)) << "no cancel routine yet: only the flag is set";
    }
    IoCallDriver(filter_, irp);
    const std::vector<std::string> order = state_.Order();
    const bool invoked = std::find(order.begin(), order.end(), "filter-completion") != order.end();
    EXPECT_EQ(invoked, c.invoked);
    EXPECT_EQ(order.back(), "sender-completion");
    IoFreeIrp(irp);
  }
}

TEST_F(IrpTest, MoreProcessingRequiredKeepsTheIrpForTheSenderToRecycle) {
  int urb1 = 1, urb2 = 2;
  PIRP irp = NewInternalRequest(kCompleteNow, &urb1);
  const UCHAR allocationFlags = irp->AllocationFlags;
  EXPECT_NE(allocationFlags, 0);
  ASSERT_EQ(IoCallDriver(filter_, irp), STATUS_SUCCESS);
  EXPECT_EQ(irp->Type, IO_TYPE_IRP);
  EXPECT_EQ(irp->CurrentLocation, irp->StackCount + 1);
  EXPECT_EQ(irp->IoStatus.Information, kBusInformation);

  // Recycled in place, as the USB driver does with its transfer IRPs.
  const CCHAR stackSize = filter_->StackSize;
  IoInitializeIrp(irp, IoSizeOfIrp(stackSize), stackSize);
  EXPECT_EQ(irp->AllocationFlags, 0) << "IoInitializeIrp zeroes the whole packet";
  EXPECT_EQ(irp->IoStatus.Information, 0u);
  EXPECT_EQ(IoGetNextIrpStackLocation(irp)->CompletionRoutine, nullptr);
  irp->AllocationFlags = allocationFlags;

  state_.records.clear();
  PrepareInternalRequest(irp, kFail, &urb2);
  EXPECT_EQ(IoCallDriver(filter_, irp), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(state_.Order(),
            (std::vector<std::string>{"filter", "bus", "filter-completion", "sender-completion"}));
  EXPECT_EQ(state_.Find("bus").argument1, &urb2);
  EXPECT_EQ(state_.Find("sender-completion").status, STATUS_UNSUCCESSFUL);

  // IoReuseIrp keeps the allocation flags by itself.
  IoReuseIrp(irp, STATUS_NOT_SUPPORTED);
  EXPECT_EQ(irp->AllocationFlags, allocationFlags);
  EXPECT_EQ(irp->IoStatus.Status, STATUS_NOT_SUPPORTED);
  IoFreeIrp(irp);
  EXPECT_EQ(ksim::LiveIrps(), 0u);
}

TEST_F(IrpTest, WalkStopsAtAFilterThatHoldsTheIrpAndResumesWhenItCompletesAgain) {
  state_.filterMode = FilterMode::Hold;
  PIRP irp = NewInternalRequest(kCompleteNow);
  IoCallDriver(filter_, irp);
  EXPECT_EQ(state_.Order(), (std::vector<std::string>{"filter", "bus", "filter-completion"}));
  EXPECT_EQ(irp->CurrentLocation, 2) << "the IRP is back at the filter's location";

  irp->IoStatus.Information = 7;  // the filter finishes its own work, then completes
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  const Record sender = state_.Find("sender-completion");
  EXPECT_EQ(sender.information, 7u);
  EXPECT_EQ(state_.Order().size(), 4u) << "the filter's routine does not run twice";
  IoFreeIrp(irp);
}

TEST_F(IrpTest, PendingCompletedFromAnotherThreadReachesTheSenderAsPendingReturned) {
  for (FilterMode mode : {FilterMode::Routine, FilterMode::CopyNoRoutine, FilterMode::Skip}) {
    SCOPED_TRACE(static_cast<int>(mode));
    state_.records.clear();
    state_.filterMode = mode;
    PIRP irp = NewInternalRequest(kPend);
    EXPECT_EQ(IoCallDriver(filter_, irp), STATUS_PENDING);
    EXPECT_EQ(state_.Order().back(), "bus");

    std::thread completer([pending = state_.busPending] {
      pending->IoStatus.Status = STATUS_SUCCESS;
      pending->IoStatus.Information = 5;
      IoCompleteRequest(pending, IO_NO_INCREMENT);
    });
    completer.join();
    if (mode == FilterMode::Routine) {
      EXPECT_TRUE(state_.Find("filter-completion").pendingReturned);
    }
    const Record sender = state_.Find("sender-completion");
    EXPECT_TRUE(sender.pendingReturned);
    EXPECT_EQ(sender.information, 5u);
    IoFreeIrp(irp);
  }

  // And a request finished at once is not pending anywhere.
  state_.records.clear();
  state_.filterMode = FilterMode::CopyNoRoutine;
  PIRP irp = NewInternalRequest(kCompleteNow);
  IoCallDriver(filter_, irp);
  EXPECT_FALSE(state_.Find("sender-completion").pendingReturned);
  IoFreeIrp(irp);
}

TEST_F(IrpTest, CancelCallsTheCancelRoutineOnceUnderTheCancelLock) {
  PIRP irp = NewInternalRequest(kPendCancelable);
  ASSERT_EQ(IoCallDriver(filter_, irp), STATUS_PENDING);
  EXPECT_EQ(state_.busCancelCalls, 0);

  EXPECT_TRUE(IoCancelIrp(irp));
  EXPECT_EQ(state_.busCancelCalls, 1);
  EXPECT_EQ(state_.irqlInCancelRoutine, DISPATCH_LEVEL);
  EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
  const Record sender = state_.Find("sender-completion");
  EXPECT_EQ(sender.status, STATUS_CANCELLED);
  EXPECT_TRUE(irp->Cancel);

  EXPECT_FALSE(IoCancelIrp(irp)) << "the routine was taken when it ran";
  EXPECT_EQ(state_.busCancelCalls, 1);
  IoFreeIrp(irp);
}

TEST_F(IrpTest, CallWithNoStackLocationLeftIsCaughtAndFailsTheRequest) {
  // A one-location IRP sent straight to the bus; the bus then passes it on
  // although no location is left for the next driver.
  PIRP irp = NewInternalRequest(kPend, nullptr, 1);
  ASSERT_EQ(IoCallDriver(pdo_, irp), STATUS_PENDING);
  EXPECT_EQ(IoCallDriver(filter_, irp), STATUS_INVALID_DEVICE_REQUEST);
  ExpectViolation("NO_MORE_IRP_STACK_LOCATIONS");
  EXPECT_EQ(state_.Order(), (std::vector<std::string>{"bus", "sender-completion"})) << "the filter is never called";
  EXPECT_EQ(state_.Find("sender-completion").status, STATUS_INVALID_DEVICE_REQUEST);
  IoFreeIrp(irp);
}

TEST_F(IrpTest, OwnershipFaultsAreCaught) {
  // Freed while the bus still holds it: caught, and the IRP stays usable.
  PIRP irp = NewInternalRequest(kPend);
  IoCallDriver(filter_, irp);
  IoFreeIrp(irp);
  ExpectViolation("IRP_FREED_WHILE_IN_USE");

  // Completed twice.
  irp->IoStatus.Status = STATUS_SUCCESS;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  EXPECT_TRUE(Violations().empty());
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  ExpectViolation("MULTIPLE_IRP_COMPLETE_REQUESTS");

  // Completed with its cancel routine still set.
  IoReuseIrp(irp, STATUS_SUCCESS);
  PrepareInternalRequest(irp, kPendCancelable, nullptr);
  IoCallDriver(filter_, irp);
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  ExpectViolation("CANCEL_STATE_IN_COMPLETED_IRP");
  IoFreeIrp(irp);

  // An IRP from IoAllocateIrp that nobody takes back at the top.
  irp = IoAllocateIrp(filter_->StackSize, FALSE);
  IoGetNextIrpStackLocation(irp)->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
  IoGetNextIrpStackLocation(irp)->Parameters.DeviceIoControl.IoControlCode = kCompleteNow;
  IoCallDriver(filter_, irp);
  ExpectViolation("IRP_COMPLETED_WITHOUT_OWNER");
  IoFreeIrp(irp);
}

// ---- Requests the I/O manager builds and finishes --------------------------------------

TEST_F(IrpTest, SynchronousPnpRequestSignalsTheEventAndFillsTheStatusBlock) {
  for (bool later : {false, true}) {
    SCOPED_TRACE(later ? "completed from another thread" : "completed at once");
    state_.busCompletesPnpLater = later;
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    IO_STATUS_BLOCK iosb{};
    iosb.Status = STATUS_UNSUCCESSFUL;
    PDEVICE_OBJECT top = IoGetAttachedDeviceReference(pdo_);
    PIRP irp = IoBuildSynchronousFsdRequest(IRP_MJ_PNP, top, nullptr, 0, nullptr, &event, &iosb);
    ASSERT_NE(irp, nullptr);
    irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MinorFunction = IRP_MN_QUERY_ID;
    next->Parameters.QueryId.IdType = BusQueryInstanceID;
    NTSTATUS status = IoCallDriver(top, irp);
    EXPECT_EQ(status, later ? STATUS_PENDING : STATUS_SUCCESS);
    if (status == STATUS_PENDING) {
      KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr);
      status = iosb.Status;
    }
    ObDereferenceObject(top);
    if (state_.completer.joinable()) state_.completer.join();
    EXPECT_EQ(KeReadStateEvent(&event), 1);
    ASSERT_EQ(status, STATUS_SUCCESS);
    auto* id = reinterpret_cast<PWCHAR>(iosb.Information);
    EXPECT_EQ(std::u16string(id), u"0001");
    ExFreePool(id);
    EXPECT_EQ(ksim::LiveIrps(), 0u) << "the I/O manager frees the IRP it built";
  }
}

TEST_F(IrpTest, NewPnpRequestMustStartAsNotSupported) {
  KEVENT event;
  KeInitializeEvent(&event, NotificationEvent, FALSE);
  IO_STATUS_BLOCK iosb;
  PIRP irp = IoBuildSynchronousFsdRequest(IRP_MJ_PNP, filter_, nullptr, 0, nullptr, &event, &iosb);
  IoGetNextIrpStackLocation(irp)->MinorFunction = IRP_MN_QUERY_CAPABILITIES;
  IoCallDriver(filter_, irp);  // status left at STATUS_SUCCESS from the allocation
  ExpectViolation("PNP_IRP_STATUS_NOT_PRESET");
  EXPECT_EQ(ksim::LiveIrps(), 0u);
}

TEST_F(IrpTest, SynchronousReadReachesTheCallerThroughEachIoMethod) {
  for (ULONG method : {0u, static_cast<ULONG>(DO_BUFFERED_IO), static_cast<ULONG>(DO_DIRECT_IO)}) {
    SCOPED_TRACE(method);
    pdo_->Flags = (pdo_->Flags & ~(DO_BUFFERED_IO | DO_DIRECT_IO)) | method;
    filter_->Flags = (filter_->Flags & ~(DO_BUFFERED_IO | DO_DIRECT_IO)) | method;
    UCHAR buffer[6000];
    std::memset(buffer, 0xEE, sizeof buffer);
    LARGE_INTEGER offset;
    offset.QuadPart = 3;
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    IO_STATUS_BLOCK iosb{};
    PIRP irp = IoBuildSynchronousFsdRequest(IRP_MJ_READ, filter_, buffer, 5000, &offset, &event, &iosb);
    ASSERT_NE(irp, nullptr);
    EXPECT_EQ(IoCallDriver(filter_, irp), STATUS_SUCCESS);
    EXPECT_EQ(iosb.Status, STATUS_SUCCESS);
    EXPECT_EQ(iosb.Information, 5000u);
    for (ULONG i = 0; i < 5000; ++i) ASSERT_EQ(buffer[i], static_cast<UCHAR>(3 + i)) << i;
    EXPECT_EQ(buffer[5000], 0xEE);
    EXPECT_EQ(LeakReport(), "") << "system buffer and MDL are freed with the IRP";
  }
}

TEST_F(IrpTest, BufferedControlRequestCopiesBackNoMoreThanTheOutputBuffer) {
  const UCHAR input[4] = {10, 20, 30, 40};
  UCHAR output[12];
  std::memset(output, 0xEE, sizeof output);
  KEVENT event;
  KeInitializeEvent(&event, NotificationEvent, FALSE);
  IO_STATUS_BLOCK iosb{};
  PIRP irp = IoBuildDeviceIoControlRequest(kExchange, filter_, const_cast<PUCHAR>(input), sizeof input, output, 8,
                                           FALSE, &event, &iosb);
  ASSERT_NE(irp, nullptr);
  EXPECT_EQ(IoGetNextIrpStackLocation(irp)->MajorFunction, IRP_MJ_DEVICE_CONTROL);
  EXPECT_EQ(IoCallDriver(filter_, irp), STATUS_SUCCESS);
  EXPECT_EQ(iosb.Information, 8u + 16u) << "the driver's figure is passed on";
  const UCHAR expected[12] = {11, 21, 31, 41, 1, 1, 1, 1, 0xEE, 0xEE, 0xEE, 0xEE};
  EXPECT_EQ(std::memcmp(output, expected, sizeof output), 0) << "copied back up to the output length only";
  EXPECT_EQ(KeReadStateEvent(&event), 1);
}

TEST_F(IrpTest, BuildingARequestAtDispatchLevelIsCaught) {
  KEVENT event;
  KeInitializeEvent(&event, NotificationEvent, FALSE);
  IO_STATUS_BLOCK iosb;
  PIRP irp;
  {
    ktest::ScopedIrql dispatch(DISPATCH_LEVEL);
    irp = IoBuildSynchronousFsdRequest(IRP_MJ_FLUSH_BUFFERS, filter_, nullptr, 0, nullptr, &event, &iosb);
  }
  ExpectViolation("IRQL_NOT_LESS_OR_EQUAL");
  IoFreeIrp(irp);
}

}  // namespace
