#pragma once

// The forms pelzwick-report writes times, the loss report and the summary
// in: --time-format, --report-format and --summary-format.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "analysis/rtp_analysis.h"

namespace pelzwick::report {

// local: YYYY/MM/DD HH:MM:SS in local time (the desktop program's form);
// utc: the same in UTC; iso: ISO 8601 in local time with its offset.
enum class TimeStyle { Local, Utc, Iso };
std::optional<TimeStyle> ParseTimeStyle(const std::string& text);

// A second, and a packet time with its microseconds, in the style.
std::string FormatSecondAs(std::int64_t second, TimeStyle style);
std::string FormatStampAs(std::int64_t second, std::int32_t microseconds, TimeStyle style);

// The RTP loss report on standard output: text keeps the report's own lines
// ("時刻：" and "Loss!! RTPシーケンス番号：" in local time, whatever the time
// style); csv writes "time,lost_seq" rows as the report goes (a judged second
// with an empty lost_seq, then one row per lost number); json writes one
// object {"seconds":[{"time":...,"lost":["0x...",...]},...]} when Finish is
// called, or with `jsonLines` (a live capture) one {"time":...,"lost":[...]}
// line per second as it is judged.
enum class ReportFormat { Text, Csv, Json };
std::optional<ReportFormat> ParseReportFormat(const std::string& text);

class CLossReportWriter {
public:
    CLossReportWriter(ReportFormat format, TimeStyle style, bool jsonLines = false);
    // The sink the RTP analysis writes to; valid while this writer lives.
    ReportSink Sink();
    // Writes what the format keeps until the end (json); once, after the run.
    void Finish();

private:
    struct State;
    std::shared_ptr<State> state;
};

// `text` as a JSON string, quotes included.
std::string JsonString(const std::string& text);

// Totals of a run for --summary-format json, beyond the text line's.
struct CaptureCounts {
    std::uint64_t frames = 0;
    std::int64_t kernelDrops = -1;     // -1: not known
    std::int64_t interfaceDrops = -1;  // -1: not known
    std::uint64_t programDrops = 0;
};

}  // namespace pelzwick::report
