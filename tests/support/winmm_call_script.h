// A script of wave and mixer API calls read from bytes: opens, writes, adds,
// line and control queries with record sizes, counts, ids and flags taken
// from the bytes, buffers exactly as long as the records say, and the clock
// stepped in between. Every handle it opens it resets and closes at the end.
// The random-call test feeds it seeded bytes; the fuzz target feeds it
// libFuzzer's. A call may fail; it must never crash or touch memory it was
// not given (the sanitizers watch).
#pragma once
#include <ksim/clock.h>
#include <ksmedia.h>
#include <mmddk.h>
#include <mmsystem.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <list>
#include <memory>
#include <vector>

namespace ktest {

class WinmmCallScript {
 public:
  // Runs the calls the bytes describe, then cleans up.
  void Run(const uint8_t* data, size_t size) {
    m_Data = data;
    m_Size = size;
    m_At = 0;
    for (int steps = 0; m_At < m_Size && steps < 64; ++steps) Step();
    CleanUp();
  }

 private:
  struct Header {
    std::vector<uint8_t> buffer;
    WAVEHDR header{};
  };

  uint8_t Byte() { return m_At < m_Size ? m_Data[m_At++] : 0; }
  uint16_t Word() { return static_cast<uint16_t>(Byte() | (Byte() << 8)); }
  uint32_t Dword() { return Word() | (static_cast<uint32_t>(Word()) << 16); }

  // A handle: mostly one this script opened, sometimes a forged or closed one.
  template <typename H>
  H Pick(const std::vector<H>& open, const std::vector<H>& closed) {
    const uint8_t choice = Byte();
    if (choice < 200 && !open.empty()) return open[choice % open.size()];
    if (choice < 230 && !closed.empty()) return closed[choice % closed.size()];
    return reinterpret_cast<H>(static_cast<uintptr_t>(Dword()));
  }

  static void CALLBACK Ignore(HANDLE, UINT, DWORD_PTR, DWORD_PTR, DWORD_PTR) {}

  DWORD CallbackFlags(DWORD_PTR* callback) {
    switch (Byte() % 4) {
      case 0: *callback = 0; return CALLBACK_NULL;
      case 1: *callback = reinterpret_cast<DWORD_PTR>(&Ignore); return CALLBACK_FUNCTION;
      case 2: *callback = reinterpret_cast<DWORD_PTR>(Event()); return CALLBACK_EVENT;
      default: {
        // Any number as a window, a thread, an event or an unknown kind; never
        // as a function, which the caller vouches for.
        *callback = Dword();
        const DWORD kind = Byte() < 128 ? CALLBACK_WINDOW : static_cast<DWORD>(Byte() % 8) << 16;
        return kind == CALLBACK_FUNCTION ? CALLBACK_WINDOW : kind;
      }
    }
  }
  HANDLE Event() {
    if (m_Event == nullptr) m_Event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    return m_Event;
  }

  // A wave format as long as its cbSize says: mostly plausible PCM, sometimes any bytes.
  std::vector<uint8_t> Format() {
    WAVEFORMATEXTENSIBLE f = {};
    // Half the time the usual 16-bit stereo at 44.1 or 48 kHz, which every pin takes.
    const uint8_t shape = Byte();
    const bool usual = (Byte() & 1) != 0;
    f.Format.wFormatTag = shape & 0x80 ? Word() : (shape & 0x40 ? WAVE_FORMAT_EXTENSIBLE : WAVE_FORMAT_PCM);
    f.Format.nChannels = static_cast<WORD>(usual ? 2 : 1 + (shape & 7));
    static const DWORD kRates[] = {8000, 11025, 22050, 32000, 44100, 48000, 96000, 192000};
    f.Format.nSamplesPerSec = kRates[usual ? 4 + (shape & 1) : (shape >> 3) & 7];
    f.Format.wBitsPerSample = static_cast<WORD>(usual ? 16 : 8 * (1 + Byte() % 4));
    if (usual) f.Format.wFormatTag = shape & 0x40 ? WAVE_FORMAT_EXTENSIBLE : WAVE_FORMAT_PCM;
    f.Format.nBlockAlign = static_cast<WORD>(f.Format.nChannels * f.Format.wBitsPerSample / 8);
    if (Byte() < 16) f.Format.nBlockAlign = Word();
    f.Format.nAvgBytesPerSec = f.Format.nSamplesPerSec * f.Format.nBlockAlign;
    f.Format.cbSize = f.Format.wFormatTag == WAVE_FORMAT_EXTENSIBLE ? 22 : 0;
    if (Byte() < 16) f.Format.cbSize = Byte();
    f.Samples.wValidBitsPerSample = f.Format.wBitsPerSample;
    f.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
    std::vector<uint8_t> bytes(sizeof(WAVEFORMATEX) + f.Format.cbSize);
    std::memcpy(bytes.data(), &f, std::min(bytes.size(), sizeof f));
    return bytes;
  }

