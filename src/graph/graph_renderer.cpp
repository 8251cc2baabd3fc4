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
    GraphLayout layout;
    SampleWindow window;
    ColumnMap map;
    std::size_t columns = 0;  // columns with at least one sample
    double autoScaleMax = 1.0;
    bool wholeNumbers = true;  // every curve of the mode counts in whole numbers

    ValueRange Range() const {
        const double autoTop = wholeNumbers ? GetWholeNumberTop(autoScaleMax) : autoScaleMax;
        return GetValueRange(snapshot.yAxisAuto, autoTop, snapshot.yAxisMax, snapshot.yAxisMin);
    }
    const CTrafficRecord& Sample(std::size_t k) const { return snapshot.window[k]; }
    // Window samples [first, end) of column c.
    std::size_t First(std::size_t c) const { return map.First(c); }
    std::size_t End(std::size_t c) const { return std::min(window.count, map.First(c + 1)); }
    // Whether a column holds more than one second.
    bool Merges() const { return map.samples > map.columns; }
    std::int32_t X(std::size_t c) const { return layout.ColumnX(c); }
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
void DrawHint(Canvas& canvas, const GraphLayout& layout, std::string_view text) {
    canvas.SelectFont(CanvasFont::kHint);
    const std::int32_t width = std::max(1, layout.right - layout.left - 2 * kHintInset);
    std::int32_t y = layout.top + kHintInset;
    for (const std::string_view line : WrapText(canvas, text, width)) {
        canvas.TextOut(layout.left + kHintInset, y, line, kHintColour);
        y += canvas.GetTextExtent(line).height;
    }
    canvas.SelectFont(CanvasFont::kLabel);
}

// A curve of values that may be missing (negative): a column without a
// value is a grey column from just below the frame's top down to the bottom
// edge, and its point, below every bottom value, lies on the bottom edge.
template <typename ValueAt>
void DrawGappedCurve(Canvas& canvas, const Frame& frame, const ValueRange& range, ValueAt valueAt) {
    for (std::size_t c = 0; c < frame.columns; ++c) {
        const double value = valueAt(c);
        const std::int32_t x = frame.X(c);
        if (value < 0) {
            canvas.FillRect(x, frame.layout.top + 2, x + 1, frame.layout.bottom, kNoDataColour);
        }
        const std::int32_t y = MapValueToY(value, range, frame.layout);
        if (c == 0) {
            canvas.MoveTo(x, y);
        } else {
            canvas.LineTo(x, y);
        }
    }
}

void DrawMarker(Canvas& canvas, const Frame& frame) {
    const auto x = GetMarkerX(frame.snapshot.sampleCount, frame.snapshot.markedSample, frame.window, frame.layout,
                              frame.map);
    if (!x) {
        return;
    }
    canvas.SelectPen(kMarkerPen);
    canvas.MoveTo(*x, frame.layout.bottom);
    canvas.LineTo(*x, frame.layout.top);
}

