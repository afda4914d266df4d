// Library start-up of the vector signal-processing library.
#pragma once

#include <ippdefs.h>

#ifdef __cplusplus
extern "C" {
#endif

// Selects the processor-specific code. Returns ippStsNoErr here: the
// stand-in has one code path for every processor.
IppStatus ippInit(void);
IppStatus ippStaticInit(void);

// A short English name of a result code, for logs and test messages.
const char* ippGetStatusString(IppStatus status);

#ifdef __cplusplus
}
#endif
