#include "analysis/rtp_jitter.h"

#include <algorithm>
#include <cmath>

namespace pelzwick {

std::uint32_t RtpClockRate(std::uint8_t payloadType, std::uint32_t otherRate) {
    switch (payloadType) {
    case 0:   // PCMU
    case 3:   // GSM
    case 4:   // G723
    case 5:   // DVI4 8 kHz
    case 7:   // LPC
    case 8:   // PCMA
    case 9:   // G722 (8,000 by RFC 3551 section 4.5.2, though sampled at 16,000)
    case 12:  // QCELP
    case 13:  // CN
    case 15:  // G728
    case 18:  // G729
        return 8000;
    case 6:  // DVI4 16 kHz
        return 16000;
    case 10:  // L16 stereo
    case 11:  // L16 mono
        return 44100;
    case 16:  // DVI4 11.025 kHz
        return 11025;
    case 17:  // DVI4 22.05 kHz
        return 22050;
    case 14:  // MPA
    case 25:  // CelB
    case 26:  // JPEG
    case 28:  // nv
    case 31:  // H261
    case 32:  // MPV
    case 33:  // MP2T
    case 34:  // H263
        return 90000;
    default:
        return otherRate;
    }
}

double CRtpJitter::GetMeanJitterMs() const {
    return packets > 1 ? jitterSumMs / static_cast<double>(packets - 1) : 0.0;
}

}  // namespace pelzwick
