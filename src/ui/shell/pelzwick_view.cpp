#include "ui/shell/pelzwick_view.h"

#include <QApplication>
#include <QFile>
#include <QPaintEvent>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QResizeEvent>
#include <QTimer>

#include <memory>
#include <string>

#include "capture/file_loader.h"
#include "capture/live_capture.h"
#include "graph/qpainter_canvas.h"
#include "store/document.h"
#include "ui/dialogs/capture_start_dialog.h"
#include "ui/dialogs/file_load_dialog.h"
#include "ui/dialogs/wait_dialog.h"
#include "ui/shell/commands.h"
#include "ui/widgets/message_box.h"

namespace pelzwick {

CPelzwickView::CPelzwickView(CPelzwickDoc& document, QWidget* mainWin, QWidget* parent)
    : QWidget(parent), doc(document), mainWindow(mainWin) {
    // A click makes the view the active pane; F6 reaches it from the legend.
    setFocusPolicy(Qt::StrongFocus);
}

QWidget* CPelzwickView::GetMainWindow() const {
    return mainWindow != nullptr ? mainWindow : window();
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

// Live capture: start (131), stop (136) and the one-second redraw timer
// while a capture runs.

namespace {

constexpr int kRedrawPeriodMs = 1000;

}  // namespace

// What the view keeps of its live capture between the start and the stop
// command. The worker uses the message sink until it ends, so the capture
// is declared after the sink and therefore stopped before the sink goes.
class CCaptureController {
public:
    CCaptureController(CPelzwickView& view, QWidget* mainWindow) : messages(mainWindow, &view) {
        timer.setInterval(kRedrawPeriodMs);
        QObject::connect(&timer, &QTimer::timeout, &view, [&view, mainWindow] {
            // The view first, then the main window, which passes it on to
            // its tool windows.
            PostCommand(&view, kCmdRedraw, view.GetMode());
            PostCommand(mainWindow, kCmdRedraw, view.GetMode());
        });
    }

    QTimer timer;
    QString captureDevice;
    QString captureFilter;
    CMessageBoxSink messages;
    CLiveCapture live;
};

void CaptureControllerDeleter::operator()(CCaptureController* controller) const { delete controller; }

void CPelzwickView::OnCaptureStart() {
    if (IsCapturing()) {
        return;
    }
    QWidget* owner = GetMainWindow();
    CCaptureStartDialog dialog(owner);
    if (dialog.exec() != QDialog::Accepted) {
        return;
    }
    if (!capture) {
        capture.reset(new CCaptureController(*this, owner));
    }
    capture->timer.start();
    capture->captureDevice = dialog.GetDeviceName();
    capture->captureFilter = dialog.GetFilter();

    doc.SetIdle(0);
    const std::string saveFile = QFile::encodeName(dialog.GetSaveFile()).toStdString();
    ApplyRunSelection(doc, dialog.GetRunSelection(), &saveFile);

    owner->setWindowTitle(capture->captureFilter.isEmpty()
                              ? QStringLiteral("Pelzwick")
                              : QStringLiteral("Pelzwick - %1").arg(capture->captureFilter));
    // Synchronous: the main window has emptied its lists before the first
    // frame of the new run arrives.
    SendCommand(owner, kCmdRunStart, 0);

    const LiveCaptureSettings settings{capture->captureDevice.toStdString(),
                                       capture->captureFilter.toStdString()};
    capture->live.Start(settings, doc, capture->messages, StdoutReportSink());
}

void CPelzwickView::OnCaptureStop() {
    if (capture) {
        // Returns once the worker, and the RTP analysis it waits for, ended.
        capture->live.Stop();
        capture->timer.stop();
        // The stop waited for the RTP analysis, whose flush judged the last
        // seconds after the last tick had drawn them as unjudged. One more
        // tick's redraw, so the graph, the capture data list and the X-axis
        // window end on the run's final counts.
        PostCommand(this, kCmdRedraw, mode);
        PostCommand(GetMainWindow(), kCmdRedraw, mode);
    }
    doc.SetIdle(1);
    emit captureStopped();
}

bool CPelzwickView::IsCapturing() const { return capture && capture->live.IsRunning(); }

void CPelzwickView::StopCaptureIfRunning() {
    if (IsCapturing()) {
        OnCaptureStop();
    }
}

// Capture-file loading: the file-open command (2001).

namespace {

class WaitCursor {
public:
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;
};

}  // namespace

void CPelzwickView::OnFileOpen() {
    QWidget* owner = GetMainWindow();
    CFileLoadDialog dialog(owner);
    if (dialog.exec() != QDialog::Accepted) {
        return;
    }

    WaitCursor cursor;
    PostCommand(owner, kCmdRunStart, 0);
    ApplyRunSelection(doc, dialog.GetRunSelection(), nullptr);

    auto progress = std::make_unique<CWaitDialog>(owner);
    progress->show();
    // Let the window appear before the load keeps the UI thread busy.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);

    CMessageBoxSink messages(owner, this);
    const LoadResult result =
        LoadCaptureFile(doc, QFile::encodeName(dialog.GetFileName()).toStdString(),
                        dialog.GetFilter().toStdString(), messages, *progress, StdoutReportSink());

    PostCommand(this, kCmdRedraw, mode);
    if (result.ok) {
        owner->setWindowTitle(QStringLiteral("Pelzwick - %1").arg(dialog.GetFileName()));
    }
    progress.reset();
}

}  // namespace pelzwick
