// The converter's coefficient tables. The integer-stage filters are given
// by their first half (they are symmetric); the 147/160 interpolators are
// designed here at compile time, in double precision, and stored as floats.
#include "driver/effects/stream_filters/src_filter_tables.h"

#include <array>
#include <cstddef>

namespace {

constexpr float kH2Half[33] = {
    0.000713736925f, 0.000320025749f, -0.00111696485f, -7.06710198e-05f, 0.0014817972f,  0.000209751059f,
    -0.00238504936f, 1.35412597e-06f, 0.00330683496f,  -0.000168309576f, -0.0046277456f, 0.000614506658f,
    0.00617883028f,  -0.00124144857f, -0.00814428553f, 0.00224072253f,   0.0105145425f,  -0.00366984261f,
    -0.0134453317f,  0.00574231194f,  0.0170828514f,   -0.0087110037f,   -0.0217647478f, 0.0130777406f,
    0.0281169023f,   -0.0198182929f,  -0.037602324f,   0.0313377716f,    0.0543179624f,  -0.0555032268f,
    -0.0956121013f,  0.142191321f,    0.456935793f};

constexpr float kH4Half[66] = {
    0.000169107487f,  0.000697352982f,  0.000109892258f,  -5.70180819e-05f, -0.000403201964f, -0.000518100162f,
    -0.000309543801f, 0.000172037515f,  0.00065244158f,   0.000796054723f,  0.000424259721f,  -0.000321198459f,
    -0.00100780476f,  -0.00115186919f,  -0.000543820963f, 0.00055159675f,   0.00148558908f,   0.00159569748f,
    0.00065634778f,   -0.000889586401f, -0.00211182237f,  -0.00213654642f,  -0.000745230238f, 0.00136902661f,
    0.0029175193f,    0.00278200465f,   0.000788536156f,  -0.00203128066f,  -0.00394053292f,  -0.00354287447f,
    -0.000757961127f, 0.00293153315f,   0.00523162354f,   0.00443208404f,   0.000615616736f,  -0.00414436171f,
    -0.00686314609f,  -0.00547382468f,  -0.000309054769f, 0.00578294275f,   0.00895052217f,   0.00671090744f,
    -0.000239525325f, -0.00803218409f,  -0.0116948374f,   -0.00822856836f,  0.00116097461f,   0.0112281125f,
    0.0154835703f,    0.0102086412f,    -0.00270485645f,  -0.0160742961f,   -0.0211736299f,   -0.0130859269f,
    0.00545181148f,   0.0243455879f,    0.0310885049f,    0.0181455612f,    -0.0112004457f,   -0.0422005951f,
    -0.0543574989f,   -0.0313023962f,   0.0299493596f,    0.115269341f,     0.197691798f,     0.248206422f};

// h6[0..35]; h6[35] is the centre of the 71-tap filter.
constexpr float kH6Half[36] = {
    -0.000166934857f, -0.000412017223f, -0.000645864115f, -0.000733814435f, -0.000541754649f, 0.0f,
    0.000837195956f,  0.00176403834f,   0.00244992622f,   0.00252713892f,   0.00172329415f,   -0.0f,
    -0.00235403236f,  -0.00472381711f,  -0.00628894893f,  -0.00625330815f,  -0.0041305637f,   0.0f,
    0.0053625186f,    0.010552817f,     0.0138303153f,    0.0135903833f,    0.00890791323f,   -0.0f,
    -0.0115468297f,   -0.0228949208f,   -0.030445246f,    -0.0306213666f,   -0.020776825f,    0.0f,
    0.0304064658f,    0.066929169f,     0.104373701f,     0.136829972f,     0.158864975f,     0.166666672f};

template <std::size_t Length, std::size_t Half>
constexpr std::array<float, Length> Mirror(const float (&half)[Half], std::size_t taps) {
  std::array<float, Length> h{};
  for (std::size_t k = 0; k < taps; ++k) h[k] = k < Half ? half[k] : half[taps - 1 - k];
  return h;
}

// ---- Compile-time design of the 147/160 interpolators -------------------------------------

constexpr double kPi = 3.14159265358979323846;

// sin on [-pi/2, pi/2] by its Taylor series; arguments reduced first.
constexpr double Sin(double x) {
  const double twoPi = 2.0 * kPi;
  long long turns = static_cast<long long>(x / twoPi + (x >= 0 ? 0.5 : -0.5));
  x -= static_cast<double>(turns) * twoPi;
  if (x > kPi / 2) x = kPi - x;
  if (x < -kPi / 2) x = -kPi - x;
  double term = x, sum = x;
  for (int n = 1; n < 14; ++n) {
    term *= -x * x / ((2.0 * n) * (2.0 * n + 1.0));
    sum += term;
  }
  return sum;
}

constexpr double Sqrt(double v) {
  if (v <= 0) return 0;
  double r = v > 1 ? v : 1.0;
  for (int i = 0; i < 100; ++i) {
    const double next = 0.5 * (r + v / r);
    if (next == r) break;
    r = next;
  }
  return r;
}

// Modified Bessel function of the first kind, order 0.
constexpr double BesselI0(double x) {
  double sum = 1.0, term = 1.0;
  for (int k = 1; k < 200; ++k) {
    const double f = x / (2.0 * k);
    term *= f * f;
    sum += term;
    if (term < 1e-18 * sum) break;
  }
  return sum;
}

constexpr double Kaiser(double x, double halfWidth, double beta) {
  const double r = x / halfWidth;
  if (r <= -1.0 || r >= 1.0) return 0.0;
  return BesselI0(beta * Sqrt(1.0 - r * r)) / BesselI0(beta);
}

// U: a full-band interpolator (its zeros fall on the input samples, so phase
// 0 reproduces them exactly). Phases past the middle mirror the first half.
constexpr auto MakeUpPhases() {
  std::array<std::array<float, SRC_UP_TAPS>, SRC_UP_PHASES> u{};
  for (int q = 0; q <= SRC_UP_PHASES / 2; ++q) {
    const double t = static_cast<double>(q) / SRC_UP_PHASES;
    const double sinPiT = Sin(kPi * t);
    double w[SRC_UP_TAPS] = {};
    double sum = 0;
    for (int j = 0; j < SRC_UP_TAPS; ++j) {
      const int k = 10 - j;
      const double x = k - t;
      // sin(pi (k - t)) = -(-1)^k sin(pi t), exact 0 on the samples themselves.
      const double sinc = x == 0.0 ? 1.0 : ((k & 1) ? sinPiT : -sinPiT) / (kPi * x);
      w[j] = sinc * Kaiser(x, 10.0, 10.0);
      sum += w[j];
    }
    for (int j = 0; j < SRC_UP_TAPS; ++j) u[q][j] = static_cast<float>(w[j] / sum);
  }
  for (int q = SRC_UP_PHASES / 2 + 1; q < SRC_UP_PHASES; ++q) {
    for (int j = 0; j < SRC_UP_TAPS; ++j) u[q][j] = u[SRC_UP_PHASES - q][SRC_UP_TAPS - 1 - j];
  }
  return u;
}

// D: the polyphase split of one low-pass prototype at the 147-times input
// rate, h[n] = 147 c sinc(c (n - 1600)) w(n) for n = 0..3200, with cut-off
// c = 0.0064375 of that rate's half band (22711.5 Hz) and w a Kaiser window
// (beta 10) over the 3201 taps; D[q][j] = h[147 j + q]. Row q gives the
// point (1600 - q) / 147 input samples before x[p]: the stage delays by
// 1600 / 147 input samples, 10 output samples. Taps past n = 3200 are 0.
constexpr auto MakeDownPhases() {
  std::array<std::array<float, SRC_DOWN_TAPS>, SRC_DOWN_PHASES> d{};
  constexpr double kCutoff = 0.0064375;
  constexpr int kCentre = 1600;
  constexpr double kBeta = 10.0;
  const double i0Beta = BesselI0(kBeta);
  for (int q = 0; q < SRC_DOWN_PHASES; ++q) {
    for (int j = 0; j < SRC_DOWN_TAPS; ++j) {
      const int n = SRC_DOWN_PHASES * j + q;
      if (n > 2 * kCentre) continue;
      const double a = kPi * kCutoff * (n - kCentre);
      const double sinc = n == kCentre ? 1.0 : Sin(a) / a;
      const double r = static_cast<double>(n - kCentre) / kCentre;  // the window's ends included
      const double window = BesselI0(kBeta * Sqrt(1.0 - r * r)) / i0Beta;
      d[q][j] = static_cast<float>(SRC_DOWN_PHASES * kCutoff * sinc * window);
    }
  }
  return d;
}

}  // namespace

constinit const std::array<float, SRC_H2_TAPS> SrcTapsH2 = Mirror<SRC_H2_TAPS>(kH2Half, SRC_H2_TAPS);
constinit const std::array<float, SRC_H4_TAPS> SrcTapsH4 = Mirror<SRC_H4_TAPS>(kH4Half, SRC_H4_TAPS);
constinit const std::array<float, SRC_H6_STORED> SrcTapsH6 = Mirror<SRC_H6_STORED>(kH6Half, SRC_H6_TAPS);
constinit const std::array<std::array<float, SRC_UP_TAPS>, SRC_UP_PHASES> SrcPhasesU = MakeUpPhases();
constinit const std::array<std::array<float, SRC_DOWN_TAPS>, SRC_DOWN_PHASES> SrcPhasesD = MakeDownPhases();
