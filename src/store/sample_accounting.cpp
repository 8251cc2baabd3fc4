#include "store/sample_accounting.h"

#include <algorithm>
#include <limits>

#include "store/document.h"

namespace pelzwick {

CSecondAccumulator::CSecondAccumulator(CPelzwickDoc& target, SecondRule rule)
    : doc(target), live(rule == SecondRule::Live) {
    const std::int32_t micros = doc.GetSeriesOptions().peakSlotMicros;
    if (micros > 0 && micros <= 1'000'000) {
        slotReciprocal = ((std::uint64_t{1} << 40) + static_cast<std::uint64_t>(micros) - 1) / static_cast<std::uint64_t>(micros);
        slotBytes.assign(static_cast<std::size_t>((1'000'000 + micros - 1) / micros), 0);
    }
}

std::int64_t CSecondAccumulator::SlotRate(std::uint64_t bytes) const {
    const auto perSecond = static_cast<std::uint64_t>(slotBytes.size()) * 8;
    constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    return static_cast<std::int64_t>(bytes > kMax / perSecond ? kMax : bytes * perSecond);
}

void CSecondAccumulator::ClearSlots() {
    std::fill(slotBytes.begin(), slotBytes.end(), 0);
    peakBytes = 0;
}

void CSecondAccumulator::AddFrame(const FrameFacts& frame) {
    if (live) {
        // The slots follow the newest second; a late frame of an earlier
        // one counts as a slot of its own there.
        std::uint64_t slot = frame.wireLength;
        if (!slotBytes.empty()) {
            if (!slotOpen || frame.second > slotSecond) {
                ClearSlots();
                slotOpen = true;
                slotSecond = frame.second;
            }
            if (frame.second == slotSecond) {
                slot = AddToSlot(frame.microseconds, frame.wireLength);
            }
        }
        doc.AccountLiveFrame(frame.second, SecondTally{static_cast<std::int64_t>(frame.wireLength) * 8, frame.errors,
                                                       slotBytes.empty() ? 0 : SlotRate(slot)});
        return;
    }
    OpenSecond(frame.second);
    AddBytes(1, frame.wireLength);
    AddErrors(frame.errors);
    AddToSlot(frame.microseconds, frame.wireLength);
}

void CSecondAccumulator::AddSecondRun(std::int32_t second, std::uint64_t wireBytes,
                                      const std::array<std::int32_t, 4>& runErrors,
                                      std::span<const CStoredPacket> packets,
                                      std::span<const std::uint32_t> wireLengths) {
    if (live) {
        for (std::size_t k = 0; k < packets.size(); ++k) {
            const TimeStamp stamp = packets[k].GetTimeStamp();
            const ChecksumErrors frameErrors = WrongVerdicts(packets[k].GetChecksumVerdicts());
            AddFrame(FrameFacts{stamp.seconds, stamp.microseconds, wireLengths[k], frameErrors});
        }
        return;
    }
    OpenSecond(second);
    AddBytes(packets.size(), wireBytes);
    AddErrors(runErrors);
    if (!slotBytes.empty()) {
        for (std::size_t k = 0; k < packets.size(); ++k) {
            AddToSlot(packets[k].GetTimeStamp().microseconds, wireLengths[k]);
        }
    }
}

void CSecondAccumulator::FillSilentSeconds(std::int32_t now) {
    if (live) {
        doc.FillSilentSeconds(now);
    }
}

void CSecondAccumulator::StartSecond(std::int32_t second) {
    if (!open) {
        open = true;
        current = second;
        return;
    }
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

void CSecondAccumulator::Finish() {
    if (live) {
        return;
    }
    if (open) {
        Close();
        open = false;
    }
    doc.SetRtpHorizon(SIZE_MAX);
}

void CSecondAccumulator::Close() {
    doc.AddSample(CTrafficRecord(
        current, SecondTally{static_cast<std::int64_t>(byteSum * 8), errors, slotBytes.empty() ? 0 : SlotRate(peakBytes)}));
    byteSum = 0;
    errors = {};
    ClearSlots();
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
