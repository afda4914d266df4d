// User mode's kernel-streaming requests on the simulated machine: file
// objects for filters and pins, create, close and property IRPs sent down the
// adapter device's stack, and the wave client with its sources and sinks.
#include <pcsim/ks_client.h>
#include <pcsim/portcls.h>

#include <cstring>
#include <fstream>

#include "portcls_internal.h"

namespace pcsim {
namespace {

NTSTATUS SignalOnCompletion(PDEVICE_OBJECT, PIRP, PVOID context) {
  KeSetEvent(static_cast<PKEVENT>(context), IO_NO_INCREMENT, FALSE);
  return STATUS_MORE_PROCESSING_REQUIRED;
}

// Sends one request from user mode down the device's stack and waits for it.
template <typename Fill>
NTSTATUS SendRequest(PDEVICE_OBJECT device, PFILE_OBJECT file, UCHAR major, Fill fill, ULONG_PTR* information) {
  PDEVICE_OBJECT top = IoGetAttachedDeviceReference(device);
  PIRP irp = IoAllocateIrp(top->StackSize, FALSE);
  if (irp == nullptr) {
    ObDereferenceObject(top);
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  irp->RequestorMode = UserMode;
  irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
  irp->Tail.Overlay.OriginalFileObject = file;
  PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
  next->MajorFunction = major;
  next->FileObject = file;
  fill(irp, next);
  KEVENT done;
  KeInitializeEvent(&done, NotificationEvent, FALSE);
  IoSetCompletionRoutine(irp, SignalOnCompletion, &done, TRUE, TRUE, TRUE);
  NTSTATUS status = IoCallDriver(top, irp);
  if (status == STATUS_PENDING) KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
  status = irp->IoStatus.Status;
  if (information != nullptr) *information = irp->IoStatus.Information;
  IoFreeIrp(irp);
  ObDereferenceObject(top);
  return status;
}

PFILE_OBJECT NewFileObject(PDEVICE_OBJECT device, PFILE_OBJECT related, std::vector<WCHAR>& name) {
  auto* file = new FILE_OBJECT{};
  file->Type = IO_TYPE_FILE;
  file->Size = sizeof(FILE_OBJECT);
  file->DeviceObject = device;
  file->RelatedFileObject = related;
  file->FileName.Buffer = name.data();
  file->FileName.Length = static_cast<USHORT>(name.size() * sizeof(WCHAR));
  file->FileName.MaximumLength = file->FileName.Length;
  return file;
}

// A KS device control: the record goes in as the type-3 input, the caller's
// buffer (if any) takes the answer.
NTSTATUS DeviceControl(PDEVICE_OBJECT device, PFILE_OBJECT file, ULONG code, const void* input, ULONG inputLength,
                       void* output, ULONG outputLength, ULONG_PTR* information) {
  return SendRequest(
      device, file, IRP_MJ_DEVICE_CONTROL,
      [&](PIRP irp, PIO_STACK_LOCATION next) {
        next->Parameters.DeviceIoControl.IoControlCode = code;
        next->Parameters.DeviceIoControl.InputBufferLength = inputLength;
        next->Parameters.DeviceIoControl.OutputBufferLength = outputLength;
        next->Parameters.DeviceIoControl.Type3InputBuffer = const_cast<void*>(input);
        irp->UserBuffer = output;
      },
      information);
}

NTSTATUS Create(PDEVICE_OBJECT device, PFILE_OBJECT file) {
  return SendRequest(device, file, IRP_MJ_CREATE, [](PIRP, PIO_STACK_LOCATION) {}, nullptr);
}

}  // namespace

KsHandle::KsHandle(PDEVICE_OBJECT device, PFILE_OBJECT file, std::vector<WCHAR> name)
    : m_Device(device), m_File(file), m_Name(std::move(name)) {
  m_File->FileName.Buffer = m_Name.data();
}

KsHandle::~KsHandle() {
  SendRequest(m_Device, m_File, IRP_MJ_CLEANUP, [](PIRP, PIO_STACK_LOCATION) {}, nullptr);
  SendRequest(m_Device, m_File, IRP_MJ_CLOSE, [](PIRP, PIO_STACK_LOCATION) {}, nullptr);
  delete m_File;
}

std::unique_ptr<KsHandle> KsHandle::OpenFilter(const std::u16string& symbolicLink, NTSTATUS* status) {
  std::optional<DeviceInterface> found = FindDeviceInterface(symbolicLink);
  if (!found) {
    if (status != nullptr) *status = STATUS_OBJECT_NAME_NOT_FOUND;
    return nullptr;
  }
  return OpenFilterOnDevice(found->Device, found->Reference, status);
}

std::unique_ptr<KsHandle> KsHandle::OpenFilterOnDevice(PDEVICE_OBJECT device, const std::u16string& subdevice,
                                                       NTSTATUS* status) {
  std::u16string text = u"\\" + subdevice;
  std::vector<WCHAR> name(text.begin(), text.end());
  PFILE_OBJECT file = NewFileObject(device, nullptr, name);
  NTSTATUS result = Create(device, file);
  if (status != nullptr) *status = result;
  if (!NT_SUCCESS(result)) {
    delete file;
    return nullptr;
  }
  return std::unique_ptr<KsHandle>(new KsHandle(device, file, std::move(name)));
}

std::unique_ptr<KsHandle> KsHandle::CreatePin(ULONG pinId, const KSDATAFORMAT* format, NTSTATUS* status) {
  KSPIN_CONNECT connect = {};
  connect.Interface.Set = KSINTERFACESETID_Standard;
  connect.Interface.Id = KSINTERFACE_STANDARD_STREAMING;
  connect.Medium.Set = KSMEDIUMSETID_Standard;
  connect.Medium.Id = KSMEDIUM_TYPE_ANYINSTANCE;
  connect.PinId = pinId;
  connect.Priority.PriorityClass = KSPRIORITY_NORMAL;
  connect.Priority.PrioritySubClass = 1;
  const std::u16string pinClass = KSSTRING_Pin;
  const size_t binary = sizeof(connect) + format->FormatSize;
  std::vector<WCHAR> name(pinClass.size() + (binary + 1) / sizeof(WCHAR));
  std::copy(pinClass.begin(), pinClass.end(), name.begin());
  auto* bytes = reinterpret_cast<UCHAR*>(name.data() + pinClass.size());
  std::memcpy(bytes, &connect, sizeof(connect));
  std::memcpy(bytes + sizeof(connect), format, format->FormatSize);
  PFILE_OBJECT file = NewFileObject(m_Device, m_File, name);
  NTSTATUS result = Create(m_Device, file);
  if (status != nullptr) *status = result;
  if (!NT_SUCCESS(result)) {
    delete file;
    return nullptr;
  }
  return std::unique_ptr<KsHandle>(new KsHandle(m_Device, file, std::move(name)));
}

NTSTATUS KsHandle::EnableEvent(const void* event, ULONG eventLength, void* data, ULONG dataLength) {
  return DeviceControl(m_Device, m_File, IOCTL_KS_ENABLE_EVENT, event, eventLength, data, dataLength, nullptr);
}

NTSTATUS KsHandle::DisableEvent(const void* data, ULONG dataLength) {
  return DeviceControl(m_Device, m_File, IOCTL_KS_DISABLE_EVENT, data, dataLength, nullptr, 0, nullptr);
}

NTSTATUS KsHandle::Property(const void* property, ULONG propertyLength, void* value, ULONG valueLength,
                            ULONG* returned) {
  ULONG_PTR information = 0;
  NTSTATUS status = DeviceControl(m_Device, m_File, IOCTL_KS_PROPERTY, property, propertyLength, value, valueLength,
                                  &information);
  if (returned != nullptr) *returned = static_cast<ULONG>(information);
  return status;
}

NTSTATUS KsHandle::Property(const GUID& set, ULONG id, ULONG verb, void* value, ULONG valueLength, ULONG* returned,
                            const void* instance, ULONG instanceLength) {
  std::vector<LONGLONG> record((sizeof(KSPROPERTY) + instanceLength + 7) / 8);
  auto* property = reinterpret_cast<PKSPROPERTY>(record.data());
  property->Set = set;
  property->Id = id;
  property->Flags = verb;
  if (instanceLength != 0) std::memcpy(property + 1, instance, instanceLength);
  return Property(property, sizeof(KSPROPERTY) + instanceLength, value, valueLength, returned);
}

NTSTATUS KsHandle::NodeProperty(ULONG node, const GUID& set, ULONG id, ULONG verb, void* value, ULONG valueLength,
                                ULONG* returned, const void* instance, ULONG instanceLength) {
  std::vector<LONGLONG> record((sizeof(KSNODEPROPERTY) + instanceLength + 7) / 8);
  auto* property = reinterpret_cast<PKSNODEPROPERTY>(record.data());
  property->Property.Set = set;
  property->Property.Id = id;
  property->Property.Flags = verb | KSPROPERTY_TYPE_TOPOLOGY;
  property->NodeId = node;
  if (instanceLength != 0) std::memcpy(property + 1, instance, instanceLength);
  return Property(property, sizeof(KSNODEPROPERTY) + instanceLength, value, valueLength, returned);
}

// ---- Wave client ------------------------------------------------------------------------

std::unique_ptr<WaveClient> WaveClient::Open(const std::u16string& symbolicLink, ULONG pinId,
                                             const KSDATAFORMAT* format, NTSTATUS* status) {
  std::optional<DeviceInterface> found = FindDeviceInterface(symbolicLink);
  if (!found) {
    if (status != nullptr) *status = STATUS_OBJECT_NAME_NOT_FOUND;
    return nullptr;
  }
  return OpenOnDevice(found->Device, found->Reference, pinId, format, status);
}

std::unique_ptr<WaveClient> WaveClient::OpenOnDevice(PDEVICE_OBJECT device, const std::u16string& subdevice,
                                                     ULONG pinId, const KSDATAFORMAT* format, NTSTATUS* status) {
  std::unique_ptr<WaveClient> client(new WaveClient);
  client->m_Filter = KsHandle::OpenFilterOnDevice(device, subdevice, status);
  if (!client->m_Filter) return nullptr;
  client->m_Pin = client->m_Filter->CreatePin(pinId, format, status);
  if (!client->m_Pin) return nullptr;
  return client;
}

WaveClient::~WaveClient() {
  m_Pin.reset();
  m_Filter.reset();
}

PMINIPORTWAVECYCLICSTREAM WaveClient::MiniportStream() const { return detail::GetPinMiniportStream(m_Pin->File()); }

void WaveClient::SetSource(StreamSource source) { detail::SetPinSource(m_Pin->File(), std::move(source)); }

void WaveClient::SetSink(StreamSink sink) { detail::SetPinSink(m_Pin->File(), std::move(sink)); }

NTSTATUS WaveClient::SetState(KSSTATE state) {
  return m_Pin->Property(KSPROPSETID_Connection, KSPROPERTY_CONNECTION_STATE, KSPROPERTY_TYPE_SET, &state,
                         sizeof(state));
}

NTSTATUS WaveClient::GetState(KSSTATE* state) {
  return m_Pin->Property(KSPROPSETID_Connection, KSPROPERTY_CONNECTION_STATE, KSPROPERTY_TYPE_GET, state,
                         sizeof(*state));
}

NTSTATUS WaveClient::GetPosition(KSAUDIO_POSITION* position) {
  return m_Pin->Property(KSPROPSETID_Audio, KSPROPERTY_AUDIO_POSITION, KSPROPERTY_TYPE_GET, position,
                         sizeof(*position));
}

NTSTATUS WaveClient::SetFormat(const KSDATAFORMAT* format) {
  return m_Pin->Property(KSPROPSETID_Connection, KSPROPERTY_CONNECTION_DATAFORMAT, KSPROPERTY_TYPE_SET,
                         const_cast<KSDATAFORMAT*>(format), format->FormatSize);
}

StreamCounters WaveClient::Counters() const {
  StreamCounters counters = {};
  detail::GetPinCounters(m_Pin->File(), &counters);
  return counters;
}

// ---- Sources, sinks and formats ------------------------------------------------------------

StreamSource BufferSource(std::vector<uint8_t> data, bool loop) {
  auto state = std::make_shared<std::pair<std::vector<uint8_t>, size_t>>(std::move(data), 0);
  return [state, loop](UCHAR* out, ULONG bytes) -> ULONG {
    auto& [buffer, offset] = *state;
    ULONG written = 0;
    while (written < bytes && !buffer.empty()) {
      if (offset == buffer.size()) {
        if (!loop) break;
        offset = 0;
      }
      size_t piece = std::min<size_t>(bytes - written, buffer.size() - offset);
      std::memcpy(out + written, buffer.data() + offset, piece);
      offset += piece;
      written += static_cast<ULONG>(piece);
    }
    return written;
  };
}

StreamSource WavFileSource(const std::string& hostPath) {
  std::ifstream in(hostPath, std::ios::binary);
  std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<uint8_t> data;
  // RIFF header, then chunks {id, 32-bit size, data padded to even}.
  size_t at = 12;
  if (file.size() >= 12 && std::memcmp(file.data(), "RIFF", 4) == 0 && std::memcmp(file.data() + 8, "WAVE", 4) == 0) {
    while (at + 8 <= file.size()) {
      uint32_t size;
      std::memcpy(&size, file.data() + at + 4, 4);
      size_t body = at + 8;
      size_t available = std::min<size_t>(size, file.size() - body);
      if (std::memcmp(file.data() + at, "data", 4) == 0) {
        data.assign(file.begin() + static_cast<ptrdiff_t>(body),
                    file.begin() + static_cast<ptrdiff_t>(body + available));
        break;
      }
      at = body + available + (available & 1);
    }
  }
  return BufferSource(std::move(data), false);
}

StreamSink BufferSink(std::shared_ptr<std::vector<uint8_t>> into) {
  return [into](const UCHAR* data, ULONG bytes) { into->insert(into->end(), data, data + bytes); };
}

StreamSink WavFileSink(const std::string& hostPath, const WAVEFORMATEX& format) {
  struct Writer {
    std::fstream File;
    uint32_t HeaderSize = 0;
    uint32_t DataBytes = 0;
  };
  auto writer = std::make_shared<Writer>();
  writer->File.open(hostPath, std::ios::binary | std::ios::in | std::ios::out | std::ios::trunc);
  const uint32_t fmtSize = format.wFormatTag == WAVE_FORMAT_PCM ? 16u : 18u + format.cbSize;
  auto put32 = [&](uint32_t v) { writer->File.write(reinterpret_cast<const char*>(&v), 4); };
  writer->File.write("RIFF", 4);
  put32(0);
  writer->File.write("WAVEfmt ", 8);
  put32(fmtSize);
  writer->File.write(reinterpret_cast<const char*>(&format), fmtSize);
  writer->File.write("data", 4);
  put32(0);
  writer->HeaderSize = 20 + fmtSize + 8;
  return [writer](const UCHAR* data, ULONG bytes) {
    std::fstream& f = writer->File;
    f.seekp(writer->HeaderSize + writer->DataBytes);
    f.write(reinterpret_cast<const char*>(data), bytes);
    writer->DataBytes += bytes;
    uint32_t riff = writer->HeaderSize - 8 + writer->DataBytes;
    f.seekp(4);
    f.write(reinterpret_cast<const char*>(&riff), 4);
    f.seekp(writer->HeaderSize - 4);
    f.write(reinterpret_cast<const char*>(&writer->DataBytes), 4);
    f.flush();
  };
}

std::vector<uint8_t> PcmDataFormat(ULONG channels, ULONG sampleRate, ULONG bitsPerSample, bool extensible) {
  const ULONG size = sizeof(KSDATAFORMAT) + (extensible ? sizeof(WAVEFORMATEXTENSIBLE) : sizeof(WAVEFORMATEX));
  std::vector<uint8_t> block(size);
  KSDATAFORMAT format = {};
  format.FormatSize = size;
  format.MajorFormat = KSDATAFORMAT_TYPE_AUDIO;
  format.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
  format.Specifier = KSDATAFORMAT_SPECIFIER_WAVEFORMATEX;
  WAVEFORMATEXTENSIBLE wave = {};
  const ULONG container = (bitsPerSample + 7) / 8 * 8;
  wave.Format.wFormatTag = extensible ? WAVE_FORMAT_EXTENSIBLE : WAVE_FORMAT_PCM;
  wave.Format.nChannels = static_cast<WORD>(channels);
  wave.Format.nSamplesPerSec = sampleRate;
  wave.Format.wBitsPerSample = static_cast<WORD>(container);
  wave.Format.nBlockAlign = static_cast<WORD>(channels * container / 8);
  wave.Format.nAvgBytesPerSec = sampleRate * wave.Format.nBlockAlign;
  wave.Format.cbSize = extensible ? 22 : 0;
  wave.Samples.wValidBitsPerSample = static_cast<WORD>(bitsPerSample);
  wave.dwChannelMask = channels == 1 ? KSAUDIO_SPEAKER_MONO : channels == 2 ? KSAUDIO_SPEAKER_STEREO : 0;
  wave.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
  format.SampleSize = wave.Format.nBlockAlign;
  std::memcpy(block.data(), &format, sizeof(format));
  std::memcpy(block.data() + sizeof(format), &wave, size - sizeof(format));
  return block;
}

}  // namespace pcsim
