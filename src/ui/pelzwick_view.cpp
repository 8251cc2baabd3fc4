#include "ui/pelzwick_view.h"

#include <QPaintEvent>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QResizeEvent>

#include "graph/qpainter_canvas.h"
#include "ui/commands.h"
#include "ui/main_frame.h"

namespace pelzwick {

CPelzwickView::CPelzwickView(CPelzwickDoc& document, CMainFrame* mainFrame, QWidget* parent)
    : QWidget(parent), doc(document), frame(mainFrame) {
    // A click makes the view the active pane; F6 reaches it from the legend.
    setFocusPolicy(Qt::StrongFocus);
}

CPelzwickView::~CPelzwickView() {
    // The capture worker uses the view and the document until it ends.
    StopCaptureIfRunning();
}

void CPelzwickView::Redraw() {
    image = RenderGraph(doc, mode, size());
    repaint();
}

void CPelzwickView::OnInitialUpdate() {
    update();
    PostCommand(this, kCmdRedraw, 0);
}

void CPelzwickView::OnFilePrint() {
    QPrinter printer;
    QPrintDialog dialog(&printer, this);
    if (dialog.exec() != QDialog::Accepted) {
        return;
    }
    QPainter painter;
    if (!painter.begin(&printer)) {
        return;
    }
    // The page shows the screen image at its pixel size in the top-left corner.
    if (!image.isNull()) {
        painter.drawImage(0, 0, image);
    }
    painter.end();
}

bool CPelzwickView::event(QEvent* e) {
    if (const CommandEvent* command = AsCommand(e)) {
        switch (command->Command()) {
            case kCmdRedraw:
                Redraw();
                return true;
            case kCmdModeChange:
                mode = command->Param();
                PostCommand(this, kCmdRedraw, mode);
                return true;
            default:
                return false;
        }
    }
    return QWidget::event(e);
}

void CPelzwickView::paintEvent(QPaintEvent* /*event*/) {
    if (image.isNull()) {
        return;
    }
    QPainter painter(this);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawImage(0, 0, image);
}

void CPelzwickView::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    PostCommand(this, kCmdRedraw, mode);
}

}  // namespace pelzwick
