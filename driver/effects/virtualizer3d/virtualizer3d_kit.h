// Pieces shared by the 3D headphone and speaker virtualizers and their cores:
// the one 1024-point transform all of them use, the block filter unit, and the
// stereo output leveler.
#pragma once
#include <ipps.h>
#include <wdm.h>

namespace v3d {

constexpr int kBlock = 512;
constexpr int kFftPoints = 1024;
constexpr int kBins = 513;
constexpr int kLevelerLookAhead = 32;

// The shared forward transform (order 10, unscaled). Created once and kept for
// the life of the driver; the creation is serialised. False when the kit could
// not make it.
bool Init3DFftTables();
// Frees the shared transform at driver unload (no virtualizer is left then).
void Free3DFftTables();
// Null until Init3DFftTables succeeded.
const IppsFFTSpec_C_32fc* Shared3DFftSpec();
// The headphone core's filter spectra (bins 0..512 of one partition), made
// with the transform by Init3DFftTables.
const Ipp32fc* Headphone3DFilterSpectrum(int source, int ear, int partition);

// 512 real samples to bins 0..512 of their 1024-point transform. `work` holds
// 1024 complex values.
void RealBlockToHalfSpectrum(const float* samples, Ipp32fc* spectrum, Ipp32fc* work);
// Bins 0..512 (with their conjugate mirror) back to 1024 real samples, scaled
// by 1/1024 and added into `destination`.
void HalfSpectrumAddToReal(const Ipp32fc* spectrum, float* destination, Ipp32fc* work);

// y[n] = sum b[k] x[n-k] - sum a[k] y[n-k]; `state` keeps the last `order`
// inputs then the last `order` outputs (newest last). The coefficient table is
// b[0..N], a[0] (unused), a[1..N]. `output` may equal `input`.
struct IirUnit {
  const float* input;
  const float* coefficients;
  float* state;
  float* output;
  int order;
  int length;
};
void Run3DIirUnit(const IirUnit& unit);

// The shared-gain stereo leveler: follows the peak of a 32-sample look-ahead
// and pulls the pair down to the target level, never up.
struct Level3DState {
  LONG started;
  LONG formatFlag;
  float mean;
  float history[kLevelerLookAhead];
  ULONG writeIndex;
  ULONG readIndex;
  float target;
};
// formatFlag 1 selects the 24-bit target level, anything else the 16-bit one.
void Init3DLeveler(Level3DState& state, LONG formatFlag);
// `left`/`right` are 544-sample windows (32 look-ahead samples behind the 512
// new ones); writes 512 samples to each output, 32 samples late.
void Level3DOutput(Level3DState& state, const float* left, const float* right, float* outLeft, float* outRight);

}  // namespace v3d
