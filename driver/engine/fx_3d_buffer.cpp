// CFx3DBuffer: change detection, the geometry of a source against its
// listener (octant angles, cone, Doppler, focus, rolloff) and the gain word.
#include "driver/engine/fx_3d_buffer.h"

#include <cmath>
#include <cstring>

#include "driver/engine/engine_settings.h"
#include "driver/engine/fx_listener.h"
#include "driver/engine/reverb_unit.h"
#include "driver/engine/source_reverb_unit.h"
#include "driver/engine/wdm_driver_context.h"

namespace {

bool Differs(const FLOAT* a, const FLOAT* b) { return a[0] != b[0] || a[1] != b[1] || a[2] != b[2]; }
void Copy3(FLOAT* to, const FLOAT* from) { std::memcpy(to, from, 3 * sizeof(FLOAT)); }
double Dot(const FLOAT* a, const FLOAT* b) {
  return static_cast<double>(a[0]) * b[0] + static_cast<double>(a[1]) * b[1] + static_cast<double>(a[2]) * b[2];
}

// The smallest Doppler factor kept: a source receding faster than sound
// would otherwise give a negative factor.
constexpr double kMinDoppler = 0.01;
constexpr double kMaxDoppler = 10.0;

ULONG GainWordOf(double linear) {
  if (!(linear > 0.0)) return 0;
  const LONG w = ReverbRound(linear * 65535.0);
  return w > 0xFFFF ? 0xFFFFu : static_cast<ULONG>(w < 0 ? 0 : w);
}

}  // namespace

LONG QuantiseAngle(double x, LONG step, double half) {
  double t = x >= 0.0 ? std::trunc(x + half + 0.5) : std::trunc(x - half + 0.5);
  if (t < 0.0) t -= 1.0;
  const LONG ti = static_cast<LONG>(t);
  return (ti / step) * step;
}

void FrontRearWeights(double a, double e, double m, ULONG* front, ULONG* rear) {
  double d = ((1.0 - std::fabs(e) / 90.0) * (std::fabs(a) / 90.0 - 1.0) + 1.0) * 0.5;
  if (d < 0.25) d = 0.25;
  if (d > 0.75) d = 0.75;
  const double dp = m < 0.5 ? (d - 0.5) * m * 2.0 + 0.5 : d;
  const LONG f = ReverbRound((0.75 - dp) * 131072.0);
  *front = static_cast<ULONG>(f);
  *rear = static_cast<ULONG>(65536 - f);
}

CFx3DBuffer::CFx3DBuffer(CWdmDriverContext* engine)
    : Set(kEngine3DBufferDefaults), Applied(kEngine3DBufferDefaults), m_Engine(engine) {}

void CFx3DBuffer::SetRecord(const Engine3DBufferRecord& record) {
  Set = record;
  Set.Size = sizeof(Engine3DBufferRecord);
}

// Steps 1-3: takes what changed since the last update into Applied and
// marks it in *changed. False when the voice follows the listener unchanged.
bool CFx3DBuffer::TakeChanges(const Engine3DListenerRecord& ls, ULONG* changed) {
  ULONG flags = 0;
  if (Differs(Set.Position, Applied.Position)) {
    Copy3(Applied.Position, Set.Position);
    flags = k3DMarkPosition;
  }
  if (Set.Mode != AppliedMode) {
    switch (Set.Mode) {
      case 0:
        flags |= k3DMarkNormal;
        AppliedMode = 0;
        break;
      case 1:
        flags |= k3DMarkPosition;
        AppliedMode = 1;
        break;
      case 2:
        Copy3(Applied.Position, ls.Position);
        Copy3(Applied.Velocity, ls.Velocity);
        flags |= k3DMarkPosition;
        AppliedMode = 2;
        break;
      default:
        AppliedMode = Set.Mode;
        break;
    }
  } else if (AppliedMode == 2) {
    return false;  // the voice follows the listener: nothing to update
  }
  if (Differs(Set.Velocity, Applied.Velocity)) {
    Copy3(Applied.Velocity, Set.Velocity);
    flags |= k3DMarkVelocity;
  }
  if (Set.InsideConeAngle != Applied.InsideConeAngle) {
    Applied.InsideConeAngle = Set.InsideConeAngle;
    flags |= k3DMarkConeAngles;
  }
  if (Set.OutsideConeAngle != Applied.OutsideConeAngle) {
    Applied.OutsideConeAngle = Set.OutsideConeAngle;
    flags |= k3DMarkConeAngles;
  }
  if (Differs(Set.ConeOrientation, Applied.ConeOrientation)) {
    Copy3(Applied.ConeOrientation, Set.ConeOrientation);
    flags |= k3DMarkConeOrientation;
  }
  if (Set.ConeOutsideVolume != Applied.ConeOutsideVolume) {
    Applied.ConeOutsideVolume = Set.ConeOutsideVolume;
    flags |= k3DMarkConeAngles;
  }
  if (Set.MinDistance != Applied.MinDistance) {
    Applied.MinDistance = Set.MinDistance;
    flags |= k3DMarkDistances;
  }
  if (Set.MaxDistance != Applied.MaxDistance) {
    Applied.MaxDistance = Set.MaxDistance;
    flags |= k3DMarkDistances;
  }
  *changed = flags;
  return true;
}

