// Feeds the wave-mixer layer a system mixer of any shape the bytes describe
// (names, destinations, sources, channel and item counts, controls named
// "Monitoring" or not) and runs every read and write the mixer page makes on
// it. The mixer writes exactly as many values as the caller's counts say,
// so a buffer sized otherwise shows under the sanitizers; a display name
// never grows past its line's short name or the fixed names.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/device/mixer_api.h"
#include "app/device/mixer_func.h"
#include "tests/app/device/fake_wave_mixer.h"

namespace {

class Bytes {
 public:
  Bytes(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
  uint8_t Next() { return m_at < m_size ? m_data[m_at++] : 0; }
  std::string Text(size_t most) {
    const size_t length = Next() % (most + 1);
    std::string text;
    for (size_t i = 0; i < length; ++i) text += static_cast<char>(Next() % 2 ? 'A' + Next() % 26 : Next());
    if (Next() % 8 == 0) text = "Monitoring";
    return text;
  }

 private:
  const uint8_t* m_data;
  size_t m_size;
  size_t m_at = 0;
};

mixertest::FakeControl Control(Bytes& in) {
  static const DWORD kTypes[] = {MIXERCONTROL_CONTROLTYPE_VOLUME, MIXERCONTROL_CONTROLTYPE_MUTE,
                                 MIXERCONTROL_CONTROLTYPE_ONOFF, MIXERCONTROL_CONTROLTYPE_LOUDNESS};
  mixertest::FakeControl c;
  c.type = kTypes[in.Next() % 4];
  c.name = in.Text(20);
  c.items = in.Next() % 4 == 0 ? in.Next() % 40 : 0;
  c.values = {static_cast<DWORD>(in.Next() << 8 | in.Next()), static_cast<DWORD>(in.Next() << 8 | in.Next())};
  return c;
}

mixertest::FakeLine Line(Bytes& in, DWORD type) {
  mixertest::FakeLine line;
  line.type = type;
  line.name = in.Text(20);
  line.channels = in.Next() % 9;
  const int controls = in.Next() % 5;
  for (int i = 0; i < controls; ++i) line.controls.push_back(Control(in));
  return line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 8192) return 0;
  Bytes in(data, size);
  mixertest::FakeModel model;
  model.products.clear();
  const int products = in.Next() % 4;
  for (int i = 0; i < products; ++i) model.products.push_back(in.Text(40));
  const int destinations = in.Next() % 4;
  for (int d = 0; d < destinations; ++d) {
    mixertest::FakeDestination destination;
    const uint8_t kind = in.Next();
    destination.line = Line(in, kind % 3 == 0 ? CMixerApi::kSpeakers : kind % 3 == 1 ? CMixerApi::kWaveIn : kind);
    if (in.Next() % 2) destination.line.controls.push_back({MIXERCONTROL_CONTROLTYPE_MUX, "Mux", 0, {}});
    const int sources = in.Next() % 48;
    for (int s = 0; s < sources; ++s) destination.sources.push_back(Line(in, 0x1000 + in.Next() % 12));
    model.destinations.push_back(destination);
  }
  const std::string wanted = in.Text(48);
  mixertest::FakeWaveMixer fake(model);

  HMIXER mixer = nullptr;
  if (!CMixerApi::OpenMixerByName(&mixer, nullptr, in.Next() % 2 ? wanted.c_str() : nullptr)) return 0;
  for (DWORD destination : {CMixerApi::kSpeakers, CMixerApi::kWaveIn}) {
    DWORD count = 0;
    CMixerApi::GetLineControlCount(mixer, destination, &count);
    count = count < 30 ? count : 30;  // the page's tables
    char names[30][MIXER_SHORT_NAME_CHARS] = {};
    DWORD ids[30] = {}, types[30] = {};
    if (!CMixerApi::GetLineControlInfo(mixer, destination, count, names, ids, types)) continue;
    for (DWORD i = 0; i < count; ++i) {
      int volume = 0, balance = 0;
      if (CMixerApi::SetLineControlVolume(mixer, destination, FALSE, ids[i], &volume, &balance)) {
        volume = in.Next() << 8 | in.Next();
        balance = in.Next() - 20;
        CMixerApi::SetLineControlVolume(mixer, destination, TRUE, ids[i], &volume, &balance);
      }
      int mute = in.Next() % 2;
      CMixerApi::SetPlaybackLineMute(mixer, in.Next() % 2, ids[i], &mute);
      MIXERLINEA line;
      if (CMixerApi::GetSourceLine(mixer, destination, ids[i], &line)) {
        int monitor = 0;
        if (CMixerApi::SetMonitoring(mixer, line, FALSE, &monitor)) {
          monitor = !monitor;
          CMixerApi::SetMonitoring(mixer, line, TRUE, &monitor);
        }
        CMixerApi::HasAdvanceControls(mixer, line);
      }
      const size_t shortName = std::string(names[i]).size();
      for (BOOL playback : {TRUE, FALSE}) {
        const std::string shown = CMixerFunc::getLineNameByType(ids[i], types[i], names[i], playback);
        if (shown.size() > (shortName > 9 ? shortName : 9)) std::abort();
      }
      CMixerFunc::IsLineShown(types[i], names[i]);
    }
    DWORD selected = 0;
    if (CMixerApi::SetRecordSource(mixer, FALSE, &selected) && count > 0) {
      selected = ids[in.Next() % count];
      CMixerApi::SetRecordSource(mixer, TRUE, &selected);
    }
  }
  std::string endpoint;
  CMixerFunc::GetEndpointInputName(nullptr, in.Next() % 12, wanted.c_str(), &endpoint);
  if (!CMixerApi::CloseMixer(&mixer) || mixer != nullptr) std::abort();
  return 0;
}
