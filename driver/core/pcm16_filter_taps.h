// The 72-tap low-pass of the voice recorders' 6:1 rate converters (cut-off at
// one sixth of the high rate): the first half, taps 0 to 35. The filter is
// symmetric about tap 35 and tap 71 is 0.
#pragma once

inline constexpr float kPcm16HalfTaps[36] = {
    -0.000166935f, -0.000412017f, -0.000645864f, -0.000733814f, -0.000541755f, 0.0f,
    0.000837196f,  0.00176404f,   0.00244993f,   0.00252714f,   0.00172329f,   0.0f,
    -0.00235403f,  -0.00472382f,  -0.00628895f,  -0.00625331f,  -0.00413056f,  0.0f,
    0.00536252f,   0.0105528f,    0.0138303f,    0.0135904f,    0.00890791f,   0.0f,
    -0.0115468f,   -0.0228949f,   -0.0304452f,   -0.0306214f,   -0.0207768f,   0.0f,
    0.0304065f,    0.0669292f,    0.104374f,     0.13683f,      0.158865f,     0.166667f,
};
