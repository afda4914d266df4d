// The simulated device on the cable: a profile (descriptors, strings, register
// file, fixed vendor answers) held as data, and the device that answers the
// bus with it: standard, class, HID and vendor requests on endpoint 0, the
// register file and its power-on values, audio-class control values, and
// isochronous endpoints whose OUT data is recorded per slot and whose IN data
// comes from a sample source.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <usbspec.h>
#include <usb.h>

#include "usb_hid_functions.h"

namespace ksim::usb {

enum class Speed { Full, High };

// How the device's chip registers are reached.
enum class RegisterAccess {
  None,
  // HID SET_REPORT (class, interface `hidInterface`, wValue 0x0200) with the
  // 4-byte output report {0x20, value low, value high, register}; 16-bit registers.
  HidReport,
  // VENDOR_OTHER IN bRequest 0x81, wIndex = register, 1 byte back;
  // VENDOR_OTHER OUT bRequest 0x01, wValue = value, wIndex = register, no data.
  VendorRead81Write01,
  // VENDOR_OTHER IN bRequest 0x00, wValue = register, 1 byte back;
  // VENDOR_OTHER OUT bRequest 0x08, wValue = register, 1 data byte.
  VendorRead00Write08,
};

struct RegisterFileSpec {
  RegisterAccess access = RegisterAccess::None;
  std::vector<uint16_t> powerOn;  // one entry per register; its size is the register count
  uint8_t hidInterface = 3;
};

// A fixed answer to an IN request that is not a register read (an option byte, say).
struct VendorAnswer {
  uint8_t bmRequestType = 0;
  uint8_t bRequest = 0;
  uint16_t wValue = 0;
  uint16_t wIndex = 0;
  std::vector<uint8_t> data;
};

// An entity control the descriptors do not announce (processing units, clock
// sources, extra selectors): accepted for channels [firstChannel, lastChannel].
struct ExtraControl {
  uint8_t entity = 0;
  uint8_t selector = 0;
  uint8_t firstChannel = 0;
  uint8_t lastChannel = 0;
  uint16_t length = 1;                 // the SET_CUR / GET_CUR data length
  std::vector<uint8_t> range;          // the answer to a 2.0 RANGE request (bRequest 2)
};

struct DeviceProfile {
  std::string name;
  Speed speed = Speed::Full;
  bool audioClass2 = false;           // audio-streaming descriptors follow the 2.0 layout
  std::vector<uint8_t> device;        // 18 bytes
  std::vector<uint8_t> configuration; // the whole configuration descriptor
  // String descriptors by index, as raw UTF-16 code units (index 0, the
  // language list, is answered with 0x0409). A missing index stalls.
  std::map<uint8_t, std::u16string> strings;
  RegisterFileSpec registers;
  std::vector<VendorAnswer> vendorAnswers;
  std::vector<ExtraControl> extraControls;
  // 2.0 devices: the clock entity whose rate an endpoint runs at.
  std::map<uint8_t, uint8_t> clockOfEndpoint;
  // The vendor HID function beside the audio functions (published as a HID
  // collection when the port starts; the descriptors do not announce it).
  HidModel hid = HidModel::None;
  // The hardware-id text the PnP manager would report for the device.
  std::u16string HardwareId() const;
  uint16_t VendorId() const;
  uint16_t ProductId() const;
};

// ---- Sample sources for IN endpoints ---------------------------------------------------
// A source hands out one sample frame at a time, each value right-justified in
// `bits` (16, 24 or 32). `Start` is called when the endpoint starts streaming.
class SampleSource {
 public:
  virtual ~SampleSource() = default;
  virtual void Start(uint32_t sampleRate, uint32_t channels, uint32_t bits) { (void)sampleRate, (void)channels, (void)bits; }
  virtual void NextFrame(int32_t* samples, uint32_t channels, uint32_t bits) = 0;
};

// A sine on every channel at `amplitude` of full scale (channel c has its phase offset by c quarter turns when
// `quadrature` is set, so channels can be told apart).
std::shared_ptr<SampleSource> MakeToneSource(double frequency, double amplitude, bool quadrature = false);
// The test counter pattern: top 4 bits channel + 1, the rest the frame counter
// modulo 2^(bits-4), starting at `firstFrame`.
std::shared_ptr<SampleSource> MakeCounterSource(uint32_t firstFrame = 0);
// Interleaved samples (right-justified in `bits`, as decoded from a WAV file,
// say); after the end it loops or plays silence.
std::shared_ptr<SampleSource> MakeBufferSource(std::vector<int32_t> interleaved, uint32_t channels, bool loop);

// ---- What an OUT endpoint received -------------------------------------------------------
struct OutRecord {
  uint32_t channels = 0;
  uint32_t subframeBytes = 0;
  uint32_t bits = 0;
  uint32_t sampleRate = 0;                  // the rate set when the data arrived
  std::vector<std::vector<int32_t>> slots;  // per slot, right-justified samples
  std::vector<uint32_t> packetLengths;      // bytes per (micro)frame, in order
  std::vector<uint32_t> rates;              // OutFormats only: the rates the format plays
  uint64_t bytes = 0;
  uint64_t firstFrame = 0;                  // bus frame of the first packet
  // Each stretch of packets on consecutive bus (micro)frames, in order: the
  // clock of its first packet (its frame, or microframe on a high-speed
  // device), its packets, and where its samples begin in the slots. A
  // (micro)frame the host sent nothing in starts a new stretch.
  struct Run {
    uint64_t clock = 0;
    uint64_t packets = 0;
    uint64_t firstSample = 0;
  };
  std::vector<Run> runs;
};

// ---- The device ---------------------------------------------------------------------------
// Every public operation takes the device's own lock; the bus calls the
// request operations with its lock held, so none of them calls back into the bus.
class SimDevice {
 public:
  explicit SimDevice(DeviceProfile profile);
  virtual ~SimDevice();
  SimDevice(const SimDevice&) = delete;
  SimDevice& operator=(const SimDevice&) = delete;

