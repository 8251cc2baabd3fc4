#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "graph/canvas.h"

typedef struct _cairo cairo_t;

namespace pelzwick {

class CPelzwickDoc;
class CGraphViewState;

// Canvas over cairo, for drawing the graph without a GUI toolkit. Lines are
// drawn without antialiasing, on pixel centres, so that the pixels are where
// the graph computed them (as the QPainter canvas draws them); text keeps its
// antialiasing. Consecutive LineTo calls form one path, stroked when any
// other operation comes (or at Flush / destruction).
class CCairoCanvas final : public Canvas {
public:
    explicit CCairoCanvas(cairo_t* cairo);
    ~CCairoCanvas() override;
    CCairoCanvas(const CCairoCanvas&) = delete;
    CCairoCanvas& operator=(const CCairoCanvas&) = delete;

    // Strokes the collected polyline.
    void Flush();

    void SelectPen(const CanvasPen& pen) override;
    void SelectBrush(Rgb colour) override;
    void SelectFont(CanvasFont font) override;
    void MoveTo(std::int32_t x, std::int32_t y) override;
    void LineTo(std::int32_t x, std::int32_t y) override;
    void Rectangle(std::int32_t left, std::int32_t top, std::int32_t right, std::int32_t bottom) override;
    void FillRect(std::int32_t left, std::int32_t top, std::int32_t right, std::int32_t bottom,
                  Rgb colour) override;
    void TextOut(std::int32_t x, std::int32_t y, std::string_view text, Rgb colour) override;
    TextExtent GetTextExtent(std::string_view text) override;

private:
    void StrokeWithPen();

    cairo_t* cairo;
    CanvasPen pen{};
    Rgb brush{255, 255, 255};
    std::int32_t currentX = 0;
    std::int32_t currentY = 0;
    bool pathOpen = false;  // LineTo points collected since the last MoveTo
    std::vector<std::pair<std::int32_t, std::int32_t>> polyline;
};

// The font family of the graph's texts: one that holds the Japanese texts
// too (fontconfig substitutes another when it is missing).
inline constexpr const char* kCairoGraphFontFamily = "Noto Sans CJK JP";
// Pixel size of the graph's texts.
inline constexpr double kCairoGraphFontPixels = 12.0;

enum class GraphImageFormat : std::uint8_t { kPng, kSvg };

// Draws the graph of `mode` in `width` x `height` pixels and encodes it.
// False with the reason in `error` when the size is empty or cairo fails.
bool RenderGraphImage(const CPelzwickDoc& doc, const CGraphViewState& view, std::int32_t mode, std::int32_t width,
                      std::int32_t height, GraphImageFormat format, std::string& bytes, std::string& error);

}  // namespace pelzwick
