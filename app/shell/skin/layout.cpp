#include "app/shell/skin/layout.h"

CLayout* CLayout::GetInstance() {
  // Made on first use, destroyed at program exit.
  static CLayout layout;
  return &layout;
}
