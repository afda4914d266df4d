// MFC's extension classes: our programs take nothing more from it than afxwin.h holds.
#pragma once
#include "afxwin.h"
