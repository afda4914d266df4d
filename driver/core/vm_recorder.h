// CVmRecorder: the voice recorders. "VmRecord" (index 0) writes what the
// render host plays to a WAV file, "VmPlayback" (1) plays a WAV file into the
// capture stream in place of the microphone, "VmMixture" (2) writes the
// captured mix. User mode starts, stops and queries them through private
// property 47; Process runs in the hosts' 2 ms pass and only moves data
// through the file's buffers, converting rate and channels on the way.
#pragma once
#include "driver/core/parameter_block.h"
#include "driver/core/pcm16_converters.h"
#include "driver/core/wav_file.h"

class CWaveMiniport;

#define VM_RECORDER_TAG 'GMCV'  // "VCMG"
#define VM_RECORDER_RECORD 0
#define VM_RECORDER_PLAYBACK 1
#define VM_RECORDER_MIXTURE 2

// The 528-byte request record of property 47.
#pragma pack(push, 1)
struct VmRecorderRequest {
  ULONG Command;  // 0 stop, 1 start, 2 query
  ULONG Index;
  WCHAR Path[256];  // NUL-terminated NT path (start); a query answer holds the position here
  ULONG SampleRate;
  ULONG Channels;
};
#pragma pack(pop)
static_assert(sizeof(VmRecorderRequest) == 528, "the recorder record is 528 bytes");

#define VM_RECORDER_STOP 0
#define VM_RECORDER_START 1
#define VM_RECORDER_QUERY 2

class CVmRecorder : public CParameterBlock {
 public:
  CVmRecorder(PDEVICE_OBJECT RegistryDevice, ULONG Index, const WAVEFORMATEX& StreamFormat);
  ~CVmRecorder() override;

  STDMETHODIMP_(NTSTATUS) Set(PVOID Buffer, ULONG Size) override;
  STDMETHODIMP_(NTSTATUS) Get(PVOID Buffer, ULONG Size) override;
  // The stream's 16-bit stereo block: written to the file, or filled from it.
  STDMETHODIMP_(NTSTATUS) Process(PVOID Buffer, ULONG Size) override;

  BOOLEAN IsRunning() const { return m_bRunning; }

 private:
  NTSTATUS Start(const VmRecorderRequest& Request);
  void Stop();
  NTSTATUS WriteBlock(PUCHAR Data, ULONG Bytes);
  NTSTATUS ReadBlock(PUCHAR Data, ULONG Bytes);
  // The played file has ended (or stopped on a failed transfer): it gives nothing more.
  bool FileEnded() const;
  NTSTATUS Convert(const UCHAR* Input, ULONG InputBytes, PUCHAR Output, PULONG OutputBytes);

  ULONG m_Index;
  WAVEFORMATEX m_StreamFormat;
  WAVEFORMATEX m_FileFormat;
  CWavFile* m_pFile;
  KSPIN_LOCK m_Lock;  // Process against start and stop
  BOOLEAN m_bRunning;
  BOOLEAN m_bConverting;
  Pcm16Conversion m_Conversion;
  Pcm16Unit m_Unit;
  Pcm16History m_History;
  PUCHAR m_pCarry;  // record: input short of a unit; playback: output not yet handed out
  ULONG m_CarryBytes;
  PUCHAR m_pWork;
};

// Creates the recorders whose "VmRecord", "VmPlayback" or "VmMixture" value
// is non-zero, for blocks of `Format`; STATUS_NOT_SUPPORTED when none is.
NTSTATUS CreateRecorderTapParams(CWaveMiniport* Miniport, const WAVEFORMATEXTENSIBLE* Format,
                                 IParameterBlock* Recorders[3]);
