// The render-side settings of function A's wave miniport: the state the
// private property items read and change, the setters that apply a setting
// to the engine or the device and store it under "Settings", and the load
// that runs once at wave Init. The property handlers and the load are the
// only callers; the output reconfiguration itself is CWaveMiniport's.
#pragma once
#include <portcls.h>

class CWaveMiniport;

#define EQ_CHANNELS 8
#define EQ_BANDS 10
#define EQ_ENABLE_BAND 10
#define SPEAKER_RECORDS 8
#define NAMED_VALUE_CHARS 256
#define RECORDER_RECORD_SIZE 528
#define MATRIX_DECODER_WORDS 5
#define REVERB_PRESET_OFF 28

// Setter operations.
#define SETTING_READ 1
#define SETTING_APPLY 2
#define SETTING_TEST 256  // the speaker setter only: is the configuration allowed

// One virtual speaker (x right, y up, z front) and whether the engine treats it as a front speaker.
struct SpeakerRecord {
  FLOAT X, Y, Z;
  UCHAR Flag;
  UCHAR Reserved[3];
};
static_assert(sizeof(SpeakerRecord) == 16, "a speaker record is 16 bytes");
struct HeadRecord {
  FLOAT X, Y, Z;
  ULONG Reserved;
};
static_assert(sizeof(HeadRecord) == 16, "the head record is 16 bytes");

// The speaker setter's record.
struct SpeakerSettings {
  ULONG ListenerMode;
  ULONG SpeakerCode;
  UCHAR CenterBassXchg;
  UCHAR FrontRearXchg;
  UCHAR HeadphonesAsRear;
};

// Karaoke fields by the selector of their private item.
enum KaraokeField { KaraokeEnable = 0, KeyShiftEnable, KeyShiftLevel, VocalCancelEnable, VocalCancelLevel, KaraokeFields };

struct WaveSettings {
  BOOLEAN Loading;
  ULONG EarphonePlusMask;
  ULONG RoomSize;
  LONG ReverbLevel[2];
  UCHAR EqEnable;
  LONG EqGain[EQ_CHANNELS][EQ_BANDS];  // rows in the per-channel item's channel numbering
  UCHAR CutMsSpeaker;
  UCHAR HeadphonesAsRear;
  ULONG UserModeHandlePower;
  SpeakerRecord Speakers[SPEAKER_RECORDS];
  HeadRecord Head;
  ULONG Enable3D;
  LONG RememberedLfeVolume;  // the channel-volume object's LFE word while 3D is on
  FLOAT Distance0dB;
  LONG KaraokeValues[KaraokeFields];
  LONG MatrixDecoder[MATRIX_DECODER_WORDS];
  ULONG HeadphoneEnable, HeadphoneRoom, HeadphoneV2Enable;
  ULONG SpeakerVirtEnable, SpeakerVirtMode;
  ULONG DipoleEnable, DipoleMode;
  ULONG BassSwitch, BassCorner, BassLevel;
  UCHAR MuteSubwoofer, HeadphoneMuteRear;
  ULONG OutputFormatRecord[2];
  ULONG VersionSelector;
  // "User_" + the selected name of the two named-value items, always terminated.
  char SelectedName[2][NAMED_VALUE_CHARS];
  // Pending queries of the items that answer a selector primed by a SET.
  UCHAR PendingEqualizer[8];
  UCHAR PendingGeometry[20];
  UCHAR PendingKaraoke[8];
  UCHAR PendingEqualizer2[12];
  UCHAR RecorderCache[RECORDER_RECORD_SIZE];
};

// Which registry names a virtualizer or decoder setter writes.
#define SETTING_VARIANT_0 0
#define SETTING_VARIANT_1 1

// The setters. Each applies and stores with SETTING_APPLY and reads the
// current values back with SETTING_READ.
NTSTATUS ReverbSetter(CWaveMiniport* Miniport, ULONG Operation, PULONG Preset, PULONG RoomSize);
NTSTATUS ReverbLevelSetter(CWaveMiniport* Miniport, ULONG Operation, LONG Levels[2]);
NTSTATUS SpeakerSetter(CWaveMiniport* Miniport, ULONG Operation, SpeakerSettings* Record);
NTSTATUS KaraokeSetter(CWaveMiniport* Miniport, ULONG Operation, ULONG Field, PLONG Value);
NTSTATUS MatrixDecoderSetter(CWaveMiniport* Miniport, ULONG Operation, ULONG Variant, LONG Record[MATRIX_DECODER_WORDS]);
NTSTATUS HeadphoneSetter(CWaveMiniport* Miniport, ULONG Operation, ULONG Variant, PULONG Enable, PULONG Room);
NTSTATUS HeadphoneV2Setter(CWaveMiniport* Miniport, ULONG Operation, PULONG Enable);
NTSTATUS SpeakerVirtualizerSetter(CWaveMiniport* Miniport, ULONG Operation, ULONG Variant, PULONG Enable, PULONG Mode);
NTSTATUS DipoleSetter(CWaveMiniport* Miniport, ULONG Operation, PULONG Enable, PULONG Mode);
NTSTATUS BassSetter(CWaveMiniport* Miniport, ULONG Operation, PULONG Switch, PULONG Corner, PULONG Level);
// The equalizer: the enable switch, one band of every row, or one band of one
// row (Channel in the per-channel item's numbering); stored after the engine took it.
NTSTATUS EqualizerEnableSetter(CWaveMiniport* Miniport, UCHAR Enable);
NTSTATUS EqualizerBandSetter(CWaveMiniport* Miniport, ULONG Channel, ULONG Band, LONG Gain);
// The engine's equalizer channel of a per-channel item channel; -1 for channel 3 and above 7.
LONG EqualizerEngineChannel(ULONG Channel);

// Applies a digital-output mode: the switch nodes, the channel map of the
// encoded modes, "SpDigitalOut", and the output when the mode changed (or
// Reconfigure is set). STATUS_UNSUCCESSFUL for a mode that does not exist.
NTSTATUS SetDigitalOutputMode(CWaveMiniport* Miniport, UCHAR Mode, BOOLEAN Reconfigure);

// The whole load sequence (a WaveMiniportComponents factory).
NTSTATUS LoadWaveSettings(CWaveMiniport* Miniport);
// Whether the device offers a speaker configuration (the speaker-test item).
NTSTATUS TestSpeakerConfiguration(CWaveMiniport* Miniport, const SpeakerSettings& Record);
