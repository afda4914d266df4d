#include <ipps.h>
IppStatus ippInit() { return 0; }
