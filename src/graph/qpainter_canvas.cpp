/*
 * Draws the traffic graph through a QPainter into an image and saves it as PNG. RenderGraph sets
 * up image, painter and canvas in that order and hands the canvas to RedrawGraph, while
 * WriteGraphPng wraps it and puts failures into words. The canvas keeps line points pending under
 * its current pen, so operations that paint or change the pen flush first. The fonts come from the
 * application object, which has to exist before either function is called.
 */
#include "graph/qpainter_canvas.h"

#include <QCoreApplication>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QString>

#include <utility>

#include "graph/graph_renderer.h"

namespace pelzwick {
namespace {

QColor ToQColor(Rgb colour) {
    return QColor(colour.r, colour.g, colour.b);
}

QString ToQString(std::string_view text) {
    // A string_view need not end in a null character, so the length is passed along.
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

bool HaveGuiApplication() {
    // The cast gives null both without an application object and with a plain QCoreApplication.
    return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr;
}

}  // namespace

CQPainterCanvas::CQPainterCanvas(QPainter& painterIn, const QFont& label, const QFont& hint)
    : painter(painterIn), labelFont(label), hintFont(hint) {
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setRenderHint(QPainter::TextAntialiasing, true);
    painter.setBackgroundMode(Qt::TransparentMode);
    painter.setFont(labelFont);
}

CQPainterCanvas::~CQPainterCanvas() {
    // Draws the last pending curve, so the painter must still be active here.
    Flush();
}

void CQPainterCanvas::Flush() {
    if (polyline.size() >= 2) {
        // The pen is set at each draw because TextOut leaves its text colour in the painter.
        painter.setPen(pen);
        painter.drawPolyline(polyline);
    }
    // The current point survives, so a LineTo after a pen change continues from the last end
    // point.
    polyline.clear();
}

void CQPainterCanvas::SelectPen(const CanvasPen& canvasPen) {
    // Pending points belong to the old pen and must be drawn before it is replaced.
    Flush();
    pen = QPen(ToQColor(canvasPen.colour), canvasPen.width,
               canvasPen.style == PenStyle::kDot ? Qt::DotLine : Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
}

void CQPainterCanvas::SelectBrush(Rgb colour) {
    brush = ToQColor(colour);
}

void CQPainterCanvas::SelectFont(CanvasFont font) {
    painter.setFont(font == CanvasFont::kHint ? hintFont : labelFont);
}

void CQPainterCanvas::MoveTo(std::int32_t x, std::int32_t y) {
    Flush();
    current = QPoint(x, y);
}

void CQPainterCanvas::LineTo(std::int32_t x, std::int32_t y) {
    // After MoveTo(0, 5), LineTo(1, 7) stores both points, so a non-empty polyline has at least
    // two.
    if (polyline.isEmpty()) {
        polyline.append(current);
    }
    current = QPoint(x, y);
    polyline.append(current);
}

void CQPainterCanvas::Rectangle(std::int32_t left, std::int32_t top, std::int32_t right, std::int32_t bottom) {
    Flush();
    painter.setPen(pen);
    painter.setBrush(brush);
    // A QRect of width w outlines columns left .. left + w, so w = right -
    // left - 1 keeps the right and bottom edges exclusive.
    painter.drawRect(QRect(left, top, right - left - 1, bottom - top - 1));
    painter.setBrush(Qt::NoBrush);
}

void CQPainterCanvas::FillRect(std::int32_t left, std::int32_t top, std::int32_t right, std::int32_t bottom,
                               Rgb colour) {
    Flush();
    if (right <= left || bottom <= top) {
        return;
    }
    // No outline is drawn, so the full width applies: left 10 and right 20 fill columns 10 to 19.
    painter.fillRect(QRect(left, top, right - left, bottom - top), ToQColor(colour));
}

void CQPainterCanvas::TextOut(std::int32_t x, std::int32_t y, std::string_view text, Rgb colour) {
    Flush();
    if (text.empty()) {
        return;
    }
    painter.setPen(ToQColor(colour));
    // drawText takes the baseline; the graph anchors texts at their top-left.
    painter.drawText(QPoint(x, y + QFontMetrics(painter.font()).ascent()), ToQString(text));
}

TextExtent CQPainterCanvas::GetTextExtent(std::string_view text) {
    // Measures with the font selected last, so SelectFont has to come before this call.
    const QFontMetrics metrics(painter.font());
    return TextExtent{metrics.horizontalAdvance(ToQString(text)), metrics.height()};
}

QFont GraphLabelFont() {
    return QGuiApplication::font();
}

QFont GraphHintFont() {
    QFont font = QGuiApplication::font();
    font.setWeight(QFont::Bold);
    return font;
}

QImage RenderGraph(const CPelzwickDoc& doc, const CGraphViewState& view, std::int32_t mode, QSize size) {
    if (size.isEmpty() || !HaveGuiApplication()) {
        return QImage();
    }
    // The pixels start uninitialised; the drawing has to cover the whole area.
    QImage image(size, QImage::Format_RGB32);
    if (image.isNull()) {
        return image;
    }
    QPainter painter(&image);
    {
        // The inner scope destroys the canvas, and so flushes it, before the painter ends.
        CQPainterCanvas canvas(painter, GraphLabelFont(), GraphHintFont());
        RedrawGraph(canvas, doc, view, mode, size.width(), size.height());
    }
    painter.end();
    return image;
}

bool WriteGraphPng(const CPelzwickDoc& doc, const CGraphViewState& view, std::int32_t mode, QSize size, const std::string& path,
                   std::string* error) {
    auto fail = [error](std::string why) {
        if (error) {
            *error = std::move(why);
        }
        return false;
    };
    // RenderGraph returns the same null image for each cause, so the two known ones are tested
    // first to give their own message.
    if (!HaveGuiApplication()) {
        return fail("drawing the graph needs a QGuiApplication");
    }
    if (size.isEmpty()) {
        return fail("the image size must be at least 1x1");
    }
    const QImage image = RenderGraph(doc, view, mode, size);
    if (image.isNull()) {
        return fail("the image could not be created");
    }
    if (!image.save(QString::fromStdString(path), "PNG")) {
        return fail("cannot write " + path);
    }
    return true;
}

}  // namespace pelzwick
