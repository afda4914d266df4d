// The coefficient file loader: finds the coefficient file under
// "\SystemRoot\System\" or "\SystemRoot\System32\", reads its 13 scrambled
// records into aligned pool blocks and keeps them in a 13-entry table for the
// life of the engine. A missing or damaged file is not an error: the engine
// runs on without the FFT virtualizer.
#pragma once
#include <wdm.h>
#include <winerror.h>

#include "driver/engine/coefficient_file_format.h"

// The driver's one file-name buffer holds up to 23 characters.
constexpr size_t kFilterFileNameBytes = 24;

// Names the coefficient file; E_INVALIDARG for null or more than 23 characters.
HRESULT SetFilterFileName(const char* name);
// The name in use ("KviFltr.dll" until SetFilterFileName).
const char* FilterFileName();

// Loads the 13 records into table (13 entries, null where nothing is loaded).
// 1 when the records are in memory, also when entry 0 already was; 0 when the
// file is missing, damaged or memory ran out, with every entry null again.
LONG CoefficientFileLoader(UCHAR** table, const char* name);
// Shares the 13 record pointers (the source table keeps them). 1 after
// copying; with no record in the source, clears the destination and gives 0.
LONG CopyCoefficientBlobs(UCHAR* const* source, UCHAR** destination);
// Frees every record of the table and clears its entries.
void FreeCoefficientRecords(UCHAR** table);
// The record size from its (descrambled) header.
ULONG CoefficientRecordSize(const UCHAR* header);
