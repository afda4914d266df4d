// A bounded random walk over DirectSound and the audio client with a fixed
// seed: buffer descriptions and formats of any shape, Lock and Unlock spans,
// positions, controls, notifications, play and release in any order, and
// audio-client calls with any sizes. Every answer is one the API documents,
// every span stays inside its buffer, and nothing crashes (the sanitizer
// build runs this too).
#include <gtest/gtest.h>
#include <audioclient.h>
#include <dsound.h>
#include <ksim/clock.h>
#include <ksmedia.h>
#include <mmdeviceapi.h>

#include <cstring>
#include <random>
#include <set>
#include <vector>

#include "tests/support/audio_device_fixture.h"

namespace {

using ktest::milliseconds;

class RandomCallsTest : public ktest::AudioDeviceTest {};

TEST_F(RandomCallsTest, DirectSoundAnswersEveryCallWithADocumentedResult) {
  const std::set<HRESULT> documented = {DS_OK,         DSERR_INVALIDPARAM,     DSERR_BADFORMAT,
                                        DSERR_CONTROLUNAVAIL, DSERR_INVALIDCALL, DSERR_PRIOLEVELNEEDED,
                                        E_NOINTERFACE, DSERR_UNSUPPORTED,      DSERR_OBJECTNOTFOUND,
                                        DSERR_ALLOCATED, E_PROP_ID_UNSUPPORTED};
  std::mt19937 random(41);
  // pick(n) returns a value in [0, n) from the seeded generator. Every call here passes n of at
  // least 1, because n of zero would divide by zero.
  auto pick = [&](uint32_t n) { return static_cast<uint32_t>(random() % n); };
  IDirectSound8* ds = nullptr;
  ASSERT_EQ(DirectSoundCreate8(nullptr, &ds, nullptr), DS_OK);
  // A manual-reset event that the test never signals itself. It is only handed to notification
  // marks as their target.
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  // One live buffer: its interface, its size as GetCaps reports it, and the base address from a
  // whole-buffer lock. Later spans are checked against these values.
  struct Held {
    IDirectSoundBuffer* buffer;
    DWORD bytes;
    uint8_t* base;
  };
  std::vector<Held> held;
  const WORD tags[] = {WAVE_FORMAT_PCM, WAVE_FORMAT_EXTENSIBLE, WAVE_FORMAT_IEEE_FLOAT, 0x55};
  for (int step = 0; step < 3000; ++step) {
    // With no live buffer the only possible action is 0 (create). Otherwise one of ten actions is
    // drawn, so a creation is tried about one step in ten.
    const uint32_t action = pick(held.empty() ? 1 : 10);
    // At 12 live buffers action 0 falls through to the switch, where no case matches. The step
    // then checks DS_OK and does nothing.
    if (action == 0 && held.size() < 12) {
      WAVEFORMATEXTENSIBLE f = {};
      // Each field is drawn on its own, so many formats are inconsistent on purpose. The tag can
      // be PCM, extensible, float or a fourth tag value.
      f.Format.wFormatTag = tags[pick(4)];
      // Zero channels is among the draws.
      f.Format.nChannels = static_cast<WORD>(pick(10));
      // One time in four the rate is any value below 300000, zero included. Otherwise it is a
      // multiple of 8000 from 8000 to 96000.
      f.Format.nSamplesPerSec = pick(4) == 0 ? pick(300000) : 8000u * (1 + pick(12));
      // Bits per sample is 0, 8, 16, 24 or 32.
      f.Format.wBitsPerSample = static_cast<WORD>(8 * pick(5));
      // Block align usually matches channels × bits / 8, but one time in eight it is one byte
      // larger. For example, 2 channels at 16 bits give 4, or sometimes 5.
      f.Format.nBlockAlign = static_cast<WORD>(f.Format.nChannels * f.Format.wBitsPerSample / 8 + (pick(8) == 0));
      f.Format.nAvgBytesPerSec = f.Format.nSamplesPerSec * f.Format.nBlockAlign;
      // An extensible format mostly gets cbSize 22, which is the full extension. Otherwise it gets
      // a short value from 0 to 21.
      f.Format.cbSize = f.Format.wFormatTag == WAVE_FORMAT_EXTENSIBLE ? static_cast<WORD>(pick(2) ? 22 : pick(22)) : 0;
      f.Samples.wValidBitsPerSample = f.Format.wBitsPerSample;
      f.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
      // One time in six dwSize is 20 instead of the struct's size. The flags are random with bit 0
      // (DSBCAPS_PRIMARYBUFFER) cleared, so every request is for a secondary buffer. One time in
      // three the size is below 8 bytes; otherwise it is up to 200000.
      DSBUFFERDESC desc = {pick(6) == 0 ? 20u : static_cast<DWORD>(sizeof(DSBUFFERDESC)), pick(0x40000) & ~1u,
                           pick(3) == 0 ? pick(8) : pick(200000), 0, &f.Format, GUID_NULL};
      IDirectSoundBuffer* buffer = nullptr;
      const HRESULT hr = ds->CreateSoundBuffer(&desc, &buffer, nullptr);
      // A failure must also leave the out pointer null.
      ASSERT_TRUE(documented.count(hr)) << std::hex << hr;
      if (hr != DS_OK) {
        ASSERT_EQ(buffer, nullptr);
        continue;
      }
      DSBCAPS caps = {};
      caps.dwSize = sizeof(DSBCAPS);
      ASSERT_EQ(buffer->GetCaps(&caps), DS_OK);
      // The size may come back smaller than requested, but never larger.
      ASSERT_LE(caps.dwBufferBytes, desc.dwBufferBytes);
      void *first = nullptr, *second = nullptr;
      DWORD firstBytes = 0, secondBytes = 0;
      // Locking the whole buffer yields its base address and full length. The later span checks
      // rely on both.
      ASSERT_EQ(buffer->Lock(0, 0, &first, &firstBytes, &second, &secondBytes, DSBLOCK_ENTIREBUFFER), DS_OK);
      ASSERT_EQ(firstBytes, caps.dwBufferBytes);
      buffer->Unlock(first, firstBytes, nullptr, 0);
      held.push_back({buffer, caps.dwBufferBytes, static_cast<uint8_t*>(first)});
      continue;
    }
    if (held.empty()) continue;
    // A reference into held. Only case 9 erases its entry, and h is not read after that.
    Held& h = held[pick(static_cast<uint32_t>(held.size()))];
    HRESULT hr = DS_OK;
    switch (action) {
      case 1: {
        void *first = nullptr, *second = nullptr;
        DWORD firstBytes = 0, secondBytes = 0;
        // Usually offset and length land within 7 bytes past the end of the buffer. One time in
        // three either can be almost any 32-bit value, which exercises offset + length overflow.
        const DWORD offset = pick(3) == 0 ? pick(0xFFFFFFFF) : pick(h.bytes + 8);
        const DWORD bytes = pick(3) == 0 ? pick(0xFFFFFFFF) : pick(h.bytes + 8);
        // The second span pointer is sometimes null. The flags run 0–3, covering the
        // from-write-cursor and entire-buffer combinations.
        hr = h.buffer->Lock(offset, bytes, &first, &firstBytes, pick(2) ? &second : nullptr, &secondBytes, pick(4));
        if (hr == DS_OK) {
          auto* at = static_cast<uint8_t*>(first);
          // A granted span must lie inside the recorded memory. A wrapped second part must start
          // at the base, and the two parts together must fit the buffer.
          ASSERT_TRUE(at >= h.base && at + firstBytes <= h.base + h.bytes);
          ASSERT_TRUE(second == nullptr || (second == h.base && firstBytes + secondBytes <= h.bytes));
          // Every granted byte is written, so a span that reaches outside real memory shows up
          // under a memory checker.
          std::memset(first, static_cast<int>(step), firstBytes);
          if (second != nullptr) std::memset(second, static_cast<int>(step), secondBytes);
          ASSERT_EQ(h.buffer->Unlock(first, firstBytes, second, secondBytes), DS_OK);
        }
        break;
      }
      case 2:
        // An unlock with no matching lock, at an address up to 3 bytes past the end. It only has
        // to give a listed result.
        hr = h.buffer->Unlock(h.base + pick(h.bytes + 4), pick(h.bytes + 4), nullptr, pick(2));
        break;
      case 3:
        hr = h.buffer->SetCurrentPosition(pick(h.bytes + 4));
        break;
      case 4:
        // The rate runs 0–209999. Volume is tried only when the rate call gave a listed result, so
        // any unlisted result reaches the check at the bottom. Volume runs from −10500 to 499,
        // beyond both ends of DirectSound's −10000..0 range.
        hr = h.buffer->SetFrequency(pick(210000));
        if (documented.count(hr)) hr = h.buffer->SetVolume(static_cast<LONG>(pick(11000)) - 10500);
        break;
      case 5: {
        IDirectSoundNotify* notify = nullptr;
        if (h.buffer->QueryInterface(IID_IDirectSoundNotify, reinterpret_cast<void**>(&notify)) == S_OK) {
          // Zero to four marks, all copies of one drawn entry. The offset can reach one byte past
          // the end, and one time in four the event is null.
          std::vector<DSBPOSITIONNOTIFY> marks(pick(5), {pick(h.bytes + 2), pick(4) ? event : nullptr});
          hr = notify->SetNotificationPositions(static_cast<DWORD>(marks.size()), marks.data());
          notify->Release();
        }
        break;
      }
      case 6:
        // One time in eight the reserved first argument is nonzero, and the flags are 0 or
        // looping. A successful play advances the clock 1–5 ms so the mixer runs.
        hr = h.buffer->Play(pick(8) == 0, 0, pick(2));
        if (hr == DS_OK) ksim::Advance(milliseconds(1 + pick(5)));
        break;
      case 7:
        hr = h.buffer->Stop();
        break;
      case 8: {
        DWORD play = 0, write = 0;
        ASSERT_EQ(h.buffer->GetCurrentPosition(&play, &write), DS_OK);
        ASSERT_LT(play, h.bytes);
        ASSERT_LT(write, h.bytes);
        break;
      }
      case 9: {
        h.buffer->Release();
        // The erase index comes from the reference's address. h dangles after this line.
        held.erase(held.begin() + (&h - held.data()));
        break;
      }
    }
    // One check covers every action's result.
    ASSERT_TRUE(documented.count(hr)) << "action " << action << " gave " << std::hex << hr;
  }
  // The buffers are released before the device object, so its final Release can reach zero.
  for (Held& h : held) h.buffer->Release();
  CloseHandle(event);
  EXPECT_EQ(ds->Release(), 0u);
}

TEST_F(RandomCallsTest, AudioClientAnswersEveryCallWithADocumentedResult) {
  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
  IMMDeviceEnumerator* enumerator = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL, IID_IMMDeviceEnumerator,
                             reinterpret_cast<void**>(&enumerator)),
            S_OK);
  IMMDevice* device = nullptr;
  ASSERT_EQ(enumerator->GetDefaultAudioEndpoint(eRender, eConsole, &device), S_OK);
  const std::set<HRESULT> documented = {S_OK, S_FALSE, E_INVALIDARG, E_POINTER, AUDCLNT_E_NOT_INITIALIZED,
                                        AUDCLNT_E_ALREADY_INITIALIZED, AUDCLNT_E_UNSUPPORTED_FORMAT,
                                        AUDCLNT_E_EXCLUSIVE_MODE_NOT_ALLOWED, AUDCLNT_E_NOT_STOPPED,
                                        AUDCLNT_E_BUFFER_TOO_LARGE, AUDCLNT_E_OUT_OF_ORDER, AUDCLNT_E_INVALID_SIZE,
                                        AUDCLNT_E_EVENTHANDLE_NOT_SET, AUDCLNT_E_EVENTHANDLE_NOT_EXPECTED,
                                        AUDCLNT_E_BUFFER_OPERATION_PENDING, AUDCLNT_E_DEVICE_IN_USE};
  // A fixed seed keeps the call sequence identical on every run.
  std::mt19937 random(4141);
  auto pick = [&](uint32_t n) { return static_cast<uint32_t>(random() % n); };
  HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  // Each round activates a fresh client, so Initialize can succeed again after earlier rounds.
  for (int round = 0; round < 20; ++round) {
    IAudioClient* client = nullptr;
    ASSERT_EQ(device->Activate(IID_IAudioClient, CLSCTX_ALL, nullptr, reinterpret_cast<void**>(&client)), S_OK);
    IAudioRenderClient* render = nullptr;
    BYTE* span = nullptr;
    // size and block come from the last successful Initialize and stay 0 before one. spanFrames
    // holds the frames granted by the last GetBuffer and is cleared by a successful ReleaseBuffer.
    UINT32 spanFrames = 0, size = 0, block = 0;
    for (int step = 0; step < 150; ++step) {
      HRESULT hr = S_OK;
      switch (pick(9)) {
        case 0: {
          // The tag and the bits are drawn separately, so 16-bit float occurs. Channels are 2 or
          // 0–3, and the rate is 48000 or anything below 200000.
          WAVEFORMATEX f = {static_cast<WORD>(pick(2) ? WAVE_FORMAT_IEEE_FLOAT : WAVE_FORMAT_PCM),
                            static_cast<WORD>(pick(2) ? 2 : pick(4)), pick(2) ? 48000u : pick(200000), 0, 0,
                            static_cast<WORD>(pick(2) ? 32 : 16), 0};
          // Unlike the DirectSound walk, block align here always matches channels and bits, and is
          // zero when channels is zero.
          f.nBlockAlign = static_cast<WORD>(f.nChannels * f.wBitsPerSample / 8);
          f.nAvgBytesPerSec = f.nSamplesPerSec * f.nBlockAlign;
          // The share mode is 0 or 1. The flags are event-callback or any value below 0x100000.
          // The duration runs from −1000 to 29998999 in 100 ns units.
          hr = client->Initialize(static_cast<AUDCLNT_SHAREMODE>(pick(2)),
                                  pick(2) ? AUDCLNT_STREAMFLAGS_EVENTCALLBACK : pick(0x100000),
                                  static_cast<REFERENCE_TIME>(pick(30000000)) - 1000, 0, &f, nullptr);
          if (hr == S_OK) {
            client->GetBufferSize(&size);
            block = f.nBlockAlign;
          }
          break;
        }
        case 1:
          hr = client->Start();
          break;
        case 2:
          hr = client->Stop();
          break;
        case 3:
          hr = client->Reset();
          break;
        case 4:
          hr = client->SetEventHandle(pick(3) ? event : nullptr);
          break;
        case 5:
          // The service is requested once per round. A failure resets render to null so a later
          // step can try again.
          if (render == nullptr) {
            hr = client->GetService(IID_IAudioRenderClient, reinterpret_cast<void**>(&render));
            if (hr != S_OK) render = nullptr;
          }
          break;
        case 6:
          if (render != nullptr) {
            // Requests go up to 99 frames past the buffer size, so too-large requests occur.
            const UINT32 frames = pick(size + 100);
            hr = render->GetBuffer(frames, &span);
            if (hr == S_OK && span != nullptr) {
              // The byte count is frames × block. For example, 480 frames of stereo 16-bit is 1920
              // bytes.
              std::memset(span, 0, static_cast<size_t>(frames) * block);  // the span holds what was asked for
              spanFrames = frames;
            }
          }
          break;
        case 7:
          if (render != nullptr) {
            // The release count can be up to 3 frames more than was granted, and the flags run
            // 0–3.
            hr = render->ReleaseBuffer(pick(spanFrames + 4), pick(4));
            if (hr == S_OK) spanFrames = 0;
          }
          break;
        case 8:
          // Advancing the clock lets the engine consume queued frames between calls.
          ksim::Advance(milliseconds(1 + pick(10)));
          break;
      }
      ASSERT_TRUE(documented.count(hr)) << std::hex << hr;
    }
    if (render != nullptr) render->Release();
    client->Release();
  }
  CloseHandle(event);
  device->Release();
  enumerator->Release();
  CoUninitialize();
}

}  // namespace
