// A wave mixer of the test's own shape in place of winmm's mixer entries:
// named mixers, destinations with sources, controls with any name, type and
// item count, and exact stored channel values. It checks what a caller says
// about its buffers as winmm does (the item count must be the control's, a
// multiplexer takes one channel) and writes exactly what the caller's counts
// say, so a buffer that is too small shows under the sanitizers. The entries
// are back to winmm's when the object goes.
#pragma once
#include <mmsystem.h>
#include <w32sim/entry_tables.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace mixertest {

struct FakeControl {
  DWORD type = 0;
  std::string name;
  DWORD items = 0;            // cMultipleItems; a multiplexer's items are its destination's sources
  std::vector<DWORD> values;  // channel x item values as stored
  DWORD id = 0;
};

struct FakeLine {
  DWORD type = 0;
  std::string name;
  DWORD channels = 2;
  std::vector<FakeControl> controls;
  DWORD id = 0;
};

struct FakeDestination {
  FakeLine line;
  std::vector<FakeLine> sources;
};

struct FakeModel {
  std::vector<std::string> products = {"Fake Mixer"};
  std::vector<FakeDestination> destinations;
  // What the program did.
  int openedId = -1;
  DWORD_PTR openedCallback = 0;
  DWORD openedFlags = 0;
  int opens = 0, closes = 0;
};

inline FakeControl Volume(DWORD left = 65535, DWORD right = 65535) {
  return {MIXERCONTROL_CONTROLTYPE_VOLUME, "Volume", 0, {left, right}};
}
inline FakeControl Mute(DWORD value = 0) { return {MIXERCONTROL_CONTROLTYPE_MUTE, "Mute", 0, {value}}; }
inline FakeControl Switch(const std::string& name, DWORD value = 0, DWORD items = 0) {
  return {MIXERCONTROL_CONTROLTYPE_ONOFF, name, items, std::vector<DWORD>(std::max<DWORD>(items, 1), value)};
}

class FakeWaveMixer {
 public:
  explicit FakeWaveMixer(FakeModel model) {
    Model() = std::move(model);
    Number();
    Route("mixerGetNumDevs", reinterpret_cast<void*>(&GetNumDevs));
    Route("mixerGetDevCapsA", reinterpret_cast<void*>(&GetDevCaps));
    Route("mixerOpen", reinterpret_cast<void*>(&Open));
    Route("mixerClose", reinterpret_cast<void*>(&Close));
    Route("mixerGetLineInfoA", reinterpret_cast<void*>(&GetLineInfo));
    Route("mixerGetLineControlsA", reinterpret_cast<void*>(&GetLineControls));
    Route("mixerGetControlDetailsA", reinterpret_cast<void*>(&GetControlDetails));
    Route("mixerSetControlDetails", reinterpret_cast<void*>(&SetControlDetails));
  }
  ~FakeWaveMixer() {
    for (w32sim::EntrySlotBase* slot : m_slots) slot->Restore();
  }
  FakeWaveMixer(const FakeWaveMixer&) = delete;
  FakeWaveMixer& operator=(const FakeWaveMixer&) = delete;

  static FakeModel& Model() {
    static FakeModel model;
    return model;
  }
  static FakeControl* FindControl(DWORD id) {
    for (FakeDestination& d : Model().destinations) {
      for (FakeControl& c : d.line.controls) {
        if (c.id == id) return &c;
      }
      for (FakeLine& s : d.sources) {
        for (FakeControl& c : s.controls) {
          if (c.id == id) return &c;
        }
      }
    }
    return nullptr;
  }
  // The control of `type` (or named `name`) of the line with that id.
  static FakeControl* Control(DWORD lineId, DWORD type, const char* name = nullptr) {
    FakeLine* line = Line(lineId);
    if (line == nullptr) return nullptr;
    for (FakeControl& c : line->controls) {
      if (name != nullptr ? c.name == name : c.type == type) return &c;
    }
    return nullptr;
  }
  static FakeLine* Line(DWORD lineId) {
    for (FakeDestination& d : Model().destinations) {
      if (d.line.id == lineId) return &d.line;
      for (FakeLine& s : d.sources) {
        if (s.id == lineId) return &s;
      }
    }
    return nullptr;
  }

 private:
  static constexpr uintptr_t kHandleBase = 0x7A000;

