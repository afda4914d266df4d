// Opening, pumping and closing a stream to one device.
#include "sdk/wireless/stream_connection.h"

#include <cstring>

#include "sdk/wireless/asio_capture_host.h"
#include "sdk/wireless/drovel.h"
#include "sdk/wireless/session_layer.h"

namespace kvwireless {
namespace {

// Longest wait in Connect for the device's link reply before the connect is abandoned.
constexpr DWORD kLinkWaitMs = 500;
constexpr DWORD kReceiveStartMs = 500;
constexpr DWORD kShortRingSleepMs = 5;
constexpr DWORD kRateWindowMs = 20000;

// Most significant byte first: 0x12345678 is written as 12 34 56 78.
void PutBig32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

// Polls its stop event without waiting on each pass, skips receives with no data or more than the
// buffer holds, and passes only class 0 messages on; setting the exit event lets StopWorker see it
// has left the loop.
DWORD WINAPI StreamReceiveThread(LPVOID) {
  SessionLayer& l = Layer();
  uint8_t message[kReceivePayloadBytes];
  while (WaitForSingleObject(l.streamReceive.stop, 0) != WAIT_OBJECT_0) {
    ControlHeader header{};
    int length = 0;
    l.zevr.recvData(l.streamSession, &header, message, &length);
    if (length <= 0 || length > kReceivePayloadBytes) continue;
    if (header.messageClass == 0) HandleStreamReport(header, message, length);
  }
  SetEvent(l.streamReceive.exit);
  return 0;
}

// The thread is created suspended so its priority is set before it runs. On failure the events are
// closed and the worker cleared, so a later thread == nullptr check starts it again.
bool StartWorker(WorkerThread* worker, LPTHREAD_START_ROUTINE routine, LPVOID argument, int priority) {
  worker->stop = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  worker->exit = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  worker->thread = CreateThread(nullptr, 0, routine, argument, CREATE_SUSPENDED, nullptr);
  if (worker->thread == nullptr) {
    CloseHandle(worker->stop);
    CloseHandle(worker->exit);
    *worker = WorkerThread{};
    return false;
  }
  SetThreadPriority(worker->thread, priority);
  ResumeThread(worker->thread);
  return true;
}

void SendAudio(ZevrSession session, AudioHeader header, const void* payload, uint32_t length) {
  SessionLayer& l = Layer();
  EnterCriticalSection(&l.sendLock);
  l.zevr.sendData(session, &header, payload, static_cast<int>(length));
  LeaveCriticalSection(&l.sendLock);
}

DWORD WINAPI StreamThread(LPVOID argument) {
  SessionLayer& l = Layer();
  ZevrSession session = argument;
  // Channel count and data length are read once, so a new coding takes effect only when the pump
  // is stopped and started again.
  const int channels = l.streamChannels;
  const uint32_t dataLength = l.dataLength;
  // Fixed packet buffers: the largest data length, and the worst packed frame.
  static uint8_t input[6912];
  static uint8_t output[6912 + 64];
  // The FLAC output bound grows with channel pairs: 6 channels give 3 * 2304 = 6912 bytes, within
  // output's 6976.
  const uint32_t flacRoom = static_cast<uint32_t>(channels / 2 * 2304);
  while (WaitForSingleObject(l.streamPump.stop, 0) != WAIT_OBJECT_0) {
    EnterCriticalSection(&l.ringLock);
    // A packet is taken only when a whole dataLength is buffered; a shorter fill stays in the ring
    // for the next pass.
    bool ready = l.ring != nullptr && dataLength != 0 && l.ring->Fill() >= dataLength && dataLength <= sizeof input;
    if (ready) l.ring->Read(input, dataLength);
    LeaveCriticalSection(&l.ringLock);
    if (!ready) {
      Sleep(kShortRingSleepMs);
      continue;
    }
    AudioHeader header{kAudioClass, 0, dataLength, 0};
    const int compression = l.compression;
    // A FLAC packet goes out only when the coder succeeds with 1 to flacRoom bytes; otherwise
    // nothing is sent for that packet.
    if (compression == kCompressionFlac) {
      int coded = 0;
      if (l.flac.stream != nullptr && flacRoom <= sizeof output &&
          l.flac.stream(input, static_cast<int>(dataLength), output, &coded) == 0 && coded > 0 &&
          static_cast<uint32_t>(coded) <= flacRoom) {
        header.flags = kAudioCompressed;
        header.compressedLength = static_cast<uint32_t>(coded);
        SendAudio(session, header, output, header.compressedLength);
      }
    } else if (compression == kCompressionPacker && channels == 2) {
      size_t packed = PackFrame(l.coding.packer, reinterpret_cast<const int16_t*>(input), output, dataLength);
      if (packed > 0 && packed <= dataLength) {
        header.flags = kAudioCompressed;
        header.compressedLength = static_cast<uint32_t>(packed);
        SendAudio(session, header, output, header.compressedLength);
      } else {
        SendAudio(session, header, input, dataLength);
      }
    } else {
      SendAudio(session, header, input, dataLength);
    }
  }
  SetEvent(l.streamPump.exit);
  return 0;
}

// Ends a connect that failed after the stream session was created.
int AbandonConnect(int device, bool unlink, int32_t linkId) {
  SessionLayer& l = Layer();
  StopWorker(&l.streamReceive, 1000);
  EnterCriticalSection(&l.connectionLock);
  if (unlink) SendControl(16, static_cast<uint16_t>(l.devices[device].deviceId), 2, static_cast<uint16_t>(linkId));
  l.zevr.destroySession(l.streamSession);
  l.streamSession = nullptr;
  LeaveCriticalSection(&l.connectionLock);
  EnterCriticalSection(&l.tableLock);
  l.devices[device].streamSession = nullptr;
  l.devices[device].connectionId = 0;
  LeaveCriticalSection(&l.tableLock);
  return 1;
}

}  // namespace

int ConnectModeFor(const StreamFormatRecord& format, int parameterMs) {
  // Stereo at 200 ms gives 16; six channels, or any count at 250 ms, give 32.
  return parameterMs > 240 || format.channels > 2 ? 32 : 16;
}

// Flag in bit 27, channels in bits 23 to 26, bits per sample in 18 to 22 and rate in 0 to 17: 2
// channels, 16 bits, 48000 Hz and no flag give 0x0140BB80.
uint32_t StreamFormatWord(bool formatFlag, int channels, int bits, int rate) {
  return (static_cast<uint32_t>(formatFlag ? 1 : 0) << 27) | ((static_cast<uint32_t>(channels) & 0xF) << 23) |
         ((static_cast<uint32_t>(bits) & 0x1F) << 18) | (static_cast<uint32_t>(rate) & 0x3FFFF);
}

// Three tagged entries with big-endian numbers: 0x80 with four flag bytes, 0x81 with the
// compression byte twice, and 0x82 with the buffer size, data length and mode. A channel count,
// sample size or rate not listed adds no flag bit.
ConnectBlock BuildConnectBlock(const StreamFormatRecord& format, int parameterMs, uint16_t dataLength) {
  ConnectBlock block{};
  uint8_t* b = block.bytes;
  uint32_t flags = 0xA0000000u;
  flags |= format.channels == 2 ? 0x400000u : format.channels == 4 ? 0x200000u : format.channels == 6 ? 0x100000u : 0;
  flags |= format.bitsPerSample == 8 ? 0x8000u : format.bitsPerSample == 16 ? 0x4000u
           : format.bitsPerSample == 24 ? 0x2000u : 0;
  flags |= format.rate == 44100 ? 0x80u : format.rate == 48000 ? 0x40u : 0;
  uint8_t compression = format.channels == 2 ? 0x20 : (format.channels == 4 || format.channels == 6) ? 0x40 : 0;
  if (format.format != 0) compression |= 0x08;
  // Bytes held for parameterMs of audio: 2 channels of 16 bits at 48000 Hz over 200 ms give 2 * 2
  // * 48000 * 200 / 1000 = 38400; a negative parameter gives 0.
  uint64_t bufferBytes = uint64_t{format.channels} * (format.bitsPerSample / 8) * format.rate *
                         static_cast<uint64_t>(parameterMs > 0 ? parameterMs : 0) / 1000;
  int mode = ConnectModeFor(format, parameterMs);
  b[0] = 0x80;
  b[1] = 4;
  PutBig32(b + 2, flags);
  b[6] = 0x81;
  b[7] = 2;
  b[8] = compression;
  b[9] = compression;
  b[10] = 0x82;
  b[11] = 8;
  PutBig32(b + 12, static_cast<uint32_t>(bufferBytes));
  b[16] = static_cast<uint8_t>(dataLength >> 8);
  b[17] = static_cast<uint8_t>(dataLength);
  b[18] = static_cast<uint8_t>(mode >> 8);
  b[19] = static_cast<uint8_t>(mode);
  return block;
}

// Returns 2 for a null argument or an unknown address, 1 when not started, when a stream is open
// or when a later step fails, and 0 once the connect is sent; the device's accept then arrives as
// a type 3 session message.
int CDrovel::Connect(const uint8_t* address, const StreamFormatRecord* format, int parameterMs, int reconnect) {
  SessionLayer& l = Layer();
  if (!l.started) return 1;
  if (address == nullptr || format == nullptr) return 2;
  // A second connect while a stream is open changes nothing of it: not the
  // current stream, the capture layout, the packet size or the coder.
  if (l.streamSession != nullptr) return 1;
  // The current stream state is recorded before the device is looked up, and the address is copied
  // so the caller's buffer need not outlive the call.
  std::memcpy(l.currentAddressCopy, address, 6);
  l.currentAddress = l.currentAddressCopy;
  l.currentFormat = *format;
  l.currentParameter = parameterMs;
  l.currentReconnect = reconnect;

  EnterCriticalSection(&l.tableLock);
  int device = FindDeviceByAddress(address);
  LeaveCriticalSection(&l.tableLock);
  if (device < 0) return 2;
  const int mode = ConnectModeFor(*format, parameterMs);
  ConfigureCaptureLayout(format->format != 0, format->channels, static_cast<int>(format->bitsPerSample),
                         static_cast<int>(format->rate));
  int compression = format->channels == 2 ? kCompressionPacker : kCompressionFlac;
  if (format->format != 0) compression = kCompressionRaw;
  l.coding = StreamCoding{};
  l.dataLength = FrameSizeFor(*format, parameterMs, compression, l.flac, &l.coding);
  const ConnectBlock block = BuildConnectBlock(*format, parameterMs, l.dataLength);

  EnterCriticalSection(&l.connectionLock);
  l.streamSession = l.zevr.createSession(2, 320, 0);
  LeaveCriticalSection(&l.connectionLock);
  if (l.streamSession == nullptr) return 1;
  EnterCriticalSection(&l.tableLock);
  l.devices[device].streamSession = l.streamSession;
  const int32_t deviceId = l.devices[device].deviceId;
  LeaveCriticalSection(&l.tableLock);
  if (l.streamReceive.thread == nullptr) {
    if (!StartWorker(&l.streamReceive, StreamReceiveThread, nullptr, THREAD_PRIORITY_ABOVE_NORMAL))
      return AbandonConnect(device, false, 0);
    Sleep(kReceiveStartMs);
  }
  l.zevr.addConnectionId(l.streamSession, 1);
  // FindStreamEntry matches the stream's later type 4 and 5 messages against this id.
  l.devices[device].connectionId = 1;

  if (l.linkFlag) {
    EnterCriticalSection(&l.connectionLock);
    // Manual-reset event that OnLinkReply sets on the type 15 reply; it is created, waited on for
    // up to kLinkWaitMs and closed while the connection lock is held. A failed send or no reply
    // abandons the connect without an unlink.
    l.linkEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    bool linked = SendControl(14, static_cast<uint16_t>(deviceId), 2, 0) &&
                  WaitForSingleObject(l.linkEvent, kLinkWaitMs) == WAIT_OBJECT_0;
    HANDLE linkEvent = l.linkEvent;
    l.linkEvent = nullptr;
    CloseHandle(linkEvent);
    LeaveCriticalSection(&l.connectionLock);
    if (!linked) return AbandonConnect(device, false, 0);
  }
  // The id stored by the type 15 reply, or, when linking is skipped, the one kept from the earlier
  // link.
  const int32_t linkId = l.devices[device].linkId;
  // The stream state's format flag is what the capture driver last reported,
  // not the caller's record: a later report is compared with it.
  l.formatFlag = LastCaptureFormatCode() == kCompressedFormatCode ? 1 : 0;
  l.formatChannels = format->channels;
  l.formatBits = format->bitsPerSample;
  l.formatRate = format->rate;
  // Raw bytes per second, 48000 * 2 * 2 = 192000 for stereo 16-bit, against which
  // HandleStreamReport checks the measured rate.
  l.bytesPerSecond = format->rate * (format->bitsPerSample / 8) * format->channels;

  // The capability words go to the capture driver when the device accepts
  // (StartStreamPump); the connect itself carries the block. The device's
  // accept can start the stream thread before the connect returns here, so
  // the coding it reads is in place first.
  l.compression = compression;
  l.streamChannels = format->channels;
  EnterCriticalSection(&l.connectionLock);
  int connected = l.zevr.connect(l.streamSession, deviceId, 0, mode, 0, linkId, block.bytes, sizeof block.bytes);
  LeaveCriticalSection(&l.connectionLock);
  // On a refused connect the coding published above is withdrawn, an opened FLAC stream is ended,
  // and the link just made is undone.
  if (connected == 0) {
    l.compression = 0;
    l.streamChannels = 0;
    if (l.coding.flacReady) l.flac.streamExit(0);
    return AbandonConnect(device, true, linkId);
  }
  return 0;
}

void StartStreamPump(int device) {
  SessionLayer& l = Layer();
  // The ring and its two locks are created together on the first accepted stream and torn down
  // together in StopStreamThreads.
  if (l.ring == nullptr) {
    InitializeCriticalSection(&l.ringLock);
    InitializeCriticalSection(&l.sendLock);
    l.ring = ByteRingBuffer::Create(kStreamRingCapacity);
  }
  EnterCriticalSection(&l.tableLock);
  int link = FindLink(l.devices[device].deviceId);
  uint32_t hardware = link >= 0 ? l.links[link].hardwareWord : kDefaultHardwareWord;
  uint32_t dsp = link >= 0 ? l.links[link].dspWord : 0;
  ZevrSession session = l.devices[device].streamSession;
  LeaveCriticalSection(&l.tableLock);
  StartCapture(nullptr, hardware, dsp);
  l.streaming = true;
  // The pump gets the device's stream session as its argument and is started only when no pump is
  // recorded.
  if (l.streamPump.thread == nullptr) StartWorker(&l.streamPump, StreamThread, session, THREAD_PRIORITY_HIGHEST);
}

void StopStreamThreads() {
  SessionLayer& l = Layer();
  // The pump is stopped before the ring is destroyed, since it reads the ring under ringLock.
  l.compression = 0;
  l.streamChannels = 0;
  StopWorker(&l.streamPump, 1000);
  StopWorker(&l.streamReceive, 1000);
  if (l.ring != nullptr) {
    ByteRingBuffer::Destroy(l.ring);
    l.ring = nullptr;
    DeleteCriticalSection(&l.ringLock);
    DeleteCriticalSection(&l.sendLock);
  }
}

void WriteCaptured(void*, const void* data, uint32_t length) {
  SessionLayer& l = Layer();
  if (!l.streaming) return;
  EnterCriticalSection(&l.ringLock);
  if (l.ring != nullptr) l.ring->Write(data, length);
  LeaveCriticalSection(&l.ringLock);
}

int CDrovel::DisconnectSession(const uint8_t* address) {
  SessionLayer& l = Layer();
  l.levelSum = 0;
  l.levelCount = 0;
  if (!l.started || address == nullptr) return 1;
  EnterCriticalSection(&l.tableLock);
  int device = FindDeviceByAddress(address);
  LeaveCriticalSection(&l.tableLock);
  if (device < 0) return 1;
  // Streaming is cleared and capture stopped before StopStreamThreads destroys the ring and its
  // locks.
  l.streaming = false;
  StopCapture();
  StopStreamThreads();
  EnterCriticalSection(&l.connectionLock);
  DeviceEntry& e = l.devices[device];
  if (e.streamSession != nullptr) {
    l.zevr.disconnect(e.streamSession);
    // No unlink while ReconnectStream has cleared linkFlag, so the device keeps its link id for
    // the next connect.
    if (l.linkFlag) SendControl(16, static_cast<uint16_t>(e.deviceId), 2, static_cast<uint16_t>(e.linkId));
    l.zevr.destroySession(e.streamSession);
  }
  LeaveCriticalSection(&l.connectionLock);
  EnterCriticalSection(&l.tableLock);
  e.streamSession = nullptr;
  l.streamSession = nullptr;
  e.connectionId = 0;
  e.streaming = 0;
  e.owner[0] = '\0';
  uint8_t copy[6];
  std::memcpy(copy, e.address, 6);
  const int32_t id = e.deviceId;
  LeaveCriticalSection(&l.tableLock);
  NotifyAddress(kNotifyStreamClosed, copy, "", 0);
  NotifyDevice(id);
  return 0;
}

int OpenStream(const uint8_t* address, const StreamFormatRecord* format, int parameterMs, uint32_t modelWord1,
               uint32_t modelWord2) {
  SessionLayer& l = Layer();
  if (!l.started) return 1;
  l.modelInfo1 = modelWord1;
  l.modelInfo2 = modelWord2;
  SetCaptureModelWords(modelWord1, modelWord2);
  EnterCriticalSection(&l.startLock);
  int result = CDrovel::Connect(address, format, parameterMs, 1);
  LeaveCriticalSection(&l.startLock);
  return result;
}

int ReconnectStream(int parameterMs, uint32_t modelWord1, uint32_t modelWord2) {
  SessionLayer& l = Layer();
  l.modelInfo1 = modelWord1;
  l.modelInfo2 = modelWord2;
  SetCaptureModelWords(modelWord1, modelWord2);
  if (l.currentAddress == nullptr) return 1;
  // With linkFlag clear, the disconnect sends no unlink and the connect sends no link request but
  // reuses the entry's stored link id.
  l.linkFlag = false;
  uint8_t address[6];
  // Copied first, since Connect rewrites the current address copy and format from its arguments.
  std::memcpy(address, l.currentAddress, 6);
  StreamFormatRecord format = l.currentFormat;
  int result = 1;
  if (CDrovel::DisconnectSession(address) == 0 &&
      OpenStream(address, &format, parameterMs, modelWord1, modelWord2) == 0) {
    l.currentParameter = parameterMs;
    l.currentReconnect = 1;
    result = 0;
  }
  // Set again after a failure too: left clear, every later connect would
  // skip its link request and every disconnect its unlink, and the next
  // streams would go out on a stale or zero link id.
  l.linkFlag = true;
  return result;
}

void ReconnectStreamingDevices() {
  SessionLayer& l = Layer();
  if (!l.started || l.currentAddress == nullptr) return;
  uint8_t address[6];
  std::memcpy(address, l.currentAddress, 6);
  EnterCriticalSection(&l.tableLock);
  int device = FindDeviceByAddress(address);
  bool streaming = device >= 0 && l.devices[device].streaming;
  LeaveCriticalSection(&l.tableLock);
  if (!streaming) return;
  StreamFormatRecord format = l.currentFormat;
  if (CDrovel::DisconnectSession(address) == 0) {
    // One second passes between the disconnect and the new connect, which calls Connect directly,
    // without the start lock, using the stored parameter.
    Sleep(1000);
    CDrovel::Connect(address, &format, l.currentParameter, 1);
  }
}

uint32_t GetStreamBufferLevel(const void* session) {
  if (!Layer().started || session == nullptr) return 0;
  return Layer().bufferLevel;
}

int ApplyCaptureFormat(uint32_t formatWord, int) {
  static uint32_t lastFormat = 0, lastChannels = 2;
  SessionLayer& l = Layer();
  const uint32_t formatFlag = formatWord >> 27;
  const uint32_t channels = (formatWord >> 23) & 0xF;
  // Returns 0 when flag and channel count match both the last word seen and the stream's state;
  // bits and rate alone never count. From the initial values, word 0x0140BB80 on a stereo stream
  // without the flag returns 0.
  if (formatFlag == lastFormat && channels == lastChannels && formatFlag == l.formatFlag &&
      channels == l.formatChannels)
    return 0;
  lastFormat = formatFlag;
  lastChannels = channels;
  // With no current stream the new values are only remembered.
  if (l.currentAddress == nullptr) return 1;
  l.currentFormat.bitsPerSample = (formatWord >> 18) & 0x1F;
  l.currentFormat.channels = static_cast<uint16_t>(channels);
  l.currentFormat.rate = formatWord & 0x3FFFF;
  l.currentFormat.format = static_cast<uint16_t>(formatFlag);
  NotifyEngine(kNotifyFormatChanged, &l.currentFormat);
  return 1;
}

void HandleStreamReport(const ControlHeader& header, const uint8_t* message, int length) {
  if (message == nullptr || length < 16) return;
  SessionLayer& l = Layer();
  int32_t id;
  uint32_t value;
  std::memcpy(&id, message, 4);
  std::memcpy(&value, message + 12, 4);
  const DWORD now = GetTickCount();
  // Type 49 carries the device's buffer level; type 48 its position in bytes, which also marks
  // every device as seen.
  if (header.type == 49) {
    EnterCriticalSection(&l.tableLock);
    int device = FindDeviceById(id);
    if (device >= 0) {
      l.bufferLevel = value;
      l.levelSum += value;
      ++l.levelCount;
      l.devices[device].rateReportTime = now;
    }
    LeaveCriticalSection(&l.tableLock);
  } else if (header.type == 48) {
    EnterCriticalSection(&l.tableLock);
    for (int i = 0; i < l.deviceCount; ++i) l.devices[i].lastSeen = now;
    LeaveCriticalSection(&l.tableLock);
    // A first report, a tick that did not move forward or a position that did not grow restarts
    // the reference instead of measuring.
    if (!l.haveSync || now <= l.syncTick || value <= l.syncPosition) {
      l.haveSync = true;
      l.syncTick = now;
      l.syncPosition = value;
      return;
    }
    const DWORD elapsed = now - l.syncTick;
    if (elapsed <= kRateWindowMs) return;  // the reference stays
    // Bytes per second over the window: 3,936,000 bytes in 20,500 ms give 192,000, matching stereo
    // 16-bit at 48000 Hz.
    const uint64_t rate = uint64_t{value - l.syncPosition} * 1000 / elapsed;
    l.syncTick = now;
    l.syncPosition = value;
    const uint32_t channels = l.formatChannels != 0 ? l.formatChannels : 2;
    const int64_t difference = static_cast<int64_t>(rate) - static_cast<int64_t>(l.bytesPerSecond);
    // A rate more than 50 bytes per second per channel off the expected one is ignored, though the
    // reference has already moved on.
    if (difference > 50 * static_cast<int64_t>(channels) || difference < -50 * static_cast<int64_t>(channels)) return;
    // Passed as frames per second at two bytes a sample: 192000 / (2 * 2) = 48000.
    ApplyDeviceRate(static_cast<double>(rate) / (2.0 * channels));
    EnterCriticalSection(&l.tableLock);
    for (int i = 0; i < l.deviceCount; ++i) l.devices[i].lastSeen = now;
    LeaveCriticalSection(&l.tableLock);
  }
}

}  // namespace kvwireless
