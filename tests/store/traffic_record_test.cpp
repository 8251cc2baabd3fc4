/*
 * Exercises the per-second traffic records and the functions that work on a sequence of them: the
 * search by second, the maxima over a window, time formatting and saturating sums. Records go in
 * oldest first through push_front, so index 0 is the newest, and every expected index rests on
 * that order. The search is checked against fixed answers first and then against a plain walk,
 * which serves as the reference once time stamps repeat, jump or run backwards. Window maxima and
 * formatting are tables of cases, with SCOPED_TRACE naming the one that fails.
 */
#include "store/traffic_record.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace pelzwick {
namespace {

// Newest first, as the document inserts them: the last record ends at index 0.
SampleSequence Insert(std::initializer_list<CTrafficRecord> oldestFirst) {
    SampleSequence samples;
    for (const CTrafficRecord& r : oldestFirst) {
        // For times 100, 101, 102 the result holds 102 at index 0 and 100 at index 2.
        samples.push_front(r);
    }
    return samples;
}

CTrafficRecord WithRtp(std::int64_t time, std::int32_t bits, std::optional<RtpCounts> counts,
                       ChecksumErrors errors = {}) {
    CTrafficRecord r(time, bits, &errors);
    // nullopt leaves the record with no block at all, a different state from a block whose counts
    // are -1; the maxima table uses both.
    r.SetRtpCounts(counts);
    return r;
}

TEST(TrafficRecord, OwnsItsRtpBlockAndCopiesItDeeply) {
    const CTrafficRecord plain(100, 12000);
    EXPECT_EQ(plain.GetChecksumErrors(), (ChecksumErrors{0, 0, 0, 0}));
    EXPECT_FALSE(plain.GetRtpCounts().has_value());

    CTrafficRecord copy = plain;
    copy.SetRtpCounts(RtpCounts{1, 2, 3});
    EXPECT_FALSE(plain.GetRtpCounts().has_value());
    CTrafficRecord second = copy;
    // second was copied while the block still held 1, 2, 3, so dropping the block from copy must
    // not reach it.
    copy.SetRtpCounts(std::nullopt);
    EXPECT_FALSE(copy.GetRtpCounts().has_value());
    EXPECT_EQ(second.GetRtpCounts(), (RtpCounts{1, 2, 3}));

    const ChecksumErrors errors{1, -2, 3, 4};
    EXPECT_EQ(CTrafficRecord(1, 2, &errors).GetChecksumErrors(), errors);
}

TEST(SampleQueries, NewestSecondAndSearch) {
    const SampleSequence none;
    EXPECT_EQ(GetNewestSecond(none), -1);
    EXPECT_EQ(FindSampleBySecond(none, 100), -1);

    const SampleSequence samples = Insert({{100, 0}, {101, 0}, {102, 0}});
    EXPECT_EQ(GetNewestSecond(samples), 102);
    // 103 and 99 lie one past either end of the stored range and must give -1, not the nearest
    // index.
    struct Case {
        std::int32_t second;
        std::int64_t index;
    } cases[] = {{102, 0}, {101, 1}, {100, 2}, {103, -1}, {99, -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.second);
        EXPECT_EQ(FindSampleBySecond(samples, c.second), c.index);
    }

    // Seconds are whole 64-bit values: past 2038 and up to 2106 as well,
    // and -1 finds time -1, never 0xFFFFFFFF.
    EXPECT_EQ(GetNewestSecond(Insert({{0x100000005LL, 0}})), 0x100000005LL);
    EXPECT_EQ(FindSampleBySecond(Insert({{0xFFFFFFFFLL, 0}}), 0xFFFFFFFFLL), 0);
    EXPECT_EQ(FindSampleBySecond(Insert({{-1, 0}}), -1), 0);
    EXPECT_EQ(FindSampleBySecond(Insert({{0xFFFFFFFFLL, 0}}), -1), -1);
}

// The walk from the newest sample that stops at the first older one: what
// the second index of the sequence must answer, including after time stamps
// that went backwards.
std::int64_t WalkFromNewest(const SampleSequence& samples, std::int64_t second) {
    for (std::size_t i = 0; i < samples.size(); ++i) {
        if (samples[i].GetTime() == second) {
            return static_cast<std::int64_t>(i);
        }
        // Stopping here can hide a second that is stored further back. With times 104, 101, 100,
        // 99, 98, 103 from the newest on, a search for 103 ends at index 1, because 101 is older,
        // and gives -1 although index 5 holds 103.
        if (samples[i].GetTime() < second) {
            return -1;
        }
    }
    return -1;
}

TEST(SampleQueries, SearchByIndexMatchesTheWalk) {
    struct Case {
        const char* name;
        std::vector<std::int64_t> oldestFirst;
    };
    const std::vector<Case> cases = {
        {"consecutive", {100, 101, 102, 103}},
        {"gaps", {100, 101, 105, 106, 200}},
        {"backwards once", {100, 101, 102, 103, 98, 99, 100, 101, 104}},
        {"back to the same second", {100, 101, 101, 102, 100}},
        {"back below everything", {100, 101, 102, 50, 51}},
        {"back and forth a day", {100, 86'500, 101, 86'501, 102, 86'502}},
        {"negative and 32-bit edges", {-3, -2, -1, 0, 1, 0x7FFFFFFF, 0x80000000LL, 0xFFFFFFFFLL}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SampleSequence samples;
        // The search is compared after each insertion, not just at the end, so an index that goes
        // wrong for a while and recovers later still fails.
        for (std::int64_t time : c.oldestFirst) {
            samples.push_front(CTrafficRecord(time, 0));
            for (std::int64_t second = -5; second < 86'510; second += (second < 300 || second > 86'490) ? 1 : 997) {
                ASSERT_EQ(FindSampleBySecond(samples, static_cast<std::int32_t>(second)),
                          WalkFromNewest(samples, second))
                    << "second " << second << " after inserting " << time;
            }
        }
        // assign fills the sequence without going through push_front, and the search must answer
        // the same on a sequence built that way.
        SampleSequence copy;
        copy.assign(samples.begin(), samples.end());
        for (std::int64_t time : c.oldestFirst) {
            // Both sides get the time cut to 32 bits, so 0xFFFFFFFF is looked up as -1 in both and
            // the answers stay comparable.
            EXPECT_EQ(FindSampleBySecond(copy, static_cast<std::int32_t>(time)),
                      WalkFromNewest(samples, static_cast<std::int32_t>(time)));
        }
    }

    // A pseudo-random run with repeats, jumps backwards and gaps.
    SampleSequence samples;
    std::int64_t time = 1'700'000'000;
    // The fixed seed makes the run the same each time, so a failure can be repeated; the unsigned
    // arithmetic below wraps by definition.
    std::uint32_t state = 12345;
    for (int i = 0; i < 3000; ++i) {
        state = state * 1103515245u + 12345u;
        const std::uint32_t step = (state >> 16) % 20;
        // Of the 20 step values, 0 to 13 advance one second, 14 and 15 repeat the second, 16 and
        // 17 go back 48 or 51, and 18 and 19 skip ahead 50. The cast must come before the minus
        // sign: negated as unsigned, step 16 would add 4294967248 instead of taking away 48.
        time += step < 14 ? 1 : step < 16 ? 0 : step < 18 ? -static_cast<std::int64_t>(step) * 3 : 50;
        samples.push_front(CTrafficRecord(time, 0));
    }
    // Starts 200 seconds before the first time and ends just past the last one, so seconds that
    // were never stored are searched as well.
    for (std::int64_t second = 1'700'000'000 - 200; second < time + 5; ++second) {
        ASSERT_EQ(FindSampleBySecond(samples, static_cast<std::int32_t>(second)), WalkFromNewest(samples, second))
            << second;
    }
    // Clearing must also empty what the search looks up, or a stale index would be returned for a
    // sequence with no samples.
    samples.clear();
    EXPECT_EQ(FindSampleBySecond(samples, 1'700'000'000), -1);
}

TEST(SampleQueries, WindowMaxima) {
    // Index 0 .. 4 after insertion (newest first).
    const SampleSequence samples = Insert({
        WithRtp(100, 50, RtpCounts{-1, -1, -1}, {0, 0, 9, 0}),  // index 4
        WithRtp(101, 400, std::nullopt, {0, 7, 0, 0}),          // index 3
        WithRtp(102, -5, RtpCounts{2, 0, 6}, {0, 0, 0, 0}),     // index 2
        WithRtp(103, 300, RtpCounts{-1, -1, -1}, {3, 0, 0, -4}), // index 1
        WithRtp(104, 100, std::nullopt, {1, 0, 0, 0}),          // index 0
    });
    const SampleSequence none;
    struct Case {
        const char* name;
        const SampleSequence* seq;
        // The window begins at index start and runs towards older samples for at most count
        // entries. Count 601 from start 3 covers indices 3 and 4, which gives 400 bits, 9 errors
        // and no RTP count above 0.
        std::uint32_t count, start;
        std::int32_t bits, errors, rtp;
    } cases[] = {
        {"empty sequence", &none, 601, 0, 0, 0, 0},
        {"whole sequence", &samples, 601, 0, 400, 9, 6},
        {"window cut at the oldest sample", &samples, 601, 3, 400, 9, 0},
        {"start at the size", &samples, 601, 5, 0, 0, 0},
        {"start beyond the size", &samples, 1, 4000000000u, 0, 0, 0},
        {"count 0", &samples, 0, 0, 0, 0, 0},
        {"only -1 blocks and no blocks", &samples, 2, 0, 300, 3, 0},
        {"a negative bit count gives 0", &samples, 1, 2, 0, 0, 6},
        {"huge count with a start", &samples, std::numeric_limits<std::uint32_t>::max(), 1, 400, 9, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The results never drop below 0: a lone sample of -5 bits gives 0, and so do RTP blocks
        // of -1. In the huge count case, start + count would wrap to 0 in 32 bits, yet indices 1
        // to 4 must still be covered.
        EXPECT_EQ(GetMaxBits(*c.seq, c.count, c.start), c.bits);
        EXPECT_EQ(GetMaxChecksumErrors(*c.seq, c.count, c.start), c.errors);
        EXPECT_EQ(GetMaxRtpCount(*c.seq, c.count, c.start), c.rtp);
    }
}

TEST(TimeHelpers, FormatTimeInLocalTime) {
    // ctest runs every test with TZ=Asia/Tokyo (UTC+9, no daylight saving);
    // set it here too so the test means the same when run by hand.
    setenv("TZ", "Asia/Tokyo", 1);
    // Makes the C library take up the TZ value just set before any local time is computed.
    tzset();
    // With no percent sign in it the format is its own output, so 127 characters and the
    // terminator fill 128 exactly.
    const std::string fits(127, 'x');
    struct Case {
        std::int64_t second;
        std::string format;
        std::string text;
    } cases[] = {
        {0, kDateTimeFormat, "1970/01/01 09:00:00"},
        {-1, kDateTimeFormat, "1970/01/01 08:59:59"},
        {1700000000, kDateTimeFormat, "2023/11/15 07:13:20"},
        {1700000000, kClockFormat, "07:13:20"},
        {4102444800, kDateTimeFormat, "2100/01/01 09:00:00"},  // beyond 32 bits
        {0, fits, fits},
        {0, fits + "x", ""},  // 128 characters do not fit with the terminator
        {std::numeric_limits<std::int64_t>::max(), kDateTimeFormat, ""},
        {std::numeric_limits<std::int64_t>::min(), kDateTimeFormat, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.second);
        // 1700000000 is 22:13:20 UTC on 14 November, so nine hours more give 07:13:20 on the 15th.
        // The 64-bit extremes have no calendar year that fits and must give an empty text.
        EXPECT_EQ(FormatTime(c.second, c.format.c_str()), c.text);
    }
    EXPECT_EQ(FormatTime(0, nullptr), "");
}

TEST(TimeHelpers, CurrentSecondIsTheSystemTime) {
    // Reading the clock on both sides of the call lets the second change in between without
    // failing the test.
    const std::int64_t before = std::time(nullptr);
    const std::int64_t now = GetCurrentSecond();
    EXPECT_GE(now, before);
    EXPECT_LE(now, static_cast<std::int64_t>(std::time(nullptr)));
}

TEST(Saturation, BitsAndCounters) {
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    EXPECT_EQ(AddBits(12000, 8), 12008);
    // A 10 Gbit/s second is far from the ceiling.
    EXPECT_EQ(AddBits(2'147'483'647, 8'000'000'000LL), 10'147'483'647LL);
    // The plain sum would pass the 64-bit limit by 7, so the result stays at the limit; the next
    // line does the same at the lower end.
    EXPECT_EQ(AddBits(kMax - 1, 8), kMax);
    EXPECT_EQ(AddBits(std::numeric_limits<std::int64_t>::min() + 1, -8), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(SaturateCount(32767), 32767);
    EXPECT_EQ(SaturateCount(32768), 32767);
    // Counters are held to the signed 16-bit range, -32768 to 32767.
    EXPECT_EQ(SaturateCount(-40000), -32768);
}

}  // namespace
}  // namespace pelzwick
