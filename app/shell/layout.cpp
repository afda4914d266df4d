#include "app/shell/layout.h"

CLayout* CLayout::GetInstance() {
  // Made on first use, destroyed at program exit.
  static CLayout layout;
  return &layout;
}
