/*
 * Turns drawing calls into data that a test can search afterwards. Each call is appended to ops
 * with the pen, font or colour it was made with; moves and lines also build polylines, and texts
 * are kept a second time with their index into ops. Pen, font and current point are state carried
 * from call to call, so a selection affects only what is drawn or measured after it. The query
 * methods filter these lists in drawing order and return copies.
 */
#pragma once

// A Canvas that keeps what was drawn, in order, for the graph tests: every
// operation, the polylines per pen, and the texts grouped into shadowed
// labels.

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "graph/canvas.h"

namespace pelzwick {

// For readable test failures.
inline void PrintTo(const Rgb& c, std::ostream* out) {
    *out << "(" << int(c.r) << "," << int(c.g) << "," << int(c.b) << ")";
}

}  // namespace pelzwick

namespace pelzwick::test {

struct Point {
    std::int32_t x = 0, y = 0;
    friend bool operator==(const Point&, const Point&) = default;
};

// One flat record for every kind of call. Fields that a kind does not use keep their defaults, so
// the defaulted comparison works across whole sequences. A line has its start in left/top and its
// end in right/bottom; a move or a text uses left/top alone.
struct RecordedOp {
    enum Kind { kPen, kBrush, kFont, kMove, kLine, kRectangle, kFill, kText };
    Kind kind = kPen;
    std::int32_t left = 0, top = 0, right = 0, bottom = 0;  // points, rectangles
    CanvasPen pen;
    CanvasFont font = CanvasFont::kLabel;
    Rgb colour;
    std::string text;
    friend bool operator==(const RecordedOp&, const RecordedOp&) = default;

    static RecordedOp Make(Kind kind, std::int32_t l = 0, std::int32_t t = 0, std::int32_t r = 0, std::int32_t b = 0) {
        RecordedOp op;
        op.kind = kind;
        op.left = l;
        op.top = t;
        op.right = r;
        op.bottom = b;
        return op;
    }
    // The With functions return a reference to the object they are called on. Chained on the
    // temporary from Make, the result must be copied within the same expression, as push_back
    // does.
    RecordedOp& WithPen(const CanvasPen& value) { pen = value; return *this; }
    RecordedOp& WithFont(CanvasFont value) { font = value; return *this; }
    RecordedOp& WithColour(Rgb value) { colour = value; return *this; }
    RecordedOp& WithText(std::string value) { text = std::move(value); return *this; }
};

// Holds at least one point, the start. A MoveTo that no line follows leaves a polyline of just
// that point.
struct Polyline {
    CanvasPen pen;
    std::vector<Point> points;
};

struct DrawnText {
    std::int32_t x = 0, y = 0;
    std::string text;
    Rgb colour;
    CanvasFont font = CanvasFont::kLabel;
    // Lets a test compare the place of a text in the drawing order with that of other operations.
    std::size_t op = 0;  // index into ops
};

// Position of the face; dx and dy are the offset of the shadow from it.
struct ShadowedLabel {
    std::int32_t x = 0, y = 0, dx = 0, dy = 0;
    std::string text;
};

class RecordingCanvas final : public Canvas {
public:
    // Fixed metrics: every code point is 7 pixels wide (13 in the bold hint
    // font, as wide as a Japanese character there), every line 13 high.
    static constexpr std::int32_t kCharWidth = 7;
    static constexpr std::int32_t kHintCharWidth = 13;
    static constexpr std::int32_t kLineHeight = 13;

    std::vector<RecordedOp> ops;
    std::vector<Polyline> polylines;
    std::vector<DrawnText> texts;

