#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "store/capture_option.h"
#include "store/colour.h"
#include "store/display_text.h"
#include "store/rtp_stream_register.h"
#include "store/traffic_record.h"

namespace pelzwick {

// The per-second series and the graph modes that show them, each described
// once. The samples table, the capture data window's columns, the legend, the
// graphs, `--mode` and the metrics all read these two tables; a new series
// is a new row here (and its value in the sample), not a change in each of
// them.

// The graph modes, in toolbar order; the value is the mode's index in
// GraphModes(). Any other value draws only the background and field.
enum GraphMode : std::int32_t {
    kModeTraffic = 0,
    kModeChecksum = 1,
    kModeRtp = 2,
    kModeJitter = 3,
};
inline constexpr std::int32_t kModeNone = -1;

// The red hint line a mode draws when the run did not collect its series.
enum class ModeHint { None, Checksum, Rtp, Jitter };

struct GraphModeInfo {
    GraphMode id;
    const char* key;      // --mode's value
    const char* command;  // the toolbar button's and the 表示 menu's text (context pelzwick::CMainFrame)
    const char* field;    // the text of the toolbar's mode field (context pelzwick::CMainFrame)
    const char* heading;  // the legend's heading (context pelzwick::CLineListView)
    const char* unit;     // beside the value axis
    ModeHint hint;
};

std::span<const GraphModeInfo> GraphModes();
// The mode of a --mode key; nothing for an unknown key.
std::optional<GraphMode> FindGraphMode(std::string_view key);
// The modes' keys, "traffic, checksum, rtp or jitter".
std::string GraphModeKeys(const char* lastSeparator);
bool IsGraphMode(std::int32_t mode);

// The RTP Jitter graph's two series, in colours none of the four series pens has.
inline constexpr std::array<Rgb, 2> kJitterSeriesColours{Rgb{255, 140, 0}, Rgb{128, 0, 192}};
// A second in which the live capture lost frames: a short bar on the time
// axis of the traffic graph, in a colour of its own (the traffic curve is
// red, the marker blue); the legend names it.
inline constexpr Rgb kDropMarkColour{184, 134, 11};
// A second of silence inside the followed RTP stream (no packet of it between
// its first and last packet): a short amber bar on the RTP graph's time axis,
// so that an outage shows even where nothing was lost.
inline constexpr Rgb kSilenceMarkColour{255, 160, 0};

// How a graph draws a series: a curve through its seconds, or a short bar on
// the time axis under each second whose value is above 0 (not in the scale).
enum class SeriesDrawing { Curve, Mark };

// How a frame adds to a series.
enum class FrameRule {
    WireBits,       // its wire length, times 8
    ChecksumError,  // 1 when the verdict of layer `part` is wrong
    SlotPeak,       // its wire bits into the slot of the second its time stamp falls in
    RtpAnalysis,    // none: the RTP analysis judges the second after its packets
    StreamJitter,   // none: the stream register computes it from the followed stream's packets
    CaptureDrops,   // none: the live capture's statistics give it at each second
};

// How the seconds one graph column covers (the graph zoomed out) become one value.
enum class MergeRule {
    MaxAndMean,  // the mean of the seconds as the line, the largest as a lighter band above it
    Sum,         // counts: the seconds' total
    Max,         // the worst second
};

// When the run fills a series at all; the capture data window hides the
// column of a series the run does not fill.
enum class SeriesCondition { Always, ChecksumCheck, RtpStream, LiveRun };

enum class ValueFormat { Whole, Milliseconds };

// The value of one second: absent where the second has none (not judged
// yet, no packet of the stream, not counted by a file load).
struct SeriesValue {
    bool present = false;
    std::int64_t whole = 0;  // ValueFormat::Whole
    double ms = 0.0;         // ValueFormat::Milliseconds

    static SeriesValue Whole(std::int64_t value) { return {true, value, 0.0}; }
    static SeriesValue Ms(double value) { return {true, 0, value}; }
};

// What a series' value is read from: the sample and the followed stream's
// jitter of its second (null where it has none).
struct SecondValues {
    const CTrafficRecord& sample;
    const RtpJitterSecond* jitter = nullptr;
};

// How the metrics export a series.
enum class MetricKind {
    None,
    Total,       // a counter: the sum of every second, in the metric's unit
    LastSecond,  // a gauge: the last complete second
    Newest,      // a gauge of the followed stream: its newest second with a packet (the stream register's)
};
struct SeriesMetric {
    MetricKind kind = MetricKind::None;
    const char* name = nullptr;
    const char* help = nullptr;
    std::int64_t divisor = 1;  // the series' unit over the metric's (bits: 8 a byte; ms: 1000 a second)
    const char* labelName = nullptr;  // one label of its own (layer="ip"), or none
    const char* labelValue = nullptr;
};

struct SampleSeries {
    const char* name;  // for messages and tests
    const char* unit;
    FrameRule frameRule;
    MergeRule merge;
    SeriesCondition condition;
    ValueFormat format;
    // The samples table's column, or columns (null past the last).
    std::array<const char*, 3> csvColumns;
    // The graph mode that draws it (kModeNone: none), how, and its legend row.
    std::int32_t mode;
    SeriesDrawing drawing;
    const char* legendRow;  // context pelzwick::CLineListView
    // Its colour: series pen `pen` of the document (0-3), else `colour`.
    std::int32_t pen;
    Rgb colour;
    // The capture data window's column heading (context
    // pelzwick::CaptureDataModel); the column shows the sum of the parts.
    const char* heading;
    // Whether the window shows "-" for a second without a value, or a
    // negative one (else nothing).
    bool dashWhenMissing;
    std::array<SeriesMetric, 2> metrics;
    // The value of part `part` (one per CSV column).
    SeriesValue (*value)(const SecondValues& second, std::size_t part);

    std::size_t PartCount() const;
    SeriesValue Value(const SecondValues& second, std::size_t part = 0) const { return value(second, part); }
    // The sum of the parts (absent when the first is).
    SeriesValue WindowValue(const SecondValues& second) const;
    // Its colour, given the document's four series pens.
    Rgb Colour(const std::array<Rgb, 4>& pens) const {
        return pen >= 0 && static_cast<std::size_t>(pen) < pens.size() ? pens[static_cast<std::size_t>(pen)] : colour;
    }
};

// Every series, in the samples table's column order.
std::span<const SampleSeries> SampleSeriesTable();
// The series a mode draws, in drawing and legend order.
std::vector<const SampleSeries*> SeriesOfMode(std::int32_t mode);
// The series' index in the table; SIZE_MAX for an unknown name.
std::size_t FindSeries(std::string_view name);

// Whether a run of these options fills series of the condition.
bool RunFills(SeriesCondition condition, const CCaptureOption& options);
// Whether it fills a series of the mode (the mode's button is enabled then).
bool IsModeFilled(GraphMode mode, const CCaptureOption& options);

// A value as the tables write it: whole numbers as they are, milliseconds
// to three decimals; empty when absent.
std::string FormatSeriesValue(const SampleSeries& series, const SeriesValue& value);

}  // namespace pelzwick
