// Shared pieces of the engine tests: a recording engine host (the driver
// core's side of IEngineHost) and a fixture that creates an engine on an
// empty simulated machine (no coefficient file installed).
#pragma once
#include <ksim/files.h>

#include <cstring>
#include <vector>

#include "driver/engine/wdm_driver_context.h"
#include "tests/support/kernel_fixture.h"

namespace enginetest {

// The engine's render planes, in their order inside a block.
enum Plane : ULONG { L = 0, R, Ls, Rs, C, Lfe, Lb, Rb };

class FakeEngineHost : public IEngineHost {
 public:
  struct Request {
    ULONG code;
    CRenderStream* stream;
    const EngineWaveFormat* formatPointer;
    EngineWaveFormat format;
    ULONG_PTR arg;
  };

  STDMETHODIMP QueryInterface(REFIID, void** object) override {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return 1; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  NTSTATUS RenderOutputRequest(ULONG code, IStreamControl** renderObject, CRenderStream* stream,
                               const EngineWaveFormat* format, ULONG_PTR arg) override {
    requests.push_back({code, stream, format, *format, arg});
    if (renderObject != nullptr) *renderObject = nullptr;
    return renderStatus;
  }
  NTSTATUS SpeakerConfigNotice(ULONG speakerConfig) override {
    notices.push_back(speakerConfig);
    return STATUS_SUCCESS;
  }
  NTSTATUS ServiceTick() override { return STATUS_SUCCESS; }

  NTSTATUS renderStatus = STATUS_SUCCESS;
  std::vector<Request> requests;
  std::vector<ULONG> notices;
};

class EngineTest : public ktest::KernelTest {
 protected:
  void SetUp() override {
    KernelTest::SetUp();
    ksim::UseTemporaryStateFolder();
    ASSERT_EQ(EffectsEngineFactory(&engine, &host, nullptr), S_OK);
    ASSERT_NE(engine, nullptr);
    ctx = CWdmDriverContext::FromInterface(engine);
    settings = ctx->Settings;
  }
  void TearDown() override {
    if (engine != nullptr) {
      EXPECT_EQ(engine->Release(), 0u);
    }
    engine = nullptr;
    ksim::RemoveTemporaryStateFolder();
    KernelTest::TearDown();
  }

  template <class Interface>
  Interface* Query(REFIID iid) {
    Interface* result = nullptr;
    EXPECT_EQ(engine->QueryInterface(iid, reinterpret_cast<void**>(&result)), S_OK);
    if (result != nullptr) result->Release();  // the engine keeps the object alive
    return result;
  }

  FakeEngineHost host;
  IEffectsEngine* engine = nullptr;
  CWdmDriverContext* ctx = nullptr;
  CEngineSettings* settings = nullptr;
};

}  // namespace enginetest
