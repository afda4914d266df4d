// The effects engine's interfaces: IEffectsEngine, the nineteen feature
// interfaces through which the driver core drives the engine, the engine
// host that the driver core hands to the engine, and the byte-exact records
// that travel through them. Slot order matters: other subsystems call these
// interfaces by slot, so every operation keeps its place, reserved ones too.
#pragma once
#include <guiddef.h>
#include <unknwn.h>
#include <wdm.h>

#include <cstddef>

// ---- Interface ids --------------------------------------------------------------
DEFINE_GUID(IID_IEffectsEngine, 0xDD8CF725, 0x08D5, 0x45E4, 0xA2, 0xE5, 0x36, 0xAF, 0x3A, 0xEA, 0x85, 0xE4);
DEFINE_GUID(IID_IEngineSpeakerLayout, 0x3628B958, 0xAEBA, 0x4C5D, 0xA8, 0xC2, 0x5F, 0x55, 0xA4, 0x1C, 0xB8, 0x4C);
DEFINE_GUID(IID_IEngineEqualizer, 0xD95152C0, 0x5C0E, 0x4B06, 0x94, 0xE1, 0x6E, 0x70, 0xC1, 0x76, 0xFA, 0xBF);
DEFINE_GUID(IID_IEngineKaraoke, 0x06CCCE43, 0x2B65, 0x4D5E, 0xA8, 0x0D, 0xC0, 0x5A, 0x7E, 0x75, 0xF1, 0x75);
DEFINE_GUID(IID_IEngineMatrixDecoder, 0x4FECDFA5, 0xE409, 0x47D4, 0xB2, 0xFA, 0xC0, 0x6B, 0x98, 0x74, 0x90, 0xA5);
DEFINE_GUID(IID_IEngineHeadphoneVirtualizer, 0x394D33A4, 0x746B, 0x461D, 0x81, 0xDA, 0xB6, 0xA5, 0xBD, 0x03, 0x54, 0xC6);
DEFINE_GUID(IID_IEngineHeadphoneV2, 0x4FF2DFB8, 0x2989, 0x43B1, 0x84, 0x72, 0x76, 0x5C, 0x7F, 0x23, 0x2F, 0x44);
DEFINE_GUID(IID_IEngineVirtualSpeaker, 0x3C648A02, 0xB230, 0x4619, 0x81, 0xA7, 0xA2, 0x7B, 0xB7, 0xE3, 0xBF, 0x79);
DEFINE_GUID(IID_IEngineFilterBankUpmixer, 0x0678CE9B, 0x400A, 0x40FD, 0x90, 0x9E, 0xFE, 0xBF, 0xD9, 0x96, 0x70, 0x8B);
DEFINE_GUID(IID_IEngineBassManagement, 0xB8BD6E95, 0x4A72, 0x4EE4, 0xBB, 0xFD, 0xB6, 0x94, 0xD1, 0x86, 0xBB, 0xCB);
DEFINE_GUID(IID_IEngineOutputLevel, 0xECEB3483, 0x6F32, 0x4ED9, 0xB0, 0xD6, 0x8E, 0xCF, 0x4A, 0xD6, 0x14, 0xDD);
DEFINE_GUID(IID_IEngineVoiceDefaults, 0x11CB4E16, 0xF50E, 0x41AA, 0xAA, 0x9C, 0x49, 0xDD, 0x2B, 0x4D, 0x27, 0x77);
DEFINE_GUID(IID_IEngineEffectModules, 0x3F3C9658, 0x1504, 0x4AAD, 0x96, 0xDF, 0x92, 0xFD, 0x51, 0x08, 0x42, 0x51);
DEFINE_GUID(IID_IEngine3DHeadphone, 0x43455288, 0x5BDF, 0x4DB6, 0xA8, 0x7C, 0x91, 0xD7, 0x73, 0xFC, 0x31, 0x85);
DEFINE_GUID(IID_IEngine3DSpeaker, 0x41FC17DA, 0x09EA, 0x4523, 0xB7, 0x57, 0xAE, 0xC7, 0x53, 0xFD, 0xEF, 0x99);
DEFINE_GUID(IID_IEngineDipole, 0xA335D157, 0xAC39, 0x4B76, 0xA4, 0x65, 0x7C, 0x7B, 0xAA, 0x17, 0xE7, 0xFC);
DEFINE_GUID(IID_IEngineSfx, 0x556E80C9, 0xC375, 0x425E, 0xB1, 0xFB, 0x4C, 0x4A, 0xAD, 0xE4, 0x92, 0x86);
DEFINE_GUID(IID_IEngineGlobals, 0xD5D02360, 0xCC29, 0x11D4, 0xAF, 0x01, 0x00, 0x50, 0x04, 0x4F, 0x07, 0xBE);
// A second id of IEngineGlobals, answered with the same interface.
DEFINE_GUID(IID_IEngineGlobals2, 0x681CE8B0, 0x1798, 0x4463, 0xB0, 0x36, 0xEA, 0x39, 0x48, 0x9D, 0x29, 0x98);
DEFINE_GUID(IID_IEngineGlobalReverb, 0xD5D02361, 0xCC29, 0x11D4, 0xAF, 0x01, 0x00, 0x50, 0x04, 0x4F, 0x07, 0xBE);
DEFINE_GUID(IID_IEngineStreamOption, 0x432B19AE, 0xC5E0, 0x4FF1, 0xB6, 0xC9, 0x48, 0x1A, 0x02, 0xF4, 0x4A, 0x34);
// The driver core answers this id with its engine host (its name there: IEngineHostNotify).
DEFINE_GUID(IID_IEngineHost, 0xF0D71141, 0x33B5, 0x11D3, 0x81, 0x20, 0x00, 0x50, 0x04, 0x60, 0x69, 0xC0);

