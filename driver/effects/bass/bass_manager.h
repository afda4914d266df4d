// CBassManager: the render stream's bass management and speaker compensation
// stage. Splits every speaker at the crossover, sends the bass of small
// speakers to the large ones or to the LFE, and with compensation on delays
// and scales each speaker for its distance and re-pans the channels between
// the real speakers when they stand away from their standard angles.
// Settings arrive through the bass dirty word of CEngineSettings and are
// taken at the start of the next block; no lock.
#pragma once
#include <wdm.h>

class CCrossoverFilter;
class CEngineSettings;

class CBassManager {
 public:
  // Speakers inside the object: L, R, Ls, Rs, C, Lb, Rb (the first 2, 4, 5 or
  // 7), then the LFE at index `speakers` in the band buffers and at index 7
  // in the geometry arrays.
  static constexpr ULONG kMaxSpeakers = 7;
  static constexpr ULONG kGeometrySlots = 8;
  static constexpr ULONG kLfeGeometry = 7;
  static constexpr ULONG kMaxFrames = 128;
  // Render-block planes: L, R, Ls, Rs, C, LFE, Lb, Rb.
  static constexpr ULONG kLfePlane = 5;

  // panLaw: 1 arc-cosine re-panning, 0 linear, other values keep the
  // weights as they are.
  CBassManager(CEngineSettings* settings, ULONG speakers, LONG hasLfe, float crossoverHz, float sampleRate,
               LONG fullRangeMode, LONG largeKeepsBassMode, LONG panLaw);
  ~CBassManager();
  CBassManager(const CBassManager&) = delete;
  CBassManager& operator=(const CBassManager&) = delete;

  // Allocates the band buffers, crossovers and delay lines and takes every
  // setting but the speaker positions. 1 or 0 (everything released).
  int Init();
  // Works in place on the render block's eight planes. 1, or 0 with the
  // planes untouched when a switch is on and frames > 128 (or before Init).
  int Process(float* const* planes, ULONG frames);
  // Releases every buffer, filter and delay line.
  void Free();

  // Samples per delay line: 20 ms plus one.
  ULONG DelayLength() const { return delayLength; }

 private:
  void ApplyChanges(ULONG bits);
  void SetPositions(const float x[kGeometrySlots], const float y[kGeometrySlots]);
  int SetGeometry(const float distances[kGeometrySlots], const float angles[kGeometrySlots]);
  void SetChannelDelays(LONG centreMs, LONG sideMs, LONG backMs);
  void SetDelay(ULONG speaker, float samples);
  void SetSizes(const LONG sizes[kGeometrySlots]);
  void ClearDelayLines();
  float DelayStep(ULONG speaker, float value, float gain);
  void Split(float* const* planes, ULONG frames);
  void Mix(float* const* planes, ULONG frames);

  CEngineSettings* settings;
  LONG initialised;
  LONG enable;
  LONG compensation;
  LONG fullRangeMode;
  LONG largeKeepsBassMode;
  ULONG speakers;
  float defaultAngle[kGeometrySlots];
  float angle[kGeometrySlots];
  float distance[kGeometrySlots];
  CCrossoverFilter* crossover[kGeometrySlots];
  LONG noLfe;
  LONG large[kMaxSpeakers];
  LONG hasLfe;
  float* high[kGeometrySlots];
  float* low[kGeometrySlots];
  float* delayLine[kMaxSpeakers];
  ULONG delayLength;
  ULONG writeIndex;
  ULONG readIndex[kMaxSpeakers];
  float compGain[kMaxSpeakers];
  float bassGain;
  float lfeGain;
  ULONG leftSpeaker[kMaxSpeakers];
  ULONG rightSpeaker[kMaxSpeakers];
  float leftWeight[kMaxSpeakers];
  float rightWeight[kMaxSpeakers];
  float crossoverHz;
  float sampleRate;
  LONG standardGeometry;
  LONG panLaw;
};
