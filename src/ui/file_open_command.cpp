// The graph view's file-open command.
#include <QApplication>
#include <QFile>

#include <memory>

#include "capture/file_loader.h"
#include "store/document.h"
#include "ui/commands.h"
#include "ui/file_load_dialog.h"
#include "ui/main_frame.h"
#include "ui/message_box.h"
#include "ui/pelzwick_view.h"
#include "ui/wait_dialog.h"

namespace pelzwick {

namespace {

class WaitCursor {
public:
    // Override cursors form a stack, so each set needs exactly one restore. The destructor
    // supplies it on every way out of the scope, and copying is deleted because a copy would
    // restore a second time.
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;
};

}  // namespace

void CPelzwickView::OnFileOpen() {
    QWidget* mainWindow = frame != nullptr ? static_cast<QWidget*>(frame) : window();
    CFileLoadDialog dialog(mainWindow);
    if (dialog.exec() != QDialog::Accepted) {
        return;
    }

    WaitCursor cursor;
    // Only queued here; the processEvents call below delivers it, so the previous run's lists are
    // cleared before the load starts.
    PostCommand(mainWindow, kCmdRunStart, 0);
    // No save file goes with a loaded capture, hence the null; a live start passes one.
    ApplyRunSelection(doc, dialog.GetRunSelection(), nullptr);

    auto progress = std::make_unique<CWaitDialog>(mainWindow);
    progress->show();
    // Let the window appear before the load keeps the UI thread busy.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);

    CMessageBoxSink messages(mainWindow, this);
    const LoadResult result =
        LoadCaptureFile(doc, QFile::encodeName(dialog.GetFileName()).toStdString(),
                        dialog.GetFilter().toStdString(), messages, *progress, StdoutReportSink());

    // Posted after a failed load too, while the title changes only on success. It is handled once
    // control is back in the event loop, after the progress window is gone.
    PostCommand(this, kCmdRedraw, mode);
    if (result.ok) {
        mainWindow->setWindowTitle(QStringLiteral("Pelzwick - %1").arg(dialog.GetFileName()));
    }
    progress.reset();
}

}  // namespace pelzwick
