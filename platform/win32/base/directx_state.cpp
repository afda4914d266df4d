// The machine's DirectX: the version DxDiag reports and the level DirectDraw
// answers for. Kept here, below the DLLs, so that a reset of the machine's
// system information sets them without reaching into dxdiagn or ddraw.
#include <w32sim/directx.h>

#include <mutex>

namespace {

std::mutex g_lock;
std::optional<w32sim::DirectXVersion> g_dxdiag_version = w32sim::DirectXVersion{};
w32sim::DirectXVersion g_level;

}  // namespace

void w32sim::SetDxDiagDirectXVersion(std::optional<DirectXVersion> version) {
  std::lock_guard<std::mutex> guard(g_lock);
  g_dxdiag_version = version;
}

std::optional<w32sim::DirectXVersion> w32sim::DxDiagDirectXVersion() {
  std::lock_guard<std::mutex> guard(g_lock);
  return g_dxdiag_version;
}

void w32sim::SetDirectXLevel(DirectXVersion level) {
  std::lock_guard<std::mutex> guard(g_lock);
  g_level = level;
}

w32sim::DirectXVersion w32sim::DirectXLevel() {
  std::lock_guard<std::mutex> guard(g_lock);
  return g_level;
}
