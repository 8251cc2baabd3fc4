#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace pelzwick {

// What the RTP analysis reads of one packet-store entry.
struct RtpEntry {
    std::int32_t second = 0;
    std::int32_t seq = -1;  // -1: not a packet of the selected stream
};

// The narrow view of the document that the analysis reads and writes. The
// document implements it; each call is one short locked step.
class IRtpAnalysisTarget {
public:
    virtual ~IRtpAnalysisTarget() = default;
    virtual std::size_t GetPacketCount() = 0;
    virtual RtpEntry GetRtpEntry(std::size_t index) = 0;
    virtual bool IsInputActive() const = 0;
    // Waits up to `period` for more input or the end of input; returns early
    // when either happens. A plain sleep of the period is also correct.
    virtual void WaitForInput(std::chrono::milliseconds period) = 0;
    // Finds the sample of `second` and replaces its RTP counters in one step;
    // does nothing when no sample exists for that second.
    virtual void StoreRtpCounts(std::int32_t second, std::int16_t lost, std::int16_t duplicated,
                                std::int16_t reordered) = 0;
    // Local-time text of a second in the "%Y/%m/%d %H:%M:%S" format.
    virtual std::string FormatSecond(std::int64_t second) const = 0;
};

// Receives each line of the loss report without its line feed.
using ReportSink = std::function<void(std::string_view line)>;

// A sink that writes each line and a line feed to standard output.
ReportSink StdoutReportSink();

bool IsSeqBehind(std::uint16_t previous, std::uint16_t current);

// Counts lost and duplicated sequence numbers in first..last (wrapping past
// 65535) and reports one loss line per lost number through `report`.
void CountSeqRange(const std::int8_t* table, std::int32_t first, std::int32_t last,
                   std::int16_t& lost, std::int16_t& duplicated, const ReportSink& report);

// Thread entry: runs until the input has ended and every entry is read.
void RtpAnalysisThread(IRtpAnalysisTarget& target, const ReportSink& report);

}  // namespace pelzwick
