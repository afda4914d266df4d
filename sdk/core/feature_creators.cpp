// The feature-creator table: which class answers each row of the audio
// object's feature table. A row left empty is refused.
#include "sdk/core/kv_audio_stream.h"
#include "sdk/include/kv_device_settings.h"
#include "sdk/core/feature_creators.h"
#include "sdk/core/kv_feature.h"
#include "sdk/include/kv_karaoke_effect_chain.h"
#include "sdk/include/kv_mixer.h"
#include "sdk/include/kv_spdif_speaker.h"
#include "sdk/include/kv_tone_room.h"
#include "sdk/include/kv_virtualizers.h"
#include "sdk/include/kv_voice_karaoke.h"

namespace kvsdk {
// Indexed by FeatureRowIndex, and CKvAudio::QueryInterface calls the entry for the requested row
// with itself as the argument. This namespace-scope array has an empty initializer, so it is
// zeroed before any dynamic initialization. A row nobody sets stays null, and QueryInterface
// refuses it with E_NOINTERFACE. Row 0 also stays null, because QueryInterface answers IKvAudio
// itself before it looks here.
FeatureCreator g_featureCreators[kFeatureRows] = {};

namespace {

// This type exists only for its constructor: the const object g_creatorRows after it is built
// during this file's dynamic initialization, and that fills the table. Each of rows 1 to 39 is set
// exactly once, to the creator of the interface at the same index of kFeatureTable. A new feature
// therefore needs its enum row, its kFeatureTable entry at that index and one assignment here. A
// creator that returns null makes QueryInterface answer E_FAIL.
struct CreatorRows {
  CreatorRows() {
    g_featureCreators[ROW_BASS_ENHANCEMENT] = &CreateBassEnhancement;
    g_featureCreators[ROW_FLEX_BASS] = &CreateFlexBass;
    g_featureCreators[ROW_EQUALIZER] = &CreateEqualizer;
    g_featureCreators[ROW_ROOM_EFFECT] = &CreateRoomEffect;
    g_featureCreators[ROW_SMART_VOLUME] = &CreateSmartVolume;
    g_featureCreators[ROW_BASS] = &CreateBass;
    g_featureCreators[ROW_3D_HEADPHONE] = &Create3DHeadphone;
    g_featureCreators[ROW_3D_VIRTUAL_SPEAKER] = &Create3DVirtualSpeaker;
    g_featureCreators[ROW_3D_EXTENDER] = &Create3DExtender;
    g_featureCreators[ROW_PROLOGIC_IIX] = &CreatePrologicIIx;
    g_featureCreators[ROW_3D_SURROUND] = &Create3DSurround;
    g_featureCreators[ROW_DOLBY_HEADPHONE] = &CreateDolbyHeadphone;
    g_featureCreators[ROW_DOLBY_VIRTUAL_SPEAKER] = &CreateDolbyVirtualSpeaker;
    g_featureCreators[ROW_DTS_NEO_PC] = &CreateDTSNeoPC;
    g_featureCreators[ROW_DTS_SURROUND_HEADPHONE] = &CreateDTSSurroundHeadphone;
    g_featureCreators[ROW_DTS_SURROUND_SPEAKER] = &CreateDTSSurroundSpeaker;
    g_featureCreators[ROW_KERNLIB_HEADPHONE] = &CreateKernLibHeadphone;
    g_featureCreators[ROW_KERNLIB_VIRTUAL_SPEAKER] = &CreateKernLibVirtualSpeaker;
    g_featureCreators[ROW_VIRTUAL_SPEAKER] = &CreateVirtualSpeaker;
    g_featureCreators[ROW_DIPOLE_SPEAKER] = &CreateDipoleSpeaker;
    g_featureCreators[ROW_NOISE_REDUCTION] = &CreateNoiseReduction;
    g_featureCreators[ROW_AEC] = &CreateAEC;
    g_featureCreators[ROW_MICROPHONE_ARRAY] = &CreateMicrophoneArray;
    g_featureCreators[ROW_KARAOKE] = &CreateKaraoke;
    g_featureCreators[ROW_CADRELLE] = &CreateCadrelle;
    g_featureCreators[ROW_DKARA_AUDIO_EFFECT] = &CreateDKaraAudioEffect;
    g_featureCreators[ROW_SPDIF] = &CreateSPDIF;
    g_featureCreators[ROW_SPEAKER] = &CreateSpeaker;
    g_featureCreators[ROW_FRONT_PANEL] = &CreateFrontPanel;
    g_featureCreators[ROW_FRONT_PANEL_SELECT] = &CreateFrontPanelSelect;
    g_featureCreators[ROW_HDMI_CTRL] = &CreateHDMICtrl;
    g_featureCreators[ROW_HP_IMPEDANCE] = &CreateHPImpedance;
    g_featureCreators[ROW_HIFI_MODE] = &CreateHifiMode;
    g_featureCreators[ROW_ROLL_OFF] = &CreateRollOff;
    g_featureCreators[ROW_JACK] = &CreateJack;
    g_featureCreators[ROW_MISCELLANEOUS] = &CreateMiscellaneous;
    g_featureCreators[ROW_NOTIFY_VOLUME] = &CreateNotifyVolume;
    g_featureCreators[ROW_MIXER] = &CreateMixer;
    // This entry builds the stream-capture object, CKvAudioStream; it is declared in
    // kv_audio_stream.h rather than with the other creators.
    g_featureCreators[ROW_AUDIO_STREAM] = &CreateAudioStream;
  }
} const g_creatorRows;

}  // namespace

}  // namespace kvsdk
