#include "graph/graph_renderer.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "graph/canvas.h"
#include "graph/graph_geometry.h"

namespace pelzwick {
namespace {

// The hint's distance from the plot field's edges.
constexpr std::int32_t kHintInset = 10;
// Free pixels between the widest tick label beside the unit block and the block.
constexpr std::int32_t kUnitBlockGap = 4;

// State shared by the passes of one redraw.
struct Frame {
    const GraphSnapshot& snapshot;
    SampleWindow window;
    double autoScaleMax = 1.0;

    ValueRange Range() const {
        return GetValueRange(snapshot.yAxisAuto, autoScaleMax, snapshot.yAxisMax, snapshot.yAxisMin);
    }
    const CTrafficRecord& Sample(std::size_t k) const { return snapshot.window[k]; }
};

std::string FormatInt(std::int64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "%lld", static_cast<long long>(value));
    return text;
}

// Black shadow at the offset, white face on top; each drawn twice, one pixel
// apart, to thicken the strokes.
void DrawShadowedLabel(Canvas& canvas, std::int32_t x, std::int32_t y, std::int32_t dx, std::int32_t dy,
                       std::string_view text) {
    canvas.TextOut(x + dx, y + dy, text, kTextShadowColour);
    canvas.TextOut(x + dx + 1, y + dy, text, kTextShadowColour);
    canvas.TextOut(x, y, text, kTextFaceColour);
    canvas.TextOut(x + 1, y, text, kTextFaceColour);
}

// The length of the UTF-8 sequence that starts with `lead` (1 for a stray
// continuation byte, so a broken text still advances).
std::size_t CodePointLength(unsigned char lead) {
    if (lead >= 0xF0) {
        return 4;
    }
    if (lead >= 0xE0) {
        return 3;
    }
    if (lead >= 0xC0) {
        return 2;
    }
    return 1;
}

// Where a hint line may end: after a blank or after the ideographic comma
// and full stop.
bool EndsABreak(std::string_view codePoint) {
    return codePoint == " " || codePoint == "、" || codePoint == "。";
}

// Splits `text` into lines no wider than `width` in the selected font:
// at the last break opportunity that fits, else between two characters.
// Blanks at a line's end are dropped.
std::vector<std::string_view> WrapText(Canvas& canvas, std::string_view text, std::int32_t width) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        std::size_t end = 0;           // the longest prefix that fits
        std::size_t breakEnd = 0;      // the longest prefix that fits and ends at a break
        for (std::size_t next = 0; next < text.size();) {
            const std::size_t length = std::min(CodePointLength(static_cast<unsigned char>(text[next])),
                                                text.size() - next);
            const std::size_t candidate = next + length;
            if (end > 0 && canvas.GetTextExtent(text.substr(0, candidate)).width > width) {
                break;
            }
            end = candidate;
            if (EndsABreak(text.substr(next, length))) {
                breakEnd = candidate;
            }
            next = candidate;
        }
        const std::size_t cut = end == text.size() || breakEnd == 0 ? end : breakEnd;
        std::string_view line = text.substr(0, cut);
        while (!line.empty() && line.back() == ' ') {
            line.remove_suffix(1);
        }
        lines.push_back(line);
        text.remove_prefix(cut);
        while (!text.empty() && text.front() == ' ') {
            text.remove_prefix(1);
        }
    }
    return lines;
}

// The red hint inside the plot field, wrapped to the field's width so that
// it never reaches the scale labels beside it.
void DrawHint(Canvas& canvas, std::string_view text) {
    canvas.SelectFont(CanvasFont::kHint);
    const std::int32_t width = kPlotRight - kPlotLeft - 2 * kHintInset;
    std::int32_t y = kPlotTop + kHintInset;
    for (const std::string_view line : WrapText(canvas, text, width)) {
        canvas.TextOut(kPlotLeft + kHintInset, y, line, kHintColour);
        y += canvas.GetTextExtent(line).height;
    }
    canvas.SelectFont(CanvasFont::kLabel);
}

