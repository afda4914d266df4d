// The simulated device: endpoint 0 requests answered from the profile, the
// register file, audio-class control values and the isochronous endpoints.
// The device learns its controls and endpoints from its own descriptors, so a
// profile is only data.
#include <ksim/usb_device.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace ksim::usb {
namespace {

constexpr uint8_t kRecipientInterface = 1;
constexpr uint8_t kRecipientEndpoint = 2;

uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Le24(const uint8_t* p) { return p[0] | (p[1] << 8) | (static_cast<uint32_t>(p[2]) << 16); }

// Data length of a 1.0 feature-unit control, by selector.
uint16_t FeatureControlLength(uint8_t selector) {
  switch (selector) {
    case USB_AUDIO_FU_VOLUME_CONTROL:
    case USB_AUDIO_FU_DELAY_CONTROL:
      return 2;
    default:
      return 1;
  }
}

bool IsIn(const USB_DEFAULT_PIPE_SETUP_PACKET& s) { return (s.bmRequestType & 0x80) != 0; }

}  // namespace

std::u16string DeviceProfile::HardwareId() const {
  char text[64];
  const uint16_t rev = device.size() >= 14 ? Le16(&device[12]) : 0;
  std::snprintf(text, sizeof text, "USB\\VID_%04X&PID_%04X&REV_%04X", VendorId(), ProductId(), rev);
  return std::u16string(text, text + std::strlen(text));
}

uint16_t DeviceProfile::VendorId() const { return device.size() >= 10 ? Le16(&device[8]) : 0; }
uint16_t DeviceProfile::ProductId() const { return device.size() >= 12 ? Le16(&device[10]) : 0; }

SimDevice::SimDevice(DeviceProfile profile) : profile_(std::move(profile)), hid_(MakeHidFunction(profile_.hid)) {
  registers_ = profile_.registers.powerOn;
  ParseDescriptors();
}

SimDevice::~SimDevice() = default;

