// The wave-mixer layer. Buffers for control details are sized from the
// line's channel count and the control's item count, so a control with more
// items or channels than usual never writes past them.
#include "app/device/mixer_api.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "app/device/mixer_func.h"
#include "app/shell/common/kv_log.h"

namespace {

MIXERLINEA EmptyLine() {
  MIXERLINEA line;
  std::memset(&line, 0, sizeof line);
  line.cbStruct = sizeof line;
  return line;
}

HMIXEROBJ Obj(HMIXER mixer) { return reinterpret_cast<HMIXEROBJ>(mixer); }

BOOL ReadDestination(HMIXER mixer, DWORD index, MIXERLINEA* line) {
  *line = EmptyLine();
  line->dwDestination = index;
  return mixerGetLineInfoA(Obj(mixer), line, MIXER_OBJECTF_HMIXER | MIXER_GETLINEINFOF_DESTINATION) == MMSYSERR_NOERROR;
}

BOOL ReadSource(HMIXER mixer, DWORD destination, DWORD source, MIXERLINEA* line) {
  *line = EmptyLine();
  line->dwDestination = destination;
  line->dwSource = source;
  return mixerGetLineInfoA(Obj(mixer), line, MIXER_OBJECTF_HMIXER | MIXER_GETLINEINFOF_SOURCE) == MMSYSERR_NOERROR;
}

// The first destination of `type`; unreadable destinations are skipped.
BOOL FindDestination(HMIXER mixer, DWORD type, MIXERLINEA* destination) {
  MIXERCAPSA caps = {};
  if (mixerGetDevCapsA(reinterpret_cast<UINT_PTR>(mixer), &caps, sizeof caps) != MMSYSERR_NOERROR) return FALSE;
  for (DWORD d = 0; d < caps.cDestinations; ++d) {
    if (ReadDestination(mixer, d, destination) && destination->dwComponentType == type) return TRUE;
  }
  return FALSE;
}

BOOL FindSource(HMIXER mixer, DWORD destinationType, DWORD lineId, MIXERLINEA* line) {
  MIXERLINEA destination;
  if (!FindDestination(mixer, destinationType, &destination)) return FALSE;
  for (DWORD s = 0; s < destination.cConnections; ++s) {
    MIXERLINEA source;
    if (ReadSource(mixer, destination.dwDestination, s, &source) && source.dwLineID == lineId) {
      *line = source;
      return TRUE;
    }
  }
  return FALSE;
}

BOOL ControlOfType(HMIXER mixer, DWORD lineId, DWORD type, MIXERCONTROLA* control) {
  std::memset(control, 0, sizeof *control);
  control->cbStruct = sizeof *control;
  MIXERLINECONTROLSA request = {};
  request.cbStruct = sizeof request;
  request.dwLineID = lineId;
  request.dwControlType = type;
  request.cControls = 1;
  request.cbmxctrl = sizeof(MIXERCONTROLA);
  request.pamxctrl = control;
  return mixerGetLineControlsA(Obj(mixer), &request, MIXER_OBJECTF_HMIXER | MIXER_GETLINECONTROLSF_ONEBYTYPE) ==
         MMSYSERR_NOERROR;
}

BOOL AllControls(HMIXER mixer, const MIXERLINEA& line, std::vector<MIXERCONTROLA>* controls) {
  controls->assign(line.cControls, MIXERCONTROLA{});
  if (controls->empty()) return FALSE;
  for (MIXERCONTROLA& c : *controls) c.cbStruct = sizeof c;
  MIXERLINECONTROLSA request = {};
  request.cbStruct = sizeof request;
  request.dwLineID = line.dwLineID;
  request.cControls = line.cControls;
  request.cbmxctrl = sizeof(MIXERCONTROLA);
  request.pamxctrl = controls->data();
  return mixerGetLineControlsA(Obj(mixer), &request, MIXER_OBJECTF_HMIXER | MIXER_GETLINECONTROLSF_ALL) ==
         MMSYSERR_NOERROR;
}

bool IsMonitoring(const MIXERCONTROLA& control) { return CMixerFunc::EqualsNoCase(control.szName, "Monitoring"); }

// Details of `channels` x max(items, 1) four-byte values.
struct Details {
  MIXERCONTROLDETAILS details{};
  std::vector<DWORD> values;
  Details(DWORD controlId, DWORD channels, DWORD items, size_t atLeast = 1) {
    values.assign(std::max<size_t>(static_cast<size_t>(channels) * std::max<DWORD>(items, 1), atLeast), 0);
    details.cbStruct = sizeof details;
    details.dwControlID = controlId;
    details.cChannels = channels;
    details.cMultipleItems = items;
    details.cbDetails = sizeof(DWORD);
    details.paDetails = values.data();
  }
  BOOL Get(HMIXER mixer) {
    return mixerGetControlDetailsA(Obj(mixer), &details, MIXER_OBJECTF_HMIXER | MIXER_GETCONTROLDETAILSF_VALUE) ==
           MMSYSERR_NOERROR;
  }
  BOOL Set(HMIXER mixer) {
    return mixerSetControlDetails(Obj(mixer), &details, MIXER_OBJECTF_HMIXER | MIXER_SETCONTROLDETAILSF_VALUE) ==
           MMSYSERR_NOERROR;
  }
};

// A uniform control (the multiplexer) takes one channel whatever the line has.
DWORD DetailChannels(const MIXERCONTROLA& control, DWORD lineChannels) {
  return (control.fdwControl & MIXERCONTROL_CONTROLF_UNIFORM) != 0 ? 1 : std::max<DWORD>(lineChannels, 1);
}

// Reads or writes one 4-byte value of `control`.
BOOL AccessSingle(HMIXER mixer, const MIXERCONTROLA& control, BOOL bSet, int* value) {
  Details d(control.dwControlID, 1, control.cMultipleItems);
  if (bSet) {
    std::fill(d.values.begin(), d.values.end(), static_cast<DWORD>(*value));
    return d.Set(mixer);
  }
  if (!d.Get(mixer)) return FALSE;
  *value = static_cast<int>(d.values[0]);
  return TRUE;
}

}  // namespace

