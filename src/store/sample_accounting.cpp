/*
 * Turns frames into per-second samples under two rules. For a file, the sums of the open second
 * build up until a frame of another second or Finish closes it into one sample; for a live run,
 * each frame goes straight to the document. The two Plan functions change nothing themselves: they
 * work out from the samples which one to add to and which seconds to append.
 */
#include "store/sample_accounting.h"

#include <algorithm>
#include <limits>

#include "store/document.h"

namespace pelzwick {

CPeakSlots::CPeakSlots(std::int32_t slotMicros) {
    if (slotMicros > 0 && slotMicros <= 1'000'000) {
        const auto micros = static_cast<std::uint64_t>(slotMicros);
        // Rounding up keeps exact multiples in their own slot: for 10,000 microseconds it gives
        // 109,951,163, and time 20,000 lands in slot 2, where a truncated reciprocal would give 1.
        reciprocal = ((std::uint64_t{1} << 40) + micros - 1) / micros;
        // Rounded up as well, so a width that does not divide the second gets a shorter last slot:
        // 300,000 gives 4 slots.
        count = static_cast<std::size_t>((1'000'000 + micros - 1) / micros);
    }
}

// Needs at least one slot, as the count is part of a divisor. With 100 slots, 1,250 bytes give
// 1,000,000 bits per second.
std::int64_t CPeakSlots::Rate(std::uint64_t bytes) const {
    const auto perSecond = static_cast<std::uint64_t>(count) * 8;
    constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    return static_cast<std::int64_t>(bytes > kMax / perSecond ? kMax : bytes * perSecond);
}

CSecondAccumulator::CSecondAccumulator(CPelzwickDoc& target, SecondRule rule)
    : doc(target), live(rule == SecondRule::Live), peakSlots(target.GetSeriesOptions().peakSlotMicros) {
    // Stays empty without a peak slot, which is what the other methods test for.
    slotBytes.assign(peakSlots.Count(), 0);
}

void CSecondAccumulator::ClearSlots() {
    std::fill(slotBytes.begin(), slotBytes.end(), 0);
    peakBytes = 0;
}

void CSecondAccumulator::AddFrame(const FrameFacts& frame) {
    const bool peak = !slotBytes.empty();
    if (live) {
        // The slots follow the newest second; a late frame of an earlier
        // one counts as a slot of its own there.
        std::uint64_t slot = frame.wireLength;
        if (peak) {
            if (!slotOpen || frame.second > slotSecond) {
                ClearSlots();
                slotOpen = true;
                slotSecond = frame.second;
            }
            if (frame.second == slotSecond) {
                slot = AddToSlot(peakSlots.SlotOf(frame.microseconds), frame.wireLength);
            }
        }
        // The rate is that of the frame's slot as filled so far, not of the fullest slot.
        doc.AccountLiveFrame(frame.second, SecondTally{static_cast<std::int64_t>(frame.wireLength) * 8, frame.errors,
                                                       peak ? peakSlots.Rate(slot) : 0});
        return;
    }
    // Must come before the sums: it may close the previous second, which clears them and the
    // slots.
    OpenSecond(frame.second);
    AddBytes(1, frame.wireLength);
    AddErrors(frame.errors);
    if (peak) {
        AddToSlot(peakSlots.SlotOf(frame.microseconds), frame.wireLength);
    }
}

void CSecondAccumulator::AddSecondRun(std::int64_t second, std::uint64_t frames, std::uint64_t wireBytes,
                                      const std::array<std::int32_t, 4>& runErrors, std::span<const SlotBytes> slotRuns) {
    OpenSecond(second);
    AddBytes(frames, wireBytes);
    AddErrors(runErrors);
    if (!slotBytes.empty()) {
        for (const SlotBytes& slot : slotRuns) {
            // A slot number past the end counts in the last slot, keeping the index within the
            // vector.
            AddToSlot(std::min<std::uint32_t>(slot.slot, static_cast<std::uint32_t>(slotBytes.size() - 1)), slot.bytes);
        }
    }
}

void CSecondAccumulator::FillSilentSeconds(std::int64_t now) {
    if (live) {
        doc.FillSilentSeconds(now);
    }
}

void CSecondAccumulator::StartSecond(std::int64_t second) {
    if (!open) {
        open = true;
        current = second;
        return;
    }
    // Closed before the gap is filled, while `current` still names the old second, so that its
    // sample precedes the empty ones.
    Close();
    const std::int64_t gap = static_cast<std::int64_t>(second) - current;
    // From second 100 to 103 the gap is 3: seconds 101 and 102 are added and the budget drops by
    // 2. A step back in time fills nothing.
    if (gap > 1 && gap <= kMaxFilledGap && gap - 1 <= fillBudget) {
        fillBudget -= gap - 1;
        for (std::int64_t k = static_cast<std::int64_t>(current) + 1; k < second; ++k) {
            doc.AddSample(CTrafficRecord(k, 0));
        }
    }
    current = second;
    // The frame that opened this second is not in framesAdded yet, so the horizon covers just the
    // frames of closed seconds.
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
    // AddToSlot and AddBytes cap their sums at kByteSumCap, so the bit count fits the signed type.
    doc.AddSample(CTrafficRecord(
        current, SecondTally{static_cast<std::int64_t>(byteSum * 8), errors, slotBytes.empty() ? 0 : peakSlots.Rate(peakBytes)}));
    byteSum = 0;
    errors = {};
    ClearSlots();
}

LiveSamplePlan PlanLiveFrame(const SampleSequence& samples, std::int64_t second) {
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
        // For the very next second this range is empty: newest 100 and second 101 give 101 to 100.
        plan.fillFirst = newest + 1;
        plan.fillLast = static_cast<std::int64_t>(second) - 1;
    }
    return plan;
}

LiveSamplePlan PlanSilentSeconds(const SampleSequence& samples, std::int64_t now) {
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
        // Unlike a frame's plan, the range includes `now` itself, since no frame will append it:
        // newest 100 and now 102 fill 101 and 102.
        plan.fillLast = now;
    }
    return plan;
}

}  // namespace pelzwick
