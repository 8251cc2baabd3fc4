#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace pelzwick {

// The plot rectangle never changes; the picture does not adapt to the window.
inline constexpr std::int32_t kPlotLeft = 0;
inline constexpr std::int32_t kPlotTop = 0;
inline constexpr std::int32_t kPlotRight = 600;
inline constexpr std::int32_t kPlotBottom = 400;
inline constexpr std::int32_t kPlotHeight = kPlotBottom - kPlotTop;
inline constexpr std::uint32_t kWindowSamples = 601;
// Pixels per second on the x axis (plot width / 600, integer division).
inline constexpr std::int32_t kPixelsPerSample = (kPlotRight - kPlotLeft) / 600;
// The white field is slightly larger than the plot rectangle.
inline constexpr std::int32_t kFieldRight = 605;
inline constexpr std::int32_t kFieldBottom = 404;

// Samples start .. start + count - 1 of a newest-first sequence; the sample at
// `start` is drawn at the right edge.
struct SampleWindow {
    std::size_t start = 0;
    std::size_t count = 0;
};

// `windowStart` is taken as unsigned, as the window maxima take it, so a
// negative value lies beyond every sequence and gives an empty window.
SampleWindow GetSampleWindow(std::size_t sampleCount, std::int32_t windowStart);

// x of the k-th sample of the window (k = 0 at the right edge).
constexpr std::int32_t SampleX(std::size_t k) {
    return kPlotRight - static_cast<std::int32_t>(k) * kPixelsPerSample;
}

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
ValueRange GetValueRange(std::int32_t yAxisAuto, double autoScaleMax, std::int64_t yAxisMax,
                         std::int64_t yAxisMin);

// Values above the range go to the top edge, below it to the bottom edge.
std::int32_t MapValueToY(double value, const ValueRange& range);

// Decimal exponent of the tick step for a span of at least 1.
std::int32_t GetValueExponent(double span);

struct ValueTick {
    std::int64_t label = 0;  // the tick is at label x 10^exponent
    std::int32_t y = 0;
    friend bool operator==(const ValueTick&, const ValueTick&) = default;
};

// Ticks at the multiples of 10^exponent from the first one above the bottom
// value up to the top value.
std::vector<ValueTick> GetValueTicks(const ValueRange& range, std::int32_t exponent);

// x of the marker line, or none when nothing is marked or the marked sample
// lies outside the window. markedSample counts from the oldest sample
// (sampleCount - index), 0 meaning no mark.
std::optional<std::int32_t> GetMarkerX(std::size_t sampleCount, std::int32_t markedSample,
                                       const SampleWindow& window);

}  // namespace pelzwick
