// Voices read and summed into a render pin.
#include "dsound/voice_pin.h"
#include "audio/ks_filter.h"

#include <ksmedia.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace w32::dsound {
namespace {

double SampleAt(const Voice& v, size_t frame, WORD channel) {
  const BYTE* at = v.data.data() + frame * v.shape.blockAlign;
  if (v.shape.bits == 8) return (static_cast<int>(at[channel]) - 128) / 128.0;
  int16_t s;
  std::memcpy(&s, at + channel * 2, 2);
  return s / 32768.0;
}

// The index of the filter's 3D effects node, or ~0.
ULONG Find3DNode(pcsim::KsHandle& filter) {
  const ULONG needed = 8192;  // far more node types than a filter has
  std::vector<uint8_t> answer(needed);
  ULONG returned = 0;
  if (!NT_SUCCESS(filter.Property(KSPROPSETID_Topology, KSPROPERTY_TOPOLOGY_NODES, KSPROPERTY_TYPE_GET, answer.data(),
                                  needed, &returned)) ||
      returned < sizeof(KSMULTIPLE_ITEM)) {
    return ~0u;
  }
  KSMULTIPLE_ITEM header;
  std::memcpy(&header, answer.data(), sizeof(header));
  const size_t count = std::min<size_t>(header.Count, (returned - sizeof(header)) / sizeof(GUID));
  for (size_t i = 0; i < count; ++i) {
    GUID type;
    std::memcpy(&type, answer.data() + sizeof(header) + i * sizeof(GUID), sizeof(GUID));
    if (type == KSNODETYPE_3D_EFFECTS) return static_cast<ULONG>(i);
  }
  return ~0u;
}

void SignalCrossed(const Voice& v, DWORD from, DWORD to, bool wrapped) {
  for (const DSBPOSITIONNOTIFY& n : v.notifications) {
    if (n.dwOffset == DSBPN_OFFSETSTOP) continue;
    const bool crossed = wrapped ? (n.dwOffset >= from || n.dwOffset < to) : (n.dwOffset >= from && n.dwOffset < to);
    if (crossed) SetEvent(n.hEventNotify);
  }
}

}  // namespace

std::mutex& VoiceLock() {
  static std::mutex lock;
  return lock;
}

double GainOf(LONG hundredthsOfDb) {
  if (hundredthsOfDb <= DSBVOLUME_MIN) return 0.0;
  return std::pow(10.0, hundredthsOfDb / 2000.0);
}

DWORD Voice::PlayCursor() const {
  const uint64_t frames = data.size() / shape.blockAlign;
  if (frames == 0) return 0;
  return static_cast<DWORD>(((position >> 32) % frames) * shape.blockAlign);
}

void Voice::Halt() {
  if (!playing) return;
  playing = false;
  for (const DSBPOSITIONNOTIFY& n : notifications) {
    if (n.dwOffset == DSBPN_OFFSETSTOP) SetEvent(n.hEventNotify);
  }
}

void Voice::MixInto(double* mix, size_t frames, WORD channels, DWORD rate) {
  const uint64_t length = data.size() / shape.blockAlign;
  if (!playing || length == 0) return;
  const uint64_t step = (static_cast<uint64_t>(frequency) << 32) / rate;
  const double gain = GainOf(volume);
  const double left = gain * (pan > 0 ? GainOf(-pan) : 1.0);
  const double right = gain * (pan < 0 ? GainOf(pan) : 1.0);
  const DWORD startCursor = PlayCursor();
  bool wrapped = false;
  for (size_t f = 0; f < frames; ++f) {
    uint64_t index = position >> 32;
    if (index >= length) {
      if (!looping) {
        SignalCrossed(*this, startCursor, static_cast<DWORD>(data.size()), wrapped);
        position = 0;
        Halt();
        return;
      }
      position %= length << 32;
      index = position >> 32;
      wrapped = true;
    }
    const double fraction = static_cast<double>(position & 0xFFFFFFFFu) / 4294967296.0;
    const size_t next = index + 1 < length ? index + 1 : (looping ? 0 : index);
    double* out = mix + f * channels;
    for (WORD c = 0; c < shape.channels && c < channels; ++c) {
      const double a = SampleAt(*this, index, c);
      const double value = a + (SampleAt(*this, next, c) - a) * fraction;
      out[c] += value * (c == 0 ? left : c == 1 ? right : gain);
    }
    if (shape.channels == 1 && channels > 1) {
      const double a = SampleAt(*this, index, 0);
      out[1] += (a + (SampleAt(*this, next, 0) - a) * fraction) * right;
    }
    position += step;
  }
  if ((position >> 32) >= length && looping) {
    position %= length << 32;
    wrapped = true;
  }
  SignalCrossed(*this, startCursor, PlayCursor(), wrapped);
}

