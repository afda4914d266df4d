// A positioned source on the machine with the driver: a wrapped game's 3D
// buffer placed to the listener's left and then to its right, measured at
// the device. The 3D requests reach the driver's engine, which places the
// sound; the louder side follows the source.
#include <dsound.h>
#include <gtest/gtest.h>
#include <ksim/clock.h>
#include <ksim/usb_vendor_family_profiles.h>
#include <w32sim/machine.h>

#include <chrono>
#include <cmath>
#include <cstring>

#include "divo/divo_interfaces.h"
#include "hook/hook_detours.h"
#include "hook/hook_entry.h"
#include "hook/hook_settings.h"
#include "hook/my_direct_sound.h"
#include "tests/support/pcm_format.h"
#include "tests/support/signal_meters.h"
#include "tests/hook/hook_machine_fixture.h"
#include "tests/support/win32_fixture.h"
#include "tools/kestrel-sim/render_job.h"
#include "tools/kestrel-sim/sim_machine.h"

namespace hooktest {
namespace {

// Plays a looping 1 kHz mono tone through the hooked DirectSound on a simulated machine. At the
// device, it checks which of the first two output channels is louder as the source moves. The test
// first creates a 3D primary buffer, whose listener interface later commits a deferred move, and
// then a 3D secondary buffer filled with the tone. The simulated clock is advanced between steps,
// and each time Levels reads the newest 4800 frames of the device record.
constexpr double kToneHz = 1000.0;

class PositionedSourceTest : public HookMachineFixture {
 protected:
  // Tone levels (dB) of the last 100 ms at the device's first two channels.
  std::pair<double, double> Levels() {
    // Decodes the device record as two-channel interleaved frames, so frame i has the left channel
    // at 2i and the right at 2i+1.
    const ktest::WavAudio out =
        kestrel::sim::DecodeRecord(machine_.Device().Out(0x01), kestrel::sim::DeviceChannels(2));
    // At least 4800 frames must exist for the window below, which is 100 ms at 48 kHz.
    EXPECT_GT(out.Frames(), 4800u);
    std::vector<double> left, right;
    for (size_t i = out.Frames() - 4800; i < out.Frames(); ++i) {
      left.push_back(out.samples[i * 2]);
      right.push_back(out.samples[i * 2 + 1]);
    }
    return {ktest::ToneLevelDb(left, kToneHz, out.sampleRate), ktest::ToneLevelDb(right, kToneHz, out.sampleRate)};
  }
};

TEST_F(PositionedSourceTest, TheLouderSideFollowsTheSourcePosition) {
  // Attaching the detours makes DirectSoundCreate8 return the wrapper, which the dynamic_cast
  // below checks.
  HookSettings.DetoursAttached = AttachDetours(false) == NO_ERROR;
  IDirectSound8* ds = nullptr;
  ASSERT_EQ(DirectSoundCreate8(nullptr, &ds, nullptr), S_OK);
  ASSERT_NE(dynamic_cast<myDirectSound*>(ds), nullptr);
  ASSERT_EQ(ds->SetCooperativeLevel(nullptr, DSSCL_PRIORITY), S_OK);
  DSBUFFERDESC primaryDesc{};
  primaryDesc.dwSize = sizeof(primaryDesc);
  // DSBCAPS_CTRL3D on the primary buffer lets it hand out the listener interface used later for
  // the commit.
  primaryDesc.dwFlags = DSBCAPS_PRIMARYBUFFER | DSBCAPS_CTRL3D;
  IDirectSoundBuffer* primary = nullptr;
  ASSERT_EQ(ds->CreateSoundBuffer(&primaryDesc, &primary, nullptr), S_OK);

  WAVEFORMATEX format = ktest::PcmFormat{.channels = 1, .rate = 48000};
  DSBUFFERDESC desc{};
  desc.dwSize = sizeof(desc);
  desc.dwFlags = DSBCAPS_GLOBALFOCUS | DSBCAPS_CTRL3D;
  // 4800 mono 16-bit frames at 48 kHz: a 1000 Hz tone takes 48 samples a period, so the buffer
  // holds exactly 100 periods and loops without a jump.
  desc.dwBufferBytes = 4800 * 2;  // 100 ms, whole tone periods
  desc.lpwfxFormat = &format;
  IDirectSoundBuffer* buffer = nullptr;
  ASSERT_EQ(ds->CreateSoundBuffer(&desc, &buffer, nullptr), S_OK);
  void* memory = nullptr;
  DWORD bytes = 0;
  ASSERT_EQ(buffer->Lock(0, 0, &memory, &bytes, nullptr, nullptr, DSBLOCK_ENTIREBUFFER), S_OK);
  auto* samples = static_cast<int16_t*>(memory);
  for (DWORD i = 0; i < bytes / 2; ++i) {
    // The samples are written as int16 at amplitude 8192, a quarter of full scale, about -12 dBFS.
    samples[i] = static_cast<int16_t>(std::lround(8192 * std::sin(2 * M_PI * kToneHz * i / 48000.0)));
  }
  ASSERT_EQ(buffer->Unlock(memory, bytes, nullptr, 0), S_OK);
  IDirectSound3DBuffer* source = nullptr;
  ASSERT_EQ(buffer->QueryInterface(IID_IDirectSound3DBuffer, reinterpret_cast<void**>(&source)), S_OK);

  // DS3D_IMMEDIATE applies x = -2 at once, so the first 400 ms already play from the left.
  ASSERT_EQ(source->SetPosition(-2, 0, 0, DS3D_IMMEDIATE), S_OK);
  ASSERT_EQ(buffer->Play(0, 0, DSBPLAY_LOOPING), S_OK);
  ksim::Advance(std::chrono::milliseconds(400));
  const auto leftPlaced = Levels();
  // Deferred: nothing moves until the listener commits.
  ASSERT_EQ(source->SetPosition(2, 0, 0, DS3D_DEFERRED), S_OK);
  // Another 300 ms of play, so stillLeft measures a window well after the deferred call.
  ksim::Advance(std::chrono::milliseconds(300));
  const auto stillLeft = Levels();
  IDirectSound3DListener* listener = nullptr;
  ASSERT_EQ(primary->QueryInterface(IID_IDirectSound3DListener, reinterpret_cast<void**>(&listener)), S_OK);
  // The commit applies the deferred x = +2; the next 400 ms let the new placement fill the
  // measured window.
  ASSERT_EQ(listener->CommitDeferredSettings(), S_OK);
  ksim::Advance(std::chrono::milliseconds(400));
  const auto rightPlaced = Levels();

  // Records both measured pairs in the test output as left / right dB.
  RecordProperty("left_placed_db", std::to_string(leftPlaced.first) + " / " + std::to_string(leftPlaced.second));
  RecordProperty("right_placed_db", std::to_string(rightPlaced.first) + " / " + std::to_string(rightPlaced.second));
  EXPECT_GT(leftPlaced.first, -60.0) << "the source is heard";
  EXPECT_GT(leftPlaced.first - leftPlaced.second, 3.0) << "left of the listener: louder on the left";
  EXPECT_GT(stillLeft.first - stillLeft.second, 3.0) << "a deferred setting waits for the commit";
  EXPECT_GT(rightPlaced.second - rightPlaced.first, 3.0) << "right of the listener: louder on the right";

  // Stops playback first, then releases the interfaces, the buffers, and finally the DirectSound
  // object.
  buffer->Stop();
  listener->Release();
  source->Release();
  buffer->Release();
  primary->Release();
  ds->Release();
}

}  // namespace
}  // namespace hooktest