void SimDevice::ParseDescriptors() {
  const std::vector<uint8_t>& c = profile_.configuration;
  int interfaceNumber = -1, alternate = 0, cls = 0, subclass = 0;
  Format format;
  Endpoint* lastEndpoint = nullptr;
  for (size_t p = 0; p + 2 <= c.size();) {
    const uint8_t length = c[p];
    if (length < 2 || p + length > c.size()) break;  // a malformed tail is not the device's to read
    const uint8_t* d = &c[p];
    const uint8_t type = d[1];
    if (type == USB_INTERFACE_DESCRIPTOR_TYPE && length >= 9) {
      interfaceNumber = d[2];
      alternate = d[3];
      cls = d[5];
      subclass = d[6];
      format = Format{};
      lastEndpoint = nullptr;
      uint8_t& count = interfaceAlternates_[d[2]];
      count = std::max<uint8_t>(count, static_cast<uint8_t>(d[3] + 1));
    } else if (type == USB_AUDIO_CS_INTERFACE && length >= 3 && cls == USB_DEVICE_CLASS_AUDIO &&
               subclass == USB_AUDIO_SUBCLASS_AUDIOCONTROL) {
      const uint8_t subtype = d[2];
      if (subtype == USB_AUDIO_AC_FEATURE_UNIT && !profile_.audioClass2 && length >= 7 && d[5] > 0) {
        const uint8_t size = d[5];
        const size_t channels = (length - 7) / size;
        for (size_t ch = 0; ch < channels; ++ch) {
          uint32_t bits = 0;
          for (uint8_t b = 0; b < size && b < 4; ++b) bits |= static_cast<uint32_t>(d[6 + ch * size + b]) << (8 * b);
          for (uint8_t s = 1; s <= 32; ++s) {
            if (bits & (1u << (s - 1))) {
              controls_[{kRecipientInterface, d[3], s, static_cast<uint8_t>(ch)}] = {FeatureControlLength(s), {}};
            }
          }
        }
      } else if (subtype == USB_AUDIO_AC_FEATURE_UNIT && profile_.audioClass2 && length >= 6) {
        const size_t channels = (length - 6) / 4;
        for (size_t ch = 0; ch < channels; ++ch) {
          const uint32_t bits = d[5 + ch * 4] | (d[6 + ch * 4] << 8) | (d[7 + ch * 4] << 16) |
                                (static_cast<uint32_t>(d[8 + ch * 4]) << 24);
          for (uint8_t s = 1; s <= 16; ++s) {
            if (bits & (3u << (2 * (s - 1)))) {
              controls_[{kRecipientInterface, d[3], s, static_cast<uint8_t>(ch)}] = {FeatureControlLength(s), {}};
            }
          }
        }
      } else if (subtype == USB_AUDIO_AC_SELECTOR_UNIT && length >= 4) {
        controls_[{kRecipientInterface, d[3], static_cast<uint8_t>(profile_.audioClass2 ? 1 : 0), 0}] = {1, {}};
      } else if (subtype == USB_AUDIO2_AC_CLOCK_SOURCE && profile_.audioClass2 && length >= 4) {
        controls_[{kRecipientInterface, d[3], USB_AUDIO2_CS_SAM_FREQ_CONTROL, 0}] = {4, {}};
      }
    } else if (type == USB_AUDIO_CS_INTERFACE && length >= 3 && cls == USB_DEVICE_CLASS_AUDIO &&
               subclass == USB_AUDIO_SUBCLASS_AUDIOSTREAMING) {
      const uint8_t subtype = d[2];
      if (subtype == USB_AUDIO_AS_GENERAL && profile_.audioClass2 && length >= 11) {
        format.channels = d[10];
      } else if (subtype == USB_AUDIO_AS_FORMAT_TYPE && !profile_.audioClass2 && length >= 8 && d[3] == 1) {
        format.channels = d[4];
        format.subframeBytes = d[5];
        format.bits = d[6];
        format.rates.clear();
        for (size_t r = 0; r < d[7] && 8 + 3 * r + 3 <= length; ++r) format.rates.push_back(Le24(&d[8 + 3 * r]));
      } else if (subtype == USB_AUDIO_AS_FORMAT_TYPE && profile_.audioClass2 && length >= 6 && d[3] == 1) {
        format.subframeBytes = d[4];
        format.bits = d[5];
      }
    } else if (type == USB_ENDPOINT_DESCRIPTOR_TYPE && length >= 7 && interfaceNumber >= 0) {
      Endpoint ep;
      ep.address = d[2];
      ep.interfaceNumber = static_cast<uint8_t>(interfaceNumber);
      ep.alternateSetting = static_cast<uint8_t>(alternate);
      const uint16_t size = Le16(&d[4]);
      ep.maxPacket = static_cast<uint16_t>((size & 0x7FF) * (1 + ((size >> 11) & 3)));
      ep.format = format;
      endpoints_.push_back(ep);
      lastEndpoint = &endpoints_.back();
    } else if (type == USB_AUDIO_CS_ENDPOINT && length >= 4 && lastEndpoint != nullptr && d[2] == USB_AUDIO_EP_GENERAL) {
      if (!profile_.audioClass2 && (d[3] & 1)) {
        lastEndpoint->hasRateControl = true;
        controls_[{kRecipientEndpoint, lastEndpoint->address, USB_AUDIO_EP_SAMPLING_FREQ_CONTROL, 0}] = {3, {}};
      }
    }
    p += length;
  }
  for (const ExtraControl& x : profile_.extraControls) {
    for (unsigned ch = x.firstChannel; ch <= x.lastChannel; ++ch) {
      controls_[{kRecipientInterface, x.entity, x.selector, static_cast<uint8_t>(ch)}] = {x.length, x.range};
    }
  }
}

const SimDevice::Endpoint* SimDevice::ActiveEndpoint(uint8_t address) const {
  for (const Endpoint& ep : endpoints_) {
    if (ep.address != address) continue;
    auto it = currentAlternate_.find(ep.interfaceNumber);
    const uint8_t alt = it == currentAlternate_.end() ? 0 : it->second;
    if (ep.alternateSetting == alt) return &ep;
  }
  return nullptr;
}

