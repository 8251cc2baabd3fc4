#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace pelzwick {

// The clock rate assumed for dynamic payload types (96-127) and for any
// other type without a static rate, unless the user gives another.
inline constexpr std::uint32_t kDefaultRtpClockRate = 8000;

// The RTP clock rate of a payload type in Hz: the static assignments of
// RFC 3551 tables 4 and 5 (G.722 at 8,000 Hz as the RFC prescribes), and
// `otherRate` for every type that has none.
std::uint32_t RtpClockRate(std::uint8_t payloadType, std::uint32_t otherRate);

// Interarrival jitter of one RTP stream, RFC 3550 section 6.4.1 and
// appendix A.8: for each packet after the first, D is the difference of the
// arrival spacing and the timestamp spacing, and J += (|D| - J) / 16. Also the
// largest gap between the arrivals of successive packets ("max delta").
//
// Values are kept in milliseconds in double precision; the state is a few
// numbers, so feeding a packet never allocates.
class CRtpJitter {
public:
    // One packet: its arrival (microseconds since 1970), its RTP timestamp and
    // the clock rate of its payload type. A rate of 0 leaves the jitter
    // unchanged (the timestamp cannot be turned into time) but still counts
    // the packet and its arrival gap.
    void Feed(std::int64_t arrivalMicros, std::uint32_t timestamp, std::uint32_t clockRate);
    void Reset() { *this = CRtpJitter{}; }

    std::uint64_t GetPackets() const { return packets; }
    // J after the last packet fed; 0 before the second packet.
    double GetJitterMs() const { return jitterMs; }
    double GetMaxJitterMs() const { return maxJitterMs; }
    // The mean of J over every packet after the first; 0 before the second.
    double GetMeanJitterMs() const;
    double GetMaxDeltaMs() const { return maxDeltaMs; }
    // The arrival gap before the last packet fed; 0 for the first.
    double GetLastDeltaMs() const { return lastDeltaMs; }

private:
    std::uint64_t packets = 0;
    std::int64_t previousArrival = 0;
    std::uint32_t previousTimestamp = 0;
    double jitterMs = 0.0;
    double maxJitterMs = 0.0;
    double jitterSumMs = 0.0;
    double maxDeltaMs = 0.0;
    double lastDeltaMs = 0.0;  // of the arrival gap lastGapMicros
    std::int64_t lastGapMicros = 0;
    // The timestamp spacing of the last packet with a clock rate, in ms.
    std::int32_t lastTicks = 0;
    std::uint32_t lastClockRate = 0;  // 0: none yet
    double lastSentMs = 0.0;
};

// Inline: it runs for every packet of every stream of a run.
inline void CRtpJitter::Feed(std::int64_t arrivalMicros, std::uint32_t timestamp, std::uint32_t clockRate) {
    if (packets > 0) {
        // Most packets repeat the spacings before them, whose quotients are
        // then taken again rather than divided anew.
        const std::int64_t gap = arrivalMicros - previousArrival;
        if (gap != lastGapMicros || packets == 1) {
            lastGapMicros = gap;
            lastDeltaMs = static_cast<double>(gap) / 1000.0;
        }
        const double arrivalMs = lastDeltaMs;
        maxDeltaMs = std::max(maxDeltaMs, arrivalMs);
        if (clockRate > 0) {
            // The timestamp difference modulo 2^32, taken as signed: a packet
            // sent earlier than its predecessor has a negative spacing.
            const auto ticks = static_cast<std::int32_t>(timestamp - previousTimestamp);
            if (ticks != lastTicks || clockRate != lastClockRate) {
                lastTicks = ticks;
                lastClockRate = clockRate;
                lastSentMs = static_cast<double>(ticks) * 1000.0 / static_cast<double>(clockRate);
            }
            const double sentMs = lastSentMs;
            const double d = std::fabs(arrivalMs - sentMs);
            jitterMs += (d - jitterMs) / 16.0;
        }
        maxJitterMs = std::max(maxJitterMs, jitterMs);
        jitterSumMs += jitterMs;
    }
    ++packets;
    previousArrival = arrivalMicros;
    previousTimestamp = timestamp;
}

}  // namespace pelzwick