// Result codes of the engine's creation operations.
#define ENGINE_E_NO_RESOURCES ((HRESULT)0x8878000AL)
#define ENGINE_E_FORMAT_WHILE_PLAYING ((HRESULT)0x88780032L)

// ---- Records ----------------------------------------------------------------------
#pragma pack(push, 1)
// PCM format in the layout of the standard wave format header (18 bytes).
struct EngineWaveFormat {
  USHORT FormatTag;
  USHORT Channels;
  ULONG SamplesPerSec;
  ULONG AvgBytesPerSec;
  USHORT BlockAlign;
  USHORT BitsPerSample;
  USHORT ExtraSize;
};
// The extensible wave format (40 bytes).
struct EngineWaveFormatExtensible {
  EngineWaveFormat Format;
  USHORT ValidBitsPerSample;
  ULONG ChannelMask;
  GUID SubFormat;
};
#pragma pack(pop)
static_assert(sizeof(EngineWaveFormat) == 18, "wave format header is 18 bytes");
static_assert(offsetof(EngineWaveFormat, SamplesPerSec) == 4 && offsetof(EngineWaveFormat, AvgBytesPerSec) == 8 &&
                  offsetof(EngineWaveFormat, BlockAlign) == 12 && offsetof(EngineWaveFormat, BitsPerSample) == 14 &&
                  offsetof(EngineWaveFormat, ExtraSize) == 16,
              "wave format header layout");
static_assert(sizeof(EngineWaveFormatExtensible) == 40, "extensible format is 40 bytes");
static_assert(offsetof(EngineWaveFormatExtensible, ValidBitsPerSample) == 18 &&
                  offsetof(EngineWaveFormatExtensible, ChannelMask) == 20 &&
                  offsetof(EngineWaveFormatExtensible, SubFormat) == 24,
              "extensible format layout");

constexpr USHORT kWaveFormatPcm = 1;
constexpr USHORT kWaveFormatExtensible = 0xFFFE;

// I3DL2 listener record (48 bytes): levels in millibels, times in seconds.
struct I3dl2ListenerRecord {
  LONG Room;
  LONG RoomHF;
  FLOAT RoomRolloffFactor;
  FLOAT DecayTime;
  FLOAT DecayHFRatio;
  LONG Reflections;
  FLOAT ReflectionsDelay;
  LONG Reverb;
  FLOAT ReverbDelay;
  FLOAT Diffusion;
  FLOAT Density;
  FLOAT HFReference;
};
static_assert(sizeof(I3dl2ListenerRecord) == 48, "I3DL2 listener record is 48 bytes");
static_assert(offsetof(I3dl2ListenerRecord, Reflections) == 20 && offsetof(I3dl2ListenerRecord, Reverb) == 28 &&
                  offsetof(I3dl2ListenerRecord, HFReference) == 44,
              "I3DL2 listener record layout");

