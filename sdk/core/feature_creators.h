// The creators that put the feature classes of the audio object in its
// feature table, one per feature interface (the interfaces themselves are
// the SDK's public headers in sdk/include).
#pragma once

namespace kvsdk {

class CKvAudio;
class CKvFeature;

// Tone and room.
CKvFeature* CreateEqualizer(CKvAudio* audio);
CKvFeature* CreateBass(CKvAudio* audio);
CKvFeature* CreateBassEnhancement(CKvAudio* audio);
CKvFeature* CreateFlexBass(CKvAudio* audio);
CKvFeature* CreateRoomEffect(CKvAudio* audio);
CKvFeature* CreateSmartVolume(CKvAudio* audio);

// Virtualizers and surround.
CKvFeature* Create3DHeadphone(CKvAudio* audio);
CKvFeature* Create3DVirtualSpeaker(CKvAudio* audio);
CKvFeature* Create3DExtender(CKvAudio* audio);
CKvFeature* CreatePrologicIIx(CKvAudio* audio);
CKvFeature* Create3DSurround(CKvAudio* audio);
CKvFeature* CreateDolbyHeadphone(CKvAudio* audio);
CKvFeature* CreateDolbyVirtualSpeaker(CKvAudio* audio);
CKvFeature* CreateDTSNeoPC(CKvAudio* audio);
CKvFeature* CreateDTSSurroundHeadphone(CKvAudio* audio);
CKvFeature* CreateDTSSurroundSpeaker(CKvAudio* audio);
CKvFeature* CreateKernLibHeadphone(CKvAudio* audio);
CKvFeature* CreateKernLibVirtualSpeaker(CKvAudio* audio);
CKvFeature* CreateVirtualSpeaker(CKvAudio* audio);
CKvFeature* CreateDipoleSpeaker(CKvAudio* audio);

// Voice and karaoke.
CKvFeature* CreateNoiseReduction(CKvAudio* audio);
CKvFeature* CreateAEC(CKvAudio* audio);
CKvFeature* CreateMicrophoneArray(CKvAudio* audio);
CKvFeature* CreateKaraoke(CKvAudio* audio);
CKvFeature* CreateCadrelle(CKvAudio* audio);

// S/PDIF and speaker.
CKvFeature* CreateSPDIF(CKvAudio* audio);
CKvFeature* CreateSpeaker(CKvAudio* audio);

// Device settings.
CKvFeature* CreateFrontPanel(CKvAudio* audio);
CKvFeature* CreateFrontPanelSelect(CKvAudio* audio);
CKvFeature* CreateHDMICtrl(CKvAudio* audio);
CKvFeature* CreateHPImpedance(CKvAudio* audio);
CKvFeature* CreateHifiMode(CKvAudio* audio);
CKvFeature* CreateRollOff(CKvAudio* audio);
CKvFeature* CreateJack(CKvAudio* audio);
CKvFeature* CreateMiscellaneous(CKvAudio* audio);
CKvFeature* CreateNotifyVolume(CKvAudio* audio);

// The mixer gateway.
CKvFeature* CreateMixer(CKvAudio* audio);

// The karaoke microphone-effect chain.
CKvFeature* CreateDKaraAudioEffect(CKvAudio* audio);

}  // namespace kvsdk
