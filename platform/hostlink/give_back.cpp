#include "give_back.h"

#include <malloc.h>

namespace hostlink {

void GiveMemoryBackAfter(size_t freed) {
  if (freed >= kGiveBackAfterBytes) malloc_trim(0);
}

}  // namespace hostlink
