// User mode's side of kernel streaming on the simulated machine: opening a
// filter through its device interface, property requests on filters, nodes
// and pins, pin creation, and a wave client that stands for the Windows audio
// stack above a wave-cyclic pin (it feeds or drains the pin's cyclic buffer).
// Requests travel as IRPs through the adapter device, as they would from
// user mode.
#pragma once
#include <portcls.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace pcsim {

// An open filter or pin (a file object on the adapter device).
class KsHandle {
 public:
  // Opens a filter by symbolic link (see DeviceInterfaces) or by
  // "<adapter-device>/<subdevice>" through OpenFilterOnDevice.
  static std::unique_ptr<KsHandle> OpenFilter(const std::u16string& symbolicLink, NTSTATUS* status);
  static std::unique_ptr<KsHandle> OpenFilterOnDevice(PDEVICE_OBJECT device, const std::u16string& subdevice,
                                                      NTSTATUS* status);
  ~KsHandle();
  KsHandle(const KsHandle&) = delete;
  KsHandle& operator=(const KsHandle&) = delete;

  // Creates a pin of this filter with the given data format (FormatSize bytes).
  std::unique_ptr<KsHandle> CreatePin(ULONG pinId, const KSDATAFORMAT* format, NTSTATUS* status);

  // IOCTL_KS_PROPERTY with a caller-built property record (KSPROPERTY, KSP_PIN,
  // KSNODEPROPERTY, ... with any instance data). *returned gets Information.
  NTSTATUS Property(const void* property, ULONG propertyLength, void* value, ULONG valueLength,
                    ULONG* returned = nullptr);
  // A KSPROPERTY built from its parts, with `instance` bytes after it.
  NTSTATUS Property(const GUID& set, ULONG id, ULONG verb, void* value, ULONG valueLength, ULONG* returned = nullptr,
                    const void* instance = nullptr, ULONG instanceLength = 0);
  // A node property: KSNODEPROPERTY (verb | KSPROPERTY_TYPE_TOPOLOGY) and `instance` after it.
  NTSTATUS NodeProperty(ULONG node, const GUID& set, ULONG id, ULONG verb, void* value, ULONG valueLength,
                        ULONG* returned = nullptr, const void* instance = nullptr, ULONG instanceLength = 0);

  // IOCTL_KS_ENABLE_EVENT with a caller-built event record (KSEVENT or
  // KSE_NODE) and the caller's notification record (KSEVENTDATA).
  NTSTATUS EnableEvent(const void* event, ULONG eventLength, void* data, ULONG dataLength);
  // IOCTL_KS_DISABLE_EVENT with the notification record the event was enabled with.
  NTSTATUS DisableEvent(const void* data, ULONG dataLength);

  PDEVICE_OBJECT Device() const { return m_Device; }
  PFILE_OBJECT File() const { return m_File; }

 private:
  KsHandle(PDEVICE_OBJECT device, PFILE_OBJECT file, std::vector<WCHAR> name);
  PDEVICE_OBJECT m_Device;
  PFILE_OBJECT m_File;
  std::vector<WCHAR> m_Name;  // the create name's buffer, which the file object points at
};

// What feeds a render pin: called from the port's service (DISPATCH_LEVEL),
// it writes up to `bytes` and returns how many it wrote; fewer means the
// client is starved for now.
using StreamSource = std::function<ULONG(UCHAR* data, ULONG bytes)>;
// What takes a capture pin's data, from the port's service.
using StreamSink = std::function<void(const UCHAR* data, ULONG bytes)>;

// Sources and sinks over memory and WAV files (PCM as stored, any format).
StreamSource BufferSource(std::vector<uint8_t> data, bool loop);
// Reads the data chunk of a WAV file; an empty source when the file cannot be read.
StreamSource WavFileSource(const std::string& hostPath);
StreamSink BufferSink(std::shared_ptr<std::vector<uint8_t>> into);
// Writes a WAV file with `format`, its sizes kept right after every write.
StreamSink WavFileSink(const std::string& hostPath, const WAVEFORMATEX& format);

// Counters of a pin's stream, as the port keeps them.
struct StreamCounters {
  ULONGLONG DeviceBytes;   // played (render) or captured (capture) by the device
  ULONGLONG ClientBytes;   // written by the client (render) or read by it (capture)
  ULONG Services;          // service passes that ran in RUN
  ULONG Starvations;       // render passes where the source ran dry
  ULONG Underruns;         // render: the device passed the client's data
  ULONG BufferSize;        // of the cyclic buffer, as the port uses it
  ULONG NotificationInterval;  // ms, as the stream answered
};

// The Windows audio stack above one wave-cyclic pin.
class WaveClient {
 public:
  // Opens the filter by symbolic link and creates the pin with `format`.
  static std::unique_ptr<WaveClient> Open(const std::u16string& symbolicLink, ULONG pinId, const KSDATAFORMAT* format,
                                          NTSTATUS* status);
  static std::unique_ptr<WaveClient> OpenOnDevice(PDEVICE_OBJECT device, const std::u16string& subdevice, ULONG pinId,
                                                  const KSDATAFORMAT* format, NTSTATUS* status);
  ~WaveClient();

  void SetSource(StreamSource source);
  void SetSink(StreamSink sink);
  // The port steps through the states in between.
  NTSTATUS SetState(KSSTATE state);
  NTSTATUS GetState(KSSTATE* state);
  NTSTATUS GetPosition(KSAUDIO_POSITION* position);
  NTSTATUS SetFormat(const KSDATAFORMAT* format);
  StreamCounters Counters() const;
  // The miniport's stream object behind the pin (what the port calls), for diagnostics.
  PMINIPORTWAVECYCLICSTREAM MiniportStream() const;

  KsHandle& Filter() { return *m_Filter; }
  KsHandle& Pin() { return *m_Pin; }

 private:
  WaveClient() = default;
  std::unique_ptr<KsHandle> m_Filter;
  std::unique_ptr<KsHandle> m_Pin;
};

// Builds KSDATAFORMAT + WAVEFORMATEX (82 bytes) or + WAVEFORMATEXTENSIBLE (104
// bytes) for PCM.
std::vector<uint8_t> PcmDataFormat(ULONG channels, ULONG sampleRate, ULONG bitsPerSample, bool extensible = false);

}  // namespace pcsim