// Time grid and labels, the unit block and the value ticks; shared by the
// three graphs, which differ only in the unit text.
void DrawAxes(Canvas& canvas, const Frame& frame, std::string_view unit, bool wholeNumbers) {
    const GraphLayout& layout = frame.layout;
    canvas.SelectPen(kGridPen);

    // A grid line every 100 columns from the right edge; a column's time
    // label is the time of its newest second.
    for (std::int32_t j = 0; 100 * j <= layout.right - layout.left; ++j) {
        const std::size_t column = static_cast<std::size_t>(100 * j);
        const std::int32_t x = layout.right - 100 * j;
        if (j > 0) {
            canvas.MoveTo(x, layout.bottom);
            canvas.LineTo(x, layout.top);
        }
        if (column < frame.columns) {
            const std::string label = FormatTime(frame.Sample(frame.First(column)).GetTime(), kClockFormat);
            DrawShadowedLabel(canvas, x, layout.bottom + 6, 2, 2, label);
        }
    }

    const ValueRange range = frame.Range();
    const ValueScale scale = GetValueScale(range, layout, wholeNumbers);
    const std::vector<ValueTick>& ticks = scale.ticks;

    // The unit block stands right of the tick labels that share its rows:
    // at its usual place when they are narrow, further right when a label
    // (its shadow and thickening included) would reach into it.
    const TextExtent x10 = canvas.GetTextExtent("x10");
    const std::string exponentText = FormatInt(scale.exponent);
    const std::int32_t blockTop = layout.top + x10.height / 2 + 2;
    const std::int32_t blockBottom = layout.top + 2 * x10.height + 2 + canvas.GetTextExtent(unit).height + 2;
    std::int32_t blockLeft = layout.right + 18;
    for (const ValueTick& tick : ticks) {
        const std::string label = FormatInt(tick.label);
        const TextExtent extent = canvas.GetTextExtent(label);
        const std::int32_t top = tick.y - 1;
        const std::int32_t bottom = top + extent.height + 1;
        if (bottom > blockTop && top < blockBottom) {
            blockLeft = std::max(blockLeft, layout.right + 4 + extent.width + 3 + kUnitBlockGap);
        }
    }
    DrawShadowedLabel(canvas, blockLeft, layout.top + x10.height + 2, 2, 2, "x10");
    DrawShadowedLabel(canvas, blockLeft + x10.width, blockTop, 2, 2, exponentText);
    DrawShadowedLabel(canvas, blockLeft + 8, layout.top + 2 * x10.height + 2, 2, 2, unit);

    for (const ValueTick& tick : ticks) {
        canvas.MoveTo(layout.left, tick.y);
        canvas.LineTo(layout.right, tick.y);
        DrawShadowedLabel(canvas, layout.right + 4, tick.y - 1, 2, 1, FormatInt(tick.label));
    }
}

// The whole run under the graph: its largest bits per strip column, and a
// box round the seconds the plot shows.
void DrawOverview(Canvas& canvas, const Frame& frame) {
    const GraphLayout& layout = frame.layout;
    if (!layout.HasStrip()) {
        return;
    }
    canvas.FillRect(layout.left, layout.stripTop, layout.right + 1, layout.stripBottom, kStripColour);
    const auto& overview = frame.snapshot.overview;
    const std::int64_t largest =
        overview.empty() ? 0 : *std::max_element(overview.begin(), overview.end());
    const ValueRange range{static_cast<double>(std::max<std::int64_t>(largest, 1)), 0.0};
    GraphLayout strip = layout;
    strip.top = layout.stripTop + 2;
    strip.bottom = layout.stripBottom - 2;
    canvas.SelectPen(CanvasPen{kStripCurveColour, 1, PenStyle::kSolid});
    const std::size_t samples = frame.snapshot.sampleCount;
    const std::size_t parts = overview.size();
    for (std::size_t c = 0; c < parts; ++c) {
        // The part's first sample, as the snapshot divided them.
        const std::int32_t x = GetStripX(layout, (c * samples + parts - 1) / parts, samples);
        const std::int32_t y = MapValueToY(static_cast<double>(overview[c]), range, strip);
        if (c == 0) {
            canvas.MoveTo(x, y);
        } else {
            canvas.LineTo(x, y);
        }
    }
    if (frame.window.count == 0) {
        return;
    }
    const std::int32_t boxRight = GetStripX(layout, frame.window.start, samples);
    const std::int32_t boxLeft = GetStripX(layout, frame.window.start + frame.window.count - 1, samples);
    canvas.SelectPen(kStripBoxPen);
    canvas.MoveTo(boxLeft, layout.stripTop);
    canvas.LineTo(boxRight, layout.stripTop);
    canvas.LineTo(boxRight, layout.stripBottom - 1);
    canvas.LineTo(boxLeft, layout.stripBottom - 1);
    canvas.LineTo(boxLeft, layout.stripTop);
}

// How the snapshot's window spreads over `columns`.
ColumnMap MapOf(const GraphSnapshot& snapshot, std::size_t columns) {
    if (snapshot.fitSamples > 0) {
        return ColumnMap{snapshot.fitSamples, columns};
    }
    const auto perColumn = static_cast<std::size_t>(std::max<std::int64_t>(1, snapshot.secondsPerColumn));
    return ColumnMap{perColumn * columns, columns};
}

SeriesValue ValueAt(const GraphSnapshot& snapshot, const SampleSeries& series, std::size_t k) {
    const auto& jitter = snapshot.jitter;
    const RtpJitterSecond* ofSecond = k < jitter.size() && jitter[k] ? &*jitter[k] : nullptr;
    const SecondValues second{snapshot.window[k], ofSecond};
    // A mark stands for all its parts (the kernel's, the interface's and the
    // program's drops).
    return series.drawing == SeriesDrawing::Mark ? series.WindowValue(second) : series.Value(second);
}

