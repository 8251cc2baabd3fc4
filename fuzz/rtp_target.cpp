// Fuzz target: the RTP sequence analysis on an arbitrary stream of
// (second, sequence number) entries, with its invariants checked:
//
// - CountSeqRange: lost + received numbers = the length of the range, the
//   duplicates are the numbers received more than once, and one loss line
//   names each lost number in visiting order;
// - the analyzer: every triple is (-1, -1, -1) or has no counter below 0,
//   each second is judged once, its time line names it, the loss lines
//   before a triple are as many as it counts lost, and no number reported
//   lost for second S arrived in S - 1, S or S + 1 (since the last restart
//   of the sequence; packets the analysis left out as strays do not count);
// - every report line is a time line or a loss line of the fixed form;
// - IsSeqBehind is a strict order between two different numbers;
// - the packet table over the same entries carries on its rows exactly the
//   counts the seconds were given (lost, duplicated, reordered, silent
//   seconds, restarts, strays), unless a counter saturated.
//
// Input: [0..3] first second (little-endian, taken into 1 .. 2^31 - 1),
// [4..7] two numbers A and B (big-endian): the direct CountSeqRange check
// runs over A .. A + (B mod 4096), wrapping past 65535, and IsSeqBehind is
// checked on (A, B). Then the entries. Each entry is a step byte and either
// one byte (a step from the previous number, as a real stream moves: 0-223
// forward by 1-4, 224-239 a repeat, 240-255 back by 1-16) or, when bits 4 and 5 are both set,
// two bytes of an absolute number (big-endian). A range whose end lies before its start
// costs a pass over all 65536 numbers with a report line for each, so the
// steps mostly go forward to keep the executions fast.
// Step byte: bits 0-2 choose the clock step (same second, +1, +2, +3, one
// back, 40 back, +100, +90000); bit 6 gives a number outside 0 .. 65535
// (bit 3: below 0, else above);
// bit 7 makes the entry a packet of another stream (-1).

#include <algorithm>
#include <array>
#include <bitset>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <string_view>
#include <string>
#include <vector>

#include "analysis/byte_reader.h"
#include "analysis/rtp_analysis.h"
#include "analysis/rtp_packet_table.h"
#include "fuzz_check.h"

namespace {

using namespace pelzwick;

constexpr char kTimePrefix[] = "時刻：";
constexpr char kLossPrefix[] = "Loss!! RTPシーケンス番号：0x";
constexpr std::int16_t kSaturated = std::numeric_limits<std::int16_t>::max();

using Received = std::bitset<65536>;

// The lost number of a loss line, or -1 when the line is not one.
std::int32_t LossNumber(std::string_view line) {
    const std::string_view prefix(kLossPrefix);
    if (line.size() != prefix.size() + 4 || !line.starts_with(prefix)) return -1;
    std::int32_t value = 0;
    for (const char c : line.substr(prefix.size())) {
        int digit = -1;
        if (c >= '0' && c <= '9') digit = c - '0';
        if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        if (digit < 0) return -1;
        value = value * 16 + digit;
    }
    return value;
}

// Watches what the analyzer stores and reports.
class CheckingTarget final : public IRtpAnalysisTarget {
public:
    // Numbers that arrived while the analysis clock showed each second.
    std::map<std::int64_t, Received> arrivals;
    std::map<std::int64_t, std::int32_t> streamEntries;

    std::size_t GetPacketCount() override { return 0; }
    RtpEntry GetRtpEntry(std::size_t) override { return {}; }
    bool IsInputActive() const override { return false; }
    void SetInputActive(std::int32_t) override {}
    void WaitForInput(std::chrono::milliseconds) override {}

    std::string FormatSecond(std::int64_t second) const override {
        lastFormatted = "@" + std::to_string(second);
        return lastFormatted;
    }

    void Line(std::string_view line) {
        const std::string_view time(kTimePrefix);
        if (line.starts_with(time)) {
            PELZWICK_FUZZ_CHECK(line.substr(time.size()) == lastFormatted);
            // A time line opens a judgement: no loss line may be pending.
            PELZWICK_FUZZ_CHECK(pendingLosses.empty());
            timeLine = std::string(line.substr(time.size()));
            return;
        }
        const std::int32_t number = LossNumber(line);
        PELZWICK_FUZZ_CHECK(number >= 0);
        pendingLosses.push_back(number);
    }

