#pragma once

#include <QFont>
#include <QImage>
#include <QPainter>
#include <QPen>
#include <QPoint>
#include <QSize>

#include <cstdint>
#include <string>

#include "graph/canvas.h"

namespace pelzwick {

class CPelzwickDoc;

// Canvas over a QPainter. Lines are drawn without antialiasing so that the
// pixels are where the graph computed them; text keeps its antialiasing.
class CQPainterCanvas final : public Canvas {
public:
    CQPainterCanvas(QPainter& painter, const QFont& labelFont, const QFont& hintFont);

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
};

// The label font is the application's default UI font, the hint font the
// same at weight 700. Both need a QGuiApplication.
QFont GraphLabelFont();
QFont GraphHintFont();

// Renders the graph of `mode` into an image of `size` (the view's client area).
// A null image when the size is empty or no QGuiApplication exists.
QImage RenderGraph(CPelzwickDoc& doc, std::int32_t mode, QSize size);

// RenderGraph, saved as PNG at `path`. On failure returns false and, when
// `error` is given, says why.
bool WriteGraphPng(CPelzwickDoc& doc, std::int32_t mode, QSize size, const std::string& path,
                   std::string* error);

}  // namespace pelzwick