// The silent record: the global reverb's record until a caller gives its own.
inline constexpr I3dl2ListenerRecord kI3dl2SilentListener = {-10000, 0,    0.0f,   1.0f,   0.5f,   -10000,
                                                             0.02f,  -10000, 0.04f, 100.0f, 100.0f, 5000.0f};

// Objects of other parts of the engine and the driver core that pass through
// these interfaces; their operations are declared with them.
struct IStreamControl;
struct IStreamSource;
struct IVoiceControl;
struct IVoiceReader;
struct IMagicVoice;
struct IVoiceEffectControl;
class CRenderStream;
struct FilterBankUpmixerRecord;

// ---- The engine host ----------------------------------------------------------
// Served by the driver core's wave miniport; the engine keeps a plain pointer.
struct IEngineHost : public IUnknown {
  // Slot 3: binds a render object to a new render stream. Only code 1 is
  // served; 0 = connected, STATUS_INSUFFICIENT_RESOURCES or another failure.
  virtual NTSTATUS RenderOutputRequest(ULONG code, IStreamControl** renderObject, CRenderStream* stream,
                                       const EngineWaveFormat* format, ULONG_PTR arg) = 0;
  // Slot 4: the engine's effective speaker configuration; non-zero = refused.
  virtual NTSTATUS SpeakerConfigNotice(ULONG speakerConfig) = 0;
  // Slot 5: the render host's service tick (driver core only; the engine does not call it).
  virtual NTSTATUS ServiceTick() = 0;
};

// ---- IEffectsEngine -----------------------------------------------------------------
struct IEffectsEngine : public IUnknown {
  STDMETHOD(Initialize)(ULONG sampleRate, ULONG speakerConfig, ULONG deviceRate) = 0;  // 3
  STDMETHOD(Shutdown)() = 0;                                                            // 4
  STDMETHOD(Configure)(ULONG voiceLimit, ULONG voice3DLimit, ULONG option1, ULONG option2, ULONG word5,
                       ULONG upmixSwitch, ULONG option3, ULONG word8, ULONG deviceRate, ULONG latencyMs) = 0;  // 5
  STDMETHOD(CreateBuffer)(IVoiceControl** voice, IVoiceReader* source, const EngineWaveFormat* format, ULONG is3D,
                          ULONG voiceArgument, IUnknown* outer) = 0;  // 6
  STDMETHOD(Service)() = 0;                                        // 7
  STDMETHOD(SetSpeakerConfig)(ULONG speakerConfig) = 0;            // 8
  STDMETHOD(SetSampleRate)(ULONG speakerConfig, ULONG sampleRate) = 0;  // 9
  STDMETHOD(SetOutputParams)(LONG p0, LONG p1, LONG p2, LONG p3, LONG p4, LONG p5, LONG p6, LONG p7) = 0;  // 10
  STDMETHOD(SetChannelMap)(const LONG* channelMap) = 0;            // 11
  STDMETHOD(Reserved12)() = 0;                                     // 12
  STDMETHOD(SetBassEnable)(ULONG enable, ULONG mode) = 0;          // 13
  STDMETHOD(SetCrossover)(ULONG frequency) = 0;                    // 14
  STDMETHOD(SetLowPass)(ULONG enable) = 0;                         // 15, reserved: no effect
  STDMETHOD(CreateStereoSource)(IVoiceControl** source, IVoiceReader* reader, const EngineWaveFormat* format) = 0;  // 16
  STDMETHOD(GetOutputLevels)(SHORT* levels, ULONG count) = 0;      // 17
  STDMETHOD(SetOutputChannels)(ULONG count) = 0;                   // 18
  STDMETHOD(CreateMagicVoice)(IMagicVoice** component) = 0;        // 19
  STDMETHOD(SetUpmixEnable)(ULONG enable) = 0;                     // 20
  STDMETHOD(SetUpmixParams)(const LONG* params) = 0;               // 21
  STDMETHOD(SetRenderOption)(ULONG value) = 0;                     // 22
  STDMETHOD(SetOutputSampleFormat)(ULONG code) = 0;                // 23
  STDMETHOD(SetEqMetering)(ULONG enable) = 0;                      // 24
  STDMETHOD(GetEqLevels)(LONG* levels) = 0;                        // 25
  STDMETHOD(SetLfeOff)(ULONG enable) = 0;                          // 26
  STDMETHOD(SetBassManagerBypass)(ULONG enable) = 0;               // 27
  STDMETHOD(CreateMultichannelSource)(IVoiceControl** voice, IVoiceReader* source, const EngineWaveFormat* format,
                                      IUnknown* outer) = 0;        // 28
  STDMETHOD(SetDither)(ULONG enable) = 0;                          // 29
  STDMETHOD(GetVersionInfo)(void* record) = 0;                     // 30, 128 bytes
  STDMETHOD(SetDecoderBoost)(ULONG enable) = 0;                    // 31
  STDMETHOD(SetDownmix)(ULONG enable) = 0;                         // 32
  STDMETHOD(SetVirtualizerFlags)(ULONG flags) = 0;                 // 33
  STDMETHOD(SetHighRateVoicePath)(ULONG enable) = 0;               // 34
  STDMETHOD(SetVoiceGain)(FLOAT gain) = 0;                         // 35
  STDMETHOD(CreateStereoVoice)(IVoiceControl** voice, IVoiceReader* source, const EngineWaveFormat* format,
                               IUnknown* outer) = 0;               // 36
  STDMETHOD(CreateDeviceSource)(IVoiceControl** source, IVoiceReader* reader, const EngineWaveFormat* format) = 0;  // 37
  STDMETHOD(CreateVoiceEffect)(IVoiceEffectControl** component) = 0;  // 38
  STDMETHOD(SetDrcLimit)(LONG limitDb16) = 0;                      // 39
};

