// Audio sessions of the process: one per endpoint and session GUID (GUID_NULL
// is the default session), each with a volume and mute that scale the
// session's streams, and the session manager, control and volume objects.
#pragma once
#include <audiopolicy.h>

#include <atomic>
#include <memory>
#include <string>

namespace w32::audio {

struct AudioSession {
  std::atomic<float> volume{1.0f};
  std::atomic<bool> muted{false};
  std::atomic<int> activeStreams{0};
  // The gain a stream of the session plays at now.
  float Gain() const { return muted.load() ? 0.0f : volume.load(); }
};

// The session of an endpoint (made on first use).
std::shared_ptr<AudioSession> FindAudioSession(const std::u16string& endpointId, const GUID& session);

// IAudioSessionManager of an endpoint.
IAudioSessionManager* NewAudioSessionManager(const std::u16string& endpointId);
// ISimpleAudioVolume over a session.
ISimpleAudioVolume* NewSimpleAudioVolume(std::shared_ptr<AudioSession> session);

}  // namespace w32::audio