uint32_t SimDevice::RateOf(const Endpoint& ep) const {
  auto in = in_.find(ep.address);
  if (in != in_.end() && in->second.rateOverride != 0) return in->second.rateOverride;
  if (profile_.audioClass2) {
    auto clock = profile_.clockOfEndpoint.find(ep.address);
    if (clock != profile_.clockOfEndpoint.end()) {
      auto v = controlValues_.find({kRecipientInterface, clock->second, USB_AUDIO2_CS_SAM_FREQ_CONTROL, 0});
      if (v != controlValues_.end() && v->second.size() == 4) {
        return v->second[0] | (v->second[1] << 8) | (v->second[2] << 16) | (static_cast<uint32_t>(v->second[3]) << 24);
      }
    }
  } else {
    auto v = controlValues_.find({kRecipientEndpoint, ep.address, USB_AUDIO_EP_SAMPLING_FREQ_CONTROL, 0});
    if (v != controlValues_.end() && v->second.size() == 3) return Le24(v->second.data());
  }
  return ep.format.rates.empty() ? 48000 : ep.format.rates.front();
}

// ---- Endpoint 0 ------------------------------------------------------------------------

USBD_STATUS SimDevice::Control(const USB_DEFAULT_PIPE_SETUP_PACKET& setup, uint8_t* data, uint32_t* length) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!IsIn(setup)) *length = setup.wLength;
  switch ((setup.bmRequestType >> 5) & 3) {
    case BMREQUEST_STANDARD:
      return Standard(setup, data, length);
    case BMREQUEST_CLASS:
      return Class(setup, data, length);
    case BMREQUEST_VENDOR:
      return Vendor(setup, data, length);
    default:
      return USBD_STATUS_STALL_PID;
  }
}

USBD_STATUS SimDevice::Standard(const USB_DEFAULT_PIPE_SETUP_PACKET& setup, uint8_t* data, uint32_t* length) {
  if (setup.bRequest == USB_REQUEST_GET_DESCRIPTOR && IsIn(setup)) {
    const uint8_t type = setup.wValue >> 8;
    const uint8_t index = setup.wValue & 0xFF;
    std::vector<uint8_t> answer;
    if (type == USB_DEVICE_DESCRIPTOR_TYPE && index == 0) {
      answer = profile_.device;
    } else if (type == USB_CONFIGURATION_DESCRIPTOR_TYPE && index == 0) {
      answer = profile_.configuration;
    } else if (type == USB_STRING_DESCRIPTOR_TYPE && index == 0) {
      answer = {4, USB_STRING_DESCRIPTOR_TYPE, 0x09, 0x04};
    } else if (type == USB_STRING_DESCRIPTOR_TYPE) {
      auto it = profile_.strings.find(index);
      if (it == profile_.strings.end()) return USBD_STATUS_STALL_PID;
      const size_t units = std::min<size_t>(it->second.size(), 126);
      answer = {static_cast<uint8_t>(2 + 2 * units), USB_STRING_DESCRIPTOR_TYPE};
      for (size_t u = 0; u < units; ++u) {
        answer.push_back(static_cast<uint8_t>(it->second[u]));
        answer.push_back(static_cast<uint8_t>(it->second[u] >> 8));
      }
    } else {
      return USBD_STATUS_STALL_PID;
    }
    *length = static_cast<uint32_t>(std::min<size_t>(answer.size(), setup.wLength));
    std::memcpy(data, answer.data(), *length);
    return USBD_STATUS_SUCCESS;
  }
  if (setup.bRequest == USB_REQUEST_GET_STATUS && IsIn(setup)) {
    *length = std::min<uint32_t>(2, setup.wLength);
    std::memset(data, 0, *length);
    return USBD_STATUS_SUCCESS;
  }
  return USBD_STATUS_STALL_PID;
}

