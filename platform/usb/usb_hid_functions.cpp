// The simulated chips' HID firmware.
#include <ksim/usb_hid_functions.h>

#include <algorithm>
#include <cstring>

namespace ksim::usb {
namespace {

constexpr uint8_t kFlagGpioWord = 0x01;
constexpr uint8_t kFlagSpiData = 0x04;
constexpr uint8_t kFlagRegisterData = 0x08;
constexpr uint8_t kKindGpio = 3;
constexpr uint8_t kEepromWrite = 0xA0;
constexpr uint8_t kEepromRead = 0xA1;

}  // namespace

void HidFunction::SetInputSink(std::function<void(const std::vector<uint8_t>&)> sink) {
  std::lock_guard<std::mutex> guard(mutex_);
  sink_ = std::move(sink);
}

bool HidFunction::OutputReport(const uint8_t* report, size_t length) {
  std::vector<std::vector<uint8_t>> replies;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    if (report == nullptr || length != OutputReportBytes()) return false;
    outputs_.emplace_back(report, report + length);
    // The interrupt transfer succeeds whatever the firmware makes of it.
    Take(report, length, &replies);
  }
  Send(replies);
  return true;
}

void HidFunction::Send(const std::vector<std::vector<uint8_t>>& reports) {
  std::function<void(const std::vector<uint8_t>&)> sink;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    sink = sink_;
  }
  if (!sink) return;
  for (const auto& r : reports) sink(r);
}

std::vector<std::vector<uint8_t>> HidFunction::OutputReports() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return outputs_;
}

void HidFunction::ClearOutputReports() {
  std::lock_guard<std::mutex> guard(mutex_);
  outputs_.clear();
}

// ---- 9112 ----

std::array<uint8_t, 256> Hid9112Function::Eeprom() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return eeprom_;
}

void Hid9112Function::SetEeprom(uint8_t address, const std::vector<uint8_t>& bytes) {
  std::lock_guard<std::mutex> guard(mutex_);
  for (size_t i = 0; i < bytes.size() && address + i < eeprom_.size(); ++i) eeprom_[address + i] = bytes[i];
}

std::array<uint8_t, 256> Hid9112Function::SpiMemory() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return spi_;
}

void Hid9112Function::SetSpiMemory(uint8_t address, const std::vector<uint8_t>& bytes) {
  std::lock_guard<std::mutex> guard(mutex_);
  for (size_t i = 0; i < bytes.size() && address + i < spi_.size(); ++i) spi_[address + i] = bytes[i];
}

uint8_t Hid9112Function::ControlByte() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return control_;
}

uint16_t Hid9112Function::GpioOutput() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return gpioOutput_;
}

uint16_t Hid9112Function::GpioDirection() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return gpioDirection_;
}

uint8_t Hid9112Function::SelectedKind() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return kind_;
}

void Hid9112Function::WireKeyMatrix(int rows, int columns) {
  std::lock_guard<std::mutex> guard(mutex_);
  rows_ = std::clamp(rows, 0, 8);
  columns_ = std::clamp(columns, 0, 16 - rows_);
  keys_.assign(static_cast<size_t>(rows_) + 2, std::vector<bool>(static_cast<size_t>(columns_), false));
  scans_.assign(static_cast<size_t>(rows_) + 2, 0);
}

void Hid9112Function::SetKey(int row, int column, bool pressed) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (row < 0 || row >= static_cast<int>(keys_.size()) || column < 0 || column >= columns_) return;
  keys_[row][column] = pressed;
}

int Hid9112Function::ScanReports(int row) const {
  std::lock_guard<std::mutex> guard(mutex_);
  return row >= 0 && row < static_cast<int>(scans_.size()) ? scans_[row] : 0;
}

std::vector<uint8_t> Hid9112Function::ReportLocked(uint8_t flags) const {
  std::vector<uint8_t> report(kReportBytes, 0);
  report[1] = status_ & 0x0F;
  report[2] = kind_;
  report[3] = flags;
  return report;
}

std::vector<uint8_t> Hid9112Function::KeyReportLocked(uint16_t word) {
  std::vector<uint8_t> report = ReportLocked(kFlagGpioWord);
  if (kind_ <= kKindGpio) {
    report[7 - kind_] = static_cast<uint8_t>(word);
    report[8 - kind_] = static_cast<uint8_t>(word >> 8);
  }
  return report;
}

void Hid9112Function::SendGpioWord(uint16_t word) {
  std::vector<uint8_t> report;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    report = KeyReportLocked(word);
  }
  Send({report});
}

void Hid9112Function::SetStatus(uint8_t bits) {
  std::vector<uint8_t> report;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    status_ = bits & 0x0F;
    report = ReportLocked(0);
  }
  Send({report});
}

void Hid9112Function::SendRegisterData(const std::array<uint8_t, 8>& data) {
  std::vector<uint8_t> report;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    report = ReportLocked(kFlagRegisterData);
    std::copy(data.begin(), data.end(), report.begin() + 4);
  }
  Send({report});
}

