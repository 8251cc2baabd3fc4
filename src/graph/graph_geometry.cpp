/*
 * Pure arithmetic that turns a client size, sample counts and axis settings into pixel positions,
 * keeping no state between calls. GetGraphLayout comes first, since its result is the input of the
 * column, strip, tick and marker functions. Vertically, a value range is picked by GetValueRange,
 * then MapValueToY places curve points and GetValueScale places tick lines with the same linear
 * formula, so both agree on where a value lies. Sample indices run newest first and x falls as
 * they grow, which is why positions are subtracted from the right edge.
 */
#include "graph/graph_geometry.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace pelzwick {
namespace {

// Decides when the strip disappears: at height 98 the plot is at its 40 pixel floor and 98 - 8 -
// (40 + 30) = 20 still qualifies, while 97 leaves stripTop and stripBottom at 0.
constexpr std::int32_t kMinimumStripHeight = 20;

}  // namespace

GraphLayout GetGraphLayout(std::int32_t width, std::int32_t height) {
    GraphLayout layout;
    layout.width = width;
    layout.height = height;
    // The floor wins over the margin: a width below 100 still gives right = 40, so the plot and
    // its labels may reach past the client area.
    layout.right = std::max(kTinyPlot, width - kRightMargin);
    if (height >= kMinimumViewHeight) {
        layout.bottom = height - kBottomMargin;
    } else {
        // The plot keeps its smallest height as long as the time labels and
        // a low strip fit below it, and only then shrinks.
        const std::int32_t lowStrip = kStripGapAbove + kLowStripHeight + kStripGapBelow;
        // Height 300 gives 300 - 66 = 234, and the strip keeps its 28 pixels (264 to 292). From
        // 466 up to 499 the plot stays at 400 and the strip takes the extra height.
        layout.bottom = std::max(kTinyPlot, std::min(kMinimumPlotHeight, height - lowStrip));
    }
    // The strip where at least kMinimumStripHeight of it fits below the labels.
    if (height - kStripGapBelow - (layout.bottom + kStripGapAbove) >= kMinimumStripHeight) {
        layout.stripTop = layout.bottom + kStripGapAbove;
        layout.stripBottom = height - kStripGapBelow;
    }
    return layout;
}

// Inverse of GraphLayout::ColumnX. Both edges count as plot, so a returned column is below
// layout.Columns().
std::optional<std::size_t> GetColumnAt(const GraphLayout& layout, std::int32_t x) {
    if (x < layout.left || x > layout.right) {
        return std::nullopt;
    }
    return static_cast<std::size_t>(layout.right - x);
}

std::int32_t GetStripX(const GraphLayout& layout, std::size_t index, std::size_t samples) {
    // Besides having nothing to spread, this keeps samples - 1 from being a zero divisor or
    // wrapping around for an empty run.
    if (samples < 2) {
        return layout.right;
    }
    const auto width = static_cast<std::uint64_t>(layout.right - layout.left);
    const std::uint64_t clamped = std::min<std::uint64_t>(index, samples - 1);
    // Multiplies before dividing, in 64 bits, to keep precision: sample 600 of 1201 over 600
    // pixels gives 600 * 600 / 1200 = 300 pixels left of the right edge.
    return layout.right - static_cast<std::int32_t>(clamped * width / (samples - 1));
}

std::size_t GetStripSample(const GraphLayout& layout, std::int32_t x, std::size_t samples) {
    if (samples < 2 || layout.right <= layout.left) {
        return 0;
    }
    const auto width = static_cast<std::uint64_t>(layout.right - layout.left);
    // Clamping before the cast keeps an x right of the plot from becoming a huge unsigned offset.
    // It also bounds the result to samples - 1, as the added half width is less than one full
    // step.
    const auto offset = static_cast<std::uint64_t>(std::clamp(layout.right - x, 0, layout.right - layout.left));
    // The nearest sample to x.
    return static_cast<std::size_t>((offset * (samples - 1) + width / 2) / width);
}

SampleWindow GetSampleWindow(std::size_t sampleCount, std::int64_t windowStart, std::size_t length) {
    SampleWindow window{0, 0};
    if (windowStart < 0) {
        window.start = sampleCount;
        return window;
    }
    window.start = static_cast<std::size_t>(windowStart);
    if (window.start < sampleCount) {
        // Cannot wrap, because start is below sampleCount here. Comparing the rest with length
        // also avoids a sum of start and length that could overflow.
        const std::size_t rest = sampleCount - window.start;
        window.count = std::min(rest, length);
    }
    return window;
}

