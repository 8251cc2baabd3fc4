#pragma once

#include <cstdint>
#include <string_view>

#include "store/colour.h"

namespace pelzwick {

enum class PenStyle : std::uint8_t {
    kSolid,
    kDot,
};

struct CanvasPen {
    Rgb colour;
    std::int32_t width = 1;
    PenStyle style = PenStyle::kSolid;
    friend bool operator==(const CanvasPen&, const CanvasPen&) = default;
};

enum class CanvasFont : std::uint8_t {
    kLabel,  // axis labels
    kHint,   // the bold hint line of the checksum and RTP graphs
};

struct TextExtent {
    std::int32_t width = 0;
    std::int32_t height = 0;
    friend bool operator==(const TextExtent&, const TextExtent&) = default;
};

// The few drawing operations the graphs need, in the manner of a GDI device
// context: a selected pen, brush and font, a current position for MoveTo /
// LineTo, and a transparent background for text and dotted lines.
// Coordinates are client pixels; texts are UTF-8.
class Canvas {
public:
    virtual ~Canvas() = default;

    virtual void SelectPen(const CanvasPen& pen) = 0;
    // Interior colour of Rectangle.
    virtual void SelectBrush(Rgb colour) = 0;
    virtual void SelectFont(CanvasFont font) = 0;

    virtual void MoveTo(std::int32_t x, std::int32_t y) = 0;
    // A line with the selected pen from the current position; (x, y) becomes
    // the current position.
    virtual void LineTo(std::int32_t x, std::int32_t y) = 0;
    // Interior filled with the brush, outline with the pen centred on the
    // edges; right and bottom are exclusive.
    virtual void Rectangle(std::int32_t left, std::int32_t top, std::int32_t right,
                           std::int32_t bottom) = 0;
    // Fills [left, right) x [top, bottom) without an outline.
    virtual void FillRect(std::int32_t left, std::int32_t top, std::int32_t right,
                          std::int32_t bottom, Rgb colour) = 0;
    // (x, y) is the top-left corner of the text in the selected font.
    virtual void TextOut(std::int32_t x, std::int32_t y, std::string_view text, Rgb colour) = 0;
    virtual TextExtent GetTextExtent(std::string_view text) = 0;
};

}  // namespace pelzwick
