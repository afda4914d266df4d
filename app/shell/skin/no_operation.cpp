#include "app/shell/skin/no_operation.h"

void NoOperation() {}
