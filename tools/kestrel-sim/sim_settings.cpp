// The main job's engine settings as private property requests on function A's
// topology filter, through the KS client as a user-mode program sends them.
#include "tools/kestrel-sim/sim_settings.h"

#include <pcsim/ks_client.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <functional>

#include "driver/core/core_interfaces.h"
#include "driver/core/private_property_set.h"
#include "driver/core/wave_miniport.h"
#include "driver/core/wave_miniport_settings.h"

namespace kestrel::sim {
namespace {

// One --set name. It holds the value text shown by --help, the range a typed number must fall in,
// whether the words on and off are taken, the call that sends the value to the topology filter,
// and any other named values with their numbers.
struct SettingRow {
  std::string name;
  std::string values;  // for --help
  double minimum, maximum;
  bool onOff;
  std::function<NTSTATUS(pcsim::KsHandle&, double)> send;
  std::vector<std::pair<std::string, double>> words = {};  // named values
};

// Sends the words as one SET of the item in the private property set; the vector is the whole
// record, so its length decides the size sent.
NTSTATUS SetWords(pcsim::KsHandle& filter, ULONG id, std::vector<ULONG> words) {
  return filter.Property(KSPROPSETID_DevCtrl, id, KSPROPERTY_TYPE_SET, words.data(),
                         static_cast<ULONG>(words.size() * sizeof(ULONG)));
}
// Decibels as a signed 16.16 fixed-point word. 3 dB gives 196608; -1.5 dB gives -98304, carried in
// the ULONG as its two's-complement bit pattern.
ULONG Db16(double db) { return static_cast<ULONG>(static_cast<LONG>(std::lround(db * 65536.0))); }

// Changes some bytes of a record the driver answers, and sends it back.
NTSTATUS Modify(pcsim::KsHandle& filter, ULONG id, ULONG size, const std::function<void(UCHAR*)>& change) {
  // Reads the driver's record first, so the bytes the change leaves alone go back as the driver
  // gave them. A failed read returns its status before anything is sent.
  std::vector<UCHAR> record(size);
  NTSTATUS status = filter.Property(KSPROPSETID_DevCtrl, id, KSPROPERTY_TYPE_GET, record.data(), size);
  if (!NT_SUCCESS(status)) return status;
  change(record.data());
  return filter.Property(KSPROPSETID_DevCtrl, id, KSPROPERTY_TYPE_SET, record.data(), size);
}

const std::vector<SettingRow>& Rows() {
  // A lambda that runs on the first call builds the table; its loop over EQ_BANDS adds one row per
  // band.
  static const std::vector<SettingRow> rows = [] {
    std::vector<SettingRow> r;
    r.push_back({"eq", "on|off", 0, 1, true, [](pcsim::KsHandle& f, double v) {
                   // The first word selects the equalizer item: EQ_ENABLE_BAND for the switch, or
                   // a band number for a gain. The second word is the value.
                   return SetWords(f, KSPROPERTY_DEVCTRL_EQUALIZER, {EQ_ENABLE_BAND, static_cast<ULONG>(v)});
                 }});
    for (ULONG band = 0; band < EQ_BANDS; ++band) {
      r.push_back({"eq.band" + std::to_string(band), "DB (-12..12), every channel; switches the equalizer on", -12, 12,
                   false, [band](pcsim::KsHandle& f, double v) {
                     NTSTATUS s = SetWords(f, KSPROPERTY_DEVCTRL_EQUALIZER, {band, Db16(v)});
                     // A band gain also switches the equalizer on, but only after the gain was
                     // taken; a refused gain returns its own status.
                     return NT_SUCCESS(s) ? SetWords(f, KSPROPERTY_DEVCTRL_EQUALIZER, {EQ_ENABLE_BAND, 1}) : s;
                   }});
    }
    r.push_back({"speakers", "CODE (1 headphones, 4 stereo, 3 quad, 6 5.1, 7 7.1, 19/20 other 5.1)", 1, 20, false,
                 [](pcsim::KsHandle& f, double v) {
                   // The code fills bytes 4..7 of the 12-byte record. Any number from 1 to 20
                   // passes Parse, and the cast drops fractions, so 4.7 sends 4.
                   return Modify(f, KSPROPERTY_DEVCTRL_SPEAKER_CONFIG, 12, [v](UCHAR* rec) {
                     const ULONG code = static_cast<ULONG>(v);
                     std::memcpy(rec + 4, &code, 4);
                   });
                 }});
    // The preset fills the first word of the 8-byte record and reverb.room the second, so either
    // can change without touching the other.
    r.push_back({"reverb", "PRESET (0..27) or off", 0, 28, false, [](pcsim::KsHandle& f, double v) {
                   return Modify(f, KSPROPERTY_DEVCTRL_ROOM_REVERB, 8, [v](UCHAR* rec) {
                     const ULONG preset = static_cast<ULONG>(v);
                     std::memcpy(rec, &preset, 4);
                   });
                 }});
    r.push_back({"reverb.room", "0 small, 1 medium, 2 large", 0, 2, false, [](pcsim::KsHandle& f, double v) {
                   return Modify(f, KSPROPERTY_DEVCTRL_ROOM_REVERB, 8, [v](UCHAR* rec) {
                     const ULONG room = static_cast<ULONG>(v);
                     std::memcpy(rec + 4, &room, 4);
                   });
                 }});
    r.push_back({"headphone-virtualizer", "on|off", 0, 1, true, [](pcsim::KsHandle& f, double v) {
                   // A device without the first item answers STATUS_NOT_SUPPORTED, and the same
                   // switch byte is then tried on the _EX item. Any other failure is returned as
                   // it is.
                   NTSTATUS s = Modify(f, KSPROPERTY_DEVCTRL_HEADPHONE_VIRTUALIZER, 8,
                                       [v](UCHAR* rec) { rec[0] = static_cast<UCHAR>(v); });
                   if (s == STATUS_NOT_SUPPORTED) {
                     s = Modify(f, KSPROPERTY_DEVCTRL_HEADPHONE_VIRTUALIZER_EX, 8,
                                [v](UCHAR* rec) { rec[0] = static_cast<UCHAR>(v); });
                   }
                   return s;
                 }});
    r.push_back({"speaker-virtualizer", "on|off", 0, 1, true, [](pcsim::KsHandle& f, double v) {
                   // The same fallback to the _EX item as the headphone virtualizer.
                   NTSTATUS s = Modify(f, KSPROPERTY_DEVCTRL_VIRTUAL_SPEAKER, 8,
                                       [v](UCHAR* rec) { rec[0] = static_cast<UCHAR>(v); });
                   if (s == STATUS_NOT_SUPPORTED) {
                     s = Modify(f, KSPROPERTY_DEVCTRL_VIRTUAL_SPEAKER_EX, 8,
                                [v](UCHAR* rec) { rec[0] = static_cast<UCHAR>(v); });
                   }
                   return s;
                 }});
    r.push_back({"upmix", "on|off (stereo to every speaker)", 0, 1, true, [](pcsim::KsHandle& f, double v) {
                   // The upmix switch is byte 1 of the 6-byte channel-options record;
                   // ActiveFeatures reads the same byte back.
                   return Modify(f, KSPROPERTY_DEVCTRL_CHANNEL_OPTIONS, 6,
                                 [v](UCHAR* rec) { rec[1] = static_cast<UCHAR>(v); });
                 }});
    r.push_back({"neo-upmix", "on|off (filter-bank upmix to 5.1 and 7.1 speakers)", 0, 1, true,
                 [](pcsim::KsHandle& f, double v) {
                   // The neo-upmix switch is the first word of the 16-byte record.
                   return Modify(f, KSPROPERTY_DEVCTRL_NEO_PARAMS, 16, [v](UCHAR* rec) {
                     const ULONG on = static_cast<ULONG>(v);
                     std::memcpy(rec, &on, 4);
                   });
                 }});
    r.push_back({"limiter", "on|off (the smart-volume limiter, on devices that offer it)", 0, 1, true,
                 [](pcsim::KsHandle& f, double v) {
                   // The object refuses the mode it already holds: that is no failure here.
                   ULONG held = 0;
                   // When the held mode already matches, returns success without sending, so
                   // limiter=off on a device already off does not fail. A failed read falls
                   // through to the SET, whose status is returned.
                   NTSTATUS s = f.Property(KSPROPSETID_DevCtrl, KSPROPERTY_DEVCTRL_SMART_VOLUME, KSPROPERTY_TYPE_GET,
                                           &held, sizeof(held));
                   if (NT_SUCCESS(s) && held == static_cast<ULONG>(v)) return STATUS_SUCCESS;
                   return SetWords(f, KSPROPERTY_DEVCTRL_SMART_VOLUME, {static_cast<ULONG>(v)});
                 }});
    r.push_back({"bass-management", "on|off", 0, 1, true, [](pcsim::KsHandle& f, double v) {
                   // Both bass rows modify this 20-byte record. The switch is word 0 and the
                   // corner frequency is word 2 (bytes 8..11), so setting the corner leaves the
                   // switch as the driver holds it.
                   return Modify(f, KSPROPERTY_DEVCTRL_BASS_MANAGEMENT, 20, [v](UCHAR* rec) {
                     const ULONG on = static_cast<ULONG>(v);
                     std::memcpy(rec, &on, 4);
                   });
                 }});
    r.push_back({"bass-corner", "HZ (40..250)", 40, 250, false, [](pcsim::KsHandle& f, double v) {
                   return Modify(f, KSPROPERTY_DEVCTRL_BASS_MANAGEMENT, 20, [v](UCHAR* rec) {
                     const ULONG hz = static_cast<ULONG>(v);
                     std::memcpy(rec + 8, &hz, 4);
                   });
                 }});
    r.push_back({"key-shift", "LEVEL (-12..12 semitones; 0 off)", -12, 12, false, [](pcsim::KsHandle& f, double v) {
                   // Key shift runs inside the karaoke group: both switches follow the level.
                   const LONG level = static_cast<LONG>(v);
                   const ULONG on = level != 0 ? 1u : 0u;
                   // The level goes in under selector 2, then selectors 1 and 0 get the derived
                   // switch, each step only after the previous one succeeded. key-shift=-3 sends
                   // {2, -3}, {1, 1}, {0, 1}; key-shift=0 sends {2, 0}, {1, 0}, {0, 0}.
                   NTSTATUS s = SetWords(f, KSPROPERTY_DEVCTRL_KARAOKE, {2, static_cast<ULONG>(level)});
                   if (NT_SUCCESS(s)) s = SetWords(f, KSPROPERTY_DEVCTRL_KARAOKE, {1, on});
                   return NT_SUCCESS(s) ? SetWords(f, KSPROPERTY_DEVCTRL_KARAOKE, {0, on}) : s;
                 }});
    // Sends two words, the rate and 0. Parse only keeps the rate within 44100..192000; the
    // driver's answer decides whether the device runs it.
    r.push_back({"output-rate", "HZ (a rate the device runs: the engine's output and the device follow it)", 44100,
                 192000, false, [](pcsim::KsHandle& f, double v) {
                   return SetWords(f, KSPROPERTY_DEVCTRL_OUTPUT_FORMAT, {static_cast<ULONG>(v), 0});
                 }});
    // Minimum and maximum are both 0, so 0 is the only number Parse accepts. The named words map
    // off, pcm, ac3 and dts to their modes, and the mode goes into byte 0 of the 12-byte record.
    r.push_back({"digital", "off|pcm|ac3|dts (the S/PDIF output: PCM, or the mix as AC-3 or DTS-format bursts)", 0, 0,
                 false,
                 [](pcsim::KsHandle& f, double v) {
                   return Modify(f, KSPROPERTY_DEVCTRL_DIGITAL_OUTPUT, 12,
                                 [v](UCHAR* rec) { rec[0] = static_cast<UCHAR>(v); });
                 },
                 {{"off", 0}, {"pcm", DIGITAL_MODE_PCM_48000}, {"ac3", DIGITAL_MODE_AC3}, {"dts", DIGITAL_MODE_DTS}}});
    return r;
  }();
  return rows;
}

// Finds the row for NAME=VALUE and turns the value into a number. It tries on/off first, then the
// row's named words, then reverb's off, and last a plain number within the row's range.
const SettingRow* Parse(const std::string& text, double* value, std::string* error) {
  // Splits at the first '='. An empty name or value gets through this step and then fails as an
  // unknown name or a bad number.
  const size_t eq = text.find('=');
  if (eq == std::string::npos) {
    *error = "--set takes NAME=VALUE, not \"" + text + "\"";
    return nullptr;
  }
  const std::string name = text.substr(0, eq), word = text.substr(eq + 1);
  for (const SettingRow& row : Rows()) {
    if (row.name != name) continue;
    // Words are matched exactly: "On" is not on, so it falls through to the number parse, which
    // refuses it.
    if (row.onOff && (word == "on" || word == "off")) {
      *value = word == "on" ? 1 : 0;
      return &row;
    }
    for (const auto& [named, v] : row.words) {
      if (word == named) {
        *value = v;
        return &row;
      }
    }
    // reverb is not an on/off row, so its off needs this case; from_chars could not read the word.
    if (row.name == "reverb" && word == "off") {
      *value = REVERB_PRESET_OFF;
      return &row;
    }
    // from_chars for double also reads forms such as 1e1 and inf, so the whole-text, finite and
    // range checks decide. eq.band3=1e1 gives 10 and passes; 20 fails the -12..12 range.
    auto [ptr, ec] = std::from_chars(word.data(), word.data() + word.size(), *value);
    if (ec != std::errc() || ptr != word.data() + word.size() || !std::isfinite(*value) || *value < row.minimum ||
        *value > row.maximum) {
      *error = "--set " + name + " takes " + row.values;
      return nullptr;
    }
    return &row;
  }
  *error = "unknown setting \"" + name + "\" (--help lists them)";
  // Reached only when no row has the name; a known name with a bad value returns inside the loop.
  return nullptr;
}

}  // namespace

// One line per row for the usage text, with the equalizer band rows folded into a single line.
std::string SettingsUsage() {
  std::string text;
  for (const SettingRow& row : Rows()) {
    // Skips every eq.band row but the first, whose line stands for all of them.
    if (row.name.rfind("eq.band", 0) == 0 && row.name != "eq.band0") continue;
    const std::string name = row.name == "eq.band0" ? "eq.band0..eq.band9" : row.name;
    text += "                      " + name + "=" + row.values + "\n";
  }
  return text;
}

// Opens its own handle on the topology filter. A filter that cannot be opened, or a failed read,
// counts as no bursts.
bool CarriesDigitalBursts(SimMachine& machine) {
  NTSTATUS status = STATUS_UNSUCCESSFUL;
  auto filter = pcsim::KsHandle::OpenFilterOnDevice(machine.AdapterDevice(), u"AA_Topology", &status);
  UCHAR record[12] = {};
  if (!filter || !NT_SUCCESS(filter->Property(KSPROPSETID_DevCtrl, KSPROPERTY_DEVCTRL_DIGITAL_OUTPUT,
                                              KSPROPERTY_TYPE_GET, record, sizeof(record)))) {
    return false;
  }
  const UCHAR mode = record[0], unavailable = record[1];
  // True only for AC-3 or DTS. The second byte is tested as a bit mask against the mode value, so
  // the mode counts only while its bits are clear there.
  return (mode == DIGITAL_MODE_AC3 || mode == DIGITAL_MODE_DTS) && !(unavailable & mode);
}

namespace {

NTSTATUS GetRecord(pcsim::KsHandle& filter, ULONG id, void* record, ULONG size) {
  return filter.Property(KSPROPSETID_DevCtrl, id, KSPROPERTY_TYPE_GET, record, size);
}

// The first word of an item that answers only after a primed query (the
// selector with bit 31 sent first).
bool QueriedWord(pcsim::KsHandle& filter, ULONG id, ULONG selector, ULONG* value) {
  // Primes the item with bit 31 of the selector set, then reads with the plain selector; the
  // answer is taken from record[1], after the selector in record[0].
  ULONG record[2] = {selector | 0x80000000u, 0};
  if (!NT_SUCCESS(filter.Property(KSPROPSETID_DevCtrl, id, KSPROPERTY_TYPE_SET, record, sizeof(record)))) return false;
  record[0] = selector;
  if (!NT_SUCCESS(GetRecord(filter, id, record, sizeof(record)))) return false;
  *value = record[1];
  return true;
}

// A switch byte at the start of a record, trying the second id where the first is not offered.
bool SwitchByte(pcsim::KsHandle& filter, ULONG id, ULONG otherId, ULONG size) {
  // The record starts zeroed, so any failure reads as off. Only STATUS_NOT_SUPPORTED on the first
  // id makes it try the second.
  std::vector<UCHAR> record(size);
  NTSTATUS status = GetRecord(filter, id, record.data(), size);
  if (status == STATUS_NOT_SUPPORTED) status = GetRecord(filter, otherId, record.data(), size);
  return NT_SUCCESS(status) && record[0] != 0;
}

// Names for the room word of the reverb record, the values reverb.room sends.
const char* RoomName(ULONG room) {
  switch (room) {
    case 0: return "small room";
    case 1: return "medium room";
    case 2: return "large room";
    default: return "another room size";
  }
}

}  // namespace

// Reads back each effect's state through one filter handle and lists those at work, each with the
// --set text that turns it off. An item that fails to answer is left out, not reported, and with
// no filter the list is empty.
std::vector<ActiveFeature> ActiveFeatures(SimMachine& machine) {
  std::vector<ActiveFeature> active;
  NTSTATUS status = STATUS_UNSUCCESSFUL;
  auto filter = pcsim::KsHandle::OpenFilterOnDevice(machine.AdapterDevice(), u"AA_Topology", &status);
  if (!filter) return active;
  ULONG reverb[2] = {REVERB_PRESET_OFF, 0};
  if (NT_SUCCESS(GetRecord(*filter, KSPROPERTY_DEVCTRL_ROOM_REVERB, reverb, sizeof(reverb))) &&
      reverb[0] != REVERB_PRESET_OFF) {
    active.push_back({"global reverb, preset " + std::to_string(reverb[0]) + " (" + RoomName(reverb[1]) +
                          "): every voice that is not 3D mixes at 44.1 kHz through the reverb's spatial tier and "
                          "back to the output rate",
                      "reverb=off"});
  }
  ULONG on = 0;
  if (QueriedWord(*filter, KSPROPERTY_DEVCTRL_EQUALIZER, EQ_ENABLE_BAND, &on) && on != 0) {
    active.push_back({"graphic equalizer", "eq=off"});
  }
  if (SwitchByte(*filter, KSPROPERTY_DEVCTRL_HEADPHONE_VIRTUALIZER, KSPROPERTY_DEVCTRL_HEADPHONE_VIRTUALIZER_EX, 8)) {
    active.push_back({"headphone virtualizer", "headphone-virtualizer=off"});
  }
  if (SwitchByte(*filter, KSPROPERTY_DEVCTRL_VIRTUAL_SPEAKER, KSPROPERTY_DEVCTRL_VIRTUAL_SPEAKER_EX, 8)) {
    active.push_back({"speaker virtualizer", "speaker-virtualizer=off"});
  }
  UCHAR options[6] = {};
  if (NT_SUCCESS(GetRecord(*filter, KSPROPERTY_DEVCTRL_CHANNEL_OPTIONS, options, sizeof(options))) && options[1] != 0) {
    active.push_back({"stereo upmix to every speaker", "upmix=off"});
  }
  ULONG neo[4] = {};
  if (NT_SUCCESS(GetRecord(*filter, KSPROPERTY_DEVCTRL_NEO_PARAMS, neo, sizeof(neo))) && neo[0] != 0) {
    active.push_back({"filter-bank upmix", "neo-upmix=off"});
  }
  ULONG limiter = 0;
  if (NT_SUCCESS(GetRecord(*filter, KSPROPERTY_DEVCTRL_SMART_VOLUME, &limiter, sizeof(limiter))) && limiter != 0) {
    active.push_back({"smart-volume limiter", "limiter=off"});
  }
  ULONG bass[5] = {};
  if (NT_SUCCESS(GetRecord(*filter, KSPROPERTY_DEVCTRL_BASS_MANAGEMENT, bass, sizeof(bass))) && bass[0] != 0) {
    active.push_back({"bass management", "bass-management=off"});
  }
  // Selector 2 in the first word asks for the key-shift level, the selector key-shift writes. The
  // level comes back in the second word and prints signed, so -3 shows as -3.
  ULONG karaoke[2] = {2, 0};
  if (NT_SUCCESS(GetRecord(*filter, KSPROPERTY_DEVCTRL_KARAOKE, karaoke, sizeof(karaoke))) && karaoke[1] != 0) {
    active.push_back({"key shift of " + std::to_string(static_cast<LONG>(karaoke[1])) + " semitones", "key-shift=0"});
  }
  // CarriesDigitalBursts opens a second filter handle of its own rather than using this one.
  if (CarriesDigitalBursts(machine)) active.push_back({"S/PDIF output as encoded bursts", "digital=off"});
  return active;
}

// Runs the same Parse that ApplySettings uses, so a setting that passes on the command line passes
// there too; the value is thrown away.
bool CheckSetting(const std::string& text, std::string* error) {
  double value = 0;
  return Parse(text, &value, error) != nullptr;
}

// KaraokeSupport is a start-time setting under the Settings key, so this takes effect only when
// called before the driver starts, unlike ApplySettings. Any key-shift, even key-shift=0, writes
// it, and repeats write the same value.
void PrepareSettings(SimMachine& machine, const std::vector<std::string>& settings) {
  for (const std::string& text : settings) {
    if (text.rfind("key-shift=", 0) == 0) machine.SetSetting(u"KaraokeSupport", 1);
  }
}

bool ApplySettings(SimMachine& machine, const std::vector<std::string>& settings, std::string* error) {
  // Without settings no filter is opened, so a run without --set never needs the topology filter.
  if (settings.empty()) return true;
  NTSTATUS status = STATUS_UNSUCCESSFUL;
  auto filter = pcsim::KsHandle::OpenFilterOnDevice(machine.AdapterDevice(), u"AA_Topology", &status);
  if (!filter) {
    *error = "cannot open the topology filter";
    return false;
  }
  for (const std::string& text : settings) {
    double value = 0;
    // Each text is parsed again. The first unknown or out-of-range one stops the loop, and the
    // settings before it have already been sent.
    const SettingRow* row = Parse(text, &value, error);
    if (row == nullptr) return false;
    status = row->send(*filter, value);
    if (!NT_SUCCESS(status)) {
      char code[16];
      // Printed as eight hex digits; 16 bytes hold "0x", the digits and the terminator.
      std::snprintf(code, sizeof(code), "0x%08X", static_cast<unsigned>(status));
      *error = "the driver refused " + text + " (" + code + ")";
      return false;
    }
  }
  return true;
}

}  // namespace kestrel::sim