  const DeviceProfile& Profile() const { return profile_; }
  Speed GetSpeed() const { return profile_.speed; }
  // The vendor HID function, or null.
  std::shared_ptr<HidFunction> Hid() const { return hid_; }

  // ---- Called by the bus ----
  // A control transfer on endpoint 0. For IN requests `data` has room for
  // setup.wLength bytes and *length receives what the device returns; for OUT
  // it holds the data stage. A negative result stalls (or fails) the request.
  USBD_STATUS Control(const USB_DEFAULT_PIPE_SETUP_PACKET& setup, uint8_t* data, uint32_t* length);
  void SetConfiguration(uint8_t value);
  // False when the interface or alternate setting does not exist.
  bool SetInterface(uint8_t interfaceNumber, uint8_t alternateSetting);
  // Port reset: registers and control values return to their power-on state;
  // the configuration and interface settings are kept (the hub restores them).
  void PortReset();
  // One (micro)frame of an isochronous endpoint. `microframe` counts 125 us
  // units on a high-speed device and 1 ms frames on a full-speed one.
  void IsoOut(uint8_t endpoint, uint64_t frame, const uint8_t* data, uint32_t length);
  uint32_t IsoIn(uint8_t endpoint, uint64_t frame, uint8_t* data, uint32_t capacity);

  // ---- For tests ----
  uint16_t Register(uint32_t index) const;
  void SetRegister(uint32_t index, uint16_t value);
  // The register writes the device took, in order: {register, value}.
  std::vector<std::pair<uint32_t, uint16_t>> RegisterWrites() const;
  void ClearRegisterWrites();
  // The last SET_CUR data of an entity control (interface recipient) or of an
  // endpoint control (`endpoint` true, entity = endpoint address); none when
  // not set since power-on.
  std::optional<std::vector<uint8_t>> ControlValue(uint8_t entity, uint8_t selector, uint8_t channel,
                                                   bool endpoint = false) const;
  uint32_t SampleRate(uint8_t endpoint) const;
  uint8_t AlternateSetting(uint8_t interfaceNumber) const;
  uint8_t Configuration() const;
  uint32_t PortResets() const;
  OutRecord Out(uint8_t endpoint) const;
  // What arrived since the last take (or since the data started), handed
  // over and dropped from the record, so a long run holds only one block;
  // bytes and firstFrame keep counting from the start.
  OutRecord TakeOut(uint8_t endpoint);
  void ClearOut(uint8_t endpoint);
  // The formats the device's OUT endpoint takes, one per alternate setting
  // that streams on it (channels, subframe size, bits and rates as its
  // descriptors give them; sampleRate 0).
  std::vector<OutRecord> OutFormats(uint8_t endpoint) const;
  void SetInSource(uint8_t endpoint, std::shared_ptr<SampleSource> source);
  // The device clock runs this many parts per million fast (negative: slow);
  // IN packets carry correspondingly more or fewer frames.
  void SetClockSkewPpm(double ppm);
  // An IN endpoint that runs at this rate whatever the host set (an S/PDIF input, say); 0 undoes it.
  void SetInRateOverride(uint8_t endpoint, uint32_t sampleRate);

