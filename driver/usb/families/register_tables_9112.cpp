// Initial register shadows of families 9112, 9133 and 9145, transcribed as
// runs grouped by flags: stale (read from the chip first), restored after
// every initialisation, always read (the chip changes them), and unused.
#include "driver/usb/families/register_tables_9112.h"

namespace {

// Short flag names keep each run on one line.
constexpr USHORT S = CHIP_REGISTER_STALE;
constexpr USHORT R = CHIP_REGISTER_RESTORE;
// Always-read entries carry the stale flag too, so ReadRegister9112 goes to the chip for them on
// every read.
constexpr USHORT A = CHIP_REGISTER_STALE | CHIP_REGISTER_ALWAYS_READ;
constexpr USHORT U = CHIP_REGISTER_UNUSED;

// The runs are applied in array order, so if two runs named the same register the later one would
// win. First and Last are bytes, which caps a run at register 255.
const RegisterRun k9112[] = {
    // stale
    {2, 2, 0, S}, {5, 6, 0, S}, {9, 9, 0x08, S}, {10, 10, 0x04, S}, {11, 11, 0x4C, S}, {12, 12, 0x26, S},
    {13, 13, 0x50, S}, {14, 14, 0xC0, S}, {15, 15, 0x17, S}, {16, 16, 0x18, S}, {17, 17, 0x08, S},
    {18, 18, 0x10, S}, {19, 19, 0x31, S}, {20, 20, 0x30, S}, {21, 21, 0x18, S}, {22, 22, 0x30, S},
    {23, 25, 0, S}, {32, 32, 0x69, S}, {33, 33, 0x29, S}, {34, 34, 0x69, S}, {35, 35, 0x29, S},
    {36, 37, 0x3F, S}, {40, 43, 0x09, S}, {44, 44, 0, S}, {62, 62, 0, S}, {64, 64, 0xA1, S}, {65, 66, 0, S},
    {75, 75, 0x04, S}, {83, 83, 0, S}, {96, 103, 0, S}, {104, 104, 0x03, S}, {106, 106, 0x20, S},
    {115, 115, 0, S},
    // restored
    {0, 0, 0x01, R}, {7, 8, 0, R}, {39, 39, 0, R}, {48, 48, 0x24, R}, {49, 49, 0, R}, {50, 50, 0x04, R},
    {55, 56, 0, R}, {57, 57, 0x49, R}, {58, 58, 0x40, R},
    // always read
    {3, 4, 0, A}, {38, 38, 0, A}, {45, 47, 0, A}, {51, 54, 0, A}, {67, 67, 0x0D, A}, {68, 74, 0, A},
    {76, 76, 0, A}, {77, 77, 0x03, A}, {78, 78, 0, A}, {80, 82, 0, A}, {84, 95, 0, A}, {105, 105, 0, A},
    {107, 114, 0, A},
    // unused
    {1, 1, 0, U}, {26, 31, 0, U}, {59, 59, 0x20, U}, {60, 60, 0xBD, U}, {61, 61, 0x31, U}, {63, 63, 0, U},
    {79, 79, 0, U},
};

// The same scheme for 9133, with its runs in the stale, restored, always-read and unused order and
// a smaller bank.
const RegisterRun k9133[] = {
    {2, 2, 0x08, S}, {4, 4, 0, S}, {5, 5, 0x86, S}, {6, 6, 0x6B, S}, {7, 8, 0, S}, {15, 15, 0x17, S},
    {16, 16, 0x18, S}, {17, 17, 0x08, S}, {18, 18, 0x10, S}, {19, 19, 0x31, S}, {20, 20, 0x30, S},
    {23, 24, 0, S}, {36, 37, 0x3F, S}, {38, 39, 0, S}, {64, 64, 0xA1, S}, {65, 66, 0, S}, {80, 83, 0, S},
    {84, 84, 0xED, S}, {85, 85, 0x6B, S}, {86, 86, 0x03, S}, {87, 87, 0x68, S}, {88, 91, 0, S},
    {92, 92, 0x2C, S},
    {0, 0, 0x0D, R}, {48, 50, 0, R}, {93, 93, 0x02, R},
    {3, 3, 0, A}, {45, 47, 0, A}, {67, 74, 0, A}, {75, 75, 0x04, A}, {76, 76, 0x02, A}, {77, 77, 0x03, A},
    {78, 79, 0, A},
    {1, 1, 0, U}, {9, 14, 0, U}, {21, 22, 0, U}, {25, 35, 0, U}, {40, 44, 0, U}, {51, 58, 0, U},
    {59, 59, 0x20, U}, {60, 60, 0xBD, U}, {61, 61, 0x31, U}, {62, 63, 0, U},
};

// The 9145 runs. Registers that no run names stay zero with no flags once loaded.
const RegisterRun k9145[] = {
    {2, 2, 0, S}, {5, 8, 0, S}, {32, 32, 0x2E, S}, {33, 33, 0, S}, {34, 34, 0x2E, S}, {35, 35, 0, S},
    {36, 36, 0x41, S}, {38, 38, 0, S}, {39, 39, 0x0C, S}, {40, 40, 0, S}, {41, 41, 0x03, S}, {42, 43, 0x70, S},
    {44, 44, 0x20, S}, {45, 45, 0x01, S}, {46, 46, 0x48, S}, {47, 47, 0x02, S}, {64, 64, 0xA1, S},
    {65, 66, 0, S}, {83, 83, 0x14, S}, {99, 99, 0x80, S},
    {0, 0, 0x01, R}, {37, 37, 0x24, R},
    {3, 4, 0, A}, {67, 82, 0, A}, {84, 84, 0x02, A}, {85, 85, 0x03, A}, {86, 86, 0, A}, {96, 98, 0, A},
    {100, 100, 0x40, A}, {101, 101, 0, A},
    {1, 1, 0, U}, {9, 31, 0, U}, {48, 63, 0, U}, {87, 95, 0, U},
};

// RunCount comes from the array's length, so adding or removing a run needs no separate count.
template <size_t N>
constexpr RegisterTable Table(const RegisterRun (&runs)[N], ULONG count) {
  return {runs, static_cast<ULONG>(N), count};
}

// The bank size is stored with each table. LoadRegisterTable clips to the Count it is given, not
// to this field.
const RegisterTable kTable9112 = Table(k9112, CHIP9112_REGISTERS);
const RegisterTable kTable9133 = Table(k9133, CHIP9133_REGISTERS);
const RegisterTable kTable9145 = Table(k9145, CHIP9145_REGISTERS);

}  // namespace

// Each accessor returns a reference to a namespace-scope constant that lives as long as the
// driver.
const RegisterTable& Chip9112Registers() { return kTable9112; }
const RegisterTable& Chip9133Registers() { return kTable9133; }
const RegisterTable& Chip9145Registers() { return kTable9145; }

void LoadRegisterTable(const RegisterTable& Table, ChipRegister* Shadow, ULONG Count) {
  // Shadow must point at Count entries. The whole bank is zeroed first, so loading twice gives the
  // same result.
  RtlZeroMemory(Shadow, Count * sizeof(ChipRegister));
  for (ULONG i = 0; i < Table.RunCount; ++i) {
    const RegisterRun& run = Table.Runs[i];
    // r is a ULONG, so r <= Last cannot wrap even for Last 255. A run with First above Last writes
    // nothing. r < Count clips a run that reaches past the bank: with Count 94, a run 90..100
    // stops at 93.
    for (ULONG r = run.First; r <= run.Last && r < Count; ++r) Shadow[r] = {run.Value, run.Flags};
  }
}
