/*
 * Draws the graph with cairo and returns it as the bytes of an SVG or PNG file. Line segments only
 * gather in a polyline, which Flush paints as a whole. Moving the current point, changing the pen,
 * drawing another shape or text, and destroying the canvas all flush first, so shapes appear in
 * call order and a polyline keeps its pen. Flush strokes through cairo or, for thin solid lines on
 * an RGB24 image, sets the pixels itself.
 */
#include "graph/cairo_canvas.h"

#include <cairo-svg.h>
#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "graph/graph_renderer.h"

namespace pelzwick {

namespace {

void SetColour(cairo_t* cairo, Rgb colour) {
    cairo_set_source_rgb(cairo, colour.r / 255.0, colour.g / 255.0, colour.b / 255.0);
}

struct SurfaceCloser {
    void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};
struct ContextCloser {
    void operator()(cairo_t* cairo) const { cairo_destroy(cairo); }
};
using Surface = std::unique_ptr<cairo_surface_t, SurfaceCloser>;
using Context = std::unique_ptr<cairo_t, ContextCloser>;

cairo_status_t AppendBytes(void* closure, const unsigned char* data, unsigned int length) {
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

// Draws the graph onto `surface`; false when cairo failed.
bool Draw(cairo_surface_t* surface, const CPelzwickDoc& doc, const CGraphViewState& view, std::int32_t mode,
          std::int32_t width, std::int32_t height) {
    Context cairo(cairo_create(surface));
    {
        // The canvas only borrows the context, and its destructor paints the last polyline, so it
        // must end before the status is read and the context destroyed. Context errors stick, so
        // one check at the end is enough.
        CCairoCanvas canvas(cairo.get());
        RedrawGraph(canvas, doc, view, mode, width, height);
    }
    return cairo_status(cairo.get()) == CAIRO_STATUS_SUCCESS;
}

}  // namespace

CCairoCanvas::CCairoCanvas(cairo_t* target) : cairo(target) {
    cairo_set_antialias(cairo, CAIRO_ANTIALIAS_NONE);
    cairo_set_line_cap(cairo, CAIRO_LINE_CAP_BUTT);
    cairo_set_line_join(cairo, CAIRO_LINE_JOIN_MITER);
    SelectFont(CanvasFont::kLabel);
    // Text keeps its antialiasing although the lines have none.
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_SLIGHT);
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_ON);
    cairo_set_font_options(cairo, options);
    // cairo_set_font_options copies the options, so they can be freed at once.
    cairo_font_options_destroy(options);
}

CCairoCanvas::~CCairoCanvas() { Flush(); }

void CCairoCanvas::StrokeWithPen() {
    SetColour(cairo, pen.colour);
    cairo_set_line_width(cairo, pen.width);
    if (pen.style == PenStyle::kDot) {
        // One pixel on, two off, as a dotted pen of width 1 draws.
        const double dashes[] = {1.0 * pen.width, 2.0 * pen.width};
        cairo_set_dash(cairo, dashes, 2, 0);
    } else {
        // The dash pattern stays set on the context, so a solid pen has to clear what a dotted one
        // left.
        cairo_set_dash(cairo, nullptr, 0, 0);
    }
    cairo_stroke(cairo);
}

