// The DxDiag provider as programs reach it through COM: initialised once with
// the right parameters, then its system information's version properties.
#include <dxdiag.h>
#include <gtest/gtest.h>
#include <w32sim/directx.h>

#include "tests/support/win32_fixture.h"

namespace {

class DxDiagTest : public ktest::Win32Test {
 protected:
  void SetUp() override {
    ktest::Win32Test::SetUp();
    // SUCCEEDED also accepts S_FALSE, which CoInitialize returns when the thread is already
    // initialised.
    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    ASSERT_EQ(CoCreateInstance(CLSID_DxDiagProvider, nullptr, CLSCTX_INPROC_SERVER, IID_IDxDiagProvider,
                               reinterpret_cast<void**>(&provider_)),
              S_OK);
  }
  void TearDown() override {
    // The provider is released before CoUninitialize tears down COM on this thread.
    provider_->Release();
    CoUninitialize();
    ktest::Win32Test::TearDown();
  }
  IDxDiagProvider* provider_ = nullptr;
};

TEST_F(DxDiagTest, InitialiseOnceWithTheRightParameters) {
  IDxDiagContainer* root = nullptr;
  // The root container is not available before a successful Initialize.
  EXPECT_EQ(provider_->GetRootContainer(&root), CO_E_NOTINITIALIZED);
  // dwSize is one byte short of the structure, and that alone is refused.
  DXDIAG_INIT_PARAMS params = {sizeof params - 1, DXDIAG_DX9_SDK_VERSION, FALSE, nullptr};
  EXPECT_EQ(provider_->Initialize(&params), E_INVALIDARG);
  // The size is right, but header version 110 is refused.
  params = {sizeof params, 110, FALSE, nullptr};
  EXPECT_EQ(provider_->Initialize(&params), E_INVALIDARG);
  params.dwDxDiagHeaderVersion = DXDIAG_DX9_SDK_VERSION;
  EXPECT_EQ(provider_->Initialize(&params), S_OK);
  // A second Initialize on the same provider fails with E_FAIL, which is different from the
  // E_INVALIDARG given for bad parameters.
  EXPECT_EQ(provider_->Initialize(&params), E_FAIL);
  ASSERT_EQ(provider_->GetRootContainer(&root), S_OK);
  IDxDiagContainer* child = nullptr;
  // This child name is refused, and the out pointer is cleared.
  EXPECT_EQ(root->GetChildContainer(u"DxDiag_DisplayDevices", &child), E_INVALIDARG);
  EXPECT_EQ(child, nullptr);
  root->Release();
}

TEST_F(DxDiagTest, SystemInformationHasTheVersionUntilRemoved) {
  DXDIAG_INIT_PARAMS params = {sizeof params, DXDIAG_DX9_SDK_VERSION, FALSE, nullptr};
  ASSERT_EQ(provider_->Initialize(&params), S_OK);
  IDxDiagContainer *root = nullptr, *system = nullptr;
  ASSERT_EQ(provider_->GetRootContainer(&root), S_OK);
  ASSERT_EQ(root->GetChildContainer(u"DxDiag_SystemInfo", &system), S_OK);
  VARIANT value;
  // The VARIANT starts as VT_EMPTY so that GetProp and VariantClear see a valid value.
  VariantInit(&value);
  ASSERT_EQ(system->GetProp(u"dwDirectXVersionMajor", &value), S_OK);
  EXPECT_EQ(value.vt, VT_UI4);
  EXPECT_EQ(value.ulVal, 9u);
  // `value` is reused without clearing, which is harmless while it holds a VT_UI4.
  ASSERT_EQ(system->GetProp(u"dwDirectXVersionMinor", &value), S_OK);
  EXPECT_EQ(value.ulVal, 0u);
  ASSERT_EQ(system->GetProp(u"szDirectXVersionLetter", &value), S_OK);
  ASSERT_EQ(value.vt, VT_BSTR);
  EXPECT_EQ(SysStringLen(value.bstrVal), 1u);
  EXPECT_EQ(value.bstrVal[0], u'c');
  // An unknown property name gives E_INVALIDARG. The BSTR from the previous read is freed by the
  // VariantClear that follows.
  EXPECT_EQ(system->GetProp(u"szNoSuchProperty", &value), E_INVALIDARG);
  VariantClear(&value);

  // Removing the simulated DirectX version makes the version properties disappear from the
  // container already obtained.
  w32sim::SetDxDiagDirectXVersion(std::nullopt);
  EXPECT_EQ(system->GetProp(u"dwDirectXVersionMajor", &value), E_INVALIDARG);
  // A failed GetProp leaves the cleared VARIANT empty.
  EXPECT_EQ(value.vt, VT_EMPTY);
  system->Release();
  root->Release();
}

}  // namespace
