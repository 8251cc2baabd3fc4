/*
 * Builds the rows of the packet table by running the sequence analyzer over the run's packets and
 * listening to what it decides. The table's Feed first tells Verdicts which packet is coming and
 * then feeds its entry to the analyzer, which answers through Verdicts' callbacks. Arrived appends
 * a row; losses, repeats and silences, which may be decided later, are added to rows already
 * there. Finish closes or marks the open seconds and moves the rows out, so it comes last. The
 * free functions only read finished rows: they sum, search and describe them.
 */
#include "analysis/rtp_packet_table.h"

#include <algorithm>

#include "analysis/rtp_analysis.h"

namespace pelzwick {
namespace {

// The fields become double before they are subtracted, so a smaller microsecond part gives a
// negative share: from 1 s 900,000 us to 2 s 100,000 us is 1000 - 800 = 200 ms.
double MillisecondsBetween(const TimeStamp& from, const TimeStamp& to) {
    return (static_cast<double>(to.seconds) - from.seconds) * 1000.0 +
           (static_cast<double>(to.microseconds) - from.microseconds) / 1000.0;
}

}  // namespace

// Turns the analysis' verdicts into rows. The analysis' own counts are not
// needed here: the rows carry each of them.
class CRtpPacketTable::Verdicts final : public IRtpPacketVerdicts, public IRtpAnalysisTarget {
public:
    std::vector<RtpPacketRow> rows;

    // The packet being fed, for Arrived.
    void Expect(const RtpRunPacket& input) { next = &input; }

    // Needs Expect to have been called for this packet. The vectors rows, entries and seconds grow
    // together here, so one index means the same packet in each of them.
    void Arrived(std::size_t entry, std::int64_t second, Arrival arrival) override {
        RtpPacketRow row;
        row.packet = next->packet;
        row.arrival = next->arrival;
        row.seq = static_cast<std::uint16_t>(next->entry.seq);
        if (!rows.empty()) {
            row.deltaMs = MillisecondsBetween(rows.back().arrival, row.arrival);
        }
        switch (arrival) {
            case Arrival::Counted:
                break;
            case Arrival::Reordered:
                row.problems |= kRtpReordered;
                break;
            case Arrival::Stray:
                row.problems |= kRtpJump;
                break;
            case Arrival::Restart:
                row.problems |= kRtpRestart;
                break;
            case Arrival::NewSsrc:
                row.problems |= kRtpSsrcChange;
                break;
        }
        rows.push_back(row);
        entries.push_back(entry);
        seconds.push_back(second);
        PlaceSilences();
    }
    // The numbers add up over several calls for one entry: 2 and then 3 leave lostBefore at 5. An
    // entry without a row is ignored.
    void LostBefore(std::size_t entry, std::uint32_t numbers) override {
        if (RtpPacketRow* row = RowOf(entry)) {
            row->problems |= kRtpLostBefore;
            row->lostBefore += numbers;
        }
    }
    void Repeated(std::size_t entry, bool first) override {
        if (RtpPacketRow* row = RowOf(entry)) {
            // Only the first repeat sets the flag that SumRtpProblems counts; a further copy stays
            // visible in its row without being counted again.
            row->problems |= first ? kRtpDuplicate : kRtpExtraCopy;
        }
    }
    void Silence(std::int64_t first, std::int64_t last) override {
        silences.push_back({first, last});
        PlaceSilences();
    }

    // The rows of `second` and later are not judged yet.
    void MarkOpenFrom(std::int64_t second) {
        // The seconds are sorted, so a binary search finds where the open part starts: with rows
        // in seconds 4, 4, 5, 6 and `second` 5, the last two rows become unjudged.
        const auto from = std::lower_bound(seconds.begin(), seconds.end(), second);
        for (auto i = static_cast<std::size_t>(from - seconds.begin()); i < rows.size(); ++i) {
            rows[i].judged = false;
        }
    }

    // The target of the analysis: the table reads no counts of it.
    std::size_t GetPacketCount() override { return 0; }
    RtpEntry GetRtpEntry(std::size_t) override { return {}; }
    bool IsInputActive() const override { return false; }
    void SetInputActive(std::int32_t) override {}
    void WaitForInput(std::chrono::milliseconds) override {}
    void StoreRtpCounts(std::int64_t, std::int16_t, std::int16_t, std::int16_t) override {}
    void StoreRtpSilence(std::int64_t, std::int64_t) override {}
    std::string FormatSecond(std::int64_t) const override { return {}; }

private:
    // Both ends are included: 5 to 7 is three seconds.
    struct Silent {
        std::int64_t first;
        std::int64_t last;
    };

    // Relies on entries being in ascending order. The pointer holds only until the next row is
    // appended, since that can move the rows.
    RtpPacketRow* RowOf(std::size_t entry) {
        const auto found = std::lower_bound(entries.begin(), entries.end(), entry);
        if (found == entries.end() || *found != entry) {
            return nullptr;
        }
        return &rows[static_cast<std::size_t>(found - entries.begin())];
    }