SeriesValue ValueAt(const Frame& frame, const SampleSeries& series, std::size_t k) {
    const auto& jitter = frame.snapshot.jitter;
    const RtpJitterSecond* ofSecond = k < jitter.size() && jitter[k] ? &*jitter[k] : nullptr;
    return series.Value(SecondValues{frame.Sample(k), ofSecond});
}

// A series' value in the window's sample k, -1 where the second has none.
double PlottedValue(const Frame& frame, const SampleSeries& series, std::size_t k) {
    const SeriesValue value = ValueAt(frame, series, k);
    if (!value.present) {
        return -1.0;
    }
    return series.format == ValueFormat::Milliseconds ? value.ms : static_cast<double>(value.whole);
}

// A curve of values that may be missing (negative): a second without a
// value is a grey column from just below the frame's top down to the bottom
// edge, and its point, below every bottom value, lies on the bottom edge.
template <typename ValueAt>
void DrawGappedCurve(Canvas& canvas, const Frame& frame, const ValueRange& range, ValueAt valueAt) {
    for (std::size_t k = 0; k < frame.window.count; ++k) {
        const double value = valueAt(k);
        const std::int32_t x = SampleX(k);
        if (value < 0) {
            canvas.FillRect(x, kPlotTop + 2, x + kPixelsPerSample, kPlotBottom, kNoDataColour);
        }
        const std::int32_t y = MapValueToY(value, range);
        if (k == 0) {
            canvas.MoveTo(x, y);
        } else {
            canvas.LineTo(x, y);
        }
    }
}

void DrawMarker(Canvas& canvas, const Frame& frame) {
    const auto x = GetMarkerX(frame.snapshot.sampleCount, frame.snapshot.markedSample, frame.window);
    if (!x) {
        return;
    }
    canvas.SelectPen(kMarkerPen);
    canvas.MoveTo(*x, kPlotBottom);
    canvas.LineTo(*x, kPlotTop);
}

// Time grid and labels, the unit block and the value ticks; shared by the
// three graphs, which differ only in the unit text.
void DrawAxes(Canvas& canvas, const Frame& frame, std::string_view unit) {
    canvas.SelectPen(kGridPen);

    for (std::int32_t j = 0; j <= 6; ++j) {
        const std::size_t offset = static_cast<std::size_t>(100 * j);
        const std::int32_t x = kPlotRight - 100 * j * kPixelsPerSample;
        if (j > 0) {
            canvas.MoveTo(x, kPlotBottom);
            canvas.LineTo(x, kPlotTop);
        }
        // The window holds every sample below the sequence's end up to 600
        // seconds back, so "s below the number of samples" is "offset inside
        // the window".
        if (offset < frame.window.count) {
            const std::string label = FormatTime(frame.Sample(offset).GetTime(), kClockFormat);
            DrawShadowedLabel(canvas, x, kPlotBottom + 6, 2, 2, label);
        }
    }

    const ValueRange range = frame.Range();
    const std::int32_t exponent = GetValueExponent(range.Span());

    const std::vector<ValueTick> ticks = GetValueTicks(range, exponent);

    // The unit block stands right of the tick labels that share its rows:
    // at its usual place when they are narrow, further right when a label
    // (its shadow and thickening included) would reach into it.
    const TextExtent x10 = canvas.GetTextExtent("x10");
    const std::string exponentText = FormatInt(exponent);
    const std::int32_t blockTop = kPlotTop + x10.height / 2 + 2;
    const std::int32_t blockBottom = kPlotTop + 2 * x10.height + 2 + canvas.GetTextExtent(unit).height + 2;
    std::int32_t blockLeft = kPlotRight + 18;
    for (const ValueTick& tick : ticks) {
        const std::string label = FormatInt(tick.label);
        const TextExtent extent = canvas.GetTextExtent(label);
        const std::int32_t top = tick.y - 1;
        const std::int32_t bottom = top + extent.height + 1;
        if (bottom > blockTop && top < blockBottom) {
            blockLeft = std::max(blockLeft, kPlotRight + 4 + extent.width + 3 + kUnitBlockGap);
        }
    }
    DrawShadowedLabel(canvas, blockLeft, kPlotTop + x10.height + 2, 2, 2, "x10");
    DrawShadowedLabel(canvas, blockLeft + x10.width, blockTop, 2, 2, exponentText);
    DrawShadowedLabel(canvas, blockLeft + 8, kPlotTop + 2 * x10.height + 2, 2, 2, unit);

    for (const ValueTick& tick : ticks) {
        canvas.MoveTo(kPlotLeft, tick.y);
        canvas.LineTo(kPlotRight, tick.y);
        DrawShadowedLabel(canvas, kPlotRight + 4, tick.y - 1, 2, 1, FormatInt(tick.label));
    }
}

