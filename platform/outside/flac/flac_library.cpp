// "flac.dll": a libFLAC stream coder fed one packet per call. libFLAC keeps one
// frame of look-ahead, so each call hands out the frames completed so far.
#include "outside/flac_library.h"

#include <FLAC/stream_decoder.h>
#include <FLAC/stream_encoder.h>

#include <cstring>
#include <mutex>

namespace outside {
namespace {

constexpr unsigned kBlockFrames = 576;

struct Coder {
  std::mutex lock;
  FLAC__StreamEncoder* encoder = nullptr;
  int channels = 0;
  std::vector<uint8_t> pending;
};

Coder& TheCoder() {
  static Coder coder;
  return coder;
}

FLAC__StreamEncoderWriteStatus Collect(const FLAC__StreamEncoder*, const FLAC__byte buffer[], size_t bytes, uint32_t,
                                       uint32_t, void* context) {
  auto* pending = static_cast<std::vector<uint8_t>*>(context);
  pending->insert(pending->end(), buffer, buffer + bytes);
  return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
}

void EndLocked(Coder& c) {
  if (c.encoder == nullptr) return;
  FLAC__stream_encoder_finish(c.encoder);
  FLAC__stream_encoder_delete(c.encoder);
  c.encoder = nullptr;
  c.pending.clear();
}

}  // namespace

int FlacStreamInit(int channels, int rateKHz) {
  Coder& c = TheCoder();
  std::lock_guard<std::mutex> guard(c.lock);
  EndLocked(c);
  if (channels < 1 || channels > 8 || rateKHz < 1 || rateKHz > 192) return 0;
  c.encoder = FLAC__stream_encoder_new();
  if (c.encoder == nullptr) return 0;
  unsigned rate = rateKHz == 44 ? 44100u : static_cast<unsigned>(rateKHz) * 1000u;
  FLAC__stream_encoder_set_channels(c.encoder, static_cast<unsigned>(channels));
  FLAC__stream_encoder_set_bits_per_sample(c.encoder, 16);
  FLAC__stream_encoder_set_sample_rate(c.encoder, rate);
  FLAC__stream_encoder_set_compression_level(c.encoder, 5);
  FLAC__stream_encoder_set_blocksize(c.encoder, kBlockFrames);
  if (FLAC__stream_encoder_init_stream(c.encoder, Collect, nullptr, nullptr, nullptr, &c.pending) !=
      FLAC__STREAM_ENCODER_INIT_STATUS_OK) {
    FLAC__stream_encoder_delete(c.encoder);
    c.encoder = nullptr;
    return 0;
  }
  c.channels = channels;
  return 1;
}

int FlacStream(const void* input, int inputLength, void* output, int* outputLength) {
  Coder& c = TheCoder();
  std::lock_guard<std::mutex> guard(c.lock);
  if (c.encoder == nullptr || input == nullptr || output == nullptr || outputLength == nullptr || inputLength <= 0)
    return -1;
  int frameBytes = 2 * c.channels;
  if (inputLength % frameBytes != 0) return -1;
  unsigned frames = static_cast<unsigned>(inputLength / frameBytes);
  std::vector<FLAC__int32> samples(static_cast<size_t>(inputLength) / 2);
  const auto* pcm = static_cast<const uint8_t*>(input);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<int16_t>(pcm[2 * i] | (pcm[2 * i + 1] << 8));
  if (!FLAC__stream_encoder_process_interleaved(c.encoder, samples.data(), frames)) return -1;
  if (c.pending.size() > static_cast<size_t>(inputLength)) {
    // No room in the caller's buffer: the packet is dropped, the coder goes on.
    c.pending.clear();
    return -2;
  }
  std::memcpy(output, c.pending.data(), c.pending.size());
  *outputLength = static_cast<int>(c.pending.size());
  c.pending.clear();
  return 0;
}

void FlacStreamExit(int) {
  Coder& c = TheCoder();
  std::lock_guard<std::mutex> guard(c.lock);
  EndLocked(c);
}

namespace {

struct DecodeState {
  const std::vector<uint8_t>* bytes;
  size_t position = 0;
  std::vector<int16_t>* samples;
  int channels = 0;
  bool failed = false;
};

FLAC__StreamDecoderReadStatus ReadBytes(const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes, void* context) {
  auto* s = static_cast<DecodeState*>(context);
  size_t left = s->bytes->size() - s->position;
  if (left == 0) {
    *bytes = 0;
    return FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
  }
  size_t count = *bytes < left ? *bytes : left;
  std::memcpy(buffer, s->bytes->data() + s->position, count);
  s->position += count;
  *bytes = count;
  return FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
}

FLAC__StreamDecoderWriteStatus WriteFrame(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                          const FLAC__int32* const buffer[], void* context) {
  auto* s = static_cast<DecodeState*>(context);
  s->channels = static_cast<int>(frame->header.channels);
  for (unsigned i = 0; i < frame->header.blocksize; ++i) {
    for (unsigned ch = 0; ch < frame->header.channels; ++ch) s->samples->push_back(static_cast<int16_t>(buffer[ch][i]));
  }
  return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

void OnError(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void* context) {
  static_cast<DecodeState*>(context)->failed = true;
}

}  // namespace

bool DecodeFlacStream(const std::vector<uint8_t>& bytes, std::vector<int16_t>* samples, int* channels) {
  DecodeState state{&bytes, 0, samples, 0, false};
  FLAC__StreamDecoder* decoder = FLAC__stream_decoder_new();
  if (decoder == nullptr) return false;
  bool ok = FLAC__stream_decoder_init_stream(decoder, ReadBytes, nullptr, nullptr, nullptr, nullptr, WriteFrame,
                                             nullptr, OnError, &state) == FLAC__STREAM_DECODER_INIT_STATUS_OK;
  ok = ok && FLAC__stream_decoder_process_until_end_of_stream(decoder);
  FLAC__stream_decoder_finish(decoder);
  FLAC__stream_decoder_delete(decoder);
  if (channels != nullptr) *channels = state.channels;
  return ok && !state.failed;
}

}  // namespace outside
