/*
 * Describes the graph modes and the per-second series in two constant tables and answers lookups
 * over them. Each series row holds a pointer to a small reader function, which takes one second's
 * values and returns a SeriesValue that is either present or absent. Callers pick rows by mode,
 * name or position, read them through Value or WindowValue, and turn the result into text with
 * FormatSeriesValue. RunFills and IsModeFilled judge from a run's options whether a row can hold
 * data. Nothing here changes at run time, so calls need no order, and the spans and row pointers
 * handed out stay valid.
 */
#include "store/sample_series.h"

#include <cstdio>
#include <limits>

#include "store/rtp_stream_table.h"

namespace pelzwick {

namespace {


// Rows must stand in the order of the GraphMode values, because a mode's number doubles as its
// index: kModeJitter is 3 and so is the fourth row. The order also shows in the text GraphModeKeys
// builds.
constexpr GraphModeInfo kModes[] = {
    {kModeTraffic, "traffic", PELZWICK_TEXT("pelzwick::CMainFrame", "Total Traffic"), PELZWICK_TEXT("pelzwick::CMainFrame", "Total Traffic"), PELZWICK_TEXT("pelzwick::CLineListView", "Total Traffic"),
     "bps", ModeHint::None},
    {kModeChecksum, "checksum", PELZWICK_TEXT("pelzwick::CMainFrame", "チェックサムエラー"), PELZWICK_TEXT("pelzwick::CMainFrame", "CheckSum"),
     PELZWICK_TEXT("pelzwick::CLineListView", "チェックサム エラー数"), "[ # ]", ModeHint::Checksum},
    {kModeRtp, "rtp", PELZWICK_TEXT("pelzwick::CMainFrame", "RTPパケットロス"), PELZWICK_TEXT("pelzwick::CMainFrame", "RTP PacketLoss"), PELZWICK_TEXT("pelzwick::CLineListView", "RTP パケットロス"),
     "[ # ]", ModeHint::Rtp},
    {kModeJitter, "jitter", PELZWICK_TEXT("pelzwick::CMainFrame", "RTPジッター"), PELZWICK_TEXT("pelzwick::CMainFrame", "RTP Jitter"), PELZWICK_TEXT("pelzwick::CLineListView", "RTP ジッター [ms]"),
     "[ms]", ModeHint::Jitter},
};

// The unnamed part argument is needed so that the function fits the SampleSeries::value pointer; a
// series with one column has no use for it.
SeriesValue Bits(const SecondValues& s, std::size_t) { return SeriesValue::Whole(s.sample.GetBits()); }

// The table row fixes the layer at compile time: 0 is IP, 1 ICMP, 2 UDP and 3 TCP. The value is
// present for every second, so whether the run checked checksums must be asked of RunFills.
template <std::size_t Layer>
SeriesValue ChecksumErrorsOf(const SecondValues& s, std::size_t) {
    return SeriesValue::Whole(s.sample.GetChecksumErrors()[Layer]);
}

// Kind 0 counts lost packets, 1 duplicated and 2 reordered ones, as the three rtp rows use it.
template <std::size_t Kind>
SeriesValue RtpCountOf(const SecondValues& s, std::size_t) {
    const auto& counts = s.sample.GetRtpCounts();
    // Missing counts give an absent value, not 0, so an unjudged second stays distinct from one
    // without loss. A silent second holds -1 in each count, which passes through as a present -1.
    return counts ? SeriesValue::Whole((*counts)[Kind]) : SeriesValue{};
}

// 1 for a second of silence of the stream (judged without a packet of it).
SeriesValue RtpSilence(const SecondValues& s, std::size_t) {
    const auto& counts = s.sample.GetRtpCounts();
    // All three counts must be -1 to mean silence; {0, 0, 0} is a judged second with packets and
    // gives 0.
    return counts ? SeriesValue::Whole(*counts == RtpCounts{-1, -1, -1} ? 1 : 0) : SeriesValue{};
}

// The stream register keeps the jitter of every second with a packet of the
// stream; it shows for the seconds the RTP analysis has judged.
SeriesValue Jitter(const SecondValues& s, std::size_t) {
    if (!s.sample.GetRtpCounts() || s.jitter == nullptr) {
        return {};
    }
    return SeriesValue::Ms(s.jitter->jitterMs);
}

// None for a second that holds only the stream's first packet.
SeriesValue MaxDelta(const SecondValues& s, std::size_t) {
    // The null test must come before the read of maxDeltaMs. A negative gap means there was none
    // to measure, while a gap of exactly 0 is still a present value.
    if (!s.sample.GetRtpCounts() || s.jitter == nullptr || s.jitter->maxDeltaMs < 0) {
        return {};
    }
    return SeriesValue::Ms(s.jitter->maxDeltaMs);
}

SeriesValue PeakRate(const SecondValues& s, std::size_t) { return SeriesValue::Whole(s.sample.GetPeakRate()); }

// Kernel, interface and the program's own drops; counted by live captures only.
SeriesValue Drops(const SecondValues& s, std::size_t part) {
    const CTrafficRecord& r = s.sample;
    // The first counter decides for all three parts, so they are present or absent together;
    // WindowValue relies on this when it tests just the first part.
    if (r.GetDrops() < 0) {
        return {};
    }
    switch (part) {
    case 0:
        return SeriesValue::Whole(r.GetDrops());
    case 1:
        return SeriesValue::Whole(r.GetInterfaceDrops());
    default:
        // A negative program count becomes 0 so that it can't lower the sum of the parts: drops of
        // 5, 2 and -1 add up to 7, not 6.
        return SeriesValue::Whole(std::max(r.GetProgramDrops(), 0));
    }
}

// Fills the colour field of rows whose pen is 0 to 3. SampleSeries::Colour takes the document's
// pen for those, so this value is not read; a row with pen -1 needs a real colour.
constexpr Rgb kNoColour{};

// Builds a counter metric. The divisor converts the summed series into the metric's unit, so 8000
// bits with divisor 8 export as 1000 bytes. Label name and value belong together: give both or
// neither.
constexpr SeriesMetric Total(const char* name, const char* help, std::int64_t divisor = 1, const char* labelName = nullptr,
                   const char* labelValue = nullptr) {
    return {MetricKind::Total, name, help, divisor, labelName, labelValue};
}

// The four checksum rows export under one metric name and differ by their layer label, so they
// share one help text.
constexpr const char* kChecksumHelp = "Frames with a wrong checksum of this layer";

// Row order matters in three ways: it is the samples table's column order, the index FindSeries
// returns, and the drawing and legend order within a mode. Fields are filled by position, so a new
// field in SampleSeries has to be matched in each row.
constexpr SampleSeries kSeries[] = {
    {"bits", "bit/s", FrameRule::WireBits, MergeRule::MaxAndMean, SeriesCondition::Always, ValueFormat::Whole,
     {"bits"}, kModeTraffic, SeriesDrawing::Curve, PELZWICK_TEXT("pelzwick::CLineListView", "Total Traffic"), 0, kNoColour, PELZWICK_TEXT("pelzwick::CaptureDataModel", "ビットレート[bps]"), false,
     {Total("pelzwick_bytes_total", "Wire bytes of the frames counted in the samples", 8),
      SeriesMetric{MetricKind::LastSecond, "pelzwick_bytes_per_second", "Wire bytes of the last complete second", 8}},
     Bits},
    {"ip_errors", "frames", FrameRule::ChecksumError, MergeRule::Sum, SeriesCondition::ChecksumCheck,
     ValueFormat::Whole, {"ip_errors"}, kModeChecksum, SeriesDrawing::Curve, PELZWICK_TEXT("pelzwick::CLineListView", "IPヘッダ"), 0, kNoColour,
     PELZWICK_TEXT("pelzwick::CaptureDataModel", "checksum エラー(IP)"), false,
     {Total("pelzwick_checksum_errors_total", kChecksumHelp, 1, "layer", "ip")}, ChecksumErrorsOf<0>},
    {"icmp_errors", "frames", FrameRule::ChecksumError, MergeRule::Sum, SeriesCondition::ChecksumCheck,
     ValueFormat::Whole, {"icmp_errors"}, kModeChecksum, SeriesDrawing::Curve, PELZWICK_TEXT("pelzwick::CLineListView", "ICMP"), 1, kNoColour,
     PELZWICK_TEXT("pelzwick::CaptureDataModel", "checksum エラー(ICMP)"), false,
     {Total("pelzwick_checksum_errors_total", kChecksumHelp, 1, "layer", "icmp")}, ChecksumErrorsOf<1>},
    {"udp_errors", "frames", FrameRule::ChecksumError, MergeRule::Sum, SeriesCondition::ChecksumCheck,
     ValueFormat::Whole, {"udp_errors"}, kModeChecksum, SeriesDrawing::Curve, PELZWICK_TEXT("pelzwick::CLineListView", "UDP"), 2, kNoColour,
     PELZWICK_TEXT("pelzwick::CaptureDataModel", "checksum エラー(UDP)"), false,
     {Total("pelzwick_checksum_errors_total", kChecksumHelp, 1, "layer", "udp")}, ChecksumErrorsOf<2>},
    {"tcp_errors", "frames", FrameRule::ChecksumError, MergeRule::Sum, SeriesCondition::ChecksumCheck,
     ValueFormat::Whole, {"tcp_errors"}, kModeChecksum, SeriesDrawing::Curve, PELZWICK_TEXT("pelzwick::CLineListView", "TCP"), 3, kNoColour,
     PELZWICK_TEXT("pelzwick::CaptureDataModel", "checksum エラー(TCP)"), false,
     {Total("pelzwick_checksum_errors_total", kChecksumHelp, 1, "layer", "tcp")}, ChecksumErrorsOf<3>},
    {"rtp_lost", "packets", FrameRule::RtpAnalysis, MergeRule::Sum, SeriesCondition::RtpStream, ValueFormat::Whole,
     {"rtp_lost"}, kModeRtp, SeriesDrawing::Curve, PELZWICK_TEXT("pelzwick::CLineListView", "パケットロス数"), 0, kNoColour, PELZWICK_TEXT("pelzwick::CaptureDataModel", "RTP パケットロス"), true,
     {Total("pelzwick_rtp_lost_total", "Lost packets of the followed RTP stream")}, RtpCountOf<0>},
    {"rtp_duplicated", "packets", FrameRule::RtpAnalysis, MergeRule::Sum, SeriesCondition::RtpStream,
     ValueFormat::Whole, {"rtp_duplicated"}, kModeRtp, SeriesDrawing::Curve, PELZWICK_TEXT("pelzwick::CLineListView", "重複パケット数"), 1, kNoColour,
     PELZWICK_TEXT("pelzwick::CaptureDataModel", "RTP パケット重複"), true,
     {Total("pelzwick_rtp_duplicated_total", "Duplicated packets of the followed RTP stream")}, RtpCountOf<1>},
    {"rtp_reordered", "packets", FrameRule::RtpAnalysis, MergeRule::Sum, SeriesCondition::RtpStream,
     ValueFormat::Whole, {"rtp_reordered"}, kModeRtp, SeriesDrawing::Curve, PELZWICK_TEXT("pelzwick::CLineListView", "パケット入替わり数"), 2, kNoColour,
     PELZWICK_TEXT("pelzwick::CaptureDataModel", "RTP パケット入替"), true,
     {Total("pelzwick_rtp_reordered_total", "Reordered packets of the followed RTP stream")}, RtpCountOf<2>},
    // In the samples as rtp_lost = -1; no column or metric of its own.
    {"rtp_silence", "seconds", FrameRule::RtpAnalysis, MergeRule::Sum, SeriesCondition::RtpStream,
     ValueFormat::Whole, {}, kModeRtp, SeriesDrawing::Mark, PELZWICK_TEXT("pelzwick::CLineListView", "無音の秒"), -1,
     kSilenceMarkColour, nullptr, false, {}, RtpSilence},
    {"rtp_jitter", "ms", FrameRule::StreamJitter, MergeRule::Max, SeriesCondition::RtpStream,
     ValueFormat::Milliseconds, {"rtp_jitter_ms"}, kModeJitter, SeriesDrawing::Curve, PELZWICK_TEXT("pelzwick::CLineListView", "ジッター"), -1, kJitterSeriesColours[0],
     PELZWICK_TEXT("pelzwick::CaptureDataModel", "RTP ジッター[ms]"), true,
     {SeriesMetric{MetricKind::Newest, "pelzwick_rtp_jitter_seconds",
                   "Interarrival jitter (RFC 3550) of the followed RTP stream after its newest second with a packet",
                   1000}},
     Jitter},
    {"rtp_max_delta", "ms", FrameRule::StreamJitter, MergeRule::Max, SeriesCondition::RtpStream,
     ValueFormat::Milliseconds, {"rtp_max_delta_ms"}, kModeJitter, SeriesDrawing::Curve, PELZWICK_TEXT("pelzwick::CLineListView", "最大間隔"), -1, kJitterSeriesColours[1],
     PELZWICK_TEXT("pelzwick::CaptureDataModel", "RTP 最大間隔[ms]"), true,
     {SeriesMetric{MetricKind::Newest, "pelzwick_rtp_max_delta_seconds",
                   "Largest gap between two packets of the followed RTP stream in that second", 1000}},
     MaxDelta},
    // The capture's own statistics count these; the metrics take them from
    // there, not from the samples.
    {"drops", "frames", FrameRule::CaptureDrops, MergeRule::Sum, SeriesCondition::LiveRun, ValueFormat::Whole,
     {"drops", "if_drops", "program_drops"}, kModeTraffic, SeriesDrawing::Mark,
     PELZWICK_TEXT("pelzwick::CLineListView", "ドロップした秒"), -1, kDropMarkColour,
     PELZWICK_TEXT("pelzwick::CaptureDataModel", "ドロップ数"), false, {},
     Drops},
    // Bursts that a second's mean hides: the rate of its fullest slot,
    // drawn lighter over the traffic curve.
    {"peak", "bit/s", FrameRule::SlotPeak, MergeRule::Max, SeriesCondition::Always, ValueFormat::Whole,
     {"peak_bps"}, kModeTraffic, SeriesDrawing::Curve, PELZWICK_TEXT("pelzwick::CLineListView", "ピークレート"), -1,
     Rgb{255, 170, 170}, PELZWICK_TEXT("pelzwick::CaptureDataModel", "ピークレート[bps]"), false,
     {SeriesMetric{MetricKind::LastSecond, "pelzwick_peak_bytes_per_second",
                   "Wire bytes per second in the fullest slot of the last complete second", 8}},
     PeakRate},
};


}  // namespace

std::span<const GraphModeInfo> GraphModes() { return kModes; }

// The comparison covers the whole key and is case-sensitive, so neither "rt" nor "RTP" finds the
// rtp mode.
std::optional<GraphMode> FindGraphMode(std::string_view key) {
    for (const GraphModeInfo& mode : kModes) {
        if (key == mode.key) {
            return mode.id;
        }
    }
    return std::nullopt;
}

std::string GraphModeKeys(const char* lastSeparator) {
    std::string keys;
    const std::size_t n = std::size(kModes);
    for (std::size_t i = 0; i < n; ++i) {
        if (i > 0) {
            // The last separator replaces the comma and must bring its own blanks. With four modes
            // and " or ", the second and third keys follow ", " and the fourth follows " or ".
            keys += i + 1 == n ? lastSeparator : ", ";
        }
        keys += kModes[i].key;
    }
    return keys;
}

// Accepts 0 to 3 with the present table; kModeNone (-1) and 4 fail.
bool IsGraphMode(std::int32_t mode) { return mode >= 0 && static_cast<std::size_t>(mode) < std::size(kModes); }

std::size_t SampleSeries::PartCount() const {
    std::size_t n = 0;
    // Counting stops at the first null, so column names must be packed to the front. {"bits"}
    // gives 1 and an empty list gives 0. The bound is tested first because drops fills all three
    // places.
    while (n < csvColumns.size() && csvColumns[n] != nullptr) {
        ++n;
    }
    return n;
}

SeriesValue SampleSeries::WindowValue(const SecondValues& second) const {
    // Part 0 is read even when the series has no columns, so rtp_silence still yields its value
    // here.
    SeriesValue sum = Value(second, 0);
    // An absent first part ends the loop at once and is returned as it is.
    for (std::size_t part = 1; sum.present && part < PartCount(); ++part) {
        const SeriesValue more = Value(second, part);
        sum.whole = AddBits(sum.whole, more.whole);
        // Both number fields are added without asking for the format; the one the series doesn't
        // use stays 0.
        sum.ms += more.ms;
    }
    return sum;
}

std::span<const SampleSeries> SampleSeriesTable() { return kSeries; }

std::vector<const SampleSeries*> SeriesOfMode(std::int32_t mode) {
    std::vector<const SampleSeries*> series;
    // Without this return, kModeNone would match rows that carry it to say that no graph draws
    // them. Other unknown numbers simply match nothing.
    if (mode == kModeNone) {
        return series;
    }
    for (const SampleSeries& s : kSeries) {
        if (s.mode == mode) {
            series.push_back(&s);
        }
    }
    return series;
}

std::size_t FindSeries(std::string_view name) {
    for (std::size_t i = 0; i < std::size(kSeries); ++i) {
        if (name == kSeries[i].name) {
            return i;
        }
    }
    // SIZE_MAX is no valid index, so callers must test for it before they index the table.
    return SIZE_MAX;
}

bool RunFills(SeriesCondition condition, const CCaptureOption& options) {
    switch (condition) {
    case SeriesCondition::ChecksumCheck:
        // Just the value 1 counts as on, whereas any rtpSelector other than 0 does.
        return options.checkChecksum == 1;
    case SeriesCondition::RtpStream:
        return options.rtpSelector != 0;
    case SeriesCondition::LiveRun:
        return options.liveRun;
    // The switch has no default, so a compiler that warns about unhandled enumerators can point
    // here when a condition is added.
    case SeriesCondition::Always:
        break;
    }
    return true;
}

bool IsModeFilled(GraphMode mode, const CCaptureOption& options) {
    // One filled series is enough. Traffic is filled for every run because bits has the condition
    // Always, even when a file load leaves drops without values.
    for (const SampleSeries* series : SeriesOfMode(mode)) {
        if (RunFills(series->condition, options)) {
            return true;
        }
    }
    return false;
}

std::string FormatSeriesValue(const SampleSeries& series, const SeriesValue& value) {
    // Absent must become empty text, not "0", or a second without a value would read as a measured
    // zero.
    if (!value.present) {
        return {};
    }
    // The format says which field holds the number; the other one is 0 in values made by Whole or
    // Ms.
    if (series.format == ValueFormat::Milliseconds) {
        return FormatMilliseconds(value.ms);
    }
    return std::to_string(value.whole);
}

}  // namespace pelzwick
