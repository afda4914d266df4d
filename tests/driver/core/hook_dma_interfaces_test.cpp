// The ids each hook DMA object answers: every one answers IUnknown and the
// hook object's id, a render object also its buffer controls, a 3D object
// also its 3D controls; the interface handed out is AddRef'd and is the
// object's, and an id the object does not answer gives null and an error.
#include <string>

#include "driver/core/hook_3d_render_dma.h"
#include "driver/core/hook_ring_writer.h"
#include "driver/core/hook_stream.h"
#include "tests/support/kernel_fixture.h"

namespace {

class HookDmaInterfacesTest : public ktest::KernelTest {
 protected:
  void SetUp() override {
    ktest::KernelTest::SetUp();
    KeInitializeMutex(&membership, 0);
  }
  KMUTEX membership;
};

struct IdRow {
  const GUID* iid;
  const char* name;
  bool ringWriter, render, render3d;
};

// {DE2DE6FF-...}: an id of the family that no class answers.
DEFINE_GUID(IID_Unanswered, 0xDE2DE6FF, 0xF3CB, 0x41DA, 0x94, 0x3C, 0x7D, 0xF9, 0x8A, 0x92, 0xA5, 0x7B);

const IdRow kIds[] = {
    {&IID_IUnknown, "IUnknown", true, true, true},
    {&IID_IHookDma, "DE2DE663", true, true, true},
    {&IID_IHookBufferControl, "DE2DE670", false, true, true},
    {&IID_IHook3dControl, "DE2DE671", false, false, true},
    {&IID_IHookStream, "DE2DE672", false, false, false},
    {&IID_IPrivateRequestHandler, "DE2DE660", false, false, false},
    {&IID_Unanswered, "DE2DE6FF", false, false, false},
};

// Asks the object for every id of the table; column picks the class's answers.
void ExpectAnswers(CHookDma& object, bool IdRow::*column, const char* className) {
  for (const IdRow& row : kIds) {
    SCOPED_TRACE(std::string(className) + " " + row.name);
    PVOID answer = reinterpret_cast<PVOID>(0x1);
    const NTSTATUS status = object.QueryInterface(*row.iid, &answer);
    if (!(row.*column)) {
      EXPECT_EQ(status, STATUS_INVALID_PARAMETER);
      EXPECT_EQ(answer, nullptr);
      continue;
    }
    ASSERT_EQ(status, STATUS_SUCCESS);
    ASSERT_NE(answer, nullptr);
    // The answer counts a reference and leads back to the same object.
    auto* unknown = static_cast<IUnknown*>(answer);
    EXPECT_EQ(unknown->Release(), 0u);
    if (row.iid == &IID_IHookBufferControl) {
      EXPECT_EQ(static_cast<CHookRenderDma*>(static_cast<IHookBufferControl*>(answer)),
                static_cast<CHookRenderDma*>(&object));
    } else if (row.iid == &IID_IHook3dControl) {
      EXPECT_EQ(static_cast<CHook3dRenderDma*>(static_cast<IHook3dControl*>(answer)),
                static_cast<CHook3dRenderDma*>(&object));
    } else {
      EXPECT_EQ(static_cast<IHookDma*>(answer), static_cast<IHookDma*>(&object));
    }
  }
  EXPECT_EQ(object.QueryInterface(IID_IHookDma, nullptr), STATUS_INVALID_PARAMETER);
}

TEST_F(HookDmaInterfacesTest, EachObjectAnswersItsOwnIdsAndItsBasesOnly) {
  CHookRingWriter writer;
  ExpectAnswers(writer, &IdRow::ringWriter, "ring writer");
  CHookRenderDma render;
  ExpectAnswers(render, &IdRow::render, "render");
  CHook3dRenderDma render3d(&membership);
  ExpectAnswers(render3d, &IdRow::render3d, "3D render");
}

}  // namespace
