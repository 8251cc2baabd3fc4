#include "ui/dialogs/wait_dialog.h"

#include <QPainter>
#include <QPalette>

#include "ui/widgets/dialog_units.h"

namespace pelzwick {

CWaitDialog::CWaitDialog(QWidget* parent) : QDialog(parent) {
    setWindowTitle(tr("しばらくおまちください。"));
    setModal(false);
    QPalette white = palette();
    white.setColor(QPalette::Window, Qt::white);
    setPalette(white);
    setAutoFillBackground(true);
    const DialogUnits units(fontMetrics());
    // 187 x 17 dialog units; wide enough for "100.00%ロードしました。" in any font.
    const int width = std::max(units.X(187), fontMetrics().horizontalAdvance(tr("100.00%ロードしました。")) + 8);
    setFixedSize(width, std::max(units.Y(17), fontMetrics().height() + 4));
}

void CWaitDialog::ReportProgress(double value, const std::string& progressText) {
    percent = value;
    text = QString::fromStdString(progressText);
    pending = true;
    if (!sinceRepaint.isValid() || sinceRepaint.elapsed() >= kRepaintIntervalMs) {
        PaintNow();
    }
}

void CWaitDialog::Finish() {
    if (pending) {
        PaintNow();
    }
}

void CWaitDialog::PaintNow() {
    pending = false;
    sinceRepaint.start();
    if (isVisible()) {
        repaint();
    }
}

void CWaitDialog::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    painter.setPen(Qt::black);
    painter.setBackgroundMode(Qt::OpaqueMode);
    painter.setBackground(Qt::white);
    const QFontMetrics metrics = painter.fontMetrics();
    painter.drawText(0, metrics.ascent(), text);
    ++paintCount;
}

}  // namespace pelzwick
