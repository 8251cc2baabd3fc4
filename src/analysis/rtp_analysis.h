#pragma once

#include <array>
#include <chrono>
#include <concepts>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "analysis/rtp_input.h"

namespace pelzwick {

// Receives each line of the loss report without its line feed.
using ReportLineSink = std::function<void(std::string_view line)>;

// One judged second of the loss report: the second, its local-time text
// ("%Y/%m/%d %H:%M:%S") and the numbers lost in it, in visiting order.
struct RtpJudgedSecond {
    std::int64_t second = 0;
    std::string_view time;
    std::span<const std::uint16_t> lost;
};

// Where the loss report goes: the judged seconds themselves, or the report's
// text lines (for each judged second a time line "時刻：" naming it, then a
// line "Loss!! RTPシーケンス番号：0x%04x" for each number lost in it).
class ReportSink {
public:
    ReportSink() = default;
    template <typename Seconds>
        requires std::invocable<Seconds&, const RtpJudgedSecond&>
    ReportSink(Seconds seconds) : take(std::move(seconds)) {}
    template <typename Lines>
        requires(std::invocable<Lines&, std::string_view> && !std::invocable<Lines&, const RtpJudgedSecond&>)
    ReportSink(Lines lines) : take(AsLines(ReportLineSink(std::move(lines)))) {}

    explicit operator bool() const { return static_cast<bool>(take); }
    void operator()(const RtpJudgedSecond& judged) const { take(judged); }

private:
    static std::function<void(const RtpJudgedSecond&)> AsLines(ReportLineSink lines);
    std::function<void(const RtpJudgedSecond&)> take;
};

// A sink that writes each line and a line feed to standard output.
ReportSink StdoutReportSink();

bool IsSeqBehind(std::uint16_t previous, std::uint16_t current);

// Counts lost and duplicated sequence numbers in first..last (wrapping past
// 65535) and reports one loss line per lost number through `report`.
void CountSeqRange(const std::int8_t* table, std::int32_t first, std::int32_t last,
                   std::int16_t& lost, std::int16_t& duplicated, const ReportLineSink& report);

// What the sequence analysis decided about the stream's packets, told as it
// decides it: at a packet's arrival, or when the second whose numbers the
// packet touched is judged (with its second of tolerance, so once the second
// after it has ended). `entry` counts the entries fed to the analyzer, from
// 0. Each count of the judged seconds is told through exactly one call:
// the lost numbers through LostBefore, each duplicated number through one
// Repeated(.., true), each reorder through Arrived(.., Reordered), each
// restart through Arrived(.., Restart) and each silence through Silence.
class IRtpPacketVerdicts {
public:
    enum class Arrival : std::uint8_t {
        Counted,    // counted as it is
        Reordered,  // behind the packet received before it
        Stray,      // too far from the highest number: left out of the counts
        Restart,    // follows the stray packet before it: the sequence restarts with it
        NewSsrc,    // the first packet of a newly followed SSRC after another one
    };

    virtual ~IRtpPacketVerdicts() = default;
    // A packet of the stream, counted in (or, stray, left out of) `second`.
    virtual void Arrived(std::size_t entry, std::int64_t second, Arrival arrival) = 0;
    // `numbers` of the numbers the packet skipped ahead over were lost.
    virtual void LostBefore(std::size_t entry, std::uint32_t numbers) = 0;
    // The packet's number had arrived before (within the judged seconds):
    // `first` for the first repeat, which the duplicated count counts;
    // further copies are not counted again.
    virtual void Repeated(std::size_t entry, bool first) = 0;
    // The seconds first .. last inside the stream's life had no packet of it.
    virtual void Silence(std::int64_t first, std::int64_t last) = 0;
};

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
// through target.StoreRtpCounts, the seconds of a silence through
// target.StoreRtpSilence and the restarts through target.StoreRtpRestarts,
// and reports each judged second (a time line, then its loss lines) through
// `report`. Only those and FormatSecond of the target are used.
//
// The stream's numbers are followed as RFC 3550 A.1 follows them: the
// highest number received so far moves forward by at most kMaxDropout; a
// packet further ahead, or more than kMaxMisorder behind it, is left out of
// the counts, unless the packet after it follows it directly: then the
// sender has restarted its sequence, which is counted as a restart and
// judged from there on as a stream that starts (nothing between the two
// sequences is lost).
//
// Each second's range runs from the number after the highest one received
// before the second to the highest one received in it, so every number
// belongs to exactly one second, also across a silence of the stream: the
// numbers a silence swallowed are lost in the second in which the stream
// resumes. A second is judged with one second of tolerance: a number of S
// counts as received when it arrived in S - 1, S or S + 1. The per-number
// counters saturate at 127 (so do their sums), so a number that arrived many
// times is a duplicate, never lost. A packet that arrives behind the one
// received before it is reordered, in the second it arrives in.
//
// The seconds between the stream's first and last packet without a packet
// of it are a silence: they are stored as (-1, -1, -1) once the stream has
// resumed; the seconds before the first packet and after the last one are
// not judged.
class CRtpAnalyzer {
public:
    static constexpr std::size_t kSeqSpace = 65536;
    using Table = std::array<std::int8_t, kSeqSpace>;
    // RFC 3550 A.1's MAX_DROPOUT and MAX_MISORDER.
    static constexpr std::int32_t kMaxDropout = 3000;
    static constexpr std::int32_t kMaxMisorder = 100;
    // Seconds of silence one run marks at most (a month): a file whose clock
    // jumps back and forth cannot make the analysis mark years of them.
    static constexpr std::int64_t kMaxSilenceMarks = 31 * 86'400;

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

