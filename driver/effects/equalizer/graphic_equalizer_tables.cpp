// Band designs of the graphic equalizer. The 96000 and 192000 sets place the
// bands an octave apart from 30 Hz to 16 kHz; the 192000 set is the 96000 set
// shifted up one band, with a new lowest band.
#include "driver/effects/equalizer/graphic_equalizer_tables.h"

const GraphicEqCoefficientSet kGraphicEq48000 = {
    {-1.995705f, -1.991392f, -1.9827119f, -1.9651381f, -1.9291521f, -1.8539586f, -1.691687f, -1.3271182f,
     -0.4944247f, 0.7903675f},
    {0.99572325f, 0.99146473f, 0.98300177f, 0.96628755f, 0.933674f, 0.8714644f, 0.75744647f, 0.5608058f,
     0.24133289f, -0.027299348f},
    {0.0014429714f, 0.0023998315f, 0.004779354f, 0.009478837f, 0.018648716f, 0.036140032f, 0.068198144f,
     0.1234871f, 0.19198121f, 0.46214896f},
};

const GraphicEqCoefficientSet kGraphicEq96000 = {
    {-1.9980292f, -1.9960546f, -1.992094f, -1.9834607f, -1.9666594f, -1.9322878f, -1.8605839f, -1.7062136f,
     -1.3602388f, -0.5690648f},
    {0.9980331f, 0.9960701f, 0.99215555f, 0.9837262f, 0.967713f, 0.93643534f, 0.876662f, 0.76676226f, 0.5764026f,
     0.26642555f},
    {0.00055302616f, 0.0011049666f, 0.002205608f, 0.004575653f, 0.009078044f, 0.017872302f, 0.034678616f,
     0.06557885f, 0.119101785f, 0.20625722f},
};

const GraphicEqCoefficientSet kGraphicEq192000 = {
    {-1.9990151f, -1.9980292f, -1.9960546f, -1.9917634f, -1.9834607f, -1.9666594f, -1.9322878f, -1.8605839f,
     -1.7062136f, -1.3602388f},
    {0.99901605f, 0.9980331f, 0.9960701f, 0.99183f, 0.9837262f, 0.967713f, 0.93643534f, 0.876662f, 0.76676226f,
     0.5764026f},
    {0.00027664902f, 0.00055302616f, 0.0011049666f, 0.002297134f, 0.004575653f, 0.009078044f, 0.017872302f,
     0.034678616f, 0.06557885f, 0.119101785f},
};

const GraphicEqCoefficientSet& GraphicEqCoefficientsForRate(ULONG rate) {
  if (rate == 96000) return kGraphicEq96000;
  if (rate == 192000) return kGraphicEq192000;
  return kGraphicEq48000;
}