    void StoreRtpCounts(std::int64_t second, std::int16_t lost, std::int16_t duplicated,
                        std::int16_t reordered) override {
        PELZWICK_FUZZ_CHECK(judged.insert(second).second);
        PELZWICK_FUZZ_CHECK(!InSilence(second));
        const bool unset = lost == -1 && duplicated == -1 && reordered == -1;
        PELZWICK_FUZZ_CHECK(unset || (lost >= 0 && duplicated >= 0 && reordered >= 0));
        if (unset) {
            PELZWICK_FUZZ_CHECK(pendingLosses.empty());
            ++totals.silentSeconds;
            return;
        }
        saturated = saturated || lost == kSaturated || duplicated == kSaturated || reordered == kSaturated;
        totals.lost += static_cast<std::uint64_t>(lost);
        totals.duplicated += static_cast<std::uint64_t>(duplicated);
        totals.reordered += static_cast<std::uint64_t>(reordered);
        PELZWICK_FUZZ_CHECK(timeLine == "@" + std::to_string(second));
        timeLine.clear();
        if (lost < kSaturated) {
            PELZWICK_FUZZ_CHECK(pendingLosses.size() == static_cast<std::size_t>(lost));
        } else {
            PELZWICK_FUZZ_CHECK(pendingLosses.size() >= static_cast<std::size_t>(kSaturated));
        }
        PELZWICK_FUZZ_CHECK(lost + duplicated <= 65536);
        // A second is judged with one second of tolerance on either side.
        Received window;
        for (std::int64_t s = std::int64_t{second} - 1; s <= std::int64_t{second} + 1; ++s) {
            if (const auto it = arrivals.find(s); it != arrivals.end()) window |= it->second;
        }
        // Each number of the range is visited once. A second in which the
        // sequence restarted joins the old sequence's judgement (made before
        // the arrivals of the next second) with the new one's.
        Received reported;
        const bool restarted = restartSeconds.count(second) != 0;
        for (const auto number : pendingLosses) {
            const auto n = static_cast<std::size_t>(number);
            PELZWICK_FUZZ_CHECK(restarted || (!window.test(n) && !reported.test(n)));
            reported.set(n);
        }
        // Out-of-order arrivals are counted among the stream's packets of the
        // second they arrive in.
        PELZWICK_FUZZ_CHECK(reordered <= EntriesOf(second));
        pendingLosses.clear();
    }

    // A silence is marked once, before the stream's next judged second,
    // over seconds judged neither before nor after.
    void StoreRtpSilence(std::int64_t first, std::int64_t last) override {
        PELZWICK_FUZZ_CHECK(first <= last);
        PELZWICK_FUZZ_CHECK(pendingLosses.empty());
        const auto judgedInside = judged.lower_bound(first);
        PELZWICK_FUZZ_CHECK(judgedInside == judged.end() || *judgedInside > last);
        PELZWICK_FUZZ_CHECK(!InSilence(first) && !InSilence(last));
        const auto after = silences.lower_bound(first);
        PELZWICK_FUZZ_CHECK(after == silences.end() || after->first > last);
        silences[first] = last;
        totals.silentSeconds += static_cast<std::uint64_t>(last - first + 1);
    }

    RtpPacketTotals totals;  // of every stored second
    bool saturated = false;

    std::vector<std::int32_t> pendingLosses;
    std::set<std::int64_t> restartSeconds;

private:
    std::int64_t EntriesOf(std::int64_t second) const {
        const auto it = streamEntries.find(second);
        return it == streamEntries.end() ? 0 : it->second;
    }

    mutable std::string lastFormatted;
    std::string timeLine;
    bool InSilence(std::int64_t second) const {
        auto it = silences.upper_bound(second);
        if (it == silences.begin()) return false;
        --it;
        return second <= it->second;
    }