    // A silence belongs to the stream's first packet after it (the analysis
    // tells it once the second after it is judged, so that packet is
    // mostly there already).
    void PlaceSilences() {
        // Silences still waiting are moved to the front in place; `kept` never passes the element
        // being read, so none is overwritten before its turn.
        std::size_t kept = 0;
        for (const Silent& silence : silences) {
            // The analysis' seconds never go back, so they are sorted.
            const auto after = std::upper_bound(seconds.begin(), seconds.end(), silence.last);
            if (after == seconds.end()) {
                silences[kept++] = silence;
                continue;
            }
            RtpPacketRow& row = rows[static_cast<std::size_t>(after - seconds.begin())];
            row.problems |= kRtpSilenceBefore;
            // Several silences can end at one row, so the lengths are added, capped at what 32
            // bits hold. With rows in seconds 3, 3, 8, a silence from 4 to 7 adds 4 to the third
            // row.
            row.silenceSeconds += static_cast<std::uint32_t>(
                std::min<std::int64_t>(silence.last - silence.first + 1, UINT32_MAX - row.silenceSeconds));
        }
        silences.resize(kept);
    }

    const RtpRunPacket* next = nullptr;
    std::vector<std::size_t> entries;    // of the rows, as the analysis counts them
    std::vector<std::int64_t> seconds;   // of the rows, as the analysis counts them
    std::vector<Silent> silences;        // waiting for the packet after them
};

// The analyzer refers to the Verdicts object, which must therefore be made first and destroyed
// last; the order of the members in the class ensures both.
CRtpPacketTable::CRtpPacketTable()
    : verdicts(std::make_unique<Verdicts>()), analyzer(std::make_unique<CRtpAnalyzer>(*verdicts, ReportSink{})) {
    analyzer->SetPacketVerdicts(verdicts.get());
}

CRtpPacketTable::~CRtpPacketTable() = default;

void CRtpPacketTable::Feed(const RtpRunPacket& packet) {
    // Expect keeps a pointer, not a copy, and must come first because Arrived reads the packet
    // through it.
    verdicts->Expect(packet);
    analyzer->Feed(packet.entry);
}

std::vector<RtpPacketRow> CRtpPacketTable::Finish(bool inputEnded) {
    if (inputEnded) {
        analyzer->Flush();
    } else if (const auto open = analyzer->GetFirstOpenSecond()) {
        verdicts->MarkOpenFrom(*open);
    }
    // The rows leave, but the entries and seconds that index them stay behind, so a later verdict
    // would look into an emptied vector.
    return std::move(verdicts->rows);
}

std::vector<RtpPacketRow> AnalyseRtpPackets(std::span<const RtpRunPacket> packets, bool inputEnded) {
    CRtpPacketTable table;
    for (const RtpRunPacket& packet : packets) {
        table.Feed(packet);
    }
    return table.Finish(inputEnded);
}

// Losses and silences add the amounts in their rows, the other problems add one per row. Rows with
// lostBefore 3 and lostBefore 2 plus a duplicate give lost 5, duplicated 1.
RtpPacketTotals SumRtpProblems(std::span<const RtpPacketRow> rows) {
    RtpPacketTotals totals;
    for (const RtpPacketRow& row : rows) {
        const auto has = [&row](std::uint8_t problem) { return (row.problems & problem) != 0 ? 1u : 0u; };
        totals.lost += has(kRtpLostBefore) != 0 ? row.lostBefore : 0;
        totals.duplicated += has(kRtpDuplicate);
        totals.reordered += has(kRtpReordered);
        totals.restarts += has(kRtpRestart);
        totals.ssrcChanges += has(kRtpSsrcChange);
        totals.silentSeconds += has(kRtpSilenceBefore) != 0 ? row.silenceSeconds : 0;
        totals.jumps += has(kRtpJump);
    }
    return totals;
}

std::size_t FindNextProblem(const std::vector<RtpPacketRow>& rows, std::size_t from) {
    const std::size_t n = rows.size();
    if (n == 0) {
        return SIZE_MAX;
    }
    // SIZE_MAX also lands in the first case and starts at row 0. With 5 rows and `from` 3 the
    // order is 4, 0, 1, 2, 3: `from` itself comes last, so a single problem row is found again.
    const std::size_t start = from >= n ? 0 : from + 1;
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t row = (start + i) % n;
        if (rows[row].problems != 0) {
            return row;
        }
    }
    return SIZE_MAX;
}

// A judged row without problems gives an empty text; one with 3 lost numbers that was also
// reordered gives "lost_before=3 reordered".
std::string DescribeRtpProblems(const RtpPacketRow& row) {
    std::string text;
    const auto add = [&text](const std::string& word) {
        if (!text.empty()) {
            text += ' ';
        }
        text += word;
    };
    const auto has = [&row](std::uint8_t problem) { return (row.problems & problem) != 0; };
    if (has(kRtpSsrcChange)) {
        add("ssrc_change");
    }
    if (has(kRtpSilenceBefore)) {
        add("silence_before=" + std::to_string(row.silenceSeconds));
    }
    if (has(kRtpRestart)) {
        add("restart");
    }
    if (has(kRtpLostBefore)) {
        add("lost_before=" + std::to_string(row.lostBefore));
    }
    if (has(kRtpDuplicate)) {
        add("duplicate");
    }
    if (has(kRtpExtraCopy)) {
        add("extra_copy");
    }
    if (has(kRtpReordered)) {
        add("reordered");
    }
    if (has(kRtpJump)) {
        add("jump");
    }
    // Not one of the problem bits, so the word can appear alone.
    if (!row.judged) {
        add("unjudged");
    }
    return text;
}

}  // namespace pelzwick
