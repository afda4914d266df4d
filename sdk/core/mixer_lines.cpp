// Mixer lines and controls.
#include "sdk/core/mixer_lines.h"

#include <cctype>
#include <cstring>
#include <vector>

#include "sdk/core/volume_balance.h"
#include "sdk/core/wave_mixer.h"

namespace kvsdk {
namespace {

// The cast only changes the handle's type; the MIXER_OBJECTF_HMIXER flag on each call tells winmm
// that it is a mixer handle.
HMIXEROBJ Object(HMIXER mixer) { return reinterpret_cast<HMIXEROBJ>(mixer); }

// The component-type query returns the first destination of that type. Its cConnections is the
// source count that GetSourceLine and GetLineCount rely on.
bool Destination(HMIXER mixer, DWORD type, MIXERLINEA* line) {
  *line = {};
  line->cbStruct = sizeof *line;
  line->dwComponentType = type;
  return mixerGetLineInfoA(Object(mixer), line, MIXER_OBJECTF_HMIXER | MIXER_GETLINEINFOF_COMPONENTTYPE) ==
         MMSYSERR_NOERROR;
}

// ONEBYTYPE fills exactly one MIXERCONTROLA, the line's first control of the type, so cControls
// must stay 1.
bool Control(HMIXER mixer, DWORD lineId, DWORD type, MIXERCONTROLA* control) {
  *control = {};
  control->cbStruct = sizeof *control;
  MIXERLINECONTROLSA controls = {};
  controls.cbStruct = sizeof controls;
  controls.dwLineID = lineId;
  controls.dwControlType = type;
  controls.cControls = 1;
  controls.cbmxctrl = sizeof *control;
  controls.pamxctrl = control;
  return mixerGetLineControlsA(Object(mixer), &controls, MIXER_OBJECTF_HMIXER | MIXER_GETLINECONTROLSF_ONEBYTYPE) ==
         MMSYSERR_NOERROR;
}

// The values of a control's channels (uniform controls, no items).
bool Values(HMIXER mixer, const MIXERCONTROLA& control, DWORD channels, bool set, std::vector<LONG>* values) {
  // Every channel gets one LONG slot, so the buffer matches cbDetails times cChannels. On a set,
  // the caller must have filled values beforehand. On a get, the slots are overwritten.
  values->resize(channels);
  MIXERCONTROLDETAILS details = {};
  details.cbStruct = sizeof details;
  details.dwControlID = control.dwControlID;
  details.cChannels = channels;
  details.cbDetails = sizeof(LONG);
  details.paDetails = values->data();
  const DWORD flags = MIXER_OBJECTF_HMIXER | MIXER_GETCONTROLDETAILSF_VALUE;
  return (set ? mixerSetControlDetails(Object(mixer), &details, flags)
              : mixerGetControlDetailsA(Object(mixer), &details, flags)) == MMSYSERR_NOERROR;
}

// Compares character by character in upper case. The final check is true only if both strings end
// at the same point, so "Monitor" does not match "Monitoring".
bool SameNoCase(const char* a, const char* b) {
  for (; *a != '\0' && *b != '\0'; ++a, ++b) {
    if (std::toupper(static_cast<unsigned char>(*a)) != std::toupper(static_cast<unsigned char>(*b))) return false;
  }
  return *a == *b;
}

}  // namespace

// A null out answers 0 here and below: written through, it would crash.
int GetSourceLine(HMIXER mixer, DWORD destinationType, DWORD n, MIXERLINEA* line) {
  MIXERLINEA destination;
  // n is a zero-based source index and must be below the destination's connection count.
  if (line == nullptr || !Destination(mixer, destinationType, &destination) || n >= destination.cConnections) return 0;
  *line = {};
  line->cbStruct = sizeof *line;
  line->dwDestination = destination.dwDestination;
  line->dwSource = n;
  return mixerGetLineInfoA(Object(mixer), line, MIXER_OBJECTF_HMIXER | MIXER_GETLINEINFOF_SOURCE) == MMSYSERR_NOERROR;
}

// A linear scan over the sources that stops at the first match. When nothing matches, line still
// holds the last source read and the result is 0.
int GetSourceLineByType(HMIXER mixer, DWORD destinationType, DWORD sourceType, MIXERLINEA* line) {
  DWORD count = 0;
  if (!GetLineCount(mixer, destinationType, &count)) return 0;
  for (DWORD n = 0; n < count; ++n) {
    if (GetSourceLine(mixer, destinationType, n, line) && line->dwComponentType == sourceType) return 1;
  }
  return 0;
}

int GetLineCount(HMIXER mixer, DWORD destinationType, DWORD* count) {
  MIXERLINEA destination;
  if (count == nullptr || !Destination(mixer, destinationType, &destination)) return 0;
  *count = destination.cConnections;
  return 1;
}

int AccessControlValue(HMIXER mixer, DWORD lineId, DWORD controlType, bool set, LONG* value) {
  MIXERCONTROLA control;
  // The vector is preloaded with the caller's value so a set sends it. The null check comes on the
  // next line, which is why the ternary guards the read here.
  std::vector<LONG> values(1, value != nullptr ? *value : 0);
  if (value == nullptr || !Control(mixer, lineId, controlType, &control) || !Values(mixer, control, 1, set, &values)) {
    return 0;
  }
  *value = values[0];
  return 1;
}

int AccessMonitoring(HMIXER mixer, DWORD lineId, bool set, LONG* value) {
  MIXERLINEA line = {};
  line.cbStruct = sizeof line;
  line.dwLineID = lineId;
  // The line is looked up by id to learn its control count. A line with no controls answers 0.
  if (value == nullptr ||
      mixerGetLineInfoA(Object(mixer), &line, MIXER_OBJECTF_HMIXER | MIXER_GETLINEINFOF_LINEID) != MMSYSERR_NOERROR ||
      line.cControls == 0) {
    return 0;
  }
  // Fetches every control of the line at once so they can be matched by name rather than by type.
  std::vector<MIXERCONTROLA> controls(line.cControls);
  MIXERLINECONTROLSA list = {};
  list.cbStruct = sizeof list;
  list.dwLineID = lineId;
  list.cControls = line.cControls;
  list.cbmxctrl = sizeof(MIXERCONTROLA);
  list.pamxctrl = controls.data();
  if (mixerGetLineControlsA(Object(mixer), &list, MIXER_OBJECTF_HMIXER | MIXER_GETLINECONTROLSF_ALL) !=
      MMSYSERR_NOERROR) {
    return 0;
  }
  // Only the first control named "Monitoring" is read or written. If no control has that name, the
  // result is 0.
  for (const MIXERCONTROLA& control : controls) {
    if (!SameNoCase(control.szName, "Monitoring")) continue;
    std::vector<LONG> values(1, *value);
    if (!Values(mixer, control, 1, set, &values)) return 0;
    *value = values[0];
    return 1;
  }
  return 0;
}

int AccessLineVolume(HMIXER mixer, DWORD lineId, bool set, DWORD* volume, int* balance) {
  MIXERLINEA line = {};
  line.cbStruct = sizeof line;
  line.dwLineID = lineId;
  MIXERCONTROLA control;
  if (volume == nullptr || balance == nullptr ||
      mixerGetLineInfoA(Object(mixer), &line, MIXER_OBJECTF_HMIXER | MIXER_GETLINEINFOF_LINEID) != MMSYSERR_NOERROR ||
      !Control(mixer, lineId, MIXERCONTROL_CONTROLTYPE_VOLUME, &control)) {
    return 0;
  }
  // One channel is used when the control is uniform or the line has fewer than two channels;
  // otherwise the left and right levels are handled separately.
  const DWORD channels = (control.fdwControl & MIXERCONTROL_CONTROLF_UNIFORM) != 0 || line.cChannels < 2 ? 1 : 2;
  std::vector<LONG> values(channels, 0);
  if (set) {
    DWORD left = *volume, right = *volume;
    // For two channels, the single volume and the balance are split into left and right levels.
    // With one channel, both stay equal to *volume and only left is sent.
    if (channels == 2) BalanceToChannels(*volume, *balance, &left, &right);
    values[0] = static_cast<LONG>(left);
    if (channels == 2) values[1] = static_cast<LONG>(right);
    return Values(mixer, control, channels, true, &values) ? 1 : 0;
  }
  if (!Values(mixer, control, channels, false, &values)) return 0;
  // A single channel has no balance to report, so balance comes back as -1.
  if (channels == 1) {
    *volume = static_cast<DWORD>(values[0]);
    *balance = -1;
  } else {
    ChannelsToBalance(static_cast<DWORD>(values[0]), static_cast<DWORD>(values[1]), volume, balance);
  }
  return 1;
}

int AccessSourceScaleVolume(HMIXER mixer, DWORD lineId, bool set, int* value) {
  if (value == nullptr) return 0;
  // On a set, the 0-25 value is converted to a control level before sending. On a get, level
  // starts at 0 and is filled by the read.
  LONG level = set ? static_cast<LONG>(ScaleToLevel(*value)) : 0;
  if (!AccessControlValue(mixer, lineId, MIXERCONTROL_CONTROLTYPE_VOLUME, set, &level)) return 0;
  if (!set) *value = LevelToScale(static_cast<DWORD>(level));
  return 1;
}

int AccessRecordingMicrophone(HMIXER mixer, bool set, bool* selected) {
  if (selected == nullptr) return 0;
  // A set ignores *selected and always selects the microphone, returning whatever the selector
  // call returns.
  if (set) return SelectRecordingSourceType(mixer, MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE);
  DWORD type = 0;
  if (!GetRecordingSourceType(mixer, &type)) return 0;
  *selected = type == MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE;
  return 1;
}

}  // namespace kvsdk