  WAVEHDR* NewHeader() {
    auto h = std::make_unique<Header>();
    const size_t length = Word() % 20000;
    h->buffer.resize(length);
    const uint8_t fill = Byte();
    for (size_t i = 0; i < length; ++i) h->buffer[i] = static_cast<uint8_t>(fill + i);
    h->header.lpData = length ? reinterpret_cast<LPSTR>(h->buffer.data()) : nullptr;
    h->header.dwBufferLength = static_cast<DWORD>(length);
    m_Headers.push_back(std::move(h));
    return &m_Headers.back()->header;
  }
  WAVEHDR* AnyHeader() {
    if (m_Headers.empty() || Byte() < 64) return NewHeader();
    auto it = m_Headers.begin();
    std::advance(it, Byte() % m_Headers.size());
    return &(*it)->header;
  }
  UINT HeaderSize() { return Byte() < 240 ? sizeof(WAVEHDR) : Byte(); }

  HMIXEROBJ MixerObject(DWORD* flags) {
    const uint8_t kind = Byte() % 6;
    if (kind == 0) {
      *flags |= MIXER_OBJECTF_HMIXER;
      return reinterpret_cast<HMIXEROBJ>(Pick(m_Mixers, m_ClosedMixers));
    }
    if (kind == 1) {
      *flags |= MIXER_OBJECTF_HWAVEOUT;
      return reinterpret_cast<HMIXEROBJ>(Pick(m_Outs, m_ClosedOuts));
    }
    if (kind == 5) *flags |= static_cast<DWORD>(Byte()) << 24;
    return reinterpret_cast<HMIXEROBJ>(static_cast<uintptr_t>(Byte() % 3));
  }

