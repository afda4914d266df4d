// The names the system installs for the standard node types, pin
// categories and audio function names, and the look-up that prefers the
// machine's registry (where a driver's installation adds its own).
#include "media_category_names.h"

#include <ksim/registry.h>
#include <ksmedia.h>

#include <cstdio>

namespace pcsim::detail {
namespace {

struct StandardName {
  const GUID* guid;
  const char16_t* name;
};

const StandardName kStandardNames[] = {
    {&KSNODETYPE_DAC, u"DAC"},
    {&KSNODETYPE_ADC, u"ADC"},
    {&KSNODETYPE_VOLUME, u"Volume"},
    {&KSNODETYPE_MUTE, u"Mute"},
    {&KSNODETYPE_SUM, u"Sum"},
    {&KSNODETYPE_MUX, u"Mux"},
    {&KSNODETYPE_AGC, u"AGC"},
    {&KSNODETYPE_LOUDNESS, u"Loudness"},
    {&KSNODETYPE_SUPERMIX, u"SuperMix"},
    {&KSNODETYPE_SRC, u"SRC"},
    {&KSNODETYPE_3D_EFFECTS, u"3D Effects"},
    {&KSNODETYPE_SPEAKER, u"Speaker"},
    {&KSNODETYPE_MICROPHONE, u"Microphone"},
    {&KSNODETYPE_LINE_CONNECTOR, u"Line"},
    {&KSNODETYPE_PHONE_LINE, u"Phone Line"},
    {&KSNODETYPE_ANALOG_CONNECTOR, u"Analog Connector"},
    {&KSNODETYPE_SPDIF_INTERFACE, u"SPDIF Interface"},
    {&KSNODETYPE_CD_PLAYER, u"CD Player"},
    {&KSNODETYPE_TV_TUNER_AUDIO, u"TV Tuner Audio"},
    {&KSCATEGORY_AUDIO, u"Audio"},
    {&PINNAME_CAPTURE, u"Capture"},
    {&KSAUDFNAME_MASTER_VOLUME, u"Master Volume"},
    {&KSAUDFNAME_MASTER_MUTE, u"Master Mute"},
    {&KSAUDFNAME_WAVE_VOLUME, u"Wave"},
    {&KSAUDFNAME_CD_VOLUME, u"CD Audio"},
    {&KSAUDFNAME_CD_MUTE, u"CD Mute"},
    {&KSAUDFNAME_LINE_VOLUME, u"Line Volume"},
    {&KSAUDFNAME_LINE_MUTE, u"Line Mute"},
    {&KSAUDFNAME_LINE_IN_VOLUME, u"Line In"},
    {&KSAUDFNAME_LINE_IN, u"Line In"},
    {&KSAUDFNAME_MIC_VOLUME, u"Microphone"},
    {&KSAUDFNAME_MIC_MUTE, u"Microphone Mute"},
    {&KSAUDFNAME_RECORDING_SOURCE, u"Recording Source"},
    {&KSAUDFNAME_PC_SPEAKER_VOLUME, u"PC Speaker"},
    {&KSAUDFNAME_PC_SPEAKER_MUTE, u"PC Speaker Mute"},
    {&KSAUDFNAME_VOLUME_CONTROL, u"Volume Control"},
    {&KSAUDFNAME_RECORDING_CONTROL, u"Recording Control"},
    {&KSAUDFNAME_AUX_VOLUME, u"Aux"},
    {&KSAUDFNAME_AUX_MUTE, u"Aux Mute"},
    {&KSAUDFNAME_MONO_MIX, u"Mono Mix"},
};

std::u16string BracedText(const GUID& g) {
  char text[40];
  std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1, g.Data2, g.Data3,
                g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return std::u16string(text, text + 38);
}

}  // namespace

std::optional<std::u16string> MediaCategoryName(const GUID& name) {
  // Registry keys are matched without regard to case.
  if (auto stored = ksim::GetRegistryString(kMediaCategoriesKey + BracedText(name), u"Name")) {
    std::u16string text = *stored;
    return text.substr(0, text.find(u'\0'));
  }
  for (const StandardName& s : kStandardNames) {
    if (IsEqualGUID(*s.guid, name)) return std::u16string(s.name);
  }
  return std::nullopt;
}

}  // namespace pcsim::detail
