// CFx3DBuffer: one 3D voice's DirectSound-style 3D parameters and what they
// come to against its listener: distance, octant-approximated azimuth and
// elevation, quantised angles, front/rear weights, Doppler factor, cone and
// distance attenuation, focus boost and the combined gain word. The voice
// embeds one and reads the results into its mix parameters.
#pragma once
#include <wdm.h>

#include "driver/engine/fx_3d_records.h"

class CWdmDriverContext;
class CFxListener;
class CFxSourceUnit;

// Change bits of one update.
constexpr ULONG k3DMarkNormal = 0x76F;
constexpr ULONG k3DMarkPosition = 0x76E;
constexpr ULONG k3DMarkVelocity = 0x100;
constexpr ULONG k3DMarkConeAngles = 0x440;
constexpr ULONG k3DMarkConeOrientation = 0x460;
constexpr ULONG k3DMarkDistances = 0x408;

// Quantises x with step s and half-step h (the engine's rounding rule).
LONG QuantiseAngle(double x, LONG step, double half);
// Front and rear weights (16.16) for azimuth a, elevation e and the distance in metres.
void FrontRearWeights(double azimuth, double elevation, double metres, ULONG* front, ULONG* rear);

class CFx3DBuffer {
 public:
  explicit CFx3DBuffer(CWdmDriverContext* engine = nullptr);

  // The update against listener L (null: the engine's default listener, or
  // the defaults when there is no engine). 1 when the voice must recompute
  // its mix parameters.
  LONG Update3DBuffer(const CFxListener* listener);
  // The voice-side form: the update, then the source unit's distance,
  // orientation and cone fraction, its apply step, and the gain word with
  // the unit's direct-path level folded in. unit may be null.
  LONG Apply3DToVoice(const CFxListener* listener, CFxSourceUnit* unit);

  // Stores a set record whole (property SET of the whole record); the size
  // word is not taken from the caller.
  void SetRecord(const Engine3DBufferRecord& record);

  Engine3DBufferRecord Set;      // written by property SETs
  Engine3DBufferRecord Applied;  // as last applied
  ULONG AppliedMode = 1;
  ULONG Flags = 0;
  FLOAT Direction[3] = {0, 0, 0};
  FLOAT Side = 0.0f, Up = 0.0f, Front = 0.0f;
  double Distance = 0.0;
  FLOAT Azimuth = 0.0f;
  FLOAT Elevation = 0.0f;
  FLOAT DistanceAttenuation = 0.0f;  // mB
  FLOAT ConeAttenuation = 0.0f;      // mB
  FLOAT FocusBoost = 0.0f;           // mB
  FLOAT LinearGain = 1.0f;
  FLOAT ConeAngle = 0.0f;  // degrees, 0..360
  LONG QuantisedAzimuth = 0;
  LONG QuantisedElevation = 0;
  ULONG GainWord = 0xFFFF;
  // The source unit's direct-path level (mB) last folded into the gain word.
  LONG FoldedDirect = 0;
  ULONG Spare[2] = {0x10000, 0x10000};
  ULONG DopplerFactor = 0x10000;
  ULONG FrontWeight = 0x10000;
  ULONG RearWeight = 0;

 private:
  // The update's steps, in the order Update3DBuffer runs them.
  bool TakeChanges(const Engine3DListenerRecord& ls, ULONG* changed);
  void UpdateDirection(const Engine3DListenerRecord& ls);
  void UpdateAngles(const CFxListener& L);
  void UpdateCone(ULONG flags);
  void UpdateDoppler(const Engine3DListenerRecord& ls);
  void UpdateFocus(const CFxListener& L, LONG focusEnable);
  void UpdateWeights(const Engine3DListenerRecord& ls);
  void UpdateRolloff(const CFxListener& L, double rolloff, LONG focusEnable);
  void UpdateGain(double rolloff, LONG focusEnable);

  CWdmDriverContext* m_Engine;
};
