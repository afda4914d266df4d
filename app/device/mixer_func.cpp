#include "app/device/mixer_func.h"

#include <mmsystem.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include "app/shell/common/kv_log.h"

namespace {

std::string Lower(const std::string& text) {
  std::string out = text;
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool ContainsNoCase(const std::string& text, const char* word) {
  return Lower(text).find(Lower(word)) != std::string::npos;
}

}  // namespace

BOOL CMixerFunc::EqualsNoCase(const char* a, const char* b) {
  if (a == nullptr || b == nullptr) return FALSE;
  return Lower(a) == Lower(b);
}

std::string CMixerFunc::getLineNameByType(DWORD lineId, DWORD componentType, const char* systemName, BOOL bPlayback) {
  const std::string system = systemName != nullptr ? systemName : "";
  std::string name;
  switch (componentType) {
    case MIXERLINE_COMPONENTTYPE_SRC_UNDEFINED:
      if (bPlayback) {
        name = system;
      } else {
        name = EqualsNoCase(system.c_str(), "Spdif in") ? "SPDIF In" : system.substr(0, 5);
      }
      break;
    case MIXERLINE_COMPONENTTYPE_SRC_DIGITAL:
      name = bPlayback ? "-" : "SPDIF In";
      break;
    case MIXERLINE_COMPONENTTYPE_SRC_LINE:
      name = "Line In";
      break;
    case MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE:
      name = !bPlayback && system.find("Front Mic") != std::string::npos ? "Front Mic" : "MIC";
      break;
    case MIXERLINE_COMPONENTTYPE_SRC_SYNTHESIZER:
      name = bPlayback ? "SW" : "SW in";
      break;
    case MIXERLINE_COMPONENTTYPE_SRC_COMPACTDISC:
      name = bPlayback ? "CD" : "CD In";
      break;
    case MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT:
      name = "Wave";
      break;
    case MIXERLINE_COMPONENTTYPE_SRC_ANALOG:
      if (bPlayback) {
        name = "-";
      } else {
        name = system.find("Stereo") != std::string::npos ? "Mix" : system.substr(0, 12);
      }
      break;
    default:
      break;
  }
  KvLogLine("getLineNameByType: %s line(%u) type(0x%x) sys(%s) -> (%s)\n", bPlayback ? "Playback" : "Record", lineId,
            componentType, system.c_str(), name.c_str());
  return name;
}

BOOL CMixerFunc::IsLineShown(DWORD componentType, const char* systemName) {
  if (componentType != MIXERLINE_COMPONENTTYPE_SRC_ANALOG) return TRUE;
  const std::string name = systemName != nullptr ? systemName : "";
  for (const char* prefix : {"Aux", "Stereo", "ALT", "Front Mic"}) {
    const size_t n = std::min(std::strlen(prefix), name.size());
    if (EqualsNoCase(name.substr(0, n).c_str(), std::string(prefix, n).c_str())) return TRUE;
  }
  KvLogLine("MIXERLINE_COMPONENTTYPE_SRC_ANALOG  line %s ignored, because is not \"Aux\" or \"Stereo Mix\". \n",
            name.c_str());
  return FALSE;
}

BOOL CMixerFunc::GetEndpointInputName(void* /*endpoint*/, int formFactor, const char* systemName, std::string* name) {
  if (name == nullptr) return FALSE;
  const std::string system = systemName != nullptr ? systemName : "";
  auto byWord = [&](const char* found) {
    KvLogLine("ATAPI device, read from sys(%s), convert to (%s) \n", system.c_str(), found);
    *name = found;
    return TRUE;
  };
  switch (formFactor) {
    case 1:
      *name = "Speakers";
      return TRUE;
    case 2:
      return ContainsNoCase(system, "cd") ? byWord("CD In") : byWord("Line In");
    case 3:
      *name = "HP";
      return TRUE;
    case 4:
      *name = system.find("Front") != std::string::npos ? "Front Mic" : "MIC";
      return TRUE;
    case 5:
      *name = "Headset";
      return TRUE;
    case 6:
      *name = "Handset";
      return TRUE;
    case 7:
      *name = "Digital";
      return TRUE;
    case 8:
      *name = "SPDIF In";
      return TRUE;
    case 9:
      *name = "HDMI";
      return TRUE;
    case 10: {
      static const char* const kWords[][2] = {{"ALT", "ALT"}, {"Stereo", "Mix"}, {"Aux", "Aux"}, {"CD", "CD In"}};
      for (const auto& word : kWords) {
        if (ContainsNoCase(system, word[0])) return byWord(word[1]);
      }
      return FALSE;
    }
    default:
      return FALSE;
  }
}
