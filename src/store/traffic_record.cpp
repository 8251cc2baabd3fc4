#include "store/traffic_record.h"

#include <algorithm>
#include <ctime>
#include <limits>

namespace pelzwick {

CTrafficRecord::CTrafficRecord(std::int64_t timeValue, std::int64_t bitsValue, const ChecksumErrors* errors)
    : time(timeValue), bits(bitsValue) {
    if (errors != nullptr) {
        checksumErrors = *errors;
    }
}

void CTrafficRecord::CountDrops() {
    drops = std::max(drops, 0);
    interfaceDrops = std::max(interfaceDrops, 0);
    programDrops = std::max(programDrops, 0);
}

void CTrafficRecord::AddDrops(std::int64_t kernel, std::int64_t interface, std::int64_t program) {
    CountDrops();
    const auto add = [](std::int32_t count, std::int64_t more) {
        constexpr std::int64_t kMax = std::numeric_limits<std::int32_t>::max();
        return static_cast<std::int32_t>(std::min(kMax, count + std::max<std::int64_t>(more, 0)));
    };
    drops = add(drops, kernel);
    interfaceDrops = add(interfaceDrops, interface);
    programDrops = add(programDrops, program);
}

std::int64_t GetNewestSecond(const SampleRecords& samples) {
    if (samples.empty()) {
        return -1;
    }
    return samples.front().GetTime();
}

void SampleSequence::push_front(const CTrafficRecord& record) {
    const std::int64_t second = record.GetTime();
    const auto ordinal = static_cast<std::uint64_t>(records.size());
    records.push_front(record);
    // The newest run is always kept, so runs.back() ends at the sample that
    // was the newest until now.
    if (!runs.empty() && second == runs.back().first + runs.back().length) {
        ++runs.back().length;
        return;
    }
    // A run that starts at or after this second can no longer end a walk:
    // the walk meets this newer, older-or-equal sample first.
    while (!runs.empty() && runs.back().first >= second) {
        runs.pop_back();
    }
    runs.push_back(Run{second, 1, ordinal});
}

void SampleSequence::clear() {
    records.clear();
    runs.clear();
}

void SampleSequence::swap(SampleSequence& other) noexcept {
    records.swap(other.records);
    runs.swap(other.runs);
}

std::int64_t SampleSequence::Find(std::int64_t second) const {
    // Every run newer than the newest kept run that starts at or before the
    // second starts after it, so a walk passes them all and ends in that run:
    // at the second when the run reaches it, otherwise at an older sample.
    const auto after = std::upper_bound(runs.begin(), runs.end(), second,
                                        [](std::int64_t wanted, const Run& run) { return wanted < run.first; });
    if (after == runs.begin()) {
        return -1;
    }
    const Run& run = *(after - 1);
    if (second - run.first >= run.length) {
        return -1;
    }
    const std::uint64_t ordinal = run.firstOrdinal + static_cast<std::uint64_t>(second - run.first);
    return static_cast<std::int64_t>(records.size() - 1 - ordinal);
}

std::int64_t FindSampleBySecond(const SampleSequence& samples, std::int64_t second) {
    // The index gives what a walk from the
    // newest sample gives, which stops at the first older sample.
    return samples.Find(second);
}

namespace {

// Visits the window start .. start + count - 1, cut at the oldest sample.
template <typename Value, typename Visit>
Value MaxOverWindow(const SampleRecords& samples, std::uint32_t count, std::uint32_t start, Visit visit) {
    Value best = 0;
    if (start >= samples.size()) {
        return best;
    }
    const std::size_t end = start + std::min<std::size_t>(count, samples.size() - start);
    for (std::size_t i = start; i < end; ++i) {
        visit(samples[i], best);
    }
    return best;
}

}  // namespace

std::int64_t GetMaxBits(const SampleRecords& samples, std::uint32_t count, std::uint32_t start) {
    return MaxOverWindow<std::int64_t>(samples, count, start, [](const CTrafficRecord& r, std::int64_t& best) {
        best = std::max(best, r.GetBits());
    });
}

std::int32_t GetMaxChecksumErrors(const SampleRecords& samples, std::uint32_t count, std::uint32_t start) {
    return MaxOverWindow<std::int32_t>(samples, count, start, [](const CTrafficRecord& r, std::int32_t& best) {
        for (std::int16_t value : r.GetChecksumErrors()) {
            best = std::max<std::int32_t>(best, value);
        }
    });
}

std::int32_t GetMaxRtpCount(const SampleRecords& samples, std::uint32_t count, std::uint32_t start) {
    return MaxOverWindow<std::int32_t>(samples, count, start, [](const CTrafficRecord& r, std::int32_t& best) {
        if (const auto& counts = r.GetRtpCounts()) {
            for (std::int16_t value : *counts) {
                best = std::max<std::int32_t>(best, value);
            }
        }
    });
}

std::int64_t GetCurrentSecond() {
    // time() rather than system_clock: glibc serves time() from the coarse
    // clock, which can lag the fine one by a tick at a second boundary, and
    // every caller that compares seconds should see the one clock.
    return static_cast<std::int64_t>(std::time(nullptr));
}

std::string FormatTime(std::int64_t second, const char* format) {
    if (format == nullptr) {
        return {};
    }
    static_assert(sizeof(std::time_t) >= sizeof(std::int64_t), "64-bit time_t expected");
    const std::time_t value = static_cast<std::time_t>(second);
    std::tm local{};
    if (localtime_r(&value, &local) == nullptr) {
        return {};
    }
    char buffer[128];
    const std::size_t length = std::strftime(buffer, sizeof buffer, format, &local);
    if (length == 0) {
        // strftime cannot tell "did not fit" from an empty result; both give
        // the empty text, as an empty format would anyway.
        return {};
    }
    return std::string(buffer, length);
}

std::int64_t AddBits(std::int64_t sum, std::int64_t bits) {
    std::int64_t result = 0;
    if (__builtin_add_overflow(sum, bits, &result)) {
        return bits < 0 ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
    }
    return result;
}

std::int16_t SaturateCount(std::int32_t count) {
    return static_cast<std::int16_t>(std::clamp<std::int32_t>(
        count, std::numeric_limits<std::int16_t>::min(), std::numeric_limits<std::int16_t>::max()));
}

}  // namespace pelzwick
