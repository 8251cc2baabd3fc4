#pragma once

#include <cstddef>
#include <cstdint>

namespace pelzwick {

// The Y-axis setting of one graph mode: the automatic scale, or a manual
// range with maximum > minimum >= 0 (decimals allowed, for the jitter
// graph's milliseconds).
struct YAxisSetting {
    std::int32_t autoScale = 1;  // 1: automatic; any other value: the manual range
    double maximum = 1.0;
    double minimum = 0.0;
    friend bool operator==(const YAxisSetting&, const YAxisSetting&) = default;
};

// Zoom 0 fits the whole run into the plot; any other value is the number of
// seconds one pixel column covers.
inline constexpr std::int64_t kZoomFit = 0;
// The largest zoom in seconds per column: beyond a year per column a run
// of any length fits.
inline constexpr std::int64_t kMaxSecondsPerColumn = 366LL * 24 * 3600;

// How a view's samples spread over the plot's columns: column c holds the
// samples at offsets First(c) .. First(c + 1) - 1 from the window start.
// With whole seconds per column `samples` is a multiple of `columns`; the
// whole run fitted into the plot spreads evenly instead, so that it reaches
// from edge to edge.
struct ColumnMap {
    std::size_t samples = 601;
    std::size_t columns = 601;

    std::size_t First(std::size_t c) const {
        return columns == 0 ? 0 : static_cast<std::size_t>(static_cast<std::uint64_t>(c) * samples / columns);
    }
    // The column that holds offset `offset`.
    std::size_t ColumnOf(std::size_t offset) const {
        if (samples == 0) {
            return 0;
        }
        return static_cast<std::size_t>(((static_cast<std::uint64_t>(offset) + 1) * columns + samples - 1) / samples) -
               1;
    }
};

// What the user chose to look at: which seconds, how many per pixel column,
// the marked second and the value range. Kept by the graph view's side,
// read by every redraw; the document holds only what the run produced.
//
// Positions count samples the way the document's sequence does: index 0 is
// the newest second, `windowStart` the sample at the plot's right edge.
class CGraphViewState {
public:
    std::int64_t GetWindowStart() const { return windowStart; }
    // Leaves the view at the right end (0) or at that sample; a live run
    // then holds it on the same seconds (see Follow).
    void SetWindowStart(std::int64_t value) { windowStart = value < 0 ? 0 : value; }
    // The same, for a run that has `samples` samples now: the view then
    // holds on that second as the run grows.
    void SetWindowStart(std::int64_t value, std::size_t samples) {
        SetWindowStart(value);
        followedCount = samples;
    }
    std::int32_t GetMarkedSample() const { return markedSample; }
    // 0: no mark; otherwise the sample at index (number of samples - value).
    void SetMarkedSample(std::int32_t value) { markedSample = value; }
    const YAxisSetting& GetYAxis() const { return yAxis; }
    void SetYAxis(const YAxisSetting& value) { yAxis = value; }

    // kZoomFit or seconds per column (clamped to 1 .. kMaxSecondsPerColumn).
    std::int64_t GetZoom() const { return zoom; }
    void SetZoom(std::int64_t value);
    // The seconds one column covers for a run of `samples` in a plot of
    // `columns` columns: the zoom, or for fit the fewest that hold the run.
    std::int64_t SecondsPerColumn(std::size_t samples, std::size_t columns) const;
    // Samples one view shows at that zoom.
    static std::size_t ViewSamples(std::int64_t secondsPerColumn, std::size_t columns);
    // How the view spreads its samples over `columns` for a run of `samples`:
    // whole seconds per column, or the whole run fitted edge to edge.
    ColumnMap GetColumnMap(std::size_t samples, std::size_t columns) const;

    // One step finer (In) or coarser (Out) on the 1-2-5 ladder of seconds
    // per column, keeping the sample at column `anchorColumn` (0 = right
    // edge) where it is. From fit the ladder starts at fit's resolution.
    void ZoomIn(std::size_t samples, std::size_t columns, std::size_t anchorColumn = 0);
    void ZoomOut(std::size_t samples, std::size_t columns, std::size_t anchorColumn = 0);
    // The whole run in the plot: zoom fit, right edge at the newest second.
    void Fit();
    // Moves the view by `columns` pixel columns: positive towards older
    // seconds (a drag to the right), negative towards newer ones. Stays
    // within the run: the right edge between the newest and the oldest
    // second.
    void Pan(std::int64_t columnsMoved, std::size_t samples, std::size_t plotColumns);

    // A redraw calls this with the run's sample count before reading the
    // window. At the right end (windowStart 0) the view follows new seconds;
    // moved away from it, it stays on the same seconds while the run grows.
    // A shorter run (a new run began) starts at the right end.
    void Follow(std::size_t samples);
    // A new run: the right end, no mark; the zoom and ranges stay.
    void ResetRun();

    // The sample index under column `column` of the plot (0 = right edge)
    // and the number of samples that column covers (none past the run).
    struct ColumnSamples {
        std::size_t first = 0;
        std::size_t count = 0;
    };
    ColumnSamples SamplesAtColumn(std::size_t column, std::size_t samples, std::size_t columns) const;

private:
    std::int64_t windowStart = 0;
    std::int32_t markedSample = 0;
    YAxisSetting yAxis;
    std::int64_t zoom = 1;
    std::size_t followedCount = 0;  // the run's sample count at the last Follow
};

}  // namespace pelzwick
