// waveOut over a render pin.
#include "winmm/wave_out.h"

#include <mmddk.h>
#include <pcsim/ks_client.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "winmm/handle_table.h"
#include "audio/ks_audio_devices.h"
#include "audio/ks_filter.h"
#include "audio/remote_render.h"
#include "winmm/notice_thread.h"
#include "audio/render_engine.h"
#include "audio/wave_format.h"

namespace w32::winmm {
namespace {

class WaveOutStream : public EngineStream {
 public:
  UINT id = 0;
  KsAudioDevice device;
  WaveShape shape;
  std::shared_ptr<RenderEngine> engine;              // this process's engine, or
  std::unique_ptr<w32::audio::RemoteRender> remote;  // kestrel-host's, in a program of it
  std::unique_ptr<NoticeThread> notices;
  std::atomic<DWORD> volume{0xFFFFFFFF};

  // What the engine's service asks for: the queued headers' frames, at the
  // engine's rate (linear interpolation when it differs) and channels (a
  // mono stream on both front channels, others channel by channel).
  ULONG MixInto(double* mix, ULONG frames, ULONG channels, ULONG rate) override {
    std::lock_guard<std::mutex> guard(lock);
    if (!running) return 0;
    const WAVEFORMATEX& f = shape.format.Format;
    const double step = static_cast<double>(f.nSamplesPerSec) / rate;
    const size_t needed = static_cast<size_t>(std::ceil(phase + frames * step)) + 2;
    Decode(needed);
    const size_t have = pending.size() / f.nChannels;
    ULONG made = 0;
    for (; made < frames; ++made) {
      const auto at = static_cast<size_t>(phase);
      const double t = phase - static_cast<double>(at);
      if (at >= have || (t != 0 && at + 1 >= have)) break;
      for (ULONG c = 0; c < f.nChannels; ++c) {
        const double a = pending[at * f.nChannels + c];
        const double v = t == 0 ? a : a + (pending[(at + 1) * f.nChannels + c] - a) * t;
        if (f.nChannels == 1) {
          for (ULONG o = 0; o < std::min<ULONG>(channels, 2); ++o) mix[made * channels + o] += v;
        } else if (c < channels) {
          mix[made * channels + c] += v;
        }
      }
      phase += step;
    }
    // Frames wholly behind the read position are done with.
    const size_t behind = std::min(have, static_cast<size_t>(phase));
    pending.erase(pending.begin(), pending.begin() + static_cast<long>(behind * f.nChannels));
    phase -= static_cast<double>(behind);
    return made;
  }

  // Moves queued bytes into `pending` (as full-scale doubles under the
  // volume) until it holds `frames` frames or the queue is empty.
  void Decode(size_t frames) {
    const WAVEFORMATEX& f = shape.format.Format;
    const ULONG width = f.wBitsPerSample / 8;
    const DWORD v = volume.load(std::memory_order_relaxed);
    const double levels[2] = {(v & 0xFFFF) / 65535.0, (v >> 16) / 65535.0};
    const double scale = std::ldexp(1.0, -static_cast<int>(f.wBitsPerSample - 1));
    while (pending.size() / f.nChannels < frames && !queue.empty()) {
      LPWAVEHDR header = queue.front();
      const auto* data = reinterpret_cast<const uint8_t*>(header->lpData) + offset;
      for (ULONG c = 0; c < f.nChannels; ++c, data += width) {
        int64_t sample = 0;
        for (ULONG b = 0; b < width; ++b) sample |= static_cast<int64_t>(data[b]) << (8 * b);
        if (width == 1) {
          sample -= 128;  // 8-bit samples are unsigned
        } else {
          const int shift = 64 - static_cast<int>(8 * width);
          sample = static_cast<int64_t>(static_cast<uint64_t>(sample) << shift) >> shift;
        }
        const double level = v == 0xFFFFFFFF ? 1.0 : levels[c & 1];
        pending.push_back(static_cast<double>(sample) * scale * level);
      }
      offset += f.nBlockAlign;
      consumed += f.nBlockAlign;
      if (offset >= header->dwBufferLength) {
        queue.pop_front();
        offset = 0;
        Finish(header);
      }
    }
  }

