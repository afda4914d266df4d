// The empty handler that stands for every default that does nothing.
#pragma once

void NoOperation();
