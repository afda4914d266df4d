// A program's connection to the audio notices of kestrel-host
// (hostlink/audio_notices.h): it tells the other programs of an endpoint
// volume change made here and hears theirs. Made on first use while the
// program reaches the machine in kestrel-host, and made again when it joins
// another; nothing in the machine's own process.
#pragma once
#include <windows.h>

#include <string>

namespace w32::audio {

// Runs on the connection's own thread for each notice another program sent.
using EndpointNoticeHandler = void (*)(const std::u16string& endpointId, const GUID& context);

// Joins (once per host) and sets the handler; false when the program uses
// no kestrel-host or the host cannot be reached. Once it returns true, every
// notice sent after reaches the handler.
bool JoinAudioNotices(EndpointNoticeHandler handler);
// Tells the other programs; nothing when not joined (or the id is too long).
void AnnounceEndpointVolume(const std::u16string& endpointId, const GUID& context);

}  // namespace w32::audio
