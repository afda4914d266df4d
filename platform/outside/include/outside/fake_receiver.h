// A fake wireless speaker on the ZEVR wire: it announces itself, answers
// service, link and unlink requests, accepts (or refuses) a stream, decodes
// the audio it receives (raw, packed frames, FLAC) and keeps it as a
// recording. Tests script it and read what it saw.
#pragma once
#include <windows.h>

#include <array>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "outside/zevr_wire.h"

namespace outside {

struct ReceiverIdentity {
  std::string name = "Kestrel Speaker";
  std::string textA = "Living room";
  std::string textB = "Firmware 1.0";
  std::array<uint8_t, 6> address = {0x00, 0x1E, 0x42, 0x10, 0x20, 0x30};
  int32_t wordA = 0x11;
  int32_t wordB = 0x22;
  std::vector<uint8_t> services = {2};
  uint32_t hardwareWord = 0x2021003;
  uint32_t dspWord = 0x5;
  // Its settings as the XML user data it sends on a configuration link.
  std::string userData;
  std::array<uint8_t, 4> linkParameter = {0xC0, 0xDE, 0x00, 0x07};
};

struct ReceivedStream {
  std::vector<uint8_t> connectBlock;
  int connectMode = 0;
  int linkId = 0;
  int channels = 0;
  int rawPackets = 0, packedPackets = 0, flacPackets = 0, badPackets = 0;
  std::vector<int16_t> samples;   // raw and packed packets, interleaved
  std::vector<uint8_t> flacBytes; // FLAC packets, decoded on request
};

class FakeReceiver {
 public:
  static constexpr int kLinkId = 0x4C;

  FakeReceiver(int index, ReceiverIdentity identity);
  ~FakeReceiver();

  bool Start();  // binds its port and starts listening
  void Stop();

  void Announce();           // message type 1, state 0, to the engine port
  void AnnounceOtherKind();  // message type 12
  void SendOwner(const std::string& owner);
  void SendStreamClosed(int type);  // 4 or 5 for the open stream
  void SendStreamReport(int type, uint32_t value);
  void RaiseEvent(int code);
  // Any control message, for malformed-input tests.
  void SendControl(uint32_t type, const std::vector<uint8_t>& payload, uint16_t toPort = 58548);

  void SetAnswerLinks(bool answer);
  void SetAcceptStreams(bool accept);
  // Link replies carry this response code (0 accepts).
  void SetLinkResponse(int32_t code);

  uint16_t Port() const { return static_cast<uint16_t>(kReceiverBasePort + index_); }
  int ServiceRequests() const;
  int ServiceAnswers() const;
  int LinkRequests() const;
  int Unlinks() const;
  int Scans() const;
  bool Connected() const;
  ReceivedStream Stream() const;
  // Everything received so far as 16-bit samples (FLAC decoded).
  std::vector<int16_t> Recording() const;
  // The recording as a 48 kHz 16-bit WAV file image.
  std::vector<uint8_t> RecordingAsWav() const;

 private:
  static DWORD WINAPI Listen(LPVOID self);
  void Handle(const uint8_t* datagram, size_t length, uint16_t from);
  void HandleControl(uint32_t type, const uint8_t* payload, size_t length);
  void HandleAudio(const uint8_t* header, const uint8_t* payload, size_t length);
  void AnswerConfigurationLink(bool accept);
  void Reply(uint32_t type, std::vector<uint8_t> payload, uint16_t toPort = 0);

  const int index_;
  const ReceiverIdentity identity_;
  WireSocket socket_;
  HANDLE thread_ = nullptr;
  HANDLE stop_ = nullptr;
  mutable std::mutex lock_;
  uint16_t enginePort_ = 58548;
  uint16_t streamPort_ = 0;
  bool answerLinks_ = true;
  bool acceptStreams_ = true;
  int32_t linkResponse_ = 0;
  bool connected_ = false;
  int serviceRequests_ = 0, serviceAnswers_ = 0, linkRequests_ = 0, unlinks_ = 0, scans_ = 0;
  ReceivedStream stream_;
};

}  // namespace outside
