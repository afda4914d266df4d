// Mixer opening and the recording selector.
#include "sdk/core/wave_mixer.h"

#include <cstring>
#include <vector>

namespace kvsdk {
namespace {

// The recording selector of the wave-in destination, with its items.
struct Selector {
  // The MUX control of the wave-in destination line, as the mixer reports it.
  MIXERCONTROLA control = {};
  // One list-text entry per selector item; for a MUX, each entry's dwParam2 holds its source
  // line's component type.
  std::vector<MIXERCONTROLDETAILS_LISTTEXTA> items;
};

// Finds the wave-in destination by component type, then its single MUX control, then the item
// texts. It returns false if any of those three mixer calls fails.
bool FindSelector(HMIXER mixer, Selector* selector) {
  MIXERLINEA line = {};
  line.cbStruct = sizeof line;
  line.dwComponentType = MIXERLINE_COMPONENTTYPE_DST_WAVEIN;
  const auto object = reinterpret_cast<HMIXEROBJ>(mixer);
  if (mixerGetLineInfoA(object, &line, MIXER_OBJECTF_HMIXER | MIXER_GETLINEINFOF_COMPONENTTYPE) != MMSYSERR_NOERROR) {
    return false;
  }
  MIXERLINECONTROLSA controls = {};
  controls.cbStruct = sizeof controls;
  controls.dwLineID = line.dwLineID;
  controls.dwControlType = MIXERCONTROL_CONTROLTYPE_MUX;
  controls.cControls = 1;
  controls.cbmxctrl = sizeof selector->control;
  controls.pamxctrl = &selector->control;
  selector->control.cbStruct = sizeof selector->control;
  if (mixerGetLineControlsA(object, &controls, MIXER_OBJECTF_HMIXER | MIXER_GETLINECONTROLSF_ONEBYTYPE) !=
      MMSYSERR_NOERROR) {
    return false;
  }
  // As many items as the selector has, never a fixed table.
  const DWORD count = selector->control.cMultipleItems == 0 ? 1 : selector->control.cMultipleItems;
  // The vector is never empty, so data() points at real storage even when the control reports zero
  // items.
  selector->items.assign(count, MIXERCONTROLDETAILS_LISTTEXTA{});
  MIXERCONTROLDETAILS details = {};
  details.cbStruct = sizeof details;
  details.dwControlID = selector->control.dwControlID;
  details.cChannels = 1;
  details.cMultipleItems = selector->control.cMultipleItems;
  details.cbDetails = sizeof(MIXERCONTROLDETAILS_LISTTEXTA);
  details.paDetails = selector->items.data();
  return mixerGetControlDetailsA(object, &details, MIXER_OBJECTF_HMIXER | MIXER_GETCONTROLDETAILSF_LISTTEXT) ==
         MMSYSERR_NOERROR;
}

// Gets or sets one DWORD per item, using a single channel so the control is treated as uniform.
// values is resized to the item count before the call.
bool SelectorValues(HMIXER mixer, const Selector& selector, std::vector<DWORD>* values, bool set) {
  values->resize(selector.items.size());
  MIXERCONTROLDETAILS details = {};
  details.cbStruct = sizeof details;
  details.dwControlID = selector.control.dwControlID;
  details.cChannels = 1;
  details.cMultipleItems = selector.control.cMultipleItems;
  details.cbDetails = sizeof(DWORD);
  details.paDetails = values->data();
  const auto object = reinterpret_cast<HMIXEROBJ>(mixer);
  const DWORD flags = MIXER_OBJECTF_HMIXER | MIXER_GETCONTROLDETAILSF_VALUE;
  return (set ? mixerSetControlDetails(object, &details, flags) : mixerGetControlDetailsA(object, &details, flags)) ==
         MMSYSERR_NOERROR;
}

constexpr DWORD kMicrophone = MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE;

}  // namespace

// Opens mixer 0 when no name is given or no product name contains it. Otherwise it picks the
// lowest matching id.
int MixerOpenByName(HMIXER* mixer, HWND window, const char* name) {
  const UINT count = mixerGetNumDevs();
  if (mixer == nullptr || count == 0) return 0;  // a null out would be written through
  UINT chosen = 0;
  for (UINT id = 0; name != nullptr && name[0] != '\0' && id < count; ++id) {
    MIXERCAPSA caps = {};
    if (mixerGetDevCapsA(id, &caps, sizeof caps) == MMSYSERR_NOERROR && std::strstr(caps.szPname, name) != nullptr) {
      chosen = id;
      break;
    }
  }
  // Mixer messages go to the window only when one is given; otherwise no callback is requested.
  const DWORD flags = window != nullptr ? CALLBACK_WINDOW : 0;
  return mixerOpen(mixer, chosen, reinterpret_cast<DWORD_PTR>(window), 0, flags) == MMSYSERR_NOERROR ? 1 : 0;
}

// A null pointer or an already-cleared handle does nothing, so a second close has no effect.
void MixerClose(HMIXER* mixer) {
  if (mixer == nullptr || *mixer == nullptr) return;
  mixerClose(*mixer);
  *mixer = nullptr;
}

int GetRecordingSourceType(HMIXER mixer, DWORD* componentType) {
  Selector selector;
  std::vector<DWORD> values;
  if (!FindSelector(mixer, &selector) || !SelectorValues(mixer, selector, &values, false)) return 0;
  // The first item with a nonzero value wins. componentType is left unwritten when no item is set.
  for (size_t i = 0; i < values.size(); ++i) {
    if (values[i] != 0) {
      *componentType = selector.items[i].dwParam2;
      return 1;
    }
  }
  return 0;
}

// Only the item of the type asked is selected, also on a one-item selector:
// setting that item blindly would report the source selected when the only
// item is another one.
int SelectRecordingSourceType(HMIXER mixer, DWORD componentType) {
  Selector selector;
  if (!FindSelector(mixer, &selector)) return 0;
  std::vector<DWORD> values(selector.items.size(), 0);
  bool found = false;
  // Only the first item of the requested type gets 1 and every other item stays 0. With no match
  // the control is never written.
  for (size_t i = 0; i < values.size(); ++i) {
    if (!found && selector.items[i].dwParam2 == componentType) values[i] = 1, found = true;
  }
  return found && SelectorValues(mixer, selector, &values, true) ? 1 : 0;
}

int MakeMicrophoneRecordSource() {
  HMIXER mixer = nullptr;
  // Opens mixer 0 without a window, and the handle is closed on every path past this point.
  if (!MixerOpenByName(&mixer, nullptr, nullptr)) return 0;
  DWORD current = 0;
  int result = 1;
  // If the source is already the microphone, nothing is written and the result stays 1. A failed
  // read also falls through to the selection.
  if (!GetRecordingSourceType(mixer, &current) || current != kMicrophone) {
    result = SelectRecordingSourceType(mixer, kMicrophone);
  }
  MixerClose(&mixer);
  return result;
}

}  // namespace kvsdk