USBD_STATUS SimDevice::Class(const USB_DEFAULT_PIPE_SETUP_PACKET& setup, uint8_t* data, uint32_t* length) {
  const uint8_t recipient = setup.bmRequestType & 0x1F;
  if (recipient == kRecipientInterface && profile_.registers.access == RegisterAccess::HidReport &&
      (setup.wIndex & 0xFF) == profile_.registers.hidInterface) {
    // The chip's register report: {0x20, value low, value high, register}.
    if (IsIn(setup) || setup.bRequest != USB_HID_SET_REPORT || setup.wValue != (USB_HID_REPORT_TYPE_OUTPUT << 8) ||
        setup.wLength != 4 || data[0] != 0x20) {
      return USBD_STATUS_STALL_PID;
    }
    return WriteRegister(data[3], static_cast<uint16_t>(data[1] | (data[2] << 8))) ? USBD_STATUS_SUCCESS
                                                                                  : USBD_STATUS_STALL_PID;
  }
  if (recipient == kRecipientInterface) {
    // Entity requests go to the audio-control interface.
    bool isControlInterface = false;
    for (size_t p = 0; p + 9 <= profile_.configuration.size();) {
      const uint8_t* d = &profile_.configuration[p];
      if (d[0] < 2 || p + d[0] > profile_.configuration.size()) break;
      if (d[1] == USB_INTERFACE_DESCRIPTOR_TYPE && d[0] >= 9 && d[2] == (setup.wIndex & 0xFF) &&
          d[5] == USB_DEVICE_CLASS_AUDIO && d[6] == USB_AUDIO_SUBCLASS_AUDIOCONTROL) {
        isControlInterface = true;
      }
      p += d[0];
    }
    if (!isControlInterface) return USBD_STATUS_STALL_PID;
    return EntityControl(kRecipientInterface, setup, data, length);
  }
  if (recipient == kRecipientEndpoint) return EntityControl(kRecipientEndpoint, setup, data, length);
  return USBD_STATUS_STALL_PID;
}

USBD_STATUS SimDevice::EntityControl(uint8_t recipient, const USB_DEFAULT_PIPE_SETUP_PACKET& setup, uint8_t* data,
                                     uint32_t* length) {
  const uint8_t entity = recipient == kRecipientEndpoint ? (setup.wIndex & 0xFF) : (setup.wIndex >> 8);
  const ControlKey key{recipient, entity, static_cast<uint8_t>(setup.wValue >> 8),
                       static_cast<uint8_t>(setup.wValue & 0xFF)};
  auto known = controls_.find(key);
  if (known == controls_.end()) return USBD_STATUS_STALL_PID;
  if (!IsIn(setup)) {
    if (setup.bRequest != USB_AUDIO_SET_CUR || setup.wLength != known->second.length) return USBD_STATUS_STALL_PID;
    controlValues_[key].assign(data, data + setup.wLength);
    return USBD_STATUS_SUCCESS;
  }
  if (profile_.audioClass2 && setup.bRequest == USB_AUDIO2_RANGE) {
    if (known->second.range.empty()) return USBD_STATUS_STALL_PID;
    *length = static_cast<uint32_t>(std::min<size_t>(known->second.range.size(), setup.wLength));
    std::memcpy(data, known->second.range.data(), *length);
    return USBD_STATUS_SUCCESS;
  }
  const bool getCur = setup.bRequest == USB_AUDIO_GET_CUR || (profile_.audioClass2 && setup.bRequest == USB_AUDIO2_CUR);
  const bool getOther = !profile_.audioClass2 && setup.bRequest >= USB_AUDIO_GET_MIN && setup.bRequest <= USB_AUDIO_GET_RES;
  if (!getCur && !getOther) return USBD_STATUS_STALL_PID;
  *length = std::min<uint32_t>(known->second.length, setup.wLength);
  std::memset(data, 0, *length);
  auto value = controlValues_.find(key);
  if (getCur && value != controlValues_.end()) std::memcpy(data, value->second.data(), std::min<size_t>(*length, value->second.size()));
  return USBD_STATUS_SUCCESS;
}

