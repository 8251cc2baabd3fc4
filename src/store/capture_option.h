#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "analysis/rtp_jitter.h"

namespace pelzwick {

// What the per-second series of the table (sample_series.h) need to know of
// a run, beyond the checksum check and the stream: set in both option dialogs
// and on the command line, copied into the run as a whole.
struct SeriesOptions {
    // The slot of the peak rate: each second's peak is its fullest slot.
    std::int32_t peakSlotMicros = 10'000;
    friend bool operator==(const SeriesOptions&, const SeriesOptions&) = default;
};

// The peak slots one can choose (--peak-slot and both option dialogs).
struct PeakSlotChoice {
    const char* name;
    std::int32_t micros;
};
inline constexpr std::array<PeakSlotChoice, 3> kPeakSlots{
    PeakSlotChoice{"1ms", 1'000}, PeakSlotChoice{"10ms", 10'000}, PeakSlotChoice{"100ms", 100'000}};

// Settings of one run that outlive the option dialog.
struct CCaptureOption {
    std::string saveFileName;
    std::int32_t checkChecksum = 0;
    std::uint8_t rtpSelector = 0;
    std::array<std::uint8_t, 16> rtpAddress{};  // network order; IPv4 in the first 4 bytes
    std::uint16_t rtpPort = 0;                  // host order
    std::int32_t rtpFamily = 0;                 // 2 IPv4, 23 IPv6; read only while rtpSelector != 0
    // Clock rate (Hz) of RTP payload types without a static one, for jitter.
    std::uint32_t rtpClockRate = kDefaultRtpClockRate;
    std::optional<std::uint32_t> rtpSsrc = std::nullopt;  // follow exactly this SSRC; none: the SSRC rule decides
    bool liveRun = false;                       // the run is a live capture (it counts its drops)
    SeriesOptions series{};
};

// What an option dialog (or the headless command) hands to a start command.
struct RunSelection {
    bool checkChecksum = false;
    bool rtpCheck = false;
    std::int32_t family = 2;
    std::array<std::uint8_t, 16> srcAddress{};
    std::uint16_t srcPort = 0;
    std::array<std::uint8_t, 16> dstAddress{};
    std::uint16_t dstPort = 0;
    std::uint32_t rtpClockRate = kDefaultRtpClockRate;
    std::optional<std::uint32_t> ssrc = std::nullopt;  // the SSRC to follow; none: the first one seen
    SeriesOptions series{};
};

}  // namespace pelzwick
