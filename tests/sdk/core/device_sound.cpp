/*
 * Plays sound through the simulated machine for the feature tests. A coefficient file is built
 * from the designed filter sets and written under both engine file names before the device starts.
 * A mono test signal is spread over chosen channels and played as 16-bit PCM through a render
 * client for a stretch of simulated time. The bytes that endpoint 0x01 received are then decoded,
 * and a caller can cut them down to one slot and frame range.
 */
#include "tests/sdk/core/device_sound.h"

#include <gtest/gtest.h>
#include <ksim/clock.h>
#include <ksim/files.h>
#include <ksim/usb_family_profiles.h>
#include <pcsim/ks_client.h>

#include <cmath>
#include <string>

#include "driver/engine/coefficient_file_format.h"
#include "tools/coeffile/coefficient_file_writer.h"
#include "tools/kestrel-sim/render_job.h"
#include "tools/kestrel-sim/render_pin.h"

namespace sdktest {

void InstallFilterSets() {
  std::vector<std::vector<uint8_t>> records;
  for (const coeffile::FilterSet& set : coeffile::DesignFilterSets()) records.push_back(coeffile::EncodeFilterSet(set));
  const std::vector<uint8_t> file = coeffile::BuildCoefficientFile(records, kCoefficientFileKey);
  for (const char16_t* path : {u"\\SystemRoot\\System32\\FltrKestrel.dll", u"\\SystemRoot\\System32\\KviFltr.dll"}) {
    ASSERT_EQ(ksim::WriteStateFile(path, file.data(), file.size()), STATUS_SUCCESS);
  }
}

const kestrel::sim::FamilyChoice& R307BWithVirtualizers() {
  // The static local is built once on first use and shared by every caller.
  static const kestrel::sim::FamilyChoice family{"r307b", "", [] { return ksim::usb::R307BProfile(0x43, 0x80); }};
  return family;
}

std::vector<double> OnChannels(const std::vector<double>& mono, uint16_t channels, std::initializer_list<int> on) {
  // Frame n starts at n*channels, and channels not in `on` stay 0. For example, two samples a, b
  // with channels 3 and on {0, 2} give a,0,a,b,0,b.
  std::vector<double> interleaved(mono.size() * channels, 0.0);
  for (size_t n = 0; n < mono.size(); ++n) {
    for (int c : on) interleaved[n * channels + c] = mono[n];
  }
  return interleaved;
}

ktest::WavAudio PlayAtTheDevice(kestrel::sim::SimMachine& machine, uint16_t channels,
                                const std::vector<double>& interleaved, std::chrono::milliseconds runFor) {
  std::string error;
  auto client = kestrel::sim::OpenRenderClient(machine, channels, 48000, &error);
  EXPECT_TRUE(client) << error;
  if (!client) return {};
  std::vector<uint8_t> pcm;
  pcm.reserve(interleaved.size() * 2);
  for (double x : interleaved) {
    // Scales by 32767 and rounds, so 1.0 gives 32767 and -1.0 gives -32767. The bytes are then
    // written low first.
    const auto v = static_cast<int16_t>(std::lround(x * 32767));
    pcm.insert(pcm.end(), {static_cast<uint8_t>(v & 0xFF), static_cast<uint8_t>((v >> 8) & 0xFF)});
  }
  client->SetSource(pcsim::BufferSource(pcm, false));
  // Clears endpoint 0x01's record, so the record read below holds only this run.
  machine.Device().ClearOut(0x01);
  EXPECT_EQ(client->SetState(KSSTATE_RUN), STATUS_SUCCESS);
  // Advances simulated time by runFor while the pin is running.
  ksim::Advance(runFor);
  client->SetState(KSSTATE_STOP);
  client.reset();
  const ksim::usb::OutRecord& record = machine.Device().Out(0x01);
  // The channel count of the decoded audio comes from the slots the device recorded, not from
  // `channels`.
  const auto count = static_cast<uint16_t>(record.slots.size());
  return kestrel::sim::DecodeRecord(record, kestrel::sim::DeviceChannels(count));
}

std::vector<double> Slot(const ktest::WavAudio& out, uint16_t slot, size_t from, size_t to) {
  std::vector<double> samples;
  // Stops at `to` or at the record's last frame, so the default SIZE_MAX reads to the end.
  for (size_t n = from; n < to && n < out.Frames(); ++n) samples.push_back(out.samples[n * out.channels + slot]);
  return samples;
}

}  // namespace sdktest
