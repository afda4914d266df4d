// The system mixer's change notices across programs of kestrel-host: a change
// a program makes through its mixer is published to the machine, and every
// other program that holds the same mixer open hears it through a watch of
// its own (an event the machine signals and a thread that takes the queued
// notices and hands them to this program's openers). In the machine's own
// process there is no other program: nothing is watched or published.
#pragma once
#include <windows.h>

#include <string>

namespace w32::audio {

// Called on the watch's thread with each notice another program published.
using MixerNoticeSink = void (*)(const std::u16string& topologyLink, UINT message, DWORD value);

// One more opener of the mixer of `topologyLink` in this program: the first
// starts the watch. False when the program does not run over the link or the
// machine refuses (the opener then hears only this program's changes).
bool HoldMixerWatch(const std::u16string& topologyLink, MixerNoticeSink sink);
// One opener fewer; the last ends the watch (its thread is joined unless this
// runs on it, from a notice's callback).
void ReleaseMixerWatch(const std::u16string& topologyLink);
// Tells the other programs of a change this program made.
void PublishMixerChange(const std::u16string& topologyLink, UINT message, DWORD value);

}  // namespace w32::audio