// ---- Feature interfaces -----------------------------------------------------------
struct IEngineGlobals : public IUnknown {
  STDMETHOD(SetFirstWord)(LONG value) = 0;
  STDMETHOD(SetSecondWord)(LONG value) = 0;
  STDMETHOD(SetThirdWord)(LONG value) = 0;
};

struct IEngineGlobalReverb : public IUnknown {
  // flags bit 0: reverb on; bit 1: take the given record (else the silent one).
  STDMETHOD(SetReverb)(const I3dl2ListenerRecord* record, ULONG flags) = 0;
  STDMETHOD(SetReverbLevel)(LONG level0, LONG level1) = 0;
};

struct IEngineStreamOption : public IUnknown {
  STDMETHOD(SetOption)(LONG value) = 0;
};

struct IEngineSpeakerLayout : public IUnknown {
  STDMETHOD(Enable)(ULONG enable) = 0;
  // Speaker index 0..7 = L, R, C, LFE, Ls, Rs, Lb, Rb; position relative to the head.
  STDMETHOD(SetSpeakerPosition)(ULONG speaker, FLOAT x, FLOAT y, FLOAT z) = 0;
  STDMETHOD(SetDistance0dB)(FLOAT distance) = 0;
  STDMETHOD(GetSpeakerGain)(ULONG speaker, LONG* gainDb16) = 0;
  // Reserved operations: S_OK, no effect.
  STDMETHOD(SetSpeakerFlag)(ULONG speaker, UCHAR flag) = 0;
  STDMETHOD(SetHeadphonesAsRear)(UCHAR enable) = 0;
};

struct IEngineEqualizer : public IUnknown {
  STDMETHOD(SetEnable)(ULONG enable) = 0;
  STDMETHOD(SetBandAllChannels)(ULONG band, LONG gainDb16) = 0;
  // Channel in plane order L, R, Ls, Rs, C, LFE, Lb, Rb.
  STDMETHOD(SetBandGain)(ULONG channel, ULONG band, LONG gainDb16) = 0;
};

struct IEngineKaraoke : public IUnknown {
  STDMETHOD(EnableKaraoke)(ULONG enable) = 0;
  STDMETHOD(EnableKeyShift)(ULONG enable) = 0;
  STDMETHOD(SetKeyShiftLevel)(LONG level) = 0;
  STDMETHOD(EnableVocalCancel)(ULONG enable) = 0;
  STDMETHOD(SetVocalCancelLevel)(LONG level) = 0;
};

struct IEngineMatrixDecoder : public IUnknown {
  // The five-word record; bit 31 of words 2..4 of the caller's copy follows word 1.
  STDMETHOD(SetParams)(LONG* record) = 0;
  STDMETHOD(GetParams)(LONG* record) = 0;
  STDMETHOD(Reserved)() = 0;
};

struct IEngineHeadphoneVirtualizer : public IUnknown {
  STDMETHOD(Enable)(ULONG enable) = 0;
  STDMETHOD(SetRoom)(LONG room) = 0;
};

