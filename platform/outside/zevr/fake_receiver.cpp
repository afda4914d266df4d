// The fake speaker's listener thread and its answers.
#include "outside/fake_receiver.h"

#include <algorithm>
#include <cstring>

#include "outside/flac_library.h"
#include "outside/packed_frame_decoder.h"
#include "tools/common/wav_file.h"

namespace outside {
namespace {

constexpr size_t kControlPayload = 220;
constexpr uint16_t kSystemService = 1;
constexpr int kConfigurationMode = 4;

void Put32(std::vector<uint8_t>& p, size_t offset, uint32_t value) { std::memcpy(&p[offset], &value, 4); }

void PutText(std::vector<uint8_t>& p, size_t offset, const std::string& text, size_t room) {
  std::memcpy(&p[offset], text.data(), std::min(text.size(), room - 1));
}

uint32_t ReverseBits(uint32_t v) {
  uint32_t r = 0;
  for (int i = 0; i < 32; ++i) r |= ((v >> i) & 1u) << (31 - i);
  return r;
}

uint32_t Get32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

}  // namespace

FakeReceiver::FakeReceiver(int index, ReceiverIdentity identity) : index_(index), identity_(std::move(identity)) {}

FakeReceiver::~FakeReceiver() { Stop(); }

bool FakeReceiver::Start() {
  if (thread_ != nullptr) return true;
  if (!socket_.Open(Port())) return false;
  stop_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  thread_ = CreateThread(nullptr, 0, Listen, this, 0, nullptr);
  return thread_ != nullptr;
}

void FakeReceiver::Stop() {
  if (thread_ == nullptr) return;
  SetEvent(stop_);
  WaitForSingleObject(thread_, INFINITE);
  CloseHandle(thread_);
  CloseHandle(stop_);
  thread_ = nullptr;
  stop_ = nullptr;
  socket_.Close();
  std::lock_guard<std::mutex> guard(lock_);
  connected_ = false;
  streamPort_ = 0;
}

DWORD WINAPI FakeReceiver::Listen(LPVOID context) {
  auto* self = static_cast<FakeReceiver*>(context);
  static thread_local uint8_t datagram[kMaxDatagram];
  for (;;) {
    uint16_t from = 0;
    size_t got = self->socket_.Receive(datagram, sizeof datagram, &from, INFINITE, self->stop_);
    if (WaitForSingleObject(self->stop_, 0) == WAIT_OBJECT_0) return 0;
    if (got != 0) self->Handle(datagram, got, from);
  }
}

void FakeReceiver::Handle(const uint8_t* datagram, size_t length, uint16_t from) {
  WireHeader wire;
  std::memcpy(&wire, datagram, sizeof wire);
  const uint8_t* header = datagram + sizeof wire;
  const uint8_t* payload = header + wire.headerLength;
  (void)length;
  switch (wire.kind) {
    case kWireControl:
      if (wire.headerLength == 8) {
        {
          std::lock_guard<std::mutex> guard(lock_);
          enginePort_ = from;
        }
        HandleControl(Get32(header + 4), payload, wire.payloadLength);
      }
      break;
    case kWireConnect: {
      if (wire.headerLength != 16) break;
      bool accept;
      int mode;
      {
        std::lock_guard<std::mutex> guard(lock_);
        stream_ = ReceivedStream{};
        stream_.connectMode = static_cast<int>(Get32(header + 4));
        stream_.linkId = static_cast<int>(Get32(header + 8));
        stream_.connectBlock.assign(payload, payload + wire.payloadLength);
        if (wire.payloadLength >= 6) {
          uint32_t flags = (uint32_t{payload[2]} << 24) | (payload[3] << 16) | (payload[4] << 8) | payload[5];
          stream_.channels = flags & 0x400000 ? 2 : flags & 0x200000 ? 4 : flags & 0x100000 ? 6 : 0;
        }
        streamPort_ = from;
        accept = acceptStreams_;
        connected_ = accept;
        mode = stream_.connectMode;
      }
      if (mode == kConfigurationMode) {
        AnswerConfigurationLink(accept);
        break;
      }
      std::vector<uint8_t> answer(kControlPayload);
      Put32(answer, 8, 2);
      Put32(answer, 16, accept ? 0 : 1);
      Reply(3, answer);
      break;
    }
    case kWireAudio:
      if (wire.headerLength == 16) HandleAudio(header, payload, wire.payloadLength);
      break;
    case kWireDisconnect: {
      // Only the open stream's own session ends it: a late word from an
      // earlier stream leaves the new one be.
      std::lock_guard<std::mutex> guard(lock_);
      if (from == streamPort_) connected_ = false;
      break;
    }
    default:
      break;
  }
}

void FakeReceiver::HandleControl(uint32_t type, const uint8_t* payload, size_t length) {
  if (type == 0 && length == 0) {
    {
      std::lock_guard<std::mutex> guard(lock_);
      ++scans_;
    }
    Announce();
    return;
  }
  if (length < 6) return;
  uint16_t words[3];
  std::memcpy(words, payload, 6);
  if (type == 0 && words[1] == kSystemService) {
    // The system service: available, with the parameter a link must carry.
    {
      std::lock_guard<std::mutex> guard(lock_);
      ++serviceRequests_;
    }
    std::vector<uint8_t> response(kControlPayload);
    response[4] = 1;
    Put32(response, 8, 1);
    Put32(response, 12, 16);
    std::copy(identity_.linkParameter.begin(), identity_.linkParameter.end(), response.begin() + 28);
    Reply(1, response);
  } else if (type == 0) {
    {
      std::lock_guard<std::mutex> guard(lock_);
      ++serviceRequests_;
    }
    std::vector<uint8_t> tlv = {0x83, 4};
    uint32_t hw = ReverseBits(identity_.hardwareWord), dsp = ReverseBits(identity_.dspWord);
    for (int s = 24; s >= 0; s -= 8) tlv.push_back(static_cast<uint8_t>(hw >> s));
    tlv.insert(tlv.end(), {0x01, 2, 0xAA, 0xBB, 0x84, 4});
    for (int s = 24; s >= 0; s -= 8) tlv.push_back(static_cast<uint8_t>(dsp >> s));
    std::vector<uint8_t> response(kControlPayload);
    response[4] = 1;
    Put32(response, 12, static_cast<uint32_t>(tlv.size()));
    std::memcpy(&response[16], tlv.data(), tlv.size());
    Reply(1, response);
  } else if (type == 10) {
    std::lock_guard<std::mutex> guard(lock_);
    ++serviceAnswers_;
  } else if (type == 14) {
    bool answer;
    {
      std::lock_guard<std::mutex> guard(lock_);
      ++linkRequests_;
      answer = answerLinks_;
    }
    if (!answer) return;
    std::vector<uint8_t> reply(kControlPayload);
    int32_t code;
    {
      std::lock_guard<std::mutex> guard(lock_);
      code = linkResponse_;
    }
    Put32(reply, 12, static_cast<uint32_t>(code));
    Put32(reply, 16, kLinkId);
    Reply(15, reply);
  } else if (type == 16) {
    {
      std::lock_guard<std::mutex> guard(lock_);
      ++unlinks_;
    }
    std::vector<uint8_t> reply(kControlPayload);
    Put32(reply, 12, 6);
    Put32(reply, 16, words[2]);
    Reply(17, reply);
  }
}

void FakeReceiver::HandleAudio(const uint8_t* header, const uint8_t* payload, size_t length) {
  uint32_t flags = Get32(header + 4), dataLength = Get32(header + 8), compressed = Get32(header + 12);
  std::lock_guard<std::mutex> guard(lock_);
  if (!connected_ || stream_.channels == 0) return;
  if ((flags & 4) == 0) {
    if (length != dataLength || length % 2 != 0) {
      ++stream_.badPackets;
      return;
    }
    size_t at = stream_.samples.size();
    stream_.samples.resize(at + length / 2);
    std::memcpy(&stream_.samples[at], payload, length);
    ++stream_.rawPackets;
  } else if (compressed != length) {
    ++stream_.badPackets;
  } else if (stream_.channels == 2) {
    int perChannel = static_cast<int>(dataLength / 4);
    if (DecodePackedFrame(payload, length, perChannel, &stream_.samples))
      ++stream_.packedPackets;
    else
      ++stream_.badPackets;
  } else {
    stream_.flacBytes.insert(stream_.flacBytes.end(), payload, payload + length);
    ++stream_.flacPackets;
  }
}

void FakeReceiver::Reply(uint32_t type, std::vector<uint8_t> payload, uint16_t toPort) {
  uint32_t header[2] = {1, type};
  if (toPort == 0) {
    std::lock_guard<std::mutex> guard(lock_);
    toPort = enginePort_;
  }
  socket_.Send(toPort, kWireControl, header, sizeof header, payload.data(), payload.size());
}

void FakeReceiver::Announce() {
  std::vector<uint8_t> a(kControlPayload);
  PutText(a, 8, identity_.name, 32);
  std::memcpy(&a[40], identity_.address.data(), 6);
  PutText(a, 46, identity_.textA, 32);
  PutText(a, 78, identity_.textB, 128);
  size_t codes = std::min<size_t>(identity_.services.size(), 2);
  std::copy_n(identity_.services.begin(), codes, a.begin() + 206);
  Put32(a, 208, static_cast<uint32_t>(identity_.wordA));
  Put32(a, 212, static_cast<uint32_t>(codes));
  Put32(a, 216, static_cast<uint32_t>(identity_.wordB));
  Reply(1, a);
}

void FakeReceiver::AnnounceOtherKind() {
  std::vector<uint8_t> a(kControlPayload);
  PutText(a, 8, identity_.name, 32);
  std::memcpy(&a[40], identity_.address.data(), 6);
  std::copy_n(identity_.services.begin(), std::min<size_t>(identity_.services.size(), 2), a.begin() + 206);
  Put32(a, 212, static_cast<uint32_t>(std::min<size_t>(identity_.services.size(), 2)));
  Reply(12, a);
}

void FakeReceiver::SendOwner(const std::string& owner) {
  std::vector<uint8_t> m(kControlPayload);
  Put32(m, 12, static_cast<uint32_t>(owner.size()));
  PutText(m, 16, owner, 200);
  Reply(11, m);
}

void FakeReceiver::SendStreamClosed(int type) {
  std::vector<uint8_t> m(kControlPayload);
  Put32(m, 8, 1);
  Put32(m, 12, 2);
  {
    std::lock_guard<std::mutex> guard(lock_);
    connected_ = false;
  }
  Reply(static_cast<uint32_t>(type), m);
}

void FakeReceiver::SendStreamReport(int type, uint32_t value) {
  uint16_t port;
  {
    std::lock_guard<std::mutex> guard(lock_);
    port = streamPort_;
  }
  uint32_t header[2] = {0, static_cast<uint32_t>(type)};
  std::vector<uint8_t> m(16);
  Put32(m, 12, value);
  if (port != 0) socket_.Send(port, kWireReport, header, sizeof header, m.data(), m.size());
}

void FakeReceiver::RaiseEvent(int code) {
  int32_t event[3] = {code, 0, 0};
  uint16_t port;
  {
    std::lock_guard<std::mutex> guard(lock_);
    port = enginePort_;
  }
  socket_.Send(port, kWireEvent, event, sizeof event, nullptr, 0);
}

void FakeReceiver::SendControl(uint32_t type, const std::vector<uint8_t>& payload, uint16_t toPort) {
  Reply(type, payload, toPort);
}

void FakeReceiver::SetAnswerLinks(bool answer) {
  std::lock_guard<std::mutex> guard(lock_);
  answerLinks_ = answer;
}

void FakeReceiver::SetLinkResponse(int32_t code) {
  std::lock_guard<std::mutex> guard(lock_);
  linkResponse_ = code;
}

// A configuration link: the connect answer on the control port, then the
// XML user data on the connect session in receive-buffer pieces, the last
// one marked by header type 1.
void FakeReceiver::AnswerConfigurationLink(bool accept) {
  std::vector<uint8_t> answer(kControlPayload);
  Put32(answer, 8, 1);
  Put32(answer, 16, accept ? 0 : 9);
  Reply(3, answer);
  uint16_t port;
  {
    std::lock_guard<std::mutex> guard(lock_);
    port = streamPort_;
  }
  if (!accept || port == 0 || identity_.userData.empty()) return;
  const std::string& xml = identity_.userData;
  for (size_t at = 0; at < xml.size(); at += kControlPayload) {
    size_t piece = std::min(kControlPayload, xml.size() - at);
    uint32_t header[2] = {2, at + piece >= xml.size() ? 1u : 0u};
    socket_.Send(port, kWireReport, header, sizeof header, xml.data() + at, piece);
  }
}

void FakeReceiver::SetAcceptStreams(bool accept) {
  std::lock_guard<std::mutex> guard(lock_);
  acceptStreams_ = accept;
}

int FakeReceiver::ServiceRequests() const {
  std::lock_guard<std::mutex> guard(lock_);
  return serviceRequests_;
}
int FakeReceiver::ServiceAnswers() const {
  std::lock_guard<std::mutex> guard(lock_);
  return serviceAnswers_;
}
int FakeReceiver::LinkRequests() const {
  std::lock_guard<std::mutex> guard(lock_);
  return linkRequests_;
}
int FakeReceiver::Unlinks() const {
  std::lock_guard<std::mutex> guard(lock_);
  return unlinks_;
}
int FakeReceiver::Scans() const {
  std::lock_guard<std::mutex> guard(lock_);
  return scans_;
}
bool FakeReceiver::Connected() const {
  std::lock_guard<std::mutex> guard(lock_);
  return connected_;
}
ReceivedStream FakeReceiver::Stream() const {
  std::lock_guard<std::mutex> guard(lock_);
  return stream_;
}

std::vector<int16_t> FakeReceiver::Recording() const {
  ReceivedStream s = Stream();
  if (s.flacBytes.empty()) return s.samples;
  std::vector<int16_t> decoded;
  DecodeFlacStream(s.flacBytes, &decoded, nullptr);
  return decoded;
}

std::vector<uint8_t> FakeReceiver::RecordingAsWav() const {
  ktest::WavAudio audio;
  audio.sampleRate = 48000;
  audio.channels = static_cast<uint16_t>(std::max(1, Stream().channels));
  for (int16_t s : Recording()) audio.samples.push_back(s / 32768.0);
  return ktest::EncodeWav(audio);
}

}  // namespace outside