  void Route(const char* name, void* target) {
    w32sim::EntrySlotBase* slot = w32sim::FindEntry("winmm.dll", name);
    if (slot == nullptr) return;
    slot->Swap(target);
    m_slots.push_back(slot);
  }
  static void Number() {
    DWORD controlId = 0;
    auto& destinations = Model().destinations;
    for (size_t d = 0; d < destinations.size(); ++d) {
      destinations[d].line.id = 0xFFFF0000u | static_cast<DWORD>(d);
      for (FakeControl& c : destinations[d].line.controls) {
        c.id = controlId++;
        // A destination's multiplexer has one item per source.
        if (c.type == MIXERCONTROL_CONTROLTYPE_MUX) {
          c.items = static_cast<DWORD>(destinations[d].sources.size());
          c.values.assign(c.items, 0);
          if (!c.values.empty()) c.values[0] = 1;
        }
      }
      for (size_t s = 0; s < destinations[d].sources.size(); ++s) {
        destinations[d].sources[s].id = (static_cast<DWORD>(d) << 16) | static_cast<DWORD>(s);
        for (FakeControl& c : destinations[d].sources[s].controls) c.id = controlId++;
      }
    }
  }
  static FakeDestination* DestinationOfControl(DWORD id) {
    for (FakeDestination& d : Model().destinations) {
      for (FakeControl& c : d.line.controls) {
        if (c.id == id) return &d;
      }
    }
    return nullptr;
  }
  static void Fill(const FakeLine& line, DWORD destination, DWORD source, DWORD connections, LPMIXERLINEA out) {
    const DWORD size = out->cbStruct;
    std::memset(out, 0, sizeof *out);
    out->cbStruct = size;
    out->dwDestination = destination;
    out->dwSource = source;
    out->dwLineID = line.id;
    out->dwComponentType = line.type;
    out->cChannels = line.channels;
    out->cConnections = connections;
    out->cControls = static_cast<DWORD>(line.controls.size());
    std::snprintf(out->szShortName, sizeof out->szShortName, "%s", line.name.c_str());
    std::snprintf(out->szName, sizeof out->szName, "%s", line.name.c_str());
  }
  static void FillControl(const FakeControl& c, LPMIXERCONTROLA out) {
    std::memset(out, 0, sizeof *out);
    out->cbStruct = sizeof *out;
    out->dwControlID = c.id;
    out->dwControlType = c.type;
    out->cMultipleItems = c.items;
    if (c.type == MIXERCONTROL_CONTROLTYPE_MUX) {
      out->fdwControl = MIXERCONTROL_CONTROLF_UNIFORM | MIXERCONTROL_CONTROLF_MULTIPLE;
    }
    std::snprintf(out->szShortName, sizeof out->szShortName, "%s", c.name.c_str());
    std::snprintf(out->szName, sizeof out->szName, "%s", c.name.c_str());
  }
  static bool Known(HMIXEROBJ object) {
    const auto value = reinterpret_cast<uintptr_t>(object);
    return value >= kHandleBase && value < kHandleBase + Model().products.size();
  }

