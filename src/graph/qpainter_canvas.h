#pragma once

#include <QFont>
#include <QImage>
#include <QPainter>
#include <QPen>
#include <QPoint>
#include <QPolygon>
#include <QSize>

#include <cstdint>
#include <string>

#include "graph/canvas.h"

namespace pelzwick {

class CPelzwickDoc;
class CGraphViewState;

// Canvas over a QPainter. Lines are drawn without antialiasing so that the
// pixels are where the graph computed them; text keeps its antialiasing.
// Consecutive LineTo calls are collected into one polyline and drawn when any
// other operation comes (or at Flush / destruction), which keeps the drawing
// order and costs one QPainter call per curve instead of one per second.
class CQPainterCanvas final : public Canvas {
public:
    CQPainterCanvas(QPainter& painter, const QFont& labelFont, const QFont& hintFont);
    ~CQPainterCanvas() override;
    CQPainterCanvas(const CQPainterCanvas&) = delete;
    CQPainterCanvas& operator=(const CQPainterCanvas&) = delete;

    // Draws the collected polyline; call before ending the painter.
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
    QPainter& painter;
    QFont labelFont;
    QFont hintFont;
    QPen pen;
    QColor brush{255, 255, 255};
    QPoint current;
    QPolygon polyline;  // pending LineTo points, starting at the point moved to
};

// The label font is the application's default UI font, the hint font the
// same at weight 700. Both need a QGuiApplication.
QFont GraphLabelFont();
QFont GraphHintFont();

// Renders the graph of `mode` into an image of `size` (the view's client area).
// A null image when the size is empty or no QGuiApplication exists.
QImage RenderGraph(const CPelzwickDoc& doc, const CGraphViewState& view, std::int32_t mode, QSize size);

// RenderGraph, saved as PNG at `path`. On failure returns false and, when
// `error` is given, says why.
bool WriteGraphPng(const CPelzwickDoc& doc, const CGraphViewState& view, std::int32_t mode, QSize size, const std::string& path,
                   std::string* error);

}  // namespace pelzwick
