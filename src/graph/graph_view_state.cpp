/*
 * Turns zoom, panning and run growth into the range of samples a plot shows, with index 0 as the
 * newest sample. Column resolution and the column map are derived on demand from the zoom, the run
 * length and the plot width, so callers must pass the same sizes to related calls. Zooming and
 * panning write the shared window start, and following a growing run shifts it using the sample
 * count remembered from the previous call.
 */
#include "graph/graph_view_state.h"

#include <algorithm>

namespace pelzwick {
namespace {

// The smallest step of 1, 2, 5, 10, 20, 50, ... above `value`.
std::int64_t LadderAbove(std::int64_t value) {
    // The strict comparison makes a value already on the ladder move on: 5 gives 10, and 7 also
    // gives 10.
    for (std::int64_t decade = 1; decade <= kMaxSecondsPerColumn; decade *= 10) {
        for (const std::int64_t m : {1, 2, 5}) {
            if (m * decade > value) {
                return std::min(m * decade, kMaxSecondsPerColumn);
            }
        }
    }
    return kMaxSecondsPerColumn;
}

// The largest ladder step below `value` (1 at least).
std::int64_t LadderBelow(std::int64_t value) {
    std::int64_t best = 1;
    // Steps are visited in ascending order, so the last one that fits wins: 7 gives 5, and 1 stays
    // at 1.
    for (std::int64_t decade = 1; decade <= kMaxSecondsPerColumn; decade *= 10) {
        for (const std::int64_t m : {1, 2, 5}) {
            if (m * decade < value) {
                best = m * decade;
            }
        }
    }
    return best;
}

}  // namespace

void CGraphViewState::SetZoom(std::int64_t value) {
    zoom = value == kZoomFit ? kZoomFit : std::clamp<std::int64_t>(value, 1, kMaxSecondsPerColumn);
}

std::int64_t CGraphViewState::SecondsPerColumn(std::size_t samples, std::size_t columns) const {
    if (zoom != kZoomFit) {
        return zoom;
    }
    if (columns == 0 || samples <= columns) {
        return 1;
    }
    // Rounds up so the whole run fits: 1000 samples over 601 columns need 2 seconds each.
    const auto perColumn = static_cast<std::int64_t>((samples + columns - 1) / columns);
    return std::min(perColumn, kMaxSecondsPerColumn);
}

std::size_t CGraphViewState::ViewSamples(std::int64_t secondsPerColumn, std::size_t columns) {
    return static_cast<std::size_t>(secondsPerColumn) * columns;
}

ColumnMap CGraphViewState::GetColumnMap(std::size_t samples, std::size_t columns) const {
    // Fit bypasses the rounded resolution, which would leave columns empty at the old end: 1000
    // samples in 601 columns would map 1202.
    if (zoom == kZoomFit && samples > columns && columns > 0) {
        return ColumnMap{samples, columns};
    }
    return ColumnMap{ViewSamples(SecondsPerColumn(samples, columns), columns), columns};
}

void CGraphViewState::ZoomIn(std::size_t samples, std::size_t columns, std::size_t anchorColumn) {
    const std::int64_t current = SecondsPerColumn(samples, columns);
    if (current <= 1) {
        zoom = 1;
        return;
    }
    const std::int64_t next = LadderBelow(current);
    // Must be read before the zoom changes, because the column map depends on it. With 3000
    // samples fitted into 600 columns, column 300 holds sample 1500; at 2 seconds per column the
    // start becomes 900.
    const auto anchor = windowStart + static_cast<std::int64_t>(GetColumnMap(samples, columns).First(anchorColumn));
    zoom = next;
    SetWindowStart(anchor - static_cast<std::int64_t>(anchorColumn) * next);
}

void CGraphViewState::ZoomOut(std::size_t samples, std::size_t columns, std::size_t anchorColumn) {
    const std::int64_t current = SecondsPerColumn(samples, columns);
    if (zoom == kZoomFit) {
        return;
    }
    const std::int64_t next = LadderAbove(current);
    // Past the whole run the ladder ends at fit.
    if (ViewSamples(next, columns) >= samples) {
        Fit();
        return;
    }
    const auto anchor = windowStart + static_cast<std::int64_t>(GetColumnMap(samples, columns).First(anchorColumn));
    zoom = next;
    SetWindowStart(anchor - static_cast<std::int64_t>(anchorColumn) * next);
    // A move of zero columns only applies the limits, since the wider view may now reach past the
    // oldest second.
    Pan(0, samples, columns);
}

void CGraphViewState::Fit() {
    zoom = kZoomFit;
    windowStart = 0;
}

void CGraphViewState::Pan(std::int64_t columnsMoved, std::size_t samples, std::size_t plotColumns) {
    const std::int64_t perColumn = SecondsPerColumn(samples, plotColumns);
    std::int64_t start = windowStart + columnsMoved * perColumn;
    // The right edge stays within the run, and a view that can show the
    // oldest second at its left edge goes no further.
    const auto count = static_cast<std::int64_t>(samples);
    const auto shown = static_cast<std::int64_t>(ViewSamples(perColumn, plotColumns));
    // A start the X-axis dialog put further back is kept, not pulled in.
    const std::int64_t last = std::max({std::int64_t{0}, count - shown, std::min(windowStart, count - 1)});
    // The zero in the upper limit keeps the clamp range valid for an empty or short run.
    start = std::clamp<std::int64_t>(start, 0, last);
    windowStart = start;
}

void CGraphViewState::Follow(std::size_t samples) {
    if (samples < followedCount) {
        windowStart = 0;
    } else if (windowStart != 0 && followedCount != 0) {
        // New samples push older ones to higher indices: growing from 100 to 103 moves start 50 to
        // 53. Without an earlier count there is no growth to measure, so the start stays.
        windowStart += static_cast<std::int64_t>(samples - followedCount);
    }
    followedCount = samples;
}

void CGraphViewState::ResetRun() {
    windowStart = 0;
    markedSample = 0;
    followedCount = 0;
}

CGraphViewState::ColumnSamples CGraphViewState::SamplesAtColumn(std::size_t column, std::size_t samples,
                                                                std::size_t columns) const {
    const ColumnMap map = GetColumnMap(samples, columns);
    if (column >= columns) {
        return {};
    }
    const auto first = static_cast<std::uint64_t>(windowStart) + map.First(column);
    // Cuts the column at the run's end: with 12 samples, start 0 and 5 seconds per column, column
    // 2 covers samples 10 and 11.
    const auto end = std::min<std::uint64_t>(samples, static_cast<std::uint64_t>(windowStart) + map.First(column + 1));
    if (first >= end) {
        return {};
    }
    return ColumnSamples{static_cast<std::size_t>(first), static_cast<std::size_t>(end - first)};
}

}  // namespace pelzwick
