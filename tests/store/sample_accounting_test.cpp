// The live capture's per-second accounting rule, without an interface.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "store/document.h"
#include "store/sample_accounting.h"

namespace pelzwick {
namespace {

// The three values a case checks for one stored second. The defaulted == compares all of them, so
// a single EXPECT_EQ on two vectors also catches a missing, extra or misplaced second.
struct Second {
    std::int64_t time;
    std::int64_t bits;
    std::int16_t udpErrors;
    friend bool operator==(const Second&, const Second&) = default;
};

// Oldest first, which reads more easily than the store's newest-first order.
std::vector<Second> Seconds(CPelzwickDoc& doc) {
    std::vector<Second> result;
    doc.VisitSamples([&result](const SampleSequence& samples) {
        for (auto it = samples.rbegin(); it != samples.rend(); ++it) {
            // Only element 2 of the checksum errors is read back, the one Frame fills; the other
            // three are not checked here.
            result.push_back({it->GetTime(), it->GetBits(), it->GetChecksumErrors()[2]});
        }
    });
    return result;
}

// A frame as the worker hands it over.
void Frame(CPelzwickDoc& doc, std::int32_t second, std::int32_t bits, std::int16_t udpErrors = 0) {
    doc.AccountLiveFrame(second, bits, ChecksumErrors{0, 0, udpErrors, 0});
}

// Seconds are passed as 32-bit values: the furthest one used, kT + 2 * 86'400 + 1 = 1'700'172'801,
// still fits below 2'147'483'647.
constexpr std::int32_t kT = 1'700'000'000;

TEST(LiveSamples, FramesAddToTheirSecondOrOpenNewOnes) {
    CPelzwickDoc doc;
    Frame(doc, kT, 800);
    Frame(doc, kT, 480, 1);     // same second: added up
    Frame(doc, kT + 2, 8000);   // two seconds later: one silent second between
    Frame(doc, kT + 1, 100);    // that silent second now has a sample
    Frame(doc, kT + 3, 16, 1);  // the next second
    // The result is in order of time, not of arrival: the 100 bits that came after kT + 2 stand
    // before it, and kT holds 800 + 480 = 1280.
    EXPECT_EQ(Seconds(doc), (std::vector<Second>{
                                {kT, 1280, 1}, {kT + 1, 100, 0}, {kT + 2, 8000, 0}, {kT + 3, 16, 1}}));
}

TEST(LiveSamples, OlderFrameWithoutSampleCountsNowhere) {
    CPelzwickDoc doc;
    // AddSample stores just the sample it is given, so the gap stays open; AccountLiveFrame would
    // have filled these few seconds with empty samples.
    doc.AddSample(CTrafficRecord(kT - 5, 0));
    doc.AddSample(CTrafficRecord(kT, 8));  // a gap kT-4..kT-1 left by some other writer
    Frame(doc, kT - 2, 800);
    EXPECT_EQ(Seconds(doc), (std::vector<Second>{{kT - 5, 0, 0}, {kT, 8, 0}}));
}

TEST(LiveSamples, FrameAfterClockStepOpensItsSecondWithoutFilling) {
    CPelzwickDoc doc;
    Frame(doc, kT, 8);
    Frame(doc, kT + 86'400, 16);  // a day of silence is still filled
    // Both ends count: kT, 86'399 silent seconds and kT + 86'400 itself.
    ASSERT_EQ(doc.GetSampleCount(), 86'401u);
    // Measured from the newest sample, kT + 86'400, this frame is 86'401 seconds ahead, one more
    // than the longest gap that is filled. Just its own second is added, so the count grows by
    // one.
    Frame(doc, kT + 2 * 86'400 + 1, 24);  // more than a day: a clock step
    ASSERT_EQ(doc.GetSampleCount(), 86'402u);
    EXPECT_EQ(doc.GetSample(0).GetTime(), kT + 2 * 86'400 + 1);
    EXPECT_EQ(doc.GetSample(0).GetBits(), 24);
}

TEST(LiveSamples, FramesFromAGivenStart) {
    struct FrameIn {
        std::int32_t second;
        std::int32_t bits;
        std::int16_t udpErrors;
    };
    struct Case {
        const char* name;
        // Time and bits of samples put in directly with AddSample, which lets a case start from a
        // gap that live frames would have filled.
        std::vector<std::pair<std::int64_t, std::int32_t>> before;  // oldest first
        std::vector<FrameIn> frames;
        std::vector<Second> after;
    };
    // The largest 32-bit value. With 8 more bits the second holds 2'147'483'655, so the sum has to
    // be kept in 64 bits, and the expected value is widened before the addition for the same
    // reason. The error count is 16 bits wide and stays at 32'767 instead of wrapping to a
    // negative number.
    constexpr std::int32_t kMax = 2'147'483'647;
    const std::vector<Case> cases = {
        {"first frame, same second, next, gap, the gap's second",
         {},
         {{kT, 800, 0}, {kT, 480, 1}, {kT + 2, 8000, 0}, {kT + 1, 100, 1}, {kT + 3, 16, 1}},
         {{kT, 1280, 1}, {kT + 1, 100, 1}, {kT + 2, 8000, 0}, {kT + 3, 16, 1}}},
        {"older frame without a sample", {{kT - 5, 0}, {kT, 8}}, {{kT - 2, 800, 1}}, {{kT - 5, 0, 0}, {kT, 8, 0}}},
        {"older frame with a sample", {{kT - 1, 8}, {kT, 8}}, {{kT - 1, 8, 2}}, {{kT - 1, 16, 2}, {kT, 8, 0}}},
        {"bits pass 32 bits, errors saturate",
         {},
         {{kT, kMax, 32'767}, {kT, 8, 1}},
         {{kT, std::int64_t{kMax} + 8, 32'767}}},
        {"clock step of more than a day", {{kT, 8}}, {{kT + 86'401, 16, 0}}, {{kT, 8, 0}, {kT + 86'401, 16, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CPelzwickDoc doc;
        for (const auto& [time, bits] : c.before) {
            doc.AddSample(CTrafficRecord(time, bits));
        }
        for (const FrameIn& f : c.frames) {
            Frame(doc, f.second, f.bits, f.udpErrors);
        }
        EXPECT_EQ(Seconds(doc), c.after);
    }
}

TEST(LiveSamples, FrameAfterADayOfSilenceFillsIt) {
    CPelzwickDoc doc;
    doc.AccountLiveFrame(kT, 8, ChecksumErrors{});
    doc.AccountLiveFrame(kT + 86'400, 16, ChecksumErrors{});
    ASSERT_EQ(doc.GetSampleCount(), 86'401u);
    EXPECT_EQ(doc.GetSample(0).GetTime(), kT + 86'400);
    EXPECT_EQ(doc.GetSample(0).GetBits(), 16);
    // Index 0 is the newest sample, so index n lies n seconds back in a filled run: index 1 is the
    // last silent second and index 86'400 the first frame's.
    EXPECT_EQ(doc.GetSample(1).GetTime(), kT + 86'399);
    EXPECT_EQ(doc.GetSample(1).GetBits(), 0);
    EXPECT_EQ(doc.GetSample(86'400).GetTime(), kT);
}

TEST(LiveSamples, SilentSecondsFromTheClock) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::int64_t, std::int32_t>> before;  // oldest first
        std::int32_t now;
        std::vector<Second> after;
    };
    // The second of now gets a sample too, so kT + 3 adds three empty ones after kT. A clock that
    // is behind, or more than a day ahead, leaves the samples as they are; a frame that far ahead
    // would still open its own second.
    const std::vector<Case> cases = {
        {"no samples yet: one for now", {}, kT, {{kT, 0, 0}}},
        {"now has a sample", {{kT, 8}}, kT, {{kT, 8, 0}}},
        {"three silent seconds", {{kT, 8}}, kT + 3, {{kT, 8, 0}, {kT + 1, 0, 0}, {kT + 2, 0, 0}, {kT + 3, 0, 0}}},
        {"clock behind the newest sample", {{kT, 8}}, kT - 10, {{kT, 8, 0}}},
        {"clock stepped more than a day ahead", {{kT, 8}}, kT + 86'401, {{kT, 8, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CPelzwickDoc doc;
        for (const auto& [time, bits] : c.before) {
            doc.AddSample(CTrafficRecord(time, bits));
        }
        doc.FillSilentSeconds(c.now);
        EXPECT_EQ(Seconds(doc), c.after);
    }
}

TEST(LiveSamples, SilentDayIsFilledCompletely) {
    CPelzwickDoc doc;
    doc.AddSample(CTrafficRecord(kT, 8));
    // Exactly a day is the longest silence that is filled; one second more, as in the last case
    // above, adds nothing.
    doc.FillSilentSeconds(kT + 86'400);
    EXPECT_EQ(doc.GetSampleCount(), 86'401u);
    EXPECT_EQ(doc.GetSample(0).GetTime(), kT + 86'400);
}

// The peak rate of made-up bursts: a second's peak is the bit rate of its
// fullest slot, the same by the file rule and by the live rule.
TEST(PeakRate, TheFullestSlotOfEachSecondAsARate) {
    struct Burst {
        std::int32_t second;
        std::int32_t microseconds;
        std::uint32_t bytes;
    };
    struct Case {
        const char* name;
        // The slot width sets the factor from bits in a slot to bits per second: 1'000'000 /
        // slotMicros, so 100 for 10'000.
        std::int32_t slotMicros;
        std::vector<Burst> frames;
        std::vector<std::pair<std::int64_t, std::int64_t>> peaks;  // second, peak in bit/s
    };
    // In the first case, 1'000 and 9'999 both fall in slot 0, which gets 2000 bytes: 16'000 bits
    // times 100 is 1'600'000 bit/s. The 500 bytes at 500'000 are in slot 50 and do not count
    // towards the peak. In the last case, 1'200'000 would be slot 120, but the last slot is 99,
    // where 995'000 also falls, so the two frames add up to 600 bytes.
    const Case cases[] = {
        {"one slot full: its bits times 100",
         10'000,
         {{kT, 1'000, 1000}, {kT, 9'999, 1000}, {kT, 500'000, 500}},
         {{kT, 2000 * 8 * 100}}},
        {"a burst across a slot boundary is two slots",
         10'000,
         {{kT, 9'000, 1000}, {kT, 10'000, 1000}, {kT, 12'000, 500}},
         {{kT, 1500 * 8 * 100}}},
        {"frames of a slot out of order still add up",
         10'000,
         {{kT, 30'000, 400}, {kT, 700'000, 900}, {kT, 35'000, 600}},
         {{kT, 1000 * 8 * 100}}},
        {"an empty second between two has no peak",
         10'000,
         {{kT, 0, 100}, {kT + 2, 999'999, 200}},
         {{kT, 100 * 8 * 100}, {kT + 1, 0}, {kT + 2, 200 * 8 * 100}}},
        {"1 ms slots: times 1000",
         1'000,
         {{kT, 100, 500}, {kT, 999, 500}, {kT, 1'000, 700}},
         {{kT, 1000 * 8 * 1000}}},
        {"100 ms slots: times 10", 100'000, {{kT, 0, 500}, {kT, 99'999, 500}, {kT, 100'000, 700}}, {{kT, 1000 * 80}}},
        {"a time stamp past the second's end counts in its last slot",
         10'000,
         {{kT, 995'000, 300}, {kT, 1'200'000, 300}},
         {{kT, 600 * 8 * 100}}},
    };
    for (const Case& c : cases) {
        // Both rules must give the same peaks, so each case has one expected list.
        for (const SecondRule rule : {SecondRule::File, SecondRule::Live}) {
            SCOPED_TRACE(std::string(c.name) + (rule == SecondRule::Live ? ", live" : ", file"));
            CPelzwickDoc doc;
            RunSelection selection;
            selection.series.peakSlotMicros = c.slotMicros;
            ApplyRunSelection(doc, selection, nullptr);
            CSecondAccumulator seconds(doc, rule);
            std::int64_t bits = 0;
            for (const Burst& b : c.frames) {
                seconds.AddFrame(FrameFacts{b.second, b.microseconds, b.bytes, {}});
                bits += b.bytes * 8;
            }
            // The run is finished before the samples are read, so the last second is compared as a
            // complete one.
            seconds.Finish();
            std::vector<std::pair<std::int64_t, std::int64_t>> peaks;
            std::int64_t total = 0;
            doc.VisitSamples([&](const SampleSequence& samples) {
                for (auto it = samples.rbegin(); it != samples.rend(); ++it) {
                    peaks.emplace_back(it->GetTime(), it->GetPeakRate());
                    total += it->GetBits();
                }
            });
            // Empty seconds are listed as well, so the silent kT + 1 has to be there with a peak
            // of 0.
            EXPECT_EQ(peaks, c.peaks);
            EXPECT_EQ(total, bits);  // the peak takes nothing from the rate
        }
    }
}

}  // namespace
}  // namespace pelzwick
