#include "driver/effects/signal_kit.h"

IppStatus SignalKitInitialize() { return ippInit(); }