std::shared_ptr<VoicePin> VoicePin::Open(const std::u16string& filterLink, ULONG pinId, const PcmShape& mix) {
  // A program of kestrel-host mixes everything into the machine's engine: no pin of its own.
  if (w32::audio::OverHostLink()) return nullptr;
  // A driver that offers a single instance of the pin leaves it to the engine.
  NTSTATUS opened = STATUS_UNSUCCESSFUL;
  auto filter = pcsim::KsHandle::OpenFilter(filterLink, &opened);
  if (!filter) return nullptr;
  KSP_PIN request = {};
  request.Property.Set = KSPROPSETID_Pin;
  request.Property.Id = KSPROPERTY_PIN_CINSTANCES;
  request.Property.Flags = KSPROPERTY_TYPE_GET;
  request.PinId = pinId;
  KSPIN_CINSTANCES instances = {};
  if (!NT_SUCCESS(filter->Property(&request, sizeof(request), &instances, sizeof(instances))) ||
      instances.PossibleCount <= 1) {
    return nullptr;
  }
  filter.reset();
  std::shared_ptr<VoicePin> pin(new VoicePin);
  PcmShape tries[3] = {mix, mix, mix};
  tries[1].rate = 48000;
  tries[2].rate = 48000;
  tries[2].channels = 2;
  tries[2].channelMask = 0;
  for (PcmShape shape : tries) {
    shape.bits = 16;
    shape.blockAlign = static_cast<WORD>(shape.channels * 2);
    std::vector<uint8_t> format = pcsim::PcmDataFormat(shape.channels, shape.rate, 16, shape.channels > 2);
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    pin->m_Client =
        pcsim::WaveClient::Open(filterLink, pinId, reinterpret_cast<const KSDATAFORMAT*>(format.data()), &status);
    if (pin->m_Client) {
      pin->m_Mix = shape;
      break;
    }
  }
  if (!pin->m_Client) return nullptr;
  pin->m_3DNode = Find3DNode(pin->m_Client->Filter());
  pin->m_Scratch.resize(static_cast<size_t>(pin->m_Mix.rate) / 10 * pin->m_Mix.channels);
  pin->m_Sum.resize(pin->m_Scratch.size());
  VoicePin* raw = pin.get();
  pin->m_Client->SetSource([raw](UCHAR* data, ULONG bytes) { return raw->Fill(data, bytes); });
  return pin;
}

std::shared_ptr<VoicePin> VoicePin::Share(const std::u16string& filterLink, ULONG pinId, const PcmShape& mix) {
  std::shared_ptr<VoicePin> pin(new VoicePin);
  const size_t longestPass = 48000;  // frames: far more than a service pass asks for
  if (w32::audio::OverHostLink()) {
    pin->m_Scratch.resize(longestPass * 8);
    pin->m_Remote = w32::audio::RemoteRender::Open(filterLink, pinId, mix.channels, pin.get());
    return pin->m_Remote ? pin : nullptr;
  }
  w32::winmm::KsAudioDevice device;
  device.waveLink = filterLink;
  device.renderPin = pinId;
  // The engine opens the pin in the first stream's format: 16-bit at 48 kHz
  // with the mix's channels, else stereo.
  for (WORD channels : {mix.channels, static_cast<WORD>(2)}) {
    w32::winmm::WaveShape shape;
    static const DWORD kMasks[] = {0, 0x4, 0x3, 0x7, 0x33, 0x37, 0x3F, 0x13F, 0x63F};
    const DWORD mask = channels <= 2 ? 0 : mix.channelMask != 0 ? mix.channelMask : kMasks[std::min<WORD>(channels, 8)];
    std::vector<BYTE> record =
        FormatRecord(PcmShape{channels, 48000, 16, static_cast<WORD>(channels * 2), mask, channels > 2});
    if (!w32::winmm::ReadWaveFormat(reinterpret_cast<const WAVEFORMATEX*>(record.data()), &shape)) continue;
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    pin->m_Engine = w32::winmm::RenderEngine::Attach(device, shape, pin.get(), &status);
    if (pin->m_Engine) break;
  }
  if (!pin->m_Engine) return nullptr;
  pin->m_Scratch.resize(longestPass * 8);
  return pin;
}

