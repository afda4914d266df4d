// CDSPFuncSDK: how the shell and the pages reach the device's DSP functions
// without the SDK: get-or-set functions over the wrapper (bSet FALSE reads
// into the variable, TRUE sends it), the decoders' position maps, the analog
// output index, Vista endpoint volume, the hardware id and two INI keys.
// CDspFuncSupport::getAnalogOutput says which DSP functions the output allows.
#pragma once
#include <afx.h>
#include <windows.h>

// Posted to the main window: wParam 1 starts its silence player, 0 stops it.
constexpr UINT WM_SILENCE_PLAYER = 5141;

// Codes of the DSP functions the availability rule covers.
enum DspFuncCode : int {
  DSP_FUNC_SHIFTER = 1001,
  DSP_FUNC_PROLOGIC2X = 1002,
  DSP_FUNC_NEOPC = 1003,
  DSP_FUNC_HEADPHONE = 1004,
  DSP_FUNC_VSPEAKER = 1005,
};

// Speaker configuration code per analog output index; entries 1 and 2 follow
// the variant the device last reported.
extern DWORD g_dwAnalogout[5];

class CDSPFuncSDK {
 public:
  static BOOL SetXPrologic2XState(BOOL bSet, int* state);
  static BOOL SetXPrologic2XMode(int* mode, BOOL bSet);
  static BOOL SetXPrologic2XPanorama(int* panorama, BOOL bSet);
  static BOOL SetXNeoPCState(BOOL bSet, int* state);
  static BOOL SetXNeoPCMode(int* mode, BOOL bSet);
  static BOOL SetXVSpeakerState(BOOL bSet, int* state);
  static BOOL SetXDolbyHeadphoneState(BOOL bSet, int* state);
  static BOOL SetXDolbyVirtualSpeakerState(BOOL bSet, int* state);
  static BOOL SetXSampleRate(BOOL bSet, int* code);
  static BOOL SetXSpdifStatus(BOOL bSet, int* mode);
  static BOOL SetXSpeakerPosition(BOOL bSet, unsigned speaker, float* x, float* y, float* z);
  static BOOL SetXHeadPosition(BOOL bSet, float* x, float* y, float* z);
  static BOOL GetSpeakerLevel(BOOL bSet, unsigned speaker, int* level);
  static BOOL SetXPrologic2XPosition(float* dimension, float* width, BOOL bSet);
  static BOOL SetXNeoPCPosition(float* parameter, float* centreGain, BOOL bSet);
  static BOOL SetX2xPosition(float* first, float* second, BOOL bSet);
  static BOOL SetXVistaMasterVolume(BOOL bSet, int* percent);
  static BOOL SetXVistaMasterMute(BOOL bSet, int* mute);
  static BOOL s_VistaSetSpeakerChannel(BOOL bSet, unsigned* channel);

  static BOOL GetSupportedSampleRates(int* mask);
  static BOOL IsSpdifModeSupported(int mode);
  static BOOL GetSpkData(int* code);
  static BOOL SetSpkData(int code);
  static BOOL SetSpeakerType(int type);

  static BOOL GetPrologic2XState(int* state);
  static BOOL GetNeoPCState(int* state);
  static BOOL Is2xModeMusic(int mode) { return mode == 2; }
  static BOOL Is2xModeMovie(int mode) { return mode == 1 || mode == 3; }
  static int Get2xModeMusicValue() { return 2; }
  static int Get2xModeMovieValue() { return 3; }
  static int GetReservedState(int* state);
  static int GetPLIIXDimMaxValue();
  static BOOL IsVoiceExOn();
  static int GetSpdifMode();
  static BOOL IsSpdifEncoderOn();
  static void NotifySpdifEncoder(HWND window);
  static BOOL SetSpdifStatusAndNotify(int mode);
  static BOOL GetJackChange(int* plugIn);
  static BOOL ParseHardwareId(const char* id, CString& vid, CString& pid);
  static BOOL GetHardwareId(CString& out);

  static int GetChannelCount() { return 4; }
  static int GetChannelByIndex(int index);
  static int GetCurrentChannelIndex();
  static BOOL SetChannelByIndex(int index);
  static CString FillChannelMenu(int channel);

  static DWORD GetAnalogOutputIndex();
  static BOOL setAnalogOutput(DWORD index);
  static BOOL DisableUnavailableFunc(int code);
  static BOOL GetVirtualizerState();
  static BOOL IsVirtualizerOrShifterOn();

  static BOOL ReadValSpdif(int* value);
  static void WriteValSpdif(int value);
  static BOOL ReadDDLUpmixPrologic2X(int* value);
  static void WriteDDLUpmixPrologic2X(int value);
  static void SetDDLUpmixPrologic2X(int value);
  static void GetDDLUpmixPrologic2X(int* value);

  // Forgets the values read once per process (tests of a fresh process).
  static void ForgetCachedValues();
};

class CDspFuncSupport {
 public:
  static BOOL getAnalogOutput(int* shifter, int* prologic, int* neo, int* headphone, int* vspeaker);
  // The rule's table: Pro Logic IIx and Neo:PC allowed for a speaker channel
  // setting (-1 before Vista, 9 unreadable) and an analog output index 0-4.
  static void DecodersAllowed(int channel, DWORD output, int* prologic, int* neo);
};
