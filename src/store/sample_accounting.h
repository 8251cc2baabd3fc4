#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "store/packet_store.h"
#include "store/traffic_record.h"

namespace pelzwick {

class CPelzwickDoc;

// How frames become per-second samples. A file load and a live capture
// account differently on purpose: the loader sums a whole second of packet
// time before it adds the sample and knows only the frames' time stamps; the
// live worker adds each frame to the sample of its second at once and fills
// silent seconds from the clock on read time-outs. Both rules live here, and
// CSecondAccumulator is what every frame source feeds.

// The longest forward jump in time that is filled with empty seconds, one
// per silent second. A longer jump is a clock step: filling it would only
// flood the store.
inline constexpr std::int64_t kMaxFilledGap = 86'400;

// A file load also fills a jump only while the seconds filled so far in the
// load, this jump included, stay within this budget. Without it a file of
// small records whose time stamps step back and forth a day would fill tens
// of thousands of samples per record.
inline constexpr std::int64_t kMaxFilledSeconds = 31 * 86'400;

// One frame as every source of frames hands it to the samples: the
// libpcap reader, the own readers, the foreign readers and the live capture.
struct FrameFacts {
    std::int64_t second = 0;
    std::int32_t microseconds = 0;
    std::uint32_t wireLength = 0;
    ChecksumErrors errors{};  // 1 for each wrong verdict, in the verdict order
};

// 1 for each verdict that is wrong, in the verdict order.
inline ChecksumErrors WrongVerdicts(const ChecksumVerdicts& verdicts) {
    ChecksumErrors errors{};
    for (std::size_t i = 0; i < verdicts.size(); ++i) {
        errors[i] = verdicts[i] == kVerdictWrong ? 1 : 0;
    }
    return errors;
}

// The slots of the peak rate within a second: which slot a time falls in,
// and a slot's bytes as a rate. No slots for a run without a peak slot.
class CPeakSlots {
public:
    // `slotMicros` out of 1 .. 1,000,000: no slots.
    explicit CPeakSlots(std::int32_t slotMicros);
    std::size_t Count() const { return count; }
    // A time outside the second counts in its first or last slot.
    std::uint32_t SlotOf(std::int32_t microseconds) const {
        // A multiplication by the slot's rounded-up reciprocal divides every
        // time within the second exactly (2^40 >= 2^20 x the widest slot).
        const auto within = static_cast<std::uint64_t>(std::clamp(microseconds, 0, 999'999));
        return static_cast<std::uint32_t>(
            std::min<std::uint64_t>((within * reciprocal) >> 40, static_cast<std::uint64_t>(count) - 1));
    }
    // A slot's wire bytes as bits per second, saturating.
    std::int64_t Rate(std::uint64_t bytes) const;

private:
    std::uint64_t reciprocal = 0;  // ceil(2^40 / the slot's microseconds)
    std::size_t count = 0;
};

// The wire bytes of frames of one slot that follow each other, summed where
// the frames are decoded.
struct SlotBytes {
    std::uint32_t slot = 0;
    std::uint64_t bytes = 0;
};

enum class SecondRule {
    File,  // each second of packet time is summed, then added as one sample
    Live,  // each frame is added to the sample of its second at once
};

// The one place where frames become per-second samples of `doc`, by the
// rule of the run. A file's seconds are closed as the frames move on (each
// closed second moves the document's RTP horizon past its frames) and
// silent seconds between them filled within kMaxFilledGap and the load's
// kMaxFilledSeconds; a live capture's frames go to the document's live rule,
// and its read time-outs fill silent seconds from the clock.
class CSecondAccumulator {
public:
    // The peak slot is the run's (the document's series options).
    CSecondAccumulator(CPelzwickDoc& target, SecondRule rule);

    // May throw std::bad_alloc (a sample that cannot be stored), after
    // which the frame counts nowhere.
    void AddFrame(const FrameFacts& frame);
    // The file rule for `frames` frames of one second that follow each other
    // in a decoded batch, their wire bytes, wrong verdicts per layer (each at
    // least 0) and the bytes of their slots (of the run's peak slots) summed
    // by the decoder.
    void AddSecondRun(std::int64_t second, std::uint64_t frames, std::uint64_t wireBytes,
                      const std::array<std::int32_t, 4>& errors, std::span<const SlotBytes> slotRuns);
    // The live rule for a read time-out at second `now` (the current second).
    void FillSilentSeconds(std::int64_t now);
    // Closes the open second; call once after the last frame.
    void Finish();

private:
    // The byte sum of one second saturates where its bit count would leave
    // the signed 64-bit range.
    static constexpr std::uint64_t kByteSumCap =
        static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) / 8;

    // A frame of another second than the open one (or the first frame).
    void OpenSecond(std::int64_t second) {
        if (!open || second != current) {
            StartSecond(second);
        }
    }
    void StartSecond(std::int64_t second);
    void AddBytes(std::uint64_t frames, std::uint64_t wireBytes) {
        framesAdded += frames;
        byteSum = std::min(byteSum + std::min(wireBytes, kByteSumCap), kByteSumCap);
    }
    template <typename Errors>
    void AddErrors(const Errors& frameErrors) {
        for (std::size_t i = 0; i < errors.size(); ++i) {
            if (frameErrors[i] != 0) {
                errors[i] = SaturateCount(static_cast<std::int32_t>(
                    std::min<std::int64_t>(std::int64_t{errors[i]} + frameErrors[i], INT32_MAX)));
            }
        }
    }
    void Close();
    // Bytes into a slot of the open second; returns that slot's bytes.
    std::uint64_t AddToSlot(std::uint32_t slot, std::uint64_t wireBytes) {
        std::uint64_t& bytes = slotBytes[slot];
        bytes = std::min(bytes + std::min(wireBytes, kByteSumCap), kByteSumCap);
        peakBytes = std::max(peakBytes, bytes);
        return bytes;
    }
    void ClearSlots();

    CPelzwickDoc& doc;
    bool live;
    // The peak: the wire bytes of each slot of the open second (the newest
    // second seen, for the live rule) and the fullest of them. No slots: the
    // run has no peak slot.
    CPeakSlots peakSlots;
    std::vector<std::uint64_t> slotBytes;
    std::uint64_t peakBytes = 0;
    bool slotOpen = false;
    std::int64_t slotSecond = 0;  // the live rule's open second
    std::uint64_t framesBefore = 0;  // frames of the seconds closed so far
    std::uint64_t framesAdded = 0;
    bool open = false;  // an explicit flag: second 0 (1970) is a valid second
    std::int64_t current = 0;
    std::uint64_t byteSum = 0;
    ChecksumErrors errors{};
    std::int64_t fillBudget = kMaxFilledSeconds;  // silent seconds this load may still fill
};

// The live rule: what one step does to the samples. The document computes a
// plan under its lock and carries it out.
struct LiveSamplePlan {
    std::int64_t index = -1;  // a sample to add the frame to (-1: none)
    // Empty seconds to append, oldest first; none when fillLast < fillFirst.
    std::int64_t fillFirst = 0;
    std::int64_t fillLast = -1;
    bool appendOwn = false;  // then append the frame's own second
};

// A frame of `second`: added to its sample when there is one; when it is
// newer than the newest sample, its second is appended, after empty samples
// for the seconds in between unless the jump is longer than kMaxFilledGap; a
// frame older than the newest sample without a sample of its own is counted
// nowhere.
LiveSamplePlan PlanLiveFrame(const SampleSequence& samples, std::int64_t second);

// A read time-out at second `now`: empty samples for the seconds after the
// newest sample up to `now`, or one for `now` when there are no samples yet;
// nothing when `now` already has a sample, lies behind, or more than
// kMaxFilledGap ahead.
LiveSamplePlan PlanSilentSeconds(const SampleSequence& samples, std::int64_t now);

}  // namespace pelzwick
