// Placeholder: the vector library's signal-processing interface.
#pragma once
typedef int IppStatus;
IppStatus ippInit();