double GetAutoScaleMax(std::int64_t windowMax) {
    // The logarithm below needs a positive argument, and a top of 0 would leave the range without
    // a span.
    if (windowMax <= 0) {
        return 1.0;
    }
    return std::pow(10.0, (10.0 * std::log10(static_cast<double>(windowMax)) + 1.0) / 10.0);
}

ValueRange GetValueRange(std::int32_t yAxisAuto, double autoScaleMax, double yAxisMax, double yAxisMin) {
    if (yAxisAuto != 1 && yAxisMax > yAxisMin) {
        return ValueRange{yAxisMax, yAxisMin};
    }
    return ValueRange{autoScaleMax, 0.0};
}

// Needs a range with a positive span, since it divides by it. With 0 .. 10 on the smallest plot,
// 2.5 maps to 400 - 2.5 * 400 / 10 = 300.
std::int32_t MapValueToY(double value, const ValueRange& range, const GraphLayout& layout) {
    if (value > range.top) {
        return layout.top;
    }
    if (value < range.bottom) {
        return layout.bottom;
    }
    // Truncation toward zero; the result lies within [top, bottom].
    return static_cast<std::int32_t>(layout.bottom - (value - range.bottom) * layout.PlotHeight() / range.Span());
}

ValueScale GetValueScale(const ValueRange& range, const GraphLayout& layout, bool wholeNumbers) {
    ValueScale scale;
    const double span = range.Span();
    // The negated comparison also rejects NaN, which a plain span <= 0.0 would let through. The
    // caller then gets no ticks and exponent 0.
    if (!(span > 0.0) || !std::isfinite(span) || !std::isfinite(range.bottom)) {
        return scale;
    }
    constexpr std::array<std::int64_t, 3> kMultiples{1, 2, 5};
    constexpr std::int64_t kMostTicks = 8;
    constexpr std::int64_t kFewestTicks = 4;
    // Multiples k of the step in (bottom, top]; k stays far inside 64 bits
    // (bottom / step below 10^17).
    const auto countFor = [&](double step, std::int64_t& firstK) {
        const double below = std::floor(range.bottom / step);
        if (!(below < 1e17) || !(below > -1e17)) {
            // Reads as far too many ticks, so the search moves on to a coarser step.
            return INT64_MAX;
        }
        // The first multiple strictly above the bottom, so the bottom value itself gets no tick.
        firstK = static_cast<std::int64_t>(below) + 1;
        // The tolerance keeps a tick that falls exactly on the top: 0.3 / 0.1 comes out just below
        // 3 in floating point and would otherwise lose its third tick.
        const double topK = std::floor(range.top / step + 1e-9);
        return static_cast<std::int64_t>(topK) - firstK + 1;
    };
    const auto decade = static_cast<std::int32_t>(std::floor(std::log10(span)));
    // The finest step with at most 8 ticks. Where a range falls between two
    // steps (8 for one, 3 for the next: 0 .. 18 has 9 ticks of 2 and 3 of
    // 5), 2.5 x 10^e between them gives 4 to 8; a step of whole numbers
    // rather than 2.5 where the values have no fractions.
    std::int32_t chosenExponent = 0;
    std::int64_t chosenMultiple = 0;  // in tenths of 10^e: 10, 20, 25 or 50
    std::int64_t chosenFirst = 0;
    std::int64_t chosenCount = 0;
    bool found = false;
    std::int32_t finerExponent = 0;
    std::int64_t finerMultiple = 0;
    std::int64_t finerFirst = 0;
    std::int64_t finerCount = INT64_MAX;
    for (std::int32_t e = decade - 2; e <= decade + 1 && !found; ++e) {
        for (const std::int64_t m : kMultiples) {
            const double step = static_cast<double>(m) * std::pow(10.0, e);
            if (wholeNumbers && step < 1.0) {
                // Skipped steps are not recorded as the finer candidate either, so the fallback
                // below cannot bring back a fractional step.
                continue;
            }
            std::int64_t first = 0;
            const std::int64_t count = countFor(step, first);
            if (count <= kMostTicks) {
                chosenExponent = e;
                chosenMultiple = m * 10;
                chosenFirst = first;
                chosenCount = count;
                found = true;
                break;
            }
            finerExponent = e;
            finerMultiple = m * 10;
            finerFirst = first;
            finerCount = count;
        }
    }
    // Happens for instance with whole numbers over a span below 0.1, where even the coarsest step
    // tried is under 1.
    if (!found) {
        return scale;
    }
    if (chosenCount < kFewestTicks && chosenMultiple == 50) {
        const double step = 2.5 * std::pow(10.0, chosenExponent);
        std::int64_t first = 0;
        const std::int64_t count = countFor(step, first);
        // For 0 .. 18 the search stops at step 5 with 3 ticks. Fractional values then take 2.5
        // with 7 ticks; whole numbers may not, and fall back to step 2, where 9 ticks are accepted
        // as the one excess over kMostTicks.
        if (!(wholeNumbers && chosenExponent < 1) && count >= kFewestTicks && count <= kMostTicks) {
            chosenMultiple = 25;
            chosenFirst = first;
            chosenCount = count;
        } else if (finerCount <= kMostTicks + 1) {
            chosenExponent = finerExponent;
            chosenMultiple = finerMultiple;
            chosenFirst = finerFirst;
            chosenCount = finerCount;
        }
    }
    // Labels count in units of 10^e, or of 10^(e - 1) for the step of 2.5.
    if (chosenMultiple == 25) {
        // Keeps labels integral: step 2.5 becomes 25 units of 0.1, giving labels 25, 50, 75 with
        // exponent -1.
        --chosenExponent;
    } else {
        chosenMultiple /= 10;
    }
    scale.exponent = chosenExponent;
    const double unit = std::pow(10.0, chosenExponent);
    for (std::int64_t i = 0; i < chosenCount; ++i) {
        const std::int64_t k = chosenFirst + i;
        const double value = static_cast<double>(k * chosenMultiple) * unit;
        const auto y =
            static_cast<std::int32_t>(layout.bottom - layout.PlotHeight() * (value - range.bottom) / span);
        scale.ticks.push_back(ValueTick{k * chosenMultiple, y});
    }
    return scale;
}

