#include "store/sample_accounting.h"

#include <algorithm>
#include <limits>

#include "store/document.h"

namespace pelzwick {

namespace {

// The byte sum of one second saturates where its bit count would leave the
// signed 64-bit range.
constexpr std::uint64_t kByteSumCap = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) / 8;

}  // namespace

void FileSecondAccumulator::AddFrame(std::int32_t second, std::uint32_t wireLength,
                                     const ChecksumErrors& frameErrors) {
    if (!open) {
        open = true;
        current = second;
    } else if (second != current) {
        Close();
        const std::int64_t gap = static_cast<std::int64_t>(second) - current;
        if (gap > 1 && gap <= kMaxFilledGap && gap - 1 <= fillBudget) {
            fillBudget -= gap - 1;
            for (std::int64_t k = static_cast<std::int64_t>(current) + 1; k < second; ++k) {
                doc.AddSample(CTrafficRecord(k, 0));
            }
        }
        current = second;
        framesBefore = framesAdded;
        doc.SetRtpHorizon(static_cast<std::size_t>(framesBefore));
    }
    ++framesAdded;
    byteSum = std::min(byteSum + wireLength, kByteSumCap);
    for (std::size_t i = 0; i < errors.size(); ++i) {
        if (frameErrors[i] != 0) {
            errors[i] = SaturateCount(static_cast<std::int32_t>(errors[i]) + frameErrors[i]);
        }
    }
}

void FileSecondAccumulator::Finish() {
    if (open) {
        Close();
        open = false;
    }
    doc.SetRtpHorizon(SIZE_MAX);
}

void FileSecondAccumulator::Close() {
    doc.AddSample(CTrafficRecord(current, static_cast<std::int64_t>(byteSum * 8), &errors));
    byteSum = 0;
    errors = {};
}

LiveSamplePlan PlanLiveFrame(const SampleSequence& samples, std::int32_t second) {
    LiveSamplePlan plan;
    plan.index = FindSampleBySecond(samples, second);
    if (plan.index >= 0) {
        return plan;
    }
    if (samples.empty()) {
        plan.appendOwn = true;
        return plan;
    }
    const std::int64_t newest = GetNewestSecond(samples);
    const std::int64_t gap = static_cast<std::int64_t>(second) - newest;
    if (gap <= 0) {
        return plan;
    }
    plan.appendOwn = true;
    if (gap <= kMaxFilledGap) {
        plan.fillFirst = newest + 1;
        plan.fillLast = static_cast<std::int64_t>(second) - 1;
    }
    return plan;
}

LiveSamplePlan PlanSilentSeconds(const SampleSequence& samples, std::int32_t now) {
    LiveSamplePlan plan;
    if (FindSampleBySecond(samples, now) >= 0) {
        return plan;
    }
    if (samples.empty()) {
        plan.fillFirst = plan.fillLast = now;
        return plan;
    }
    const std::int64_t newest = GetNewestSecond(samples);
    const std::int64_t gap = static_cast<std::int64_t>(now) - newest;
    if (gap > 0 && gap <= kMaxFilledGap) {
        plan.fillFirst = newest + 1;
        plan.fillLast = now;
    }
    return plan;
}

}  // namespace pelzwick
