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

std::int32_t GetNewestSecond(const SampleSequence& samples) {
    if (samples.empty()) {
        return -1;
    }
    return static_cast<std::int32_t>(samples.front().GetTime());
}

std::int64_t FindSampleBySecond(const SampleSequence& samples, std::int32_t second) {
    const std::int64_t wanted = second;
    // Newest first: once a sample is older than the wanted second, no later
    // index can hold it. A linear walk (not a bisection) keeps the answer
    // well defined when a file's time stamps once went backwards.
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const std::int64_t time = samples[i].GetTime();
        if (time == wanted) {
            return static_cast<std::int64_t>(i);
        }
        if (time < wanted) {
            return -1;
        }
    }
    return -1;
}

namespace {

// Visits the window start .. start + count - 1, cut at the oldest sample.
template <typename Value, typename Visit>
Value MaxOverWindow(const SampleSequence& samples, std::uint32_t count, std::uint32_t start, Visit visit) {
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

std::int64_t GetMaxBits(const SampleSequence& samples, std::uint32_t count, std::uint32_t start) {
    return MaxOverWindow<std::int64_t>(samples, count, start, [](const CTrafficRecord& r, std::int64_t& best) {
        best = std::max(best, r.GetBits());
    });
}

std::int32_t GetMaxChecksumErrors(const SampleSequence& samples, std::uint32_t count, std::uint32_t start) {
    return MaxOverWindow<std::int32_t>(samples, count, start, [](const CTrafficRecord& r, std::int32_t& best) {
        for (std::int16_t value : r.GetChecksumErrors()) {
            best = std::max<std::int32_t>(best, value);
        }
    });
}

std::int32_t GetMaxRtpCount(const SampleSequence& samples, std::uint32_t count, std::uint32_t start) {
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