USBD_STATUS SimDevice::Vendor(const USB_DEFAULT_PIPE_SETUP_PACKET& setup, uint8_t* data, uint32_t* length) {
  if (IsIn(setup)) {
    for (const VendorAnswer& a : profile_.vendorAnswers) {
      if (a.bmRequestType == setup.bmRequestType && a.bRequest == setup.bRequest && a.wValue == setup.wValue &&
          a.wIndex == setup.wIndex) {
        *length = static_cast<uint32_t>(std::min<size_t>(a.data.size(), setup.wLength));
        std::memcpy(data, a.data.data(), *length);
        return USBD_STATUS_SUCCESS;
      }
    }
  }
  const bool other = (setup.bmRequestType & 0x1F) == BMREQUEST_TO_OTHER;
  switch (profile_.registers.access) {
    case RegisterAccess::VendorRead81Write01:
      if (other && IsIn(setup) && setup.bRequest == 0x81 && setup.wLength >= 1) {
        auto v = ReadRegister(setup.wIndex);
        if (!v) return USBD_STATUS_STALL_PID;
        data[0] = static_cast<uint8_t>(*v);
        *length = 1;
        return USBD_STATUS_SUCCESS;
      }
      if (other && !IsIn(setup) && setup.bRequest == 0x01 && setup.wLength == 0) {
        return WriteRegister(setup.wIndex, setup.wValue & 0xFF) ? USBD_STATUS_SUCCESS : USBD_STATUS_STALL_PID;
      }
      break;
    case RegisterAccess::VendorRead00Write08:
      if (other && IsIn(setup) && setup.bRequest == 0x00 && setup.wLength >= 1) {
        auto v = ReadRegister(setup.wValue);
        if (!v) return USBD_STATUS_STALL_PID;
        data[0] = static_cast<uint8_t>(*v);
        *length = 1;
        return USBD_STATUS_SUCCESS;
      }
      if (other && !IsIn(setup) && setup.bRequest == 0x08 && setup.wLength == 1) {
        return WriteRegister(setup.wValue, data[0]) ? USBD_STATUS_SUCCESS : USBD_STATUS_STALL_PID;
      }
      break;
    default:
      break;
  }
  return USBD_STATUS_STALL_PID;
}

bool SimDevice::WriteRegister(uint32_t index, uint16_t value) {
  if (index >= registers_.size()) return false;
  registers_[index] = value;
  registerWrites_.emplace_back(index, value);
  OnRegisterWrite(index, value);
  return true;
}

std::optional<uint16_t> SimDevice::ReadRegister(uint32_t index) {
  if (index >= registers_.size()) return std::nullopt;
  if (auto v = OnRegisterRead(index)) return v;
  return registers_[index];
}

// ---- Bus events -----------------------------------------------------------------------

void SimDevice::SetConfiguration(uint8_t value) {
  std::lock_guard<std::mutex> lock(mutex_);
  configuration_ = value;
  currentAlternate_.clear();
}

bool SimDevice::SetInterface(uint8_t interfaceNumber, uint8_t alternateSetting) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = interfaceAlternates_.find(interfaceNumber);
  if (it == interfaceAlternates_.end() || alternateSetting >= it->second) return false;
  currentAlternate_[interfaceNumber] = alternateSetting;
  for (const Endpoint& ep : endpoints_) {
    if (ep.interfaceNumber == interfaceNumber) {
      in_[ep.address].started = false;
      outCarry_[ep.address].clear();
    }
  }
  return true;
}

void SimDevice::PortReset() {
  std::lock_guard<std::mutex> lock(mutex_);
  registers_ = profile_.registers.powerOn;
  controlValues_.clear();
  for (auto& [address, state] : in_) state.started = false;
  for (auto& [address, carry] : outCarry_) carry.clear();
  ++portResets_;
  OnPortReset();
}

// ---- Isochronous endpoints ---------------------------------------------------------------

