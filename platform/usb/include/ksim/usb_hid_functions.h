// The vendor HID functions of the simulated 9112 and R326 chips: what their
// firmware does with output reports and the input reports it sends. The
// bus publishes a device's function as a HID collection (ksim/hid_collections.h)
// when its port starts. Tests drive the hardware behind them: the 9112's
// I2C EEPROM, SPI port, GPIO pins with a key matrix, LEDs and buzzer; the
// R326's register file.
#pragma once
#include <ksim/hid_collections.h>

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

namespace ksim::usb {

enum class HidModel { None, Chip9112, R326 };

class HidFunction : public ksim::HidReportDevice {
 public:
  // Where input reports go (the collection); none until published.
  void SetInputSink(std::function<void(const std::vector<uint8_t>&)> sink);
  bool OutputReport(const uint8_t* report, size_t length) override;
  // Every output report the function took, in order.
  std::vector<std::vector<uint8_t>> OutputReports() const;
  void ClearOutputReports();

 protected:
  // Called with the function's lock held; appends the reports to send.
  // False for a report the firmware ignores.
  virtual bool Take(const uint8_t* report, size_t length, std::vector<std::vector<uint8_t>>* replies) = 0;
  // Sends reports made outside Take (a key press, say); lock not held.
  void Send(const std::vector<std::vector<uint8_t>>& reports);
  mutable std::mutex mutex_;

 private:
  std::function<void(const std::vector<uint8_t>&)> sink_;
  std::vector<std::vector<uint8_t>> outputs_;
};

// The 9112's HID side: 17-byte reports both ways (report id 0). Output
// byte 1 command, byte 2 payload length, payload from byte 3. Input byte 1
// status bits, byte 2 the selected input kind, byte 3 flags (bit 0 GPIO
// word, bit 2 SPI data, bit 3 register data), data from byte 4.
// The SPI device: a command byte with bit 7 set reads from address (last
// command byte AND 0x7F) on, otherwise the data bytes are written there;
// the reply carries the read (or written) bytes after the command bytes.
// The key matrix: `rows` row pins (GPIO 0..rows-1, driven through the
// direction word) and `columns` column inputs reported at bits rows.. of
// the GPIO word; the extra row answers a drive with no row pin set.
class Hid9112Function : public HidFunction {
 public:
  static constexpr uint16_t kReportBytes = 17;
  uint16_t InputReportBytes() const override { return kReportBytes; }
  uint16_t OutputReportBytes() const override { return kReportBytes; }

  std::array<uint8_t, 256> Eeprom() const;
  void SetEeprom(uint8_t address, const std::vector<uint8_t>& bytes);
  std::array<uint8_t, 256> SpiMemory() const;
  void SetSpiMemory(uint8_t address, const std::vector<uint8_t>& bytes);
  uint8_t ControlByte() const;
  uint16_t GpioOutput() const;
  uint16_t GpioDirection() const;
  uint8_t SelectedKind() const;

  // The key matrix's wiring, and keys pressed on it (row `rows` + 1 is the extra row).
  void WireKeyMatrix(int rows, int columns);
  void SetKey(int row, int column, bool pressed);
  // Reports the device sent for drives of this row (the extra row: rows + 1).
  int ScanReports(int row) const;
  // Pins read directly: a report with this GPIO word.
  void SendGpioWord(uint16_t word);
  // Status bits 0-3 change: a report with the new status.
  void SetStatus(uint8_t bits);
  // A register-data report nobody asked for (bytes 4-11).
  void SendRegisterData(const std::array<uint8_t, 8>& data);
  // I2C reads answer with nothing (the bus hangs) while set.
  void SetI2CSilent(bool silent);

 protected:
  bool Take(const uint8_t* report, size_t length, std::vector<std::vector<uint8_t>>* replies) override;

 private:
  std::vector<uint8_t> ReportLocked(uint8_t flags) const;
  std::vector<uint8_t> KeyReportLocked(uint16_t driven);

  std::array<uint8_t, 256> eeprom_{};
  std::array<uint8_t, 256> spi_{};
  uint8_t control_ = 0, kind_ = 3, status_ = 0;
  uint16_t gpioOutput_ = 0, gpioDirection_ = 0;
  uint16_t i2cRegister_ = 0;
  uint8_t i2cCount_ = 0;
  bool i2cReadPending_ = false, i2cSilent_ = false;
  int rows_ = 0, columns_ = 0;
  std::vector<std::vector<bool>> keys_;
  std::vector<int> scans_;
};

// The R326's HID side: 5-byte output reports {0, 0x80, 0, 0, 0x80 | register}
// ask for one 16-bit register (0-63); the 6-byte answer is {0, 0xC0, value
// low, value high, register, 0}.
class HidR326Function : public HidFunction {
 public:
  uint16_t InputReportBytes() const override { return 6; }
  uint16_t OutputReportBytes() const override { return 5; }
  void SetRegister(uint8_t index, uint16_t value);
  // A register report nobody asked for.
  void SendRegister(uint8_t index);

 protected:
  bool Take(const uint8_t* report, size_t length, std::vector<std::vector<uint8_t>>* replies) override;

 private:
  std::vector<uint8_t> RegisterReportLocked(uint8_t index) const;
  std::array<uint16_t, 64> registers_{};
};

std::shared_ptr<HidFunction> MakeHidFunction(HidModel model);

}  // namespace ksim::usb
