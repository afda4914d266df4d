// CEventNotifyList: user events registered, signalled and removed under their
// 64-bit keys, the property item's record, the failures that leave the list
// unchanged, and registrations that belong to the process that made them.
#include "driver/core/event_notify_list.h"

#include <gtest/gtest.h>

#include <ksim/pool.h>
#include <ksim/process.h>

#include "driver/core/process_exit_notify.h"

#include <cstring>

// Stands for what user mode's CreateEvent gives a process: an event object
// and a user handle for it. The machine has no user-mode layer yet.
#include "platform/kernel/object_manager.h"
#include "tests/support/kernel_fixture.h"

namespace {

struct UserEvent {
  PKEVENT Event = nullptr;  // our own reference, to look at its state
  HANDLE Handle = nullptr;
};

UserEvent NewUserEvent(ACCESS_MASK access = EVENT_ALL_ACCESS) {
  UserEvent e;
  e.Event = static_cast<PKEVENT>(KiCreateObject(KiEventType, sizeof(KEVENT)));
  KeInitializeEvent(e.Event, NotificationEvent, FALSE);
  KiInsertHandle(e.Event, access, 0, &e.Handle);
  return e;
}

void Free(UserEvent& e) {
  if (e.Handle != nullptr) ZwClose(e.Handle);
  ObDereferenceObject(e.Event);
}

class EventNotifyListTest : public ktest::KernelTest {
 protected:
  void SetUp() override {
    KernelTest::SetUp();
    InitializeProcessExitNotify();  // as DriverEntry does
    list_ = CreateEventNotifyList();
    ASSERT_NE(list_, nullptr);
    ASSERT_NE(list_->List, nullptr);
  }
  void TearDown() override {
    DestroyEventNotifyList(list_);
    EXPECT_EQ(list_->List, nullptr);
    ExFreePoolWithTag(list_, EVENT_NOTIFY_LIST_TAG);
    KernelTest::TearDown();
  }
  CEventNotifyList* list_ = nullptr;
};

bool IsSet(const UserEvent& e) { return KeReadStateEvent(e.Event) != 0; }
void Reset(UserEvent& e) { KeClearEvent(e.Event); }

TEST_F(EventNotifyListTest, SignalSetsTheEventsOfThatKeyOnly) {
  UserEvent speaker = NewUserEvent(), other = NewUserEvent(), speaker2 = NewUserEvent();
  ASSERT_EQ(RegisterEvent(list_, speaker.Handle, 2, 3), STATUS_SUCCESS);
  ASSERT_EQ(RegisterEvent(list_, other.Handle, 3, 2), STATUS_SUCCESS);  // the words swapped are another key
  ASSERT_EQ(RegisterEvent(list_, speaker2.Handle, EVENT_KEY_SPEAKER_CONFIG_HIGH, EVENT_KEY_SPEAKER_CONFIG_LOW),
            STATUS_SUCCESS);
  EXPECT_EQ(SignalEvents(list_, 2, 3), STATUS_SUCCESS);
  EXPECT_TRUE(IsSet(speaker));
  EXPECT_TRUE(IsSet(speaker2));
  EXPECT_FALSE(IsSet(other));
  DestroyEventNotifyList(list_);  // entries release their references before the handles go
  Free(speaker);
  Free(other);
  Free(speaker2);
}

TEST_F(EventNotifyListTest, RemovalTakesOneRegistrationOfTheHandleAtATime) {
  UserEvent e = NewUserEvent();
  ASSERT_EQ(RegisterEvent(list_, e.Handle, 2, 3), STATUS_SUCCESS);
  ASSERT_EQ(RegisterEvent(list_, e.Handle, 2, 3), STATUS_SUCCESS);
  EXPECT_EQ(RemoveEvent(list_, e.Handle), STATUS_SUCCESS);
  SignalEvents(list_, 2, 3);
  EXPECT_TRUE(IsSet(e));
  Reset(e);
  EXPECT_EQ(RemoveEvent(list_, e.Handle), STATUS_SUCCESS);
  SignalEvents(list_, 2, 3);
  EXPECT_FALSE(IsSet(e));
  // A handle never registered: success, nothing changes.
  UserEvent stranger = NewUserEvent();
  EXPECT_EQ(RemoveEvent(list_, stranger.Handle), STATUS_SUCCESS);
  EXPECT_EQ(RemoveEvent(list_, nullptr), STATUS_UNSUCCESSFUL);
  Free(e);
  Free(stranger);
}

TEST_F(EventNotifyListTest, AnEntryKeepsItsEventAfterUserModeClosesTheHandle) {
  UserEvent e = NewUserEvent();
  ASSERT_EQ(RegisterEvent(list_, e.Handle, 2, 3), STATUS_SUCCESS);
  ZwClose(e.Handle);
  e.Handle = nullptr;
  SignalEvents(list_, 2, 3);
  EXPECT_TRUE(IsSet(e));
  DestroyEventNotifyList(list_);
  Free(e);
}

TEST_F(EventNotifyListTest, RegistrationFailuresLeaveTheListUnchanged) {
  EXPECT_EQ(RegisterEvent(list_, nullptr, 2, 3), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(RegisterEvent(list_, reinterpret_cast<HANDLE>(0x7FF0), 2, 3), STATUS_INVALID_HANDLE);
  UserEvent readOnly = NewUserEvent(EVENT_QUERY_STATE);  // may not set it
  EXPECT_EQ(RegisterEvent(list_, readOnly.Handle, 2, 3), STATUS_ACCESS_DENIED);
  UserEvent kernelOnly;
  kernelOnly.Event = static_cast<PKEVENT>(KiCreateObject(KiEventType, sizeof(KEVENT)));
  KeInitializeEvent(kernelOnly.Event, NotificationEvent, FALSE);
  KiInsertHandle(kernelOnly.Event, EVENT_ALL_ACCESS, OBJ_KERNEL_HANDLE, &kernelOnly.Handle);
  EXPECT_EQ(RegisterEvent(list_, kernelOnly.Handle, 2, 3), STATUS_INVALID_HANDLE);  // not a user handle
  UserEvent e = NewUserEvent();
  ksim::FailAllocationsWithTag(EVENT_NOTIFY_LIST_TAG, 1);
  EXPECT_EQ(RegisterEvent(list_, e.Handle, 2, 3), STATUS_UNSUCCESSFUL);  // no entry
  SignalEvents(list_, 2, 3);
  EXPECT_FALSE(IsSet(readOnly));
  EXPECT_FALSE(IsSet(kernelOnly));
  EXPECT_FALSE(IsSet(e));
  Free(readOnly);
  Free(kernelOnly);
  Free(e);
}

TEST_F(EventNotifyListTest, NodeAllocationFailureUndoesTheReference) {
  UserEvent e = NewUserEvent();
  ksim::FailNthAllocation(2);  // the entry comes first, then the list node
  EXPECT_EQ(RegisterEvent(list_, e.Handle, 2, 3), STATUS_INSUFFICIENT_RESOURCES);
  SignalEvents(list_, 2, 3);
  EXPECT_FALSE(IsSet(e));
  Free(e);
}

TEST_F(EventNotifyListTest, PropertyRecord) {
  UserEvent e = NewUserEvent();
  EventRegistrationRecord record = {};
  record.Handle = reinterpret_cast<ULONG_PTR>(e.Handle);
  record.Operation = EVENT_REQUEST_REGISTER;
  record.KeyLow = 1;
  record.KeyHigh = 4;
  EXPECT_EQ(HandleEventRequest(list_, &record, 23), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(HandleEventRequest(list_, nullptr, 24), STATUS_UNSUCCESSFUL);
  ASSERT_EQ(HandleEventRequest(list_, &record, sizeof(record)), STATUS_SUCCESS);
  SignalEvents(list_, 1, 4);
  EXPECT_FALSE(IsSet(e));
  SignalEvents(list_, 4, 1);
  EXPECT_TRUE(IsSet(e));
  Reset(e);
  record.Operation = 2;
  EXPECT_EQ(HandleEventRequest(list_, &record, sizeof(record)), STATUS_UNSUCCESSFUL);
  record.Operation = EVENT_REQUEST_REMOVE;
  EXPECT_EQ(HandleEventRequest(list_, &record, sizeof(record)), STATUS_SUCCESS);
  SignalEvents(list_, 4, 1);
  EXPECT_FALSE(IsSet(e));
  Free(e);
}

// A program of the machine, registering through its own handles.
struct NotifyProgram {
  explicit NotifyProgram(uint32_t id) : Process(ksim::CreateUserProcess(id, false, nullptr)) {}
  ~NotifyProgram() { End(); }
  void End() {
    ksim::ExitUserProcess(Process);  // its handles close, and its registrations go
    Process = nullptr;
    Event.Handle = nullptr;
  }
  PEPROCESS Process;
  UserEvent Event;
};

TEST_F(EventNotifyListTest, ARegistrationBelongsToItsProcessAndEndsWithIt) {
  NotifyProgram a(501), b(502);
  {
    ksim::ProcessScope in(a.Process);
    a.Event = NewUserEvent();
    ASSERT_EQ(RegisterEvent(list_, a.Event.Handle, 2, 3), STATUS_SUCCESS);
  }
  {
    ksim::ProcessScope in(b.Process);
    b.Event = NewUserEvent();
    ASSERT_EQ(RegisterEvent(list_, b.Event.Handle, 2, 3), STATUS_SUCCESS);
    // The other program's handle number, from this one: nothing of the other's goes.
    EXPECT_EQ(RemoveEvent(list_, a.Event.Handle), STATUS_SUCCESS);
  }
  EXPECT_TRUE(IsEventRegistered(list_, PsGetProcessId(a.Process), a.Event.Handle));
  EXPECT_FALSE(IsEventRegistered(list_, PsGetProcessId(b.Process), a.Event.Handle));
  SignalEvents(list_, 2, 3);
  EXPECT_TRUE(IsSet(a.Event)) << "removed by another program";
  EXPECT_TRUE(IsSet(b.Event));
  Reset(a.Event);
  Reset(b.Event);

  // The program ends without removing its registration: it goes all the same,
  // with the driver's reference to the event.
  const HANDLE aHandle = a.Event.Handle;
  a.End();
  EXPECT_FALSE(IsEventRegistered(list_, reinterpret_cast<HANDLE>(ULONG_PTR{501}), aHandle));
  SignalEvents(list_, 2, 3);
  EXPECT_FALSE(IsSet(a.Event)) << "kept after its program ended";
  EXPECT_TRUE(IsSet(b.Event)) << "another program's registration stays";
  {
    ksim::ProcessScope in(b.Process);
    EXPECT_EQ(RemoveEvent(list_, b.Event.Handle), STATUS_SUCCESS);
  }
  Reset(b.Event);
  SignalEvents(list_, 2, 3);
  EXPECT_FALSE(IsSet(b.Event)) << "its own program removed it";
  b.End();
  ObDereferenceObject(a.Event.Event);
  ObDereferenceObject(b.Event.Event);
}

TEST_F(EventNotifyListTest, OneProcessHoldsABoundedNumberOfRegistrations) {
  NotifyProgram greedy(511), other(512);
  {
    ksim::ProcessScope in(greedy.Process);
    greedy.Event = NewUserEvent();
    for (int i = 0; i < EVENT_REGISTRATIONS_PER_PROCESS; ++i) {
      ASSERT_EQ(RegisterEvent(list_, greedy.Event.Handle, 2, 3), STATUS_SUCCESS) << i;
    }
    EXPECT_EQ(RegisterEvent(list_, greedy.Event.Handle, 2, 3), STATUS_INSUFFICIENT_RESOURCES);
  }
  {
    ksim::ProcessScope in(other.Process);
    other.Event = NewUserEvent();
    EXPECT_EQ(RegisterEvent(list_, other.Event.Handle, 2, 3), STATUS_SUCCESS) << "the bound is per program";
  }
  greedy.End();
  other.End();
  ObDereferenceObject(greedy.Event.Event);
  ObDereferenceObject(other.Event.Event);
}

class EventNotifyListCreationTest : public ktest::KernelTest {
 protected:
  void SetUp() override {
    KernelTest::SetUp();
    InitializeProcessExitNotify();
  }
};

TEST_F(EventNotifyListCreationTest, WithoutItsObjectListEveryOperationFails) {
  ksim::FailNthAllocation(2);  // the object, then its object list
  CEventNotifyList* list = CreateEventNotifyList();
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->List, nullptr);
  UserEvent e = NewUserEvent();
  EXPECT_EQ(RegisterEvent(list, e.Handle, 2, 3), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(RemoveEvent(list, e.Handle), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(SignalEvents(list, 2, 3), STATUS_UNSUCCESSFUL);
  DestroyEventNotifyList(list);
  ExFreePoolWithTag(list, EVENT_NOTIFY_LIST_TAG);
  Free(e);

  ksim::FailAllocationsWithTag(EVENT_NOTIFY_LIST_TAG, 1);
  EXPECT_EQ(CreateEventNotifyList(), nullptr);
}

}  // namespace