void SimDevice::IsoOut(uint8_t endpoint, uint64_t frame, const uint8_t* data, uint32_t length) {
  std::lock_guard<std::mutex> lock(mutex_);
  const Endpoint* ep = ActiveEndpoint(endpoint);
  if (ep == nullptr) return;
  OutRecord& r = out_[endpoint];
  const Format& f = ep->format;
  if (r.channels != f.channels || r.subframeBytes != f.subframeBytes || r.bits != f.bits) {
    r = OutRecord{};
    r.channels = f.channels;
    r.subframeBytes = f.subframeBytes;
    r.bits = f.bits;
    r.slots.assign(f.channels, {});
    outCarry_[endpoint].clear();
  }
  if (r.packetLengths.empty()) r.firstFrame = frame;
  if (r.runs.empty() || frame != outNextClock_[endpoint]) {
    r.runs.push_back({frame, 0, r.slots.empty() ? 0 : static_cast<uint64_t>(r.slots[0].size())});
  }
  ++r.runs.back().packets;
  outNextClock_[endpoint] = frame + 1;
  r.sampleRate = RateOf(*ep);
  r.packetLengths.push_back(length);
  r.bytes += length;
  const uint32_t frameBytes = f.channels * f.subframeBytes;
  if (frameBytes == 0 || f.subframeBytes > 4) return;
  std::vector<uint8_t>& carry = outCarry_[endpoint];
  const uint32_t shift = f.subframeBytes * 8 - std::min<uint32_t>(f.bits, f.subframeBytes * 8);
  auto decode = [&](const uint8_t* frames, size_t count) {
    for (uint32_t ch = 0; ch < f.channels; ++ch) {
      std::vector<int32_t>& slot = r.slots[ch];
      const size_t base = slot.size();
      slot.resize(base + count);
      const uint8_t* first = frames + ch * f.subframeBytes;
      if (f.subframeBytes == 2) {
        for (size_t n = 0; n < count; ++n) {
          const uint8_t* s = first + n * frameBytes;
          slot[base + n] = static_cast<int16_t>(s[0] | (s[1] << 8)) >> shift;
        }
        continue;
      }
      for (size_t n = 0; n < count; ++n) {
        const uint8_t* s = frames + n * frameBytes + ch * f.subframeBytes;
        uint32_t u = 0;
        for (uint32_t b = 0; b < f.subframeBytes; ++b) u |= static_cast<uint32_t>(s[b]) << (8 * b);
        // Sign-extend from the subframe, then drop the padding bits below the sample.
        const int32_t v = static_cast<int32_t>(u << (32 - 8 * f.subframeBytes)) >> (32 - 8 * f.subframeBytes);
        slot[base + n] = v >> shift;
      }
    }
  };
  // A frame split across packets completes from the carry; whole frames decode in place.
  size_t at = 0;
  if (!carry.empty()) {
    at = std::min<size_t>(frameBytes - carry.size(), length);
    carry.insert(carry.end(), data, data + at);
    if (carry.size() < frameBytes) return;
    decode(carry.data(), 1);
    carry.clear();
  }
  const size_t whole = (length - at) / frameBytes;
  decode(data + at, whole);
  at += whole * frameBytes;
  carry.assign(data + at, data + length);
}

uint32_t SimDevice::IsoIn(uint8_t endpoint, uint64_t frame, uint8_t* data, uint32_t capacity) {
  (void)frame;
  std::lock_guard<std::mutex> lock(mutex_);
  const Endpoint* ep = ActiveEndpoint(endpoint);
  if (ep == nullptr) return 0;
  const Format& f = ep->format;
  const uint32_t frameBytes = f.channels * f.subframeBytes;
  if (frameBytes == 0 || f.subframeBytes > 4 || f.channels > 32) return 0;
  InState& st = in_[endpoint];
  const uint32_t rate = RateOf(*ep);
  if (!st.started) {
    st.started = true;
    st.accumulator = 0;
    if (st.source) st.source->Start(rate, f.channels, f.bits);
  }
  const double perPacket = rate * (1.0 + skewPpm_ * 1e-6) / (profile_.speed == Speed::High ? 8000.0 : 1000.0);
  st.accumulator += perPacket;
  uint32_t frames = static_cast<uint32_t>(std::floor(st.accumulator));
  st.accumulator -= frames;
  frames = std::min({frames, capacity / frameBytes, static_cast<uint32_t>(ep->maxPacket) / frameBytes});
  const uint32_t shift = f.subframeBytes * 8 - std::min<uint32_t>(f.bits, f.subframeBytes * 8);
  int32_t sample[32];
  for (uint32_t n = 0; n < frames; ++n) {
    if (st.source) {
      st.source->NextFrame(sample, f.channels, f.bits);
    } else {
      std::fill(sample, sample + f.channels, 0);
    }
    for (uint32_t ch = 0; ch < f.channels; ++ch) {
      const uint32_t u = static_cast<uint32_t>(sample[ch]) << shift;
      for (uint32_t b = 0; b < f.subframeBytes; ++b) *data++ = static_cast<uint8_t>(u >> (8 * b));
    }
  }
  return frames * frameBytes;
}