  void StartEngine() {
    if (remote) {
      remote->Start();
    } else {
      engine->Start();
    }
  }

  void Finish(LPWAVEHDR header) {
    notices->Post(WOM_DONE, reinterpret_cast<DWORD_PTR>(header),
                  [header] { header->dwFlags = (header->dwFlags & ~WHDR_INQUEUE) | WHDR_DONE; });
  }

  // Serialises the calls on this handle (never taken by the engine's
  // service), so a call racing waveOutClose on another thread finds it closed.
  std::mutex control;
  bool closed = false;
  std::mutex lock;  // the queue, against the engine's service
  std::deque<LPWAVEHDR> queue;
  ULONG offset = 0;            // into the front header
  std::vector<double> pending;  // decoded frames not yet mixed
  double phase = 0;            // read position in `pending`, in frames
  ULONGLONG consumed = 0;      // bytes taken from headers since open or reset
  bool running = false;        // from the first write until a pause or reset
  bool paused = false;
};

HandleTable<WaveOutStream>& Streams() {
  static HandleTable<WaveOutStream> table(0x57000);
  return table;
}

// Device volumes set through a device id, by wave filter path.
std::mutex g_deviceVolumeLock;
std::map<std::u16string, DWORD> g_deviceVolumes;

MMRESULT DeviceById(UINT_PTR id, KsAudioDevice* device) {
  std::vector<KsAudioDevice> devices = WaveOutDevices();
  if (devices.empty()) return MMSYSERR_NODRIVER;
  if (id >= devices.size()) return MMSYSERR_BADDEVICEID;
  *device = devices[id];
  return MMSYSERR_NOERROR;
}

// A handle argument that is a small number names a device instead.
bool IsDeviceId(HWAVEOUT handle) { return reinterpret_cast<UINT_PTR>(handle) < WaveOutDevices().size(); }

// The stream behind a handle, its calls serialised while `guard` lives; null
// for a handle that is not open.
std::shared_ptr<WaveOutStream> Lock(HWAVEOUT handle, std::unique_lock<std::mutex>* guard) {
  auto stream = Streams().Find(handle);
  if (!stream) return nullptr;
  *guard = std::unique_lock<std::mutex>(stream->control);
  return stream->closed ? nullptr : stream;
}

// The bytes the engine took; it runs ahead of the device by the pin's buffer.
ULONGLONG PlayedBytes(WaveOutStream& s) {
  std::lock_guard<std::mutex> guard(s.lock);
  return s.consumed;
}

}  // namespace

MMRESULT CheckHeader(LPWAVEHDR header, UINT size) {
  if (header == nullptr || size != sizeof(WAVEHDR)) return MMSYSERR_INVALPARAM;
  if (header->lpData == nullptr && header->dwBufferLength != 0) return MMSYSERR_INVALPARAM;
  return MMSYSERR_NOERROR;
}

MMRESULT MarkHeaderPrepared(LPWAVEHDR header, UINT size, bool prepared) {
  if (MMRESULT r = CheckHeader(header, size); r != MMSYSERR_NOERROR) return r;
  if (header->dwFlags & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
  if (prepared) {
    header->dwFlags |= WHDR_PREPARED;
  } else {
    header->dwFlags &= ~WHDR_PREPARED;
  }
  return MMSYSERR_NOERROR;
}

MMRESULT FillTime(LPMMTIME time, UINT size, ULONGLONG bytes, const WAVEFORMATEX& format) {
  if (time == nullptr || size < sizeof(MMTIME)) return MMSYSERR_INVALPARAM;
  const ULONGLONG frames = bytes / format.nBlockAlign;
  switch (time->wType) {
    case TIME_SAMPLES:
      time->u.sample = static_cast<DWORD>(frames);
      break;
    case TIME_MS:
      time->u.ms = static_cast<DWORD>(frames * 1000 / format.nSamplesPerSec);
      break;
    default:
      time->wType = TIME_BYTES;
      time->u.cb = static_cast<DWORD>(bytes);
      break;
  }
  return MMSYSERR_NOERROR;
}

MMRESULT AnswerInterfaceQuery(const std::u16string& link, UINT message, DWORD_PTR param1, DWORD_PTR param2) {
  const ULONG bytes = static_cast<ULONG>((link.size() + 1) * sizeof(char16_t));
  if (message == DRV_QUERYDEVICEINTERFACESIZE) {
    if (param1 == 0) return MMSYSERR_INVALPARAM;
    *reinterpret_cast<ULONG*>(param1) = bytes;
    return MMSYSERR_NOERROR;
  }
  if (message == DRV_QUERYDEVICEINTERFACE) {
    if (param1 == 0 || param2 < bytes) return MMSYSERR_INVALPARAM;
    std::memcpy(reinterpret_cast<void*>(param1), link.c_str(), bytes);
    return MMSYSERR_NOERROR;
  }
  return MMSYSERR_NOTSUPPORTED;
}

UINT WaveOutGetNumDevs() { return static_cast<UINT>(WaveOutDevices().size()); }

MMRESULT WaveOutGetDevCaps(UINT_PTR deviceId, LPWAVEOUTCAPSA caps, UINT size) {
  if (caps == nullptr || size == 0) return MMSYSERR_INVALPARAM;
  KsAudioDevice device;
  if (auto stream = Streams().Find(reinterpret_cast<HWAVEOUT>(deviceId))) {
    device = stream->device;
  } else if (MMRESULT r = DeviceById(deviceId, &device); r != MMSYSERR_NOERROR) {
    return r;
  }
  WAVEOUTCAPSA answer = {};
  answer.wMid = 1;  // MM_MICROSOFT: the system's driver stands for every KS device
  answer.wPid = 100;
  answer.vDriverVersion = 0x0501;
  CopyName(answer.szPname, sizeof answer.szPname, device.name);
  answer.dwFormats = StandardFormats(device.render);
  answer.wChannels = static_cast<WORD>(std::min<ULONG>(device.render.maxChannels, 0xFFFF));
  answer.dwSupport = WAVECAPS_VOLUME | WAVECAPS_LRVOLUME | WAVECAPS_SAMPLEACCURATE;
  std::memcpy(caps, &answer, std::min<size_t>(size, sizeof answer));
  return MMSYSERR_NOERROR;
}

MMRESULT WaveOutOpen(LPHWAVEOUT handle, UINT deviceId, LPCWAVEFORMATEX format, DWORD_PTR callback,
                     DWORD_PTR instance, DWORD flags) {
  const bool query = (flags & WAVE_FORMAT_QUERY) != 0;
  if (format == nullptr || (handle == nullptr && !query)) return MMSYSERR_INVALPARAM;
  if (handle != nullptr) *handle = nullptr;
  CallbackTarget target;
  if (MMRESULT r = CallbackTarget::Make(flags, callback, instance, &target); r != MMSYSERR_NOERROR) return r;
  WaveShape shape;
  if (!ReadWaveFormat(format, &shape)) return WAVERR_BADFORMAT;
  std::vector<KsAudioDevice> devices = WaveOutDevices();
  if (devices.empty()) return MMSYSERR_NODRIVER;
  // The mapper takes the first device that plays the format as it is.
  UINT id = deviceId;
  if (deviceId == WAVE_MAPPER) {
    id = 0;
    while (id < devices.size() && !RangeTakes(devices[id].render, shape)) ++id;
    if (id == devices.size()) return WAVERR_BADFORMAT;
  }
  if (id >= devices.size()) return MMSYSERR_BADDEVICEID;
  if (!RangeTakes(devices[id].render, shape)) return WAVERR_BADFORMAT;
  if (query) {
    // A running engine converts; otherwise the pin itself must take the format.
    // kestrel-host's engine always converts.
    if (w32::audio::OverHostLink() || RenderEngine::Running(devices[id])) return MMSYSERR_NOERROR;
    std::vector<uint8_t> dataFormat = PinDataFormat(shape);
    NTSTATUS status = STATUS_SUCCESS;
    auto client = pcsim::WaveClient::Open(devices[id].waveLink, devices[id].renderPin,
                                          reinterpret_cast<const KSDATAFORMAT*>(dataFormat.data()), &status);
    return client ? MMSYSERR_NOERROR : WAVERR_BADFORMAT;
  }

  auto stream = std::make_shared<WaveOutStream>();
  // No call on the new handle runs until it is whole.
  std::lock_guard<std::mutex> setup(stream->control);
  stream->id = id;
  stream->device = devices[id];
  stream->shape = shape;
  {
    std::lock_guard<std::mutex> guard(g_deviceVolumeLock);
    auto it = g_deviceVolumes.find(stream->device.waveLink);
    if (it != g_deviceVolumes.end()) stream->volume = it->second;
  }
  HWAVEOUT opened = Streams().Insert<HWAVEOUT>(stream);
  stream->notices = std::make_unique<NoticeThread>(target, reinterpret_cast<HANDLE>(opened));
  NTSTATUS status = STATUS_SUCCESS;
  if (stream->notices->Start()) {
    if (w32::audio::OverHostLink()) {
      stream->remote = w32::audio::RemoteRender::Open(devices[id].waveLink, devices[id].renderPin,
                                                      std::max<WORD>(2, shape.format.Format.nChannels), stream.get());
      status = stream->remote ? STATUS_SUCCESS : STATUS_INSUFFICIENT_RESOURCES;
    } else {
      stream->engine = RenderEngine::Attach(devices[id], shape, stream.get(), &status);
    }
  }
  if (!stream->engine && !stream->remote) {
    stream->closed = true;
    Streams().Remove(opened);
    stream->notices->Stop();
    if (NT_SUCCESS(status)) return MMSYSERR_NOMEM;
    return status == STATUS_INSUFFICIENT_RESOURCES ? MMSYSERR_ALLOCATED : WAVERR_BADFORMAT;
  }
  stream->notices->Post(WOM_OPEN, 0);
  *handle = opened;
  return MMSYSERR_NOERROR;
}

MMRESULT WaveOutClose(HWAVEOUT handle) {
  std::shared_ptr<WaveOutStream> stream;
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
    if (stream->remote) {
      stream->remote.reset();  // its feeder stops: the stream is not mixed after this
    } else {
      stream->engine->Detach(stream.get());
      stream->engine.reset();  // the last stream out closes the pin
    }
  }
  // Outside the handle's lock: a callback still running may call in and must find it closed.
  stream->notices->Post(WOM_CLOSE, 0);
  stream->notices->Stop();
  return MMSYSERR_NOERROR;
}

MMRESULT WaveOutPrepareHeader(HWAVEOUT handle, LPWAVEHDR header, UINT size) {
  if (!Streams().Find(handle)) return MMSYSERR_INVALHANDLE;
  return MarkHeaderPrepared(header, size, true);
}

MMRESULT WaveOutUnprepareHeader(HWAVEOUT handle, LPWAVEHDR header, UINT size) {
  if (!Streams().Find(handle)) return MMSYSERR_INVALHANDLE;
  return MarkHeaderPrepared(header, size, false);
}

MMRESULT WaveOutWrite(HWAVEOUT handle, LPWAVEHDR header, UINT size) {
  std::unique_lock<std::mutex> guard;
  auto stream = Lock(handle, &guard);
  if (!stream) return MMSYSERR_INVALHANDLE;
  if (MMRESULT r = CheckHeader(header, size); r != MMSYSERR_NOERROR) return r;
  if ((header->dwFlags & WHDR_PREPARED) == 0) return WAVERR_UNPREPARED;
  if (header->dwFlags & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
  // Whole frames only: the pin takes nothing else.
  header->dwBufferLength -= header->dwBufferLength % stream->shape.format.Format.nBlockAlign;
  header->dwFlags = (header->dwFlags & ~WHDR_DONE) | WHDR_INQUEUE;
  bool start = false;
  {
    std::lock_guard<std::mutex> queueGuard(stream->lock);
    if (header->dwBufferLength == 0) {
      stream->Finish(header);
      return MMSYSERR_NOERROR;
    }
    stream->queue.push_back(header);
    start = !stream->running && !stream->paused;
    if (start) stream->running = true;
  }
  if (start) stream->StartEngine();
  return MMSYSERR_NOERROR;
}

MMRESULT WaveOutPause(HWAVEOUT handle) {
  std::unique_lock<std::mutex> guard;
  auto stream = Lock(handle, &guard);
  if (!stream) return MMSYSERR_INVALHANDLE;
  {
    std::lock_guard<std::mutex> queueGuard(stream->lock);
    stream->paused = true;
    stream->running = false;
  }
  return MMSYSERR_NOERROR;
}

MMRESULT WaveOutRestart(HWAVEOUT handle) {
  std::unique_lock<std::mutex> guard;
  auto stream = Lock(handle, &guard);
  if (!stream) return MMSYSERR_INVALHANDLE;
  bool start = false;
  {
    std::lock_guard<std::mutex> queueGuard(stream->lock);
    start = stream->paused && !stream->queue.empty();
    stream->paused = false;
    stream->running = start;
  }
  if (start) stream->StartEngine();
  return MMSYSERR_NOERROR;
}

MMRESULT WaveOutReset(HWAVEOUT handle) {
  std::unique_lock<std::mutex> guard;
  auto stream = Lock(handle, &guard);
  if (!stream) return MMSYSERR_INVALHANDLE;
  std::lock_guard<std::mutex> queueGuard(stream->lock);
  for (LPWAVEHDR header : stream->queue) stream->Finish(header);
  stream->queue.clear();
  stream->pending.clear();
  stream->phase = 0;
  stream->offset = 0;
  stream->consumed = 0;
  stream->running = false;
  stream->paused = false;
  return MMSYSERR_NOERROR;
}

MMRESULT WaveOutGetPosition(HWAVEOUT handle, LPMMTIME time, UINT size) {
  std::unique_lock<std::mutex> guard;
  auto stream = Lock(handle, &guard);
  if (!stream) return MMSYSERR_INVALHANDLE;
  return FillTime(time, size, PlayedBytes(*stream), stream->shape.format.Format);
}

MMRESULT WaveOutGetVolume(HWAVEOUT handle, LPDWORD volume) {
  if (volume == nullptr) return MMSYSERR_INVALPARAM;
  if (auto stream = Streams().Find(handle)) {
    *volume = stream->volume;
    return MMSYSERR_NOERROR;
  }
  KsAudioDevice device;
  if (MMRESULT r = DeviceById(reinterpret_cast<UINT_PTR>(handle), &device); r != MMSYSERR_NOERROR) {
    return r == MMSYSERR_BADDEVICEID ? MMSYSERR_INVALHANDLE : r;
  }
  std::lock_guard<std::mutex> guard(g_deviceVolumeLock);
  auto it = g_deviceVolumes.find(device.waveLink);
  *volume = it == g_deviceVolumes.end() ? 0xFFFFFFFF : it->second;
  return MMSYSERR_NOERROR;
}

MMRESULT WaveOutSetVolume(HWAVEOUT handle, DWORD volume) {
  if (auto stream = Streams().Find(handle)) {
    stream->volume = volume;
    return MMSYSERR_NOERROR;
  }
  KsAudioDevice device;
  if (MMRESULT r = DeviceById(reinterpret_cast<UINT_PTR>(handle), &device); r != MMSYSERR_NOERROR) {
    return r == MMSYSERR_BADDEVICEID ? MMSYSERR_INVALHANDLE : r;
  }
  std::lock_guard<std::mutex> guard(g_deviceVolumeLock);
  g_deviceVolumes[device.waveLink] = volume;  // for handles opened from now on
  return MMSYSERR_NOERROR;
}

MMRESULT WaveOutGetID(HWAVEOUT handle, LPUINT deviceId) {
  std::unique_lock<std::mutex> guard;
  auto stream = Lock(handle, &guard);
  if (!stream) return MMSYSERR_INVALHANDLE;
  if (deviceId == nullptr) return MMSYSERR_INVALPARAM;
  *deviceId = stream->id;
  return MMSYSERR_NOERROR;
}

MMRESULT WaveOutMessage(HWAVEOUT handle, UINT message, DWORD_PTR param1, DWORD_PTR param2) {
  KsAudioDevice device;
  if (auto stream = Streams().Find(handle)) {
    device = stream->device;
  } else if (!IsDeviceId(handle) ||
             DeviceById(reinterpret_cast<UINT_PTR>(handle), &device) != MMSYSERR_NOERROR) {
    return MMSYSERR_INVALHANDLE;
  }
  return AnswerInterfaceQuery(device.waveLink, message, param1, param2);
}

}  // namespace w32::winmm
