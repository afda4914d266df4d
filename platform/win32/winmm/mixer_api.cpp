// The mixer API over the mixer models of the machine's topology filters.
#include "winmm/mixer_api.h"

#include <ks.h>
#include <ksmedia.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>

#include "audio/ks_filter.h"
#include "audio/mixer_watch.h"
#include "winmm/callback_target.h"
#include "winmm/handle_table.h"
#include "winmm/mixer_topology.h"

namespace w32::winmm {
namespace {

struct MixerHandle {
  std::u16string link;  // the topology filter's path
  CallbackTarget target;
  bool watching = false;  // holds the watch on other programs' changes
};

HandleTable<MixerHandle>& Handles() {
  static HandleTable<MixerHandle> table(0x6D000);
  return table;
}

// Built afresh for each call: the topology may differ after a replug or a
// change of the driver's settings, and building is a few dozen requests.
std::shared_ptr<const MixerModel> ModelOf(const KsAudioDevice& device) { return BuildMixerModel(device); }

MMRESULT DeviceModel(UINT_PTR id, std::shared_ptr<const MixerModel>* model) {
  std::vector<KsAudioDevice> devices = MixerDevices();
  if (devices.empty()) return MMSYSERR_NODRIVER;
  if (id >= devices.size()) return MMSYSERR_BADDEVICEID;
  *model = ModelOf(devices[id]);
  return *model ? MMSYSERR_NOERROR : MMSYSERR_ERROR;
}

// The mixer id of the device a wave device belongs to.
MMRESULT MixerIdOfWave(const std::vector<KsAudioDevice>& waves, UINT_PTR waveId, UINT_PTR* mixerId) {
  if (waveId >= waves.size()) return MMSYSERR_BADDEVICEID;
  std::vector<KsAudioDevice> mixers = MixerDevices();
  for (size_t m = 0; m < mixers.size(); ++m) {
    if (mixers[m].waveLink == waves[waveId].waveLink) {
      *mixerId = m;
      return MMSYSERR_NOERROR;
    }
  }
  return MMSYSERR_NODRIVER;
}

// What HMIXEROBJ and the MIXER_OBJECTF_ bits of `flags` name.
MMRESULT Resolve(HMIXEROBJ object, DWORD flags, std::shared_ptr<const MixerModel>* model, UINT* mixerId = nullptr) {
  UINT_PTR id = reinterpret_cast<UINT_PTR>(object);
  switch (flags & MIXER_OBJECTF_TYPEMASK) {
    case MIXER_OBJECTF_MIXER:
      break;
    case MIXER_OBJECTF_HMIXER: {
      auto handle = Handles().Find(object);
      if (!handle) return MMSYSERR_INVALHANDLE;
      std::vector<KsAudioDevice> mixers = MixerDevices();
      id = mixers.size();
      for (size_t m = 0; m < mixers.size(); ++m) {
        if (mixers[m].topologyLink == handle->link) id = m;
      }
      if (id == mixers.size()) return MMSYSERR_NODRIVER;  // the device is gone
      break;
    }
    case MIXER_OBJECTF_WAVEOUT:
      if (MMRESULT r = MixerIdOfWave(WaveOutDevices(), id, &id); r != MMSYSERR_NOERROR) return r;
      break;
    case MIXER_OBJECTF_WAVEIN:
      if (MMRESULT r = MixerIdOfWave(WaveInDevices(), id, &id); r != MMSYSERR_NOERROR) return r;
      break;
    case MIXER_OBJECTF_HWAVEOUT: {
      UINT waveId = 0;
      if (waveOutGetID(reinterpret_cast<HWAVEOUT>(object), &waveId) != MMSYSERR_NOERROR) return MMSYSERR_INVALHANDLE;
      if (MMRESULT r = MixerIdOfWave(WaveOutDevices(), waveId, &id); r != MMSYSERR_NOERROR) return r;
      break;
    }
    case MIXER_OBJECTF_HWAVEIN: {
      UINT waveId = 0;
      if (waveInGetID(reinterpret_cast<HWAVEIN>(object), &waveId) != MMSYSERR_NOERROR) return MMSYSERR_INVALHANDLE;
      if (MMRESULT r = MixerIdOfWave(WaveInDevices(), waveId, &id); r != MMSYSERR_NOERROR) return r;
      break;
    }
    default:
      return MMSYSERR_INVALFLAG;
  }
  if (mixerId != nullptr) *mixerId = static_cast<UINT>(id);
  return DeviceModel(id, model);
}

void CopyText(char* field, size_t size, const std::string& text) {
  const size_t n = std::min(size - 1, text.size());
  std::memset(field, 0, size);
  std::memcpy(field, text.data(), n);
}

void FillLine(const MixerModel& model, const MixerLineInfo& info, LPMIXERLINEA line) {
  MIXERLINEA out = {};
  out.cbStruct = sizeof(MIXERLINEA);
  out.dwDestination = info.destination;
  out.dwSource = info.source;
  out.dwLineID = info.id;
  out.fdwLine = MIXERLINE_LINEF_ACTIVE | (info.isSource ? MIXERLINE_LINEF_SOURCE : 0);
  out.dwComponentType = info.componentType;
  out.cChannels = info.channels;
  out.cConnections = info.connections;
  out.cControls = static_cast<DWORD>(info.controls.size());
  CopyText(out.szShortName, sizeof out.szShortName, info.name);
  CopyText(out.szName, sizeof out.szName, info.name);
  out.Target.dwType = info.targetType;
  if (info.targetType != MIXERLINE_TARGETTYPE_UNDEFINED) {
    const std::vector<KsAudioDevice> waves =
        info.targetType == MIXERLINE_TARGETTYPE_WAVEIN ? WaveInDevices() : WaveOutDevices();
    for (size_t w = 0; w < waves.size(); ++w) {
      if (waves[w].waveLink == model.device.waveLink) out.Target.dwDeviceID = static_cast<DWORD>(w);
    }
    out.Target.wMid = 1;
    out.Target.wPid = info.targetType == MIXERLINE_TARGETTYPE_WAVEIN ? 101 : 100;
    out.Target.vDriverVersion = 0x0501;
    CopyText(out.Target.szPname, sizeof out.Target.szPname, model.device.name);
  }
  std::memcpy(line, &out, sizeof out);
}

void FillControl(const MixerControlInfo& info, LPMIXERCONTROLA control) {
  MIXERCONTROLA out = {};
  out.cbStruct = sizeof(MIXERCONTROLA);
  out.dwControlID = info.id;
  out.dwControlType = info.type;
  out.fdwControl = info.flags;
  out.cMultipleItems = static_cast<DWORD>(info.itemLines.size());
  CopyText(out.szShortName, sizeof out.szShortName, info.name);
  CopyText(out.szName, sizeof out.szName, info.name);
  if (info.type == MIXERCONTROL_CONTROLTYPE_VOLUME) {
    out.Bounds.dwMinimum = 0;
    out.Bounds.dwMaximum = 0xFFFF;
    const LONG span = info.maxLevel - info.minLevel;
    out.Metrics.cSteps = span > 0 ? static_cast<DWORD>(std::min<LONG>(span / info.step, 0xFFFF)) : 0xFFFF;
  } else if (info.type == MIXERCONTROL_CONTROLTYPE_MUX) {
    out.Bounds.dwMinimum = 0;
    out.Bounds.dwMaximum = out.cMultipleItems - 1;
    out.Metrics.cSteps = out.cMultipleItems;
  } else {
    out.Bounds.dwMinimum = 0;
    out.Bounds.dwMaximum = 1;
  }
  std::memcpy(control, &out, sizeof out);
}

// ---- Values through KS -----------------------------------------------------------------------
class NodeAccess {
 public:
  explicit NodeAccess(const MixerModel& model) { m_Filter = w32::audio::KsFilter::Open(model.device.topologyLink); }
  bool Open() const { return m_Filter != nullptr; }
  bool Get(const MixerControlInfo& c, LONG channel, LONG* value) {
    const LONG instance[2] = {channel, 0};
    const bool perChannel = c.type != MIXERCONTROL_CONTROLTYPE_MUX;
    return NT_SUCCESS(NodeProperty(*m_Filter, c.node, KSPROPSETID_Audio, c.property, KSPROPERTY_TYPE_GET, value,
                                   sizeof(*value), nullptr, perChannel ? instance : nullptr,
                                   perChannel ? sizeof instance : 0));
  }
  bool Set(const MixerControlInfo& c, LONG channel, LONG value) {
    const LONG instance[2] = {channel, 0};
    const bool perChannel = c.type != MIXERCONTROL_CONTROLTYPE_MUX;
    return NT_SUCCESS(NodeProperty(*m_Filter, c.node, KSPROPSETID_Audio, c.property, KSPROPERTY_TYPE_SET, &value,
                                   sizeof(value), nullptr, perChannel ? instance : nullptr,
                                   perChannel ? sizeof instance : 0));
  }

