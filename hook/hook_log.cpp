// HookLog and the id names.
#include "hook/hook_log.h"

#include <dsound.h>
#include <mmdeviceapi.h>
#include <audioclient.h>
#include <audiopolicy.h>
#include <objbase.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "hook/hook_settings.h"

// Builds the path from the settings prefix and module name: with the default prefix "D:" and
// module name "game" the result is "D:\HookLog_game.txt". snprintf cuts a result longer than size
// instead of writing past the buffer.
void HookLogFileName(char* name, size_t size) {
  std::snprintf(name, size, "%s\\HookLog_%s.txt", HookSettings.LogFilePrefix, HookSettings.ModuleName);
}

void HookLog(const char* format, ...) {
  // Returns before any formatting when the API table is empty or file logging is off, so a
  // disabled log costs only these two tests.
  if (HookSettings.LogAPITable[0] == '\0' || !HookSettings.LogToFile) return;
  char tag[6] = {};
  // The first five characters of the format string are the message's tag, for example "[KSP]"; the
  // sixth byte of tag stays zero as its terminator.
  std::strncpy(tag, format, 5);
  // A format shorter than five characters gives a shorter tag and is dropped. The tag may sit
  // anywhere in LogAPITable, so a table of "[KSP][DSI]" lets both kinds of message through.
  if (std::strlen(tag) < 5 || std::strstr(HookSettings.LogAPITable, tag) == nullptr) return;
  char line[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof(line), format, args);  // cut at 255 characters
  va_end(args);
  // As a text-mode file writes it: every line feed as CR LF.
  char text[2 * sizeof(line)];
  DWORD length = 0;
  // line holds at most 255 characters; even if every one were a line feed the text would grow to
  // 510 bytes, which fits the 512-byte buffer, so the loop needs no bound check.
  for (const char* c = line; *c != '\0'; ++c) {
    if (*c == '\n') text[length++] = '\r';
    text[length++] = *c;
  }
  char file[600];
  HookLogFileName(file, sizeof(file));
  // OPEN_ALWAYS creates the file on the first message and opens it afterwards; shared read and
  // write access lets the file be open elsewhere while a message is written. If it cannot be
  // opened the message is lost without any report.
  HANDLE out = CreateFileA(file, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  if (out == INVALID_HANDLE_VALUE) return;
  // Moving to the end makes each message follow the earlier ones instead of overwriting the start
  // of the file.
  SetFilePointer(out, 0, nullptr, FILE_END);
  DWORD written = 0;
  // Only the converted bytes are written, no terminator; the result is not checked.
  WriteFile(out, text, length, &written, nullptr);
  CloseHandle(out);
}

namespace {

// Pairs an id with the name printed for it; GuidName compares the whole GUID by value.
struct KnownId {
  GUID id;
  const char* name;
};

// The 42 ids the library meets, under their published names.
const KnownId kKnownIds[] = {
    {IID_IUnknown, "IID_IUnknown"},
    {IID_IDirectSound, "IID_IDirectSound"},
    {IID_IDirectSound8, "IID_IDirectSound8"},
    {IID_IDirectSoundBuffer, "IID_IDirectSoundBuffer"},
    {IID_IDirectSoundBuffer8, "IID_IDirectSoundBuffer8"},
    {IID_IDirectSound3DBuffer, "IID_IDirectSound3DBuffer"},
    {IID_IDirectSound3DListener, "IID_IDirectSound3DListener"},
    {IID_IDirectSoundCapture, "IID_IDirectSoundCapture"},
    {IID_IDirectSoundCaptureBuffer, "IID_IDirectSoundCaptureBuffer"},
    {IID_IDirectSoundCaptureBuffer8, "IID_IDirectSoundCaptureBuffer8"},
    {IID_IDirectSoundFullDuplex, "IID_IDirectSoundFullDuplex"},
    {IID_IDirectSoundNotify, "IID_IDirectSoundNotify"},
    {IID_IKsPropertySet, "IID_IKsPropertySet"},
    {IID_IMMDeviceEnumerator, "IID_IMMDeviceEnumerator"},
    {IID_IAudioClient, "IID_IAudioClient"},
    {DSDEVID_DefaultPlayback, "DSDEVID_DefaultPlayback"},
    {DSDEVID_DefaultCapture, "DSDEVID_DefaultCapture"},
    {CLSID_DirectSoundPrivate, "CLSID_DirectSoundPrivate"},
    {{0x47D4D946, 0x62E8, 0x11CF, {0x93, 0xBC, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}}, "CLSID_DirectSound"},
    {{0x3901CC3F, 0x84B5, 0x4FA4, {0xBA, 0x35, 0xAA, 0x81, 0x72, 0xB8, 0xA0, 0x9B}}, "CLSID_DirectSound8"},
    {DSPROPSETID_DirectSoundDevice, "DSPROPSETID_DirectSoundDevice"},
    {IID_IAudioSessionManager, "IID_IAudioSessionManager"},
    {{0x4A4E6FC1, 0xC341, 0x11D1, {0xB7, 0x3A, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}}, "DSPROPSETID_EAX_ReverbProperties"},
    {{0x4A4E6FC0, 0xC341, 0x11D1, {0xB7, 0x3A, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}},
     "DSPROPSETID_EAXBUFFER_ReverbProperties"},
    {{0x0306A6A8, 0xB224, 0x11D2, {0x99, 0xE5, 0x00, 0x00, 0xE8, 0xD8, 0xC7, 0x22}},
     "DSPROPSETID_EAX20_ListenerProperties"},
    {{0x0306A6A7, 0xB224, 0x11D2, {0x99, 0xE5, 0x00, 0x00, 0xE8, 0xD8, 0xC7, 0x22}}, "DSPROPSETID_EAX20_BufferProperties"},
    {{0xA8FA6882, 0xB476, 0x11D3, {0xBD, 0xB9, 0x00, 0xC0, 0xF0, 0x2D, 0xDF, 0x87}}, "DSPROPSETID_EAX3_ListenerProperties"},
    {{0xA8FA6881, 0xB476, 0x11D3, {0xBD, 0xB9, 0x00, 0xC0, 0xF0, 0x2D, 0xDF, 0x87}}, "DSPROPSETID_EAX3_BufferProperties"},
    {{0x1D4870AD, 0x0DEF, 0x43C0, {0xA4, 0x0C, 0x52, 0x36, 0x32, 0x29, 0x63, 0x42}}, "EAXPROPERTYID_EAX40_Context"},
    {{0xC4D79F1E, 0xF1AC, 0x436B, {0xA8, 0x1D, 0xA7, 0x38, 0xE7, 0x04, 0x54, 0x69}}, "EAXPROPERTYID_EAX40_FXSlot0"},
    {{0x08C00E96, 0x74BE, 0x4491, {0x93, 0xAA, 0xE8, 0xAD, 0x35, 0xA4, 0x91, 0x17}}, "EAXPROPERTYID_EAX40_FXSlot1"},
    {{0x1D433B88, 0xF0F6, 0x4637, {0x91, 0x9F, 0x60, 0xE7, 0xE0, 0x6B, 0x5E, 0xDD}}, "EAXPROPERTYID_EAX40_FXSlot2"},
    {{0xEFFF08EA, 0xC7D8, 0x44AB, {0x93, 0xAD, 0x6D, 0xBD, 0x5F, 0x91, 0x00, 0x64}}, "EAXPROPERTYID_EAX40_FXSlot3"},
    {{0x1B86B823, 0x22DF, 0x4EAE, {0x8B, 0x3C, 0x12, 0x78, 0xCE, 0x54, 0x42, 0x27}}, "EAXPROPERTYID_EAX40_Source"},
    {{0x57E13437, 0xB932, 0x4AB2, {0xB8, 0xBD, 0x52, 0x66, 0xC1, 0xA8, 0x87, 0xEE}}, "EAXPROPERTYID_EAX50_Context"},
    {{0x91F9590F, 0xC388, 0x407A, {0x84, 0xB0, 0x1B, 0xAE, 0x0E, 0xF7, 0x1A, 0xBC}}, "EAXPROPERTYID_EAX50_FXSlot0"},
    {{0x5EDF82F0, 0x24A7, 0x4F38, {0x8E, 0x64, 0x2F, 0x09, 0xCA, 0x05, 0xDE, 0xE1}}, "EAXPROPERTYID_EAX50_Source"},
    {{0xDA0F0520, 0x300A, 0x11D3, {0x8A, 0x2B, 0x00, 0x60, 0x97, 0x0D, 0xB0, 0x11}}, "DSPROPSETID_I3DL2_ListenerProperties"},
    {{0xDA0F0521, 0x300A, 0x11D3, {0x8A, 0x2B, 0x00, 0x60, 0x97, 0x0D, 0xB0, 0x11}}, "DSPROPSETID_I3DL2_BufferProperties"},
    {{0x62A69BAE, 0xDF9D, 0x11D1, {0x99, 0xA6, 0x00, 0xC0, 0x4F, 0xC9, 0x9D, 0x46}}, "DSPROPSETID_VoiceManager"},
    {{0x4FF53B81, 0x1CE0, 0x11D3, {0xAA, 0xB8, 0x00, 0xA0, 0xC9, 0x59, 0x49, 0xD5}}, "CLSID_EAXDirectSound"},
    {{0xCA503B60, 0xB176, 0x11D4, {0xA0, 0x94, 0xD0, 0xC0, 0xBF, 0x3A, 0x56, 0x0C}}, "CLSID_EAXDirectSound8"},
};
// Adding or removing an entry above means changing this count too, or the build stops.
static_assert(sizeof(kKnownIds) / sizeof(kKnownIds[0]) == 42, "the table names 42 ids");

}  // namespace

// A null pointer and GUID_NULL are answered before the table and the table before formatting, so
// text is written only for an unknown id and the result is either a string literal or text.
const char* GuidName(const GUID* guid, char* text, size_t size) {
  if (guid == nullptr) return "NULL";
  if (*guid == GUID_NULL) return "GUID_NULL";
  for (const KnownId& known : kKnownIds) {
    if (known.id == *guid) return known.name;
  }
  // Data1 is printed as 8 hex digits, Data2 and Data3 as 4 each, and the eight Data4 bytes as 2
  // each with a dash after the second: 38 characters and a terminator, which the 64-byte buffers
  // of the property functions hold.
  std::snprintf(text, size, "{%.8X-%.4X-%.4X-%.2X%.2X-%.2X%.2X%.2X%.2X%.2X%.2X}",
                static_cast<unsigned>(guid->Data1), guid->Data2, guid->Data3, guid->Data4[0], guid->Data4[1],
                guid->Data4[2], guid->Data4[3], guid->Data4[4], guid->Data4[5], guid->Data4[6], guid->Data4[7]);
  return text;
}