  void Step() {
    switch (Byte() % 16) {
      case 0: {
        MIXERCAPSA caps;
        mixerGetDevCapsA(Byte() % 3, &caps, Byte() % (sizeof caps + 1));
        break;
      }
      case 1: {
        HMIXER mixer = nullptr;
        DWORD_PTR callback = 0;
        const DWORD flags = CallbackFlags(&callback);
        if (mixerOpen(&mixer, Byte() % 3, callback, 0, flags) == MMSYSERR_NOERROR) m_Mixers.push_back(mixer);
        break;
      }
      case 2: {
        if (m_Mixers.empty()) break;
        const size_t i = Byte() % m_Mixers.size();
        mixerClose(m_Mixers[i]);
        m_ClosedMixers.push_back(m_Mixers[i]);
        m_Mixers.erase(m_Mixers.begin() + static_cast<long>(i));
        break;
      }
      case 3: {
        MIXERLINEA line = {};
        line.cbStruct = Byte() < 224 ? sizeof line : Byte();
        line.dwDestination = Byte() % 5;
        line.dwSource = Byte() % 8;
        line.dwLineID = Byte() < 128 ? ((Byte() % 4u) << 16 | Byte() % 8u) | (Byte() & 1 ? 0xFFFF0000u : 0) : Dword();
        line.dwComponentType = Byte() < 128 ? 0x1000u + Byte() % 12 : Byte() % 9;
        line.Target.dwType = Byte() % 6;
        DWORD flags = Byte() % 6;
        mixerGetLineInfoA(MixerObject(&flags), &line, flags);
        break;
      }
      case 4: {
        MIXERLINECONTROLSA request = {};
        request.cbStruct = Byte() < 240 ? sizeof request : Byte();
        request.dwLineID = Byte() < 200 ? ((Byte() % 4u) << 16 | Byte() % 8u) | (Byte() & 1 ? 0xFFFF0000u : 0) : Dword();
        request.dwControlID = Byte() < 200 ? Byte() % 24u : Dword();
        if (Byte() & 1) request.dwControlType = MIXERCONTROL_CONTROLTYPE_VOLUME + (Byte() % 3 == 0 ? 0x20000000 : 0);
        request.cControls = Byte() % 6;
        const uint8_t sizeChoice = Byte();
        request.cbmxctrl = sizeChoice < 200 ? sizeof(MIXERCONTROLA) : sizeChoice;
        std::vector<uint8_t> records(static_cast<size_t>(std::max<DWORD>(request.cControls, 1)) * request.cbmxctrl);
        request.pamxctrl = Byte() < 250 ? reinterpret_cast<LPMIXERCONTROLA>(records.data()) : nullptr;
        DWORD flags = Byte() % 4;
        mixerGetLineControlsA(MixerObject(&flags), &request, flags);
        break;
      }
      case 5:
      case 6: {
        MIXERCONTROLDETAILS details = {};
        details.cbStruct = Byte() < 240 ? sizeof details : Byte();
        details.dwControlID = Byte() < 230 ? Byte() % 24u : Dword();
        details.cChannels = Byte() % 4;
        details.cMultipleItems = Byte() % 8;
        static const DWORD kSizes[] = {4, 4, 4, sizeof(MIXERCONTROLDETAILS_LISTTEXTA), 2, 8};
        details.cbDetails = kSizes[Byte() % 6];
        const size_t count = static_cast<size_t>(details.cChannels) * std::max<DWORD>(details.cMultipleItems, 1);
        std::vector<uint8_t> values(count * details.cbDetails);
        for (size_t i = 0; i < values.size(); i += 4) values[i] = Byte() & 1;
        if (Byte() & 1 && values.size() >= 4) std::memcpy(values.data(), &m_At, 2);
        details.paDetails = values.empty() ? nullptr : values.data();
        DWORD flags = Byte() % 3;
        const HMIXEROBJ object = MixerObject(&flags);
        if (Byte() % 2) {
          mixerGetControlDetailsA(object, &details, flags);
        } else {
          mixerSetControlDetails(object, &details, flags);
        }
        break;
      }
      case 7: {
        std::vector<uint8_t> format = Format();
        DWORD_PTR callback = 0;
        DWORD flags = CallbackFlags(&callback);
        if (Byte() < 32) flags |= WAVE_FORMAT_QUERY;
        const UINT device = Byte() < 32 ? WAVE_MAPPER : Byte() % 3;
        if (Byte() & 1) {
          HWAVEOUT out = nullptr;
          if (waveOutOpen(&out, device, reinterpret_cast<LPCWAVEFORMATEX>(format.data()), callback, 0, flags) ==
                  MMSYSERR_NOERROR &&
              out != nullptr) {
            m_Outs.push_back(out);
          }
        } else {
          HWAVEIN in = nullptr;
          if (waveInOpen(&in, device, reinterpret_cast<LPCWAVEFORMATEX>(format.data()), callback, 0, flags) ==
                  MMSYSERR_NOERROR &&
              in != nullptr) {
            m_Ins.push_back(in);
          }
        }
        break;
      }
      case 8: {
        HWAVEOUT out = Pick(m_Outs, m_ClosedOuts);
        WAVEHDR* header = AnyHeader();
        const UINT size = HeaderSize();
        switch (Byte() % 4) {
          case 0: waveOutPrepareHeader(out, header, size); break;
          case 1: waveOutUnprepareHeader(out, header, size); break;
          default:
            if (Byte() & 1) waveOutPrepareHeader(out, header, sizeof(WAVEHDR));
            waveOutWrite(out, header, size);
        }
        break;
      }
      case 9: {
        HWAVEIN in = Pick(m_Ins, m_ClosedIns);
        WAVEHDR* header = AnyHeader();
        const UINT size = HeaderSize();
        switch (Byte() % 3) {
          case 0: waveInPrepareHeader(in, header, size); break;
          case 1: waveInUnprepareHeader(in, header, size); break;
          default:
            if (Byte() & 1) waveInPrepareHeader(in, header, sizeof(WAVEHDR));
            waveInAddBuffer(in, header, size);
        }
        break;
      }
      case 10:
        ksim::Advance(std::chrono::milliseconds(1 + Byte() % 40));
        break;
      case 11: {
        HWAVEOUT out = Pick(m_Outs, m_ClosedOuts);
        MMTIME time = {static_cast<UINT>(1u << (Byte() % 7)), {}};
        DWORD volume = 0;
        switch (Byte() % 7) {
          case 0: waveOutReset(out); break;
          case 1: waveOutPause(out); break;
          case 2: waveOutRestart(out); break;
          case 3: waveOutGetPosition(out, &time, Byte() % 16); break;
          case 4: waveOutSetVolume(out, Dword()); break;
          case 5: waveOutGetVolume(out, Byte() & 1 ? &volume : nullptr); break;
          default: Message(reinterpret_cast<HANDLE>(out), true);
        }
        break;
      }
      case 12: {
        HWAVEIN in = Pick(m_Ins, m_ClosedIns);
        MMTIME time = {static_cast<UINT>(1u << (Byte() % 7)), {}};
        switch (Byte() % 5) {
          case 0: waveInStart(in); break;
          case 1: waveInStop(in); break;
          case 2: waveInReset(in); break;
          case 3: waveInGetPosition(in, &time, Byte() % 16); break;
          default: Message(reinterpret_cast<HANDLE>(in), false);
        }
        break;
      }
      case 13: {
        if (Byte() & 1) {
          CloseOne(&m_Outs, &m_ClosedOuts, waveOutClose);
        } else {
          CloseOne(&m_Ins, &m_ClosedIns, waveInClose);
        }
        break;
      }
      case 14: {
        WAVEOUTCAPSA out;
        WAVEINCAPSA in;
        waveOutGetDevCapsA(Byte() % 3, &out, Byte() % (sizeof out + 1));
        waveInGetDevCapsA(Byte() % 3, &in, Byte() % (sizeof in + 1));
        break;
      }
      default: {
        UINT id = 0;
        DWORD flags = Byte() % 2 ? 0 : MIXER_OBJECTF_HWAVEIN;
        mixerGetID(MixerObject(&flags), Byte() & 1 ? &id : nullptr, flags);
        break;
      }
    }
  }

