#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace pelzwick {

using ChecksumErrors = std::array<std::int16_t, 4>;  // IP, ICMP, UDP, TCP
using RtpCounts = std::array<std::int16_t, 3>;       // lost, duplicated, reordered

// Saturating helpers for the 64-bit bit counts and the 16-bit counters.
std::int64_t AddBits(std::int64_t sum, std::int64_t bits);
std::int16_t SaturateCount(std::int32_t count);

// What frames add to the sample of their second: one field per series that
// frames add to (see sample_series.h), each merged as Add merges it.
struct SecondTally {
    std::int64_t bits = 0;
    ChecksumErrors errors{};
    std::int64_t peakRate = 0;  // bits per second of its fullest slot (merged as the largest)
};

// One per-second sample.
class CTrafficRecord {
public:
    CTrafficRecord() = default;
    CTrafficRecord(std::int64_t time, std::int64_t bits, const ChecksumErrors* errors = nullptr);
    CTrafficRecord(std::int64_t second, const SecondTally& tally) : time(second) { Add(tally); }

    // Adds what more frames of its second brought, saturating.
    void Add(const SecondTally& more) {
        bits = AddBits(bits, more.bits);
        for (std::size_t i = 0; i < checksumErrors.size(); ++i) {
            checksumErrors[i] = SaturateCount(checksumErrors[i] + more.errors[i]);
        }
        peakRate = std::max(peakRate, more.peakRate);
    }

    std::int64_t GetTime() const { return time; }
    std::int64_t GetBits() const { return bits; }
    // The bit rate of the second's fullest slot of the run's peak slot.
    std::int64_t GetPeakRate() const { return peakRate; }
    void SetBits(std::int64_t value) { bits = value; }
    ChecksumErrors& GetChecksumErrors() { return checksumErrors; }
    const ChecksumErrors& GetChecksumErrors() const { return checksumErrors; }
    const std::optional<RtpCounts>& GetRtpCounts() const { return rtpCounts; }
    void SetRtpCounts(const std::optional<RtpCounts>& counts) { rtpCounts = counts; }
    // Frames a live capture lost in that second, as libpcap counts them:
    // dropped by the kernel (ps_drop) and by the interface (ps_ifdrop).
    // -1 where nobody counted them (a file load).
    std::int32_t GetDrops() const { return drops; }
    std::int32_t GetInterfaceDrops() const { return interfaceDrops; }
    // Frames the capture took from the kernel in that second but had no room
    // for on the way to the save file and the decoding (-1 likewise).
    std::int32_t GetProgramDrops() const { return programDrops; }
    bool HasDrops() const { return drops > 0 || interfaceDrops > 0 || programDrops > 0; }
    // Counted from now on: 0 each, to be added to.
    void CountDrops();
    void AddDrops(std::int64_t kernel, std::int64_t interface, std::int64_t program = 0);

private:
    std::int64_t time = 0;
    std::int64_t bits = 0;  // 64 bits: a 10 Gbit/s second does not fit 32
    std::int64_t peakRate = 0;
    ChecksumErrors checksumErrors{};
    std::optional<RtpCounts> rtpCounts;  // owned; absent until the RTP analysis judges the second
    std::int32_t drops = -1;
    std::int32_t interfaceDrops = -1;
    std::int32_t programDrops = -1;
};

// Samples newest first, without an index: a copied window of them.
using SampleRecords = std::deque<CTrafficRecord>;

// The per-second samples of a run, newest first: index 0 is the newest
// second; new samples go in at the front.
//
// Besides the records it keeps an index from second to position, so that
// FindSampleBySecond answers in logarithmic time what a walk from the newest
// sample would answer. The index describes the sequence as runs of
// consecutive seconds in insertion order; it keeps only the runs a walk could
// still end in (those whose first second is below the first second of every
// newer run), in increasing order of their first second.
class SampleSequence {
    using Base = SampleRecords;

public:
    using value_type = CTrafficRecord;
    using const_iterator = Base::const_iterator;
    using const_reverse_iterator = Base::const_reverse_iterator;

    std::size_t size() const { return records.size(); }
    bool empty() const { return records.empty(); }
    const CTrafficRecord& operator[](std::size_t index) const { return records[index]; }
    const CTrafficRecord& front() const { return records.front(); }
    const CTrafficRecord& back() const { return records.back(); }
    const_iterator begin() const { return records.begin(); }
    const_iterator end() const { return records.end(); }
    const_reverse_iterator rbegin() const { return records.rbegin(); }
    const_reverse_iterator rend() const { return records.rend(); }

    void push_front(const CTrafficRecord& record);
    // Replaces the contents by [first, last), given newest first.
    template <typename Iterator>
    void assign(Iterator first, Iterator last) {
        clear();
        while (last != first) {
            --last;
            push_front(*last);
        }
    }
    void clear();
    void swap(SampleSequence& other) noexcept;

    // The record at `index` for its bits and counters; its time must stay.
    CTrafficRecord& Modify(std::size_t index) { return records[index]; }

    // The records, for the queries that need no index.
    const SampleRecords& Records() const { return records; }
    operator const SampleRecords&() const { return records; }  // NOLINT: a sequence is its records

    // What FindSampleBySecond gives.
    std::int64_t Find(std::int64_t second) const;

private:
    struct Run {
        std::int64_t first = 0;       // its oldest second
        std::int64_t length = 0;      // seconds first .. first + length - 1
        std::uint64_t firstOrdinal = 0;  // insertion number of its oldest sample
    };

    SampleRecords records;
    std::vector<Run> runs;  // the newest run last
};

std::int64_t GetNewestSecond(const SampleRecords& samples);
std::int64_t FindSampleBySecond(const SampleSequence& samples, std::int64_t second);
std::int64_t GetMaxBits(const SampleRecords& samples, std::uint32_t count, std::uint32_t start);
std::int32_t GetMaxChecksumErrors(const SampleRecords& samples, std::uint32_t count, std::uint32_t start);
std::int32_t GetMaxRtpCount(const SampleRecords& samples, std::uint32_t count, std::uint32_t start);

std::int64_t GetCurrentSecond();
// Local time through strftime into 128 characters; empty when the second
// cannot be converted or the text does not fit.
std::string FormatTime(std::int64_t second, const char* format);

inline constexpr const char* kDateTimeFormat = "%Y/%m/%d %H:%M:%S";
inline constexpr const char* kClockFormat = "%H:%M:%S";

}  // namespace pelzwick
