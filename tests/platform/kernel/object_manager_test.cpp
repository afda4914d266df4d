#include "platform/kernel/object_manager.h"

#include "tests/support/kernel_fixture.h"

namespace {

class ObjectManagerTest : public ktest::KernelTest {};

int g_deleted = 0;
_OBJECT_TYPE g_testType{"Test", [](PVOID) { ++g_deleted; }};

TEST_F(ObjectManagerTest, ObjectLivesUntilLastReferenceAndHandleGo) {
  g_deleted = 0;
  PVOID body = KiCreateObject(&g_testType, 32);
  HANDLE h;
  ASSERT_EQ(KiInsertHandle(body, EVENT_MODIFY_STATE, 0, &h), STATUS_SUCCESS);
  ObDereferenceObject(body);  // the creator's reference; the handle keeps it alive
  EXPECT_EQ(g_deleted, 0);

  PVOID byHandle = nullptr;
  ASSERT_EQ(ObReferenceObjectByHandle(h, EVENT_MODIFY_STATE, &g_testType, UserMode, &byHandle, nullptr),
            STATUS_SUCCESS);
  EXPECT_EQ(byHandle, body);
  EXPECT_EQ(ZwClose(h), STATUS_SUCCESS);
  EXPECT_EQ(g_deleted, 0) << "a referenced object outlives its handle";
  ObDereferenceObject(byHandle);
  EXPECT_EQ(g_deleted, 1);
  EXPECT_EQ(ZwClose(h), STATUS_INVALID_HANDLE);
}

TEST_F(ObjectManagerTest, HandleChecksTypeAccessAndMode) {
  PVOID body = KiCreateObject(&g_testType, 8);
  HANDLE user, kernel;
  KiInsertHandle(body, EVENT_QUERY_STATE, 0, &user);
  KiInsertHandle(body, EVENT_ALL_ACCESS, OBJ_KERNEL_HANDLE, &kernel);
  ObDereferenceObject(body);
  PVOID o;
  EXPECT_EQ(ObReferenceObjectByHandle(user, EVENT_MODIFY_STATE, &g_testType, UserMode, &o, nullptr),
            STATUS_ACCESS_DENIED);
  EXPECT_EQ(ObReferenceObjectByHandle(user, 0, *ExEventObjectType, KernelMode, &o, nullptr),
            STATUS_OBJECT_TYPE_MISMATCH);
  EXPECT_EQ(ObReferenceObjectByHandle(kernel, 0, nullptr, UserMode, &o, nullptr), STATUS_INVALID_HANDLE);
  EXPECT_EQ(ObReferenceObjectByHandle(reinterpret_cast<HANDLE>(0x1234), 0, nullptr, KernelMode, &o, nullptr),
            STATUS_INVALID_HANDLE);
  ZwClose(user);
  ZwClose(kernel);
}

}  // namespace
