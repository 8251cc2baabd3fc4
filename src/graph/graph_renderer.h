#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "graph/canvas.h"
#include "graph/display_text.h"
#include "graph/graph_geometry.h"
#include "graph/graph_view_state.h"
#include "store/document.h"
#include "store/sample_series.h"
#include "store/traffic_record.h"

namespace pelzwick {

// Drawing resources of the graph view.
inline constexpr Rgb kBackgroundColour{64, 64, 64};
inline constexpr Rgb kFieldColour{255, 255, 255};
inline constexpr CanvasPen kFramePen{Rgb{0, 0, 0}, 4, PenStyle::kSolid};
inline constexpr CanvasPen kMarkerPen{Rgb{0, 0, 255}, 1, PenStyle::kSolid};
inline constexpr CanvasPen kGridPen{Rgb{0, 0, 0}, 1, PenStyle::kDot};
inline constexpr Rgb kTextShadowColour{0, 0, 0};
inline constexpr Rgb kTextFaceColour{255, 255, 255};
inline constexpr Rgb kHintColour{255, 0, 0};
inline constexpr Rgb kNoDataColour{192, 192, 192};
inline constexpr std::int32_t kDropMarkHeight = 10;
// The overview strip: the whole run's bit rate, the visible seconds boxed.
inline constexpr Rgb kStripColour{96, 96, 96};
inline constexpr Rgb kStripCurveColour{160, 220, 160};
inline constexpr CanvasPen kStripBoxPen{Rgb{255, 255, 255}, 1, PenStyle::kSolid};

// The unit of a mode's values in words, for the Y-axis dialog: "bps",
// "packets" or "ms".
const char* GetModeUnitName(std::int32_t mode);
inline constexpr const char* kChecksumHint = PELZWICK_TEXT(
    "pelzwick::GraphTexts",
    "チェックサムエラーをチェックする場合は、[キャプチャー]-[スタート] or "
    "[ファイル]-[ファイルを開く]でチェックしてください。");
inline constexpr const char* kRtpStreamAbsentHint = PELZWICK_TEXT(
    "pelzwick::GraphTexts",
    "選択したRTPストリームのパケットは見つかりませんでした。アドレス、ポート番号とSSRCを確認してください。");
inline constexpr const char* kRtpHint = PELZWICK_TEXT(
    "pelzwick::GraphTexts",
    "RTPパケットロスをチェックする場合は、[キャプチャー]-[スタート] or "
    "[ファイル]-[ファイルを開く]でチェックしてください。");
inline constexpr const char* kJitterHint =
    PELZWICK_TEXT("pelzwick::GraphTexts", "RTPジッターを表示する場合は、RTPパケットロスチェックを実施してください。");

// The hint lines as the graphs draw them: the texts above unless the
// program has put them into its language (at start-up, before any redraw).
struct GraphTexts {
    std::string checksumHint = kChecksumHint;
    std::string rtpHint = kRtpHint;
    std::string rtpStreamAbsentHint = kRtpStreamAbsentHint;
    std::string jitterHint = kJitterHint;
};
void SetGraphTexts(GraphTexts texts);
const GraphTexts& CurrentGraphTexts();

// What one redraw reads: the window of samples copied under the document's
// lock, so that every pass sees the same samples and the capture workers are
// not held up while text is rendered, and the view's choices.
struct GraphSnapshot {
    std::size_t sampleCount = 0;  // of the whole sequence
    std::int64_t windowStart = 0;
    // Seconds per pixel column: 1 draws every second; above that a column
    // stands for that many seconds (the largest and the mean of bits, the
    // sums of counts, the largest jitter).
    std::int64_t secondsPerColumn = 1;
    // The whole run fitted edge to edge (zoom fit, a run longer than the
    // plot is wide): its length, spread evenly over the columns; 0 for
    // whole seconds per column.
    std::size_t fitSamples = 0;
    SampleRecords window;  // samples windowStart ... windowStart + n - 1, newest first
    // The followed stream's jitter of each window sample, parallel to
    // `window`: set where the sample has an RTP block and the stream a packet.
    std::vector<std::optional<RtpJitterSecond>> jitter;
    std::int32_t yAxisAuto = 1;
    double yAxisMax = 1.0;
    double yAxisMin = 0.0;
    std::int32_t markedSample = 0;
    std::int32_t checkChecksum = 0;
    std::uint8_t rtpSelector = 0;
    // A stream is selected but no packet of it has been found in the run.
    bool rtpStreamAbsent = false;
    std::array<Rgb, 4> seriesPens{Rgb{255, 0, 0}, Rgb{0, 255, 0}, Rgb{255, 0, 255}, Rgb{0, 255, 255}};
    // The whole run's largest bits in as many even parts as the strip has
    // columns (one per second for a shorter run), newest first, for the
    // overview strip; empty draws the strip without a curve.
    std::vector<std::int64_t> overview;
};

// Copies the window the view state and the layout ask for under the
// document's lock; the display settings are read without it (they are
// written on the UI thread only).
GraphSnapshot TakeGraphSnapshot(const CPelzwickDoc& doc, const CGraphViewState& view,
                                const GraphLayout& layout = GraphLayout{});

// One series over the seconds of a column, by its merge rule: `line` is
// what the curve draws (the sum, the largest, or for largest-and-mean the
// mean), `largest` the top of the band; absent when no second has a value.
struct MergedValue {
    bool present = false;
    double line = 0.0;
    double largest = 0.0;
};
struct ColumnSeries {
    const SampleSeries* series = nullptr;
    MergedValue value;
};
// What a column of the plot stands for, as the tooltip of the view shows
// it: the seconds it covers, the bit rate and the series of the mode.
struct ColumnValues {
    std::size_t firstSample = 0;  // index of its newest sample
    std::size_t sampleCount = 0;  // 0: no sample under the column
    std::int64_t newestTime = 0;
    std::int64_t oldestTime = 0;
    std::vector<ColumnSeries> series;  // bits first, then the mode's series
};
// The values of column `column` (0 = right edge) of a snapshot drawn over
// `columns` columns, for `mode`.
ColumnValues GetColumnValues(const GraphSnapshot& snapshot, std::int32_t mode, std::size_t column,
                             std::size_t columns = kWindowSamples);
// The same, read from the document for the view and the layout: only the
// seconds under that column are copied.
ColumnValues ReadColumnValues(const CPelzwickDoc& doc, const CGraphViewState& view, const GraphLayout& layout,
                              std::int32_t mode, std::size_t column);
// The light colour of the band of a series drawn in `line`.
Rgb GetPeakBandColour(Rgb line);

// Draws the whole client area (width x height) for `mode` from a snapshot:
// background, plot field, then the scale, curve and axis passes of the mode.
// Returns the automatic scale maximum the scale pass computed (1.0 for modes
// without passes).
double DrawGraph(Canvas& canvas, const GraphSnapshot& snapshot, std::int32_t mode, std::int32_t width,
                 std::int32_t height);

// Draws the whole client area (width x height) for `mode` from the samples
// the document holds at this moment (TakeGraphSnapshot, then DrawGraph).
void RedrawGraph(Canvas& canvas, const CPelzwickDoc& doc, const CGraphViewState& view, std::int32_t mode,
                 std::int32_t width, std::int32_t height);

}  // namespace pelzwick
