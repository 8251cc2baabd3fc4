#include "analysis/rtp_analysis.h"

#include <pthread.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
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
                   std::int16_t& duplicated, const ReportSink& report) {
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
                    const int length = std::snprintf(line, sizeof line, kLossFormat, static_cast<unsigned>(n));
                    if (length > 0) {
                        report(std::string_view(line, std::min<std::size_t>(static_cast<std::size_t>(length),
                                                                            sizeof line - 1)));
                    }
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

void CRtpAnalyzer::Feed(const RtpEntry& entry) {
    const std::int32_t second = entry.second;
    // Anything outside the 16-bit sequence space is not a packet of the stream.
    const std::int32_t seq = (entry.seq >= 0 && entry.seq <= kMaxSeq) ? entry.seq : -1;

    if (entry.streamStart && seq >= 0 && currentSecond != 0) {
        Flush();
        Restart();
    }

    if (currentFirst == -1 && seq >= 0) {
        currentFirst = seq;
    }

    if (currentSecond == 0) {
        currentSecond = second;
    } else if (currentSecond < second) {
        ChangeSecond(second);
        currentSecond = second;
        // The entry that opens a second also opens that second's range when
        // the change left it unset (after a silent gap or a second without
        // the stream); otherwise a second with a single packet L would be
        // judged over the wrapped range L+1 .. L.
        if (currentFirst == -1 && seq >= 0) {
            currentFirst = seq;
        }
    }

    if (seq >= 0) {
        std::int8_t& counter = (*currentTable)[static_cast<std::size_t>(seq)];
        if (counter == 0) {
            tables->NoteTouched(currentTable, static_cast<std::uint16_t>(seq));
        }
        if (counter < kCounterMax) {
            ++counter;
        }
        if (lastReceived != -1 &&
            IsSeqBehind(static_cast<std::uint16_t>(lastReceived), static_cast<std::uint16_t>(seq))) {
            Increment(currentReorders);
        }
        lastReceived = seq;
        // The range only ever grows forward: a late packet (a reordered or
        // duplicated number that lies behind the range's end, or behind its
        // start when the range has no end yet) must not pull the end back, or
        // the next range would start behind the stream and wrap over almost
        // the whole sequence space as false losses.
        if (currentLast == -1) {
            if (currentFirst == -1 || currentFirst == seq ||
                !IsSeqBehind(static_cast<std::uint16_t>(currentFirst), static_cast<std::uint16_t>(seq))) {
                currentLast = seq;
            }
        } else if (!IsSeqBehind(static_cast<std::uint16_t>(currentLast), static_cast<std::uint16_t>(seq))) {
            currentLast = seq;
        }
    }
}

void CRtpAnalyzer::ChangeSecond(std::int32_t second) {
    const std::int32_t ended = currentSecond;

    if (atFirstBoundary) {
        // The second second keeps the range of the first: its first packet is
        // compared with the first second's last by the reorder test.
        std::swap(previousTable, currentTable);
        tables->Clear(currentTable);
        atFirstBoundary = false;
        previousFirst = currentFirst;
        previousLast = currentLast;
        previousReorders = currentReorders;
        currentReorders = 0;
        return;
    }

    // Judge ended - 1 with the tables of ended - 2, ended - 1 and ended. The
    // time line names the second that has just ended.
    if (previousLast != -1 && report) {
        report(std::string(kTimePrefix) + target.FormatSecond(ended));
    }
    Store(static_cast<std::int64_t>(ended) - 1,
          Judge(previousFirst, previousLast, previousReorders, earlierTable, *previousTable, *currentTable));

    if (static_cast<std::int64_t>(second) == static_cast<std::int64_t>(ended) + 1) {
        Table* recycled = earlierTable;
        earlierTable = previousTable;
        previousTable = currentTable;
        currentTable = recycled;
        tables->Clear(currentTable);
        previousFirst = currentFirst;
        previousLast = currentLast;
        // The new range starts right after the last number of the ended second.
        if (currentFirst == -1) {
            currentLast = -1;
        } else if (currentLast == -1) {
            currentFirst = -1;
        } else {
            currentFirst = currentLast == kMaxSeq ? 0 : currentLast + 1;
            currentLast = -1;
        }
        lastReceived = -1;
        previousReorders = currentReorders;
        currentReorders = 0;
        return;
    }

    // At least one second without any entry follows: judge the ended second
    // without a following one and start afresh.
    Store(ended, Judge(currentFirst, currentLast, currentReorders, nullptr, *previousTable, *currentTable));
    if (static_cast<std::int64_t>(second) == static_cast<std::int64_t>(ended) + 2) {
        std::swap(earlierTable, currentTable);
    } else {
        tables->Clear(earlierTable);
    }
    tables->Clear(previousTable);
    tables->Clear(currentTable);
    currentFirst = -1;
    currentLast = -1;
    lastReceived = -1;
    previousFirst = -1;
    previousLast = -1;
    previousReorders = 0;
    currentReorders = 0;
}

void CRtpAnalyzer::Restart() {
    for (Table* table : {currentTable, previousTable, earlierTable}) {
        tables->Clear(table);
    }
    currentSecond = 0;
    currentFirst = -1;
    currentLast = -1;
    lastReceived = -1;
    previousFirst = -1;
    previousLast = -1;
    currentReorders = 0;
    previousReorders = 0;
    atFirstBoundary = true;
}

void CRtpAnalyzer::Flush() {
    if (currentSecond == 0) {
        return;
    }
    if (!atFirstBoundary) {
        Store(static_cast<std::int64_t>(currentSecond) - 1,
              Judge(previousFirst, previousLast, previousReorders, earlierTable, *previousTable, *currentTable));
    }
    Store(currentSecond, Judge(currentFirst, currentLast, currentReorders, nullptr, *previousTable, *currentTable));
}

CRtpAnalyzer::Triple CRtpAnalyzer::Judge(std::int32_t first, std::int32_t last, std::int16_t reorders,
                                         const Table* earlier, const Table& previous, const Table& current) {
    if (!NormaliseRange(first, last)) {
        return {-1, -1, -1};
    }
    // Only the judged range of the sum is read, so only that part is formed.
    Table& sum = *sumTable;
    ForEachRun(first, last, [&](std::int32_t begin, std::int32_t end) {
        for (std::int32_t n = begin; n < end; ++n) {
            const std::size_t i = static_cast<std::size_t>(n);
            int total = previous[i] + current[i];
            if (earlier != nullptr) {
                total += (*earlier)[i];
            }
            sum[i] = static_cast<std::int8_t>(std::min<int>(total, kCounterMax));
        }
    });
    Triple counts{0, 0, reorders};
    CountSeqRange(sum.data(), first, last, counts[0], counts[1], report);
    return counts;
}

void CRtpAnalyzer::Store(std::int64_t second, const Triple& counts) {
    // Seconds outside the 32-bit range cannot name a sample.
    if (second < std::numeric_limits<std::int32_t>::min() || second > std::numeric_limits<std::int32_t>::max()) {
        return;
    }
    if (holdCounts) {
        held.push_back(HeldCounts{static_cast<std::int32_t>(second), counts});
        return;
    }
    target.StoreRtpCounts(static_cast<std::int32_t>(second), counts[0], counts[1], counts[2]);
}

void CRtpAnalyzer::StoreHeldCounts() {
    for (const HeldCounts& h : held) {
        target.StoreRtpCounts(h.second, h.counts[0], h.counts[1], h.counts[2]);
    }
    held.clear();
    held.shrink_to_fit();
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
    } catch (...) {
        target->SetInputActive(0);
        target = nullptr;
        throw;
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
