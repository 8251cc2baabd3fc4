/*
 * Draws the toolbar and window icons with QPainter instead of loading image files. MakeToolIcon
 * maps a command to a drawing function, clears a small pixmap and lets that function paint on it;
 * MakeAppIcon paints its own larger pixmap. Each drawing function sets the pen and brush it needs,
 * so none relies on the painter state left by another.
 */
#include "ui/widgets/tool_icons.h"

#include <QFont>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPolygon>

#include "ui/shell/commands.h"

namespace pelzwick {

namespace {

// The drawing functions use fixed pixel coordinates made for this size. Apart from DrawRtp they do
// not read these constants, so a change here would not rescale them.
constexpr int kWidth = 16;
constexpr int kHeight = 15;

void DrawStart(QPainter& p) {
    const QPolygon triangle{QPoint(4, 2), QPoint(12, 7), QPoint(4, 12)};
    p.setPen(QColor(0, 96, 0));
    p.setBrush(QColor(0, 192, 0));
    p.drawPolygon(triangle);
}

void DrawStop(QPainter& p) {
    p.setPen(QColor(128, 0, 0));
    p.setBrush(QColor(224, 0, 0));
    // With a pen set, the outline adds one pixel to each dimension: this bar covers columns 3 to 6
    // and rows 2 to 12.
    p.drawRect(3, 2, 3, 10);
    p.drawRect(9, 2, 3, 10);
}

void DrawOpen(QPainter& p) {
    // The folder's back with its tab, then the open front flap tilted forward.
    p.setPen(QColor(128, 96, 0));
    p.setBrush(QColor(232, 192, 48));
    p.drawPolygon(QPolygon{QPoint(1, 3), QPoint(5, 3), QPoint(6, 4), QPoint(12, 4), QPoint(12, 12),
                           QPoint(1, 12)});
    p.setBrush(QColor(255, 224, 96));
    p.drawPolygon(QPolygon{QPoint(3, 7), QPoint(15, 7), QPoint(12, 12), QPoint(1, 12)});
    // An arrow out of the folder says "opening".
    p.setPen(QColor(0, 0, 0));
    p.drawLine(10, 1, 13, 1);
    p.drawLine(13, 1, 13, 4);
    p.drawPoint(12, 0);
    p.drawPoint(14, 2);
}

void DrawTraffic(QPainter& p) {
    p.setPen(Qt::NoPen);
    const struct {
        int x, h;
        QColor colour;
    } bars[] = {{2, 5, QColor(224, 0, 0)}, {6, 9, QColor(0, 160, 0)}, {10, 12, QColor(0, 0, 224)}};
    for (const auto& bar : bars) {
        p.setBrush(bar.colour);
        // The bars share one foot: height 12 starts at y = 1 and height 5 at y = 8, and both end
        // on row 12, just above the axis at 13.
        p.drawRect(bar.x, 13 - bar.h, 3, bar.h);
    }
    p.setPen(QColor(0, 0, 0));
    p.drawLine(1, 13, 14, 13);
}

void DrawChecksum(QPainter& p) {
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0));
    p.drawRect(1, 2, 14, 11);
    p.setBrush(QColor(255, 255, 255));
    p.drawRect(3, 5, 4, 4);
    p.setBrush(QColor(255, 0, 0));
    p.drawRect(9, 5, 4, 4);
}

void DrawRtp(QPainter& p) {
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(8);
    font.setBold(true);
    font.setStretch(QFont::Condensed);
    p.setFont(font);
    p.setPen(QColor(0, 0, 160));
    p.drawText(QRect(0, 0, kWidth, kHeight), Qt::AlignCenter, QStringLiteral("RTP"));
}

// A jagged line between two arrival marks: packets that do not keep time.
void DrawJitter(QPainter& p) {
    p.setPen(QColor(0, 0, 0));
    p.drawLine(1, 13, 14, 13);
    p.setPen(QPen(QColor(255, 140, 0), 1));
    p.drawPolyline(QPolygon{QPoint(1, 9), QPoint(4, 4), QPoint(6, 10), QPoint(9, 2), QPoint(11, 8), QPoint(14, 5)});
    p.setPen(QColor(128, 0, 192));
    p.drawLine(2, 11, 2, 12);
    p.drawLine(13, 11, 13, 12);
}

}  // namespace

QIcon MakeToolIcon(int command) {
    void (*draw)(QPainter&) = nullptr;
    switch (command) {
        case kCmdCaptureStart:
            draw = DrawStart;
            break;
        case kCmdCaptureStop:
            draw = DrawStop;
            break;
        case kCmdFileOpen:
            draw = DrawOpen;
            break;
        case kCmdModeTraffic:
            draw = DrawTraffic;
            break;
        case kCmdModeChecksum:
            draw = DrawChecksum;
            break;
        case kCmdModeRtp:
            draw = DrawRtp;
            break;
        case kCmdModeJitter:
            draw = DrawJitter;
            break;
        default:
            // Returning here keeps draw non-null for the code below.
            return {};
    }
    QPixmap pixmap(kWidth, kHeight);
    // A new pixmap's pixels are uninitialised, so it is cleared first.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    draw(painter);
    // Painting has to end before the pixmap is copied into the icon.
    painter.end();
    return QIcon(pixmap);
}

QIcon MakeAppIcon() {
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setPen(QPen(QColor(0, 0, 0), 2));
    p.setBrush(QColor(255, 255, 255));
    p.drawRect(2, 2, 28, 28);
    // Switched on after the frame is drawn, so the frame keeps its hard edges and the curve is
    // smoothed.
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(255, 0, 0), 2));
    p.drawPolyline(
        QPolygon{QPoint(4, 24), QPoint(10, 18), QPoint(15, 21), QPoint(21, 9), QPoint(28, 13)});
    p.end();
    return QIcon(pixmap);
}

}  // namespace pelzwick
