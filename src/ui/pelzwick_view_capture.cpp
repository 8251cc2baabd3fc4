// The graph view's live capture commands: start (131), stop (136) and the
// one-second redraw timer while a capture runs.
#include <QAction>
#include <QFile>
#include <QTimer>

#include <string>

#include "capture/live_capture.h"
#include "store/document.h"
#include "ui/capture_start_dialog.h"
#include "ui/commands.h"
#include "ui/main_frame.h"
#include "ui/message_box.h"
#include "ui/pelzwick_view.h"

namespace pelzwick {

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

namespace {

QWidget* MainWindowOf(CPelzwickView& view) {
    return view.GetFrame() != nullptr ? static_cast<QWidget*>(view.GetFrame()) : view.window();
}

}  // namespace

void CPelzwickView::OnCaptureStart() {
    if (IsCapturing()) {
        return;
    }
    QWidget* mainWindow = MainWindowOf(*this);
    CCaptureStartDialog dialog(mainWindow);
    if (dialog.exec() != QDialog::Accepted) {
        return;
    }
    if (!capture) {
        capture.reset(new CCaptureController(*this, mainWindow));
    }
    capture->timer.start();
    capture->captureDevice = dialog.GetDeviceName();
    capture->captureFilter = dialog.GetFilter();

    doc.SetIdle(0);
    const std::string saveFile = QFile::encodeName(dialog.GetSaveFile()).toStdString();
    ApplyRunSelection(doc, dialog.GetRunSelection(), &saveFile);

    mainWindow->setWindowTitle(capture->captureFilter.isEmpty()
                                   ? QStringLiteral("Pelzwick")
                                   : QStringLiteral("Pelzwick - %1").arg(capture->captureFilter));
    // Synchronous: the main window has emptied its lists before the first
    // frame of the new run arrives.
    SendCommand(mainWindow, kCmdRunStart, 0);

    const LiveCaptureSettings settings{capture->captureDevice.toStdString(),
                                       capture->captureFilter.toStdString()};
    capture->live.Start(settings, doc, capture->messages, StdoutReportSink());
}

void CPelzwickView::OnCaptureStop() {
    if (frame != nullptr) {
        for (const int command : {kCmdFileOpen, kCmdCaptureStart}) {
            if (QAction* action = frame->GetAction(command)) {
                action->setEnabled(true);
            }
        }
        if (QAction* action = frame->GetAction(kCmdCaptureStop)) {
            action->setEnabled(false);
        }
    }
    if (capture) {
        // Returns once the worker, and the RTP analysis it waits for, ended.
        capture->live.Stop();
        capture->timer.stop();
        // The stop waited for the RTP analysis, whose flush judged the last
        // seconds after the last tick had drawn them as unjudged. One more
        // tick's redraw, so the graph, the capture data list and the X-axis
        // window end on the run's final counts.
        PostCommand(this, kCmdRedraw, mode);
        PostCommand(MainWindowOf(*this), kCmdRedraw, mode);
    }
    doc.SetIdle(1);
}

bool CPelzwickView::IsCapturing() const { return capture && capture->live.IsRunning(); }

void CPelzwickView::StopCaptureIfRunning() {
    if (IsCapturing()) {
        OnCaptureStop();
    }
}

}  // namespace pelzwick