// The largest value of a series in the window: whole numbers as they are,
// milliseconds rounded up to whole ones, as the scale rule takes whole numbers.
std::int64_t LargestInWindow(const Frame& frame, const SampleSeries& series) {
    std::int64_t largest = 0;
    for (std::size_t k = 0; k < frame.window.count; ++k) {
        const SeriesValue value = ValueAt(frame, series, k);
        if (!value.present) {
            continue;
        }
        largest = std::max(largest, series.format == ValueFormat::Whole
                                        ? value.whole
                                        : static_cast<std::int64_t>(std::ceil(std::min(value.ms, 1e15))));
    }
    return largest;
}

const std::string* HintOf(const Frame& frame, ModeHint hint) {
    const GraphTexts& texts = CurrentGraphTexts();
    const GraphSnapshot& snapshot = frame.snapshot;
    switch (hint) {
    case ModeHint::Checksum:
        return snapshot.checkChecksum == 0 ? &texts.checksumHint : nullptr;
    case ModeHint::Rtp:
        if (snapshot.rtpSelector == 0) {
            return &texts.rtpHint;
        }
        return snapshot.rtpStreamAbsent ? &texts.rtpStreamAbsentHint : nullptr;
    case ModeHint::Jitter:
        return snapshot.rtpSelector == 0 ? &texts.jitterHint : nullptr;
    case ModeHint::None:
        break;
    }
    return nullptr;
}

// One mode as the tables describe it: the scale over its curves, the curves
// in table order, the marks, the marker, the axes and the hint.
void DrawMode(Canvas& canvas, Frame& frame, const GraphModeInfo& mode) {
    const std::vector<const SampleSeries*> series = SeriesOfMode(mode.id);
    std::int64_t largest = 0;
    for (const SampleSeries* s : series) {
        if (s->drawing == SeriesDrawing::Curve) {
            largest = std::max(largest, LargestInWindow(frame, *s));
        }
    }
    frame.autoScaleMax = GetAutoScaleMax(largest);

    const ValueRange range = frame.Range();
    for (const SampleSeries* s : series) {
        if (s->drawing == SeriesDrawing::Curve) {
            canvas.SelectPen(CanvasPen{s->Colour(frame.snapshot.seriesPens), 1, PenStyle::kSolid});
            DrawGappedCurve(canvas, frame, range, [&frame, s](std::size_t k) { return PlottedValue(frame, *s, k); });
        }
    }
    // Over the curves, 3 pixels wide so that one second shows.
    for (const SampleSeries* s : series) {
        if (s->drawing != SeriesDrawing::Mark) {
            continue;
        }
        for (std::size_t k = 0; k < frame.window.count; ++k) {
            const SeriesValue value = s->WindowValue(SecondValues{frame.Sample(k)});
            if (value.present && value.whole > 0) {
                const std::int32_t x = SampleX(k);
                canvas.FillRect(x - 1, kPlotBottom - kDropMarkHeight + 2, x + 2, kPlotBottom + 2,
                                s->Colour(frame.snapshot.seriesPens));
            }
        }
    }
    DrawMarker(canvas, frame);

    DrawAxes(canvas, frame, mode.unit);
    if (const std::string* hint = HintOf(frame, mode.hint)) {
        DrawHint(canvas, *hint);
    }
}

