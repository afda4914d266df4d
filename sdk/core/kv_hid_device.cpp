// KvHIDDevice: report writes, the reader and key-scan threads, and the two
// chip classes' reports and parsers.
#include "sdk/core/kv_hid_device.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "sdk/core/kv_hid.h"

namespace kvsdk {
namespace {

constexpr DWORD kWriteWaitMs = 100;
constexpr DWORD kReplyWaitMs = 2000;
constexpr DWORD kI2CRequestPauseMs = 5;
constexpr DWORD kChipCodePauseMs = 10;
constexpr DWORD kHoldWindowMs = 500;
constexpr DWORD kResetHoldThreshold = 100;
constexpr DWORD kResetScanInterval = 32;
constexpr DWORD k9112ScanInterval = 10;
constexpr int kI2CChunk = 8;

// 9112 commands and input kinds.
constexpr BYTE kCmdSelectKind = 1, kCmdControl = 2, kCmdGpioDirection = 5, kCmdGpioOutput = 7, kCmdBuzzer = 9,
               kCmdLedTiming = 15, kCmdI2C = 0x40, kCmdI2CFetch = 0x4E, kCmdSpi = 0x50;
constexpr BYTE kKindGpio = 3, kKindRegister = 0x43, kKindSpi = 0x50;
constexpr BYTE kControlStarted = 0x80, kControlBuzzer = 0x01;
constexpr BYTE kFlagGpioWord = 0x01, kFlagSpiData = 0x04, kFlagRegisterData = 0x08;
constexpr DWORD k9112ReportBytes = 17;
constexpr DWORD k326ReportBytes = 5;

// The EEPROM map.
constexpr int kEepromSignature = 0x00, kEepromEnable = 0x03, kEepromIds = 0x08, kEepromDataArea = 0xCA;
constexpr int kEepromDataBytes = 25;
constexpr BYTE kSignature[2] = {'K', 'V'};
struct EepromBlockLayout {
  int start, largest;
  BYTE enableBit;
};
constexpr EepromBlockLayout kBlocks[3] = {{0x0C, 30, 0x01}, {0x2A, 60, 0x02}, {0x66, 16, 0x04}};

// The 326's chip code: registers 22 to 31, two bytes each.
constexpr int kChipCodeFirst = 22, kChipCodeRegisters = 10, k326Registers = 64;

// Divides by step and rounds half up. With step 42.67, 100 gives trunc(2.34 + 0.5) = 2 and 255
// gives trunc(5.98 + 0.5) = 6.
BYTE Scaled(BYTE value, double step) { return static_cast<BYTE>(std::trunc(value / step + 0.5)); }

LPARAM CounterMilliseconds() {
  LARGE_INTEGER count{}, frequency{};
  QueryPerformanceCounter(&count);
  QueryPerformanceFrequency(&frequency);
  if (frequency.QuadPart == 0) return 0;
  // Milliseconds are cut to 32 bits, so the value wraps about every 49.7 days. When no frequency
  // is reported, the result is 0.
  return static_cast<LPARAM>(static_cast<DWORD>(count.QuadPart * 1000 / frequency.QuadPart));
}

}  // namespace

// ---- KvHIDDevice ----

KvHIDDevice::KvHIDDevice(CKvHID* owner) : m_pOwner(owner) {
  // The write lock covers each report write and the shared write OVERLAPPED. The read lock keeps
  // request-and-reply transactions one at a time.
  InitializeCriticalSection(&m_writeLock);
  InitializeCriticalSection(&m_readLock);
  // The event is manual-reset, so one SetEvent ends every ScanPause wait until StopScanThread
  // resets it.
  m_hScanStop = CreateEventA(nullptr, TRUE, FALSE, nullptr);
}

KvHIDDevice::~KvHIDDevice() {
  StopAll();
  CloseHandle(m_hScanStop);
  DeleteCriticalSection(&m_readLock);
  DeleteCriticalSection(&m_writeLock);
}

HANDLE KvHIDDevice::CreateReplyEvent() {
  // Unnamed: a name would let another process's reads signal this one's.
  return CreateEventA(nullptr, TRUE, FALSE, nullptr);
}

void KvHIDDevice::Reset() {
  m_status = 0;
  std::memset(m_keyState, 0, sizeof m_keyState);
  std::memset(m_keyHold, 0, sizeof m_keyHold);
  m_bRegisterPending = 0;
  m_wExpectedRegister = 0;
  std::memset(m_registerReply, 0, sizeof m_registerReply);
  m_bSpiPending = 0;
  std::memset(m_spiReply, 0, sizeof m_spiReply);
  // Both values go back to the base defaults. StartScan recomputes the threshold from the rows and
  // the interval.
  m_holdThreshold = kResetHoldThreshold;
  m_scanInterval = kResetScanInterval;
}

void KvHIDDevice::StopAll() {
  StopReader();
  StopScanThread();
  // Each event is nulled after closing so the next request makes a fresh one lazily.
  for (HANDLE* event : {&m_hWriteEvent, &m_hRegisterEvent, &m_hSpiEvent}) {
    if (*event != nullptr) CloseHandle(*event);
    *event = nullptr;
  }
}

void KvHIDDevice::StopReader() {
  if (m_hReader == nullptr) return;
  // Every slot's event wakes the reader, which sees the flag, cancels its
  // own reads and returns; no sleep and no lock is part of the stop.
  m_bReaderRun = false;
  for (ReadSlot& slot : m_slots) SetEvent(slot.event);
  WaitForSingleObject(m_hReader, INFINITE);
  CloseHandle(m_hReader);
  m_hReader = nullptr;
  // The slot events close only after the thread has been joined and ReadLoop has waited out its
  // queued reads.
  for (ReadSlot& slot : m_slots) {
    CloseHandle(slot.event);
    slot.event = nullptr;
  }
}

void KvHIDDevice::StopScanThread() {
  if (m_hScan == nullptr) return;
  m_bScanRun = false;
  SetEvent(m_hScanStop);
  WaitForSingleObject(m_hScan, INFINITE);
  CloseHandle(m_hScan);
  m_hScan = nullptr;
  // The reset lets the next scan thread's ScanPause wait the full interval instead of returning at
  // once.
  ResetEvent(m_hScanStop);
}

bool KvHIDDevice::StartReader() {
  if (m_hReader != nullptr) return true;
  // The slots' events exist before the thread, so a stop can always wake it.
  for (ReadSlot& slot : m_slots) {
    // Zeroing the slot also zeroes its OVERLAPPED, which must be cleared before an overlapped read
    // uses it.
    std::memset(&slot, 0, sizeof slot);
    slot.event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (slot.event == nullptr) {
      for (ReadSlot& made : m_slots) {
        if (made.event != nullptr) CloseHandle(made.event);
        made.event = nullptr;
      }
      return false;
    }
  }
  // The flag is set before the thread starts, so the loop does not end on its first check.
  m_bReaderRun = true;
  m_hReader = CreateThread(nullptr, 0, ReaderThread, this, 0, nullptr);
  if (m_hReader == nullptr) {
    m_bReaderRun = false;
    for (ReadSlot& slot : m_slots) {
      CloseHandle(slot.event);
      slot.event = nullptr;
    }
    return false;
  }
  return true;
}

DWORD WINAPI KvHIDDevice::ReaderThread(LPVOID context) {
  static_cast<KvHIDDevice*>(context)->ReadLoop();
  return 0;
}

DWORD WINAPI KvHIDDevice::ScanThread(LPVOID context) {
  static_cast<KvHIDDevice*>(context)->ScanLoop();
  return 0;
}

void KvHIDDevice::ReadLoop() {
  const HANDLE file = m_pOwner->File();
  // The read length is the collection's input report size, capped at the slot buffer.
  const DWORD length = std::min<DWORD>(m_pOwner->InputReportBytes(), kHidSlotBytes);
  for (ReadSlot& slot : m_slots) {
    slot.overlapped.hEvent = slot.event;
    ReadFile(file, slot.report, length, nullptr, &slot.overlapped);
  }
  // Slots are waited on in turn, in the order their reads were first queued.
  for (int i = 0; m_bReaderRun.load(); i = (i + 1) % kHidReadSlots) {
    ReadSlot& slot = m_slots[i];
    // A stop signals every slot's event, so whichever slot is waited on wakes up and the flag
    // check ends the loop.
    if (WaitForSingleObject(slot.event, INFINITE) != WAIT_OBJECT_0 || !m_bReaderRun.load()) break;
    slot.bytes = 0;
    // Only completed reads reach the parser: the cleared buffer of a failed
    // or cancelled one would read as a report with every status bit clear.
    if (GetOverlappedResult(file, &slot.overlapped, &slot.bytes, FALSE)) Parse(slot.report, slot.bytes);
    // The event is reset and the buffer cleared before a new read is queued on the same
    // OVERLAPPED.
    ResetEvent(slot.event);
    std::memset(slot.report, 0, sizeof slot.report);
    ReadFile(file, slot.report, length, nullptr, &slot.overlapped);
  }
  // The reads still queued are this thread's: cancelled here, and done
  // before their buffers and events go.
  CancelIo(file);
  for (ReadSlot& slot : m_slots) {
    DWORD bytes = 0;
    // Waiting with bWait TRUE blocks until each cancelled read has finished, so no read writes a
    // buffer after StopReader closes the events.
    GetOverlappedResult(file, &slot.overlapped, &bytes, TRUE);
  }
}

// The report is padded with zeros to the full output size; a 3-byte report sent to a 17-byte
// collection goes out as 17 bytes. A length above the output size, or an output size above a slot,
// is refused.
bool KvHIDDevice::WriteReport(const BYTE* report, DWORD length) {
  const HANDLE file = m_pOwner->File();
  const DWORD full = m_pOwner->OutputReportBytes();
  if (file == INVALID_HANDLE_VALUE || report == nullptr || length > full || full > kHidSlotBytes) return false;
  BYTE buffer[kHidSlotBytes] = {};
  std::memcpy(buffer, report, length);
  EnterCriticalSection(&m_writeLock);
  // The event is made lazily under the lock and then reused. StopAll closes it.
  if (m_hWriteEvent == nullptr) m_hWriteEvent = CreateReplyEvent();
  bool ok = m_hWriteEvent != nullptr;
  if (ok) {
    std::memset(&m_writeOverlapped, 0, sizeof m_writeOverlapped);
    m_writeOverlapped.hEvent = m_hWriteEvent;
    if (!WriteFile(file, buffer, full, nullptr, &m_writeOverlapped) && GetLastError() != ERROR_IO_PENDING) {
      ok = false;  // refused at once: nothing to wait for
    } else if (WaitForSingleObject(m_hWriteEvent, kWriteWaitMs) != WAIT_OBJECT_0) {
      CancelIo(file);
      ok = false;
    }
    // The event is manual-reset, so it is reset before the lock passes to the next writer.
    ResetEvent(m_hWriteEvent);
  }
  LeaveCriticalSection(&m_writeLock);
  return ok;
}

bool KvHIDDevice::StartScan() {
  if (m_pOwner == nullptr) return false;
  const DWORD rows = m_pOwner->m_byRows.load();
  // The threshold is the number of scan passes in the hold window. For example, 4 rows at 32 ms
  // give 1 + 500 / 128 = 4, and 4 rows at 10 ms give 1 + 500 / 40 = 13.
  m_holdThreshold = rows == 0 ? 1 : 1 + kHoldWindowMs / (rows * m_scanInterval);
  // A scan thread that is already running keeps running; only its threshold changes.
  if (m_hScan != nullptr) return true;
  m_bScanRun = true;
  m_hScan = CreateThread(nullptr, 0, ScanThread, this, 0, nullptr);
  if (m_hScan == nullptr) {
    m_bScanRun = false;
    return false;
  }
  return true;
}

void KvHIDDevice::StopScan() { StopScanThread(); }

bool KvHIDDevice::ScanPause() {
  // This waits one scan interval. It returns false once a stop is asked, either by the stop event
  // or by the cleared flag.
  return WaitForSingleObject(m_hScanStop, m_scanInterval) != WAIT_OBJECT_0 && m_bScanRun.load();
}

void KvHIDDevice::Post(UINT message, WPARAM wParam, LPARAM lParam) const { m_pOwner->Notify(message, wParam, lParam); }

void KvHIDDevice::ScanKeys(int row, int bitOffset, int columns, WORD word) {
  const UINT click = m_pOwner->m_uKeyClickMessage.load(), hold = m_pOwner->m_uKeyHoldMessage.load();
  if ((m_pOwner->m_dwKeyScanActive.load() == 0 && click == 0 && hold == 0) || columns == 0) return;
  const DWORD threshold = std::max<DWORD>(m_holdThreshold, 1);
  for (int i = 0; i < columns; ++i) {
    // The key index is row * columns + i, and the key's level is bit bitOffset + i of the word.
    const int k = row * columns + i;
    // The key arrays hold 128 keys, whatever the sizes became meanwhile.
    if (k < 0 || k >= kHidKeys || bitOffset + i >= 16) return;
    const DWORD level = (word >> (bitOffset + i)) & 1u;
    // A release (1 to 0) counts as a click only if the key was held for fewer passes than the
    // threshold. A longer hold posts no click. Keys are reported 1-based.
    if (level != m_keyState[k]) {
      if (level == 0 && m_keyHold[k] < threshold) Post(click, static_cast<WPARAM>(k + 1), 0);
      m_keyState[k] = level;
      m_keyHold[k] = 0;
    } else if (level == 1) {
      ++m_keyHold[k];
      // Hold is posted every threshold passes, with the repeat count. With threshold 4 it posts at
      // 4, 8 and 12 with lParam 1, 2 and 3.
      if (m_keyHold[k] % threshold == 0) Post(hold, static_cast<WPARAM>(k + 1), static_cast<LPARAM>(m_keyHold[k] / threshold));
    }
  }
}

// ---- KvHIDDevice_326 ----

bool KvHIDDevice_326::Start() {
  // Only the reader runs; threads from an earlier start are stopped first.
  StopAll();
  return StartReader();
}

void KvHIDDevice_326::Parse(const BYTE* report, DWORD bytes) {
  // Bits 6 and 7 of byte 1 must both be set. The register number sits in the low six bits of byte
  // 4, matching the 0x80 | reg request.
  if (bytes < k326ReportBytes || (report[1] & 0xC0) != 0xC0) return;
  const WORD reg = report[4] & 0x3F;
  if (m_bRegisterPending.load() != 0) {
    // While a read is waiting, reports for other registers are dropped, not posted.
    if (reg != m_wExpectedRegister.load()) return;
    m_registerReply[0] = report[2];
    m_registerReply[1] = report[3];
    m_bRegisterPending = 0;
    SetEvent(m_hRegisterEvent);
    return;
  }
  DWORD value = 0;
  // Otherwise bytes 1 to 4 are posted as one DWORD in memory order.
  std::memcpy(&value, report + 1, sizeof value);
  Post(m_pOwner->m_uRegisterMessage.load(), value, 0);
}

bool KvHIDDevice_326::I2CRead(int reg, BYTE* buffer, int count) {
  if (buffer == nullptr || count <= 0 || reg < 0 || reg >= k326Registers) return false;
  // Reads wait for each other on the lock rather than in sleeps.
  EnterCriticalSection(&m_readLock);
  if (m_hRegisterEvent == nullptr) m_hRegisterEvent = CreateReplyEvent();
  // Register, event and pending flag are all set before the request is written, so a fast reply is
  // neither missed nor posted as unrequested.
  m_wExpectedRegister = static_cast<WORD>(reg);
  ResetEvent(m_hRegisterEvent);
  m_bRegisterPending = 1;
  const BYTE request[k326ReportBytes] = {0x00, 0x80, 0x00, 0x00, static_cast<BYTE>(0x80 | reg)};
  const bool written = WriteReport(request, sizeof request);
  bool ok = false;
  // The wait happens even after a failed write, but ok is true only when both the write and the
  // reply succeeded.
  if (WaitForSingleObject(m_hRegisterEvent, kReplyWaitMs) == WAIT_OBJECT_0) {
    // One 16-bit register, cut to what the caller has room for.
    std::memcpy(buffer, m_registerReply, std::min(count, 2));
    ok = written;
  }
  m_bRegisterPending = 0;
  LeaveCriticalSection(&m_readLock);
  return ok;
}

bool KvHIDDevice_326::ReadChipCode(BYTE* out) {
  if (out == nullptr) return false;
  bool ok = true;
  for (int i = 0; i < kChipCodeRegisters; ++i) {
    // I2CRead runs before the && test, so every register is read even after a failure. The ten
    // registers fill out[0..19], two bytes each.
    ok = I2CRead(kChipCodeFirst + i, out + 2 * i, 2) && ok;
    Sleep(kChipCodePauseMs);
  }
  return ok;
}

// ---- KvHIDDevice_9112 ----

void KvHIDDevice_9112::Reset() {
  KvHIDDevice::Reset();
  // Writes use this I2C address as it is; reads use it with bit 0 set.
  m_i2cAddress = 0xA0;
  m_control = 0;
}

bool KvHIDDevice_9112::Command(BYTE command, const BYTE* payload, BYTE length) {
  // Byte 0 is zero, byte 1 is the command, byte 2 is the payload length, and the payload starts at
  // byte 3. That leaves room for at most 14 payload bytes.
  BYTE report[k9112ReportBytes] = {0, command, length};
  if (length > k9112ReportBytes - 3) return false;
  if (length != 0) std::memcpy(report + 3, payload, length);
  return WriteReport(report, sizeof report);
}

bool KvHIDDevice_9112::SelectInputKind(BYTE kind) { return Command(kCmdSelectKind, &kind, 1); }

bool KvHIDDevice_9112::SetControlBits(BYTE mask, BYTE bits) {
  // The write lock is re-entrant: the byte is changed and sent as one step.
  EnterCriticalSection(&m_writeLock);
  // m_control holds the control byte last sent. The mask clears bits and then bits sets them:
  // control 0x80 with mask 0x01 and bits 0x01 becomes 0x81.
  m_control = static_cast<BYTE>((m_control & ~mask) | bits);
  const BYTE control = m_control;
  const bool ok = Command(kCmdControl, &control, 1);
  LeaveCriticalSection(&m_writeLock);
  return ok;
}

bool KvHIDDevice_9112::Start() {
  StopAll();
  if (!StartReader()) return false;
  // The started bit is sent only once the reader runs. If this send fails, Start still succeeds.
  SetControlBits(kControlStarted, kControlStarted);
  return true;
}

bool KvHIDDevice_9112::StartScan() {
  // The running thread is stopped first because the base StartScan would otherwise keep it. That
  // way the 10 ms interval and the new threshold apply to a fresh thread.
  StopScanThread();
  m_scanInterval = k9112ScanInterval;
  return KvHIDDevice::StartScan();
}

void KvHIDDevice_9112::ScanLoop() {
  const int rows = m_pOwner->m_byRows.load();
  // With zero rows the thread ends at once, and Parse then scans each input word as row 4.
  if (rows == 0) return;
  SetControlBits(kControlStarted, kControlStarted);
  SelectInputKind(kKindGpio);
  // For example, 3 rows give the mask 0x0007.
  const WORD rowMask = static_cast<WORD>((1u << rows) - 1);
  while (m_bScanRun.load()) {
    const WORD a = m_pOwner->m_wGpioA.load(), b = m_pOwner->m_wGpioB.load();
    for (int i = 0; i < rows && m_bScanRun.load(); ++i) {
      // Each step drives one row: that row's bit is added to B and the row pins to A, sent as a
      // direction command, followed by one interval. For rows 3, i 1, b 0, drive is 0x0002 and
      // pins is a | 0x0007.
      const WORD drive = static_cast<WORD>(b | (1u << i)), pins = static_cast<WORD>(a | rowMask);
      const BYTE payload[4] = {static_cast<BYTE>(drive), static_cast<BYTE>(drive >> 8), static_cast<BYTE>(pins),
                               static_cast<BYTE>(pins >> 8)};
      Command(kCmdGpioDirection, payload, 4);
      if (!ScanPause()) return;
    }
    // The extra row step sends B with no row bit.
    if (m_pOwner->m_dwExtraRow.load() != 0) {
      const WORD pins = static_cast<WORD>(a | rowMask);
      const BYTE payload[4] = {static_cast<BYTE>(b), static_cast<BYTE>(b >> 8), static_cast<BYTE>(pins),
                               static_cast<BYTE>(pins >> 8)};
      Command(kCmdGpioDirection, payload, 4);
      if (!ScanPause()) return;
    }
  }
}

void KvHIDDevice_9112::Parse(const BYTE* report, DWORD bytes) {
  // A short report's missing bytes would read as cleared status bits and
  // post status-cleared notices the device never sent.
  if (bytes < 12) return;
  const BYTE status = report[1], kind = report[2], flags = report[3];
  for (int i = 0; i < 4; ++i) {
    const BYTE mask = static_cast<BYTE>(1u << i);
    // Only bits that changed among the low four are posted. A set bit posts the set message; a
    // cleared bit posts the cleared message only for bits 0 and 1.
    if ((status & mask) == (m_status & mask)) continue;
    if ((status & mask) != 0) {
      Post(m_pOwner->m_uStatusSetMessage.load(), mask, 0);
    } else if (i < 2) {
      Post(m_pOwner->m_uStatusClearedMessage.load(), mask, 0);
    }
  }
  // Only bits 0 to 2 are kept for the next comparison.
  m_status = status & 0x07;

  if ((flags & kFlagGpioWord) != 0) {
    // An input kind above GPIO gets a request to switch to GPIO, and the word is read from a later
    // report.
    if (kind > kKindGpio) {
      SelectInputKind(kKindGpio);
    } else {
      // The word's position moves down as kind grows: kind 3 reads bytes 4 and 5, and kind 0 reads
      // bytes 7 and 8.
      const WORD word = static_cast<WORD>(report[7 - kind] | report[8 - kind] << 8);
      if (const UINT message = m_pOwner->m_uGpioMessage.load(); message != 0) Post(message, word, CounterMilliseconds());
      const int rows = m_pOwner->m_byRows.load(), columns = m_pOwner->m_byColumns.load();
      // With no rows, the word is one row of keys, scanned as row 4. Otherwise each row whose
      // drive bit is set is scanned with its columns from bit rows upward, and the extra row is
      // scanned as row rows + 1.
      if (rows == 0) {
        ScanKeys(4, 0, columns, word);
      } else {
        for (int j = 0; j < rows && j < 16; ++j) {
          if ((word & (1u << j)) != 0) ScanKeys(j, rows, columns, word);
        }
        if (m_pOwner->m_dwExtraRow.load() != 0) ScanKeys(rows + 1, rows, columns, word);
      }
    }
  }
  if ((flags & kFlagRegisterData) != 0) {
    if (kind != kKindRegister) {
      SelectInputKind(kKindRegister);
    } else if (m_bRegisterPending.load() != 0) {
      std::memcpy(m_registerReply, report + 4, sizeof m_registerReply);
      m_bRegisterPending = 0;
      SetEvent(m_hRegisterEvent);
    } else {
      DWORD low = 0, high = 0;
      std::memcpy(&low, report + 4, 4);
      std::memcpy(&high, report + 8, 4);
      Post(m_pOwner->m_uRegisterMessage.load(), low, static_cast<LPARAM>(high));
    }
  }
  if ((flags & kFlagSpiData) != 0) {
    if (kind != kKindSpi) {
      SelectInputKind(kKindSpi);
    } else if (m_bSpiPending.load() != 0) {
      // The reply starts at byte 6 when bit 0x40 of byte 7 is set, else at byte 5. Copying 7 - at
      // bytes gives 1 or 2 bytes.
      const int at = (report[7] & 0x40) != 0 ? 6 : 5;
      std::memset(m_spiReply, 0, sizeof m_spiReply);
      std::memcpy(m_spiReply, report + at, 7 - at);
      m_bSpiPending = 0;
      SetEvent(m_hSpiEvent);
    } else {
      // Unrequested SPI data posts bytes 4 to 6 as a 24-bit value, low byte first.
      Post(m_pOwner->m_uSpiMessage.load(), static_cast<WPARAM>(report[4] | report[5] << 8 | report[6] << 16), 0);
    }
  }
}

bool KvHIDDevice_9112::SetBuzzer(int on) { return SetControlBits(kControlBuzzer, on != 0 ? kControlBuzzer : 0); }

bool KvHIDDevice_9112::PlayBuzzer(const int (&values)[6]) {
  BYTE payload[6];
  for (int i = 0; i < 6; ++i) payload[i] = static_cast<BYTE>(values[i]);
  return Command(kCmdBuzzer, payload, 6);
}

bool KvHIDDevice_9112::SetLed(int on, int led) {
  static constexpr BYTE kOnBit[3] = {0x02, 0x08, 0x20}, kControlBit[3] = {0x04, 0x10, 0x40};
  if (led < 1 || led > 3) return false;
  // Each LED has two control bits: its control bit is set first, then its on bit is set or
  // cleared. For example, LED 2 on sets 0x10 and then 0x08.
  SetControlBits(kControlBit[led - 1], kControlBit[led - 1]);
  return SetControlBits(kOnBit[led - 1], on != 0 ? kOnBit[led - 1] : 0);
}

bool KvHIDDevice_9112::SetLedTiming(BYTE a, BYTE b) {
  const BYTE payload[2] = {Scaled(a, 42.67), Scaled(b, 42.67)};
  return Command(kCmdLedTiming, payload, 2);
}

bool KvHIDDevice_9112::SetLedLevel(int type, BYTE a, BYTE b) {
  if (type < 1 || type > 3) return false;
  const BYTE payload[2] = {Scaled(a, 21.85), Scaled(b, 21.85)};
  // Types 1, 2 and 3 send commands 17, 19 and 21.
  return Command(static_cast<BYTE>(17 + 2 * (type - 1)), payload, 2);
}

bool KvHIDDevice_9112::WriteGpioOutput(WORD word) {
  const BYTE payload[2] = {static_cast<BYTE>(word), static_cast<BYTE>(word >> 8)};
  return Command(kCmdGpioOutput, payload, 2);
}

bool KvHIDDevice_9112::WriteGpioDirection(WORD word) {
  const BYTE payload[2] = {static_cast<BYTE>(word), static_cast<BYTE>(word >> 8)};
  return Command(kCmdGpioDirection, payload, 2);
}

bool KvHIDDevice_9112::I2CWrite(int reg, const BYTE* data, int count) {
  if (data == nullptr || count <= 0) return false;
  bool ok = true;
  // Data is written in chunks of up to 8 bytes, each at its own register address. For example, 20
  // bytes at 0x0C go as 8 at 0x0C, 8 at 0x14 and 4 at 0x1C.
  for (int offset = 0; offset < count; offset += kI2CChunk) {
    const int chunk = std::min(kI2CChunk, count - offset);
    const int address = reg + offset;
    // The payload is the device address, then the register address low byte first, data at bytes 3
    // to 10, the chunk length at byte 11, then two fixed bytes. All 14 bytes are sent whatever the
    // chunk size.
    BYTE payload[14] = {m_i2cAddress, static_cast<BYTE>(address), static_cast<BYTE>(address >> 8)};
    std::memcpy(payload + 3, data + offset, chunk);
    payload[11] = static_cast<BYTE>(chunk);
    payload[12] = 0x82;
    payload[13] = 0x01;
    // Command runs before the && test, so every chunk is sent even after a failure.
    ok = Command(kCmdI2C, payload, sizeof payload) && ok;
  }
  return ok;
}

bool KvHIDDevice_9112::I2CRead(int reg, BYTE* buffer, int count) {
  if (buffer == nullptr || count <= 0) return false;
  // Replies carry no tag: one read transaction at a time.
  EnterCriticalSection(&m_readLock);
  if (m_hRegisterEvent == nullptr) m_hRegisterEvent = CreateReplyEvent();
  const bool haveEvent = m_hRegisterEvent != nullptr;
  bool ok = haveEvent;
  // Every chunk is asked for, whatever an earlier one did.
  for (int offset = 0; haveEvent && offset < count; offset += kI2CChunk) {
    const int chunk = std::min(kI2CChunk, count - offset);
    const int address = reg + offset;
    ResetEvent(m_hRegisterEvent);
    // The pending flag is set before the request so that Parse hands the reply to this read rather
    // than posting it.
    m_bRegisterPending = 1;
    bool chunkOk = SelectInputKind(kKindRegister);
    // The read request carries the read address and the chunk length, with no data.
    BYTE payload[14] = {static_cast<BYTE>(m_i2cAddress | 1), static_cast<BYTE>(address), static_cast<BYTE>(address >> 8)};
    payload[11] = static_cast<BYTE>(chunk);
    payload[12] = 0x82;
    payload[13] = 0x01;
    chunkOk = Command(kCmdI2C, payload, sizeof payload) && chunkOk;
    // A short pause separates the request from the fetch command.
    Sleep(kI2CRequestPauseMs);
    const BYTE fetch = 1;
    chunkOk = Command(kCmdI2CFetch, &fetch, 1) && chunkOk;
    if (WaitForSingleObject(m_hRegisterEvent, kReplyWaitMs) == WAIT_OBJECT_0) {
      std::memcpy(buffer + offset, m_registerReply, chunk);
    } else {
      chunkOk = false;
    }
    m_bRegisterPending = 0;
    ok = ok && chunkOk;
  }
  LeaveCriticalSection(&m_readLock);
  return ok;
}

bool KvHIDDevice_9112::SpiCommand(const BYTE* command, int commandLength, const BYTE* data, int dataLength) {
  BYTE payload[6] = {};
  // SpiSizesOk keeps command plus data at 3 bytes or fewer, so both fit ahead of byte 3.
  std::memcpy(payload, command, commandLength);
  if (data != nullptr) std::memcpy(payload + commandLength, data, dataLength);
  // Byte 3 is the total length, plus 0x40 for a two-byte command: command 2 with data 1 gives
  // 0x43.
  payload[3] = static_cast<BYTE>((commandLength + dataLength) | (commandLength == 2 ? 0x40 : 0));
  payload[4] = 0x80;
  payload[5] = 0x01;
  return Command(kCmdSpi, payload, sizeof payload);
}

namespace {
bool SpiSizesOk(const BYTE* command, int commandLength, const BYTE* data, int dataLength) {
  // Only these splits pass: 1 + 1, 1 + 2 and 2 + 1.
  return command != nullptr && data != nullptr && (commandLength == 1 || commandLength == 2) &&
         (dataLength == 1 || dataLength == 2) && commandLength + dataLength <= 3;
}
}  // namespace

bool KvHIDDevice_9112::SPIWrite(const BYTE* command, int commandLength, const BYTE* data, int dataLength) {
  if (!SpiSizesOk(command, commandLength, data, dataLength)) return false;
  return SpiCommand(command, commandLength, data, dataLength);
}

bool KvHIDDevice_9112::SPIRead(const BYTE* command, int commandLength, BYTE* buffer, int dataLength) {
  if (!SpiSizesOk(command, commandLength, buffer, dataLength)) return false;
  EnterCriticalSection(&m_readLock);
  if (m_hSpiEvent == nullptr) m_hSpiEvent = CreateReplyEvent();
  ResetEvent(m_hSpiEvent);
  m_bSpiPending = 1;
  bool ok = SelectInputKind(kKindSpi);
  // A read sends no data, only the data length.
  ok = SpiCommand(command, commandLength, nullptr, dataLength) && ok;
  // If either send failed, there is no wait and the read fails.
  if (ok && WaitForSingleObject(m_hSpiEvent, kReplyWaitMs) == WAIT_OBJECT_0) {
    std::memcpy(buffer, m_spiReply, dataLength);
  } else {
    ok = false;
  }
  m_bSpiPending = 0;
  LeaveCriticalSection(&m_readLock);
  return ok;
}

bool KvHIDDevice_9112::EepromId(int mode, WORD* vendorId, WORD* productId) {
  if (mode == 0) {
    if (vendorId == nullptr || productId == nullptr) return false;
    // Vendor id goes in the low word and product id in the high word. On little-endian Windows,
    // bytes 0-1 hold the vendor and bytes 2-3 the product, which is how mode 1 reads them back.
    const DWORD ids = static_cast<DWORD>(*vendorId) | static_cast<DWORD>(*productId) << 16;
    BYTE written[4], back[4] = {};
    std::memcpy(written, &ids, 4);
    // Mode 0 writes the signature and then the ids, then reads the ids back to verify them.
    if (!I2CWrite(kEepromSignature, kSignature, 2) || !I2CWrite(kEepromIds, written, 4)) return false;
    return I2CRead(kEepromIds, back, 4) && std::memcmp(written, back, 4) == 0;
  }
  if (mode == 1) {
    if (vendorId == nullptr || productId == nullptr) return false;
    BYTE signature[2] = {}, ids[4] = {};
    if (!I2CRead(kEepromSignature, signature, 2) || std::memcmp(signature, kSignature, 2) != 0) return false;
    if (!I2CRead(kEepromIds, ids, 4)) return false;
    *vendorId = static_cast<WORD>(ids[0] | ids[1] << 8);
    *productId = static_cast<WORD>(ids[2] | ids[3] << 8);
    return true;
  }
  if (mode == 2) {
    const BYTE zeros[2] = {};
    // Mode 2 clears the signature, so a later mode 1 read fails its check.
    return I2CWrite(kEepromSignature, zeros, 2);
  }
  return false;
}

bool KvHIDDevice_9112::EepromBlock(int block, int mode, BYTE* data, int count) {
  // block indexes kBlocks, so only 0 to 2 are valid. The blocks are contiguous: 0x0C + 30 = 0x2A
  // and 0x2A + 60 = 0x66.
  const EepromBlockLayout& layout = kBlocks[block];
  // The whole count is checked: a byte of it could pass for a small one.
  if (data == nullptr || count <= 0 || count > layout.largest) return false;
  BYTE enable = 0;
  // The enable byte is read first in every mode; each block owns one bit of it.
  if (!I2CRead(kEepromEnable, &enable, 1)) return false;
  if (mode == 0) {
    enable |= layout.enableBit;
    if (!I2CWrite(kEepromEnable, &enable, 1) || !I2CWrite(layout.start, data, count)) return false;
    // 64 bytes cover the largest block, which is 60.
    BYTE back[64] = {};
    return I2CRead(layout.start, back, count) && std::memcmp(back, data, count) == 0;
  }
  if (mode == 1) {
    // A block whose enable bit is clear reads as a failure.
    if ((enable & layout.enableBit) == 0) return false;
    return I2CRead(layout.start, data, count);
  }
  if (mode == 2) {
    enable = static_cast<BYTE>(enable & ~layout.enableBit);
    return I2CWrite(kEepromEnable, &enable, 1);
  }
  return false;
}

bool KvHIDDevice_9112::EepromData(int mode, int offset, BYTE* data, int count) {
  // The span must fit in the 25-byte area: offset 20 with count 5 passes, and count 6 is refused.
  if (data == nullptr || count <= 0 || offset < 0 || offset + count > kEepromDataBytes) return false;
  // Offset 0 maps to register 0xCA and offset 24 to 0xE2.
  const int reg = kEepromDataArea + offset;
  if (mode == 0) {
    if (!I2CWrite(reg, data, count)) return false;
    BYTE back[kEepromDataBytes] = {};
    return I2CRead(reg, back, count) && std::memcmp(back, data, count) == 0;
  }
  if (mode == 1) return I2CRead(reg, data, count);
  return false;
}

}  // namespace kvsdk