    std::set<std::int64_t> judged;
    std::map<std::int64_t, std::int64_t> silences;  // first -> last
};

void CheckCountSeqRange(const std::vector<std::int8_t>& table, std::int32_t first, std::int32_t last) {
    std::vector<std::int32_t> lines;
    std::int16_t lost = -5;
    std::int16_t duplicated = -5;
    CountSeqRange(table.data(), first, last, lost, duplicated, [&lines](std::string_view line) {
        const std::int32_t number = LossNumber(line);
        PELZWICK_FUZZ_CHECK(number >= 0);
        lines.push_back(number);
    });
    std::int64_t length = 0;
    std::int64_t received = 0;
    std::int64_t repeated = 0;
    std::vector<std::int32_t> expected;
    for (std::int32_t n = first;; n = (n + 1) & 0xFFFF) {
        ++length;
        const std::int8_t count = table[static_cast<std::size_t>(n)];
        if (count == 0) expected.push_back(n);
        if (count > 0) ++received;
        if (count > 1) ++repeated;
        if (n == last) break;
    }
    const std::int64_t lostNumbers = static_cast<std::int64_t>(expected.size());
    PELZWICK_FUZZ_CHECK(lost == std::min<std::int64_t>(lostNumbers, kSaturated));
    PELZWICK_FUZZ_CHECK(duplicated == std::min<std::int64_t>(repeated, kSaturated));
    // Counters are never negative in the analysis tables (they saturate at 127).
    PELZWICK_FUZZ_CHECK(lostNumbers + received == length);
    PELZWICK_FUZZ_CHECK(lines == expected);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 8) return 0;
    ByteReader reader(std::span<const std::uint8_t>(data, size));
    std::int64_t second = std::max<std::int64_t>(1, reader.le32() & 0x7FFFFFFF);
    const std::int32_t rangeFirst = reader.be16();
    const std::int32_t rangeLast = reader.be16();

    auto target = std::make_unique<CheckingTarget>();
    CRtpAnalyzer analyzer(*target, [&target](std::string_view line) { target->Line(line); });
    std::vector<std::int8_t> table(65536, 0);
    std::int64_t clock = 0;  // the analysis clock: the newest second so far

    constexpr std::int64_t kSteps[8] = {0, 1, 2, 3, -1, -40, 100, 90000};
    std::int32_t number = rangeFirst;
    std::vector<RtpRunPacket> run;
    while (reader.remaining() >= 2) {
        const std::uint8_t step = reader.u8();
        if ((step & 0x30) == 0x30) {
            number = reader.be16();
            if (!reader.ok()) break;
        } else {
            const std::uint8_t move = reader.u8();
            const int delta = move < 0xE0 ? 1 + move % 4 : (move < 0xF0 ? 0 : 0xEF - move);
            number = (number + delta) & 0xFFFF;
        }
        second = std::clamp<std::int64_t>(second + kSteps[step & 0x07], 1, std::numeric_limits<std::int32_t>::max());
        std::int32_t seq = number;
        if ((step & 0x40) != 0) seq = (step & 0x08) != 0 ? -2 - number : 65536 + number;
        if ((step & 0x80) != 0) seq = -1;

        const std::uint64_t strays = analyzer.GetStrayPackets();
        const std::uint64_t restarts = analyzer.GetRestarts();
        const RtpEntry entry{static_cast<std::int32_t>(second), seq};
        analyzer.Feed(entry);
        run.push_back(RtpRunPacket{run.size(), TimeStamp{static_cast<std::uint32_t>(second), 0}, entry});
        clock = std::max(clock, second);
        if (analyzer.GetRestarts() != restarts) {
            // The new sequence is judged on its own arrivals.
            target->arrivals.clear();
            target->restartSeconds.insert(clock);
        }
        if (seq >= 0 && seq <= 0xFFFF && analyzer.GetStrayPackets() == strays) {
            target->arrivals[clock].set(static_cast<std::size_t>(seq));
            ++target->streamEntries[clock];
            auto& count = table[static_cast<std::size_t>(seq)];
            if (count < 127) ++count;
        }
    }
    analyzer.Flush();
    PELZWICK_FUZZ_CHECK(target->pendingLosses.empty());

    RtpPacketTotals rows = SumRtpProblems(AnalyseRtpPackets(run));
    rows.ssrcChanges = 0;
    RtpPacketTotals seconds = target->totals;
    seconds.restarts = analyzer.GetRestarts();
    seconds.jumps = analyzer.GetStrayPackets();
    PELZWICK_FUZZ_CHECK(target->saturated || rows == seconds);

    CheckCountSeqRange(table, rangeFirst, (rangeFirst + (rangeLast & 0x0FFF)) & 0xFFFF);

    const auto a = static_cast<std::uint16_t>(rangeFirst);
    const auto b = static_cast<std::uint16_t>(rangeLast);
    if (a == b) {
        PELZWICK_FUZZ_CHECK(!IsSeqBehind(a, b));
    } else {
        PELZWICK_FUZZ_CHECK(IsSeqBehind(a, b) != IsSeqBehind(b, a));
    }
    return 0;
}
