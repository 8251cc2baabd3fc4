// The cairo canvas against the QPainter canvas on the same runs: every pixel
// that is not text is the same in both images (but for a handful where a
// curve turns), in every graph mode and at several sizes, and the SVG is a
// whole SVG document of that size.

#include "graph/cairo_canvas.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <cairo.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "graph/graph_renderer.h"
#include "graph/graph_view_state.h"
#include "graph/qpainter_canvas.h"
#include "store/document.h"

namespace pelzwick {
namespace {

constexpr std::int64_t kNewest = 1700000000;

void EnsureGuiApplication() {
    static int argc = 1;
    static char name[] = "graph_image_test";
    static char* argv[] = {name, nullptr};
    if (QCoreApplication::instance() == nullptr) {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        new QGuiApplication(argc, argv);
    }
}

// Forwards every operation and notes where texts went (boxes of the extent
// the canvas itself gives, so that each canvas's texts are masked by its own)
// and where lines start: QPainter leaves out the end pixel of an aliased line
// on one side or the other by its direction, which the cairo canvas does not
// follow in every case.
class TextBoxes final : public Canvas {
public:
    explicit TextBoxes(Canvas& target) : inner(target) {}
    void SelectPen(const CanvasPen& pen) override { inner.SelectPen(pen); }
    void SelectBrush(Rgb colour) override { inner.SelectBrush(colour); }
    void SelectFont(CanvasFont font) override { inner.SelectFont(font); }
    void MoveTo(std::int32_t x, std::int32_t y) override {
        starts.push_back({x, y, x + 1, y + 1});
        inner.MoveTo(x, y);
    }
    void LineTo(std::int32_t x, std::int32_t y) override { inner.LineTo(x, y); }
    void Rectangle(std::int32_t l, std::int32_t t, std::int32_t r, std::int32_t b) override {
        inner.Rectangle(l, t, r, b);
    }
    void FillRect(std::int32_t l, std::int32_t t, std::int32_t r, std::int32_t b, Rgb colour) override {
        inner.FillRect(l, t, r, b, colour);
    }
    void TextOut(std::int32_t x, std::int32_t y, std::string_view text, Rgb colour) override {
        const TextExtent extent = inner.GetTextExtent(text);
        boxes.push_back({x, y, x + extent.width, y + extent.height});
        inner.TextOut(x, y, text, colour);
    }
    TextExtent GetTextExtent(std::string_view text) override { return inner.GetTextExtent(text); }

    struct Box {
        std::int32_t left, top, right, bottom;
    };
    std::vector<Box> boxes;
    std::vector<Box> starts;

private:
    Canvas& inner;
};

struct Drawn {
    std::vector<std::uint32_t> pixels;  // 0x00RRGGBB
    std::vector<TextBoxes::Box> texts;
    std::vector<TextBoxes::Box> starts;
};

Drawn WithQPainter(const CPelzwickDoc& doc, const CGraphViewState& view, std::int32_t mode, int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    Drawn drawn;
    {
        QPainter painter(&image);
        CQPainterCanvas canvas(painter, GraphLabelFont(), GraphHintFont());
        TextBoxes boxes(canvas);
        RedrawGraph(boxes, doc, view, mode, width, height);
        canvas.Flush();
        drawn.texts = boxes.boxes;
        drawn.starts = boxes.starts;
    }
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            drawn.pixels.push_back(image.pixel(x, y) & 0x00ffffffu);
        }
    }
    return drawn;
}

// The pixels are those of the PNG the command writes; the text boxes come
// from a second pass through the cairo canvas.
Drawn WithCairo(const CPelzwickDoc& doc, const CGraphViewState& view, std::int32_t mode, int width, int height) {
    Drawn drawn;
    std::string png;
    std::string error;
    EXPECT_TRUE(RenderGraphImage(doc, view, mode, width, height, GraphImageFormat::kPng, png, error)) << error;
    const QImage image = QImage::fromData(reinterpret_cast<const uchar*>(png.data()), static_cast<int>(png.size()),
                                          "PNG")
                             .convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(image.size(), QSize(width, height));
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            drawn.pixels.push_back(image.pixel(x, y) & 0x00ffffffu);
        }
    }
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    cairo_t* context = cairo_create(surface);
    {
        CCairoCanvas canvas(context);
        TextBoxes boxes(canvas);
        RedrawGraph(boxes, doc, view, mode, width, height);
        drawn.texts = boxes.boxes;
    }
    cairo_destroy(context);
    cairo_surface_destroy(surface);
    return drawn;
}

// 601 seconds of a varying rate, checksum errors and RTP counts, one second
// marked.
CGraphViewState Populate(CPelzwickDoc& doc) {
    for (std::int32_t index = 600; index >= 0; --index) {
        const ChecksumErrors errors{static_cast<std::int16_t>(index % 10 == 0 ? 2 : 0),
                                    static_cast<std::int16_t>(index % 30 == 0 ? 1 : 0),
                                    static_cast<std::int16_t>(index % 20 == 0 ? 3 : 0), 0};
        CTrafficRecord record(kNewest - index, 400 + (index * 37) % 900 + (index == 300 ? 5000 : 0), &errors);
        if (index == 60) {
            record.SetRtpCounts(RtpCounts{-1, -1, -1});
        } else if (index != 50) {
            record.SetRtpCounts(RtpCounts{static_cast<std::int16_t>(index % 40 == 0 ? 4 : 0),
                                          static_cast<std::int16_t>(index % 90 == 0 ? 1 : 0),
                                          static_cast<std::int16_t>(index % 70 == 0 ? 2 : 0)});
        }
        doc.AddSample(record);
    }
    doc.SetCheckChecksum(1);
    doc.SetRtpSelector(1);
    CGraphViewState view;
    view.SetMarkedSample(601 - 150);
    return view;
}

