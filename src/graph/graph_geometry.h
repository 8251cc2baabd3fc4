#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "graph/graph_view_state.h"

namespace pelzwick {

// The smallest plot: 600 x 400 pixels, one second per column, 601 seconds.
// A client area of kMinimumViewWidth x kMinimumViewHeight lays it out; a
// larger one grows the plot by what it adds.
inline constexpr std::int32_t kMinimumPlotWidth = 600;
inline constexpr std::int32_t kMinimumPlotHeight = 400;
inline constexpr std::uint32_t kWindowSamples = 601;
// Room right of the plot for the value labels and the unit block, and below
// it for the time labels and the overview strip.
inline constexpr std::int32_t kRightMargin = 60;
inline constexpr std::int32_t kBottomMargin = 100;
inline constexpr std::int32_t kMinimumViewWidth = kMinimumPlotWidth + kRightMargin;
inline constexpr std::int32_t kMinimumViewHeight = kMinimumPlotHeight + kBottomMargin;
// Below the smallest view the plot keeps its 600 x 400 pixels down to this
// height (the time labels and a low overview strip under it): the graph
// window's pane never gets smaller.
inline constexpr std::int32_t kStripGapAbove = 30;
inline constexpr std::int32_t kStripGapBelow = 8;
inline constexpr std::int32_t kLowStripHeight = 28;
inline constexpr std::int32_t kSmallestPaneHeight =
    kMinimumPlotHeight + kStripGapAbove + kLowStripHeight + kStripGapBelow;
// The white field is slightly larger than the plot rectangle.
inline constexpr std::int32_t kFieldOverhangX = 5;
inline constexpr std::int32_t kFieldOverhangY = 4;

// Where everything of one picture goes, from the size of the client area.
// The plot's left and top edges are the client's; the plot fills the rest
// but for the margins. A client smaller than the smallest view still gets
// a plot (of at least kTinyPlot pixels each way) rather than nothing.
struct GraphLayout {
    std::int32_t width = kMinimumViewWidth;  // the client area
    std::int32_t height = kMinimumViewHeight;
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t right = kMinimumPlotWidth;
    std::int32_t bottom = kMinimumPlotHeight;
    // The overview strip of the whole run, below the time labels; empty
    // (stripBottom == stripTop) when the client is too short for it.
    std::int32_t stripTop = 0;
    std::int32_t stripBottom = 0;

    std::int32_t PlotHeight() const { return bottom - top; }
    std::int32_t FieldRight() const { return right + kFieldOverhangX; }
    std::int32_t FieldBottom() const { return bottom + kFieldOverhangY; }
    // Pixel columns, the left and right edges included: 601 for the
    // smallest plot.
    std::size_t Columns() const { return static_cast<std::size_t>(right - left) + 1; }
    // x of column c (0 at the right edge, time running right to left).
    std::int32_t ColumnX(std::size_t c) const { return right - static_cast<std::int32_t>(c); }
    bool HasStrip() const { return stripBottom > stripTop; }
};

inline constexpr std::int32_t kTinyPlot = 40;

GraphLayout GetGraphLayout(std::int32_t width, std::int32_t height);

// The column under client x, when x lies over the plot.
std::optional<std::size_t> GetColumnAt(const GraphLayout& layout, std::int32_t x);

// The overview strip spreads the whole run over the plot's width, the newest
// second at the right edge and the oldest at the left: x of sample `index`
// of `samples`, and the sample under x (clamped to the run).
std::int32_t GetStripX(const GraphLayout& layout, std::size_t index, std::size_t samples);
std::size_t GetStripSample(const GraphLayout& layout, std::int32_t x, std::size_t samples);

// Samples start .. start + count - 1 of a newest-first sequence; the sample at
// `start` is drawn at the right edge.
struct SampleWindow {
    std::size_t start = 0;
    std::size_t count = 0;
};

// The window of `length` samples from windowStart, cut at the oldest. A
// negative windowStart lies beyond every sequence and gives an empty window.
SampleWindow GetSampleWindow(std::size_t sampleCount, std::int64_t windowStart,
                             std::size_t length = kWindowSamples);

// Top of the automatic scale for a window maximum m: 1.0 for m <= 0,
// otherwise 10^((10 log10 m + 1) / 10), about 1.2589 m.
double GetAutoScaleMax(std::int64_t windowMax);

struct ValueRange {
    double top = 1.0;
    double bottom = 0.0;
    double Span() const { return top - bottom; }
};

// yAxisAuto 1: 0 .. autoScaleMax; any other value: yAxisMin .. yAxisMax.
// A manual range without a positive span (maximum <= minimum, which the
// Y-axis dialog never stores) falls back to the automatic scale so that the
// mapping and the exponent stay defined.
ValueRange GetValueRange(std::int32_t yAxisAuto, double autoScaleMax, double yAxisMax, double yAxisMin);

// Values above the range go to the plot's top edge, below it to the bottom
// edge. Without a layout: the smallest plot.
std::int32_t MapValueToY(double value, const ValueRange& range, const GraphLayout& layout = GraphLayout{});

struct ValueTick {
    std::int64_t label = 0;  // the tick is at label x 10^exponent
    std::int32_t y = 0;
    friend bool operator==(const ValueTick&, const ValueTick&) = default;
};

// The value ticks of a range: multiples of a step of 1, 2 or 5 x 10^e
// above the bottom value up to the top value, the finest such step that
// gives at most 8 ticks (and at least 4 wherever one does). Labels count in
// units of 10^exponent. With wholeNumbers the step is at least 1, as counts
// and bits have no fractions.
struct ValueScale {
    std::int32_t exponent = 0;
    std::vector<ValueTick> ticks;
};
ValueScale GetValueScale(const ValueRange& range, const GraphLayout& layout, bool wholeNumbers);

// Top of the automatic scale of a series of whole numbers: autoTop where it
// gives 4 to 8 whole ticks, otherwise the lowest higher top that does, a
// multiple of a step of 1, 2, 2.5 or 5 x 10^e (at least 1): a largest count
// of 1 scales to 0 .. 4 (ticks 1, 2, 3, 4), one of 15 to 0 .. 20 (5, 10, 15,
// 20) rather than 9 ticks of 2 or 3 of 5. A typed range is kept as typed.
double GetWholeNumberTop(double autoTop);

// x of the marker line, or none when nothing is marked or the marked sample
// lies outside the window. markedSample counts from the oldest sample
// (sampleCount - index), 0 meaning no mark.
std::optional<std::int32_t> GetMarkerX(std::size_t sampleCount, std::int32_t markedSample,
                                       const SampleWindow& window, const GraphLayout& layout = GraphLayout{},
                                       const ColumnMap& map = ColumnMap{});

}  // namespace pelzwick
