#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "analysis/rtp_input.h"

namespace pelzwick {

// Receives each line of the loss report without its line feed.
using ReportSink = std::function<void(std::string_view line)>;

// A sink that writes each line and a line feed to standard output.
ReportSink StdoutReportSink();

bool IsSeqBehind(std::uint16_t previous, std::uint16_t current);

// Counts lost and duplicated sequence numbers in first..last (wrapping past
// 65535) and reports one loss line per lost number through `report`.
void CountSeqRange(const std::int8_t* table, std::int32_t first, std::int32_t last,
                   std::int16_t& lost, std::int16_t& duplicated, const ReportSink& report);

// When the analysis stores the counts of the seconds it has judged.
enum class RtpCountsTiming {
    // At once: a live capture shows them while it runs.
    AsJudged,
    // All of them once the input has ended, in the order they were judged:
    // onto the run's samples as they are then, so that an analysis that
    // reads while a file loads gives what one over the finished file gives
    // (a second that occurs twice, after time stamps went backwards, has its
    // counts found as in the finished run, not as far as it was loaded).
    AtInputEnd,
};

// Thread entry: runs until the input has ended and every entry is read,
// storing each second's counts as judged.
void RtpAnalysisThread(IRtpAnalysisTarget& target, const ReportSink& report);
// Reads the target's entries into the analyzer until the input has ended
// and every entry is read, waiting for more while it is active.
void FollowRtpInput(IRtpAnalysisTarget& target, CRtpAnalyzer& analyzer);

// Entries a reader of the store takes in one locked batch: few enough that
// a batch holds the document's lock only briefly.
inline constexpr std::size_t kRtpReadBatch = 1024;

// The longest the analysis waits for more input once it has caught up; the
// document wakes it sooner, when a good amount of input can be read or the
// input ends.
inline constexpr std::chrono::milliseconds kRtpPollPeriod{1000};

// The sequence analysis of one run without a thread: fed the store's entries
// in order, it writes each judged second's (lost, duplicated, reordered)
// through target.StoreRtpCounts and reports losses through `report`. Only
// StoreRtpCounts and FormatSecond of the target are used.
//
// Each second S is judged with one second of tolerance: a number of S counts
// as received when it arrived in S - 1, S or S + 1. The per-number counters
// saturate at 127 (so do their sums), so a number that arrived many times
// is a duplicate, never lost.
class CRtpAnalyzer {
public:
    static constexpr std::size_t kSeqSpace = 65536;
    using Table = std::array<std::int8_t, kSeqSpace>;

    CRtpAnalyzer(IRtpAnalysisTarget& target, ReportSink report, RtpCountsTiming timing = RtpCountsTiming::AsJudged);
    ~CRtpAnalyzer();
    CRtpAnalyzer(const CRtpAnalyzer&) = delete;
    CRtpAnalyzer& operator=(const CRtpAnalyzer&) = delete;

    void Feed(const RtpEntry& entry);
    // Judges the seconds still open; call once after the last entry.
    void Flush();
    // AtInputEnd: stores the counts held so far, in the order judged; call
    // once the input has ended (after Flush, or after a failure, to keep
    // what was judged).
    void StoreHeldCounts();

private:
    struct Tables;
    using Triple = std::array<std::int16_t, 3>;

    void ChangeSecond(std::int32_t second);
    // Back to the state before the first entry.
    void Restart();
    // Judges first..last over the sum of the given tables (earlier may be null).
    Triple Judge(std::int32_t first, std::int32_t last, std::int16_t reorders, const Table* earlier,
                 const Table& previous, const Table& current);
    void Store(std::int64_t second, const Triple& counts);

    struct HeldCounts {
        std::int32_t second;
        Triple counts;
    };

    IRtpAnalysisTarget& target;
    ReportSink report;
    bool holdCounts = false;
    std::vector<HeldCounts> held;
    std::unique_ptr<Tables> tables;  // four 64 KiB tables, allocated once per run
    Table* currentTable = nullptr;
    Table* previousTable = nullptr;
    Table* earlierTable = nullptr;
    Table* sumTable = nullptr;
    std::int32_t currentSecond = 0;
    std::int32_t currentFirst = -1;
    std::int32_t currentLast = -1;
    // The last number received, for the reorder test. It differs from
    // currentLast only after a late packet, which does not move the range end.
    std::int32_t lastReceived = -1;
    std::int32_t previousFirst = -1;
    std::int32_t previousLast = -1;
    std::int16_t currentReorders = 0;
    std::int16_t previousReorders = 0;
    bool atFirstBoundary = true;
};

// Owns the analysis thread of one run and follows the worker protocol:
// Start sets the input-active flag to 1 and starts the thread, Finish sets
// it to 0, joins and stores held counts. The destructor finishes a running
// analysis.
//
// Memory that runs out in the thread stops the analysis there: the counts
// judged until then are kept, the target is told (NoteRtpAnalysisFailed)
// and RanOutOfMemory says so once Finish has returned.
class RtpAnalysisRunner {
public:
    RtpAnalysisRunner() = default;
    ~RtpAnalysisRunner();
    RtpAnalysisRunner(const RtpAnalysisRunner&) = delete;
    RtpAnalysisRunner& operator=(const RtpAnalysisRunner&) = delete;

    // The target must outlive the analysis (until Finish returns). A running
    // analysis is finished first.
    void Start(IRtpAnalysisTarget& target, ReportSink report = StdoutReportSink(),
               RtpCountsTiming timing = RtpCountsTiming::AsJudged);
    void Finish();
    bool IsRunning() const { return thread.joinable(); }
    // The last analysis ran out of memory (valid after Finish).
    bool RanOutOfMemory() const { return outOfMemory; }

private:
    void Run(RtpCountsTiming timing);

    IRtpAnalysisTarget* target = nullptr;
    ReportSink report;
    std::unique_ptr<CRtpAnalyzer> analyzer;  // made and used by the thread, read after the join
    bool outOfMemory = false;                // written by the thread, read after the join
    std::thread thread;
};

}  // namespace pelzwick
