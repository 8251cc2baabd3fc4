#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>

namespace pelzwick {

using ChecksumErrors = std::array<std::int16_t, 4>;  // IP, ICMP, UDP, TCP
using RtpCounts = std::array<std::int16_t, 3>;       // lost, duplicated, reordered

// One per-second sample.
class CTrafficRecord {
public:
    CTrafficRecord() = default;
    CTrafficRecord(std::int64_t time, std::int64_t bits, const ChecksumErrors* errors = nullptr);

    std::int64_t GetTime() const { return time; }
    std::int64_t GetBits() const { return bits; }
    void SetBits(std::int64_t value) { bits = value; }
    ChecksumErrors& GetChecksumErrors() { return checksumErrors; }
    const ChecksumErrors& GetChecksumErrors() const { return checksumErrors; }
    const std::optional<RtpCounts>& GetRtpCounts() const { return rtpCounts; }
    void SetRtpCounts(const std::optional<RtpCounts>& counts) { rtpCounts = counts; }

private:
    std::int64_t time = 0;
    std::int64_t bits = 0;  // 64 bits: a 10 Gbit/s second does not fit 32
    ChecksumErrors checksumErrors{};
    std::optional<RtpCounts> rtpCounts;  // owned; absent until the RTP analysis judges the second
};

// Newest first: index 0 is the newest second; new samples go in at the front.
using SampleSequence = std::deque<CTrafficRecord>;

std::int32_t GetNewestSecond(const SampleSequence& samples);
std::int64_t FindSampleBySecond(const SampleSequence& samples, std::int32_t second);
std::int64_t GetMaxBits(const SampleSequence& samples, std::uint32_t count, std::uint32_t start);
std::int32_t GetMaxChecksumErrors(const SampleSequence& samples, std::uint32_t count, std::uint32_t start);
std::int32_t GetMaxRtpCount(const SampleSequence& samples, std::uint32_t count, std::uint32_t start);

std::int64_t GetCurrentSecond();
// Local time through strftime into 128 characters; empty when the second
// cannot be converted or the text does not fit.
std::string FormatTime(std::int64_t second, const char* format);

inline constexpr const char* kDateTimeFormat = "%Y/%m/%d %H:%M:%S";
inline constexpr const char* kClockFormat = "%H:%M:%S";

// Saturating helpers for the 64-bit bit counts and the 16-bit counters.
std::int64_t AddBits(std::int64_t sum, std::int64_t bits);
std::int16_t SaturateCount(std::int32_t count);

}  // namespace pelzwick