void Hid9112Function::SetI2CSilent(bool silent) {
  std::lock_guard<std::mutex> guard(mutex_);
  i2cSilent_ = silent;
}

bool Hid9112Function::Take(const uint8_t* report, size_t, std::vector<std::vector<uint8_t>>* replies) {
  const uint8_t command = report[1];
  const uint8_t length = report[2];
  if (length > kReportBytes - 3) return false;
  const uint8_t* p = report + 3;
  switch (command) {
    case 1:
      kind_ = p[0];
      return true;
    case 2:
      control_ = p[0];
      return true;
    case 5:
      if (length == 2) {
        gpioDirection_ = static_cast<uint16_t>(p[0] | p[1] << 8);
        return true;
      }
      if (length == 4) {
        // A scan drive: the lowest row pin set in the direction word is the driven row.
        const uint16_t direction = static_cast<uint16_t>(p[0] | p[1] << 8);
        const uint16_t rowPins = static_cast<uint16_t>((1u << rows_) - 1);
        int row = rows_ + 1;  // no row pin: the extra row
        for (int i = 0; i < rows_; ++i) {
          if ((direction & (1u << i)) != 0) {
            row = i;
            break;
          }
        }
        uint16_t word = static_cast<uint16_t>(direction & rowPins & (row <= rows_ ? (1u << row) : 0u));
        if (row < static_cast<int>(keys_.size())) {
          for (int c = 0; c < columns_; ++c) {
            if (keys_[row][c]) word |= static_cast<uint16_t>(1u << (rows_ + c));
          }
          ++scans_[row];
        }
        replies->push_back(KeyReportLocked(word));
        return true;
      }
      return false;
    case 7:
      gpioOutput_ = static_cast<uint16_t>(p[0] | p[1] << 8);
      return true;
    case 9:
    case 15:
    case 17:
    case 19:
    case 21:
      return true;  // buzzer and LED settings: taken as they come
    case 0x40: {
      const uint8_t address = p[0];
      const uint16_t reg = static_cast<uint16_t>(p[1] | p[2] << 8);
      const uint8_t count = std::min<uint8_t>(p[11], 8);
      if (address == kEepromWrite) {
        for (uint8_t k = 0; k < count; ++k) eeprom_[(reg + k) & 0xFF] = p[3 + k];
        return true;
      }
      if (address == kEepromRead) {
        i2cRegister_ = reg;
        i2cCount_ = count;
        i2cReadPending_ = true;
        return true;
      }
      return false;
    }
    case 0x4E:
      if (!i2cReadPending_ || i2cSilent_) return true;
      {
        std::vector<uint8_t> reply = ReportLocked(kFlagRegisterData);
        for (uint8_t k = 0; k < i2cCount_; ++k) reply[4 + k] = eeprom_[(i2cRegister_ + k) & 0xFF];
        i2cReadPending_ = false;
        replies->push_back(reply);
      }
      return true;
    case 0x50: {
      const uint8_t countByte = p[3];
      const int commandBytes = (countByte & 0x40) != 0 ? 2 : 1;
      const int total = countByte & 0x3F;
      const int dataBytes = total - commandBytes;
      if (dataBytes < 1 || total > 3) return false;
      const uint8_t last = p[commandBytes - 1];
      const uint8_t address = last & 0x7F;
      std::vector<uint8_t> reply = ReportLocked(kFlagSpiData);
      reply[4] = p[0];
      reply[5] = p[1];
      reply[6] = p[2];
      reply[7] = countByte;
      for (int k = 0; k < dataBytes; ++k) {
        uint8_t& cell = spi_[(address + k) & 0xFF];
        if ((last & 0x80) == 0) cell = p[commandBytes + k];
        reply[4 + commandBytes + k] = cell;
      }
      replies->push_back(reply);
      return true;
    }
    default:
      return false;
  }
}

// ---- R326 ----

void HidR326Function::SetRegister(uint8_t index, uint16_t value) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (index < registers_.size()) registers_[index] = value;
}

std::vector<uint8_t> HidR326Function::RegisterReportLocked(uint8_t index) const {
  const uint16_t value = registers_[index];
  return {0x00, 0xC0, static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8), index, 0x00};
}

void HidR326Function::SendRegister(uint8_t index) {
  std::vector<uint8_t> report;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    if (index >= registers_.size()) return;
    report = RegisterReportLocked(index);
  }
  Send({report});
}

bool HidR326Function::Take(const uint8_t* report, size_t, std::vector<std::vector<uint8_t>>* replies) {
  if (report[1] != 0x80 || (report[4] & 0x80) == 0) return false;
  const uint8_t index = report[4] & 0x3F;
  replies->push_back(RegisterReportLocked(index));
  return true;
}

std::shared_ptr<HidFunction> MakeHidFunction(HidModel model) {
  switch (model) {
    case HidModel::Chip9112: return std::make_shared<Hid9112Function>();
    case HidModel::R326: return std::make_shared<HidR326Function>();
    default: return nullptr;
  }
}

}  // namespace ksim::usb
