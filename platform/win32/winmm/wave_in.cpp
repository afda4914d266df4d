// waveIn over a capture pin.
#include "winmm/wave_in.h"

#include <pcsim/ks_client.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>

#include "winmm/handle_table.h"
#include "audio/ks_audio_devices.h"
#include "winmm/notice_thread.h"
#include "audio/wave_format.h"
#include "winmm/wave_out.h"

namespace w32::winmm {
namespace {

class WaveInStream {
 public:
  UINT id = 0;
  KsAudioDevice device;
  WaveShape shape;
  std::unique_ptr<pcsim::WaveClient> client;
  std::unique_ptr<NoticeThread> notices;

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
    while (id < devices.size() && !RangeTakes(devices[id].capture, shape)) ++id;
    if (id == devices.size()) return WAVERR_BADFORMAT;
  }
  if (id >= devices.size()) return MMSYSERR_BADDEVICEID;
  if (!RangeTakes(devices[id].capture, shape)) return WAVERR_BADFORMAT;
  std::vector<uint8_t> dataFormat = PinDataFormat(shape);
  NTSTATUS status = STATUS_SUCCESS;
  auto client = pcsim::WaveClient::Open(devices[id].waveLink, devices[id].capturePin,
                                        reinterpret_cast<const KSDATAFORMAT*>(dataFormat.data()), &status);
  if (!client) return status == STATUS_INSUFFICIENT_RESOURCES ? MMSYSERR_ALLOCATED
                                                                                             : WAVERR_BADFORMAT;
  if (query) return MMSYSERR_NOERROR;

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
  client->SetSink([raw](const UCHAR* data, ULONG bytes) { raw->Take(data, bytes); });
  stream->client = std::move(client);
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
    stream->client->SetState(KSSTATE_STOP);
    stream->client.reset();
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
  return NT_SUCCESS(stream->client->SetState(KSSTATE_RUN)) ? MMSYSERR_NOERROR : MMSYSERR_ERROR;
}

MMRESULT WaveInStop(HWAVEIN handle) {
  std::unique_lock<std::mutex> guard;
  auto stream = Lock(handle, &guard);
  if (!stream) return MMSYSERR_INVALHANDLE;
  stream->client->SetState(KSSTATE_PAUSE);
  stream->ReturnBuffers(false);
  return MMSYSERR_NOERROR;
}

MMRESULT WaveInReset(HWAVEIN handle) {
  std::unique_lock<std::mutex> guard;
  auto stream = Lock(handle, &guard);
  if (!stream) return MMSYSERR_INVALHANDLE;
  stream->client->SetState(KSSTATE_PAUSE);
  stream->client->SetState(KSSTATE_STOP);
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