BOOL CMixerApi::OpenMixerByName(HMIXER* mixer, HWND callback, const char* name) {
  if (mixer == nullptr) return FALSE;
  *mixer = nullptr;
  const UINT count = mixerGetNumDevs();
  if (count == 0) return FALSE;
  UINT chosen = count;
  for (UINT id = 0; id < count && chosen == count; ++id) {
    MIXERCAPSA caps = {};
    if (mixerGetDevCapsA(id, &caps, sizeof caps) != MMSYSERR_NOERROR) continue;
    caps.szPname[sizeof caps.szPname - 1] = '\0';
    KvLogLine("mixerGetDevCaps(%d), name(%s)\n", id, caps.szPname);
    if (name == nullptr) {
      chosen = id;
    } else if (std::strlen(name) > 32) {
      // Windows cuts product names to 31 characters: a long name matches by its beginning.
      if (std::strncmp(caps.szPname, name, std::strlen(caps.szPname)) == 0) chosen = id;
    } else if (CMixerFunc::EqualsNoCase(caps.szPname, name)) {
      chosen = id;
    }
  }
  if (chosen == count) chosen = 0;
  HMIXER opened = nullptr;
  const MMRESULT result = callback != nullptr ? mixerOpen(&opened, chosen, reinterpret_cast<DWORD_PTR>(callback), 0,
                                                          CALLBACK_WINDOW | MIXER_OBJECTF_MIXER)
                                              : mixerOpen(&opened, chosen, 0, 0, MIXER_OBJECTF_MIXER);
  if (result != MMSYSERR_NOERROR) return FALSE;
  *mixer = opened;
  return TRUE;
}

BOOL CMixerApi::CloseMixer(HMIXER* mixer) {
  if (mixer == nullptr || *mixer == nullptr) return FALSE;
  mixerClose(*mixer);
  *mixer = nullptr;
  return TRUE;
}

BOOL CMixerApi::GetLineControlCount(HMIXER mixer, DWORD destinationType, DWORD* count) {
  if (count != nullptr) *count = 0;
  if (mixer == nullptr || count == nullptr) return FALSE;
  MIXERLINEA destination;
  if (!FindDestination(mixer, destinationType, &destination)) return FALSE;
  *count = destination.cConnections;
  return TRUE;
}