  void Message(HANDLE handle, bool out) {
    const uint8_t kind = Byte();
    const UINT message = kind % 3 == 0 ? DRV_QUERYDEVICEINTERFACESIZE : kind % 3 == 1 ? DRV_QUERYDEVICEINTERFACE : Word();
    std::vector<uint8_t> buffer(Byte());
    ULONG size = 0;
    const DWORD_PTR param1 = message == DRV_QUERYDEVICEINTERFACESIZE ? reinterpret_cast<DWORD_PTR>(&size)
                             : buffer.empty()                      ? 0
                                                                   : reinterpret_cast<DWORD_PTR>(buffer.data());
    if (out) {
      waveOutMessage(static_cast<HWAVEOUT>(handle), message, param1, buffer.size());
    } else {
      waveInMessage(static_cast<HWAVEIN>(handle), message, param1, buffer.size());
    }
  }

  template <typename H, typename Close>
  void CloseOne(std::vector<H>* open, std::vector<H>* closed, Close close) {
    if (open->empty()) return;
    const size_t i = Byte() % open->size();
    if (close((*open)[i]) == MMSYSERR_NOERROR) {
      closed->push_back((*open)[i]);
      open->erase(open->begin() + static_cast<long>(i));
    }
  }

  void CleanUp() {
    for (HWAVEOUT out : m_Outs) {
      waveOutReset(out);
      waveOutClose(out);
    }
    for (HWAVEIN in : m_Ins) {
      waveInReset(in);
      waveInClose(in);
    }
    for (HMIXER mixer : m_Mixers) mixerClose(mixer);
    m_Outs.clear();
    m_Ins.clear();
    m_Mixers.clear();
    ksim::RunUntilIdle();
    m_Headers.clear();
    if (m_Event != nullptr) CloseHandle(m_Event);
    m_Event = nullptr;
  }

  const uint8_t* m_Data = nullptr;
  size_t m_Size = 0, m_At = 0;
  std::vector<HWAVEOUT> m_Outs, m_ClosedOuts;
  std::vector<HWAVEIN> m_Ins, m_ClosedIns;
  std::vector<HMIXER> m_Mixers, m_ClosedMixers;
  std::list<std::unique_ptr<Header>> m_Headers;
  HANDLE m_Event = nullptr;
};

}  // namespace ktest
