#include "graph/graph_renderer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

#include <optional>
#include <tuple>
#include <string>
#include <vector>

#include "graph/graph_geometry.h"
#include "graph/recording_canvas.h"
#include "store/document.h"

namespace pelzwick {
namespace {

using test::DrawnText;
using test::Point;
using test::Polyline;
using test::RecordedOp;
using test::RecordingCanvas;
using test::ShadowedLabel;

// 2023-11-15 07:13:20 in Asia/Tokyo (the tests run with TZ=Asia/Tokyo).
constexpr std::int64_t kNewest = 1700000000;

// Tests find a curve in the recording by comparing pens, so these colours must match the
// renderer's series colours in order. The index is not checked: i must stay within 0 to 3.
constexpr CanvasPen SeriesPen(std::size_t i) {
    constexpr std::array<Rgb, 4> colours{Rgb{255, 0, 0}, Rgb{0, 255, 0}, Rgb{255, 0, 255}, Rgb{0, 255, 255}};
    return CanvasPen{colours[i], 1, PenStyle::kSolid};
}

// Samples newest first, the newest at kNewest; values[k] fills sample k.
GraphSnapshot Snapshot(std::size_t count, std::int32_t bits = 0) {
    // Fields not set here keep their defaults: automatic scale, no check flags, no mark and no RTP
    // counts. A test switches on what it needs.
    GraphSnapshot snapshot;
    for (std::size_t k = 0; k < count; ++k) {
        snapshot.window.emplace_back(kNewest - static_cast<std::int64_t>(k), bits);
    }
    // The size of the whole run, not of the window. Tests that cut samples off the front of window
    // leave it alone, since a marked sample is located by counting within the full run.
    snapshot.sampleCount = count;
    return snapshot;
}

// One finished drawing: the raw recording for checks on pens, fills and order, and the labels
// already regrouped from their separate text strokes.
struct Drawn {
    RecordingCanvas canvas;
    double autoScaleMax = 0.0;
    std::vector<ShadowedLabel> labels;
};

Drawn Draw(const GraphSnapshot& snapshot, std::int32_t mode = kModeTraffic, std::int32_t width = 660,
           std::int32_t height = 500) {
    Drawn drawn;
    drawn.autoScaleMax = DrawGraph(drawn.canvas, snapshot, mode, width, height);
    auto labels = drawn.canvas.Labels();
    EXPECT_TRUE(labels.has_value()) << "every axis text is a shadowed label";
    if (labels) {
        drawn.labels = *labels;
    }
    return drawn;
}

// Finds labels by exact position and keeps drawing order. Passing nullopt for y accepts every row,
// which is how TicksOf collects the whole column of tick labels.
std::vector<ShadowedLabel> LabelsAt(const Drawn& drawn, std::int32_t x, std::optional<std::int32_t> y) {
    std::vector<ShadowedLabel> found;
    for (const auto& label : drawn.labels) {
        if (label.x == x && (!y || label.y == *y)) {
            found.push_back(label);
        }
    }
    return found;
}

// A scale step as its label text and the row of its grid line, so that labels and grid lines can
// be checked against the same expected list.
struct Tick {
    std::string label;
    std::int32_t y = 0;
    friend bool operator==(const Tick&, const Tick&) = default;
};

std::vector<Tick> TicksOf(const Drawn& drawn) {
    std::vector<Tick> ticks;
    // Tick labels are recognised by their left edge alone, so a change of that column in the
    // renderer makes this return nothing.
    for (const auto& label : LabelsAt(drawn, 604, std::nullopt)) {
        EXPECT_EQ(label.dx, 2);
        EXPECT_EQ(label.dy, 1);
        // The text starts one pixel above its grid line; adding 1 turns the label's top into the
        // line's row.
        ticks.push_back(Tick{label.text, label.y + 1});
    }
    return ticks;
}

// Expected ticks numbered upwards from first, one per row: Ticks(2, {376, 329}) gives "2" at 376
// and "3" at 329. An empty list of rows gives no ticks.
std::vector<Tick> Ticks(std::int32_t first, const std::vector<std::int32_t>& ys) {
    std::vector<Tick> ticks;
    for (std::int32_t y : ys) {
        ticks.push_back(Tick{std::to_string(first++), y});
    }
    return ticks;
}

// Labels first, first + step, ... at the given heights.
std::vector<Tick> Steps(std::int32_t first, std::int32_t step, const std::vector<std::int32_t>& ys) {
    std::vector<Tick> ticks;
    for (std::int32_t y : ys) {
        ticks.push_back(Tick{std::to_string(first), y});
        first += step;
    }
    return ticks;
}

void PrintTo(const Tick& tick, std::ostream* out) { *out << '"' << tick.label << "\"@" << tick.y; }

// Picks the level two-point lines out of everything drawn with the grid pen and checks that each
// spans the full plot width. Drawing order is kept, and the scale test relies on it.
std::vector<Point> HorizontalGridLines(const Drawn& drawn) {
    std::vector<Point> lines;  // (y, 0) per line
    for (const Polyline& line : drawn.canvas.PolylinesWith(kGridPen)) {
        if (line.points.size() == 2 && line.points[0].y == line.points[1].y) {
            EXPECT_EQ(line.points[0].x, 0);
            EXPECT_EQ(line.points[1].x, 600);
            lines.push_back(Point{line.points[0].y, 0});
        }
    }
    return lines;
}

// The counterpart for upright lines, which must run from the bottom edge to the top edge in that
// direction.
std::vector<std::int32_t> VerticalGridLines(const Drawn& drawn) {
    std::vector<std::int32_t> xs;
    for (const Polyline& line : drawn.canvas.PolylinesWith(kGridPen)) {
        if (line.points.size() == 2 && line.points[0].x == line.points[1].x) {
            EXPECT_EQ(line.points[0].y, 400);
            EXPECT_EQ(line.points[1].y, 0);
            xs.push_back(line.points[0].x);
        }
    }
    return xs;
}

std::vector<std::int32_t> TimeLabelXs(const Drawn& drawn) {
    std::vector<std::int32_t> xs;
    for (const auto& label : drawn.labels) {
        // Row 406 lies just below the plot frame and belongs to the time labels; their shadow is 2
        // pixels down where a tick label's is 1.
        if (label.y == 406) {
            EXPECT_EQ(label.dx, 2);
            EXPECT_EQ(label.dy, 2);
            xs.push_back(label.x);
        }
    }
    return xs;
}

// The rectangle a drawn text covers in the recording metrics.
struct TextBox {
    std::int32_t left, top, right, bottom;
    bool Intersects(const TextBox& other) const {
        // Right and bottom are exclusive, so boxes that share just an edge do not intersect:
        // 604..611 and 611..618 count as apart.
        return left < other.right && other.left < right && top < other.bottom && other.top < bottom;
    }
};

TextBox TextRect(const DrawnText& text) {
    std::int32_t codePoints = 0;
    for (char c : text.text) {
        // Counts characters, not bytes: UTF-8 continuation bytes have the form 10xxxxxx and are
        // skipped, so "、" with its three bytes counts once.
        codePoints += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
    }
    // Both fonts have a fixed width in the recording, which makes a text's extent a plain product
    // and keeps the layout checks independent of installed fonts.
    const std::int32_t width =
        codePoints * (text.font == CanvasFont::kHint ? RecordingCanvas::kHintCharWidth : RecordingCanvas::kCharWidth);
    return TextBox{text.x, text.y, text.x + width, text.y + RecordingCanvas::kLineHeight};
}

// --- value scale -----------------------------------------------------------

struct ScaleCase {
    // One row of the scale table. The expected ticks serve twice, for the labels and for the
    // horizontal grid lines, so the two cannot drift apart unnoticed.
    const char* name;
    std::int32_t mode;
    GraphSnapshot snapshot;
    const char* exponent;
    const char* unit;
    std::vector<Tick> ticks;
    // Left edge of "x10": 618, or just right of a wider tick label in its rows.
    std::int32_t blockLeft = 618;
};

// Works on its own copy, so calls can be nested. The index counts back from the newest sample, so
// index 42 is drawn at x = 600 - 42 = 558.
GraphSnapshot WithPeak(GraphSnapshot snapshot, std::size_t index, std::int64_t bits) {
    snapshot.window[index].SetBits(bits);
    return snapshot;
}

GraphSnapshot Manual(GraphSnapshot snapshot, double minimum, double maximum) {
    snapshot.yAxisAuto = 0;
    snapshot.yAxisMin = minimum;
    snapshot.yAxisMax = maximum;
    return snapshot;
}

// Puts a single error count among 20 samples otherwise without errors, so the automatic scale
// depends on this one number.
GraphSnapshot ChecksumPeak(std::int16_t errors) {
    GraphSnapshot snapshot = Snapshot(20);
    snapshot.window[7].GetChecksumErrors()[2] = errors;  // UDP
    // Marks the run as verified; without it the checksum graph would carry the hint text as well.
    snapshot.checkChecksum = 1;
    return snapshot;
}

GraphSnapshot RtpPeak(std::int16_t lost) {
    GraphSnapshot snapshot = Snapshot(20);
    // Every second needs counts, even zeros, because a second without them is drawn as a grey
    // column instead of as a value.
    for (auto& sample : snapshot.window) {
        sample.SetRtpCounts(RtpCounts{0, 0, 0});
    }
    snapshot.window[3].SetRtpCounts(RtpCounts{lost, 1, 0});
    // A selected stream keeps the RTP graph free of its hint.
    snapshot.rtpSelector = 1;
    return snapshot;
}

TEST(GraphScale, TickRowsAndUnitBlock) {
    // Steps of 1, 2 or 5 x 10^e, the finest with at most 8 ticks; labels in
    // units of 10^exponent.
    const std::vector<ScaleCase> cases{
        // Top 1,258,925: 2 x 10^5 gives 6 ticks (10^5 would give 12).
        {"peak 1,000,000 bps", kModeTraffic, WithPeak(Snapshot(300, 1000), 42, 1'000'000), "5", "bps",
         Steps(2, 2, {336, 272, 209, 145, 82, 18}), 625},
        // Past 32 bits: a 10 Gbit/s second scales like 1 Mbit/s, four decades up.
        {"peak 10 Gbit/s", kModeTraffic, WithPeak(Snapshot(300, 1000), 42, 10'000'000'000LL), "9", "bps",
         Steps(2, 2, {336, 272, 209, 145, 82, 18}), 625},
        {"peak 5 Tbit/s", kModeTraffic, WithPeak(Snapshot(3, 0), 0, 5'000'000'000'000LL), "12", "bps",
         Ticks(1, {336, 272, 209, 145, 82, 18})},
        // Bits are whole numbers: the automatic top of 1 rises to 4 for four
        // ticks rather than the single "1" of a 0 .. 1 scale.
        {"empty store", kModeTraffic, Snapshot(0), "0", "bps", Ticks(1, {300, 200, 100, 0})},
        {"no traffic", kModeTraffic, Snapshot(30, 0), "0", "bps", Ticks(1, {300, 200, 100, 0})},
        {"manual 1500..10000", kModeTraffic, Manual(Snapshot(30, 5000), 1500, 10000), "3", "bps",
         Steps(2, 2, {376, 282, 188, 94, 0}), 625},
        // 200,000 .. 400,000: four ticks of 5 x 10^4 rather than twenty of 10^4.
        {"manual 200000..400000", kModeTraffic, Manual(Snapshot(30, 5000), 200000, 400000), "4", "bps",
         Steps(25, 5, {300, 200, 100, 0}), 625},
        // Maximum == minimum is never stored by the dialog; drawn on the
        // automatic scale rather than dividing by a zero span.
        {"manual range without span", kModeTraffic, Manual(Snapshot(30, 0), 5, 5), "0", "bps",
         Ticks(1, {300, 200, 100, 0})},
        {"manual range at the top limit", kModeTraffic, Manual(Snapshot(3, 0), 999999999999999, 1000000000000000),
         "0", "bps", {Tick{"1000000000000000", 0}}, 723},
        {"manual 0..10^15", kModeTraffic, Manual(Snapshot(3, 0), 0, 1000000000000000), "14", "bps",
         Steps(2, 2, {320, 240, 160, 80, 0}), 625},
        // Counts have no fractions: a top of 3.78 rises to 4 for four whole ticks.
        {"3 checksum errors", kModeChecksum, ChecksumPeak(3), "0", "[ # ]", Ticks(1, {300, 200, 100, 0})},
        // A largest count of 1 (an RTP problem now and then): 0 .. 4.
        {"1 lost RTP packet", kModeRtp, RtpPeak(1), "0", "[ # ]", Ticks(1, {300, 200, 100, 0})},
        // 15 lost: 0 .. 18.9 would give 9 ticks of 2 or 3 of 5; 0 .. 20 gives 4 of 5.
        {"15 lost RTP packets", kModeRtp, RtpPeak(15), "0", "[ # ]", Steps(5, 5, {300, 200, 100, 0}), 625},
        {"40 checksum errors", kModeChecksum, ChecksumPeak(40), "1", "[ # ]", Ticks(1, {320, 241, 161, 82, 2})},
        {"12 lost RTP packets", kModeRtp, RtpPeak(12), "0", "[ # ]",
         Steps(2, 2, {347, 294, 241, 188, 135, 82, 29}), 625},
    };
    for (const ScaleCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Drawn drawn = Draw(c.snapshot, c.mode);
        EXPECT_EQ(TicksOf(drawn), c.ticks);

        std::vector<Point> expectedLines;
        for (const Tick& tick : c.ticks) {
            expectedLines.push_back(Point{tick.y, 0});
        }
        EXPECT_EQ(HorizontalGridLines(drawn), expectedLines);

        // "x10" is 21 x 13 in the recording metrics.
        const auto x10 = LabelsAt(drawn, c.blockLeft, 15);
        ASSERT_EQ(x10.size(), 1u);
        EXPECT_EQ(x10[0].text, "x10");
        const auto exponent = LabelsAt(drawn, c.blockLeft + 21, 8);
        ASSERT_EQ(exponent.size(), 1u);
        EXPECT_EQ(exponent[0].text, c.exponent);
        const auto unit = LabelsAt(drawn, c.blockLeft + 8, 28);
        ASSERT_EQ(unit.size(), 1u);
        EXPECT_EQ(unit[0].text, c.unit);
        for (const auto* label : {&x10[0], &exponent[0], &unit[0]}) {
            EXPECT_EQ(label->dx, 2);
            EXPECT_EQ(label->dy, 2);
        }
    }
}

// Tick labels of one to three digits beside the unit block, and the hint:
// no two of these texts touch, whatever the labels' widths.
TEST(GraphLayout, TicksUnitBlockAndHintNeverOverlap) {
    // The digits come from the range: 0 to 9 gives one-digit labels, 100 to 130 three-digit ones.
    // Three of the rows also bring a hint, so all three groups of text meet in one drawing.
    const struct {
        const char* name;
        std::int32_t mode;
        GraphSnapshot snapshot;
    } cases[] = {
        {"1 digit, manual 0..9", kModeChecksum, Manual(Snapshot(20), 0, 9)},
        {"2 digits, manual 0..31", kModeChecksum, Manual(Snapshot(20), 0, 31)},
        {"2 digits, 12 lost RTP packets", kModeRtp, RtpPeak(12)},
        {"3 digits, manual 100..130", kModeRtp, Manual(Snapshot(20), 100, 130)},
        {"3 digits, traffic manual 900..930", kModeTraffic, Manual(Snapshot(20), 900, 930)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Drawn drawn = Draw(c.snapshot, c.mode);
        std::vector<TextBox> ticks;
        std::vector<TextBox> block;
        std::vector<TextBox> hints;
        for (const DrawnText& text : drawn.canvas.texts) {
            const TextBox box = TextRect(text);
            // Texts are sorted into groups by colour and position, with the hint first because its
            // colour alone identifies it. Rows from 404 down hold the time labels, which are left
            // out.
            if (text.colour == kHintColour) {
                hints.push_back(box);
            } else if (text.x >= 604 && text.x <= 606 + 1 && text.y < 404) {
                ticks.push_back(box);  // face and shadow strokes of a tick label
            } else if (text.y < 404) {
                block.push_back(box);
            }
        }
        ASSERT_FALSE(ticks.empty());
        ASSERT_EQ(block.size(), 12u);  // "x10", exponent, unit: four strokes each
        // Compares every stroke, shadows included, rather than one box per label, because a shadow
        // reaches beyond the face of its text.
        for (const TextBox& unit : block) {
            for (const TextBox& tick : ticks) {
                EXPECT_FALSE(unit.Intersects(tick))
                    << "unit text at " << unit.left << "," << unit.top << " tick at " << tick.left << "," << tick.top;
            }
        }
        // A hint is expected when the graph's own check was not switched on. The traffic row
        // expects none, which also catches a hint drawn in the wrong mode.
        const bool hinted = (c.mode == kModeChecksum && c.snapshot.checkChecksum == 0) ||
                            (c.mode == kModeRtp && c.snapshot.rtpSelector == 0);
        EXPECT_EQ(!hints.empty(), hinted);
        for (const TextBox& hint : hints) {
            // Leaves a margin of 10 pixels to the plot's right edge at 600.
            EXPECT_LE(hint.right, 590);
            for (const auto* others : {&ticks, &block}) {
                for (const TextBox& other : *others) {
                    EXPECT_FALSE(hint.Intersects(other));
                }
            }
        }
    }
}

// Whatever the range, automatic or typed, with or without fractions: 4 to 8
// ticks on a 1-2-5 step (2.5 where a range falls between two of them),
// evenly spaced, never one outside the range. Only a short typed range of
// whole numbers, such as 0 .. 18 packets, may take 9 ticks of 2 rather than
// fractions; the automatic scale of whole numbers never does (below).
TEST(GraphScale, AnyRangeGetsFourToEightTicksOnOneTwoFiveSteps) {
    const GraphLayout layout;
    std::size_t cases = 0;
    for (double top = 4.0; top < 1e15; top *= 1.0173) {
        for (const double bottomShare : {0.0, 0.3, 0.5, 0.9, 0.999}) {
            for (const bool whole : {true, false}) {
                const ValueRange range{top, std::floor(top * bottomShare)};
                if (!(range.Span() >= 4.0)) {
                    continue;
                }
                ++cases;
                const ValueScale scale = GetValueScale(range, layout, whole);
                ASSERT_GE(scale.ticks.size(), 4u) << range.bottom << ".." << range.top;
                ASSERT_LE(scale.ticks.size(), whole && range.Span() < 25 ? 9u : 8u)
                    << range.bottom << ".." << range.top;
                const std::int64_t step = scale.ticks[1].label - scale.ticks[0].label;
                ASSERT_TRUE(step == 1 || step == 2 || step == 5 || step == 25) << step;
                for (std::size_t i = 1; i < scale.ticks.size(); ++i) {
                    ASSERT_EQ(scale.ticks[i].label - scale.ticks[i - 1].label, step);
                    ASSERT_LT(scale.ticks[i].y, scale.ticks[i - 1].y);
                }
                const double unit = std::pow(10.0, scale.exponent);
                ASSERT_GT(static_cast<double>(scale.ticks.front().label) * unit, range.bottom * (1 - 1e-12));
                ASSERT_LE(static_cast<double>(scale.ticks.back().label) * unit, range.top * (1 + 1e-12));
            }
        }
    }
    EXPECT_GT(cases, 10000u);
    // A jitter range below 1 ms: fractions of a millisecond.
    const ValueScale fine = GetValueScale(ValueRange{0.8, 0.2}, layout, false);
    EXPECT_EQ(fine.exponent, -1);
    ASSERT_EQ(fine.ticks.size(), 6u);
    EXPECT_EQ(fine.ticks.front().label, 3);
    EXPECT_EQ(fine.ticks.back().label, 8);
}

// The automatic scale of whole numbers, for any largest value from 0 up:
// 4 to 8 whole ticks on a 1-2-5 step, the top a tick that is never below
// the automatic maximum, raised only where that maximum alone gives too few
// or too many ticks, and by less than a step beyond the fewest ticks.
TEST(GraphScale, WholeNumberScaleOfAnyMaximumGetsFourToEightWholeTicks) {
    const GraphLayout layout;
    std::vector<std::int64_t> largest{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 14, 15, 18, 19, 20, 99, 100};
    for (double m = 21; m < 1e13; m *= 1.031) largest.push_back(static_cast<std::int64_t>(m));
    for (const std::int64_t m : largest) {
        const double autoTop = GetAutoScaleMax(m);
        const double top = GetWholeNumberTop(autoTop);
        ASSERT_GE(top, autoTop) << m;
        const ValueScale scale = GetValueScale(ValueRange{top, 0.0}, layout, true);
        ASSERT_GE(scale.ticks.size(), 4u) << m;
        ASSERT_LE(scale.ticks.size(), 8u) << m;
        ASSERT_GE(scale.exponent, 0) << m;  // no fractional labels
        const std::int64_t step = scale.ticks[1].label - scale.ticks[0].label;
        ASSERT_TRUE(step == 1 || step == 2 || step == 5 || step == 25) << m << " step " << step;
        const std::size_t asIs = GetValueScale(ValueRange{autoTop, 0.0}, layout, true).ticks.size();
        if (asIs >= 4 && asIs <= 8) {
            ASSERT_EQ(top, autoTop) << m;
        } else {
            const double stepValue = static_cast<double>(step) * std::pow(10.0, scale.exponent);
            const double steps = top / stepValue;
            ASSERT_NEAR(steps, std::round(steps), 1e-9) << m;  // the top is a tick
            ASSERT_TRUE(std::round(steps) == 4 || top - stepValue < autoTop) << m;
        }
    }
    EXPECT_EQ(GetWholeNumberTop(1.0), 4.0);
    EXPECT_EQ(GetWholeNumberTop(GetAutoScaleMax(15)), 20.0);
}

// An empty run falls back to 1, so there is a span to divide by. Otherwise the maximum is the peak
// times 10^0.1, about 1.2589: 3 gives 3.7768 and 40 gives 50.357.
TEST(GraphScale, AutomaticMaximum) {
    EXPECT_DOUBLE_EQ(Draw(Snapshot(0)).autoScaleMax, 1.0);
    EXPECT_NEAR(Draw(WithPeak(Snapshot(10), 0, 1'000'000)).autoScaleMax, 1'258'925.41, 0.01);
    EXPECT_NEAR(Draw(ChecksumPeak(3), kModeChecksum).autoScaleMax, 3.7768, 0.0001);
    EXPECT_NEAR(Draw(ChecksumPeak(40), kModeChecksum).autoScaleMax, 50.357, 0.001);
    EXPECT_NEAR(Draw(RtpPeak(12), kModeRtp).autoScaleMax, 15.107, 0.001);
    // The scale follows the window: a peak outside it does not count.
    GraphSnapshot shifted = WithPeak(Snapshot(700, 10), 650, 1'000'000);
    // The window starting at 0 covers indexes 0 to 600, so the peak at 650 is ignored and the
    // remaining 10 bits give 12.589.
    EXPECT_NEAR(Draw(shifted).autoScaleMax, 12.589, 0.001);
}

// --- curves -----------------------------------------------------------------

std::vector<Point> Curve(const Drawn& drawn, std::size_t series) {
    const auto lines = drawn.canvas.PolylinesWith(SeriesPen(series));
    // A series is expected as one unbroken polyline. If none was drawn, the result is an empty
    // curve rather than an access past the end.
    EXPECT_LE(lines.size(), 1u);
    return lines.empty() ? std::vector<Point>{} : lines[0].points;
}

TEST(GraphCurve, PeakLiesLevelWithItsTick) {
    const Drawn drawn = Draw(WithPeak(Snapshot(300, 0), 42, 1'000'000));
    const auto curve = Curve(drawn, 0);
    ASSERT_EQ(curve.size(), 300u);
    // 1,000,000 / 1,258,925 x 400 = 317.7, and 400 - 317.7 is cut to 82, the same row as tick 10
    // in the scale table. With an automatic scale every peak above zero lands there, whatever its
    // size.
    EXPECT_EQ(curve[42], (Point{558, 82}));
    EXPECT_EQ(curve[0], (Point{600, 400}));
    EXPECT_EQ(curve[299], (Point{301, 400}));
}

// Values outside the manual limits are drawn on the nearest edge, not dropped, so the curve keeps
// one point per second. With 1000 to 5000, the value 3000 lies halfway at y = 200, 6000 on the top
// edge and 999 on the bottom edge.
TEST(GraphCurve, ManualRangeClampsToTheEdges) {
    GraphSnapshot snapshot = Manual(Snapshot(6), 1000, 5000);
    const std::vector<std::int32_t> bits{6000, 5000, 3000, 1000, 999, 0};
    for (std::size_t k = 0; k < bits.size(); ++k) {
        snapshot.window[k].SetBits(bits[k]);
    }
    const auto curve = Curve(Draw(snapshot), 0);
    EXPECT_EQ(curve, (std::vector<Point>{{600, 0}, {599, 0}, {598, 200}, {597, 400}, {596, 400}, {595, 400}}));

    // A second range whose minimum is not a whole step, to show that clamping uses the limits
    // themselves and not the first tick.
    GraphSnapshot other = Manual(Snapshot(2), 1500, 10000);
    other.window[0].SetBits(1000);
    other.window[1].SetBits(10000);
    EXPECT_EQ(Curve(Draw(other), 0), (std::vector<Point>{{600, 400}, {599, 0}}));
}

// The expected points follow from the samples left after windowStart, at most 601, one for each x
// from 600 down to 0.
struct WindowCase {
    const char* name;
    std::size_t samples;
    std::int32_t windowStart;
    std::size_t points;  // curve points, from x = 600 leftwards
    std::vector<std::int32_t> timeLabelXs;
};

// A time label appears every 100 pixels, but just where a sample exists: 150 samples reach down to
// x = 451 and get labels at 600 and 500. The vertical grid does not depend on the samples and is
// complete even for an empty run.
TEST(GraphCurve, SampleWindowAndTimeLabels) {
    const std::vector<WindowCase> cases{
        {"empty store", 0, 0, 0, {}},
        {"one sample", 1, 0, 1, {600}},
        {"150 samples", 150, 0, 150, {600, 500}},
        {"windowStart 100 of 150", 150, 100, 50, {600}},
        {"windowStart at the end", 150, 150, 0, {}},
        {"negative windowStart", 150, -1, 0, {}},
        {"more than a window", 1000, 0, 601, {600, 500, 400, 300, 200, 100, 0}},
        {"last full window", 1000, 399, 601, {600, 500, 400, 300, 200, 100, 0}},
        {"window reaching past the oldest", 1000, 500, 500, {600, 500, 400, 300, 200}},
    };
    for (const WindowCase& c : cases) {
        SCOPED_TRACE(c.name);
        GraphSnapshot snapshot = Snapshot(c.samples, 100);
        snapshot.windowStart = c.windowStart;
        // The snapshot's window starts at windowStart, as TakeGraphSnapshot builds it.
        const SampleWindow window = GetSampleWindow(c.samples, c.windowStart);
        // Limits the cut to the samples present; a start beyond the run would otherwise move the
        // erase range past the end of the vector.
        const std::size_t skipped = window.start < c.samples ? window.start : c.samples;
        snapshot.window.erase(snapshot.window.begin(), snapshot.window.begin() + static_cast<std::ptrdiff_t>(skipped));
        const Drawn drawn = Draw(snapshot);

        const auto curve = Curve(drawn, 0);
        ASSERT_EQ(curve.size(), c.points);
        // One point per pixel without gaps, the newest on the right.
        for (std::size_t k = 0; k < curve.size(); ++k) {
            ASSERT_EQ(curve[k].x, 600 - static_cast<std::int32_t>(k));
        }
        EXPECT_EQ(TimeLabelXs(drawn), c.timeLabelXs);
        EXPECT_EQ(VerticalGridLines(drawn), (std::vector<std::int32_t>{500, 400, 300, 200, 100, 0}));
    }
}

// A larger client area: the plot grows by what the area adds, still one
// second per column, with the frame, grid, labels, ticks and strip laid out
// for it; a smaller one shrinks the plot rather than cutting it off.
TEST(GraphLayout, ThePlotFillsTheClientArea) {
    const struct {
        std::int32_t width, height;
        std::int32_t right, bottom;  // of the plot
        bool strip;
    } cases[] = {
        {660, 500, 600, 400, true},
        {1600, 1000, 1540, 900, true},
        {800, 500, 740, 400, true},
        {800, 470, 740, 400, true},  // a lower strip below the smallest plot
        {800, 450, 740, 384, true},  // shorter: the plot gives way to a low strip
        {300, 200, 240, 134, true},
        {300, 90, 240, 40, false},   // the smallest plot, without a strip
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        const GraphLayout layout = GetGraphLayout(c.width, c.height);
        EXPECT_EQ(layout.right, c.right);
        EXPECT_EQ(layout.bottom, c.bottom);
        EXPECT_EQ(layout.HasStrip(), c.strip);
        if (c.strip) {
            EXPECT_GT(layout.stripTop, layout.bottom + 20);  // below the time labels
            EXPECT_LE(layout.stripBottom, c.height);
        }

        const Drawn drawn = Draw(Snapshot(5000, 100), kModeTraffic, c.width, c.height);
        const auto& ops = drawn.canvas.ops;
        const auto field = std::find_if(ops.begin(), ops.end(),
                                        [](const RecordedOp& op) { return op.kind == RecordedOp::kRectangle; });
        ASSERT_NE(field, ops.end());
        EXPECT_EQ(field->right, c.right + 5);
        EXPECT_EQ(field->bottom, c.bottom + 4);

        const auto curve = Curve(drawn, 0);
        ASSERT_EQ(curve.size(), static_cast<std::size_t>(c.right) + 1);  // one second per column
        EXPECT_EQ(curve.front().x, c.right);
        EXPECT_EQ(curve.back().x, 0);

        std::vector<std::int32_t> timeXs;
        for (const auto& label : drawn.labels) {
            if (label.y == c.bottom + 6) {
                timeXs.push_back(label.x);
            }
        }
        ASSERT_FALSE(timeXs.empty());
        EXPECT_EQ(timeXs.front(), c.right);
        EXPECT_EQ(timeXs.size(), static_cast<std::size_t>(c.right / 100 + 1));
        std::size_t ticks = 0;
        for (const auto& label : drawn.labels) {
            ticks += label.x == c.right + 4 ? 1 : 0;
        }
        EXPECT_GE(ticks, 1u);
        EXPECT_EQ(drawn.canvas.Fills(kStripColour).size(), c.strip ? 1u : 0u);
    }
}

// Zoomed out, a column stands for its seconds: the traffic line is their
// mean with the largest as a band above it, the counts are summed, so a
// one-second peak never disappears.
TEST(GraphZoom, ColumnsMergeTheirSeconds) {
    GraphSnapshot snapshot = Snapshot(40, 1000);
    snapshot.secondsPerColumn = 10;
    snapshot.window[13].SetBits(101000);  // column 1: mean 11000, largest 101000
    snapshot.window[25].GetChecksumErrors()[3] = 4;
    snapshot.window[27].GetChecksumErrors()[3] = 3;
    for (auto& sample : snapshot.window) {
        sample.SetRtpCounts(RtpCounts{0, 0, 0});
    }
    snapshot.window[30].SetRtpCounts(RtpCounts{2, 0, 0});
    snapshot.window[31].SetRtpCounts(RtpCounts{-1, -1, -1});  // a silence: left out of the counts
    snapshot.window[39].SetRtpCounts(RtpCounts{5, 1, 0});
    snapshot.window[35].SetRtpCounts(std::nullopt);
    snapshot.checkChecksum = 1;
    snapshot.rtpSelector = 1;

    const ColumnValues second = GetColumnValues(snapshot, kModeTraffic, 1);
    EXPECT_EQ(second.firstSample, 10u);
    EXPECT_EQ(second.sampleCount, 10u);
    EXPECT_EQ(second.newestTime, kNewest - 10);
    EXPECT_EQ(second.oldestTime, kNewest - 19);
    ASSERT_GE(second.series.size(), 1u);
    EXPECT_STREQ(second.series[0].series->name, "bits");
    EXPECT_DOUBLE_EQ(second.series[0].value.largest, 101000);
    EXPECT_DOUBLE_EQ(second.series[0].value.line, 11000);  // the mean
    const ColumnValues layers = GetColumnValues(snapshot, kModeChecksum, 2);
    ASSERT_EQ(layers.series.size(), 5u);  // bits, then the four layers
    EXPECT_STREQ(layers.series[4].series->name, "tcp_errors");
    EXPECT_DOUBLE_EQ(layers.series[4].value.line, 7);
    EXPECT_DOUBLE_EQ(layers.series[1].value.line, 0);
    const ColumnValues rtp = GetColumnValues(snapshot, kModeRtp, 3);
    ASSERT_EQ(rtp.series.size(), 5u);
    EXPECT_DOUBLE_EQ(rtp.series[1].value.line, 7);  // lost: 2 + 5, the -1 left out
    EXPECT_DOUBLE_EQ(rtp.series[2].value.line, 1);
    EXPECT_DOUBLE_EQ(rtp.series[3].value.line, 0);
    EXPECT_STREQ(rtp.series[4].series->name, "rtp_silence");
    EXPECT_DOUBLE_EQ(rtp.series[4].value.line, 1);  // the one silent second
    EXPECT_EQ(GetColumnValues(snapshot, kModeTraffic, 4).sampleCount, 0u);  // past the run

    const Drawn traffic = Draw(snapshot, kModeTraffic);
    const auto curve = Curve(traffic, 0);
    ASSERT_EQ(curve.size(), 4u);
    EXPECT_EQ(curve[1].x, 599);
    // The scale takes the largest second, not the mean.
    EXPECT_NEAR(traffic.autoScaleMax, GetAutoScaleMax(101000), 1e-6);
    const ValueRange range{traffic.autoScaleMax, 0.0};
    EXPECT_EQ(curve[1].y, MapValueToY(11000, range));
    const Rgb band = GetPeakBandColour(Rgb{255, 0, 0});
    const auto bands = traffic.canvas.Fills(band);
    ASSERT_EQ(bands.size(), 1u);
    EXPECT_EQ(bands[0].left, 599);
    EXPECT_EQ(bands[0].top, MapValueToY(101000, range));
    EXPECT_EQ(bands[0].bottom, MapValueToY(11000, range));

    const auto errors = Curve(Draw(snapshot, kModeChecksum), 3);
    ASSERT_EQ(errors.size(), 4u);
    EXPECT_LT(errors[2].y, errors[1].y);  // 7 errors in column 2
    // A whole second per column again draws no band.
    snapshot.secondsPerColumn = 1;
    EXPECT_TRUE(Draw(snapshot, kModeTraffic).canvas.Fills(band).empty());
}

TEST(GraphCurve, ThroughTheDocument) {
    CPelzwickDoc doc;
    for (std::int64_t t = kNewest - 149; t <= kNewest; ++t) {
        doc.AddSample(CTrafficRecord(t, static_cast<std::int32_t>(kNewest - t)));  // bits = index
    }
    CGraphViewState view;
    view.SetWindowStart(100);
    RecordingCanvas canvas;
    RedrawGraph(canvas, doc, view, kModeTraffic, 660, 500);

    const auto curves = canvas.PolylinesWith(SeriesPen(0));
    ASSERT_EQ(curves.size(), 1u);
    ASSERT_EQ(curves[0].points.size(), 50u);
    EXPECT_EQ(curves[0].points.front().x, 600);
    EXPECT_EQ(curves[0].points.back().x, 551);
    // Index 100 ... 149, peak 149 at the left end: 149 x 10^0.1 = 187.6, e = 1.
    EXPECT_EQ(curves[0].points.back().y, 82);

    const auto labels = canvas.Labels();
    ASSERT_TRUE(labels);
    std::vector<std::string> times;
    for (const auto& label : *labels) {
        if (label.y == 406) {
            times.push_back(label.text);
        }
    }
    // The right edge shows sample 100, 100 seconds before the newest.
    EXPECT_EQ(times, (std::vector<std::string>{"07:11:40"}));
}

// A window start at or past the run's end, as a shorter run after a longer
// one leaves it or as the command line may give it: every mode draws an empty
// graph (frame and axes, no curve) without reading outside the samples.
TEST(GraphCurve, WindowPastTheRunDrawsAnEmptyGraph) {
    for (const std::int32_t start : {5, 6, 100, 1'000'000, INT32_MAX}) {
        for (const std::int32_t mode : {kModeTraffic, kModeChecksum, kModeRtp}) {
            SCOPED_TRACE(std::to_string(start) + " mode " + std::to_string(mode));
            CPelzwickDoc doc;
            for (std::int64_t t = kNewest - 4; t <= kNewest; ++t) {
                doc.AddSample(CTrafficRecord(t, 1000));
            }
            CGraphViewState view;
            view.SetWindowStart(start);
            view.SetMarkedSample(1);
            const GraphSnapshot snapshot = TakeGraphSnapshot(doc, view);
            EXPECT_TRUE(snapshot.window.empty());
            RecordingCanvas canvas;
            RedrawGraph(canvas, doc, view, mode, 660, 500);
            for (std::size_t series = 0; series < 4; ++series) {
                for (const auto& curve : canvas.PolylinesWith(SeriesPen(series))) {
                    EXPECT_LE(curve.points.size(), 1u);
                }
            }
            EXPECT_TRUE(canvas.PolylinesWith(CanvasPen{Rgb{0, 0, 255}, 1, PenStyle::kSolid}).empty());  // no marker
        }
    }
}

// The label at x = 500 is 100 samples older than the one at 600, and 100 seconds before 07:13:20
// is 07:11:40.
TEST(GraphCurve, TimeLabelTexts) {
    const auto labels = Draw(Snapshot(150)).labels;
    std::vector<std::string> times;
    for (const auto& label : labels) {
        if (label.y == 406) {
            times.push_back(label.text);
        }
    }
    EXPECT_EQ(times, (std::vector<std::string>{"07:13:20", "07:11:40"}));
}

TEST(GraphCurve, ChecksumSeriesInPenOrder) {
    GraphSnapshot snapshot = Snapshot(3);
    snapshot.checkChecksum = 1;
    // Four different counts in one second tell the series apart: a swapped pair would change two
    // of the rows in peakY.
    snapshot.window[1].GetChecksumErrors() = ChecksumErrors{4, 3, 2, 1};
    const Drawn drawn = Draw(snapshot, kModeChecksum);
    // Max 4: span 5.03, e = 0.
    const std::vector<std::int32_t> peakY{82, 161, 241, 320};
    for (std::size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(Curve(drawn, i), (std::vector<Point>{{600, 400}, {599, peakY[i]}, {598, 400}}));
    }
    // Drawn red, green, magenta, cyan, so cyan lies on top.
    std::vector<CanvasPen> seriesSelected;
    // Collects the series pens in the order they were selected. The comparison also fails if a pen
    // is selected twice.
    for (const RecordedOp& op : drawn.canvas.ops) {
        for (std::size_t i = 0; i < 4; ++i) {
            if (op.kind == RecordedOp::kPen && op.pen == SeriesPen(i)) {
                seriesSelected.push_back(op.pen);
            }
        }
    }
    EXPECT_EQ(seriesSelected, (std::vector<CanvasPen>{SeriesPen(0), SeriesPen(1), SeriesPen(2), SeriesPen(3)}));
    EXPECT_TRUE(drawn.canvas.Hints().empty());
}

// --- RTP columns and hints ----------------------------------------------------

TEST(GraphRtp, GreyColumnsForSecondsWithoutCounts) {
    GraphSnapshot snapshot = Snapshot(6);
    snapshot.rtpSelector = 1;
    snapshot.markedSample = 6 - 4;  // index 4, a second without counts
    snapshot.window[0].SetRtpCounts(std::nullopt);  // newest, not judged yet
    snapshot.window[1].SetRtpCounts(RtpCounts{0, 0, 0});
    snapshot.window[2].SetRtpCounts(RtpCounts{3, 1, 2});
    snapshot.window[3].SetRtpCounts(RtpCounts{0, 0, 0});
    snapshot.window[4].SetRtpCounts(RtpCounts{-1, -1, -1});  // a silence of the stream
    snapshot.window[5].SetRtpCounts(RtpCounts{1, 0, 0});
    const Drawn drawn = Draw(snapshot, kModeRtp);

    std::vector<std::int32_t> columns;
    for (const RecordedOp& fill : drawn.canvas.Fills(kNoDataColour)) {
        EXPECT_EQ(fill.top, 2);
        EXPECT_EQ(fill.bottom, 400);
        EXPECT_EQ(fill.right, fill.left + 1);
        columns.push_back(fill.left);
    }
    // Once per series.
    EXPECT_EQ(columns, (std::vector<std::int32_t>{600, 596, 600, 596, 600, 596}));

    // Max 3: the automatic top 3.78 rises to 4 for whole ticks, e = 0; the
    // curves drop to the bottom edge in a grey column.
    EXPECT_EQ(Curve(drawn, 0), (std::vector<Point>{{600, 400}, {599, 400}, {598, 100}, {597, 400}, {596, 400}, {595, 300}}));
    EXPECT_EQ(Curve(drawn, 1), (std::vector<Point>{{600, 400}, {599, 400}, {598, 300}, {597, 400}, {596, 400}, {595, 400}}));
    EXPECT_EQ(Curve(drawn, 2), (std::vector<Point>{{600, 400}, {599, 400}, {598, 200}, {597, 400}, {596, 400}, {595, 400}}));
    EXPECT_TRUE(drawn.canvas.PolylinesWith(SeriesPen(3)).empty());

    // The marker comes after every column, so a marked second without counts
    // still shows its line.
    const auto markers = drawn.canvas.PolylinesWith(kMarkerPen);
    ASSERT_EQ(markers.size(), 1u);
    EXPECT_EQ(markers[0].points, (std::vector<Point>{{596, 400}, {596, 0}}));
    std::size_t lastFill = 0, markerOp = 0;
    for (std::size_t i = 0; i < drawn.canvas.ops.size(); ++i) {
        const RecordedOp& op = drawn.canvas.ops[i];
        if (op.kind == RecordedOp::kFill && op.colour == kNoDataColour) {
            lastFill = i;
        }
        if (op.kind == RecordedOp::kLine && op.pen == kMarkerPen) {
            markerOp = i;
        }
    }
    EXPECT_GT(markerOp, lastFill);
    EXPECT_TRUE(drawn.canvas.Hints().empty());

    // The silence, and only it (not the second not judged yet), is marked
    // on the time axis.
    std::vector<std::int32_t> marks;
    for (const RecordedOp& fill : drawn.canvas.Fills(kSilenceMarkColour)) {
        EXPECT_EQ(fill.right - fill.left, 3);
        EXPECT_EQ(fill.bottom, 402);
        marks.push_back(fill.left + 1);
    }
    EXPECT_EQ(marks, (std::vector<std::int32_t>{596}));
}

// The two series do not share every gap. Index 0 and 3 have no value for either, while index 4 has
// a jitter but no packet distance, so just the second series gets a column there.
TEST(GraphJitter, TwoSeriesInMillisecondsWithGreyColumnsAndTheirOwnHint) {
    GraphSnapshot snapshot = Snapshot(5);
    snapshot.rtpSelector = 2;
    for (std::size_t k = 1; k < 5; ++k) snapshot.window[k].SetRtpCounts(RtpCounts{0, 0, 0});
    snapshot.jitter.resize(5);
    // Newest not judged yet; k = 3 judged without a packet of the stream;
    // k = 4 holds only the stream's first packet (no gap yet).
    snapshot.jitter[1] = RtpJitterSecond{2.5, 40.0};
    snapshot.jitter[2] = RtpJitterSecond{0.5, 20.0};
    // A distance of -1 stands for none measured; it must not be drawn as a value.
    snapshot.jitter[4] = RtpJitterSecond{0.0, -1.0};
    const Drawn drawn = Draw(snapshot, kModeJitter);

    // Largest 40 ms: the RTP graph's rule for a maximum of 40.
    EXPECT_DOUBLE_EQ(drawn.autoScaleMax, GetAutoScaleMax(40));
    // Expected rows come from the renderer's own mapping, so this test checks which value goes to
    // which second and leaves the arithmetic to the scale tests.
    const ValueRange range = GetValueRange(1, drawn.autoScaleMax, 0, 0);
    const CanvasPen jitterPen{kJitterSeriesColours[0], 1, PenStyle::kSolid};
    const CanvasPen deltaPen{kJitterSeriesColours[1], 1, PenStyle::kSolid};
    for (const Rgb colour : kJitterSeriesColours) {
        // The jitter curves need colours of their own, and the search by pen would also be
        // ambiguous if one were reused.
        for (const Rgb pen : std::array<Rgb, 4>{Rgb{255, 0, 0}, Rgb{0, 255, 0}, Rgb{255, 0, 255}, Rgb{0, 255, 255}}) {
            EXPECT_FALSE(colour == pen);
        }
    }
    std::vector<Point> jitter;
    std::vector<Point> delta;
    // Joins the points of all polylines with this pen, so the check holds whether a curve is drawn
    // in one piece or several.
    for (const Polyline& line : drawn.canvas.PolylinesWith(jitterPen)) jitter.insert(jitter.end(), line.points.begin(), line.points.end());
    for (const Polyline& line : drawn.canvas.PolylinesWith(deltaPen)) delta.insert(delta.end(), line.points.begin(), line.points.end());
    EXPECT_EQ(jitter, (std::vector<Point>{{600, 400}, {599, MapValueToY(2.5, range)}, {598, MapValueToY(0.5, range)},
                                          {597, 400}, {596, 400}}));
    EXPECT_EQ(delta, (std::vector<Point>{{600, 400}, {599, MapValueToY(40.0, range)}, {598, MapValueToY(20.0, range)},
                                         {597, 400}, {596, 400}}));
    std::vector<std::int32_t> columns;
    for (const RecordedOp& fill : drawn.canvas.Fills(kNoDataColour)) columns.push_back(fill.left);
    // 600 and 597 for the first series, then 600, 597 and 596 for the second, in drawing order.
    EXPECT_EQ(columns, (std::vector<std::int32_t>{600, 597, 600, 597, 596}));
    EXPECT_TRUE(drawn.canvas.Hints().empty());
    bool unit = false;
    for (const auto& label : drawn.labels) unit = unit || label.text == "[ms]";
    EXPECT_TRUE(unit);

    // No stream followed: every column grey and the graph's own hint.
    const Drawn none = Draw(Snapshot(4), kModeJitter);
    ASSERT_EQ(none.canvas.Hints().size(), 1u);
    EXPECT_EQ(none.canvas.Hints()[0].text, "RTPジッターを表示する場合は、RTPパケットロスチェックを実施してください。");
    // Two series times four samples.
    EXPECT_EQ(none.canvas.Fills(kNoDataColour).size(), 2u * 4u);
}

TEST(GraphJitter, SnapshotTakesTheFollowedStreamsSecondsOfJudgedSamples) {
    CPelzwickDoc doc;
    doc.SetRtpSelector(kSelectDestination);
    for (std::int64_t s = kNewest - 2; s <= kNewest; ++s) doc.AddSample(CTrafficRecord(s, 0));
    doc.StoreRtpCounts(static_cast<std::int32_t>(kNewest - 2), 0, 0, 0);
    doc.StoreRtpCounts(static_cast<std::int32_t>(kNewest - 1), 0, 0, 0);
    // Two packets of a followed stream (sequence number set) in kNewest - 1,
    // one in kNewest, none in kNewest - 2.
    const auto rtpFrame = [](std::int64_t second, std::int32_t micros, std::uint32_t timestamp) {
        std::vector<std::uint8_t> f(14 + 20 + 8 + 12, 0);
        f[12] = 0x08;
        f[14] = 0x45;
        f[16] = 0;
        f[17] = static_cast<std::uint8_t>(f.size() - 14);
        f[23] = 17;
        f[14 + 20 + 3] = 4;                       // destination port 4
        f[14 + 20 + 5] = 20;                      // UDP length
        f[42] = 0x80;
        f[46] = static_cast<std::uint8_t>(timestamp >> 24);
        f[47] = static_cast<std::uint8_t>(timestamp >> 16);
        f[48] = static_cast<std::uint8_t>(timestamp >> 8);
        f[49] = static_cast<std::uint8_t>(timestamp);
        const CaptureHeader header{static_cast<std::uint32_t>(second), micros, static_cast<std::uint32_t>(f.size()),
                                   static_cast<std::uint32_t>(f.size())};
        CPacketInfo info(&header, f, static_cast<std::int32_t>(f.size()));
        info.Decode();
        const std::array<std::uint8_t, 4> address{};
        info.MatchRtpStream(address, 4, kSelectDestination, kFamilyIPv4);
        return std::pair{info, f};
    };
    for (const auto& [second, micros, timestamp] : std::vector<std::tuple<std::int64_t, std::int32_t, std::uint32_t>>{
             {kNewest - 1, 950'000, 0}, {kNewest - 1, 970'000, 160}, {kNewest, 15'000, 320}}) {
        auto [info, bytes] = rtpFrame(second, micros, timestamp);
        ASSERT_GE(info.GetRtpSeq(), 0);
        doc.GetRtpStreams().FeedFrame(info, bytes);
    }
    const GraphSnapshot snapshot = TakeGraphSnapshot(doc, CGraphViewState{});
    ASSERT_EQ(snapshot.jitter.size(), 3u);
    EXPECT_FALSE(snapshot.jitter[0]);  // kNewest: not judged yet
    ASSERT_TRUE(snapshot.jitter[1]);
    EXPECT_DOUBLE_EQ(snapshot.jitter[1]->jitterMs, 0.0);
    EXPECT_DOUBLE_EQ(snapshot.jitter[1]->maxDeltaMs, 20.0);
    EXPECT_FALSE(snapshot.jitter[2]);  // judged, but no packet of the stream
    // kNewest itself holds the 45 ms gap for 20 ms of timestamps: J = 25/16.
    const auto newest = doc.GetRtpStreams().GetFollowedJitter(static_cast<std::int32_t>(kNewest));
    ASSERT_TRUE(newest);
    EXPECT_DOUBLE_EQ(newest->jitterMs, 25.0 / 16.0);
    EXPECT_DOUBLE_EQ(newest->maxDeltaMs, 45.0);
}

TEST(GraphTraffic, SecondsWithDropsAreMarkedOnTheTimeAxis) {
    GraphSnapshot snapshot = Snapshot(5, 1000);
    for (CTrafficRecord& sample : snapshot.window) {
        sample.CountDrops();  // a live run: every second counts its drops
    }
    snapshot.window[1].AddDrops(12, 0);
    snapshot.window[3].AddDrops(0, 1);  // the interface's drops count as well
    const Drawn drawn = Draw(snapshot, kModeTraffic);
    std::vector<std::int32_t> marks;
    for (const RecordedOp& fill : drawn.canvas.Fills(kDropMarkColour)) {
        EXPECT_EQ(fill.right - fill.left, 3);
        EXPECT_EQ(fill.bottom, 402);
        EXPECT_EQ(fill.top, 392);
        marks.push_back(fill.left + 1);
    }
    EXPECT_EQ(marks, (std::vector<std::int32_t>{599, 597}));
    // Drawn over the curve, which would otherwise hide them at a low rate.
    std::size_t curveOp = 0, lastMark = 0;
    for (std::size_t i = 0; i < drawn.canvas.ops.size(); ++i) {
        const RecordedOp& op = drawn.canvas.ops[i];
        if (op.kind == RecordedOp::kLine && op.pen == SeriesPen(0)) {
            curveOp = i;
        }
        if (op.kind == RecordedOp::kFill && op.colour == kDropMarkColour) {
            lastMark = i;
        }
    }
    EXPECT_GT(lastMark, curveOp);
    // Told apart from the red curve it lies on, the blue marker and every
    // colour another graph uses.
    for (const Rgb& other : {SeriesPen(0).colour, SeriesPen(1).colour, SeriesPen(2).colour, SeriesPen(3).colour,
                             kMarkerPen.colour, kJitterSeriesColours[0], kJitterSeriesColours[1]}) {
        EXPECT_FALSE(other == kDropMarkColour);
    }
    // Not in the other modes, and not for seconds nobody counted.
    EXPECT_TRUE(Draw(snapshot, kModeChecksum).canvas.Fills(kDropMarkColour).empty());
    EXPECT_TRUE(Draw(Snapshot(5, 1000), kModeTraffic).canvas.Fills(kDropMarkColour).empty());
}

// The peak rate: a second, lighter line over the rate, in the traffic mode
// only, and the scale reaches it.
TEST(GraphTraffic, ThePeakRateIsALighterLineOverTheRate) {
    GraphSnapshot snapshot = Snapshot(3, 1000);
    snapshot.window[1] = CTrafficRecord(kNewest - 1, SecondTally{1000, {}, 100'000});
    const Drawn drawn = Draw(snapshot, kModeTraffic);
    const SampleSeries& peak = SampleSeriesTable()[FindSeries("peak")];
    const CanvasPen peakPen{peak.colour, 1, PenStyle::kSolid};
    const auto peaks = drawn.canvas.PolylinesWith(peakPen);
    ASSERT_EQ(peaks.size(), 1u);
    EXPECT_EQ(peaks[0].points.size(), 3u);
    EXPECT_EQ(peaks[0].points[1].y, 82);  // the scale's top: the peak, not the rate
    EXPECT_LT(drawn.autoScaleMax, 200'000);
    EXPECT_GE(drawn.autoScaleMax, 100'000);
    // Drawn after the rate, so that it lies over it; lighter than its red.
    std::size_t rateOp = 0, peakOp = 0;
    for (std::size_t i = 0; i < drawn.canvas.ops.size(); ++i) {
        const RecordedOp& op = drawn.canvas.ops[i];
        if (op.kind == RecordedOp::kPen && op.pen == SeriesPen(0)) rateOp = rateOp == 0 ? i : rateOp;
        if (op.kind == RecordedOp::kPen && op.pen == peakPen) peakOp = i;
    }
    EXPECT_GT(peakOp, rateOp);
    EXPECT_GT(peak.colour.g + peak.colour.b, SeriesPen(0).colour.g + SeriesPen(0).colour.b);
    EXPECT_TRUE(Draw(snapshot, kModeChecksum).canvas.PolylinesWith(peakPen).empty());
}

// The expected texts must match the renderer's byte for byte, blanks included, since the line
// breaks are checked against them.
constexpr const char* kChecksumHintText =
    "チェックサムエラーをチェックする場合は、[キャプチャー]-[スタート] or [ファイル]-[ファイルを開く]でチェックしてください。";
constexpr const char* kRtpHintText =
    "RTPパケットロスをチェックする場合は、[キャプチャー]-[スタート] or [ファイル]-[ファイルを開く]でチェックしてください。";

TEST(GraphHint, RunWithoutVerificationOrStream) {
    struct Case {
        const char* name;
        std::int32_t mode;
        const char* hint;
    };
    for (const Case& c : {Case{"checksum", kModeChecksum, kChecksumHintText}, Case{"rtp", kModeRtp, kRtpHintText}}) {
        SCOPED_TRACE(c.name);
        GraphSnapshot snapshot = Snapshot(20, 5000);  // no RTP counts, flags 0
        const Drawn drawn = Draw(snapshot, c.mode);

        // Wrapped into lines inside the plot field, 10 pixels in from its
        // edges, one below the other; broken after "、" and at blanks.
        const auto hints = drawn.canvas.Hints();
        ASSERT_GE(hints.size(), 2u);
        const std::string_view hint = c.hint;
        std::size_t position = 0;
        for (std::size_t i = 0; i < hints.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(hints[i].x, 10);
            EXPECT_EQ(hints[i].y, 10 + 13 * static_cast<std::int32_t>(i));
            EXPECT_EQ(hints[i].font, CanvasFont::kHint);
            EXPECT_LE(TextRect(hints[i]).right, 590);
            // The lines are the text in order, each but the last ending at a
            // blank (dropped) or after "、".
            ASSERT_EQ(hint.substr(position, hints[i].text.size()), hints[i].text);
            position += hints[i].text.size();
            if (i + 1 < hints.size()) {
                EXPECT_TRUE(hints[i].text.ends_with("、") || hint[position] == ' ');
            }
            while (position < hint.size() && hint[position] == ' ') {
                ++position;
            }
        }
        EXPECT_EQ(position, hint.size());
        // Drawn last, over curves and grid, then the label font again.
        const auto& ops = drawn.canvas.ops;
        ASSERT_EQ(hints.back().op + 2, ops.size());
        EXPECT_EQ(ops.back().kind, RecordedOp::kFont);
        EXPECT_EQ(ops.back().font, CanvasFont::kLabel);

        // Every curve on the bottom edge, the whole ticks 1 .. 4 of a 0 .. 4 scale.
        for (std::size_t i = 0; i < (c.mode == kModeRtp ? 3u : 4u); ++i) {
            for (const Point& p : Curve(drawn, i)) {
                ASSERT_EQ(p.y, 400);
            }
        }
        EXPECT_EQ(TicksOf(drawn), Ticks(1, {300, 200, 100, 0}));
        // Without a stream every second is a grey column.
        if (c.mode == kModeRtp) {
            EXPECT_EQ(drawn.canvas.Fills(kNoDataColour).size(), 3u * 20u);
        }
    }
    // Before any run: the hint on an empty graph.
    EXPECT_EQ(Draw(Snapshot(0), kModeChecksum).canvas.Hints().size(), 2u);
    EXPECT_TRUE(Draw(Snapshot(20), kModeTraffic).canvas.Hints().empty());
}

// A selected stream of which no packet was found: the red hint says so,
// through the document's run notes; once a packet was found, no hint.
TEST(GraphHint, SelectedStreamThatNeverAppeared) {
    CPelzwickDoc doc;
    doc.AddSample(CTrafficRecord(100, 8000));
    doc.SetRtpSelector(kSelectDestination);
    GraphSnapshot absent = TakeGraphSnapshot(doc, CGraphViewState{});
    EXPECT_TRUE(absent.rtpStreamAbsent);
    std::string hint;  // wrapped to the plot field's width
    for (const auto& line : Draw(absent, kModeRtp).canvas.Hints()) hint += line.text;
    EXPECT_EQ(hint, "選択したRTPストリームのパケットは見つかりませんでした。アドレス、ポート番号とSSRCを確認してください。");
    EXPECT_TRUE(Draw(absent, kModeTraffic).canvas.Hints().empty());

    RunNotes notes;
    notes.followedSsrcs = {0x1234};
    doc.SetRunNotes(notes);
    EXPECT_FALSE(TakeGraphSnapshot(doc, CGraphViewState{}).rtpStreamAbsent);
    EXPECT_TRUE(Draw(TakeGraphSnapshot(doc, CGraphViewState{}), kModeRtp).canvas.Hints().empty());
}

// --- marker -------------------------------------------------------------------

TEST(GraphMarker, Visibility) {
    struct Case {
        const char* name;
        std::size_t samples;
        std::int32_t windowStart;
        std::int32_t markedSample;
        std::optional<std::int32_t> x;
    };
    // A mark m of n samples has index n - m, and its x is 600 - (index - windowStart). For mark
    // 600 of 700 with the window at 50 that is 600 - (100 - 50) = 550. Mark 100 of 700 has index
    // 600 and just reaches x = 0, while mark 99 falls outside. Zero and negative values mean no
    // mark.
    const std::vector<Case> cases{
        {"newest second", 150, 0, 150, 600},
        {"newest second, window moved", 150, 1, 150, std::nullopt},
        {"no mark", 150, 0, 0, std::nullopt},
        {"one beyond the samples", 150, 0, 151, std::nullopt},
        {"negative", 150, 0, -3, std::nullopt},
        {"oldest second", 150, 0, 1, 451},
        {"left edge", 700, 0, 100, 0},
        {"just outside the window", 700, 0, 99, std::nullopt},
        {"moved window", 700, 50, 600, 550},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GraphSnapshot snapshot = Snapshot(c.samples);
        // Cuts off the samples newer than the window start, as a real snapshot would. The start
        // must not exceed the number of samples, because it is not limited here.
        snapshot.window.erase(snapshot.window.begin(), snapshot.window.begin() + c.windowStart);
        snapshot.windowStart = c.windowStart;
        snapshot.markedSample = c.markedSample;
        // The marker belongs to the time axis, so it must look the same in each of these modes.
        for (std::int32_t mode : {kModeTraffic, kModeChecksum, kModeRtp}) {
            const auto markers = Draw(snapshot, mode).canvas.PolylinesWith(kMarkerPen);
            if (c.x) {
                ASSERT_EQ(markers.size(), 1u);
                EXPECT_EQ(markers[0].points, (std::vector<Point>{{*c.x, 400}, {*c.x, 0}}));
            } else {
                EXPECT_TRUE(markers.empty());
            }
        }
    }
}

// --- frame ----------------------------------------------------------------------

TEST(GraphFrame, BackgroundAndFieldFirst) {
    // The exact opening sequence, compared operation by operation: pen and font, the grey
    // background, then the white field with its black border. Curves and grid come later, because
    // the background fill would cover them.
    const std::vector<RecordedOp> frame{
        RecordedOp::Make(RecordedOp::kPen).WithPen(CanvasPen{Rgb{0, 0, 0}, 4, PenStyle::kSolid}),
        RecordedOp::Make(RecordedOp::kFont).WithFont(CanvasFont::kLabel),
        RecordedOp::Make(RecordedOp::kFill, 0, 0, 660, 500).WithColour(Rgb{64, 64, 64}),
        RecordedOp::Make(RecordedOp::kBrush).WithColour(Rgb{255, 255, 255}),
        RecordedOp::Make(RecordedOp::kRectangle, 0, 0, 605, 404).WithPen(CanvasPen{Rgb{0, 0, 0}, 4, PenStyle::kSolid}),
    };
    GraphSnapshot snapshot = Snapshot(50, 1000);
    snapshot.markedSample = 10;
    // An unknown mode draws nothing else, whatever the document holds.
    EXPECT_EQ(Draw(snapshot, 7).canvas.ops, frame);
    EXPECT_EQ(Draw(snapshot, -1).canvas.ops, frame);
    for (std::int32_t mode : {kModeTraffic, kModeChecksum, kModeRtp}) {
        const auto ops = Draw(snapshot, mode).canvas.ops;
        // There must be more than the frame; this also keeps the range copied below within the
        // recording.
        ASSERT_GT(ops.size(), frame.size());
        EXPECT_EQ(std::vector<RecordedOp>(ops.begin(), ops.begin() + static_cast<std::ptrdiff_t>(frame.size())), frame);
    }
}

}  // namespace
}  // namespace pelzwick
