// What the speaker clips hold: an 8 kHz mono tone per slot at its own
// frequency (whole cycles in the clip), and a 48 kHz mono noise clip.
#pragma once

constexpr int kSpeakerClipCount = 8;
constexpr int kSpeakerClipRate = 8000;
constexpr int kSpeakerClipFrames = 8000;  // one second
constexpr double kSpeakerClipPeak = 8192;
constexpr int kNoiseClipRate = 48000;
constexpr int kNoiseClipFrames = 24000;

// Slot 0 at 250 Hz, each next slot 125 Hz higher.
constexpr double SpeakerClipToneHz(int slot) { return 250.0 + 125.0 * slot; }
