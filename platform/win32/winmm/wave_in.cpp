// waveIn over a capture pin.
#include "winmm/wave_in.h"

#include <pcsim/ks_client.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "winmm/handle_table.h"
#include "audio/capture_engine.h"
#include "audio/ks_audio_devices.h"
#include "audio/ks_filter.h"
#include "winmm/notice_thread.h"
#include "audio/wave_format.h"
#include "winmm/wave_out.h"

namespace w32::winmm {
namespace {

class WaveInStream final : public w32::audio::CaptureSink {
 public:
  UINT id = 0;
  KsAudioDevice device;
  WaveShape shape;
  std::unique_ptr<pcsim::WaveClient> client;             // the pin in this process's machine, or
  std::shared_ptr<w32::audio::CaptureEngine> engine;     // kestrel-host's capture engine
  std::atomic<bool> recording{false};                    // with the engine: between start and stop
  std::unique_ptr<NoticeThread> notices;

  // From kestrel-host's engine (16-bit at its rate and channels): converted
  // to this handle's format as the system's mixer converts, linear
  // interpolation across rates, channels averaged down to mono or the
  // first ones kept (silence beyond them).
  void Take(const int16_t* samples, size_t frames, WORD channels, DWORD rate) override {
    if (!recording.load() || frames == 0 || channels == 0) return;
    const WAVEFORMATEX& f = shape.format.Format;
    const ULONG width = f.wBitsPerSample / 8;
    const double step = static_cast<double>(rate) / f.nSamplesPerSec;
    auto at = [&](size_t i, WORD c) -> double {  // i: 0 is the last frame of the pass before
      if (i == 0) return c < previous.size() ? previous[c] : 0.0;
      return samples[(i - 1) * channels + c];
    };
    auto value = [&](size_t i, WORD out) {
      if (f.nChannels == 1 && channels > 1) {
        double sum = 0;
        for (WORD c = 0; c < channels; ++c) sum += at(i, c);
        return sum / channels;
      }
      return out < channels ? at(i, out) : 0.0;
    };
    if (previous.empty()) position = 1;  // nothing before the first frame
    converted.clear();
    while (position <= static_cast<double>(frames)) {
      const auto i = static_cast<size_t>(position);
      const double t = position - static_cast<double>(i);
      for (WORD c = 0; c < f.nChannels; ++c) {
        const double a = value(i, c);
        const double v = t == 0 ? a : a + (value(i + 1, c) - a) * t;  // in 16-bit units
        int64_t sample;
        if (width == 1) {
          sample = std::clamp<int64_t>(std::lround(v / 256.0), -128, 127) + 128;
        } else {
          const double scaled = std::ldexp(v, 8 * static_cast<int>(width - 2));
          const double top = std::ldexp(1.0, 8 * static_cast<int>(width) - 1);
          sample = static_cast<int64_t>(std::clamp(std::round(scaled), -top, top - 1));
        }
        for (ULONG b = 0; b < width; ++b) converted.push_back(static_cast<UCHAR>(static_cast<uint64_t>(sample) >> (8 * b)));
      }
      position += step;
    }
    position -= static_cast<double>(frames);
    previous.assign(samples + (frames - 1) * channels, samples + frames * channels);
    Take(converted.data(), static_cast<ULONG>(converted.size()));
  }
  std::vector<double> previous;  // the engine's last frame, for interpolation
  double position = 0;           // of the next frame, in the engine's frames after `previous`
  std::vector<UCHAR> converted;

  // What the port's service calls with captured bytes; bytes with no buffer
  // to take them are lost, as on Windows.
  void Take(const UCHAR* data, ULONG bytes) {
    std::lock_guard<std::mutex> guard(lock);
    ULONG taken = 0;
    while (taken < bytes && !queue.empty()) {
      LPWAVEHDR header = queue.front();
      const ULONG n = std::min<ULONG>(bytes - taken, header->dwBufferLength - header->dwBytesRecorded);
      std::memcpy(header->lpData + header->dwBytesRecorded, data + taken, n);
      header->dwBytesRecorded += n;
      taken += n;
      if (header->dwBytesRecorded == header->dwBufferLength) {
        queue.pop_front();
        Finish(header);
      }
    }
    recorded += taken;
  }

