#include "graph/graph_geometry.h"

#include <cmath>

namespace pelzwick {

SampleWindow GetSampleWindow(std::size_t sampleCount, std::int32_t windowStart) {
    const auto start = static_cast<std::size_t>(static_cast<std::uint32_t>(windowStart));
    SampleWindow window{start, 0};
    if (start < sampleCount) {
        const std::size_t rest = sampleCount - start;
        window.count = rest < kWindowSamples ? rest : kWindowSamples;
    }
    return window;
}

double GetAutoScaleMax(std::int64_t windowMax) {
    if (windowMax <= 0) {
        return 1.0;
    }
    return std::pow(10.0, (10.0 * std::log10(static_cast<double>(windowMax)) + 1.0) / 10.0);
}

ValueRange GetValueRange(std::int32_t yAxisAuto, double autoScaleMax, std::int64_t yAxisMax,
                         std::int64_t yAxisMin) {
    if (yAxisAuto != 1 && yAxisMax > yAxisMin) {
        return ValueRange{static_cast<double>(yAxisMax), static_cast<double>(yAxisMin)};
    }
    return ValueRange{autoScaleMax, 0.0};
}

std::int32_t MapValueToY(double value, const ValueRange& range) {
    if (value > range.top) {
        return kPlotTop;
    }
    if (value < range.bottom) {
        return kPlotBottom;
    }
    // Truncation toward zero; the result lies within [top, bottom].
    return static_cast<std::int32_t>(kPlotBottom - (value - range.bottom) * kPlotHeight / range.Span());
}

std::int32_t GetValueExponent(double span) {
    if (!(span >= 1.0) || !std::isfinite(span)) {
        return 0;
    }
    auto exponent = static_cast<std::int32_t>(std::log10(span));
    // Spans from 10^e up to 10^(e + 0.5) get the finer step 10^(e - 1) so
    // that they still carry 10 to 31 ticks rather than 1 to 3.
    if (exponent > 0 && std::pow(10.0, exponent + 0.5) > span) {
        --exponent;
    }
    return exponent;
}

std::vector<ValueTick> GetValueTicks(const ValueRange& range, std::int32_t exponent) {
    std::vector<ValueTick> ticks;
    const double span = range.Span();
    if (!(span > 0.0)) {
        return ticks;
    }
    const double step = std::pow(10.0, exponent);
    // Spans and bottoms come from 64-bit bit counts (a manual range ends at
    // 10^15 at most), so the step and the bottom fit 64 bits; an automatic
    // top near 2^63 is clamped so that the conversion stays defined.
    if (!(step >= 1.0) || !(step < 9.0e18) || !(range.bottom < 9.0e18)) {
        return ticks;
    }
    const auto stepInt = static_cast<std::int64_t>(step);
    std::int64_t k = static_cast<std::int64_t>(range.bottom) / stepInt + 1;
    while (static_cast<double>(k) * step <= range.top) {
        const double value = static_cast<double>(k) * step;
        const auto y = static_cast<std::int32_t>(kPlotBottom - kPlotHeight * (value - range.bottom) / span);
        ticks.push_back(ValueTick{k, y});
        ++k;
    }
    return ticks;
}

std::optional<std::int32_t> GetMarkerX(std::size_t sampleCount, std::int32_t markedSample,
                                       const SampleWindow& window) {
    if (markedSample <= 0 || static_cast<std::size_t>(markedSample) > sampleCount) {
        return std::nullopt;
    }
    const std::size_t index = sampleCount - static_cast<std::size_t>(markedSample);
    if (index < window.start || index >= window.start + window.count) {
        return std::nullopt;
    }
    return SampleX(index - window.start);
}

}  // namespace pelzwick