VoicePin::~VoicePin() {
  m_Remote.reset();
  if (m_Engine) m_Engine->Detach(this);
  if (m_Client) {
    m_Client->SetState(KSSTATE_STOP);
    m_Client.reset();
  }
}

void VoicePin::Add(const std::shared_ptr<Voice>& voice) {
  std::lock_guard<std::mutex> guard(VoiceLock());
  if (std::find(m_Voices.begin(), m_Voices.end(), voice) == m_Voices.end()) m_Voices.push_back(voice);
}

void VoicePin::Remove(const Voice* voice) {
  std::lock_guard<std::mutex> guard(VoiceLock());
  m_Voices.erase(std::remove_if(m_Voices.begin(), m_Voices.end(), [&](const auto& v) { return v.get() == voice; }),
                 m_Voices.end());
}

bool VoicePin::Run() {
  if (m_Remote) {
    if (m_Running) return true;
    m_Running = m_Remote->Start();
    return m_Running;
  }
  if (m_Engine) {
    m_Engine->Start();
    return true;
  }
  if (m_Running) return true;
  m_Running = NT_SUCCESS(m_Client->SetState(KSSTATE_RUN));
  return m_Running;
}

NTSTATUS VoicePin::Property(const GUID& set, ULONG id, ULONG verb, void* value, ULONG valueLength, ULONG* returned,
                            const void* instance, ULONG instanceLength) {
  if (!m_Client) return STATUS_NOT_SUPPORTED;  // the engine's pin is no one buffer's
  if (Has3DNode()) {
    return m_Client->Pin().NodeProperty(m_3DNode, set, id, verb, value, valueLength, returned, instance,
                                        instanceLength);
  }
  return m_Client->Pin().Property(set, id, verb, value, valueLength, returned, instance, instanceLength);
}

void VoicePin::SetMasterVolume(LONG volume) {
  std::lock_guard<std::mutex> guard(VoiceLock());
  m_Master = GainOf(volume);
}

ULONG VoicePin::MixInto(double* mix, ULONG frames, ULONG channels, ULONG rate) {
  std::lock_guard<std::mutex> guard(VoiceLock());
  // The voices are summed apart, then scaled by the primary buffer's volume.
  const size_t samples = static_cast<size_t>(frames) * channels;
  if (m_Voices.empty() || channels > 8 || m_Scratch.size() < samples) return frames;
  std::fill(m_Scratch.begin(), m_Scratch.begin() + samples, 0.0);
  for (const auto& voice : m_Voices) voice->MixInto(m_Scratch.data(), frames, static_cast<WORD>(channels), rate);
  for (size_t i = 0; i < samples; ++i) mix[i] += m_Scratch[i] * m_Master;
  return frames;
}

ULONG VoicePin::Fill(UCHAR* data, ULONG bytes) {
  const WORD channels = m_Mix.channels;
  const size_t frames = bytes / m_Mix.blockAlign;
  const size_t chunk = m_Scratch.size() / channels;
  std::vector<double>& sum = m_Sum;
  for (size_t done = 0; done < frames;) {
    const size_t n = std::min(chunk, frames - done);
    std::fill(sum.begin(), sum.begin() + n * channels, 0.0);
    MixInto(sum.data(), static_cast<ULONG>(n), channels, m_Mix.rate);
    for (size_t i = 0; i < n * channels; ++i) {
      const double scaled = std::clamp(std::nearbyint(sum[i] * 32768.0), -32768.0, 32767.0);
      const int16_t sample = static_cast<int16_t>(scaled);
      std::memcpy(data + (done * channels + i) * 2, &sample, 2);
    }
    done += n;
  }
  return static_cast<ULONG>(frames * m_Mix.blockAlign);
}

}  // namespace w32::dsound