  void Finish(LPWAVEHDR header) {
    notices->Post(WIM_DATA, reinterpret_cast<DWORD_PTR>(header),
                  [header] { header->dwFlags = (header->dwFlags & ~WHDR_INQUEUE) | WHDR_DONE; });
  }

  // Stops taking what is recorded: the pin pauses (and stops on a reset);
  // the shared engine runs on for the others.
  void Halt(bool reset) {
    if (engine) {
      recording = false;
      return;
    }
    client->SetState(KSSTATE_PAUSE);
    if (reset) client->SetState(KSSTATE_STOP);
  }

  // Returns the buffer being filled (stop) or every buffer (reset).
  void ReturnBuffers(bool all) {
    std::lock_guard<std::mutex> guard(lock);
    while (!queue.empty() && (all || queue.front()->dwBytesRecorded != 0)) {
      Finish(queue.front());
      queue.pop_front();
      if (!all) break;
    }
  }

  // Serialises the calls on this handle (never taken by the port's service),
  // so a call racing waveInClose on another thread finds it closed.
  std::mutex control;
  bool closed = false;
  std::mutex lock;  // the queue, against the port's service
  std::deque<LPWAVEHDR> queue;
  ULONGLONG recorded = 0;  // bytes handed to buffers since open or reset
};

HandleTable<WaveInStream>& Streams() {
  static HandleTable<WaveInStream> table(0x5A000);
  return table;
}

std::shared_ptr<WaveInStream> Lock(HWAVEIN handle, std::unique_lock<std::mutex>* guard) {
  auto stream = Streams().Find(handle);
  if (!stream) return nullptr;
  *guard = std::unique_lock<std::mutex>(stream->control);
  return stream->closed ? nullptr : stream;
}

MMRESULT DeviceById(UINT_PTR id, KsAudioDevice* device) {
  std::vector<KsAudioDevice> devices = WaveInDevices();
  if (devices.empty()) return MMSYSERR_NODRIVER;
  if (id >= devices.size()) return MMSYSERR_BADDEVICEID;
  *device = devices[id];
  return MMSYSERR_NOERROR;
}

// The pin records the format itself in this process's machine; in a program
// of kestrel-host the stream converts what the machine's engine records, to
// any integer PCM format of up to 8 channels.
bool Records(const KsAudioDevice& device, const WaveShape& shape) {
  if (!w32::audio::OverHostLink()) return RangeTakes(device.capture, shape);
  const WAVEFORMATEX& f = shape.format.Format;
  return !shape.isFloat && device.capturePin != kNoPin && f.nChannels <= 8 && f.nSamplesPerSec >= 1000 &&
         f.nSamplesPerSec <= 384000;
}

}  // namespace

UINT WaveInGetNumDevs() { return static_cast<UINT>(WaveInDevices().size()); }

MMRESULT WaveInGetDevCaps(UINT_PTR deviceId, LPWAVEINCAPSA caps, UINT size) {
  if (caps == nullptr || size == 0) return MMSYSERR_INVALPARAM;
  KsAudioDevice device;
  if (auto stream = Streams().Find(reinterpret_cast<HWAVEIN>(deviceId))) {
    device = stream->device;
  } else if (MMRESULT r = DeviceById(deviceId, &device); r != MMSYSERR_NOERROR) {
    return r;
  }
  WAVEINCAPSA answer = {};
  answer.wMid = 1;
  answer.wPid = 101;
  answer.vDriverVersion = 0x0501;
  CopyName(answer.szPname, sizeof answer.szPname, device.name);
  answer.dwFormats = StandardFormats(device.capture);
  answer.wChannels = static_cast<WORD>(std::min<ULONG>(device.capture.maxChannels, 0xFFFF));
  std::memcpy(caps, &answer, std::min<size_t>(size, sizeof answer));
  return MMSYSERR_NOERROR;
}

MMRESULT WaveInOpen(LPHWAVEIN handle, UINT deviceId, LPCWAVEFORMATEX format, DWORD_PTR callback, DWORD_PTR instance,
                    DWORD flags) {
  const bool query = (flags & WAVE_FORMAT_QUERY) != 0;
  if (format == nullptr || (handle == nullptr && !query)) return MMSYSERR_INVALPARAM;
  if (handle != nullptr) *handle = nullptr;
  CallbackTarget target;
  if (MMRESULT r = CallbackTarget::Make(flags, callback, instance, &target); r != MMSYSERR_NOERROR) return r;
  WaveShape shape;
  if (!ReadWaveFormat(format, &shape)) return WAVERR_BADFORMAT;
  std::vector<KsAudioDevice> devices = WaveInDevices();
  if (devices.empty()) return MMSYSERR_NODRIVER;
  UINT id = deviceId;
  if (deviceId == WAVE_MAPPER) {
    id = 0;
    while (id < devices.size() && !Records(devices[id], shape)) ++id;
    if (id == devices.size()) return WAVERR_BADFORMAT;
  }
  if (id >= devices.size()) return MMSYSERR_BADDEVICEID;
  if (!Records(devices[id], shape)) return WAVERR_BADFORMAT;
  // In a program of kestrel-host the machine's capture engine records, shared
  // with every program, and the stream converts what it hands over.
  const bool remote = w32::audio::OverHostLink();
  std::unique_ptr<pcsim::WaveClient> client;
  std::shared_ptr<w32::audio::CaptureEngine> engine;
  if (remote) {
    if (query) return MMSYSERR_NOERROR;
    engine = w32::audio::CaptureEngine::For(devices[id].waveLink, devices[id].capturePin);
    if (!engine) return MMSYSERR_ALLOCATED;
  } else {
    std::vector<uint8_t> dataFormat = PinDataFormat(shape);
    NTSTATUS status = STATUS_SUCCESS;
    client = pcsim::WaveClient::Open(devices[id].waveLink, devices[id].capturePin,
                                     reinterpret_cast<const KSDATAFORMAT*>(dataFormat.data()), &status);
    if (!client) return status == STATUS_INSUFFICIENT_RESOURCES ? MMSYSERR_ALLOCATED : WAVERR_BADFORMAT;
    if (query) return MMSYSERR_NOERROR;
  }

  auto stream = std::make_shared<WaveInStream>();
  // No call on the new handle runs until it is whole.
  std::lock_guard<std::mutex> setup(stream->control);
  stream->id = id;
  stream->device = devices[id];
  stream->shape = shape;
  HWAVEIN opened = Streams().Insert<HWAVEIN>(stream);
  stream->notices = std::make_unique<NoticeThread>(target, reinterpret_cast<HANDLE>(opened));
  if (!stream->notices->Start()) {
    stream->closed = true;
    Streams().Remove(opened);
    return MMSYSERR_NOMEM;
  }
  WaveInStream* raw = stream.get();
  if (engine) {
    stream->engine = std::move(engine);
    stream->engine->Add(raw);
  } else {
    client->SetSink([raw](const UCHAR* data, ULONG bytes) { raw->Take(data, bytes); });
    stream->client = std::move(client);
  }
  stream->notices->Post(WIM_OPEN, 0);
  *handle = opened;
  return MMSYSERR_NOERROR;
}

MMRESULT WaveInClose(HWAVEIN handle) {
  std::shared_ptr<WaveInStream> stream;
  {
    std::unique_lock<std::mutex> guard;
    stream = Lock(handle, &guard);
    if (!stream) return MMSYSERR_INVALHANDLE;
    {
      std::lock_guard<std::mutex> queue(stream->lock);
      if (!stream->queue.empty()) return WAVERR_STILLPLAYING;
    }
    stream->closed = true;
    Streams().Remove(handle);
    stream->Halt(/*reset=*/true);
    if (stream->engine) {
      stream->engine->Remove(stream.get());  // no pass hands it anything after this
      stream->engine.reset();
    } else {
      stream->client.reset();
    }
  }
  stream->notices->Post(WIM_CLOSE, 0);
  stream->notices->Stop();
  return MMSYSERR_NOERROR;
}

MMRESULT WaveInPrepareHeader(HWAVEIN handle, LPWAVEHDR header, UINT size) {
  if (!Streams().Find(handle)) return MMSYSERR_INVALHANDLE;
  return MarkHeaderPrepared(header, size, true);
}

MMRESULT WaveInUnprepareHeader(HWAVEIN handle, LPWAVEHDR header, UINT size) {
  if (!Streams().Find(handle)) return MMSYSERR_INVALHANDLE;
  return MarkHeaderPrepared(header, size, false);
}

MMRESULT WaveInAddBuffer(HWAVEIN handle, LPWAVEHDR header, UINT size) {
  std::unique_lock<std::mutex> guard;
  auto stream = Lock(handle, &guard);
  if (!stream) return MMSYSERR_INVALHANDLE;
  if (MMRESULT r = CheckHeader(header, size); r != MMSYSERR_NOERROR) return r;
  if ((header->dwFlags & WHDR_PREPARED) == 0) return WAVERR_UNPREPARED;
  if (header->dwFlags & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
  const DWORD block = stream->shape.format.Format.nBlockAlign;
  if (header->dwBufferLength < block) return MMSYSERR_INVALPARAM;
  header->dwBufferLength -= header->dwBufferLength % block;  // whole frames only
  header->dwBytesRecorded = 0;
  header->dwFlags = (header->dwFlags & ~WHDR_DONE) | WHDR_INQUEUE;
  std::lock_guard<std::mutex> queueGuard(stream->lock);
  stream->queue.push_back(header);
  return MMSYSERR_NOERROR;
}

MMRESULT WaveInStart(HWAVEIN handle) {
  std::unique_lock<std::mutex> guard;
  auto stream = Lock(handle, &guard);
  if (!stream) return MMSYSERR_INVALHANDLE;
  if (stream->engine) {
    stream->recording = true;
    return stream->engine->Run() ? MMSYSERR_NOERROR : MMSYSERR_ERROR;
  }
  return NT_SUCCESS(stream->client->SetState(KSSTATE_RUN)) ? MMSYSERR_NOERROR : MMSYSERR_ERROR;
}

MMRESULT WaveInStop(HWAVEIN handle) {
  std::unique_lock<std::mutex> guard;
  auto stream = Lock(handle, &guard);
  if (!stream) return MMSYSERR_INVALHANDLE;
  stream->Halt(/*reset=*/false);
  stream->ReturnBuffers(false);
  return MMSYSERR_NOERROR;
}

MMRESULT WaveInReset(HWAVEIN handle) {
  std::unique_lock<std::mutex> guard;
  auto stream = Lock(handle, &guard);
  if (!stream) return MMSYSERR_INVALHANDLE;
  stream->Halt(/*reset=*/true);
  stream->ReturnBuffers(true);
  std::lock_guard<std::mutex> queueGuard(stream->lock);
  stream->recorded = 0;
  return MMSYSERR_NOERROR;
}

MMRESULT WaveInGetPosition(HWAVEIN handle, LPMMTIME time, UINT size) {
  std::unique_lock<std::mutex> guard;
  auto stream = Lock(handle, &guard);
  if (!stream) return MMSYSERR_INVALHANDLE;
  ULONGLONG bytes;
  {
    std::lock_guard<std::mutex> queueGuard(stream->lock);
    bytes = stream->recorded;
  }
  return FillTime(time, size, bytes, stream->shape.format.Format);
}

MMRESULT WaveInGetID(HWAVEIN handle, LPUINT deviceId) {
  std::unique_lock<std::mutex> guard;
  auto stream = Lock(handle, &guard);
  if (!stream) return MMSYSERR_INVALHANDLE;
  if (deviceId == nullptr) return MMSYSERR_INVALPARAM;
  *deviceId = stream->id;
  return MMSYSERR_NOERROR;
}

MMRESULT WaveInMessage(HWAVEIN handle, UINT message, DWORD_PTR param1, DWORD_PTR param2) {
  KsAudioDevice device;
  if (auto stream = Streams().Find(handle)) {
    device = stream->device;
  } else if (reinterpret_cast<UINT_PTR>(handle) >= WaveInDevices().size() ||
             DeviceById(reinterpret_cast<UINT_PTR>(handle), &device) != MMSYSERR_NOERROR) {
    return MMSYSERR_INVALHANDLE;
  }
  return AnswerInterfaceQuery(device.waveLink, message, param1, param2);
}

}  // namespace w32::winmm