double GetWholeNumberTop(double autoTop) {
    constexpr std::size_t kFewestTicks = 4;
    constexpr std::size_t kMostTicks = 8;
    if (!(autoTop > 0.0) || !std::isfinite(autoTop)) {
        return autoTop;
    }
    // The tick count does not depend on the layout, so a default one serves here.
    const std::size_t ticks = GetValueScale(ValueRange{autoTop, 0.0}, GraphLayout{}, true).ticks.size();
    if (ticks >= kFewestTicks && ticks <= kMostTicks) {
        return autoTop;
    }
    // Consecutive steps differ by at most 2.5, so one of them puts autoTop
    // within (3.2, 8] steps and its top within 4 to 8 steps.
    constexpr std::array<double, 4> kMultiples{1.0, 2.0, 2.5, 5.0};
    double best = 0.0;
    for (double unit = 1.0; unit <= autoTop; unit *= 10.0) {
        for (const double m : kMultiples) {
            if (m == 2.5 && unit < 10.0) {
                continue;  // 2.5 has a fraction
            }
            const double step = m * unit;
            // At least four steps are forced, which may lift the top well above autoTop: for 18.9,
            // step 5 gives 4 steps and 20, step 10 gives 40, and the lower top wins. The tolerance
            // stops an exact multiple from being rounded up a step.
            const double steps = std::max(static_cast<double>(kFewestTicks), std::ceil(autoTop / step - 1e-9));
            if (steps <= static_cast<double>(kMostTicks) && (best == 0.0 || steps * step < best)) {
                best = steps * step;
            }
        }
    }
    // An autoTop below 1 never enters the loop and gets a top of 4.
    return best > 0.0 ? best : static_cast<double>(kFewestTicks);
}

std::optional<std::int32_t> GetMarkerX(std::size_t sampleCount, std::int32_t markedSample,
                                       const SampleWindow& window, const GraphLayout& layout,
                                       const ColumnMap& map) {
    // Must precede the subtraction below, which would wrap for a mark beyond the run.
    if (markedSample <= 0 || static_cast<std::size_t>(markedSample) > sampleCount) {
        return std::nullopt;
    }
    // Counting from the oldest keeps a mark on its second while newer samples shift the indices:
    // mark 400 is index 600 of 1000 samples and index 601 of 1001.
    const std::size_t index = sampleCount - static_cast<std::size_t>(markedSample);
    if (index < window.start || index >= window.start + window.count) {
        return std::nullopt;
    }
    // The map counts from the window's first sample, not from the newest of the run.
    return layout.ColumnX(map.ColumnOf(index - window.start));
}

}  // namespace pelzwick