struct IEngineHeadphoneV2 : public IUnknown {
  STDMETHOD(Enable)(ULONG enable) = 0;
};

struct IEngineVirtualSpeaker : public IUnknown {
  STDMETHOD(Enable)(ULONG enable) = 0;
  STDMETHOD(SetMode)(LONG mode) = 0;
};

struct IEngineFilterBankUpmixer : public IUnknown {
  STDMETHOD(SetParams)(const FilterBankUpmixerRecord* record) = 0;
  STDMETHOD(SetEnable)(LONG value) = 0;
};

struct IEngineBassManagement : public IUnknown {
  STDMETHOD(SetEnable)(ULONG enable, ULONG mode) = 0;
  STDMETHOD(SetCrossover)(LONG frequency) = 0;
  STDMETHOD(SetBassGain)(FLOAT gainDb) = 0;
  STDMETHOD(SetSpeakerSize)(ULONG slot, LONG size) = 0;
  STDMETHOD(SetCompensation)(LONG value) = 0;
  STDMETHOD(SetSpeakerPosition)(ULONG speaker, FLOAT x, FLOAT y) = 0;
  STDMETHOD(SetDelays)(LONG centre, LONG side, LONG back) = 0;
};

struct IEngineOutputLevel : public IUnknown {
  STDMETHOD(SetSmartMode)(LONG mode) = 0;
  STDMETHOD(SetLevel)(LONG value) = 0;
};

struct IEngineVoiceDefaults : public IUnknown {
  STDMETHOD(SetVoiceGain)(FLOAT gain) = 0;
  STDMETHOD(SetDefault1)(LONG value) = 0;
  STDMETHOD(SetDefault2)(LONG value) = 0;
  STDMETHOD(SetDefault3)(LONG value) = 0;
  STDMETHOD(SetDefault4)(LONG value) = 0;
  STDMETHOD(SetDefault5)(LONG value) = 0;
};

struct IEngineEffectModules : public IUnknown {
  STDMETHOD(SetModuleAEnable)(LONG value) = 0;
  STDMETHOD(SetModuleAParam1)(LONG value) = 0;
  STDMETHOD(SetModuleAParam2)(LONG value) = 0;
  STDMETHOD(SetModuleDEnable)(LONG value) = 0;
  STDMETHOD(SetModuleDParam1)(LONG value) = 0;
  STDMETHOD(SetModuleDParam2)(LONG value) = 0;
  STDMETHOD(SetModuleDParam3)(LONG value) = 0;
  STDMETHOD(SetModuleCEnable)(LONG value) = 0;
  STDMETHOD(SetModuleCParam)(LONG value) = 0;
  STDMETHOD(SetModuleBEnable)(LONG value) = 0;
  STDMETHOD(SetModuleBLevel)(LONG value) = 0;
  STDMETHOD(SetModuleBMode)(LONG value) = 0;
};

struct IEngine3DHeadphone : public IUnknown {
  STDMETHOD(Enable)(ULONG enable) = 0;
  STDMETHOD(SetParam1)(LONG value) = 0;
  STDMETHOD(SetParam2)(FLOAT value) = 0;
  STDMETHOD(SetParam3)(LONG value) = 0;
  STDMETHOD(SetParam4)(FLOAT value) = 0;
};

struct IEngine3DSpeaker : public IUnknown {
  STDMETHOD(Enable)(ULONG enable) = 0;
  STDMETHOD(SetParam1)(FLOAT value) = 0;
  STDMETHOD(SetParam2)(LONG value) = 0;
  STDMETHOD(SetParam3)(FLOAT value) = 0;
  STDMETHOD(SetParam4)(LONG value) = 0;
  STDMETHOD(SetParam5)(FLOAT value) = 0;
};

struct IEngineDipole : public IUnknown {
  STDMETHOD(SetEnable)(LONG value) = 0;
  STDMETHOD(SetMode)(LONG value) = 0;
};

struct IEngineSfx : public IUnknown {
  STDMETHOD(Enable)(ULONG enable) = 0;
  STDMETHOD(SetHeadphoneOutput)(ULONG headphones) = 0;
  STDMETHOD(SetSpeakerMode)(ULONG mode) = 0;
  STDMETHOD(SetSFXHpRoom)(ULONG room) = 0;
  STDMETHOD(SetParam4)(ULONG value) = 0;
  STDMETHOD(SetParam5)(ULONG value) = 0;
};