    // Tells `verdicts` (which must outlive the analyzer) what is decided
    // about each packet from the next entry on; nullptr: nobody.
    void SetPacketVerdicts(IRtpPacketVerdicts* verdicts);
    // The first second not judged yet (its packets' verdicts may follow);
    // none before the first entry and after Flush.
    std::optional<std::int64_t> GetFirstOpenSecond() const;

    // Restarts of the sequence so far.
    std::uint64_t GetRestarts() const { return restarts; }
    // Packets left out of the counts so far: too far from the highest number
    // and not followed by their successor.
    std::uint64_t GetStrayPackets() const { return strays; }

private:
    struct Tables;
    using Triple = std::array<std::int16_t, 3>;

    // The numbers a second covers and its reorders; last -1: none (a
    // second with packets of the stream, but none ahead of the numbers
    // before, still has its reorders and duplicates).
    struct Range {
        std::int32_t first = -1;
        std::int32_t last = -1;
        std::int16_t reorders = 0;
        bool packets = false;
    };

    // Where a number lies from the highest one received.
    enum class Step { Start, Ahead, Same, Behind, Jump };
    Step Classify(std::int32_t seq) const;
    // Returns whether the packet is reordered.
    bool Count(std::int32_t seq, Step step, std::size_t entry);
    void ChangeSecond(std::int64_t second);
    // Judges what the ended sequence left open and starts a new one; the
    // current second's counts are joined to those of the new sequence.
    void EndSequence();
    // A range that starts after the highest number so far.
    Range NextRange() const;
    // Judges a range over the sum of the given tables (earlier may be null)
    // and stores the result for `second`.
    // `own` is the table of the range's second (previous or current).
    void JudgeAndStore(std::int64_t second, const Range& range, const Table* earlier, const Table& previous,
                       const Table& current, const Table& own);
    Triple Judge(const Range& range, const Table* earlier, const Table& previous, const Table& current,
                 const Table& own, std::vector<std::uint16_t>& lostNumbers);
    // Tells the verdicts of a judged range: its lost numbers to the packets
    // that skipped them, its duplicated numbers to their first repeats.
    void TellJudged(const Range& range, const Table* earlier, const Table& previous, const Table& current,
                    const Table& own, const std::vector<std::uint16_t>& lostNumbers, bool repeated);
    void ClearTable(Table* table);
    void Store(std::int64_t second, Triple counts, const std::vector<std::uint16_t>& lostNumbers);
    void AddSilence(std::int64_t first, std::int64_t last);
    void StoreSilence(std::int64_t before);
    void Report(std::int64_t second, const std::vector<std::uint16_t>& lostNumbers);
    // Hands the counts of first .. last (one second, or a silence) on, or
    // holds them.
    void Put(std::int64_t first, std::int64_t last, const Triple& counts);

    struct HeldCounts {
        std::int64_t second;
        std::int64_t lastSecond;  // above second: a silence from second to lastSecond
        Triple counts;
    };
    // A second whose counts are joined with those of the sequence after a
    // restart.
    struct Carried {
        bool held = false;
        std::int64_t second = 0;
        Triple counts{};
        std::vector<std::uint16_t> lost;
    };

    // What the packets of one table's second did, kept for the verdicts:
    // each step ahead past numbers (the numbers it skipped) and each counted number.
    struct Skip {
        std::size_t entry;
        std::int32_t first;  // the first number skipped
        std::int32_t last;   // the last one
    };
    struct Arrived {
        std::size_t entry;
        std::uint16_t seq;
    };
    struct SecondPackets {
        std::vector<Skip> skips;
        std::vector<Arrived> arrived;
    };

    IRtpAnalysisTarget& target;
    ReportSink report;
    IRtpPacketVerdicts* verdicts = nullptr;
    std::array<SecondPackets, 4> packets;  // by table, as Tables::IndexOf
    std::size_t entries = 0;  // entries fed
    bool flushed = false;
    bool holdCounts = false;
    std::vector<HeldCounts> held;
    std::unique_ptr<Tables> tables;  // four 64 KiB tables, allocated once per run
    Table* currentTable = nullptr;
    Table* previousTable = nullptr;
    Table* earlierTable = nullptr;
    Table* sumTable = nullptr;
    std::vector<std::uint16_t> lostNumbers;  // of the judgement being stored
    Carried carried;
    std::int64_t currentSecond = 0;  // 0: no entry read yet
    Range current;
    Range previous;
    bool previousOpen = false;  // the previous second waits for its judgement
    std::int32_t highest = -1;  // the highest number of the sequence received; -1: none yet
    std::int32_t lastReceived = -1;
    std::int32_t badSeq = -1;   // the number that would confirm a restart
    bool streamSeen = false;    // a number of the stream has been counted
    std::int64_t firstStreamSecond = 0;  // the second it was first counted in
    std::int64_t silenceFirst = 0;
    std::int64_t silenceLast = -1;  // below silenceFirst: no silence waiting
    std::int64_t silenceBudget = kMaxSilenceMarks;
    std::uint64_t restarts = 0;
    std::uint64_t strays = 0;
};

// Owns the analysis thread of one run and follows the worker protocol:
// Start sets the input-active flag to 1 and starts the thread, Finish sets
// it to 0, joins and stores held counts. The destructor finishes a running
// analysis.
//
// Memory that runs out in the thread stops the analysis there: the counts
// judged until then are kept, the target is told (NoteRtpAnalysisFailed)
// and RanOutOfMemory says so once Finish has returned. A thread that cannot
// be started is memory that ran out before the first packet.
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
