#include "app/panels/dsp_mode.h"

IMPLEMENT_DYNAMIC(CDSPMode, CObject)
IMPLEMENT_DYNAMIC(CAppMode, CObject)
