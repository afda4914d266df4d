// The product table: hardware-id texts and the product codes they select.
#include "app/shell/common/product_table.h"

const ProductRow kProductTable[] = {
    {"VID_7E21&PID_2C41", 201},
    {"VID_7E21&PID_2C47", 201},
    {"VID_7E21&PID_2C5A", 202},
};
const int kProductTableSize = static_cast<int>(sizeof kProductTable / sizeof kProductTable[0]);