BOOL CMixerApi::GetLineControlInfo(HMIXER mixer, DWORD destinationType, DWORD n, char (*names)[MIXER_SHORT_NAME_CHARS],
                                   DWORD* lineIds, DWORD* componentTypes) {
  if (mixer == nullptr || names == nullptr || lineIds == nullptr) return FALSE;
  MIXERLINEA destination;
  if (!FindDestination(mixer, destinationType, &destination)) return FALSE;
  for (DWORD i = 0; i < n && i < destination.cConnections; ++i) {
    MIXERLINEA source;
    if (!ReadSource(mixer, destination.dwDestination, i, &source)) continue;
    std::memcpy(names[i], source.szShortName, MIXER_SHORT_NAME_CHARS);
    names[i][MIXER_SHORT_NAME_CHARS - 1] = '\0';
    lineIds[i] = source.dwLineID;
    if (componentTypes != nullptr) componentTypes[i] = source.dwComponentType;
  }
  return TRUE;
}

BOOL CMixerApi::GetSourceLine(HMIXER mixer, DWORD destinationType, DWORD lineId, MIXERLINEA* line) {
  if (mixer == nullptr || line == nullptr) return FALSE;
  return FindSource(mixer, destinationType, lineId, line);
}

void CMixerApi::BalanceToChannels(int volume, int balance, DWORD* left, DWORD* right) {
  // A balance outside 0..100 would make a negative channel value.
  balance = std::clamp(balance, 0, 100);
  if (balance >= 50) {
    *right = static_cast<DWORD>(volume);
    *left = static_cast<DWORD>(static_cast<long long>((2.0 - balance / 50.0) * volume));
  } else {
    *left = static_cast<DWORD>(volume);
    *right = static_cast<DWORD>(static_cast<long long>(static_cast<double>(balance * volume) / 50.0));
  }
}

void CMixerApi::ChannelsToBalance(LONG left, LONG right, int* volume, int* balance) {
  if (left > right) {
    *volume = left;
    *balance = static_cast<int>(50.0 * right / left + 0.5);
  } else if (right <= 0) {
    *volume = left;
    *balance = 50;
  } else {
    *volume = right;
    *balance = static_cast<int>(50.0 * (2.0 - static_cast<double>(left) / right));
  }
}

BOOL CMixerApi::SetLineVolumeBalance(HMIXER mixer, MIXERLINEA line, BOOL bSet, int* volume, int* balance) {
  if (mixer == nullptr || volume == nullptr || balance == nullptr) return FALSE;
  MIXERCONTROLA control;
  if (!ControlOfType(mixer, line.dwLineID, MIXERCONTROL_CONTROLTYPE_VOLUME, &control)) return FALSE;
  const DWORD channels = DetailChannels(control, line.cChannels);
  Details d(control.dwControlID, channels, control.cMultipleItems, 2);
  const bool stereo = line.cChannels == 2 && channels == 2;
  if (bSet) {
    DWORD left = static_cast<DWORD>(*volume), right = static_cast<DWORD>(*volume);
    if (stereo) BalanceToChannels(*volume, *balance, &left, &right);
    std::fill(d.values.begin(), d.values.end(), left);
    if (stereo) d.values[1] = right;
    if (!d.Set(mixer)) return FALSE;
    KvLogLine("SetLineVolumeBalance: volume(%d) balance(%d) left(%u) right(%u)\n", *volume, *balance, left, right);
    return TRUE;
  }
  if (!d.Get(mixer)) return FALSE;
  if (stereo) {
    ChannelsToBalance(static_cast<LONG>(d.values[0]), static_cast<LONG>(d.values[1]), volume, balance);
  } else {
    *volume = static_cast<int>(d.values[0]);
    *balance = kNoBalance;
  }
  return TRUE;
}

BOOL CMixerApi::SetLineControlVolume(HMIXER mixer, DWORD destinationType, BOOL bSet, DWORD lineId, int* volume,
                                     int* balance) {
  if (mixer == nullptr) return FALSE;
  MIXERLINEA line;
  if (!FindSource(mixer, destinationType, lineId, &line)) return FALSE;
  return SetLineVolumeBalance(mixer, line, bSet, volume, balance);
}

BOOL CMixerApi::SetLineMute(HMIXER mixer, MIXERLINEA line, BOOL bSet, int* mute) {
  if (mixer == nullptr || mute == nullptr) return FALSE;
  MIXERCONTROLA control;
  if (!ControlOfType(mixer, line.dwLineID, MIXERCONTROL_CONTROLTYPE_MUTE, &control)) return FALSE;
  Details d(control.dwControlID, 1, 0);
  if (bSet) {
    d.values[0] = static_cast<DWORD>(*mute);  // a boolean control reads any non-zero as on
    return d.Set(mixer);
  }
  if (!d.Get(mixer)) return FALSE;
  *mute = static_cast<int>(d.values[0]);
  return TRUE;
}

