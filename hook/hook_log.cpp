// HookLog and the id names.
#include "hook/hook_log.h"

#include <dsound.h>
#include <mmdeviceapi.h>
#include <audioclient.h>
#include <objbase.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "hook/hook_settings.h"

void HookLogFileName(char* name, size_t size) {
  std::snprintf(name, size, "%s\\HookLog_%s.txt", HookSettings.LogFilePrefix, HookSettings.ModuleName);
}

void HookLog(const char* format, ...) {
  if (HookSettings.LogAPITable[0] == '\0' || !HookSettings.LogToFile) return;
  char tag[6] = {};
  std::strncpy(tag, format, 5);
  if (std::strlen(tag) < 5 || std::strstr(HookSettings.LogAPITable, tag) == nullptr) return;
  char line[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof(line), format, args);  // cut at 255 characters
  va_end(args);
  char file[600];
  HookLogFileName(file, sizeof(file));
  HANDLE out = CreateFileA(file, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  if (out == INVALID_HANDLE_VALUE) return;
  SetFilePointer(out, 0, nullptr, FILE_END);
  DWORD written = 0;
  WriteFile(out, line, static_cast<DWORD>(std::strlen(line)), &written, nullptr);
  CloseHandle(out);
}

namespace {

struct KnownId {
  const GUID* id;
  const char* name;
};

// The ids the library meets; the EAX and voice-manager sets join with the
// property-set wrappers that use them.
const KnownId kKnownIds[] = {
    {&IID_IUnknown, "IID_IUnknown"},
    {&IID_IDirectSound, "IID_IDirectSound"},
    {&IID_IDirectSound8, "IID_IDirectSound8"},
    {&IID_IDirectSoundBuffer, "IID_IDirectSoundBuffer"},
    {&IID_IDirectSoundBuffer8, "IID_IDirectSoundBuffer8"},
    {&IID_IDirectSound3DBuffer, "IID_IDirectSound3DBuffer"},
    {&IID_IDirectSound3DListener, "IID_IDirectSound3DListener"},
    {&IID_IDirectSoundCapture, "IID_IDirectSoundCapture"},
    {&IID_IDirectSoundCaptureBuffer, "IID_IDirectSoundCaptureBuffer"},
    {&IID_IDirectSoundCaptureBuffer8, "IID_IDirectSoundCaptureBuffer8"},
    {&IID_IDirectSoundFullDuplex, "IID_IDirectSoundFullDuplex"},
    {&IID_IDirectSoundNotify, "IID_IDirectSoundNotify"},
    {&IID_IKsPropertySet, "IID_IKsPropertySet"},
    {&IID_IMMDeviceEnumerator, "IID_IMMDeviceEnumerator"},
    {&IID_IAudioClient, "IID_IAudioClient"},
    {&DSDEVID_DefaultPlayback, "DSDEVID_DefaultPlayback"},
    {&DSDEVID_DefaultCapture, "DSDEVID_DefaultCapture"},
    {&DSDEVID_DefaultVoicePlayback, "DSDEVID_DefaultVoicePlayback"},
    {&DSDEVID_DefaultVoiceCapture, "DSDEVID_DefaultVoiceCapture"},
    {&CLSID_DirectSoundPrivate, "CLSID_DirectSoundPrivate"},
    {&DSPROPSETID_DirectSoundDevice, "DSPROPSETID_DirectSoundDevice"},
};

}  // namespace

const char* GuidName(const GUID* guid, char* text, size_t size) {
  if (guid == nullptr) return "NULL";
  if (*guid == GUID_NULL) return "GUID_NULL";
  for (const KnownId& known : kKnownIds) {
    if (*known.id == *guid) return known.name;
  }
  std::snprintf(text, size, "{%.8X-%.4X-%.4X-%.2X%.2X-%.2X%.2X%.2X%.2X%.2X%.2X}",
                static_cast<unsigned>(guid->Data1), guid->Data2, guid->Data3, guid->Data4[0], guid->Data4[1],
                guid->Data4[2], guid->Data4[3], guid->Data4[4], guid->Data4[5], guid->Data4[6], guid->Data4[7]);
  return text;
}