// Step 5: direction and distance from the listener.
void CFx3DBuffer::UpdateDirection(const Engine3DListenerRecord& ls) {
  const double v[3] = {static_cast<double>(Applied.Position[0]) - ls.Position[0],
                       static_cast<double>(Applied.Position[1]) - ls.Position[1],
                       static_cast<double>(Applied.Position[2]) - ls.Position[2]};
  if (v[0] == 0.0 && v[1] == 0.0 && v[2] == 0.0) {
    Direction[0] = Direction[1] = Direction[2] = 0.0f;
    Distance = 0.0;
  } else {
    Distance = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    for (int i = 0; i < 3; ++i) Direction[i] = static_cast<float>(v[i] / Distance);
  }
}

// Step 6: octant-approximated azimuth and elevation.
void CFx3DBuffer::UpdateAngles(const CFxListener& L) {
  const Engine3DListenerRecord& lr = L.AppliedRecord;
  const double front = Dot(Direction, lr.Front);
  const double side = Dot(Direction, L.SideAxis);
  const double top = Dot(Direction, lr.Top);
  Front = static_cast<float>(front);
  Side = static_cast<float>(side);
  Up = 0.0f;
  double elevation = 0.0, azimuth = 0.0;
  if (Distance != 0.0) {
    const double h = std::fabs(top);
    const double p = std::sqrt(front * front + side * side);
    if (h < p) {
      elevation = 45.0 * h / p;
    } else if (h > 0.0) {
      elevation = 90.0 - 45.0 * p / h;
    }
    if (top < 0.0) elevation = -elevation;
    const double F = std::fabs(front);
    const double S = std::fabs(side);
    if (F > S) {
      azimuth = 45.0 * S / F;
    } else if (S != 0.0) {
      azimuth = 90.0 - 45.0 * F / S;
    }
    if (front < 0.0) azimuth = 180.0 - azimuth;
    if (side < 0.0) azimuth = -azimuth;
    if (azimuth == -180.0) azimuth = 180.0;
  }
  Azimuth = static_cast<float>(azimuth);
  Elevation = static_cast<float>(elevation);
}

// Steps 8-9: the cone angle (0 when the cone points at the listener, 360
// straight away) and the cone attenuation.
void CFx3DBuffer::UpdateCone(ULONG flags) {
  if (flags & 0x020) {
    const FLOAT* o = Applied.ConeOrientation;
    double dm[3], dp[3];
    for (int i = 0; i < 3; ++i) {
      dm[i] = static_cast<double>(o[i]) - Direction[i];
      dp[i] = static_cast<double>(o[i]) + Direction[i];
    }
    const double a = std::sqrt(dm[0] * dm[0] + dm[1] * dm[1] + dm[2] * dm[2]);
    const double b = std::sqrt(dp[0] * dp[0] + dp[1] * dp[1] + dp[2] * dp[2]);
    if (a > b) {
      ConeAngle = static_cast<float>(4.0 * 45.0 * b / a);
    } else if (b > 0.0) {
      ConeAngle = static_cast<float>(4.0 * (90.0 - 45.0 * a / b));
    } else {
      ConeAngle = 0.0f;  // a zero orientation at distance 0: a / b would be 0 / 0, a NaN gain
    }
  }
  if (flags & 0x040) {
    const float inside = static_cast<float>(Applied.InsideConeAngle);
    const float outside = static_cast<float>(Applied.OutsideConeAngle);
    const float volume = static_cast<float>(Applied.ConeOutsideVolume);
    if (ConeAngle <= inside) {
      ConeAttenuation = 0.0f;
    } else if (ConeAngle >= outside) {
      ConeAttenuation = volume;
    } else {
      ConeAttenuation = (ConeAngle - inside) / (outside - inside) * volume;
    }
  }
}