BOOL CMixerApi::SetPlaybackLineMute(HMIXER mixer, BOOL bSet, DWORD lineId, int* mute) {
  if (mixer == nullptr) return FALSE;
  MIXERLINEA line;
  if (!FindSource(mixer, kSpeakers, lineId, &line)) return FALSE;
  return SetLineMute(mixer, line, bSet, mute);
}

BOOL CMixerApi::SetMonitoring(HMIXER mixer, MIXERLINEA line, BOOL bSet, int* value) {
  if (mixer == nullptr || value == nullptr) return FALSE;
  std::vector<MIXERCONTROLA> controls;
  if (!AllControls(mixer, line, &controls)) return FALSE;
  for (size_t i = 0; i < controls.size(); ++i) {
    controls[i].szName[MIXER_LONG_NAME_CHARS - 1] = '\0';
    KvLogLine("MIXERCONTROL  %d 's name: %s\n", static_cast<int>(i), controls[i].szName);
    if (IsMonitoring(controls[i])) return AccessSingle(mixer, controls[i], bSet, value);
  }
  return FALSE;
}

BOOL CMixerApi::HasAdvanceControls(HMIXER mixer, MIXERLINEA line) {
  if (mixer == nullptr) return FALSE;
  std::vector<MIXERCONTROLA> controls;
  if (!AllControls(mixer, line, &controls)) return FALSE;
  for (MIXERCONTROLA& c : controls) {
    c.szName[MIXER_LONG_NAME_CHARS - 1] = '\0';
    if (c.dwControlType == MIXERCONTROL_CONTROLTYPE_MUTE || c.dwControlType == MIXERCONTROL_CONTROLTYPE_VOLUME ||
        c.dwControlType == MIXERCONTROL_CONTROLTYPE_MUX || IsMonitoring(c)) {
      continue;
    }
    return TRUE;
  }
  return FALSE;
}

BOOL CMixerApi::SetRecordSource(HMIXER mixer, BOOL bSet, DWORD* lineId) {
  if (mixer == nullptr || lineId == nullptr) return FALSE;
  MIXERCAPSA caps = {};
  if (mixerGetDevCapsA(reinterpret_cast<UINT_PTR>(mixer), &caps, sizeof caps) != MMSYSERR_NOERROR) return FALSE;
  BOOL done = FALSE;
  for (DWORD index = 0; index < caps.cDestinations; ++index) {
    MIXERLINEA destination;
    if (!ReadDestination(mixer, index, &destination) || destination.dwComponentType != kWaveIn) continue;
    MIXERCONTROLA mux;
    if (!ControlOfType(mixer, destination.dwLineID, MIXERCONTROL_CONTROLTYPE_MUX, &mux)) continue;
    const DWORD channels = DetailChannels(mux, destination.cChannels);
    const DWORD items = mux.cMultipleItems;
    if (destination.cConnections == 1) {
      Details d(mux.dwControlID, channels, items);
      if (bSet) {
        std::fill(d.values.begin(), d.values.end(), 1u);
        if (d.Set(mixer)) done = TRUE;
      } else if (d.Get(mixer)) {
        done = TRUE;
      }
      continue;
    }
    if (items == 0) continue;
    // Item texts: each item's first parameter is the line id it selects.
    std::vector<MIXERCONTROLDETAILS_LISTTEXTA> texts(static_cast<size_t>(channels) * items);
    MIXERCONTROLDETAILS list = {};
    list.cbStruct = sizeof list;
    list.dwControlID = mux.dwControlID;
    list.cChannels = channels;
    list.cMultipleItems = items;
    list.cbDetails = sizeof(MIXERCONTROLDETAILS_LISTTEXTA);
    list.paDetails = texts.data();
    if (mixerGetControlDetailsA(Obj(mixer), &list, MIXER_OBJECTF_HMIXER | MIXER_GETCONTROLDETAILSF_LISTTEXT) !=
        MMSYSERR_NOERROR) {
      continue;
    }
    Details d(mux.dwControlID, channels, items);
    if (bSet) {
      for (DWORD i = 0; i < items; ++i) d.values[i] = texts[i].dwParam1 == *lineId ? 1 : 0;
      if (d.Set(mixer)) done = TRUE;
    } else if (d.Get(mixer)) {
      for (DWORD i = 0; i < items; ++i) {
        if (d.values[i] != 0) {
          *lineId = texts[i].dwParam1;
          break;
        }
      }
      done = TRUE;
    }
  }
  return done;
}