  static UINT WINAPI GetNumDevs() { return static_cast<UINT>(Model().products.size()); }
  static MMRESULT WINAPI GetDevCaps(UINT_PTR id, LPMIXERCAPSA caps, UINT size) {
    if (caps == nullptr || size < sizeof *caps) return MMSYSERR_INVALPARAM;
    if (id >= kHandleBase) id -= kHandleBase;
    if (id >= Model().products.size()) return MMSYSERR_BADDEVICEID;
    std::memset(caps, 0, sizeof *caps);
    // Windows cuts product names to 31 characters.
    std::snprintf(caps->szPname, sizeof caps->szPname, "%s", Model().products[id].c_str());
    caps->cDestinations = static_cast<DWORD>(Model().destinations.size());
    return MMSYSERR_NOERROR;
  }
  static MMRESULT WINAPI Open(LPHMIXER handle, UINT id, DWORD_PTR callback, DWORD_PTR, DWORD flags) {
    if (handle == nullptr) return MMSYSERR_INVALPARAM;
    if (id >= Model().products.size()) return MMSYSERR_BADDEVICEID;
    Model().openedId = static_cast<int>(id);
    Model().openedCallback = callback;
    Model().openedFlags = flags;
    ++Model().opens;
    *handle = reinterpret_cast<HMIXER>(kHandleBase + id);
    return MMSYSERR_NOERROR;
  }
  static MMRESULT WINAPI Close(HMIXER handle) {
    if (!Known(reinterpret_cast<HMIXEROBJ>(handle))) return MMSYSERR_INVALHANDLE;
    ++Model().closes;
    return MMSYSERR_NOERROR;
  }
  static MMRESULT WINAPI GetLineInfo(HMIXEROBJ object, LPMIXERLINEA line, DWORD flags) {
    if (!Known(object)) return MMSYSERR_INVALHANDLE;
    if (line == nullptr || line->cbStruct < sizeof *line) return MMSYSERR_INVALPARAM;
    auto& destinations = Model().destinations;
    const DWORD query = flags & MIXER_GETLINEINFOF_QUERYMASK;
    if (line->dwDestination >= destinations.size()) return MIXERR_INVALLINE;
    FakeDestination& d = destinations[line->dwDestination];
    if (query == MIXER_GETLINEINFOF_DESTINATION) {
      Fill(d.line, line->dwDestination, 0, static_cast<DWORD>(d.sources.size()), line);
      return MMSYSERR_NOERROR;
    }
    if (query == MIXER_GETLINEINFOF_SOURCE) {
      if (line->dwSource >= d.sources.size()) return MIXERR_INVALLINE;
      Fill(d.sources[line->dwSource], line->dwDestination, line->dwSource, 0, line);
      return MMSYSERR_NOERROR;
    }
    return MMSYSERR_INVALFLAG;
  }
  static MMRESULT WINAPI GetLineControls(HMIXEROBJ object, LPMIXERLINECONTROLSA request, DWORD flags) {
    if (!Known(object)) return MMSYSERR_INVALHANDLE;
    if (request == nullptr || request->pamxctrl == nullptr || request->cbmxctrl < sizeof(MIXERCONTROLA)) {
      return MMSYSERR_INVALPARAM;
    }
    FakeLine* line = Line(request->dwLineID);
    if (line == nullptr) return MIXERR_INVALLINE;
    const DWORD query = flags & MIXER_GETLINECONTROLSF_QUERYMASK;
    if (query == MIXER_GETLINECONTROLSF_ONEBYTYPE) {
      for (const FakeControl& c : line->controls) {
        if (c.type == request->dwControlType) {
          FillControl(c, request->pamxctrl);
          return MMSYSERR_NOERROR;
        }
      }
      return MIXERR_INVALCONTROL;
    }
    if (query == MIXER_GETLINECONTROLSF_ALL) {
      if (request->cControls != line->controls.size() || line->controls.empty()) return MMSYSERR_INVALPARAM;
      for (size_t i = 0; i < line->controls.size(); ++i) {
        FillControl(line->controls[i], reinterpret_cast<LPMIXERCONTROLA>(reinterpret_cast<BYTE*>(request->pamxctrl) +
                                                                         i * request->cbmxctrl));
      }
      return MMSYSERR_NOERROR;
    }
    return MMSYSERR_INVALFLAG;
  }
  // The caller's word for its buffer must match the control, as winmm wants it.
  static MMRESULT Check(HMIXEROBJ object, LPMIXERCONTROLDETAILS details, FakeControl** control) {
    if (!Known(object)) return MMSYSERR_INVALHANDLE;
    if (details == nullptr || details->paDetails == nullptr || details->cChannels == 0) return MMSYSERR_INVALPARAM;
    *control = FindControl(details->dwControlID);
    if (*control == nullptr) return MIXERR_INVALCONTROL;
    if (details->cMultipleItems != (*control)->items) return MMSYSERR_INVALPARAM;
    if ((*control)->type == MIXERCONTROL_CONTROLTYPE_MUX && details->cChannels != 1) return MMSYSERR_INVALPARAM;
    return MMSYSERR_NOERROR;
  }
  static MMRESULT WINAPI GetControlDetails(HMIXEROBJ object, LPMIXERCONTROLDETAILS details, DWORD flags) {
    FakeControl* control = nullptr;
    if (MMRESULT r = Check(object, details, &control); r != MMSYSERR_NOERROR) return r;
    const size_t count = static_cast<size_t>(details->cChannels) * std::max<DWORD>(control->items, 1);
    auto* bytes = static_cast<BYTE*>(details->paDetails);
    if ((flags & MIXER_GETCONTROLDETAILSF_QUERYMASK) == MIXER_GETCONTROLDETAILSF_LISTTEXT) {
      FakeDestination* d = DestinationOfControl(control->id);
      if (d == nullptr || d->sources.empty() || details->cbDetails < sizeof(MIXERCONTROLDETAILS_LISTTEXTA)) {
        return MMSYSERR_INVALPARAM;
      }
      for (size_t i = 0; i < count; ++i) {
        MIXERCONTROLDETAILS_LISTTEXTA text = {};
        const FakeLine& source = d->sources[i % d->sources.size()];
        text.dwParam1 = source.id;
        text.dwParam2 = source.type;
        std::snprintf(text.szName, sizeof text.szName, "%s", source.name.c_str());
        std::memcpy(bytes + i * details->cbDetails, &text, sizeof text);
      }
      return MMSYSERR_NOERROR;
    }
    if (details->cbDetails < sizeof(DWORD)) return MMSYSERR_INVALPARAM;
    for (size_t i = 0; i < count; ++i) {
      const DWORD value = control->values.empty() ? 0 : control->values[std::min(i, control->values.size() - 1)];
      std::memcpy(bytes + i * details->cbDetails, &value, sizeof value);
    }
    return MMSYSERR_NOERROR;
  }
  static MMRESULT WINAPI SetControlDetails(HMIXEROBJ object, LPMIXERCONTROLDETAILS details, DWORD) {
    FakeControl* control = nullptr;
    if (MMRESULT r = Check(object, details, &control); r != MMSYSERR_NOERROR) return r;
    if (details->cbDetails < sizeof(DWORD)) return MMSYSERR_INVALPARAM;
    const size_t count = static_cast<size_t>(details->cChannels) * std::max<DWORD>(control->items, 1);
    control->values.assign(count, 0);
    for (size_t i = 0; i < count; ++i) {
      std::memcpy(&control->values[i], static_cast<const BYTE*>(details->paDetails) + i * details->cbDetails,
                  sizeof(DWORD));
    }
    return MMSYSERR_NOERROR;
  }

  std::vector<w32sim::EntrySlotBase*> m_slots;
};

}  // namespace mixertest
