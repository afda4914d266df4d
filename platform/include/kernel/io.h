#pragma once
#include "ke_base.h"