void FillJitter(GraphSnapshot& snapshot, const CRtpStreamRegister& streams) {
    if (snapshot.rtpSelector == 0 || snapshot.window.empty()) {
        return;
    }
    std::int64_t oldest = snapshot.window.front().GetTime();
    std::int64_t newest = oldest;
    for (const CTrafficRecord& sample : snapshot.window) {
        oldest = std::min(oldest, sample.GetTime());
        newest = std::max(newest, sample.GetTime());
    }
    const auto clamp = [](std::int64_t second) {
        return static_cast<std::int32_t>(std::clamp<std::int64_t>(second, INT32_MIN, INT32_MAX));
    };
    const auto seconds = streams.GetFollowedJitter(clamp(oldest), clamp(newest));
    snapshot.jitter.resize(snapshot.window.size());
    for (std::size_t k = 0; k < snapshot.window.size(); ++k) {
        const CTrafficRecord& sample = snapshot.window[k];
        if (!sample.GetRtpCounts()) {
            continue;
        }
        if (const auto found = seconds.find(clamp(sample.GetTime())); found != seconds.end()) {
            snapshot.jitter[k] = found->second;
        }
    }
}

GraphTexts& GraphTextTable() {
    static GraphTexts texts;
    return texts;
}

}  // namespace

void SetGraphTexts(GraphTexts texts) { GraphTextTable() = std::move(texts); }

const GraphTexts& CurrentGraphTexts() { return GraphTextTable(); }

GraphSnapshot TakeGraphSnapshot(const CPelzwickDoc& doc) {
    GraphSnapshot snapshot;
    snapshot.windowStart = doc.GetWindowStart();
    snapshot.yAxisAuto = doc.GetYAxisAuto();
    snapshot.yAxisMax = doc.GetYAxisMax();
    snapshot.yAxisMin = doc.GetYAxisMin();
    snapshot.markedSample = doc.GetMarkedSample();
    snapshot.checkChecksum = doc.GetCheckChecksum();
    snapshot.rtpSelector = doc.GetRtpSelector();
    snapshot.rtpStreamAbsent = snapshot.rtpSelector != 0 && doc.GetRunNotes().followedSsrcs.empty();
    snapshot.seriesPens = doc.GetSeriesPens();

    doc.VisitSamples([&snapshot](const SampleSequence& samples) {
        snapshot.sampleCount = samples.size();
        // A window past the run (its start kept from a longer run, or typed on
        // the command line) is empty and draws an empty graph; an iterator past
        // the end is never formed.
        const SampleWindow window = GetSampleWindow(samples.size(), snapshot.windowStart);
        if (window.count > 0) {
            const auto first = samples.begin() + static_cast<std::ptrdiff_t>(window.start);
            snapshot.window.assign(first, first + static_cast<std::ptrdiff_t>(window.count));
        }
    });
    FillJitter(snapshot, doc.GetRtpStreams());
    return snapshot;
}

double DrawGraph(Canvas& canvas, const GraphSnapshot& snapshot, std::int32_t mode, std::int32_t width,
                 std::int32_t height) {
    canvas.SelectPen(kFramePen);
    canvas.SelectFont(CanvasFont::kLabel);
    canvas.FillRect(0, 0, width, height, kBackgroundColour);
    canvas.SelectBrush(kFieldColour);
    canvas.Rectangle(0, 0, kFieldRight, kFieldBottom);

    // The snapshot's window is what the passes draw; a snapshot built by hand
    // with fewer samples than its windowStart implies is cut to what it holds.
    Frame frame{snapshot, GetSampleWindow(snapshot.sampleCount, snapshot.windowStart)};
    if (frame.window.count > snapshot.window.size()) {
        frame.window.count = snapshot.window.size();
    }

    if (IsGraphMode(mode)) {
        DrawMode(canvas, frame, GraphModes()[static_cast<std::size_t>(mode)]);
    }
    return frame.autoScaleMax;
}

void RedrawGraph(Canvas& canvas, CPelzwickDoc& doc, std::int32_t mode, std::int32_t width,
                 std::int32_t height) {
    DrawGraph(canvas, TakeGraphSnapshot(doc), mode, width, height);
}

}  // namespace pelzwick