// ---- Inspection ---------------------------------------------------------------------------

uint16_t SimDevice::Register(uint32_t index) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return index < registers_.size() ? registers_[index] : 0;
}

void SimDevice::SetRegister(uint32_t index, uint16_t value) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (index < registers_.size()) registers_[index] = value;
}

std::vector<std::pair<uint32_t, uint16_t>> SimDevice::RegisterWrites() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return registerWrites_;
}

void SimDevice::ClearRegisterWrites() {
  std::lock_guard<std::mutex> lock(mutex_);
  registerWrites_.clear();
}

std::optional<std::vector<uint8_t>> SimDevice::ControlValue(uint8_t entity, uint8_t selector, uint8_t channel,
                                                            bool endpoint) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = controlValues_.find({endpoint ? kRecipientEndpoint : kRecipientInterface, entity, selector, channel});
  if (it == controlValues_.end()) return std::nullopt;
  return it->second;
}

uint32_t SimDevice::SampleRate(uint8_t endpoint) const {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const Endpoint& ep : endpoints_) {
    if (ep.address == endpoint) return RateOf(ActiveEndpoint(endpoint) ? *ActiveEndpoint(endpoint) : ep);
  }
  return 0;
}

uint8_t SimDevice::AlternateSetting(uint8_t interfaceNumber) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = currentAlternate_.find(interfaceNumber);
  return it == currentAlternate_.end() ? 0 : it->second;
}

uint8_t SimDevice::Configuration() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return configuration_;
}

uint32_t SimDevice::PortResets() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return portResets_;
}

OutRecord SimDevice::Out(uint8_t endpoint) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = out_.find(endpoint);
  return it == out_.end() ? OutRecord{} : it->second;
}

OutRecord SimDevice::TakeOut(uint8_t endpoint) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = out_.find(endpoint);
  if (it == out_.end()) return OutRecord{};
  OutRecord taken = it->second;
  for (std::vector<int32_t>& slot : it->second.slots) slot.clear();
  it->second.packetLengths.clear();
  it->second.runs.clear();
  return taken;
}

std::vector<OutRecord> SimDevice::OutFormats(uint8_t endpoint) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<OutRecord> formats;
  for (const Endpoint& ep : endpoints_) {
    if (ep.address != endpoint) continue;
    OutRecord f;
    f.channels = ep.format.channels;
    f.subframeBytes = ep.format.subframeBytes;
    f.bits = ep.format.bits;
    f.rates = ep.format.rates;
    formats.push_back(std::move(f));
  }
  return formats;
}

void SimDevice::ClearOut(uint8_t endpoint) {
  std::lock_guard<std::mutex> lock(mutex_);
  out_.erase(endpoint);
  outCarry_[endpoint].clear();
}

void SimDevice::SetInSource(uint8_t endpoint, std::shared_ptr<SampleSource> source) {
  std::lock_guard<std::mutex> lock(mutex_);
  InState& st = in_[endpoint];
  st.source = std::move(source);
  st.started = false;
}

void SimDevice::SetClockSkewPpm(double ppm) {
  std::lock_guard<std::mutex> lock(mutex_);
  skewPpm_ = ppm;
}

void SimDevice::SetInRateOverride(uint8_t endpoint, uint32_t sampleRate) {
  std::lock_guard<std::mutex> lock(mutex_);
  in_[endpoint].rateOverride = sampleRate;
}

}  // namespace ksim::usb