// The seconds [first, end) of the snapshot's window as one value of the
// series, by its merge rule. A negative count (an RTP second in which the
// stream was not seen) is no count.
MergedValue MergeSeries(const GraphSnapshot& snapshot, const SampleSeries& series, std::size_t first,
                        std::size_t end) {
    MergedValue merged;
    std::size_t present = 0;
    double sum = 0.0;
    for (std::size_t k = first; k < end; ++k) {
        const SeriesValue value = ValueAt(snapshot, series, k);
        if (!value.present || (series.format == ValueFormat::Whole && value.whole < 0)) {
            continue;
        }
        const double v = series.format == ValueFormat::Milliseconds ? value.ms : static_cast<double>(value.whole);
        merged.largest = present == 0 ? v : std::max(merged.largest, v);
        sum += v;
        ++present;
    }
    if (present == 0) {
        return merged;
    }
    merged.present = true;
    switch (series.merge) {
    case MergeRule::Sum:
        merged.line = sum;
        merged.largest = sum;
        break;
    case MergeRule::MaxAndMean:
        merged.line = sum / static_cast<double>(present);
        break;
    case MergeRule::Max:
        merged.line = merged.largest;
        break;
    }
    return merged;
}

// What the scale rule takes: whole numbers, milliseconds rounded up.
std::int64_t ScaleValue(double value) {
    return static_cast<std::int64_t>(std::ceil(std::min(value, 9.0e18)));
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
// in table order, the marks, the marker, the axes and the hint. Each column
// shows its seconds merged by the series' rule; above one second per column
// a series of largest and mean draws its largest as a light band above the
// line of the mean.
void DrawMode(Canvas& canvas, Frame& frame, const GraphModeInfo& mode) {
    const std::vector<const SampleSeries*> series = SeriesOfMode(mode.id);
    std::vector<std::vector<MergedValue>> columns(series.size());
    std::int64_t largest = 0;
    bool wholeNumbers = true;
    for (std::size_t i = 0; i < series.size(); ++i) {
        columns[i].reserve(frame.columns);
        for (std::size_t c = 0; c < frame.columns; ++c) {
            columns[i].push_back(MergeSeries(frame.snapshot, *series[i], frame.First(c), frame.End(c)));
            if (series[i]->drawing == SeriesDrawing::Curve && columns[i].back().present) {
                largest = std::max(largest, ScaleValue(columns[i].back().largest));
            }
        }
        if (series[i]->drawing == SeriesDrawing::Curve && series[i]->format != ValueFormat::Whole) {
            wholeNumbers = false;
        }
    }
    frame.autoScaleMax = GetAutoScaleMax(largest);
    frame.wholeNumbers = wholeNumbers;

    const ValueRange range = frame.Range();
    const GraphLayout& layout = frame.layout;
    for (std::size_t i = 0; i < series.size(); ++i) {
        const SampleSeries& s = *series[i];
        if (s.drawing != SeriesDrawing::Curve || s.merge != MergeRule::MaxAndMean || !frame.Merges()) {
            continue;
        }
        const Rgb band = GetPeakBandColour(s.Colour(frame.snapshot.seriesPens));
        for (std::size_t c = 0; c < frame.columns; ++c) {
            const MergedValue& value = columns[i][c];
            const std::int32_t top = MapValueToY(value.largest, range, layout);
            const std::int32_t bottom = MapValueToY(value.line, range, layout);
            if (value.present && bottom > top) {
                canvas.FillRect(frame.X(c), top, frame.X(c) + 1, bottom, band);
            }
        }
    }
    for (std::size_t i = 0; i < series.size(); ++i) {
        const SampleSeries& s = *series[i];
        if (s.drawing == SeriesDrawing::Curve) {
            canvas.SelectPen(CanvasPen{s.Colour(frame.snapshot.seriesPens), 1, PenStyle::kSolid});
            const std::vector<MergedValue>& values = columns[i];
            DrawGappedCurve(canvas, frame, range,
                            [&values](std::size_t c) { return values[c].present ? values[c].line : -1.0; });
        }
    }
    // Over the curves, 3 pixels wide so that one second shows.
    for (std::size_t i = 0; i < series.size(); ++i) {
        const SampleSeries& s = *series[i];
        if (s.drawing != SeriesDrawing::Mark) {
            continue;
        }
        for (std::size_t c = 0; c < frame.columns; ++c) {
            if (columns[i][c].present && columns[i][c].largest > 0) {
                const std::int32_t x = frame.X(c);
                canvas.FillRect(x - 1, layout.bottom - kDropMarkHeight + 2, x + 2, layout.bottom + 2,
                                s.Colour(frame.snapshot.seriesPens));
            }
        }
    }
    DrawMarker(canvas, frame);

    DrawAxes(canvas, frame, mode.unit, wholeNumbers);
    if (const std::string* hint = HintOf(frame, mode.hint)) {
        DrawHint(canvas, layout, *hint);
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
    const auto seconds = streams.GetFollowedJitter(oldest, newest);
    snapshot.jitter.resize(snapshot.window.size());
    for (std::size_t k = 0; k < snapshot.window.size(); ++k) {
        const CTrafficRecord& sample = snapshot.window[k];
        if (!sample.GetRtpCounts()) {
            continue;
        }
        if (const auto found = seconds.find(sample.GetTime()); found != seconds.end()) {
            snapshot.jitter[k] = found->second;
        }
    }
}

GraphTexts& GraphTextTable() {
    static GraphTexts texts;
    return texts;
}

}  // namespace

const char* GetModeUnitName(std::int32_t mode) {
    switch (mode) {
    case kModeChecksum:
    case kModeRtp:
        return "packets";
    case kModeJitter:
        return "ms";
    default:
        return "bps";
    }
}

void SetGraphTexts(GraphTexts texts) { GraphTextTable() = std::move(texts); }

const GraphTexts& CurrentGraphTexts() { return GraphTextTable(); }

GraphSnapshot TakeGraphSnapshot(const CPelzwickDoc& doc, const CGraphViewState& view, const GraphLayout& layout) {
    GraphSnapshot snapshot;
    snapshot.windowStart = view.GetWindowStart();
    const YAxisSetting& yAxis = view.GetYAxis();
    snapshot.yAxisAuto = yAxis.autoScale;
    snapshot.yAxisMax = yAxis.maximum;
    snapshot.yAxisMin = yAxis.minimum;
    snapshot.markedSample = view.GetMarkedSample();
    snapshot.checkChecksum = doc.GetCheckChecksum();
    snapshot.rtpSelector = doc.GetRtpSelector();
    snapshot.rtpStreamAbsent = snapshot.rtpSelector != 0 && doc.GetRunNotes().followedSsrcs.empty();
    snapshot.seriesPens = doc.GetSeriesPens();

    const std::size_t columns = layout.Columns();
    doc.VisitSamples([&](const SampleSequence& samples) {
        snapshot.sampleCount = samples.size();
        snapshot.secondsPerColumn = view.SecondsPerColumn(samples.size(), columns);
        const ColumnMap map = view.GetColumnMap(samples.size(), columns);
        snapshot.fitSamples = map.samples % columns != 0 ? map.samples : 0;
        // A window past the run (its start kept from a longer run, or typed on
        // the command line) is empty and draws an empty graph; an iterator past
        // the end is never formed.
        const SampleWindow window =
            GetSampleWindow(samples.size(), snapshot.windowStart,
                            map.samples);
        if (window.count > 0) {
            const auto first = samples.begin() + static_cast<std::ptrdiff_t>(window.start);
            snapshot.window.assign(first, first + static_cast<std::ptrdiff_t>(window.count));
        }
        if (layout.HasStrip() && !samples.empty()) {
            const std::size_t n = samples.size();
            const std::size_t parts = std::min(n, columns);
            snapshot.overview.assign(parts, 0);
            std::size_t index = 0;
            for (const CTrafficRecord& sample : samples) {
                // Part p holds the samples from p * n / parts on.
                std::int64_t& part = snapshot.overview[index * parts / n];
                part = std::max(part, sample.GetBits());
                ++index;
            }
        }
    });
    FillJitter(snapshot, doc.GetRtpStreams());
    return snapshot;
}

Rgb GetPeakBandColour(Rgb line) {
    const auto lighten = [](std::uint8_t c) { return static_cast<std::uint8_t>(c + (255 - c) * 7 / 8); };
    return Rgb{lighten(line.r), lighten(line.g), lighten(line.b)};
}

ColumnValues GetColumnValues(const GraphSnapshot& snapshot, std::int32_t mode, std::size_t column,
                             std::size_t columns) {
    const ColumnMap map = MapOf(snapshot, columns);
    const std::size_t first = map.First(column);
    const std::size_t size = snapshot.window.size();
    ColumnValues values;
    if (column >= map.columns || first >= size) {
        return values;
    }
    const std::size_t end = std::min(size, map.First(column + 1));
    values.firstSample = first + static_cast<std::size_t>(std::max<std::int64_t>(0, snapshot.windowStart));
    values.sampleCount = end - first;
    values.newestTime = snapshot.window[first].GetTime();
    values.oldestTime = snapshot.window[end - 1].GetTime();
    // The bit rate first, whatever the mode, then the mode's own series.
    std::vector<const SampleSeries*> series{&SampleSeriesTable()[FindSeries("bits")]};
    for (const SampleSeries* s : SeriesOfMode(mode)) {
        if (s != series.front()) {
            series.push_back(s);
        }
    }
    for (const SampleSeries* s : series) {
        values.series.push_back(ColumnSeries{s, MergeSeries(snapshot, *s, first, end)});
    }
    return values;
}

ColumnValues ReadColumnValues(const CPelzwickDoc& doc, const CGraphViewState& view, const GraphLayout& layout,
                              std::int32_t mode, std::size_t column) {
    GraphSnapshot snapshot;
    snapshot.rtpSelector = doc.GetRtpSelector();
    doc.VisitSamples([&](const SampleSequence& samples) {
        const auto under = view.SamplesAtColumn(column, samples.size(), layout.Columns());
        snapshot.sampleCount = samples.size();
        snapshot.windowStart = static_cast<std::int64_t>(under.first);
        snapshot.secondsPerColumn = static_cast<std::int64_t>(std::max<std::size_t>(under.count, 1));
        snapshot.fitSamples = 0;
        const auto first = samples.begin() + static_cast<std::ptrdiff_t>(under.first);
        if (under.count > 0) {
            snapshot.window.assign(first, first + static_cast<std::ptrdiff_t>(under.count));
        }
    });
    FillJitter(snapshot, doc.GetRtpStreams());
    return GetColumnValues(snapshot, mode, 0, 1);
}

double DrawGraph(Canvas& canvas, const GraphSnapshot& snapshot, std::int32_t mode, std::int32_t width,
                 std::int32_t height) {
    const GraphLayout layout = GetGraphLayout(width, height);
    canvas.SelectPen(kFramePen);
    canvas.SelectFont(CanvasFont::kLabel);
    canvas.FillRect(0, 0, width, height, kBackgroundColour);
    canvas.SelectBrush(kFieldColour);
    canvas.Rectangle(0, 0, layout.FieldRight(), layout.FieldBottom());

    // The snapshot's window is what the passes draw; a snapshot built by hand
    // with fewer samples than its windowStart implies is cut to what it holds.
    const ColumnMap map = MapOf(snapshot, layout.Columns());
    Frame frame{snapshot, layout, GetSampleWindow(snapshot.sampleCount, snapshot.windowStart, map.samples), map};
    if (frame.window.count > snapshot.window.size()) {
        frame.window.count = snapshot.window.size();
    }
    frame.columns = frame.window.count == 0 ? 0 : std::min(map.columns, map.ColumnOf(frame.window.count - 1) + 1);

    // Below the plot, before the passes, so that a hint stays the last text.
    if (IsGraphMode(mode)) {
        DrawOverview(canvas, frame);
    }
    if (IsGraphMode(mode)) {
        DrawMode(canvas, frame, GraphModes()[static_cast<std::size_t>(mode)]);
    }
    return frame.autoScaleMax;
}

void RedrawGraph(Canvas& canvas, const CPelzwickDoc& doc, const CGraphViewState& view, std::int32_t mode,
                 std::int32_t width, std::int32_t height) {
    DrawGraph(canvas, TakeGraphSnapshot(doc, view, GetGraphLayout(width, height)), mode, width, height);
}

}  // namespace pelzwick
