// SrcStage: one fixed-ratio stage of the sample-rate converter, on planar
// float stereo at 16-bit scale: 1:2/2:1, 1:4/4:1 and 1:6/6:1 polyphase FIR
// stages and the 147/160 stage between 44100 and 48000 Hz. A stage reads its
// own input buffers (with the history of earlier calls in front) and writes
// into the next stage's input buffers or the converter's output planes.
#pragma once
#include <wdm.h>

enum SrcStageKind {
  SrcStageKind2 = 0,    // 1:2 and 2:1, h2
  SrcStageKind4 = 1,    // 1:4 and 4:1, h4
  SrcStageKind6 = 2,    // 1:6 and 6:1, h6
  SrcStageKind147 = 3,  // 44100 <-> 48000, U and D
  SrcStageKindCount = 4
};

#define SRC_STAGE2_POOL_TAG '3CRS'    // "SRC3"
#define SRC_STAGE4_POOL_TAG '4CRS'    // "SRC4"
#define SRC_STAGE147_POOL_TAG '5CRS'  // "SRC5"
#define SRC_BUFFER_POOL_TAG '6CRS'    // "SRC6"
#define SRC_STAGE6_POOL_TAG '7CRS'    // "SRC7"

// Largest room a stage may be built for; keeps every buffer size and index in 32 bits.
#define SRC_MAX_ROOM_FRAMES (1 << 22)

struct SrcStage {
  // Builds a stage that writes at most Room frames per call to OutputLeft and
  // OutputRight. Its input capacity follows from the room and the ratio.
  // STATUS_INSUFFICIENT_RESOURCES when an allocation fails (nothing is kept),
  // STATUS_INVALID_PARAMETER when the room gives no usable capacity.
  static NTSTATUS Build(SrcStageKind Kind, BOOLEAN Up, LONG Room, float* OutputLeft, float* OutputRight,
                        SrcStage** Stage);
  static void Free(SrcStage* Stage);

  // Converts the first Frames samples of InputLeft/InputRight (Frames <=
  // Capacity); returns the number of output frames written.
  LONG Run(LONG Frames);
  // Histories, position and phase back to a fresh start.
  void Reset();

  float* InputLeft;    // History samples into BufferLeft
  float* InputRight;
  float* BufferLeft;
  float* BufferRight;
  float* OutputLeft;
  float* OutputRight;
  float* OutputLimit;  // OutputLeft + Room
  LONG Capacity;       // input frames per call
  LONG Room;           // output frames per call
  LONG Position;       // next input sample; negative reaches into the history
  LONG Count;          // frames of the current call
  LONG Phase;          // 147/160 stage only
  LONG Up;             // direction: 1 up, 0 down
  LONG Kind;
  LONG History;        // samples kept in front of the input
  LONG LowestPosition; // below this the history no longer covers the taps
  ULONG DroppedSamples;  // input the output room could not take, per channel

 private:
  template <int Ratio>
  void RunUp(const float* taps, LONG n, float*& out);
  template <int Ratio, int Taps>
  void RunDown(const float* taps, LONG n, float*& out);
  void RunUp147(LONG n, float*& out);
  void RunDown147(LONG n, float*& out);
};
