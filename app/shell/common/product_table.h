// The products this application serves, found by the device's hardware id,
// and the process-wide product code chosen at start.
#pragma once
#include <windows.h>

struct ProductRow {
  const char* hardwareIdText;
  int productCode;
};

// Rows in the order they are tried; the first whose text is in the id wins.
extern const ProductRow kProductTable[];
extern const int kProductTableSize;

int GetProductCode();
void SetProductCode(int code);
bool IsSecondAsioProduct(int code);
// TRUE with the code of the first row whose text the id contains (any case).
BOOL MapHardwareIdToProduct(int* code, const char* hardwareId);