TEST(CairoCanvas, EveryPixelButTheTextsIsTheQPainterCanvasOne) {
    EnsureGuiApplication();
    CPelzwickDoc doc;
    const CGraphViewState view = Populate(doc);
    CPelzwickDoc empty;  // no run yet: the hint lines
    struct Case {
        const CPelzwickDoc* doc;
        std::int32_t mode;
        int width, height;
    };
    for (const Case& c : {Case{&doc, kModeTraffic, 660, 500}, Case{&doc, kModeChecksum, 660, 500},
                          Case{&doc, kModeRtp, 660, 500}, Case{&doc, kModeJitter, 660, 500},
                          Case{&doc, kModeTraffic, 320, 200}, Case{&doc, kModeRtp, 1200, 700},
                          Case{&empty, kModeChecksum, 660, 500}}) {
        SCOPED_TRACE(std::to_string(c.mode) + " " + std::to_string(c.width) + "x" + std::to_string(c.height));
        const Drawn qt = WithQPainter(*c.doc, view, c.mode, c.width, c.height);
        const Drawn cairo = WithCairo(*c.doc, view, c.mode, c.width, c.height);
        ASSERT_EQ(cairo.pixels.size(), qt.pixels.size());
        ASSERT_EQ(cairo.texts.size(), qt.texts.size());
        std::vector<bool> text(qt.pixels.size(), false);
        for (const TextBoxes::Box& start : qt.starts) {
            if (start.left >= 0 && start.top >= 0 && start.left < c.width && start.top < c.height) {
                text[static_cast<std::size_t>(start.top * c.width + start.left)] = true;
            }
        }
        for (const auto* boxes : {&qt.texts, &cairo.texts}) {
            for (const TextBoxes::Box& box : *boxes) {
                // Glyphs may reach a pixel or two past their advance.
                for (int y = std::max(0, box.top - 2); y < std::min(c.height, box.bottom + 2); ++y) {
                    for (int x = std::max(0, box.left - 2); x < std::min(c.width, box.right + 3); ++x) {
                        text[static_cast<std::size_t>(y * c.width + x)] = true;
                    }
                }
            }
        }
        int different = 0;
        int firstX = -1, firstY = -1;
        std::uint32_t firstQt = 0, firstCairo = 0;
        for (std::size_t i = 0; i < qt.pixels.size(); ++i) {
            if (!text[i] && qt.pixels[i] != cairo.pixels[i]) {
                if (different++ == 0) {
                    firstX = static_cast<int>(i % static_cast<std::size_t>(c.width));
                    firstY = static_cast<int>(i / static_cast<std::size_t>(c.width));
                    firstQt = qt.pixels[i];
                    firstCairo = cairo.pixels[i];
                }
            }
        }
        if (const char* dump = std::getenv("PELZWICK_CANVAS_DUMP")) {
            QImage a(c.width, c.height, QImage::Format_RGB32), b(c.width, c.height, QImage::Format_RGB32),
                d(c.width, c.height, QImage::Format_RGB32);
            for (int y = 0; y < c.height; ++y) {
                for (int x = 0; x < c.width; ++x) {
                    const std::size_t i = static_cast<std::size_t>(y * c.width + x);
                    a.setPixel(x, y, qt.pixels[i] | 0xff000000u);
                    b.setPixel(x, y, cairo.pixels[i] | 0xff000000u);
                    d.setPixel(x, y, text[i] ? 0xff808080u : qt.pixels[i] == cairo.pixels[i] ? 0xffffffffu : 0xffff0000u);
                }
            }
            const std::string stem = std::string(dump) + "/" + std::to_string(c.mode) + "_" + std::to_string(c.width);
            a.save(QString::fromStdString(stem + "_qt.png"));
            b.save(QString::fromStdString(stem + "_cairo.png"));
            d.save(QString::fromStdString(stem + "_diff.png"));
        }
        // A joint where a curve turns from flat to steep may differ by its
        // one pixel (QPainter leaves some of those out): one pixel in 2000
        // at most, where a line drawn apart or one pixel off would be
        // hundreds.
        EXPECT_LE(different, c.width * c.height / 2000) << "first at " << firstX << "," << firstY << ": Qt " << std::hex << firstQt
                                << ", cairo " << firstCairo;
    }
}

TEST(CairoCanvas, SvgIsAWholeDocumentOfTheSize) {
    CPelzwickDoc doc;
    const CGraphViewState view = Populate(doc);
    std::string svg;
    std::string error;
    ASSERT_TRUE(RenderGraphImage(doc, view, kModeTraffic, 660, 500, GraphImageFormat::kSvg, svg, error)) << error;
    EXPECT_EQ(svg.rfind("<?xml", 0), 0u);
    EXPECT_NE(svg.find("width=\"660px\" height=\"500px\""), std::string::npos) << svg.substr(0, 300);
    EXPECT_NE(svg.find("</svg>"), std::string::npos);
    // An empty size is refused with a reason, in both forms.
    for (const GraphImageFormat format : {GraphImageFormat::kSvg, GraphImageFormat::kPng}) {
        std::string bytes;
        EXPECT_FALSE(RenderGraphImage(doc, view, kModeTraffic, 0, 10, format, bytes, error));
        EXPECT_FALSE(error.empty());
    }
}

}  // namespace
}  // namespace pelzwick
