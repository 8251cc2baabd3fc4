#include "analysis/rtp_analysis.h"

#include <pthread.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <exception>
#include <new>
#include <utility>

namespace pelzwick {

namespace {

constexpr std::int32_t kMaxSeq = 0xFFFF;
constexpr std::int8_t kCounterMax = std::numeric_limits<std::int8_t>::max();
constexpr std::int16_t kCountMax = std::numeric_limits<std::int16_t>::max();

constexpr char kTimePrefix[] = "時刻：";
constexpr char kLossFormat[] = "Loss!! RTPシーケンス番号：0x%04x";

void Increment(std::int16_t& count) {
    if (count < kCountMax) {
        ++count;
    }
}

// Calls visit(begin, end) for the one or two contiguous index runs of the
// cyclic range first..last, in ascending order of visiting.
template <typename Visit>
void ForEachRun(std::int32_t first, std::int32_t last, Visit visit) {
    if (first <= last) {
        visit(first, last + 1);
    } else {
        visit(first, kMaxSeq + 1);
        visit(0, last + 1);
    }
}

// A range whose start was never set begins at its last number, so a table
// is never indexed with -1. Returns false for a range without a valid end.
bool NormaliseRange(std::int32_t& first, std::int32_t last) {
    if (last < 0 || last > kMaxSeq) {
        return false;
    }
    if (first < 0 || first > kMaxSeq) {
        first = last;
    }
    return true;
}

using Triple = std::array<std::int16_t, 3>;
constexpr Triple kNoCounts{-1, -1, -1};

// The counts of one second judged in two parts (before and after a restart).
Triple Join(const Triple& a, const Triple& b) {
    if (a == kNoCounts) {
        return b;
    }
    if (b == kNoCounts) {
        return a;
    }
    Triple sum{};
    for (std::size_t i = 0; i < sum.size(); ++i) {
        sum[i] = static_cast<std::int16_t>(std::min<int>(a[i] + b[i], kCountMax));
    }
    return sum;
}

int ZoneOf(std::uint16_t seq) {
    if (seq < 0x0100) {
        return 1;
    }
    if (seq >= 0xFF00) {
        return 3;
    }
    return 2;
}

}  // namespace

namespace {

// The loss line of a number.
std::string_view LossLine(std::uint16_t n, char (&line)[64]) {
    const int length = std::snprintf(line, sizeof line, kLossFormat, static_cast<unsigned>(n));
    return length > 0 ? std::string_view(line, std::min<std::size_t>(static_cast<std::size_t>(length), sizeof line - 1))
                      : std::string_view();
}

}  // namespace

std::function<void(const RtpJudgedSecond&)> ReportSink::AsLines(ReportLineSink lines) {
    return [lines = std::move(lines)](const RtpJudgedSecond& judged) {
        lines(std::string(kTimePrefix) + std::string(judged.time));
        char line[64];
        for (const std::uint16_t n : judged.lost) {
            lines(LossLine(n, line));
        }
    };
}

ReportSink StdoutReportSink() {
    return [](std::string_view line) {
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fputc('\n', stdout);
    };
}

bool IsSeqBehind(std::uint16_t previous, std::uint16_t current) {
    const int from = ZoneOf(previous);
    const int to = ZoneOf(current);
    if (from == to) {
        return previous > current;
    }
    // Forward moves are 1 -> 2, 2 -> 3 and 3 -> 1 across the wrap; every
    // other change of zone goes backwards.
    const bool forward = (from == 1 && to == 2) || (from == 2 && to == 3) || (from == 3 && to == 1);
    return !forward;
}

void CountSeqRange(const std::int8_t* table, std::int32_t first, std::int32_t last, std::int16_t& lost,
                   std::int16_t& duplicated, const ReportLineSink& report) {
    lost = 0;
    duplicated = 0;
    if (table == nullptr || !NormaliseRange(first, last)) {
        return;
    }
    ForEachRun(first, last, [&](std::int32_t begin, std::int32_t end) {
        for (std::int32_t n = begin; n < end; ++n) {
            const std::int8_t count = table[n];
            if (count == 0) {
                Increment(lost);
                if (report) {
                    char line[64];
                    report(LossLine(static_cast<std::uint16_t>(n), line));
                }
            } else if (count > 1) {
                Increment(duplicated);
            }
        }
    });
}

// The counters of a second are mostly zero: each working table remembers
// the numbers it counted (up to kTouchedMax of them), so that clearing it
// for the next second zeroes those instead of all 64 KiB.
struct CRtpAnalyzer::Tables {
    static constexpr std::size_t kTouchedMax = 4096;
    std::array<Table, 4> table{};
    std::array<std::array<std::uint16_t, kTouchedMax>, 4> touched{};
    std::array<std::size_t, 4> touchedCount{};  // above kTouchedMax: not all listed

