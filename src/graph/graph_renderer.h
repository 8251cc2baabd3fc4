#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "graph/canvas.h"
#include "graph/display_text.h"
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

// What one redraw reads from the document: the window of samples copied
// under the document's lock, so that every pass sees the same samples and the
// capture workers are not held up while text is rendered.
struct GraphSnapshot {
    std::size_t sampleCount = 0;  // of the whole sequence
    std::int32_t windowStart = 0;
    SampleRecords window;  // samples windowStart ... windowStart + n - 1, newest first
    // The followed stream's jitter of each window sample, parallel to
    // `window`: set where the sample has an RTP block and the stream a packet.
    std::vector<std::optional<RtpJitterSecond>> jitter;
    std::int32_t yAxisAuto = 1;
    std::int64_t yAxisMax = 1;
    std::int64_t yAxisMin = 0;
    std::int32_t markedSample = 0;
    std::int32_t checkChecksum = 0;
    std::uint8_t rtpSelector = 0;
    // A stream is selected but no packet of it has been found in the run.
    bool rtpStreamAbsent = false;
    std::array<Rgb, 4> seriesPens{Rgb{255, 0, 0}, Rgb{0, 255, 0}, Rgb{255, 0, 255}, Rgb{0, 255, 255}};
};

// Copies the window under the document's lock; the display settings are read
// without it (they are written on the UI thread only).
GraphSnapshot TakeGraphSnapshot(const CPelzwickDoc& doc);

// Draws the whole client area (width x height) for `mode` from a snapshot:
// background, plot field, then the scale, curve and axis passes of the mode.
// Returns the automatic scale maximum the scale pass computed (1.0 for modes
// without passes).
double DrawGraph(Canvas& canvas, const GraphSnapshot& snapshot, std::int32_t mode, std::int32_t width,
                 std::int32_t height);

// Draws the whole client area (width x height) for `mode` from the samples
// the document holds at this moment (TakeGraphSnapshot, then DrawGraph).
void RedrawGraph(Canvas& canvas, CPelzwickDoc& doc, std::int32_t mode, std::int32_t width,
                 std::int32_t height);

}  // namespace pelzwick
