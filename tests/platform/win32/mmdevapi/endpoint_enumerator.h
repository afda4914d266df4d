// The Core Audio tests' way in: COM started on the test's thread and the
// endpoint enumerator, with the lookups the tests share.
#pragma once

#include <windows.h>
#include <mmdeviceapi.h>
#include <gtest/gtest.h>

#include <string>

namespace ktest {

// An endpoint's text for comparing with ASCII expectations.
inline std::string NarrowEndpointText(LPCWSTR text) {
  std::string out;
  for (; text != nullptr && *text; ++text) out.push_back(*text < 0x80 ? static_cast<char>(*text) : '?');
  return out;
}

class EndpointEnumerator {
 public:
  // COM (multithreaded) and the enumerator; the test fails when either is refused.
  void Open() {
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    com_ = true;
    ASSERT_EQ(CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL, IID_IMMDeviceEnumerator,
                               reinterpret_cast<void**>(&enumerator_)),
              S_OK);
  }
  void Close() {
    if (enumerator_ != nullptr) enumerator_->Release();
    enumerator_ = nullptr;
    if (com_) CoUninitialize();
    com_ = false;
  }
  IMMDeviceEnumerator* operator->() const { return enumerator_; }
  IMMDeviceEnumerator* Get() const { return enumerator_; }

  IMMDevice* Default(EDataFlow flow) const {
    IMMDevice* device = nullptr;
    EXPECT_EQ(enumerator_->GetDefaultAudioEndpoint(flow, eConsole, &device), S_OK);
    return device;
  }
  UINT ActiveCount(EDataFlow flow) const {
    IMMDeviceCollection* devices = nullptr;
    EXPECT_EQ(enumerator_->EnumAudioEndpoints(flow, DEVICE_STATE_ACTIVE, &devices), S_OK);
    UINT count = 0;
    if (devices != nullptr) {
      EXPECT_EQ(devices->GetCount(&count), S_OK);
      devices->Release();
    }
    return count;
  }

 private:
  IMMDeviceEnumerator* enumerator_ = nullptr;
  bool com_ = false;
};

}  // namespace ktest