    std::size_t IndexOf(const Table* t) const { return static_cast<std::size_t>(t - table.data()); }
    void NoteTouched(const Table* t, std::uint16_t seq) {
        std::size_t& count = touchedCount[IndexOf(t)];
        if (count < kTouchedMax) {
            touched[IndexOf(t)][count] = seq;
        }
        if (count <= kTouchedMax) {
            ++count;
        }
    }
    void Clear(Table* t) {
        const std::size_t i = IndexOf(t);
        if (touchedCount[i] > kTouchedMax) {
            t->fill(0);
        } else {
            for (std::size_t k = 0; k < touchedCount[i]; ++k) {
                (*t)[touched[i][k]] = 0;
            }
        }
        touchedCount[i] = 0;
    }
};

CRtpAnalyzer::CRtpAnalyzer(IRtpAnalysisTarget& analysisTarget, ReportSink reportSink, RtpCountsTiming timing)
    : target(analysisTarget),
      report(std::move(reportSink)),
      holdCounts(timing == RtpCountsTiming::AtInputEnd),
      tables(std::make_unique<Tables>()) {
    currentTable = &tables->table[0];
    previousTable = &tables->table[1];
    earlierTable = &tables->table[2];
    sumTable = &tables->table[3];
}

CRtpAnalyzer::~CRtpAnalyzer() = default;

void CRtpAnalyzer::SetPacketVerdicts(IRtpPacketVerdicts* packetVerdicts) { verdicts = packetVerdicts; }

std::optional<std::int64_t> CRtpAnalyzer::GetFirstOpenSecond() const {
    if (currentSecond == 0 || flushed) {
        return std::nullopt;
    }
    return previousOpen ? currentSecond - 1 : currentSecond;
}

void CRtpAnalyzer::Feed(const RtpEntry& entry) {
    const std::size_t index = entries++;
    const std::int64_t second = entry.second;
    // Anything outside the 16-bit sequence space is not a packet of the stream.
    const std::int32_t seq = (entry.seq >= 0 && entry.seq <= kMaxSeq) ? entry.seq : -1;

    // The clock moves first: the entry that opens a second is counted in it.
    if (currentSecond == 0) {
        currentSecond = second;
        current = NextRange();
    } else if (currentSecond < second) {
        ChangeSecond(second);
    }
    if (seq < 0) {
        return;
    }

    using Arrival = IRtpPacketVerdicts::Arrival;
    Arrival arrival = Arrival::Counted;
    if (entry.streamStart && streamSeen) {
        EndSequence();
        arrival = Arrival::NewSsrc;
    }
    Step step = Classify(seq);
    if (step == Step::Jump) {
        if (seq != badSeq) {
            // Left out, as RFC 3550 A.1 leaves it out, until its successor
            // shows that the sender has restarted.
            badSeq = (seq + 1) & kMaxSeq;
            ++strays;
            if (verdicts != nullptr) {
                verdicts->Arrived(index, currentSecond, Arrival::Stray);
            }
            return;
        }
        EndSequence();
        ++restarts;
        if (!holdCounts) {
            target.StoreRtpRestarts(restarts);
        }
        step = Step::Start;
        arrival = Arrival::Restart;
    }
    if (Count(seq, step, index)) {
        arrival = Arrival::Reordered;
    }
    if (verdicts != nullptr) {
        verdicts->Arrived(index, currentSecond, arrival);
    }
}

CRtpAnalyzer::Step CRtpAnalyzer::Classify(std::int32_t seq) const {
    if (highest < 0) {
        return Step::Start;
    }
    const std::int32_t ahead = (seq - highest) & kMaxSeq;
    if (ahead == 0) {
        return Step::Same;
    }
    if (ahead <= kMaxDropout) {
        return Step::Ahead;
    }
    if (ahead >= static_cast<std::int32_t>(kSeqSpace) - kMaxMisorder) {
        return Step::Behind;
    }
    return Step::Jump;
}

bool CRtpAnalyzer::Count(std::int32_t seq, Step step, std::size_t entry) {
    if (verdicts != nullptr) {
        SecondPackets& second = packets[tables->IndexOf(currentTable)];
        second.arrived.push_back(Arrived{entry, static_cast<std::uint16_t>(seq)});
        if (step == Step::Ahead && ((seq - highest) & kMaxSeq) > 1) {
            second.skips.push_back(Skip{entry, (highest + 1) & kMaxSeq, (seq - 1) & kMaxSeq});
        }
    }
    bool reordered = false;
    std::int8_t& counter = (*currentTable)[static_cast<std::size_t>(seq)];
    if (counter == 0) {
        tables->NoteTouched(currentTable, static_cast<std::uint16_t>(seq));
    }
    if (counter < kCounterMax) {
        ++counter;
    }
    if (!streamSeen) {
        streamSeen = true;
        firstStreamSecond = currentSecond;
    }
    badSeq = -1;
    current.packets = true;
    switch (step) {
    case Step::Start:
        highest = seq;
        current.first = seq;
        current.last = seq;
        break;
    case Step::Ahead:
        highest = seq;
        current.last = seq;
        break;
    case Step::Same:
        break;
    case Step::Behind:
        // Both lie at most kMaxMisorder behind the highest number: the one
        // further behind arrived out of order.
        if (lastReceived >= 0 && ((highest - seq) & kMaxSeq) > ((highest - lastReceived) & kMaxSeq)) {
            Increment(current.reorders);
            reordered = true;
        }
        break;
    case Step::Jump:
        break;
    }
    lastReceived = seq;
    return reordered;
}

CRtpAnalyzer::Range CRtpAnalyzer::NextRange() const {
    Range range;
    if (highest >= 0) {
        range.first = (highest + 1) & kMaxSeq;
    }
    return range;
}

void CRtpAnalyzer::ChangeSecond(std::int64_t second) {
    const std::int64_t ended = currentSecond;

    // ended - 1 is judged with the tables of ended - 2, ended - 1 and ended.
    if (previousOpen) {
        JudgeAndStore(ended - 1, previous, earlierTable, *previousTable, *currentTable, *previousTable);
    }
    if (second == ended + 1) {
        Table* recycled = earlierTable;
        earlierTable = previousTable;
        previousTable = currentTable;
        currentTable = recycled;
        ClearTable(currentTable);
        previous = current;
        previousOpen = true;
    } else {
        // At least one second without any entry follows: the ended second has
        // nothing to wait for.
        JudgeAndStore(ended, current, nullptr, *previousTable, *currentTable, *currentTable);
        AddSilence(ended + 1, second - 1);
        for (Table* table : {currentTable, previousTable, earlierTable}) {
            ClearTable(table);
        }
        previousOpen = false;
    }
    current = NextRange();
    currentSecond = second;
}

void CRtpAnalyzer::EndSequence() {
    const std::int64_t second = currentSecond;
    if (previousOpen) {
        JudgeAndStore(second - 1, previous, earlierTable, *previousTable, *currentTable, *previousTable);
    }
    // The current second goes on with the new sequence: what the old one
    // counted in it is joined to what the new one will count.
    Triple counts = Judge(current, nullptr, *previousTable, *currentTable, *currentTable, lostNumbers);
    if (carried.held && carried.second == second) {
        carried.counts = Join(carried.counts, counts);
        carried.lost.insert(carried.lost.end(), lostNumbers.begin(), lostNumbers.end());
    } else {
        if (carried.held) {
            Store(carried.second, kNoCounts, {});
        }
        carried.held = true;
        carried.second = second;
        carried.counts = counts;
        carried.lost = lostNumbers;
    }
    for (Table* table : {currentTable, previousTable, earlierTable}) {
        ClearTable(table);
    }
    current = Range{};
    previous = Range{};
    previousOpen = false;
    highest = -1;
    lastReceived = -1;
    badSeq = -1;
}

void CRtpAnalyzer::Flush() {
    if (currentSecond == 0) {
        return;
    }
    if (previousOpen) {
        JudgeAndStore(currentSecond - 1, previous, earlierTable, *previousTable, *currentTable, *previousTable);
    }
    JudgeAndStore(currentSecond, current, nullptr, *previousTable, *currentTable, *currentTable);
    if (carried.held) {
        Store(carried.second, kNoCounts, {});
    }
    previousOpen = false;
    flushed = true;
    // The stream's silence after its last packet is no silence inside it.
    silenceLast = silenceFirst - 1;
}

void CRtpAnalyzer::JudgeAndStore(std::int64_t second, const Range& range, const Table* earlier,
                                 const Table& previousSecond, const Table& currentSecondTable, const Table& own) {
    const Triple counts = Judge(range, earlier, previousSecond, currentSecondTable, own, lostNumbers);
    Store(second, counts, lostNumbers);
}

CRtpAnalyzer::Triple CRtpAnalyzer::Judge(const Range& range, const Table* earlier, const Table& previousSecond,
                                         const Table& currentSecondTable, const Table& own,
                                         std::vector<std::uint16_t>& lost) {
    lost.clear();
    std::int32_t first = range.first;
    if (!NormaliseRange(first, range.last)) {
        return range.packets ? Triple{0, 0, range.reorders} : kNoCounts;
    }
    // Only the judged range of the sum is read, so only that part is formed.
    Table& sum = *sumTable;
    Triple counts{0, 0, range.reorders};
    ForEachRun(first, range.last, [&](std::int32_t begin, std::int32_t end) {
        for (std::int32_t n = begin; n < end; ++n) {
            const std::size_t i = static_cast<std::size_t>(n);
            int total = previousSecond[i] + currentSecondTable[i];
            if (earlier != nullptr) {
                total += (*earlier)[i];
            }
            sum[i] = static_cast<std::int8_t>(std::min<int>(total, kCounterMax));
            if (sum[i] == 0) {
                Increment(counts[0]);
                lost.push_back(static_cast<std::uint16_t>(n));
            } else if (sum[i] > 1) {
                Increment(counts[1]);
            }
        }
    });
    if (verdicts != nullptr) {
        TellJudged(range, earlier, previousSecond, currentSecondTable, own, lost, counts[1] > 0);
    }
    return counts;
}

void CRtpAnalyzer::TellJudged(const Range& range, const Table* earlier, const Table& previousSecond,
                              const Table& currentSecondTable, const Table& own,
                              const std::vector<std::uint16_t>& lost, bool repeated) {
    std::int32_t first = range.first;
    if (!NormaliseRange(first, range.last)) {
        return;
    }
    // Where a number lies in the range, in visiting order.
    const auto at = [first](std::int32_t n) { return (n - first) & kMaxSeq; };

    // Every number of the range was skipped by one step ahead of the range's
    // second or arrived with one: each lost one belongs to the step that
    // skipped it. Both come in visiting order.
    const std::vector<Skip>& skips = packets[tables->IndexOf(&own)].skips;
    std::size_t k = 0;
    std::uint32_t numbers = 0;
    for (const std::uint16_t n : lost) {
        while (k < skips.size() && at(skips[k].last) < at(n)) {
            if (numbers > 0) {
                verdicts->LostBefore(skips[k].entry, numbers);
            }
            numbers = 0;
            ++k;
        }
        if (k < skips.size() && at(skips[k].first) <= at(n)) {
            ++numbers;
        }
    }
    if (k < skips.size() && numbers > 0) {
        verdicts->LostBefore(skips[k].entry, numbers);
    }

    // A duplicated number's copies in arrival order: the second one is the
    // repeat that counts. The sum table, formed over the range, is worn
    // down as the copies are met (-1: met once, -2: repeated).
    if (!repeated) {
        return;
    }
    Table& sum = *sumTable;
    const std::int32_t end = at(range.last);
    for (const Table* table : {earlier, &previousSecond, &currentSecondTable}) {
        if (table == nullptr) {
            continue;
        }
        for (const Arrived& arrived : packets[tables->IndexOf(table)].arrived) {
            if (at(arrived.seq) > end) {
                continue;
            }
            std::int8_t& seen = sum[arrived.seq];
            if (seen > 1) {
                seen = -1;
            } else if (seen < 0) {
                verdicts->Repeated(arrived.entry, seen == -1);
                seen = -2;
            }
        }
    }
}

void CRtpAnalyzer::ClearTable(Table* table) {
    tables->Clear(table);
    SecondPackets& second = packets[tables->IndexOf(table)];
    second.skips.clear();
    second.arrived.clear();
}

void CRtpAnalyzer::Store(std::int64_t second, Triple counts, const std::vector<std::uint16_t>& lost) {
    const std::vector<std::uint16_t>* reported = &lost;
    if (carried.held && carried.second <= second) {
        if (carried.second == second) {
            counts = Join(carried.counts, counts);
            carried.lost.insert(carried.lost.end(), lost.begin(), lost.end());
            reported = &carried.lost;
        } else {
            carried.held = false;
            Store(carried.second, carried.counts, carried.lost);
        }
        carried.held = false;
    }
    if (counts == kNoCounts) {
        AddSilence(second, second);
        return;
    }
    StoreSilence(second);
    Report(second, *reported);
    Put(second, second, counts);
}

void CRtpAnalyzer::AddSilence(std::int64_t first, std::int64_t last) {
    if (!streamSeen) {
        return;
    }
    first = std::max(first, firstStreamSecond + 1);
    if (first > last) {
        return;
    }
    if (silenceLast < silenceFirst) {
        silenceFirst = first;
    }
    silenceLast = std::max(silenceLast, last);
}

void CRtpAnalyzer::StoreSilence(std::int64_t before) {
    if (silenceLast < silenceFirst) {
        return;
    }
    const std::int64_t last = std::min({silenceLast, before - 1, silenceFirst + silenceBudget - 1});
    if (silenceFirst <= last) {
        silenceBudget -= last - silenceFirst + 1;
        Put(silenceFirst, last, kNoCounts);
        if (verdicts != nullptr) {
            verdicts->Silence(silenceFirst, last);
        }
    }
    silenceLast = silenceFirst - 1;
}

void CRtpAnalyzer::Report(std::int64_t second, const std::vector<std::uint16_t>& lost) {
    if (!report) {
        return;
    }
    const std::string time = target.FormatSecond(second);
    report(RtpJudgedSecond{second, time, lost});
}

void CRtpAnalyzer::Put(std::int64_t first, std::int64_t last, const Triple& counts) {
    if (first > last) {
        return;
    }
    const std::int64_t from = first;
    const std::int64_t to = last;
    if (holdCounts) {
        held.push_back(HeldCounts{from, to, counts});
    } else if (from == to) {
        target.StoreRtpCounts(from, counts[0], counts[1], counts[2]);
    } else {
        target.StoreRtpSilence(from, to);
    }
}

void CRtpAnalyzer::StoreHeldCounts() {
    for (const HeldCounts& h : held) {
        if (h.second == h.lastSecond) {
            target.StoreRtpCounts(h.second, h.counts[0], h.counts[1], h.counts[2]);
        } else {
            target.StoreRtpSilence(h.second, h.lastSecond);
        }
    }
    held.clear();
    held.shrink_to_fit();
    if (restarts > 0) {
        target.StoreRtpRestarts(restarts);
    }
}

void IRtpAnalysisTarget::FeedRtpEntries(std::size_t first, std::size_t count, CRtpAnalyzer& analyzer) {
    for (std::size_t i = 0; i < count; ++i) {
        analyzer.Feed(GetRtpEntry(first + i));
    }
}

void FollowRtpInput(IRtpAnalysisTarget& target, CRtpAnalyzer& analyzer) {
    std::size_t nextIndex = 0;
    for (;;) {
        // The flag is read before the count: the worker appends its last
        // entries before it clears the flag, so once a cleared flag is seen
        // the count read after it holds every entry. Reading the count first
        // could miss entries appended between the two reads.
        const bool active = target.IsInputActive();
        const std::size_t count = target.GetReadableCount();
        if (nextIndex >= count) {
            if (!active) {
                break;
            }
            target.WaitForInput(kRtpPollPeriod);
            continue;
        }
        target.FeedRtpEntries(nextIndex, count - nextIndex, analyzer);
        nextIndex = count;
    }
}

void RtpAnalysisThread(IRtpAnalysisTarget& target, const ReportSink& report) {
    CRtpAnalyzer analyzer(target, report);
    FollowRtpInput(target, analyzer);
    analyzer.Flush();
}

RtpAnalysisRunner::~RtpAnalysisRunner() { Finish(); }

void RtpAnalysisRunner::Start(IRtpAnalysisTarget& analysisTarget, ReportSink reportSink, RtpCountsTiming timing) {
    Finish();
    target = &analysisTarget;
    report = std::move(reportSink);
    outOfMemory = false;
    target->SetInputActive(1);
    try {
        thread = std::thread([this, timing] { Run(timing); });
    } catch (const std::exception&) {
        // No thread to be had (or no memory for one): the analysis fails as one whose memory ran
        // out at its start, and the run stops with that said.
        target->SetInputActive(0);
        outOfMemory = true;
        target->NoteRtpAnalysisFailed();
        target = nullptr;
    }
}

void RtpAnalysisRunner::Run(RtpCountsTiming timing) {
    pthread_setname_np(pthread_self(), "pelzwick-rtp");
    try {
        analyzer = std::make_unique<CRtpAnalyzer>(*target, report, timing);
        FollowRtpInput(*target, *analyzer);
        analyzer->Flush();
    } catch (const std::bad_alloc&) {
        // Escaping the thread would end the process: the analysis stops here,
        // with the counts judged so far.
        outOfMemory = true;
        target->NoteRtpAnalysisFailed();
    }
}

void RtpAnalysisRunner::Finish() {
    if (!thread.joinable()) {
        return;
    }
    target->SetInputActive(0);
    thread.join();
    if (analyzer) {
        analyzer->StoreHeldCounts();
        analyzer.reset();
    }
    target = nullptr;
}

}  // namespace pelzwick