 protected:
  // Hooks for family devices with behaviour beyond the profile (a DSP memory
  // window behind vendor registers, say). Called with the device lock held.
  virtual void OnRegisterWrite(uint32_t index, uint16_t value) { (void)index, (void)value; }
  virtual std::optional<uint16_t> OnRegisterRead(uint32_t index) { (void)index; return std::nullopt; }
  virtual void OnPortReset() {}

 private:
  struct ControlSpec {
    uint16_t length = 1;
    std::vector<uint8_t> range;
  };
  struct Format {
    uint32_t channels = 2;
    uint32_t subframeBytes = 2;
    uint32_t bits = 16;
    std::vector<uint32_t> rates;
  };
  struct Endpoint {
    uint8_t address = 0;
    uint8_t interfaceNumber = 0;
    uint8_t alternateSetting = 0;
    uint16_t maxPacket = 0;  // bytes per (micro)frame
    bool hasRateControl = false;
    Format format;
  };
  struct InState {
    std::shared_ptr<SampleSource> source;
    double accumulator = 0;
    bool started = false;
    uint32_t rateOverride = 0;
  };
  using ControlKey = std::tuple<uint8_t, uint8_t, uint8_t, uint8_t>;  // {recipient, entity, selector, channel}

  void ParseDescriptors();
  const Endpoint* ActiveEndpoint(uint8_t address) const;
  USBD_STATUS Standard(const USB_DEFAULT_PIPE_SETUP_PACKET& setup, uint8_t* data, uint32_t* length);
  USBD_STATUS Class(const USB_DEFAULT_PIPE_SETUP_PACKET& setup, uint8_t* data, uint32_t* length);
  USBD_STATUS Vendor(const USB_DEFAULT_PIPE_SETUP_PACKET& setup, uint8_t* data, uint32_t* length);
  USBD_STATUS EntityControl(uint8_t recipient, const USB_DEFAULT_PIPE_SETUP_PACKET& setup, uint8_t* data,
                            uint32_t* length);
  bool WriteRegister(uint32_t index, uint16_t value);
  std::optional<uint16_t> ReadRegister(uint32_t index);
  uint32_t RateOf(const Endpoint& ep) const;

  DeviceProfile profile_;
  std::shared_ptr<HidFunction> hid_;
  mutable std::mutex mutex_;
  std::map<ControlKey, ControlSpec> controls_;
  std::vector<Endpoint> endpoints_;  // every endpoint of every alternate setting
  std::map<uint8_t, uint8_t> interfaceAlternates_;  // interface -> number of alternate settings seen
  std::vector<uint16_t> registers_;
  std::vector<std::pair<uint32_t, uint16_t>> registerWrites_;
  std::map<ControlKey, std::vector<uint8_t>> controlValues_;
  std::map<uint8_t, uint8_t> currentAlternate_;
  uint8_t configuration_ = 0;
  uint32_t portResets_ = 0;
  double skewPpm_ = 0;
  std::map<uint8_t, OutRecord> out_;
  std::map<uint8_t, std::vector<uint8_t>> outCarry_;  // a partial sample frame left by the last packet
  std::map<uint8_t, uint64_t> outNextClock_;  // the (micro)frame right after the last OUT packet
  std::map<uint8_t, InState> in_;
};

}  // namespace ksim::usb