// An open path holds at least two points, since the LineTo that opens it adds both the start and
// the end, so front() is valid here.
void CCairoCanvas::Flush() {
    if (!pathOpen) {
        return;
    }
    pathOpen = false;
    cairo_surface_t* surface = cairo_get_target(cairo);
    if (pen.width != 1 || pen.style != PenStyle::kSolid || cairo_surface_get_type(surface) != CAIRO_SURFACE_TYPE_IMAGE ||
        cairo_image_surface_get_format(surface) != CAIRO_FORMAT_RGB24) {
        cairo_new_path(cairo);
        // The half moves integer coordinates to pixel centres: a vertical line of width 1 at x = 3
        // then covers 3.0 to 4.0, exactly column 3.
        cairo_move_to(cairo, polyline.front().first + 0.5, polyline.front().second + 0.5);
        for (std::size_t i = 1; i < polyline.size(); ++i) {
            cairo_line_to(cairo, polyline[i].first + 0.5, polyline[i].second + 0.5);
        }
        StrokeWithPen();
        polyline.clear();
        return;
    }
    // Thin solid curves are set pixel by pixel, as an aliased line of one
    // pixel steps along its longer axis: cairo's polygon rasteriser leaves
    // gaps in steep ones.
    cairo_surface_flush(surface);
    unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    const int width = cairo_image_surface_get_width(surface);
    const int height = cairo_image_surface_get_height(surface);
    // RGB24 pixels are native-endian 32-bit words, so r 0x12, g 0x34, b 0x56 give 0xff123456;
    // cairo ignores the top byte.
    const std::uint32_t value = 0xff000000u | (std::uint32_t{pen.colour.r} << 16) | (std::uint32_t{pen.colour.g} << 8) |
                                pen.colour.b;
    const auto set = [&](std::int64_t x, std::int64_t y) {
        // Clips pixel by pixel, as a curve may run outside the image. These writes bypass cairo,
        // so a clip or transformation on the context does not affect them.
        if (x >= 0 && y >= 0 && x < width && y < height) {
            std::memcpy(data + y * stride + x * 4, &value, sizeof value);
        }
    };
    for (std::size_t i = 1; i < polyline.size(); ++i) {
        const std::int64_t x1 = polyline[i - 1].first;
        const std::int64_t y1 = polyline[i - 1].second;
        const std::int64_t x2 = polyline[i].first;
        const std::int64_t y2 = polyline[i].second;
        const std::int64_t dx = x2 - x1;
        const std::int64_t dy = y2 - y1;
        const std::int64_t steps = std::max(std::abs(dx), std::abs(dy));
        // As QPainter's aliased pen with flat caps: the line is walked from
        // its end, and the pixel of the polyline's first point is left out.
        for (std::int64_t k = i == 1 ? 1 : 0; k <= steps; ++k) {
            // Two equal points give no steps; leaving here avoids dividing by zero below.
            if (steps == 0) {
                break;
            }
            // The shorter axis keeps the end's value as long as it can.
            const auto along = [&](std::int64_t start, std::int64_t delta) {
                // The division truncates and counts back from the end: (0,0) to (4,2) has 4 steps,
                // and k = 1 gives y = 2 - 3 * 2 / 4 = 1. As a first segment it sets (1,1), (2,1),
                // (3,2) and (4,2).
                return start + delta - (steps - k) * delta / steps;
            };
            set(along(x1, dx), along(y1, dy));
        }
    }
    // Pairs with the surface flush above: cairo must learn that the pixels changed without it, or
    // it may go on from cached contents.
    cairo_surface_mark_dirty(surface);
    polyline.clear();
}

void CCairoCanvas::SelectPen(const CanvasPen& canvasPen) {
    Flush();
    pen = canvasPen;
}

void CCairoCanvas::SelectBrush(Rgb colour) { brush = colour; }

void CCairoCanvas::SelectFont(CanvasFont font) {
    cairo_select_font_face(cairo, kCairoGraphFontFamily, CAIRO_FONT_SLANT_NORMAL,
                           font == CanvasFont::kHint ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cairo, kCairoGraphFontPixels);
}

void CCairoCanvas::MoveTo(std::int32_t x, std::int32_t y) {
    Flush();
    currentX = x;
    currentY = y;
}

void CCairoCanvas::LineTo(std::int32_t x, std::int32_t y) {
    // The polyline starts at the current point, which survives a flush: after a pen change in
    // mid-curve the next LineTo continues from the last end.
    if (!pathOpen) {
        polyline.clear();
        polyline.emplace_back(currentX, currentY);
        pathOpen = true;
    }
    polyline.emplace_back(x, y);
    currentX = x;
    currentY = y;
}