// Step 10: Doppler; the voice recomputes its pitch from it.
void CFx3DBuffer::UpdateDoppler(const Engine3DListenerRecord& ls) {
  double dv[3];
  for (int i = 0; i < 3; ++i) dv[i] = static_cast<double>(Applied.Velocity[i]) - ls.Velocity[i];
  const double along = dv[0] * Direction[0] + dv[1] * Direction[1] + dv[2] * Direction[2];
  double k = 1.0 - along * ls.DopplerFactor * ls.DistanceFactor / 342.0;
  if (!(k >= kMinDoppler)) k = kMinDoppler;
  if (k > kMaxDoppler) k = kMaxDoppler;
  DopplerFactor = static_cast<ULONG>(ReverbRound(k * 65536.0));
}

// Step 11: the focus beam's boost.
void CFx3DBuffer::UpdateFocus(const CFxListener& L, LONG focusEnable) {
  FocusBoost = 0.0f;
  if (focusEnable != 0) {
    double c = Dot(L.FocusAxis, Direction);
    // Rounding can take the dot product of unit vectors past 1: acos gives NaN.
    if (c > 1.0) c = 1.0;
    if (c < -1.0) c = -1.0;
    double d = std::acos(c) * 180.0 / 3.14159265358979323846;
    if (d > 90.0 && L.AppliedFocus[1] != 0) d = 180.0 - d;
    const double w = L.AppliedFocus[2];
    const double boost = L.AppliedFocus[3];
    // A zero width at d = 0 would divide 0 by 0 (a NaN boost).
    if (w > 0.0 && d <= w / 2.0) {
      FocusBoost = static_cast<float>(d < w / 4.0 ? boost : (w / 2.0 - d) * boost / (w / 4.0));
    }
  }
}

// Step 13: quantised angles and the front/rear weights.
void CFx3DBuffer::UpdateWeights(const Engine3DListenerRecord& ls) {
  QuantisedElevation = QuantiseAngle(Elevation, 6, 3.0);
  if (QuantisedElevation == -90 || QuantisedElevation == 90) {
    QuantisedAzimuth = 0;
  } else if (QuantisedElevation > 60 || QuantisedElevation < -60) {
    QuantisedAzimuth = QuantiseAngle(Azimuth, 12, 6.0);
  } else if (QuantisedElevation > 30 || QuantisedElevation < -30) {
    QuantisedAzimuth = QuantiseAngle(Azimuth, 6, 3.0);
  } else {
    QuantisedAzimuth = QuantiseAngle(Azimuth, 3, 1.5);
  }
  if (QuantisedAzimuth < -177) QuantisedAzimuth += 360;
  FrontRearWeights(Azimuth, Elevation, Distance * ls.DistanceFactor, &FrontWeight, &RearWeight);
}

// Step 14: distance rolloff.
void CFx3DBuffer::UpdateRolloff(const CFxListener& L, double rolloff, LONG focusEnable) {
  const double m = Applied.MinDistance > 0.01f ? Applied.MinDistance : 0.01;
  if (Distance <= m || !(Applied.MaxDistance > m)) {
    DistanceAttenuation = 0.0f;
  } else {
    const double r = (Distance >= Applied.MaxDistance ? Applied.MaxDistance : Distance) / m - 1.0;
    double scale = m_Engine != nullptr && m_Engine->Settings != nullptr ? LoadWord(m_Engine->Settings->VoiceGain)
                                                                        : L.AppliedRolloffScale;
    // A negative or NaN gain (SetVoiceGain takes any value) would make
    // g r + 1 zero or negative: an infinite or NaN attenuation.
    if (!(scale > 0.0)) scale = 0.0;
    const double g = (focusEnable != 0 && rolloff == 0.0) ? scale : scale * rolloff;
    DistanceAttenuation = static_cast<float>(-2000.0 * std::log10(g * r + 1.0));
  }
}

