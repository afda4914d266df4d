// The older name of the chapter 9 descriptor header.
#pragma once
#include "usbspec.h"
