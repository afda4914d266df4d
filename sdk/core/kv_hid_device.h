// KvHIDDevice and its two chip classes: the reports exchanged with the
// vendor HID interface, the reader thread (128 queued overlapped reads),
// the key-scan thread, and the register and SPI reads that wait for their
// reply. A plain class owned by CKvHID.
#pragma once
#include <windows.h>

#include <atomic>

namespace kvsdk {

class CKvHID;

constexpr int kHidReadSlots = 128;
constexpr int kHidSlotBytes = 32;
constexpr int kHidKeys = 128;

class KvHIDDevice {
 public:
  explicit KvHIDDevice(CKvHID* owner);
  virtual ~KvHIDDevice();
  KvHIDDevice(const KvHIDDevice&) = delete;
  KvHIDDevice& operator=(const KvHIDDevice&) = delete;

  virtual void ReadLoop();
  virtual void ScanLoop() = 0;
  virtual bool Start() = 0;
  virtual void Reset();
  virtual bool StartScan();
  virtual void StopScan();
  virtual bool EepromId(int, WORD*, WORD*) { return false; }
  virtual bool EepromBlockA(int, BYTE*, int) { return false; }
  virtual bool EepromBlockB(int, BYTE*, int) { return false; }
  virtual bool EepromBlockC(int, BYTE*, int) { return false; }
  virtual bool EepromData(int, int, BYTE*, int) { return false; }
  virtual bool SetBuzzer(int) { return false; }
  virtual bool PlayBuzzer(const int (&)[6]) { return false; }
  virtual bool SetLed(int, int) { return false; }
  virtual bool SetLedTiming(BYTE, BYTE) { return false; }
  virtual bool SetLedLevel(int, BYTE, BYTE) { return false; }
  virtual bool I2CInit(int) { return false; }
  virtual bool I2CWrite(int, const BYTE*, int) { return false; }
  virtual bool I2CRead(int, BYTE*, int) { return false; }
  virtual bool SPIWrite(const BYTE*, int, const BYTE*, int) { return false; }
  virtual bool SPIRead(const BYTE*, int, BYTE*, int) { return false; }
  virtual bool WriteGpioOutput(WORD) { return true; }
  virtual bool WriteGpioDirection(WORD) { return true; }
  virtual bool ReadChipCode(BYTE*) { return false; }

  CKvHID* Owner() const { return m_pOwner; }
  // Ends the reader and scan threads; done before the object is deleted,
  // while the threads can still reach the chip class's parser.
  void StopThreads() { StopAll(); }

 protected:
  // One input report as read (`bytes` of it valid).
  virtual void Parse(const BYTE* report, DWORD bytes) = 0;
  bool WriteReport(const BYTE* report, DWORD length);
  // Starts the reader unless it runs; false when the thread cannot start.
  bool StartReader();
  void StopAll();
  void StopReader();
  void StopScanThread();
  // Waits one scan interval; false when the scan is to stop.
  bool ScanPause();
  void ScanKeys(int row, int bitOffset, int columns, WORD word);
  void Post(UINT message, WPARAM wParam, LPARAM lParam) const;
  static HANDLE CreateReplyEvent();

  CKvHID* m_pOwner;
  HANDLE m_hReader = nullptr;
  std::atomic<bool> m_bReaderRun{false};
  struct ReadSlot {
    BYTE report[kHidSlotBytes];
    DWORD bytes;
    HANDLE event;
    OVERLAPPED overlapped;
  } m_slots[kHidReadSlots] = {};
  HANDLE m_hScan = nullptr;
  std::atomic<bool> m_bScanRun{false};
  HANDLE m_hScanStop = nullptr;
  OVERLAPPED m_writeOverlapped = {};
  HANDLE m_hWriteEvent = nullptr;
  BYTE m_status = 0;
  DWORD m_keyState[kHidKeys] = {};
  DWORD m_keyHold[kHidKeys] = {};
  std::atomic<LONG> m_bRegisterPending{0};
  std::atomic<WORD> m_wExpectedRegister{0};
  BYTE m_registerReply[8] = {};
  HANDLE m_hRegisterEvent = nullptr;
  std::atomic<LONG> m_bSpiPending{0};
  BYTE m_spiReply[3] = {};
  HANDLE m_hSpiEvent = nullptr;
  CRITICAL_SECTION m_writeLock;
  // One register or SPI read transaction at a time: replies have no tag.
  CRITICAL_SECTION m_readLock;
  DWORD m_holdThreshold = 100;
  DWORD m_scanInterval = 32;

 private:
  static DWORD WINAPI ReaderThread(LPVOID context);
  static DWORD WINAPI ScanThread(LPVOID context);
};

class KvHIDDevice_326 : public KvHIDDevice {
 public:
  using KvHIDDevice::KvHIDDevice;
  void ScanLoop() override {}
  bool Start() override;
  bool I2CRead(int reg, BYTE* buffer, int count) override;
  bool ReadChipCode(BYTE* out) override;

 protected:
  void Parse(const BYTE* report, DWORD bytes) override;
};

class KvHIDDevice_9112 : public KvHIDDevice {
 public:
  using KvHIDDevice::KvHIDDevice;
  void ScanLoop() override;
  bool Start() override;
  void Reset() override;
  bool StartScan() override;
  bool EepromId(int mode, WORD* vendorId, WORD* productId) override;
  bool EepromBlockA(int mode, BYTE* data, int count) override { return EepromBlock(0, mode, data, count); }
  bool EepromBlockB(int mode, BYTE* data, int count) override { return EepromBlock(1, mode, data, count); }
  bool EepromBlockC(int mode, BYTE* data, int count) override { return EepromBlock(2, mode, data, count); }
  bool EepromData(int mode, int offset, BYTE* data, int count) override;
  bool SetBuzzer(int on) override;
  bool PlayBuzzer(const int (&values)[6]) override;
  bool SetLed(int on, int led) override;
  bool SetLedTiming(BYTE a, BYTE b) override;
  bool SetLedLevel(int type, BYTE a, BYTE b) override;
  bool I2CWrite(int reg, const BYTE* data, int count) override;
  bool I2CRead(int reg, BYTE* buffer, int count) override;
  bool SPIWrite(const BYTE* command, int commandLength, const BYTE* data, int dataLength) override;
  bool SPIRead(const BYTE* command, int commandLength, BYTE* buffer, int dataLength) override;
  bool WriteGpioOutput(WORD word) override;
  bool WriteGpioDirection(WORD word) override;

 protected:
  void Parse(const BYTE* report, DWORD bytes) override;

 private:
  bool Command(BYTE command, const BYTE* payload, BYTE length);
  bool SelectInputKind(BYTE kind);
  bool SetControlBits(BYTE mask, BYTE bits);
  bool SpiCommand(const BYTE* command, int commandLength, const BYTE* data, int dataLength);
  bool EepromBlock(int block, int mode, BYTE* data, int count);

  BYTE m_i2cAddress = 0xA0;
  BYTE m_control = 0;
};

}  // namespace kvsdk