// Step 15: the linear gain and the gain word.
void CFx3DBuffer::UpdateGain(double rolloff, LONG focusEnable) {
  const double coneDist = static_cast<double>(ConeAttenuation) + DistanceAttenuation;
  double linear;
  if (focusEnable == 0) {
    linear = std::pow(10.0, coneDist / 2000.0);
  } else {
    double boost = FocusBoost;
    // Without rolloff the boost may at most undo the cone and distance loss.
    if (rolloff == 0.0 && boost > -coneDist) boost = -coneDist;
    linear = std::pow(10.0, (coneDist + boost) / 2000.0);
    if (linear > 1.0) linear = 1.0;
    linear *= 0.1;
  }
  LinearGain = static_cast<float>(linear);
  GainWord = GainWordOf(linear);
}

LONG CFx3DBuffer::Update3DBuffer(const CFxListener* listener) {
  static const CFxListener kDefaultListener(nullptr, 0);
  const CFxListener& L =
      listener != nullptr ? *listener : (m_Engine != nullptr ? m_Engine->DefaultListener : kDefaultListener);
  const Engine3DListenerRecord& lr = L.AppliedRecord;
  const Engine3DListenerRecord& ls = L.SetRecord;

  ULONG flags = 0;
  if (!TakeChanges(ls, &flags)) {
    Flags = 0;
    return 0;
  }
  // 4.
  flags |= L.ChangeFlags;
  Flags = flags;
  if (flags == 0) return 0;

  LONG result = 0;
  if (flags & 0x002) UpdateDirection(ls);
  if (flags & 0x004) {
    UpdateAngles(L);
    result = 1;
  }
  if (flags & 0x008) result = 1;
  UpdateCone(flags);
  if (flags & 0x100) {
    UpdateDoppler(ls);
    result = 1;
  }
  const LONG focusEnable = L.AppliedFocus[0];
  if (flags & 0x200) UpdateFocus(L, focusEnable);
  if (flags & 0x400) result = 1;
  if (result == 0) return 0;
  UpdateWeights(ls);
  // A negative rolloff factor (the listener SET takes any finite value) would
  // make g r + 1 zero or negative: an infinite or NaN attenuation.
  const double rolloff = lr.RolloffFactor > 0.0f ? lr.RolloffFactor : 0.0;
  if (flags & 0x008) UpdateRolloff(L, rolloff, focusEnable);
  if (!(flags & 0x400)) return result;
  UpdateGain(rolloff, focusEnable);
  return 1;
}

LONG CFx3DBuffer::Apply3DToVoice(const CFxListener* listener, CFxSourceUnit* unit) {
  const LONG result = Update3DBuffer(listener);
  if (unit == nullptr) return result;
  const ULONG flags = result != 0 || AppliedMode != 2 ? Flags : 0;
  if (flags & 0x002) unit->SetDistance(static_cast<float>(Distance));
  if ((flags & 0x004) && unit->Level() == kSourceLevelEax2) {
    const FLOAT o[3] = {Distance != 0.0 ? Side * 0.5f : 0.0f, 0.0f, Distance != 0.0 ? Front * 0.5f : 0.0f};
    unit->SetOrientation(o);
  }
  if ((flags & 0x460) && unit->Level() == kSourceLevelEax2) {
    const float inside = static_cast<float>(Applied.InsideConeAngle);
    const float outside = static_cast<float>(Applied.OutsideConeAngle);
    float fraction;
    if (ConeAngle <= inside) {
      fraction = 0.0f;
    } else if (ConeAngle >= outside) {
      fraction = 1.0f;
    } else {
      fraction = (ConeAngle - inside) / (outside - inside);
    }
    unit->SetConeFraction(fraction);
  }
  // The render pass applies the unit every block as well: a change it took
  // first shows only as a direct level that the gain word does not hold yet.
  if (!(flags & 0x400) && unit->ApplyMask() == 0 && unit->DirectOut() == FoldedDirect) return result;
  unit->ApplySource();
  const LONG direct = unit->DirectOut();
  FoldedDirect = direct;
  const double g = direct < -9999 ? 0.0 : std::pow(10.0, direct / 2000.0);
  GainWord = GainWordOf(static_cast<double>(LinearGain) * g);
  return 1;
}