 private:
  std::unique_ptr<w32::audio::KsFilter> m_Filter;
};

// The mixer's 0..65535 maps linearly onto the node's range in decibels.
DWORD LevelToValue(const MixerControlInfo& c, LONG level) {
  const double span = static_cast<double>(c.maxLevel) - c.minLevel;
  if (span <= 0) return 0xFFFF;
  const double fraction = std::clamp((static_cast<double>(level) - c.minLevel) / span, 0.0, 1.0);
  return static_cast<DWORD>(std::lround(fraction * 65535.0));
}
LONG ValueToLevel(const MixerControlInfo& c, DWORD value) {
  const double span = static_cast<double>(c.maxLevel) - c.minLevel;
  const double level = c.minLevel + span * std::min<DWORD>(value, 0xFFFF) / 65535.0;
  const double steps = std::round((level - c.minLevel) / c.step);
  return static_cast<LONG>(std::clamp<double>(c.minLevel + steps * c.step, c.minLevel, c.maxLevel));
}

// Checks shared by get and set; the details' item count is the caller's word
// for its buffer, so it must match the control exactly.
MMRESULT CheckDetails(const MixerModel& model, LPMIXERCONTROLDETAILS details, const MixerControlInfo** control) {
  if (details == nullptr || details->cbStruct < sizeof(MIXERCONTROLDETAILS)) return MMSYSERR_INVALPARAM;
  *control = model.FindControl(details->dwControlID);
  if (*control == nullptr) return MIXERR_INVALCONTROL;
  const MixerLineInfo* line = model.LineOf(**control);
  if (details->paDetails == nullptr || details->cChannels == 0 || line == nullptr) return MMSYSERR_INVALPARAM;
  if ((*control)->type == MIXERCONTROL_CONTROLTYPE_MUX) {
    if (details->cChannels != 1 || details->cMultipleItems != (*control)->itemLines.size()) return MMSYSERR_INVALPARAM;
  } else if (details->cChannels > line->channels && details->cChannels != 1) {
    return MMSYSERR_INVALPARAM;
  }
  return MMSYSERR_NOERROR;
}

void NotifyOpeners(const std::u16string& topologyLink, UINT message, DWORD value) {
  for (auto& [handle, opener] : Handles().Snapshot()) {
    if (opener->link == topologyLink) opener->target.Deliver(reinterpret_cast<HANDLE>(handle), message, value, 0);
  }
}

// What another program of kestrel-host changed: only line and control
// notices are passed on, each to this program's openers of that mixer.
void NotifyFromElsewhere(const std::u16string& topologyLink, UINT message, DWORD value) {
  if (message == MM_MIXM_CONTROL_CHANGE || message == MM_MIXM_LINE_CHANGE) NotifyOpeners(topologyLink, message, value);
}

}  // namespace

UINT MixerGetNumDevs() { return static_cast<UINT>(MixerDevices().size()); }

MMRESULT MixerGetDevCaps(UINT_PTR deviceId, LPMIXERCAPSA caps, UINT size) {
  if (caps == nullptr || size == 0) return MMSYSERR_INVALPARAM;
  std::shared_ptr<const MixerModel> model;
  if (Handles().Find(reinterpret_cast<HMIXER>(deviceId))) {
    if (MMRESULT r = Resolve(reinterpret_cast<HMIXEROBJ>(deviceId), MIXER_OBJECTF_HMIXER, &model); r) return r;
  } else if (MMRESULT r = DeviceModel(deviceId, &model); r != MMSYSERR_NOERROR) {
    return r;
  }
  MIXERCAPSA answer = {};
  answer.wMid = 1;
  answer.wPid = 104;
  answer.vDriverVersion = 0x0501;
  CopyText(answer.szPname, sizeof answer.szPname, model->device.name);
  answer.cDestinations = static_cast<DWORD>(model->destinations.size());
  std::memcpy(caps, &answer, std::min<size_t>(size, sizeof answer));
  return MMSYSERR_NOERROR;
}

MMRESULT MixerOpen(LPHMIXER handle, UINT deviceId, DWORD_PTR callback, DWORD_PTR instance, DWORD flags) {
  if (handle == nullptr) return MMSYSERR_INVALPARAM;
  *handle = nullptr;
  const DWORD kind = flags & CALLBACK_TYPEMASK;
  if (kind != CALLBACK_NULL && kind != CALLBACK_WINDOW && kind != CALLBACK_FUNCTION) return MMSYSERR_INVALFLAG;
  CallbackTarget target;
  if (MMRESULT r = CallbackTarget::Make(flags, callback, instance, &target); r != MMSYSERR_NOERROR) return r;
  std::shared_ptr<const MixerModel> model;
  if (MMRESULT r = Resolve(reinterpret_cast<HMIXEROBJ>(static_cast<UINT_PTR>(deviceId)),
                           flags & MIXER_OBJECTF_TYPEMASK, &model);
      r != MMSYSERR_NOERROR) {
    return r;
  }
  auto opened = std::make_shared<MixerHandle>();
  opened->link = model->device.topologyLink;
  opened->target = target;
  // Changes other programs make reach a handle with somewhere to send them.
  if (kind != CALLBACK_NULL) opened->watching = w32::audio::HoldMixerWatch(opened->link, &NotifyFromElsewhere);
  *handle = Handles().Insert<HMIXER>(opened);
  return MMSYSERR_NOERROR;
}

MMRESULT MixerClose(HMIXER handle) {
  std::shared_ptr<MixerHandle> closed = Handles().Remove(handle);
  if (!closed) return MMSYSERR_INVALHANDLE;
  if (closed->watching) w32::audio::ReleaseMixerWatch(closed->link);
  return MMSYSERR_NOERROR;
}

MMRESULT MixerGetID(HMIXEROBJ object, UINT* deviceId, DWORD flags) {
  if (deviceId == nullptr) return MMSYSERR_INVALPARAM;
  std::shared_ptr<const MixerModel> model;
  return Resolve(object, flags, &model, deviceId);
}

MMRESULT MixerGetLineInfo(HMIXEROBJ object, LPMIXERLINEA line, DWORD flags) {
  if (line == nullptr || line->cbStruct < sizeof(MIXERLINEA)) return MMSYSERR_INVALPARAM;
  std::shared_ptr<const MixerModel> model;
  if (MMRESULT r = Resolve(object, flags, &model); r != MMSYSERR_NOERROR) return r;
  const MixerLineInfo* found = nullptr;
  switch (flags & MIXER_GETLINEINFOF_QUERYMASK) {
    case MIXER_GETLINEINFOF_DESTINATION:
      if (line->dwDestination >= model->destinations.size()) return MMSYSERR_INVALPARAM;
      found = &model->destinations[line->dwDestination];
      break;
    case MIXER_GETLINEINFOF_SOURCE:
      if (line->dwDestination >= model->destinations.size() ||
          line->dwSource >= model->sources[line->dwDestination].size()) {
        return MMSYSERR_INVALPARAM;
      }
      found = &model->sources[line->dwDestination][line->dwSource];
      break;
    case MIXER_GETLINEINFOF_LINEID:
      found = model->FindLine(line->dwLineID);
      if (found == nullptr) return MIXERR_INVALLINE;
      break;
    case MIXER_GETLINEINFOF_COMPONENTTYPE:
    case MIXER_GETLINEINFOF_TARGETTYPE: {
      const bool byType = (flags & MIXER_GETLINEINFOF_QUERYMASK) == MIXER_GETLINEINFOF_COMPONENTTYPE;
      auto matches = [&](const MixerLineInfo& l) {
        return byType ? l.componentType == line->dwComponentType : l.targetType == line->Target.dwType;
      };
      for (size_t d = 0; d < model->destinations.size() && found == nullptr; ++d) {
        if (matches(model->destinations[d])) found = &model->destinations[d];
        for (const MixerLineInfo& s : model->sources[d]) {
          if (found == nullptr && matches(s)) found = &s;
        }
      }
      if (found == nullptr) return MIXERR_INVALLINE;
      break;
    }
    default:
      return MMSYSERR_INVALFLAG;
  }
  FillLine(*model, *found, line);
  return MMSYSERR_NOERROR;
}

MMRESULT MixerGetLineControls(HMIXEROBJ object, LPMIXERLINECONTROLSA controls, DWORD flags) {
  if (controls == nullptr || controls->cbStruct < sizeof(MIXERLINECONTROLSA) || controls->pamxctrl == nullptr ||
      controls->cbmxctrl < sizeof(MIXERCONTROLA)) {
    return MMSYSERR_INVALPARAM;
  }
  std::shared_ptr<const MixerModel> model;
  if (MMRESULT r = Resolve(object, flags, &model); r != MMSYSERR_NOERROR) return r;
  auto at = [controls](size_t i) {
    return reinterpret_cast<LPMIXERCONTROLA>(reinterpret_cast<BYTE*>(controls->pamxctrl) + i * controls->cbmxctrl);
  };
  const DWORD query = flags & MIXER_GETLINECONTROLSF_QUERYMASK;
  // The one-record queries need room for that record too.
  if (query != MIXER_GETLINECONTROLSF_ALL && controls->cControls == 0) return MMSYSERR_INVALPARAM;
  switch (query) {
    case MIXER_GETLINECONTROLSF_ALL: {
      const MixerLineInfo* line = model->FindLine(controls->dwLineID);
      if (line == nullptr) return MIXERR_INVALLINE;
      // The caller's array holds exactly cControls records.
      if (controls->cControls != line->controls.size() || line->controls.empty()) return MMSYSERR_INVALPARAM;
      for (size_t i = 0; i < line->controls.size(); ++i) FillControl(model->controls[line->controls[i]], at(i));
      return MMSYSERR_NOERROR;
    }
    case MIXER_GETLINECONTROLSF_ONEBYID: {
      const MixerControlInfo* control = model->FindControl(controls->dwControlID);
      if (control == nullptr) return MIXERR_INVALCONTROL;
      controls->dwLineID = control->lineId;
      FillControl(*control, at(0));
      return MMSYSERR_NOERROR;
    }
    case MIXER_GETLINECONTROLSF_ONEBYTYPE: {
      const MixerLineInfo* line = model->FindLine(controls->dwLineID);
      if (line == nullptr) return MIXERR_INVALLINE;
      for (size_t c : line->controls) {
        if (model->controls[c].type == controls->dwControlType) {
          FillControl(model->controls[c], at(0));
          return MMSYSERR_NOERROR;
        }
      }
      return MIXERR_INVALCONTROL;
    }
    default:
      return MMSYSERR_INVALFLAG;
  }
}

MMRESULT MixerGetControlDetails(HMIXEROBJ object, LPMIXERCONTROLDETAILS details, DWORD flags) {
  std::shared_ptr<const MixerModel> model;
  if (MMRESULT r = Resolve(object, flags, &model); r != MMSYSERR_NOERROR) return r;
  const MixerControlInfo* control = nullptr;
  if (MMRESULT r = CheckDetails(*model, details, &control); r != MMSYSERR_NOERROR) return r;
  auto* bytes = static_cast<BYTE*>(details->paDetails);
  const DWORD query = flags & MIXER_GETCONTROLDETAILSF_QUERYMASK;
  if (query == MIXER_GETCONTROLDETAILSF_LISTTEXT) {
    if (control->type != MIXERCONTROL_CONTROLTYPE_MUX) return MMSYSERR_INVALPARAM;
    if (details->cbDetails < sizeof(MIXERCONTROLDETAILS_LISTTEXTA)) return MMSYSERR_INVALPARAM;
    for (size_t i = 0; i < control->itemLines.size(); ++i) {
      const MixerLineInfo* source = model->FindLine(control->itemLines[i]);
      MIXERCONTROLDETAILS_LISTTEXTA text = {};
      text.dwParam1 = control->itemLines[i];
      text.dwParam2 = source != nullptr ? source->componentType : 0;
      CopyText(text.szName, sizeof text.szName, source != nullptr ? source->name : std::string());
      std::memcpy(bytes + i * details->cbDetails, &text, sizeof text);
    }
    return MMSYSERR_NOERROR;
  }
  if (query != MIXER_GETCONTROLDETAILSF_VALUE) return MMSYSERR_INVALFLAG;
  if (details->cbDetails < sizeof(DWORD)) return MMSYSERR_INVALPARAM;
  NodeAccess access(*model);
  if (!access.Open()) return MMSYSERR_NODRIVER;
  if (control->type == MIXERCONTROL_CONTROLTYPE_MUX) {
    LONG pin = 0;
    if (!access.Get(*control, 0, &pin)) return MMSYSERR_ERROR;
    for (size_t i = 0; i < control->itemPins.size(); ++i) {
      const LONG selected = static_cast<LONG>(control->itemPins[i]) == pin ? 1 : 0;
      std::memcpy(bytes + i * details->cbDetails, &selected, sizeof selected);
    }
    return MMSYSERR_NOERROR;
  }
  for (DWORD ch = 0; ch < details->cChannels; ++ch) {
    LONG raw = 0;
    const LONG channel = static_cast<LONG>(std::min<ULONG>(ch, control->channels - 1));
    if (!access.Get(*control, channel, &raw)) return MMSYSERR_ERROR;
    const DWORD value = control->type == MIXERCONTROL_CONTROLTYPE_VOLUME ? LevelToValue(*control, raw)
                                                                         : static_cast<DWORD>(raw != 0);
    std::memcpy(bytes + ch * details->cbDetails, &value, sizeof value);
  }
  return MMSYSERR_NOERROR;
}

MMRESULT MixerSetControlDetails(HMIXEROBJ object, LPMIXERCONTROLDETAILS details, DWORD flags) {
  std::shared_ptr<const MixerModel> model;
  if (MMRESULT r = Resolve(object, flags, &model); r != MMSYSERR_NOERROR) return r;
  const MixerControlInfo* control = nullptr;
  if (MMRESULT r = CheckDetails(*model, details, &control); r != MMSYSERR_NOERROR) return r;
  if ((flags & MIXER_SETCONTROLDETAILSF_QUERYMASK) != MIXER_SETCONTROLDETAILSF_VALUE) return MMSYSERR_INVALFLAG;
  if (details->cbDetails < sizeof(DWORD)) return MMSYSERR_INVALPARAM;
  const auto* bytes = static_cast<const BYTE*>(details->paDetails);
  auto item = [&](size_t i) {
    DWORD v;
    std::memcpy(&v, bytes + i * details->cbDetails, sizeof v);
    return v;
  };
  NodeAccess access(*model);
  if (!access.Open()) return MMSYSERR_NODRIVER;
  bool ok = true;
  if (control->type == MIXERCONTROL_CONTROLTYPE_MUX) {
    size_t chosen = control->itemPins.size();
    for (size_t i = 0; i < control->itemPins.size() && chosen == control->itemPins.size(); ++i) {
      if (item(i) != 0) chosen = i;
    }
    if (chosen == control->itemPins.size()) return MIXERR_INVALVALUE;
    ok = access.Set(*control, 0, static_cast<LONG>(control->itemPins[chosen]));
  } else {
    // One value sets every channel; otherwise each channel its own.
    for (ULONG ch = 0; ch < control->channels && ok; ++ch) {
      const DWORD value = item(details->cChannels == 1 ? 0 : std::min<ULONG>(ch, details->cChannels - 1));
      const LONG raw = control->type == MIXERCONTROL_CONTROLTYPE_VOLUME ? ValueToLevel(*control, value)
                                                                        : static_cast<LONG>(value != 0);
      ok = access.Set(*control, static_cast<LONG>(ch), raw);
    }
  }
  if (!ok) return MMSYSERR_ERROR;
  NotifyOpeners(model->device.topologyLink, MM_MIXM_CONTROL_CHANGE, control->id);
  w32::audio::PublishMixerChange(model->device.topologyLink, MM_MIXM_CONTROL_CHANGE, control->id);
  return MMSYSERR_NOERROR;
}

}  // namespace w32::winmm