    void SelectPen(const CanvasPen& value) override {
        pen = value;
        ops.push_back(RecordedOp::Make(RecordedOp::kPen).WithPen(value));
    }
    // The brush is not kept as state: a kRectangle entry carries the pen only, and its brush is
    // the last kBrush entry before it.
    void SelectBrush(Rgb value) override { ops.push_back(RecordedOp::Make(RecordedOp::kBrush).WithColour(value)); }
    void SelectFont(CanvasFont value) override {
        font = value;
        ops.push_back(RecordedOp::Make(RecordedOp::kFont).WithFont(value));
    }
    void MoveTo(std::int32_t x, std::int32_t y) override {
        current = Point{x, y};
        polylines.push_back(Polyline{pen, {current}});
        ops.push_back(RecordedOp::Make(RecordedOp::kMove, x, y).WithPen(pen));
    }
    void LineTo(std::int32_t x, std::int32_t y) override {
        // A line continues the last polyline only if the pen is still the same. After MoveTo(0,
        // 0), LineTo(5, 0), another pen and LineTo(5, 5), the second polyline is (5, 0), (5, 5).
        // The empty check must come first, because back() needs an element.
        if (polylines.empty() || !(polylines.back().pen == pen) || !(polylines.back().points.back() == current)) {
            polylines.push_back(Polyline{pen, {current}});
        }
        polylines.back().points.push_back(Point{x, y});
        // Recorded before current moves on, since current is still the start of this line.
        ops.push_back(RecordedOp::Make(RecordedOp::kLine, current.x, current.y, x, y).WithPen(pen));
        current = Point{x, y};
    }
    void Rectangle(std::int32_t l, std::int32_t t, std::int32_t r, std::int32_t b) override {
        ops.push_back(RecordedOp::Make(RecordedOp::kRectangle, l, t, r, b).WithPen(pen));
    }
    void FillRect(std::int32_t l, std::int32_t t, std::int32_t r, std::int32_t b, Rgb colour) override {
        ops.push_back(RecordedOp::Make(RecordedOp::kFill, l, t, r, b).WithColour(colour));
    }
    void TextOut(std::int32_t x, std::int32_t y, std::string_view text, Rgb colour) override {
        // ops.size() is taken before the push below, so it is the index that the text's own entry
        // is about to get. The text is copied because a string_view does not own its characters.
        texts.push_back(DrawnText{x, y, std::string(text), colour, font, ops.size()});
        ops.push_back(RecordedOp::Make(RecordedOp::kText, x, y).WithFont(font).WithColour(colour).WithText(std::string(text)));
    }
    TextExtent GetTextExtent(std::string_view text) override {
        std::int32_t codePoints = 0;
        for (char c : text) {
            // Counts UTF-8 code points by skipping continuation bytes, which have the form
            // 10xxxxxx. A three-byte character therefore counts once: 13 pixels in the hint font,
            // 7 in the label font.
            codePoints += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
        }
        return TextExtent{codePoints * (font == CanvasFont::kHint ? kHintCharWidth : kCharWidth), kLineHeight};
    }

    std::vector<Polyline> PolylinesWith(const CanvasPen& wanted) const {
        std::vector<Polyline> found;
        for (const Polyline& line : polylines) {
            if (line.pen == wanted) {
                found.push_back(line);
            }
        }
        return found;
    }

    // Texts drawn as shadowed labels (four strokes: shadow twice, face
    // twice, each pair one pixel apart). Returns none when the strokes do not
    // form that pattern; hint texts (red) are left out.
    std::optional<std::vector<ShadowedLabel>> Labels() const {
        // Pointers into texts, which stays unchanged during this const call.
        std::vector<const DrawnText*> strokes;
        for (const DrawnText& t : texts) {
            if (!(t.colour == Rgb{255, 0, 0})) {
                strokes.push_back(&t);
            }
        }
        // A canvas without labels passes this and gives an empty list, which is different from
        // none.
        if (strokes.size() % 4 != 0) {
            return std::nullopt;
        }
        std::vector<ShadowedLabel> labels;
        for (std::size_t i = 0; i < strokes.size(); i += 4) {
            const DrawnText& s0 = *strokes[i];
            const DrawnText& s1 = *strokes[i + 1];
            const DrawnText& f0 = *strokes[i + 2];
            const DrawnText& f1 = *strokes[i + 3];
            // Strokes at (11, 21) and (12, 21) in black, then (10, 20) and (11, 20) in white, form
            // a label at (10, 20) with dx = 1 and dy = 1. The shadow offset itself is not checked
            // here but handed to the caller.
            const bool shaped = s0.colour == Rgb{0, 0, 0} && s1.colour == Rgb{0, 0, 0} &&
                                f0.colour == Rgb{255, 255, 255} && f1.colour == Rgb{255, 255, 255} &&
                                s1.x == s0.x + 1 && s1.y == s0.y && f1.x == f0.x + 1 && f1.y == f0.y &&
                                s0.text == f0.text && s1.text == f0.text && f1.text == f0.text &&
                                s0.font == CanvasFont::kLabel && f1.font == CanvasFont::kLabel;
            if (!shaped) {
                return std::nullopt;
            }
            labels.push_back(ShadowedLabel{f0.x, f0.y, s0.x - f0.x, s0.y - f0.y, f0.text});
        }
        return labels;
    }

    // Chosen by the same red that Labels() leaves out, so a text belongs to one of the two and
    // never to both.
    std::vector<DrawnText> Hints() const {
        std::vector<DrawnText> hints;
        for (const DrawnText& t : texts) {
            if (t.colour == Rgb{255, 0, 0}) {
                hints.push_back(t);
            }
        }
        return hints;
    }

    // Finds FillRect calls only; an outline drawn with Rectangle is a different kind.
    std::vector<RecordedOp> Fills(Rgb colour) const {
        std::vector<RecordedOp> fills;
        for (const RecordedOp& op : ops) {
            if (op.kind == RecordedOp::kFill && op.colour == colour) {
                fills.push_back(op);
            }
        }
        return fills;
    }

private:
    // Selected state, copied into the entries as they are made. Before the first MoveTo the
    // current point is (0, 0).
    CanvasPen pen;
    CanvasFont font = CanvasFont::kLabel;
    Point current;
};

}  // namespace pelzwick::test
