// Fixture for the DirectSound wrapper tests: a myDirectSound over the fake
// DIVO device, on the machine's stepped clock, and helpers that make
// descriptions and fill buffers.
#pragma once
#include <dsound.h>
#include <gtest/gtest.h>
#include <ksim/clock.h>
#include <ksmedia.h>
#include <mmreg.h>

#include <chrono>
#include <vector>

#include "hook/hook_entry.h"
#include "hook/hook_settings.h"
#include "hook/my_direct_sound.h"
#include "tests/hook/fake_divo.h"
#include "tests/support/pcm_format.h"
#include "tests/support/win32_fixture.h"

namespace hooktest {

inline DSBUFFERDESC Description(DWORD flags, DWORD bytes, WAVEFORMATEX* format) {
  DSBUFFERDESC d{};
  d.dwSize = sizeof(DSBUFFERDESC);
  d.dwFlags = flags;
  d.dwBufferBytes = bytes;
  d.lpwfxFormat = format;
  return d;
}

class WrapperTest : public ktest::Win32Test {
 protected:
  void SetUp() override {
    Win32Test::SetUp();
    InitWrapperLock();
    ResetHookProcessState();
    ds_ = new myDirectSound(new FakeDevice(&divo_), nullptr);
  }
  void TearDown() override {
    if (ds_ != nullptr) {
      EXPECT_EQ(ds_->Release(), 0u);
    }
    ksim::RunUntilIdle();
    EXPECT_EQ(divo_.livingObjects, 0) << "a DIVO object was left";
    ResetHookProcessState();
    Win32Test::TearDown();
  }

  IDirectSoundBuffer* Create(DWORD flags, DWORD bytes, WAVEFORMATEX format) {
    DSBUFFERDESC d = Description(flags, bytes, &format);
    IDirectSoundBuffer* buffer = nullptr;
    EXPECT_EQ(ds_->CreateSoundBuffer(&d, &buffer, nullptr), S_OK);
    return buffer;
  }
  // Fills the whole buffer with a counting pattern; returns what it wrote.
  static std::vector<BYTE> Fill(IDirectSoundBuffer* buffer) {
    void *first = nullptr, *second = nullptr;
    DWORD firstBytes = 0, secondBytes = 0;
    EXPECT_EQ(buffer->Lock(0, 0, &first, &firstBytes, &second, &secondBytes, DSBLOCK_ENTIREBUFFER), S_OK);
    std::vector<BYTE> pattern(firstBytes);
    for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<BYTE>(1 + (i * 7) % 251);
    memcpy(first, pattern.data(), firstBytes);
    EXPECT_EQ(buffer->Unlock(first, firstBytes, second, secondBytes), S_OK);
    return pattern;
  }
  // Lets the "driver" take `frames` and the pump run one 10 ms tick.
  void Tick(ULONG frames) {
    divo_.Consume(frames);
    ksim::Advance(std::chrono::milliseconds(10));
  }

  FakeDivoState divo_;
  myDirectSound* ds_ = nullptr;
};

}  // namespace hooktest
