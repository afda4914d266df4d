#include "give_back.h"

#include <malloc.h>

#include <atomic>

namespace hostlink {
namespace {

std::atomic<size_t> g_leaves{0}, g_bytes{0}, g_trims{0};

}  // namespace

void GiveMemoryBackAfter(size_t freed) {
  g_bytes.fetch_add(freed);
  if (freed >= kGiveBackAfterBytes) {
    malloc_trim(0);
    g_trims.fetch_add(1);
  }
  g_leaves.fetch_add(1);  // last: a leave counted is one whose memory went back
}

GivenBack MemoryGivenBack() { return GivenBack{g_leaves.load(), g_bytes.load(), g_trims.load()}; }

}  // namespace hostlink