void CCairoCanvas::Rectangle(std::int32_t left, std::int32_t top, std::int32_t right, std::int32_t bottom) {
    Flush();
    if (right <= left || bottom <= top) {
        return;
    }
    // The interior, then the outline centred on the edge pixels.
    cairo_new_path(cairo);
    cairo_rectangle(cairo, left, top, right - left, bottom - top);
    SetColour(cairo, brush);
    cairo_fill(cairo);
    // Filling consumed the path, hence the second rectangle. Right and bottom are exclusive: with
    // left 10, right 20 and a pen of width 1, the outline runs from 10.5 to 19.5 and covers
    // columns 10 and 19.
    cairo_rectangle(cairo, left + 0.5, top + 0.5, right - left - 1, bottom - top - 1);
    StrokeWithPen();
}

void CCairoCanvas::FillRect(std::int32_t left, std::int32_t top, std::int32_t right, std::int32_t bottom,
                            Rgb colour) {
    Flush();
    if (right <= left || bottom <= top) {
        return;
    }
    cairo_new_path(cairo);
    cairo_rectangle(cairo, left, top, right - left, bottom - top);
    SetColour(cairo, colour);
    cairo_fill(cairo);
}

void CCairoCanvas::TextOut(std::int32_t x, std::int32_t y, std::string_view text, Rgb colour) {
    Flush();
    if (text.empty()) {
        return;
    }
    const std::string zeroTerminated(text);
    cairo_font_extents_t font{};
    cairo_font_extents(cairo, &font);
    cairo_new_path(cairo);
    // The graph anchors texts at their top-left, cairo at the baseline.
    cairo_move_to(cairo, x, y + std::round(font.ascent));
    SetColour(cairo, colour);
    cairo_show_text(cairo, zeroTerminated.c_str());
    // Showing text leaves a current point after the last glyph; it is dropped so that no later
    // path starts from it.
    cairo_new_path(cairo);
}

TextExtent CCairoCanvas::GetTextExtent(std::string_view text) {
    const std::string zeroTerminated(text);
    cairo_font_extents_t font{};
    cairo_font_extents(cairo, &font);
    cairo_text_extents_t extents{};
    cairo_text_extents(cairo, zeroTerminated.c_str(), &extents);
    // The width is the advance, so trailing spaces count, and the height is the font's, whatever
    // the text. Ascent and descent are rounded apart, matching the baseline in TextOut: 10.6 and
    // 2.6 give 11 + 3 = 14, not 13.
    return TextExtent{static_cast<std::int32_t>(std::lround(extents.x_advance)),
                      static_cast<std::int32_t>(std::lround(font.ascent) + std::lround(font.descent))};
}

// On failure `error` is set and `bytes` may hold part of a file; on success `error` is left
// untouched.
bool RenderGraphImage(const CPelzwickDoc& doc, const CGraphViewState& view, std::int32_t mode, std::int32_t width,
                      std::int32_t height, GraphImageFormat format, std::string& bytes, std::string& error) {
    bytes.clear();
    if (width <= 0 || height <= 0) {
        error = "the image size must be at least 1x1";
        return false;
    }
    if (format == GraphImageFormat::kSvg) {
        Surface surface(cairo_svg_surface_create_for_stream(AppendBytes, &bytes, width, height));
        cairo_svg_surface_set_document_unit(surface.get(), CAIRO_SVG_UNIT_PX);
        const bool drawn = Draw(surface.get(), doc, view, mode, width, height);
        // Finishing writes the rest of the SVG into `bytes`, so the surface status is final only
        // after it.
        cairo_surface_finish(surface.get());
        if (!drawn || cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) {
            error = cairo_status_to_string(cairo_surface_status(surface.get()));
            return false;
        }
        return true;
    }
    Surface surface(cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height));
    // A surface that could not be created is caught before anything is drawn on it.
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS ||
        !Draw(surface.get(), doc, view, mode, width, height)) {
        error = cairo_status_to_string(cairo_surface_status(surface.get()));
        return false;
    }
    if (const cairo_status_t status = cairo_surface_write_to_png_stream(surface.get(), AppendBytes, &bytes);
        status != CAIRO_STATUS_SUCCESS) {
        error = cairo_status_to_string(status);
        return false;
    }
    return true;
}

}  // namespace pelzwick
